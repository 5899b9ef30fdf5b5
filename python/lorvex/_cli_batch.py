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
from typing import Deque, Iterator, List, Optional, Protocol, Sequence, Tuple

from . import _lorvex
from ._validate import ProfileResult, error_text, validate

COMPLIANT = "compliant"
NOT_COMPLIANT = "not compliant"
ERROR = "error"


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


def _object_text(object_id: Optional[_lorvex.PdfObjectId]) -> Optional[str]:
    if object_id is None:
        return None
    return f"{object_id.object_number} {object_id.generation}"


def outcome_of(result: ProfileResult, options: Options) -> Outcome:
    """The plain-data outcome of one profile's result."""
    code = result.profile.value if result.profile is not None else None
    if result.error is not None:
        kind = type(result.error).__name__
        return Outcome(profile=code, verdict=ERROR, error=error_text(result.error), error_type=kind)
    verdict = COMPLIANT if result.compliant else NOT_COMPLIANT
    report = result.report
    if report is None:
        return Outcome(profile=code, verdict=verdict)
    failures = [Failure(f.rule_id, f.message, _object_text(f.object_id)) for f in report.failures]
    return Outcome(
        profile=code,
        verdict=verdict,
        failures=failures,
        text=str(report) if options.keep_reports else "",
        json=(result.report_json() or "") if options.keep_reports else "",
    )


def validate_file(path: str, options: Options) -> FileResult:
    """Validates one file or URL; never raises for a problem with the input.

    Without a profile the file's declaration decides; a file that declares
    both a PDF/A part and PDF/UA-1 is validated against each of them.
    """
    validation = validate(path, options.profile, lazy=options.lazy)
    return FileResult(path, [outcome_of(result, options) for result in validation.results])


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


class Batch(Protocol):
    """The seam between computing results and writing them: yields one
    `FileResult` per file in input order; `stop()` (safe from a signal
    handler) starts no further file and sets `interrupted`. `LocalBatch`
    and the cluster's batch have this shape."""

    interrupted: bool

    def stop(self) -> None: ...

    def __iter__(self) -> Iterator[FileResult]: ...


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
        self._pending: Deque[Tuple[str, concurrent.futures.Future[Optional[FileResult]]]] = collections.deque()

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
                    order = list(range(len(batch)))
                    if self.jobs > 1:
                        sizes = [_file_size(path) for path in batch]
                        order.sort(key=sizes.__getitem__, reverse=True)
                    submitted = {index: executor.submit(self._validate, batch[index]) for index in order}
                    pending.extend((path, submitted[index]) for index, path in enumerate(batch))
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
