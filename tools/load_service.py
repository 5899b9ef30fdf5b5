#!/usr/bin/env python3
"""A short load run of ``lorvex serve`` on this machine.

    python tools/load_service.py [--workers 2] [--clients 8] [--requests 400] [--seconds 60]

Starts the service on 127.0.0.1 (a free port), then for a small file (one
page) and a large file (300 pages of text and vector content, about 270 KB)
sends at most --requests validations from --clients threads, each with its
own connection, stopping after --seconds at the latest. Prints requests per
second and latency percentiles per file, and the count of answers other
than 200 (503s when the clients outnumber workers plus queue places).
Traffic goes to the loopback address only; the server is stopped at the end.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import http.client
import signal
import statistics
import subprocess
import sys
import threading
import time
import zlib
from typing import Dict, List, Tuple
from urllib.parse import urlsplit


def build_pdf(pages: int, ops_per_page: int) -> bytes:
    """A PDF with `pages` pages, each a compressed content stream of text
    and path operators."""
    objects: List[bytes] = [b"<< /Type /Catalog /Pages 2 0 R >>", b""]
    kids = []
    font = 3
    objects.append(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    for page in range(pages):
        lines = [b"BT /F1 9 Tf 36 800 Td"]
        for op in range(ops_per_page):
            lines.append(b"0 -11 Td (Line %d of page %d, some text to show) Tj" % (op, page))
        lines.append(b"ET")
        for op in range(ops_per_page // 4):
            lines.append(b"%d %d m %d %d l S" % (op % 500, op % 700, (op * 7) % 500, (op * 3) % 700))
        data = zlib.compress(b"\n".join(lines))
        objects.append(b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(data) + data + b"\nendstream")
        content = len(objects)
        objects.append(
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 %d 0 R >> >> "
            b"/Contents %d 0 R >>" % (font, content)
        )
        kids.append(b"%d 0 R" % len(objects))
    objects[1] = b"<< /Type /Pages /Kids [" + b" ".join(kids) + b"] /Count %d >>" % pages
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


class Service:
    def __init__(self, workers: int, queue: int) -> None:
        self.process = subprocess.Popen(
            [sys.executable, "-m", "lorvex", "serve", "--port", "0", "--workers", str(workers), "--queue", str(queue)],
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            text=True,
        )
        assert self.process.stdout is not None
        line = self.process.stdout.readline()
        if not line.startswith("lorvex serve: listening on "):
            raise SystemExit(f"the service did not start: {line!r}")
        address = urlsplit(line.split()[-1])
        self.host, self.port = address.hostname or "127.0.0.1", address.port or 0
        for _ in range(300):
            try:
                if self.call("GET", "/health", b"")[0] == 200:
                    return
            except OSError:
                time.sleep(0.05)
        raise SystemExit("the service does not answer")

    def call(self, method: str, path: str, body: bytes) -> Tuple[int, float]:
        connection = http.client.HTTPConnection(self.host, self.port, timeout=300)
        started = time.perf_counter()
        try:
            connection.request(method, path, body=body or None, headers={"Content-Type": "application/pdf"})
            response = connection.getresponse()
            response.read()
            return response.status, time.perf_counter() - started
        finally:
            connection.close()

    def stop(self) -> None:
        self.process.send_signal(signal.SIGINT)
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def percentile(values: List[float], share: float) -> float:
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def run(service: Service, data: bytes, clients: int, requests: int, seconds: float) -> Dict[str, float]:
    deadline = time.monotonic() + seconds
    lock = threading.Lock()
    latencies: List[float] = []
    statuses: Dict[int, int] = {}
    sent = [0]

    def client() -> None:
        while time.monotonic() < deadline:
            with lock:
                if sent[0] >= requests:
                    return
                sent[0] += 1
            status, latency = service.call("POST", "/validate?profile=2b", data)
            with lock:
                statuses[status] = statuses.get(status, 0) + 1
                if status == 200:
                    latencies.append(latency)

    started = time.perf_counter()
    with concurrent.futures.ThreadPoolExecutor(clients) as pool:
        for future in [pool.submit(client) for _ in range(clients)]:
            future.result()
    elapsed = time.perf_counter() - started
    if not latencies:
        raise SystemExit(f"no request succeeded: {statuses}")
    return {
        "requests": float(sum(statuses.values())),
        "ok": float(statuses.get(200, 0)),
        "other": float(sum(n for s, n in statuses.items() if s != 200)),
        "per_second": statuses.get(200, 0) / elapsed,
        "p50": percentile(latencies, 0.50) * 1000,
        "p90": percentile(latencies, 0.90) * 1000,
        "p99": percentile(latencies, 0.99) * 1000,
        "mean": statistics.fmean(latencies) * 1000,
    }


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0] if __doc__ else None)
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--queue", type=int, default=16)
    parser.add_argument("--clients", type=int, default=8)
    parser.add_argument("--requests", type=int, default=400, help="per file, at most")
    parser.add_argument("--seconds", type=float, default=60.0, help="per file, at most")
    args = parser.parse_args()
    files = {"small": build_pdf(1, 20), "large": build_pdf(300, 120)}
    service = Service(args.workers, args.queue)
    try:
        print(f"workers {args.workers}, queue {args.queue}, clients {args.clients}")
        print(f"{'file':<6} {'bytes':>9} {'sent':>5} {'200':>5} {'other':>5} {'req/s':>8} "
              f"{'p50 ms':>8} {'p90 ms':>8} {'p99 ms':>8}")
        for name, data in files.items():
            service.call("POST", "/validate?profile=2b", data)  # warm up
            r = run(service, data, args.clients, args.requests, args.seconds)
            print(
                f"{name:<6} {len(data):>9} {int(r['requests']):>5} {int(r['ok']):>5} {int(r['other']):>5} "
                f"{r['per_second']:>8.1f} {r['p50']:>8.1f} {r['p90']:>8.1f} {r['p99']:>8.1f}"
            )
    finally:
        service.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
