#!/usr/bin/env python3
"""Benchmark of the PDF object reader beside `qpdf --check`.

For every PDF in the given directories (default /tmp/bench-docs, filled by
/work/shared/bench/make-docs.sh), runs `pdf_reader_bench` (load strictly, or
leniently after an invalid-indirect-object error; touch every object; decode
every stream) and `qpdf --check`, each under /usr/bin/time, and prints the
processor time (user + system), the throughput in MB/s of input and the peak
resident memory of both, and our memory goal per file: three times the file
size plus the largest decoded stream ("goal"). "doc MB" is our peak less the
peak of the same program on the bundled one-page sample (the program, its
libraries and their first allocations, about 4 MB): the memory the document took; "ok" when it is within the goal. All
sizes are in MB of 10^6 bytes.

    run_bench.py --bench build/pdf_reader/bench/pdf_reader_bench [DIR_OR_FILE...]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile


# The bundled one-page sample: the bench on it is the baseline of "doc MB".
SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "sample.pdf")


def timed(cmd):
    """Runs cmd; returns (return code, cpu seconds, peak RSS in MB, stdout)."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as t:
        proc = subprocess.run(["/usr/bin/time", "-f", "%U %S %M", "-o", t.name] + cmd,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, errors="replace")
        fields = t.read().split()[-3:]
    user, system, rss_kb = float(fields[0]), float(fields[1]), int(fields[2])
    return proc.returncode, user + system, rss_kb * 1024 / 1e6, proc.stdout


def largest_stream(output):
    """The largest decoded stream in bytes, from the bench's TOTAL line."""
    match = re.search(r"largest stream (\d+) bytes", output)
    return int(match.group(1)) if match else 0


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
    _, _, baseline, _ = timed([args.bench, "--quiet", SAMPLE])
    head = f"{'file':48} {'MB':>7} {'ours s':>8} {'MB/s':>8} {'ours MB':>8} {'doc MB':>8} {'goal MB':>8}   "
    if qpdf:
        head += f" {'qpdf s':>8} {'MB/s':>8} {'qpdf MB':>8}"
    print(head)
    tot = {"mb": 0.0, "ours": 0.0, "qpdf": 0.0}
    peak = {"ours": 0.0, "qpdf": 0.0}
    failed = within = 0
    for f in files:
        mb = os.path.getsize(f) / 1e6
        rc, cpu, rss, out = timed([args.bench, "--quiet", f])
        goal = 3 * mb + largest_stream(out) / 1e6
        doc = max(rss - baseline, 0.0)
        within += doc <= goal
        failed += rc != 0
        tot["mb"] += mb
        tot["ours"] += cpu
        peak["ours"] = max(peak["ours"], rss)
        line = (f"{os.path.basename(f)[:48]:48} {mb:7.2f} {cpu:8.3f} {mb / max(cpu, 1e-3):8.1f} {rss:8.1f} "
                f"{doc:8.1f} {goal:8.1f} {'ok' if doc <= goal else '--':2}")
        if rc != 0:
            line += " (load failed)"
        if qpdf:
            _, qcpu, qrss, _ = timed([qpdf, "--check", f])
            tot["qpdf"] += qcpu
            peak["qpdf"] = max(peak["qpdf"], qrss)
            line += f" {qcpu:8.3f} {mb / max(qcpu, 1e-3):8.1f} {qrss:8.1f}"
        print(line, flush=True)
    line = (f"{'TOTAL (' + str(len(files)) + ' files, ' + str(failed) + ' failed)':48} {tot['mb']:7.2f} "
            f"{tot['ours']:8.3f} {tot['mb'] / max(tot['ours'], 1e-3):8.1f} {peak['ours']:8.1f} "
            f"{str(within) + '/' + str(len(files)) + ' within goal':>20}")
    if qpdf:
        line += f" {tot['qpdf']:8.3f} {tot['mb'] / max(tot['qpdf'], 1e-3):8.1f} {peak['qpdf']:8.1f}"
    print(line)


if __name__ == "__main__":
    main()
