"""Command line: ``lorvex PATH... [--profile P] [--format text|json] [--jobs N] [--lazy]``.

Validates PDF files and directory trees (every ``*.pdf`` below a directory,
in sorted order). Several files are validated at once on threads; the
extension releases the interpreter lock while it works, so they run in
parallel. Results are printed in input order.

Exit status: 0 when every file is compliant, 1 when any is not, 2 when any
could not be validated (one line "lorvex: PATH: message" on stderr each).
"""

import argparse
import collections
import concurrent.futures
import os
import sys
from typing import Iterator, List, Optional, Sequence, TextIO, Tuple

from . import _lorvex

PROG = "lorvex"

EXIT_COMPLIANT = 0
EXIT_NOT_COMPLIANT = 1
EXIT_ERROR = 2


def _profile_name(text: str) -> str:
    """argparse type: accepts the profile names the validator accepts."""
    try:
        # Options are built (and the name parsed) before any input is read;
        # the empty input then fails or yields a report, both irrelevant here.
        _lorvex.is_pdf_compliant_bytes(b"", profile=text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"unknown validation profile: {text}") from None
    except _lorvex.ValidationError:
        pass
    return text


def _job_count(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"invalid job count: {text}") from None
    if value < 1:
        raise argparse.ArgumentTypeError(f"job count must be at least 1: {text}")
    return value


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog=PROG,
        description="Validate PDF files against PDF/A-1b ... PDF/A-3u or PDF/UA-1.",
        epilog="Exit status: 0 all compliant, 1 some not compliant, 2 some could not be validated.",
    )
    parser.add_argument("paths", nargs="+", metavar="PATH", help="PDF files or directories (searched for *.pdf)")
    parser.add_argument(
        "--profile",
        type=_profile_name,
        metavar="P",
        help="profile to validate against (1b, 1a, 2b, 2a, 2u, 3b, 3a, 3u, ua1, or a name such as PDF/A-2b); "
        "by default the profile the file declares in its XMP metadata",
    )
    parser.add_argument(
        "--format", choices=("text", "json"), default="text", help="report format (json: one report per line)"
    )
    parser.add_argument(
        "--jobs", type=_job_count, default=None, metavar="N", help="files validated at once (default: CPU count)"
    )
    parser.add_argument(
        "--lazy", action="store_true", help="only decide compliance (one line 'PATH: compliant|not compliant' per file), stopping at the first failing stage"
    )
    return parser


def _is_pdf_name(name: str) -> bool:
    return name.lower().endswith(".pdf")


def collect_files(paths: Sequence[str], errors: List[Tuple[str, str]]) -> Iterator[str]:
    """Yields the files to validate: each path as given, or for a directory
    every *.pdf below it in sorted order. Directories that cannot be listed
    are appended to `errors`."""
    for path in paths:
        if not os.path.isdir(path):
            yield path
            continue

        def on_error(error: OSError, _path: str = path) -> None:
            errors.append((error.filename or _path, error.strerror or str(error)))

        found = [
            os.path.join(root, name)
            for root, _dirs, files in os.walk(path, onerror=on_error)
            for name in files
            if _is_pdf_name(name)
        ]
        # Sorted by path components, so a directory's files and subtrees interleave by name.
        found.sort(key=lambda p: p.split(os.sep))
        yield from found


class Progress:
    """A one-line progress bar on a terminal stream; silent elsewhere."""

    WIDTH = 30

    def __init__(self, stream: TextIO, total: int, enabled: bool) -> None:
        self.stream = stream
        self.total = total
        self.done = 0
        self.enabled = enabled and total > 1
        self.shown = False

    def advance(self) -> None:
        self.done += 1
        self.draw()

    def draw(self) -> None:
        if not self.enabled:
            return
        filled = self.WIDTH * self.done // self.total
        bar = "#" * filled + "-" * (self.WIDTH - filled)
        self.stream.write(f"\r[{bar}] {self.done}/{self.total}")
        self.stream.flush()
        self.shown = True

    def clear(self) -> None:
        if self.shown:
            self.stream.write("\r\033[K")
            self.stream.flush()
            self.shown = False


def _validate(path: str, args: argparse.Namespace):
    if args.lazy:
        return _lorvex.is_pdf_compliant(path, profile=args.profile)
    return _lorvex.validate_pdf(path, profile=args.profile)


def _error_text(error: BaseException) -> str:
    text = str(error).strip()
    return text.splitlines()[0] if text else type(error).__name__


def _run(args: argparse.Namespace, out: TextIO, err: TextIO) -> int:
    walk_errors: List[Tuple[str, str]] = []
    files = list(collect_files(args.paths, walk_errors))
    for path, message in walk_errors:
        err.write(f"{PROG}: {path}: {message}\n")
    if not files:
        if not walk_errors:
            err.write(f"{PROG}: no PDF files to validate\n")
        return EXIT_ERROR

    several = len(files) > 1
    progress = Progress(err, len(files), enabled=err.isatty())
    compliant = not_compliant = failed = 0
    first = True

    def emit(path: str, outcome, error: Optional[BaseException]) -> None:
        nonlocal compliant, not_compliant, failed, first
        progress.clear()
        if error is not None:
            failed += 1
            out.flush()
            err.write(f"{PROG}: {path}: {_error_text(error)}\n")
        else:
            ok = outcome if args.lazy else outcome.is_compliant
            if ok:
                compliant += 1
            else:
                not_compliant += 1
            if args.lazy:
                out.write(f"{path}: {'compliant' if ok else 'not compliant'}\n")
            elif args.format == "json":
                out.write(outcome.to_json() + "\n")
            else:
                if several:
                    if not first:
                        out.write("\n")
                    out.write(f"File: {path}\n")
                out.write(str(outcome))
            first = False
            out.flush()
        progress.advance()

    jobs = args.jobs or os.cpu_count() or 1
    jobs = min(jobs, len(files))
    # A bounded window of pending validations keeps memory flat on large trees
    # while results still come out in input order.
    window = max(2 * jobs, 4)
    executor = concurrent.futures.ThreadPoolExecutor(max_workers=jobs, thread_name_prefix="lorvex")
    try:
        pending: "collections.deque[Tuple[str, concurrent.futures.Future]]" = collections.deque()
        remaining = iter(files)
        exhausted = False
        while pending or not exhausted:
            while not exhausted and len(pending) < window:
                path = next(remaining, None)
                if path is None:
                    exhausted = True
                    break
                pending.append((path, executor.submit(_validate, path, args)))
            if not pending:
                break
            path, future = pending.popleft()
            try:
                outcome = future.result()
            except Exception as error:  # every failure is one line, never a traceback
                emit(path, None, error)
            else:
                emit(path, outcome, None)
    finally:
        executor.shutdown(wait=False, cancel_futures=True)
        progress.clear()

    if several:
        summary = (
            f"{len(files)} files: {compliant} compliant, {not_compliant} not compliant, {failed} errors\n"
        )
        # Keep standard output pure JSON lines in JSON mode.
        (err if args.format == "json" and not args.lazy else out).write(summary)
        out.flush()

    if failed or walk_errors:
        return EXIT_ERROR
    if not_compliant:
        return EXIT_NOT_COMPLIANT
    return EXIT_COMPLIANT


def main(argv: Optional[Sequence[str]] = None) -> int:
    args = build_parser().parse_args(argv)
    try:
        return _run(args, sys.stdout, sys.stderr)
    except KeyboardInterrupt:
        sys.stderr.write("\n")
        return 130
    except BrokenPipeError:
        # Output closed early (e.g. piped into head): exit quietly.
        try:
            devnull = os.open(os.devnull, os.O_WRONLY)
            os.dup2(devnull, sys.stdout.fileno())
        except OSError:
            pass
        return EXIT_ERROR


if __name__ == "__main__":
    sys.exit(main())
