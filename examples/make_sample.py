#!/usr/bin/env python3
"""Writes sample.pdf: a one-page PDF/A-1b file of our own making.

The page draws a frame and three bars in a calibrated gray (CalGray): the
colour space is device-independent, so the file needs no output intent, and
it shows no text, so it needs no embedded font program. The XMP packet
identifies the file as PDF/A-1b and repeats the document information entries
(Title, Producer).

    python3 examples/make_sample.py [OUTPUT]
"""

import sys
from pathlib import Path

TITLE = "lorvex sample"
PRODUCER = "lorvex examples/make_sample.py"
FILE_ID = b"<6C6F72766578202D2073616D706C6521>"

XMP = (
    '<?xpacket begin="\ufeff" id="W5M0MpCehiHzreSzNTczkc9d"?>\n'
    '<x:xmpmeta xmlns:x="adobe:ns:meta/">\n'
    ' <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">\n'
    '  <rdf:Description rdf:about="" xmlns:pdfaid="http://www.aiim.org/pdfa/ns/id/">\n'
    "   <pdfaid:part>1</pdfaid:part>\n"
    "   <pdfaid:conformance>B</pdfaid:conformance>\n"
    "  </rdf:Description>\n"
    '  <rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/">\n'
    f'   <dc:title><rdf:Alt><rdf:li xml:lang="x-default">{TITLE}</rdf:li></rdf:Alt></dc:title>\n'
    "  </rdf:Description>\n"
    '  <rdf:Description rdf:about="" xmlns:pdf="http://ns.adobe.com/pdf/1.3/">\n'
    f"   <pdf:Producer>{PRODUCER}</pdf:Producer>\n"
    "  </rdf:Description>\n"
    " </rdf:RDF>\n"
    "</x:xmpmeta>\n"
    + " " * 200
    + '\n<?xpacket end="w"?>'
).encode("utf-8")

# A frame and three bars, all in CalGray.
CONTENT = b"""q
/CS0 CS /CS0 cs
0.2 SC 2 w
20 20 160 160 re S
0.3 sc 40 130 120 20 re f
0.5 sc 40 95 90 20 re f
0.7 sc 40 60 60 20 re f
Q
"""


def stream(entries: bytes, data: bytes) -> bytes:
    return b"<< " + entries + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def build() -> bytes:
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R /Metadata 5 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200]"
        b" /Resources << /ColorSpace << /CS0 [/CalGray << /WhitePoint [0.9505 1 1.089] /Gamma 2.2 >>] >> >>"
        b" /Contents 4 0 R >>",
        stream(b"", CONTENT),
        stream(b"/Type /Metadata /Subtype /XML", XMP),
        b"<< /Title (" + TITLE.encode("ascii") + b") /Producer (" + PRODUCER.encode("ascii") + b") >>",
    ]
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R /Info 6 0 R /ID [%s %s] >>\n" % (len(objects) + 1, FILE_ID, FILE_ID)
    out += b"startxref\n%d\n%%%%EOF\n" % xref
    return bytes(out)


def main() -> None:
    target = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).with_name("sample.pdf")
    target.write_bytes(build())
    print(target)


if __name__ == "__main__":
    main()
