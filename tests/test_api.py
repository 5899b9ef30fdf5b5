"""The Python surface of lorvex: arguments, limits, reports, errors."""

import importlib.util
import inspect
import json
import os
import threading
from pathlib import Path
from typing import Any, Callable, Dict, List, Tuple

import pytest

import lorvex
from lorvex import (
    FailureCategory,
    ParseError,
    PdfDocument,
    PdfObjectId,
    ProfileError,
    SafetyLimitError,
    SafetyLimits,
    ValidationCheckCounts,
    ValidationCounts,
    ValidationError,
    ValidationFailure,
    ValidationProfile,
    ValidationReport,
    is_pdf_compliant,
    is_pdf_compliant_bytes,
    validate_pdf,
    validate_pdf_bytes,
)

U64_MAX = 18446744073709551615

LIMIT_DEFAULTS = [
    ("max_input_size", 268435456),
    ("max_decoded_stream_size", 33554432),
    ("max_total_decoded_content_size", 268435456),
    ("max_form_invocations", 10000),
    ("max_object_count", 1000000),
    ("max_reference_depth", 256),
    ("max_xref_revisions", 1024),
    ("max_table_span", 1024),
    ("max_table_grid_rows", 1024),
    ("max_table_grid_columns", 1024),
    ("max_table_grid_cells", 1000000),
    ("max_unicode_cmap_mappings", 1000000),
]

# (profile code, display text, implemented rule count)
PROFILES = [
    ("1b", "PDF/A-1b", 133),
    ("1a", "PDF/A-1a", 139),
    ("2b", "PDF/A-2b", 152),
    ("2a", "PDF/A-2a", 161),
    ("2u", "PDF/A-2u", 154),
    ("3b", "PDF/A-3b", 154),
    ("3a", "PDF/A-3a", 163),
    ("3u", "PDF/A-3u", 156),
    ("ua1", "PDF/UA-1", 104),
    ("4", "PDF/A-4", 113),
    ("4e", "PDF/A-4e", 113),
    ("4f", "PDF/A-4f", 113),
    ("ua2", "PDF/UA-2", 87),
]


def debug_quoted(text: str) -> str:
    """Reference for the quoted-string form used in representations."""
    out = ['"']
    for ch in text:
        named = {'"': '\\"', "\\": "\\\\", "\t": "\\t", "\r": "\\r", "\n": "\\n", "\0": "\\0"}
        if ch in named:
            out.append(named[ch])
        elif ch.isprintable():
            out.append(ch)
        else:
            out.append("\\u{%x}" % ord(ch))
    out.append('"')
    return "".join(out)


def expected_text(report: ValidationReport) -> str:
    code = report.profile.value
    display = "PDF/UA-1" if code == "ua1" else "PDF/A-" + code
    doc = report.document
    lines = [
        ("PDF/UA" if code == "ua1" else "PDF/A") + " validation",
        "Profile: " + display,
        "Result: " + ("no failures in implemented checks" if report.is_compliant else "failed"),
        f"Rules: {report.rules.passed} passed, {report.rules.failed} failed, {report.rules.total} total",
        f"Checks: {report.checks.failed} failed",
        f"Document: PDF {doc.version}, {doc.page_count} page(s), {doc.object_count} object(s)",
    ]
    for f in report.failures:
        line = f"[{f.rule_id}] {f.category.value.capitalize()}: {f.message}"
        if f.object_id is not None:
            line += f" (object {f.object_id.object_number} {f.object_id.generation})"
        lines.append(line)
    return "\n".join(lines) + "\n"


def expected_json(report: ValidationReport) -> str:
    document: Dict[str, Any] = {}
    if report.source is not None:
        document["file"] = report.source
    document["profile"] = report.profile.value
    document["compliant"] = report.is_compliant
    document["rules"] = {"total": report.rules.total, "passed": report.rules.passed, "failed": report.rules.failed}
    document["checks"] = {"failed": report.checks.failed}
    document["failures"] = [
        {
            "rule": f.rule_id,
            "message": f.message,
            "object_id": None
            if f.object_id is None
            else {"object_number": f.object_id.object_number, "generation": f.object_id.generation},
            "category": f.category.value,
        }
        for f in report.failures
    ]
    return json.dumps(document, separators=(",", ":"), ensure_ascii=False)


# ---------------------------------------------------------------------------
# Profiles


@pytest.mark.parametrize(
    "text, code",
    [
        ("1b", "1b"),
        ("PDF/A-1b", "1b"),
        ("pdfa_1B", "1b"),
        ("PDF/A-1A", "1a"),
        ("pdf-a-2b", "2b"),
        ("PDFA2A", "2a"),
        ("PDF/A-2u", "2u"),
        ("pdf/a-3b", "3b"),
        (" 3a\t", "3a"),
        (" pdf_a-3U ", "3u"),
        ("PDF/UA-1", "ua1"),
        ("pdfua1", "ua1"),
        ("ua1", "ua1"),
        ("UA-1", "ua1"),
        ("PDF/A-4", "4"),
        ("pdfa-4e", "4e"),
        ("4F", "4f"),
        ("PDF/UA-2", "ua2"),
    ],
)
def test_profile_names_parse(plain_pdf: bytes, text: Any, code: Any) -> None:
    report = validate_pdf_bytes(plain_pdf, profile=text)
    assert report.profile is ValidationProfile(code)
    assert report.profile.value == code
    # The enumeration's parser is the one the validator applies.
    assert ValidationProfile.parse(text) is report.profile


@pytest.mark.parametrize(
    "text", ["pdfa", "pdfua", "PDF/A-4b", "A-1b", " pdf/a-9 ", "pdf/ua-3", "", "1c", "PDF/A-1bb", "pdfx1b", "\u00a0"]
)
def test_unknown_profile_names(plain_pdf: bytes, text: Any) -> None:
    for call in (validate_pdf_bytes, is_pdf_compliant_bytes):
        with pytest.raises(ValueError) as info:
            call(plain_pdf, profile=text)
        assert str(info.value) == f"unknown validation profile: {text}"
    with pytest.raises(ValueError) as info:
        ValidationProfile.parse(text)
    assert str(info.value) == f"unknown validation profile: {text}"


def test_profile_member_and_text_give_the_same_validation(plain_pdf: bytes) -> None:
    by_text = validate_pdf_bytes(plain_pdf, profile="PDF/A-2b")
    by_member = validate_pdf_bytes(plain_pdf, profile=ValidationProfile.PDFA_2B)
    assert by_text.to_json() == by_member.to_json()
    assert by_member.profile is ValidationProfile.PDFA_2B


@pytest.mark.parametrize("bad", [2, 2.0, b"2b", ["2b"], FailureCategory.METADATA])
def test_profile_of_wrong_type(plain_pdf: bytes, bad: Any) -> None:
    with pytest.raises(TypeError) as info:
        validate_pdf_bytes(plain_pdf, profile=bad)
    assert str(info.value) == "profile must be a ValidationProfile, a string, or None"


def test_missing_profile_declaration(plain_pdf: bytes, plain_pdf_file: Path) -> None:
    message = "document does not declare a PDF/A or PDF/UA validation profile; an explicit profile is required"
    calls: List[Tuple[Callable[[Any], object], object]] = [
        (validate_pdf_bytes, plain_pdf),
        (is_pdf_compliant_bytes, plain_pdf),
        (validate_pdf, plain_pdf_file),
        (is_pdf_compliant, plain_pdf_file),
    ]
    for call, arg in calls:
        with pytest.raises(ProfileError) as info:
            call(arg)
        assert str(info.value) == message
        assert info.value.args == (message,)


@pytest.mark.parametrize("code, display, total", PROFILES)
def test_rule_totals_per_profile(plain_pdf: bytes, code: Any, display: Any, total: Any) -> None:
    report = validate_pdf_bytes(plain_pdf, profile=code)
    assert report.rules.total == total
    assert report.rules.passed + report.rules.failed == total
    assert str(report).splitlines()[1] == "Profile: " + display


def test_enums() -> None:
    assert [p.value for p in ValidationProfile] == [code for code, _, _ in PROFILES]
    # The PDF 2.0 profiles also answer to the names with an underscore after PDF.
    assert ValidationProfile.PDF_A_4 is ValidationProfile.PDFA_4  # type: ignore[comparison-overlap]
    assert ValidationProfile.PDF_A_4E is ValidationProfile("4e")
    assert ValidationProfile.PDF_A_4F is ValidationProfile.PDFA_4F  # type: ignore[comparison-overlap]
    assert ValidationProfile.PDF_UA_2 is ValidationProfile.PDFUA_2  # type: ignore[comparison-overlap]
    assert [str(p) for p in ValidationProfile] == [display for _, display, _ in PROFILES]
    assert FailureCategory("conformance") is FailureCategory.CONFORMANCE
    assert FailureCategory("metadata") is FailureCategory.METADATA


# ---------------------------------------------------------------------------
# Safety limits


def test_limit_defaults_and_class_constants() -> None:
    limits = SafetyLimits()
    for name, default in LIMIT_DEFAULTS:
        assert getattr(limits, name) == default
        assert getattr(SafetyLimits, "DEFAULT_" + name.upper()) == default
        assert type(getattr(SafetyLimits, "DEFAULT_" + name.upper())) is int
    assert SafetyLimits(max_table_span=None) == SafetyLimits()


def test_limit_repr_lists_fields_in_order() -> None:
    limits = SafetyLimits(max_reference_depth=7)
    expected = ", ".join(f"{name}={7 if name == 'max_reference_depth' else value}" for name, value in LIMIT_DEFAULTS)
    assert repr(limits) == f"SafetyLimits({expected})"


def test_unlimited() -> None:
    unlimited = SafetyLimits.unlimited()
    assert repr(unlimited) == "SafetyLimits(" + ", ".join(f"{name}={U64_MAX}" for name, _ in LIMIT_DEFAULTS) + ")"
    assert repr(unlimited).count("18446744073709551615") == 12
    assert SafetyLimits.unlimited.__doc__ == "Disable all configurable safety limits. Use only with trusted files."
    assert isinstance(inspect.getattr_static(SafetyLimits, "unlimited"), staticmethod)
    assert unlimited is not SafetyLimits.unlimited()


@pytest.mark.parametrize("name", [name for name, _ in LIMIT_DEFAULTS])
def test_limit_bounds(name: Any) -> None:
    assert getattr(SafetyLimits(**{name: 0}), name) == 0
    assert getattr(SafetyLimits(**{name: U64_MAX}), name) == U64_MAX
    for bad in (-1, U64_MAX + 1):
        with pytest.raises(OverflowError):
            SafetyLimits(**{name: bad})
    bad_value: object
    for bad_value in ("1", 1.0, b"1"):
        with pytest.raises(TypeError, match=name):
            SafetyLimits(**{name: bad_value})  # type: ignore[arg-type]

    limits = SafetyLimits()
    setattr(limits, name, 5)
    assert getattr(limits, name) == 5
    with pytest.raises(OverflowError):
        setattr(limits, name, -1)
    with pytest.raises(TypeError):
        setattr(limits, name, None)
    with pytest.raises(TypeError, match=name):
        setattr(limits, name, "5")
    with pytest.raises(AttributeError):
        delattr(limits, name)
    assert getattr(limits, name) == 5


def test_limits_are_keyword_only() -> None:
    with pytest.raises(TypeError):
        SafetyLimits(1)  # type: ignore[call-arg]
    with pytest.raises(TypeError):
        SafetyLimits(max_input_sizes=1)  # type: ignore[call-arg]


def test_limits_of_wrong_type(plain_pdf: bytes) -> None:
    with pytest.raises(TypeError, match="limits"):
        validate_pdf_bytes(plain_pdf, profile="1b", limits={"max_input_size": 1})  # type: ignore[arg-type]


@pytest.mark.parametrize("variant", ["bytes", "path"])
def test_input_size_limit(plain_pdf: bytes, plain_pdf_file: Path, variant: Any) -> None:
    size = len(plain_pdf)

    def run(call_bytes: Any, call_path: Any, limit: int) -> object:
        limits = SafetyLimits(max_input_size=limit)
        if variant == "bytes":
            return call_bytes(plain_pdf, profile="1b", limits=limits)
        return call_path(plain_pdf_file, profile="1b", limits=limits)

    for call_bytes, call_path in ((validate_pdf_bytes, validate_pdf), (is_pdf_compliant_bytes, is_pdf_compliant)):
        with pytest.raises(SafetyLimitError) as info:
            run(call_bytes, call_path, size - 1)
        assert str(info.value) == f"input is {size} bytes, exceeding the {size - 1}-byte limit"
        run(call_bytes, call_path, size)  # a limit is exceeded only when strictly greater


def test_limits_are_read_at_call_time(plain_pdf: bytes) -> None:
    limits = SafetyLimits(max_input_size=1)
    with pytest.raises(SafetyLimitError):
        validate_pdf_bytes(plain_pdf, profile="1b", limits=limits)
    limits.max_input_size = len(plain_pdf)
    validate_pdf_bytes(plain_pdf, profile="1b", limits=limits)


# ---------------------------------------------------------------------------
# Reports


def test_report_objects(plain_pdf: bytes) -> None:
    report = validate_pdf_bytes(plain_pdf, profile="1b")
    assert type(report) is ValidationReport
    assert report.source is None
    assert report.is_compliant is (not report.failures)
    assert isinstance(report.rules, ValidationCounts)
    assert isinstance(report.checks, ValidationCheckCounts)
    assert isinstance(report.document, PdfDocument)
    assert isinstance(report.document.version, str)
    assert report.document.encrypted is False
    # Every access builds new objects.
    assert report.rules is not report.rules and report.rules == report.rules
    assert report.document is not report.document and report.document == report.document


def test_failures_read_twice_are_equal_but_distinct(plain_pdf: bytes) -> None:
    report = validate_pdf_bytes(plain_pdf, profile="1b")
    first, second = report.failures, report.failures
    # Neither a header comment nor a trailer ID: PDF/A rules fail.
    assert first and not report.is_compliant
    assert first == second and first is not second
    for a, b in zip(first, second):
        assert a == b and a is not b and hash(a) == hash(b)
        assert type(a) is ValidationFailure
        assert isinstance(a.category, FailureCategory)
        assert a.object_id is None or type(a.object_id) is PdfObjectId
    assert report.checks.failed >= 1
    assert [f.rule_id for f in first] == sorted(f.rule_id for f in first)
    assert {"PDFA1B-HEADER-BINARY-COMMENT-001", "PDFA1B-TRAILER-ID-001"} <= {f.rule_id for f in first}


def test_reprs(plain_pdf: bytes) -> None:
    report = validate_pdf_bytes(plain_pdf, profile="2u")
    assert repr(report) == (
        f'ValidationReport(profile="2u", is_compliant={str(report.is_compliant).lower()}, '
        f"failures={len(report.failures)})"
    )
    rules, doc = report.rules, report.document
    assert repr(rules) == f"ValidationCounts(total=154, passed={rules.passed}, failed={rules.failed})"
    assert repr(report.checks) == f"ValidationCheckCounts(failed={report.checks.failed})"
    assert repr(doc) == (
        f"PdfDocument(version={debug_quoted(doc.version)}, encrypted=false, "
        f"page_count={doc.page_count}, object_count={doc.object_count})"
    )
    for f in report.failures:
        assert f.rule_id.startswith("PDFA2U-")
        category = "Metadata" if f.category is FailureCategory.METADATA else "Conformance"
        assert repr(f) == (
            f"ValidationFailure(rule_id={debug_quoted(f.rule_id)}, category={category}, "
            f"message={debug_quoted(f.message)})"
        )
        if f.object_id is not None:
            assert repr(f.object_id) == f"PdfObjectId({f.object_id.object_number}, {f.object_id.generation})"


@pytest.mark.parametrize("code", ["1b", "3a", "ua1"])
def test_text_and_json_forms(plain_pdf: bytes, code: Any) -> None:
    report = validate_pdf_bytes(plain_pdf, profile=code)
    assert str(report) == expected_text(report)
    assert report.to_json() == expected_json(report)
    assert report.to_json().startswith('{"profile":"%s","compliant":' % code)
    assert str(report).startswith("PDF/UA validation\n" if code == "ua1" else "PDF/A validation\n")


def test_json_file_member_is_escaped(tmp_path: Path, plain_pdf: bytes) -> None:
    name = 'q"b\\t\tn\ne\x1bé.pdf'
    path = tmp_path / name
    path.write_bytes(plain_pdf)
    report = validate_pdf(path, profile="1b")
    assert report.source == str(path)
    text = report.to_json()
    escaped = str(tmp_path) + '/q\\"b\\\\t\\tn\\ne\\u001bé.pdf'
    assert text.startswith('{"file":"' + escaped + '","profile":"1b","compliant":')
    assert text == expected_json(report)
    assert json.loads(text)["file"] == str(path)


@pytest.mark.skipif(os.name != "posix", reason="byte file names")
def test_source_with_invalid_utf8_uses_replacement_character(tmp_path: Path, plain_pdf: bytes) -> None:
    raw = os.fsencode(tmp_path) + b"/bad\xff.pdf"
    with open(raw, "wb") as handle:
        handle.write(plain_pdf)
    report = validate_pdf(os.fsdecode(raw), profile="1b")
    assert report.source == str(tmp_path) + "/bad\ufffd.pdf"
    assert json.loads(report.to_json())["file"] == report.source


def test_path_and_bytes_give_the_same_report(plain_pdf: bytes, plain_pdf_file: Path) -> None:
    from_path = validate_pdf(str(plain_pdf_file), profile="3u")
    from_bytes = validate_pdf_bytes(plain_pdf, profile="3u")
    assert from_path.source == str(plain_pdf_file)
    assert from_path.failures == from_bytes.failures
    assert is_pdf_compliant(plain_pdf_file, profile="3u") == from_path.is_compliant
    assert is_pdf_compliant_bytes(plain_pdf, profile="3u") == from_bytes.is_compliant
    assert json.loads(from_path.to_json()) == {"file": str(plain_pdf_file), **json.loads(from_bytes.to_json())}


# ---------------------------------------------------------------------------
# Errors and argument conversion


def test_exception_types() -> None:
    assert issubclass(ValidationError, Exception)
    for exc, name in ((ValidationError, "ValidationError"), (ParseError, "ParseError"),
                      (SafetyLimitError, "SafetyLimitError"), (ProfileError, "ProfileError")):
        assert exc.__name__ == name
        assert exc.__module__ == "_lorvex"
        if exc is not ValidationError:
            assert exc.__bases__ == (ValidationError,)


def test_missing_file_and_directory(tmp_path: Path) -> None:
    missing = tmp_path / "missing.pdf"
    for call in (validate_pdf, is_pdf_compliant):
        with pytest.raises(FileNotFoundError) as missing_info:
            call(missing, profile="1b")
        assert "could not read input" not in str(missing_info.value)
        assert str(missing_info.value)
        with pytest.raises(OSError) as info:
            call(tmp_path, profile="1b")
        assert not isinstance(info.value, FileNotFoundError)


def test_path_argument_types(plain_pdf_file: Path) -> None:
    class Fs:
        def __fspath__(self) -> str:
            return str(plain_pdf_file)

    assert validate_pdf(Fs(), profile="1b").source == str(plain_pdf_file)
    assert validate_pdf(path=str(plain_pdf_file), profile="1b").source == str(plain_pdf_file)
    for bad in (os.fsencode(plain_pdf_file), 3, None):
        for call in (validate_pdf, is_pdf_compliant):
            with pytest.raises(TypeError, match="path"):
                call(bad, profile="1b")  # type: ignore[arg-type]


def test_data_argument_types(plain_pdf: bytes) -> None:
    class Sub(bytes):
        pass

    assert validate_pdf_bytes(Sub(plain_pdf), profile="1b").failures == validate_pdf_bytes(
        data=plain_pdf, profile="1b"
    ).failures
    for bad in (bytearray(plain_pdf), memoryview(plain_pdf), plain_pdf.decode("latin-1")):
        for call in (validate_pdf_bytes, is_pdf_compliant_bytes):
            with pytest.raises(TypeError, match="data"):
                call(bad, profile="1b")  # type: ignore[arg-type]


def test_profile_and_limits_are_keyword_only(plain_pdf: bytes) -> None:
    with pytest.raises(TypeError):
        validate_pdf_bytes(plain_pdf, "1b")  # type: ignore[call-arg]


def test_report_types_have_no_constructor() -> None:
    for cls in (ValidationReport, ValidationFailure, ValidationCounts, ValidationCheckCounts, PdfDocument, PdfObjectId):
        with pytest.raises(TypeError):
            cls()


def test_signatures() -> None:
    for function, first in (
        (validate_pdf, "path"),
        (is_pdf_compliant, "path"),
        (validate_pdf_bytes, "data"),
        (is_pdf_compliant_bytes, "data"),
    ):
        assert str(inspect.signature(function)) == f"({first}, *, profile=None, limits=None)"
    names = ", ".join(f"{name}=None" for name, _ in LIMIT_DEFAULTS)
    assert str(inspect.signature(SafetyLimits)) == f"(*, {names})"
    assert str(inspect.signature(SafetyLimits.unlimited)) == "()"
    assert str(inspect.signature(ValidationReport.to_json)) == "(self, /)"


def test_public_names() -> None:
    assert sorted(lorvex.__all__) == sorted(
        [
            "FailureCategory", "ParseError", "PdfDocument", "PdfObjectId", "ProfileError", "Rule", "SafetyLimitError",
            "SafetyLimits", "ValidationCheckCounts", "ValidationCounts", "ValidationError", "ValidationFailure",
            "ValidationProfile", "ValidationReport", "declared_profiles", "is_pdf_compliant", "is_pdf_compliant_bytes",
            "rules", "validate_pdf", "validate_pdf_bytes", "validate", "FileValidation", "ProfileResult",
        ]
    )
    for name in lorvex.__all__:
        assert getattr(lorvex, name) is not None


def test_threads_share_nothing(plain_pdf: bytes) -> None:
    expected = validate_pdf_bytes(plain_pdf, profile="2a").to_json()
    results = []
    errors = []

    def work() -> None:
        try:
            for _ in range(20):
                results.append(validate_pdf_bytes(plain_pdf, profile="2a").to_json())
        except Exception as error:  # pragma: no cover - reported below
            errors.append(error)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not errors
    assert results == [expected] * 80


# ---------------------------------------------------------------------------
# The bundled sample and the lazy answer

EXAMPLES = Path(__file__).resolve().parent.parent / "examples"


def test_sample_is_written_by_its_script() -> None:
    spec = importlib.util.spec_from_file_location("make_sample", EXAMPLES / "make_sample.py")
    assert spec is not None and spec.loader is not None
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    assert module.build() == (EXAMPLES / "sample.pdf").read_bytes()


@pytest.mark.parametrize("code", [code for code, _, _ in PROFILES])
def test_lazy_answer_matches_the_report(plain_pdf: bytes, code: Any) -> None:
    for data in (plain_pdf, (EXAMPLES / "sample.pdf").read_bytes()):
        assert is_pdf_compliant_bytes(data, profile=code) == validate_pdf_bytes(data, profile=code).is_compliant


def test_rules_list_what_each_profile_checks(plain_pdf: bytes) -> None:
    for profile in ValidationProfile:
        listed = lorvex.rules(profile)
        assert listed == lorvex.rules(profile.display_name) == lorvex.rules(profile.value)
        ids = [rule.id for rule in listed]
        assert len(ids) == len(set(ids))
        prefix = "PDFUA" + profile.value[2:] + "-" if profile.value.startswith("ua") else None
        for rule in listed:
            assert isinstance(rule, lorvex.Rule)
            assert isinstance(rule.category, FailureCategory)
            assert rule.description and "\n" not in rule.description
            if prefix:
                assert rule.id.startswith(prefix)
            elif profile.value[0] != "1":
                # PDF/A-2, -3 and -4 reports spell every PDF/A rule with their own prefix.
                assert rule.id.startswith("PDFUA1-") or rule.id.startswith("PDFA" + profile.value.upper() + "-")
        # A report counts exactly the rules the list names.
        report = validate_pdf_bytes(plain_pdf, profile=profile)
        assert report.rules.total == len(listed)
        assert {f.rule_id for f in report.failures} <= set(ids)
    with pytest.raises(ValueError, match="unknown validation profile"):
        lorvex.rules("PDF/A-9")
    with pytest.raises(TypeError):
        lorvex.rules(2)  # type: ignore[arg-type]
