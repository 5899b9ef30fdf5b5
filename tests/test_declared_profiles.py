"""lorvex.declared_profiles: every profile a file declares, and the library's
own answer for a file that declares two."""

from pathlib import Path
from typing import Any

import pytest

import lorvex
from lorvex import ParseError, ProfileError, SafetyLimitError, SafetyLimits
from lorvex import ValidationProfile as P
from pdf_builder import identification_xmp, minimal_pdf

INVALID = "document has an invalid validation profile declaration: "
UNSUPPORTED_PDFA = "does not identify a supported PDF/A profile"


@pytest.mark.parametrize(
    "pdfa, pdfua, expected",
    [
        (None, None, []),
        (("2", "B"), None, [P.PDFA_2B]),
        (None, "1", [P.PDFUA_1]),
        (("2", "B"), "1", [P.PDFA_2B, P.PDFUA_1]),
        (("3", "U"), "1", [P.PDFA_3U, P.PDFUA_1]),
        (("1", "A"), "1", [P.PDFA_1A, P.PDFUA_1]),
        # An invalid declaration gives the text the library gives for it alone.
        (("4", None), "2", [P.PDFA_4, P.PDFUA_2]),
        (("4", "E"), None, [P.PDF_A_4E]),
        (None, "2", [P.PDF_UA_2]),
        (("1", "b"), "1", INVALID + "pdfaid:part 1 with pdfaid:conformance b " + UNSUPPORTED_PDFA),
        (("2", None), "1", INVALID + "pdfaid:part 2 without pdfaid:conformance " + UNSUPPORTED_PDFA),
        (("2", "B"), "3", INVALID + "pdfuaid:part 3 does not identify a supported PDF/UA profile"),
        (("x", "B"), "1", INVALID + 'pdfaid:part value "x" is not an integer'),
        (None, "one", INVALID + 'pdfuaid:part value "one" is not an integer'),
    ],
)
def test_declared_profiles(tmp_path: Path, pdfa: Any, pdfua: Any, expected: Any) -> None:
    metadata = identification_xmp(pdfa, pdfua) if (pdfa or pdfua) else None
    data = minimal_pdf(metadata=metadata)
    path = tmp_path / "declared.pdf"
    path.write_bytes(data)
    for source in (data, path, str(path), bytearray(data)):
        if isinstance(expected, list):
            assert lorvex.declared_profiles(source) == expected
        else:
            with pytest.raises(ProfileError) as info:
                lorvex.declared_profiles(source)
            assert str(info.value) == expected


def test_library_keeps_its_error_for_two_declarations() -> None:
    data = minimal_pdf(metadata=identification_xmp(("2", "B"), "1"))
    both = INVALID + "both PDF/A and PDF/UA identification schemas are present"
    for call in (lorvex.validate_pdf_bytes, lorvex.is_pdf_compliant_bytes):
        with pytest.raises(ProfileError) as info:
            call(data)
        assert str(info.value) == both
    # With a profile each declaration validates on its own.
    assert lorvex.validate_pdf_bytes(data, profile="ua1").profile is P.PDFUA_1


def test_files_that_do_not_load(tmp_path: Path) -> None:
    with pytest.raises(ParseError):
        lorvex.declared_profiles(b"not a pdf at all")
    with pytest.raises(FileNotFoundError):
        lorvex.declared_profiles(tmp_path / "missing.pdf")
    data = minimal_pdf(metadata=identification_xmp(("2", "B"), "1"))
    with pytest.raises(SafetyLimitError):
        lorvex.declared_profiles(data, limits=SafetyLimits(max_input_size=len(data) - 1))
    path = tmp_path / "big.pdf"
    path.write_bytes(data)
    with pytest.raises(SafetyLimitError):
        lorvex.declared_profiles(path, limits=SafetyLimits(max_input_size=len(data) - 1))
    assert lorvex.declared_profiles(path, limits=SafetyLimits(max_input_size=len(data))) == [P.PDFA_2B, P.PDFUA_1]
    with pytest.raises(TypeError):
        lorvex.declared_profiles(12)  # type: ignore[arg-type]
