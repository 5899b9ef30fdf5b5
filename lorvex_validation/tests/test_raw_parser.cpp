/*
 * Tests the raw PDF syntax layer. RawParser builds a RawValue from text under depth and node
 * limits, and its scan_value path reads the same text without building values. Keyword and
 * object-header helpers check bounded keywords and header lines. scan_raw_index locates object
 * headers, streams and per-object value findings in a file without a cross-reference section. Most
 * tests check both the value kind and the offset where the parser stopped. Large or malformed
 * inputs check that limits turn into failed parses or errors rather than deep recursion or
 * unbounded work.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "syntax/raw_parser.hpp"

namespace lorvex {
namespace {

using Kind = RawValue::Kind;

struct Parsed {
  std::optional<RawValue> value;
  size_t position;
};

// Starts a parser at offset 0 with the given depth and node limits. Tests lower these limits to
// force failures. The position is returned even when the parse fails.
Parsed parse(std::string_view text, uint64_t depth = 256, uint64_t nodes = 1000000) {
  RawParser parser(text, 0, depth, nodes);
  auto value = parser.parse_value(0);
  return {std::move(value), parser.position};
}

struct ParseCase {
  const char* name;
  std::string input;
  std::optional<Kind> kind;  // nothing: the parse fails
  size_t position;           // where the parser stands after a success
};

TEST(RawParser, DispatchTable) {
  // Three traces. "12 %c\n0 R/" is a reference ending at 9: a comment may sit between the numbers,
  // and the parser stops before the slash. "12 0 obj" is only the integer 12, ending at 2, since
  // obj is not R. "1.2.3" reads as the real 1.2 and stops at 3.
  const ParseCase cases[] = {
      {"null", "null ", Kind::Null, 4},
      {"true", "true]", Kind::Boolean, 4},
      {"false at end", "false", Kind::Boolean, 5},
      {"keyword prefix is other", "nullx ", Kind::Other, 5},
      {"negative integer", "-5 ", Kind::Integer, 2},
      {"real with two dots", "1.2.3", Kind::Real, 3},
      {"leading dot", ".3", Kind::Real, 2},
      {"lone plus", "+ 1", Kind::Other, 1},
      {"reference", "12 0 R", Kind::Reference, 6},
      {"reference with comment", "12 %c\n0 R/", Kind::Reference, 9},
      {"not a reference before obj", "12 0 obj", Kind::Integer, 2},
      {"R must be bounded", "12 0 Rx", Kind::Integer, 2},
      {"int128 max fits", "170141183460469231731687303715884105727", Kind::Integer, 39},
      {"2^127 does not fit", "170141183460469231731687303715884105728", Kind::Other, 39},
      {"int128 min fits", "-170141183460469231731687303715884105728", Kind::Integer, 40},
      {"name", "/Ab#20c ", Kind::Name, 7},
      {"stray close paren steps over", ")abc", Kind::Other, 1},
      {"stray brace steps over", "}", Kind::Other, 1},
      {"unknown keyword", "abc def", Kind::Other, 3},
      {"literal string", "(a(b)c)x", Kind::String, 7},
      {"unterminated literal string", "(abc", std::nullopt, 0},
      {"hex string", "<41 4>", Kind::String, 6},
      {"unterminated hex string", "<414", std::nullopt, 0},
      {"dictionary", "<< /A 1 /B [2 3] >>", Kind::Dictionary, 19},
      {"dictionary key must be a name", "<< 1 2 >>", std::nullopt, 0},
      {"unterminated dictionary", "<< /A 1", std::nullopt, 0},
      {"array with stray delimiters ends", "[ ) } > ]", Kind::Array, 9},
      {"unterminated array", "[1 2", std::nullopt, 0},
      {"comment before value", "% c\n 7", Kind::Integer, 6},
      {"empty input", "  ", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed p = parse(c.input);
    // A case without a kind expects the parse to fail; the position is checked only after a
    // success.
    ASSERT_EQ(p.value.has_value(), c.kind.has_value());
    if (c.kind) {
      EXPECT_EQ(p.value->kind(), *c.kind);
      EXPECT_EQ(p.position, c.position);
    }
  }
}

TEST(RawParser, NumberValues) {
  EXPECT_EQ(*parse("-5").value->integer(), -5);
  EXPECT_DOUBLE_EQ(*parse("1.2.3").value->real(), 1.2);
  EXPECT_DOUBLE_EQ(*parse("-.5").value->real(), -0.5);
  EXPECT_DOUBLE_EQ(*parse("+4.").value->real(), 4.0);
  // A real too large for a double becomes infinite instead of failing the parse.
  EXPECT_TRUE(std::isinf(*parse(std::string(400, '9') + ".0").value->real()));
  // unsigned_integer rejects negative values and anything above UINT64_MAX.
  EXPECT_FALSE(parse("-1").value->unsigned_integer());
  EXPECT_EQ(*parse("18446744073709551615").value->unsigned_integer(), UINT64_MAX);
  EXPECT_FALSE(parse("18446744073709551616").value->unsigned_integer());
}

TEST(RawParser, LiteralStringEscapesAndLineEnds) {
  // A backslash before an end-of-line joins the lines. A bare CR or a CR LF inside the string
  // becomes LF. An unknown escape such as \q keeps only the q. Octal escapes take at most three
  // digits, so \0612 gives 1 and then 2.
  struct Case {
    std::string input;
    std::string bytes;
  } cases[] = {
      {"(a\\\r\nb)", "ab"},
      {"(a\r\nb)", "a\nb"},
      {"(a\rb)", "a\nb"},
      {"(\\n\\r\\t\\b\\f\\(\\)\\\\\\q)", "\n\r\t\b\f()\\q"},
      {"(\\101\\7\\0612)", "A\x07" "12"},
      {"(\\777)", "\xFF"},
      {"(a(b)c)", "a(b)c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto p = parse(c.input);
    ASSERT_TRUE(p.value);
    const RawString* s = p.value->string();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->bytes, c.bytes);
    EXPECT_EQ(s->decoded_length, c.bytes.size());
    EXPECT_FALSE(s->is_hex);
    // Literal strings also report contains_only_hex as true.
    EXPECT_TRUE(s->contains_only_hex);
  }
}

TEST(RawParser, HexStrings) {
  // Whitespace between hex digits is skipped, and the odd last digit is padded with 0, so <4 1 4>
  // gives 0x41 and then 0x40.
  auto odd = parse("<4 1 4>");
  const RawString* s = odd.value->string();
  EXPECT_EQ(s->hex_count, 3u);
  EXPECT_EQ(s->bytes, std::string("\x41\x40"));
  EXPECT_EQ(s->decoded_length, 2u);
  EXPECT_TRUE(s->contains_only_hex);
  EXPECT_FALSE(parse("<4G>").value->string()->contains_only_hex);

  // With keep_string_bytes off, no bytes are stored, but decoded_length still counts them: eight
  // digits give 4.
  RawParser lengths_only("<41424344>", 0, 10, 10);
  lengths_only.keep_string_bytes = false;
  auto v = lengths_only.parse_value(0);
  EXPECT_TRUE(v->string()->bytes.empty());
  EXPECT_EQ(v->string()->decoded_length, 4u);
}

TEST(RawParser, NameEscapesAndDictionaryLookup) {
  // #42 decodes to B, while a trailing #2 with only one digit stays as written.
  EXPECT_EQ(*parse("/A#42#2").value->name(), "AB#2");
  // The dictionary keeps all three entries, including the duplicate /Length, while
  // dictionary_value returns the last one.
  auto dict = parse("<< /Length 5 /Type /X /Length 7 >>");
  ASSERT_TRUE(dict.value);
  EXPECT_EQ(*dict.value->dictionary_value("Length")->integer(), 7);
  EXPECT_EQ(dict.value->dictionary()->size(), 3u);
  EXPECT_EQ(dict.value->dictionary_value("Missing"), nullptr);
}

TEST(RawParser, DepthNodeAndNestingLimits) {
  // Each nested container uses one level of depth, so three brackets need a depth of 3.
  EXPECT_TRUE(parse("[[[1]]]", 3).value);
  EXPECT_FALSE(parse("[[[1]]]", 2).value);
  // The node limit counts every value: [1 2 3] needs 4, the array plus its three integers.
  EXPECT_TRUE(parse("[1 2 3]", 10, 4).value);
  EXPECT_FALSE(parse("[1 2 3]", 10, 3).value);
  // Nested parentheses inside a literal string also count against the depth.
  EXPECT_FALSE(parse("(((x)))", 2).value);
  EXPECT_TRUE(parse("(((x)))", 3).value);
  // Lifted limits: deep nesting fails the parse instead of exhausting the stack.
  std::string deep(200000, '[');
  EXPECT_FALSE(parse(deep, UINT64_MAX, UINT64_MAX).value);
  // Stray delimiters cannot stall an array.
  std::string stalls = "[" + std::string(100000, ')') + "]";
  auto p = parse(stalls, 10, UINT64_MAX);
  ASSERT_TRUE(p.value);
  // Each stray ) becomes its own element, so the array holds 100,000 of them.
  EXPECT_EQ(p.value->array()->size(), 100000u);
}

TEST(RawParser, ValueFindings) {
  // Only the last /A, the value 1, is counted, and -2147483648 is in range. 32767.5 is the one
  // real above 32767. <414> has an odd digit count, and <4G> has a non-hex character.
  auto v = parse("<< /A 2147483648 /B -2147483648 /C 32767.5 /E <414> /F <4G> /A 1 /N null >>");
  ASSERT_TRUE(v.value);
  RawValueFindings f = raw_value_findings(*v.value);
  EXPECT_EQ(f.out_of_range_integers, 0u);  // the repeated /A keeps its last value
  EXPECT_EQ(f.reals_beyond_32767, 1u);
  EXPECT_EQ(f.reals_beyond_float_range, 0u);
  EXPECT_TRUE(f.has_odd_hex_string);
  EXPECT_TRUE(f.has_non_hex_character);
  // 1e-41 is nonzero but below the float minimum, while 0.0 is not counted. The 128-character name
  // is the one overlong name.
  auto tiny = parse("[0.0 0.00000000000000000000000000000000000000001 /" + std::string(128, 'n') + "]");
  RawValueFindings g = raw_value_findings(*tiny.value);
  EXPECT_EQ(g.nonzero_reals_below_float_minimum, 1u);
  EXPECT_EQ(g.overlong_names, 1u);
}

TEST(RawParser, ScanAgreesWithTheParsedValue) {
  // The object index reads values without building them; it must see what
  // the parsed value shows: kind, end position, findings with repeated keys
  // reduced to their last occurrence, the last /Length, and the same
  // failures under the depth and node limits.
  struct Case {
    std::string input;
    uint64_t depth = 256;
    uint64_t nodes = 1000000;
  } cases[] = {
      {"<< /Length 12 /Filter /FlateDecode >>"},
      {"<< /Length 12 /Length 3000000000 >>"},
      {"<< /Length 12 /Length 5 0 R >>"},
      {"<< /Length [1] /A << /Length 7 >> >>"},
      {"<< /A << /B 2147483648 >> /A 1 /C [<4G> (x) 40000.5] /C null >>"},
      {"<< /A#20 2147483648 /A 1 /N null /M null >>"},
      {"[[[1 2147483648] << /X 1 /X 3.5e38 >>] /" + std::string(130, 'n') + "]"},
      {"<< /A [1 2 3] /B"},
      {"<< /A 1 /B >>"},
      {"[1 2 [3 [4]]]", 2},
      {"[1 2 3 4 5]", 256, 4},
      {"<< /A << /B << /C 1 >> >> >>", 2},
      {"42 0 R"},
      {"(unterminated"},
      {""},
  };
  std::string large = "<<";
  // K0 to K19 first get 2147483648 and then 1, so once repeated keys are reduced to their last
  // value, no integer is out of range.
  for (int i = 0; i < 40; ++i) large += " /K" + std::to_string(i % 20) + " " + (i < 20 ? "2147483648" : "1");
  large += " >>";
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.push_back({large});
  for (const Case& c : all) {
    SCOPED_TRACE(c.input);
    // Two parsers read the same input. One builds the value; the other only scans with string
    // bytes dropped, as the object index does.
    RawParser parsing(c.input, 0, c.depth, c.nodes);
    auto value = parsing.parse_value(0);
    RawParser scanning(c.input, 0, c.depth, c.nodes);
    scanning.keep_string_bytes = false;
    auto scanned = scanning.scan_value();
    ASSERT_EQ(value.has_value(), scanned.has_value());
    // When both fail there is nothing more to compare.
    if (!value) continue;
    EXPECT_EQ(scanned->kind, value->kind());
    EXPECT_EQ(scanning.position, parsing.position);
    EXPECT_EQ(scanned->findings, raw_value_findings(*value));
    const RawValue* length = value->dictionary_value("Length");
    // The scanned length must equal unsigned_integer of the last /Length. A /Length that is a
    // reference or an array therefore has to scan as empty too.
    EXPECT_EQ(scanned->length, length ? length->unsigned_integer() : std::nullopt);
  }
}

TEST(RawKeywords, BoundedKeywordsAndHeaders) {
  std::string_view text = "xendobj endobj\nendstreamx endstream";
  EXPECT_FALSE(bounded_keyword_at(text, 1, "endobj"));
  EXPECT_TRUE(bounded_keyword_at(text, 8, "endobj"));
  // The match at 15 is rejected because x follows it, giving 26. A range ending at 24 cuts off
  // that x, so the same match at 15 counts.
  EXPECT_EQ(find_bounded_keyword(text, 0, text.size()), 26u);
  EXPECT_EQ(find_bounded_keyword(text, 0, 24), 15u);  // the range end bounds the keyword

  // A header must start exactly at the offset, use single spaces and end its line right after obj.
  // next_line is the offset just past the CR LF, 10 here.
  auto h = indirect_object_header("12 3 obj\r\n<<>>", 0);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->object_number, 12u);
  EXPECT_EQ(h->generation, 3u);
  EXPECT_EQ(h->next_line, 10u);
  EXPECT_TRUE(h->header_valid);
  // A double space or a trailing comment still yields a header, marked invalid. The cases after
  // these yield no header at all.
  EXPECT_FALSE(indirect_object_header("12  3 obj\n", 0)->header_valid);
  EXPECT_FALSE(indirect_object_header("12 3 obj %c\n", 0)->header_valid);
  EXPECT_FALSE(indirect_object_header("1 0 obj << >>\n", 0));  // dictionary on the header line
  EXPECT_FALSE(indirect_object_header("1 0 obj", 0));           // no EOL marker
  EXPECT_FALSE(indirect_object_header(" 1 0 obj\n", 0));
  // The object number 4294967296 and the generation 65536 are both out of range.
  EXPECT_FALSE(indirect_object_header("4294967296 0 obj\n", 0));
  EXPECT_FALSE(indirect_object_header("1 65536 obj\n", 0));
  EXPECT_FALSE(indirect_object_header("1 0 objx\n", 0));
}

// A file without a cross-reference section, built from object texts.
RawScanIndex scan(const std::string& bytes, SafetyLimits limits = {}) {
  // A failed scan is recorded, and an empty index is returned so the test can go on.
  auto index = scan_raw_index(bytes, limits);
  EXPECT_TRUE(index);
  return index ? std::move(*index) : RawScanIndex{};
}

TEST(RawScan, ObjectsAndStreams) {
  // Object 2 is preceded by a space and object 3 has a dictionary on its header line, so neither
  // counts as a header. Four headers remain among the six objects, yet object 3's stream is still
  // found.
  std::string bytes =
      "1 0 obj\n<< /Length 10 >>\nstream\r\n0123456789\r\nendstream\nendobj\n"   // declared length
      " 2 0 obj\n(not a header: preceded by a space)\nendobj\n"
      "3 0 obj << /A 1 >>\nstream\nabc\nendstream\nendobj\n"                   // header shares its line
      "4 0 obj\n<< /Length 99 >>\nstream\nxy\nendstream\nendobj\n"             // length past the data
      "5 0 obj\n[1 2]\nendobj\n"
      "6 0 obj\n[1 99999999999]\nendobj\n";                                   // a finding
  RawScanIndex index = scan(bytes);
  EXPECT_EQ(index.object_header_count, 4u);
  const RawObjectLocation* plain = index.object_at(bytes.find("5 0 obj"));
  const RawObjectLocation* odd = index.object_at(bytes.find("6 0 obj"));
  ASSERT_TRUE(plain && odd);
  // A clean object yields an empty findings value, while the 99999999999 in object 6 counts as one
  // out-of-range integer.
  EXPECT_EQ(index.findings_of(*plain), RawValueFindings{});
  ASSERT_TRUE(index.findings_of(*odd));
  EXPECT_EQ(index.findings_of(*odd)->out_of_range_integers, 1u);
  const RawObjectLocation* first = index.object_at(0);
  ASSERT_TRUE(first && first->stream);
  EXPECT_EQ(first->stream->declared_length, 10u);
  // endstream and endobj hold the offsets of their keywords.
  EXPECT_EQ(bytes.substr(*first->stream->endstream, 9), "endstream");
  EXPECT_EQ(bytes.substr(*first->endobj, 6), "endobj");
  EXPECT_TRUE(first->header_valid);
  EXPECT_FALSE(index.object_at(bytes.find("2 0 obj")));

  ASSERT_EQ(index.streams.locations.size(), 3u);
  const RawStreamLocation& loose = index.streams.locations[1];
  EXPECT_FALSE(loose.declared_length);  // found through the stand-alone keyword
  EXPECT_EQ(bytes.substr(loose.data_start, 3), "abc");

  // Object 4 declares 99 bytes but holds only 2. Its endstream is still found after "xy\n", while
  // its stream range keeps the declared 99 bytes.
  const RawStreamLocation& longer = index.streams.locations[2];
  EXPECT_EQ(longer.declared_length, 99u);
  EXPECT_EQ(bytes.substr(*longer.endstream - 3, 3), "xy\n");
  ASSERT_TRUE(index.streams.ranges[2]);
  EXPECT_EQ(index.streams.ranges[2]->end - index.streams.ranges[2]->start, 99u);
  EXPECT_TRUE(index.object_at(bytes.find("5 0 obj")));
  EXPECT_EQ(index.streams.location_at(loose.data_start), &index.streams.locations[1]);
  // location_at matches only an exact data start.
  EXPECT_EQ(index.streams.location_at(loose.data_start + 1), nullptr);
}

TEST(RawScan, LocateFindsEqualStreamsAtDistinctPlaces) {
  std::string bytes;
  for (int i = 1; i <= 3; ++i)
    bytes += std::to_string(i) + " 0 obj\n<< >>\nstream\nsame data\nendstream\nendobj\n";
  RawScanIndex index = scan(bytes);
  UsedStreamStarts used;
  std::vector<uint64_t> starts;
  for (int i = 0; i < 3; ++i) {
    // locate searches by content and skips starts already in `used`. Equal data is therefore
    // matched to successive streams in file order, and fails once all three are used.
    const RawStreamLocation* found = index.streams.locate("same data", bytes, used);
    ASSERT_TRUE(found);
    starts.push_back(found->data_start);
    used.insert(found->data_start);
  }
  EXPECT_LT(starts[0], starts[1]);
  EXPECT_LT(starts[1], starts[2]);
  EXPECT_FALSE(index.streams.locate("same data", bytes, used));
  EXPECT_FALSE(index.streams.locate("other", bytes, used));
}

TEST(RawScan, ObjectLimit) {
  std::string four;
  for (int i = 1; i <= 4; ++i) four += std::to_string(i) + " 0 obj\nnull\nendobj\n";
  SafetyLimits limits;
  limits.max_object_count = 3;
  RawScanIndex index = scan(four, limits);
  // The scan counts four headers against a limit of 3. enforce_object_limit reports the count and
  // the limit as the error's numbers.
  EXPECT_EQ(index.object_header_count, 4u);
  auto error = index.enforce_object_limit(limits);
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error().kind(), PdfError::Kind::TooManyObjects);
  EXPECT_EQ(error.error().numbers()[0], 4u);
  EXPECT_EQ(error.error().numbers()[1], 3u);
  // A fifth object does not raise the count above 4, so counting stops one past the limit.
  RawScanIndex five = scan(four + "5 0 obj\nnull\nendobj\n", limits);
  EXPECT_EQ(five.object_header_count, 4u);
}

TEST(RawScan, HostileInputStaysLinear) {
  // A million headers each opening a hexadecimal string and an unterminated
  // literal string: every value parse stops at the next header line.
  std::string hostile;
  for (int i = 0; i < 200000; ++i) hostile += "1 0 obj\n<(\n";
  SafetyLimits limits = SafetyLimits::unlimited();
  // Limits are lifted, so only the scan stopping at the next header line keeps the work bounded.
  // The first object yields no findings.
  RawScanIndex index = scan(hostile, limits);
  EXPECT_EQ(index.object_header_count, 200000u);
  EXPECT_FALSE(index.findings_of(*index.object_at(0)));
  // A header at the very end without an EOL marker is not a header.
  EXPECT_EQ(scan("1 0 obj").object_header_count, 0u);
}

}  // namespace
}  // namespace lorvex
