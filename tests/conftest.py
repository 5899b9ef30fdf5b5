import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

from pdf_builder import minimal_pdf  # noqa: E402


@pytest.fixture(scope="session")
def plain_pdf() -> bytes:
    """A well-formed one-page PDF without header comment, trailer ID or XMP:
    it loads, and breaks a few file-syntax rules of every PDF/A profile."""
    return minimal_pdf(binary_comment=False, trailer_id=False)


@pytest.fixture
def plain_pdf_file(tmp_path, plain_pdf) -> Path:
    path = tmp_path / "plain.pdf"
    path.write_bytes(plain_pdf)
    return path
