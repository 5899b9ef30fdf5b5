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

import atexit
import glob
import json
import math
import os
import re
import signal
import sys
import threading
import time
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

__all__ = ["validate_many", "expand_sources", "local_client", "close_local_client", "COLUMNS", "DEFAULT_BATCH_SIZE"]

from ._limit_fields import LIMIT_FIELDS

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

_URL = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*(://|::)")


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


def profile_code(text: str) -> str:
    """The short code ("2b") of a profile name the validator accepts."""
    text = text.strip()
    for char in "-/_":
        text = text.replace(char, "")
    text = "".join(c.lower() if "A" <= c <= "Z" else c for c in text)
    if len(text) > 4 and text.startswith("pdfua"):
        return "ua" + text[5:]
    if len(text) >= 4 and text.startswith("pdfa"):
        return text[4:]
    return text


def normalize_profiles(profile: Any) -> List[Optional[str]]:
    """`profile` as a list of short codes: [None] for the declared profile,
    one code per profile otherwise. Raises ValueError or TypeError for a
    profile the validator does not accept, before any work is sent."""
    if profile is None:
        return [None]
    if isinstance(profile, (str, ValidationProfile)):
        profile = [profile]
    elif not isinstance(profile, (list, tuple)):
        raise TypeError("profile must be a ValidationProfile, a string, a list of them, or None")
    codes: List[Optional[str]] = []
    for item in profile:
        if isinstance(item, ValidationProfile):
            code = item.value
        elif isinstance(item, str):
            try:
                # The validator parses the name before it reads any input.
                _lorvex.is_pdf_compliant_bytes(b"", profile=item)
            except _lorvex.ValidationError:
                pass
            code = profile_code(item)
        else:
            raise TypeError("profile must be a ValidationProfile, a string, a list of them, or None")
        if code not in codes:
            codes.append(code)
    if not codes:
        raise ValueError("profile must not be an empty list")
    return codes


# ---------------------------------------------------------------------------
# Expanding sources (on the client)


def is_url(name: str) -> bool:
    """True for a string with a protocol ("s3://...", "file://...",
    "simplecache::s3://..."): it is read through fsspec."""
    return bool(_URL.match(name))


def _component_key(name: str, separator: str) -> List[str]:
    return name.split(separator)


def _is_pdf_name(name: str) -> bool:
    return name.lower().endswith(".pdf")


def _error_source(name: str, error: BaseException, url: bool) -> Source:
    return Source(name, url, (type(error).__name__, _error_text(error)))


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


def _error_text(error: BaseException) -> str:
    text = str(error).strip()
    return text.splitlines()[0] if text else type(error).__name__


def with_file(report_json: str, name: str) -> str:
    """The JSON report of bytes with `name` as its "file", written as the
    validator writes the path of a file it read itself."""
    if report_json.startswith('{"file":'):
        return report_json
    return '{"file":' + json.dumps(_text(name), ensure_ascii=False) + "," + report_json[1:]


def _read_url(url: str, limits: Optional[_lorvex.SafetyLimits], storage_options: Dict[str, Any]) -> bytes:
    limit = limits.max_input_size if limits is not None else _lorvex.SafetyLimits.DEFAULT_MAX_INPUT_SIZE
    fs, path = fsspec.core.url_to_fs(url, **storage_options)
    with fs.open(path, "rb") as stream:
        size = getattr(stream, "size", None)
        if isinstance(size, int) and size > limit:
            # Not read at all: the validator would say the same of the bytes.
            raise _lorvex.SafetyLimitError(f"input is {size} bytes, exceeding the {limit}-byte limit")
        if size is not None or limit >= sys.maxsize:
            return stream.read()
        # Size unknown: read one byte past the limit, and the validator refuses it.
        return stream.read(limit + 1)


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
    # Test seam: called on the worker with each source name before it is read.
    hook: Optional[Callable[[str], None]] = None


def _profile_row(source: Source, data: Any, profile: Optional[str], work: _Work, limits: Any) -> Dict[str, Any]:
    """The row of one validation of `data` (the path, or a URL's bytes)."""
    row = _empty_row(source.name, profile)
    try:
        if work.lazy:
            check = _lorvex.is_pdf_compliant_bytes if source.url else _lorvex.is_pdf_compliant
            row["compliant"] = bool(check(data, profile=profile, limits=limits))
        else:
            run = _lorvex.validate_pdf_bytes if source.url else _lorvex.validate_pdf
            report = run(data, profile=profile, limits=limits)
            report_json = report.to_json()
            row["profile"] = report.profile.value
            row["compliant"] = report.is_compliant
            row["failed_rules"] = " ".join(failure.rule_id for failure in report.failures)
            row["failure_count"] = report.checks.failed
            row["report"] = with_file(report_json, source.name) if source.url else report_json
    except Exception as error:  # every failure is a row, never a lost file
        row["error_kind"] = type(error).__name__
        row["error"] = _error_text(error)
    return row


def _declared_twice(data: Any, limits: Any) -> List[str]:
    """The codes of the profiles a file declares when it declares two (a
    PDF/A part and PDF/UA-1); empty otherwise."""
    try:
        from ._declared import declared_profiles

        profiles = declared_profiles(data, limits=limits)
    except Exception:  # the file's own error row stands
        return []
    return [profile.value for profile in profiles] if len(profiles) > 1 else []


def _validate_source(source: Source, work: _Work, limits: Optional[_lorvex.SafetyLimits]) -> List[Dict[str, Any]]:
    if source.error is not None:
        return [error_row(source.name, p, *source.error) for p in work.profiles]
    if work.hook is not None:
        work.hook(source.name)
    started = time.perf_counter()
    data: Any = source.name
    size: Optional[int] = None
    if source.url:
        try:
            data = _read_url(source.name, limits, work.storage_options)
        except Exception as error:
            row = error_row(source.name, work.profiles[0], type(error).__name__, _error_text(error))
            row["milliseconds"] = (time.perf_counter() - started) * 1000.0
            return [row] + [error_row(source.name, p, row["error_kind"], row["error"]) for p in work.profiles[1:]]
        size = len(data)
    rows = []
    for profile in work.profiles:
        row = _profile_row(source, data, profile, work, limits)
        declared = _declared_twice(data, limits) if profile is None and row["error_kind"] == "ProfileError" else []
        # A file that declares a PDF/A part and PDF/UA-1 gets a row for each.
        for row in [_profile_row(source, data, code, work, limits) for code in declared] or [row]:
            row["milliseconds"] = (time.perf_counter() - started) * 1000.0
            started = time.perf_counter()
            rows.append(row)
    if size is None:
        try:
            size = os.path.getsize(source.name)
        except OSError:
            pass
    for row in rows:
        row["bytes"] = size
    return rows


def validate_batch(sources: Sequence[Source], work: _Work) -> List[Dict[str, Any]]:
    """The rows of a batch, file after file, on the worker."""
    limits = limits_from_values(work.limits)
    rows: List[Dict[str, Any]] = []
    for source in sources:
        rows.extend(_validate_source(source, work, limits))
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
        running: Dict[distributed.Future, _Task] = {}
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


def _task_error(future: distributed.Future) -> Tuple[str, str]:
    try:
        error = future.exception()
    except BaseException as problem:  # cancelled or lost futures raise here
        error = problem
    if error is None:
        return WORKER_FAILURE, future.status
    return type(error).__name__, _error_text(error)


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


_own_client: Optional[distributed.Client] = None
_own_client_lock = threading.Lock()


def _default_client() -> distributed.Client:
    """The current default client, or one of a local cluster started (once)
    for this process and closed when it exits."""
    global _own_client
    try:
        return distributed.default_client()
    except ValueError:
        pass
    with _own_client_lock:
        if _own_client is None or _own_client.status in ("closing", "closed"):
            _own_client = local_client()
            atexit.register(close_local_client, _own_client)
        return _own_client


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
    _hook: Optional[Callable[[str], None]] = None,
) -> "dask.dataframe.DataFrame":
    """Validates every file of `sources` on a Dask cluster and returns a Dask
    DataFrame with one row per file and profile (columns: COLUMNS).

    - `sources`: a path, an fsspec URL, a directory or glob of either, or a
      list of them (see `expand_sources`).
    - `profile`: as for `validate_pdf`, or a list of profiles (one row each);
      None takes each file's declared profile.
    - `limits`: the `SafetyLimits` every worker applies (None: the defaults).
    - `lazy`: only decide compliance (no failed rules, no report).
    - `client`: a `distributed.Client`; None uses the default client, or
      starts a local cluster.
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
        hook=_hook,
    )
    items = expand_sources(sources, work.storage_options)
    if client is None:
        client = _default_client()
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
