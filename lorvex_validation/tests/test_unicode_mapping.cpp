// Unicode mapping of shown text: ToUnicode coverage and exceptions, values,
// private-use text outside /ActualText, per profile.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "content/content_execution.hpp"
#include "fonts/font_embedding.hpp"
#include "fonts/unicode_mapping.hpp"
#include "model/catalog.hpp"
#include "model/page_tree.hpp"
#include "model/shared_state.hpp"
#include "font_rules.hpp"
#include "pdf_builder.hpp"

namespace lorvex {
namespace {

// Wraps the body in CMap resource boilerplate with a one-byte codespace from <00> to <FF>. The
// body supplies the bfchar or bfrange sections.
std::string to_unicode(const std::string& body) {
  return "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
         "1 begincodespacerange <00> <FF> endcodespacerange\n" +
         body + "\nendcmap CMapName currentdict /CMap defineresource pop end end\n";
}

// A one-page document whose page uses object 10 as font /F1 and object 4 as its content. objects
// and streams add extra numbered objects that the font may reference, such as 11, 12, 20 or 30.
struct Doc {
  std::string font;  // object 10
  std::string content;
  std::vector<std::tuple<uint32_t, std::string, std::string>> streams = {};  // (n, dict entries, data)
  std::vector<std::pair<uint32_t, std::string>> objects = {};
  std::string build() const {
    testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 10 0 R >> >> /Contents 4 0 R >>");
    b.stream(4, "", content);
    b.object(10, font);
    for (const auto& [n, body] : objects) b.object(n, body);
    for (const auto& [n, dict, data] : streams) b.stream(n, dict, data);
    b.trailer("/Root 1 0 R");
    return b.build();
  }
};

// Keeps the source, the page list and the ValidationState built over them together in one heap
// object for the test's lifetime.
struct Run {
  SafetyLimits limits;
  std::unique_ptr<SourceDocument> source;
  std::vector<PageEntry> pages;
  std::unique_ptr<ValidationState> state;
  ContentExecutionSummary content;
  // Starts as a success holding an empty summary. A run whose load failed therefore reports no
  // Unicode rules instead of an error.
  PdfResult<FontEmbeddingSummary> fonts{FontEmbeddingSummary{}};
};

// Loads the file, resolves the catalog and page list, executes the content and then inspects
// fonts, each step using the previous result. If loading fails, a test failure is recorded and the
// Run is returned holding only defaults.
std::unique_ptr<Run> inspect(const std::string& pdf) {
  auto out = std::make_unique<Run>();
  auto loaded = SourceDocument::load(pdf);
  EXPECT_TRUE(loaded);
  if (!loaded) return out;
  out->source = std::make_unique<SourceDocument>(std::move(*loaded));
  auto catalog = resolve_catalog(*out->source, out->limits.max_reference_depth);
  auto pages = collect_pages(*out->source, *(*catalog)->dictionary, out->limits);
  out->pages = std::move(*pages);
  out->state = std::make_unique<ValidationState>(*out->source, out->pages, out->limits);
  DecodedContentCache cache;
  auto content = execute_content(*out->state, cache, {});
  EXPECT_TRUE(content);
  if (content) out->content = std::move(*content);
  out->fonts = font_embedding::inspect(*out->state, out->content, true);
  return out;
}

// The Unicode rule ids of `profile`, with the first message when asked.
std::string unicode_rules(const Run& run, ValidationProfile profile, std::string* first_message = nullptr) {
  // A font inspection error fails the test and returns "error", which matches no expected id list.
  EXPECT_TRUE(run.fonts) << run.fonts.error().message();
  if (!run.fonts) return "error";
  const ValidationFailures failures = testing::font_rule_failures(*run.fonts, profile);
  std::string out;
  for (const auto& f : failures.entries()) {
    // Only ids containing UNICODE are kept, so other font rules do not affect the comparison. Kept
    // ids are joined with single spaces.
    if (f.rule_id.find("UNICODE") == std::string::npos) continue;
    // The message slot is filled once, so it keeps the first kept failure's message.
    if (first_message && first_message->empty()) *first_message = f.message;
    out += (out.empty() ? "" : " ") + f.rule_id;
  }
  return out;
}

// Expected space-separated Unicode rule ids per profile, where an empty string means none. pdfa2a
// is also the expectation for PDF/A-3a.
struct Case {
  const char* name;
  Doc doc;
  const char* pdfa1a;
  const char* pdfa2a;
  const char* pdfa2u;
  const char* pdfua;
  const char* message = "";  // the first failure's message, when given
};

const std::string kMap = "PDFA1A-UNICODE-MAPPING-001";
const std::string kUaMap = "PDFUA1-FONT-UNICODE-MAPPING-001";

std::vector<Case> cases() {
  // FirstChar 1 to LastChar 66 covers both the low codes used with ToUnicode (1 to 3) and the
  // codes 65 and 66 shown as "AB".
  const std::string tt = "<< /Type /Font /Subtype /TrueType /BaseFont /T /FirstChar 1 /LastChar 66 ";
  // The font descriptor is object 12, and each case completes its CharSet string.
  const std::string t1 = "<< /Type /Font /Subtype /Type1 /BaseFont /S /FirstChar 65 /LastChar 66 /FontDescriptor 12 0 R ";
  const std::string descriptor = "<< /Type /FontDescriptor /FontName /S /Flags 4 /CharSet (";
  const std::string type0 = "<< /Type /Font /Subtype /Type0 /BaseFont /K /Encoding /Identity-H /DescendantFonts [11 0 R] ";
  // The descendant CIDFont is object 11, with the given Adobe ordering.
  auto cid_font = [](const std::string& ordering) {
    return std::make_pair(uint32_t(11), "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /K /CIDSystemInfo << "
                                        "/Registry (Adobe) /Ordering (" + ordering + ") /Supplement 0 >> >>");
  };
  // The ToUnicode stream is object 20, with no extra dictionary entries.
  auto cmap = [](const std::string& body) { return std::make_tuple(uint32_t(20), std::string(), to_unicode(body)); };
  // Only code 65 is in range with one width, although the shown "AB" also uses 66.
  const std::string type3 = "<< /Type /Font /Subtype /Type3 /FontMatrix [1 0 0 1 0 0] /FontBBox [0 0 1 1] "
                            "/CharProcs << >> /FirstChar 65 /LastChar 65 /Widths [0] ";
  std::vector<Case> out;
  // A WinAnsi encoding without Differences passes every profile without a ToUnicode.
  out.push_back({"WinAnsi without differences needs no ToUnicode",
                 {tt + "/Encoding /WinAnsiEncoding >>", "BT /F1 1 Tf (AB) Tj ET"}, "", "", "", ""});
  // Differences without a ToUnicode fail the mapping rule in every a and u profile and in PDF/UA.
  out.push_back({"differences without ToUnicode",
                 {tt + "/Encoding << /BaseEncoding /WinAnsiEncoding /Differences [65 /B] >> >>", "BT /F1 1 Tf (AB) Tj ET"},
                 kMap.c_str(), kMap.c_str(), kMap.c_str(), kUaMap.c_str(),
                 "font object 10 0 does not define a ToUnicode CMap for rendered text"});
  // A Type1 font passes without a ToUnicode when the shown glyph names all come from the symbol
  // set, the Latin set, or both. A shown name outside both, g7, fails; g7 listed in the CharSet
  // but not shown does not.
  out.push_back({"Type1 CharSet of symbol names",
                 {t1 + ">>", "BT /F1 1 Tf (AB) Tj ET", {}, {{12, descriptor + "/alpha/beta/gamma) >>"}}}, "", "", "", ""});
  out.push_back({"Type1 mixed CharSet, shown names all symbols",
                 {t1 + "/Encoding << /Differences [65 /alpha] >> >>", "BT /F1 1 Tf (A) Tj ET", {},
                  {{12, descriptor + "/alpha/A) >>"}}},
                 "", "", "", ""});
  // Each name from the Latin set (accented letters included) or the
  // symbol set.
  out.push_back({"Type1 CharSet of Latin and symbol names",
                 {t1 + ">>", "BT /F1 1 Tf (AB) Tj ET", {}, {{12, descriptor + "/E/d/m/t/x/alpha) >>"}}}, "", "", "",
                 ""});
  out.push_back({"Type1 CharSet of accented letters and minus",
                 {t1 + ">>", "BT /F1 1 Tf (AB) Tj ET", {}, {{12, descriptor + "/Aacute/ccedilla/minus) >>"}}}, "",
                 "", "", ""});
  out.push_back({"Type1 shown names Latin and symbol",
                 {t1 + "/Encoding << /Differences [65 /alpha /eacute] >> >>", "BT /F1 1 Tf (AB) Tj ET", {},
                  {{12, descriptor + "/alpha/eacute/g7) >>"}}},
                 "", "", "", ""});
  out.push_back({"Type1 mixed CharSet, a shown name outside both sets",
                 {t1 + "/Encoding << /Differences [65 /alpha /g7] >> >>", "BT /F1 1 Tf (AB) Tj ET", {},
                  {{12, descriptor + "/alpha/g7) >>"}}},
                 kMap.c_str(), kMap.c_str(), kMap.c_str(), kUaMap.c_str()});
  // The Japan1 ordering passes without a ToUnicode, while the Identity ordering fails.
  out.push_back({"Type0 over Adobe-Japan1", {type0 + ">>", "BT /F1 1 Tf <0041> Tj ET", {}, {cid_font("Japan1")}},
                 "", "", "", ""});
  out.push_back({"Type0 over Adobe-Identity", {type0 + ">>", "BT /F1 1 Tf <0041> Tj ET", {}, {cid_font("Identity")}},
                 kMap.c_str(), kMap.c_str(), kMap.c_str(), kUaMap.c_str()});
  // Type3 Differences naming a and alpha fail PDF/A-1a and PDF/UA but pass the PDF/A-2 levels.
  // With square instead, every profile fails.
  out.push_back({"Type3 with differences of Adobe names, no ToUnicode",
                 {type3 + "/Encoding << /Differences [65 /a /alpha] >> >>", "BT /F1 1 Tf (AB) Tj ET"}, kMap.c_str(), "",
                 "", kUaMap.c_str()});
  out.push_back({"Type3 with differences of other names, no ToUnicode",
                 {type3 + "/Encoding << /Differences [65 /a /square] >> >>", "BT /F1 1 Tf (AB) Tj ET"}, kMap.c_str(),
                 kMap.c_str(), kMap.c_str(), kUaMap.c_str()});
  // Code 02 is shown but has no entry in the CMap.
  out.push_back({"a shown code missing from the ToUnicode CMap",
                 {tt + "/Encoding << /Differences [1 /a] >> /ToUnicode 20 0 R >>", "BT /F1 1 Tf <0102> Tj ET",
                  {cmap("1 beginbfchar <01> <0061> endbfchar")}},
                 kMap.c_str(), kMap.c_str(), kMap.c_str(), kUaMap.c_str(),
                 "font object 10 0 has rendered character codes missing from or invalid in its ToUnicode CMap"});
  out.push_back({"dangling ToUnicode",
                 {tt + "/Encoding << /Differences [1 /a] >> /ToUnicode 99 0 R >>", "BT /F1 1 Tf <01> Tj ET"},
                 kMap.c_str(), kMap.c_str(), kMap.c_str(), kUaMap.c_str(),
                 "font object 10 0 has an unresolved ToUnicode entry"});
  out.push_back({"ToUnicode not a stream",
                 {tt + "/Encoding << /Differences [1 /a] >> /ToUnicode << >> >>", "BT /F1 1 Tf <01> Tj ET"},
                 kMap.c_str(), kMap.c_str(), kMap.c_str(), kUaMap.c_str(),
                 "font object 10 0 has a ToUnicode entry that is not a CMap stream"});
  out.push_back({"malformed ToUnicode",
                 {tt + "/Encoding << /Differences [1 /a] >> /ToUnicode 20 0 R >>", "BT /F1 1 Tf <01> Tj ET",
                  {cmap("1 beginbfchar /a <0061> endbfchar")}},
                 kMap.c_str(), kMap.c_str(), kMap.c_str(), kUaMap.c_str(),
                 "font object 10 0 has a malformed ToUnicode CMap"});
  // A bad entry concerns only its own codes.
  out.push_back({"a bad ToUnicode entry for a code not shown",
                 {tt + "/Encoding << /Differences [1 /a] >> /ToUnicode 20 0 R >>", "BT /F1 1 Tf <0103> Tj ET",
                  {cmap("1 beginbfrange <01> <02> [<0061> <>] endbfrange 1 beginbfchar <03> <0063> endbfchar")}},
                 "", "", "", ""});
  // The bfrange maps code 02 to an empty destination, and showing 02 fails.
  out.push_back({"a bad ToUnicode entry for a shown code",
                 {tt + "/Encoding << /Differences [1 /a] >> /ToUnicode 20 0 R >>", "BT /F1 1 Tf <0102> Tj ET",
                  {cmap("1 beginbfrange <01> <02> [<0061> <>] endbfrange")}},
                 kMap.c_str(), kMap.c_str(), kMap.c_str(), kUaMap.c_str(),
                 "font object 10 0 has rendered character codes missing from or invalid in its ToUnicode CMap"});
  // A shown U+0000 fails the value rule under PDF/A-2a, PDF/A-2u and PDF/UA. PDF/A-1a reports
  // nothing for it.
  out.push_back({"a shown value U+0000",
                 {tt + "/Encoding << /Differences [1 /a] >> /ToUnicode 20 0 R >>", "BT /F1 1 Tf <01> Tj ET",
                  {cmap("1 beginbfchar <01> <0000> endbfchar")}},
                 "", "PDFA1B-UNICODE-VALUE-001", "PDFA1B-UNICODE-VALUE-001", "PDFUA1-FONT-UNICODE-VALUE-001",
                 "font object 10 0 has a ToUnicode CMap value of U+0000, U+FEFF, or U+FFFE"});
  // The U+0000 entry is for code 02, which the content never shows, so nothing fires.
  out.push_back({"an unshown value U+0000",
                 {tt + "/Encoding << /Differences [1 /a] >> /ToUnicode 20 0 R >>", "BT /F1 1 Tf <01> Tj ET",
                  {cmap("2 beginbfchar <01> <0061> <02> <0000> endbfchar")}},
                 "", "", "", ""});
  // Render mode 3 draws no visible text. Only PDF/UA reports the value then, in line with
  // hidden_text_values.
  out.push_back({"U+0000 shown only in mode 3",
                 {tt + "/Encoding << /Differences [1 /a] >> /ToUnicode 20 0 R >>", "BT /F1 1 Tf 3 Tr <01> Tj ET",
                  {cmap("1 beginbfchar <01> <0000> endbfchar")}},
                 "", "", "", "PDFUA1-FONT-UNICODE-VALUE-001"});
  const std::string pua_font = tt + "/Encoding << /Differences [1 /a] >> /ToUnicode 20 0 R >>";
  // A Private Use Area value fails only PDF/A-2a and PDF/A-3a here. Inline /ActualText, or a
  // structure element with /ActualText whose /K lists the MCID on page 3, clears it.
  out.push_back({"private use outside ActualText",
                 {pua_font, "BT /F1 1 Tf <01> Tj ET", {cmap("1 beginbfchar <01> <E001> endbfchar")}}, "",
                 "PDFA1A-UNICODE-PUA-ACTUALTEXT-001", "", "",
                 "font object 10 0 maps rendered text to the Unicode Private Use Area without enclosing /ActualText"});
  out.push_back({"private use inside ActualText",
                 {pua_font, "/Span << /ActualText (x) >> BDC BT /F1 1 Tf <01> Tj ET EMC",
                  {cmap("1 beginbfchar <01> <E001> endbfchar")}},
                 "", "", "", ""});
  out.push_back({"private use under a structure element with ActualText",
                 {pua_font, "/P << /MCID 0 >> BDC BT /F1 1 Tf <01> Tj ET EMC",
                  {cmap("1 beginbfchar <01> <E001> endbfchar")},
                  {{30, "<< /Type /StructElem /S /P /ActualText (x) /Pg 3 0 R /K [0] >>"}}},
                 "", "", "", ""});
  out.push_back({"private use under a structure element without ActualText",
                 {pua_font, "/P << /MCID 0 >> BDC BT /F1 1 Tf <01> Tj ET EMC",
                  {cmap("1 beginbfchar <01> <E001> endbfchar")},
                  {{30, "<< /Type /StructElem /S /P /Pg 3 0 R /K [0] >>"}}},
                 "", "PDFA1A-UNICODE-PUA-ACTUALTEXT-001", "", ""});
  // The raw two-byte codespace maps 0041 to E000 and 0042 to E001. Both values are private use and
  // have no /ActualText.
  out.push_back({"composite font with a ToUnicode CMap of 2-byte codes",
                 {type0 + "/ToUnicode 20 0 R >>", "BT /F1 1 Tf <00410042> Tj ET",
                  {std::make_tuple(uint32_t(20), std::string(),
                                   "1 begincodespacerange <0000> <FFFF> endcodespacerange "
                                   "1 beginbfrange <0041> <0042> <E000> endbfrange")},
                  {cid_font("Identity")}},
                 "", "PDFA1A-UNICODE-PUA-ACTUALTEXT-001", "", ""});
  return out;
}

// PDF/A-1b and PDF/A-2b never report Unicode rules for any case. The message is taken from the
// first profile that reports a failure, in the order A-1a, A-2a, UA.
TEST(UnicodeMapping, TableOfDocumentsPerProfile) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    auto run = inspect(c.doc.build());
    std::string message;
    EXPECT_EQ(unicode_rules(*run, ValidationProfile::PdfA1a, &message), c.pdfa1a);
    EXPECT_EQ(unicode_rules(*run, ValidationProfile::PdfA1b), "");
    EXPECT_EQ(unicode_rules(*run, ValidationProfile::PdfA2b), "");
    EXPECT_EQ(unicode_rules(*run, ValidationProfile::PdfA2a, message.empty() ? &message : nullptr), c.pdfa2a);
    EXPECT_EQ(unicode_rules(*run, ValidationProfile::PdfA3a), c.pdfa2a);
    EXPECT_EQ(unicode_rules(*run, ValidationProfile::PdfA2u), c.pdfa2u);
    EXPECT_EQ(unicode_rules(*run, ValidationProfile::PdfUa1, message.empty() ? &message : nullptr), c.pdfua);
    // Compares the message only when the case gives a non-empty one.
    if (*c.message) {
      EXPECT_EQ(message, c.message);
    }
  }
}

// Integers and /MCID values are collected at any depth, while MCR dictionaries, strings and reals
// are skipped. Only object 5 contributes, giving (9 0, 7) and (9 0, 8): object 6's /ActualText is
// not a string, object 7's /Pg is not a reference, and object 8 lacks /Type /StructElem.
TEST(UnicodeMapping, NeedsPerProfileAndCoverage) {
  EXPECT_FALSE(unicode_mapping_needs(ValidationProfile::PdfA2b).any());
  const auto a2u = unicode_mapping_needs(ValidationProfile::PdfA2u);
  EXPECT_TRUE(a2u.mappings);
  EXPECT_FALSE(a2u.private_use);
  EXPECT_FALSE(a2u.hidden_text_values);
  EXPECT_TRUE(unicode_mapping_needs(ValidationProfile::PdfUa1).hidden_text_values);

  std::vector<int64_t> ids;
  collect_marked_content_ids(testing::parse_value("[1 << /MCID 2 >> [3 [4]] << /Type /MCR >> (x) 5.0]"), ids);
  EXPECT_EQ(ids, (std::vector<int64_t>{1, 2, 3, 4}));
  const SourceDocument doc = testing::make_document({
      {5, "<< /Type /StructElem /ActualText (a) /Pg 9 0 R /K [7 << /MCID 8 >>] >>"},
      {6, "<< /Type /StructElem /ActualText /NotAString /Pg 9 0 R /K 1 >>"},
      {7, "<< /Type /StructElem /ActualText (a) /Pg << >> /K 1 >>"},
      {8, "<< /ActualText (a) /Pg 9 0 R /K 2 >>"},
  });
  const McidCoverage coverage = actual_text_mcid_coverage(doc);
  EXPECT_EQ(coverage.size(), 2u);
  EXPECT_TRUE(coverage.contains({PdfObjectId{9, 0}, 7}));
  EXPECT_TRUE(coverage.contains({PdfObjectId{9, 0}, 8}));
}

}  // namespace
}  // namespace lorvex
