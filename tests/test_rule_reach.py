"""Every rule of the validator is reached: some corpus file, or a small
document built here, breaks it under a profile the rule applies to.

A rule is keyed by its family and suffix: the PDF/A rules as "A-SUFFIX"
(PDFA1B-, PDFA1A- and the PDF/A-2, -3 and -4 prefixes alike), the PDF/UA
rules as "UA-SUFFIX" (PDFUA1- and PDFUA2-). For each rule no corpus file breaks, a document starts
from a conforming PDF/A or PDF/UA-1 base and adds one defect.
"""

from __future__ import annotations

import os
import struct
import sys
import zlib
from array import array
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path
from typing import Callable, Dict, List, NamedTuple, Optional, Sequence, Set

import pytest

import lorvex
from pdf_builder import (
    pdfa4_document,
    pdfa4_xmp,
    pdfa_document,
    pdfua_document,
    rdf_packet,
    stream,
    truetype_program,
    write_objects,
)

MANIFEST = Path(__file__).resolve().parents[2] / "shared" / "corpus" / "manifest.tsv"
# The PDF/A-4 and PDF/UA-2 folders.
MANIFEST_PDF2 = MANIFEST.with_name("manifest-pdf2.tsv")


def rule_key(rule_id: str) -> str:
    family, _, suffix = rule_id.partition("-")
    return ("UA-" if family.startswith("PDFUA") else "A-") + suffix


def ref(number: int) -> bytes:
    return b"%d 0 R" % number


# ---------------------------------------------------------------------------
# XMP.

PDFA_ID = b"http://www.aiim.org/pdfa/ns/id/"


def pdfa_xmp(part: int, *descriptions: bytes) -> bytes:
    """The identification of PDF/A-`part` level B, then `descriptions`."""
    identification = (
        b'<rdf:Description rdf:about="" xmlns:pdfaid="' + PDFA_ID + b'"><pdfaid:part>%d</pdfaid:part>'
        b"<pdfaid:conformance>B</pdfaid:conformance></rdf:Description>" % part
    )
    return rdf_packet(identification + b"".join(descriptions))


def foreign_prefix_id(name: bytes, value: bytes) -> bytes:
    """A PDF/A identification property written with a prefix other than pdfaid."""
    return b'<rdf:Description rdf:about="" xmlns:aid="%s"><aid:%s>%s</aid:%s></rdf:Description>' % (
        PDFA_ID,
        name,
        value,
        name,
    )


def extension_schema(container: bytes = b"Bag", extra_field: bytes = b"") -> bytes:
    """An extension schema that declares no property, in a `container` array."""
    return (
        b'<rdf:Description rdf:about="" xmlns:pdfaExtension="http://www.aiim.org/pdfa/ns/extension/"'
        b' xmlns:pdfaSchema="http://www.aiim.org/pdfa/ns/schema#"><pdfaExtension:schemas><rdf:%s>'
        b'<rdf:li rdf:parseType="Resource"><pdfaSchema:schema>Example</pdfaSchema:schema>'
        b"<pdfaSchema:namespaceURI>http://example.com/ns/</pdfaSchema:namespaceURI>"
        b"<pdfaSchema:prefix>ex</pdfaSchema:prefix>%s</rdf:li></rdf:%s></pdfaExtension:schemas></rdf:Description>"
        % (container, extra_field, container)
    )


UA_TITLE_IN_TWO_LANGUAGES = rdf_packet(
    b'<rdf:Description rdf:about="" xmlns:pdfuaid="http://www.aiim.org/pdfua/ns/id/"'
    b' xmlns:dc="http://purl.org/dc/elements/1.1/"><pdfuaid:part>1</pdfuaid:part><dc:title><rdf:Alt>'
    b'<rdf:li xml:lang="en">Test</rdf:li><rdf:li xml:lang="de">Test</rdf:li></rdf:Alt></dc:title></rdf:Description>'
)


# ---------------------------------------------------------------------------
# Colour: the grey output intent that lets content use DeviceGray.


def icc_profile(version: int, space: bytes, components: int) -> bytes:
    """An ICC profile stream: a display profile's header and nothing else."""
    header = struct.pack(">I4sB3x4s4s", 128, b"lcms", version, b"mntr", space) + bytes(108)
    return stream(b"/N %d" % components, header)


def with_gray_output_intent(objects: Sequence[bytes]) -> dict:
    """The `pdfa_document` arguments for `objects` (from 6) followed by the
    profile of a grey output intent."""
    return dict(
        catalog=b"/OutputIntents [<< /Type /OutputIntent /S /GTS_PDFA1 /OutputConditionIdentifier (Gray)"
        b" /DestOutputProfile %s >>]" % ref(6 + len(objects)),
        objects=[*objects, icc_profile(2, b"GRAY", 1)],
    )


def icc_content(profile: bytes) -> bytes:
    """A PDF/A-1b page that fills a path in the ICCBased space of `profile`."""
    return pdfa_document(
        resources=b"/ColorSpace << /CS0 [/ICCBased 6 0 R] >>",
        content=b"/CS0 cs 0 0 0 sc 0 0 10 10 re f",
        objects=[profile],
    )


# ---------------------------------------------------------------------------
# Fonts: the font is resource /F1, object `first`, and what it needs follows.

DESCRIPTOR = (
    b"/Type /FontDescriptor /FontName /T /FontBBox [0 0 1 1] /ItalicAngle 0 /Ascent 1 /Descent 0 /CapHeight 1 /StemV 1"
)
SHOW_SPACE_BANG = b"BT /F1 12 Tf ( !) Tj ET"
SHOW_AB = b"BT /F1 12 Tf (ab) Tj ET"
SHOW_CID_1 = b"BT /F1 12 Tf <0001> Tj ET"


def to_unicode(codespace: bytes, mappings: bytes) -> bytes:
    return stream(
        b"",
        b"/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n1 begincodespacerange "
        + codespace
        + b" endcodespacerange\n"
        + mappings
        + b"\nendcmap CMapName currentdict /CMap defineresource pop end end",
    )


def truetype_font(
    first: int,
    *,
    font: bytes = b"/BaseFont /T /Encoding /WinAnsiEncoding",
    flags: int = 32,
    cmaps: Sequence = ((3, 1),),
    unicode: bool = False,
) -> List[bytes]:
    """A TrueType font for " !", its descriptor, its program and, when
    `unicode`, a ToUnicode map."""
    objects = [
        b"<< /Type /Font /Subtype /TrueType /FirstChar 32 /LastChar 33 /Widths [500 500] /FontDescriptor %s %s >>"
        % (ref(first + 1), font + (b" /ToUnicode " + ref(first + 3) if unicode else b"")),
        b"<< %s /Flags %d /FontFile2 %s >>" % (DESCRIPTOR, flags, ref(first + 2)),
        stream(b"", truetype_program(cmaps)),
    ]
    if unicode:
        objects.append(to_unicode(b"<00> <FF>", b"2 beginbfchar <20> <0020> <21> <0021> endbfchar"))
    return objects


def type3_font(
    first: int,
    *,
    metrics: bytes = b"/FirstChar 97 /LastChar 98 /Widths [500 500]",
    font_type: bytes = b"/Type /Font",
    differences: bytes = b"97 /a /b",
    glyphs: Sequence[bytes] = (b"a", b"b"),
    unicode: bool = True,
) -> List[bytes]:
    """A Type 3 font for "ab" whose `glyphs` share one procedure; the
    procedure and the ToUnicode map follow it."""
    procs = b" ".join(b"/%s %s" % (glyph, ref(first + 1)) for glyph in glyphs)
    return [
        b"<< %s /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [0.001 0 0 0.001 0 0] /Resources << >>"
        b" /CharProcs << %s >> /Encoding << /Type /Encoding /Differences [%s] >> %s %s >>"
        % (font_type, procs, differences, metrics, b"/ToUnicode " + ref(first + 2) if unicode else b""),
        stream(b"", b"500 0 d0"),
        to_unicode(b"<00> <FF>", b"2 beginbfchar <61> <0061> <62> <0062> endbfchar"),
    ]


def type0_font(first: int, *, cmap_entries: Optional[bytes]) -> List[bytes]:
    """A composite font for CID 1 over an embedded TrueType program; its
    /Encoding is an embedded CMap with `cmap_entries`, or absent for None."""
    objects = [
        b"<< /Type /Font /Subtype /Type0 /BaseFont /C /DescendantFonts [%s] /ToUnicode %s %s >>"
        % (ref(first + 1), ref(first + 4), b"/Encoding " + ref(first + 5) if cmap_entries is not None else b""),
        b"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /C /CIDSystemInfo << /Registry (Adobe)"
        b" /Ordering (Identity) /Supplement 0 >> /FontDescriptor %s /CIDToGIDMap /Identity /DW 500 >>" % ref(first + 2),
        b"<< %s /Flags 4 /FontFile2 %s >>" % (DESCRIPTOR, ref(first + 3)),
        stream(b"", truetype_program([(3, 1)])),
        to_unicode(b"<0000> <FFFF>", b"1 beginbfchar <0001> <0061> endbfchar"),
    ]
    if cmap_entries is not None:
        objects.append(
            stream(
                b"/Type /CMap /CMapName /Custom /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity)"
                b" /Supplement 0 >> " + cmap_entries,
                b"/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                b"1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
                b"1 begincidrange <0000> <FFFF> 0 endcidrange\n"
                b"endcmap CMapName currentdict /CMap defineresource pop end end",
            )
        )
    return objects


def pdfa_font(part: int, objects: Sequence[bytes], content: bytes = SHOW_SPACE_BANG) -> bytes:
    return pdfa_document(part, resources=b"/Font << /F1 6 0 R >>", content=content, **with_gray_output_intent(objects))


def pdfua_font(objects: Sequence[bytes], content: bytes = SHOW_SPACE_BANG) -> bytes:
    """The text is an artifact: it needs no structure element."""
    return pdfua_document(
        resources=b"/Font << /F1 8 0 R >>", content=b"/Artifact BMC " + content + b" EMC", objects=objects
    )


# ---------------------------------------------------------------------------
# Graphics states and XObjects.


def extgstate(part: int, entries: bytes, *objects: bytes) -> bytes:
    """A graphics state (object 6) with `entries` set by the content."""
    return pdfa_document(
        part,
        resources=b"/ExtGState << /G0 6 0 R >>",
        content=b"/G0 gs",
        objects=[b"<< /Type /ExtGState " + entries + b" >>", *objects],
    )


def image(entries: bytes, data: bytes = b"\0") -> bytes:
    return stream(b"/Type /XObject /Subtype /Image /Width 1 /Height 1 " + entries, data)


GRAY_8 = b"/ColorSpace /DeviceGray /BitsPerComponent 8 "


def painted_xobject(part: int, *objects: bytes) -> bytes:
    """Object 6 is painted; the others are what it names."""
    return pdfa_document(
        part,
        resources=b"/XObject << /X0 6 0 R >>",
        content=b"q 10 0 0 10 0 0 cm /X0 Do Q",
        **with_gray_output_intent(objects),
    )


def jp2_box(kind: bytes, body: bytes) -> bytes:
    return struct.pack(">I", 8 + len(body)) + kind + body


# A JPEG 2000 image header of one channel with 128 bits per sample.
DEEP_JP2 = jp2_box(b"jp2h", jp2_box(b"ihdr", struct.pack(">IIHBBBB", 1, 1, 1, 0x7F, 7, 0, 0)))


# ---------------------------------------------------------------------------
# Annotations and structure.

APPEARANCE = stream(b"/Type /XObject /Subtype /Form /BBox [0 0 10 10]", b"")
SQUARE = b"/Subtype /Square /AP << /N 7 0 R >>"


def annotation(entries: bytes) -> bytes:
    """An annotation (object 6) with `entries`; object 7 is an appearance."""
    return pdfa_document(
        page=b"/Annots [6 0 R]", objects=[b"<< /Type /Annot /Rect [0 0 10 10] " + entries + b" >>", APPEARANCE]
    )


def pdfua_annotation(subtype: bytes) -> bytes:
    """A visible annotation with a description, tagged as an Annot element."""
    return pdfua_document(
        page=b"/Annots [8 0 R] /Tabs /S",
        tree=b"/ParentTree << /Nums [0 9 0 R] >>",
        kids=b"9 0 R",
        objects=[
            b"<< /Type /Annot /Subtype /%s /Rect [0 0 10 10] /F 4 /Contents (mark) /StructParent 0 >>" % subtype,
            b"<< /Type /StructElem /S /Annot /P 7 0 R /Pg 3 0 R /K << /Type /OBJR /Obj 8 0 R >> >>",
        ],
    )


# ---------------------------------------------------------------------------
# PDF/UA-2 documents.

PDFUA2_XMP = rdf_packet(
    b'<rdf:Description rdf:about="" xmlns:pdfuaid="http://www.aiim.org/pdfua/ns/id/"'
    b' xmlns:dc="http://purl.org/dc/elements/1.1/"><pdfuaid:part>2</pdfuaid:part><pdfuaid:rev>2024</pdfuaid:rev>'
    b'<dc:title><rdf:Alt><rdf:li xml:lang="x-default">Test</rdf:li></rdf:Alt></dc:title></rdf:Description>'
)


def pdfua2_document(*, objects: Sequence[bytes] = (), tree: bytes = b"", **options) -> bytes:
    """The PDF/UA-1 base document declared as PDF/UA-2 in a PDF 2.0 file, its
    Document element in the PDF 2.0 namespace (the object after `objects`)."""
    namespace = 8 + len(objects)
    return pdfua_document(
        xmp=PDFUA2_XMP,
        version="2.0",
        objects=[*objects, b"<< /Type /Namespace /NS (http://iso.org/pdf2/ssn) >>"],
        document=b"/NS %d 0 R" % namespace,
        tree=tree + b" /Namespaces [%d 0 R]" % namespace,
        **options,
    )


def ua2_annotations(*annotations, element: bytes = b"Annot", page: bytes = b"/Tabs /S", **options) -> bytes:
    """A PDF/UA-2 document with the `annotations` (dictionary entries, object
    8 on) on its page, each tagged in an element of its own (objects after
    them) of type `element`, or the type paired with the entries, unless the
    entries start with "untagged"."""
    count = len(annotations)
    objects: List[bytes] = []
    elements: List[bytes] = []
    nums: List[bytes] = []
    for i, annotation in enumerate(annotations):
        entries, kind = annotation if isinstance(annotation, tuple) else (annotation, element)
        tagged = not entries.startswith(b"untagged")
        entries = entries.removeprefix(b"untagged")
        number = 8 + count + len(elements)
        key = b" /StructParent %d" % i if tagged else b""
        objects.append(b"<< /Type /Annot /Rect [0 0 10 10] %s%s >>" % (entries, key))
        if tagged:
            elements.append(
                b"<< /Type /StructElem /S /%s /P 7 0 R /Pg 3 0 R /K << /Type /OBJR /Obj %d 0 R >> >>" % (kind, 8 + i)
            )
            nums.append(b"%d %d 0 R" % (i, number))
    return pdfua2_document(
        page=b"/Annots [%s] %s" % (b" ".join(ref(8 + i) for i in range(count)), page),
        tree=b"/ParentTree << /Nums [%s] >>" % b" ".join(nums),
        kids=b" ".join(ref(8 + count + i) for i in range(len(elements))),
        objects=objects + elements,
        **options,
    )


def ua2_shared_element(*annotations: bytes) -> bytes:
    """Link `annotations` (entries, objects 8 on) tagged in one Link element."""
    count = len(annotations)
    element = 8 + count
    return pdfua2_document(
        page=b"/Annots [%s] /Tabs /S" % b" ".join(ref(8 + i) for i in range(count)),
        tree=b"/ParentTree << /Nums [%s] >>" % b" ".join(b"%d %s" % (i, ref(element)) for i in range(count)),
        kids=ref(element),
        objects=[
            *(
                b"<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /StructParent %d %s >>" % (i, a)
                for i, a in enumerate(annotations)
            ),
            b"<< /Type /StructElem /S /Link /P 7 0 R /Pg 3 0 R /K [%s] >>"
            % b" ".join(b"<< /Type /OBJR /Obj %s >>" % ref(8 + i) for i in range(count)),
        ],
    )


PUA = b"<FEFFE000>"


class Element(NamedTuple):
    kind: bytes
    kids: tuple
    entries: bytes
    content: bytes = b""  # kids written before the elements (MCIDs, ...)


def el(kind: bytes, *kids: Element, entries: bytes = b"", content: bytes = b"") -> Element:
    return Element(kind, kids, entries, content)


ROW = el(b"TR", el(b"TD"))


def place_elements(elements: Sequence[Element], objects: List[bytes]) -> bytes:
    """Appends `elements` and their kids to `objects` (object 8 is the first
    of the list) in pre-order, as kids of the Document element (7); returns
    the references of `elements`."""

    def place(element: Element, parent: int) -> bytes:
        number = 8 + len(objects)
        objects.append(b"")
        kids = b" ".join([element.content] + [place(kid, number) for kid in element.kids])
        objects[number - 8] = b"<< /Type /StructElem /S /%s /P %s /K [%s] %s >>" % (
            element.kind,
            ref(parent),
            kids,
            element.entries,
        )
        return ref(number)

    return b" ".join(place(element, 7) for element in elements)


def tagged(*elements: Element, lang: Optional[bytes] = b"en") -> bytes:
    """A PDF/UA-1 document whose Document element holds `elements`,
    numbered from object 8 in pre-order."""
    objects: List[bytes] = []
    kids = place_elements(elements, objects)
    return pdfua_document(lang=lang, kids=kids, objects=objects)


PDF2_NAMESPACE = b"8 0 R"


def tagged_ua2(*elements: Element, first_kids: bytes = b"") -> bytes:
    """A PDF/UA-2 document whose Document element, in the PDF 2.0 namespace
    (object 8), holds `first_kids` (content items) and `elements`, numbered
    from object 9 in pre-order."""
    objects: List[bytes] = [b"<< /Type /Namespace /NS (http://iso.org/pdf2/ssn) >>"]
    kids = place_elements(elements, objects)
    return pdfua_document(
        kids=first_kids + b" " + kids,
        document=b"/NS " + PDF2_NAMESPACE,
        tree=b"/Namespaces [8 0 R]",
        objects=objects,
        xmp=PDFUA2_XMP,
        version="2.0",
    )


IN_PDF2 = b"/NS " + PDF2_NAMESPACE


# ---------------------------------------------------------------------------
# Catalog features, embedded files and signatures.


def optional_content(part: int, properties: bytes) -> bytes:
    """Optional content with one group (object 6) and `properties`."""
    return pdfa_document(
        part,
        catalog=b"/OCProperties << /OCGs [6 0 R] " + properties + b" >>",
        objects=[b"<< /Type /OCG /Name (Layer) >>"],
        version="1.5",
    )


def embedded_file(part: int, filespec: bytes, file: bytes, catalog: bytes = b"") -> bytes:
    """An EmbeddedFiles name tree holding file specification 6, with
    `filespec` entries, of file 7, with `file` entries."""
    return pdfa_document(
        part,
        catalog=b"/Names << /EmbeddedFiles << /Names [(a.txt) 6 0 R] >> >> " + catalog,
        objects=[
            b"<< /Type /Filespec /EF << /F 7 0 R >> " + filespec + b" >>",
            stream(b"/Type /EmbeddedFile " + file, b"text"),
        ],
        version="1.7",
    )


def der(tag: int, *children: bytes) -> bytes:
    body = b"".join(children)
    assert len(body) < 128
    return bytes([tag, len(body)]) + body


def signed_data(*fields: bytes) -> bytes:
    """A PKCS#7 ContentInfo holding a SignedData of `fields`."""
    return der(0x30, bytes.fromhex("06092a864886f70d010702"), der(0xA0, der(0x30, *fields)))


VERSION_1 = der(0x02, b"\x01")


def signature(contents: bytes, byte_range: bytes = b"[0 0 0 1000000000]") -> bytes:
    """A PDF/A-2b document holding a signature dictionary; the default byte
    range covers any file."""
    entries = b"/ByteRange %s /Contents <%s>" % (byte_range, contents.hex().encode())
    return pdfa_document(2, objects=[b"<< /Type /Sig /Filter /Adobe.PPKLite " + entries + b" >>"])


DYNAMIC_XFA = (
    b"<xdp:xdp xmlns:xdp='http://ns.adobe.com/xdp/'><config><acrobat><acrobat7>"
    b"<dynamicRender>required</dynamicRender></acrobat7></acrobat></config></xdp:xdp>"
)


def many_objects(count: int) -> bytes:
    """A PDF/A-2b document whose object stream (6) holds `count` objects, all
    the integer 0, found through a cross-reference stream."""
    first = 7
    header = b" ".join(b"%d %d" % (first + i, 2 * i) for i in range(count)) + b"\n"
    direct = [
        b"<< /Type /Catalog /Pages 2 0 R /Metadata 5 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << >> /Contents 4 0 R >>",
        stream(b"", b""),
        stream(b"/Type /Metadata /Subtype /XML", pdfa_xmp(2)),
        stream(
            b"/Type /ObjStm /N %d /First %d /Filter /FlateDecode" % (count, len(header)),
            zlib.compress(header + b"0 " * count, 1),
        ),
    ]
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = write_objects(out, direct)
    xref_at = len(out)
    # Entries of nine bytes: the type, the offset or object stream, the
    # generation or index; those of the object stream are laid out by slices.
    indexes = array("I", range(count))
    if sys.byteorder == "little":
        indexes.byteswap()
    index_bytes = indexes.tobytes()
    in_stream = bytearray(9 * count)
    in_stream[0::9] = b"\x02" * count
    in_stream[4::9] = b"\x06" * count
    for k in range(4):
        in_stream[5 + k :: 9] = index_bytes[k::4]
    in_file = [struct.pack(">BII", 1, offset, 0) for offset in offsets]
    entries = struct.pack(">BII", 0, 0, 0xFFFFFFFF) + b"".join(in_file) + in_stream + struct.pack(">BII", 1, xref_at, 0)
    size = first + count + 1
    xref = stream(
        b"/Type /XRef /Size %d /W [1 4 4] /Root 1 0 R /ID [<00> <00>] /Filter /FlateDecode" % size,
        zlib.compress(entries, 1),
    )
    out += b"%d 0 obj\n" % (size - 1) + xref + b"\nendobj\nstartxref\n%d\n%%%%EOF\n" % xref_at
    return bytes(out)


# ---------------------------------------------------------------------------
# One document per rule that no corpus file breaks.


class Case(NamedTuple):
    rule: str  # as the profile's reports print it
    profile: str
    build: Callable[[], bytes]
    limits: Optional[lorvex.SafetyLimits] = None


CASES = [
    Case("PDFA4-CONTENT-UNDEFINED-RESOURCE-001", "4", lambda: pdfa4_document(content=b"/GS0 gs")),
    Case("PDFA4F-NAMES-EMBEDDED-FILES-001", "4f", lambda: pdfa4_document("F")),
    Case(
        "PDFA4E-3D-STREAM-SUBTYPE-001",
        "4e",
        lambda: pdfa4_document(
            "E",
            page=b"/Annots [6 0 R]",
            objects=[
                b"<< /Type /Annot /Subtype /3D /Rect [0 0 0 0] /F 4 /3DD 7 0 R >>",
                stream(b"/Type /3D /Subtype /VRML", b""),
            ],
        ),
    ),
    Case(
        "PDFA2B-FONT-SUBTYPE-001",
        "2b",
        lambda: pdfa_document(
            2,
            resources=b"/Font << /F1 6 0 R >>",
            content=b"BT /F1 12 Tf (a) Tj ET",
            objects=[b"<< /Type /Font /Subtype /Type9 /BaseFont /X >>"],
        ),
    ),
    # File structure, stream filters and signatures.
    Case("PDFA1B-ARRAY-LENGTH-001", "1b", lambda: pdfa_document(objects=[b"[" + b"0 " * 8192 + b"]"])),
    Case("PDFA1B-POST-EOF-DATA-001", "1b", lambda: pdfa_document() + b"trailing bytes\n"),
    Case("PDFUA1-HEADER-001", "ua1", lambda: pdfua_document(version="2.0")),
    Case(
        "PDFUA1-ENCRYPTION-P-001",
        "ua1",
        lambda: pdfua_document(
            objects=[b"<< /Filter /Standard /V 1 /R 2 /O <%s> /U <%s> /P -516 >>" % (b"00" * 32, b"00" * 32)],
            trailer_extra=b" /Encrypt 8 0 R",
        ),
    ),
    Case(
        "PDFA2B-STREAM-FILTER-001",
        "2b",
        lambda: pdfa_document(2, objects=[stream(b"/Filter /LZWDecode", b"\x80\x0b\x60\x50\x22\x0c\x0c\x85\x01")]),
    ),
    Case("PDFA2B-SIGNATURE-BYTERANGE-001", "2b", lambda: signature(b"", b"[0 10 20 10]")),
    Case("PDFA2B-SIGNATURE-CERTIFICATE-001", "2b", lambda: signature(signed_data(VERSION_1, der(0x31, der(0x30))))),
    Case("PDFA2B-SIGNATURE-SIGNER-COUNT-001", "2b", lambda: signature(signed_data(VERSION_1, der(0xA0), der(0x31)))),
    # Metadata.
    Case("PDFA1B-CATALOG-001", "1b", lambda: pdfa_document(root=2)),
    Case(
        "PDFA1B-METADATA-FILTER-001",
        "1b",
        lambda: pdfa_document(
            metadata=stream(b"/Type /Metadata /Subtype /XML /Filter /FlateDecode", zlib.compress(pdfa_xmp(1)))
        ),
    ),
    Case("PDFA1B-XMP-001", "1b", lambda: pdfa_document(xmp=b"<x:xmpmeta xmlns:x='adobe:ns:meta/'><unclosed>")),
    Case("PDFA2B-XMP-ENCODING-001", "2b", lambda: pdfa_document(2, xmp=pdfa_xmp(2).decode().encode("utf-16-be"))),
    Case(
        "PDFA1B-XMP-PACKET-BYTES-001",
        "1b",
        lambda: pdfa_document(xmp=pdfa_xmp(1).replace(b"?>", b' bytes="4096"?>', 1)),
    ),
    Case("PDFA1B-ID-AMD-PREFIX-001", "1b", lambda: pdfa_document(xmp=pdfa_xmp(1, foreign_prefix_id(b"amd", b"1")))),
    # The PDF 2.0 identity of PDF/A-4.
    Case("PDFA4-ID-REV-001", "4", lambda: pdfa4_document(xmp=pdfa4_xmp(rev=b"20"))),
    Case(
        "PDFA4E-ID-REV-PREFIX-001",
        "4e",
        lambda: pdfa4_document(xmp=pdfa4_xmp("E", rev=None, extra=foreign_prefix_id(b"rev", b"2020"))),
    ),
    Case("PDFA4-INFO-PIECE-INFO-001", "4", lambda: pdfa4_document(objects=[b"<< >>"], trailer_extra=b" /Info 6 0 R")),
    Case(
        "PDFA4-INFO-MOD-DATE-001",
        "4",
        lambda: pdfa4_document(
            catalog=b"/PieceInfo << >>", objects=[b"<< /Title (T) >>"], trailer_extra=b" /Info 6 0 R"
        ),
    ),
    Case("PDFA4F-CATALOG-VERSION-001", "4f", lambda: pdfa4_document("F", catalog=b"/Version /1.7")),
    Case(
        "PDFA2B-ID-CORR-PREFIX-001",
        "2b",
        lambda: pdfa_document(2, xmp=pdfa_xmp(2, foreign_prefix_id(b"corr", b"1"))),
    ),
    Case(
        "PDFA1B-XMP-EXTENSION-CONTAINER-001",
        "1b",
        lambda: pdfa_document(xmp=pdfa_xmp(1, extension_schema(container=b"Seq"))),
    ),
    Case(
        "PDFA1B-XMP-EXTENSION-FIELDS-001",
        "1b",
        lambda: pdfa_document(xmp=pdfa_xmp(1, extension_schema(extra_field=b"<pdfaSchema:note>x</pdfaSchema:note>"))),
    ),
    Case("PDFUA1-METADATA-LANGUAGE-001", "ua1", lambda: pdfua_document(lang=None, xmp=UA_TITLE_IN_TWO_LANGUAGES)),
    # Colour, graphics states and XObjects.
    Case("PDFA1B-ICCBASED-001", "1b", lambda: icc_content(icc_profile(9, b"RGB ", 3))),
    Case("PDFA1B-ICCBASED-COMPONENTS-001", "1b", lambda: icc_content(icc_profile(2, b"RGB ", 1))),
    Case(
        "PDFA1B-DEVICEN-COMPONENTS-001",
        "1b",
        lambda: pdfa_document(
            objects=[
                b"[/DeviceN [/A /B /C /D /E /F /G /H /I] /DeviceGray 7 0 R]",
                b"<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>",
            ]
        ),
    ),
    Case(
        "PDFA2B-OUTPUTINTENT-PROFILE-REF-001",
        "2b",
        lambda: pdfa_document(
            2,
            catalog=b"/OutputIntents [<< /Type /OutputIntent /S /GTS_PDFX /OutputConditionIdentifier (X)"
            b" /DestOutputProfileRef << /URLs [] >> >>]",
        ),
    ),
    Case(
        "PDFA4-ICCBASED-CMYK-OUTPUT-PROFILE-001",
        "4",
        lambda: pdfa_document(
            4,
            catalog=b"/OutputIntents [<< /Type /OutputIntent /S /GTS_PDFA1 /OutputConditionIdentifier (CMYK)"
            b" /DestOutputProfile 6 0 R >>]",
            resources=b"/ColorSpace << /CS0 [/ICCBased 6 0 R] >>",
            content=b"/CS0 cs 0 0 0 1 sc 0 0 10 10 re f",
            objects=[icc_profile(4, b"CMYK", 4)],
        ),
    ),
    Case(
        "PDFA1B-EXTGSTATE-SMASK-001",
        "1b",
        lambda: extgstate(1, b"/SMask << /Type /Mask /S /Luminosity /G 7 0 R >>", APPEARANCE),
    ),
    Case("PDFA1B-EXTGSTATE-STROKE-ALPHA-001", "1b", lambda: extgstate(1, b"/CA 0.5")),
    Case("PDFA1B-EXTGSTATE-FILL-ALPHA-001", "1b", lambda: extgstate(1, b"/ca 0.5")),
    Case("PDFA2B-EXTGSTATE-HTP-001", "2b", lambda: extgstate(2, b"/HTP [0 0]")),
    Case("PDFA1B-XOBJECT-SMASK-001", "1b", lambda: painted_xobject(1, image(GRAY_8 + b"/SMask 7 0 R"), image(GRAY_8))),
    Case(
        "PDFA1B-IMAGE-BPC-001",
        "1b",
        lambda: painted_xobject(1, image(b"/ColorSpace /DeviceGray /BitsPerComponent 16", b"\0\0")),
    ),
    Case(
        "PDFA1B-IMAGE-MASK-BPC-001",
        "1b",
        lambda: painted_xobject(1, image(GRAY_8 + b"/Mask 7 0 R"), image(b"/ImageMask true /BitsPerComponent 2")),
    ),
    Case(
        "PDFA1B-FORM-REFERENCE-001",
        "1b",
        lambda: painted_xobject(
            1, stream(b"/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Ref << /F (other.pdf) /Page 0 >>", b"")
        ),
    ),
    Case("PDFA2B-JPEG2000-BIT-DEPTH-001", "2b", lambda: painted_xobject(2, image(b"/Filter /JPXDecode", DEEP_JP2))),
    # Fonts.
    Case("PDFA1B-FONT-TYPE-001", "1b", lambda: pdfa_font(1, type3_font(6, font_type=b""), SHOW_AB)),
    Case("PDFA1B-FONT-BASEFONT-001", "1b", lambda: pdfa_font(1, truetype_font(6, font=b"/Encoding /WinAnsiEncoding"))),
    Case(
        "PDFA1B-FONT-FIRSTCHAR-001",
        "1b",
        lambda: pdfa_font(1, type3_font(6, metrics=b"/LastChar 98 /Widths [500 500]"), SHOW_AB),
    ),
    Case(
        "PDFA1B-FONT-LASTCHAR-001",
        "1b",
        lambda: pdfa_font(1, type3_font(6, metrics=b"/FirstChar 97 /Widths [500 500]"), SHOW_AB),
    ),
    Case(
        "PDFA1B-FONT-WIDTHS-001",
        "1b",
        lambda: pdfa_font(1, type3_font(6, metrics=b"/FirstChar 97 /LastChar 98 /Widths [500]"), SHOW_AB),
    ),
    Case(
        "PDFA1B-FONT-FILE-SUBTYPE-001",
        "1b",
        lambda: pdfa_font(
            1,
            [
                b"<< /Type /Font /Subtype /Type1 /BaseFont /T /FirstChar 32 /LastChar 33 /Widths [500 500]"
                b" /FontDescriptor 7 0 R >>",
                b"<< %s /Flags 32 /FontFile3 8 0 R >>" % DESCRIPTOR,
                stream(b"/Subtype /OpenType", truetype_program([(3, 1)])),
            ],
        ),
    ),
    Case(
        "PDFA1B-TRUETYPE-SYMBOLIC-CMAP-001",
        "1b",
        lambda: pdfa_font(1, truetype_font(6, font=b"/BaseFont /T", flags=4, cmaps=[(1, 0), (3, 0)])),
    ),
    # The program maps no character code for the shown bytes: its glyphs are
    # reported missing as well.
    Case("PDFA2B-TRUETYPE-NONSYMBOLIC-CMAP-001", "2b", lambda: pdfa_font(2, truetype_font(6, cmaps=[(3, 0)]))),
    Case("PDFA2B-CMAP-EMBEDDING-001", "2b", lambda: pdfa_font(2, type0_font(6, cmap_entries=None), SHOW_CID_1)),
    Case("PDFUA1-TRUETYPE-NONSYMBOLIC-CMAP-001", "ua1", lambda: pdfua_font(truetype_font(8, cmaps=[(3, 0)]))),
    Case(
        "PDFUA1-TRUETYPE-SYMBOLIC-CMAP-001",
        "ua1",
        lambda: pdfua_font(truetype_font(8, font=b"/BaseFont /T", flags=4, cmaps=[(1, 0), (3, 1)], unicode=True)),
    ),
    Case(
        "PDFUA1-TRUETYPE-SYMBOLIC-ENCODING-001",
        "ua1",
        lambda: pdfua_font(truetype_font(8, flags=4, cmaps=[(3, 0)])),
    ),
    Case("PDFUA1-FONT-UNICODE-MAPPING-001", "ua1", lambda: pdfua_font(type3_font(8, unicode=False), SHOW_AB)),
    Case("PDFUA1-FONT-GLYPH-PRESENCE-001", "ua1", lambda: pdfua_font(type3_font(8, glyphs=[b"a"]), SHOW_AB)),
    Case(
        "PDFUA1-NOTDEF-GLYPH-001",
        "ua1",
        lambda: pdfua_font(type3_font(8, differences=b"97 /a /.notdef", glyphs=[b"a", b".notdef"]), SHOW_AB),
    ),
    Case(
        "PDFUA1-CMAP-REFERENCE-001",
        "ua1",
        lambda: pdfua_font(type0_font(8, cmap_entries=b"/UseCMap /Undefined-H"), SHOW_CID_1),
    ),
    # Structure.
    Case(
        "PDFA2A-STRUCT-TREE-ROLE-MAP-STANDARD-001",
        "2a",
        lambda: pdfa_document(
            2,
            "A",
            catalog=b"/MarkInfo << /Marked true >> /Lang (en) /StructTreeRoot 6 0 R",
            objects=[
                b"<< /Type /StructTreeRoot /K 7 0 R /RoleMap << /P /H1 >> >>",
                b"<< /Type /StructElem /S /Document /P 6 0 R /K [] >>",
            ],
        ),
    ),
    Case(
        "PDFUA1-TAGGED-DOCUMENT-001",
        "ua1",
        lambda: pdfua_document(marked=False),
    ),
    Case(
        "PDFUA1-STRUCT-ELEMENT-PARENT-001",
        "ua1",
        lambda: pdfua_document(kids=b"8 0 R", objects=[b"<< /Type /StructElem /S /P >>"]),
    ),
    Case(
        "PDFUA1-ACTUAL-TEXT-LANGUAGE-001",
        "ua1",
        lambda: tagged(el(b"Span", entries=b"/ActualText (x)"), lang=None),
    ),
    Case("PDFUA1-ALT-TEXT-LANGUAGE-001", "ua1", lambda: tagged(el(b"Span", entries=b"/Alt (x)"), lang=None)),
    Case("PDFUA1-FORM-CHILDREN-001", "ua1", lambda: tagged(el(b"Form"))),
    Case("PDFUA1-HEADING-CHILD-COUNT-001", "ua1", lambda: tagged(el(b"H"), el(b"H"))),
    # The overlapping cell also leaves the rows and columns unequal.
    Case(
        "PDFUA1-TABLE-CELL-INTERSECTION-001",
        "ua1",
        lambda: tagged(
            el(
                b"Table",
                el(b"TR", el(b"TD"), el(b"TD", entries=b"/A << /O /Table /RowSpan 2 >>")),
                el(b"TR", el(b"TD", entries=b"/A << /O /Table /ColSpan 2 >>")),
            )
        ),
    ),
    Case(
        "PDFUA1-TABLE-TFOOT-COUNT-001",
        "ua1",
        lambda: tagged(el(b"Table", el(b"TBody", ROW), el(b"TFoot", ROW), el(b"TFoot", ROW))),
    ),
    Case("PDFUA1-TABLE-TFOOT-TBODY-001", "ua1", lambda: tagged(el(b"Table", el(b"TFoot", ROW)))),
    Case("PDFUA1-TFOOT-KIDS-001", "ua1", lambda: tagged(el(b"Table", el(b"TBody", ROW), el(b"TFoot", el(b"P"))))),
    # Annotations, actions and forms.
    Case("PDFA1B-ANNOTATION-COLOR-001", "1b", lambda: annotation(SQUARE + b" /F 4 /C [1 0 0]")),
    Case("PDFA1B-ANNOTATION-FLAGS-001", "1b", lambda: annotation(SQUARE + b" /F 6")),
    Case("PDFA1B-ANNOTATION-OPACITY-001", "1b", lambda: annotation(SQUARE + b" /F 4 /CA 0.5")),
    Case(
        "PDFA1B-ANNOTATION-NORMAL-APPEARANCE-001",
        "1b",
        lambda: annotation(b"/Subtype /Square /F 4 /AP << /N << >> >>"),
    ),
    Case(
        "PDFA1B-WIDGET-ADDITIONAL-ACTIONS-001",
        "1b",
        lambda: annotation(b"/Subtype /Widget /F 4 /AP << /N 7 0 R >> /AA << >>"),
    ),
    Case(
        "PDFA1B-FIELD-ADDITIONAL-ACTIONS-001",
        "1b",
        lambda: pdfa_document(catalog=b"/AcroForm << /Fields [6 0 R] >>", objects=[b"<< /FT /Tx /T (f) /AA << >> >>"]),
    ),
    Case("PDFUA1-TRAPNET-ANNOTATION-001", "ua1", lambda: pdfua_annotation(b"TrapNet")),
    Case("PDFUA1-PRINTER-MARK-ARTIFACT-001", "ua1", lambda: pdfua_annotation(b"PrinterMark")),
    Case(
        "PDFUA1-DYNAMIC-XFA-001",
        "ua1",
        lambda: pdfua_document(catalog=b"/AcroForm << /Fields [] /XFA 8 0 R >>", objects=[stream(b"", DYNAMIC_XFA)]),
    ),
    Case(
        "PDFUA1-FORM-FIELD-TU-LANGUAGE-001",
        "ua1",
        lambda: pdfua_document(
            lang=None, catalog=b"/AcroForm << /Fields [8 0 R] >>", objects=[b"<< /FT /Tx /T (f) /TU (Name) >>"]
        ),
    ),
    # Catalog features, optional content and embedded files.
    Case("PDFA2B-CATALOG-REQUIREMENTS-001", "2b", lambda: pdfa_document(2, catalog=b"/Requirements []")),
    Case(
        "PDFA2B-ALTERNATE-PRESENTATIONS-001",
        "2b",
        lambda: pdfa_document(2, catalog=b"/Names << /AlternatePresentations << /Names [] >> >>"),
    ),
    Case("PDFA2B-PRES-STEPS-001", "2b", lambda: pdfa_document(2, page=b"/PresSteps << >>")),
    Case("PDFA1B-OPTIONAL-CONTENT-001", "1b", lambda: optional_content(1, b"/D << /Name (Default) >>")),
    Case("PDFA2B-OPTIONAL-CONTENT-NAME-001", "2b", lambda: optional_content(2, b"/D << >>")),
    Case(
        "PDFA2B-OPTIONAL-CONTENT-DUPLICATE-NAME-001",
        "2b",
        lambda: optional_content(2, b"/D << /Name (Default) >> /Configs [<< /Name (Default) >>]"),
    ),
    Case("PDFA2B-OPTIONAL-CONTENT-ORDER-001", "2b", lambda: optional_content(2, b"/D << /Name (Default) /Order [] >>")),
    Case("PDFA2B-OPTIONAL-CONTENT-AS-001", "2b", lambda: optional_content(2, b"/D << /Name (Default) /AS [] >>")),
    Case(
        "PDFA1B-NAMES-EMBEDDED-FILES-001",
        "1b",
        lambda: pdfa_document(catalog=b"/Names << /EmbeddedFiles << /Names [] >> >>"),
    ),
    # Under PDF/A-1 the name tree that holds the file is itself a failure.
    Case("PDFA1B-FILE-SPEC-EMBEDDED-FILE-001", "1b", lambda: embedded_file(1, b"/F (a.txt)", b"")),
    Case(
        "PDFA2B-EMBEDDED-FILE-PDFA-001",
        "2b",
        lambda: embedded_file(2, b"/F (a.txt) /UF (a.txt)", b"/Subtype /text#2Fplain"),
    ),
    Case(
        "PDFA3B-EMBEDDED-FILE-MIME-001",
        "3b",
        lambda: embedded_file(3, b"/F (a.txt) /UF (a.txt) /AFRelationship /Data", b"", b"/AF [6 0 R]"),
    ),
    Case(
        "PDFA3B-FILE-SPEC-F-AND-UF-001",
        "3b",
        lambda: embedded_file(3, b"/F (a.txt) /AFRelationship /Data", b"/Subtype /text#2Fplain", b"/AF [6 0 R]"),
    ),
    # PDF/UA-2 annotations, forms and destinations.
    Case(
        "PDFUA2-ANNOTATION-INVISIBLE-ARTIFACT-001",
        "ua2",
        lambda: ua2_annotations(b"/Subtype /Square /F 1 /Contents (a)"),
    ),
    Case(
        "PDFUA2-ANNOTATION-NOVIEW-ARTIFACT-001", "ua2", lambda: ua2_annotations(b"/Subtype /Square /F 32 /Contents (a)")
    ),
    Case(
        "PDFUA2-WIDGET-ZERO-SIZE-ARTIFACT-001",
        "ua2",
        lambda: ua2_annotations(b"/Subtype /Widget /Rect [5 5 5 5] /Contents (a)", element=b"Form"),
    ),
    Case("PDFUA2-POPUP-STRUCTURE-001", "ua2", lambda: ua2_annotations(b"/Subtype /Popup")),
    Case("PDFUA2-WATERMARK-ANNOT-TAG-001", "ua2", lambda: ua2_annotations(b"/Subtype /Watermark", element=b"P")),
    Case(
        "PDFUA2-LINK-TARGETS-001",
        "ua2",
        lambda: ua2_shared_element(
            b"/Contents (a) /A << /S /URI /URI (http://a.example) >>",
            b"/Contents (b) /A << /S /URI /URI (http://b.example) >>",
        ),
    ),
    Case("PDFUA2-STAMP-CONTENTS-001", "ua2", lambda: ua2_annotations(b"/Subtype /Stamp")),
    Case("PDFUA2-ANNOTATION-CONTENTS-001", "ua2", lambda: ua2_annotations(b"/Subtype /Ink")),
    Case("PDFUA2-SOUND-MOVIE-ANNOTATION-001", "ua2", lambda: ua2_annotations(b"/Subtype /Sound /Contents (a)")),
    Case(
        "PDFUA2-ANNOTATION-CONTENTS-EQUAL-ALT-001",
        "ua2",
        lambda: ua2_annotations(b"/Subtype /Square /Contents (a)", element=b"Annot /Alt (b)"),
    ),
    Case(
        "PDFUA2-RICH-TEXT-CONTENTS-001",
        "ua2",
        lambda: ua2_annotations(b"/Subtype /Square /Contents (a) /RC (<body><p>b</p></body>)"),
    ),
    Case(
        "PDFUA2-FILE-ATTACHMENT-AF-RELATIONSHIP-001",
        "ua2",
        lambda: ua2_annotations(b"/Subtype /FileAttachment /Contents (a) /FS << /Type /Filespec /F (a) /UF (a) >>"),
    ),
    Case(
        "PDFUA2-WIDGET-AA-CONTENTS-001",
        "ua2",
        lambda: ua2_annotations(b"/Subtype /Widget /FT /Btn /T (b) /AA << >>", element=b"Form"),
    ),
    Case(
        "PDFUA2-TEXT-FIELD-RV-001",
        "ua2",
        lambda: ua2_annotations(
            b"/Subtype /Widget /FT /Tx /T (t) /Contents (t) /V (a) /RV (<p>b</p>)", element=b"Form"
        ),
    ),
    Case(
        "PDFUA2-STRUCTURE-DESTINATION-001",
        "ua2",
        lambda: ua2_annotations(b"/Subtype /Link /Contents (a) /Dest [3 0 R /Fit]", element=b"Link"),
    ),
    Case(
        "PDFUA2-GOTO-SD-001",
        "ua2",
        lambda: ua2_annotations(b"/Subtype /Link /Contents (a) /A << /S /GoTo /D [3 0 R /Fit] >>", element=b"Link"),
    ),
    # The PDF/UA-1 rules PDF/UA-2 reads otherwise.
    Case(
        "PDFUA2-FORM-CHILDREN-001",
        "ua2",
        lambda: pdfua2_document(
            page=b"/Annots [8 0 R 9 0 R] /Tabs /S",
            tree=b"/ParentTree << /Nums [0 10 0 R 1 10 0 R] >>",
            kids=b"10 0 R",
            objects=[
                b"<< /Type /Annot /Subtype /Widget /Rect [0 0 9 9] /Contents (a) /StructParent 0 >>",
                b"<< /Type /Annot /Subtype /Widget /Rect [0 0 9 9] /Contents (b) /StructParent 1 >>",
                b"<< /Type /StructElem /S /Form /P 7 0 R"
                b" /K [<< /Type /OBJR /Obj 8 0 R >> << /Type /OBJR /Obj 9 0 R >>] >>",
            ],
        ),
    ),
    Case("PDFUA2-PAGE-TABS-001", "ua2", lambda: ua2_annotations(b"/Subtype /Square /Contents (a)", page=b"/Tabs /R")),
    Case("PDFUA2-ANNOTATION-ANNOT-TAG-001", "ua2", lambda: ua2_annotations(b"untagged/Subtype /Square /Contents (a)")),
    Case(
        "PDFUA2-LINK-LINK-TAG-001", "ua2", lambda: ua2_annotations(b"/Subtype /Link /F 2 /Contents (a)", element=b"P")
    ),
    Case("PDFUA2-TRAPNET-ANNOTATION-001", "ua2", lambda: ua2_annotations(b"untagged/Subtype /TrapNet /F 2")),
    Case("PDFUA2-PRINTER-MARK-ARTIFACT-001", "ua2", lambda: ua2_annotations(b"/Subtype /PrinterMark /F 2")),
    Case(
        "PDFUA2-FORM-FIELD-TU-ALT-001",
        "ua2",
        lambda: ua2_annotations(b"/Subtype /Widget /FT /Btn /T (b) /TU (b)", element=b"Form"),
    ),
    Case("PDFUA2-WIDGET-FORM-TAG-001", "ua2", lambda: ua2_annotations(b"/Subtype /Widget /Contents (a)", element=b"P")),
    Case(
        "PDFUA2-DYNAMIC-XFA-001",
        "ua2",
        lambda: pdfua2_document(catalog=b"/AcroForm << /Fields [] /XFA 8 0 R >>", objects=[stream(b"", b"<xdp/>")]),
    ),
    Case(
        "PDFUA2-OPTIONAL-CONTENT-NAME-001",
        "ua2",
        lambda: pdfua2_document(
            catalog=b"/OCProperties << /OCGs [8 0 R] /D << >> /Configs [<< /Name (Other) >>] >>",
            objects=[b"<< /Type /OCG /Name (Layer) >>"],
        ),
    ),
    # PDF/UA-2 text.
    Case("PDFUA2-CATALOG-LANGUAGE-001", "ua2", lambda: pdfua2_document(lang=b"")),
    Case(
        "PDFUA2-ACTUAL-TEXT-PUA-001",
        "ua2",
        lambda: pdfua2_document(
            kids=b"8 0 R", objects=[b"<< /Type /StructElem /S /Span /P 7 0 R /ActualText %s >>" % PUA]
        ),
    ),
    Case(
        "PDFA4-ACTUAL-TEXT-PUA-001",
        "4",
        lambda: pdfa_document(4, objects=[b"<< /Type /StructElem /S /Span /ActualText %s >>" % PUA]),
    ),
    # A property list written in the content stream.
    Case(
        "PDFA4-ACTUAL-TEXT-PUA-001",
        "4",
        lambda: pdfa_document(4, content=b"/Span << /ActualText %s >> BDC EMC" % PUA),
    ),
    Case(
        "PDFUA2-ALT-TEXT-PUA-001",
        "ua2",
        lambda: pdfua2_document(kids=b"8 0 R", objects=[b"<< /Type /StructElem /S /Figure /P 7 0 R /Alt %s >>" % PUA]),
    ),
    Case(
        "PDFUA2-TEXT-STRING-PUA-001",
        "ua2",
        lambda: pdfua2_document(kids=b"8 0 R", objects=[b"<< /Type /StructElem /S /Span /P 7 0 R /E %s >>" % PUA]),
    ),
    Case(
        "PDFUA2-EMBEDDED-FILE-DESC-001",
        "ua2",
        lambda: pdfua2_document(
            catalog=b"/Names << /EmbeddedFiles << /Names [(a) << /Type /Filespec /F (a) /UF (a) >>] >> >>"
        ),
    ),
]

# PDF/UA-2 structure.
CASES += [
    Case("PDFUA2-STRUCT-CONTAINMENT-001", "ua2", lambda: tagged_ua2(ROW)),
    Case(
        "PDFUA2-STRUCT-CHILD-COUNT-001",
        "ua2",
        lambda: tagged_ua2(el(b"Table", el(b"Caption"), ROW, el(b"Caption"))),
    ),
    Case("PDFUA2-STRUCT-CONTENT-ITEM-001", "ua2", lambda: tagged_ua2(el(b"P"), first_kids=b"0")),
    Case("PDFUA2-TOCI-REF-001", "ua2", lambda: tagged_ua2(el(b"TOC", el(b"TOCI")))),
    Case("PDFUA2-NOTE-001", "ua2", lambda: tagged_ua2(el(b"P", el(b"Note")))),
    Case(
        "PDFUA2-FENOTE-REF-001",
        "ua2",
        lambda: tagged_ua2(el(b"FENote", entries=IN_PDF2 + b" /Ref [10 0 R]"), el(b"P")),
    ),
    Case(
        "PDFUA2-FENOTE-CITATION-001",
        "ua2",
        lambda: tagged_ua2(el(b"FENote", entries=IN_PDF2), el(b"P", entries=b"/Ref [9 0 R]")),
    ),
    Case(
        "PDFUA2-FENOTE-NOTE-TYPE-001",
        "ua2",
        lambda: tagged_ua2(el(b"FENote", entries=IN_PDF2 + b" /A << /NoteType /Sidenote >>")),
    ),
    Case("PDFUA2-RUBY-KIDS-001", "ua2", lambda: tagged_ua2(el(b"P", el(b"Ruby", el(b"RT"), el(b"RB"))))),
    Case("PDFUA2-WARICHU-KIDS-001", "ua2", lambda: tagged_ua2(el(b"P", el(b"Warichu", el(b"WT"))))),
    Case("PDFUA2-LI-KIDS-001", "ua2", lambda: tagged_ua2(el(b"L", el(b"LI", el(b"LBody"), content=b"0")))),
    Case(
        "PDFUA2-TABLE-CAPTION-POSITION-001",
        "ua2",
        lambda: tagged_ua2(el(b"Div", el(b"P"), el(b"Caption"), el(b"P"))),
    ),
    Case(
        "PDFUA2-TABLE-CELL-INTERSECTION-001",
        "ua2",
        lambda: tagged_ua2(
            el(
                b"Table",
                el(b"TR", el(b"TD"), el(b"TD", entries=b"/A << /O /Table /RowSpan 2 >>")),
                el(b"TR", el(b"TD", entries=b"/A << /O /Table /ColSpan 2 >>")),
            )
        ),
    ),
    Case("PDFUA2-STRUCT-ELEMENT-PARENT-001", "ua2", lambda: tagged_ua2(first_kids=b"<< /Type /StructElem /S /P >>")),
    Case(
        "PDFUA2-LIST-NUMBERING-001",
        "ua2",
        lambda: tagged_ua2(el(b"L", el(b"LI", el(b"Lbl"), el(b"LBody")))),
    ),
]

# Documents too large for every run (tens of megabytes, a gigabyte of memory
# to validate), built and checked when LORVEX_LARGE_FIXTURES=1.
LARGE_CASES = [
    Case("PDFA2B-INDIRECT-OBJECT-COUNT-001", "2b", lambda: many_objects(8388608), lorvex.SafetyLimits.unlimited()),
]


# The documents above without their defect: each conforms, so a document
# that breaks its rule breaks it through its one defect.
CONFORMING = [
    ("PDF/A-1b", "1b", lambda: pdfa_document()),
    ("PDF/A-2b", "2b", lambda: pdfa_document(2)),
    ("PDF/A-3b", "3b", lambda: pdfa_document(3)),
    ("PDF/A-4", "4", lambda: pdfa4_document()),
    ("PDF/A-4e", "4e", lambda: pdfa4_document("E", catalog=b"/Version /2.0")),
    (
        "PDF/A-4f with page-piece data",
        "4f",
        lambda: pdfa4_document(
            "F",
            catalog=b"/PieceInfo << >> /Names << /EmbeddedFiles << /Names [] >> >>",
            objects=[b"<< /ModDate (D:20260101) >>"],
            trailer_extra=b" /Info 6 0 R",
        ),
    ),
    ("PDF/UA-1", "ua1", lambda: pdfua_document()),
    ("PDF/UA-2 structure", "ua2", lambda: tagged_ua2(el(b"P"), el(b"L", el(b"LI", el(b"LBody"))))),
    ("TrueType font", "1b", lambda: pdfa_font(1, truetype_font(6))),
    ("Type 3 font", "1b", lambda: pdfa_font(1, type3_font(6), SHOW_AB)),
    ("composite font", "2b", lambda: pdfa_font(2, type0_font(6, cmap_entries=b""), SHOW_CID_1)),
    ("TrueType font, PDF/UA", "ua1", lambda: pdfua_font(truetype_font(8, unicode=True))),
    ("Type 3 font, PDF/UA", "ua1", lambda: pdfua_font(type3_font(8), SHOW_AB)),
    ("composite font, PDF/UA", "ua1", lambda: pdfua_font(type0_font(8, cmap_entries=b""), SHOW_CID_1)),
    ("ICCBased colour", "1b", lambda: icc_content(icc_profile(2, b"RGB ", 3))),
    ("graphics state", "1b", lambda: extgstate(1, b"/CA 1 /ca 1")),
    ("image", "1b", lambda: painted_xobject(1, image(GRAY_8))),
    ("annotation", "1b", lambda: annotation(SQUARE + b" /F 4")),
    ("tagged annotation", "ua1", lambda: pdfua_annotation(b"Square")),
    (
        "PDF/UA-2 annotations",
        "ua2",
        lambda: ua2_annotations(
            b"/Subtype /Square /F 4 /Contents (a) /RC (<body><p>a</p></body>)",
            b"/Subtype /Stamp /Name /Approved",
            (b"/Subtype /Link /Contents (b) /A << /S /GoTo /SD [7 0 R /Fit] >>", b"Link"),
            b"untagged/Subtype /Popup",
        ),
    ),
    ("table", "ua1", lambda: tagged(el(b"Table", el(b"TBody", ROW), el(b"TFoot", ROW)))),
    ("optional content", "2b", lambda: optional_content(2, b"/D << /Name (Default) /Order [6 0 R] >>")),
    (
        "associated file",
        "3b",
        lambda: embedded_file(
            3, b"/F (a.txt) /UF (a.txt) /AFRelationship /Data", b"/Subtype /text#2Fplain", b"/AF [6 0 R]"
        ),
    ),
    ("signature", "2b", lambda: signature(signed_data(VERSION_1, der(0xA0), der(0x31, der(0x30))))),
]


@pytest.mark.parametrize("name, profile, build", CONFORMING, ids=[name for name, _, _ in CONFORMING])
def test_document_without_defect_conforms(name: str, profile: str, build: Callable[[], bytes]):
    report = lorvex.validate_pdf_bytes(build(), profile=profile)
    assert report.is_compliant, [(failure.rule_id, failure.message) for failure in report.failures]


def failed_rules(case: Case) -> Set[str]:
    report = lorvex.validate_pdf_bytes(case.build(), profile=case.profile, limits=case.limits)
    return {failure.rule_id for failure in report.failures}


@pytest.mark.parametrize("case", CASES, ids=[case.rule for case in CASES])
def test_document_breaks_its_rule(case: Case):
    failed = failed_rules(case)
    assert case.rule in failed, sorted(failed)


@pytest.mark.skipif(
    os.environ.get("LORVEX_LARGE_FIXTURES") != "1", reason="set LORVEX_LARGE_FIXTURES=1 to build the large documents"
)
@pytest.mark.parametrize("case", LARGE_CASES, ids=[case.rule for case in LARGE_CASES])
def test_large_document_breaks_its_rule(case: Case):
    failed = failed_rules(case)
    assert case.rule in failed, sorted(failed)


def corpus_failed_rules() -> Set[str]:
    """The rules some corpus file breaks, each file validated with the
    profile of its manifest line (or the one it declares)."""
    rows = []
    for manifest in (MANIFEST, MANIFEST_PDF2):
        if not manifest.exists():
            continue
        with open(manifest, encoding="utf-8") as handle:
            header = handle.readline().rstrip("\n").split("\t")
            for line in handle:
                if line.strip():
                    row = dict(zip(header, line.rstrip("\n").split("\t")))
                    profile = None if row["profile"] == "declared" else row["profile"]
                    rows.append((manifest.parent / row["path"], profile))

    def failed(row) -> Set[str]:
        try:
            report = lorvex.validate_pdf(row[0], profile=row[1])
        except lorvex.ValidationError:
            return set()
        return {failure.rule_id for failure in report.failures}

    with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        return set().union(*pool.map(failed, rows))


@pytest.mark.skipif(not MANIFEST.exists(), reason="the conformance corpus is not beside this checkout")
def test_every_rule_is_reached():
    reached = {rule_key(rule) for rule in corpus_failed_rules()}
    for case in CASES:
        reached |= {rule_key(rule) for rule in failed_rules(case)}
    # The large documents are checked by their own test, on demand.
    reached |= {rule_key(case.rule) for case in LARGE_CASES}
    unreached: Dict[str, List[str]] = {}
    for profile in lorvex.ValidationProfile:
        for rule in lorvex.rules(profile):
            if rule_key(rule.id) not in reached:
                unreached.setdefault(rule_key(rule.id), []).append(profile.value)
    assert not unreached, "no corpus file or document of this module breaks:\n" + "\n".join(
        f"  {key} (under {', '.join(profiles)})" for key, profiles in sorted(unreached.items())
    )
