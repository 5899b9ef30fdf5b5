#!/usr/bin/env python3
"""Benchmark of the PDF object reader beside `qpdf --check`.

For every PDF in the given directories (default /tmp/bench-docs, filled by
/work/shared/bench/make-docs.sh), runs `pdf_reader_bench` (load strictly, or
leniently after an invalid-indirect-object error; touch every object; decode
every stream) and `qpdf --check`, each under /usr/bin/time, and prints the
processor time (user + system), the throughput in MB/s of input and the peak
resident memory of both.

    run_bench.py --bench build/pdf_reader/bench/pdf_reader_bench [DIR_OR_FILE...]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile


def timed(cmd):
    """Runs cmd; returns (ok, cpu seconds, peak RSS in KB)."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as t:
        proc = subprocess.run(["/usr/bin/time", "-f", "%U %S %M", "-o", t.name] + cmd,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        fields = t.read().split()[-3:]
    user, system, rss = float(fields[0]), float(fields[1]), int(fields[2])
    return proc.returncode, user + system, rss


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench", required=True, help="path of the pdf_reader_bench program")
    ap.add_argument("--no-qpdf", action="store_true")
    ap.add_argument("paths", nargs="*", default=["/tmp/bench-docs"])
    args = ap.parse_args()
    files = []
    for p in args.paths:
        if os.path.isdir(p):
            files += sorted(os.path.join(p, f) for f in os.listdir(p) if f.lower().endswith(".pdf"))
        else:
            files.append(p)
    if not files:
        sys.exit("no PDF files found")
    qpdf = None if args.no_qpdf else shutil.which("qpdf")
    head = f"{'file':48} {'MB':>7} {'ours s':>8} {'MB/s':>8} {'ours MB':>8}"
    if qpdf:
        head += f" {'qpdf s':>8} {'MB/s':>8} {'qpdf MB':>8}"
    print(head)
    tot = {"mb": 0.0, "ours": 0.0, "qpdf": 0.0}
    peak = {"ours": 0, "qpdf": 0}
    failed = 0
    for f in files:
        mb = os.path.getsize(f) / 1e6
        rc, cpu, rss = timed([args.bench, "--quiet", f])
        failed += rc != 0
        tot["mb"] += mb
        tot["ours"] += cpu
        peak["ours"] = max(peak["ours"], rss)
        line = f"{os.path.basename(f)[:48]:48} {mb:7.2f} {cpu:8.3f} {mb / max(cpu, 1e-3):8.1f} {rss / 1024:8.1f}"
        if rc != 0:
            line += " (load failed)"
        if qpdf:
            _, qcpu, qrss = timed([qpdf, "--check", f])
            tot["qpdf"] += qcpu
            peak["qpdf"] = max(peak["qpdf"], qrss)
            line += f" {qcpu:8.3f} {mb / max(qcpu, 1e-3):8.1f} {qrss / 1024:8.1f}"
        print(line, flush=True)
    line = (f"{'TOTAL (' + str(len(files)) + ' files, ' + str(failed) + ' failed)':48} {tot['mb']:7.2f} "
            f"{tot['ours']:8.3f} {tot['mb'] / max(tot['ours'], 1e-3):8.1f} {peak['ours'] / 1024:8.1f}")
    if qpdf:
        line += f" {tot['qpdf']:8.3f} {tot['mb'] / max(tot['qpdf'], 1e-3):8.1f} {peak['qpdf'] / 1024:8.1f}"
    print(line)


if __name__ == "__main__":
    main()
