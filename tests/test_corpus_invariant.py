"""The compliance answer equals the full report's verdict on every corpus file.

`is_pdf_compliant` stops at the first failing stage and restates some rule
conditions in its preflight; this checks that it never disagrees with
`validate_pdf(...).is_compliant`, except where the full run ends in a
safety-limit error.
"""
from __future__ import annotations

import os
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path
from typing import Iterator, Optional, Tuple

import pytest

import lorvex

MANIFEST = Path(__file__).resolve().parents[2] / "shared" / "corpus" / "manifest.tsv"


def _rows() -> Iterator[Tuple[Path, Optional[str]]]:
    with open(MANIFEST, encoding="utf-8") as handle:
        header = handle.readline().rstrip("\n").split("\t")
        for line in handle:
            if line.strip():
                row = dict(zip(header, line.rstrip("\n").split("\t")))
                yield MANIFEST.parent / row["path"], (None if row["profile"] == "declared" else row["profile"])


def _outcome(path: Path, profile: Optional[str]) -> Optional[str]:
    full: object
    lazy: object
    try:
        full = lorvex.validate_pdf(path, profile=profile).is_compliant
    except lorvex.SafetyLimitError:
        return None
    except lorvex.ValidationError as error:
        full = type(error)
    try:
        lazy = lorvex.is_pdf_compliant(path, profile=profile)
    except lorvex.ValidationError as error:
        lazy = type(error)
    return None if full == lazy else f"{path.relative_to(MANIFEST.parent)}: full {full}, lazy {lazy}"


@pytest.mark.skipif(not MANIFEST.exists(), reason="the conformance corpus is not beside this checkout")
def test_lazy_answer_matches_full_report_on_corpus() -> None:
    rows = list(_rows())
    with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        mismatches = [m for m in pool.map(lambda r: _outcome(*r), rows) if m]
    assert not mismatches, "\n".join(mismatches[:20])
