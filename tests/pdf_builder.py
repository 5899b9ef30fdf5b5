"""Builds small PDF files for the tests: numbered objects and a correct
cross-reference table."""

from typing import Optional, Sequence, Tuple

FILE_ID = b"<4c6f72766578546573744669786564> <4c6f72766578546573744669786564>"


def stream(entries: bytes, data: bytes) -> bytes:
    """An indirect-object body holding a stream with the given dictionary entries."""
    return b"<< " + entries + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def build_pdf(
    objects: Sequence[bytes],
    *,
    root: int = 1,
    version: str = "1.4",
    binary_comment: bool = True,
    trailer_id: bool = True,
    trailer_extra: bytes = b"",
) -> bytes:
    """Objects are numbered from 1 in order; generation 0."""
    out = bytearray(b"%PDF-" + version.encode("ascii") + b"\n")
    if binary_comment:
        out += b"%\xe2\xe3\xcf\xd3\n"
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref_offset = len(out)
    out += b"xref\n0 %d\n" % (len(objects) + 1)
    out += b"0000000000 65535 f \n"
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    trailer = b"<< /Size %d /Root %d 0 R" % (len(objects) + 1, root)
    if trailer_id:
        trailer += b" /ID [" + FILE_ID + b"]"
    trailer += trailer_extra + b" >>"
    out += b"trailer\n" + trailer + b"\nstartxref\n%d\n%%%%EOF\n" % xref_offset
    return bytes(out)


def xmp_packet(part: int, conformance: Optional[str]) -> bytes:
    conformance_line = (
        b"<pdfaid:conformance>" + conformance.encode("ascii") + b"</pdfaid:conformance>" if conformance else b""
    )
    return (
        b'<?xpacket begin="\xef\xbb\xbf" id="W5M0MpCehiHzreSzNTczkc9d"?>\n'
        b'<x:xmpmeta xmlns:x="adobe:ns:meta/">\n'
        b'<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">\n'
        b'<rdf:Description rdf:about="" xmlns:pdfaid="http://www.aiim.org/pdfa/ns/id/">\n'
        b"<pdfaid:part>%d</pdfaid:part>" % part + conformance_line + b"\n"
        b"</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n"
        b'<?xpacket end="w"?>'
    )


def minimal_pdf(*, metadata: Optional[bytes] = None, **options) -> bytes:
    """A one-page document with an empty page; `metadata` becomes the
    catalog's XMP stream."""
    catalog = b"<< /Type /Catalog /Pages 2 0 R"
    if metadata is not None:
        catalog += b" /Metadata 5 0 R"
    catalog += b" >>"
    objects = [
        catalog,
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << >> /Contents 4 0 R >>",
        stream(b"", b""),
    ]
    if metadata is not None:
        objects.append(stream(b"/Type /Metadata /Subtype /XML", metadata))
    return build_pdf(objects, **options)


def identification_xmp(
    pdfa: Optional[Tuple[str, Optional[str]]] = None, pdfua: Optional[str] = None
) -> bytes:
    """An XMP packet with the PDF/A identification (part, conformance) and/or
    the PDF/UA identification (part), each only when given."""
    properties = b""
    namespaces = b""
    if pdfa is not None:
        part, conformance = pdfa
        namespaces += b' xmlns:pdfaid="http://www.aiim.org/pdfa/ns/id/"'
        properties += b"<pdfaid:part>" + part.encode("ascii") + b"</pdfaid:part>"
        if conformance is not None:
            properties += b"<pdfaid:conformance>" + conformance.encode("ascii") + b"</pdfaid:conformance>"
    if pdfua is not None:
        namespaces += b' xmlns:pdfuaid="http://www.aiim.org/pdfua/ns/id/"'
        properties += b"<pdfuaid:part>" + pdfua.encode("ascii") + b"</pdfuaid:part>"
    return (
        b'<?xpacket begin="\xef\xbb\xbf" id="W5M0MpCehiHzreSzNTczkc9d"?>\n'
        b'<x:xmpmeta xmlns:x="adobe:ns:meta/">\n'
        b'<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">\n'
        b'<rdf:Description rdf:about=""' + namespaces + b">\n" + properties + b"\n"
        b"</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n"
        b'<?xpacket end="w"?>'
    )
