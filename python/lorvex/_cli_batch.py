"""Validation of one file and of a batch, for the command line.

`validate_file` turns one input into a `FileResult` of plain values (no
extension objects), so results can cross process or machine boundaries.
`LocalBatch` validates a list of files on a pool of threads and yields their
results in input order; the output writers only ever see `FileResult`s.
"""

import collections
import concurrent.futures
import itertools
import os
import signal
import threading
from dataclasses import dataclass, field
from typing import Deque, Iterator, List, Optional, Sequence, Tuple

from . import _lorvex

COMPLIANT = "compliant"
NOT_COMPLIANT = "not compliant"
ERROR = "error"

# The library's text for a file that declares a PDF/A part and PDF/UA-1 at once.
_BOTH_DECLARED = "both PDF/A and PDF/UA identification schemas are present"


@dataclass(frozen=True)
class Options:
    """What the command line asks of every file."""

    profile: Optional[str] = None
    lazy: bool = False
    # Keep the report's text and JSON forms in the results (the writers that
    # print whole reports need them; the others only need the failures).
    keep_reports: bool = True


@dataclass
class Failure:
    rule: str
    message: str
    # "12 0" for object 12, generation 0; None when the failure names no object.
    object: Optional[str] = None


@dataclass
class Outcome:
    """The verdict of one file under one profile, or why there is none."""

    # The profile's short code ("2b", "ua1"); None when no profile was settled.
    profile: Optional[str]
    verdict: str  # COMPLIANT, NOT_COMPLIANT or ERROR
    failures: List[Failure] = field(default_factory=list)
    text: str = ""  # the report's text form (empty in lazy mode)
    json: str = ""  # the report's JSON form (empty in lazy mode)
    error: str = ""  # one line, for ERROR
    error_type: str = ""  # the exception's class name, for ERROR


@dataclass
class FileResult:
    path: str
    # One outcome per profile validated; two for a file that declares a
    # PDF/A part and PDF/UA-1 and was given no --profile.
    outcomes: List[Outcome]

    @property
    def verdict(self) -> str:
        """The worst of the outcomes: an error beats not compliant."""
        verdicts = {o.verdict for o in self.outcomes}
        for worst in (ERROR, NOT_COMPLIANT):
            if worst in verdicts:
                return worst
        return COMPLIANT


def error_text(error: BaseException) -> str:
    """The first line of an exception's message (its class name when empty)."""
    text = str(error).strip()
    return text.splitlines()[0] if text else type(error).__name__


def _object_text(object_id) -> Optional[str]:
    if object_id is None:
        return None
    return f"{object_id.object_number} {object_id.generation}"


def _profile_code(profile) -> Optional[str]:
    if profile is None:
        return None
    return getattr(profile, "value", profile)


def _error_outcome(profile: Optional[str], error: BaseException) -> Outcome:
    return Outcome(profile=profile, verdict=ERROR, error=error_text(error), error_type=type(error).__name__)


def _validate_one(source, profile, options: Options, requested: Optional[str]) -> Outcome:
    """Validates `source` (a path or bytes) against `profile` (None: declared)."""
    bytes_input = isinstance(source, bytes)
    if options.lazy:
        check = _lorvex.is_pdf_compliant_bytes if bytes_input else _lorvex.is_pdf_compliant
        ok = check(source, profile=profile)
        return Outcome(profile=requested, verdict=COMPLIANT if ok else NOT_COMPLIANT)
    run = _lorvex.validate_pdf_bytes if bytes_input else _lorvex.validate_pdf
    report = run(source, profile=profile)
    failures = [Failure(f.rule_id, f.message, _object_text(f.object_id)) for f in report.failures]
    return Outcome(
        profile=_profile_code(report.profile),
        verdict=COMPLIANT if report.is_compliant else NOT_COMPLIANT,
        failures=failures,
        text=str(report) if options.keep_reports else "",
        json=report.to_json() if options.keep_reports else "",
    )


def validate_file(path: str, options: Options) -> FileResult:
    """Validates one file; never raises for a problem with the file itself.

    Without a profile the file's declaration decides; a file that declares
    both a PDF/A part and PDF/UA-1 is validated against each of them.
    """
    try:
        outcome = _validate_one(path, options.profile, options, options.profile)
    except _lorvex.ProfileError as error:
        if options.profile is not None or _BOTH_DECLARED not in str(error):
            return FileResult(path, [_error_outcome(None, error)])
    except Exception as error:  # every failure is one outcome, never a traceback
        return FileResult(path, [_error_outcome(_profile_code(options.profile), error)])
    else:
        return FileResult(path, [outcome])
    return FileResult(path, _validate_each_declared(path, options))


def _validate_each_declared(path: str, options: Options) -> List[Outcome]:
    from ._declared import declared_profiles

    try:
        profiles = declared_profiles(path)
    except Exception as error:
        return [_error_outcome(None, error)]
    if not profiles:
        # The file changed since the first attempt and declares nothing now.
        try:
            return [_validate_one(path, None, options, None)]
        except Exception as error:
            return [_error_outcome(None, error)]
    outcomes = []
    for profile in profiles:
        try:
            outcome = _validate_one(path, profile, options, _profile_code(profile))
        except Exception as error:
            outcome = _error_outcome(_profile_code(profile), error)
        outcomes.append(outcome)
    return outcomes


def _file_size(path: str) -> int:
    try:
        return os.stat(path).st_size
    except OSError:
        return 0


def _block_interrupts() -> None:
    """Ctrl-C is for the main thread alone: a worker blocked in a system call
    (reading a pipe, say) is then never interrupted by it."""
    if hasattr(signal, "pthread_sigmask"):
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})


class LocalBatch:
    """Validates files on a pool of threads and yields their `FileResult`s in
    input order. The extension releases the interpreter lock while it works,
    so the threads run in parallel.

    `stop()` (safe to call from a signal handler) submits no further file;
    the files already being validated finish and are yielded, files waiting
    in the window are dropped, and `interrupted` becomes true.
    """

    def __init__(self, files: Sequence[str], options: Options, jobs: int) -> None:
        self.files = files
        self.options = options
        self.jobs = max(1, min(jobs, len(files)))
        self.interrupted = False
        self._stopping = threading.Event()
        self._pending: Deque[Tuple[str, concurrent.futures.Future]] = collections.deque()

    def stop(self) -> None:
        self.interrupted = True
        self._stopping.set()
        # Drop what has not started at once: a worker that frees up before
        # the consuming loop wakes must not pick up the next file.
        for _path, future in list(self._pending):
            future.cancel()

    def _validate(self, path: str) -> Optional[FileResult]:
        if self._stopping.is_set():
            return None  # stopped between submission and start
        return validate_file(path, self.options)

    def __iter__(self) -> Iterator[FileResult]:
        # A bounded window of pending validations keeps memory flat on large
        # trees while results still come out in input order. It is wide enough
        # that one long file at its head does not idle the other workers: they
        # go on with the files behind it, whose results wait (they are small).
        # With several workers each refill is submitted largest file first, so
        # that a long file is not the last one started while the others run
        # dry; one worker takes the files in input order.
        window = max(8 * self.jobs, 32)
        refill = max(window // 2, 1)
        executor = concurrent.futures.ThreadPoolExecutor(
            max_workers=self.jobs, thread_name_prefix="lorvex", initializer=_block_interrupts
        )
        pending = self._pending
        remaining = iter(self.files)
        try:
            while True:
                if not self._stopping.is_set() and len(pending) <= window - refill:
                    batch = list(itertools.islice(remaining, window - len(pending)))
                    futures = [None] * len(batch)
                    order = range(len(batch))
                    if self.jobs > 1:
                        sizes = [_file_size(path) for path in batch]
                        order = sorted(order, key=sizes.__getitem__, reverse=True)
                    for index in order:
                        futures[index] = executor.submit(self._validate, batch[index])
                    pending.extend(zip(batch, futures))
                if not pending:
                    return
                path, future = pending.popleft()
                if future.cancelled():
                    continue
                result = future.result()
                if result is not None:
                    yield result
        finally:
            executor.shutdown(wait=False, cancel_futures=True)
