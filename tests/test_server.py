"""lorvex serve: a real server on 127.0.0.1 (a free port it picks), spoken
to with a real HTTP client. Its answers must equal lorvex.validate's for the
same bytes; its limits must hold while bodies stream in; one request's
failure (a hostile file, a client gone mid-upload) must not touch others."""

from __future__ import annotations

import base64
import concurrent.futures
import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time
import uuid
from typing import Any, Dict, Iterator, List, Optional, Tuple
from urllib.parse import urlsplit

import pytest

pytest.importorskip("starlette")
pytest.importorskip("uvicorn")
pytest.importorskip("python_multipart")

import lorvex  # noqa: E402
from pdf_builder import build_pdf, identification_xmp, minimal_pdf, xmp_packet  # noqa: E402

LIMIT = 100_000  # the module server's --max-input-size
BOTH = minimal_pdf(metadata=identification_xmp(("2", "B"), "1"))
DECLARES_1B = minimal_pdf(metadata=xmp_packet(1, "B"))


class Server:
    def __init__(self, *options: str) -> None:
        self.process = subprocess.Popen(
            [sys.executable, "-m", "lorvex", "serve", "--port", "0", *options],
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        assert self.process.stdout is not None and self.process.stderr is not None
        line = self.process.stdout.readline()
        assert line.startswith("lorvex serve: listening on "), line + self.process.stderr.read()
        address = urlsplit(line.split()[-1])
        self.host, self.port = address.hostname or "", address.port or 0
        # The socket listens before the line is printed; wait for the app.
        deadline = time.monotonic() + 30
        while True:
            try:
                if self.get("/health")[0] == 200:
                    break
            except OSError:
                pass
            assert time.monotonic() < deadline, "the server did not answer"
            time.sleep(0.05)

    def connection(self) -> http.client.HTTPConnection:
        return http.client.HTTPConnection(self.host, self.port, timeout=60)

    def request(
        self, method: str, path: str, body: Optional[bytes] = None, headers: Optional[Dict[str, str]] = None
    ) -> Tuple[int, Dict[str, str], bytes]:
        connection = self.connection()
        try:
            connection.request(method, path, body=body, headers=headers or {})
            response = connection.getresponse()
            return response.status, {k.lower(): v for k, v in response.getheaders()}, response.read()
        finally:
            connection.close()

    def get(self, path: str) -> Tuple[int, Any]:
        status, _headers, body = self.request("GET", path)
        return status, body

    def get_json(self, path: str) -> Tuple[int, Any]:
        status, body = self.get(path)
        return status, json.loads(body)

    def post(self, path: str, data: bytes, multipart: bool = False, filename: str = "upload.pdf") -> Tuple[int, Any]:
        headers = {"Content-Type": "application/pdf"}
        if multipart:
            data, content_type = form(data, filename)
            headers = {"Content-Type": content_type}
        status, _headers, body = self.request("POST", path, data, headers)
        return status, json.loads(body)

    def wait_for(self, key: str, value: int) -> None:
        deadline = time.monotonic() + 30
        while self.get_json("/health")[1][key] != value:
            assert time.monotonic() < deadline, f"health never showed {key}={value}"
            time.sleep(0.02)

    def stop(self) -> None:
        self.process.send_signal(signal.SIGINT)
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        # A traceback in the server's log is a fault even when every answer was right.
        assert self.process.stderr is not None
        log = self.process.stderr.read()
        assert "Traceback" not in log, log


def form(data: bytes, filename: str, field: str = "file") -> Tuple[bytes, str]:
    boundary = uuid.uuid4().hex
    body = (
        f"--{boundary}\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nignored\r\n"
        f"--{boundary}\r\nContent-Disposition: form-data; name=\"{field}\"; filename=\"{filename}\"\r\n"
        "Content-Type: application/pdf\r\n\r\n"
    ).encode() + data + f"\r\n--{boundary}--\r\n".encode()
    return body, f"multipart/form-data; boundary={boundary}"


@pytest.fixture(scope="module")
def server() -> Iterator[Server]:
    # Room for every request the tests send at once (the hostile-file test: 8).
    running = Server("--workers", "2", "--queue", "16", "--max-input-size", str(LIMIT), "--max-object-count", "1000")
    try:
        yield running
    finally:
        running.stop()


def expected_results(data: bytes, name: Optional[str], profile: Any = None, lazy: bool = False) -> List[Any]:
    validation = lorvex.validate(data, profile, lazy=lazy, name=name)
    return [
        {
            "profile": None if r.profile is None else r.profile.value,
            "compliant": r.compliant,
            "error": None if r.error is None else {"kind": r.error_kind, "message": r.error_message},
            "report": None if r.report is None else json.loads(r.report_json() or ""),
        }
        for r in validation.results
    ]


# ---------------------------------------------------------------------------
# Routes


def test_profiles_rules_health_and_page(server: Server) -> None:
    status, profiles = server.get_json("/profiles")
    assert status == 200
    assert profiles == [{"code": p.value, "name": p.display_name} for p in lorvex.ValidationProfile]
    assert len(profiles) == 13
    status, listed = server.get_json("/rules?profile=PDF/A-2b")
    assert status == 200 and listed["profile"] == "2b"
    assert [(r["id"], r["category"], r["description"]) for r in listed["rules"]] == [
        (r.id, r.category.value, r.description) for r in lorvex.rules("2b")
    ]
    for path in ("/rules", "/rules?profile=PDF/A-9"):
        status, answer = server.get_json(path)
        assert status == 400 and answer["error"]["kind"] == "ValueError"
    status, health = server.get_json("/health")
    assert status == 200
    assert health == {"status": "ok", "workers": 2, "queue": 16, "admitted": 0, "running": 0}
    status, headers, page = server.request("GET", "/")
    assert status == 200 and headers["content-type"].startswith("text/html")
    assert b'id="drop"' in page and b"<script src" not in page and b"<link" not in page


@pytest.mark.parametrize("multipart", [False, True], ids=["raw", "multipart"])
@pytest.mark.parametrize(
    "data, query, profile, lazy",
    [
        (DECLARES_1B, "", None, False),
        (BOTH, "", None, False),  # both reports
        (BOTH, "?lazy=true", None, True),
        (DECLARES_1B, "?profile=2b&profile=PDF/UA-1", ["2b", "ua1"], False),
        (DECLARES_1B, "?profile=2b,3u&lazy=1", ["2b", "3u"], True),
    ],
)
def test_validate_answers_as_the_library(
    server: Server, multipart: Any, data: Any, query: Any, profile: Any, lazy: Any,
) -> None:
    name = "upload.pdf" if multipart else None
    status, answer = server.post("/validate" + query, data, multipart=multipart)
    assert status == 200
    results = expected_results(data, name, profile, lazy)
    assert answer["results"] == results
    assert answer["file"] == name
    assert answer["both_declared"] is (data is BOTH and profile is None)
    assert answer["compliant"] is all(r["compliant"] for r in results)
    assert answer["error"] is None


@pytest.mark.parametrize("multipart", [False, True], ids=["raw", "multipart"])
def test_a_file_that_cannot_be_validated_is_422(server: Server, multipart: Any) -> None:
    status, answer = server.post("/validate?profile=1b", b"%PDF-1.4 nothing else", multipart=multipart)
    assert status == 422
    assert answer["error"] == {"kind": "ParseError", "message": answer["results"][0]["error"]["message"]}
    assert answer["results"] == expected_results(b"%PDF-1.4 nothing else", None, "1b")
    # No declaration, no profile: the validator's own ProfileError.
    status, answer = server.post("/validate", minimal_pdf(), multipart=multipart)
    assert status == 422 and answer["error"]["kind"] == "ProfileError"


@pytest.mark.parametrize(
    "query, body, headers, message",
    [
        ("?profile=PDF/A-9", DECLARES_1B, {}, "unknown validation profile: PDF/A-9"),
        ("?lazy=maybe", DECLARES_1B, {}, "lazy must be true or false, not 'maybe'"),
        ("", form(DECLARES_1B, "x.pdf", field="other")[0], None, 'the multipart body has no "file" field'),
        ("", form(DECLARES_1B, "x.pdf")[0][:-20], None, "the multipart body ends before its closing boundary"),
    ],
)
def test_bad_requests_are_400(server: Server, query: Any, body: Any, headers: Any, message: Any) -> None:
    if headers is None:
        headers = {"Content-Type": form(b"", "")[1].split("=")[0] + "=" + body.split(b"\r\n")[0][2:].decode()}
    status, _headers, answer = server.request("POST", "/validate" + query, body, headers)
    assert status == 400
    assert json.loads(answer)["error"]["message"] == message


# ---------------------------------------------------------------------------
# Limits


def chunked(connection: http.client.HTTPConnection, path: str, parts: List[bytes], content_type: str) -> None:
    connection.putrequest("POST", path)
    connection.putheader("Content-Type", content_type)
    connection.putheader("Transfer-Encoding", "chunked")
    connection.endheaders()
    for part in parts:
        connection.send(b"%x\r\n" % len(part) + part + b"\r\n")
    connection.send(b"0\r\n\r\n")


@pytest.mark.parametrize("multipart", [False, True], ids=["raw", "multipart"])
@pytest.mark.parametrize("declared_length", [True, False], ids=["content-length", "chunked"])
def test_bodies_past_the_input_limit_are_413(server: Server, multipart: Any, declared_length: Any) -> None:
    padded = DECLARES_1B + b"%" * (LIMIT - len(DECLARES_1B))  # exactly at the limit: validated
    for data, status in ((padded, 200), (padded + b"%", 413)):
        body, content_type = form(data, "big.pdf") if multipart else (data, "application/pdf")
        connection = server.connection()
        try:
            if declared_length:
                connection.request("POST", "/validate?lazy=1", body=body, headers={"Content-Type": content_type})
            else:
                # No length announced: the count while streaming is all that stops it.
                chunked(connection, "/validate?lazy=1", [body[i : i + 4096] for i in range(0, len(body), 4096)],
                        content_type)
            response = connection.getresponse()
            answer = json.loads(response.read())
        finally:
            connection.close()
        assert response.status == status, answer
        if status == 413:
            assert answer["error"] == {"kind": "SafetyLimitError", "message": f"input exceeds the {LIMIT}-byte limit"}
    server.wait_for("admitted", 0)


def test_a_hostile_file_ends_in_its_error_while_others_go_on(server: Server) -> None:
    # More objects than the server's --max-object-count allows.
    hostile = build_pdf([b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [] /Count 0 >>"]
                        + [b"[%d]" % i for i in range(1500)])
    assert len(hostile) < LIMIT
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        bodies = [hostile if i == 3 else DECLARES_1B for i in range(12)]
        futures = [pool.submit(server.post, "/validate?profile=1b", body) for body in bodies]
        answers = [future.result() for future in futures]
    for index, (status, answer) in enumerate(answers):
        if index == 3:
            assert status == 422 and answer["error"]["kind"] == "SafetyLimitError"
        else:
            assert status == 200 and answer["results"] == expected_results(DECLARES_1B, None, "1b")


# ---------------------------------------------------------------------------
# Admission: a server with one worker and one queue place


@pytest.fixture
def small_server() -> Iterator[Server]:
    running = Server("--workers", "1", "--queue", "1", "--retry-after", "7")
    try:
        yield running
    finally:
        running.stop()


def start_upload(server: Server, data: bytes) -> socket.socket:
    """Sends the head of a request and half its body; the request is then
    admitted and waits for the rest."""
    sock = socket.create_connection((server.host, server.port), timeout=60)
    head = (
        f"POST /validate?profile=1b HTTP/1.1\r\nHost: x\r\nContent-Type: application/pdf\r\n"
        f"Content-Length: {len(data)}\r\n\r\n"
    ).encode()
    sock.sendall(head + data[: len(data) // 2])
    return sock


def finish_upload(sock: socket.socket, data: bytes) -> Tuple[int, bytes]:
    sock.sendall(data[len(data) // 2 :])
    response = http.client.HTTPResponse(sock)
    response.begin()
    body = response.read()
    sock.close()
    return response.status, body


def test_beyond_the_queue_requests_are_503_with_retry_after(small_server: Server) -> None:
    first, second = start_upload(small_server, DECLARES_1B), start_upload(small_server, DECLARES_1B)
    small_server.wait_for("admitted", 2)
    status, headers, body = small_server.request("POST", "/validate?profile=1b", DECLARES_1B)
    assert (status, headers.get("retry-after")) == (503, "7")
    assert json.loads(body)["error"]["kind"] == "Busy"
    for sock in (first, second):
        status, body = finish_upload(sock, DECLARES_1B)
        assert status == 200 and json.loads(body)["results"] == expected_results(DECLARES_1B, None, "1b")
    small_server.wait_for("admitted", 0)
    assert small_server.post("/validate?profile=1b", DECLARES_1B)[0] == 200


def test_a_client_gone_mid_upload_frees_its_place(small_server: Server) -> None:
    for _ in range(3):  # more than the two places: each one was given back
        sock = start_upload(small_server, DECLARES_1B)
        small_server.wait_for("admitted", 1)
        sock.close()
        small_server.wait_for("admitted", 0)
    assert small_server.post("/validate?profile=1b", DECLARES_1B)[0] == 200


# ---------------------------------------------------------------------------
# The page in a real browser: files dropped on it are validated and shown

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")


class Browser:
    """Headless chromium driven over its DevTools pipe (file descriptors 3
    and 4, messages ended by NUL)."""

    def __init__(self) -> None:
        to_browser_read, self._write = os.pipe()
        self._read, from_browser_write = os.pipe()

        def as_fds_3_and_4() -> None:
            # By way of fds out of the way, so neither end overwrites the other.
            os.dup2(to_browser_read, 1000)
            os.dup2(from_browser_write, 1001)
            os.dup2(1000, 3)
            os.dup2(1001, 4)

        self.process = subprocess.Popen(
            [CHROMIUM or "chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--disable-extensions", "--remote-debugging-pipe", "about:blank"],
            pass_fds=(3, 4),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=as_fds_3_and_4,
        )
        os.close(to_browser_read)
        os.close(from_browser_write)
        self._buffer = b""
        self._id = 0

    def send(self, method: str, session: Optional[str] = None, **params: Any) -> Any:
        self._id += 1
        message: Dict[str, Any] = {"id": self._id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        os.write(self._write, json.dumps(message).encode() + b"\0")
        while True:
            while b"\0" not in self._buffer:
                chunk = os.read(self._read, 65536)
                assert chunk, "the browser closed its pipe"
                self._buffer += chunk
            raw, self._buffer = self._buffer.split(b"\0", 1)
            reply = json.loads(raw)
            if reply.get("id") == self._id:
                assert "error" not in reply, reply
                return reply["result"]

    def evaluate(self, session: str, expression: str) -> Any:
        result = self.send("Runtime.evaluate", session, expression=expression, awaitPromise=True, returnByValue=True)
        assert "exceptionDetails" not in result, result
        return result["result"].get("value")

    def close(self) -> None:
        self.process.kill()
        self.process.wait()
        os.close(self._write)
        os.close(self._read)


def test_page_shows_the_verdicts_of_dropped_files(server: Server) -> None:
    if CHROMIUM is None:
        if os.environ.get("LORVEX_REQUIRE_BROWSER") == "1":
            pytest.fail("chromium is required for this test run but was not found")
        pytest.skip("needs chromium (scripts/test.sh installs it)")
    browser = Browser()
    try:
        target = browser.send("Target.createTarget", url=f"http://{server.host}:{server.port}/")["targetId"]
        session = browser.send("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        deadline = time.monotonic() + 60
        while browser.evaluate(session, "document.body && document.body.getAttribute('data-ready')") != "true":
            assert time.monotonic() < deadline, "the page never got ready"
            time.sleep(0.1)
        files = {"one.pdf": DECLARES_1B, "both.pdf": BOTH, "junk.pdf": b"not a pdf"}
        script = "\n".join(
            [
                "(function () {",
                "  var transfer = new DataTransfer();",
                *(
                    f"  transfer.items.add(new File([Uint8Array.from(atob('{base64.b64encode(d).decode()}'), "
                    f"c => c.charCodeAt(0))], {json.dumps(n)}, {{type: 'application/pdf'}}));"
                    for n, d in files.items()
                ),
                "  var drop = document.getElementById('drop');",
                "  var event = new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true});",
                "  drop.dispatchEvent(event);",
                "})()",
            ]
        )
        browser.evaluate(session, script)
        while browser.evaluate(session, "document.body.getAttribute('data-pending')") != "0":
            assert time.monotonic() < deadline, "the validations never finished"
            time.sleep(0.1)
        rows = browser.evaluate(
            session,
            "Array.from(document.querySelectorAll('#results tr')).map(r => [r.cells[0].textContent,"
            " r.getAttribute('data-profile'), r.getAttribute('data-verdict'), r.cells[3].textContent])",
        )
        totals = browser.evaluate(
            session, "['n-files','n-ok','n-bad','n-err'].map(i => document.getElementById(i).textContent)"
        )
        errors = browser.evaluate(session, "document.documentElement.getAttribute('data-script-errors')")
    finally:
        browser.close()
    assert errors is None
    one = lorvex.validate(DECLARES_1B).results[0]
    by_file: Dict[str, List[Tuple[str, str]]] = {}
    for name, profile, verdict, failures in rows:
        by_file.setdefault(name, []).append((profile, verdict))
        if name == "one.pdf":
            assert one.report is not None
            assert [f.rule_id for f in one.report.failures] == [
                f.rule_id for f in one.report.failures if f.rule_id in failures
            ]
        if name == "junk.pdf":
            assert failures.startswith("ParseError: ")
    expected_one = ("1b", "compliant" if one.compliant else "not compliant")
    assert by_file == {
        "one.pdf": [expected_one],
        "both.pdf": [("2b", "not compliant"), ("ua1", "not compliant")],
        "junk.pdf": [("", "error")],
    }
    # A file counts once, under its worst verdict, as in the run report.
    expected_totals = {"compliant": 0, "not compliant": 0, "error": 0}
    for verdicts in by_file.values():
        kinds = {v for _, v in verdicts}
        worst = next(v for v in ("error", "not compliant", "compliant") if v in kinds)
        expected_totals[worst] += 1
    assert totals == ["3", *(str(expected_totals[v]) for v in ("compliant", "not compliant", "error"))]
