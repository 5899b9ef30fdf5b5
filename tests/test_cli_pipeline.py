"""The command line in pipelines: files that declare two profiles, JUnit XML,
the HTML page (in a headless browser), hostile names and messages, Ctrl-C."""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import xml.etree.ElementTree as ET
from html.parser import HTMLParser
from pathlib import Path
from typing import Any, Dict, List, Optional, Tuple

import pytest

from lorvex import _cli_batch, validate_pdf
from lorvex.__main__ import main
from lorvex._cli_batch import ERROR, NOT_COMPLIANT, Failure, FileResult, Outcome
from lorvex._cli_html import HtmlWriter
from lorvex._cli_output import JunitWriter, Tally
from pdf_builder import identification_xmp, minimal_pdf

SAMPLE = Path(__file__).resolve().parent.parent / "examples" / "sample.pdf"
BOTH = minimal_pdf(metadata=identification_xmp(("2", "B"), "1"))


def run(capsys: pytest.CaptureFixture[str], *argv: Any) -> Tuple[int, str, str]:
    code = main([os.fsdecode(a) if isinstance(a, bytes) else str(a) for a in argv])
    captured = capsys.readouterr()
    return code, captured.out, captured.err


@pytest.fixture
def batch(tmp_path: Path, plain_pdf: bytes) -> Path:
    """Four files in input order: the compliant sample (declares PDF/A-1b), a
    file declaring PDF/A-2b and PDF/UA-1, a file without declaration, a
    file that is not a PDF."""
    root = tmp_path / "batch"
    root.mkdir()
    files = {"a-sample.pdf": SAMPLE.read_bytes(), "b-both.pdf": BOTH, "c-plain.pdf": plain_pdf, "d-junk.pdf": b"junk"}
    for name, data in files.items():
        (root / name).write_bytes(data)
    return root


# ---------------------------------------------------------------------------
# Files that declare two profiles


def test_two_declared_profiles_text_json_lazy(capsys: pytest.CaptureFixture[str], tmp_path: Path) -> None:
    path = tmp_path / "both.pdf"
    path.write_bytes(BOTH)
    reports = [validate_pdf(path, profile=p) for p in ("2b", "ua1")]
    worst = 0 if all(r.is_compliant for r in reports) else 1

    code, out, err = run(capsys, path)
    assert (code, err) == (worst, "")
    assert out == str(reports[0]) + "\n" + str(reports[1])

    code, out, err = run(capsys, path, "--format", "json")
    assert (code, err) == (worst, "")
    lines = out.splitlines()
    assert lines == [r.to_json() for r in reports]
    assert [json.loads(line)["profile"] for line in lines] == ["2b", "ua1"]

    code, out, _ = run(capsys, path, "--lazy")
    verdicts = ["compliant" if r.is_compliant else "not compliant" for r in reports]
    assert out.splitlines() == [f"{path}: PDF/A-2b: {verdicts[0]}", f"{path}: PDF/UA-1: {verdicts[1]}"]

    code, out, _ = run(capsys, path, "--lazy", "--format", "json")
    assert [json.loads(line) for line in out.splitlines()] == [
        {"file": str(path), "profile": p, "compliant": r.is_compliant} for p, r in zip(("2b", "ua1"), reports)
    ]

    # An explicit profile validates that one profile only.
    code, out, _ = run(capsys, path, "--profile", "ua1", "--format", "json")
    assert out.splitlines() == [reports[1].to_json()]


def test_an_invalid_declaration_among_two_is_an_error(capsys: pytest.CaptureFixture[str], tmp_path: Path) -> None:
    path = tmp_path / "bad.pdf"
    path.write_bytes(minimal_pdf(metadata=identification_xmp(("2", "B"), "7")))
    code, out, err = run(capsys, path)
    assert (code, out) == (2, "")
    assert err == (
        f"lorvex: {path}: document has an invalid validation profile declaration: "
        "pdfuaid:part 7 does not identify a supported PDF/UA profile\n"
    )


@pytest.mark.parametrize(
    "names, status",
    [
        (["a-sample.pdf"], 0),
        (["a-sample.pdf", "b-both.pdf"], 1),
        (["c-plain.pdf", "a-sample.pdf"], 2),  # no declaration: cannot be validated
        (["d-junk.pdf"], 2),
    ],
)
def test_exit_status_is_the_worst_verdict(
    capsys: pytest.CaptureFixture[str], batch: Any, names: Any, status: Any,
) -> None:
    code, _, _ = run(capsys, *[batch / n for n in names], "--format", "json")
    assert code == status


# ---------------------------------------------------------------------------
# JUnit XML


def test_junit_document(capsys: pytest.CaptureFixture[str], batch: Any) -> None:
    code, out, err = run(capsys, batch, "--format", "junit", "--jobs", "2")
    assert code == 2
    root = ET.fromstring(out.encode("utf-8"))
    assert root.tag == "testsuites"
    suites = {suite.get("name"): suite for suite in root.findall("testsuite")}
    assert list(suites) == ["PDF/A-1b", "PDF/A-2b", "PDF/UA-1", "declared profile"]

    def cases(suite: Any) -> Dict[str, Any]:
        return {Path(case.get("name") or "").name: case for case in suites[suite].findall("testcase")}

    assert list(cases("PDF/A-1b")) == ["a-sample.pdf"]
    assert list(cases("PDF/A-2b")) == ["b-both.pdf"] == list(cases("PDF/UA-1"))
    assert list(cases("declared profile")) == ["c-plain.pdf", "d-junk.pdf"]
    assert len(cases("PDF/A-1b")["a-sample.pdf"]) == 0  # passed: no child element

    # One failure per failed rule: the rule id as type, message and object as text.
    for suite, code_ in (("PDF/A-2b", "2b"), ("PDF/UA-1", "ua1")):
        report = validate_pdf(batch / "b-both.pdf", profile=code_)
        failures = cases(suite)["b-both.pdf"].findall("failure")
        assert [f.get("type") for f in failures] == [f.rule_id for f in report.failures]
        for element, failure in zip(failures, report.failures):
            assert element.get("message") == failure.message
            expected = failure.message
            if failure.object_id is not None:
                expected += f"\nobject {failure.object_id.object_number} {failure.object_id.generation}"
            assert element.text == expected
        assert suites[suite].get("failures") == ("1" if failures else "0")

    errors = {name: case.findall("error") for name, case in cases("declared profile").items()}
    assert [e.get("type") for e in errors["c-plain.pdf"]] == ["ProfileError"]
    assert [e.get("type") for e in errors["d-junk.pdf"]] == ["ParseError"]
    assert errors["c-plain.pdf"][0].get("message").startswith("document does not declare")
    assert suites["declared profile"].get("errors") == "2"
    assert root.get("tests") == "5" and root.get("errors") == "2"
    # The document alone on stdout; error lines and the summary on stderr.
    assert err.splitlines()[-1] == "4 files: 1 compliant, 1 not compliant, 2 errors"


HOSTILE = [
    "plain",
    "ctrl \x00\x01\x08\x0b\x0c\x1b[31m\x7f\x85 end",
    "markup <b>&amp;</b> ]]> \"'` </script> <!--",
    "surrogate \udcff\udc80 and non-characters \ufffe\uffff",
    "line\nbreak\ttab\rreturn",
    "astral \U0001f600 é",
]


def _hostile_results() -> List[FileResult]:
    results = []
    for index, text in enumerate(HOSTILE):
        failures = [Failure("PDFUA1-X-001", text, "4 0"), Failure(text, "m", None)]
        results.append(
            FileResult(
                f"/tmp/{text}-{index}.pdf",
                [
                    Outcome("ua1", NOT_COMPLIANT, failures=failures),
                    Outcome(None, ERROR, error=text, error_type="ParseError"),
                ],
            )
        )
    return results


def test_writers_stay_valid_on_hostile_text(tmp_path: Path) -> None:
    import io

    junit = io.StringIO()
    writer = JunitWriter(junit)
    page = io.StringIO()
    html_writer = HtmlWriter(page)
    tally = Tally(len(HOSTILE))
    for result in _hostile_results():
        writer.add(result)
        html_writer.add(result)
        tally.add(result)
    writer.finish(tally)
    html_writer.finish(tally)

    root = ET.fromstring(junit.getvalue().encode("utf-8"))
    texts = [f.get("message") for f in root.iter("failure")] + [e.text for e in root.iter("error")]
    for text in texts + [c.get("name") for c in root.iter("testcase")]:
        assert text is not None
        assert not re.search("[\x00-\x08\x0b\x0c\x0e-\x1f\x7f-\x9f\ud800-\udfff\ufffe\uffff]", text)
    messages = [f.get("message") for f in root.iter("failure") if f.get("type") == "PDFUA1-X-001"]
    assert messages[0] == "plain"
    assert messages[1] == "ctrl \\x00\\x01\\x08\\x0b\\x0c\\x1b[31m\\x7f\\x85 end"
    assert messages[2] == HOSTILE[2]
    assert messages[4] == HOSTILE[4]  # newlines and tabs survive in attributes
    assert messages[5] == HOSTILE[5]

    # The page parses without stray markup: every hostile text stays text.
    text = page.getvalue()
    assert "<b>&amp;</b>" not in text and "</script> <!--" not in text
    assert "&lt;b&gt;&amp;amp;&lt;/b&gt;" in text
    collector = _Rows()
    collector.feed(text)
    assert collector.rows == 2 * len(HOSTILE)
    text.encode("utf-8")  # no lone surrogate made it into the page


class _Rows(HTMLParser):
    def __init__(self) -> None:
        super().__init__()
        self.rows = 0
        self.scripts = 0

    def handle_starttag(self, tag: Any, attrs: Any) -> None:
        if tag == "tr" and any(name == "data-verdict" for name, _ in attrs):
            self.rows += 1
        if tag == "script":
            assert not any(name == "src" for name, _ in attrs)
            self.scripts += 1
        assert not any(name in ("href", "src") and value and "//" in value for name, value in attrs)


# ---------------------------------------------------------------------------
# Names that are not UTF-8, a hostile file in the middle of a batch


@pytest.mark.skipif(sys.platform == "win32", reason="POSIX file names are bytes")
def test_undecodable_file_name_in_every_format(
    capsys: pytest.CaptureFixture[str], tmp_path: Path, plain_pdf: bytes,
) -> None:
    root = tmp_path / "names"
    root.mkdir()
    raw = os.fsencode(root) + b"/bad-\xff\xfe-\x1b.pdf"
    with open(raw, "wb") as stream:
        stream.write(plain_pdf)
    (root / "zz-junk.pdf").write_bytes(b"%PDF-1.7\n1 0 obj << /Length 99999999999 >> stream\n")
    (root / "zzz.pdf").write_bytes(SAMPLE.read_bytes())
    shown = os.fsdecode(root) + "/bad-\\xff\\xfe-\\x1b.pdf"

    code, out, err = run(capsys, root, "--profile", "1b")
    assert code == 2
    assert out.startswith(f"File: {shown}\nPDF/A validation\n")
    assert f"lorvex: {root / 'zz-junk.pdf'}: " in err
    assert "3 files: 1 compliant, 1 not compliant, 1 errors" in out

    code, out, err = run(capsys, root, "--profile", "1b", "--format", "json")
    lines = [json.loads(line) for line in out.splitlines()]
    assert [line["compliant"] for line in lines] == [False, True]
    assert lines[0]["file"].endswith("/bad-\ufffd\ufffd-\x1b.pdf")

    html = tmp_path / "page.html"
    code, out, err = run(capsys, root, "--profile", "1b", "--format", "junit", "--html", html)
    names = [case.get("name") for case in ET.fromstring(out.encode("utf-8")).iter("testcase")]
    assert names[0] == shown
    page = html.read_text(encoding="utf-8")
    assert shown in page
    collector = _Rows()
    collector.feed(page)
    assert collector.rows == 3


# ---------------------------------------------------------------------------
# The HTML page in a real browser

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")


def _dump_dom(page: Path, fragment: str = "") -> str:
    result = subprocess.run(
        [CHROMIUM or "chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
         "--disable-extensions", "--enable-logging=stderr", "--v=0", "--dump-dom", page.as_uri() + fragment],
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert result.returncode == 0, result.stderr
    # Uncaught exceptions show up in the browser's console log.
    assert "Uncaught" not in result.stderr
    dom: str = result.stdout
    return dom


class _Dom(HTMLParser):
    def __init__(self) -> None:
        super().__init__()
        self.root: Dict[str, Optional[str]] = {}
        self.body: Dict[str, Optional[str]] = {}
        self.rows: List[List[Any]] = []  # (verdict, profile, hidden, text)
        self._row: Optional[List[Any]] = None

    def handle_starttag(self, tag: Any, attrs: Any) -> None:
        attrs = dict(attrs)
        if tag == "html":
            self.root = attrs
        elif tag == "body":
            self.body = attrs
        elif tag == "tr" and "data-verdict" in attrs:
            self._row = [attrs["data-verdict"], attrs["data-profile"], "hidden" in attrs, ""]
            self.rows.append(self._row)

    def handle_endtag(self, tag: Any) -> None:
        if tag == "tr":
            self._row = None

    def handle_data(self, data: Any) -> None:
        if self._row is not None:
            self._row[3] += data


def test_html_page_in_a_headless_browser(capsys: pytest.CaptureFixture[str], batch: Any, tmp_path: Path) -> None:
    if CHROMIUM is None:
        # scripts/test.sh installs chromium and sets LORVEX_REQUIRE_BROWSER=1.
        if os.environ.get("LORVEX_REQUIRE_BROWSER") == "1":
            pytest.fail("chromium is required for this test run but was not found")
        pytest.skip("needs chromium (scripts/test.sh installs it)")
    page = tmp_path / "report.html"
    code, out, _ = run(capsys, batch, "--html", page)
    assert code == 2

    dom = _Dom()
    dom.feed(_dump_dom(page))
    assert dom.body.get("data-ready") == "true"
    assert "data-script-errors" not in dom.root
    expected = [
        ("compliant", "1b", "a-sample.pdf"),
        ("not compliant", "2b", "b-both.pdf"),
        ("not compliant", "ua1", "b-both.pdf"),
        ("error", "", "c-plain.pdf"),
        ("error", "", "d-junk.pdf"),
    ]
    assert [(v, p, Path(t.split(".pdf")[0] + ".pdf").name) for v, p, _, t in dom.rows] == expected
    assert not any(hidden for _, _, hidden, _ in dom.rows)

    # Filters from the address: by verdict, by profile, by rule id.
    ua_rule = validate_pdf(batch / "b-both.pdf", profile="ua1").failures[0].rule_id
    for fragment, visible in (
        ("#verdict=error", [3, 4]),
        ("#profile=ua1", [2]),
        ("#verdict=not%20compliant&profile=2b", [1]),
        (f"#rule={ua_rule}", [2]),
        ("#rule=pdfua1-", [2]),
    ):
        dom = _Dom()
        dom.feed(_dump_dom(page, fragment))
        assert dom.body.get("data-ready") == "true", fragment
        assert [i for i, row in enumerate(dom.rows) if not row[2]] == visible, fragment


# ---------------------------------------------------------------------------
# Scheduling on several workers


def test_workers_go_past_a_long_file_largest_first(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    # The first file is the largest and is held until every other file has
    # started: the other worker must not wait behind it, and takes the rest
    # largest first. Results still come out in input order.
    sizes = [900, 10, 500, 30, 700, 20, 600, 40, 800, 50]
    files = []
    for n, size in enumerate(sizes):
        path = tmp_path / f"{n}.pdf"
        path.write_bytes(b"x" * size)
        files.append(str(path))
    started = []
    others_started = threading.Event()

    def validate(path: str, options: Any) -> FileResult:
        started.append(path)
        if path == files[0]:
            others_started.wait(60)
        elif len(started) == len(files):
            others_started.set()
        return FileResult(path, [Outcome(profile="1b", verdict=NOT_COMPLIANT)])

    monkeypatch.setattr(_cli_batch, "validate_file", validate)
    results = list(_cli_batch.LocalBatch(files, _cli_batch.Options(profile="1b"), jobs=2))
    assert others_started.is_set()
    assert [r.path for r in results] == files
    largest_first = sorted(files, key=lambda f: -os.path.getsize(f))
    # The two workers take the first two files in either order.
    assert set(started[:2]) == set(largest_first[:2]) and started[2:] == largest_first[2:]


# ---------------------------------------------------------------------------
# Ctrl-C


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="needs named pipes")
@pytest.mark.parametrize("second_interrupt", [False, True])
def test_interrupt_finishes_files_in_flight(tmp_path: Path, plain_pdf: bytes, second_interrupt: Any) -> None:
    # The second file is a named pipe: its validation stays in flight until
    # the test writes the document into it.
    (tmp_path / "1.pdf").write_bytes(plain_pdf)
    fifo = tmp_path / "2.pdf"
    os.mkfifo(fifo)
    for name in ("3.pdf", "4.pdf", "5.pdf"):
        (tmp_path / name).write_bytes(plain_pdf)
    files = [str(tmp_path / f"{n}.pdf") for n in range(1, 6)]
    process = subprocess.Popen(
        [sys.executable, "-m", "lorvex", *files, "--profile", "1b", "--lazy", "--jobs", "1"],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    # Whatever goes wrong, the test does not wait for ever.
    watchdog = threading.Timer(120, process.kill)
    watchdog.start()
    writer = None
    try:
        assert process.stdout is not None and process.stderr is not None
        assert process.stdout.readline() == f"{files[0]}: not compliant\n"
        # Opening the pipe for writing returns once the validator has opened
        # it for reading: the second file is then surely in flight.
        writer = open(fifo, "wb")
        process.send_signal(signal.SIGINT)
        assert "interrupted: finishing the files in progress" in process.stderr.readline() + process.stderr.readline()
        if second_interrupt:
            process.send_signal(signal.SIGINT)
        else:
            writer.write(plain_pdf)
            writer.close()
        out, err = process.communicate(timeout=120)
    finally:
        watchdog.cancel()
        if process.poll() is None:
            process.kill()
            process.wait()
        if writer is not None and not writer.closed:
            try:
                writer.close()
            except BrokenPipeError:
                pass
    assert process.returncode == 130
    assert "Traceback" not in err
    if second_interrupt:
        assert out == ""
    else:
        assert out.splitlines() == [
            f"{files[1]}: not compliant",
            "interrupted: 2 of 5 files: 0 compliant, 2 not compliant, 0 errors",
        ]
