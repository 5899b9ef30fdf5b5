#!/usr/bin/env python3
"""Runs lorvex over a manifest of PDF files and prints agreement per profile.

The manifest is a TSV file with a header line and the columns path, profile
and expected: the path is relative to the manifest's folder, the profile a
profile code ("1b" ... "ua1") or "declared" (take the profile from the file),
and expected "pass" or "fail".

Each file is validated in a worker process; a worker that crashes or runs
past the timeout is replaced and the file is counted as an error, so one
bad file never stops the run.

    python tools/corpus.py [MANIFEST] [--jobs N] [--timeout S] [--tsv OUT] [--lazy]
"""
from __future__ import annotations

import argparse
import collections
import json
import os
import selectors
import subprocess
import sys
import time
from pathlib import Path

DEFAULT_MANIFEST = Path(__file__).resolve().parent.parent.parent / "shared" / "corpus" / "manifest.tsv"

WORKER = r"""
import json, sys
import lorvex
for line in sys.stdin:
    task = json.loads(line)
    result = {"id": task["id"]}
    try:
        profile = None if task["profile"] == "declared" else task["profile"]
        report = lorvex.validate_pdf(task["path"], profile=profile)
        result["compliant"] = report.is_compliant
        result["rules"] = [f.rule_id for f in report.failures]
        if task["lazy"]:
            result["lazy"] = lorvex.is_pdf_compliant(task["path"], profile=profile)
    except Exception as error:
        result["error"] = type(error).__name__ + ": " + str(error)
    sys.stdout.write(json.dumps(result) + "\n")
    sys.stdout.flush()
"""


class Worker:
    def __init__(self, python: str):
        self.process = subprocess.Popen(
            [python, "-c", WORKER],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            text=True,
            bufsize=1,
        )
        self.task = None
        self.started = 0.0

    def send(self, task: dict) -> None:
        self.task = task
        self.started = time.monotonic()
        self.process.stdin.write(json.dumps(task) + "\n")
        self.process.stdin.flush()

    def kill(self) -> None:
        self.process.kill()
        self.process.wait()


def read_manifest(path: Path) -> list[dict]:
    rows = []
    with open(path, encoding="utf-8") as handle:
        header = handle.readline().rstrip("\n").split("\t")
        for line in handle:
            if not line.strip():
                continue
            row = dict(zip(header, line.rstrip("\n").split("\t")))
            row["path"] = str(path.parent / row["path"])
            rows.append(row)
    return rows


def run(rows: list[dict], jobs: int, timeout: float, lazy: bool, python: str, progress: bool) -> list[dict]:
    results: list[dict | None] = [None] * len(rows)
    pending = collections.deque(range(len(rows)))
    selector = selectors.DefaultSelector()
    workers = [Worker(python) for _ in range(max(1, min(jobs, len(rows))))]
    done = 0

    def assign(worker: Worker) -> None:
        if not pending:
            worker.task = None
            return
        index = pending.popleft()
        row = rows[index]
        worker.send({"id": index, "path": row["path"], "profile": row["profile"], "lazy": lazy})

    def replace(worker: Worker) -> Worker:
        selector.unregister(worker.process.stdout)
        worker.kill()
        fresh = Worker(python)
        selector.register(fresh.process.stdout, selectors.EVENT_READ, fresh)
        return fresh

    for worker in workers:
        selector.register(worker.process.stdout, selectors.EVENT_READ, worker)
        assign(worker)

    while done < len(rows):
        events = selector.select(timeout=0.5)
        for key, _ in events:
            worker: Worker = key.data
            line = worker.process.stdout.readline()
            if worker.task is None:
                continue
            if line:
                result = json.loads(line)
            else:
                code = worker.process.poll()
                result = {"id": worker.task["id"], "error": f"worker crashed (exit status {code})"}
            results[result["id"]] = result
            done += 1
            if not line:
                workers[workers.index(worker)] = worker = replace(worker)
            assign(worker)
        now = time.monotonic()
        for i, worker in enumerate(workers):
            if worker.task is not None and now - worker.started > timeout:
                results[worker.task["id"]] = {"id": worker.task["id"], "error": f"timeout after {timeout:g} s"}
                done += 1
                workers[i] = worker = replace(worker)
                assign(worker)
        if progress:
            sys.stderr.write(f"\r{done}/{len(rows)}")
            sys.stderr.flush()
    if progress:
        sys.stderr.write("\n")
    for worker in workers:
        worker.process.stdin.close()
        worker.kill()
    return [r for r in results if r is not None]


def outcome(row: dict, result: dict) -> str:
    if "error" in result:
        return "error"
    expected_pass = row["expected"] == "pass"
    if result["compliant"] == expected_pass:
        return "agree"
    return "false fail" if expected_pass else "missed fail"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("manifest", nargs="?", type=Path, default=DEFAULT_MANIFEST)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--timeout", type=float, default=60.0, help="seconds per file")
    parser.add_argument("--tsv", type=Path, help="write one line per file to this path")
    parser.add_argument("--lazy", action="store_true", help="also run is_pdf_compliant and report disagreements")
    parser.add_argument("--python", default=sys.executable, help="interpreter that has lorvex installed")
    parser.add_argument("--filter", default="", help="only paths containing this text")
    args = parser.parse_args()

    rows = [r for r in read_manifest(args.manifest) if args.filter in r["path"]]
    results = run(rows, args.jobs, args.timeout, args.lazy, args.python, sys.stderr.isatty())
    by_id = {r["id"]: r for r in results}

    table: dict[str, collections.Counter] = collections.defaultdict(collections.Counter)
    lazy_mismatches = []
    lines = []
    for index, row in enumerate(rows):
        result = by_id[index]
        kind = outcome(row, result)
        for key in (row["profile"], "all"):
            table[key]["files"] += 1
            table[key][kind] += 1
        if args.lazy and "lazy" in result and result["lazy"] != result["compliant"]:
            lazy_mismatches.append(row["path"])
        detail = result.get("error") or " ".join(sorted(set(result.get("rules", []))))
        lines.append("\t".join([row["path"], row["profile"], row["expected"], kind, detail]))

    print(f"{'profile':<10}{'files':>7}{'agree':>7}{'%':>7}{'false fail':>12}{'missed fail':>13}{'errors':>8}")
    for profile in sorted(k for k in table if k != "all") + ["all"]:
        c = table[profile]
        share = 100.0 * c["agree"] / c["files"] if c["files"] else 0.0
        print(f"{profile:<10}{c['files']:>7}{c['agree']:>7}{share:>6.1f}%{c['false fail']:>12}"
              f"{c['missed fail']:>13}{c['error']:>8}")
    if args.lazy:
        print(f"lazy and exhaustive disagree on {len(lazy_mismatches)} file(s)")
        for path in lazy_mismatches[:20]:
            print("  " + path)
    if args.tsv:
        args.tsv.write_text("path\tprofile\texpected\toutcome\tdetail\n" + "\n".join(lines) + "\n", encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
