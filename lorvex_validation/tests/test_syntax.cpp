/*
 * Exercises the raw-syntax side of validation: header and end-of-file detection, the
 * cross-reference walk through its Prev and XRefStm links, trailer ID extraction and
 * linearization, indirect-object framing and hexadecimal string checks, and the rules that turn
 * these findings into failures per profile. Inputs are hand-assembled byte strings or PdfBuilder
 * output. The helpers run scan_raw_index before syntax::inspect, because the inspection reads the
 * scan's index, and then pass the summaries to run_rules or collect_validation_failures. Rule
 * tests set InspectionSummary or HeaderSummary fields directly, so each rule is checked without
 * parsing a file.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/validation.hpp"
#include "pdf_builder.hpp"
#include "rule_rows.hpp"
#include "syntax/syntax.hpp"

namespace lorvex {
namespace {

using testing::PdfBuilder;
using testing::run_rules;

// The expected lists in HeaderRulesByProfile follow this order, so the all-wrong case reports
// these three ids in this sequence.
const std::vector<std::string_view> kHeaderRules = {
    "PDFA1B-HEADER-001", "PDFA1B-HEADER-BINARY-COMMENT-001", "PDFA1B-POST-EOF-DATA-001"};
// trailer_failures always runs both of these rules together.
const std::vector<std::string_view> kTrailerRules = {"PDFA1B-TRAILER-ID-001",
                                                                   "PDFA1B-LINEARIZED-TRAILER-ID-001"};
// PdfA2b reports only four of these five, because the subsection spacing rule does not fire for
// that profile.
const std::vector<std::string_view> kRawSyntaxRules = {
    "PDFA1B-HEX-STRING-LENGTH-001", "PDFA1B-HEX-STRING-CHARACTERS-001", "PDFA1B-XREF-SUBSECTION-SPACING-001",
    "PDFA1B-XREF-EOL-001", "PDFA1B-INDIRECT-OBJECT-SYNTAX-001"};
// The PDF/UA header rule and encryption-permission rule, which EncryptionAndPdfUa checks together.
const std::vector<std::string_view> kPdfUaRules = {"PDFUA1-HEADER-001", "PDFUA1-ENCRYPTION-P-001"};

// The rules `ids` over a summary holding only `header` (built on the heap:
// GCC 12 takes the copy of its optional strings into a large local for a
// read of uninitialized memory).
ValidationFailures header_failures(ValidationProfile profile, HeaderSummary header, const PdfDocument& document,
                                   const std::vector<std::string_view>& ids) {
  auto summary = std::make_unique<InspectionSummary>();
  summary->header = std::move(header);
  return run_rules(document, *summary, profile, ids);
}

// Tests call this with a default HeaderSummary and different document.trailer_id values to show
// which ID source each profile accepts.
ValidationFailures trailer_failures(ValidationProfile profile, HeaderSummary header, const PdfDocument& document) {
  return header_failures(profile, std::move(header), document, kTrailerRules);
}

// Runs the scan and the syntax inspection the way the preparation does,
// with the cross-reference entries of the builder's objects.
struct Inspected {
  // The raw index from scan_raw_index, which syntax::inspect reads together with the bytes.
  RawScanIndex scan;
  // Findings such as odd hex strings, bad object framing and raw stream locations.
  SyntaxSummary summary;
};

// Each (number, offset) pair becomes a generation-0 cross-reference entry whose third field is
// nullopt. If the scan fails, a test failure is recorded and a default Inspected is returned, so
// callers see all-false flags instead of dereferencing an empty result.
Inspected inspect_bytes(const std::string& bytes, const std::vector<std::pair<uint32_t, uint64_t>>& offsets = {},
                        const SafetyLimits& limits = {}) {
  auto scan = scan_raw_index(bytes, limits);
  EXPECT_TRUE(scan);
  if (!scan) return {};
  LoadedCrossReference xref;
  for (auto [number, offset] : offsets) xref.entries.push_back({PdfObjectId{number, 0}, offset, std::nullopt});
  // The same limits serve both the scan and the inspection, and the inspection is given the
  // entries built above together with the scan.
  SyntaxSummary summary = syntax::inspect(bytes, xref, limits, *scan);
  return {std::move(*scan), std::move(summary)};
}

// Only the listed object numbers get cross-reference entries. Their offsets are read from the same
// builder after build() has produced the bytes.
Inspected inspect_built(PdfBuilder& builder, const std::vector<uint32_t>& numbers) {
  std::string bytes = builder.build();
  std::vector<std::pair<uint32_t, uint64_t>> offsets;
  for (uint32_t n : numbers) offsets.emplace_back(n, builder.offset_of(n));
  return inspect_bytes(bytes, offsets);
}

// Keeps the ids in reported order, so tests compare both which rules fired and in what sequence.
std::vector<std::string> rule_ids(const ValidationFailures& failures) {
  std::vector<std::string> ids;
  for (const auto& f : failures.entries()) ids.push_back(f.rule_id);
  return ids;
}

// ---------------------------------------------------------------------------
// Header, binary comment, end of file.

TEST(SyntaxHeader, HeaderLines) {
  // start holds the file's first bytes, pdfa23 is the expected has_version_1_0_to_1_7_header, and
  // offset is where the header was found, e.g. 3 after the "abc" prefix.
  struct Case {
    std::string start;
    bool valid, pdfa23;
    uint64_t offset;
  } cases[] = {
      {"%PDF-1.7\r\n", true, true, 0},  {"%PDF-1.8\n", true, false, 0}, {"%PDF-2.0\n", true, false, 0},
      {"%PDF-1.7 \n", false, false, 0}, {"abc%PDF-1.7\n", false, false, 3}, {"%PDF-1.x\n", false, false, 0},
  };
  // Every case appends the same comment line and %%EOF, so has_binary_comment holds whether or not
  // the header itself is valid.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    // An empty revision list is passed, so the header is judged from the bytes alone.
    HeaderSummary h = inspect_header(c.start + "%\xE2\xE3\xCF\xD3\n%%EOF\n", {});
    EXPECT_EQ(h.has_valid_header, c.valid);
    EXPECT_EQ(h.has_version_1_0_to_1_7_header, c.pdfa23);
    EXPECT_EQ(h.offset, c.offset);
    EXPECT_TRUE(h.has_binary_comment);
  }
  // The comment line needs the exact bytes and a line end: changing its last byte to 0x7F, or
  // cutting the line end, clears the flag.
  EXPECT_FALSE(inspect_header("%PDF-1.7\n%\xE2\xE3\xCF\x7F\n", {}).has_binary_comment);
  EXPECT_FALSE(inspect_header("%PDF-1.7\n%\xE2\xE3\xCF", {}).has_binary_comment);
  EXPECT_FALSE(inspect_header("%PDF-1.7", {}).has_valid_header);  // no EOL after the header line
}

// A single EOL (LF, CR or CRLF) after the last %%EOF is allowed. A second EOL, a trailing space,
// or no %%EOF at all count as data after the marker. In the two-marker case only the last marker
// is judged.
TEST(SyntaxHeader, DataAfterLastEof) {
  struct Case {
    const char* tail;
    bool post_eof;
  } cases[] = {{"%%EOF", false},    {"%%EOF\n", false}, {"%%EOF\r", false}, {"%%EOF\r\n", false},
               {"%%EOF\n\n", true}, {"%%EOF ", true},   {"", true},         {"%%EOF\n%%EOF\r\n", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    EXPECT_EQ(inspect_header(std::string("%PDF-1.4\n") + c.tail, {}).has_post_eof_data, c.post_eof);
  }
}

// ---------------------------------------------------------------------------
// Cross-reference walk.

std::string section(const std::string& after_xref, const std::string& trailer) {
  return "xref" + after_xref + "0 1\n0000000000 65535 f \ntrailer\n<< " + trailer + " >>\n";
}

// A file made of sections; `startxref` points at section `first`.
std::string file_of_sections(const std::vector<std::string>& sections, size_t first,
                             std::vector<size_t>* offsets = nullptr) {
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  // Each section's start is recorded before it is appended. startxref uses at[first], so first
  // must index an existing section.
  std::vector<size_t> at;
  for (const auto& s : sections) {
    at.push_back(out.size());
    out += s;
  }
  out += "startxref\n" + std::to_string(at[first]) + "\n%%EOF\n";
  if (offsets) *offsets = at;
  return out;
}

// Only one EOL directly after "xref" is compliant. CRLF, LF and CR pass; an extra LF, a trailing
// space, or a space before the LF fail.
TEST(SyntaxXref, EolAfterKeyword) {
  struct Case {
    const char* after;
    bool compliant;
  } cases[] = {{"\r\n", true}, {"\n", true}, {"\r", true}, {"\n\n", false}, {"\n ", false}, {" \n", false}};
  for (const auto& c : cases) {
    // PrintToString escapes the control characters, so the trace stays readable.
    SCOPED_TRACE(::testing::PrintToString(std::string(c.after)));
    auto revisions = inspect_revisions(file_of_sections({section(c.after, "/Size 1")}, 0), {});
    ASSERT_TRUE(revisions);
    ASSERT_EQ(revisions->size(), 1u);
    EXPECT_EQ((*revisions)[0].eol_compliant, c.compliant);
  }
}

// parse_subsection_header gives nothing for a trailing space, a missing separator, or a count too
// large to hold. A double space still parses but is flagged. xref_entry_is_normal accepts tabs,
// runs of spaces and trailing whitespace, but the type must be exactly n.
TEST(SyntaxXref, SubsectionHeaders) {
  EXPECT_EQ(parse_subsection_header("0 6")->entry_count, 6u);
  EXPECT_TRUE(parse_subsection_header("0 6")->spacing_compliant);
  EXPECT_FALSE(parse_subsection_header("0  6")->spacing_compliant);
  EXPECT_FALSE(parse_subsection_header("0 6 "));
  EXPECT_FALSE(parse_subsection_header("06"));
  EXPECT_FALSE(parse_subsection_header("0 99999999999999999999"));
  EXPECT_TRUE(xref_entry_is_normal("0000000015 00000 n"));
  EXPECT_TRUE(xref_entry_is_normal("0000000015\t00000  n \r"));
  EXPECT_FALSE(xref_entry_is_normal("0000000015 00000 f"));
  EXPECT_FALSE(xref_entry_is_normal("0000000015 00000 nn"));

  // startxref 9 points at "xref", right after the 9-byte header line. The subsection lists two
  // entries, one free and one in use, and object_count comes out as 1.
  std::string two_spaces = "%PDF-1.4\nxref\n0  2\n0000000000 65535 f \n0000000009 00000 n \ntrailer\n<<>>\n";
  std::string bytes = two_spaces + "startxref\n9\n%%EOF\n";
  auto revisions = inspect_revisions(bytes, {});
  ASSERT_EQ(revisions->size(), 1u);
  EXPECT_FALSE((*revisions)[0].spacing_compliant);
  EXPECT_EQ((*revisions)[0].object_count, 1u);
  // A trailing SPACE makes the header invalid: the broken section is dropped.
  std::string broken = "%PDF-1.4\nxref\n0 2 \n0000000000 65535 f \ntrailer\n<<>>\nstartxref\n9\n%%EOF\n";
  // The walk still succeeds: it returns an empty list rather than an error.
  EXPECT_TRUE(inspect_revisions(broken, {})->empty());
}

TEST(SyntaxXref, PrevChainsLoopsAndDepth) {
  // Two sections whose Prev values point at each other.
  auto pad = [](size_t n) {
    // Ten-digit zero padding keeps every Prev value the same width. Offsets measured in the probe
    // file therefore stay valid once real numbers replace the zeros.
    char text[16];
    std::snprintf(text, sizeof text, "%010zu", n);
    return std::string(text);
  };
  std::vector<size_t> at;
  // probe only measures where the sections land, and bytes has the identical layout. startxref
  // names section 1, whose Prev names section 0, whose Prev names section 1 again.
  std::string probe = file_of_sections({section("\n", "/Prev " + pad(0)), section("\n", "/Prev " + pad(0))}, 1, &at);
  std::string bytes = file_of_sections(
      {section("\n", "/Prev " + pad(at[1])), section("\n", "/Prev " + pad(at[0]))}, 1);
  auto revisions = inspect_revisions(bytes, {});
  ASSERT_TRUE(revisions);
  // The loop ends after two revisions instead of repeating or failing.
  EXPECT_EQ(revisions->size(), 2u);

  // A chain longer than the revision limit.
  auto chain = [](size_t count) {
    std::vector<std::string> sections;
    std::string out = "%PDF-1.4\n";
    size_t previous = 0;
    for (size_t i = 0; i < count; ++i) {
      size_t here = out.size();
      out += section("\n", i == 0 ? "" : "/Prev " + std::to_string(previous));
      previous = here;
    }
    return out + "startxref\n" + std::to_string(previous) + "\n%%EOF\n";
  };
  // With default limits, exactly 1024 sections pass and 1025 fail with the depth message.
  EXPECT_EQ(inspect_revisions(chain(1024), {})->size(), 1024u);
  auto too_long = inspect_revisions(chain(1025), {});
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message(), "reference chain exceeds the configured depth of 1024");
  // A limit of zero rejects even a single section. A file without startxref has nothing to walk,
  // so it still succeeds.
  SafetyLimits none;
  none.max_xref_revisions = 0;
  EXPECT_FALSE(inspect_revisions(chain(1), none));
  EXPECT_TRUE(inspect_revisions("%PDF-1.4\nno startxref\n", none));

  // startxref past the end: one empty revision.
  auto past = inspect_revisions("%PDF-1.4\nstartxref\n999999\n%%EOF\n", {});
  ASSERT_EQ(past->size(), 1u);
  EXPECT_FALSE((*past)[0].has_trailer);
}

// Traced counts: /Index [0 5 10 3] lists 8 entries and gives 7. /Size 8 without /Index also gives
// 7, and [1 2 ...] gives 2. An odd-length /Index gives 0, counting stops at the first non-number
// pair, and a /Type other than /XRef gives 0.
TEST(SyntaxXref, XrefStreamCountsAndXRefStm) {
  struct Case {
    const char* dict;
    uint64_t count;
  } cases[] = {{"/Type /XRef /Index [0 5 10 3] /Size 13", 7},
               {"/Type /XRef /Size 8", 7},
               {"/Type /XRef /Size 0", 0},
               {"/Type /XRef /Index [3] /Size 8", 0},
               {"/Type /XRef /Index [1 2 /x 4] /Size 8", 2},
               {"/Type /NotXRef /Size 8", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dict);
    // startxref 9 is the offset of "7 0 obj", which follows the 9-byte header line.
    std::string bytes = "%PDF-1.5\n7 0 obj\n<< " + std::string(c.dict) +
                        " /Length 0 >>\nstream\n\nendstream\nendobj\nstartxref\n9\n%%EOF\n";
    auto revisions = inspect_revisions(bytes, {});
    ASSERT_EQ(revisions->size(), 1u);
    EXPECT_EQ((*revisions)[0].object_count, c.count);
  }
  // A hybrid file: the XRefStm section is read before the Prev chain.
  std::string stream_obj = "7 0 obj\n<< /Type /XRef /Size 3 >>\nstream\n\nendstream\nendobj\n";
  std::string head = "%PDF-1.5\n";
  size_t stream_at = head.size();
  std::string bytes = head + stream_obj;
  size_t xref_at = bytes.size();
  bytes += section("\n", "/XRefStm " + std::to_string(stream_at)) + "startxref\n" + std::to_string(xref_at) +
           "\n%%EOF\n";
  auto revisions = inspect_revisions(bytes, {});
  ASSERT_EQ(revisions->size(), 2u);
  EXPECT_EQ((*revisions)[1].offset, stream_at);
  EXPECT_EQ((*revisions)[1].object_count, 2u);
}

// ---------------------------------------------------------------------------
// Trailer IDs and linearization.

TEST(SyntaxTrailer, TrailerIdBytes) {
  // trailer_id joins the bytes of both ID strings: 16 from the hex string plus 16 from the literal
  // gives 32. An array of numbers gives an empty string, and a non-array /ID gives no value at
  // all.
  RawParser parser("<< /ID [<00112233445566778899AABBCCDDEEFF> (0123456789abcdef)] >>", 0, 10, 100);
  auto value = parser.parse_value();
  EXPECT_EQ(trailer_id(*value)->size(), 32u);
  RawParser numbers("<< /ID [1 2] >>", 0, 10, 100);
  EXPECT_EQ(*trailer_id(*numbers.parse_value()), "");
  RawParser none("<< /ID 5 >>", 0, 10, 100);
  EXPECT_FALSE(trailer_id(*none.parse_value()));
}

// Both placeholders are ten characters wide, so replacing them with ten-digit padded numbers
// leaves every earlier offset unchanged. When length_matches is false, /L is written as one more
// than the file size.
std::string linearized_file(const std::string& first_trailer_id, const std::string& last_trailer_id,
                            bool length_matches = true) {
  // The first-page section comes first in the file and the main section
  // last; startxref names the first, whose Prev names the last.
  std::string head = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::string lin = "1 0 obj\n<< /Linearized 1 /L 0000000000 >>\nendobj\n";
  size_t lin_at = head.size();
  std::string out = head + lin;
  size_t first_at = out.size();
  // The Prev placeholder is patched below, once main_at is known.
  out += "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 2 /Prev PPPPPPPPPP " + first_trailer_id + " >>\n";
  out += "2 0 obj\n<< >>\nendobj\n";
  size_t main_at = out.size();
  out += "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 2 " + last_trailer_id + " >>\n";
  out += "startxref\n" + std::to_string(first_at) + "\n%%EOF\n";
  char number[16];
  std::snprintf(number, sizeof number, "%010zu", main_at);
  out.replace(out.find("PPPPPPPPPP"), 10, number);
  // /L is computed only after the whole file, including startxref, has been written, since it must
  // equal the final size.
  std::snprintf(number, sizeof number, "%010zu", out.size() + (length_matches ? 0 : 1));
  out.replace(lin_at + lin.find("0000000000"), 10, number);
  return out;
}

// A file counts as linearized only when /L equals its length. The header keeps one ID from the
// first-page trailer and one from the last trailer.
TEST(SyntaxTrailer, LinearizationAndIds) {
  std::string same = linearized_file("/ID [<AA> <BB>]", "/ID [<AA> <BB>]");
  auto scan = scan_raw_index(same, {});
  ASSERT_TRUE(scan);
  ASSERT_EQ(scan->revisions.size(), 2u);
  HeaderSummary h = inspect_header(same, scan->revisions);
  EXPECT_TRUE(h.is_linearized);
  // <AA> and <BB> decode to one byte each and are joined.
  EXPECT_EQ(h.first_linearized_trailer_id, std::string("\xAA\xBB"));
  EXPECT_EQ(h.last_trailer_id, std::string("\xAA\xBB"));

  std::string wrong_length = linearized_file("/ID [<AA> <BB>]", "/ID [<AA> <BB>]", false);
  EXPECT_FALSE(inspect_header(wrong_length, scan_raw_index(wrong_length, {})->revisions).is_linearized);

  // A default PdfDocument has no loaded trailer ID, so only the raw header findings decide the
  // outcome.
  PdfDocument document;
  struct Case {
    const char* name;
    std::string bytes;
    ValidationProfile profile;
    std::vector<std::string> expected;
  } cases[] = {
      {"same ids A-1", same, ValidationProfile::PdfA1b, {}},
      {"different ids A-1", linearized_file("/ID [<AA> <BB>]", "/ID [<AA> <CC>]"), ValidationProfile::PdfA1b,
       {"PDFA1B-LINEARIZED-TRAILER-ID-001"}},
      {"no first-page id A-1", linearized_file("", "/ID [<AA>]"), ValidationProfile::PdfA1b,
       {"PDFA1B-TRAILER-ID-001", "PDFA1B-LINEARIZED-TRAILER-ID-001"}},
      {"different ids A-2", linearized_file("/ID [<AA> <BB>]", "/ID [<AA> <CC>]"), ValidationProfile::PdfA2b, {}},
      {"non-string first-page id A-2", linearized_file("/ID [1 2]", "/ID [<AA>]"), ValidationProfile::PdfA2b,
       {"PDFA1B-TRAILER-ID-001"}},
  };
  // Under PDF/A-1, differing IDs fail the linearized rule, and a missing first-page ID fails both
  // rules. Under PDF/A-2, differing IDs pass, but a first-page ID made of numbers fails the plain
  // trailer ID rule.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeaderSummary header = inspect_header(c.bytes, scan_raw_index(c.bytes, {})->revisions);
    EXPECT_EQ(rule_ids(trailer_failures(c.profile, header, document)), c.expected);
  }
}

// Without linearization, PDF/A-1 accepts the loaded document's trailer ID. PDF/A-2 and later need
// the raw last_trailer_id, and an empty one still fails; a non-empty one passes in
// CollectedThroughTheRuleGroups.
TEST(SyntaxTrailer, NotLinearizedIds) {
  HeaderSummary header;
  PdfDocument document;
  ValidationFailures a1 = trailer_failures(ValidationProfile::PdfA1b, header, document);
  EXPECT_EQ(rule_ids(a1), std::vector<std::string>{"PDFA1B-TRAILER-ID-001"});
  // The loaded trailer's ID is enough for PDF/A-1, not for PDF/A-2.
  document.trailer_id = std::vector<std::string>{"x"};
  ValidationFailures a1_loaded = trailer_failures(ValidationProfile::PdfA1b, header, document);
  ValidationFailures a2_loaded = trailer_failures(ValidationProfile::PdfA2u, header, document);
  EXPECT_TRUE(a1_loaded.is_empty());
  EXPECT_EQ(a2_loaded.entries().size(), 1u);
  header.last_trailer_id = "";
  ValidationFailures empty_id = trailer_failures(ValidationProfile::PdfA3b, header, document);
  EXPECT_EQ(empty_id.entries().size(), 1u);
}

// ---------------------------------------------------------------------------
// Object syntax and hexadecimal strings, through syntax::inspect.

TEST(SyntaxObjects, ObjectFramingAndHexStrings) {
  // Each body becomes object 2 of a built file. The flags are the expected framing error, odd
  // digit count and non-hex digit.
  struct Case {
    const char* name;
    std::string body;
    bool object_syntax, odd_hex, non_hex;
  } cases[] = {
      {"clean", "<< /A <4142> >>", false, false, false},
      {"odd hex string", "<< /A <414> >>", false, true, false},
      {"non-hex character", "[<4G>]", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PdfBuilder builder;
    // The trailer /ID uses two one-byte hex strings, so the trailer adds no hex findings of its
    // own.
    builder.object(1, "<< /Type /Catalog >>").object(2, c.body).trailer("/Root 1 0 R /ID [<00> <00>]");
    Inspected result = inspect_built(builder, {1, 2});
    EXPECT_EQ(result.summary.has_invalid_indirect_object_syntax, c.object_syntax);
    EXPECT_EQ(result.summary.has_odd_hex_string, c.odd_hex);
    EXPECT_EQ(result.summary.has_non_hex_character, c.non_hex);
    EXPECT_FALSE(result.summary.has_invalid_xref_eol);
    EXPECT_FALSE(result.summary.has_invalid_xref_subsection_spacing);
  }
  // endobj preceded by a SPACE, or followed by one before the EOL.
  EXPECT_TRUE(inspect_bytes("%PDF-1.4\n1 0 obj\nnull endobj\n", {{1, 9}}).summary.has_invalid_indirect_object_syntax);
  std::string bytes = "%PDF-1.4\n1 0 obj\nnull\nendobj \n";
  EXPECT_TRUE(inspect_bytes(bytes, {{1, 9}}).summary.has_invalid_indirect_object_syntax);
  // A header with two spaces, and one sharing its line with the dictionary
  // (read again at the entry's offset).
  EXPECT_TRUE(inspect_bytes("%PDF-1.4\n1  0 obj\nnull\nendobj\n", {{1, 9}}).summary.has_invalid_indirect_object_syntax);
  Inspected shared = inspect_bytes("%PDF-1.4\n1 0 obj << /A <414> >>\nendobj\n", {{1, 9}});
  EXPECT_TRUE(shared.summary.has_invalid_indirect_object_syntax);
  EXPECT_TRUE(shared.summary.has_odd_hex_string);
  // CRLF endings after the object header, the value and endobj are all accepted.
  EXPECT_FALSE(inspect_bytes("%PDF-1.4\n1 0 obj\r\nnull\r\nendobj\r\n", {{1, 9}})
                   .summary.has_invalid_indirect_object_syntax);
}

TEST(SyntaxObjects, EntryPointingAtWhiteSpaceBeforeTheHeader) {
  // The cross-reference offset is one byte early, at the line feed before
  // the header line: the object is still read whole and its spacing is fine.
  const std::string bytes = "%PDF-1.4\n1 0 obj\nnull\nendobj\n2 0 obj\n<< /A 1 >>\nendobj\n";
  // bytes.find(...) - 1 is the LF that ends object 1's endobj line.
  Inspected result = inspect_bytes(bytes, {{1, 9}, {2, bytes.find("2 0 obj") - 1}});
  EXPECT_FALSE(result.summary.has_invalid_indirect_object_syntax);
}

TEST(SyntaxObjects, LoadedObjectsAreFoundAtTheirInputOffsets) {
  // Junk before the header makes the preparation load a repaired copy; the
  // objects the reader found there are looked at in the input as given.
  for (const char* junk : {"", "abc"}) {
    PdfBuilder builder;
    // Both prefixes must give the same results: the odd hex string in object 2 is found, stream 3
    // is located, and no framing error is raised.
    builder.prefix(junk)
        .object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [] /Count 0 /A <414> >>")
        .stream(3, "", "0123456789")
        .trailer("/Root 1 0 R");
    std::string bytes = builder.build();
    // with_syntax is a method of the preparation result, so the syntax inspection can run only
    // after preparation succeeds.
    auto preparation = prepare_for_validation(bytes, SafetyLimits{});
    ASSERT_TRUE(preparation) << junk;
    auto summary = preparation->with_syntax(bytes, SafetyLimits{});
    ASSERT_TRUE(summary) << junk;
    EXPECT_TRUE(summary->has_odd_hex_string) << junk;
    EXPECT_FALSE(summary->has_invalid_indirect_object_syntax) << junk;
    ASSERT_EQ(summary->raw_stream_locations.count(PdfObjectId{3, 0}), 1u) << junk;
  }
}

// /Junk <4> in the trailer is a one-digit hex string, which sets the odd-hex flag. declared_length
// records 10 for the ten data bytes.
TEST(SyntaxObjects, StreamLocationsAndTrailerFindings) {
  PdfBuilder builder;
  builder.object(1, "<< /Type /Catalog >>").stream(2, "", "0123456789").trailer("/Root 1 0 R /Junk <4>");
  Inspected result = inspect_built(builder, {1, 2});
  ASSERT_EQ(result.summary.raw_stream_locations.count(PdfObjectId{2, 0}), 1u);
  EXPECT_EQ(result.summary.raw_stream_locations.at(PdfObjectId{2, 0}).declared_length, 10u);
  EXPECT_TRUE(result.summary.has_odd_hex_string);  // from the trailer
  EXPECT_FALSE(result.summary.has_invalid_indirect_object_syntax);
}

// ---------------------------------------------------------------------------
// Rules.

TEST(SyntaxRules, HeaderRulesByProfile) {
  // good sets every positive header flag. bad leaves them at their defaults and adds post-EOF
  // data, so it fails all three rules.
  HeaderSummary good;
  good.has_valid_header = good.has_version_1_0_to_1_7_header = good.has_binary_comment = true;
  // A 1.8 header is accepted under PDF/A-1b but fails the header rule under PDF/A-2b.
  HeaderSummary version_1_8 = good;
  version_1_8.has_version_1_0_to_1_7_header = false;
  HeaderSummary bad;
  bad.has_post_eof_data = true;
  struct Case {
    const char* name;
    ValidationProfile profile;
    HeaderSummary header;
    std::vector<std::string> expected;
  } cases[] = {
      {"good A-1b", ValidationProfile::PdfA1b, good, {}},
      {"1.8 passes A-1b", ValidationProfile::PdfA1b, version_1_8, {}},
      {"1.8 fails A-2b", ValidationProfile::PdfA2b, version_1_8, {"PDFA1B-HEADER-001"}},
      {"everything wrong",
       ValidationProfile::PdfA3u,
       bad,
       {"PDFA1B-HEADER-001", "PDFA1B-HEADER-BINARY-COMMENT-001", "PDFA1B-POST-EOF-DATA-001"}},
  };
  PdfDocument document;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rule_ids(header_failures(c.profile, c.header, document, kHeaderRules)), c.expected);
  }
  // Messages are checked by index: index 0 is the header rule and index 2 the post-EOF rule.
  // failed_checks counts all three.
  ValidationFailures failures = header_failures(ValidationProfile::PdfA1b, bad, document, kHeaderRules);
  EXPECT_EQ(failures.entries()[0].message, "the file must start with a PDF header in the form %PDF-n.m");
  EXPECT_EQ(failures.entries()[2].message, "data follows the last %%EOF marker");
  EXPECT_EQ(failures.failed_checks(), 3u);
}

TEST(SyntaxRules, EncryptionAndPdfUa) {
  PdfDocument plain;
  InspectionSummary good;
  // A valid 1.0–1.7 header is enough to pass PDFUA1-HEADER-001.
  good.header.has_valid_header = good.header.has_version_1_0_to_1_7_header = true;
  EXPECT_TRUE(run_rules(plain, good, ValidationProfile::PdfA1b, {"PDFA1B-ENCRYPTION-001"}).is_empty());
  EXPECT_TRUE(run_rules(plain, good, ValidationProfile::PdfUa1, kPdfUaRules).is_empty());

  PdfDocument encrypted;
  encrypted.encrypted = true;
  encrypted.encryption_dictionary_object = PdfObjectId{9, 0};
  ValidationFailures a = run_rules(encrypted, good, ValidationProfile::PdfA1b, {"PDFA1B-ENCRYPTION-001"});
  ASSERT_EQ(rule_ids(a), std::vector<std::string>{"PDFA1B-ENCRYPTION-001"});
  EXPECT_EQ(a.entries()[0].message, "PDF/A-1b does not permit encryption");

  // An empty summary fails the UA header rule. The permission failure carries the encryption
  // dictionary's id, 9 0.
  ValidationFailures ua = run_rules(encrypted, InspectionSummary{}, ValidationProfile::PdfUa1, kPdfUaRules);
  ASSERT_EQ(rule_ids(ua), (std::vector<std::string>{"PDFUA1-HEADER-001", "PDFUA1-ENCRYPTION-P-001"}));
  EXPECT_EQ(ua.entries()[1].object_id, (PdfObjectId{9, 0}));
  // Re-runs the permission rule with the given value: with the 512 bit set it passes, and with
  // that bit cleared it fails.
  auto permissions_fail = [&](uint64_t p) {
    encrypted.encryption_permissions = p;
    return !run_rules(encrypted, good, ValidationProfile::PdfUa1, {"PDFUA1-ENCRYPTION-P-001"}).is_empty();
  };
  EXPECT_FALSE(permissions_fail(0xFFFFFFFFFFFFF0C0ull | 512));
  EXPECT_TRUE(permissions_fail(0xFFFFFFFFFFFFF0C0ull & ~uint64_t{512}));
}

// Setting all five RawSyntaxFlags yields all five rules under PDF/A-1a. Hex findings taken from
// content streams (content.syntax_limits) fail the same two hex rules.
TEST(SyntaxRules, RawSyntaxFlags) {
  PdfDocument document;
  InspectionSummary all;
  all.stream_safety.raw_syntax = RawSyntaxFlags{true, true, true, true, true};
  ValidationFailures a1 = run_rules(document, all, ValidationProfile::PdfA1a, kRawSyntaxRules);
  ValidationFailures a2 = run_rules(document, all, ValidationProfile::PdfA2b, kRawSyntaxRules);
  ValidationFailures none = run_rules(document, InspectionSummary{}, ValidationProfile::PdfA2b, kRawSyntaxRules);
  EXPECT_EQ(rule_ids(a1), (std::vector<std::string>{"PDFA1B-HEX-STRING-LENGTH-001", "PDFA1B-HEX-STRING-CHARACTERS-001",
                                                    "PDFA1B-XREF-SUBSECTION-SPACING-001", "PDFA1B-XREF-EOL-001",
                                                    "PDFA1B-INDIRECT-OBJECT-SYNTAX-001"}));
  EXPECT_EQ(a2.entries().size(), 4u);  // no subsection spacing rule for PDF/A-2
  EXPECT_TRUE(none.is_empty());
  InspectionSummary in_content;
  in_content.content.syntax_limits.has_odd_hex_string = true;
  in_content.content.syntax_limits.has_non_hex_character = true;
  ValidationFailures content = run_rules(document, in_content, ValidationProfile::PdfA1b, kRawSyntaxRules);
  EXPECT_EQ(content.entries().size(), 2u);
}

// Goes through collect_validation_failures to show these rules are reached through the profile's
// rule groups. An encrypted document without encryption_permissions fails the PDF/UA permission
// rule.
TEST(SyntaxRules, CollectedThroughTheRuleGroups) {
  PdfDocument document;
  document.encrypted = true;
  InspectionSummary summary;
  summary.header.has_valid_header = summary.header.has_version_1_0_to_1_7_header = true;
  summary.header.has_binary_comment = true;
  // A non-empty raw last trailer ID satisfies the trailer ID rule under PDF/A-2b.
  summary.header.last_trailer_id = "id";
  summary.stream_safety.raw_syntax.has_invalid_xref_eol = true;
  // Other groups may report the bare document too; only this module's rules are checked.
  auto has = [](const ValidationFailures& failures, std::string_view id) {
    for (const auto& f : failures.entries())
      if (f.rule_id == id) return true;
    return false;
  };
  auto failures = collect_validation_failures(document, summary, ValidationProfile::PdfA2b,
                                              ValidationMode::Exhaustive, kNoStageLimit);
  EXPECT_TRUE(has(failures, "PDFA1B-ENCRYPTION-001"));
  EXPECT_TRUE(has(failures, "PDFA1B-XREF-EOL-001"));
  for (const char* id : {"PDFA1B-HEADER-001", "PDFA1B-HEADER-BINARY-COMMENT-001", "PDFA1B-POST-EOF-DATA-001",
                         "PDFA1B-TRAILER-ID-001", "PDFA1B-HEX-STRING-LENGTH-001"})
    EXPECT_FALSE(has(failures, id)) << id;
  auto ua = collect_validation_failures(document, summary, ValidationProfile::PdfUa1, ValidationMode::Exhaustive,
                                        kNoStageLimit);
  EXPECT_TRUE(has(ua, "PDFUA1-ENCRYPTION-P-001"));
  EXPECT_FALSE(has(ua, "PDFUA1-HEADER-001"));
}

}  // namespace
}  // namespace lorvex
