"""The command line's batch on a Dask cluster (``lorvex --scheduler``).

`ClusterBatch` takes `LocalBatch`'s place: it yields one `FileResult` per
file in input order, so the writers, the summary and the exit status are
those of a local run. Local paths are validated on the workers exactly as a
local run does; URLs are read through fsspec and validated as bytes, with
the URL as the JSON report's "file". Batches, retries and the splitting of
a batch that keeps failing are those of `lorvex.distributed`.
"""

import asyncio
import importlib.util
import logging
from typing import Any, Dict, Iterator, List, Sequence, Tuple, Union

from ._cli_batch import ERROR, FileResult, Options, Outcome, validate_file
from ._validate import error_text

# How long to try reaching a scheduler before giving up.
CONNECT_TIMEOUT = "10s"


class ClusterUnavailable(Exception):
    """The scheduler could not be reached or the local cluster not started."""


def parse_scheduler(text: str) -> Union[int, str]:
    """"local:N" as the int N (at least 1); any other text is an address.
    Raises ValueError for a bad "local:" count, or when the dask extra is
    not installed."""
    for module in ("distributed", "fsspec"):
        if importlib.util.find_spec(module) is None:
            raise ValueError("--scheduler needs the dask extra: pip install 'lorvex[dask]'")
    if text.startswith("local:"):
        count = text[len("local:") :]
        if not count.isdigit() or int(count) < 1:
            raise ValueError(f"local cluster needs a process count of at least 1: {text}")
        return int(count)
    if not text:
        raise ValueError("empty scheduler address")
    return text


def expand_urls(files: Sequence[str], errors: List[Tuple[str, str]]) -> List[str]:
    """`files` with each URL naming a directory or a glob replaced by the
    files it stands for (local paths are already expanded). A URL that
    cannot be listed is appended to `errors`."""
    from . import distributed as ld

    result: List[str] = []
    for name in files:
        if not ld.is_url(name):
            result.append(name)
            continue
        for source in ld.expand_sources(name):
            if source.error is not None:
                errors.append((source.name, source.error[1]))
            else:
                result.append(source.name)
    return result


class Connection:
    """A client of the cluster for one run; a local cluster started for the
    run is closed with it."""

    def __init__(self, scheduler: Any) -> None:
        from . import distributed as ld

        self.cluster = None
        try:
            if isinstance(scheduler, int):
                # Quiet: a worker that dies is reported as the file's error.
                self.client = ld.local_client(scheduler, silence_logs=logging.CRITICAL)
                self.cluster = self.client.cluster
            else:
                import distributed

                self.client = distributed.Client(scheduler, timeout=CONNECT_TIMEOUT, set_as_default=False)
        except Exception as error:
            raise ClusterUnavailable(f"cannot use the scheduler {scheduler}: {error_text(error)}") from None

    def close(self) -> None:
        from . import distributed as ld

        if self.cluster is not None:
            ld.close_local_client(self.client)
        else:
            self.client.close()


def connect(scheduler: Any) -> Connection:
    return Connection(scheduler)


def file_results(sources: Sequence[Any], options: Options) -> List[FileResult]:
    """The results of one batch, on a worker: paths and URLs alike go
    through `validate_file`, a URL's JSON report naming the URL."""
    return [validate_file(s.name, options) for s in sources]


class ClusterBatch:
    """Validates `files` on the cluster of `connection` and yields their
    `FileResult`s in input order; closes the connection at the end."""

    def __init__(self, files: Sequence[str], options: Options, connection: Connection) -> None:
        self.files = files
        self.options = options
        self.connection = connection
        self.client = connection.client
        self.interrupted = False
        self._runner: Any = None
        self._stopping = False

    def stop(self) -> None:
        self.interrupted = True
        self._stopping = True
        if self._runner is not None:
            self._runner.stop()

    def __iter__(self) -> Iterator[FileResult]:
        from . import distributed as ld

        try:
            sources = [ld.Source(name, ld.is_url(name)) for name in self.files]
            threads = sum(self.client.nthreads().values()) or 1
            batches = ld.make_batches(sources, ld.batch_size_for(len(sources), None, self.client))
            self._runner = ld.BatchRunner(
                self.client,
                batches,
                file_results,
                (self.options,),
                self._lost,
                window=2 * threads,
            )
            if self._stopping:
                self._runner.stop()
            ready: Dict[int, List[Any]] = {}
            following = 0
            for index, parts in self._runner:
                ready[index] = parts
                while following in ready:
                    for sources, part in ready.pop(following):
                        yield from self._results(sources, part)
                    following += 1
        finally:
            self.connection.close()

    def _results(self, sources: Sequence[Any], part: Any) -> List[FileResult]:
        import distributed

        if not isinstance(part, distributed.Future):
            listed: List[FileResult] = part
            return listed
        try:
            results: List[FileResult] = part.result()
            return results
        except (Exception, asyncio.CancelledError) as error:  # lost with their worker, not made again
            text = f"results lost on the cluster: {error_text(error)}"
            return [result for source in sources for result in self._lost(source, type(error).__name__, text)]

    def _lost(self, source: Any, kind: str, text: str) -> List[FileResult]:
        profile = self.options.profile
        return [FileResult(source.name, [Outcome(profile=profile, verdict=ERROR, error=text, error_type=kind)])]
