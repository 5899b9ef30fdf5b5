"""Validating many PDF files on a Dask cluster.

    >>> from lorvex.distributed import validate_many
    >>> frame = validate_many("s3://archive/incoming/", profile="2b",
    ...                       storage_options={"anon": False})
    >>> frame.to_parquet("results/")

This module is the optional extra ``lorvex[dask]``: it needs ``dask``,
``distributed``, ``fsspec``, ``pandas`` and ``pyarrow`` (``s3fs`` or another
fsspec backend for object stores). ``import lorvex`` never imports it.

The files are sent to the cluster in batches (a million files make a few
thousand tasks, not a million). A worker validates a local path with
`validate_pdf`/`is_pdf_compliant` and reads any other URL's bytes through
fsspec for `validate_pdf_bytes`/`is_pdf_compliant_bytes`; the JSON report of
a URL then names the URL as its ``file``. Reports and `SafetyLimits` do not
cross process boundaries: limits travel as their twelve values, results as
plain rows.

A batch whose task fails (its worker died: killed, out of memory) is sent
again once; a batch that fails twice is split and its files are sent one by
one, each again with two tries, so the one file that takes its worker down
ends as an error row. Every input file gives its rows, whatever happens.
"""

from __future__ import annotations

import glob
import math
import os
import signal
from collections import deque
from dataclasses import dataclass, field
from typing import Any, Callable, Deque, Dict, Iterable, Iterator, List, Optional, Sequence, Tuple, Union

import dask
import distributed
import fsspec

# pandas, pyarrow and dask.dataframe are imported where the frame is built:
# the command line and the workers' validation do without them (they take
# seconds to import).
from . import _lorvex
from ._enums import ValidationProfile
from ._limit_fields import LIMIT_FIELDS
from ._validate import ProfileResult, error_text, is_url, parse_profiles, validate, with_file

__all__ = [
    "COLUMNS",
    "DEFAULT_BATCH_SIZE",
    "close_local_client",
    "expand_sources",
    "is_url",
    "local_client",
    "validate_many",
    "with_file",
]

# Upper bound of files per task when the caller gives no batch size.
DEFAULT_BATCH_SIZE = 256
# Tasks per worker thread when the batch size is chosen here.
TASKS_PER_THREAD = 16
# Tries of one task (a batch, then a single file) before it is split or reported.
ATTEMPTS = 2
# Seconds a local cluster has to stop its workers when it is closed; the
# worker processes still running then are killed.
CLOSE_TIMEOUT = 30.0

# The columns of the result, one row per file and profile, with their
# Arrow types.
_COLUMN_TYPES = (
    ("source", "string"),  # the path or URL as validated
    ("profile", "string"),  # short code ("2b", "ua1"); null when none was settled
    ("compliant", "bool"),  # null for an error
    # The failed rule ids in report order, separated by spaces (a plain
    # string, so every Parquet reader takes it); null when lazy or an error.
    ("failed_rules", "string"),
    ("failure_count", "int64"),  # failed checks; null when lazy or an error
    ("error_kind", "string"),  # exception class name, e.g. ParseError, FileNotFoundError
    ("error", "string"),  # its message
    ("bytes", "int64"),  # file size; null when unknown
    ("milliseconds", "float64"),  # time spent on the worker (reading and validating)
    ("report", "string"),  # the JSON report; null when lazy or an error
)
COLUMNS = tuple(name for name, _type in _COLUMN_TYPES)


def schema() -> Any:
    """The result's columns as a pyarrow schema."""
    import pyarrow as pa

    return pa.schema([(name, pa.type_for_alias(kind)) for name, kind in _COLUMN_TYPES])


# Error kind of a file whose task failed on the cluster even when sent alone.
WORKER_FAILURE = "WorkerFailure"

@dataclass(frozen=True)
class Source:
    """One input: a local path or an fsspec URL; `error` (kind, text) when it
    could not even be listed, which the worker then reports as is."""

    name: str
    url: bool = False
    error: Optional[Tuple[str, str]] = None


# ---------------------------------------------------------------------------
# Arguments


def limit_values(limits: Optional[_lorvex.SafetyLimits]) -> Optional[Tuple[int, ...]]:
    """The twelve limits as plain ints (None stays None: the defaults)."""
    if limits is None:
        return None
    if not isinstance(limits, _lorvex.SafetyLimits):
        raise TypeError("limits must be a SafetyLimits or None")
    return tuple(getattr(limits, name) for name in LIMIT_FIELDS)


def limits_from_values(values: Optional[Sequence[int]]) -> Optional[_lorvex.SafetyLimits]:
    if values is None:
        return None
    return _lorvex.SafetyLimits(**dict(zip(LIMIT_FIELDS, values)))


def normalize_profiles(profile: Any) -> List[Optional[str]]:
    """`profile` as a list of short codes: [None] for the declared profile,
    one code per profile otherwise. Raises ValueError or TypeError for a
    profile the validator does not accept, before any work is sent."""
    return [None if p is None else p.value for p in parse_profiles(profile)]


# ---------------------------------------------------------------------------
# Expanding sources (on the client)


def _component_key(name: str, separator: str) -> List[str]:
    return name.split(separator)


def _is_pdf_name(name: str) -> bool:
    return name.lower().endswith(".pdf")


def _error_source(name: str, error: BaseException, url: bool) -> Source:
    return Source(name, url, (type(error).__name__, error_text(error)))


def _expand_local(path: str) -> List[Source]:
    if os.path.isdir(path):
        errors: List[Source] = []

        def on_error(error: OSError) -> None:
            errors.append(_error_source(error.filename or path, error, False))

        found = [
            os.path.join(root, name)
            for root, _dirs, files in os.walk(path, onerror=on_error)
            for name in files
            if _is_pdf_name(name)
        ]
        found.sort(key=lambda p: _component_key(p, os.sep))
        return errors + [Source(p) for p in found]
    if glob.has_magic(path) and not os.path.exists(path):
        # A pattern, matched by the glob module (never a shell).
        matches = [p for p in glob.glob(path, recursive=True) if os.path.isfile(p)]
        matches.sort(key=lambda p: _component_key(p, os.sep))
        return [Source(p) for p in matches]
    return [Source(path)]


def _expand_url(url: str, storage_options: Dict[str, Any]) -> List[Source]:
    try:
        fs, path = fsspec.core.url_to_fs(url, **storage_options)
        if glob.has_magic(path):
            infos = fs.glob(path, detail=True)
            names = [name for name, info in infos.items() if info.get("type") == "file"]
        elif url.endswith("/") or fs.isdir(path):
            infos = fs.find(path, detail=True)
            names = [name for name, info in infos.items() if info.get("type") == "file" and _is_pdf_name(name)]
        else:
            return [Source(url, True)]
    except Exception as error:  # a listing that fails is that input's error row
        return [_error_source(url, error, True)]
    names.sort(key=lambda p: _component_key(p, "/"))
    return [Source(fs.unstrip_protocol(name), True) for name in names]


def expand_sources(sources: Any, storage_options: Optional[Dict[str, Any]] = None) -> List[Source]:
    """The files to validate, in order: a path or URL naming a directory
    (a URL ending in "/" or listed as one) stands for every *.pdf below it,
    sorted by path; a glob pattern for the files it matches, sorted; any
    other path or URL for itself. Strings with a protocol ("s3://",
    "file://", "memory://") are fsspec URLs; other strings and path objects
    are local paths."""
    storage_options = dict(storage_options or {})
    if isinstance(sources, (str, os.PathLike)):
        sources = [sources]
    result: List[Source] = []
    for item in sources:
        if isinstance(item, os.PathLike):
            item = os.fspath(item)
        if not isinstance(item, str):
            raise TypeError("sources must be paths or URLs (str or os.PathLike), or a list of them")
        if is_url(item):
            result.extend(_expand_url(item, storage_options))
        else:
            result.extend(_expand_local(item))
    return result


# ---------------------------------------------------------------------------
# Validation (on the workers)


def _empty_row(source: str, profile: Optional[str]) -> Dict[str, Any]:
    return {
        "source": source,
        "profile": profile,
        "compliant": None,
        "failed_rules": None,
        "failure_count": None,
        "error_kind": None,
        "error": None,
        "bytes": None,
        "milliseconds": 0.0,
        "report": None,
    }


def error_row(source: str, profile: Optional[str], kind: str, text: str) -> Dict[str, Any]:
    row = _empty_row(source, profile)
    row["error_kind"] = kind
    row["error"] = text
    return row


@dataclass(frozen=True)
class _Work:
    """What every file of a run is asked (plain values only: it is pickled)."""

    profiles: Tuple[Optional[str], ...]
    limits: Optional[Tuple[int, ...]]
    lazy: bool
    storage_options: Dict[str, Any] = field(default_factory=dict)


def _row(source: Source, result: ProfileResult, size: Optional[int]) -> Dict[str, Any]:
    row = _empty_row(source.name, result.profile.value if result.profile is not None else None)
    row["bytes"] = size
    row["milliseconds"] = result.seconds * 1000.0
    if result.error is not None:
        row["error_kind"] = result.error_kind
        row["error"] = result.error_message
        return row
    row["compliant"] = result.compliant
    report = result.report
    if report is not None:
        row["failed_rules"] = " ".join(failure.rule_id for failure in report.failures)
        row["failure_count"] = report.checks.failed
        row["report"] = result.report_json()
    return row


def validate_source(source: Source, work: _Work, limits: Optional[_lorvex.SafetyLimits]) -> List[Dict[str, Any]]:
    """The rows of one file, on the worker: one per profile of `work`, two
    for the declared profile of a file that declares a PDF/A part and
    PDF/UA-1."""
    if source.error is not None:
        return [error_row(source.name, p, *source.error) for p in work.profiles]
    profiles = [None if code is None else ValidationProfile(code) for code in work.profiles]
    validation = validate(source.name, profiles, lazy=work.lazy, limits=limits, storage_options=work.storage_options)
    return [_row(source, result, validation.size) for result in validation.results]


def validate_batch(sources: Sequence[Source], work: _Work) -> List[Dict[str, Any]]:
    """The rows of a batch, file after file, on the worker."""
    limits = limits_from_values(work.limits)
    rows: List[Dict[str, Any]] = []
    for source in sources:
        rows.extend(validate_source(source, work, limits))
    return rows


def rows_to_frame(parts: Sequence[Sequence[Dict[str, Any]]]) -> Any:
    """One partition of the result from the row lists of one batch."""
    import pandas as pd
    import pyarrow as pa

    rows = [row for part in parts for row in part]
    columns = {}
    for name, kind in _COLUMN_TYPES:
        values = [row[name] for row in rows]
        if kind == "string":
            values = [_text(value) for value in values]
        columns[name] = values
    table = pa.Table.from_pydict(columns, schema=schema())
    return table.to_pandas(types_mapper=pd.ArrowDtype)


def _text(value: Optional[str]) -> Optional[str]:
    """A file name that is not UTF-8 (kept by Python as lone surrogates) with
    U+FFFD for its invalid bytes, as the JSON report writes it: Arrow
    strings must be valid UTF-8."""
    if value is None:
        return None
    try:
        value.encode("utf-8")
    except UnicodeEncodeError:
        try:
            raw = value.encode("utf-8", "surrogateescape")
        except UnicodeEncodeError:
            raw = value.encode("utf-8", "replace")
        return raw.decode("utf-8", "replace")
    return value


def _meta() -> Any:
    import pandas as pd

    return schema().empty_table().to_pandas(types_mapper=pd.ArrowDtype)


# ---------------------------------------------------------------------------
# Sending batches (on the client)


@dataclass
class _Task:
    batch: int  # index of the batch the files belong to
    start: int  # position of the first file within the batch
    sources: List[Source]
    failures: int = 0


class BatchRunner:
    """Sends batches to the cluster and follows them until each is settled:
    every one of its files has results. A settled batch is a list of parts in
    file order, each a pair (sources, result): the future of
    `function(sources, *args)` (a list), or the list `lost(source, kind,
    text)` made here for a file that failed on the cluster even when sent
    alone.

    At most `window` tasks are in flight (None: all batches at once);
    retries and split files go before batches not yet sent. After `stop()`
    no new batch is sent; the ones sent are still settled.
    """

    def __init__(
        self,
        client: distributed.Client,
        batches: Sequence[Sequence[Source]],
        function: Callable[..., List[Any]],
        args: Tuple[Any, ...],
        lost: Callable[[Source, str, str], List[Any]],
        window: Optional[int] = None,
    ) -> None:
        self.client = client
        self.batches = batches
        self.function = function
        self.args = args
        self.lost = lost
        self.window = window
        self.stopped = False

    def stop(self) -> None:
        self.stopped = True

    def __iter__(self) -> Iterator[Tuple[int, List[Any]]]:
        # Per open batch: settled parts by the position of their first file,
        # and the number of its files still without rows.
        parts: Dict[int, Dict[int, Any]] = {}
        missing: Dict[int, int] = {}
        retry: Deque[_Task] = deque()
        fresh = iter(range(len(self.batches)))
        running: Dict[distributed.Future[Any], _Task] = {}
        completed = distributed.as_completed(loop=self.client.loop)

        def next_task() -> Optional[_Task]:
            if retry:
                return retry.popleft()
            index = None if self.stopped else next(fresh, None)
            if index is None:
                return None
            parts[index] = {}
            missing[index] = len(self.batches[index])
            return _Task(index, 0, list(self.batches[index]))

        def fill() -> None:
            while self.window is None or len(running) < self.window:
                task = next_task()
                if task is None:
                    return
                future = self.client.submit(self.function, task.sources, *self.args, pure=False)
                running[future] = task
                completed.add(future)

        fill()
        while running:
            future = next(completed)
            task = running.pop(future)
            settled: Any = None
            if future.status == "finished":
                settled = future
            else:
                task.failures += 1
                kind, text = _task_error(future)
                future.release()
                if task.failures < ATTEMPTS:
                    retry.appendleft(task)
                elif len(task.sources) > 1:
                    # Failed twice: each file on its own, in file order.
                    retry.extendleft(
                        _Task(task.batch, task.start + offset, [source])
                        for offset, source in reversed(list(enumerate(task.sources)))
                    )
                else:
                    text = f"validation failed {ATTEMPTS} times on the cluster: {text}"
                    settled = self.lost(task.sources[0], kind, text)
            if settled is not None:
                parts[task.batch][task.start] = (task.sources, settled)
                missing[task.batch] -= len(task.sources)
                if missing[task.batch] == 0:
                    batch_parts = parts.pop(task.batch)
                    del missing[task.batch]
                    yield task.batch, [batch_parts[start] for start in sorted(batch_parts)]
            fill()


def _task_error(future: distributed.Future[Any]) -> Tuple[str, str]:
    try:
        error = future.exception()
    except BaseException as problem:  # cancelled or lost futures raise here
        error = problem
    if error is None:
        return WORKER_FAILURE, str(future.status)
    return type(error).__name__, error_text(error)


# ---------------------------------------------------------------------------
# Clients


def local_client(workers: Optional[int] = None, **cluster_options: Any) -> distributed.Client:
    """A client of a new local cluster of `workers` processes with one thread
    each, listening on the loopback address only. The scheduler counts every
    worker death against the task that was running (no silent re-runs) and
    gives each worker one task at a time, so a death is charged to the batch
    that caused it."""
    options: Dict[str, Any] = dict(
        n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1", dashboard_address="127.0.0.1:0"
    )
    options.update(cluster_options)
    with dask.config.set(
        {"distributed.scheduler.allowed-failures": 0, "distributed.scheduler.worker-saturation": 1.0}
    ):
        cluster = distributed.LocalCluster(**options)
    return distributed.Client(cluster)


def close_local_client(client: distributed.Client, timeout: float = CLOSE_TIMEOUT) -> None:
    """Closes `client` and the local cluster it was started with (see
    `local_client`). A cluster that has not stopped within `timeout` seconds
    has its worker processes killed, so that closing always ends: a nanny
    asked to stop while its worker is (re)starting can otherwise wait for
    that worker for ever."""
    cluster = client.cluster
    client.close()
    if cluster is None:
        return
    try:
        cluster.close(timeout=timeout)
    except Exception:  # the timeout, or an error of the shutdown itself
        _kill_worker_processes(cluster)


def _kill_worker_processes(cluster: Any) -> None:
    for nanny in list(getattr(cluster, "workers", {}).values()):
        pid = getattr(nanny, "pid", None)
        if isinstance(pid, int) and pid > 0:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:  # already gone
                pass


def batch_size_for(count: int, batch_size: Optional[int], client: distributed.Client) -> int:
    """Files per task: as given, or about TASKS_PER_THREAD tasks for every
    worker thread (so that the last tasks, which may run alone, are short),
    at most DEFAULT_BATCH_SIZE files each."""
    if batch_size is not None:
        if isinstance(batch_size, bool) or not isinstance(batch_size, int):
            raise TypeError("batch_size must be an int or None")
        if batch_size < 1:
            raise ValueError("batch_size must be at least 1")
        return batch_size
    threads = sum(client.nthreads().values()) or 1
    return max(1, min(DEFAULT_BATCH_SIZE, math.ceil(count / (TASKS_PER_THREAD * threads))))


def make_batches(sources: Sequence[Source], size: int) -> List[List[Source]]:
    return [list(sources[start : start + size]) for start in range(0, len(sources), size)]


# ---------------------------------------------------------------------------
# The entry point


def validate_many(
    sources: Union[str, "os.PathLike[str]", Iterable[Union[str, "os.PathLike[str]"]]],
    *,
    profile: Any = None,
    limits: Optional[_lorvex.SafetyLimits] = None,
    lazy: bool = False,
    client: Optional[distributed.Client] = None,
    batch_size: Optional[int] = None,
    storage_options: Optional[Dict[str, Any]] = None,
) -> Any:
    """Validates every file of `sources` on a Dask cluster and returns a Dask
    DataFrame with one row per file and profile (columns: COLUMNS).

    - `sources`: a path, an fsspec URL, a directory or glob of either, or a
      list of them (see `expand_sources`).
    - `profile`: as for `validate_pdf`, or a list of profiles (one row each);
      None takes each file's declared profile.
    - `limits`: the `SafetyLimits` every worker applies (None: the defaults).
    - `lazy`: only decide compliance (no failed rules, no report).
    - `client`: a `distributed.Client`; None uses the default client (the
      last one made, e.g. by `local_client`). Without either, ValueError.
    - `batch_size`: files per task (None: chosen from the file count and the
      cluster's threads, at most DEFAULT_BATCH_SIZE).
    - `storage_options`: passed to fsspec for listing and reading URLs.

    The validation has run when this returns; the partitions stay on the
    cluster (one per batch, rows in input order) until the frame is computed
    or written, e.g. with ``to_parquet``.
    """
    work = _Work(
        profiles=tuple(normalize_profiles(profile)),
        limits=limit_values(limits),
        lazy=bool(lazy),
        storage_options=dict(storage_options or {}),
    )
    items = expand_sources(sources, work.storage_options)
    if client is None:
        try:
            client = distributed.default_client()
        except ValueError:
            raise ValueError(
                "no Dask client: pass client=, or make one first (lorvex.distributed.local_client() "
                "for a local cluster)"
            ) from None
    import dask.dataframe as dd

    meta = _meta()
    if not items:
        return dd.from_pandas(meta, npartitions=1)
    batches = make_batches(items, batch_size_for(len(items), batch_size, client))
    partitions: List[Any] = [None] * len(batches)
    def lost(source: Source, kind: str, text: str) -> List[Dict[str, Any]]:
        return [error_row(source.name, profile, kind, text) for profile in work.profiles]

    for index, parts in BatchRunner(client, batches, validate_batch, (work,), lost):
        partitions[index] = client.submit(rows_to_frame, [result for _sources, result in parts], pure=False)
    return dd.from_delayed(partitions, meta=meta, verify_meta=False)
