/*
 * Tests document feature inspection and the rule rows that read its results. Small PDFs are built
 * either from object strings through document() or with PdfBuilder. inspect() then collects the
 * page tree, wraps it in a ValidationState and asks document_features::inspect for the features
 * that the profile's demand selects. Tests check the finding lists of the returned
 * DocumentFeatureSummary directly, or pass the summary to registry rows through feature_rules or
 * run_rule_checks_matching and compare the rule ids in order. The embedded-PDF tests call
 * catalog_features::judge_nested with their own judges and a WorkBudget to check the nesting
 * bound, the repeat and memo handling, and the decode limits.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <string>
#include <vector>

#include "driver/rule_registry.hpp"
#include "model/page_tree.hpp"
#include "model/shared_state.hpp"
#include "pdf_builder.hpp"
#include "structure/catalog_features.hpp"
#include "structure/document_features.hpp"

namespace lorvex {
namespace {

using testing::make_document;
using testing::PdfBuilder;
using P = ValidationProfile;

// Inspects `doc` (catalog 1) for `profile` with `judge` for embedded PDFs.
PdfResult<DocumentFeatureSummary> inspect(const SourceDocument& doc, P profile, const EmbeddedPdfJudge& judge = {},
                                          SafetyLimits limits = {}) {
  // Precondition: object 1 must exist and be a dictionary, as in every document built in this
  // file; the pointer is dereferenced without a check.
  const PdfDictionary* catalog = doc.get(PdfObjectId{1, 0})->as_dictionary();
  // A page-tree failure is returned as the inspection's error, so callers see one result type
  // whichever stage failed.
  auto pages = collect_pages(doc, *catalog, limits);
  if (!pages) return pdf_reader::unexpected(std::move(pages).error());
  // The limits reach the decoding of embedded streams through this state; DecodeLimits depends on
  // that path.
  ValidationState state(doc, *pages, limits);
  // The demand is derived from the profile, so the same document can yield different findings per
  // profile, as in the PdfUa1 optional-content cases.
  return document_features::inspect(state, catalog, FeatureDemand::for_profile(profile), judge);
}

// A catalog with `catalog_extra`, one page 3 under pages 2, and `objects`.
SourceDocument document(const std::string& catalog_extra, std::map<uint32_t, std::string> objects = {},
                        const std::string& page_extra = "/MediaBox [0 0 612 792]", const std::string& pages_extra = "") {
  // `objects` is a by-value copy, so the caller's map is unchanged; any caller entries under ids 1
  // to 3 are replaced.
  objects[1] = "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>";
  objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 " + pages_extra + " >>";
  objects[3] = "<< /Type /Page /Parent 2 0 R " + page_extra + " >>";
  return make_document(objects, "<< /Root 1 0 R >>");
}

// Keeps the order in which failures were recorded, so the tests also check the order of the rows.
std::vector<std::string> rule_ids(const ValidationFailures& failures) {
  std::vector<std::string> ids;
  for (const auto& f : failures.entries()) ids.push_back(f.rule_id);
  return ids;
}

// The rules of the catalog entries, optional content, pages and file
// specifications, in table order, over `features` and the action
// inspector's `actions` under `profile`.
ValidationFailures feature_rules(const DocumentFeatureSummary& features, P profile, const ActionSummary& actions = {}) {
  // The rules are given an empty PdfDocument, so they are exercised only through the summary
  // fields set below.
  PdfDocument document;
  InspectionSummary summary;
  summary.document_features = features;
  summary.actions = actions;
  const RuleInputs inputs{document, summary, profile};
  // Prefixes rather than full ids, so every numbered row of a family (for example
  // PDFA1B-FILE-SPEC-F-AND-UF-001 and PDFA1B-FILE-SPEC-ASSOCIATION-001) is selected.
  constexpr std::string_view kPrefixes[] = {
      "PDFA1B-NAMES-EMBEDDED-FILES",    "PDFA1B-OPTIONAL-CONTENT",     "PDFA1B-PAGE-BOUNDARY",
      "PDFA1B-PRES-STEPS",              "PDFA1B-CATALOG-REQUIREMENTS", "PDFA1B-ALTERNATE-PRESENTATIONS",
      "PDFA1B-CATALOG-NEEDS-RENDERING", "PDFA1B-PERMS-ENTRIES",        "PDFA1B-ACROFORM-XFA",
      "PDFA1B-SIGNATURE-REFERENCE",     "PDFA1B-FILE-SPEC",            "PDFA1B-EMBEDDED-FILE",
      "PDFUA1-OPTIONAL-CONTENT",        "PDFUA1-FILE-SPEC"};
  // One accumulator for all rows, as in a report, so a rule that records two failures shows up
  // twice in rule_ids.
  ValidationFailures failures;
  // The outer loop runs over the registry, so failures come in table order and not in the order of
  // kPrefixes.
  for (const RuleRow& row : rule_registry()) {
    if (!row.profiles.contains(profile)) continue;
    for (std::string_view prefix : kPrefixes) {
      if (!row.id.starts_with(prefix)) continue;
      RuleSink sink(row.id, row.category, failures);
      row.check(inputs, sink);
      // Stops at the first matching prefix, so a row is checked at most once.
      break;
    }
  }
  return failures;
}

// Produces FlateDecode stream data for the builders; `size` holds compressBound before the call
// and the compressed length after it, which the resize keeps.
std::string flate(std::string_view data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
            static_cast<uLong>(data.size()), 9);
  out.resize(size);
  return out;
}

// ---------------------------------------------------------------------------
// Optional content.

TEST(OptionalContent, ConfigurationFindingsPerProfile) {
  // Each vector holds the expected first description of one finding list, or is empty when that
  // list must be empty.
  struct Case {
    std::string properties;
    P profile;
    std::vector<std::string> missing, duplicate, order, as;
  };
  // Configuration indices count /D as 0 and the /Configs entries from 1; for example, /D has no
  // /Name (index 0) and the second (A) is index 2, so it is the one reported as the duplicate.
  const Case cases[] = {
      {"<< /D << >> /Configs [ << /Name (A) >> << /Name (A) >> ] >>", P::PdfA2b,
       {"optional-content configuration 0 has no nonempty /Name"},
       {"optional-content configuration 2 duplicates /Name A"}, {}, {}},
      // PDF/UA-1 does not compare names.
      {"<< /D << >> /Configs [ << /Name (A) >> << /Name (A) >> ] >>", P::PdfUa1,
       {"optional-content configuration 0 has no nonempty /Name"}, {}, {}, {}},
      {"<< /D << /Name (D) /AS [] >> >>", P::PdfA2b, {}, {}, {}, {"optional-content configuration 0 contains /AS"}},
      {"<< /D << /Name (D) /AS [] >> >>", P::PdfUa1, {}, {}, {}, {"optional-content configuration 0 contains /AS"}},
      {"<< /D << /Name (D) /AS [] >> >>", P::PdfA1b, {}, {}, {}, {}},
      {"<< /OCGs [10 0 R 11 0 R] /D << /Name (D) /Order [10 0 R [11 0 R]] >> >>", P::PdfA2b, {}, {}, {}, {}},
      {"<< /OCGs [10 0 R 11 0 R] /D << /Name (D) /Order [10 0 R] >> >>", P::PdfA2b, {}, {},
       {"optional-content configuration 0 /Order omits an OCG"}, {}},
      // An OCG inside an array reached by reference counts as listed.
      {"<< /OCGs [10 0 R 11 0 R] /D << /Name (D) /Order [10 0 R 12 0 R] >> >>", P::PdfA2b, {}, {}, {}, {}},
      // Direct /OCGs elements are not required; a missing /Order is not examined.
      {"<< /OCGs [<< >> 10 0 R] /D << /Name (D) >> /Configs [ << /Name (E) /Order [10 0 R] >> ] >>", P::PdfA2b, {},
       {}, {}, {}},
      {"<< /D << /Name () >> >>", P::PdfA2b, {"optional-content configuration 0 has no nonempty /Name"}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.properties);
    // Object 12 is an array holding 11 and itself, so an /Order that lists 12 0 R reaches OCG 11
    // through a reference and must stop at the self-reference.
    auto doc = document("/OCProperties " + c.properties,
                        {{10, "<< /Type /OCG /Name (a) >>"}, {11, "<< /Type /OCG /Name (b) >>"}, {12, "[11 0 R 12 0 R]"}});
    auto summary = inspect(doc, c.profile);
    ASSERT_TRUE(summary);
    // Only the front description is compared, so extra findings after the first are not checked.
    auto texts = [](const FindingList& list) {
      return list.empty() ? std::vector<std::string>{} : std::vector<std::string>{list.front_description()};
    };
    EXPECT_EQ(texts(summary->optional_content_missing_names), c.missing);
    EXPECT_EQ(texts(summary->optional_content_duplicate_names), c.duplicate);
    EXPECT_EQ(texts(summary->optional_content_invalid_orders), c.order);
    EXPECT_EQ(texts(summary->optional_content_as_entries), c.as);
    // Every case carries /OCProperties, so the flag holds even when no finding is made.
    EXPECT_TRUE(summary->contains_optional_content);
  }
}

// PDF/A-4 asks for a /Name entry only; the earlier parts for a non-empty one.
TEST(OptionalContent, NamePresenceUnderPdfA4) {
  struct Case {
    std::string properties;
    bool fails_pdfa2, fails_pdfa4;
  };
  // An empty /Name fails only the earlier parts; a /Configs entry with no /Name at all fails both
  // profiles; a non-empty name passes both.
  const Case cases[] = {
      {"<< /D << /Name () >> >>", true, false},
      {"<< /D << /Name (D) >> /Configs [ << >> ] >>", true, true},
      {"<< /D << /Name (D) >> >>", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.properties);
    auto doc = document("/OCProperties " + c.properties);
    for (P profile : {P::PdfA2b, P::PdfA4}) {
      auto summary = inspect(doc, profile);
      ASSERT_TRUE(summary);
      InspectionSummary all;
      all.document_features = *summary;
      // The PDFA1B-prefixed row is also run under PdfA4, and its result depends on the
      // profile-specific summary.
      const ValidationFailures failures = run_rule_checks_matching(
          RuleInputs{PdfDocument{}, all, profile}, "PDFA1B-OPTIONAL-CONTENT-NAME-001");
      EXPECT_EQ(!failures.entries().empty(), profile == P::PdfA4 ? c.fails_pdfa4 : c.fails_pdfa2) << as_str(profile);
    }
  }
}

// PDF/A-4f requires the EmbeddedFiles name tree; the other flavours do not.
TEST(EmbeddedFiles, PdfA4fNeedsTheNameTree) {
  for (const bool tree : {false, true}) {
    // The false case still has a /Names dictionary, only without /EmbeddedFiles.
    auto doc = document(tree ? "/Names << /EmbeddedFiles << /Names [] >> >>" : "/Names << >>");
    for (P profile : {P::PdfA4, P::PdfA4f}) {
      auto summary = inspect(doc, profile);
      ASSERT_TRUE(summary);
      InspectionSummary all;
      all.document_features = *summary;
      const ValidationFailures failures =
          run_rule_checks_matching(RuleInputs{PdfDocument{}, all, profile}, "PDFA4-NAMES-EMBEDDED-FILES-001");
      // Exactly one failure is expected, and only for PdfA4f without the tree.
      EXPECT_EQ(failures.entries().size(), !tree && profile == P::PdfA4f ? 1u : 0u) << tree << as_str(profile);
    }
  }
}

TEST(OptionalContent, OrderReferencesWalkNestedArraysOnce) {
  // Array 1 contains a reference to itself, so the walk must record 1 0 R without entering it
  // again.
  auto doc = make_document({{1, "[2 0 R [3 0 R [4 0 R]] 1 0 R]"}, {2, "<< >>"}, {3, "<< >>"}, {4, "<< >>"}});
  const PdfArray& order = *doc.get(PdfObjectId{1, 0})->as_array();
  auto refs = catalog_features::collect_object_references(doc, order, 32, 1000);
  ASSERT_TRUE(refs);
  // Each reference is recorded once, including the array's own id.
  EXPECT_EQ(*refs, (std::set<PdfObjectId>{{1, 0}, {2, 0}, {3, 0}, {4, 0}}));
  // With the last argument lowered from 1000 to 4, the same walk, which would collect four ids,
  // ends in TooManyObjects instead, so that bound is reached before the walk finishes.
  auto bounded = catalog_features::collect_object_references(doc, order, 32, 4);
  ASSERT_FALSE(bounded);
  EXPECT_EQ(bounded.error().kind(), PdfError::Kind::TooManyObjects);
}

// ---------------------------------------------------------------------------
// Pages and catalog entries.

TEST(PageBoundaries, BoxSizesAndInheritance) {
  struct Case {
    std::string page, parent;
    std::optional<std::string> finding;
  };
  // Cases: a width of 2 and a side of 14400.5 are rejected while 14400 passes; reversed corners
  // pass; a three-number /CropBox and a string element are rejected; the last case has /MediaBox
  // only on the parent, which is inherited and passes.
  const Case cases[] = {
      {"/MediaBox [0 0 2 792]", "", "page 1 has an invalid /MediaBox size"},
      {"/MediaBox [0 0 14400 14400]", "", std::nullopt},
      {"/MediaBox [0 0 14400.5 100]", "", "page 1 has an invalid /MediaBox size"},
      {"/MediaBox [612 792 0 0]", "", std::nullopt},
      {"/MediaBox [0 0 612 792] /CropBox [0 0 612]", "", "page 1 has an invalid /CropBox size"},
      {"/MediaBox [0 0 612 792] /ArtBox [0 0 (a) 5]", "", "page 1 has an invalid /ArtBox size"},
      // Found on the parent although TrimBox is not inheritable.
      {"/MediaBox [0 0 612 792]", "/TrimBox [0 0 1 1]", "page 1 has an invalid /TrimBox size"},
      {"", "/MediaBox [0 0 612 792]", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page + " | " + c.parent);
    auto summary = inspect(document("", {}, c.page, c.parent), P::PdfA2b);
    ASSERT_TRUE(summary);
    // The finding always names the page object 3, even when the box was found on its parent.
    const FindingList& list = summary->invalid_page_boundaries;
    if (!c.finding) {
      EXPECT_TRUE(list.empty()) << list.front_description();
      continue;
    }
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.front_description(), *c.finding);
    EXPECT_EQ(list.front_object_id(), (PdfObjectId{3, 0}));
  }
}

TEST(CatalogEntries, RestrictedEntriesAndSignatureReferences) {
  auto doc = document(
      "/NeedsRendering 0 /Requirements [] /Names << /AlternatePresentations << >> >> /Perms 5 0 R "
      "/AcroForm 6 0 R",
      {{5, "<< /DocMDP 7 0 R /UR3 8 0 R >>"},
       {6, "<< /Fields [] /XFA 9 0 R >>"},
       {7, "<< /Type /Sig /Reference [<< /DigestMethod /MD5 >> << /TransformMethod /DocMDP >>] >>"},
       {8, "<< /Type /Sig /Reference [10 0 R] >>"},
       {10, "<< /DigestValue (x) >>"}},
      "/MediaBox [0 0 612 792] /PresSteps << >>");
  auto summary = inspect(doc, P::PdfA2b);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->catalog_with_needs_rendering.size(), 1u);
  EXPECT_EQ(summary->catalog_with_requirements.size(), 1u);
  EXPECT_EQ(summary->catalog_with_alternate_presentations.size(), 1u);
  // /DocMDP and /UR3 are accepted /Perms keys, so no invalid-key finding is made here.
  EXPECT_TRUE(summary->permissions_with_invalid_keys.empty());
  EXPECT_EQ(summary->acro_forms_with_xfa.front_object_id(), (PdfObjectId{6, 0}));
  EXPECT_EQ(summary->pages_with_pres_steps.front_description(), "page 1 contains /PresSteps");
  // Two references with digest keys are expected: the direct /DigestMethod dictionary under 7, and
  // object 10 with /DigestValue reached through 8.
  ASSERT_EQ(summary->signature_refs_with_digest_keys.size(), 2u);
  EXPECT_EQ(summary->signature_refs_with_digest_keys.front_object_id(), (PdfObjectId{7, 0}));

  // No PERMS row fails because the invalid-key list is empty; the order of the expected ids is the
  // table order, not the order of the entries in the document.
  ValidationFailures failures = feature_rules(*summary, P::PdfA2b);
  EXPECT_EQ(rule_ids(failures),
            (std::vector<std::string>{"PDFA1B-PRES-STEPS-001", "PDFA1B-CATALOG-REQUIREMENTS-001",
                                      "PDFA1B-ALTERNATE-PRESENTATIONS-001", "PDFA1B-CATALOG-NEEDS-RENDERING-001",
                                      "PDFA1B-ACROFORM-XFA-001", "PDFA1B-SIGNATURE-REFERENCE-001"}));

  // A reference is reported even though object 7 holds false, so the test expects the value not to
  // be resolved before the check.
  for (const auto& [value, found] : std::vector<std::pair<std::string, bool>>{
           {"false", false}, {"null", false}, {"true", true}, {"7 0 R", true}}) {
    auto s = inspect(document("/NeedsRendering " + value, {{7, "false"}}), P::PdfA2b);
    ASSERT_TRUE(s);
    EXPECT_EQ(!s->catalog_with_needs_rendering.empty(), found) << value;
  }
  // /FillIn is not an accepted key; /UR3 points at the catalog, which has no /Reference, so no
  // digest finding is made.
  auto perms = inspect(document("/Perms << /UR3 1 0 R /FillIn 2 >>"), P::PdfA2b);
  ASSERT_TRUE(perms);
  EXPECT_EQ(perms->permissions_with_invalid_keys.size(), 1u);
  EXPECT_TRUE(perms->signature_refs_with_digest_keys.empty());
}

// ---------------------------------------------------------------------------
// Name tree, file specifications and associated files.

TEST(EmbeddedFiles, NameTreeFindingsPerProfile) {
  // The tree: a kid 4 shared by two parents (reached twice), a direct value
  // with an empty /F and an indirect one with /EF.
  std::map<uint32_t, std::string> objects = {
      {4, "<< /Kids [5 0 R 6 0 R] >>"},
      {5, "<< /Kids [7 0 R] >>"},
      {6, "<< /Kids [7 0 R] >>"},
      {7, "<< /Names [(a) << /EF << >> /F () /UF (u) >> (b) 8 0 R] >>"},
      {8, "<< /Type /Filespec /EF << >> /F (f) /UF (u) >>"},
  };
  // Kid 7 is reached both through 5 and through 6.
  auto doc = document("/Names << /EmbeddedFiles 4 0 R >>", objects);
  auto a1 = inspect(doc, P::PdfA1b);
  ASSERT_TRUE(a1);
  EXPECT_TRUE(a1->contains_embedded_files_name);
  // Two findings, one per file specification, although kid 7 is reached twice.
  ASSERT_EQ(a1->file_specs_with_embedded_files.size(), 2u);
  EXPECT_EQ(a1->file_specs_with_embedded_files.front_description(),
            "file specification in the EmbeddedFiles name tree contains an EF entry");
  // The first finding is the direct dictionary in /Names, so it carries no object id.
  EXPECT_FALSE(a1->file_specs_with_embedded_files.front_object_id());

  auto ua = inspect(doc, P::PdfUa1);
  ASSERT_TRUE(ua);
  // Only the direct specification with the empty /F is reported under PDF/UA-1; object 8 has
  // non-empty /F and /UF.
  ASSERT_EQ(ua->file_specs_missing_or_empty_f_or_uf.size(), 1u);
  EXPECT_FALSE(ua->file_specs_missing_or_empty_f_or_uf.front_object_id());

  // An empty tree still counts as present for PDF/A-1.
  auto empty = inspect(document("/Names << /EmbeddedFiles << >> >>"), P::PdfA1b);
  ASSERT_TRUE(empty);
  ValidationFailures failures = feature_rules(*empty, P::PdfA1b);
  EXPECT_EQ(rule_ids(failures), (std::vector<std::string>{"PDFA1B-NAMES-EMBEDDED-FILES-001"}));

  // Kid 7 now points back to 4, forming a cycle that both profiles must reject with ReferenceDepth
  // instead of looping.
  objects[7] = "<< /Kids [4 0 R] >>";
  for (P profile : {P::PdfA1b, P::PdfUa1}) {
    auto loop = inspect(document("/Names << /EmbeddedFiles 4 0 R >>", objects), profile);
    ASSERT_FALSE(loop);
    EXPECT_EQ(loop.error().kind(), PdfError::Kind::ReferenceDepth);
  }
}

TEST(EmbeddedFiles, ObjectScanKeysMimeAndAssociation) {
  struct Case {
    std::string spec, stream_dict, catalog;
    P profile;
    size_t missing_keys, missing_or_empty, relationship, not_associated, mime;
  };
  // A file specification that sets every checked key; it is varied by the cases below.
  const std::string good = "/Type /Filespec /F (a.txt) /UF (a.txt) /AFRelationship /Data /EF << /F 9 0 R >>";
  // #2F escapes a slash inside a name, so /text#2Fplain is text/plain; /Text and the string
  // (text/plain) are rejected; a spec without /UF and /AFRelationship counts twice; /AF 8 0 R
  // given directly instead of in an array still counts as an association; /EF null yields nothing.
  const Case cases[] = {
      {good, "/Subtype /text#2Fplain", "/AF [8 0 R]", P::PdfA3b, 0, 0, 0, 0, 0},
      {good, "/Subtype /text#2Fplain", "", P::PdfA3b, 0, 0, 0, 1, 0},
      {good, "/Subtype /Text", "/AF [8 0 R]", P::PdfA3b, 0, 0, 0, 0, 1},
      {good, "/Subtype (text/plain)", "/AF [8 0 R]", P::PdfA3b, 0, 0, 0, 0, 1},
      {"/F (a) /EF << /F 9 0 R >>", "/Subtype /a#2Fb", "/AF 8 0 R", P::PdfA3b, 1, 0, 1, 0, 0},
      {"/F () /EF << /F 9 0 R >>", "", "", P::PdfUa1, 0, 1, 0, 0, 0},
      {"/F (a) /UF (b) /EF << /F 9 0 R >>", "", "", P::PdfUa1, 0, 0, 0, 0, 0},
      {"/F (a) /EF null", "", "", P::PdfA2u, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec + " | " + c.stream_dict + " | " + c.catalog);
    std::string pdf = PdfBuilder()
                          .object(1, "<< /Type /Catalog /Pages 2 0 R " + c.catalog + " >>")
                          .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
                          .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>")
                          .object(8, "<< " + c.spec + " >>")
                          .stream(9, "/Type /EmbeddedFile " + c.stream_dict, "hello")
                          .trailer("/Root 1 0 R")
                          .build();
    auto doc = SourceDocument::load(pdf);
    ASSERT_TRUE(doc);
    // This judge accepts every embedded document, so the verdict on the stream bytes plays no part
    // in these counts.
    auto summary = inspect(*doc, c.profile, [](std::string_view) -> PdfResult<bool> { return true; });
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->file_specs_missing_f_or_uf.size(), c.missing_keys);
    EXPECT_EQ(summary->file_specs_missing_or_empty_f_or_uf.size(), c.missing_or_empty);
    EXPECT_EQ(summary->file_specs_missing_af_relationship.size(), c.relationship);
    EXPECT_EQ(summary->file_specs_not_associated.size(), c.not_associated);
    EXPECT_EQ(summary->embedded_files_with_invalid_mime.size(), c.mime);
    if (c.missing_or_empty) {
      EXPECT_EQ(summary->file_specs_missing_or_empty_f_or_uf.front_object_id(), (PdfObjectId{8, 0}));
    }
    if (c.mime) {
      EXPECT_EQ(summary->embedded_files_with_invalid_mime.front_description(),
                "embedded-file stream /F has no valid MIME /Subtype");
    }
  }
}

TEST(EmbeddedFiles, RuleRowsAndTheActionListsAsSecondFailures) {
  DocumentFeatureSummary f;
  f.catalog_id = PdfObjectId{1, 0};
  f.file_specs_missing_f_or_uf.push("embedded-file specification is missing /F or /UF", PdfObjectId{8, 0});
  f.embedded_files_with_invalid_mime.push("embedded-file stream /UF has no valid MIME /Subtype", PdfObjectId{8, 0});
  f.file_specs_not_associated.push("embedded-file specification is not referenced by an /AF association",
                                   PdfObjectId{8, 0});
  // This list is filled, yet PdfA3b does not report it; only the PdfA2b run below ends with the
  // PDFA rule.
  f.embedded_files_not_pdfa.push("embedded-file stream /F is not a valid PDF/A-1 or PDF/A-2 document", std::nullopt);
  f.file_specs_missing_or_empty_f_or_uf.push("embedded-file specification is missing or has an empty /F or /UF",
                                             std::nullopt);
  f.optional_content_as_entries.push("optional-content configuration 1 contains /AS", std::nullopt);
  ActionSummary actions;
  actions.file_specs_missing_f_or_uf.push("action embedded-file specification is missing /F or /UF",
                                          PdfObjectId{20, 0});
  // The same finding in both action lists, so each F-AND-UF rule receives a second failure from
  // the actions.
  actions.file_specs_missing_or_empty_f_or_uf = actions.file_specs_missing_f_or_uf;

  ValidationFailures a3 = feature_rules(f, P::PdfA3b, actions);
  // Each F-AND-UF rule appears twice: first for the document features, then for the actions.
  EXPECT_EQ(rule_ids(a3), (std::vector<std::string>{
                              "PDFA1B-OPTIONAL-CONTENT-AS-001", "PDFA1B-FILE-SPEC-F-AND-UF-001",
                              "PDFA1B-FILE-SPEC-F-AND-UF-001", "PDFA1B-EMBEDDED-FILE-MIME-001",
                              "PDFA1B-FILE-SPEC-ASSOCIATION-001"}));
  // The message is the description as pushed, so /UF in the text comes from the finding, not from
  // the rule.
  EXPECT_EQ(a3.entries()[3].message, "embedded-file stream /UF has no valid MIME /Subtype");
  // Entry 2 is the failure that comes from the actions, so it carries the action's object id.
  EXPECT_EQ(a3.entries()[2].object_id, (PdfObjectId{20, 0}));
  ValidationFailures a2 = feature_rules(f, P::PdfA2b);
  EXPECT_EQ(rule_ids(a2).back(), "PDFA1B-EMBEDDED-FILE-PDFA-001");

  // Under PDF/UA-1 only the optional-content and F-AND-UF rows of this table fail.
  ValidationFailures ua = feature_rules(f, P::PdfUa1, actions);
  EXPECT_EQ(rule_ids(ua), (std::vector<std::string>{"PDFUA1-OPTIONAL-CONTENT-AS-001", "PDFUA1-FILE-SPEC-F-AND-UF-001",
                                                    "PDFUA1-FILE-SPEC-F-AND-UF-001"}));
}

TEST(EmbeddedFiles, MimeTypes) {
  // A valid type is one slash between two non-empty parts, using letters, digits and + _ . - only.
  for (std::string_view ok : {"text/plain", "application/vnd.ms-excel", "a/b+c_d.e-f", "A/1"})
    EXPECT_TRUE(catalog_features::is_mime_type(ok)) << ok;
  for (std::string_view bad : {"", "text", "/plain", "text/", "text/plain/x", "te xt/plain", "text/pl;ain"})
    EXPECT_FALSE(catalog_features::is_mime_type(bad)) << bad;
}

// ---------------------------------------------------------------------------
// Embedded PDF documents.

// A PDF/A-2 document whose specifications 10..(9+specs) all name stream 9
// under /F and /UF.
std::string embedding_document(const std::string& stream_entries, const std::string& data, int specs = 1) {
  // All specifications share stream 9, which tests that a stream is judged once however many keys
  // name it.
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>")
      .stream(9, "/Type /EmbeddedFile " + stream_entries, data);
  for (int i = 0; i < specs; ++i)
    b.object(10 + i, "<< /Type /Filespec /F (a.pdf) /UF (a.pdf) /EF << /F 9 0 R /UF 9 0 R >> >>");
  return b.trailer("/Root 1 0 R").build();
}

TEST(EmbeddedPdf, EachStreamJudgedOnceWithFindingsPerKey) {
  int calls = 0;
  EmbeddedPdfJudge judge = [&calls](std::string_view bytes) -> PdfResult<bool> {
    ++calls;
    // The verdict depends only on whether the bytes contain GOOD, and `calls` counts the runs.
    return bytes.find("GOOD") != std::string_view::npos;
  };
  struct Case {
    std::string entries, data;
    int calls;
    size_t findings;
  };
  // With 10 specifications each naming stream 9 under /F and /UF, a failure gives 20 findings and
  // one judge call; data without %PDF, or Flate data that does not inflate, gives 20 findings
  // without a call.
  const Case cases[] = {
      {"", "%PDF-1.7 GOOD", 1, 0},
      {"", "%PDF-1.7 BAD", 1, 20},
      {"", "plain text", 0, 20},
      {"/Filter /FlateDecode", flate("%PDF-1.4 GOOD"), 1, 0},
      {"/Filter /FlateDecode", "not flate", 0, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    calls = 0;
    auto doc = SourceDocument::load(embedding_document(c.entries, c.data, 10));
    ASSERT_TRUE(doc);
    auto summary = inspect(*doc, P::PdfA2b, judge);
    ASSERT_TRUE(summary);
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(summary->embedded_files_not_pdfa.size(), c.findings);
    if (c.findings) {
      EXPECT_EQ(summary->embedded_files_not_pdfa.front_description(),
                "embedded-file stream /F is not a valid PDF/A-1 or PDF/A-2 document");
      // The first finding names the first specification, 10, not stream 9.
      EXPECT_EQ(summary->embedded_files_not_pdfa.front_object_id(), (PdfObjectId{10, 0}));
    }
  }
}

TEST(EmbeddedPdf, DecodeLimits) {
  SafetyLimits limits;
  limits.max_decoded_stream_size = 1000;
  EmbeddedPdfJudge judge = [](std::string_view) -> PdfResult<bool> { return true; };
  // The stream inflates to 5005 bytes, which is above the 1000-byte cap set above.
  auto big = SourceDocument::load(embedding_document("/Filter /FlateDecode", flate("%PDF-" + std::string(5000, ' '))));
  ASSERT_TRUE(big);
  auto over = inspect(*big, P::PdfA2b, judge, limits);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind(), PdfError::Kind::ContentDecodeLimit);

  // Many embedded documents, each under the per-stream cap, cross the shared total.
  limits.max_total_decoded_content_size = 5000;
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  // Each stream inflates to 906 or 907 bytes, under the 1000-byte cap; after six of them the total
  // passes 5000, so the shared limit fails first.
  for (uint32_t i = 0; i < 20; ++i) {
    b.stream(100 + i, "/Filter /FlateDecode", flate("%PDF-" + std::to_string(i) + std::string(900, ' ')));
    // These specifications have no /Type, yet the test expects them to be found and their streams
    // decoded.
    b.object(200 + i, "<< /F (a) /UF (a) /EF << /F " + std::to_string(100 + i) + " 0 R >> >>");
  }
  auto many = SourceDocument::load(b.trailer("/Root 1 0 R").build());
  ASSERT_TRUE(many);
  auto total = inspect(*many, P::PdfA2b, judge, limits);
  ASSERT_FALSE(total);
  EXPECT_EQ(total.error().kind(), PdfError::Kind::TotalDecodedStreamLimit);
}

TEST(EmbeddedPdf, NestingIsBoundedAndRepeatedBytesEnd) {
  // Each level embeds a different document one level deeper.
  WorkBudget budget;
  int deepest = 0;
  // The judge calls `nested` through a reference, so it can be built before `nested` is assigned
  // and the two can recurse.
  std::function<PdfResult<bool>(std::string_view)> nested;
  EmbeddedPdfJudge judge = [&](std::string_view bytes) -> PdfResult<bool> { return nested(bytes); };
  nested = [&](std::string_view bytes) -> PdfResult<bool> {
    int level = std::stoi(std::string(bytes));
    deepest = std::max(deepest, level);
    // The bytes of each level are only its level number, so the next level is a different
    // document.
    return catalog_features::judge_nested(budget, std::to_string(level + 1), judge);
  };
  auto verdict = catalog_features::judge_nested(budget, "1", judge);
  ASSERT_TRUE(verdict);
  EXPECT_FALSE(*verdict);  // the fourth level is not judged and does not conform
  EXPECT_EQ(deepest, static_cast<int>(kMaxEmbeddedPdfNesting));
  // The depth returns to zero after the nested calls unwind.
  EXPECT_EQ(budget.nesting_depth(), 0u);

  // A document that embeds itself ends at its second appearance.
  int calls = 0;
  EmbeddedPdfJudge self;
  self = [&](std::string_view bytes) -> PdfResult<bool> {
    ++calls;
    // The budget from the first part is reused, so the first part's nesting state must not block
    // this document.
    return catalog_features::judge_nested(budget, bytes, self);
  };
  auto again = catalog_features::judge_nested(budget, "same", self);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  // The repeated bytes end the recursion without a second call to the judge and give false.
  EXPECT_EQ(calls, 1);
}

TEST(EmbeddedPdf, IdenticalDocumentsAreJudgedOncePerDepth) {
  // Every document embeds `fan_out` copies of the same document one level
  // deeper: without the memo that is fan_out + fan_out^2 + fan_out^3 runs.
  WorkBudget budget;
  const int fan_out = 50;
  int runs = 0;
  EmbeddedPdfJudge judge;
  judge = [&](std::string_view bytes) -> PdfResult<bool> {
    ++runs;
    const int level = std::stoi(std::string(bytes));
    bool all = true;
    for (int i = 0; i < fan_out; ++i) {
      auto verdict = catalog_features::judge_nested(budget, std::to_string(level + 1), judge);
      // An error is passed up at once rather than counted as a non-conforming verdict.
      if (!verdict) return verdict;
      all = all && *verdict;
    }
    return all;
  };
  for (int i = 0; i < fan_out; ++i) {
    auto verdict = catalog_features::judge_nested(budget, "1", judge);
    ASSERT_TRUE(verdict);
    EXPECT_FALSE(*verdict);  // the fourth level is too deep
  }
  // Across 50 top-level calls with 50 copies at each level, each level's bytes are judged once, so
  // the run count equals the nesting limit.
  EXPECT_EQ(runs, static_cast<int>(kMaxEmbeddedPdfNesting));

  // An error is not remembered as a verdict, and leaves no nesting behind.
  WorkBudget failing;
  int attempts = 0;
  EmbeddedPdfJudge limit = [&](std::string_view) -> PdfResult<bool> {
    ++attempts;
    return pdf_reader::unexpected(PdfError::form_invocation_limit(1));
  };
  // Both calls fail and the judge runs twice, so a failed run is not stored as a verdict.
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(catalog_features::judge_nested(failing, "x", limit));
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(failing.nesting_depth(), 0u);
}

}  // namespace
}  // namespace lorvex
