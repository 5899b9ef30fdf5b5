#!/usr/bin/env python3
"""Writes hostile PDF files for measuring the validator's worst cases (processor time and peak
memory at default limits), and a TrueType program usable as a fuzz seed.

    python tools/hostile_files.py OUTDIR

Each file ends within the limits with a report or a limit error; the table at the end says which
profile (and which limits) a file is meant for.
"""
import struct
import sys
import zlib

XMP_A2B = (b'<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?><x:xmpmeta xmlns:x="adobe:ns:meta/">'
           b'<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
           b'<rdf:Description rdf:about="" xmlns:pdfaid="http://www.aiim.org/pdfa/ns/id/">'
           b'<pdfaid:part>2</pdfaid:part><pdfaid:conformance>B</pdfaid:conformance></rdf:Description>'
           b'</rdf:RDF></x:xmpmeta><?xpacket end="w"?>')


def build(objects, streams, root=1):
    """A PDF 1.7 file: `objects` ({number: body}) packed in one compressed object stream,
    `streams` ({number: (dictionary entries, data)}) written plainly, a cross-reference stream."""
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for num, (d, data) in sorted(streams.items()):
        offsets[num] = (1, len(out), 0)
        out += b"%d 0 obj\n<< %s /Length %d >>\nstream\n" % (num, d, len(data)) + data + b"\nendstream\nendobj\n"
    nums = sorted(objects)
    stm = max(list(objects) + list(streams)) + 1
    body = bytearray()
    index = []
    for n in nums:
        index.append(b"%d %d" % (n, len(body)))
        body += objects[n] + b"\n"
    header = b" ".join(index) + b"\n"
    data = zlib.compress(bytes(header + body), 9)
    offsets[stm] = (1, len(out), 0)
    out += (b"%d 0 obj\n<< /Type /ObjStm /N %d /First %d /Filter /FlateDecode /Length %d >>\nstream\n"
            % (stm, len(nums), len(header), len(data)) + data + b"\nendstream\nendobj\n")
    for i, n in enumerate(nums):
        offsets[n] = (2, stm, i)
    xref = stm + 1
    offsets[xref] = (1, len(out), 0)
    size = xref + 1
    rows = bytearray()
    for n in range(size):
        t, a, b = offsets.get(n, (0, 0, 0))
        rows += struct.pack(">BIH", t, a, b)
    rows = zlib.compress(bytes(rows), 9)
    xref_at = len(out)
    out += (b"%d 0 obj\n<< /Type /XRef /Size %d /W [1 4 2] /Root %d 0 R /Filter /FlateDecode /Length %d "
            b"/ID [<00112233445566778899aabbccddeeff> <00112233445566778899aabbccddeeff>] >>\nstream\n"
            % (xref, size, root, len(rows)) + rows + b"\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n" % xref_at)
    return bytes(out)


def page_doc(extra_catalog=b"", resources=b"<< >>", content=b"", more=None, more_streams=None):
    objs = {
        1: b"<< /Type /Catalog /Pages 2 0 R /Metadata 4 0 R " + extra_catalog + b" >>",
        2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " + resources + b" /Contents 5 0 R >>",
    }
    objs.update(more or {})
    streams = {4: (b"/Type /Metadata /Subtype /XML", XMP_A2B), 5: (b"/Filter /FlateDecode", zlib.compress(content, 9))}
    streams.update(more_streams or {})
    return build(objs, streams)


def truetype_program(records=65535, same=True):
    """A TrueType program whose cmap has `records` (3,1) encoding records, all naming one format 0
    subtable that maps nothing (`same`), or each its own such subtable."""
    head = struct.pack(">HH", 0, records)
    zero_at = 4 + 8 * records
    recs = b"".join(struct.pack(">HHI", 3, 1, zero_at + (0 if same else 2 * i)) for i in range(records))
    cmap = head + recs + bytes((0 if same else 2 * records) + 262)
    headt = bytearray(54)
    struct.pack_into(">H", headt, 18, 1000)
    hhea = bytearray(36)
    struct.pack_into(">H", hhea, 34, 1)
    maxp = struct.pack(">IH", 0x00005000, 2)
    hmtx = struct.pack(">Hh", 500, 0) + b"\0\0"
    struct.pack_into(">I", headt, 0, 0x00010000)
    struct.pack_into(">I", headt, 12, 0x5F0F3CF5)
    post = struct.pack(">IIhhIIIII", 0x00030000, 0, 0, 0, 0, 0, 0, 0, 0)
    tables = sorted({b"cmap": cmap, b"head": bytes(headt), b"hhea": bytes(hhea), b"maxp": maxp, b"hmtx": hmtx,
                     b"loca": bytes(6), b"glyf": b"", b"post": post}.items())
    off = 12 + 16 * len(tables)
    dirs, blob = b"", b""
    for tag, data in tables:
        dirs += tag + struct.pack(">III", 0, off + len(blob), len(data))
        blob += data + bytes((-len(data)) % 4)
    return struct.pack(">IHHHH", 0x00010000, len(tables), 0, 0, 0) + dirs + blob


def cmap_fonts(count=40, records=65535, same=True):
    """`count` simple TrueType fonts, each with its own program of `records` cmap records, each
    showing 224 distinct bytes."""
    font = truetype_program(records, same)
    packed = zlib.compress(font, 9)
    objs, streams, fonts, content = {}, {}, [], b""
    for i in range(count):
        f, d, s = 10 + 3 * i, 11 + 3 * i, 12 + 3 * i
        objs[f] = (b"<< /Type /Font /Subtype /TrueType /BaseFont /AAAAAA+F%d /FirstChar 32 /LastChar 255 "
                   b"/Widths [%s] /Encoding /WinAnsiEncoding /FontDescriptor %d 0 R >>" % (i, b"500 " * 224, d))
        objs[d] = (b"<< /Type /FontDescriptor /FontName /AAAAAA+F%d /Flags 32 /FontBBox [0 0 1000 1000] "
                   b"/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 %d 0 R >>" % (i, s))
        streams[s] = (b"/Filter /FlateDecode /Length1 %d" % len(font), packed)
        fonts.append(b"/F%d %d 0 R" % (i, f))
        content += b"BT /F%d 12 Tf 10 %d Td <%s> Tj ET\n" % (i, 10 + i * 15, bytes(range(32, 256)).hex().encode())
    return page_doc(resources=b"<< /Font << " + b" ".join(fonts) + b" >> >>", content=content, more=objs,
                    more_streams=streams)


def up_filtered(data, columns, pad=b"\0"):
    """Stream entries and data: `data` (padded with `pad` to whole rows) with the PNG Up filter on
    rows of `columns` bytes, then Flate; a table of counters that grow by one per row packs to
    almost nothing."""
    data += pad * (-len(data) % columns)
    rows, previous = bytearray(), bytes(columns)
    for at in range(0, len(data), columns):
        row = data[at:at + columns]
        rows += b"\x02" + bytes((a - b) & 0xFF for a, b in zip(row, previous))
        previous = row
    return (b"/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns %d >>" % columns,
            zlib.compress(bytes(rows), 9))


def cff_index(items):
    """A CFF INDEX of `items` with 3-byte offsets (an empty one is its count alone)."""
    if not items:
        return b"\0\0"
    offsets, at = [], 1
    for item in items:
        offsets.append(at)
        at += len(item)
    offsets.append(at)
    return (struct.pack(">HB", len(items), 3) + b"".join(struct.pack(">I", o)[1:] for o in offsets)
            + b"".join(items))


def cff_int(v):
    """A DICT integer in its 5-byte form, so that offsets can be written before they are known."""
    return b"\x1d" + struct.pack(">i", v)


def cid_cff_program(glyphs=65535, fds=2):
    """A CID-keyed CFF program of `glyphs` charstrings (each an endchar of the default width 500),
    glyph g of CID g, `fds` Font DICTs each with its Private DICT, and an FDSelect in format 3 with
    one range per glyph."""
    header = b"\x01\x00\x04\x04"
    names = cff_index([b"CIDFont"])
    strings = cff_index([b"Adobe", b"Identity"] + [b"CIDFont-%d" % i for i in range(fds)])
    charset = struct.pack(">BHH", 2, 1, glyphs - 2)
    fd_select = (struct.pack(">BH", 3, glyphs) + b"".join(struct.pack(">HB", g, g % fds) for g in range(glyphs))
                 + struct.pack(">H", glyphs))
    charstrings = cff_index([b"\x0e"] * glyphs)
    private = cff_int(500) + b"\x14" + cff_int(0) + b"\x15"

    def top(charset_at, select_at, charstrings_at, array_at):
        return (cff_int(391) + cff_int(392) + cff_int(0) + b"\x0c\x1e" + cff_int(glyphs) + b"\x0c\x22"
                + cff_int(charset_at) + b"\x0f" + cff_int(charstrings_at) + b"\x11"
                + cff_int(array_at) + b"\x0c\x24" + cff_int(select_at) + b"\x0c\x25")

    def font_dicts(private_at):
        return [cff_int(393 + i) + b"\x0c\x26" + cff_int(len(private)) + cff_int(private_at + i * len(private))
                + b"\x12" for i in range(fds)]

    start = len(header) + len(names) + len(cff_index([top(0, 0, 0, 0)])) + len(strings) + len(cff_index([]))
    charset_at = start
    select_at = charset_at + len(charset)
    charstrings_at = select_at + len(fd_select)
    array_at = charstrings_at + len(charstrings)
    private_at = array_at + len(cff_index(font_dicts(0)))
    return (header + names + cff_index([top(charset_at, select_at, charstrings_at, array_at)]) + strings
            + cff_index([]) + charset + fd_select + charstrings + cff_index(font_dicts(private_at))
            + private * fds)


def cff_fdselect_fonts(count=1, glyphs=65535):
    """`count` Type 0 fonts (Identity-H), each with its own CIDFontType0C program of `glyphs`
    charstrings and as many FDSelect ranges, each showing CIDs 1 to `glyphs` - 2 once."""
    program = up_filtered(cid_cff_program(glyphs), 3)
    shown = b"".join(struct.pack(">H", cid) for cid in range(1, glyphs - 1))
    chunk = 32000
    objs, streams, fonts, content = {}, {}, [], b""
    for i in range(count):
        f, c, d, s = 10 + 4 * i, 11 + 4 * i, 12 + 4 * i, 13 + 4 * i
        objs[f] = (b"<< /Type /Font /Subtype /Type0 /BaseFont /AAAAAA+CID%d /Encoding /Identity-H "
                   b"/DescendantFonts [%d 0 R] >>" % (i, c))
        objs[c] = (b"<< /Type /Font /Subtype /CIDFontType0 /BaseFont /AAAAAA+CID%d /CIDSystemInfo << /Registry "
                   b"(Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor %d 0 R /DW 1000 "
                   b"/W [1 %d 500] >>" % (i, d, glyphs - 1))
        objs[d] = (b"<< /Type /FontDescriptor /FontName /AAAAAA+CID%d /Flags 4 /FontBBox [0 0 1000 1000] "
                   b"/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile3 %d 0 R >>"
                   % (i, s))
        streams[s] = (b"/Subtype /CIDFontType0C " + program[0], program[1])
        fonts.append(b"/F%d %d 0 R" % (i, f))
        # Every piece fills whole rows of four bytes, one code a row.
        pieces = [b"BT /F%d 1 Tf 10 %d Td\n" % (i, 10 + i * 15)]
        for at in range(0, len(shown), chunk):
            pieces += [b"<", shown[at:at + chunk].hex().encode(), b"> Tj\n"]
        content += b"".join(p + b" " * (-len(p) % 4) for p in pieces + [b"ET\n"])
    streams[5] = up_filtered(content, 4, b" ")
    return page_doc(resources=b"<< /Font << " + b" ".join(fonts) + b" >> >>", more=objs, more_streams=streams)


def field_tree(fields=800):
    """Every field lists every field as a kid through one shared /Kids array."""
    objs = {9: b"[" + b" ".join(b"%d 0 R" % (10 + i) for i in range(fields)) + b"]"}
    for i in range(fields):
        objs[10 + i] = b"<< /T (f%d) /FT /Tx /Kids 9 0 R /AA << /K << /S /JavaScript /JS (1) >> >> >>" % i
    return page_doc(extra_catalog=b"/AcroForm << /Fields [10 0 R] >>", more=objs)


def next_tree(actions=1000):
    """Every action lists every action through one shared /Next array."""
    objs = {9: b"[" + b" ".join(b"%d 0 R" % (10 + i) for i in range(actions)) + b"]"}
    for i in range(actions):
        objs[10 + i] = b"<< /S /JavaScript /JS (1) /Next 9 0 R >>"
    return page_doc(extra_catalog=b"/OpenAction 10 0 R", more=objs)


def wide_table(span=2147483647):
    """A tagged table whose cells span `span` columns (for lifted limits)."""
    objs = {
        6: b"<< /Type /StructTreeRoot /K 7 0 R >>",
        7: b"<< /Type /StructElem /S /Table /P 6 0 R /K [8 0 R 9 0 R] >>",
        8: b"<< /Type /StructElem /S /TR /P 7 0 R /K [10 0 R 11 0 R] >>",
        9: b"<< /Type /StructElem /S /TR /P 7 0 R /K [12 0 R] >>",
        10: b"<< /Type /StructElem /S /TH /P 8 0 R /A << /O /Table /ColSpan %d >> >>" % span,
        11: b"<< /Type /StructElem /S /TD /P 8 0 R /A << /O /Table /ColSpan %d >> >>" % span,
        12: b"<< /Type /StructElem /S /TD /P 9 0 R /A << /O /Table /ColSpan %d /RowSpan 1 >> >>" % span,
    }
    return page_doc(extra_catalog=b"/MarkInfo << /Marked true >> /StructTreeRoot 6 0 R /Lang (en)", more=objs)


def usecmap_chain(links=150):
    """A Type 0 font whose encoding CMap starts a chain of `links` CMaps linked by /UseCMap."""
    streams, objs = {}, {}
    base = 20
    for i in range(links):
        use = b" /UseCMap %d 0 R" % (base + i + 1) if i + 1 < links else b""
        text = b"/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /C%d def " \
               b"1 begincodespacerange <00> <FF> endcodespacerange 1 begincidrange <00> <FF> 0 endcidrange " \
               b"endcmap CMapName currentdict /CMap defineresource pop end end" % i
        streams[base + i] = (b"/Type /CMap /CMapName /C%d /CIDSystemInfo << /Registry (A) /Ordering (B) "
                             b"/Supplement 0 >>%s" % (i, use), text)
    objs[10] = b"<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding %d 0 R /DescendantFonts [11 0 R] >>" % base
    objs[11] = (b"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X /CIDSystemInfo << /Registry (A) /Ordering (B) "
                b"/Supplement 0 >> /FontDescriptor 12 0 R >>")
    objs[12] = b"<< /Type /FontDescriptor /FontName /X /Flags 4 /FontBBox [0 0 1 1] /ItalicAngle 0 /Ascent 1 /Descent 0 /CapHeight 1 /StemV 1 >>"
    return page_doc(resources=b"<< /Font << /F0 10 0 R >> >>", content=b"BT /F0 12 Tf (A) Tj ET", more=objs,
                    more_streams=streams)


def doubling(catalog, item, levels=40):
    """`levels` arrays of two direct items (actions or fields), each listing the next array:
    2^levels paths, every item direct."""
    objs = {}
    for level in range(levels):
        nxt = b"%d 0 R" % (201 + level)
        objs[200 + level] = b"[" + item + nxt + b" >> " + item + nxt + b" >>]"
    objs[200 + levels] = b"[]"
    return page_doc(extra_catalog=catalog, more=objs)


def deep_q(depth=300):
    """`depth` nested q operators."""
    return page_doc(content=b"q\n" * depth + b"Q\n" * depth)


FILES = [
    # name, profile, limits ("default" or "unlimited"), bytes
    ("cmap-records-40-fonts.pdf", "2b", "default", lambda: cmap_fonts(40)),
    ("cmap-distinct-subtables-4-fonts.pdf", "2b", "default", lambda: cmap_fonts(4, same=False)),
    ("cff-fdselect-ranges.pdf", "2b", "default", cff_fdselect_fonts),
    ("cff-fdselect-ranges-4-fonts.pdf", "2b", "default", lambda: cff_fdselect_fonts(4)),
    ("field-kids-fan-out.pdf", "2b", "default", lambda: field_tree(3000)),
    ("next-fan-out.pdf", "2b", "default", lambda: next_tree(3000)),
    ("next-doubling.pdf", "2b", "default", lambda: doubling(b"/OpenAction << /S /GoTo /Next 200 0 R >>",
                                                            b"<< /S /GoTo /Next ")),
    ("field-doubling.pdf", "2b", "default", lambda: doubling(b"/AcroForm << /Fields 200 0 R >>", b"<< /T (f) /Kids ")),
    ("table-colspan-2147483647.pdf", "ua1", "unlimited", wide_table),
    ("usecmap-chain-150.pdf", "2b", "default", usecmap_chain),
    ("q-nesting-300.pdf", "2b", "default", deep_q),
]


if __name__ == "__main__":
    outdir = sys.argv[1]
    for name, profile, limits, make in FILES:
        data = make()
        with open(f"{outdir}/{name}", "wb") as f:
            f.write(data)
        print(f"{name}\t{profile}\t{limits}\t{len(data)}")
    with open(f"{outdir}/cmap-records.ttf", "wb") as f:
        f.write(truetype_program(7000))
