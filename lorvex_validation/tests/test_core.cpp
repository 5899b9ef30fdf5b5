// Profiles, limits, error texts, failure aggregation and the finished report.
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <utility>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/limits.hpp"
#include "core/report.hpp"
#include "driver/rule_registry.hpp"
#include "driver/validation.hpp"
#include "pdf_builder.hpp"

namespace lorvex {
namespace {

// Profile names parse in any letter case, with or without a family prefix such as "PDF/A-",
// "pdfa_" or "pdf_a-", and surrounding blanks are trimmed, including the multibyte sequences
// around "2u" in the fifth case. A bare family name, "PDF/A-4b", "ua3", the shortened "A-1b", an
// empty string and trailing non-ASCII bytes are all rejected.
TEST(Profiles, ParseNames) {
  struct Case {
    const char* text;
    std::optional<ValidationProfile> expected;
  };
  // A nullopt expectation marks a text that must fail; for those the loop also checks what the
  // error carries.
  const Case cases[] = {
      {"PDF/A-1b", ValidationProfile::PdfA1b},
      {"pdfa_1B", ValidationProfile::PdfA1b},
      {" 3a ", ValidationProfile::PdfA3a},
      {" pdf_a-3U ", ValidationProfile::PdfA3u},
      {"\xC2\xA0" "2u\xE3\x80\x80", ValidationProfile::PdfA2u},
      {"PDF/UA-1", ValidationProfile::PdfUa1},
      {"pdfua1", ValidationProfile::PdfUa1},
      {"ua1", ValidationProfile::PdfUa1},
      {"PDF/UA-2", ValidationProfile::PdfUa2},
      {"pdf/ua-2", ValidationProfile::PdfUa2},
      {"PDF/A-4", ValidationProfile::PdfA4},
      {"pdfa-4e", ValidationProfile::PdfA4e},
      {"4F", ValidationProfile::PdfA4f},
      {"PDF/A-4b", std::nullopt},
      {"ua3", std::nullopt},
      {"pdfa", std::nullopt},
      {"pdfua", std::nullopt},
      {"A-1b", std::nullopt},
      {"", std::nullopt},
      {"1B\xC3\xA9", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = profile_from_str(c.text);
    if (c.expected) {
      ASSERT_TRUE(parsed) << c.text;
      EXPECT_EQ(*parsed, *c.expected) << c.text;
    } else {
      ASSERT_FALSE(parsed) << c.text;
      // The error's input is compared with the text exactly as passed, not with a trimmed or
      // case-folded form.
      EXPECT_EQ(parsed.error().input, c.text);
    }
  }
}

// Both the short form from as_str and the display form must parse back to the same profile for
// every entry of kAllProfiles, so a new profile needs both spellings accepted.
TEST(Profiles, TextsCountsAndRoundTrip) {
  for (ValidationProfile p : kAllProfiles) {
    auto parsed = profile_from_str(as_str(p));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, p);
    auto from_display = profile_from_str(display(p));
    ASSERT_TRUE(from_display);
    EXPECT_EQ(*from_display, p);
  }
  EXPECT_EQ(display(ValidationProfile::PdfA2u), "PDF/A-2u");
  EXPECT_EQ(display(ValidationProfile::PdfUa1), "PDF/UA-1");
  // PDF/A-1a forbids cross-reference streams, PDF/UA-1 permits transparency and requires tagged
  // structure while PDF/A-2u does not, PDF/A-3u's conformance letter is upper-case 'U', and a
  // PDF/UA profile has no PDF/A part number.
  EXPECT_FALSE(permits_xref_streams(ValidationProfile::PdfA1a));
  EXPECT_TRUE(permits_transparency(ValidationProfile::PdfUa1));
  EXPECT_TRUE(requires_tagged_structure(ValidationProfile::PdfUa1));
  EXPECT_FALSE(requires_tagged_structure(ValidationProfile::PdfA2u));
  EXPECT_EQ(pdfa_conformance(ValidationProfile::PdfA3u), 'U');
  EXPECT_FALSE(pdfa_part(ValidationProfile::PdfUa1));
}

// Messages are compared verbatim, so a wording change must be mirrored here; the table-grid
// message gives the actual dimensions first, then the row, column and cell limits in argument
// order.
TEST(Errors, DisplayTextsAndKinds) {
  EXPECT_EQ(PdfError::input_too_large(11, 10).message(), "input is 11 bytes, exceeding the 10-byte limit");
  EXPECT_EQ(PdfError::table_grid_limit(2000, 3, 1024, 1024, 1000000).message(),
            "table grid dimensions 2000x3 violate configured limits: at most 1024 rows, 1024 columns, and "
            "1000000 cells");
  EXPECT_EQ(PdfError::parse({pdf_reader::ErrorKind::Syntax, "bad xref"}).message(),
            "PDF parser rejected the input: bad xref");
  // Whether an error counts as a safety limit depends on its kind: a parser error is one only when
  // the reader reports its decode-output limit, an unexpected object is not one, and an XFA decode
  // limit is one.
  EXPECT_FALSE(PdfError::parse({pdf_reader::ErrorKind::Syntax, "x"}).is_safety_limit());
  EXPECT_TRUE(PdfError::parse({pdf_reader::ErrorKind::DecodeOutputLimit, "x"}).is_safety_limit());
  EXPECT_FALSE(PdfError::unexpected_object("Metadata is not a stream").is_safety_limit());
  EXPECT_TRUE(PdfError::xfa_decode_limit(5).is_safety_limit());

  // A PdfError converts implicitly to ValidationError, keeping its message and mapping depth
  // limits such as reference and graphics-state nesting to ValidationErrorKind::SafetyLimit.
  ValidationError wrapped = PdfError::reference_depth(256);
  EXPECT_EQ(wrapped.message(), "reference chain exceeds the configured depth of 256");
  EXPECT_EQ(wrapped.kind(), ValidationErrorKind::SafetyLimit);
  ValidationError nested = PdfError::graphics_state_depth(256);
  EXPECT_EQ(nested.message(), "graphics state nesting exceeds the configured depth of 256");
  EXPECT_EQ(nested.kind(), ValidationErrorKind::SafetyLimit);
  // A default-constructed parse error maps to the Parser kind, and a missing profile declaration
  // maps to the Profile kind.
  EXPECT_EQ(ValidationError(PdfError::parse({})).kind(), ValidationErrorKind::Parser);
  EXPECT_EQ(ValidationError::missing_profile_declaration().kind(), ValidationErrorKind::Profile);
  EXPECT_EQ(ValidationError::invalid_profile_declaration("part 9").message(),
            "document has an invalid validation profile declaration: part 9");
}

// Pushes each failure in list order, so aggregation sees the findings exactly as a case writes
// them.
FindingList findings(std::initializer_list<RuleFailure> list) {
  FindingList out;
  for (const RuleFailure& f : list) out.push(f);
  return out;
}

// Aggregation turns any non-empty list into one failure for the rule, carrying the first finding's
// message; the object id survives only when every finding has the same message and the same
// object, so a differing message, a second object or an unlocated finding each drops it.
TEST(Aggregation, JoinsFindingsIntoOneFailure) {
  const PdfObjectId a{12, 0}, b{13, 0};
  struct Case {
    FindingList findings;
    std::string message;
    std::optional<PdfObjectId> object;
  };
  const Case cases[] = {
      {findings({{"x", a}, {"x", a}, {"x", a}}), "x", a},
      {findings({{"x", a}, {"y", a}}), "x", std::nullopt},
      {findings({{"x", a}, {"x", b}}), "x", std::nullopt},
      {findings({{"x", a}, {"x", std::nullopt}}), "x", std::nullopt},
      {findings({{"x", std::nullopt}}), "x", std::nullopt},
  };
  for (const auto& c : cases) {
    ValidationFailures failures;
    // The sink writes into failures by reference and stamps its rule id and category on the entry
    // it adds.
    RuleSink sink("PDFA1B-TEST-001", FailureCategory::Conformance, failures);
    sink.aggregate(c.findings);
    EXPECT_TRUE(sink.failed());
    ASSERT_EQ(failures.entries().size(), 1u);
    EXPECT_EQ(failures.entries()[0].rule_id, "PDFA1B-TEST-001");
    EXPECT_EQ(failures.entries()[0].message, c.message);
    EXPECT_EQ(failures.entries()[0].object_id, c.object);
    EXPECT_EQ(failures.entries()[0].category, FailureCategory::Conformance);
    // The check count is the number of findings, not of entries: three identical findings give one
    // entry and three failed checks.
    EXPECT_EQ(failures.failed_checks(), c.findings.size());
  }
  // An empty list records nothing: no entry, a zero count and a sink that reports no failure.
  ValidationFailures none;
  RuleSink sink("PDFA1B-TEST-001", FailureCategory::Conformance, none);
  sink.aggregate(FindingList{});
  EXPECT_FALSE(sink.failed());
  EXPECT_TRUE(none.is_empty());
  EXPECT_EQ(none.failed_checks(), 0u);
}

// The location text is prefixed only when the resulting failure has no object: R-001 mixes an
// unlocated and a located finding, loses its object and reads "direct profile: bad", while R-002's
// single located finding keeps object 4 0 and its bare message; the counts add up to 2 + 1 = 3.
TEST(Aggregation, LocationPrefixesOnlyUnlocatedFindings) {
  ValidationFailures failures;
  RuleSink("R-001", FailureCategory::Conformance, failures)
      .aggregate(findings({{"bad", std::nullopt}, {"bad", PdfObjectId{1, 0}}}), "direct profile");
  RuleSink("R-002", FailureCategory::Conformance, failures)
      .aggregate(findings({{"bad", PdfObjectId{4, 0}}}), "direct profile");
  ASSERT_EQ(failures.entries().size(), 2u);
  EXPECT_EQ(failures.entries()[0].message, "direct profile: bad");
  EXPECT_FALSE(failures.entries()[0].object_id);
  EXPECT_EQ(failures.entries()[1].message, "bad");
  EXPECT_EQ(failures.entries()[1].object_id, (PdfObjectId{4, 0}));
  EXPECT_EQ(failures.failed_checks(), 3u);
}

// The failed-check total saturates instead of wrapping: SIZE_MAX - 1 plus 5 stays at SIZE_MAX.
TEST(Aggregation, CheckCountSaturates) {
  ValidationFailures failures;
  failures.push_with_check_count(failure("A", "m", std::nullopt, FailureCategory::Metadata), SIZE_MAX - 1);
  failures.push_with_check_count(failure("A", "m", std::nullopt, FailureCategory::Metadata), 5);
  EXPECT_EQ(failures.failed_checks(), SIZE_MAX);
}

// finish_report rewrites the PDF/A-1 prefixes to the report's profile, sorts the failures by rule
// id and keeps push order among equal ids.
TEST(Report, RemapsSortsAndCounts) {
  ValidationFailures failures;
  failures.push(failure("PDFA1B-STREAM-LZW-001", "second", std::nullopt, FailureCategory::Conformance));
  failures.push(failure("PDFA1A-LANG-001", "first", std::nullopt, FailureCategory::Conformance));
  failures.push(failure("PDFA1B-STREAM-LZW-001", "third", std::nullopt, FailureCategory::Conformance));
  failures.push(failure("PDFA1B-STREAM", "prefix", std::nullopt, FailureCategory::Metadata));
  // Four failures under three distinct ids give rule counts of 154 total, 151 passed and 3 failed,
  // while the check count stays at 4, one per pushed failure.
  ValidationReport report = finish_report({"1.7", false, 1, 5}, ValidationProfile::PdfA2u, std::move(failures));
  std::vector<std::string> ids, messages;
  for (const auto& f : report.failures) {
    ids.push_back(f.rule_id);
    messages.push_back(f.message);
  }
  // "PDFA2U-STREAM" sorts before "PDFA2U-STREAM-LZW-001" because a string sorts before its own
  // extensions.
  EXPECT_EQ(ids, (std::vector<std::string>{"PDFA2U-LANG-001", "PDFA2U-STREAM", "PDFA2U-STREAM-LZW-001",
                                           "PDFA2U-STREAM-LZW-001"}));
  // The two failures sharing an id keep the order they were pushed in: "second" before "third".
  EXPECT_EQ(messages[2], "second");
  EXPECT_EQ(messages[3], "third");
  EXPECT_EQ(report.rules, (ValidationCounts{154, 151, 3}));
  EXPECT_EQ(report.checks.failed, 4u);
  EXPECT_FALSE(report.is_compliant);

  // The rewrite depends on the pair: a PDFA1A id is kept under PDF/A-1b, a PDFUA1 id is kept under
  // PDF/A-3b, and a PDFA1A id becomes PDFA3A under PDF/A-3a.
  EXPECT_EQ(reported_rule_id("PDFA1A-X-001", ValidationProfile::PdfA1b), "PDFA1A-X-001");
  EXPECT_EQ(reported_rule_id("PDFUA1-X-001", ValidationProfile::PdfA3b), "PDFUA1-X-001");
  EXPECT_EQ(reported_rule_id("PDFA1A-X-001", ValidationProfile::PdfA3a), "PDFA3A-X-001");
}

TEST(Report, TextAndJsonForms) {
  ValidationFailures failures;
  failures.push(failure("PDFA1B-HEADER-001", "bad \"header\"\n\x1b", PdfObjectId{12, 0},
                        FailureCategory::Conformance));
  // The document summary fills the "Document:" line with version 1.4, 2 pages and 9 objects;
  // neither form shows its boolean.
  ValidationReport failed = finish_report({"1.4", true, 2, 9}, ValidationProfile::PdfA1b, std::move(failures));
  EXPECT_EQ(failed.to_text(),
            "PDF/A validation\nProfile: PDF/A-1b\nResult: failed\nRules: 132 passed, 1 failed, 133 total\n"
            "Checks: 1 failed\nDocument: PDF 1.4, 2 page(s), 9 object(s)\n"
            "[PDFA1B-HEADER-001] Conformance: bad \"header\"\n\x1b (object 12 0)\n");
  EXPECT_EQ(failed.to_json(),
            "{\"profile\":\"1b\",\"compliant\":false,\"rules\":{\"total\":133,\"passed\":132,\"failed\":1},"
            "\"checks\":{\"failed\":1},\"failures\":[{\"rule\":\"PDFA1B-HEADER-001\",\"message\":"
            "\"bad \\\"header\\\"\\n\\u001b\",\"object_id\":{\"object_number\":12,\"generation\":0},"
            "\"category\":\"conformance\"}]}");

  // An empty failure list gives a compliant report whose text says "no failures in implemented
  // checks" rather than claiming the file passed.
  ValidationReport ok = finish_report({"2.0", false, 0, 0}, ValidationProfile::PdfUa1, {});
  // with_source consumes the report and returns it with a file name; only the JSON form shows the
  // name, with the invalid byte replaced so the output stays valid UTF-8.
  ok = std::move(ok).with_source(std::string("/tmp/a\xff.pdf"));
  EXPECT_EQ(ok.to_text(),
            "PDF/UA validation\nProfile: PDF/UA-1\nResult: no failures in implemented checks\n"
            "Rules: 104 passed, 0 failed, 104 total\nChecks: 0 failed\nDocument: PDF 2.0, 0 page(s), 0 object(s)\n");
  EXPECT_EQ(ok.to_json(),
            "{\"file\":\"/tmp/a\xEF\xBF\xBD.pdf\",\"profile\":\"ua1\",\"compliant\":true,\"rules\":{\"total\":104,"
            "\"passed\":104,\"failed\":0},\"checks\":{\"failed\":0},\"failures\":[]}");

  ValidationFailures unlocated;
  unlocated.push(failure("PDFUA1-X-001", "\xC3\xA9", std::nullopt, FailureCategory::Metadata));
  // An unlocated failure is written with "object_id":null, and the non-ASCII message passes
  // through the JSON unescaped.
  ValidationReport meta = finish_report({}, ValidationProfile::PdfUa1, std::move(unlocated));
  EXPECT_NE(meta.to_json().find("\"message\":\"\xC3\xA9\",\"object_id\":null,\"category\":\"metadata\""),
            std::string::npos);
}

TEST(Report, DebugQuoting) {
  EXPECT_EQ(debug_quoted("a\"b\\c\td\re\nf"), "\"a\\\"b\\\\c\\td\\re\\nf\"");
  EXPECT_EQ(debug_quoted(std::string("x\0y", 3)), "\"x\\0y\"");
  EXPECT_EQ(debug_quoted("\x1b\xC2\x85\xC3\xA9"), "\"\\u{1b}\\u{85}\xC3\xA9\"");
  // debug_list joins quoted items with ", " inside brackets, and an empty list is just "[]".
  EXPECT_EQ(debug_list({}), "[]");
  EXPECT_EQ(debug_list({"a", "b"}), "[\"a\", \"b\"]");
}

// Each profile's document feature mask is pinned to an exact value, so adding, dropping or moving
// a flag for any profile shows up here; unicode names are required for PDF/A-2b but left unknown
// for PDF/UA-1.
TEST(Plan, ForProfileAndDiscovery) {
  EXPECT_EQ(InspectionPlan::for_profile(ValidationProfile::PdfA1b).document_features, 0x0080);
  EXPECT_EQ(InspectionPlan::for_profile(ValidationProfile::PdfA1a).document_features, 0x008B);
  EXPECT_EQ(InspectionPlan::for_profile(ValidationProfile::PdfA2u).document_features, 0x0E64);
  EXPECT_EQ(InspectionPlan::for_profile(ValidationProfile::PdfA2a).document_features, 0x0E6F);
  EXPECT_EQ(InspectionPlan::for_profile(ValidationProfile::PdfA3b).document_features, 0x3664);
  EXPECT_EQ(InspectionPlan::for_profile(ValidationProfile::PdfA3a).document_features, 0x366F);
  EXPECT_EQ(InspectionPlan::for_profile(ValidationProfile::PdfUa1).document_features, 0x0333);
  // PDF/A-4 reads MIME types and relationships without the association
  // walk, and /ActualText for private-use characters; only the base flavour
  // judges embedded PDF files. PDF/UA-2 adds namespaces, file descriptions
  // and the private-use scans.
  EXPECT_EQ(InspectionPlan::for_profile(ValidationProfile::PdfA4).document_features, 0x52E64);
  EXPECT_EQ(InspectionPlan::for_profile(ValidationProfile::PdfA4e).document_features, 0x12664);
  EXPECT_EQ(InspectionPlan::for_profile(ValidationProfile::PdfUa2).document_features, 0x3C333);
  EXPECT_EQ(InspectionPlan::for_profile(ValidationProfile::PdfA2b).unicode_names, InspectionNeed::Required);
  EXPECT_EQ(InspectionPlan::for_profile(ValidationProfile::PdfUa1).unicode_names, InspectionNeed::Unknown);

  // With only the first discovery flag set, font details become required; xobjects, annotations
  // and actions become not applicable, the forms need set by hand beforehand stays required, and
  // unicode names end up unknown.
  InspectionPlan plan = InspectionPlan::for_profile(ValidationProfile::PdfA1b);
  plan.forms = InspectionNeed::Required;
  InspectionPlan refined = InspectionPlan::after_content_discovery(plan, true, false, false, false, false);
  EXPECT_EQ(refined.font_details, InspectionNeed::Required);
  EXPECT_EQ(refined.xobjects, InspectionNeed::NotApplicable);
  EXPECT_EQ(refined.annotations, InspectionNeed::NotApplicable);
  EXPECT_EQ(refined.forms, InspectionNeed::Required);
  EXPECT_EQ(refined.actions, InspectionNeed::NotApplicable);
  EXPECT_EQ(refined.unicode_names, InspectionNeed::Unknown);
}

// The size limit is checked before any parsing: the five bytes of "%PDF-" against a limit of 4
// fail with the size message in exhaustive mode and with the safety-limit kind in lazy mode.
TEST(Driver, InputSizeAndProfileErrors) {
  SafetyLimits limits;
  limits.max_input_size = 4;
  auto over = validate_bytes_with_mode("%PDF-", ValidationProfile::PdfA1b, limits, ValidationMode::Exhaustive);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "input is 5 bytes, exceeding the 4-byte limit");
  auto lazy_over = validate_bytes_lazy("%PDF-", ValidationProfile::PdfA1b, limits);
  ASSERT_FALSE(lazy_over);
  EXPECT_EQ(lazy_over.error().kind(), ValidationErrorKind::SafetyLimit);

  // A missing file reports InputIo with the system error kept, and a path holding an embedded NUL
  // also fails as InputIo instead of being cut at the NUL.
  auto missing = read_file("/nonexistent/lorvex.pdf", SafetyLimits{});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().variant(), ValidationError::Variant::InputIo);
  EXPECT_EQ(missing.error().io_error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(read_file(std::string("a\0b", 3), SafetyLimits{}).error().variant(), ValidationError::Variant::InputIo);
}

// A PDF/A-1b file that passes every rule, plus `extra` as object 5.
std::string pdfa1b_file(const std::string& extra) {
  // The XMP packet declares part 1 and conformance B, matching the PDF/A-1b profile the driver
  // tests validate against.
  const std::string xmp =
      "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
      "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' "
      "xmlns:pdfaid='http://www.aiim.org/pdfa/ns/id/'><pdfaid:part>1</pdfaid:part>"
      "<pdfaid:conformance>B</pdfaid:conformance></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
  // Objects 1 to 4 are the catalog, the page tree, one page and the metadata stream; the trailer
  // adds an /ID whose two entries are equal.
  testing::PdfBuilder builder("1.4");
  builder.object(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 4 0 R >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>")
      .stream(4, "/Type /Metadata /Subtype /XML", xmp)
      .trailer("/Root 1 0 R /ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>]");
  // An empty extra adds no object 5 and leaves the compliant baseline.
  if (!extra.empty()) builder.object(5, extra);
  return builder.build();
}

// The lazy answer indexes the raw objects only at the stream-safety stage
// (or at once, when their count might pass the object limit): the rules that
// read them still decide, and the errors are those of the report.
TEST(Driver, LazyAnswerReadsTheRawObjectsWhereTheyAreNeeded) {
  // Each extra object either keeps the file compliant or breaks one raw-object rule; both modes
  // must return a report, not an error, and agree on compliance.
  struct Case {
    const char* label;
    std::string extra;
    bool compliant;
  };
  // 2147483648 is one past the largest 32-bit signed integer, and <ABC> has an odd number of
  // hexadecimal digits.
  const Case cases[] = {
      {"compliant", "", true},
      {"integer out of range", "<< /Big 2147483648 >>", false},
      {"odd hexadecimal string", "<< /Odd <ABC> >>", false},
  };
  for (const Case& c : cases) {
    const std::string bytes = pdfa1b_file(c.extra);
    auto report = validate_bytes_with_mode(bytes, ValidationProfile::PdfA1b, {}, ValidationMode::Exhaustive);
    ASSERT_TRUE(report) << c.label;
    EXPECT_EQ(report->is_compliant, c.compliant) << c.label;
    auto lazy = validate_bytes_lazy(bytes, ValidationProfile::PdfA1b, {});
    ASSERT_TRUE(lazy) << c.label;
    EXPECT_EQ(lazy->is_compliant, c.compliant) << c.label;
  }

  // Too many object headers for the limit: the same error from both modes.
  SafetyLimits limits;
  // Five object headers (1 to 4 plus the empty dictionary as 5) against a limit of 3 must fail in
  // both modes, with the lazy error of the safety-limit kind and the same text as the exhaustive
  // one.
  limits.max_object_count = 3;
  const std::string bytes = pdfa1b_file("<< >>");
  auto report = validate_bytes_with_mode(bytes, ValidationProfile::PdfA1b, limits, ValidationMode::Exhaustive);
  auto lazy = validate_bytes_lazy(bytes, ValidationProfile::PdfA1b, limits);
  ASSERT_FALSE(report);
  ASSERT_FALSE(lazy);
  EXPECT_EQ(lazy.error().kind(), ValidationErrorKind::SafetyLimit);
  EXPECT_EQ(lazy.error().message(), report.error().message());
}

// The limit is inclusive: the 10-byte file passes with a limit of 10 and fails with 9, and the
// message gives the file's actual size.
TEST(Driver, ReadFileHonoursTheSizeLimitExactly) {
  std::string path = ::testing::TempDir() + "lorvex_read_file.bin";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  std::fputs("0123456789", f);
  std::fclose(f);
  SafetyLimits limits;
  limits.max_input_size = 10;
  auto exact = read_file(path, limits);
  ASSERT_TRUE(exact);
  EXPECT_EQ(*exact, "0123456789");
  limits.max_input_size = 9;
  auto over = read_file(path, limits);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "input is 10 bytes, exceeding the 9-byte limit");
  std::remove(path.c_str());
}

}  // namespace
namespace {

// Checks the registry rows against each profile's expected total, then checks each row's prefix
// against the profiles it claims.
TEST(RuleRegistry, EveryRowIsWellFormedAndEachProfileCountsItsRules) {
  // The number of rules of each profile: a row lost or added by accident
  // shows here.
  const std::pair<ValidationProfile, size_t> totals[] = {
      {ValidationProfile::PdfA1b, 133}, {ValidationProfile::PdfA1a, 139}, {ValidationProfile::PdfA2b, 152},
      {ValidationProfile::PdfA2a, 161}, {ValidationProfile::PdfA2u, 154}, {ValidationProfile::PdfA3b, 154},
      {ValidationProfile::PdfA3a, 163}, {ValidationProfile::PdfA3u, 156}, {ValidationProfile::PdfUa1, 104},
      {ValidationProfile::PdfA4, 113}, {ValidationProfile::PdfA4e, 113}, {ValidationProfile::PdfA4f, 113},
      {ValidationProfile::PdfUa2, 87},
  };
  for (const auto& [profile, total] : totals) {
    SCOPED_TRACE(display(profile));
    // rule_count must agree with the rows; together with the set size checked below, it shows that
    // no two rows of a profile report under the same id.
    EXPECT_EQ(rule_count(profile), total);
    std::set<std::string> ids;
    for (const RuleRow& row : rule_registry()) {
      if (!row.profiles.contains(profile)) continue;
      // Ids are compared after remapping, because rows written with the two PDF/A-1 prefixes could
      // report as one id under the same profile.
      EXPECT_TRUE(ids.insert(reported_rule_id(row.id, profile)).second) << "reported twice: " << row.id;
      // The stage each row runs at must be one that has_rules_at reports as holding rules for that
      // profile.
      EXPECT_TRUE(has_rules_at(profile, row.stage));
    }
    EXPECT_EQ(ids.size(), total);
  }
  for (const RuleRow& row : rule_registry()) {
    SCOPED_TRACE(std::string(row.id));
    // A row is written with the prefix of the first family it belongs to:
    // PDF/UA rules apply to PDF/UA only, PDF/A rules to PDF/A only, PDF/A-4
    // and PDF/UA-2 rules to those parts only.
    const bool pdfa = row.id.starts_with("PDFA1B-") || row.id.starts_with("PDFA1A-");
    if (pdfa) EXPECT_TRUE((row.profiles & profiles::kPdfUa).empty());
    else if (row.id.starts_with("PDFA4-")) EXPECT_TRUE((row.profiles - profiles::kPdfA4).empty());
    else if (row.id.starts_with("PDFUA1-")) EXPECT_TRUE((row.profiles - profiles::kPdfUa).empty());
    else if (row.id.starts_with("PDFUA2-")) EXPECT_TRUE((row.profiles - profiles::kPdfUa2).empty());
    else ADD_FAILURE() << "unknown prefix";
    // Every row needs at least one profile, a one-line non-empty description and a check function.
    EXPECT_FALSE(row.profiles.empty());
    EXPECT_FALSE(row.description.empty());
    EXPECT_EQ(row.description.find('\n'), std::string_view::npos);
    EXPECT_NE(row.check, nullptr);
  }
}

}  // namespace
}  // namespace lorvex
