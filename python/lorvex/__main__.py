"""Command line: ``lorvex PATH... [--profile P] [--format text|json|junit]
[--html FILE] [--jobs N] [--lazy]``, ``lorvex --list-rules [--profile P]
[--format text|json]``, or ``lorvex serve [--port N] [--workers N] ...``
(the HTTP service of `lorvex.server`).

Validates PDF files and directory trees (every ``*.pdf`` below a directory,
in sorted order). Several files are validated at once; results are printed
in input order.

Exit status: 0 when every file is compliant, 1 when any is not, 2 when any
could not be validated (one line "lorvex: PATH: message" on stderr each),
130 when interrupted.
"""

import argparse
import os
import signal
import sys
from types import FrameType
from typing import Any, Iterator, List, Optional, Sequence, TextIO, Tuple, Union

from ._cli_batch import Batch, LocalBatch, Options
from ._cli_html import HtmlWriter
from ._cli_output import (
    EXIT_ERROR,
    EXIT_INTERRUPTED,
    JsonWriter,
    JunitWriter,
    LazyWriter,
    Tally,
    TextWriter,
    Writer,
    clean_text,
    display_path,
    write_errors,
)
from ._enums import ValidationProfile

PROG = "lorvex"

def _profile_name(text: str) -> str:
    """argparse type: a profile name the validator accepts, as its short code."""
    try:
        return ValidationProfile.parse(text).value
    except ValueError:
        raise argparse.ArgumentTypeError(f"unknown validation profile: {text}") from None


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
        epilog="Exit status: 0 all compliant, 1 some not compliant, 2 some could not be validated, "
        "130 interrupted (Ctrl-C lets the files in progress finish; a second Ctrl-C stops at once).",
    )
    parser.add_argument("paths", nargs="*", metavar="PATH", help="PDF files or directories (searched for *.pdf)")
    parser.add_argument(
        "--profile",
        type=_profile_name,
        metavar="P",
        help="profile to validate against (1b, 1a, 2b, 2a, 2u, 3b, 3a, 3u, ua1, 4, 4e, 4f, ua2, "
        "or a name such as PDF/A-2b); "
        "by default the profile the file declares in its XMP metadata (both, for a file that declares "
        "a PDF/A part and PDF/UA-1)",
    )
    parser.add_argument(
        "--format",
        choices=("text", "json", "junit"),
        default="text",
        help="report format (json: one report per line, with --lazy one {file, profile, compliant} line; "
        "junit: one JUnit XML document)",
    )
    parser.add_argument(
        "--html",
        metavar="FILE",
        help="also write one self-contained HTML page for the whole run (totals, most frequent failed rules, "
        "a table of the files that can be filtered)",
    )
    parser.add_argument(
        "--jobs", type=_job_count, default=None, metavar="N", help="files validated at once (default: CPU count)"
    )
    parser.add_argument(
        "--lazy",
        action="store_true",
        help="only decide compliance (one line 'PATH: compliant|not compliant' per file), "
        "stopping at the first failing stage",
    )
    parser.add_argument(
        "--list-rules",
        action="store_true",
        help="list the rules of the profile given with --profile (of every profile without it): "
        "identifier, category and what each requires; with --format json one rule per line",
    )
    parser.add_argument(
        "--scheduler",
        type=_scheduler,
        metavar="ADDRESS",
        help="validate on a Dask cluster: the scheduler's address, or local:N for a local cluster of N "
        "processes; URLs (s3://bucket/prefix/, ...) are then read through fsspec (needs lorvex[dask])",
    )
    return parser


def _scheduler(text: str) -> Union[int, str]:
    """argparse type of --scheduler: "local:N" gives N, anything else is an address."""
    try:
        from ._cluster_batch import parse_scheduler
    except ImportError:
        raise argparse.ArgumentTypeError("--scheduler needs the dask extra: pip install 'lorvex[dask]'") from None
    try:
        return parse_scheduler(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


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


class _Interrupts:
    """Ctrl-C handling while a batch runs: the first SIGINT stops the batch
    (no new file; the files in progress finish), a second one exits at once
    with status 130. Only installed on the main thread."""

    def __init__(self, batch: Batch, err: TextIO) -> None:
        self.batch = batch
        self.err = err
        self.count = 0
        self.previous: Any = None

    def _say(self, text: str) -> None:
        # Straight to the file descriptor: the handler may run while the main
        # loop is inside a write to the same stream.
        try:
            os.write(self.err.fileno(), text.encode("utf-8", "backslashreplace"))
        except (AttributeError, OSError, ValueError):
            pass

    def _handle(self, _signum: int, _frame: Optional[FrameType]) -> None:
        self.count += 1
        if self.count > 1:
            self._say("\n")
            os._exit(EXIT_INTERRUPTED)
        self.batch.stop()
        self._say(f"\n{PROG}: interrupted: finishing the files in progress (Ctrl-C again to stop at once)\n")

    def __enter__(self) -> "_Interrupts":
        try:
            self.previous = signal.signal(signal.SIGINT, self._handle)
        except ValueError:  # not the main thread
            self.previous = None
        return self

    def __exit__(self, *_exc: object) -> None:
        if self.previous is not None:
            signal.signal(signal.SIGINT, self.previous)


def _run(args: argparse.Namespace, out: TextIO, err: TextIO) -> int:
    walk_errors: List[Tuple[str, str]] = []
    files = list(collect_files(args.paths, walk_errors))
    if args.scheduler is not None:
        from ._cluster_batch import ClusterBatch, ClusterUnavailable, connect, expand_urls

        files = expand_urls(files, walk_errors)
    for path, message in walk_errors:
        err.write(f"{PROG}: {display_path(path)}: {clean_text(message)}\n")
    if not files:
        if not walk_errors:
            err.write(f"{PROG}: no PDF files to validate\n")
        return EXIT_ERROR
    connection = None
    if args.scheduler is not None:
        try:
            connection = connect(args.scheduler)
        except ClusterUnavailable as error:
            err.write(f"{PROG}: {clean_text(str(error))}\n")
            return EXIT_ERROR

    several = len(files) > 1
    writers: List[Writer]
    if args.lazy and args.format == "text":
        writers = [LazyWriter(out)]
    elif args.format == "json":
        writers = [JsonWriter(out)]
    elif args.format == "junit":
        writers = [JunitWriter(out)]
    else:
        writers = [TextWriter(out, several)]
    html_stream = None
    if args.html is not None:
        # Opened before the run, so a path that cannot be written fails fast.
        try:
            html_stream = open(args.html, "w", encoding="utf-8", newline="\n")
        except OSError as error:
            err.write(f"{PROG}: cannot write {display_path(args.html)}: {clean_text(error.strerror or str(error))}\n")
            return EXIT_ERROR
        writers.append(HtmlWriter(html_stream))
    keep_reports = args.format in ("text", "json")
    options = Options(profile=args.profile, lazy=args.lazy, keep_reports=keep_reports)

    tally = Tally(len(files))
    tally.extra_errors = len(walk_errors)
    progress = Progress(err, len(files), enabled=err.isatty())

    # The seam between computing results and writing them: `batch` yields one
    # FileResult per file in input order and stops early on `batch.stop()`
    # (with `batch.interrupted` set). Any source with that shape (another
    # pool, a cluster) can take LocalBatch's place; the writers, the summary,
    # the exit status and the Ctrl-C handling stay as they are.
    batch: Batch
    if connection is not None:
        batch = ClusterBatch(files, options, connection)
    else:
        batch = LocalBatch(files, options, args.jobs or os.cpu_count() or 1)
    try:
        with _Interrupts(batch, err):
            for result in batch:
                progress.clear()
                tally.add(result)
                out.flush()
                write_errors(result, err, PROG)
                for writer in writers:
                    writer.add(result)
                out.flush()
                progress.advance()
    finally:
        progress.clear()
    tally.interrupted = batch.interrupted

    try:
        for writer in writers:
            writer.finish(tally)
    finally:
        if html_stream is not None:
            html_stream.close()
    if several or tally.interrupted:
        # Keep standard output a pure document in JSON and JUnit modes.
        (err if args.format in ("json", "junit") else out).write(tally.summary())
    out.flush()
    return tally.exit_status()


def _list_rules(args: argparse.Namespace, out: TextIO) -> int:
    import json

    from ._enums import ValidationProfile
    from ._rules import rules

    profiles = [ValidationProfile(args.profile)] if args.profile else list(ValidationProfile)
    for index, profile in enumerate(profiles):
        listed = rules(profile)
        if args.format == "json":
            for rule in listed:
                record = {
                    "profile": profile.value,
                    "id": rule.id,
                    "category": rule.category.value,
                    "description": rule.description,
                }
                out.write(json.dumps(record, ensure_ascii=False) + "\n")
            continue
        if len(profiles) > 1:
            out.write(("\n" if index else "") + f"{profile.display_name}: {len(listed)} rules\n")
        width = max((len(rule.id) for rule in listed), default=0)
        for rule in listed:
            out.write(f"{rule.id:<{width}}  {rule.category.value:<11}  {rule.description}\n")
    return 0


def _reconfigure(stream: TextIO, **settings: str) -> None:
    reconfigure = getattr(stream, "reconfigure", None)
    if reconfigure is not None:
        try:
            reconfigure(**settings)
        except (ValueError, OSError):
            pass


def _serve(argv: Sequence[str]) -> int:
    try:
        from . import server
    except ImportError:
        sys.stderr.write(f"{PROG}: serve needs the server extra: pip install 'lorvex[server]'\n")
        return EXIT_ERROR
    return server.main(argv)


def main(argv: Optional[Sequence[str]] = None) -> int:
    arguments = sys.argv[1:] if argv is None else list(argv)
    if arguments[:1] == ["serve"]:
        return _serve(arguments[1:])
    parser = build_parser()
    args = parser.parse_args(arguments)
    if args.list_rules:
        if args.paths:
            parser.error("--list-rules takes no PATH")
        if args.format == "junit":
            parser.error("--list-rules writes text or json")
    elif not args.paths:
        parser.error("the following arguments are required: PATH")
    if args.format in ("json", "junit"):
        # JSON and XML are written as UTF-8 whatever the locale says.
        _reconfigure(sys.stdout, encoding="utf-8", errors="strict")
    else:
        # A name or message the terminal's encoding lacks is escaped, not fatal.
        _reconfigure(sys.stdout, errors="backslashreplace")
    _reconfigure(sys.stderr, errors="backslashreplace")
    try:
        if args.list_rules:
            return _list_rules(args, sys.stdout)
        return _run(args, sys.stdout, sys.stderr)
    except KeyboardInterrupt:
        sys.stderr.write("\n")
        return EXIT_INTERRUPTED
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
