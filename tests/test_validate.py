"""lorvex.validate: one input under one or more profiles, the path every
caller of the package takes. Its results must equal the extension's own
answers for the same input, and a problem with the input is a typed error in
the result, never an exception."""

from __future__ import annotations

import importlib.util
from pathlib import Path
from typing import Any, List, Tuple

import pytest

import lorvex
from lorvex import ParseError, ProfileError, SafetyLimitError, SafetyLimits
from lorvex import ValidationProfile as P
from pdf_builder import identification_xmp, minimal_pdf, xmp_packet

BOTH = minimal_pdf(metadata=identification_xmp(("2", "B"), "1"))
BAD_SECOND = minimal_pdf(metadata=identification_xmp(("2", "B"), "7"))
DECLARES_1B = minimal_pdf(metadata=xmp_packet(1, "B"))


def summary(validation: lorvex.FileValidation) -> List[Tuple[Any, ...]]:
    return [
        (
            None if r.profile is None else r.profile.value,
            r.compliant,
            r.error_kind,
            None if r.report is None else r.report.to_json(),
        )
        for r in validation.results
    ]


def expected(data: bytes, code: str, lazy: bool) -> Tuple[Any, ...]:
    if lazy:
        return (code, lorvex.is_pdf_compliant_bytes(data, profile=code), None, None)
    report = lorvex.validate_pdf_bytes(data, profile=code)
    return (code, report.is_compliant, None, report.to_json())


@pytest.mark.parametrize("lazy", [False, True])
@pytest.mark.parametrize(
    "data, profile, codes, both",
    [
        (DECLARES_1B, None, ["1b"], False),
        (BOTH, None, ["2b", "ua1"], True),  # each declared profile
        (BOTH, "PDF/A-3u", ["3u"], False),  # a given profile wins over the declaration
        (DECLARES_1B, ["2b", P.PDFUA_1, "PDF/A-2b"], ["2b", "ua1"], False),  # a list, without repeats
    ],
)
def test_results_equal_the_extensions_answers(data: Any, profile: Any, codes: Any, both: Any, lazy: Any) -> None:
    validation = lorvex.validate(data, profile, lazy=lazy)
    got = summary(validation)
    want = [expected(data, code, lazy) for code in codes]
    if lazy and profile is None and not both:
        # A lazy answer of the declared profile does not name it.
        want = [(None,) + w[1:] for w in want]
    assert got == want
    assert validation.both_declared is both
    assert validation.size == len(data)


@pytest.mark.parametrize(
    "data, limits, kind, profile",
    [
        (b"not a pdf", None, ParseError, "1b"),
        (minimal_pdf(), None, ProfileError, None),  # declares nothing
        (BAD_SECOND, None, ProfileError, None),  # the invalid one of two declarations
        (DECLARES_1B, SafetyLimits(max_input_size=10), SafetyLimitError, "1b"),
    ],
)
def test_problems_with_the_input_are_typed_errors(data: Any, limits: Any, kind: Any, profile: Any) -> None:
    validation = lorvex.validate(data, profile, limits=limits)
    (result,) = validation.results
    assert type(result.error) is kind
    assert result.compliant is None and result.report is None
    assert (result.profile and result.profile.value) == profile
    assert result.error is not None and result.error_message == str(result.error).splitlines()[0]
    if data is BAD_SECOND:
        # The declaration's own error, not that two were found.
        assert result.error_message.endswith("pdfuaid:part 7 does not identify a supported PDF/UA profile")
        return
    with pytest.raises(type(result.error)) as info:
        lorvex.validate_pdf_bytes(data, profile=profile, limits=limits)
    assert str(info.value).splitlines()[0] == result.error_message


def test_paths_bytes_and_names(tmp_path: Path) -> None:
    path = tmp_path / "one.pdf"
    path.write_bytes(DECLARES_1B)
    by_path = lorvex.validate(path)
    by_bytes = lorvex.validate(bytearray(DECLARES_1B), name=str(path))
    assert by_path.name == str(path) and by_bytes.name == str(path)
    assert by_path.results[0].report_json() == by_bytes.results[0].report_json()
    assert lorvex.validate(DECLARES_1B).results[0].report_json() == lorvex.validate_pdf_bytes(DECLARES_1B).to_json()
    missing = lorvex.validate(tmp_path / "missing.pdf", "2b")
    assert missing.results[0].error_kind == "FileNotFoundError" and missing.size is None


@pytest.mark.skipif(importlib.util.find_spec("fsspec") is None, reason="needs fsspec (the dask extra)")
def test_urls_are_read_within_the_input_limit(tmp_path: Path) -> None:
    path = tmp_path / "one.pdf"
    path.write_bytes(DECLARES_1B)
    url = "file://" + str(path)
    result = lorvex.validate(url).results[0]
    assert result.report_json() == '{"file":"' + url + '",' + lorvex.validate_pdf_bytes(DECLARES_1B).to_json()[1:]
    limited = lorvex.validate(url, limits=SafetyLimits(max_input_size=5)).results[0]
    assert limited.error_kind == "SafetyLimitError"
    assert limited.error_message == f"input is {len(DECLARES_1B)} bytes, exceeding the 5-byte limit"


@pytest.mark.parametrize(
    "profile, error", [("PDF/A-9", ValueError), ([], ValueError), (3, TypeError), ([b"2b"], TypeError)]
)
def test_bad_arguments_raise_before_any_input_is_read(tmp_path: Path, profile: Any, error: Any) -> None:
    with pytest.raises(error):
        lorvex.validate(tmp_path / "missing.pdf", profile)


def test_the_second_module_raises_the_first_modules_errors() -> None:
    from lorvex import _extra

    with pytest.raises(ParseError):
        _extra.declared_profiles(b"%PDF-", (2**20,) * 12)
    with pytest.raises(ProfileError, match="pdfuaid:part 7"):
        _extra.declared_profiles(BAD_SECOND, tuple(2**30 for _ in range(12)))
    with pytest.raises(TypeError):
        _extra.parse_profile(b"2b")  # type: ignore[arg-type]
