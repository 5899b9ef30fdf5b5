/*
 * Tests the object parser by running text through a fresh Lexer and parse_object, then comparing
 * the result with PdfObject values built by hand or with an expected ErrorKind. The cases cover
 * scalars, references mixed with integers, dictionaries with repeated keys, hexadecimal and
 * literal strings, shared storage for repeated arrays, and nesting limits. They also check the
 * ValueFacts flags that record what loading a value lost. The last test reads indirect objects and
 * streams from one file text, using an EndstreamIndex built once over it and a LengthLookup that
 * resolves an indirect /Length.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <vector>

#include "pdf_reader/lexer.hpp"
#include "pdf_reader/parser.hpp"

using namespace pdf_reader;

namespace {

// Each call builds its own Lexer over the input, so no position or state carries from one case to
// the next; only the first object of the text is parsed.
ReaderResult<PdfObject> parse(std::string_view s) {
  Lexer lx(s);
  return parse_object(lx);
}

struct ScalarCase {
  const char* input;
  PdfObject expected;
};

TEST(Parser, Scalars) {
  const std::vector<ScalarCase> cases = {
      {"42", PdfObject::integer(42)},
      {"-17", PdfObject::integer(-17)},
      {"+5", PdfObject::integer(5)},
      {"9223372036854775807", PdfObject::integer(INT64_MAX)},
      {"-9223372036854775808", PdfObject::integer(INT64_MIN)},
      {"99999999999999999999", PdfObject::real(1e20f)},  // beyond 64 bits: a real
      {"3.5", PdfObject::real(3.5f)},
      {"-.25", PdfObject::real(-0.25f)},
      {"4.", PdfObject::real(4.0f)},
      // Up to 18 digits are read while the token is scanned, longer ones
      // afterwards; both give the same values.
      {"999999999999999999", PdfObject::integer(999999999999999999)},
      {"-000000000000000000012", PdfObject::integer(-12)},
      {"0.500000000000000000", PdfObject::real(0.5f)},
      {"-0.5000000000000000000", PdfObject::real(-0.5f)},
      {"/ab#43d", PdfObject::name("abCd")},
      {"true", PdfObject::boolean(true)},
      {"null", PdfObject::null()},
      {"/A#20B", PdfObject::name("A B")},
      {"/#41#4a", PdfObject::name("AJ")},
      {"/a#2", PdfObject::name("a#2")},  // incomplete escape kept as written
      {"/", PdfObject::name("")},
      {"(a(b)c)", PdfObject::string("a(b)c", false)},
      {"(\\101\\n\\)\\\\x\\q)", PdfObject::string("A\n)\\xq", false)},
      {"(\\0053)", PdfObject::string("\0053", false)},  // at most three octal digits
      {"(line\\\r\nnext\r\nend)", PdfObject::string("linenext\nend", false)},
      {"<41 42\n4>", PdfObject::string("AB@", true)},  // odd digit count: last nibble padded
      {"<>", PdfObject::string("", true)},
      {"12 0 R", PdfObject::reference({12, 0})},
  };
  // ASSERT_TRUE stops the test at the first case that fails to parse and prints the parser's error
  // text with the input.
  for (const auto& c : cases) {
    auto r = parse(c.input);
    ASSERT_TRUE(r) << c.input << ": " << r.error().text();
    EXPECT_EQ(*r, c.expected) << c.input;
  }
}

TEST(Parser, ArraysKeepReferencesApartFromIntegers) {
  // Two integers become a reference only when an R follows them. Here 1 0 R is one item; after
  // that, "2 3" is followed by 4294967296, not R, so 2, 3, 4294967296, 0, 5 and 70000 are six
  // plain integers, seven items in all.
  auto r = parse("[1 0 R 2 3 4294967296 0 5 70000]");
  ASSERT_TRUE(r);
  const PdfArray& a = *r->as_array();
  ASSERT_EQ(a.size(), 7u);
  EXPECT_EQ(a[0], PdfObject::reference({1, 0}));
  EXPECT_EQ(a[1], PdfObject::integer(2));
  EXPECT_EQ(a[2], PdfObject::integer(3));
  EXPECT_EQ(a[3], PdfObject::integer(4294967296));
  EXPECT_EQ(a[6], PdfObject::integer(70000));
  // Object numbers beyond 32 bits and generations beyond 16 bits are no
  // references; the stray R is then a syntax error.
  EXPECT_FALSE(parse("[4294967296 0 R]"));
  // 70000 exceeds 65535, the largest 16-bit generation, so "5 70000" stays two integers and the R
  // has nothing to attach to.
  EXPECT_FALSE(parse("[5 70000 R]"));
}

TEST(Parser, DictionaryKeepsFileOrderAndLastValueOfRepeatedKey) {
  // /B appears twice. It keeps its first position, before /A, but takes the later value 3, and the
  // dictionary ends up with three keys.
  auto r = parse("<< /B 1 /A (x) /B 3 /C <</D [/E]>> >>");
  ASSERT_TRUE(r);
  const PdfDictionary& d = *r->as_dictionary();
  std::vector<std::string> keys;
  for (const auto& [k, v] : d) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "A", "C"}));
  EXPECT_EQ(*d.get("B"), PdfObject::integer(3));
  EXPECT_EQ(d.get("Z"), nullptr);

  // Many keys take the linear path of from_entries; the same rule holds.
  std::string big = "<<";
  // Keys K0 to K99 are followed by a second K0. The size stays 100, K0 stays at index 0, and its
  // value becomes -1.
  for (int i = 0; i < 100; ++i) big += " /K" + std::to_string(i) + " " + std::to_string(i);
  big += " /K0 -1 >>";
  auto b = parse(big);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->as_dictionary()->size(), 100u);
  EXPECT_EQ(b->as_dictionary()->entries()[0].first, "K0");
  EXPECT_EQ(*b->as_dictionary()->get("K0"), PdfObject::integer(-1));
}

TEST(Parser, HexAndLiteralStringsStayDistinct) {
  auto hex = parse("<6869>");
  auto lit = parse("(hi)");
  ASSERT_TRUE(hex && lit);
  // Both strings hold the bytes "hi" and differ only in the hexadecimal flag, so the inequality
  // below shows that equality compares that flag.
  EXPECT_EQ(hex->as_string()->bytes, lit->as_string()->bytes);
  EXPECT_TRUE(hex->as_string()->hexadecimal);
  EXPECT_FALSE(lit->as_string()->hexadecimal);
  EXPECT_NE(*hex, *lit);
}

// Repeated short arrays and names may share storage; values that differ only
// in kind or in a byte must still read back as written.
TEST(Parser, SharedArraysAndNamesKeepTheirValues) {
  const std::vector<std::pair<const char*, PdfObject>> cases = {
      {"[1 0 0]", PdfObject::array(PdfArray{PdfObject::integer(1), PdfObject::integer(0), PdfObject::integer(0)})},
      {"[1.0 0 0]", PdfObject::array(PdfArray{PdfObject::real(1), PdfObject::integer(0), PdfObject::integer(0)})},
      {"[true null /A]", PdfObject::array(PdfArray{PdfObject::boolean(true), PdfObject(), PdfObject::name("A")})},
      {"[false null /A]", PdfObject::array(PdfArray{PdfObject::boolean(false), PdfObject(), PdfObject::name("A")})},
      {"[/AB]", PdfObject::array(PdfArray{PdfObject::name("AB")})},
      {"[/A /B]", PdfObject::array(PdfArray{PdfObject::name("A"), PdfObject::name("B")})},
      {"[1 0 R]", PdfObject::array(PdfArray{PdfObject::reference(ObjectId{1, 0})})},
      {"[]", PdfObject::array(PdfArray{})},
  };
  // The second round parses each input again after an equal value may already be held in shared
  // storage. Every result must still match, for example [1.0 0 0], whose first item is a real,
  // against [1 0 0], whose first item is an integer.
  for (int round = 0; round < 2; ++round) {
    for (const auto& [input, expected] : cases) {
      auto got = parse(input);
      ASSERT_TRUE(got) << input;
      EXPECT_EQ(*got, expected) << input;
    }
  }
  // Two separate parses of the same dictionary text must compare equal, with their nested array
  // and names read back intact.
  auto a = parse("<< /Type /Annot /C [1 0 0] >>");
  auto b = parse("<< /Type /Annot /C [1 0 0] >>");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_TRUE(a->as_dictionary()->get("Type")->is_name("Annot"));
}

TEST(Parser, MalformedInputIsAnErrorValue) {
  struct Case {
    std::string input;
    ErrorKind kind;
  };
  // The 100000 brackets and the 20000 dictionary openings nest past the parser's bound and are
  // expected to yield LimitExceeded rather than a syntax error. Empty input and a lone keyword
  // such as endobj are syntax errors.
  const std::vector<Case> cases = {
      {"(abc", ErrorKind::Syntax},
      {"<41 4G", ErrorKind::Syntax},
      {"[1 2", ErrorKind::Syntax},
      {"<< /A 1", ErrorKind::Syntax},
      {"<< 1 2 >>", ErrorKind::Syntax},
      {"]", ErrorKind::Syntax},
      {"endobj", ErrorKind::Syntax},
      {"", ErrorKind::Syntax},
      {std::string(100000, '['), ErrorKind::LimitExceeded},
      {[] {
         std::string s;
         // Each "<</A " opens one more dictionary level whose value is itself a dictionary, and
         // none is ever closed.
         for (int i = 0; i < 20000; ++i) s += "<</A ";
         return s;
       }(),
       ErrorKind::LimitExceeded},
  };
  for (const auto& c : cases) {
    auto r = parse(c.input);
    ASSERT_FALSE(r) << c.input.substr(0, 20);
    EXPECT_EQ(r.error().kind, c.kind) << c.input.substr(0, 20) << ": " << r.error().text();
  }
  // Nesting up to the bound is fine.
  std::string ok = std::string(kMaxNestingDepth, '[') + std::string(kMaxNestingDepth, ']');
  // Exactly kMaxNestingDepth levels of brackets, each closed, must parse without error.
  EXPECT_TRUE(parse(ok));
}

TEST(Parser, ValueFactsTellWhatTheLoadedValueLost) {
  using F = ValueFacts;
  // Sixty zeros after "0." put the 1 at about 1e-61, which is far below the smallest float
  // denormal of roughly 1.4e-45, so the value flushes to zero and sets kRealFlushedToZero.
  const std::string zeros(60, '0');
  struct Case {
    std::string input;
    PdfObject expected;  // compared without facts
    uint8_t facts;
  };
  const std::vector<Case> cases = {
      {"3.5", PdfObject::real(3.5f), 0},
      {"400000000000000000000000000000000000000.0", PdfObject::real(FLT_MAX), F::kClampedReal},
      {"-400000000000000000000000000000000000000", PdfObject::real(-FLT_MAX), F::kOverlongInteger | F::kClampedReal},
      {"340282346638528859811704183484516925440.0", PdfObject::real(FLT_MAX), 0},  // the largest float itself
      {"340282356000000000000000000000000000000.0", PdfObject::real(FLT_MAX), 0},  // rounds down to it
      {"340282357000000000000000000000000000000.0", PdfObject::real(FLT_MAX), F::kClampedReal},  // rounds up
      {"0." + zeros + "1", PdfObject::real(0), F::kRealFlushedToZero},
      {"-0." + zeros, PdfObject::real(-0.0f), 0},
      {"0.0000000000000000000000000000000000000001", PdfObject::real(1e-40f), 0},  // a denormal float
      {"9223372036854775807", PdfObject::integer(INT64_MAX), 0},
      {"9223372036854775808", PdfObject::real(9223372036854775808.0f), F::kOverlongInteger},
      {"-9223372036854775808", PdfObject::integer(INT64_MIN), 0},
      {"-9223372036854775809", PdfObject::real(-9223372036854775808.0f), F::kOverlongInteger},
      {"<41 42>", PdfObject::string("AB", true), 0},
      {std::string("<41\0\f42>", 8), PdfObject::string("AB", true), 0},  // NUL and FF are white space
      {"<>", PdfObject::string("", true), 0},
      {"<414>", PdfObject::string("A@", true), F::kOddHexDigits},
      {"<41 4G>", PdfObject::string("A@", true), F::kNonHexDigit},
      {"<z>", PdfObject::string(std::string(1, '\0'), true), F::kNonHexDigit | F::kOddHexDigits},
      {"(<414>)", PdfObject::string("<414>", false), 0},
      // Containers carry the facts of everything inside them.
      {"[1 [(x) <414>]]", PdfObject::array({PdfObject::integer(1), PdfObject::array({PdfObject::string("x", false),
                                                                                     PdfObject::string("A@", true)})}),
       F::kOddHexDigits},
      {"<< /A 1 /B << /C <4x> >> >>", PdfObject(), F::kNonHexDigit},
      {"<< /A [0." + zeros + "1] /B 99999999999999999999 >>", PdfObject(),
       F::kRealFlushedToZero | F::kOverlongInteger},
      {"[1 2.5 <41> (y) /N << /K 3 >>]", PdfObject(), 0},
  };
  for (const auto& c : cases) {
    auto r = parse(c.input);
    ASSERT_TRUE(r) << c.input << ": " << r.error().text();
    // Facts are compared as a whole flag set, so a missing flag and an extra flag both fail.
    EXPECT_EQ(r->facts(), F(c.facts)) << c.input;
    // Cases whose expected value is null check only the facts, because writing out their nested
    // values adds nothing.
    if (!c.expected.is_null()) {
      EXPECT_EQ(*r, c.expected) << c.input;
    }
  }
}

TEST(Parser, SharedArraysKeepTheirItemsFacts) {
  // Equal floats, one clamped: the parser's table of repeated arrays must not
  // hand the second array the first one's block.
  auto clamped = parse("[1 400000000000000000000000000000000000000.0]");
  auto exact = parse("[1 340282346638528859811704183484516925440.0]");
  auto again = parse("[1 400000000000000000000000000000000000000.0]");
  ASSERT_TRUE(clamped && exact && again);
  // This passes although only one of the two items carries kClampedReal, which shows that equality
  // ignores facts. Because of that, the parser's table of repeated arrays cannot rely on equality
  // alone.
  EXPECT_EQ(*clamped, *exact);
  EXPECT_TRUE((*clamped->as_array())[1].facts().clamped_real());
  EXPECT_FALSE((*exact->as_array())[1].facts().any());
  EXPECT_FALSE(exact->facts().any());
  EXPECT_TRUE((*again->as_array())[1].facts().clamped_real());
}

TEST(Parser, IndirectObjectsAndStreams) {
  // Object 1 has an exact /Length after a CRLF. Object 2 takes its /Length from object 3 through
  // the lookup. Object 4 claims 100 bytes but holds only "lying". Object 5 has an empty body.
  std::string file = "1 0 obj\n<< /Length 5 >>\nstream\r\nhello\r\nendstream\nendobj\n"
                     "2 0 obj\n<< /Length 3 0 R >>\nstream\nabc\nendstream\nendobj\n"
                     "3 0 obj 3 endobj\n"
                     "4 0 obj\n<< /Length 100 >>\nstream\nlying\nendstream\nendobj\n"
                     "5 0 obj\nendobj\n";
  // The index is built over the whole file text and passed to every parse_indirect_object call on
  // that text.
  EndstreamIndex idx(file);
  // The lookup answers only for object 3 generation 0 and returns nullopt for every other id.
  LengthLookup lookup = [&](ObjectId id) -> std::optional<int64_t> {
    if (id == ObjectId{3, 0}) return 3;
    return std::nullopt;
  };
  auto first = parse_indirect_object(file, 0, lookup, idx);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->id, (ObjectId{1, 0}));
  EXPECT_EQ(first->object.as_stream()->data, "hello");

  auto second = parse_indirect_object(file, file.find("2 0 obj"), lookup, idx);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->object.as_stream()->data, "abc");

  auto lying = parse_indirect_object(file, file.find("4 0 obj"), lookup, idx);
  ASSERT_TRUE(lying);
  // With a /Length of 100 reaching past the endstream keyword, the data still ends at endstream,
  // as the result "lying" shows.
  EXPECT_EQ(lying->object.as_stream()->data, "lying");

  auto empty = parse_indirect_object(file, file.find("5 0 obj"), lookup, idx);
  ASSERT_TRUE(empty);
  // An object with nothing between obj and endobj parses as null rather than as an error.
  EXPECT_TRUE(empty->object.is_null());

  // Offset 1 falls inside the header "1 0 obj", so parsing starts at "0 obj" with no generation
  // number and must fail.
  EXPECT_FALSE(parse_indirect_object(file, 1, lookup, idx));
  // An offset past the end of the text gives an error value.
  EXPECT_FALSE(parse_indirect_object(file, file.size() + 10, lookup, idx));
  std::string no_end = "1 0 obj << /Length 99 >> stream\nabc";
  EndstreamIndex idx2(no_end);
  // A stream with neither endstream nor 99 bytes of data fails. It gets its own index because the
  // index belongs to one text.
  EXPECT_FALSE(parse_indirect_object(no_end, 0, lookup, idx2));
}

}  // namespace
