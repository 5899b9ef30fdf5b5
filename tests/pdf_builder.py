"""Builds small PDF files for the tests: numbered objects and a correct
cross-reference table."""

import struct
from typing import List, Optional, Sequence, Tuple

FILE_ID = b"<4c6f72766578546573744669786564> <4c6f72766578546573744669786564>"


def stream(entries: bytes, data: bytes) -> bytes:
    """An indirect-object body holding a stream with the given dictionary entries."""
    return b"<< " + entries + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def write_objects(out: bytearray, objects: Sequence[bytes]) -> List[int]:
    """Appends `objects`, numbered from 1 in order, generation 0; returns
    their offsets."""
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    return offsets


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
    offsets = write_objects(out, objects)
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


def rdf_packet(descriptions: bytes) -> bytes:
    """An XMP packet around `descriptions` (rdf:Description elements)."""
    return (
        b'<?xpacket begin="\xef\xbb\xbf" id="W5M0MpCehiHzreSzNTczkc9d"?>\n'
        b'<x:xmpmeta xmlns:x="adobe:ns:meta/">\n'
        b'<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">\n' + descriptions + b"\n"
        b"</rdf:RDF>\n</x:xmpmeta>\n"
        b'<?xpacket end="w"?>'
    )


def xmp_packet(part: int, conformance: Optional[str]) -> bytes:
    conformance_line = (
        b"<pdfaid:conformance>" + conformance.encode("ascii") + b"</pdfaid:conformance>" if conformance else b""
    )
    return rdf_packet(
        b'<rdf:Description rdf:about="" xmlns:pdfaid="http://www.aiim.org/pdfa/ns/id/">\n'
        b"<pdfaid:part>%d</pdfaid:part>" % part + conformance_line + b"\n</rdf:Description>"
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
    return rdf_packet(b'<rdf:Description rdf:about=""' + namespaces + b">\n" + properties + b"\n</rdf:Description>")


def _one_page(page: bytes, resources: bytes, content: bytes) -> list:
    """Objects 2 to 4: the page tree, its page (with `page` and `resources`
    added) and the page's content."""
    return [
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << "
        + resources
        + b" >> /Contents 4 0 R "
        + page
        + b" >>",
        stream(b"", content),
    ]


def pdfa_document(
    part: int = 1,
    conformance: str = "B",
    *,
    catalog: bytes = b"",
    page: bytes = b"",
    resources: bytes = b"",
    content: bytes = b"",
    objects: Sequence[bytes] = (),
    xmp: Optional[bytes] = None,
    metadata: Optional[bytes] = None,
    **options,
) -> bytes:
    """A conforming one-page PDF/A document: catalog 1, pages 2, page 3, its
    content 4, the XMP stream 5, then `objects` from 6. `catalog`, `page` and
    `resources` are added to those dictionaries; `xmp` replaces the packet,
    `metadata` the whole stream object."""
    if metadata is None:
        packet = xmp if xmp is not None else identification_xmp(pdfa=(str(part), conformance))
        metadata = stream(b"/Type /Metadata /Subtype /XML", packet)
    catalog_object = b"<< /Type /Catalog /Pages 2 0 R /Metadata 5 0 R " + catalog + b" >>"
    return build_pdf([catalog_object, *_one_page(page, resources, content), metadata, *objects], **options)


def pdfa4_xmp(flavour: Optional[str] = None, *, rev: Optional[bytes] = b"2020", extra: bytes = b"") -> bytes:
    """The identification of PDF/A-4 (flavour None, "E" or "F") with `rev`
    (none for None), then `extra` descriptions."""
    conformance = b"<pdfaid:conformance>" + flavour.encode("ascii") + b"</pdfaid:conformance>" if flavour else b""
    return rdf_packet(
        b'<rdf:Description rdf:about="" xmlns:pdfaid="http://www.aiim.org/pdfa/ns/id/"><pdfaid:part>4</pdfaid:part>'
        + conformance
        + (b"<pdfaid:rev>" + rev + b"</pdfaid:rev>" if rev is not None else b"")
        + b"</rdf:Description>"
        + extra
    )


def pdfa4_document(flavour: Optional[str] = None, *, xmp: Optional[bytes] = None, **options) -> bytes:
    """A conforming one-page PDF/A-4 document (PDF 2.0), laid out as
    `pdfa_document`."""
    return pdfa_document(xmp=xmp if xmp is not None else pdfa4_xmp(flavour), version="2.0", **options)


PDFUA_XMP = rdf_packet(
    b'<rdf:Description rdf:about="" xmlns:pdfuaid="http://www.aiim.org/pdfua/ns/id/"'
    b' xmlns:dc="http://purl.org/dc/elements/1.1/"><pdfuaid:part>1</pdfuaid:part>'
    b'<dc:title><rdf:Alt><rdf:li xml:lang="x-default">Test</rdf:li></rdf:Alt></dc:title></rdf:Description>'
)


def pdfua_document(
    *,
    lang: Optional[bytes] = b"en",
    marked: bool = True,
    catalog: bytes = b"",
    page: bytes = b"",
    resources: bytes = b"",
    content: bytes = b"",
    tree: bytes = b"",
    kids: bytes = b"",
    document: bytes = b"",
    objects: Sequence[bytes] = (),
    xmp: bytes = PDFUA_XMP,
    **options,
) -> bytes:
    """A conforming tagged PDF/UA-1 document: catalog 1, pages 2, page 3, its
    content 4, the XMP stream 5, the structure tree root 6 and its Document
    element 7, then `objects` from 8. The catalog's /Lang is `lang` (none for
    None) and its /MarkInfo says `marked`; `catalog`, `page`, `resources` and
    `tree` (the root) and `document` (the Document element) are added to
    those dictionaries; `kids` are the Document element's kids."""
    catalog_object = (
        b"<< /Type /Catalog /Pages 2 0 R /Metadata 5 0 R /StructTreeRoot 6 0 R"
        b" /MarkInfo << /Marked %s >> /ViewerPreferences << /DisplayDocTitle true >> %s %s >>"
        % (b"true" if marked else b"false", b"/Lang (" + lang + b")" if lang is not None else b"", catalog)
    )
    return build_pdf(
        [
            catalog_object,
            *_one_page(page, resources, content),
            stream(b"/Type /Metadata /Subtype /XML", xmp),
            b"<< /Type /StructTreeRoot /K 7 0 R " + tree + b" >>",
            b"<< /Type /StructElem /S /Document /P 6 0 R /K [" + kids + b"] " + document + b">>",
            *objects,
        ],
        **options,
    )


def _sfnt(tables: dict) -> bytes:
    """An sfnt file holding `tables` (tag: bytes), in tag order."""
    tags = sorted(tables)
    out = struct.pack(">IHHHH", 0x00010000, len(tags), 0, 0, 0)
    offset = 12 + 16 * len(tags)
    data = b""
    for tag in tags:
        body = tables[tag]
        out += tag + struct.pack(">III", 0, offset + len(data), len(body))
        data += body + b"\0" * (-len(body) % 4)
    return out + data


def truetype_program(cmap_records: Sequence[Tuple[int, int]], glyphs: int = 4) -> bytes:
    """A TrueType program with `glyphs` empty glyphs of width 500 and one cmap
    record per (platform, encoding), all sharing a format 0 subtable that maps
    byte 0x20 + i to glyph 1 + i."""
    head = (
        struct.pack(">IIIIHH", 0x00010000, 0, 0, 0x5F0F3CF5, 0, 1000)
        + bytes(24)
        + struct.pack(">hhhhh", 0, 8, 2, 0, 0)
    )
    mapping = bytearray(256)
    for i in range(min(0x60, glyphs - 1)):
        mapping[0x20 + i] = 1 + i
    cmap = struct.pack(">HH", 0, len(cmap_records))
    for platform, encoding in cmap_records:
        cmap += struct.pack(">HHI", platform, encoding, 4 + 8 * len(cmap_records))
    cmap += struct.pack(">HHH", 0, 262, 0) + bytes(mapping)
    return _sfnt(
        {
            b"head": head,
            b"hhea": struct.pack(">I", 0x00010000) + bytes(30) + struct.pack(">H", glyphs),
            b"maxp": struct.pack(">IH", 0x00005000, glyphs),
            b"hmtx": struct.pack(">Hh", 500, 0) * glyphs,
            b"loca": bytes(2 * glyphs + 2),
            b"glyf": bytes(4),
            b"cmap": cmap,
        }
    )
