#!/usr/bin/env python3
"""Throughput of a local Dask cluster against `lorvex --jobs N` on a folder.

    python tools/cluster_bench.py FOLDER [--workers 2] [--reps 3]

Each figure is the best of --reps runs (wall time). The command-line runs
are whole processes (start, imports, output as JSON lines); the fixed cost
of each form is measured on one file and taken off, so that the per-file
cost of the cluster shows: (cluster - its fixed cost) - (threads - theirs),
divided by the file count. Needs the dask extra.
"""

from __future__ import annotations

import argparse
import subprocess
import sys
import time

from lorvex import distributed as ld


def best(reps: int, run) -> float:
    times = []
    for _ in range(reps):
        started = time.perf_counter()
        run()
        times.append(time.perf_counter() - started)
    return min(times)


def cli(*argv: str) -> None:
    subprocess.run(
        [sys.executable, "-m", "lorvex", "--format", "json", *argv],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
        check=False,
    )


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--reps", type=int, default=3)
    args = parser.parse_args()

    files = [source.name for source in ld.expand_sources(args.folder)]
    if not files:
        sys.exit("no PDF files")
    one = files[0]
    n = args.workers

    started = time.perf_counter()
    client = ld.local_client(n)
    client.wait_for_workers(n)
    start_cost = time.perf_counter() - started
    address = client.scheduler.address
    try:
        rows = {
            f"lorvex --jobs {n}": (
                best(args.reps, lambda: cli(args.folder, "--jobs", str(n))),
                best(args.reps, lambda: cli(one, "--jobs", str(n))),
            ),
            f"lorvex --scheduler local:{n}": (
                best(args.reps, lambda: cli(args.folder, "--scheduler", f"local:{n}")),
                best(args.reps, lambda: cli(one, "--scheduler", f"local:{n}")),
            ),
            f"lorvex --scheduler ADDRESS ({n} workers running)": (
                best(args.reps, lambda: cli(args.folder, "--scheduler", address)),
                best(args.reps, lambda: cli(one, "--scheduler", address)),
            ),
            "validate_many(folder).compute() (cluster running)": (
                best(args.reps, lambda: ld.validate_many(args.folder, client=client).compute()),
                best(args.reps, lambda: ld.validate_many(one, client=client).compute()),
            ),
        }
    finally:
        ld.close_local_client(client)

    print(f"{len(files)} files; starting a local cluster of {n} workers: {start_cost:.2f} s")
    base_total, base_fixed = rows[f"lorvex --jobs {n}"]
    base = (base_total - base_fixed) / len(files)
    for name, (total, fixed) in rows.items():
        per_file = (total - fixed) / len(files)
        print(
            f"{name}: {total:.2f} s, {len(files) / total:.0f} files/s; fixed {fixed:.2f} s; "
            f"{per_file * 1000:.2f} ms per file ({(per_file - base) * 1000:+.2f} ms against threads)"
        )


if __name__ == "__main__":
    main()
