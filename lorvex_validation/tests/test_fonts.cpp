// Font dictionaries, embedded programs and name encodings.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "content/content_execution.hpp"
#include "driver/validation.hpp"
#include "fonts/font_embedding.hpp"
#include "fonts/font_encodings.hpp"
#include "fonts/font_programs.hpp"
#include "fonts/unicode_mapping.hpp"
#include "fonts/unicode_names.hpp"
#include "font_rules.hpp"
#include "model/catalog.hpp"
#include "model/page_tree.hpp"
#include "model/shared_state.hpp"
#include "pdf_builder.hpp"

namespace lorvex {
namespace {

using testing::font_rule_failures;
using testing::PdfBuilder;

// ---------------------------------------------------------------------------
// Tiny font programs.

std::string be16(uint32_t v) { return {char(v >> 8 & 0xFF), char(v & 0xFF)}; }
// Writes the high 16 bits and then the low 16 bits, each big-endian, so be32(0x00010000) gives the
// bytes 00 01 00 00.
std::string be32(uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }

// An sfnt file holding `tables` (tag, bytes), tags in order.
std::string sfnt(std::vector<std::pair<std::string, std::string>> tables) {
  // Sorting the pairs puts the directory records in ascending tag order.
  std::sort(tables.begin(), tables.end());
  // The 12-byte header is a 32-bit version, the table count and three 16-bit fields left at zero.
  std::string out = be32(0x00010000) + be16(uint32_t(tables.size())) + be16(0) + be16(0) + be16(0);
  // Table data starts after the header and one 16-byte record per table: seven tables put the
  // first table at 12 + 16 * 7 = 124.
  uint32_t offset = uint32_t(12 + 16 * tables.size());
  std::string data;
  for (auto& [tag, bytes] : tables) {
    // Each record is the tag, a zero checksum, the data offset and the unpadded length; the tag
    // must be four bytes for the 16-byte record size used above to hold.
    out += tag + be32(0) + be32(offset + uint32_t(data.size())) + be32(uint32_t(bytes.size()));
    // Each table is padded with zero bytes to a multiple of four before the next starts, so
    // offsets stay aligned while the recorded lengths stay exact.
    data += bytes;
    while (data.size() % 4) data.push_back('\0');
  }
  return out + data;
}

// A format 0 subtable mapping byte b to glyph b for b in [first, first + count).
std::string cmap_format0(uint8_t first, uint8_t count) {
  // Every byte outside the range keeps glyph 0; byte first + i gets glyph 1 + i, so
  // cmap_format0(0x41, 2) maps 0x41 to 1 and 0x42 to 2.
  std::string glyphs(256, '\0');
  for (int i = 0; i < count; ++i) glyphs[first + i] = char(1 + i);
  // The subtable header is format 0, length 262 (6 header bytes plus 256 glyph bytes) and language
  // 0.
  return be16(0) + be16(262) + be16(0) + glyphs;
}

// A TrueType program with `glyphs` glyphs of width 500 and one cmap record
// per (platform, encoding), all sharing one format 0 subtable.
std::string truetype_program(const std::vector<std::pair<uint16_t, uint16_t>>& records, uint16_t glyphs = 4) {
  // The units per em is 1000, the value FontReaders.TrueTypeTables reads back; the other fields
  // are fixed bytes.
  std::string head = be32(0x00010000) + be32(0) + be32(0) + be32(0x5F0F3CF5) + be16(0) + be16(1000) +
                     std::string(16, '\0') + std::string(8, '\0') + be16(0) + be16(8) + be16(2) + be16(0) + be16(0);
  // The metrics count at the end of hhea equals the glyph count, so hmtx holds one full entry per
  // glyph.
  std::string hhea = be32(0x00010000) + std::string(30, '\0') + be16(glyphs);
  // maxp carries only its version and the glyph count.
  std::string maxp = be32(0x00005000) + be16(glyphs);
  std::string hmtx;
  // Every glyph advances 500 units with a zero side bearing, matching the /Widths of 500 that the
  // TrueType font dictionaries declare.
  for (int i = 0; i < glyphs; ++i) hmtx += be16(500) + be16(0);
  // A short loca of glyphs + 1 zero offsets makes every glyph empty, which is why glyf needs only
  // four zero bytes.
  std::string loca((glyphs + 1) * 2, '\0');
  std::string cmap = be16(0) + be16(uint32_t(records.size()));
  // Every record points at the one offset just past the 4-byte cmap header and 8 bytes per record,
  // so all (platform, encoding) pairs share a single subtable.
  const uint32_t sub = 4 + 8 * uint32_t(records.size());
  for (auto [p, e] : records) cmap += be16(p) + be16(e) + be32(sub);
  // Codes from 0x20 are mapped, capped both at 0x60 codes and at glyphs - 1 so no code reaches a
  // missing glyph: with the default 4 glyphs, 0x20, 0x21 and 0x22 map to glyphs 1 to 3.
  cmap += cmap_format0(0x20, 0x60 < glyphs - 1 ? 0x60 : uint8_t(glyphs - 1));
  return sfnt({{"head", head}, {"hhea", hhea}, {"maxp", maxp}, {"hmtx", hmtx}, {"loca", loca},
               {"glyf", std::string(4, '\0')}, {"cmap", cmap}});
}

// Each output byte is the input byte XORed with the high byte of the running key r, and r then
// advances from the output byte, so a reader must decrypt from the same key and drop the prefix
// bytes.
std::string encrypt(std::string_view plain, uint16_t key, std::string_view prefix) {
  std::string out;
  uint16_t r = key;
  std::string text = std::string(prefix) + std::string(plain);
  for (char ch : text) {
    const uint8_t c = static_cast<uint8_t>(static_cast<uint8_t>(ch) ^ (r >> 8));
    out.push_back(static_cast<char>(c));
    r = static_cast<uint16_t>((c + r) * 52845u + 22719u);
  }
  return out;
}

// A charstring definition: /name len RD <encrypted bytes> ND.
std::string charstring(std::string_view name, std::string_view commands) {
  // The four prefix bytes match the /lenIV 4 of the private dictionary, and the length written
  // before RD counts the encrypted bytes including them.
  std::string body = encrypt(commands, 4330, "abcd");
  return "/" + std::string(name) + " " + std::to_string(body.size()) + " RD " + body + " ND\n";
}

// A Type 1 program with the given glyphs (each hsbw 0 <width>); `header` is
// its first line.
std::string type1_program(const std::string& header, const std::vector<std::pair<std::string, int>>& glyphs) {
  // The private dictionary and the CharStrings dictionary are built as plain text and encrypted
  // once with the outer key after "currentfile eexec".
  std::string plain = "dup /Private 8 dict dup begin /lenIV 4 def end\n/CharStrings " +
                      std::to_string(glyphs.size()) + " dict dup begin\n";
  for (auto& [name, width] : glyphs) {
    // 0 and the width as 5-byte integers, then hsbw (13).
    std::string cs = "\xFF" + be32(0) + "\xFF" + be32(uint32_t(width)) + "\x0D";
    plain += charstring(name, cs);
  }
  plain += "end\n";
  // The clear-text part names StandardEncoding, so a reader maps codes to glyph names without a
  // custom /Encoding array.
  return header + "\n/Encoding StandardEncoding def\ncurrentfile eexec\n" + encrypt(plain, 55665, "wxyz");
}

// A bare CFF font (not CID-keyed) whose glyphs after .notdef carry the
// given standard string ids and charstrings.
std::string cff_program(const std::vector<std::pair<uint16_t, std::string>>& glyphs) {
  // An INDEX here always uses 4-byte offsets starting at 1; an empty INDEX is only its zero count.
  auto index = [](const std::vector<std::string>& items) {
    if (items.empty()) return be16(0);
    std::string out = be16(uint32_t(items.size())) + "\x04";
    uint32_t offset = 1;
    out += be32(offset);
    // Each offset is the previous one plus the item's size, so the last equals 1 plus the total
    // data length.
    for (const auto& i : items) out += be32(offset += uint32_t(i.size()));
    for (const auto& i : items) out += i;
    return out;
  };
  // Operands are written as five-byte integers so their size never depends on their value, which
  // lets the offsets below be computed before the data is laid out.
  auto int5 = [](uint32_t v) { return "\x1D" + be32(v); };
  const std::string header = std::string("\x01\x00\x04\x04", 4);
  const std::string names = index({"Test"});
  std::vector<std::string> charstrings{"\x8B\x0E"};  // .notdef: 0 endchar
  std::string charset(1, '\0');  // format 0
  for (auto& [sid, cs] : glyphs) {
    charstrings.push_back(cs);
    // Each glyph after .notdef adds one SID to the charset in the order given, so the nth pair
    // becomes glyph n.
    charset += be16(sid);
  }
  // The Private DICT is written right after the CharStrings INDEX; its size and offset are the two
  // operands before the Private operator in the top DICT.
  const std::string priv = std::string("\x8B\x14\x8B\x15", 4);  // defaultWidthX 0, nominalWidthX 0
  // The top DICT has a fixed size: charset, CharStrings, Private.
  const size_t top_size = 5 + 1 + 5 + 1 + 5 + 5 + 1;
  // The top DICT INDEX holds one item: 2 count bytes, 1 offset-size byte, two 4-byte offsets and
  // the 23 DICT bytes, 34 in all.
  const size_t top_index_size = 2 + 1 + 8 + top_size;
  const size_t strings = header.size() + names.size() + top_index_size;
  // The String INDEX at strings and the global subroutine INDEX after it are both empty, 2 bytes
  // each, so the charset begins 4 bytes after strings.
  const size_t gsubrs = strings + 2;
  const size_t charset_at = gsubrs + 2;
  const size_t charstrings_at = charset_at + charset.size();
  const std::string cs_index = index(charstrings);
  const size_t private_at = charstrings_at + cs_index.size();
  std::string top = int5(uint32_t(charset_at)) + "\x0F" + int5(uint32_t(charstrings_at)) + "\x11" +
                    int5(uint32_t(priv.size())) + int5(uint32_t(private_at)) + "\x12";
  // The concatenation order must match the offsets computed above: header, Name INDEX, top DICT
  // INDEX, the two empty INDEXes, charset, CharStrings and Private.
  std::string out = header + names + index({top}) + be16(0) + be16(0) + charset + cs_index + priv;
  return out;
}

// ---------------------------------------------------------------------------
// Documents.

struct FontDoc {
  // Extra objects and streams are written after the four fixed objects, so their numbers must
  // avoid 1 to 4; fonts and content default to one font /F1 at object 10 showing "AB".
  std::vector<std::pair<uint32_t, std::string>> objects;
  std::vector<std::tuple<uint32_t, std::string, std::string>> streams;
  std::string fonts = "/F1 10 0 R";
  std::string content = "BT /F1 12 Tf (AB) Tj ET";
  FontDoc& object(uint32_t n, std::string body) {
    objects.emplace_back(n, std::move(body));
    return *this;
  }
  FontDoc& stream(uint32_t n, std::string dict, std::string data) {
    streams.emplace_back(n, std::move(dict), std::move(data));
    return *this;
  }
  std::string build() const {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    // The single page takes its font resources from fonts verbatim and its content from stream 4.
    b.object(3, "<< /Type /Page /Parent 2 0 R /Resources << /Font << " + fonts + " >> >> /Contents 4 0 R >>");
    b.stream(4, "", content);
    for (const auto& [n, body] : objects) b.object(n, body);
    for (const auto& [n, dict, data] : streams) b.stream(n, dict, data);
    b.trailer("/Root 1 0 R");
    return b.build();
  }
};

// Holds everything the font inspection refers to: the source, pages and limits must outlive state,
// and the heap allocation keeps limits at a fixed address while the result is passed around.
struct Inspected {
  SafetyLimits limits;  // the state keeps a pointer to it
  std::unique_ptr<SourceDocument> source;
  std::vector<PageEntry> pages;
  std::unique_ptr<ValidationState> state;
  ContentExecutionSummary content;
  // Starts as an empty successful summary, so a run that stops early still holds a value.
  PdfResult<FontEmbeddingSummary> fonts{FontEmbeddingSummary{}};
};

// Runs load, catalog, page collection, content execution and font inspection in the order the
// state needs them; a failed load is flagged through EXPECT and returns without source or state.
std::unique_ptr<Inspected> inspect(const std::string& pdf, const SafetyLimits& limits = {}) {
  auto out = std::make_unique<Inspected>();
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
  // The decoded-content cache is local, so each inspection decodes its streams afresh.
  auto content = execute_content(*out->state, cache, {});
  EXPECT_TRUE(content);
  if (content) out->content = std::move(*content);
  // The Unicode mapping rows have their own tests.
  const UnicodeMappingNeeds no_unicode{false, false, false};
  out->fonts = font_embedding::inspect(*out->state, out->content, true, &no_unicode);
  return out;
}

// The rule ids the font groups report for `profile`, with their messages.
std::vector<std::string> font_rules(const Inspected& run, ValidationProfile profile) {
  // Prints the inspection error when there is one, then returns no ids so the comparison fails
  // with that context.
  EXPECT_TRUE(run.fonts) << run.fonts.error().message();
  if (!run.fonts) return {};
  const ValidationFailures failures = font_rule_failures(*run.fonts, profile);
  std::vector<std::string> ids;
  for (const auto& f : failures.entries()) ids.push_back(f.rule_id);
  return ids;
}

// Joins ids with single spaces; an empty list joins to "", which the case tables use for "no
// failure".
std::string join(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) out += (out.empty() ? "" : " ") + id;
  return out;
}

// A complete non-symbolic descriptor (flags 32) without a font file; cases append /FontFile,
// /FontFile2 or /FontFile3, and the symbolic cases rewrite the flags to 4.
const std::string kDescriptor = "/Type /FontDescriptor /FontName /X /Flags 32 /FontBBox [0 0 1 1] /ItalicAngle 0 "
                                "/Ascent 1 /Descent 0 /CapHeight 1 /StemV 1";

// Checks the test programs before the rule tables rely on them: the sfnt and CFF builders must
// open in the library, and each must be refused by the other's entry point.
TEST(FontPrograms, BuiltProgramsOpen) {
  FontLibrary library;
  EXPECT_TRUE(library.accepts_sfnt(truetype_program({{3, 1}})));
  EXPECT_FALSE(library.accepts_sfnt("not a font"));
  const std::string cff = cff_program({{34, "\xF8\xEC\x0E"}, {35, "\x8B\x0E"}});  // A: 600 endchar; B
  EXPECT_TRUE(library.accepts_cff(cff));
  // accepts_cff refuses the sfnt program even though accepts_sfnt takes it.
  EXPECT_FALSE(library.accepts_cff(truetype_program({{3, 1}})));  // the CFF driver only
  auto parsed = parse_cff_program(library, cff);
  ASSERT_TRUE(parsed);
  EXPECT_FALSE(parsed->cid_keyed);
  ASSERT_EQ(parsed->glyph_count(), 3u);
  EXPECT_EQ(parsed->glyph_name(1), "A");
  // Byte 'A' reaches glyph 1 through the standard encoding, because the top DICT written by
  // cff_program has no encoding operator.
  EXPECT_EQ(parsed->glyph_for_byte('A'), 1u);  // through the standard encoding
  EXPECT_EQ(parsed->glyph_for_name("B"), 2u);
  EXPECT_FALSE(parsed->glyph_for_name("C"));
  EXPECT_FALSE(parsed->glyph_for_byte('C'));
  // Glyph 3 is past the three glyphs, so it has no name.
  EXPECT_FALSE(parsed->glyph_name(3));
  // distinct_names lists .notdef and the SIDs' names in glyph order, without repeats.
  EXPECT_EQ(parsed->distinct_names(), (std::vector<std::string_view>{".notdef", "A", "B"}));
  // Two glyphs of one name: the later is the one found by name.
  auto twice = parse_cff_program(library, cff_program({{34, "\xF8\xEC\x0E"}, {34, "\x8B\x0E"}}));
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->glyph_for_name("A"), 2u);
  EXPECT_EQ(twice->glyph_name(1), "A");
  EXPECT_EQ(twice->distinct_names(), (std::vector<std::string_view>{".notdef", "A"}));
  // Widths come from the charstrings: glyph 1 ends with its own width, glyph 2 falls back to the
  // default width of 0, and glyph 9 does not exist, giving none.
  auto widths = cff_type1_glyph_widths(library, cff, {1, 2, 9});
  EXPECT_EQ(widths[0], 600);
  EXPECT_EQ(widths[1], 0);  // defaultWidthX
  EXPECT_FALSE(widths[2]);
}

// ---------------------------------------------------------------------------
// Dictionary and embedding rules, per profile.

struct FontCase {
  // Each expected string is the space-joined rule ids reported for one profile, in report order,
  // with "" meaning the font passes.
  const char* name;
  std::string font;  // object 10
  std::vector<std::tuple<uint32_t, std::string, std::string>> streams;
  std::string content = "BT /F1 12 Tf (AB) Tj ET";
  const char* pdfa1;
  const char* pdfa2;
  const char* pdfua;
};

std::vector<FontCase> font_cases() {
  // The TrueType dictionary is left open so each case appends its /Encoding and the closing ">>".
  const std::string tt = "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+X /FirstChar 32 /LastChar 33 "
                         "/Widths [500 500] /FontDescriptor 11 0 R ";
  // A tuple with empty bytes and a dict starting with "<<" is written as a plain object rather
  // than a stream by the loop in TableOfFontsPerProfile.
  auto program = [](uint32_t n, std::string bytes, std::string dict = "") {
    return std::make_tuple(n, dict, bytes);
  };
  std::vector<FontCase> cases;
  // A standard 14 font is not exempt: Helvetica without a program fails embedding under every
  // profile.
  cases.push_back({"standard 14 without metrics", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", {}, "BT /F1 12 Tf (AB) Tj ET",
                   "PDFA1B-FONT-EMBEDDING-001", "PDFA1B-FONT-EMBEDDING-001", "PDFUA1-FONT-EMBEDDING-001"});
  // A name without /Type, /FirstChar, /LastChar or /Widths fails each of those dictionary rules
  // under both PDF/A profiles, while PDF/UA-1 reports only the missing program.
  cases.push_back({"variant of a standard name", "<< /Subtype /Type1 /BaseFont /Helvetica-Narrow >>", {}, "BT /F1 12 Tf (AB) Tj ET",
                   "PDFA1B-FONT-TYPE-001 PDFA1B-FONT-FIRSTCHAR-001 PDFA1B-FONT-LASTCHAR-001 PDFA1B-FONT-WIDTHS-001 "
                   "PDFA1B-FONT-EMBEDDING-001",
                   "PDFA1B-FONT-TYPE-001 PDFA1B-FONT-FIRSTCHAR-001 PDFA1B-FONT-LASTCHAR-001 PDFA1B-FONT-WIDTHS-001 "
                   "PDFA1B-FONT-EMBEDDING-001",
                   "PDFUA1-FONT-EMBEDDING-001"});
  // LastChar below FirstChar is an empty range, so an empty /Widths has the right length and no
  // profile reports anything.
  cases.push_back({"empty widths for LastChar below FirstChar",
                   "<< /Type /Font /Subtype /Type3 /FirstChar 32 /LastChar 31 /Widths [] /FontMatrix [1 0 0 1 0 0] "
                   "/FontBBox [0 0 1 1] /CharProcs << >> /Encoding << /Differences [] >> >>",
                   {}, "BT /F1 12 Tf (AB) Tj ET", "", "", ""});
  // With FirstChar at the most negative 64-bit value, LastChar minus FirstChar overflows; both
  // PDF/A profiles report the widths rule and PDF/UA-1 reports nothing.
  cases.push_back({"LastChar minus FirstChar overflows",
                   "<< /Type /Font /Subtype /Type3 /FirstChar -9223372036854775808 /LastChar 0 /Widths [] "
                   "/FontMatrix [1 0 0 1 0 0] /FontBBox [0 0 1 1] /CharProcs << >> >>",
                   {}, "BT /F1 12 Tf (AB) Tj ET", "PDFA1B-FONT-WIDTHS-001", "PDFA1B-FONT-WIDTHS-001", ""});
  cases.push_back({"non-symbolic TrueType, WinAnsi, (3,1) cmap", tt + "/Encoding /WinAnsiEncoding >>",
                   {program(11, "", "<< " + kDescriptor + " /FontFile2 12 0 R >>"),
                    program(12, truetype_program({{3, 1}}))},
                   "BT /F1 12 Tf ( !) Tj ET", "", "", ""});
  // A (1,0) subtable alone is enough for a non-symbolic font with WinAnsiEncoding under every
  // profile.
  cases.push_back({"non-symbolic TrueType, WinAnsi, (1,0) cmap only", tt + "/Encoding /WinAnsiEncoding >>",
                   {program(11, "", "<< " + kDescriptor + " /FontFile2 12 0 R >>"),
                    program(12, truetype_program({{1, 0}}))},
                   "BT /F1 12 Tf ( !) Tj ET", "", "", ""});
  // Without /Encoding, a non-symbolic font with only (3,0) fails the encoding rule under every
  // profile and the cmap rule under PDF/A-2 and PDF/UA-1; the two ids come in a different order in
  // the PDF/UA group.
  cases.push_back({"non-symbolic TrueType without encoding, (3,0) cmap only", tt + ">>",
                   {program(11, "", "<< " + kDescriptor + " /FontFile2 12 0 R >>"),
                    program(12, truetype_program({{3, 0}}))},
                   "BT /F1 12 Tf ( !) Tj ET", "PDFA1B-TRUETYPE-NONSYMBOLIC-ENCODING-001",
                   "PDFA1B-TRUETYPE-NONSYMBOLIC-ENCODING-001 PDFA1B-TRUETYPE-NONSYMBOLIC-CMAP-001",
                   "PDFUA1-TRUETYPE-NONSYMBOLIC-CMAP-001 PDFUA1-TRUETYPE-NONSYMBOLIC-ENCODING-001"});
  // A difference naming a standard glyph such as /B fails only PDF/A-1, while the uni-named one in
  // the next case fails every profile.
  cases.push_back({"non-symbolic TrueType, Adobe-named differences",
                   tt + "/Encoding << /BaseEncoding /WinAnsiEncoding /Differences [65 /B] >> >>",
                   {program(11, "", "<< " + kDescriptor + " /FontFile2 12 0 R >>"),
                    program(12, truetype_program({{3, 1}}))},
                   "BT /F1 12 Tf ( !) Tj ET", "PDFA1B-TRUETYPE-NONSYMBOLIC-ENCODING-001", "", ""});
  cases.push_back({"non-symbolic TrueType, uni-named differences",
                   tt + "/Encoding << /BaseEncoding /WinAnsiEncoding /Differences [65 /uni0042] >> >>",
                   {program(11, "", "<< " + kDescriptor + " /FontFile2 12 0 R >>"),
                    program(12, truetype_program({{3, 1}}))},
                   "BT /F1 12 Tf ( !) Tj ET", "PDFA1B-TRUETYPE-NONSYMBOLIC-ENCODING-001",
                   "PDFA1B-TRUETYPE-NONSYMBOLIC-ENCODING-001", "PDFUA1-TRUETYPE-NONSYMBOLIC-ENCODING-001"});
  // Flags 4 marks the descriptor symbolic; everything else stays the same.
  std::string symbolic = kDescriptor;
  symbolic.replace(symbolic.find("/Flags 32"), 9, "/Flags 4");
  // A symbolic font with (1,0) and (3,0) fails the symbolic cmap rule only under PDF/A-1.
  cases.push_back({"symbolic TrueType with (3,0) and (1,0)", tt + ">>",
                   {program(11, "", "<< " + symbolic + " /FontFile2 12 0 R >>"),
                    program(12, truetype_program({{1, 0}, {3, 0}}))},
                   "BT /F1 12 Tf ( !) Tj ET", "PDFA1B-TRUETYPE-SYMBOLIC-CMAP-001", "", ""});
  // With an /Encoding and no (3,0) among its two subtables, a symbolic font fails both symbolic
  // rules under every profile.
  cases.push_back({"symbolic TrueType with an encoding and two cmaps without (3,0)",
                   tt + "/Encoding /WinAnsiEncoding >>",
                   {program(11, "", "<< " + symbolic + " /FontFile2 12 0 R >>"),
                    program(12, truetype_program({{1, 0}, {3, 1}}))},
                   "BT /F1 12 Tf ( !) Tj ET",
                   "PDFA1B-TRUETYPE-SYMBOLIC-ENCODING-001 PDFA1B-TRUETYPE-SYMBOLIC-CMAP-001",
                   "PDFA1B-TRUETYPE-SYMBOLIC-ENCODING-001 PDFA1B-TRUETYPE-SYMBOLIC-CMAP-001",
                   "PDFUA1-TRUETYPE-SYMBOLIC-ENCODING-001 PDFUA1-TRUETYPE-SYMBOLIC-CMAP-001"});
  // The dictionary maps codes 65 and 66 with widths 500 and 600, matching the Type 1 charstrings
  // built below.
  const std::string type1 = "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+T /FirstChar 65 /LastChar 66 "
                            "/Widths [500 600] /FontDescriptor 11 0 R >>";
  // The program holds A, B and .notdef.
  const std::string t1 = type1_program("%!PS-AdobeFont-1.0: T", {{"A", 500}, {"B", 600}, {".notdef", 0}});
  cases.push_back({"Type 1 subset with a matching CharSet", type1,
                   {program(11, "", "<< " + kDescriptor + " /CharSet (/A/B) /FontFile 12 0 R >>"),
                    program(12, t1, "/Length1 10 /Length2 10 /Length3 0")},
                   "BT /F1 12 Tf (AB) Tj ET", "", "", ""});
  // A CharSet missing a used glyph passes PDF/A-1 but fails PDF/A-2 and PDF/UA-1.
  cases.push_back({"Type 1 subset whose CharSet omits a glyph", type1,
                   {program(11, "", "<< " + kDescriptor + " /CharSet (/A) /FontFile 12 0 R >>"),
                    program(12, t1, "/Length1 10 /Length2 10 /Length3 0")},
                   "BT /F1 12 Tf (AB) Tj ET", "", "PDFA1B-TYPE1-SUBSET-CHARSET-001", "PDFUA1-FONT-TYPE1-CHARSET-001"});
  // A subset without any CharSet fails only PDF/A-1.
  cases.push_back({"Type 1 subset without CharSet", type1,
                   {program(11, "", "<< " + kDescriptor + " /FontFile 12 0 R >>"),
                    program(12, t1, "/Length1 10 /Length2 10 /Length3 0")},
                   "BT /F1 12 Tf (AB) Tj ET", "PDFA1B-TYPE1-SUBSET-CHARSET-001", "", ""});
  // The CFF program's glyph A is 600 wide and B falls back to 0, against /Widths of 500 and 600,
  // so every profile reports the glyph-width rule; PDF/A-2 and PDF/UA-1 also report the short
  // CharSet.
  cases.push_back({"Type1C subset whose CharSet omits a glyph", type1,
                   {program(11, "", "<< " + kDescriptor + " /CharSet (/A) /FontFile3 12 0 R >>"),
                    program(12, cff_program({{34, "\xF8\xEC\x0E"}, {35, "\x8B\x0E"}}), "/Subtype /Type1C")},
                   "BT /F1 12 Tf (AB) Tj ET", "PDFA1B-TRUETYPE-GLYPH-WIDTH-001",
                   "PDFA1B-TYPE1-SUBSET-CHARSET-001 PDFA1B-TRUETYPE-GLYPH-WIDTH-001",
                   "PDFUA1-FONT-TYPE1-CHARSET-001 PDFUA1-FONT-GLYPH-WIDTH-001"});
  // An OpenType program under /FontFile3 fails the file-subtype rule only under PDF/A-1, and the
  // CharSet rule under both PDF/A profiles but not under PDF/UA-1.
  cases.push_back({"OpenType program", type1,
                   {program(11, "", "<< " + kDescriptor + " /CharSet (/A/B) /FontFile3 12 0 R >>"),
                    program(12, truetype_program({{3, 1}}), "/Subtype /OpenType")},
                   "BT /F1 12 Tf (AB) Tj ET", "PDFA1B-FONT-FILE-SUBTYPE-001 PDFA1B-TYPE1-SUBSET-CHARSET-001",
                   "PDFA1B-TYPE1-SUBSET-CHARSET-001", ""});
  // /Subtype /Type1 on /FontFile3 fails the file-subtype and CharSet rules under both PDF/A
  // profiles; PDF/UA-1 reports nothing.
  cases.push_back({"Type1 subtype on FontFile3", type1,
                   {program(11, "", "<< " + kDescriptor + " /CharSet (/A/B) /FontFile3 12 0 R >>"),
                    program(12, t1, "/Subtype /Type1")},
                   "BT /F1 12 Tf (AB) Tj ET", "PDFA1B-FONT-FILE-SUBTYPE-001 PDFA1B-TYPE1-SUBSET-CHARSET-001",
                   "PDFA1B-FONT-FILE-SUBTYPE-001 PDFA1B-TYPE1-SUBSET-CHARSET-001", ""});
  // Composite fonts.
  const std::string type0 = "<< /Type /Font /Subtype /Type0 /BaseFont /C /Encoding 13 0 R /DescendantFonts [11 0 R] >>";
  // The CIDFont declares supplement 2, which the CMap supplement is compared against.
  const std::string cid2 = "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /C /CIDSystemInfo << /Registry (Adobe) "
                           "/Ordering (Identity) /Supplement 2 >> /FontDescriptor 12 0 R";
  // The CMap is stream 13, the /Encoding of the Type 0 font, with the supplement chosen per case.
  auto cmap = [&program](int supplement) {
    return program(13, "%!PS cmap", "/Type /CMap /CMapName /Custom /CIDSystemInfo << /Registry (Adobe) /Ordering "
                                    "(Identity) /Supplement " + std::to_string(supplement) + " >>");
  };
  // A Type 2 CIDFont without /CIDToGIDMap fails under every profile when its text is visible.
  cases.push_back({"Type 2 CIDFont without CIDToGIDMap, visible", type0,
                   {program(11, "", cid2 + " >>"), program(12, "", "<< " + kDescriptor + " /FontFile2 14 0 R >>"),
                    cmap(2), program(14, truetype_program({{3, 1}}))},
                   "BT /F1 12 Tf <0001> Tj ET", "PDFA1B-CIDTOGIDMAP-001", "PDFA1B-CIDTOGIDMAP-001",
                   "PDFUA1-CIDTOGIDMAP-001"});
  // Render mode 3 makes the text invisible: PDF/A-1 then passes the font, while PDF/A-2 and
  // PDF/UA-1 still report it.
  cases.push_back({"Type 2 CIDFont without CIDToGIDMap, invisible", type0,
                   {program(11, "", cid2 + " >>"), program(12, "", "<< " + kDescriptor + " /FontFile2 14 0 R >>"),
                    cmap(2), program(14, truetype_program({{3, 1}}))},
                   "BT /F1 12 Tf 3 Tr <0001> Tj ET", "", "PDFA1B-CIDTOGIDMAP-001", "PDFUA1-CIDTOGIDMAP-001"});
  // With /CIDToGIDMap present, a CMap supplement of 1 below the CIDFont's 2 passes PDF/A-1 and
  // fails PDF/A-2 and PDF/UA-1.
  cases.push_back({"CMap supplement below the CIDFont's", type0,
                   {program(11, "", cid2 + " /CIDToGIDMap /Identity >>"),
                    program(12, "", "<< " + kDescriptor + " /FontFile2 14 0 R >>"), cmap(1),
                    program(14, truetype_program({{3, 1}}))},
                   "BT /F1 12 Tf <0001> Tj ET", "", "PDFA1B-TYPE0-CID-SYSTEM-INFO-001",
                   "PDFUA1-TYPE0-CID-SYSTEM-INFO-001"});
  return cases;
}

TEST(FontRules, TableOfFontsPerProfile) {
  // Guards the table length, so a case dropped from font_cases() shows up.
  ASSERT_EQ(font_cases().size(), 20u);
  for (const FontCase& c : font_cases()) {
    SCOPED_TRACE(c.name);
    FontDoc d;
    d.object(10, c.font);
    d.content = c.content;
    for (const auto& [n, dict, data] : c.streams) {
      // A tuple with no data and a "<<"-prefixed dict becomes an object; everything else,
      // including a program with an empty dict, becomes a stream.
      if (data.empty() && !dict.empty() && dict.starts_with("<<"))
        d.object(n, dict);
      else
        d.stream(n, dict, data);
    }
    auto run = inspect(d.build());
    // Each case is inspected once and judged under three profiles from the same summary.
    EXPECT_EQ(join(font_rules(*run, ValidationProfile::PdfA1b)), c.pdfa1);
    EXPECT_EQ(join(font_rules(*run, ValidationProfile::PdfA2b)), c.pdfa2);
    EXPECT_EQ(join(font_rules(*run, ValidationProfile::PdfUa1)), c.pdfua);
  }
}

// PDF/A-4 and PDF/UA-2 name the TrueType cmap subtables a font needs; a font
// of an unknown /Subtype is reported once, after PDF/A-1.
TEST(FontRules, Pdf2CmapSubtablesAndUnknownSubtypes) {
  const std::string tt = "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+X /FirstChar 32 /LastChar 33 "
                         "/Widths [500 500] /FontDescriptor 11 0 R ";
  std::string symbolic = kDescriptor;
  symbolic.replace(symbolic.find("/Flags 32"), 9, "/Flags 4");
  struct Case {
    const char* name;
    std::string font;
    std::string descriptor;
    std::vector<std::pair<uint16_t, uint16_t>> cmaps;
    const char* pdfa2;
    const char* pdfa4;
    const char* pdfua2;
  };
  const std::string win_ansi = tt + "/Encoding /WinAnsiEncoding >>";
  // PDF/A-2 and the PDF 2 profiles disagree on the subtables needed: (3,0) with (0,3) passes
  // PDF/A-2 but fails PDF/A-4 and PDF/UA-2, symbolic (1,0) with (3,1) fails only PDF/A-2, and
  // symbolic (3,1) alone fails only the PDF 2 profiles.
  const Case cases[] = {
      {"non-symbolic, (1,0) only", win_ansi, kDescriptor, {{1, 0}}, "", "", ""},
      {"non-symbolic, (3,0) and (0,3)", win_ansi, kDescriptor, {{3, 0}, {0, 3}}, "",
       "PDFA1B-TRUETYPE-NONSYMBOLIC-CMAP-001", "PDFUA1-TRUETYPE-NONSYMBOLIC-CMAP-001"},
      {"symbolic, (1,0) and (3,1)", tt + ">>", symbolic, {{1, 0}, {3, 1}}, "PDFA1B-TRUETYPE-SYMBOLIC-CMAP-001", "",
       ""},
      {"symbolic, (3,1) only", tt + ">>", symbolic, {{3, 1}}, "", "PDFA1B-TRUETYPE-SYMBOLIC-CMAP-001",
       "PDFUA1-TRUETYPE-SYMBOLIC-CMAP-001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FontDoc d;
    d.object(10, c.font);
    d.content = "BT /F1 12 Tf ( !) Tj ET";
    d.object(11, "<< " + c.descriptor + " /FontFile2 12 0 R >>");
    d.stream(12, "", truetype_program(c.cmaps));
    auto run = inspect(d.build());
    EXPECT_EQ(join(font_rules(*run, ValidationProfile::PdfA2b)), c.pdfa2);
    EXPECT_EQ(join(font_rules(*run, ValidationProfile::PdfA4)), c.pdfa4);
    EXPECT_EQ(join(font_rules(*run, ValidationProfile::PdfUa2)), c.pdfua2);
  }

  FontDoc d;
  // Two resource names point at one font object of unknown /Subtype and the content switches
  // between them three times, yet one failure with one failed check is reported.
  d.fonts = "/F1 10 0 R /F2 10 0 R";
  d.content = "BT /F1 12 Tf (A) Tj /F2 12 Tf (B) Tj /F1 12 Tf (C) Tj ET";
  d.object(10, "<< /Type /Font /Subtype /Type9 /BaseFont /X >>");
  auto run = inspect(d.build());
  // PDF/A-1b reports nothing for the unknown subtype, while PDF/A-4f reports it under the PDF/A-1
  // id.
  EXPECT_EQ(join(font_rules(*run, ValidationProfile::PdfA1b)), "");
  EXPECT_EQ(join(font_rules(*run, ValidationProfile::PdfA4f)), "PDFA1B-FONT-SUBTYPE-001");
  const ValidationFailures failures = font_rule_failures(*run->fonts, ValidationProfile::PdfA2b);
  ASSERT_EQ(failures.entries().size(), 1u);
  EXPECT_EQ(failures.entries()[0].message, "font object 10 0 has a missing or unknown font /Subtype");
  EXPECT_EQ(failures.failed_checks(), 1u);
}

// One indirect and one direct font: the direct one lacks /Type and is named by its resource name
// and page, without an object; both lack programs, so the embedding failure names object 10 in its
// message yet carries no object id.
TEST(FontRules, MessagesAndObjects) {
  FontDoc d;
  d.fonts = "/F1 10 0 R /F2 << /Subtype /Type1 /BaseFont /Courier >>";
  d.content = "BT /F1 12 Tf (A) Tj /F2 12 Tf (B) Tj ET";
  d.object(10, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  auto run = inspect(d.build());
  const ValidationFailures failures = font_rule_failures(*run->fonts, ValidationProfile::PdfA1b);
  ASSERT_EQ(failures.entries().size(), 2u);
  EXPECT_EQ(failures.entries()[0].rule_id, "PDFA1B-FONT-TYPE-001");
  EXPECT_EQ(failures.entries()[0].message, "direct font /F2 in page 1 has a missing or invalid /Type instead of /Font");
  EXPECT_FALSE(failures.entries()[0].object_id);
  EXPECT_EQ(failures.entries()[1].message, "font program is not embedded for font object 10 0");
  EXPECT_FALSE(failures.entries()[1].object_id);  // two fonts: no single object
  // One type finding plus two embedding findings make three failed checks across two entries.
  EXPECT_EQ(failures.failed_checks(), 3u);
}

TEST(FontRules, VisibilityOverAllUses) {
  // Invisible first, visible later: the font is checked.
  FontDoc d;
  d.object(10, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  // Under PDF/A-2b the font is checked when any of its uses is visible: render mode 3 then 0
  // reports it, render mode 3 alone does not.
  d.content = "BT /F1 12 Tf 3 Tr (ab) Tj 0 Tr (cd) Tj ET";
  EXPECT_EQ(join(font_rules(*inspect(d.build()), ValidationProfile::PdfA2b)), "PDFA1B-FONT-EMBEDDING-001");
  d.content = "BT /F1 12 Tf 3 Tr (ab) Tj ET";
  EXPECT_EQ(join(font_rules(*inspect(d.build()), ValidationProfile::PdfA2b)), "");

  // One CIDFont shared by an invisible and a visible composite font.
  FontDoc c;
  c.fonts = "/F1 10 0 R /F2 11 0 R";
  // The shared CIDFont 12 appears once among fonts without a program, described as a descendant
  // font, and the record count of 3 covers both Type 0 fonts and the CIDFont.
  c.content = "BT /F1 12 Tf 3 Tr <0001> Tj 0 Tr /F2 12 Tf <0001> Tj ET";
  c.object(10, "<< /Type /Font /Subtype /Type0 /BaseFont /C /Encoding /Identity-H /DescendantFonts [12 0 R] >>");
  c.object(11, "<< /Type /Font /Subtype /Type0 /BaseFont /C /Encoding /Identity-H /DescendantFonts [12 0 R] >>");
  c.object(12, "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /C /CIDSystemInfo << /Registry (Adobe) /Ordering "
               "(Identity) /Supplement 0 >> >>");
  auto run = inspect(c.build());
  ASSERT_TRUE(run->fonts);
  ASSERT_EQ(run->fonts->fonts_without_program.size(), 1u);
  EXPECT_EQ(run->fonts->fonts_without_program.front_description(), "descendant font object 12 0");
  EXPECT_EQ(run->fonts->fonts_recorded, 3u);
}

// valid_font_program judges a stream by the key it hangs from: Type 1 data needs a recognised
// header line, sfnt bytes must open, and /FontFile3 data must match its /Subtype.
TEST(FontPrograms, ProgramHeadersAndDecodes) {
  struct Case {
    const char* name;
    std::string key;
    std::string dict;
    std::string data;
    bool valid;
  };
  // Ten bytes of ciphertext after "currentfile eexec"; the same body behind a plain /FontName line
  // is refused, so validity rests on the header line.
  const std::string eexec_body = "currentfile eexec\n0123456789";
  const std::vector<Case> cases = {
      {"PFA", "FontFile", "", "%!PS-AdobeFont-1.0: X\n" + eexec_body, true},
      {"FontType1 header", "FontFile", "", "%!FontType1-1.0: X\n" + eexec_body, true},
      {"bare eexec", "FontFile", "", "/FontName /X def\n" + eexec_body, false},
      {"PFB", "FontFile", "", std::string("\x80\x01\x02\x00\x00\x00%!\x80\x02", 10), true},
      {"one byte", "FontFile", "", "%", false},
      {"sfnt", "FontFile2", "", truetype_program({{3, 1}}), true},
      {"not sfnt", "FontFile2", "", "true but not a font", false},
      {"failing filter", "FontFile2", "/Filter /FlateDecode", truetype_program({{3, 1}}), false},
      {"Type1C", "FontFile3", "/Subtype /Type1C", cff_program({{34, "\x8B\x0E"}}), true},
      {"OpenType", "FontFile3", "/Subtype /OpenType", truetype_program({{3, 1}}), true},
      {"sfnt as Type1C", "FontFile3", "/Subtype /Type1C", truetype_program({{3, 1}}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FontDoc d;
    d.object(10, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    d.stream(20, c.dict, c.data);
    auto run = inspect(d.build());
    // A dictionary with one reference to object 20 under the case's key is enough for stream_entry
    // to resolve the program stream.
    FontPrograms programs(*run->state);
    PdfDictionary holder;
    holder.set(c.key, PdfObject::reference({20, 0}));
    auto stream = programs.stream_entry(holder, c.key);
    ASSERT_TRUE(stream && *stream);
    auto valid = programs.valid_font_program(c.key, **stream);
    ASSERT_TRUE(valid);
    EXPECT_EQ(*valid, c.valid);
    // A FlateDecode filter over raw sfnt bytes makes decoding fail, yet font_stream_bytes still
    // returns the stored bytes.
    if (std::string_view(c.name) == "failing filter") {
      // Not a valid program, yet its raw bytes are read.
      auto bytes = programs.font_stream_bytes(**stream);
      ASSERT_TRUE(bytes);
      EXPECT_EQ(*bytes, c.data);
    }
  }
}

// ---------------------------------------------------------------------------
// Hostile input.

TEST(FontHostile, LongChainOfCompositeFonts) {
  // 100,000 Type 0 fonts each name the next as descendant and the last points back to object 10,
  // closing a cycle; inspection must succeed and record each of the 100,001 dictionaries.
  FontDoc d;
  const uint32_t links = 100000;
  for (uint32_t i = 0; i < links; ++i)
    d.object(10 + i, "<< /Type /Font /Subtype /Type0 /BaseFont /C /Encoding /Identity-H /DescendantFonts [" +
                         std::to_string(11 + i) + " 0 R] >>");
  d.object(10 + links, "<< /Type /Font /Subtype /Type0 /BaseFont /C /DescendantFonts [10 0 R] >>");
  d.content = "BT /F1 12 Tf <0001> Tj ET";
  auto run = inspect(d.build());
  ASSERT_TRUE(run->fonts) << run->fonts.error().message();
  EXPECT_EQ(run->fonts->fonts_recorded, links + 1);
}

// Ten thousand font dictionaries share descriptor 11 and program 12: each is recorded, yet the
// program stream is decoded only once.
TEST(FontHostile, ManyFontsShareOneProgramDecodedOnce) {
  FontDoc d;
  std::string fonts, content = "BT ";
  const int count = 10000;
  for (int i = 0; i < count; ++i) {
    fonts += "/F" + std::to_string(i) + " " + std::to_string(100 + i) + " 0 R ";
    content += "/F" + std::to_string(i) + " 1 Tf (A) Tj ";
    d.object(100 + i, "<< /Type /Font /Subtype /TrueType /BaseFont /X /FirstChar 65 /LastChar 65 /Widths [500] "
                      "/Encoding /WinAnsiEncoding /FontDescriptor 11 0 R >>");
  }
  d.fonts = fonts;
  d.content = content + "ET";
  d.object(11, "<< " + kDescriptor + " /FontFile2 12 0 R >>");
  const std::string program = truetype_program({{3, 1}});
  d.stream(12, "", program);
  auto run = inspect(d.build());
  ASSERT_TRUE(run->fonts) << run->fonts.error().message();
  EXPECT_EQ(run->fonts->fonts_recorded, uint64_t(count));
  EXPECT_EQ(run->state->streams().decode_count(), 1u);
  EXPECT_TRUE(run->fonts->fonts_without_program.empty());

  // Two fonts on two programs: a total budget just above one program passes
  // while they share one, and fails once each has its own.
  FontDoc two;
  two.fonts = "/F1 10 0 R /F2 20 0 R";
  two.content = "BT /F1 1 Tf (A) Tj /F2 1 Tf (A) Tj ET";
  for (uint32_t font : {10u, 20u})
    two.object(font, "<< /Type /Font /Subtype /TrueType /BaseFont /X /FirstChar 65 /LastChar 65 /Widths [500] "
                     "/Encoding /WinAnsiEncoding /FontDescriptor " + std::to_string(font + 1) + " 0 R >>");
  two.object(11, "<< " + kDescriptor + " /FontFile2 12 0 R >>");
  two.object(21, "<< " + kDescriptor + " /FontFile2 12 0 R >>");
  two.stream(12, "", program);
  SafetyLimits limits;
  // The budget is one program plus 64 bytes: the shared program fits, two separate copies exceed
  // it.
  limits.max_total_decoded_content_size = program.size() + 64;
  EXPECT_TRUE(inspect(two.build(), limits)->fonts);
  // objects.back() is object 21, the last one added; pointing it at a new stream 22 gives the
  // second font its own copy.
  two.objects.back().second = "<< " + kDescriptor + " /FontFile2 22 0 R >>";
  two.stream(22, "", program);
  auto over = inspect(two.build(), limits);
  ASSERT_FALSE(over->fonts);
  // Exceeding the total budget reports TotalDecodedStreamLimit rather than a font-specific kind.
  EXPECT_EQ(over->fonts.error().kind(), PdfError::Kind::TotalDecodedStreamLimit);

  SafetyLimits cap;
  // A per-stream cap one byte below the program size fails the font inspection with
  // FontDecodeLimit.
  cap.max_decoded_stream_size = program.size() - 1;
  auto capped = inspect(two.build(), cap);
  ASSERT_FALSE(capped->fonts);
  EXPECT_EQ(capped->fonts.error().kind(), PdfError::Kind::FontDecodeLimit);
}

// ---------------------------------------------------------------------------
// Readers.

TEST(FontReaders, TrueTypeTables) {
  // Ten glyphs, so glyphs 0 to 9 exist, and the format 0 subtable maps 0x20 up to 0x28.
  const std::string program = truetype_program({{1, 0}, {3, 0}}, 10);
  auto font = RawTrueType::parse(program);
  ASSERT_TRUE(font);
  EXPECT_EQ(font->glyph_count, 10u);
  EXPECT_EQ(font->units_per_em, 1000);
  EXPECT_EQ(font->glyph_hor_advance(7), 500);
  // Glyph 10 is one past the last, so it has no advance.
  EXPECT_FALSE(font->glyph_hor_advance(10));
  EXPECT_EQ(font->glyph_index('!'), 2u);  // format 0: 0x20 -> 1, 0x21 -> 2
  // 0x100 lies outside the byte range a format 0 subtable covers.
  EXPECT_FALSE(font->glyph_index(0x100));
  EXPECT_EQ(font->glyph_index_for_symbolic_byte(0x21), 2u);
  // A four-byte input is refused as a TrueType program.
  EXPECT_FALSE(RawTrueType::parse("OTTO"));

  // No maxp: head's loca format and a 10-byte short loca give 4 glyphs.
  std::string head = std::string(50, '\0') + be16(0) + be16(0);
  // Ten bytes of short loca are five 16-bit offsets, and the glyph count is one less: 4.
  auto loca_only = RawTrueType::parse(sfnt({{"head", head}, {"loca", std::string(10, '\0')}}));
  ASSERT_TRUE(loca_only);
  EXPECT_EQ(loca_only->glyph_count, 4u);
}

// cmap_glyph_index reads the subtable at the given offset and returns none for any code the
// subtable does not map.
TEST(FontReaders, CmapFormats) {
  struct Case {
    const char* name;
    std::string subtable;
    uint32_t code;
    std::optional<uint32_t> glyph;
  };
  // Format 4: one segment 0x41..0x43 with delta 1, then the 0xFFFF segment.
  std::string f4 = be16(4) + be16(32) + be16(0) + be16(4) + be16(4) + be16(1) + be16(0) + be16(0x43) + be16(0xFFFF) +
                   be16(0) + be16(0x41) + be16(0xFFFF) + be16(1) + be16(1) + be16(0) + be16(0);
  // The format 6 table starts at code 0x30 with two entries, glyphs 7 and 8, so 0x31 gives 8 and
  // 0x32 is past the end.
  std::string f6 = be16(6) + be16(14) + be16(0) + be16(0x30) + be16(2) + be16(7) + be16(8);
  // Two groups: 0x100 to 0x1FF from glyph 5 and 0x10000 to 0x10010 from glyph 900, so 0x180 gives
  // 5 + 0x80 and 0x10001 gives 901.
  std::string f12 = be16(12) + be16(0) + be32(40) + be32(0) + be32(2) + be32(0x100) + be32(0x1FF) + be32(5) +
                    be32(0x10000) + be32(0x10010) + be32(900);
  // A group count of 0xFFFFFFFF in a 16-byte table must give none rather than read past the table.
  std::string huge12 = be16(12) + be16(0) + be32(16) + be32(0) + be32(0xFFFFFFFF);
  const std::vector<Case> cases = {
      {"format 0", cmap_format0(0x41, 2), 0x42, 2}, {"format 0 unmapped", cmap_format0(0x41, 2), 0x43, std::nullopt},
      {"format 4", f4, 0x42, 0x43},                 {"format 4 outside", f4, 0x44, std::nullopt},
      {"format 6", f6, 0x31, 8},                    {"format 6 outside", f6, 0x32, std::nullopt},
      {"format 12", f12, 0x180, 5 + 0x80},          {"format 12 second group", f12, 0x10001, 901},
      {"numGroups 0xFFFFFFFF", huge12, 0x41, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cmap_glyph_index(c.subtable, 0, c.code), c.glyph);
  }
}

TEST(FontReaders, CmapRecordsAreReadOnceIntoTheSubtablesTried) {
  // A 'cmap' table whose records are (platform, encoding, subtable index);
  // the subtables follow the records in the order given.
  struct Record {
    uint16_t platform, encoding;
    size_t subtable;
  };
  auto font_with = [](const std::vector<Record>& records, const std::vector<std::string>& subtables) {
    std::vector<uint32_t> offsets;
    // Subtables follow the 4-byte header and the 8-byte records directly, each at the running
    // total of the earlier subtables' sizes.
    uint32_t at = 4 + 8 * uint32_t(records.size());
    for (const std::string& s : subtables) {
      offsets.push_back(at);
      at += uint32_t(s.size());
    }
    std::string cmap = be16(0) + be16(uint32_t(records.size()));
    for (const Record& r : records)
      cmap += be16(r.platform) + be16(r.encoding) + be32(r.subtable < offsets.size() ? offsets[r.subtable] : 0);
    for (const std::string& s : subtables) cmap += s;
    // maxp declares 300 glyphs, so glyph 1 is in range.
    return sfnt({{"cmap", cmap}, {"maxp", be32(0x00005000) + be16(300)}});
  };
  const std::string unmapped = cmap_format0(0x80, 1);   // maps only 0x80
  const std::string maps_a = cmap_format0(0x41, 1);     // 'A' -> 1
  const std::string format14 = be16(14) + be32(10) + be32(0);
  struct Case {
    const char* name;
    std::vector<Record> records;
    std::vector<std::string> subtables;
    std::optional<uint32_t> unicode_a, symbolic_a;
  };
  std::vector<Case> cases;
  {
    // 65,535 records naming one subtable: it is tried once.
    Case c{"every record names one subtable", {}, {maps_a}, 1u, 1u};
    // 65,535 records, the most a 16-bit count allows, all naming one subtable, which still maps
    // 'A'.
    c.records.assign(65535, Record{3, 1, 0});
    cases.push_back(c);
  }
  {
    // Subtables that never map a code do not count against the bound.
    Case c{"unmappable subtables first", {}, {format14, maps_a}, 1u, 1u};
    c.records.assign(200, Record{3, 1, 0});
    c.records.push_back(Record{3, 1, 99});  // offset 0
    c.records.push_back(Record{3, 1, 1});
    cases.push_back(c);
  }
  {
    // Past the bound of distinct mapping subtables, later ones are not tried.
    Case c{"more distinct subtables than tried", {}, {}, std::nullopt, std::nullopt};
    // kMaxSubtables distinct subtables that do not map 'A' fill the bound, so the mapping subtable
    // after them is not tried and 'A' gives none.
    for (size_t i = 0; i < CmapSubtables::kMaxSubtables; ++i) {
      c.records.push_back(Record{3, 1, i});
      c.subtables.push_back(unmapped);
    }
    c.records.push_back(Record{3, 1, c.subtables.size()});
    c.subtables.push_back(maps_a);
    cases.push_back(c);
    Case within = c;
    within.name = "as many distinct subtables as tried";
    // Dropping the first record leaves exactly kMaxSubtables distinct subtables, the last of them
    // mapping 'A', which is then found.
    within.records.erase(within.records.begin());
    within.unicode_a = within.symbolic_a = 1u;
    cases.push_back(within);
  }
  // (3,0) is tried with 0xF000 + byte for a symbolic byte, and never for a
  // character; the same subtable under (3,1) serves both.
  cases.push_back(Case{"(3,0) only", {{3, 0, 0}}, {maps_a}, std::nullopt, 1u});
  cases.push_back(Case{"(3,0) then (3,1)", {{3, 0, 0}, {3, 1, 0}}, {maps_a}, 1u, 1u});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string program = font_with(c.records, c.subtables);
    auto font = RawTrueType::parse(program);
    ASSERT_TRUE(font);
    // TrueTypeGlyphs and RawTrueType::glyph_index must agree on the Unicode lookup for every case.
    TrueTypeGlyphs glyphs(*font);
    EXPECT_EQ(glyphs.glyph_index(U'A'), c.unicode_a);
    EXPECT_EQ(glyphs.glyph_index_for_symbolic_byte(0x41), c.symbolic_a);
    EXPECT_EQ(font->glyph_index(U'A'), c.unicode_a);
  }
}

TEST(FontReaders, Type1Programs) {
  // char_names comes back sorted, so "A" precedes "f_i" although f_i was written first.
  const std::string program = type1_program("%!PS-AdobeFont-1.0: T", {{"f_i", 1500}, {"A", 500}});
  Type1Program t1(program);
  EXPECT_EQ(t1.char_names(), (std::vector<std::string_view>{"A", "f_i"}));
  EXPECT_TRUE(t1.has_char("f_i"));
  EXPECT_FALSE(t1.has_char("f"));
  EXPECT_EQ(t1.charstring_widths().at("f_i"), 1500);
  EXPECT_EQ(t1.charstring_widths().at("A"), 500);
  // The clear-text part names StandardEncoding, so the encoding has a standard base and code 'A'
  // names glyph A.
  EXPECT_TRUE(t1.encoding().standard_base);
  EXPECT_EQ(t1.encoding().glyph_name('A'), "A");

  // Widths computed before hsbw or sbw: div and subroutine calls are
  // evaluated; a width that cannot be read is none, never 0.
  struct WidthCase {
    const char* name;
    std::string commands;
    std::optional<double> width;
  };
  const std::string n30 = "\xA9", n21 = "\xA0", n0 = "\x8B", n1 = "\x8C", n2 = "\x8D";
  const std::string n9631 = "\xFF" + be32(9631), div = "\x0C\x0C";
  // The expected widths show the operators are evaluated: 9631 div 21 gives a fractional width,
  // and a subroutine call yields 500, directly or through a second subroutine.
  const std::vector<WidthCase> width_cases = {
      {"div before hsbw", n30 + n9631 + n21 + div + "\x0D", 9631.0 / 21},
      {"div before sbw", n0 + n0 + n9631 + n21 + div + n0 + "\x0C\x07", 9631.0 / 21},
      {"width from a subroutine", n0 + n1 + "\x0A\x0D", 500},
      {"nested subroutines", n0 + n2 + "\x0A\x0D", 500},
      {"a missing subroutine", n0 + "\x95\x0A\x0D", std::nullopt},
      {"division by zero", n30 + n9631 + n0 + div + "\x0D", std::nullopt},
      {"a drawing operator first", n0 + n0 + "\x15" + n0 + n30 + "\x0D", std::nullopt},
  };
  // Subrs 1: "500 return"; Subrs 2: "1 callsubr return".
  const std::string subrs = "/Subrs 3 array\ndup 1 " + std::to_string(encrypt("\xF8\x88\x0B", 4330, "abcd").size()) +
                            " RD " + encrypt("\xF8\x88\x0B", 4330, "abcd") + " NP\ndup 2 " +
                            std::to_string(encrypt(n1 + "\x0A\x0B", 4330, "abcd").size()) + " RD " +
                            encrypt(n1 + "\x0A\x0B", 4330, "abcd") + " NP\nND\n";
  for (const WidthCase& c : width_cases) {
    SCOPED_TRACE(c.name);
    // The helper parses the decrypted private part, so Subrs and CharStrings are given as text
    // with each charstring and subroutine encrypted on its own.
    const auto widths = type1_program_charstring_widths("dup /Private 8 dict dup begin /lenIV 4 def\n" + subrs +
                                                        "/CharStrings 1 dict dup begin\n" + charstring("g", c.commands));
    // A width that cannot be computed leaves the glyph out of the map rather than storing 0.
    if (c.width) {
      ASSERT_TRUE(widths.contains("g"));
      EXPECT_NEAR(widths.at("g"), *c.width, 1e-9);
    } else {
      EXPECT_FALSE(widths.contains("g"));
    }
  }

  // PFB segments: an end segment in the middle hides what follows.
  std::string pfb = std::string("\x80\x01\x03\x00\x00\x00" "abc", 9) + std::string("\x80\x03", 2) +
                    std::string("\x80\x01\x03\x00\x00\x00xyz", 9);
  // The end segment in the middle stops the payload, so the "xyz" segment after it is dropped.
  EXPECT_EQ(type1_pfb_payload(pfb), "abc");
  // Hexadecimal and binary eexec sections.
  EXPECT_EQ(type1_eexec_ciphertext("  d9d6 6f63"), std::string("\xd9\xd6\x6f" "c"));
  // After the leading line break, bytes that are not hexadecimal make the section binary, kept as
  // they are.
  EXPECT_EQ(type1_eexec_ciphertext("\r\nzz\x01"), "zz\x01");
  // "-|" instead of RD defines nothing.
  EXPECT_TRUE(type1_program_char_names("/CharStrings 1 dict begin /A 3 -| abc |-").empty());
  // Code 300 is outside 0 to 255, and the names held are only Alpha and B; the array also replaces
  // the standard base.
  auto encoding = type1_program_encoding("/Encoding 256 array 0 1 255 {1 index exch /.notdef put} for "
                                         "dup 65 /Alpha put dup 300 /Bad put dup 66 /B put readonly def");
  EXPECT_FALSE(encoding.standard_base);
  EXPECT_EQ(encoding.names.size(), 2u);
  EXPECT_EQ(encoding.glyph_name(65), "Alpha");
}

// An extra operand before the first stack-clearing operator is added to the nominal width 100, so
// "50 100 hmoveto" gives 150; without one the default width 7 applies, and without any such
// operator there is no width.
TEST(FontReaders, CffCharstringsAndCidWidths) {
  struct Case {
    const char* name;
    std::string charstring;
    std::optional<double> width;
  };
  // nominal 100, default 7.
  const std::vector<Case> cases = {
      {"hmoveto with width", "\xBD\xEF\x16", 150},  // 50 100 hmoveto
      {"rmoveto with width", "\x9F\xA9\xBD\x15", 120},  // 20 30 50 rmoveto
      {"endchar with width", "\xEF\x0E", 200},
      {"endchar alone", "\x0E", 7},
      {"rmoveto without width", "\xA9\xBD\x15", 7},
      {"no operator", "\xEF", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cff_charstring_width(c.charstring, 100, 7), c.width);
  }
  // Operands computed before the first stack-clearing operator: arithmetic
  // and subroutines are evaluated. Global subroutine 0 is "600 return",
  // local subroutine 0 "50 100 return" (each called as -107, the bias).
  const std::string global = be16(1) + "\x01\x01\x04" + "\xF8\xEC\x0B";
  // Each INDEX holds one subroutine; the two are concatenated and read at offsets 0 and
  // global.size().
  const std::string local = be16(1) + "\x01\x01\x04" + "\xBD\xEF\x0B";
  const std::string bytes = global + local;
  auto global_index = cff_index(bytes, 0);
  auto local_index = cff_index(bytes, global.size());
  ASSERT_TRUE(global_index && local_index);
  // CffSubrs points into bytes and the two INDEX objects, so all three must outlive it.
  const CffSubrs subrs{bytes, &*global_index, &*local_index};
  const std::vector<Case> evaluated = {
      {"div before endchar", "\x1C\x04\xB0\x8D\x0C\x0C\x0E", 700},            // 1200 2 div endchar
      {"mul, exch and sub", "\x8D\x8E\x0C\x18\x8C\x0C\x1C\x0C\x0B\x0E", 95},  // 2 3 mul 1 exch sub
      {"callgsubr", "\x20\x1D\x0E", 700},
      {"callsubr before hmoveto", "\x20\x0A\x16", 150},
      {"callgsubr without a width", "\x20\x1D\x8B\x15", 7},  // 600 0 rmoveto
      {"a subroutine out of range", "\x8B\x1D\x0E", std::nullopt},
      {"random", "\x0C\x17\x0E", std::nullopt},
  };
  for (const Case& c : evaluated) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cff_charstring_width(c.charstring, 100, 7, subrs), c.width);
  }
  // A real-number FontMatrix in a DICT.
  auto dict = cff_dict(std::string("\x1E\x0a\x00\x05\xff\x8b\x8b\x1E\x0a\x00\x05\xff\x8b\x8b\x0c\x07", 16));
  ASSERT_EQ(dict[1207].size(), 6u);
  EXPECT_DOUBLE_EQ(dict[1207][0], 0.0005);
  // An INDEX claiming 65,535 entries in 10 bytes is refused.
  EXPECT_FALSE(cff_index(std::string("\xFF\xFF\x01\x01\x02\x03\x04\x05\x06\x07", 10), 0));
  // FDSelect format 3 with the sentinel.
  const std::string fdselect = std::string("\x03", 1) + be16(2) + be16(0) + std::string(1, '\0') + be16(5) + "\x01" + be16(9);
  EXPECT_EQ(cff_fd_select(fdselect, 0, 4), 0u);
  EXPECT_EQ(cff_fd_select(fdselect, 0, 8), 1u);
  EXPECT_FALSE(cff_fd_select(fdselect, 0, 9));
  // Format 3 is read once into its ranges; ranges whose first glyphs do not
  // rise are refused.
  std::string many = std::string("\x03", 1) + be16(1000);
  // 1000 ranges of three glyphs each, range k in FD k % 7, closed at 3000, so glyph g maps to (g /
  // 3) % 7.
  for (uint32_t k = 0; k < 1000; ++k) many += be16(k * 3) + std::string(1, char(k % 7));
  many += be16(3000);
  auto select = CffFdSelect::read(many, 0);
  ASSERT_TRUE(select);
  EXPECT_EQ(select->ranges(), 1000u);
  for (uint32_t gid : {0u, 1u, 1500u, 2999u}) EXPECT_EQ(select->fd(gid), (gid / 3) % 7) << gid;
  EXPECT_FALSE(select->fd(3000));
  // The second range starts at 0, below the first range's 5, so the table is refused.
  const std::string falling = std::string("\x03", 1) + be16(2) + be16(5) + "\x01" + be16(0) + "\x02" + be16(9);
  EXPECT_FALSE(CffFdSelect::read(falling, 0));
}

TEST(FontReaders, CidWidthsAndMaps) {
  auto doc = testing::make_document({});
  auto widths_of = [&](const std::string& text) {
    auto font = testing::parse_value(text);
    auto w = parse_cid_widths(doc, *font.as_dictionary(), 256);
    EXPECT_TRUE(w);
    return *w;
  };
  // In /W, 1 [500 (x) 600] covers CIDs 1 to 3 with a non-number at CID 2, and 10 20 700 gives CIDs
  // 10 to 20 one width; other CIDs fall back to /DW.
  auto w = widths_of("<< /W [1 [500 (x) 600] 10 20 700] /DW 1000 >>");
  EXPECT_EQ(w.width_for(1), 500);
  // The string entry leaves CID 2 with no width at all, not even /DW.
  EXPECT_FALSE(w.width_for(2));
  EXPECT_EQ(w.width_for(3), 600);
  EXPECT_EQ(w.width_for(15), 700);
  EXPECT_EQ(w.width_for(4), 1000);
  // widths_for over many CIDs must agree with width_for one at a time, including the unlisted
  // 70000.
  auto swept = w.widths_for({1, 2, 3, 4, 15, 70000});
  for (auto [cid, width] : swept) EXPECT_EQ(width, w.width_for(cid)) << cid;
  // An entry starting past CID 65,535 leaves CID 1 without a width even though /DW is 1000.
  EXPECT_FALSE(widths_of("<< /W [70000 [500]] /DW 1000 >>").width_for(1));
  EXPECT_FALSE(widths_of("<< /W [65535 [500 600]] >>").width_for(0));  // CIDs past 65,535 never wrap

  // A table map of two big-endian glyph ids, 5 and 7, plus one trailing byte too short to give CID
  // 2 a glyph.
  CidToGidMap map{CidToGidMap::Kind::Table, std::make_shared<const std::string>("\x00\x05\x00\x07\x00", 5)};
  EXPECT_EQ(map.glyph_for(0), 5u);
  EXPECT_EQ(map.glyph_for(1), 7u);
  EXPECT_FALSE(map.glyph_for(2));
  // A Type 3 glyph's width is the first operand of d0 or d1, found past the comment line; a
  // procedure without either gives none.
  EXPECT_EQ(type3_charproc_width("% comment\n500 0 0 0 400 700 d1 0 0 m"), 500);
  EXPECT_EQ(type3_charproc_width("0 500 d0"), 0);
  EXPECT_FALSE(type3_charproc_width("0 500 m"));
}

TEST(FontEncodings, SimpleEncodingsAndNames) {
  auto doc = testing::make_document({});
  // The encoding views the names of its font dictionary, so the fonts live
  // as long as the test.
  std::deque<PdfObject> fonts;
  auto encoding_of = [&](const std::string& text) {
    // The deque keeps each emplaced font at a fixed address while more are added, so earlier
    // encodings stay valid.
    const PdfObject& font = fonts.emplace_back(testing::parse_value(text));
    auto e = simple_font_encoding(doc, *font.as_dictionary(), 256);
    EXPECT_TRUE(e);
    return std::move(*e);
  };
  auto standard = encoding_of("<< /Encoding /StandardEncoding >>");
  // /StandardEncoding by name leaves base unset and names no code, as these checks show.
  EXPECT_FALSE(standard.base);
  EXPECT_FALSE(standard.glyph_name('A'));
  // /a before any code is ignored, 65 /A /B names codes 65 and 66, and 255 /x names 255; unnamed
  // codes such as 0x80 fall back to WinAnsiEncoding's names.
  auto diff = encoding_of("<< /Encoding << /BaseEncoding /WinAnsiEncoding /Differences [/a 65 /A /B 255 /x /y] >> >>");
  EXPECT_EQ(diff.glyph_name(65), "A");
  EXPECT_EQ(diff.glyph_name(66), "B");
  EXPECT_EQ(diff.glyph_name(255), "x");
  EXPECT_EQ(diff.difference(65), "A");
  // difference() reports only codes named in /Differences, so 0x80 has none though glyph_name
  // gives the base's name.
  EXPECT_FALSE(diff.difference(0x80));
  EXPECT_TRUE(diff.has_differences());
  EXPECT_FALSE(standard.has_differences());
  // A name that is not UTF-8 is held converted, with its bad byte replaced.
  auto latin = encoding_of("<< /Encoding << /Differences [66 /caf#E9 /A] >> >>");
  EXPECT_EQ(latin.glyph_name(66), "caf\xEF\xBF\xBD");
  EXPECT_EQ(latin.glyph_name(67), "A");
  // The converted name is owned by the encoding, so it survives the move.
  auto moved = std::move(latin);
  EXPECT_EQ(moved.glyph_name(66), "caf\xEF\xBF\xBD");
  EXPECT_EQ(diff.glyph_name(0x80), "Euro");
  // Every code named, then the first again: the later name wins.
  std::string all = "<< /Encoding << /Differences [0";
  for (int code = 0; code < 256; ++code) all += " /n" + std::to_string(code);
  // The second run reuses codes 0 and 255, and the later names replace the first ones.
  auto every = encoding_of(all + " 0 /z 255 /last] >> >>");
  EXPECT_EQ(every.glyph_name(0), "z");
  EXPECT_EQ(every.glyph_name(1), "n1");
  EXPECT_EQ(every.glyph_name(254), "n254");
  EXPECT_EQ(every.glyph_name(255), "last");
  EXPECT_EQ(single_encoded_character("WinAnsiEncoding", 0x80), U'\u20AC');
  EXPECT_TRUE(is_adobe_glyph_name("Euro"));
  EXPECT_TRUE(is_adobe_glyph_name(".notdef"));
  EXPECT_TRUE(is_adobe_glyph_name("arrowboth"));
  EXPECT_FALSE(is_adobe_glyph_name("uni0041"));
  EXPECT_TRUE(is_symbol_glyph_name("theta1"));
  EXPECT_FALSE(is_symbol_glyph_name("A"));
  // CharSet names come back sorted and without repeats, and the empty name before "/c" is skipped.
  EXPECT_EQ(type1_charset_names(" /b/a //c /a"), (std::vector<std::string_view>{"a", "b", "c"}));
  // A byte that is not valid UTF-8 makes the whole CharSet empty.
  EXPECT_TRUE(type1_charset_names("/A\xff").empty());
}

// ---------------------------------------------------------------------------
// Name encodings.

struct NameDoc {
  // Pages become objects 100, 101 and so on under the root /Pages, whose extra text lets a test
  // add inherited entries such as /Resources.
  std::vector<std::pair<uint32_t, std::string>> objects;
  std::vector<std::string> pages;
  std::string pages_extra;
  std::string build() const {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (size_t i = 0; i < pages.size(); ++i) kids += std::to_string(100 + i) + " 0 R ";
    b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " " + pages_extra + " >>");
    for (size_t i = 0; i < pages.size(); ++i)
      b.object(uint32_t(100 + i), "<< /Type /Page /Parent 2 0 R " + pages[i] + " >>");
    for (const auto& [n, body] : objects) b.object(n, body);
    b.trailer("/Root 1 0 R");
    return b.build();
  }
};

// Runs only the name walk over a fresh state, without content execution or font inspection.
PdfResult<std::vector<RuleFailure>> names_of(const std::string& pdf, const SafetyLimits& limits = {}) {
  auto loaded = SourceDocument::load(pdf);
  EXPECT_TRUE(loaded);
  auto catalog = resolve_catalog(*loaded, limits.max_reference_depth);
  auto pages = collect_pages(*loaded, *(*catalog)->dictionary, limits);
  EXPECT_TRUE(pages);
  ValidationState state(*loaded, *pages, limits);
  return unicode_names::findings(state);
}

// Findings carry the object holding the bad name, or the page for names in direct dictionaries;
// the FontDescriptor-typed dictionary under /ExtGState is not reported, and the DeviceN colourants
// of object 13 are reported at colour space 11.
TEST(NameEncodings, FindingsAndLocations) {
  NameDoc d;
  d.pages = {"/Resources << /Font << /F1 10 0 R /F2 << /Type /Font /BaseFont /B#E9 >> >> "
             "/ColorSpace << /S [/Separation /Gr#FCn /DeviceCMYK 12 0 R] /N 11 0 R >> "
             "/ExtGState << /D << /Type /FontDescriptor /BaseFont /A#E9 >> >> >>",
             "/Resources << /ColorSpace << /S [/Separation /Gr#FCn /DeviceCMYK 12 0 R] >> >>"};
  d.objects = {{10, "<< /Type /Font /Subtype /Type1 /BaseFont /A#E9 >>"},
               {11, "[/DeviceN 13 0 R /DeviceCMYK 12 0 R]"},
               {12, "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>"},
               {13, "[/Cyan /M#FCll]"}};
  auto names = names_of(d.build());
  ASSERT_TRUE(names);
  std::vector<std::string> got;
  for (const auto& f : *names)
    got.push_back((f.object_id ? std::to_string(f.object_id->object_number) : "-") + " " + f.description);
  // The Separation colour space is written on both pages, so each page reports it.
  EXPECT_EQ(got, (std::vector<std::string>{"10 a font /BaseFont name is not valid UTF-8",
                                           "11 a DeviceN colourant name is not valid UTF-8",
                                           "100 a Separation colourant name is not valid UTF-8",
                                           "100 a font /BaseFont name is not valid UTF-8",
                                           "101 a Separation colourant name is not valid UTF-8"}));
  // One failure for the names followed by the structure types; PDF/A-1
  // has no such rule.
  PdfDocument document;
  InspectionSummary summary;
  for (const RuleFailure& f : *names) summary.unicode_names.non_utf8_names.push(f);
  summary.document_features.structure_tree.invalid_unicode_structure_types.push(
      "a structure element /S name is not valid UTF-8", PdfObjectId{7, 0});
  const ValidationFailures failures =
      run_rule_checks_matching(RuleInputs{document, summary, ValidationProfile::PdfA2b}, "PDFA1B-UNICODE-NAME");
  ASSERT_EQ(failures.entries().size(), 1u);
  EXPECT_EQ(failures.entries()[0].rule_id, "PDFA1B-UNICODE-NAME-001");
  EXPECT_EQ(failures.entries()[0].message, "a font /BaseFont name is not valid UTF-8");
  EXPECT_FALSE(failures.entries()[0].object_id);
  // Five name findings plus one structure-type finding make six failed checks.
  EXPECT_EQ(failures.failed_checks(), 6u);
  EXPECT_TRUE(run_rule_checks_matching(RuleInputs{document, summary, ValidationProfile::PdfA1b}, "PDFA1B-UNICODE-NAME")
                  .is_empty());
}

// The name rule belongs to PDF/A-2 and PDF/A-3: a PDF/A-1 validation
// neither walks the names nor reports them.
TEST(NameEncodings, OnlyPdfA2AndPdfA3) {
  NameDoc d;
  d.pages = {"/Resources << /Font << /F1 10 0 R >> >>"};
  d.objects = {{10, "<< /Type /Font /Subtype /Type1 /BaseFont /A#E9 >>"}};
  const std::string pdf = d.build();
  // Only the PDF/A-2 and PDF/A-3 profiles may report the name; PDF/A-1 and PDF/UA-1 must not.
  for (const auto& [profile, reported] : std::vector<std::pair<ValidationProfile, bool>>{
           {ValidationProfile::PdfA1b, false},
           {ValidationProfile::PdfA1a, false},
           {ValidationProfile::PdfA2b, true},
           {ValidationProfile::PdfA3u, true},
           {ValidationProfile::PdfUa1, false}}) {
    auto report = validate_bytes_with_mode(pdf, profile, {}, ValidationMode::Exhaustive);
    ASSERT_TRUE(report) << as_str(profile);
    const bool found = std::any_of(report->failures.begin(), report->failures.end(), [](const ValidationFailure& f) {
      return f.rule_id.ends_with("-UNICODE-NAME-001");
    });
    EXPECT_EQ(found, reported) << as_str(profile);
  }
}

TEST(NameEncodings, DirectPagesSharedResourcesAndDepth) {
  // Many pages inheriting one direct resources dictionary of many direct
  // fonts: walked once, its findings repeated per page.
  NameDoc d;
  std::string fonts;
  for (int i = 0; i < 10000; ++i) fonts += "/F" + std::to_string(i) + " << /Type /Font /BaseFont /A#E9 >> ";
  d.pages_extra = "/Resources << /Font << " + fonts + " >> >>";
  d.pages.assign(50000, "");
  auto names = names_of(d.build());
  ASSERT_TRUE(names);
  // The shared dictionary's 10,000 bad names give one finding for each of the 50,000 pages that
  // inherit it, the first located at page object 100.
  EXPECT_EQ(names->size(), 50000u);
  EXPECT_EQ(names->front().object_id, (PdfObjectId{100, 0}));

  // A direct page gives findings without an object id.
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [<< /Type /Page /Resources << /Font << /F << /Type /Font /BaseFont /A#E9 >> "
              ">> >> >>] /Count 1 >>");
  b.trailer("/Root 1 0 R");
  auto direct = names_of(b.build());
  // Only when the direct page is accepted are its findings checked: then the single finding has no
  // object id.
  if (direct) {
    ASSERT_EQ(direct->size(), 1u);
    EXPECT_FALSE((*direct)[0].object_id);
  }

  // A reference chain longer than the limit fails; lifted, it is walked
  // without recursion.
  NameDoc chain;
  const int links = 100000;
  const int first = 200000;  // above the page objects
  for (int i = 0; i < links; ++i)
    chain.objects.emplace_back(first + i, "[" + std::to_string(first + 1 + i) + " 0 R]");
  chain.objects.emplace_back(first + links, "<< /Type /Font /BaseFont /A#E9 >>");
  chain.pages = {"/Resources << /X " + std::to_string(first) + " 0 R >>"};
  auto limited = names_of(chain.build());
  // The default depth limit stops the 100,000-link chain with ReferenceDepth.
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().kind(), PdfError::Kind::ReferenceDepth);
  SafetyLimits lifted;
  // With the limit lifted to UINT64_MAX the chain is walked to its end and the font in its last
  // object is found.
  lifted.max_reference_depth = UINT64_MAX;
  auto walked = names_of(chain.build(), lifted);
  ASSERT_TRUE(walked);
  ASSERT_EQ(walked->size(), 1u);
  EXPECT_EQ((*walked)[0].object_id, (PdfObjectId{uint32_t(first + links), 0}));

  // The limit counts plain values too: a number one level past it fails,
  // at it passes (the resources dictionary is level 0).
  SafetyLimits three;
  three.max_reference_depth = 3;
  for (const auto& [resources, fails] : std::vector<std::pair<std::string, bool>>{
           {"/X [[1]]", false}, {"/X [[[1]]]", true}, {"/X [[[]]]", false}, {"/X [[<< /N 1 >>]]", true}}) {
    NameDoc nested;
    nested.pages = {"/Resources << " + resources + " >>"};
    auto result = names_of(nested.build(), three);
    EXPECT_EQ(!result, fails) << resources;
    if (!result) {
      EXPECT_EQ(result.error().kind(), PdfError::Kind::ReferenceDepth) << resources;
    }
  }

  // A chain of dictionaries linked by references (as /UseCMap links CMaps)
  // counts one level per link: at the default limit of 256, the resources
  // reach 256 linked objects, not 257.
  for (const auto& [links, fails] : std::vector<std::pair<int, bool>>{{150, false}, {256, false}, {257, true}}) {
    NameDoc chain;
    for (int i = 0; i < links; ++i)
      chain.objects.emplace_back(
          1000 + i, i + 1 < links ? "<< /Type /CMap /UseCMap " + std::to_string(1001 + i) + " 0 R >>" : "<< >>");
    chain.pages = {"/Resources << /X 1000 0 R >>"};
    auto result = names_of(chain.build());
    EXPECT_EQ(!result, fails) << links;
    if (!result) {
      // The failure message states the default depth of 256 it ran into.
      EXPECT_EQ(result.error().message(), "reference chain exceeds the configured depth of 256");
    }
  }
}

}  // namespace
}  // namespace lorvex
