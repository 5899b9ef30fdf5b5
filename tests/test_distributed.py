"""Validating on a Dask cluster: one local cluster of two worker processes
(one thread each) serves the whole module. The rows must equal what a local
run gives for the same files, byte for byte in the JSON reports."""

import json
import os
import socket
import time
from pathlib import Path
from typing import Any, Callable, Dict, Iterator, List, Tuple

import pytest

distributed = pytest.importorskip("distributed")
pytest.importorskip("dask.dataframe")
pytest.importorskip("fsspec")
pytest.importorskip("pyarrow")

import pandas as pd  # noqa: E402
from distributed import WorkerPlugin  # noqa: E402

import lorvex  # noqa: E402
from lorvex import SafetyLimits  # noqa: E402
from lorvex import distributed as ld  # noqa: E402
from pdf_builder import identification_xmp, minimal_pdf, xmp_packet  # noqa: E402


@pytest.fixture(scope="module")
def client() -> Iterator[Any]:
    client = ld.local_client(2)
    try:
        yield client
    finally:
        ld.close_local_client(client)


@pytest.fixture(scope="module")
def archive(tmp_path_factory: pytest.TempPathFactory) -> Tuple[Path, List[str]]:
    """A small tree of generated files: compliant-looking and broken ones,
    files declaring their profile and files declaring none, one declaring a
    PDF/A part and PDF/UA-1, one that is no PDF at all, and a non-PDF name
    that a directory walk must skip."""
    root = tmp_path_factory.mktemp("archive")
    (root / "b" / "deep").mkdir(parents=True)
    files = {
        "a-plain.pdf": minimal_pdf(binary_comment=False, trailer_id=False),
        "b/declares-1b.pdf": minimal_pdf(metadata=xmp_packet(1, "B")),
        "b/declares-2u.pdf": minimal_pdf(metadata=xmp_packet(2, "U"), version="1.7"),
        "b/deep/declares-3a.PDF": minimal_pdf(metadata=xmp_packet(3, "A")),
        "b/zz-declares-both.pdf": minimal_pdf(metadata=identification_xmp(("2", "B"), "1")),
        "c-garbage.pdf": b"this is not a PDF file at all",
        "d-declares-ua.pdf": minimal_pdf(
            metadata=xmp_packet(1, None).replace(b"pdfaid", b"pdfuaid").replace(b"pdfa/ns", b"pdfua/ns")
        ),
        "notes.txt": b"skip me",
    }
    for name, data in files.items():
        (root / name).write_bytes(data)
    ordered = [
        root / "a-plain.pdf",
        root / "b" / "declares-1b.pdf",
        root / "b" / "declares-2u.pdf",
        root / "b" / "deep" / "declares-3a.PDF",
        root / "b" / "zz-declares-both.pdf",
        root / "c-garbage.pdf",
        root / "d-declares-ua.pdf",
    ]
    return root, [str(p) for p in ordered]


def local_rows(names: Any, profiles: Any, lazy: Any, limits: Any = None, urls: Any = None) -> List[Dict[str, Any]]:
    """What a local run says of each file, as the columns of the result; a
    file declaring two profiles has a row for each when none is given."""
    rows = []
    for name in names:
        url = (urls or {}).get(name)
        each = profiles
        if profiles == [None] and name.endswith("declares-both.pdf"):
            each = [p.value for p in lorvex.declared_profiles(name)]
            assert each == ["2b", "ua1"]
        for profile in each:
            row = {"source": url or name, "profile": profile, "compliant": None, "failed_rules": None,
                   "failure_count": None, "error_kind": None, "error": None, "report": None}
            try:
                if lazy:
                    row["compliant"] = lorvex.is_pdf_compliant(name, profile=profile, limits=limits)
                else:
                    report = lorvex.validate_pdf(name, profile=profile, limits=limits)
                    text = report.to_json()
                    if url:
                        prefix = '{"file":' + json.dumps(name, ensure_ascii=False) + ","
                        assert text.startswith(prefix)
                        text = '{"file":' + json.dumps(url, ensure_ascii=False) + "," + text[len(prefix):]
                    row.update(profile=report.profile.value, compliant=report.is_compliant,
                               failed_rules=" ".join(f.rule_id for f in report.failures),
                               failure_count=report.checks.failed, report=text)
            except Exception as error:
                row.update(error_kind=type(error).__name__, error=str(error).splitlines()[0])
            rows.append(row)
    return rows


def frame_rows(frame: Any) -> List[Dict[str, Any]]:
    """The computed frame as plain rows (None for nulls)."""
    result = []
    for record in frame.compute().to_dict("records"):
        row = {}
        for key, value in record.items():
            if value is pd.NA or (isinstance(value, float) and value != value):
                value = None
            row[key] = value
        result.append(row)
    return result


def without(rows: Any, *keys: str) -> List[Dict[str, Any]]:
    return [{k: v for k, v in row.items() if k not in keys} for row in rows]


@pytest.mark.parametrize(
    "profile, lazy, codes",
    [
        (None, False, [None]),
        ("PDF/A-2b", False, ["2b"]),
        ([lorvex.ValidationProfile.PDFA_1B, "ua1"], False, ["1b", "ua1"]),
        ("3u", True, ["3u"]),
    ],
)
def test_directory_rows_equal_the_local_run(
    client: Any, archive: Tuple[Path, List[str]], profile: Any, lazy: Any, codes: Any,
) -> None:
    root, names = archive
    frame = ld.validate_many(str(root), profile=profile, lazy=lazy, client=client, batch_size=2)
    assert frame.npartitions == 4
    rows = frame_rows(frame)
    expected = local_rows(names, codes, lazy)
    # The declared profile shows in the row once the report settles it.
    assert without(rows, "bytes", "milliseconds") == expected
    sizes = {name: os.path.getsize(name) for name in names}
    assert [row["bytes"] for row in rows] == [sizes[row["source"]] for row in rows]
    assert all(row["milliseconds"] >= 0 for row in rows)
    assert list(frame.columns) == list(ld.COLUMNS)


def test_urls_are_read_through_fsspec_and_named_in_the_report(
    client: Any, archive: Tuple[Path, List[str]], tmp_path: Path,
) -> None:
    root, names = archive
    missing = tmp_path / "gone.pdf"
    sources = ["file://" + str(root) + "/b/", "file://" + str(root) + "/*.pdf", "file://" + str(missing)]
    frame = ld.validate_many(sources, profile="2u", client=client)
    rows = frame_rows(frame)
    in_b = [n for n in names if "/b/" in n]
    top = [n for n in names if os.path.dirname(n) == str(root)]
    urls = {n: "file://" + n for n in in_b + top}
    expected = local_rows(in_b + top, ["2u"], False, urls=urls)
    assert without(rows[:-1], "bytes", "milliseconds") == expected
    last = rows[-1]
    assert last["source"] == "file://" + str(missing)
    assert last["error_kind"] == "FileNotFoundError" and last["report"] is None


@pytest.mark.parametrize("use_url", [False, True])
def test_limits_travel_with_the_call(client: Any, archive: Tuple[Path, List[str]], use_url: Any) -> None:
    root, names = archive
    limits = SafetyLimits(max_input_size=100)
    sources = ["file://" + n for n in names] if use_url else names
    rows = frame_rows(ld.validate_many(sources, profile="1b", limits=limits, client=client))
    assert len(rows) == len(names)
    for name, row in zip(names, rows):
        size = os.path.getsize(name)
        if size > 100:
            assert (row["error_kind"], row["error"]) == (
                "SafetyLimitError",
                f"input is {size} bytes, exceeding the 100-byte limit",
            )
        else:
            assert row["error_kind"] == "ParseError"  # the short garbage file is read, and rejected
    # Without the limit the same files validate.
    assert frame_rows(ld.validate_many(names[:1], profile="1b", client=client))[0]["error_kind"] is None


def on_workers(client: Any, name: str, before_each_file: Callable[[str], None]) -> Callable[[], None]:
    """Makes every worker of `client`, and every worker that replaces one,
    call `before_each_file(source_name)` before it validates a file."""

    class BeforeEachFile(WorkerPlugin):
        def setup(self, worker: Any) -> None:
            from lorvex import distributed as worker_ld

            original = getattr(worker_ld.validate_source, "original", worker_ld.validate_source)

            def wrapper(source: Any, work: Any, limits: Any) -> List[Dict[str, Any]]:
                before_each_file(source.name)
                return original(source, work, limits)

            setattr(wrapper, "original", original)  # noqa: B010
            worker_ld.validate_source = wrapper

        def teardown(self, worker: Any) -> None:
            from lorvex import distributed as worker_ld

            worker_ld.validate_source = getattr(worker_ld.validate_source, "original", worker_ld.validate_source)

    client.register_plugin(BeforeEachFile(), name=name)
    return lambda: client.unregister_worker_plugin(name)


def test_a_file_that_kills_its_worker_becomes_an_error_row(
    client: Any, archive: Tuple[Path, List[str]], tmp_path: Path,
) -> None:
    root, names = archive
    killer = tmp_path / "killer.pdf"
    killer.write_bytes(minimal_pdf())

    log = tmp_path / "calls"

    def die_on_killer(source: str) -> None:
        with open(log, "a") as stream:
            stream.write(source + "\n")
        if source.endswith("killer.pdf"):
            os._exit(13)

    sources = names[:2] + [str(killer)] + names[2:4]
    remove = on_workers(client, "die-on-killer", die_on_killer)
    try:
        frame = ld.validate_many(sources, profile="1b", client=client, batch_size=5)
    finally:
        remove()
    rows = frame_rows(frame)
    assert [row["source"] for row in rows] == sources  # count in = count out, in order
    # Two tries of the batch, then two of the file alone.
    assert log.read_text().splitlines().count(str(killer)) == 4
    dead = rows[2]
    assert dead["error_kind"] == "KilledWorker"
    assert dead["error"].startswith("validation failed 2 times on the cluster: ")
    assert dead["compliant"] is None and dead["report"] is None
    others = rows[:2] + rows[3:]
    assert without(others, "bytes", "milliseconds") == local_rows(names[:2] + names[2:4], ["1b"], False)
    # The nannies bring the killed workers back; later tests and the
    # module's teardown start from a whole cluster.
    client.wait_for_workers(2, timeout=60)


def test_a_worker_that_dies_once_costs_its_batch_a_retry(
    client: Any, archive: Tuple[Path, List[str]], tmp_path: Path,
) -> None:
    root, names = archive
    marker = tmp_path / "died-once"

    def die_the_first_time(source: str) -> None:
        if source == names[1] and not os.path.exists(marker):
            open(marker, "w").close()
            os._exit(13)

    remove = on_workers(client, "die-the-first-time", die_the_first_time)
    try:
        frame = ld.validate_many(names, profile="2b", client=client, batch_size=3)
    finally:
        remove()
    assert marker.exists()
    assert without(frame_rows(frame), "bytes", "milliseconds") == local_rows(names, ["2b"], False)


def test_file_names_that_are_not_utf8(client: Any, plain_pdf: bytes, tmp_path: Path) -> None:
    folder = os.fsencode(tmp_path)
    name = os.path.join(folder, b"caf\xe9.pdf")
    with open(name, "wb") as stream:
        stream.write(plain_pdf)
    rows = frame_rows(ld.validate_many(str(tmp_path), profile="1b", client=client))
    assert len(rows) == 1
    assert rows[0]["source"] == name.decode("utf-8", "replace")
    assert rows[0]["report"] == lorvex.validate_pdf(os.fsdecode(name), profile="1b").to_json()


def test_to_parquet_keeps_every_column(client: Any, archive: Tuple[Path, List[str]], tmp_path: Path) -> None:
    root, names = archive
    # Without a client the default one (the module's cluster) takes the work.
    frame = ld.validate_many(str(root), profile="2b", batch_size=4)
    frame.to_parquet(str(tmp_path / "out"))
    read = pd.read_parquet(tmp_path / "out")
    assert list(read.columns) == list(ld.COLUMNS)
    assert list(read["source"]) == names
    expected = local_rows(names, ["2b"], False)
    for column in ("failed_rules", "report", "error"):
        assert list(read[column].fillna("-")) == ["-" if row[column] is None else row[column] for row in expected]


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"profile": "PDF/A-9"}, ValueError, "unknown validation profile: PDF/A-9"),
        ({"profile": 2}, TypeError, "profile must be"),
        ({"profile": []}, ValueError, "empty"),
        ({"limits": {"max_input_size": 1}}, TypeError, "limits must be"),
        ({"batch_size": 0}, ValueError, "batch_size"),
    ],
)
def test_bad_arguments_fail_before_any_work(
    client: Any, archive: Tuple[Path, List[str]], kwargs: Any, error: Any, message: Any,
) -> None:
    with pytest.raises(error, match=message):
        ld.validate_many(archive[1], client=client, **kwargs)


def test_no_files_give_an_empty_frame(client: Any, tmp_path: Path) -> None:
    frame = ld.validate_many(str(tmp_path), client=client)
    assert len(frame.compute()) == 0
    assert list(frame.columns) == list(ld.COLUMNS)


@pytest.fixture
def s3_store() -> Iterator[Dict[str, Any]]:
    """A moto S3 server on the loopback address, with the storage options
    that reach it."""
    server_module = pytest.importorskip("moto.server")
    pytest.importorskip("s3fs")
    server = server_module.ThreadedMotoServer(ip_address="127.0.0.1", port=0, verbose=False)
    server.start()
    host, port = server.get_host_and_port()
    options = {
        "key": "testing",
        "secret": "testing",
        "client_kwargs": {"endpoint_url": f"http://{host}:{port}"},
        "skip_instance_cache": True,
    }
    try:
        yield options
    finally:
        server.stop()


def test_object_store_prefix(client: Any, s3_store: Dict[str, Any]) -> None:
    import s3fs

    fs = s3fs.S3FileSystem(**s3_store)
    fs.mkdir("archive")
    objects = {
        "incoming/one.pdf": minimal_pdf(metadata=xmp_packet(2, "B")),
        "incoming/sub/two.pdf": minimal_pdf(binary_comment=False),
        "incoming/three.PDF": b"%PDF-1.4 truncated",
        "incoming/readme.txt": b"not listed",
        "elsewhere/four.pdf": minimal_pdf(),
    }
    for key, data in objects.items():
        fs.pipe(f"archive/{key}", data)
    sources = ["s3://archive/incoming/", "s3://archive/incoming/missing.pdf"]
    rows = frame_rows(ld.validate_many(sources, profile="2b", storage_options=s3_store, client=client))
    listed = ["incoming/one.pdf", "incoming/sub/two.pdf", "incoming/three.PDF"]
    assert [row["source"] for row in rows] == [f"s3://archive/{key}" for key in listed] + [sources[1]]
    for key, row in zip(listed, rows):
        data = objects[key]
        assert row["bytes"] == len(data)
        try:
            report = lorvex.validate_pdf_bytes(data, profile="2b")
        except lorvex.ValidationError as error:
            assert (row["error_kind"], row["error"]) == (type(error).__name__, str(error).splitlines()[0])
        else:
            assert row["report"] == '{"file":"s3://archive/' + key + '",' + report.to_json()[1:]
    assert rows[-1]["error_kind"] == "FileNotFoundError"
    assert rows[-1]["report"] is None and rows[-1]["compliant"] is None


# --- without a cluster ---------------------------------------------------


def test_expanding_local_sources(archive: Tuple[Path, List[str]], tmp_path: Path) -> None:
    root, names = archive
    expanded = ld.expand_sources([root, str(root / "b" / "*.pdf"), str(tmp_path / "missing.pdf")])
    assert [s.name for s in expanded] == names + [names[1], names[2], names[4]] + [str(tmp_path / "missing.pdf")]
    assert not any(s.url or s.error for s in expanded)


def test_closing_a_local_cluster_that_does_not_stop_kills_its_workers() -> None:
    """A cluster whose shutdown does not end in time (a nanny waiting for a
    worker that never comes up) must not hold its caller: its worker
    processes are killed and closing returns."""
    client = ld.local_client(1)
    cluster = client.cluster
    assert cluster is not None
    (nanny,) = cluster.workers.values()
    pid = nanny.pid
    stuck = []

    def shutdown_that_never_ends(timeout: Any = None) -> None:
        stuck.append(timeout)
        raise TimeoutError(f"timed out after {timeout} s.")

    try:
        cluster.close = shutdown_that_never_ends
        ld.close_local_client(client, timeout=0.5)
        assert stuck == [0.5]
        for _ in range(200):  # reaped by the nanny's watcher
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                break
            time.sleep(0.05)
        else:
            pytest.fail(f"worker process {pid} still runs")
    finally:
        del cluster.close
        cluster.close()


def test_limits_round_trip() -> None:
    limits = SafetyLimits(max_input_size=7, max_unicode_cmap_mappings=2**64 - 1)
    assert ld.limits_from_values(ld.limit_values(limits)) == limits
    assert ld.limits_from_values(ld.limit_values(None)) is None


def test_with_file_escapes_like_the_validator(plain_pdf: bytes, tmp_path: Path) -> None:
    path = tmp_path / 'we"ird\\ näme\t.pdf'
    path.write_bytes(plain_pdf)
    from_path = lorvex.validate_pdf(path, profile="1b").to_json()
    from_bytes = lorvex.validate_pdf_bytes(plain_pdf, profile="1b").to_json()
    assert ld.with_file(from_bytes, str(path)) == from_path


# --- the command line ------------------------------------------------------


def run_cli(capsys: pytest.CaptureFixture[str], *argv: Any) -> Tuple[int, str, str]:
    from lorvex.__main__ import main

    code = main([str(a) for a in argv])
    captured = capsys.readouterr()
    return code, captured.out, captured.err


@pytest.mark.parametrize(
    "options",
    [
        ["--profile", "1b"],
        ["--format", "json"],
        ["--format", "json", "--profile", "ua1"],
        ["--format", "junit", "--profile", "2b"],
        ["--lazy", "--profile", "3a"],
    ],
)
def test_command_line_on_a_cluster_prints_what_a_local_run_prints(
    capsys: pytest.CaptureFixture[str], client: Any, archive: Tuple[Path, List[str]], tmp_path: Path, options: Any,
) -> None:
    root, names = archive
    missing = tmp_path / "missing.pdf"
    inputs = [root, missing, names[0]]
    local = run_cli(capsys, *inputs, *options)
    remote = run_cli(capsys, *inputs, *options, "--scheduler", client.scheduler.address)
    assert remote == local
    assert local[0] == 2  # the missing file


def test_command_line_reads_urls_on_a_cluster(
    capsys: pytest.CaptureFixture[str], client: Any, archive: Tuple[Path, List[str]],
) -> None:
    root, names = archive
    code, out, err = run_cli(capsys, "file://" + str(root) + "/b/", "--format", "json",
                             "--scheduler", client.scheduler.address)
    in_b = [n for n in names if "/b/" in n]
    expected = local_rows(in_b, [None], False, urls={n: "file://" + n for n in in_b})
    assert len(expected) == len(in_b) + 1  # two reports of the file declaring two profiles
    assert out.splitlines() == [row["report"] for row in expected]
    assert err.splitlines()[-1].startswith(f"{len(in_b)} files: ")


def test_command_line_on_a_local_cluster_it_starts(
    capsys: pytest.CaptureFixture[str], archive: Tuple[Path, List[str]],
) -> None:
    root, names = archive
    local = run_cli(capsys, *names[:3], "--lazy", "--profile", "2b")
    assert run_cli(capsys, *names[:3], "--lazy", "--profile", "2b", "--scheduler", "local:1") == local


def test_stopping_keeps_input_order_and_finishes_what_was_sent(client: Any, archive: Tuple[Path, List[str]]) -> None:
    from lorvex._cli_batch import Options
    from lorvex._cluster_batch import ClusterBatch, connect

    root, names = archive
    files = names * 6
    batch = ClusterBatch(files, Options(profile="1b", lazy=True), connect(client.scheduler.address))
    seen: List[Any] = []
    for result in batch:
        if not seen:
            batch.stop()
        seen.append(result.path)
    assert batch.interrupted
    assert 0 < len(seen) < len(files)
    assert seen == files[: len(seen)]


def test_results_lost_on_the_cluster_become_errors(client: Any) -> None:
    from types import SimpleNamespace

    from lorvex._cli_batch import ERROR, Options
    from lorvex._cluster_batch import ClusterBatch

    connection: Any = SimpleNamespace(client=client)
    batch = ClusterBatch([], Options(profile="1b"), connection)
    future = client.submit(sum, [1, 2], pure=False)
    future.cancel()
    sources = [ld.Source("a.pdf"), ld.Source("s3://b/c.pdf", True)]
    results = batch._results(sources, future)
    assert [r.path for r in results] == ["a.pdf", "s3://b/c.pdf"]
    for result in results:
        (outcome,) = result.outcomes
        assert outcome.verdict == ERROR and outcome.profile == "1b"
        assert outcome.error.startswith("results lost on the cluster: ")


@pytest.mark.parametrize(
    "value, message",
    [
        ("local:0", "at least 1"),
        ("local:x", "at least 1"),
        ("", "empty scheduler address"),
        ("without dask", "needs the dask extra: pip install 'lorvex[dask]'"),
    ],
)
def test_command_line_scheduler_values(
    capsys: pytest.CaptureFixture[str], monkeypatch: pytest.MonkeyPatch, value: Any, message: Any,
) -> None:
    import importlib.util

    from lorvex.__main__ import main

    if value == "without dask":
        real = importlib.util.find_spec
        def find_spec(name: Any, *args: Any) -> Any:
            return None if name == "distributed" else real(name, *args)

        monkeypatch.setattr(importlib.util, "find_spec", find_spec)
        value = "local:2"
    with pytest.raises(SystemExit) as info:
        main(["x.pdf", "--scheduler", value])
    assert info.value.code == 2
    assert message in capsys.readouterr().err


def test_command_line_unreachable_scheduler(
    capsys: pytest.CaptureFixture[str], monkeypatch: pytest.MonkeyPatch, plain_pdf_file: Path,
) -> None:
    monkeypatch.setattr("lorvex._cluster_batch.CONNECT_TIMEOUT", "1s")
    with socket.socket() as probe:  # a loopback port nobody listens on
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    code, out, err = run_cli(capsys, plain_pdf_file, "--scheduler", f"tcp://127.0.0.1:{port}")
    assert code == 2 and out == ""
    assert err.startswith(f"lorvex: cannot use the scheduler tcp://127.0.0.1:{port}: ")
