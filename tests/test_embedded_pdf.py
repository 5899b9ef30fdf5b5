"""Embedded PDF documents under PDF/A-2: each embedded PDF is validated as a
document of its own, through the same entry points, down to a bounded depth."""

from pathlib import Path
from typing import Any

import pytest

import lorvex
from pdf_builder import build_pdf, stream

SAMPLE = (Path(__file__).resolve().parent.parent / "examples" / "sample.pdf").read_bytes()
# The sample with a PDF/A part that no standard has: no longer PDF/A.
NOT_PDFA = SAMPLE.replace(b"<pdfaid:part>1<", b"<pdfaid:part>7<")
RULE = "PDFA2B-EMBEDDED-FILE-PDFA-001"
MESSAGE = "embedded-file stream /F is not a valid PDF/A-1 or PDF/A-2 document"


def xmp_2b() -> bytes:
    return (
        b'<?xpacket begin="\xef\xbb\xbf" id="W5M0MpCehiHzreSzNTczkc9d"?>\n'
        b'<x:xmpmeta xmlns:x="adobe:ns:meta/">\n'
        b'<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">\n'
        b'<rdf:Description rdf:about="" xmlns:pdfaid="http://www.aiim.org/pdfa/ns/id/">\n'
        b"<pdfaid:part>2</pdfaid:part><pdfaid:conformance>B</pdfaid:conformance>\n"
        b"</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n"
        b'<?xpacket end="w"?>'
    )


def embedding(inner: bytes) -> bytes:
    """A PDF/A-2b document whose EmbeddedFiles name tree holds `inner`."""
    return build_pdf(
        [
            b"<< /Type /Catalog /Pages 2 0 R /Metadata 4 0 R"
            b" /Names << /EmbeddedFiles << /Names [(inner.pdf) 5 0 R] >> >> >>",
            b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << >> >>",
            stream(b"/Type /Metadata /Subtype /XML", xmp_2b()),
            b"<< /Type /Filespec /F (inner.pdf) /UF (inner.pdf) /EF << /F 6 0 R >> >>",
            stream(b"/Type /EmbeddedFile /Subtype /application#2Fpdf", inner),
        ],
        version="1.7",
    )


def nested(inner: bytes, levels: int) -> bytes:
    for _ in range(levels):
        inner = embedding(inner)
    return inner


@pytest.mark.parametrize(
    "document, compliant",
    [
        pytest.param(embedding(SAMPLE), True, id="pdfa-1b-inside"),
        pytest.param(embedding(NOT_PDFA), False, id="not-pdfa-inside"),
        pytest.param(nested(NOT_PDFA, 2), False, id="not-pdfa-two-levels-down"),
        pytest.param(nested(b"plain text", 2), False, id="plain-text-two-levels-down"),
        pytest.param(nested(SAMPLE, 3), True, id="three-levels-deep"),
        pytest.param(nested(SAMPLE, 4), False, id="four-levels-is-too-deep"),
        pytest.param(embedding(b"%PDF-1.4\nnot really a PDF"), False, id="unreadable-inside"),
    ],
)
def test_embedded_pdf_is_validated_as_a_document(document: Any, compliant: Any) -> None:
    report = lorvex.validate_pdf_bytes(document, profile="2b")
    failures = [(f.rule_id, f.message) for f in report.failures]
    assert failures == ([] if compliant else [(RULE, MESSAGE)])
    assert lorvex.is_pdf_compliant_bytes(document, profile="2b") is compliant


def test_sample_is_pdfa_1b() -> None:
    # The fixtures above rely on it.
    assert lorvex.is_pdf_compliant_bytes(SAMPLE, profile="1b")
    assert not lorvex.is_pdf_compliant_bytes(NOT_PDFA, profile="1b")


@pytest.mark.parametrize("limit", ["max_object_count", "max_total_decoded_content_size"])
def test_nested_documents_share_one_budget(limit: Any) -> None:
    # Each document alone stays within the limit; all of them together do not.
    document = nested(SAMPLE, 3)
    alone = {
        "max_object_count": lorvex.validate_pdf_bytes(document, profile="2b").document.object_count,
        "max_total_decoded_content_size": len(embedding(embedding(SAMPLE))),
    }[limit]
    limits = lorvex.SafetyLimits(**{limit: alone + 8})
    for validate in (lorvex.validate_pdf_bytes, lorvex.is_pdf_compliant_bytes):
        with pytest.raises(lorvex.SafetyLimitError, match=str(alone + 8)):
            validate(document, profile="2b", limits=limits)
    # With room for all of them, the verdict is the usual one.
    roomy = lorvex.SafetyLimits(**{limit: 4 * len(document)})
    assert lorvex.is_pdf_compliant_bytes(document, profile="2b", limits=roomy)


def xmp_4(conformance: bytes) -> bytes:
    level = b"<pdfaid:conformance>%s</pdfaid:conformance>" % conformance if conformance else b""
    return xmp_2b().replace(
        b"<pdfaid:part>2</pdfaid:part><pdfaid:conformance>B</pdfaid:conformance>",
        b"<pdfaid:part>4</pdfaid:part><pdfaid:rev>2020</pdfaid:rev>" + level,
    )


def pdfa_4(*, embedded: bytes = b"", conformance: bytes = b"") -> bytes:
    """A PDF/A-4 document; with `embedded`, its EmbeddedFiles name tree holds
    those bytes as a data file."""
    names = b" /Names << /EmbeddedFiles << /Names [(inner.pdf) 5 0 R] >> >>" if embedded else b""
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R /Metadata 4 0 R" + names + b" >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << >> >>",
        stream(b"/Type /Metadata /Subtype /XML", xmp_4(conformance)),
    ]
    if embedded:
        objects += [
            b"<< /Type /Filespec /F (inner.pdf) /UF (inner.pdf) /AFRelationship /Data /EF << /F 6 0 R >> >>",
            stream(b"/Type /EmbeddedFile /Subtype /application#2Fpdf", embedded),
        ]
    return build_pdf(objects, version="2.0")


def test_pdfa_4_accepts_embedded_pdfa_4_documents() -> None:
    # PDF/A-4 accepts PDF/A-1, -2 and -4 documents inside, in any flavour.
    assert lorvex.is_pdf_compliant_bytes(pdfa_4(), profile="4")
    for inner in (pdfa_4(), pdfa_4(embedded=SAMPLE, conformance=b"F"), SAMPLE):
        assert lorvex.is_pdf_compliant_bytes(pdfa_4(embedded=inner), profile="4")
    report = lorvex.validate_pdf_bytes(pdfa_4(embedded=NOT_PDFA), profile="4")
    assert [(f.rule_id, f.message) for f in report.failures] == [
        ("PDFA4-EMBEDDED-FILE-PDFA-001", "embedded-file stream /F is not a valid PDF/A-1, PDF/A-2 or PDF/A-4 document")
    ]
    # PDF/A-4f asks nothing of embedded documents; PDF/A-2 does not accept PDF/A-4 ones.
    assert lorvex.is_pdf_compliant_bytes(pdfa_4(embedded=NOT_PDFA, conformance=b"F"), profile="4f")
    assert lorvex.is_pdf_compliant_bytes(embedding(pdfa_4()), profile="2b") is False
