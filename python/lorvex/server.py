"""Validation as an HTTP service: ``lorvex serve`` (the ``server`` extra).

    POST /validate?profile=2b&lazy=false   the PDF as the body, or as the
                                           "file" field of a multipart form
    GET  /profiles                         every profile: code and name
    GET  /rules?profile=2b                 the rules of a profile
    GET  /health                           the service's state
    GET  /                                 a page to drop PDF files on

Every validation goes through `lorvex.validate`, on a pool of `workers`
threads (the extension releases the interpreter lock, so they run in
parallel). At most `workers + queue` requests are admitted at once, from
the start of their upload to their answer; one more is answered 503 with
Retry-After before its body is read. A body is counted while it streams in
and refused with 413 once it passes `max_input_size`, so the memory held is
bounded by the admitted requests times that size. Nothing is written to
disk.

The application is a Starlette app (`create_app`); `serve` runs it on
uvicorn.
"""

from __future__ import annotations

import argparse
import asyncio
import concurrent.futures
import contextlib
import html
import json
import os
import socket
import sys
import threading
from dataclasses import dataclass, field
from typing import AsyncIterator, Callable, Dict, Optional, Sequence, Tuple

from python_multipart.multipart import MultipartParser, parse_options_header
from starlette.applications import Starlette
from starlette.requests import ClientDisconnect, Request
from starlette.responses import HTMLResponse, JSONResponse, Response
from starlette.routing import Route

from . import _lorvex
from ._cli_html import ERROR_TRAP, STYLE
from ._enums import ValidationProfile
from ._limit_fields import LIMIT_FIELDS
from ._rules import rules
from ._validate import FileValidation, parse_profiles, validate

__all__ = ["ServiceSettings", "create_app", "main", "serve"]

# Bytes a multipart body may carry besides the file: boundaries, part
# headers, small fields.
MULTIPART_ALLOWANCE = 64 * 1024
# The multipart field that holds the PDF.
FILE_FIELD = "file"


def _default_workers() -> int:
    return os.cpu_count() or 1


@dataclass(frozen=True)
class ServiceSettings:
    """How the service runs: `workers` validations at once, `queue` more
    admitted requests waiting (uploading, or for a worker), the limits of
    every validation, and the Retry-After seconds of a 503."""

    workers: int = field(default_factory=_default_workers)
    queue: Optional[int] = None  # None: twice the workers
    limits: _lorvex.SafetyLimits = field(default_factory=_lorvex.SafetyLimits)
    retry_after: int = 1

    def __post_init__(self) -> None:
        if self.workers < 1:
            raise ValueError("workers must be at least 1")
        if self.queue is not None and self.queue < 0:
            raise ValueError("queue must not be negative")
        if self.retry_after < 0:
            raise ValueError("retry_after must not be negative")

    @property
    def waiting(self) -> int:
        return 2 * self.workers if self.queue is None else self.queue


class _TooLarge(Exception):
    pass


class _BadRequest(Exception):
    pass


class _Admission:
    """Counts the admitted requests (on the event loop) and the running
    validations (on the workers)."""

    def __init__(self, capacity: int) -> None:
        self.capacity = capacity
        self.admitted = 0
        self._running = 0
        self._lock = threading.Lock()

    def enter(self) -> bool:
        if self.admitted >= self.capacity:
            return False
        self.admitted += 1
        return True

    def leave(self) -> None:
        self.admitted -= 1

    def run(self, work: Callable[[], FileValidation]) -> FileValidation:
        with self._lock:
            self._running += 1
        try:
            return work()
        finally:
            with self._lock:
                self._running -= 1

    @property
    def running(self) -> int:
        with self._lock:
            return self._running


def _error(status: int, kind: str, message: str, headers: Optional[Dict[str, str]] = None) -> JSONResponse:
    return JSONResponse({"error": {"kind": kind, "message": message}}, status_code=status, headers=headers)


async def _read_raw(request: Request, limit: int) -> bytes:
    length = request.headers.get("content-length")
    if length is not None and length.isdigit() and int(length) > limit:
        raise _TooLarge
    body = bytearray()
    async for chunk in request.stream():
        body += chunk
        if len(body) > limit:
            raise _TooLarge
    return bytes(body)


class _FormReader:
    """Takes the file field out of a multipart body as it streams in,
    counting the file against the input limit and the rest against
    MULTIPART_ALLOWANCE."""

    def __init__(self, boundary: bytes, limit: int) -> None:
        self.limit = limit
        self.other = 0
        self.file: Optional[bytearray] = None
        self.filename: Optional[str] = None
        self._field = b""
        self._headers: Dict[bytes, bytes] = {}
        self._value = b""
        self._in_file = False
        self._done = False
        self.parser = MultipartParser(
            boundary,
            {
                "on_part_begin": self._part_begin,
                "on_header_field": self._header_field,
                "on_header_value": self._header_value,
                "on_header_end": self._header_end,
                "on_headers_finished": self._headers_finished,
                "on_part_data": self._part_data,
                "on_end": self._end,
            },
        )

    def _part_begin(self) -> None:
        self._headers = {}
        self._in_file = False

    def _header_field(self, data: bytes, start: int, end: int) -> None:
        self._field += data[start:end]

    def _header_value(self, data: bytes, start: int, end: int) -> None:
        self._value += data[start:end]

    def _header_end(self) -> None:
        self._headers[self._field.lower()] = self._value
        self._field = self._value = b""

    def _headers_finished(self) -> None:
        _kind, options = parse_options_header(self._headers.get(b"content-disposition", b""))
        name = options.get(b"name", b"").decode("utf-8", "replace")
        if name == FILE_FIELD and self.file is None:
            self._in_file = True
            self.file = bytearray()
            filename = options.get(b"filename")
            self.filename = filename.decode("utf-8", "replace") if filename else None

    def _part_data(self, data: bytes, start: int, end: int) -> None:
        if self._in_file and self.file is not None:
            self.file += data[start:end]
            if len(self.file) > self.limit:
                raise _TooLarge
        else:
            self.other += end - start
            if self.other > MULTIPART_ALLOWANCE:
                raise _TooLarge

    def _end(self) -> None:
        self._done = True

    def write(self, chunk: bytes) -> None:
        self.parser.write(chunk)

    def result(self) -> Tuple[bytes, Optional[str]]:
        if not self._done:
            raise _BadRequest("the multipart body ends before its closing boundary")
        if self.file is None:
            raise _BadRequest(f'the multipart body has no "{FILE_FIELD}" field')
        return bytes(self.file), self.filename


async def _read_form(request: Request, boundary: bytes, limit: int) -> Tuple[bytes, Optional[str]]:
    length = request.headers.get("content-length")
    if length is not None and length.isdigit() and int(length) > limit + MULTIPART_ALLOWANCE:
        raise _TooLarge
    reader = _FormReader(boundary, limit)
    async for chunk in request.stream():
        try:
            reader.write(chunk)
        except _TooLarge:
            raise
        except Exception as error:  # the parser's own complaint about the framing
            raise _BadRequest(f"malformed multipart body: {error}") from None
    return reader.result()


def _flag(text: Optional[str]) -> bool:
    if text is None or text.lower() in ("", "0", "false", "no"):
        return False
    if text.lower() in ("1", "true", "yes"):
        return True
    raise ValueError(f"lazy must be true or false, not {text!r}")


def validation_json(validation: FileValidation) -> Tuple[int, str]:
    """The status and body answering `validation`: 200 with the results, or
    422 with the first error's kind and message when any profile ended in
    one. Each result carries the validator's JSON report as it is."""
    parts = []
    first_error = None
    for result in validation.results:
        error = None
        if result.error is not None:
            error = {"kind": result.error_kind, "message": result.error_message}
            first_error = first_error or error
        head = json.dumps(
            {
                "profile": None if result.profile is None else result.profile.value,
                "compliant": result.compliant,
                "error": error,
            },
            ensure_ascii=False,
            separators=(",", ":"),
        )
        report = result.report_json()
        parts.append(head[:-1] + ',"report":' + (report if report is not None else "null") + "}")
    head = json.dumps(
        {
            "file": validation.name,
            "compliant": validation.compliant,
            "both_declared": validation.both_declared,
            "error": first_error,
        },
        ensure_ascii=False,
        separators=(",", ":"),
    )
    return (422 if first_error else 200), head[:-1] + ',"results":[' + ",".join(parts) + "]}"


class _Service:
    def __init__(self, settings: ServiceSettings) -> None:
        self.settings = settings
        self.admission = _Admission(settings.workers + settings.waiting)
        self.executor = concurrent.futures.ThreadPoolExecutor(
            max_workers=settings.workers, thread_name_prefix="lorvex-validate"
        )

    async def validate(self, request: Request) -> Response:
        try:
            names = request.query_params.getlist("profile")
            profiles = parse_profiles([n for text in names for n in text.split(",") if n.strip()] or None)
            lazy = _flag(request.query_params.get("lazy"))
        except (ValueError, TypeError) as error:
            return _error(400, type(error).__name__, str(error))
        if not self.admission.enter():
            headers = {"Retry-After": str(self.settings.retry_after)}
            return _error(503, "Busy", "every worker and queue place is taken; try again later", headers)
        try:
            limit = self.settings.limits.max_input_size
            media, options = parse_options_header(request.headers.get("content-type", ""))
            try:
                if media == b"multipart/form-data":
                    boundary = options.get(b"boundary")
                    if not boundary:
                        raise _BadRequest("multipart/form-data without a boundary")
                    data, name = await _read_form(request, boundary, limit)
                else:
                    data, name = await _read_raw(request, limit), None
            except _TooLarge:
                message = f"input exceeds the {limit}-byte limit"
                return _error(413, "SafetyLimitError", message, {"Connection": "close"})
            except _BadRequest as error:
                return _error(400, "BadRequest", str(error))
            except ClientDisconnect:
                return Response(status_code=400)  # nobody reads it
            name = name or request.query_params.get("name") or None
            limits = self.settings.limits

            def work() -> FileValidation:
                return validate(data, profiles, lazy=lazy, limits=limits, name=name)

            future = self.executor.submit(self.admission.run, work)
            validation = await asyncio.wrap_future(future)
        finally:
            self.admission.leave()
        status, body = validation_json(validation)
        return Response(body, status_code=status, media_type="application/json")

    async def profiles(self, request: Request) -> Response:
        return JSONResponse([{"code": p.value, "name": p.display_name} for p in ValidationProfile])

    async def rules(self, request: Request) -> Response:
        name = request.query_params.get("profile")
        if not name:
            return _error(400, "ValueError", "the profile query parameter is required")
        try:
            profile = ValidationProfile.parse(name)
        except ValueError as error:
            return _error(400, "ValueError", str(error))
        listed = [{"id": r.id, "category": r.category.value, "description": r.description} for r in rules(profile)]
        return JSONResponse({"profile": profile.value, "rules": listed})

    async def health(self, request: Request) -> Response:
        return JSONResponse(
            {
                "status": "ok",
                "workers": self.settings.workers,
                "queue": self.settings.waiting,
                "admitted": self.admission.admitted,
                "running": self.admission.running,
            }
        )

    async def page(self, request: Request) -> Response:
        return HTMLResponse(_page())


def create_app(settings: Optional[ServiceSettings] = None) -> Starlette:
    """The service as an ASGI application."""
    service = _Service(settings or ServiceSettings())

    @contextlib.asynccontextmanager
    async def lifespan(app: Starlette) -> AsyncIterator[None]:
        try:
            yield
        finally:
            service.executor.shutdown(wait=False, cancel_futures=True)

    routes = [
        Route("/", service.page, methods=["GET"]),
        Route("/validate", service.validate, methods=["POST"]),
        Route("/profiles", service.profiles, methods=["GET"]),
        Route("/rules", service.rules, methods=["GET"]),
        Route("/health", service.health, methods=["GET"]),
    ]
    return Starlette(routes=routes, lifespan=lifespan)


_PAGE_STYLE = """
#drop { border: 2px dashed var(--line); border-radius: 8px; padding: 2em; text-align: center; margin: 1em 0; }
#drop.over { border-color: #0969da; background: #f0f6ff; }
.controls { display: flex; gap: 1em; align-items: end; flex-wrap: wrap; }
.controls label { display: flex; flex-direction: column; font-size: .9em; color: var(--muted); }
.verdict.wait { color: var(--muted); }
td.profile { white-space: nowrap; }
"""

_PAGE_SCRIPT = """
(function () {
  var body = document.getElementById("results");
  var counts = {compliant: 0, "not compliant": 0, error: 0};
  var classes = {compliant: "ok", "not compliant": "bad", error: "err"};
  function el(tag, cls, text) {
    var node = document.createElement(tag);
    if (cls) node.className = cls;
    if (text !== undefined) node.textContent = text;
    return node;
  }
  function profileName(code) {
    if (!code) return "";
    return code.indexOf("ua") === 0 ? "PDF/UA-" + code.slice(2) : "PDF/A-" + code;
  }
  function count(verdict) {
    counts[verdict] += 1;
    document.getElementById("n-" + classes[verdict]).textContent = counts[verdict];
  }
  // A file counts once, under its worst verdict, as in the run report.
  function worst(verdicts) {
    if (verdicts.indexOf("error") >= 0) return "error";
    return verdicts.indexOf("not compliant") >= 0 ? "not compliant" : "compliant";
  }
  function fill(row, name, result, errorText) {
    var verdict = errorText || result.error ? "error" : (result.compliant ? "compliant" : "not compliant");
    row.innerHTML = "";
    row.setAttribute("data-verdict", verdict);
    row.setAttribute("data-profile", (result && result.profile) || "");
    row.appendChild(el("td", "path", name));
    row.appendChild(el("td", "profile", profileName(result && result.profile)));
    row.appendChild(el("td", "verdict " + classes[verdict], verdict));
    var cell = el("td");
    if (errorText || result.error) {
      cell.textContent = errorText || (result.error.kind + ": " + result.error.message);
    } else if (result.report && result.report.failures.length) {
      var list = el("ul", "failures");
      result.report.failures.forEach(function (f) {
        var item = el("li");
        item.appendChild(el("code", "", f.rule));
        item.appendChild(document.createTextNode(" " + f.message));
        if (f.object_id) {
          var id = f.object_id.object_number + " " + f.object_id.generation;
          item.appendChild(el("span", "object", " (object " + id + ")"));
        }
        list.appendChild(item);
      });
      cell.appendChild(list);
    }
    row.appendChild(cell);
    return verdict;
  }
  function send(file) {
    var row = el("tr");
    row.setAttribute("data-verdict", "");
    row.appendChild(el("td", "path", file.name));
    row.appendChild(el("td"));
    row.appendChild(el("td", "verdict wait", "validating\\u2026"));
    row.appendChild(el("td"));
    body.appendChild(row);
    document.getElementById("n-files").textContent = body.rows.length;
    var form = new FormData();
    form.append("file", file, file.name);
    var profile = document.getElementById("profile").value;
    var address = "validate" + (profile ? "?profile=" + encodeURIComponent(profile) : "");
    return fetch(address, {method: "POST", body: form}).then(function (response) {
      return response.json().then(function (answer) {
        if (!answer.results) {
          count(fill(row, file.name, null, answer.error.kind + ": " + answer.error.message));
          return;
        }
        var after = row;
        count(worst(answer.results.map(function (result, index) {
          var target = row;
          if (index > 0) {
            target = el("tr");
            after.parentNode.insertBefore(target, after.nextSibling);
            after = target;
          }
          return fill(target, file.name, result, null);
        })));
      });
    }).catch(function (problem) {
      count(fill(row, file.name, null, "request failed: " + problem));
    });
  }
  function take(files) {
    var list = Array.prototype.slice.call(files);
    var pending = document.body;
    pending.setAttribute("data-pending", String(Number(pending.getAttribute("data-pending") || 0) + list.length));
    list.forEach(function (file) {
      send(file).then(function () {
        pending.setAttribute("data-pending", String(Number(pending.getAttribute("data-pending")) - 1));
      });
    });
  }
  var drop = document.getElementById("drop");
  ["dragenter", "dragover"].forEach(function (kind) {
    drop.addEventListener(kind, function (event) { event.preventDefault(); drop.classList.add("over"); });
  });
  drop.addEventListener("dragleave", function () { drop.classList.remove("over"); });
  drop.addEventListener("drop", function (event) {
    event.preventDefault();
    drop.classList.remove("over");
    take(event.dataTransfer.files);
  });
  document.getElementById("pick").addEventListener("change", function (event) {
    take(event.target.files);
    event.target.value = "";
  });
  document.body.setAttribute("data-ready", "true");
})();
"""


def _page() -> str:
    options = "".join(
        f'<option value="{html.escape(p.value)}">{html.escape(p.display_name)}</option>' for p in ValidationProfile
    )
    totals = "".join(
        f'<div class="total {cls}"><b id="n-{cls}">0</b>{label}</div>'
        for cls, label in (("ok", "compliant"), ("bad", "not compliant"), ("err", "errors"))
    )
    return (
        '<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n'
        '<meta name="viewport" content="width=device-width, initial-scale=1">\n'
        f"<title>lorvex</title>\n<script>{ERROR_TRAP}</script>\n<style>{STYLE}{_PAGE_STYLE}</style>\n</head>\n"
        "<body>\n<h1>lorvex</h1>\n"
        '<p class="meta">Drop PDF files below: each is validated by this service and its verdict and '
        "failures appear in the table. Files are kept in memory for their validation only.</p>\n"
        '<div class="controls"><label>Profile<select id="profile"><option value="">as the file declares</option>'
        f'{options}</select></label><label>Files<input id="pick" type="file" accept=".pdf,application/pdf" multiple>'
        "</label></div>\n"
        '<div id="drop">Drop PDF files here</div>\n'
        f'<div class="totals"><div class="total"><b id="n-files">0</b>files</div>{totals}</div>\n'
        '<h2>Files</h2>\n<table id="files">\n<thead><tr><th>File</th><th>Profile</th><th>Verdict</th>'
        '<th>Failures</th></tr></thead>\n<tbody id="results"></tbody>\n</table>\n'
        f"<script>{_PAGE_SCRIPT}</script>\n</body>\n</html>\n"
    )


# ---------------------------------------------------------------------------
# The command


def _positive(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number: {text}") from None
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1: {text}")
    return value


def _count(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number: {text}") from None
    if value < 0:
        raise argparse.ArgumentTypeError(f"must not be negative: {text}")
    return value


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="lorvex serve",
        description="Validate PDF files sent over HTTP (POST /validate; GET /, /profiles, /rules, /health).",
    )
    parser.add_argument("--host", default="127.0.0.1", help="address to listen on (default: 127.0.0.1)")
    parser.add_argument("--port", type=_count, default=8080, help="port (default: 8080; 0 picks a free one)")
    parser.add_argument(
        "--workers", type=_positive, default=None, metavar="N", help="validations at once (default: CPU count)"
    )
    parser.add_argument(
        "--queue",
        type=_count,
        default=None,
        metavar="N",
        help="requests admitted beyond the running ones, uploading or waiting (default: twice the workers); "
        "more are answered 503",
    )
    parser.add_argument("--retry-after", type=_count, default=1, metavar="S", help="Retry-After of a 503 (seconds)")
    for name in LIMIT_FIELDS:
        default = getattr(_lorvex.SafetyLimits, "DEFAULT_" + name.upper())
        parser.add_argument(
            "--" + name.replace("_", "-"),
            type=_count,
            default=None,
            metavar="N",
            dest=name,
            help=f"safety limit (default: {default})",
        )
    return parser


def settings_from(args: argparse.Namespace) -> ServiceSettings:
    values = {name: getattr(args, name) for name in LIMIT_FIELDS if getattr(args, name) is not None}
    return ServiceSettings(
        workers=args.workers or _default_workers(),
        queue=args.queue,
        limits=_lorvex.SafetyLimits(**values),
        retry_after=args.retry_after,
    )


def serve(settings: ServiceSettings, host: str = "127.0.0.1", port: int = 8080, *, log_level: str = "info") -> None:
    """Runs the service until interrupted; prints the address it listens on
    (the port chosen when `port` is 0) as its first line on standard output."""
    import uvicorn

    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((host, port))
    bound = sock.getsockname()[1]
    shown = f"[{host}]" if family == socket.AF_INET6 else host
    print(f"lorvex serve: listening on http://{shown}:{bound}/", flush=True)
    config = uvicorn.Config(create_app(settings), log_level=log_level, access_log=False)
    server = uvicorn.Server(config)
    asyncio.run(server.serve(sockets=[sock]))


def main(argv: Optional[Sequence[str]] = None) -> int:
    args = build_parser().parse_args(argv)
    try:
        settings = settings_from(args)
    except ValueError as error:
        sys.stderr.write(f"lorvex serve: {error}\n")
        return 2
    try:
        serve(settings, args.host, args.port)
    except OSError as error:
        sys.stderr.write(f"lorvex serve: cannot listen on {args.host}:{args.port}: {error.strerror or error}\n")
        return 2
    except KeyboardInterrupt:
        pass
    return 0

