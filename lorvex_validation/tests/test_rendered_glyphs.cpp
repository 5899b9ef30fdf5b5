// The glyph checks over shown text: presence, .notdef, widths, CharSet and
// CIDSet, per profile; the program memos and hostile inputs behind them.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "content/content_execution.hpp"
#include "fonts/font_embedding.hpp"
#include "fonts/font_programs.hpp"
#include "fonts/rendered_glyphs.hpp"
#include "model/catalog.hpp"
#include "model/page_tree.hpp"
#include "model/shared_state.hpp"
#include "font_rules.hpp"
#include "pdf_builder.hpp"

namespace lorvex {
namespace {

using testing::font_rule_failures;
using testing::PdfBuilder;

// Big-endian encoders for the sfnt and CFF builders below; be16 keeps only the low 16 bits of v,
// and be32 writes two be16 halves, high first, so be32(0x00010000) gives bytes 00 01 00 00.
std::string be16(uint32_t v) { return {char(v >> 8 & 0xFF), char(v & 0xFF)}; }
std::string be32(uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }

// ---------------------------------------------------------------------------
// Tiny programs.

std::string sfnt(std::vector<std::pair<std::string, std::string>> tables) {
  // Sorting the pairs orders the table directory by tag, as sfnt readers expect; with distinct
  // tags the table bytes never decide the order.
  std::sort(tables.begin(), tables.end());
  // Offset table: sfnt version 1.0, the table count, then searchRange, entrySelector and
  // rangeShift left at zero.
  std::string out = be32(0x00010000) + be16(uint32_t(tables.size())) + be16(0) + be16(0) + be16(0);
  // Table data begins after the 12-byte offset table and one 16-byte record per table; for the
  // seven tables of truetype_program that is 12 + 112 = 124.
  uint32_t offset = uint32_t(12 + 16 * tables.size());
  std::string data;
  for (auto& [tag, bytes] : tables) {
    // Each record is the tag, a zero checksum, the table's offset and its unpadded length; the
    // offset counts the padded data already placed, so every table starts on a 4-byte boundary.
    out += tag + be32(0) + be32(offset + uint32_t(data.size())) + be32(uint32_t(bytes.size()));
    data += bytes;
    while (data.size() % 4) data.push_back('\0');
  }
  return out + data;
}

// A TrueType program: `glyphs` glyphs, each `advance` wide at `units` per
// em, and one cmap record per (platform, encoding), all on one format 0
// subtable mapping byte 0x41 + i to glyph 1 + i (i < glyphs - 1).
struct TrueTypeSpec {
  // Glyph count, written to hhea, maxp, hmtx and loca; glyph 0 is never reached through the cmap.
  uint16_t glyphs = 4;
  // unitsPerEm in head; a width reads as advance * 1000 / units, so 1229 at 2048 gives about
  // 600.098.
  uint16_t units = 1000;
  uint16_t advance = 500;
  // (platform, encoding) pairs; every record points at the same format 0 subtable, so extra
  // records change no mapping.
  std::vector<std::pair<uint16_t, uint16_t>> records = std::vector<std::pair<uint16_t, uint16_t>>(1, {3, 1});
  // The byte mapped to glyph 1; each following byte maps to the next glyph.
  uint8_t first_code = 0x41;
  std::vector<uint16_t> empty;  // glyphs without outline data, as subsetters leave dropped glyphs
};
std::string truetype_program(const TrueTypeSpec& spec) {
  // head: version, revision, checksum adjustment, the magic number, flags, unitsPerEm, 16 bytes of
  // dates, 8 of bounding box, macStyle, lowestRecPPEM 8, direction hint 2, and indexToLocFormat 0,
  // which selects the short loca written below.
  std::string head = be32(0x00010000) + be32(0) + be32(0) + be32(0x5F0F3CF5) + be16(0) + be16(spec.units) +
                     std::string(16, '\0') + std::string(8, '\0') + be16(0) + be16(8) + be16(2) + be16(0) + be16(0);
  // hhea: 30 zero bytes put numberOfHMetrics at offset 34, set to the glyph count so every glyph
  // has its own hmtx entry.
  std::string hhea = be32(0x00010000) + std::string(30, '\0') + be16(spec.glyphs);
  // maxp version 0.5, which carries only numGlyphs.
  std::string maxp = be32(0x00005000) + be16(spec.glyphs);
  std::string hmtx;
  // One (advance, left side bearing 0) pair per glyph, all with the same advance.
  for (int i = 0; i < spec.glyphs; ++i) hmtx += be16(spec.advance) + be16(0);
  std::string cmap = be16(0) + be16(uint32_t(spec.records.size()));
  // Subtable offset from the start of cmap: 4 header bytes plus 8 per encoding record, so one
  // record gives 12.
  const uint32_t sub = 4 + 8 * uint32_t(spec.records.size());
  for (auto [p, e] : spec.records) cmap += be16(p) + be16(e) + be32(sub);
  std::string glyph_ids(256, '\0');
  // With the defaults (4 glyphs, first code 0x41) bytes 0x41, 0x42 and 0x43 map to glyphs 1, 2 and
  // 3; with 2 glyphs only 0x41 maps. The 256 bound keeps a high first_code inside the array.
  for (int i = 0; i + 1 < spec.glyphs && spec.first_code + i < 256; ++i) glyph_ids[spec.first_code + i] = char(1 + i);
  // Format 0 header: format, length 262 (6 header bytes plus 256 ids), language 0.
  cmap += be16(0) + be16(262) + be16(0) + glyph_ids;
  // Short 'loca' offsets: 4 bytes of 'glyf' per glyph with an outline.
  std::string loca, glyf;
  // loca has glyphs + 1 entries; the last one closes the span of the final glyph.
  for (uint16_t g = 0; g <= spec.glyphs; ++g) {
    // Short loca stores offset / 2, and glyph g spans loca[g] to loca[g + 1]; 5 glyphs with 2 and
    // 4 empty give 0, 2, 4, 4, 6, 6, so glyphs 2 and 4 have zero-length spans.
    loca += be16(uint32_t(glyf.size() / 2));
    if (g < spec.glyphs && std::find(spec.empty.begin(), spec.empty.end(), g) == spec.empty.end())
      glyf += std::string(4, '\0');
  }
  // When every glyph is empty, glyf still gets 4 zero bytes so the table is never zero-length.
  return sfnt({{"head", head}, {"hhea", hhea}, {"maxp", maxp}, {"hmtx", hmtx}, {"loca", loca},
               {"glyf", glyf.empty() ? std::string(4, '\0') : glyf}, {"cmap", cmap}});
}

// Type 1 encryption: each cipher byte is the plain byte XOR the high byte of r, and r then
// advances from that cipher byte with the constants 52845 and 22719. The prefix is encrypted
// first, giving the leading bytes a decryptor throws away.
std::string encrypt(std::string_view plain, uint16_t key, std::string_view prefix) {
  std::string out;
  uint16_t r = key;
  for (char ch : std::string(prefix) + std::string(plain)) {
    const uint8_t c = static_cast<uint8_t>(static_cast<uint8_t>(ch) ^ (r >> 8));
    out.push_back(static_cast<char>(c));
    // The uint16_t cast keeps r modulo 65536, as the cipher's arithmetic requires.
    r = static_cast<uint16_t>((c + r) * 52845u + 22719u);
  }
  return out;
}

// A Type 1 program with glyphs (name, charstring commands) and
// StandardEncoding.
std::string type1_program_of(const std::vector<std::pair<std::string, std::string>>& glyphs) {
  // Private holds only lenIV 4, telling the reader to drop the 4 prefix bytes each charstring is
  // encrypted with below; the CharStrings dict is sized to the glyph count.
  std::string plain = "dup /Private 8 dict dup begin /lenIV 4 def end\n/CharStrings " +
                      std::to_string(glyphs.size()) + " dict dup begin\n";
  for (auto& [name, commands] : glyphs) {
    // Charstrings use key 4330 with a 4-byte prefix; the length written before RD counts the
    // encrypted bytes, prefix included.
    const std::string body = encrypt(commands, 4330, "abcd");
    plain += "/" + name + " " + std::to_string(body.size()) + " RD " + body + " ND\n";
  }
  plain += "end\n";
  // The clear part declares StandardEncoding, so codes 65 and 66 name A and B; everything after
  // eexec is encrypted with key 55665 and its own 4-byte prefix.
  return "%!PS-AdobeFont-1.0: X\n/Encoding StandardEncoding def\ncurrentfile eexec\n" + encrypt(plain, 55665, "wxyz");
}

// "0 <width> hsbw".
std::string hsbw(int width) { return "\xFF" + be32(0) + "\xFF" + be32(uint32_t(width)) + "\x0D"; }

// A Type 1 program with glyphs (name, hsbw width).
std::string type1_program(const std::vector<std::pair<std::string, int>>& glyphs) {
  std::vector<std::pair<std::string, std::string>> commands;
  // Each charstring is only hsbw, so every glyph's program width is exactly the number given.
  for (auto& [name, width] : glyphs) commands.emplace_back(name, hsbw(width));
  return type1_program_of(commands);
}

// CFF INDEX: a 16-bit count, offSize 4, count + 1 offsets starting at 1, then the data; a one-item
// INDEX of n bytes is 2 + 1 + 8 + n long.
std::string cff_index(const std::vector<std::string>& items) {
  // An empty INDEX is only its zero count, with no offSize or offsets.
  if (items.empty()) return be16(0);
  std::string out = be16(uint32_t(items.size())) + "\x04";
  uint32_t offset = 1;
  out += be32(offset);
  // Each offset is the previous one plus the item length: items of 3 and 5 bytes give offsets 1, 4
  // and 9.
  for (const auto& i : items) out += be32(offset += uint32_t(i.size()));
  for (const auto& i : items) out += i;
  return out;
}
// DICT operand in the fixed 5-byte form (29, then 32 bits), so a DICT's length never depends on
// its values; the two-pass layouts below rely on that.
std::string int5(int32_t v) { return "\x1D" + be32(uint32_t(v)); }

// A CID-keyed CFF program: `glyphs` glyphs, glyph g (g >= 1) carrying CID
// g, every charstring "<width - nominal> endchar" with nominal 0; one font
// DICT. With `scale`, the top DICT has FontMatrix [scale 0 0 scale 0 0].
std::string cid_cff_program(uint32_t glyphs, int width, std::optional<double> scale = std::nullopt) {
  // Header: version 1.0, header size 4, absolute offset size 4.
  const std::string header("\x01\x00\x04\x04", 4);
  const std::string names = cff_index({"Test"});
  // Two added strings take SIDs 391 and 392, just past the standard strings; the ROS operator
  // below names them.
  const std::string strings = cff_index({"Adobe", "Identity"});
  const std::string gsubrs = be16(0);
  // Every glyph, .notdef included, shares one charstring: a 16-bit operand equal to the width (the
  // nominal width being 0) and endchar, so 700 reads as width 700.
  std::vector<std::string> charstrings(glyphs, "\x1C" + be16(uint32_t(width)) + "\x0E");
  const std::string cs_index = cff_index(charstrings);
  // charset format 2: one range of CIDs 1 .. glyphs - 1.
  const std::string charset = std::string("\x02", 1) + be16(1) + be16(glyphs - 2);
  // FDSelect format 3: one range from glyph 0 to font DICT 0, closed by a sentinel equal to the
  // glyph count.
  const std::string fdselect = std::string("\x03", 1) + be16(1) + be16(0) + std::string(1, '\0') + be16(glyphs);
  const std::string priv = std::string("\x8B\x14\x8B\x15", 4);  // defaultWidthX 0, nominalWidthX 0
  std::string matrix;
  if (scale) {
    // The real number as text nibbles: digits, '.', end.
    char text[32];
    // For 0.0005, %g gives "0.0005": nibbles 0 A 0 0 0 5 and the end nibble F make seven, padded
    // with a second F to four bytes.
    std::snprintf(text, sizeof text, "%g", *scale);
    std::string nibbles;
    for (const char* c = text; *c; ++c) nibbles.push_back(*c == '.' ? char(0xA) : *c == '-' ? char(0xE) : char(*c - '0'));
    nibbles.push_back(char(0xF));
    // An odd nibble count gets another end nibble so the real fills whole bytes.
    if (nibbles.size() % 2) nibbles.push_back(char(0xF));
    std::string real = "\x1E";
    for (size_t i = 0; i < nibbles.size(); i += 2) real.push_back(char(nibbles[i] << 4 | nibbles[i + 1]));
    // FontMatrix operands: the real, two zeros, the real, two zeros, then the two-byte FontMatrix
    // operator.
    matrix = real + "\x8B\x8B" + real + "\x8B\x8B\x0C\x07";
  }
  // Fixed-size top DICT: ROS, CIDCount, charset, CharStrings, FDArray, FDSelect.
  auto top_of = [&](uint32_t charset_at, uint32_t cs_at, uint32_t fdarray_at, uint32_t fdselect_at) {
    // Operators in order: ROS (Adobe, Identity, supplement 0), CIDCount, charset, CharStrings,
    // FDArray, FDSelect, then the optional FontMatrix.
    return int5(391) + int5(392) + int5(0) + "\x0C\x1E" + int5(int32_t(glyphs)) + "\x0C\x22" + int5(int32_t(charset_at)) +
           "\x0F" + int5(int32_t(cs_at)) + "\x11" + int5(int32_t(fdarray_at)) + "\x0C\x24" + int5(int32_t(fdselect_at)) +
           "\x0C\x25" + matrix;
  };
  // Measured with zero offsets: int5 fixes each operand at 5 bytes, so the real offsets yield the
  // same size and the later offsets stay right.
  const size_t top_size = top_of(0, 0, 0, 0).size();
  const size_t top_index_size = cff_index({std::string(top_size, ' ')}).size();
  // Layout: header, Name INDEX, Top DICT INDEX, String INDEX, empty Global Subr INDEX, then
  // charset, FDSelect, CharStrings, FDArray and the Private DICT, in that order.
  const size_t charset_at = header.size() + names.size() + top_index_size + strings.size() + gsubrs.size();
  const size_t fdselect_at = charset_at + charset.size();
  const size_t cs_at = fdselect_at + fdselect.size();
  const size_t fdarray_at = cs_at + cs_index.size();
  // Font DICT: the Private DICT's size and offset, then the Private operator.
  auto fd_of = [&](uint32_t private_at) { return int5(int32_t(priv.size())) + int5(int32_t(private_at)) + "\x12"; };
  const size_t fd_index_size = cff_index({fd_of(0)}).size();
  // The single Private DICT follows the FDArray at the very end.
  const size_t private_at = fdarray_at + fd_index_size;
  return header + names +
         cff_index({top_of(uint32_t(charset_at), uint32_t(cs_at), uint32_t(fdarray_at), uint32_t(fdselect_at))}) +
         strings + gsubrs + charset + fdselect + cs_index + cff_index({fd_of(uint32_t(private_at))}) + priv;
}

// A bare CFF font, not CID-keyed: glyph 1 carries SID 34 ("A") and the
// given charstring; `gsubrs` is the Global Subr INDEX.
std::string type1c_program(const std::string& charstring, const std::vector<std::string>& gsubrs) {
  const std::string header("\x01\x00\x04\x04", 4);
  const std::string names = cff_index({"Test"});
  // charset format 0: one SID per glyph after .notdef, here only for glyph 1.
  const std::string charset = std::string(1, '\0') + be16(34);
  // Glyph 0 gets a short placeholder charstring; glyph 1 is the caller's.
  const std::string cs_index = cff_index({"\x8B\x0E", charstring});
  const std::string priv = std::string("\x8B\x14\x8B\x15", 4);
  const std::string subrs = cff_index(gsubrs);
  // No ROS operator, so the program is name-keyed: charset, CharStrings and Private (size,
  // offset).
  auto top_of = [&](uint32_t charset_at, uint32_t cs_at, uint32_t private_at) {
    return int5(int32_t(charset_at)) + "\x0F" + int5(int32_t(cs_at)) + "\x11" + int5(int32_t(priv.size())) +
           int5(int32_t(private_at)) + "\x12";
  };
  const size_t top_index_size = cff_index({top_of(0, 0, 0)}).size();
  // Between the Top DICT INDEX and the charset come an empty String INDEX (the 2 bytes) and the
  // Global Subr INDEX.
  const size_t charset_at = header.size() + names.size() + top_index_size + 2 + subrs.size();
  const size_t cs_at = charset_at + charset.size();
  const size_t private_at = cs_at + cs_index.size();
  return header + names + cff_index({top_of(uint32_t(charset_at), uint32_t(cs_at), uint32_t(private_at))}) +
         be16(0) + subrs + charset + cs_index + priv;
}

// ---------------------------------------------------------------------------
// Documents.

struct Doc {
  // Extra objects as (number, body); tests rewrite objects[0] or objects[1] in place, so the order
  // of adding decides which object each index holds.
  std::vector<std::pair<uint32_t, std::string>> objects;
  // (number, dictionary entries, data); in the single-font builders streams[0] is the font
  // program, which glyph_cases swaps out.
  std::vector<std::tuple<uint32_t, std::string, std::string>> streams;
  // Pasted into the page's /Font resource dictionary.
  std::string fonts = "/F1 10 0 R";
  // The page's content stream; builders replace the shown operand.
  std::string content = "BT /F1 12 Tf (AB) Tj ET";
  // Returns *this so calls chain, as in cid_doc(...).stream(14, ...).
  Doc& object(uint32_t n, std::string body) {
    objects.emplace_back(n, std::move(body));
    return *this;
  }
  Doc& stream(uint32_t n, std::string dict, std::string data) {
    streams.emplace_back(n, std::move(dict), std::move(data));
    return *this;
  }
  // Objects 1 to 4 are always the catalog, the page tree, one page and its content stream, so the
  // extra objects the builders add use numbers from 5 up; extra objects are written before extra
  // streams.
  std::string build() const {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /Resources << /Font << " + fonts + " >> >> /Contents 4 0 R >>");
    b.stream(4, "", content);
    for (const auto& [n, body] : objects) b.object(n, body);
    for (const auto& [n, dict, data] : streams) b.stream(n, dict, data);
    b.trailer("/Root 1 0 R");
    return b.build();
  }
};

// Owns every stage of one run; inspect returns it on the heap so the fields passed to
// ValidationState keep their addresses after return.
struct Inspected {
  SafetyLimits limits;
  std::unique_ptr<SourceDocument> source;
  std::vector<PageEntry> pages;
  std::unique_ptr<ValidationState> state;
  ContentExecutionSummary content;
  // Starts as an empty summary, so a run whose load failed still holds a value to test.
  PdfResult<FontEmbeddingSummary> fonts{FontEmbeddingSummary{}};
};

// Runs load, catalog, page collection, a ValidationState over the pages, content execution with a
// fresh DecodedContentCache, then font inspection of what the content showed; each stage's failure
// is recorded as a gtest failure, and a failed load returns early with the empty summary.
std::unique_ptr<Inspected> inspect(const std::string& pdf, const SafetyLimits& limits = {}) {
  auto out = std::make_unique<Inspected>();
  // Copied in before the state is built, so the state is given this struct's copy rather than the
  // caller's argument.
  out->limits = limits;
  auto loaded = SourceDocument::load(pdf);
  EXPECT_TRUE(loaded);
  if (!loaded) return out;
  out->source = std::make_unique<SourceDocument>(std::move(*loaded));
  auto catalog = resolve_catalog(*out->source, limits.max_reference_depth);
  EXPECT_TRUE(catalog && *catalog);
  auto pages = collect_pages(*out->source, *(*catalog)->dictionary, limits);
  EXPECT_TRUE(pages);
  out->pages = std::move(*pages);
  out->state = std::make_unique<ValidationState>(*out->source, out->pages, out->limits);
  DecodedContentCache cache;
  auto content = execute_content(*out->state, cache, {});
  EXPECT_TRUE(content);
  if (content) out->content = std::move(*content);
  out->fonts = font_embedding::inspect(*out->state, out->content, true);
  return out;
}

// The glyph rules `profile` reports, with their messages.
std::vector<ValidationFailure> glyph_failures(const Inspected& run, ValidationProfile profile) {
  // Only these ten IDs are kept; other font rules from font_rule_failures are dropped, so each row
  // compares glyph rules alone.
  static const std::set<std::string> kGlyphRules = {
      "PDFA1B-NOTDEF-GLYPH-001",          "PDFA1B-TRUETYPE-GLYPH-PRESENCE-001", "PDFA1B-TYPE1-GLYPH-PRESENCE-001",
      "PDFA1B-TRUETYPE-GLYPH-WIDTH-001",  "PDFA1B-TYPE1-SUBSET-CHARSET-001",    "PDFA1B-CID-SUBSET-CIDSET-001",
      "PDFUA1-NOTDEF-GLYPH-001",          "PDFUA1-FONT-GLYPH-PRESENCE-001",     "PDFUA1-FONT-GLYPH-WIDTH-001",
      "PDFUA1-CID-SUBSET-CIDSET-001"};
  EXPECT_TRUE(run.fonts) << run.fonts.error().message();
  // With no font summary there is nothing to filter; the EXPECT above has already recorded why.
  if (!run.fonts) return {};
  const ValidationFailures failures = font_rule_failures(*run.fonts, profile);
  std::vector<ValidationFailure> out;
  for (const auto& f : failures.entries())
    if (kGlyphRules.contains(f.rule_id)) out.push_back(f);
  return out;
}

std::string rule_ids(const std::vector<ValidationFailure>& failures) {
  std::string out;
  // Space-joined in report order, "" for none, matching the case table; order counts, as the
  // odd-length Identity row expects presence before .notdef.
  for (const auto& f : failures) out += (out.empty() ? "" : " ") + f.rule_id;
  return out;
}

// Descriptor keys shared by every builder; each adds its /Flags and its font file entry.
const std::string kDescriptor = "/Type /FontDescriptor /FontName /X /FontBBox [0 0 1 1] /ItalicAngle 0 "
                                "/Ascent 1 /Descent 0 /CapHeight 1 /StemV 1";

// ---------------------------------------------------------------------------
// Rules per profile.

struct GlyphCase {
  // A table row: the document and, per profile, the expected glyph rule IDs joined by spaces, ""
  // when none fires.
  const char* name;
  Doc doc;
  const char* pdfa1;
  const char* pdfa2;
  const char* pdfua;
};

// TrueType font over codes 65 and 66 with WinAnsiEncoding and the Nonsymbolic flag 32; `content`
// is the shown operand, optionally after operators such as "3 Tr". With the default program both
// codes have glyphs 500 wide, so /Widths [500 500] agrees.
Doc truetype_doc(const std::string& widths, const TrueTypeSpec& spec = {}, const std::string& content = "(AB)") {
  Doc d;
  d.content = "BT /F1 12 Tf " + content + " Tj ET";
  d.object(10, "<< /Type /Font /Subtype /TrueType /BaseFont /X /FirstChar 65 /LastChar 66 /Widths " + widths +
                   " /Encoding /WinAnsiEncoding /FontDescriptor 11 0 R >>");
  d.object(11, "<< " + kDescriptor + " /Flags 32 /FontFile2 12 0 R >>");
  d.stream(12, "", truetype_program(spec));
  return d;
}

// Type1 font over codes 65 and 66 with /Widths [500 500]; `font_extra` adds font entries such as
// /Encoding, `charset` descriptor entries such as /CharSet, and a base such as /ABCDEF+X names a
// subset.
Doc type1_doc(const std::string& font_extra, const std::string& charset = "",
              const std::vector<std::pair<std::string, int>>& glyphs = {{"A", 500}, {"B", 500}},
              const std::string& base = "/X") {
  Doc d;
  d.object(10, "<< /Type /Font /Subtype /Type1 /BaseFont " + base + " /FirstChar 65 /LastChar 66 /Widths [500 500] "
               "/FontDescriptor 11 0 R " + font_extra + " >>");
  d.object(11, "<< " + kDescriptor + " /Flags 32 /FontFile 12 0 R " + charset + " >>");
  d.stream(12, "", type1_program(glyphs));
  return d;
}

// /Differences names 65 a and 66 b, and `procs` decides which names have procedures. Stream 20
// sets width 500 in glyph space, which through the 0.001 FontMatrix is 500 in /Widths units, so
// [500 0] disagrees on byte 66.
Doc type3_doc(const std::string& procs, const std::string& widths = "[500 500]") {
  Doc d;
  d.object(10, "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [0.001 0 0 0.001 0 0] "
               "/FirstChar 65 /LastChar 66 /Widths " + widths + " /Encoding << /Differences [65 /a /b] >> "
               "/CharProcs << " + procs + " >> >>");
  d.stream(20, "", "500 0 d0");
  return d;
}

// A composite font on a CIDFontType2 program of 4 glyphs, Identity map.
Doc cid_doc(const std::string& shown, const std::string& descendant_extra = "/W [1 [500 500]]",
            const std::string& descriptor_extra = "", const std::string& base = "/C") {
  // Identity-H reads two bytes per CID and the Identity CIDToGIDMap makes CID n glyph n, so the
  // default 4-glyph program holds CIDs 0 to 3, CID 0 being .notdef; the default /W covers CIDs 1
  // and 2, and CID 3 falls to /DW.
  Doc d;
  d.content = "BT /F1 12 Tf " + shown + " Tj ET";
  d.object(10, "<< /Type /Font /Subtype /Type0 /BaseFont /C /Encoding /Identity-H /DescendantFonts [11 0 R] >>");
  d.object(11, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont " + base +
                   " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /CIDToGIDMap /Identity "
                   "/FontDescriptor 12 0 R " + descendant_extra + " >>");
  d.object(12, "<< " + kDescriptor + " /Flags 4 /FontFile2 13 0 R " + descriptor_extra + " >>");
  d.stream(13, "", truetype_program({}));
  return d;
}

// The composite font of cid_doc on an embedded one-byte CMap: A and B to
// CIDs 1 and 2, C to CID 9.
Doc cmap_doc(const std::string& shown) {
  // objects[0] is object 10, the Type0 font, now pointed at CMap stream 15 instead of Identity-H.
  Doc d = cid_doc(shown);
  d.objects[0].second = "<< /Type /Font /Subtype /Type0 /BaseFont /C /Encoding 15 0 R /DescendantFonts [11 0 R] >>";
  // A one-byte codespace makes each shown byte one code: (AB) gives CIDs 1 and 2, (AC) CIDs 1 and
  // 9, and 9 lies beyond the program's 4 glyphs.
  d.stream(15, "/Type /CMap /CMapName /Custom /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>",
           "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n1 begincodespacerange <00> <FF> "
           "endcodespacerange\n2 begincidrange <41> <42> 1 <43> <43> 9 endcidrange\nendcmap end end");
  return d;
}

// A composite font on a CFF program that is not CID-keyed: glyph 1 has the
// given charstring.
Doc name_keyed(const std::string& w, const std::string& charstring, const std::string& shown = "<0001>",
               const std::string& cidset = "", const std::vector<std::string>& gsubrs = {}) {
  Doc d;
  d.content = "BT /F1 12 Tf " + shown + " Tj ET";
  d.object(10, "<< /Type /Font /Subtype /Type0 /BaseFont /C /Encoding /Identity-H /DescendantFonts [11 0 R] >>");
  // `w` is the /W entry for CID 1, e.g. "[600]".
  d.object(11, "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /C /CIDSystemInfo << /Registry (Adobe) /Ordering "
               "(Identity) /Supplement 0 >> /FontDescriptor 12 0 R /W [1 " + w + "] >>");
  // /CIDSet is added only for a non-empty `cidset`, whose bytes become stream 14.
  d.object(12, "<< " + kDescriptor + " /Flags 4 /FontFile3 13 0 R" + (cidset.empty() ? "" : " /CIDSet 14 0 R") + " >>");
  d.stream(13, "/Subtype /CIDFontType0C", type1c_program(charstring, gsubrs));
  if (!cidset.empty()) d.stream(14, "", cidset);
  return d;
}

std::vector<GlyphCase> glyph_cases() {
  TrueTypeSpec emptied_spec;
  // Glyph 3 keeps its loca slot but no outline bytes.
  emptied_spec.empty = {3};
  // CIDSet bits run from the high bit of the first byte, which is CID 0, so 0x60 lists CIDs 1 and
  // 2: with glyph 3 empty that is every outlined CID.
  Doc emptied = cid_doc("<0001>", "/W [1 [500 500 500]]", "/CIDSet 14 0 R").stream(14, "", "\x60");
  // streams[0] is object 13, the font program, replaced by the emptied one.
  std::get<2>(emptied.streams[0]) = truetype_program(emptied_spec);
  // 0x50 lists CIDs 1 and 3: CID 2 still has an outline yet is left out, while the empty CID 3 is
  // listed.
  Doc emptied_and_missing = cid_doc("<0001>", "/W [1 [500 500 500]]", "/CIDSet 14 0 R").stream(14, "", "\x50");
  std::get<2>(emptied_and_missing.streams[0]) = truetype_program(emptied_spec);
  Doc type1_computed = type1_doc("");
  std::get<2>(type1_computed.streams[0]) =
      type1_program_of({{"A", hsbw(500)}, {"B", "\x8B\xFF" + be32(1000) + "\x8D\x0C\x0C\x0D"}});
  Doc type1_unreadable = type1_doc("");
  // B's charstring gives no width before it draws, so no program width is known for B.
  std::get<2>(type1_unreadable.streams[0]) = type1_program_of({{"A", hsbw(500)}, {"B", "\x8B\x8B\x15\x0E"}});
  TrueTypeSpec three;
  three.glyphs = 2;  // maps only 0x41
  // Rows are (name, document, PDF/A-1b, PDF/A-2b, PDF/UA-1). The TRUETYPE width and presence IDs
  // also fire for Type1, Type3 and CFF fonts, and TYPE1 presence for Type3. Widths 501 and 499
  // against 500 pass, so a one-unit difference is tolerated; mode 3 skips glyph lookups; with /DW
  // 1000 CID 3 disagrees with the program's 500.
  std::vector<GlyphCase> cases = {
      {"TrueType glyphs present, widths agree", truetype_doc("[500 500]"), "", "", ""},
      {"TrueType width off by exactly 1 passes", truetype_doc("[501 499]"), "", "", ""},
      {"TrueType width differs", truetype_doc("[500 600]"), "PDFA1B-TRUETYPE-GLYPH-WIDTH-001",
       "PDFA1B-TRUETYPE-GLYPH-WIDTH-001", "PDFUA1-FONT-GLYPH-WIDTH-001"},
      {"TrueType glyph missing", truetype_doc("[500 500]", three), "PDFA1B-TRUETYPE-GLYPH-PRESENCE-001",
       "PDFA1B-TRUETYPE-GLYPH-PRESENCE-001", "PDFUA1-FONT-GLYPH-PRESENCE-001"},
      {"TrueType invisible text is not looked up", truetype_doc("[500 500]", three, "3 Tr (AB)"), "", "", ""},
      {"Type1 glyphs present", type1_doc(""), "", "", ""},
      {"Type1 glyph missing", type1_doc("", "", {{"A", 500}}), "PDFA1B-TYPE1-GLYPH-PRESENCE-001",
       "PDFA1B-TYPE1-GLYPH-PRESENCE-001", "PDFUA1-FONT-GLYPH-PRESENCE-001"},
      {"Type1 width differs", type1_doc("", "", {{"A", 500}, {"B", 700}}), "PDFA1B-TRUETYPE-GLYPH-WIDTH-001",
       "PDFA1B-TRUETYPE-GLYPH-WIDTH-001", "PDFUA1-FONT-GLYPH-WIDTH-001"},
      // B: "0 1000 2 div hsbw", and a charstring that draws before any hsbw.
      {"Type1 width computed with div", type1_computed, "", "", ""},
      {"Type1 width that cannot be read", type1_unreadable, "", "", ""},
      // .notdef: no rule under PDF/A-1; under PDF/A-2 also in mode 3.
      {"Type1 /Differences to .notdef", type1_doc("/Encoding << /Differences [66 /.notdef] >>"), "",
       "PDFA1B-NOTDEF-GLYPH-001", "PDFUA1-NOTDEF-GLYPH-001"},
      {"CharSet lists every program glyph", type1_doc("", "/CharSet (/A/B)"), "", "", ""},
      // PDF/A-1 asks a subset's /CharSet for the shown glyphs, PDF/A-2 any
      // /CharSet for every glyph of the program.
      {"CharSet misses an unused program glyph",
       type1_doc("", "/CharSet (/A/B)", {{"A", 500}, {"B", 500}, {"C", 9}}, "/ABCDEF+X"), "",
       "PDFA1B-TYPE1-SUBSET-CHARSET-001", ""},
      {"subset CharSet misses a shown glyph", type1_doc("/Encoding /WinAnsiEncoding", "/CharSet (/A/C)", {{"A", 500}, {"B", 500}}, "/ABCDEF+X"),
       "PDFA1B-TYPE1-SUBSET-CHARSET-001", "PDFA1B-TYPE1-SUBSET-CHARSET-001", ""},
      {"CharSet of a subset whose program has no glyphs", type1_doc("", "/CharSet (/A/B)", {}, "/ABCDEF+X"),
       "PDFA1B-TYPE1-SUBSET-CHARSET-001", "PDFA1B-TYPE1-SUBSET-CHARSET-001", ""},
      {"Type3 procedures present", type3_doc("/a 20 0 R /b 20 0 R"), "", "", ""},
      {"Type3 procedure missing", type3_doc("/a 20 0 R"), "PDFA1B-TYPE1-GLYPH-PRESENCE-001",
       "PDFA1B-TYPE1-GLYPH-PRESENCE-001", "PDFUA1-FONT-GLYPH-PRESENCE-001"},
      {"Type3 width differs", type3_doc("/a 20 0 R /b 20 0 R", "[500 0]"), "PDFA1B-TRUETYPE-GLYPH-WIDTH-001",
       "PDFA1B-TRUETYPE-GLYPH-WIDTH-001", "PDFUA1-FONT-GLYPH-WIDTH-001"},
      {"CIDFontType2 CIDs present", cid_doc("<00010002>"), "", "", ""},
      {"CIDFontType2 CID 0", cid_doc("<0000>"), "", "PDFA1B-NOTDEF-GLYPH-001", "PDFUA1-NOTDEF-GLYPH-001"},
      {"CIDFontType2 CID 0 in mode 3", cid_doc("3 Tr <0000>"), "", "PDFA1B-NOTDEF-GLYPH-001",
       "PDFUA1-NOTDEF-GLYPH-001"},
      {"CIDFontType2 CID beyond the glyphs", cid_doc("<0009>"), "PDFA1B-TRUETYPE-GLYPH-PRESENCE-001",
       "PDFA1B-TRUETYPE-GLYPH-PRESENCE-001", "PDFUA1-FONT-GLYPH-PRESENCE-001"},
      {"CIDFontType2 /W differs", cid_doc("<0002>", "/W [1 [500 600]]"), "PDFA1B-TRUETYPE-GLYPH-WIDTH-001",
       "PDFA1B-TRUETYPE-GLYPH-WIDTH-001", "PDFUA1-FONT-GLYPH-WIDTH-001"},
      {"CIDFontType2 /DW differs", cid_doc("<0003>", "/W [1 [500 500]] /DW 1000"), "PDFA1B-TRUETYPE-GLYPH-WIDTH-001",
       "PDFA1B-TRUETYPE-GLYPH-WIDTH-001", "PDFUA1-FONT-GLYPH-WIDTH-001"},
      // A final odd byte is one more CID: here 9 (absent) and 0.
      {"odd-length Identity run", cid_doc("<000900>"), "PDFA1B-TRUETYPE-GLYPH-PRESENCE-001",
       "PDFA1B-TRUETYPE-GLYPH-PRESENCE-001 PDFA1B-NOTDEF-GLYPH-001",
       "PDFUA1-FONT-GLYPH-PRESENCE-001 PDFUA1-NOTDEF-GLYPH-001"},
      {"embedded CMap, CIDs present", cmap_doc("(AB)"), "", "", ""},
      {"embedded CMap, CID absent", cmap_doc("(AC)"), "PDFA1B-TRUETYPE-GLYPH-PRESENCE-001",
       "PDFA1B-TRUETYPE-GLYPH-PRESENCE-001", "PDFUA1-FONT-GLYPH-PRESENCE-001"},
      // The program holds CIDs 1 to 3.
      {"CIDSet lists every program CID", cid_doc("<0001>", "/W [1 [500 500 500]]", "/CIDSet 14 0 R").stream(14, "", "\x70"),
       "", "", ""},
      {"CIDSet misses an unused program CID",
       cid_doc("<0001>", "/W [1 [500 500 500]]", "/CIDSet 14 0 R").stream(14, "", "\x60"),
       "PDFA1B-CID-SUBSET-CIDSET-001", "PDFA1B-CID-SUBSET-CIDSET-001", "PDFUA1-CID-SUBSET-CIDSET-001"},
      {"CIDSet of an invisible font: PDF/UA-1 only",
       cid_doc("3 Tr <0001>", "/W [1 [500 500 500]]", "/CIDSet 14 0 R").stream(14, "", "\x60"), "", "",
       "PDFUA1-CID-SUBSET-CIDSET-001"},
      // Glyph 3 kept as an empty slot: CID 3 is not present in the program.
      {"CIDSet leaves out a glyph the subsetter emptied", emptied, "", "", ""},
      {"CIDSet leaves out a glyph with an outline", emptied_and_missing, "PDFA1B-CID-SUBSET-CIDSET-001",
       "PDFA1B-CID-SUBSET-CIDSET-001", "PDFUA1-CID-SUBSET-CIDSET-001"},
      {"CIDSet with extra bits", cid_doc("<0001>", "/W [1 [500 500 500]]", "/CIDSet 14 0 R").stream(14, "", "\xFF\xFF"),
       "", "", ""},
      // A CFF program without CIDs under a CIDFontType0: CIDs are glyph indexes.
      {"name-keyed CFF, glyph and width present", name_keyed("[600]", "\xF8\xEC\x0E"), "", "", ""},
      {"name-keyed CFF, width differs", name_keyed("[500]", "\xF8\xEC\x0E"), "PDFA1B-TRUETYPE-GLYPH-WIDTH-001",
       "PDFA1B-TRUETYPE-GLYPH-WIDTH-001", "PDFUA1-FONT-GLYPH-WIDTH-001"},
      {"name-keyed CFF, CID beyond the glyphs", name_keyed("[600]", "\xF8\xEC\x0E", "<0002>"),
       "PDFA1B-TRUETYPE-GLYPH-PRESENCE-001", "PDFA1B-TRUETYPE-GLYPH-PRESENCE-001", "PDFUA1-FONT-GLYPH-PRESENCE-001"},
      {"name-keyed CFF, CIDSet lists its glyphs", name_keyed("[600]", "\xF8\xEC\x0E", "<0001>", "\x40"), "", "", ""},
      {"name-keyed CFF, CIDSet misses a glyph", name_keyed("[600]", "\xF8\xEC\x0E", "<0001>", "\x80"),
       "PDFA1B-CID-SUBSET-CIDSET-001", "PDFA1B-CID-SUBSET-CIDSET-001", "PDFUA1-CID-SUBSET-CIDSET-001"},
      // Widths computed by the charstring: 1200 2 div; a global subroutine.
      {"CFF width from div", name_keyed("[600]", "\x1C\x04\xB0\x8D\x0C\x0C\x0E"), "", "", ""},
      {"CFF width from a global subroutine", name_keyed("[600]", "\x20\x1D\x0E", "<0001>", "", {"\xF8\xEC\x0B"}),
       "", "", ""},
  };
  return cases;
}

// The three profiles read the same font summary; only font_rule_failures' choice of rules differs
// between them.
TEST(RenderedGlyphs, TableOfFontsPerProfile) {
  for (const GlyphCase& c : glyph_cases()) {
    // Prefixes every failure message of this iteration with the case name.
    SCOPED_TRACE(c.name);
    auto run = inspect(c.doc.build());
    EXPECT_EQ(rule_ids(glyph_failures(*run, ValidationProfile::PdfA1b)), c.pdfa1);
    EXPECT_EQ(rule_ids(glyph_failures(*run, ValidationProfile::PdfA2b)), c.pdfa2);
    EXPECT_EQ(rule_ids(glyph_failures(*run, ValidationProfile::PdfUa1)), c.pdfua);
  }
}

// PDF/UA-1 reports the missing glyphs of both kinds as one list ordered by
// font object: the Type3 font (object 5) comes first although the TrueType
// pass (object 10) runs before the Type3 pass. Repeats count.
TEST(RenderedGlyphs, PdfuaGlyphPresenceOrdersFontsByObject) {
  TrueTypeSpec one;
  one.glyphs = 2;  // maps only 0x41
  // Rows: content, the expected message of the first presence failure, and the expected number of
  // missing-glyph entries. In the first row byte 66 is missing in both the TrueType font, which
  // maps only 0x41, and the Type3 font, which has no /b procedure: 2 entries.
  for (const auto& [content, message, checks] : std::vector<std::tuple<std::string, std::string, size_t>>{
           {"/F1 12 Tf (AB) Tj /F2 12 Tf (AB) Tj", "font object 5 0 has no Type3 /CharProcs entry for rendered byte 66",
            2},
           {"/F1 12 Tf (AB) Tj", "font object 10 0 has no embedded TrueType glyph for rendered byte 66", 1}}) {
    SCOPED_TRACE(content);
    Doc d = truetype_doc("[500 500]", one);
    // Font 5 is the Type3 font, numbered below TrueType font 10.
    d.fonts = "/F1 10 0 R /F2 5 0 R";
    d.content = "BT " + content + " ET";
    d.object(5, "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [0.001 0 0 0.001 0 0] "
                "/FirstChar 65 /LastChar 66 /Widths [500 500] /Encoding << /Differences [65 /a /b] >> "
                "/CharProcs << /a 20 0 R >> >>");
    d.stream(20, "", "500 0 d0");
    auto run = inspect(d.build());
    ASSERT_TRUE(run->fonts) << run->fonts.error().message();
    const ValidationFailures failures = font_rule_failures(*run->fonts, ValidationProfile::PdfUa1);
    const auto presence =
        std::find_if(failures.entries().begin(), failures.entries().end(),
                     [](const ValidationFailure& f) { return f.rule_id == "PDFUA1-FONT-GLYPH-PRESENCE-001"; });
    ASSERT_NE(presence, failures.entries().end());
    EXPECT_EQ(presence->message, message);
    // The failure names an object only when a single missing glyph is listed.
    EXPECT_EQ(presence->object_id.has_value(), checks == 1);
    EXPECT_EQ(run->fonts->missing_glyphs.size(), checks);
  }
}

TEST(RenderedGlyphs, MessagesNameTheByteOrCidAndWidths) {
  struct Case {
    const char* name;
    Doc doc;
    std::string message;
  };
  TrueTypeSpec fractional;
  // 1229 * 1000 / 2048 = 600.0977, printed as 600.098; against 598.9 the gap is about 1.2, over
  // the one-unit tolerance.
  fractional.units = 2048;
  fractional.advance = 1229;  // 600.098 per 1000
  const std::vector<Case> cases = {
      {"TrueType fractional width", truetype_doc("[600 598.9]", fractional),
       "font object 10 0 has rendered byte 66 width 600.098 in its embedded TrueType program but 598.900 in /Widths"},
      {"Type1 missing byte", type1_doc("", "", {{"A", 500}}),
       "font object 10 0 has no embedded Type1 glyph for rendered byte 66"},
      {"Type3 width", type3_doc("/a 20 0 R /b 20 0 R", "[500 0]"),
       "font object 10 0 has rendered Type3 byte 66 width 500.000 in its /CharProc but 0.000 in /Widths"},
      {"CIDFontType2 width names /DW", cid_doc("<0002>", "/W [1 [500 600]]"),
       "font object 10 0 has rendered CID 2 width 500.000 in its embedded CIDFontType2 program but 600.000 in /DW"},
      {"CIDFontType2 missing", cid_doc("<0009>"), "font object 10 0 has no embedded CIDFontType2 glyph for rendered CID 9"},
      {"notdef CID", cid_doc("<0000>"), "font object 10 0 references the .notdef glyph for a rendered CID"},
  };
  // Each document yields exactly one glyph failure under PDF/A-2b, on font object 10.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto failures = glyph_failures(*inspect(c.doc.build()), ValidationProfile::PdfA2b);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].message, c.message);
    ASSERT_TRUE(failures[0].object_id);
    EXPECT_EQ(failures[0].object_id->object_number, 10u);
  }
  // The .notdef pass and the Type 1 pass find the same byte: one entry.
  auto run = inspect(type1_doc("/Encoding << /Differences [66 /.notdef] >>").build());
  ASSERT_TRUE(run->fonts);
  EXPECT_EQ(run->fonts->notdef_glyphs.size(), 1u);
  // notdef_codes_shown is a separate list with its own PDF/UA-1 wording for the same font.
  EXPECT_EQ(run->fonts->notdef_codes_shown.front_description(),
            "font object 10 0 references the .notdef glyph from a PDF/UA-1 text showing operator");
}

TEST(RenderedGlyphs, CidSetBitsAndProgramCids) {
  struct Case {
    std::string set;
    uint32_t cid;
    bool contained;
  };
  const std::vector<Case> cases = {
      {"\x80", 0, true}, {"\x80", 1, false}, {"\x01", 7, true}, {std::string("\x00\x01", 2), 15, true},
      {"\xFF", 8, false}, {"", 0, false}};
  for (const Case& c : cases) EXPECT_EQ(cid_set_contains(c.set, c.cid), c.contained) << c.cid;

  // A CIDToGIDMap table: CIDs whose entry is a glyph of the program.
  ProgramCids table;
  table.kind = ProgramCids::Kind::Table;
  table.glyph_count = 4;
  // Entries by CID: 0 to glyph 0, 1 to 3, 2 to 0, 3 to 9, 4 to 1. With 4 glyphs, CIDs on glyph 0
  // or on glyph 9 drop out, leaving CIDs 1 and 4.
  const std::string map = be16(0) + be16(3) + be16(0) + be16(9) + be16(1) + "\x00";
  table.table = map;
  std::vector<uint32_t> seen;
  table.all_of([&](uint32_t cid) { seen.push_back(cid); return true; });
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 4}));
  // A range stops at the first CID that fails and never passes 65,535.
  ProgramCids range;
  // With the default kind and no table, CIDs are walked up to the glyph count but stop at 65,535
  // even with 100,000 glyphs.
  range.glyph_count = 100000;
  uint32_t last = 0;
  EXPECT_TRUE(range.all_of([&](uint32_t cid) { last = cid; return true; }));
  EXPECT_EQ(last, 65535u);
  // The predicate fails at CID 10, so all_of returns false.
  EXPECT_FALSE(range.all_of([](uint32_t cid) { return cid < 10; }));

  // Of a TrueType program, only glyphs with outline data count, through an
  // Identity map or a table.
  TrueTypeSpec spec;
  spec.glyphs = 5;
  // Glyphs 2 and 4 get no outline and glyph 0 is never reported, so the Identity walk sees glyphs
  // 1 and 3.
  spec.empty = {2, 4};
  const std::string program = truetype_program(spec);
  auto font = RawTrueType::parse(program);
  ASSERT_TRUE(font);
  ProgramCids outlined;
  outlined.glyph_count = 5;
  outlined.outlines = TrueTypeOutlines::of(*font);
  ASSERT_TRUE(outlined.outlines);
  seen.clear();
  outlined.all_of([&](uint32_t cid) { seen.push_back(cid); return true; });
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 3}));
  // CID 1 to glyph 4, 2 to 3, 3 to 2, 4 to 1: only the outlined glyphs 3 and 1 count, through CIDs
  // 2 and 4.
  const std::string reversed = be16(0) + be16(4) + be16(3) + be16(2) + be16(1);
  outlined.kind = ProgramCids::Kind::Table;
  outlined.table = reversed;
  seen.clear();
  outlined.all_of([&](uint32_t cid) { seen.push_back(cid); return true; });
  EXPECT_EQ(seen, (std::vector<uint32_t>{2, 4}));
}

// ---------------------------------------------------------------------------
// Hostile input and memos.

TEST(RenderedGlyphsHostile, FirstCharExtremes) {
  // Under either int64 extreme no /Widths entry lands on byte 66, so no width check runs; with 66,
  // byte 66 gets 900 against the program's 500.
  for (const char* first : {"-9223372036854775808", "9223372036854775807", "66"}) {
    SCOPED_TRACE(first);
    Doc d = truetype_doc("[500 900]");
    d.objects[0].second = "<< /Type /Font /Subtype /TrueType /BaseFont /X /FirstChar " + std::string(first) +
                          " /LastChar 66 /Widths [900 900] /Encoding /WinAnsiEncoding /FontDescriptor 11 0 R >>";
    auto run = inspect(d.build());
    ASSERT_TRUE(run->fonts);
    // Only FirstChar 66 puts a width under a shown byte.
    EXPECT_EQ(run->fonts->inconsistent_truetype_widths.size(), std::string_view(first) == "66" ? 1u : 0u);
  }
}

TEST(RenderedGlyphsHostile, TypeThreeFontsShareOneLargeProcedure) {
  Doc d;
  std::string fonts, content = "BT ";
  // A thousand Type3 fonts all name one procedure, object 20, over 1 MiB long.
  const int count = 1000;
  for (int i = 0; i < count; ++i) {
    fonts += "/F" + std::to_string(i) + " " + std::to_string(100 + i) + " 0 R ";
    content += "/F" + std::to_string(i) + " 1 Tf (A) Tj ";
    d.object(100 + i, "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [0.001 0 0 0.001 0 0] "
                      "/FirstChar 65 /LastChar 65 /Widths [500] /Encoding << /Differences [65 /a] >> "
                      "/CharProcs << /a 20 0 R >> >>");
  }
  d.fonts = fonts;
  d.content = content + "ET";
  const std::string procedure = "500 0 d0\n" + std::string(1 << 20, ' ');
  d.stream(20, "", procedure);
  SafetyLimits limits;
  // Content execution and the width pass share the one decode.
  limits.max_total_decoded_content_size = procedure.size() + d.content.size() + 4096;
  auto run = inspect(d.build(), limits);
  ASSERT_TRUE(run->fonts) << run->fonts.error().message();
  EXPECT_TRUE(run->fonts->inconsistent_truetype_widths.empty());
  EXPECT_TRUE(run->fonts->missing_type1_glyphs.empty());
  // The width comes from content execution's decode, counted once as the
  // width pass's own decode would have been.
  EXPECT_EQ(run->state->streams().decode_count(), 0u);
  EXPECT_EQ(run->state->streams().total_decoded(), procedure.size());
}

TEST(RenderedGlyphsHostile, CidToGidMapReadThroughTheStreamCache) {
  // Two composite fonts on one descendant whose map is a stream: one decode.
  Doc d = cid_doc("<00010002>");
  d.fonts = "/F1 10 0 R /F2 20 0 R";
  d.content = "BT /F1 12 Tf <00010002> Tj /F2 12 Tf <0002> Tj ET";
  d.object(20, "<< /Type /Font /Subtype /Type0 /BaseFont /C /Encoding /Identity-H /DescendantFonts [11 0 R] >>");
  d.objects[1].second = "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /C /CIDSystemInfo << /Registry (Adobe) "
                        "/Ordering (Identity) /Supplement 0 >> /CIDToGIDMap 15 0 R /FontDescriptor 12 0 R "
                        "/W [1 [500 500]] >>";
  // CID 1 -> glyph 1, CID 2 -> glyph 9 (beyond the program's 4 glyphs).
  d.stream(15, "", be16(0) + be16(1) + be16(9));
  auto run = inspect(d.build());
  ASSERT_TRUE(run->fonts) << run->fonts.error().message();
  ASSERT_EQ(run->fonts->missing_truetype_glyphs.size(), 2u);  // once per composite font
  EXPECT_EQ(run->fonts->missing_truetype_glyphs.front_description(),
            "font object 10 0 has no embedded CIDFontType2 glyph for rendered CID 2");
  // Program and map: each decoded once.
  EXPECT_EQ(run->state->streams().decode_count(), 2u);

  // Resolving the map directly: glyph_for reads the table entry for CID 2, and CID 3 lies past the
  // map's three entries, so it has no glyph.
  FontPrograms programs(*run->state);
  auto cidfont = testing::parse_value("<< /CIDToGIDMap 15 0 R >>");
  auto map = resolve_cid_to_gid_map(programs, *cidfont.as_dictionary());
  ASSERT_TRUE(map);
  EXPECT_EQ(map->kind, CidToGidMap::Kind::Table);
  EXPECT_EQ(map->glyph_for(2), 9u);
  EXPECT_FALSE(map->glyph_for(3));
}

TEST(RenderedGlyphsMeasured, LargeCidKeyedProgramWidthsReadOncePerGlyph) {
  // 65,535 glyphs; 20,000 CIDs shown once each; /W of 20,000 groups, one per
  // shown CID, every tenth disagreeing with the program's 700.
  const uint32_t glyphs = 65535, shown = 20000;
  const std::string program = cid_cff_program(glyphs, 700);
  std::string text, w;
  for (uint32_t i = 0; i < shown; ++i) {
    // CIDs 1, 4, 7, up to 59,998, all within the 65,535 glyphs, each shown once as two bytes.
    const uint32_t cid = 1 + i * 3;
    text += be16(cid);
    // i % 10 == 0 picks CIDs 1, 31, 61 and so on: 2,000 of 20,000 get /W 500 against the program's
    // 700.
    w += std::to_string(cid) + " [" + (i % 10 == 0 ? "500" : "700") + "] ";
  }
  std::string hex;
  // Hex string operand: two digits per byte, high nibble first.
  for (unsigned char c : text) {
    static const char* digits = "0123456789ABCDEF";
    hex.push_back(digits[c >> 4]);
    hex.push_back(digits[c & 15]);
  }
  Doc d;
  d.content = "BT /F1 12 Tf <" + hex + "> Tj ET";
  d.object(10, "<< /Type /Font /Subtype /Type0 /BaseFont /C /Encoding /Identity-H /DescendantFonts [11 0 R] >>");
  d.object(11, "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /C /CIDSystemInfo << /Registry (Adobe) /Ordering "
               "(Identity) /Supplement 0 >> /FontDescriptor 12 0 R /W [" + w + "] >>");
  d.object(12, "<< " + kDescriptor + " /Flags 4 /FontFile3 13 0 R >>");
  d.stream(13, "/Subtype /CIDFontType0C", program);

  FontLibrary library;
  auto parsed = parse_cff_program(library, program);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->cid_keyed);
  EXPECT_EQ(parsed->cid_glyphs().size(), size_t(glyphs));
  // The charset gives glyph g CID g, so CID 5 is glyph 5; 0x10005 lies beyond every CID of the
  // charset.
  EXPECT_EQ(parsed->glyph_for_cid(5), 5u);
  EXPECT_FALSE(parsed->glyph_for_cid(0x10005));
  auto reader = CffCidWidths::parse(program);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->glyph_count(), glyphs);
  EXPECT_DOUBLE_EQ(*reader->width(5), 700.0);

  auto run = inspect(d.build());
  ASSERT_TRUE(run->fonts) << run->fonts.error().message();
  // 20,000 / 10 = 2,000 mismatches, the first on CID 1.
  EXPECT_EQ(run->fonts->inconsistent_truetype_widths.size(), size_t(shown / 10));
  EXPECT_EQ(run->fonts->inconsistent_truetype_widths.front_description(),
            "font object 10 0 has rendered CID 1 width 700.000 in its embedded CIDFontType0C program but 500.000 in "
            "/W or /DW");
  EXPECT_TRUE(run->fonts->missing_truetype_glyphs.empty());
}

TEST(RenderedGlyphsMeasured, CffWidthsMemoizedAndFailingProgramsBounded) {
  const std::string program = cid_cff_program(10, 700, 0.0005);
  EXPECT_DOUBLE_EQ(cff_font_matrix_scale(program), 0.0005);
  auto reader = CffCidWidths::parse(program);
  ASSERT_TRUE(reader);
  EXPECT_DOUBLE_EQ(*reader->width(3), 350.0);  // 700 x 0.0005 x 1000
  EXPECT_DOUBLE_EQ(*reader->width(3), 350.0);
  // The repeated width(3) is answered from the memo: one charstring read and one Private DICT read
  // in all.
  EXPECT_EQ(reader->charstring_reads(), 1u);
  EXPECT_EQ(reader->private_dicts_read(), 1u);

  // A program FreeType cannot open counts as failing once; after 16 such
  // programs nothing more is evaluated.
  FontLibrary library;
  uint32_t failing = 0;
  // Two more memos than the cap, all sharing the one `failing` counter.
  std::vector<CffWidthMemo> memos(CffWidthMemo::kMaxFailingPrograms + 2);
  for (auto& memo : memos) {
    // The first call fails to open the program and counts it; the second call, with one more CID,
    // is not evaluated again.
    memo.measure(library, "not a CFF program", {1, 2}, failing);
    memo.measure(library, "not a CFF program", {1, 2, 3}, failing);
    EXPECT_TRUE(memo.width(1) == std::nullopt);
  }
  EXPECT_EQ(failing, CffWidthMemo::kMaxFailingPrograms);
  // So both evaluations come from the first call's two CIDs.
  EXPECT_EQ(memos[0].evaluations(), 2u);   // the second call asked nothing
  // Once the shared counter reaches the cap, later memos evaluate nothing.
  EXPECT_EQ(memos.back().evaluations(), 0u);
}

TEST(RenderedGlyphsHostile, SubroutineFanOutGivesNoWidth) {
  // Each global subroutine calls the next twice, 40 levels deep: 2^40 calls
  // unless the evaluator bounds the nesting. Operands are biased by 107.
  std::vector<std::string> gsubrs;
  for (int i = 0; i < 40; ++i) {
    // The operand byte encodes (i + 1) - 107, which callgsubr biases back to subroutine i + 1;
    // subroutines 0 to 38 call their successor twice, and subroutine 39 only returns.
    const std::string call = std::string(1, char(139 + (i + 1) - 107)) + "\x1D";
    gsubrs.push_back(i + 1 < 40 ? call + call + "\x0B" : std::string("\x0B"));
  }
  // Glyph 1 pushes -107, that is subroutine 0, calls it and ends.
  const std::string program = type1c_program(std::string(1, char(139 - 107)) + "\x1D\x0E", gsubrs);
  FontLibrary library;
  // The program opens, so the failure below comes from evaluating the charstring.
  ASSERT_TRUE(library.accepts_cff(program));
  uint32_t failing = 0;
  CffWidthMemo memo;
  memo.measure(library, program, {1}, failing);
  EXPECT_FALSE(memo.width(1));
  // The program is marked failed and the shared counter advances once.
  EXPECT_TRUE(memo.failed());
  EXPECT_EQ(failing, 1u);
  memo.measure(library, program, {1, 0}, failing);  // a failed program is asked nothing more
  EXPECT_EQ(memo.evaluations(), 1u);

  // In a document: no width, so the width check passes.
  Doc d;
  d.object(10, "<< /Type /Font /Subtype /Type1 /BaseFont /X /FirstChar 65 /LastChar 65 /Widths [500] "
               "/FontDescriptor 11 0 R >>");
  d.object(11, "<< " + kDescriptor + " /Flags 32 /FontFile3 12 0 R >>");
  // A Type1C program under a simple Type1 font, through FontFile3.
  d.stream(12, "/Subtype /Type1C", program);
  d.content = "BT /F1 12 Tf (A) Tj ET";
  auto run = inspect(d.build());
  ASSERT_TRUE(run->fonts) << run->fonts.error().message();
  // Neither a width mismatch nor a missing glyph is reported for byte 65.
  EXPECT_TRUE(run->fonts->inconsistent_truetype_widths.empty());
  EXPECT_TRUE(run->fonts->missing_type1_glyphs.empty());
}

TEST(RenderedGlyphsMeasured, OneFacePerProgram) {
  // Two fonts share one Type1C program (glyph "A", width 600): its verdict,
  // its parse and the widths of both fonts come from one face.
  Doc cff;
  cff.fonts = "/F1 10 0 R /F2 20 0 R";
  cff.content = "BT /F1 12 Tf (A) Tj /F2 12 Tf (A) Tj ET";
  // Both fonts share descriptor 11 and program 12; font 10's /Widths 600 agrees with the program,
  // font 20's 500 does not.
  for (uint32_t n : {10u, 20u})
    cff.object(n, "<< /Type /Font /Subtype /Type1 /BaseFont /X /FirstChar 65 /LastChar 65 /Widths [" +
                      std::string(n == 10 ? "600" : "500") + "] /FontDescriptor 11 0 R >>");
  cff.object(11, "<< " + kDescriptor + " /Flags 32 /FontFile3 12 0 R >>");
  cff.stream(12, "/Subtype /Type1C", type1c_program("\xF8\xEC\x0E", {}));
  auto run = inspect(cff.build());
  ASSERT_TRUE(run->fonts) << run->fonts.error().message();
  ASSERT_EQ(run->fonts->inconsistent_truetype_widths.size(), 1u);
  EXPECT_EQ(run->fonts->inconsistent_truetype_widths.front_description(),
            "font object 20 0 has rendered byte 65 width 600.000 in its embedded Type1C program but 500.000 in /Widths");
  EXPECT_EQ(run->fonts->font_faces_opened, 1u);

  // Ten programs: only eight faces stay open, and a closed one opens again
  // for its widths.
  Doc many;
  many.fonts.clear();
  many.content = "BT";
  for (uint32_t i = 0; i < 10; ++i) {
    // Font n uses descriptor n + 1 and program n + 2, all distinct; every /Widths 500 disagrees
    // with the program's 600.
    const uint32_t n = 100 + 10 * i;
    many.fonts += " /F" + std::to_string(i) + " " + std::to_string(n) + " 0 R";
    many.content += " /F" + std::to_string(i) + " 12 Tf (A) Tj";
    many.object(n, "<< /Type /Font /Subtype /Type1 /BaseFont /X /FirstChar 65 /LastChar 65 /Widths [500] "
                   "/FontDescriptor " + std::to_string(n + 1) + " 0 R >>");
    many.object(n + 1, "<< " + kDescriptor + " /Flags 32 /FontFile3 " + std::to_string(n + 2) + " 0 R >>");
    many.stream(n + 2, "/Subtype /Type1C", type1c_program("\xF8\xEC\x0E", {}));
  }
  many.content += " ET";
  run = inspect(many.build());
  ASSERT_TRUE(run->fonts) << run->fonts.error().message();
  EXPECT_EQ(run->fonts->inconsistent_truetype_widths.size(), 10u);
  // With eight faces kept open, ten programs open more than ten times but at most twice each.
  EXPECT_GT(run->fonts->font_faces_opened, 10u);
  EXPECT_LE(run->fonts->font_faces_opened, 20u);

  // A TrueType program: its verdict and its cmap summary, one face.
  Doc truetype;
  truetype.object(10, "<< /Type /Font /Subtype /TrueType /BaseFont /T /FirstChar 65 /LastChar 66 /Widths [500 500] "
                      "/Encoding /WinAnsiEncoding /FontDescriptor 11 0 R >>");
  truetype.object(11, "<< " + kDescriptor + " /FontFile2 12 0 R >>");
  truetype.stream(12, "", truetype_program(TrueTypeSpec{}));
  run = inspect(truetype.build());
  ASSERT_TRUE(run->fonts) << run->fonts.error().message();
  EXPECT_EQ(run->fonts->font_faces_opened, 1u);
}

TEST(RenderedGlyphsMeasured, CmapLookupsOncePerProgram) {
  TrueTypeSpec spec;
  // Three encoding records, all on the same format 0 subtable.
  spec.records = {{0, 3}, {3, 1}, {1, 0}};
  const std::string program = truetype_program(spec);  // the view reads these bytes
  auto font = RawTrueType::parse(program);
  ASSERT_TRUE(font);
  TrueTypeGlyphs glyphs(*font);
  // The repeated lookup is answered from the memo: 'A', the unmapped 'Z' and byte 0x42 make three
  // lookups in all.
  EXPECT_EQ(glyphs.glyph_index(U'A'), 1u);
  EXPECT_EQ(glyphs.glyph_index(U'A'), 1u);
  EXPECT_FALSE(glyphs.glyph_index(U'Z'));
  EXPECT_EQ(glyphs.glyph_index_for_symbolic_byte(0x42), 2u);
  EXPECT_EQ(glyphs.glyph_index_for_symbolic_byte(0x42), 2u);
  EXPECT_EQ(glyphs.lookups(), 3u);
}

}  // namespace
}  // namespace lorvex
