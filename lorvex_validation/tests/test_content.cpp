// Content streams: tokenizer, inline images, balance test, decoding limits,
// resource lookup, the executor and the content tagging rules.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <zlib.h>

#include "content/content_execution.hpp"
#include "content/content_support.hpp"
#include "driver/rule_registry.hpp"
#include "driver/validation.hpp"
#include "model/catalog.hpp"
#include "model/page_tree.hpp"
#include "pdf_builder.hpp"

namespace lorvex {
namespace {

using testing::PdfBuilder;
using Kind = ContentToken::Kind;

// ---------------------------------------------------------------------------
// Tokenizer and byte-level passes.

std::vector<std::pair<Kind, std::string>> tokens_of(std::string_view content) {
  // Collects the kind and bytes of every token in order. Each call resumes at the previous token's
  // end, and the loop stops at the first call that returns no token, so empty input yields an
  // empty list.
  std::vector<std::pair<Kind, std::string>> out;
  size_t cursor = 0;
  while (auto t = next_content_token(content, cursor)) {
    out.emplace_back(t->kind, std::string(t->bytes()));
    cursor = t->end;
  }
  return out;
}

// The cases fix the tokenizer's splitting rules. A name loses its slash and decodes its #xx
// escapes, and an incomplete escape such as "#4" stays as written. A literal string keeps escaped
// and nested parentheses inside one token. "<<" is a single token, but ">>" comes back as two ">"
// tokens. A comment runs to the end of its line, even when it holds brackets or an open
// parenthesis. An unterminated string or hex string runs to the end of the input.
TEST(ContentTokenizer, TokenKindsAndBytes) {
  struct Case {
    std::string input;
    std::vector<std::pair<Kind, std::string>> expected;
  };
  const std::vector<Case> cases = {
      {"/F1 12 Tf", {{Kind::Name, "F1"}, {Kind::Bare, "12"}, {Kind::Bare, "Tf"}}},
      {"/#41#42 /x#4", {{Kind::Name, "AB"}, {Kind::Name, "x#4"}}},
      {"(a\\)b) Tj", {{Kind::Other, "(a\\)b)"}, {Kind::Bare, "Tj"}}},
      {"(a(b)c)x", {{Kind::Other, "(a(b)c)"}, {Kind::Bare, "x"}}},
      {"<< /K 1 >> <4142>", {{Kind::Other, "<<"}, {Kind::Name, "K"}, {Kind::Bare, "1"}, {Kind::Other, ">"},
                             {Kind::Other, ">"}, {Kind::Other, "<4142>"}}},
      {"[1 2]{}", {{Kind::OpenArray, "["}, {Kind::Bare, "1"}, {Kind::Bare, "2"}, {Kind::CloseArray, "]"},
                   {Kind::Other, "{"}, {Kind::Other, "}"}}},
      {"q % comment ] (\nQ", {{Kind::Bare, "q"}, {Kind::Bare, "Q"}}},
      {"q %unterminated", {{Kind::Bare, "q"}}},
      {"(open", {{Kind::Other, "(open"}}},
      {"<abc", {{Kind::Other, "<abc"}}},
      {"", {}},
  };
  // Each input goes into the failure message, so a failing case can be told apart from the others.
  for (const Case& c : cases) EXPECT_EQ(tokens_of(c.input), c.expected) << c.input;
}

// The leading two spaces put the token start at 2. The end, 8, is just past the six bytes of
// "/A#20B", while bytes() returns the decoded name. decode_pdf_name keeps an escape whose two
// following characters are not both hexadecimal, and it accepts lowercase hexadecimal digits.
TEST(ContentTokenizer, OffsetsAndNameDecoding) {
  auto t = next_content_token("  /A#20B x", 0);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->start, 2u);
  EXPECT_EQ(t->end, 8u);
  EXPECT_EQ(t->bytes(), "A B");
  EXPECT_EQ(decode_pdf_name("#41#42"), "AB");
  EXPECT_EQ(decode_pdf_name("#4"), "#4");
  EXPECT_EQ(decode_pdf_name("#zz#6a"), "#zzj");
}

// The cases show what counts for balance. An open array, string or hex string left open fails, and
// so does a stray "]" or ">>". A lone ">" or ")" and braces do not count. Delimiters inside
// comments and strings are ignored. An array that closes after the dictionary it opened inside
// still counts as balanced.
TEST(ContentTokenizer, BalanceTest) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"q 1 0 0 1 0 0 cm [ (a) Tj", false},
      {"[(a\\)b)] TJ", true},
      {"(unclosed", false},
      {"<41", false},
      {"x <", false},
      {"<< /A 1 >> BDC", true},
      {">> x", false},
      {"> x", true},
      {"] x", false},
      {"% [ ( <\nq", true},
      {"[ % ]", false},
      {"{ q } ) Tj", true},
      {"/P << /MCID [ (]) <5D> ] >> BDC [ (a) ] TJ 0 d0", true},
      {"<< /A [ 1 >> ] BDC", true},
  };
  // Every input goes through two paths: the direct balance test and the balanced flag of a
  // prepared stream. Both must agree.
  for (const auto& [input, balanced] : cases) {
    EXPECT_EQ(content_syntax_is_balanced(input), balanced) << input;
    // Preparation tests the balance only when the parser rejects the bytes.
    EXPECT_EQ(prepare_content(input)->balanced, balanced) << input;
  }
}

// Each case is prepared either with or without the limit check. The test then walks the shared
// operand list against the operations in order.
TEST(ContentTokenizer, PreparedOperationsKeepWhatExecutionReads) {
  // Path and text-position operators keep only the operands the limit check
  // can report, and drop out without one; the other operations keep all of
  // theirs, so each still takes its own from the shared list.
  using O = ContentOperator;
  struct Case {
    std::string content;
    bool limit_checked;
    // Operands are written as source text and parsed with testing::parse_value, so they compare as
    // values rather than as bytes.
    std::vector<std::pair<O, std::vector<std::string>>> expected;  // operation, operands as written
  } cases[] = {
      {"1 2 m 3 40000.5 l h 0.5 g (x) Tj foo Q", true,
       {{O::Defined, {"40000.5"}}, {O::g, {"0.5"}}, {O::Tj, {"(x)"}}, {O::Undefined, {}}, {O::Q, {}}}},
      {"1 2 m 3 40000.5 l h 0.5 g (x) Tj foo Q", false,
       {{O::g, {"0.5"}}, {O::Tj, {"(x)"}}, {O::Undefined, {}}, {O::Q, {}}}},
      {"[1] 0 d 2147483648 7 2147483649 re 1 0 0 RG", true,
       {{O::Defined, {"[1]"}}, {O::Defined, {"2147483648", "2147483649"}}, {O::RG, {"1", "0", "0"}}}},
      {"BI /W 1 /H 1 ID x EI 5 w 1 k", true, {{O::BI, {"<< >>", "()"}}, {O::k, {"1"}}}},
  };
  // SCOPED_TRACE tags every failure inside the loop with the content and whether it was
  // limit-checked.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content + (c.limit_checked ? " (checked)" : ""));
    // The second argument turns on the limit check. Without it, the path operators m, l and h
    // leave no operation at all, as the second case shows.
    auto prepared = prepare_content(c.content, c.limit_checked);
    ASSERT_TRUE(prepared->parsed);
    ASSERT_EQ(prepared->operations.size(), c.expected.size());
    // `next` runs over the single operand vector. Each operation's operands must lie there
    // contiguously, in the order of the operations, for this walk to line up.
    size_t next = 0;
    for (size_t i = 0; i < c.expected.size(); ++i) {
      const auto& [code, operands] = c.expected[i];
      EXPECT_EQ(prepared->operations[i].code(), code) << i;
      ASSERT_EQ(prepared->operations[i].operand_count(), operands.size()) << i;
      for (const std::string& text : operands)
        EXPECT_EQ(prepared->operands[next++], testing::parse_value(text)) << i;
    }
    // Once all operations are checked, every shared operand must have been consumed; a leftover
    // operand means an operation dropped fewer than it kept.
    EXPECT_EQ(next, prepared->operands.size());
  }
  // Undefined operator names are collected as written. In this input the path operation before
  // "foo" leaves no operation, yet "foo" is still listed.
  EXPECT_EQ(prepare_content("1 2 m foo", true)->undefined_operators, std::vector<std::string>{"foo"});
}

TEST(ContentTokenizer, InlineImages) {
  {
    // An /LZW filter sets both has_lzw and the outside-the-set flag. The whole BI…EI region,
    // including the "ID" data, is replaced by " BI " in ordinary_content.
    auto t = tokenize_inline_images("BI /W 2 /H 2 /F /LZW ID xx EI Q");
    ASSERT_EQ(t.images.size(), 1u);
    EXPECT_TRUE(t.images[0].has_lzw);
    EXPECT_TRUE(t.images[0].has_filter_outside_inline_set);
    EXPECT_EQ(t.ordinary_content, " BI  Q");
  }
  {
    // Abbreviated filter names inside an array stay within the inline set. /I true sets
    // has_interpolate, and /CS and /Intent are recorded as the names written.
    auto t = tokenize_inline_images("q BI /F [/AHx /Fl] /CS /RGB /Intent /Foo /I true ID 0a1b EI Q");
    ASSERT_EQ(t.images.size(), 1u);
    EXPECT_FALSE(t.images[0].has_lzw);
    EXPECT_FALSE(t.images[0].has_filter_outside_inline_set);
    EXPECT_TRUE(t.images[0].has_interpolate);
    EXPECT_EQ(t.images[0].color_space, "RGB");
    EXPECT_EQ(t.images[0].rendering_intent, "Foo");
    EXPECT_EQ(t.ordinary_content, "q  BI  Q");
  }
  // In this pair, CCITTFaxDecode lies within the inline filter set and JBIG2Decode outside it.
  EXPECT_FALSE(tokenize_inline_images("BI /F /CCITTFaxDecode ID x EI").images[0].has_filter_outside_inline_set);
  EXPECT_TRUE(tokenize_inline_images("BI /F /JBIG2Decode ID x EI").images[0].has_filter_outside_inline_set);
  {
    // An EI followed by a regular byte is image data; so is a missing EI.
    auto t = tokenize_inline_images("BI ID aEIb EIx EI Q");
    EXPECT_EQ(t.ordinary_content, " BI  Q");
    // With no closing EI, everything after ID is taken as image data. The unbalanced "((("
    // therefore never reaches ordinary_content, which stays balanced.
    auto open = tokenize_inline_images("q BI ID (((");
    EXPECT_EQ(open.ordinary_content, "q  BI ");
    EXPECT_TRUE(content_syntax_is_balanced(open.ordinary_content));
  }
  {
    // A bare BI inside brackets is not an inline image; no image means no copy.
    std::string input = "[ BI ] TJ";
    // When no image is found, ordinary_content views the input's own buffer. The data() pointer
    // comparison below proves that no copy was made.
    auto t = tokenize_inline_images(input);
    EXPECT_TRUE(t.images.empty());
    EXPECT_EQ(t.ordinary_content.data(), input.data());
  }
  {
    // A BI right after a delimiter is a token; BI inside a word, a name or a
    // hexadecimal string is not.
    EXPECT_EQ(tokenize_inline_images("(x)BI ID x EI Q").ordinary_content, "(x) BI  Q");
    EXPECT_EQ(tokenize_inline_images("Q\nBI ID x EI").ordinary_content, "Q\n BI ");
    // Each of these inputs contains the letters BI but no BI token: inside a string, inside a
    // name, inside a hex string, or as part of the word "ABI". Each result must view the input
    // unchanged.
    for (std::string input : {"(OBIT) Tj", "/BIG gs", "<0BI1> Tj", "ABI ID x EI"}) {
      auto t = tokenize_inline_images(input);
      EXPECT_TRUE(t.images.empty()) << input;
      EXPECT_EQ(t.ordinary_content.data(), input.data()) << input;
    }
  }
  {
    // Moving a tokenization keeps its view on the owned bytes.
    auto t = tokenize_inline_images("BI ID x EI Q");
    // After the move, ordinary_content must still read " BI  Q". That requires the view to point
    // into storage the moved-to object owns.
    InlineImageTokenization moved = std::move(t);
    EXPECT_EQ(moved.ordinary_content, " BI  Q");
  }
}

TEST(ContentTokenizer, DigitSuffixedOperators) {
  // d0 and d1 become n, and their operands are left in place. The second case shows that a "d1"
  // inside a literal string is not touched.
  EXPECT_EQ(normalize_digit_suffixed_operators("0 0 d0"), "0 0 n");
  EXPECT_EQ(normalize_digit_suffixed_operators("1 0 0 0 0 1 1 d1 (d1) Tj"), "1 0 0 0 0 1 1 n (d1) Tj");
  // A falsy result means nothing was rewritten. "d01" is a different word, and /d0, (d0) and the
  // hex strings are not operators.
  EXPECT_FALSE(normalize_digit_suffixed_operators("d01 /d0 (d0)"));
  EXPECT_FALSE(normalize_digit_suffixed_operators("<48d1> Tj <d0d1> Tj"));
  // A "]" delimiter directly before d0 is enough for it to be recognized as an operator.
  EXPECT_EQ(normalize_digit_suffixed_operators("[1]d0"), "[1]n");
  // The header must be six numeric operands followed by d1. Two operands with d0, or a non-numeric
  // operand before d1, do not qualify.
  EXPECT_TRUE(starts_with_uncolored_glyph_header("500 0 0 0 10 10 d1 0 0 m"));
  EXPECT_FALSE(starts_with_uncolored_glyph_header("500 0 d0"));
  EXPECT_FALSE(starts_with_uncolored_glyph_header("500 0 0 0 10 x d1"));
}

TEST(ContentTokenizer, OperatorSet) {
  // The list is tokenized with the content tokenizer, so the quote operators ' and " arrive as
  // single bare tokens. Each one must classify as something other than Undefined.
  const char* defined = "b B b* B* BDC BI BMC BT BX c cm CS cs d d0 d1 Do DP EI EMC ET EX f F f* G g gs h i ID j J K k l "
                        "m M MP n q Q re RG rg ri s S SC sc SCN scn sh T* Tc Td TD Tf Tj TJ TL Tm Tr Ts Tw Tz v w W W* "
                        "y ' \"";
  size_t count = 0;
  size_t cursor = 0;
  while (auto t = next_content_token(defined, cursor)) {
    EXPECT_NE(classify_content_operator(t->raw), ContentOperator::Undefined) << t->raw;
    cursor = t->end;
    ++count;
  }
  // The count of 73 guards against the list losing or merging entries, which would otherwise pass
  // the loop silently.
  EXPECT_EQ(count, 73u);
  // Classification is case-sensitive and exact. Lowercase variants, extra suffixes and the empty
  // string are all Undefined.
  for (const char* op : {"foo", "bt", "Bt", "TJ*", "q0", "", "SCNX"})
    EXPECT_EQ(classify_content_operator(op), ContentOperator::Undefined) << op;
  // Some operators get their own enumerator, while others such as BX and W* map to the shared
  // Defined code.
  EXPECT_EQ(classify_content_operator("BX"), ContentOperator::Defined);
  EXPECT_EQ(classify_content_operator("\""), ContentOperator::DoubleQuote);
  EXPECT_EQ(classify_content_operator("W*"), ContentOperator::Defined);
  EXPECT_EQ(classify_content_operator("Tf"), ContentOperator::Tf);
  // Rendering-intent names are matched case-sensitively.
  EXPECT_TRUE(is_standard_rendering_intent("Perceptual"));
  EXPECT_FALSE(is_standard_rendering_intent("perceptual"));
}

// ---------------------------------------------------------------------------
// Documents.

std::string deflate(const std::string& data) {
  // compressBound gives the worst-case output size. compress2 at level 9 writes the actual length
  // back into `size`, and resize then trims the buffer to it.
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()), data.size(), 9);
  out.resize(size);
  return out;
}

// A document: catalog 1 (with `catalog_extra`), pages 2 (with
// `pages_extra`), one page object per entry of `pages` (numbered from 3),
// then the extra objects numbered from 20.
struct Doc {
  // Page dictionary bodies. The i-th entry becomes object 3 + i and child i of the page tree.
  std::vector<std::string> pages;
  // Extra text spliced into the Pages dictionary, for example inherited /Resources.
  std::string pages_extra;
  std::string catalog_extra;
  // Plain objects as number and body, written after the pages.
  std::vector<std::pair<uint32_t, std::string>> objects;
  // Streams as number, extra dictionary entries and raw data, written after the plain objects.
  std::vector<std::tuple<uint32_t, std::string, std::string>> streams;
  // Bytes placed before the PDF header through PdfBuilder::prefix. They make the loader take a
  // repaired copy, as the driver test shows.
  std::string junk_before_header;

  // The adders return *this, so a document can be described in one chained expression.
  Doc& page(std::string body) {
    pages.push_back(std::move(body));
    return *this;
  }
  Doc& object(uint32_t n, std::string body) {
    objects.emplace_back(n, std::move(body));
    return *this;
  }
  Doc& stream(uint32_t n, std::string dict, std::string data) {
    streams.emplace_back(n, std::move(dict), std::move(data));
    return *this;
  }
  // Objects go out as catalog, page tree, pages, objects, then streams. The trailer's /Root always
  // names object 1.
  std::string build() const {
    PdfBuilder b;
    b.prefix(junk_before_header);
    b.object(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>");
    std::string kids;
    // Kids and /Count come from the same pages vector, so they always agree.
    for (size_t i = 0; i < pages.size(); ++i) kids += std::to_string(3 + i) + " 0 R ";
    b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " " + pages_extra + " >>");
    for (size_t i = 0; i < pages.size(); ++i)
      b.object(static_cast<uint32_t>(3 + i), "<< /Type /Page /Parent 2 0 R " + pages[i] + " >>");
    for (const auto& [n, body] : objects) b.object(n, body);
    for (const auto& [n, dict, data] : streams) b.stream(n, dict, data);
    b.trailer("/Root 1 0 R");
    return b.build();
  }
};

struct Execution {
  // Owns the loaded document so that it lives as long as the result that was read from it.
  std::unique_ptr<SourceDocument> source;
  // Starts as an empty success, so a load failure returns a summary that reads as successful. The
  // load EXPECT is what flags it.
  PdfResult<ContentExecutionSummary> summary{ContentExecutionSummary{}};
  // The number of entries the decode cache held after execution. Tests use it to see that a shared
  // stream was decoded once.
  uint64_t cached_streams = 0;
};

// Runs the whole content pass with a fresh cache: load, resolve the catalog, collect the pages,
// then execute_content with the given limits and tagged-text languages. Each stage's failure is
// recorded as a non-fatal expectation.
Execution execute(const std::string& pdf, const SafetyLimits& limits = {}, const TaggedTextLanguage& tagged = {}) {
  Execution out;
  auto loaded = SourceDocument::load(pdf);
  EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().message);
  if (!loaded) return out;
  out.source = std::make_unique<SourceDocument>(std::move(*loaded));
  auto catalog = resolve_catalog(*out.source, limits.max_reference_depth);
  EXPECT_TRUE(catalog && *catalog);
  auto pages = collect_pages(*out.source, *(*catalog)->dictionary, limits);
  EXPECT_TRUE(pages);
  DecodedContentCache cache;
  out.summary = execute_content(*out.source, *pages, cache, tagged, limits);
  out.cached_streams = cache.size();
  return out;
}

// Fails the test when execution returned an error. It then returns a shared empty summary, so
// later field checks run against zeros instead of dereferencing an error.
const ContentExecutionSummary& ok(const Execution& e) {
  EXPECT_TRUE(e.summary) << (e.summary ? "" : e.summary.error().message());
  static const ContentExecutionSummary empty;
  return e.summary ? *e.summary : empty;
}

// The failures of the content tagging rules of PDF/UA-1 over one
// execution summary, in rule order, and their failed checks.
struct TaggingFailures {
  std::vector<ValidationFailure> entries;
  size_t checks = 0;
};
// Runs only these four rules over an otherwise empty document whose summary holds just the content
// findings. Entries accumulate in rule order, and `checks` sums every rule's failed checks.
TaggingFailures content_tagging_failures(const ContentExecutionSummary& content) {
  const PdfDocument document;
  InspectionSummary summary;
  summary.content = content;
  TaggingFailures out;
  for (std::string_view rule : {"PDFUA1-ARTIFACT-NESTED-001", "PDFUA1-TAGGED-CONTENT-INSIDE-ARTIFACT-001",
                                "PDFUA1-CONTENT-TAGGING-001", "PDFUA1-FORM-STRUCTURE-001"}) {
    ValidationFailures failures =
        run_rule_checks_matching(RuleInputs{document, summary, ValidationProfile::PdfUa1}, rule);
    out.checks += failures.failed_checks();
    for (ValidationFailure& f : failures.take_entries()) out.entries.push_back(std::move(f));
  }
  return out;
}

// The page's content is always object 10, with optional resource text appended.
std::string one_stream_page(const std::string& resources = "") {
  return "/Contents 10 0 R " + resources;
}

// ---------------------------------------------------------------------------
// Fonts and text.

TEST(ContentExecution, FontUsesAndTextRuns) {
  {
    // A font missing from every resource dictionary records nothing.
    Doc d;
    // An empty /Resources dictionary gives /F1 nothing to resolve to, so no FontUse is created.
    d.page(one_stream_page("/Resources << >>")).stream(10, "", "BT /F1 12 Tf (abc) Tj ET");
    EXPECT_TRUE(ok(execute(d.build())).fonts.empty());
  }
  Doc d;
  // F1 and C are indirect fonts (objects 20 and 21). F2 and F3 are direct dictionaries. Mode 3 Tr
  // is invisible text, and the MCID-tagged showings record marked-content identities.
  d.page(one_stream_page("/Resources << /Font << /F1 20 0 R /F2 << /Type /Font >> /F3 << /Type /Font >> "
                         "/C 21 0 R >> >>"))
      .object(20, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
      .object(21, "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H >>")
      .stream(10, "", "BT /F1 12 Tf 3 Tr (ab) Tj 0 Tr [(c) 5 (d)] TJ /F2 9 Tf (z) ' /F3 9 Tf (y) Tj "
                      "/C 1 Tf 3 Tr <0102> Tj 0 Tr <0102> Tj /Span << /MCID 4 /ActualText (t) >> BDC <0102> Tj EMC "
                      "/F3 9 Tf /Span << /MCID 5 >> BDC (e) Tj EMC ET");
  auto e = execute(d.build());
  const auto& s = ok(e);
  // One record per font: F1, F2, F3 and C, in order of first use.
  ASSERT_EQ(s.fonts.size(), 4u);
  const FontUse& f1 = s.fonts[0];
  EXPECT_EQ(f1.description, "font object 20 0");
  EXPECT_TRUE(f1.visible);  // invisible first, visible later
  EXPECT_FALSE(f1.composite);
  // Builds the expected ByteSet from the characters of a string, one bit per byte value.
  auto bytes = [](std::string_view text) {
    ByteSet set;
    for (char c : text) set.set(static_cast<uint8_t>(c));
    return set;
  };
  EXPECT_EQ(f1.visible_bytes, bytes("cd"));  // invisible text adds no visible bytes
  EXPECT_EQ(f1.shown_bytes, bytes("abcd"));
  // The private_use_bytes of F1 matches its shown bytes.
  EXPECT_EQ(f1.private_use_bytes, bytes("abcd"));
  // Two direct fonts of one resource dictionary are two fonts.
  EXPECT_EQ(s.fonts[1].description, "direct font /F2 in page 1");
  EXPECT_EQ(s.fonts[1].key, ResourceKey::direct("page 1/Font /F2"));
  EXPECT_EQ(s.fonts[2].key, ResourceKey::direct("page 1/Font /F3"));
  // A composite font keeps distinct runs: the two plain showings of 0102 are
  // one run (visible once), the one with an MCID another.
  const FontUse& c = s.fonts[3];
  EXPECT_TRUE(c.composite);
  ASSERT_EQ(c.runs.size(), 2u);
  // "\x01\x02" is the <0102> shown three times. The two untagged showings merge into run 0, and
  // the showing inside the MCID 4 span forms run 1.
  EXPECT_EQ(c.runs[0].shown_bytes(), "\x01\x02");
  EXPECT_TRUE(c.runs[0].visible);
  EXPECT_TRUE(c.runs[0].without_actual_text);
  EXPECT_FALSE(c.runs[0].marked_content_id);
  EXPECT_EQ(c.runs[1].marked_content_id, 4);
  EXPECT_EQ(c.runs[1].page_object_id, (PdfObjectId{3, 0}));
  EXPECT_FALSE(c.runs[1].without_actual_text);
  EXPECT_EQ(c.runs[0].bytes.get(), c.runs[1].bytes.get());  // interned
  // F3 shows "e" inside MCID 5, so the key is page 3 0 paired with 5.
  EXPECT_EQ(s.fonts[2].marked_private_use_bytes.size(), 1u);
  EXPECT_EQ(s.fonts[2].marked_private_use_bytes.begin()->first, (std::pair<PdfObjectId, int64_t>{{3, 0}, 5}));
  EXPECT_TRUE(s.uses_fonts());
  EXPECT_TRUE(s.uses_default_gray);  // text before any non-stroking colour
}

TEST(ContentExecution, CompositeRunsKeepTheirOrderAcrossChunks) {
  // More distinct runs than one chunk holds, then a repeat of an early one:
  // the repeat merges, and the runs come back in order of first showing.
  std::string content = "BT /C 1 Tf";
  // Forty-four runs more than one chunk holds, so the runs spill into a second chunk.
  const size_t distinct = FontTextRuns::kChunk + 44;
  // Four uppercase hexadecimal digits, so run i shows the two bytes i >> 8 and i & 0xFF.
  auto hex = [](size_t i) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%04zX", i);
    return std::string(buffer);
  };
  for (size_t i = 0; i < distinct; ++i) content += " <" + hex(i) + "> Tj";
  // An invisible repeat of run 1's bytes. It must merge into that run without adding a run, and
  // the run must keep its visible flag.
  content += " 3 Tr <0001> Tj ET";
  Doc d;
  d.page(one_stream_page("/Resources << /Font << /C 21 0 R >> >>"))
      .object(21, "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H >>")
      .stream(10, "", content);
  auto e = execute(d.build());
  const auto& s = ok(e);
  ASSERT_EQ(s.fonts.size(), 1u);
  const FontTextRuns& runs = s.fonts[0].runs;
  ASSERT_EQ(runs.size(), distinct);
  size_t i = 0;
  for (const FontTextRun& run : runs) {
    // For example, i = 258 expects the bytes 0x01 0x02.
    const std::string expected{static_cast<char>(i >> 8), static_cast<char>(i & 0xFF)};
    ASSERT_EQ(run.shown_bytes(), expected) << i;
    EXPECT_TRUE(run.visible);
    ++i;
  }
  EXPECT_EQ(i, distinct);
  // The bytes 0x01 0x01 belong to run 257. So this indexes the run just past the first chunk
  // through operator[], assuming kChunk + 1 == 257.
  EXPECT_EQ(runs[FontTextRuns::kChunk + 1].shown_bytes(), std::string("\x01\x01", 2));
}

TEST(ContentExecution, CompositeRunsAreKeptPerFontObject) {
  // One font object under two names is one record whose runs merge; another
  // font showing the same bytes keeps runs of its own over the same
  // interned bytes.
  Doc d;
  // /C and /D both name object 21, and /E names the separate object 22 with the same encoding.
  d.page(one_stream_page("/Resources << /Font << /C 21 0 R /D 21 0 R /E 22 0 R >> >>"))
      .object(21, "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H >>")
      .object(22, "<< /Type /Font /Subtype /Type0 /BaseFont /Y /Encoding /Identity-H >>")
      .stream(10, "", "BT /C 1 Tf 3 Tr <0102> Tj /D 1 Tf 0 Tr <0102> Tj <0103> Tj /E 1 Tf 3 Tr <0102> Tj "
                      "/C 1 Tf /P << /MCID 2 >> BDC <0102> Tj EMC ET");
  auto e = execute(d.build());
  const auto& s = ok(e);
  // Object 21 produces one record however many names it is shown under. Object 22 produces the
  // second record.
  ASSERT_EQ(s.fonts.size(), 2u);
  const FontUse& c = s.fonts[0];
  EXPECT_EQ(c.key, ResourceKey::indirect({21, 0}));
  ASSERT_EQ(c.runs.size(), 3u);
  EXPECT_EQ(c.runs[0].shown_bytes(), "\x01\x02");
  EXPECT_TRUE(c.runs[0].visible);  // invisible under /C, visible under /D
  EXPECT_EQ(c.runs[1].shown_bytes(), "\x01\x03");
  // The MCID run is shown after /C 1 Tf while Tr is still 3, so it stays invisible and separate
  // from the plain run 0.
  EXPECT_EQ(c.runs[2].marked_content_id, 2);
  EXPECT_FALSE(c.runs[2].visible);
  const FontUse& other = s.fonts[1];
  ASSERT_EQ(other.runs.size(), 1u);
  EXPECT_FALSE(other.runs[0].visible);
  EXPECT_FALSE(other.visible);
  // Both fonts' runs point at the same stored bytes for 0x01 0x02, so interning spans fonts.
  EXPECT_EQ(other.runs[0].bytes.get(), c.runs[0].bytes.get());
  EXPECT_EQ(c.runs[2].bytes.get(), c.runs[0].bytes.get());
}

TEST(ContentExecution, Type3GlyphsExecuteOncePerContextAndNeverInsideThemselves) {
  // Glyph /a draws path painting and shows the font again (a glyph that
  // paints itself); the text shows /a many times.
  std::string text = "BT /T3 1 Tf ";
  // 6000 showings of 'a' in total.
  for (int i = 0; i < 2000; ++i) text += "(aaa) Tj ";
  text += "ET";
  Doc d;
  // The font's own /Resources names itself, so the glyph's "(a) Tj" reaches the same Type 3 font
  // again.
  d.page(one_stream_page("/Resources << /Font << /T3 20 0 R >> >>"))
      .object(20, "<< /Type /Font /Subtype /Type3 /FontMatrix [1 0 0 1 0 0] /FontBBox [0 0 1 1] "
                  "/Encoding << /Differences [97 /a] >> /CharProcs << /a 21 0 R >> "
                  "/Resources << /Font << /T3 20 0 R >> >> >>")
      .stream(21, "", "0 0 d0 0 0 1 rg 0 0 m 1 1 l f BT /T3 1 Tf (a) Tj ET")
      .stream(10, "", text);
  auto e = execute(d.build());
  const auto& s = ok(e);
  ASSERT_EQ(s.fonts.size(), 1u);
  // Only 'a' is ever shown through the font, so the set holds one byte however often the glyph is
  // drawn.
  EXPECT_EQ(s.fonts[0].shown_bytes.count(), 1u);
  size_t glyph_colours = 0;
  for (const auto& cs : s.selected_color_spaces)
    if (cs.context() == "page 1/CharProc /a/DefaultRGB") ++glyph_colours;
  EXPECT_EQ(glyph_colours, 1u);
}

// ---------------------------------------------------------------------------
// Graphics state and limits.

TEST(ContentExecution, GraphicsStateNesting) {
  // Builds `depth` unmatched q operators. The graphics-state limit is set through
  // max_reference_depth.
  auto run = [](int depth, uint64_t max_depth) {
    std::string content;
    for (int i = 0; i < depth; ++i) content += "q ";
    Doc d;
    d.page(one_stream_page()).stream(10, "", content);
    SafetyLimits limits;
    limits.max_reference_depth = max_depth;
    return execute(d.build(), limits);
  };
  // Depths up to 28 give no finding. Each level beyond 28 adds one: 29 gives one finding and 30
  // gives two.
  EXPECT_EQ(ok(run(28, 256)).excessive_graphics_state_nesting.size(), 0u);
  auto e29 = run(29, 256);
  EXPECT_EQ(ok(e29).excessive_graphics_state_nesting.size(), 1u);
  EXPECT_EQ(ok(e29).excessive_graphics_state_nesting.front_description(),
            "page 1 reaches graphics-state nesting depth 29");
  EXPECT_EQ(ok(run(30, 256)).excessive_graphics_state_nesting.size(), 2u);
  // Nesting equal to the configured depth still succeeds, and one level more is a hard error
  // rather than a finding.
  EXPECT_TRUE(run(32, 32).summary);
  auto over = run(33, 32);
  ASSERT_FALSE(over.summary);
  EXPECT_EQ(over.summary.error().kind(), PdfError::Kind::GraphicsStateDepth);
  EXPECT_EQ(over.summary.error().message(), "graphics state nesting exceeds the configured depth of 32");
}

TEST(ContentExecution, HostileOperatorStreamsStayBounded) {
  // A million q without Q stops at the depth limit; unclosed BMC,
  // nested operand arrays and unbalanced BT/ET are executed or skipped.
  std::string qs;
  // A million q lines, far past the default depth, so execution must stop with the depth error.
  for (int i = 0; i < 1000000; ++i) qs += "q\n";
  std::string bmc;
  // 200000 BMC operators that are never closed, each followed by a fill.
  for (int i = 0; i < 200000; ++i) bmc += "/Span BMC 0 0 m f\n";
  // 100000 nested arrays as TJ operands, then one fill.
  std::string arrays = std::string(100000, '[') + std::string(100000, ']') + " TJ 0 0 m f";
  Doc d;
  d.page(one_stream_page()).stream(10, "", qs);
  auto q = execute(d.build());
  ASSERT_FALSE(q.summary);
  EXPECT_EQ(q.summary.error().kind(), PdfError::Kind::GraphicsStateDepth);

  Doc d2;
  // Three streams of one page. They execute as one sequence, so the unclosed marked content of
  // stream 10 stays open into the later streams.
  d2.page("/Contents [10 0 R 11 0 R 12 0 R]")
      .stream(10, "", bmc)
      .stream(11, "", arrays)
      .stream(12, "", "ET ET BT BT (x) Tj 0 0 m S");
  auto e = execute(d2.build());
  const auto& s = ok(e);
  // One untagged path finding per painting operator, kept in constant space.
  EXPECT_EQ(s.untagged_content.size(), 200000u + 1u + 1u);  // f of stream 10, "x" text, S of stream 12
  // The findings differ across streams, so the list does not report them as uniform.
  EXPECT_FALSE(s.untagged_content.uniform());
}

TEST(ContentExecution, ContentsArrayContinuesOneGraphicsState) {
  Doc d;
  // The font is selected in stream 10 and used in stream 11. This works only if text state carries
  // across the parts of a /Contents array.
  d.page("/Contents [10 0 R 11 0 R] /Resources << /Font << /F1 20 0 R >> >>")
      .object(20, "<< /Type /Font /Subtype /Type1 >>")
      .stream(10, "", "BT /F1 12 Tf")
      .stream(11, "", "(ab) Tj ET");
  auto e = execute(d.build());
  ASSERT_EQ(ok(e).fonts.size(), 1u);
  // The two bytes are 'a' and 'b' from stream 11.
  EXPECT_EQ(ok(e).fonts[0].shown_bytes.count(), 2u);
}

TEST(ContentExecution, DecodedSizeLimits) {
  // 5000 spaces plus "0 0 m f" make 5007 bytes.
  std::string big(5000, ' ');
  big += "0 0 m f";
  {
    // The same compressed stream on two pages is decoded once and counted once.
    Doc d;
    d.page("/Contents 10 0 R").page("/Contents 10 0 R").stream(10, "/Filter /FlateDecode", deflate(big));
    SafetyLimits limits;
    // The total limit equals one decoding exactly. It passes only if the stream shared by both
    // pages is counted once.
    limits.max_total_decoded_content_size = big.size();
    auto e = execute(d.build(), limits);
    EXPECT_EQ(ok(e).decoded_content_bytes, big.size());
    EXPECT_EQ(e.cached_streams, 1u);
  }
  {
    Doc d;
    d.page("/Contents [10 0 R 11 0 R]").stream(10, "", big).stream(11, "", big);
    SafetyLimits limits;
    // Two distinct streams need 2 × 5007 bytes. A limit one short of that fails with the total
    // limit.
    limits.max_total_decoded_content_size = big.size() * 2 - 1;
    auto e = execute(d.build(), limits);
    ASSERT_FALSE(e.summary);
    EXPECT_EQ(e.summary.error().kind(), PdfError::Kind::TotalContentDecodeLimit);
  }
  // A per-stream limit one byte under the data. It must fail for the stored and the compressed
  // form alike, and the reported number is the configured limit.
  for (bool compressed : {true, false}) {
    Doc d;
    d.page("/Contents 10 0 R").stream(10, compressed ? "/Filter /FlateDecode" : "", compressed ? deflate(big) : big);
    SafetyLimits limits;
    limits.max_decoded_stream_size = big.size() - 1;
    auto e = execute(d.build(), limits);
    ASSERT_FALSE(e.summary);
    EXPECT_EQ(e.summary.error().kind(), PdfError::Kind::ContentDecodeLimit);
    EXPECT_EQ(e.summary.error().numbers()[0], big.size() - 1);
  }
  {
    // An unsupported filter: the stored bytes are executed.
    Doc d;
    // JBIG2Decode is not decoded here, and "foo" is still reported from the raw bytes.
    d.page("/Contents 10 0 R").stream(10, "/Filter /JBIG2Decode", "0 0 m 1 1 l foo");
    auto e = execute(d.build());
    EXPECT_EQ(ok(e).undefined_operators.count("foo"), 1u);
  }
}

TEST(ContentExecution, PageContentIsReleasedAfterItsLastPage) {
  // 10 is the content of pages 1 and 2, 11 of pages 2 and 3, and page 3 also
  // draws 10 as a form after its last page released it.
  const std::string form = "0 0 m 1 1 l S";
  const std::string text = "0 0 m 2 2 l S";
  Doc d;
  d.page("/Contents 10 0 R")
      .page("/Contents [11 0 R 10 0 R 10 0 R]")
      .page("/Contents 11 0 R /Resources << /XObject << /X 10 0 R >> >>")
      .stream(10, "/Type /XObject /Subtype /Form /BBox [0 0 1 1]", form)
      .stream(11, "", text + " /X Do");
  auto pdf = d.build();
  auto loaded = SourceDocument::load(pdf);
  ASSERT_TRUE(loaded);
  SafetyLimits limits;
  // Each stream counts once toward the total, the second decoding of 10 too.
  limits.max_total_decoded_content_size = form.size() + text.size() + 6;
  auto catalog = resolve_catalog(*loaded, limits.max_reference_depth);
  ASSERT_TRUE(catalog && *catalog);
  auto pages = collect_pages(*loaded, *(*catalog)->dictionary, limits);
  ASSERT_TRUE(pages);
  DecodedContentCache cache;
  auto summary = execute_content(*loaded, *pages, cache, {}, limits);
  ASSERT_TRUE(summary) << summary.error().message();
  EXPECT_EQ(summary->decoded_content_bytes, limits.max_total_decoded_content_size);
  // Stream 10 is executed as a form only through page 3's /X.
  EXPECT_EQ(summary->form_xobjects.size(), 1u);
  // 11 went with page 3; 10, decoded again as a form, stays for later forms.
  ASSERT_TRUE(cache.find({11, 0}) && cache.find({10, 0}));
  // A released entry keeps its cache slot but empties its bytes.
  EXPECT_TRUE(cache.find({11, 0})->released);
  EXPECT_TRUE(cache.find({11, 0})->decoded.bytes.empty());
  EXPECT_FALSE(cache.find({10, 0})->released);
  EXPECT_EQ(cache.find({10, 0})->decoded.bytes, form);
}

TEST(ContentExecution, CheckContentStreamsEnforcesLimitsOnly) {
  std::string data(100, ' ');
  Doc d;
  // Object 10 appears twice in the array, and 11 once; both streams hold 100 bytes.
  d.page("/Contents [10 0 R 10 0 R 11 0 R]").stream(10, "", data).stream(11, "", data);
  auto loaded = SourceDocument::load(d.build());
  ASSERT_TRUE(loaded);
  const PdfObject* page = loaded->get({3, 0});
  ASSERT_TRUE(page);
  const PdfObject& contents = *page->as_dictionary()->get("Contents");
  SafetyLimits limits;
  {
    DecodedContentCache cache;
    uint64_t total = 0;
    EXPECT_TRUE(check_content_streams(*loaded, contents, cache, limits, total, 0));
    // 200 bytes is two streams, so the repeated reference to 10 is not counted twice.
    EXPECT_EQ(total, 200u);
  }
  {
    // One byte under the two streams together.
    limits.max_total_decoded_content_size = 199;
    DecodedContentCache cache;
    uint64_t total = 0;
    auto r = check_content_streams(*loaded, contents, cache, limits, total, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), PdfError::Kind::TotalContentDecodeLimit);
  }
  {
    limits = {};
    limits.max_reference_depth = 0;
    DecodedContentCache cache;
    uint64_t total = 0;
    // A starting depth of 1 against a depth limit of 0 fails with ReferenceDepth.
    auto r = check_content_streams(*loaded, contents, cache, limits, total, 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), PdfError::Kind::ReferenceDepth);
  }
}

// ---------------------------------------------------------------------------
// Forms.

TEST(ContentExecution, FormsCountReferencesAndStopRecursion) {
  // Form 20 draws itself through its own resources and opens tagged content.
  Doc d;
  // Page 1 draws /Fm twice and page 2 once. Inside, /Me points back at form 20, and its content
  // opens an MCID span.
  d.page("/Contents 10 0 R /Resources << /XObject << /Fm 20 0 R >> >>")
      .page("/Contents 11 0 R /Resources << /XObject << /Fm 20 0 R >> >>")
      .stream(20, "/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /Me 20 0 R >> >>",
              "/P << /MCID 0 >> BDC /Me Do EMC")
      .stream(10, "", "/Fm Do /Fm Do")
      .stream(11, "", "/Fm Do");
  auto e = execute(d.build());
  const auto& s = ok(e);
  ASSERT_EQ(s.form_xobjects.size(), 1u);
  // Three references come from the three page-level Do operators. The self-draws through /Me are
  // not counted as references.
  EXPECT_EQ(s.form_xobjects.at({20, 0}).references, 3u);
  EXPECT_TRUE(s.form_xobjects.at({20, 0}).contains_mcid);
  EXPECT_EQ(s.xobjects.at(ResourceKey::indirect({20, 0})).occurrences, 6u);  // 3 uses, 3 self-references met
  auto failures = content_tagging_failures(s);
  // The form content paints nothing, so the form-structure rule is the only one of the four that
  // fails.
  ASSERT_EQ(failures.entries.size(), 1u);
  EXPECT_EQ(failures.entries[0].rule_id, "PDFUA1-FORM-STRUCTURE-001");
  EXPECT_EQ(failures.entries[0].message,
            "Form XObject (20, 0) contains marked content with MCIDs and is referenced 3 times; its semantic parent "
            "is not unique");
  EXPECT_EQ(failures.entries[0].object_id, (PdfObjectId{20, 0}));

  SafetyLimits limits;
  // Two invocations are fewer than the three draws.
  limits.max_form_invocations = 2;
  auto over = execute(d.build(), limits);
  ASSERT_FALSE(over.summary);
  EXPECT_EQ(over.summary.error().kind(), PdfError::Kind::FormInvocationLimit);
}

TEST(ContentExecution, RepeatedFormExecutionsAreBudgeted) {
  // Every execution counts against four times the total content limit.
  auto run = [](int draws) {
    // Each "/Fm Do " is seven bytes of page content.
    std::string page;
    for (int i = 0; i < draws; ++i) page += "/Fm Do ";
    Doc d;
    d.page("/Contents 10 0 R /Resources << /XObject << /Fm 20 0 R >> >>")
        .stream(10, "", page)
        .stream(20, "/Subtype /Form", std::string(993, ' ') + "0 0 m f");
    SafetyLimits limits;
    limits.max_total_decoded_content_size = 2000;
    return execute(d.build(), limits);
  };
  // Against a total of 2000, seven draws (7000 bytes of form execution) pass and eight (8000)
  // fail.
  EXPECT_TRUE(run(7).summary);
  auto over = run(8);
  ASSERT_FALSE(over.summary);
  EXPECT_EQ(over.summary.error().kind(), PdfError::Kind::TotalContentDecodeLimit);
}

TEST(ContentExecution, FormChainDeeperThanTheLimitFails) {
  Doc d;
  d.page("/Contents 10 0 R /Resources << /XObject << /X 20 0 R >> >>").stream(10, "", "/X Do");
  // Forms 20 through 29 each draw the next one, and 30 ends the chain with a fill. That is eleven
  // nested forms below the page.
  for (uint32_t n = 20; n < 30; ++n)
    d.stream(n, "/Subtype /Form /Resources << /XObject << /X " + std::to_string(n + 1) + " 0 R >> >>", "/X Do");
  d.stream(30, "/Subtype /Form", "0 0 m f");
  SafetyLimits limits;
  EXPECT_TRUE(execute(d.build(), limits).summary);
  // A depth of 8 is shorter than the chain, while the default limit allows it.
  limits.max_reference_depth = 8;
  auto e = execute(d.build(), limits);
  ASSERT_FALSE(e.summary);
  EXPECT_EQ(e.summary.error().kind(), PdfError::Kind::ReferenceDepth);
}

TEST(ContentExecution, ImageMasksThatPointAtEachOtherTerminate) {
  Doc d;
  // Image 20 has 21 as both soft mask and alternate. Image 21 has 20 as its soft mask and itself
  // as its explicit mask, so the mask walk meets cycles of length two and one.
  d.page("/Contents 10 0 R /Resources << /XObject << /Im 20 0 R >> >>")
      .stream(10, "", "/Im Do /Im Do")
      .stream(20, "/Subtype /Image /ColorSpace /DeviceRGB /SMask 21 0 R /Alternates [<< /Image 21 0 R >>]", "x")
      .stream(21, "/Subtype /Image /ColorSpace /DeviceGray /SMask 20 0 R /Mask 21 0 R", "y");
  auto e = execute(d.build());
  const auto& s = ok(e);
  // Page 1 is recorded as having transparency.
  EXPECT_TRUE(s.pages_with_transparency.count(1));
  const auto& im = s.xobjects.at(ResourceKey::indirect({20, 0}));
  EXPECT_TRUE(im.painted);
  EXPECT_TRUE(im.soft_mask);
  const auto& mask = s.xobjects.at(ResourceKey::indirect({21, 0}));
  // One record for 21 carries all three roles it was reached through.
  EXPECT_TRUE(mask.soft_mask && mask.alternate && mask.explicit_mask);
}

// ---------------------------------------------------------------------------
// Colour, resources, operators, inline images.

TEST(ContentExecution, ColourSelections) {
  Doc d;
  // DefaultRGB points at an ICC profile and DefaultGray names DeviceGray. CS0 is an Indexed space
  // over DeviceRGB.
  d.page("/Contents 10 0 R /Resources << /ColorSpace << /DefaultRGB [/ICCBased 20 0 R] /DefaultGray /DeviceGray "
         "/CS0 [/Indexed /DeviceRGB 1 <000000FFFFFF>] >> >>")
      .stream(20, "/N 3", "icc")
      .stream(10, "", "0 0 1 RG 0 0 m 10 10 l S 0.5 g /CS0 cs /DeviceGray CS ri");
  auto e = execute(d.build());
  const auto& s = ok(e);
  // Four selections in execution order: RG through DefaultRGB, g through DefaultGray, /CS0 cs, and
  // /DeviceGray CS.
  ASSERT_EQ(s.selected_color_spaces.size(), 4u);
  EXPECT_EQ(s.selected_color_spaces[0].context(), "page 1/DefaultRGB");
  ASSERT_TRUE(s.selected_color_spaces[0].value.is_array());
  EXPECT_TRUE(s.selected_color_spaces[0].value.as_array()->front().is_name("ICCBased"));
  // A Default space naming its own device space does not loop.
  EXPECT_TRUE(s.selected_color_spaces[1].value.is_name("DeviceGray"));
  // Indexed bases are resolved through the Default spaces.
  const PdfArray& indexed = *s.selected_color_spaces[2].value.as_array();
  // The Indexed base, written as /DeviceRGB, is stored as an array here, the DefaultRGB
  // replacement.
  EXPECT_TRUE(indexed[1].is_array());
  EXPECT_EQ(s.selected_color_spaces[2].context(), "page 1/CS0");
  EXPECT_EQ(s.selected_color_spaces[3].context(), "page 1/DeviceGray");
  // The stroke follows RG, and the later g sets a non-stroking colour before any fill, so default
  // gray is not used.
  EXPECT_FALSE(s.uses_default_gray);

  Doc gray;
  // A fill with no colour ever set counts as a use of default gray.
  gray.page("/Contents 10 0 R").stream(10, "", "0 0 m 10 10 l f");
  EXPECT_TRUE(ok(execute(gray.build())).uses_default_gray);
}

TEST(ContentExecution, InheritedResources) {
  Doc d;
  // Resources on the Pages node are inherited by both pages unless a page defines its own.
  d.pages_extra = "/Resources << /Font << /F1 20 0 R >> /ColorSpace << /CS0 /DeviceRGB /CS1 [/CalRGB << >>] >> >>";
  d.page("/Contents 10 0 R")
      .page("/Contents 11 0 R /Resources << /XObject << /Fm 21 0 R >> /Font << /F1 20 0 R >> >>")
      .object(20, "<< /Type /Font /Subtype /Type1 >>")
      .stream(21, "/Subtype /Form", "BT /F1 1 Tf ET")
      .stream(10, "", "/CS0 cs /CS1 CS BT /F1 1 Tf ET")
      .stream(11, "", "/Fm Do");
  auto e = execute(d.build());
  const auto& s = ok(e);
  // Page 1 draws CS1 and F1 only from the inherited dictionary. The second finding comes from the
  // form on page 2.
  ASSERT_EQ(s.inherited_resources.size(), 2u);
  EXPECT_EQ(s.inherited_resources.front_description(), "page 1 refers to resources inherited from its page: CS1, F1");
  // The finding carries the content stream's id, not the page's.
  EXPECT_EQ(s.inherited_resources.front_object_id(), (PdfObjectId{10, 0}));
  EXPECT_FALSE(s.inherited_resources.uniform());  // page 2/XObject /Fm ... F1
}

// Names a stream uses that neither its own resources nor its page's define,
// per execution of the stream; probes (Default spaces, the Pattern space)
// are not uses.
TEST(ContentExecution, UndefinedResources) {
  struct Case {
    const char* resources;
    const char* content;
    const char* want;  // the finding's description, empty for none
  };
  // Case 1 shows that device spaces, /Pattern and a BMC tag are not resource uses. Case 2 collects
  // missing ExtGState, property-list and shading names, sorted by category. Case 3 reports only
  // the font that is absent. Case 4 runs form 21, whose empty /Resources leaves CS0, P0 and
  // Missing unresolved, while CS1 is found through its page.
  const Case cases[] = {
      {"/ExtGState << /GS0 << >> >>", "/GS0 gs 0 0 1 rg /DeviceRGB cs /Pattern CS /MC0 BMC EMC", ""},
      {"", "/MC0 /Props BDC EMC /Sh0 sh /GS1 gs",
       "page 1 uses resources defined in no resource dictionary: ExtGState /GS1, Properties /Props, Shading /Sh0"},
      {"/Font << /F1 20 0 R >>", "BT /F1 1 Tf /F2 1 Tf ET",
       "page 1 uses resources defined in no resource dictionary: Font /F2"},
      {"/XObject << /Fm 21 0 R >> /ColorSpace << /CS1 /DeviceGray >>", "/Fm Do",
       "page 1/XObject /Fm uses resources defined in no resource dictionary: ColorSpace /CS0, Pattern /P0, "
       "XObject /Missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    Doc d;
    // Object 20 and form 21 are present in every case, but only the fourth case's resources make
    // them reachable.
    d.page(std::string("/Contents 10 0 R /Resources << ") + c.resources + " >>")
        .object(20, "<< /Type /Font /Subtype /Type1 >>")
        .stream(21, "/Subtype /Form /Resources << >>", "/CS0 cs /CS1 CS /Pattern cs /P0 scn /Missing Do")
        .stream(10, "", c.content);
    auto e = execute(d.build());
    const auto& s = ok(e);
    EXPECT_EQ(s.undefined_resources.front_description(), c.want);
    // An empty `want` means no finding at all, not an empty description.
    EXPECT_EQ(s.undefined_resources.size(), std::string_view(c.want).empty() ? 0u : 1u);
  }

  Doc d;
  // One stream shared by two pages yields one finding per page. Both findings carry stream 10's
  // id.
  d.page("/Contents 10 0 R").page("/Contents 10 0 R").stream(10, "", "/GS0 gs");
  auto e = execute(d.build());
  const auto& s = ok(e);
  EXPECT_EQ(s.undefined_resources.size(), 2u);
  EXPECT_EQ(s.undefined_resources.front_object_id(), (PdfObjectId{10, 0}));
  const PdfDocument document;
  InspectionSummary summary;
  summary.content = s;
  // The undefined-resource rule counts its two failures under PdfA4 and none under PdfA2b.
  for (ValidationProfile profile : {ValidationProfile::PdfA2b, ValidationProfile::PdfA4}) {
    const ValidationFailures failures =
        run_rule_checks_matching(RuleInputs{document, summary, profile}, "PDFA4-CONTENT-UNDEFINED-RESOURCE-001");
    EXPECT_EQ(failures.failed_checks(), profile == ValidationProfile::PdfA4 ? 2u : 0u);
  }
}

TEST(ContentExecution, UndefinedOperatorsAndIntents) {
  Doc d;
  // Pages 1 and 3 share stream 10, and page 2 has stream 11.
  d.page("/Contents 10 0 R").page("/Contents 11 0 R").page("/Contents 10 0 R");
  d.stream(10, "", "foo /Bad ri BX bar EX").stream(11, "", "foo /Perceptual ri");
  auto e = execute(d.build());
  const auto& s = ok(e);
  // Each undefined name maps to the context where it was first met, so "foo" stays "page 1"
  // despite page 2. "bar" is reported even between BX and EX.
  EXPECT_EQ(s.undefined_operators, (std::map<std::string, std::string>{{"bar", "page 1"}, {"foo", "page 1"}}));
  EXPECT_EQ(s.invalid_rendering_intents, (std::map<std::string, std::string>{{"Bad", "page 1"}}));
}

TEST(ContentExecution, InlineImages) {
  Doc d;
  // The first image's data contains ")" and a byte above 0x7F, and /F /LZW. The second image sets
  // /I true. q and Q surround the first image.
  d.page("/Contents 10 0 R").stream(10, "", "q BI /IM true /W 1 /H 1 /F /LZW ID \x80) EI Q BI /I true ID x EI");
  auto e = execute(d.build());
  const auto& s = ok(e);
  // Each inline-image flag records the context where it was found.
  EXPECT_EQ(s.inline_image_lzw_context, "page 1/inline image");
  EXPECT_EQ(s.inline_image_invalid_filter_context, "page 1/inline image");
  EXPECT_EQ(s.inline_image_interpolate_context, "page 1/inline image");
  // The operators around the images still run (the image data does not
  // unbalance the stream).
  EXPECT_EQ(s.untagged_content.size(), 2u);
  EXPECT_EQ(s.untagged_content.front_description(),
            "page 1 contains inline image that is neither /Artifact nor tagged real content");
}

// ---------------------------------------------------------------------------
// Marked content and the PDF/UA rules.

TEST(ContentExecution, ArtifactsAndTaggedContentNesting) {
  struct Case {
    std::string content;
    size_t artifacts_in_tagged, tagged_in_artifacts, untagged;
  };
  // An /Artifact opened with BDC counts like one opened with BMC. A named property list that
  // carries an MCID makes the content tagged. Unmatched EMC operators are ignored, so the later
  // fill is untagged.
  const std::vector<Case> cases = {
      {"/P << /MCID 0 >> BDC 0 0 m f EMC /Artifact BMC 0 0 m S EMC", 0, 0, 0},
      {"/P << /MCID 0 >> BDC /Artifact BMC EMC EMC", 1, 0, 0},
      {"/P << /MCID 0 >> BDC /Artifact << >> BDC EMC EMC", 1, 0, 0},
      {"/Artifact BMC /P << /MCID 1 >> BDC EMC EMC", 0, 1, 0},
      {"/Span BMC 0 0 m f EMC 0 0 m f", 0, 0, 2},
      {"/P /Props BDC 0 0 m f EMC", 0, 0, 0},
      {"EMC EMC 0 0 m f", 0, 0, 1},
      // The tag was cut off by a stream boundary: the one operand is the property list.
      {"<< /MCID 5 >> BDC 0 0 m f EMC", 0, 0, 0},
  };
  for (const Case& c : cases) {
    Doc d;
    // /Props resolves to a property list with MCID 3, which case 6 uses.
    d.page("/Contents 10 0 R /Resources << /Properties << /Props << /MCID 3 >> >> >>").stream(10, "", c.content);
    auto e = execute(d.build());
    const auto& s = ok(e);
    EXPECT_EQ(s.artifacts_inside_tagged_content.size(), c.artifacts_in_tagged) << c.content;
    EXPECT_EQ(s.tagged_content_inside_artifacts.size(), c.tagged_in_artifacts) << c.content;
    EXPECT_EQ(s.untagged_content.size(), c.untagged) << c.content;
  }
}

TEST(ContentExecution, ContentTaggingRules) {
  Doc good;
  // A single fill inside an MCID span satisfies all four rules.
  good.page("/Contents 10 0 R").stream(10, "", "/P << /MCID 0 >> BDC 0 0 m f EMC");
  EXPECT_TRUE(content_tagging_failures(ok(execute(good.build()))).entries.empty());

  Doc bad;
  bad.page("/Contents 10 0 R").page("/Contents 11 0 R");
  // Page 1 nests an artifact in tagged content and then fills outside any span. Page 2 nests
  // tagged content in an artifact, then fills and strokes untagged.
  bad.stream(10, "", "/P << /MCID 0 >> BDC /Artifact BMC EMC EMC 0 0 m f")
      .stream(11, "", "/Artifact BMC /P << /MCID 0 >> BDC EMC EMC 0 0 m f 0 0 m S");
  auto failures = content_tagging_failures(ok(execute(bad.build())));
  // One entry for each of the first three rules, in rule order; the form rule has nothing to
  // report.
  ASSERT_EQ(failures.entries.size(), 3u);
  EXPECT_EQ(failures.entries[0].rule_id, "PDFUA1-ARTIFACT-NESTED-001");
  EXPECT_EQ(failures.entries[0].message, "page 1 contains /Artifact marked content inside tagged content");
  EXPECT_EQ(failures.entries[0].object_id, (PdfObjectId{10, 0}));
  EXPECT_EQ(failures.entries[1].rule_id, "PDFUA1-TAGGED-CONTENT-INSIDE-ARTIFACT-001");
  EXPECT_EQ(failures.entries[2].rule_id, "PDFUA1-CONTENT-TAGGING-001");
  EXPECT_EQ(failures.entries[2].message,
            "page 1 contains path painting that is neither /Artifact nor tagged real content");
  // Findings from two streams: no object id; three findings counted.
  EXPECT_FALSE(failures.entries[2].object_id);
  // One nested artifact, one tagged span inside an artifact, and three untagged paintings: the
  // fill on page 1, and the fill and stroke on page 2.
  EXPECT_EQ(failures.checks, 1u + 1u + 3u);
}

TEST(ContentExecution, LanguageFindings) {
  Doc d;
  // The first span lacks a language for all three texts. The second has its own /Lang. The third
  // inherits /Lang de from its enclosing /P. The MCID 4 text has no language. The DP tags test the
  // language-tag syntax checks, one tag being a UTF-16 string.
  d.page("/Contents 10 0 R /Resources << /Font << /F1 20 0 R >> >>")
      .object(20, "<< /Type /Font /Subtype /Type1 >>")
      .stream(10, "",
              "/Span << /ActualText (x) /Alt (y) /E (z) >> BDC EMC "
              "/Span << /ActualText (x) /Lang (en) >> BDC EMC "
              "/P << /Lang (de) >> BDC /Span << /Alt (y) >> BDC EMC EMC "
              "/P << /MCID 4 >> BDC BT /F1 1 Tf (t) Tj ET EMC "
              "/P << /Lang (en_US) >> DP /P << /Lang <FEFF0065006E> >> DP /P << /Lang (en-1) >> DP");
  auto e = execute(d.build());
  const auto& s = ok(e);
  EXPECT_EQ(s.span_actual_text_language_failures.size(), 1u);
  EXPECT_EQ(s.span_actual_text_language_failures.front_description(),
            "page 1 Span marked content /ActualText has no local, inherited, or catalog /Lang");
  EXPECT_EQ(s.span_alt_text_language_failures.size(), 1u);
  EXPECT_EQ(s.span_expansion_text_language_failures.size(), 1u);
  EXPECT_EQ(s.text_language_failures.size(), 1u);
  EXPECT_EQ(s.language_tags_failing_rfc1766.size(), 2u);  // en_US, en-1
  EXPECT_EQ(s.language_tags_failing_rfc3066.size(), 1u);  // en_US
  EXPECT_EQ(s.language_tags_empty_or_failing_rfc3066.front_description(),
            "page 1 marked-content property list /Lang is not an RFC 1766 language identifier");

  // The structure tree knows the language of MCID 4 on page 3 0 R.
  TaggedTextLanguage tagged{{PdfObjectId{3, 0}, 4}};
  EXPECT_EQ(ok(execute(d.build(), {}, tagged)).text_language_failures.size(), 0u);

  // The span and text rules, skipped when the catalog has /Lang.
  PdfDocument document;
  InspectionSummary summary;
  summary.content = s;
  // Reruns the span and text-language rules with the catalog's /Lang flag set or cleared. It
  // collects the failing rule ids in prefix order.
  auto language_rules = [&](bool catalog_lang) {
    summary.document_features.catalog_contains_lang = catalog_lang;
    std::vector<std::string> ids;
    for (std::string_view prefix : {"PDFUA1-SPAN-", "PDFUA1-TEXT-LANGUAGE-"}) {
      ValidationFailures failures = run_rule_checks_matching({document, summary, ValidationProfile::PdfUa1}, prefix);
      for (const auto& f : failures.entries()) ids.push_back(f.rule_id);
    }
    return ids;
  };
  EXPECT_TRUE(language_rules(true).empty());
  // Without a catalog /Lang, each of the four findings above becomes one failing rule.
  EXPECT_EQ(language_rules(false),
            (std::vector<std::string>{"PDFUA1-SPAN-ACTUAL-TEXT-LANGUAGE-001", "PDFUA1-SPAN-ALT-TEXT-LANGUAGE-001",
                                      "PDFUA1-SPAN-E-TEXT-LANGUAGE-001", "PDFUA1-TEXT-LANGUAGE-001"}));
}

// ---------------------------------------------------------------------------
// Annotations and patterns.

TEST(ContentExecution, AnnotationAppearances) {
  Doc d;
  // Page 1 lists annotation 20 twice plus a widget with a JavaScript action, and page 2 lists 20
  // again.
  d.page("/Annots [20 0 R 20 0 R << /Subtype /Widget /A << /S /JavaScript >> >>]")
      .page("/Annots [20 0 R]")
      .object(20, "<< /Subtype /Text /AP << /N 21 0 R /D 22 0 R >> >>")
      .stream(21, "/Subtype /Form", "foo")
      // An appearance-state dictionary that contains itself.
      .object(22, "<< /On 21 0 R /Self 22 0 R /Loop 23 0 R >>")
      .object(23, "<< /Back 22 0 R >>");
  auto e = execute(d.build());
  const auto& s = ok(e);
  EXPECT_TRUE(s.has_annotations);
  EXPECT_TRUE(s.has_widget_annotations);
  EXPECT_TRUE(s.has_page_or_annotation_actions);
  // The context names the first annotation on page 1 and its /N appearance.
  EXPECT_EQ(s.undefined_operators.at("foo"), "page 1/annotation 0/appearance /N");
  const auto& ap = s.xobjects.at(ResourceKey::indirect({21, 0}));
  EXPECT_TRUE(ap.appearance);
  EXPECT_EQ(ap.occurrences, 2u);  // /N and /D /On, once for the shared annotation
  EXPECT_TRUE(s.untagged_content.empty());  // appearances are not inspected for tagging

  Doc plain;
  // An empty content stream and no /Annots leave all three flags false.
  plain.page("/Contents 10 0 R").stream(10, "", "");
  auto plain_result = execute(plain.build());
  const auto& p = ok(plain_result);
  EXPECT_FALSE(p.has_annotations || p.has_widget_annotations || p.has_page_or_annotation_actions);
}

TEST(ContentExecution, PatternsThatPaintEachOtherTerminate) {
  Doc d;
  // P1's resources reach P2 and the shading pattern Sh, and P2's reach P1 again, forming a cycle
  // between two patterns.
  d.page("/Contents 10 0 R /Resources << /Pattern << /P1 20 0 R >> /ColorSpace << /CS0 /DeviceRGB >> >>")
      .stream(10, "", "/Pattern cs /P1 scn 0 0 m f /P1 scn 0 0 m f")
      .stream(20, "/PatternType 1 /Resources << /Pattern << /P2 21 0 R /Sh 22 0 R >> >>",
              "/Pattern cs /P2 scn /Sh scn 0 0 m f")
      .stream(21, "/PatternType 1 /Resources << /Pattern << /P1 20 0 R >> >>", "/Pattern cs /P1 scn 0 0 m f")
      .object(22, "<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceCMYK >> >>");
  auto e = execute(d.build());
  const auto& s = ok(e);
  size_t shading = 0;
  for (const auto& cs : s.selected_color_spaces)
    if (cs.context() == "page 1/Pattern /P1/Pattern /Sh/Shading") {
      ++shading;
      EXPECT_TRUE(cs.value.is_name("DeviceCMYK"));
    }
  EXPECT_EQ(shading, 1u);
  // Pattern content is not inspected for tagging; the page's two fills are.
  EXPECT_EQ(s.untagged_content.size(), 2u);
}

TEST(ContentExecution, ExtGStateTransparencyAndOverprint) {
  Doc d;
  // GS0 is a direct dictionary with /ca 0.5. GS1 is indirect object 20 with overprint on and mode
  // 1. /C is an ICC space with four components.
  d.page("/Contents 10 0 R /Resources << /ExtGState << /GS0 << /ca 0.5 >> /GS1 20 0 R >> "
         "/ColorSpace << /C [/ICCBased 21 0 R] >> >>")
      .page("/Contents 11 0 R /Group << /S /Transparency /CS /DeviceRGB >>")
      .object(20, "<< /OP true /op true /OPM 1 >>")
      .stream(21, "/N 4", "icc")
      .stream(10, "", "/GS1 gs /C cs 0 0 m f /GS0 gs")
      .stream(11, "", "");
  auto e = execute(d.build());
  const auto& s = ok(e);
  // Page 1 has transparency through GS0's /ca, and page 2 through its transparency group.
  EXPECT_EQ(s.pages_with_transparency, (std::set<uint32_t>{1, 2}));
  ASSERT_EQ(s.extgstates.size(), 2u);
  // Records follow the order of first use: GS1 comes before GS0.
  EXPECT_EQ(s.extgstates[0].key, ResourceKey::indirect({20, 0}));
  EXPECT_EQ(s.extgstates[1].key, ResourceKey::direct("page 1/ExtGState /GS0"));
  // The fill under GS1 with the four-component ICC space gives the single overprint finding.
  ASSERT_EQ(s.icc_cmyk_overprint.size(), 1u);
  EXPECT_EQ(s.icc_cmyk_overprint.front_description(),
            "page 1 paints ICCBased CMYK with overprint mode 1 and enabled overprinting");
  // The group's /CS on page 2 is the last selection.
  EXPECT_EQ(s.selected_color_spaces.back().context(), "page 2/Group");
}

}  // namespace
}  // namespace lorvex

namespace lorvex {
namespace {

// ---------------------------------------------------------------------------
// The driver.

// Validating a file shares its bytes with the loaded document, and
// validating bytes views them in place; a copied load must see the same.
TEST(ContentDriver, EveryEntryPointReadsTheSameStreams) {
  Doc d;
  d.page("/Contents 10 0 R").stream(10, "", "0 0 m 10 10 l S BT (x) Tj ET");
  ValidationOptions options;
  options.profile = ValidationProfile::PdfUa1;
  const std::string path = ::testing::TempDir() + "lorvex_entry_points.pdf";
  // The same document with bytes before the header. It makes the loader take the repaired copy.
  Doc junk = d;  // loaded through the repaired copy
  junk.junk_before_header = "JUNK JUNK\n";
  for (const Doc* doc : {&d, &junk}) {
    const std::string bytes = doc->build();
    // Reports which copy was loaded: the input for the plain document, the repaired one for the
    // junk-prefixed one.
    auto loaded = load_document_with_origin(bytes, {});
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->copy, doc == &junk ? LoadedCopy::Repaired : LoadedCopy::Input);
    // The exhaustive validation over bytes is the reference the other entry points are compared
    // with. Its failures are non-empty because of the untagged path and text.
    auto copied = validate_bytes_with_mode(bytes, options.profile, {}, ValidationMode::Exhaustive);
    ASSERT_TRUE(copied) << copied.error().message();
    EXPECT_FALSE(copied->failures.empty());

    auto viewed = validate_pdf_bytes(bytes, options);
    ASSERT_TRUE(viewed) << viewed.error().message();
    EXPECT_EQ(viewed->failures, copied->failures);

    // Writes the same bytes to a temporary file, so the path-based entry points read identical
    // input.
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    auto shared = validate_pdf(path, options);
    ASSERT_TRUE(shared) << shared.error().message();
    EXPECT_EQ(shared->failures, copied->failures);
    // Both compliance queries must match the exhaustive result for the path and for the bytes.
    EXPECT_EQ(*is_pdf_compliant(path, options), copied->is_compliant);
    EXPECT_EQ(*is_pdf_compliant_bytes(bytes, options), copied->is_compliant);
  }
  // The temporary file is removed once both documents have been checked.
  std::remove(path.c_str());
}

TEST(ContentDriver, ContentRulesAndLimitsThroughValidation) {
  Doc d;
  d.page("/Contents 10 0 R").stream(10, "", "0 0 m 10 10 l S");
  // One untagged stroke must produce the tagging failure, with stream 10 as its object.
  auto report = validate_bytes_with_mode(d.build(), ValidationProfile::PdfUa1, {}, ValidationMode::Exhaustive);
  ASSERT_TRUE(report) << report.error().message();
  bool tagging = false;
  for (const auto& f : report->failures)
    if (f.rule_id == "PDFUA1-CONTENT-TAGGING-001") {
      tagging = true;
      EXPECT_EQ(f.message, "page 1 contains path painting that is neither /Artifact nor tagged real content");
      EXPECT_EQ(f.object_id, (PdfObjectId{10, 0}));
    }
  EXPECT_TRUE(tagging);

  SafetyLimits limits;
  // Five bytes is below the 15-byte stream, so any validation that reaches the content must fail
  // with a safety-limit error.
  limits.max_total_decoded_content_size = 5;
  for (ValidationProfile profile : {ValidationProfile::PdfUa1, ValidationProfile::PdfA1b}) {
    auto exhaustive = validate_bytes_with_mode(d.build(), profile, limits, ValidationMode::Exhaustive);
    ASSERT_FALSE(exhaustive);
    EXPECT_EQ(exhaustive.error().kind(), ValidationErrorKind::SafetyLimit);
    // The lazy preflight fails (no XMP), but the content limit still wins.
    auto lazy = validate_bytes_lazy(d.build(), profile, limits);
    ASSERT_FALSE(lazy);
    EXPECT_EQ(lazy.error().kind(), ValidationErrorKind::SafetyLimit);
    // Without limits the lazy run succeeds but reports non-compliance.
    auto within = validate_bytes_lazy(d.build(), profile, {});
    ASSERT_TRUE(within);
    EXPECT_FALSE(within->is_compliant);
  }
}

}  // namespace
}  // namespace lorvex

namespace lorvex {
namespace {

// A finding list aggregates the same however it was built: one finding at a
// time, from a head and a tail text, or by appending lists.
TEST(FindingList, AggregatesTheSameHoweverBuilt) {
  const PdfObjectId a{1, 0}, b{2, 0};
  // The cases cover one finding, repeats of one finding, different objects, different
  // descriptions, no object, and a mix of none and one object.
  const std::vector<std::vector<RuleFailure>> cases = {
      {{"x", a}},
      {{"x", a}, {"x", a}, {"x", a}},
      {{"x", a}, {"x", b}},
      {{"x", a}, {"y", a}},
      {{"x", std::nullopt}, {"x", std::nullopt}},
      {{"x", std::nullopt}, {"x", a}},
  };
  for (const auto& findings : cases) {
    // Each case runs once without a location and once with "here".
    for (std::optional<std::string_view> location : {std::optional<std::string_view>(), std::optional<std::string_view>("here")}) {
      ValidationFailures expected, actual, split;
      FindingList plain, list, head, tail;
      for (size_t i = 0; i < findings.size(); ++i) {
        plain.push(findings[i].description, findings[i].object_id);
        // The same description pushed as a one-character head plus the remaining tail must
        // aggregate like the whole string.
        list.push(std::string_view(findings[i].description).substr(0, 1),
                  std::string_view(findings[i].description).substr(1), findings[i].object_id);
        (i == 0 ? head : tail).push(findings[i]);
      }
      head.extend(tail);
      RuleSink("R-001", FailureCategory::Conformance, expected).aggregate(plain, location);
      RuleSink("R-001", FailureCategory::Conformance, actual).aggregate(list, location);
      RuleSink("R-001", FailureCategory::Conformance, split).aggregate(head, location);
      // Every case aggregates into one entry for R-001, and failed_checks counts each pushed
      // finding.
      ASSERT_EQ(expected.entries().size(), 1u);
      EXPECT_EQ(expected.failed_checks(), findings.size());
      EXPECT_EQ(actual.entries(), expected.entries());
      EXPECT_EQ(actual.failed_checks(), expected.failed_checks());
      EXPECT_EQ(split.entries(), expected.entries());
      EXPECT_EQ(split.failed_checks(), expected.failed_checks());
    }
  }
}

// Appending a list `times` times at once equals appending it time after time,
// after an empty, an equal or a different list.
TEST(FindingList, RepeatedExtensionEqualsSingleSteps) {
  const PdfObjectId a{1, 0};
  // Lists to extend onto: an empty one, one equal to a piece's findings, and a different one.
  const std::vector<std::vector<RuleFailure>> starts = {{}, {{"x", a}}, {{"y", a}}};
  const std::vector<std::vector<RuleFailure>> pieces = {{}, {{"x", a}}, {{"x", a}, {"x", a}}, {{"x", a}, {"z", a}}};
  for (const auto& start : starts) {
    for (const auto& findings : pieces) {
      FindingList piece;
      for (const auto& f : findings) piece.push(f);
      // Zero times must leave the list unchanged, as zero stepwise extensions do.
      for (uint64_t times : {0, 1, 2, 7}) {
        FindingList stepwise, at_once;
        // The comma operator pushes each start finding into both lists in one statement.
        for (const auto& f : start) stepwise.push(f), at_once.push(f);
        for (uint64_t i = 0; i < times; ++i) stepwise.extend(piece);
        at_once.extend(piece, times);
        EXPECT_EQ(at_once, stepwise) << start.size() << " " << findings.size() << " " << times;
      }
    }
  }
  FindingList many;
  many.push(RuleFailure{"x", a});
  // A list is extended by itself UINT64_MAX times. The resulting 1 + UINT64_MAX copies do not fit
  // in a size, and the expectation is that size() stops at SIZE_MAX.
  many.extend(many, UINT64_MAX);
  EXPECT_EQ(many.size(), SIZE_MAX);
}

}  // namespace
}  // namespace lorvex
