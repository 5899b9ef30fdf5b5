/*
 * Tests the PDF/A checks on object sizes and ranges: integers, reals, names, strings, arrays,
 * dictionaries and the indirect-object count. Whole documents are built with PdfBuilder, validated
 * under PDF/A-1b and PDF/A-2b through validate(), and each rule's failures are pulled out by
 * outcome(). Lower layers are tested on their own as well: reader_value_limit_counts on parsed
 * values, scan_content_syntax_limits on raw content bytes, execute_content, the rules run over a
 * hand-built InspectionSummary, ObjectIdRuns and plain_decimal. Content cases use
 * page_with_content, whose page can draw form 5 as /F.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/number_format.hpp"
#include "driver/validation.hpp"
#include "pdf_builder.hpp"
#include "rule_rows.hpp"
#include "syntax/object_limits.hpp"

namespace lorvex {
namespace {

using testing::PdfBuilder;

// The failures of one rule in a report.
struct RuleOutcome {
  // Number of report failures whose rule id ends with the suffix; message and object_id hold the
  // first such failure only.
  size_t failures = 0;
  std::string message;
  std::optional<PdfObjectId> object_id;
};

// Walks every failure in report order. The post-increment test is true only for the first match,
// so later matches raise the count but never overwrite message or object_id. Matching by suffix
// lets one string such as "INTEGER-RANGE-001" match the rule id whatever prefix it carries.
RuleOutcome outcome(const ValidationReport& report, std::string_view suffix) {
  RuleOutcome out;
  for (const auto& f : report.failures) {
    if (!f.rule_id.ends_with(suffix)) continue;
    if (out.failures++ == 0) {
      out.message = f.message;
      out.object_id = f.object_id;
    }
  }
  return out;
}

// A failed run counts as a test failure that shows its error message, and it returns an empty
// report, so the caller goes on and every outcome() over it reads zero failures.
ValidationReport validate(const std::string& bytes, ValidationProfile profile) {
  ValidationOptions options;
  options.profile = profile;
  auto report = validate_pdf_bytes(bytes, options);
  EXPECT_TRUE(report) << (report ? "" : report.error().message());
  return report ? *report : ValidationReport{};
}

// ---------------------------------------------------------------------------
// Objects: written directly and inside an object stream, both readings agree.

TEST(ObjectLimits, ValuesAgreeWrittenDirectlyAndInObjectStreams) {
  // Each value becomes /Value of object 4, and pdfa_1 and pdfa_2 say whether the rule fails under
  // each profile. For example, 32767.5 fails only PDF/A-1, while 1e-40 fails only PDF/A-2 as a
  // nonzero real below the minimum. A 40000-byte literal fails only PDF/A-2, but 65536 bytes fail
  // both. A 40000-digit hex string fails neither.
  struct Case {
    std::string value;
    const char* rule;  // suffix of the failing rule, or nullptr
    bool pdfa_1, pdfa_2;
  } cases[] = {
      {"2147483647", nullptr, false, false},
      {"-2147483648", nullptr, false, false},
      {"2147483648", "INTEGER-RANGE-001", true, true},
      {"99999999999999999999", "INTEGER-RANGE-001", true, true},  // beyond 64 bits
      {"32767.0", nullptr, false, false},
      {"32767.5", "REAL-RANGE-001", true, false},
      {"1000000000000000000000000000000000000000.0", "REAL-RANGE-001", true, true},
      {"0.0000000000000000000000000000000000000001", "REAL-MINIMUM-001", false, true},  // 1e-40
      {"0.0", nullptr, false, false},
      {"/" + std::string(127, 'a'), nullptr, false, false},
      {"/" + std::string(128, 'a'), "NAME-LENGTH-001", true, true},
      {"(" + std::string(40000, 'x') + ")", "STRING-LENGTH-001", false, true},
      {"<" + std::string(40000, 'a') + ">", nullptr, false, false},
      {"(" + std::string(65536, 'x') + ")", "STRING-LENGTH-001", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.substr(0, 60));
    // The same value is stored directly and then inside an object stream, and both placements must
    // give the same result.
    for (bool in_stream : {false, true}) {
      SCOPED_TRACE(in_stream ? "object stream" : "direct");
      PdfBuilder b = testing::one_page_document();
      std::string body = "<< /Value " + c.value + " >>";
      // The direct form also writes an xref stream, so the two files differ only in where object 4
      // is kept.
      if (in_stream)
        b.compressed_object(4, body);
      else
        b.object(4, body).xref_stream();
      std::string bytes = b.trailer("/Root 1 0 R /Extra 4 0 R").build();
      for (auto [profile, expected] : {std::pair{ValidationProfile::PdfA1b, c.pdfa_1},
                                       std::pair{ValidationProfile::PdfA2b, c.pdfa_2}}) {
        ValidationReport report = validate(bytes, profile);
        // A case with no failing rule still checks INTEGER-RANGE-001 for zero failures. The loop
        // below covers the other four rules.
        const char* rule = c.rule ? c.rule : "INTEGER-RANGE-001";
        RuleOutcome o = outcome(report, rule);
        EXPECT_EQ(o.failures, expected ? 1u : 0u) << as_str(profile);
        // expected is true only for cases that name a rule, so c.rule is non-null here. Every
        // expected failure except REAL-MINIMUM-001 must name object 4 in both placements.
        if (expected && c.rule != std::string("REAL-MINIMUM-001") && o.failures) {
          EXPECT_EQ(o.object_id, (PdfObjectId{4, 0}));
        }
        // A value within every limit must also trigger none of the other limit rules.
        if (!c.rule) {
          for (const char* other : {"REAL-RANGE-001", "REAL-MINIMUM-001", "NAME-LENGTH-001", "STRING-LENGTH-001"})
            EXPECT_EQ(outcome(report, other).failures, 0u) << other;
        }
      }
    }
  }
}

// Counts come from one parsed value, with no document or profile involved.
TEST(ObjectLimits, LoadedValueCounts) {
  // Reals the reader clamped or flushed, containers and dictionary entries.
  auto counts = [](std::string_view text) { return reader_value_limit_counts(testing::parse_value(text)); };
  EXPECT_EQ(counts("1000000000000000000000000000000000000000.0").reals_beyond_float_range, 1u);
  EXPECT_EQ(counts("0.0000000000000000000000000000000000000001").nonzero_reals_below_float_minimum, 1u);
  EXPECT_EQ(counts("0.0").nonzero_reals_below_float_minimum, 0u);
  // Both integers inside the nested array count, one above and one below the 32-bit range.
  EXPECT_EQ(counts("[1 2 [2147483648 -2147483649]]").out_of_range_integers, 2u);

  std::string big_array = "[";
  for (int i = 0; i < 8192; ++i) big_array += "0 ";
  EXPECT_EQ(counts(big_array + "]").oversized_arrays, 1u);
  EXPECT_EQ(counts(big_array.substr(0, big_array.size() - 2) + "]").oversized_arrays, 0u);

  std::string dict = "<<";
  for (int i = 0; i < 4095; ++i) dict += " /K" + std::to_string(i) + " 1";
  // 4095 keys plus a /Null null entry stay within the limit, while 4095 plus /One 1 go over it, so
  // the entry whose value is null is not counted.
  EXPECT_EQ(counts(dict + " /Null null >>").oversized_dictionaries, 0u);
  EXPECT_EQ(counts(dict + " /One 1 >>").oversized_dictionaries, 1u);
}

// ---------------------------------------------------------------------------
// Content streams.

// One page whose content stream is `content`; the form 5, when drawn, holds `form`.
std::string page_with_content(const std::string& content, const std::string& form = "") {
  // Objects 1 to 5 form one page: the page's content is stream 4, and its resources name form 5 as
  // /F. The form's content only runs when the page content contains "/F Do".
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 4 0 R"
                 " /Resources << /XObject << /F 5 0 R >> >> >>")
      .stream(4, "", content)
      .stream(5, "/Type /XObject /Subtype /Form /BBox [0 0 1 1]", form)
      .trailer("/Root 1 0 R");
  return b.build();
}

TEST(ObjectLimits, ContentStreamFindings) {
  // The counts are compared only as zero or nonzero. message is compared with the first A-2
  // failure when pdfa_2 is nonzero, and otherwise with the first A-1 failure. An empty message
  // skips the comparison.
  struct Case {
    std::string content;
    const char* rule;
    size_t pdfa_1, pdfa_2;  // failed checks of the rule
    std::string message;    // for A-2 (A-1 when A-2 has none)
  } cases[] = {
      // A long literal operand is counted by the byte scan and by the
      // operand check.
      {"(" + std::string(32767, 'x') + ") Tj", "STRING-LENGTH-001", 0, 0, ""},
      {"(" + std::string(32768, 'x') + ") Tj", "STRING-LENGTH-001", 0, 2,
       "page 1 contains a literal string longer than 32767 bytes"},
      {"(" + std::string(65535, 'x') + ") Tj", "STRING-LENGTH-001", 0, 2, ""},
      {"(" + std::string(65536, 'x') + ") Tj", "STRING-LENGTH-001", 2, 2,
       "page 1 contains a literal string longer than 32767 bytes"},
      {"/" + std::string(128, 'n') + " gs", "NAME-LENGTH-001", 1, 1,
       "page 1 contains a name of 128 bytes, exceeding the 127-byte limit"},
      {"0.00000000000000000000000000000000000000001 w", "REAL-MINIMUM-001", 0, 1,
       "a real number is nonzero but closer to zero than the PDF/A-2/3 minimum"},
      {"2147483648 w", "INTEGER-RANGE-001", 1, 1, "page 1 contains integer value 2147483648 outside the PDF/A range"},
      // Reals past the PDF/A-2 maximum, read as written.
      {"-4" + std::string(38, '0') + ".5 w", "REAL-RANGE-001", 1, 1,
       "page 1 contains real value -4" + std::string(38, '0') + " outside the PDF/A-2/3 range"},
      {"3403" + std::string(35, '0') + ".0 w", "REAL-RANGE-001", 1, 0, ""},
      // An integer too long for 64 bits is an integer.
      {"99999999999999999999 w", "INTEGER-RANGE-001", 1, 1,
       "page 1 contains integer value 100000000000000000000 outside the PDF/A range"},
      {"99999999999999999999 w", "REAL-RANGE-001", 0, 0, ""},
      {"40000.0 w", "REAL-RANGE-001", 1, 0, "page 1 contains real value 40000 outside the PDF/A-1 range"},
      {"<414> Tj", "HEX-STRING-LENGTH-001", 1, 1, ""},
      {"<41 4G> Tj", "HEX-STRING-CHARACTERS-001", 1, 1, ""},
      // Inline image data holding '<', '(' and '%' is cut out first.
      {"BI /W 1 /H 1 /BPC 8 /CS /G /L 3 ID <(% EI", "HEX-STRING-LENGTH-001", 0, 0, ""},
      // An unbalanced stream is not scanned.
      {"(" + std::string(70000, 'x') + " [", "STRING-LENGTH-001", 0, 0, ""},
  };
  // For example, 40000.0 exceeds the PDF/A-1 real range but not the PDF/A-2 one. The integer
  // 99999999999999999999 stays an integer and is reported as 100000000000000000000. The hex cases
  // fail for an odd digit count ("414") and for the non-hex byte 'G'.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content.substr(0, 60));
    std::string bytes = page_with_content(c.content);
    RuleOutcome a1 = outcome(validate(bytes, ValidationProfile::PdfA1b), c.rule);
    RuleOutcome a2 = outcome(validate(bytes, ValidationProfile::PdfA2b), c.rule);
    EXPECT_EQ(a1.failures != 0, c.pdfa_1 != 0);
    EXPECT_EQ(a2.failures != 0, c.pdfa_2 != 0);
    // The case's message is checked against the profile that is expected to fail, preferring A-2.
    if (!c.message.empty()) {
      EXPECT_EQ(c.pdfa_2 ? a2.message : a1.message, c.message);
    }
    // With exactly one expected A-2 check and a page-level message, the failure must carry the
    // content stream's object 4.
    if (c.pdfa_2 == 1 && c.message.starts_with("page")) {
      EXPECT_EQ(a2.object_id, (PdfObjectId{4, 0}));
    }
  }
}

// The form's 200-byte name is found on each of the two executions.
TEST(ObjectLimits, ContentCountsEveryExecution) {
  // The form is drawn twice: its findings count twice, under one context.
  ValidationReport twice = validate(page_with_content("/F Do /F Do", "/" + std::string(200, 'n') + " gs"),
                                    ValidationProfile::PdfA1b);
  ValidationReport once = validate(page_with_content("/F Do", "/" + std::string(200, 'n') + " gs"),
                                   ValidationProfile::PdfA1b);
  RuleOutcome o = outcome(twice, "NAME-LENGTH-001");
  // The two executions merge into one failure entry. Its message names the path page 1/XObject /F,
  // and its id is the form's object 5, not the page content's object 4.
  ASSERT_EQ(o.failures, 1u);
  EXPECT_EQ(o.message, "page 1/XObject /F contains a name of 200 bytes, exceeding the 127-byte limit");
  EXPECT_EQ(o.object_id, (PdfObjectId{5, 0}));
  // Each execution still adds one failed check, so drawing twice gives exactly one more failed
  // check than drawing once.
  EXPECT_EQ(twice.checks.failed, once.checks.failed + 1);
}

// The last argument of execute_content turns syntax-limit collection on or off. When it is off,
// the overlong name and the out-of-range integer in the same content are not recorded.
TEST(ObjectLimits, ContentChecksOnlyWhenARuleReadsThem) {
  std::string bytes = page_with_content("/" + std::string(200, 'n') + " gs 2147483648 w");
  SafetyLimits limits;
  auto prepared = prepare_for_validation(bytes, limits);
  ASSERT_TRUE(prepared);
  for (bool check : {true, false}) {
    // A fresh ValidationState and DecodedContentCache are built for each run.
    ValidationState state(prepared->document, *prepared->pages, limits);
    DecodedContentCache cache;
    auto content = execute_content(state, cache, TaggedTextLanguage{}, check);
    ASSERT_TRUE(content);
    EXPECT_EQ(content->syntax_limits.overlong_names.size(), check ? 1u : 0u);
    EXPECT_EQ(content->syntax_limits.out_of_range_integers.size(), check ? 1u : 0u);
  }
}

TEST(ObjectLimits, ScanOfContentBytes) {
  // Literal strings count bytes as written (an escape counts two), nested
  // parentheses included; names count decoded bytes.
  ContentSyntaxScan scan = scan_content_syntax_limits("(" + std::string(32766, 'x') + "\\n) Tj");
  EXPECT_EQ(scan.strings_over_32767_bytes.count, 1u);
  // Inside the outer parentheses the bytes are a, (, 32762 x, ) and b, 32766 in all, so the string
  // is within the limit.
  scan = scan_content_syntax_limits("(a(" + std::string(32762, 'x') + ")b) Tj");
  EXPECT_EQ(scan.strings_over_32767_bytes.count, 0u);
  // 126 bytes plus #20, decoded to one byte, give 127 bytes, within the limit. The long string
  // follows %, so it is comment text and is not counted.
  scan = scan_content_syntax_limits("/" + std::string(126, 'a') + "#20 gs % (" + std::string(40000, 'y'));
  EXPECT_EQ(scan.overlong_names.count, 0u);
  EXPECT_EQ(scan.strings_over_32767_bytes.count, 0u);
  // The 128-byte and 129-byte names are both over the limit, and because their lengths differ,
  // uniform is false.
  scan = scan_content_syntax_limits("/" + std::string(128, 'a') + " /" + std::string(129, 'b') + " 1e-40 -.5 +0.0");
  EXPECT_EQ(scan.overlong_names.count, 2u);
  EXPECT_FALSE(scan.overlong_names.uniform);
  EXPECT_EQ(scan.nonzero_reals_below_float_minimum.count, 0u);  // 1e-40 is no number token
  // A long digit run reads in one pass.
  scan = scan_content_syntax_limits("0." + std::string(50, '0') + "1 " + std::string(1 << 20, '7') + ".5");
  // The real with 50 zeros after the point is below the minimum. Its tail prints the value in
  // plain decimal, exactly as written.
  ASSERT_EQ(scan.nonzero_reals_below_float_minimum.count, 1u);
  EXPECT_EQ(scan.nonzero_reals_below_float_minimum.first_tail,
            " contains nonzero real value 0." + std::string(50, '0') + "1 below the PDF/A-2/3 minimum");
}

// big (5e38) exceeds the PDF/A-2 maximum, and tiny (1e-38) is a nonzero value below the minimum.
// One more leading zero than tiny, 1e-37, is not below it.
TEST(ObjectLimits, ScanOfRealsBeyondTheLimits) {
  const std::string big = "5" + std::string(38, '0');  // 5e38, 39 digits
  const std::string tiny = "0." + std::string(37, '0') + "1";  // 1e-38, 37 zeros
  struct Case {
    std::string content;
    uint64_t above, below;
    std::string tail;  // of the first real past the maximum
  } cases[] = {
      {big + ".0 w", 1, 0, " contains real value " + big + " outside the PDF/A-2/3 range"},
      {"[1 -00" + big + ".25] 0 d", 1, 0, " contains real value -" + big + " outside the PDF/A-2/3 range"},
      {"3403" + std::string(35, '0') + ".0 w", 0, 0, ""},  // the maximum itself
      {std::string(38, '9') + ".9 w", 0, 0, ""},
      {big + " w", 0, 0, ""},  // an integer
      {"/" + big + ".0 gs (" + big + ".0) Tj % " + big + ".0", 0, 0, ""},
      {"<" + big + "0> Tj", 0, 0, ""},
      {"1" + big + "::0 w", 0, 0, ""},  // no number
      {std::string(400, '9') + ".0 w", 1, 0, " contains real value inf outside the PDF/A-2/3 range"},
      {big + ".0 " + big + "1.0 w", 2, 0, " contains real value " + big + " outside the PDF/A-2/3 range"},
      {tiny + " w " + big + ".0 w", 1, 1, " contains real value " + big + " outside the PDF/A-2/3 range"},
      {"0." + std::string(36, '0') + "1 w", 0, 0, ""},
      // Long digit runs that are neither, and runs that end at bytes of
      // the digits' row which are no digits.
      {"1." + std::string(30, '1') + " 2." + std::string(36, '0') + " w", 0, 0, ""},
      {std::string(60, '0') + ">3:2" + std::string(50, '0') + ".0 w", 0, 0, ""},
      {"0." + std::string(40, '0') + "1;" + big + ".0 " + tiny, 0, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content.substr(0, 60));
    // At every offset from the chunks the scan reads.
    for (size_t shift = 0; shift <= 16; ++shift) {
      // Leading spaces from 0 to 16 move the content across the scan's chunk boundaries, and every
      // shift must give the same counts and tail.
      ContentSyntaxScan scan = scan_content_syntax_limits(std::string(shift, ' ') + c.content);
      EXPECT_EQ(scan.reals_beyond_float_range.count, c.above) << shift;
      EXPECT_EQ(scan.reals_beyond_float_range.first_tail, c.tail) << shift;
      EXPECT_EQ(scan.nonzero_reals_below_float_minimum.count, c.below) << shift;
    }
  }
}

// ---------------------------------------------------------------------------
// Rules.

TEST(ObjectLimits, RulesByProfile) {
  // Object findings are filled in directly: integers in objects 7 and 9, three reals over 32767 in
  // object 7, and a long string, a large array and a large dictionary in object 8. Content
  // findings are one tiny real and one integer on page 1.
  ObjectLimitsSummary limits;
  limits.out_of_range_integers.push({7, 0});
  limits.out_of_range_integers.push({9, 0});
  limits.reals_beyond_32767.push({7, 0}, 3);
  limits.strings_over_32767_bytes.push({8, 0});
  limits.oversized_arrays.push({8, 0});
  limits.oversized_dictionaries.push({8, 0});
  limits.too_many_indirect_objects = true;
  ContentLimitFindings content;
  content.nonzero_reals_below_float_minimum.push("page 1 contains nonzero real value 0.1 below the PDF/A-2/3 minimum",
                                      PdfObjectId{4, 0});
  content.out_of_range_integers.push("page 1 contains integer value 2147483648 outside the PDF/A range",
                                     PdfObjectId{4, 0});

  struct Expected {
    std::string rule;
    std::string message;
    std::optional<PdfObjectId> id;
  };
  PdfDocument document;
  InspectionSummary summary;
  summary.object_limits = limits;
  summary.content.syntax_limits = content;
  // Runs only the listed rule ids under the given profile and returns the failure entries together
  // with the number of failed checks.
  auto run = [&](ValidationProfile profile) {
    ValidationFailures failures = testing::run_rules(
        document, summary, profile,
        {"PDFA1B-INTEGER-RANGE-001", "PDFA1B-REAL-RANGE-001", "PDFA1B-STRING-LENGTH-001", "PDFA1B-NAME-LENGTH-001",
         "PDFA1B-ARRAY-LENGTH-001", "PDFA1B-DICTIONARY-LENGTH-001", "PDFA1B-REAL-MINIMUM-001",
         "PDFA1B-INDIRECT-OBJECT-COUNT-001"});
    std::vector<Expected> out;
    for (const auto& f : failures.entries()) out.push_back({f.rule_id, f.message, f.object_id});
    return std::make_pair(out, failures.failed_checks());
  };
  auto [a1, a1_checks] = run(ValidationProfile::PdfA1b);
  std::vector<std::string> a1_rules;
  for (const auto& e : a1) a1_rules.push_back(e.rule);
  // Each rule reports the objects' values, then the content's.
  EXPECT_EQ(a1_rules, (std::vector<std::string>{"PDFA1B-INTEGER-RANGE-001", "PDFA1B-INTEGER-RANGE-001",
                                                "PDFA1B-REAL-RANGE-001", "PDFA1B-ARRAY-LENGTH-001",
                                                "PDFA1B-DICTIONARY-LENGTH-001", "PDFA1B-INDIRECT-OBJECT-COUNT-001"}));
  EXPECT_EQ(a1[0].id, std::nullopt);  // two objects: no id, two checks
  // The second integer entry comes from the content finding and keeps its object 4.
  EXPECT_EQ(a1[1].id, (PdfObjectId{4, 0}));
  EXPECT_EQ(a1[2].id, std::nullopt);  // three entries, even of one object
  // Integers give 2 object checks plus 1 content check, reals give 3, and arrays, dictionaries and
  // the object count give 1 each, 9 in all.
  EXPECT_EQ(a1_checks, 2u + 3u + 1u + 1u + 1u + 1u);

  auto [a2, a2_checks] = run(ValidationProfile::PdfA2u);
  std::vector<std::string> a2_rules;
  for (const auto& e : a2) a2_rules.push_back(e.rule);
  // Under PDF/A-2 the real-range, array and dictionary rules report nothing for these findings,
  // while the string and real-minimum rules do.
  EXPECT_EQ(a2_rules, (std::vector<std::string>{"PDFA1B-INTEGER-RANGE-001", "PDFA1B-INTEGER-RANGE-001",
                                                "PDFA1B-STRING-LENGTH-001", "PDFA1B-REAL-MINIMUM-001",
                                                "PDFA1B-INDIRECT-OBJECT-COUNT-001"}));
  // The real-minimum rule falls back to the content finding's id.
  EXPECT_EQ(a2[3].id, (PdfObjectId{4, 0}));
  EXPECT_EQ(a2[3].message, "a real number is nonzero but closer to zero than the PDF/A-2/3 minimum");
  EXPECT_EQ(a2[4].message, "the document exceeds the 8,388,607 indirect-object PDF/A-1 limit");
  // Integers give 2 + 1 checks, and the string, real-minimum and object-count rules give 1 each, 6
  // in all.
  EXPECT_EQ(a2_checks, 2u + 1u + 1u + 1u + 1u);
}

TEST(ObjectLimits, IdRunsKeepTotalsNotEntries) {
  ObjectIdRuns runs;
  // A push with a count adds that many entries. A second push of the same id joins the same run,
  // so the total is 20,000,001 while only one run is stored.
  runs.push({5, 0}, 20'000'000);
  runs.push({5, 0}, 1);
  EXPECT_EQ(runs.size(), 20'000'001u);
  EXPECT_EQ(runs.runs().size(), 1u);
  // only_id answers only when there is a single entry in total, so one id pushed many times still
  // gives nullopt.
  EXPECT_EQ(runs.only_id(), std::nullopt);
  ObjectIdRuns one;
  // A push without a count adds one entry.
  one.push({6, 0});
  EXPECT_EQ(one.only_id(), (PdfObjectId{6, 0}));
}

TEST(ObjectLimits, PlainDecimal) {
  // Values are written without an exponent: 1e-40 becomes a point, 39 zeros and a 1.
  EXPECT_EQ(plain_decimal(1e-40), "0." + std::string(39, '0') + "1");
  EXPECT_EQ(plain_decimal(40000.0), "40000");
  // A float argument prints its shortest float digits, so 0.1f gives "0.1" and the float maximum
  // gives 34028235 followed by zeros, not the longer digits of its double value.
  EXPECT_EQ(plain_decimal(0.1f), "0.1");
  EXPECT_EQ(plain_decimal(-32767.5f), "-32767.5");
  EXPECT_EQ(plain_decimal(3.4028234663852886e38f), "340282350000000000000000000000000000000");
  EXPECT_EQ(plain_decimal(0.0), "0");
  // The sign of negative zero is kept.
  EXPECT_EQ(plain_decimal(-0.0), "-0");
  EXPECT_EQ(plain_decimal(123.456), "123.456");
  EXPECT_EQ(plain_decimal(1e21), "1000000000000000000000");
}

}  // namespace
}  // namespace lorvex
