/*
 * Tests the inspections of interactive PDF content (actions, annotations, forms, rich-text
 * contents and structure-tree lookup) on small documents assembled in memory from numbered object
 * bodies. Each `Doc` turns a map of object number to body into a file, loads it, resolves catalog
 * object 1, collects its pages and builds the shared `ValidationState`. The inspection is then run
 * over that state, and some tests also pass a `StructureLookup` built from the same source,
 * catalog dictionary and limits. The resulting summary is placed in an `InspectionSummary` and run
 * through selected rows of the rule registry under one profile. Tests compare either raw summary
 * lists (sizes, first description, first object id) or the ordered rule ids that fail.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/rule_registry.hpp"
#include "interactive/actions.hpp"
#include "interactive/annotations.hpp"
#include "interactive/forms.hpp"
#include "interactive/rich_text.hpp"
#include "interactive/structure_lookup.hpp"
#include "model/catalog.hpp"
#include "model/page_tree.hpp"
#include "model/shared_state.hpp"
#include "pdf_builder.hpp"

namespace lorvex {
namespace {

using testing::PdfBuilder;

// A stream object body for Doc.
std::string stream_body(const std::string& entries, const std::string& data) {
  // Writes the stream dictionary, the keyword lines and the data. /Length is always the byte count
  // of `data`, so `stream_body("", "<a/>")` gives `<<  /Length 4 >>` and empty data gives `/Length
  // 0`.
  return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// A loaded document with its pages and the shared state of one validation.
// Object 1 is the catalog.
struct Doc {
  // Starts from an empty source, because the loaded document is only assigned in the constructor
  // body after the file has been built.
  SourceDocument source{SourceDocument::Parts{}};
  // Copied from the constructor argument. It serves catalog resolution, page collection, the
  // validation state and every `StructureLookup` the helpers build from this `Doc`.
  SafetyLimits limits;
  std::vector<PageEntry> pages;
  // Empty until the constructor resolves it; helpers reach the catalog dictionary through it.
  std::optional<Catalog> catalog;
  // Held by pointer so that it can be created last, once `source` and `pages` hold their final
  // values.
  std::unique_ptr<ValidationState> state;

  // Each map key becomes an object number written with its body, and the trailer always points
  // /Root at object 1, so every object map must put the catalog there. Problems while loading are
  // recorded as non-fatal expectations and construction continues.
  explicit Doc(const std::map<uint32_t, std::string>& objects, SafetyLimits given = {}) : limits(given) {
    PdfBuilder builder;
    for (const auto& [number, body] : objects) builder.object(number, body);
    auto loaded = SourceDocument::load(builder.trailer("/Root 1 0 R").build());
    EXPECT_TRUE(loaded.has_value());
    source = std::move(*loaded);
    // Both the result and the value it carries must be true for the catalog to count as found.
    auto found = resolve_catalog(source, limits.max_reference_depth);
    EXPECT_TRUE(found && *found);
    catalog = *found;
    // Pages are collected from the catalog dictionary under the same limits; if collection fails,
    // `pages` stays empty.
    auto collected = collect_pages(source, *catalog->dictionary, limits);
    EXPECT_TRUE(collected.has_value());
    if (collected) pages = std::move(*collected);
    // Built after the pages because it takes the loaded source, the page list and the limits.
    state = std::make_unique<ValidationState>(source, pages, limits);
  }
};

// A one-page document: catalog 1 (with `catalog_entries`), pages 2, page 3
// (with `page_entries`), plus `extra`.
std::map<uint32_t, std::string> one_page(const std::string& catalog_entries, const std::string& page_entries,
                                         std::map<uint32_t, std::string> extra = {}) {
  // Objects 1, 2 and 3 are always overwritten here, so any entries `extra` had at those numbers
  // are lost.
  extra[1] = "<< /Type /Catalog /Pages 2 0 R " + catalog_entries + " >>";
  extra[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
  // The 600 by 800 media box is what the trapnet cases measure against: a rectangle starting at x
  // 700 lies outside it, while one starting at x 600 touches its edge.
  extra[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] " + page_entries + " >>";
  return extra;
}

// The rules of each group, in table order.
const std::vector<std::string_view> kPdfaAnnotationRules{
    "PDFA1B-ANNOTATION-SUBTYPE-001",       "PDFA1B-ANNOTATION-OPACITY-001",
    "PDFA1B-ANNOTATION-FLAGS-001",         "PDFA1B-ANNOTATION-FLAGS-PRESENT-001",
    "PDFA1B-ANNOTATION-AP-REQUIRED-001",   "PDFA1B-ANNOTATION-AP-ENTRIES-001",
    "PDFA1B-WIDGET-BUTTON-APPEARANCE-001", "PDFA1B-ANNOTATION-NORMAL-APPEARANCE-001",
    "PDFA1B-ANNOTATION-COLOR-001",         "PDFA4-3D-STREAM-SUBTYPE-001"};
// `check_rules` visits rules in the order of these lists, so every expected id list in the tables
// below follows this order.
const std::vector<std::string_view> kPdfaActionRules{
    "PDFA1B-WIDGET-ACTION-001",         "PDFA1B-WIDGET-ADDITIONAL-ACTIONS-001",  "PDFA1B-ACTION-TYPE-001",
    "PDFA1B-NAMED-ACTION-001",          "PDFA1B-FIELD-ADDITIONAL-ACTIONS-001",   "PDFA1B-CATALOG-ADDITIONAL-ACTIONS-001",
    "PDFA1B-PAGE-ADDITIONAL-ACTIONS-001"};
// Only the /NeedAppearances rule and the widget-appearance rule are run over form summaries in the
// PDF/A table.
const std::vector<std::string_view> kPdfaFormRules{"PDFA1B-ACROFORM-NEED-APPEARANCES-001",
                                                   "PDFA1B-WIDGET-APPEARANCE-001"};
// `PDFUA1-PAGE-TABS-001` sits in this group, so the page /Tabs entry is checked together with the
// annotations of that page.
const std::vector<std::string_view> kPdfuaAnnotationRules{
    "PDFUA1-ANNOTATION-ANNOT-TAG-001", "PDFUA1-LINK-LINK-TAG-001",      "PDFUA1-LINK-CONTENTS-001",
    "PDFUA1-ANNOTATION-CONTENTS-ALT-001", "PDFUA1-TRAPNET-ANNOTATION-001", "PDFUA1-PRINTER-MARK-ARTIFACT-001",
    "PDFUA1-PAGE-TABS-001"};
// The field-label rule and the Form-tag rule are expected in this order whenever both fail.
const std::vector<std::string_view> kPdfuaFormFieldRules{"PDFUA1-FORM-FIELD-TU-ALT-001", "PDFUA1-WIDGET-FORM-TAG-001"};
// Both media-clip rules read only the action summary.
const std::vector<std::string_view> kPdfuaMediaClipRules{"PDFUA1-MEDIA-CLIP-CT-001", "PDFUA1-MEDIA-CLIP-ALT-001"};

// The failures of the rules `rules` that apply to `profile`, run in that
// order over `summary`; the output intent is `document`'s.
ValidationFailures check_rules(const InspectionSummary& summary, ValidationProfile profile,
                               const std::vector<std::string_view>& rules,
                               const PdfDocument& document = PdfDocument{}) {
  // The rules read the document (used here only for its output intents), the summary and the
  // profile from this bundle.
  const RuleInputs inputs{document, summary, profile};
  ValidationFailures failures;
  // The requested rule is the outer loop and the whole registry the inner one, so failures follow
  // the order of `rules`. A requested id that is absent from the registry, or not enabled for
  // `profile`, simply adds nothing.
  for (std::string_view rule : rules)
    for (const RuleRow& row : rule_registry()) {
      if (row.id != rule || !row.profiles.contains(profile)) continue;
      // Every row writes into the same `failures` through a sink that stamps the row's id and
      // category on what it reports.
      RuleSink sink(row.id, row.category, failures);
      row.check(inputs, sink);
    }
  return failures;
}

// The identifiers of those failures.
std::vector<std::string> run_rules(const InspectionSummary& summary, ValidationProfile profile,
                                   const std::vector<std::string_view>& rules,
                                   const PdfDocument& document = PdfDocument{}) {
  // Keeps only the ids. Each failing rule appears once even when it counted several findings, as
  // the widget test shows (one entry, three failed checks).
  const ValidationFailures failures = check_rules(summary, profile, rules, document);
  std::vector<std::string> ids;
  for (const auto& f : failures.entries()) ids.push_back(f.rule_id);
  return ids;
}

// Every reference in these object bodies is written `N 0 R`, so expected object ids always use
// generation 0.
PdfObjectId id(uint32_t number) { return PdfObjectId{number, 0}; }

// ---------------------------------------------------------------------------
// Actions.

ActionSummary inspect_actions(Doc& doc) {
  // Inspection reads the shared state and the optional catalog; it takes no profile, so one
  // summary can be checked under several profiles.
  auto summary = actions::inspect(*doc.state, doc.catalog);
  // The error message is streamed only when the inspection failed.
  EXPECT_TRUE(summary.has_value()) << (summary ? "" : summary.error().message());
  // An empty summary is returned on error, so the calling test still runs its rule checks and
  // reports the mismatch there.
  return summary ? std::move(*summary) : ActionSummary{};
}

// Each case is a full document plus a profile, and `want` is the ordered list of failing action
// rules under that profile.
TEST(Actions, RuleTableByProfile) {
  struct Case {
    const char* name;
    std::map<uint32_t, std::string> objects;
    ValidationProfile profile;
    std::vector<std::string> want;  // rule ids in order
  };
  // Widget 4 carries /A and widgets 5 and 6 carry /AA. PDF/A-1 reports the two in separate rules,
  // while PDF/A-2 reports all three under the widget /A rule.
  const auto widgets = one_page("", "/Annots [4 0 R 5 0 R 6 0 R]",
                                {{4, "<< /Subtype /Widget /A << /S /URI >> >>"},
                                 {5, "<< /Subtype /Widget /AA << >> >>"},
                                 {6, "<< /Subtype /Widget /AA << >> >>"}});
  // GoToE is rejected under PDF/A-1 and accepted under PDF/A-2.
  const auto gotoe = one_page("/OpenAction << /S /GoToE >>", "");
  // A named action passes with /N NextPage and fails with /N Print, as the next case shows.
  const auto named_ok = one_page("/OpenAction << /S /Named /N /NextPage >>", "");
  const auto named_bad = one_page("/OpenAction << /S /Named /N /Print >>", "");
  // Page /AA is not reported under PDF/A-1 but is under PDF/A-3a.
  const auto page_aa = one_page("", "/AA << /O << /S /GoTo >> >>");
  // One /AA entry on the catalog fails twice: for the forbidden JavaScript type and for the
  // catalog having /AA at all.
  const auto catalog_aa = one_page("/AA << /WC << /S /JavaScript >> >>", "");
  const Case cases[] = {
      {"widgets A-1", widgets, ValidationProfile::PdfA1b,
       {"PDFA1B-WIDGET-ACTION-001", "PDFA1B-WIDGET-ADDITIONAL-ACTIONS-001"}},
      {"widgets A-2", widgets, ValidationProfile::PdfA2b, {"PDFA1B-WIDGET-ACTION-001"}},
      {"GoToE A-1", gotoe, ValidationProfile::PdfA1b, {"PDFA1B-ACTION-TYPE-001"}},
      {"GoToE A-2", gotoe, ValidationProfile::PdfA2b, {}},
      {"named NextPage", named_ok, ValidationProfile::PdfA1b, {}},
      {"named Print", named_bad, ValidationProfile::PdfA2b, {"PDFA1B-NAMED-ACTION-001"}},
      {"page AA A-1", page_aa, ValidationProfile::PdfA1b, {}},
      {"page AA A-3", page_aa, ValidationProfile::PdfA3a, {"PDFA1B-PAGE-ADDITIONAL-ACTIONS-001"}},
      {"catalog AA", catalog_aa, ValidationProfile::PdfA1b,
       {"PDFA1B-ACTION-TYPE-001", "PDFA1B-CATALOG-ADDITIONAL-ACTIONS-001"}},
  };
  // Each case builds its own document, so cases share no visited sets, caches or limits.
  for (const auto& c : cases) {
    Doc doc(c.objects);
    InspectionSummary summary;
    summary.actions = inspect_actions(doc);
    EXPECT_EQ(run_rules(summary, c.profile, kPdfaActionRules), c.want) << c.name;
  }
}

// PDF/A-4 names the forbidden action types, allows widget /AA and limits
// the catalog's, pages' and non-widget annotations' /AA to six triggers.
TEST(Actions, PdfA4RuleTable) {
  using P = ValidationProfile;
  // Same shape as the table above; the three strings that follow give short names to the ids that
  // recur.
  struct Case {
    const char* name;
    std::map<uint32_t, std::string> objects;
    P profile;
    std::vector<std::string> want;
  };
  const std::string type = "PDFA1B-ACTION-TYPE-001";
  const std::string catalog_aa = "PDFA1B-CATALOG-ADDITIONAL-ACTIONS-001";
  const std::string page_aa = "PDFA1B-PAGE-ADDITIONAL-ACTIONS-001";
  // Widget /A still fails under PDF/A-4, while widget 5 with /AA adds nothing.
  const auto widgets = one_page("", "/Annots [4 0 R 5 0 R]",
                                {{4, "<< /Subtype /Widget /A << /S /URI >> >>"},
                                 {5, "<< /Subtype /Widget /AA << /PO << /S /GoTo >> >> >>"}});
  // JavaScript in /OpenAction passes under PDF/A-4 but is a forbidden type under PDF/A-2.
  const auto javascript = one_page("/OpenAction << /S /JavaScript >>", "");
  const auto launch = one_page("/OpenAction << /S /Launch >>", "");
  // SetOCGState fails under PDF/A-4 and PDF/A-4f and passes only under PDF/A-4e.
  const auto layers = one_page("/OpenAction << /S /SetOCGState >>", "");
  // An action with /D and no /S passes under PDF/A-4 but counts as a missing /S under PDF/A-2.
  const auto no_type = one_page("/OpenAction << /D [3 0 R /Fit] >>", "");
  // Catalog triggers /E and /Bl pass under PDF/A-4; /WC in the next object map does not.
  const auto catalog_basic = one_page("/AA << /E << /S /GoTo >> /Bl << /S /GoTo >> >>", "");
  const auto catalog_close = one_page("/AA << /WC << /S /JavaScript >> >>", "");
  // The /X trigger itself is accepted on a page, so only the Launch action type is reported.
  const auto page_exit = one_page("", "/AA << /X << /S /Launch >> >>");
  const auto page_open = one_page("", "/AA << /O << /S /GoTo >> >>");
  // Two link annotations with /AA: under PDF/A-4 their /PO and /Fo triggers are reported through
  // the page /AA rule, and under PDF/A-2 nothing is reported.
  const auto annotations = one_page("", "/Annots [4 0 R 5 0 R]",
                                    {{4, "<< /Subtype /Link /AA << /PO << /S /GoTo >> >> >>"},
                                     {5, "<< /Subtype /Link /AA << /Fo << /S /GoTo >> >> >>"}});
  const Case cases[] = {
      {"widgets A-4", widgets, P::PdfA4, {"PDFA1B-WIDGET-ACTION-001"}},
      {"JavaScript A-4", javascript, P::PdfA4, {}},
      {"JavaScript A-2", javascript, P::PdfA2b, {type}},
      {"Launch A-4e", launch, P::PdfA4e, {type}},
      {"SetOCGState A-4", layers, P::PdfA4, {type}},
      {"SetOCGState A-4f", layers, P::PdfA4f, {type}},
      {"SetOCGState A-4e", layers, P::PdfA4e, {}},
      {"no /S A-4", no_type, P::PdfA4, {}},
      {"no /S A-2", no_type, P::PdfA2b, {type}},
      {"catalog E, Bl A-4", catalog_basic, P::PdfA4, {}},
      {"catalog E, Bl A-2", catalog_basic, P::PdfA2b, {catalog_aa}},
      {"catalog WC A-4", catalog_close, P::PdfA4, {catalog_aa}},
      {"page X with Launch A-4", page_exit, P::PdfA4, {type}},
      {"page O A-4f", page_open, P::PdfA4f, {page_aa}},
      {"annotation PO A-4", annotations, P::PdfA4, {page_aa}},
      {"annotation PO A-2", annotations, P::PdfA2b, {}},
  };
  for (const auto& c : cases) {
    Doc doc(c.objects);
    InspectionSummary summary;
    summary.actions = inspect_actions(doc);
    EXPECT_EQ(run_rules(summary, c.profile, kPdfaActionRules), c.want) << c.name;
  }
}

// Checks how findings from one summary become failure entries and counts under two profiles.
TEST(Actions, WidgetListsJoinUnderPdfA2AndCountEveryFinding) {
  Doc doc(one_page("", "/Annots [4 0 R 5 0 R 6 0 R]",
                   {{4, "<< /Subtype /Widget /A << /S /URI >> >>"},
                    {5, "<< /Subtype /Widget /AA << >> >>"},
                    {6, "<< /Subtype /Widget /AA << >> >>"}}));
  InspectionSummary summary;
  summary.actions = inspect_actions(doc);
  ValidationFailures a2 = check_rules(summary, ValidationProfile::PdfA2b, kPdfaActionRules);
  ASSERT_EQ(a2.entries().size(), 1u);
  // The message is that of the first finding in walk order: the /A on widget 4, which is
  // annotation 0.
  EXPECT_EQ(a2.entries()[0].message, "annotation 0 on page 1 is a Widget containing /A");
  EXPECT_EQ(a2.entries()[0].object_id, std::nullopt);  // the findings disagree
  // Three findings were folded into the single entry, and each of them still counts as a failed
  // check.
  EXPECT_EQ(a2.failed_checks(), 3u);
  ValidationFailures a1 = check_rules(summary, ValidationProfile::PdfA1b, kPdfaActionRules);
  // Under PDF/A-1 the /A finding and the two /AA findings go to separate rules, giving 1 + 2 = 3
  // failed checks over two entries.
  ASSERT_EQ(a1.entries().size(), 2u);
  // The /A rule has a single finding, so its entry keeps that finding's object.
  EXPECT_EQ(a1.entries()[0].object_id, id(4));
  // The /AA entry takes its message from widget 5, the first of its two findings.
  EXPECT_EQ(a1.entries()[1].message, "annotation 1 on page 1 is a Widget containing /AA");
  EXPECT_EQ(a1.failed_checks(), 3u);
}

TEST(Actions, SubjectsAndOrderFollowTheWalk) {
  // Catalog, outline, pages, fields; an action shared by two annotations is
  // inspected once, under the first; a kid without /T is a widget.
  Doc doc(one_page("/OpenAction 9 0 R /Outlines 10 0 R /AcroForm << /Fields [12 0 R] >>",
                   "/Annots [4 0 R 5 0 R]",
                   {{4, "<< /Subtype /Link /A 8 0 R >>"},
                    {5, "<< /Subtype /Link /A 8 0 R >>"},
                    {8, "<< /S /Launch >>"},
                    {9, "<< /S /JavaScript /Next [<< /S /GoTo >> << /S /Hide >>] >>"},
                    {10, "<< /First 11 0 R >>"},
                    {11, "<< /A << /S /ImportData >> >>"},
                    {12, "<< /T (f) /Kids [13 0 R 14 0 R] /AA << /K << /S /SetOCGState >> >> >>"},
                    {13, "<< /AA << /K << /S /Movie >> >> >>"},
                    {14, "<< /T (g) /AA << >> >>"}}));
  // The catalog is walked first, so the first invalid action is /OpenAction 9, and the mixed
  // subjects that follow make the list not uniform.
  ActionSummary summary = inspect_actions(doc);
  ASSERT_EQ(summary.invalid_action_types.size(), 5u);
  EXPECT_EQ(summary.invalid_action_types.front_description(), "catalog /OpenAction has a missing or forbidden /S");
  EXPECT_FALSE(summary.invalid_action_types.uniform());
  // The outline item itself is recorded, with the object of item 11 rather than of its action.
  EXPECT_EQ(summary.outline_entries.front_description(), "outline item is an outline entry");
  EXPECT_EQ(summary.outline_entries.front_object_id(), id(11));
  // Fields 12 and 14 are counted. Kid 13 has no /T, so it is a widget, and its /AA is not a field
  // finding.
  ASSERT_EQ(summary.fields_with_additional_actions.size(), 2u);
  EXPECT_EQ(summary.fields_with_additional_actions.front_description(), "AcroForm field 0 contains /AA");

  // Per-list subjects, checked one list at a time.
  struct Probe {
    const char* objects_catalog;
    const char* want;
  };
  // The subjects show the naming scheme: a dictionary /Next is named `/Next`, an array entry by
  // its index, an /AA entry by its trigger key, outline nesting as `sibling` and `child`, and
  // field nesting as `field 0 child 0`.
  const Probe probes[] = {
      {"/OpenAction << /S /GoTo /Next << /S /JavaScript >> >>", "catalog /OpenAction /Next has a missing or forbidden /S"},
      {"/OpenAction << /S /GoTo /Next [<< /S /GoTo >> << /S /Hide >>] >>",
       "catalog /OpenAction /Next[1] has a missing or forbidden /S"},
      {"/AA << /DP << /S /Sound >> >>", "catalog /AA /DP has a missing or forbidden /S"},
      {"/Outlines << /First << /Next << /First << /A << /S /Hide >> >> >> >> >>",
       "outline item sibling child /A has a missing or forbidden /S"},
      {"/AcroForm << /Fields [<< /T (a) /Kids [<< /T (b) /AA << /V << >> >> >>] >>] >>",
       "AcroForm field 0 child 0 /AA /V has a missing or forbidden /S"},
  };
  for (const auto& p : probes) {
    // Each probe gets only catalog entries, so the first invalid action always comes from the
    // probed path.
    Doc probe(one_page(p.objects_catalog, ""));
    ActionSummary s = inspect_actions(probe);
    EXPECT_EQ(s.invalid_action_types.front_description(), p.want) << p.objects_catalog;
  }
}

TEST(Actions, OutlinesWalkSiblingsWithoutDepthAndEndLoops) {
  // 300 top-level items: siblings do not nest.
  std::map<uint32_t, std::string> objects = one_page("/Outlines 4 0 R", "", {{4, "<< /First 10 0 R >>"}});
  // Items 10 to 309 are chained by /Next, and the last one points back to item 10, closing a loop.
  for (uint32_t i = 0; i < 300; ++i)
    objects[10 + i] = i + 1 < 300 ? "<< /Next " + std::to_string(11 + i) + " 0 R >>" : "<< /Next 10 0 R >>";
  {
    Doc doc(objects);
    ActionSummary summary = inspect_actions(doc);
    // All 300 items are recorded, and the walk stops where the loop returns to item 10 instead of
    // failing.
    EXPECT_EQ(summary.outline_entries.size(), 300u);  // the loop back to the first item ends the walk
    EXPECT_EQ(summary.outline_entries.front_description(), "outline item is an outline entry");
  }
  {
    // Loaded with the default limits; the walk then counts 300 items over 299.
    Doc doc(objects);
    // The limit is lowered after loading, and the test expects the walk to see it: counting 300
    // items against a cap of 299 must fail.
    doc.limits.max_object_count = 299;
    auto summary = actions::inspect(*doc.state, doc.catalog);
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error().kind(), PdfError::Kind::TooManyObjects);
  }
  // Nesting through /First beyond the depth limit ends the walk.
  std::map<uint32_t, std::string> nested = one_page("/Outlines 4 0 R", "", {{4, "<< /First 10 0 R >>"}});
  // Objects 10 to 21 each nest the next one through /First, and object 22 ends the chain, so the
  // outline is 13 levels deep against a limit of 10.
  for (uint32_t i = 0; i < 12; ++i) nested[10 + i] = "<< /First " + std::to_string(11 + i) + " 0 R >>";
  nested[22] = "<< >>";
  SafetyLimits shallow;
  shallow.max_reference_depth = 10;
  Doc deep(nested, shallow);
  auto summary = actions::inspect(*deep.state, deep.catalog);
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().kind(), PdfError::Kind::ReferenceDepth);
}

TEST(Actions, LongSiblingChainsGetShortSubjects) {
  // 401 top-level items (objects 10 to 410), each with a Launch action, are chained only by /Next.
  std::map<uint32_t, std::string> objects = one_page("/Outlines 4 0 R", "", {{4, "<< /First 10 0 R >>"}});
  for (uint32_t i = 0; i < 400; ++i)
    objects[10 + i] = "<< /Next " + std::to_string(11 + i) + " 0 R /A << /S /Launch >> >>";
  objects[410] = "<< /A << /S /Launch >> >>";
  Doc doc(objects);
  ActionSummary summary = inspect_actions(doc);
  // Sibling length does not count as depth, so the walk reaches the end with the default limits
  // and records one entry and one invalid action per item.
  EXPECT_EQ(summary.outline_entries.size(), 401u);
  EXPECT_EQ(summary.invalid_action_types.size(), 401u);
}

TEST(Actions, NextChainOverTheDepthLimitIsAnError) {
  // `length` GoTo actions chained by /Next (a dictionary, or an array of
  // one), then `last`.
  auto chain = [](uint32_t length, const std::string& open, const std::string& close, const std::string& last) {
    std::map<uint32_t, std::string> objects = one_page("/OpenAction 10 0 R", "");
    for (uint32_t i = 0; i < length; ++i)
      objects[10 + i] = "<< /S /GoTo /Next " + open + std::to_string(11 + i) + " 0 R" + close + " >>";
    objects[10 + length] = last;
    return objects;
  };
  SafetyLimits limits;
  limits.max_reference_depth = 10;
  // Twenty chained actions exceed the depth limit of 10, so the inspection fails instead of
  // truncating the chain.
  Doc doc(chain(20, "", "", "<< /S /GoTo >>"), limits);
  auto summary = actions::inspect(*doc.state, doc.catalog);
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().kind(), PdfError::Kind::ReferenceDepth);
  // Past 256 /Next steps an action is named by its step count.
  SafetyLimits deep;
  deep.max_reference_depth = 1000;
  // Three hundred array-wrapped steps end in a Launch. Its subject is `/Next step 300[0]`: 300
  // steps taken, then index 0 of the one-element array.
  Doc long_chain(chain(300, "[", "]", "<< /S /Launch >>"), deep);
  EXPECT_EQ(inspect_actions(long_chain).invalid_action_types.front_description(),
            "catalog /OpenAction /Next step 300[0] has a missing or forbidden /S");
  // A chain that loops back is inspected once per action.
  Doc looped(one_page("/OpenAction 10 0 R", "", {{10, "<< /S /GoTo /Next 11 0 R >>"}, {11, "<< /S /URI /Next 10 0 R >>"}}));
  EXPECT_TRUE(actions::inspect(*looped.state, looped.catalog));
}

TEST(Actions, FieldKidsCycleEndsAtVisitedFields) {
  // Fields 5 and 6 are each other's kids. Each is counted once and the walk stops when it reaches
  // an already visited field.
  Doc doc(one_page("/AcroForm << /Fields [5 0 R] >>", "",
                   {{5, "<< /T (a) /Kids [6 0 R] /AA << >> >>"}, {6, "<< /T (b) /Kids [5 0 R] /AA << >> >>"}}));
  ActionSummary summary = inspect_actions(doc);
  EXPECT_EQ(summary.fields_with_additional_actions.size(), 2u);
}

TEST(Actions, FanOutWalksAreBoundedAndKeepTheirSubjects) {
  // Every action lists every action through one shared /Next array, and
  // every field every field through one shared /Kids array: each is
  // walked once, under the subject of its first reach.
  std::map<uint32_t, std::string> shared = one_page("/OpenAction 10 0 R /AcroForm << /Fields [100 0 R] >>", "");
  std::string actions, fields;
  for (uint32_t i = 0; i < 50; ++i) {
    actions += std::to_string(10 + i) + " 0 R ";
    fields += std::to_string(100 + i) + " 0 R ";
    shared[10 + i] = "<< /S /JavaScript /Next 9 0 R >>";
    shared[100 + i] = "<< /T (f) /Kids 8 0 R /AA << /K " + std::to_string(10 + i) + " 0 R >> >>";
  }
  shared[9] = "[" + actions + "]";
  shared[8] = "[" + fields + "]";
  {
    Doc doc(shared);
    ActionSummary summary = inspect_actions(doc);
    // Each indirect action is inspected once, first through /OpenAction, so the 50 JavaScript
    // findings keep the catalog subject and the field /K triggers add none.
    EXPECT_EQ(summary.invalid_action_types.size(), 50u);
    EXPECT_EQ(summary.invalid_action_types.front_description(), "catalog /OpenAction has a missing or forbidden /S");
    EXPECT_EQ(summary.fields_with_additional_actions.size(), 50u);
    EXPECT_EQ(summary.fields_with_additional_actions.front_description(), "AcroForm field 0 contains /AA");
  }

  // Direct actions and fields are walked each time they are reached: two
  // in each of 40 chained arrays make 2^40 paths, which the object count
  // bounds.
  auto doubling = [](const std::string& catalog, const std::string& item) {
    std::map<uint32_t, std::string> objects = one_page(catalog, "");
    for (uint32_t level = 0; level < 40; ++level) {
      const std::string next = std::to_string(201 + level) + " 0 R";
      objects[200 + level] = "[" + item + next + " >> " + item + next + " >>]";
    }
    objects[240] = "[]";
    return objects;
  };
  // One variant chains actions through /Next and the other chains fields through /Kids; both must
  // end with TooManyObjects.
  for (const auto& objects : {doubling("/OpenAction << /S /GoTo /Next 200 0 R >>", "<< /S /GoTo /Next "),
                              doubling("/AcroForm << /Fields 200 0 R >>", "<< /T (f) /Kids ")}) {
    Doc doc(objects);
    auto summary = actions::inspect(*doc.state, doc.catalog);
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error().kind(), PdfError::Kind::TooManyObjects);
  }

}

TEST(Actions, MediaClipsAndFileSpecifications) {
  // Screen annotation 4 renders through a selector holding two media renditions with clips 8 and
  // 9. Clip 9 lacks /CT, and its /Alt has a language but no text. Link 5 points to file
  // specification 10, which has /EF.
  Doc doc(one_page(
      "", "/Annots [4 0 R 5 0 R]",
      {{4, "<< /Subtype /Screen /A << /S /Rendition /R << /S /SR /R [<< /S /MR /C 8 0 R >> << /S /MR /C 9 0 R >>] >> >> >>"},
       {5, "<< /Subtype /Link /A << /S /GoToR /F 10 0 R >> >>"},
       {8, "<< /S /MCD /CT (video/mp4) /Alt [(en) (A clip)] >>"},
       {9, "<< /S /MCD /Alt [(en)] >>"},
       {10, "<< /Type /Filespec /F (a.pdf) /EF << /F 11 0 R >> >>"},
       {11, "<< >>"}}));
  ActionSummary summary = inspect_actions(doc);
  ASSERT_EQ(summary.media_clips_missing_ct.size(), 1u);
  EXPECT_EQ(summary.media_clips_missing_ct.front_description(), "annotation 0 on page 1 /A media clip is missing /CT");
  // The finding names the clip object, not the annotation that reached it.
  EXPECT_EQ(summary.media_clips_missing_ct.front_object_id(), id(9));
  EXPECT_EQ(summary.media_clips_missing_alt.size(), 1u);
  ASSERT_EQ(summary.file_specs_with_embedded_files.size(), 1u);
  EXPECT_EQ(summary.file_specs_with_embedded_files.front_description(),
            "annotation 1 on page 1 /A /F contains an EF entry");
  EXPECT_EQ(summary.file_specs_missing_f_or_uf.front_description(),
            "annotation 1 on page 1 /A /F embedded-file specification is missing /F or /UF");
  EXPECT_EQ(summary.file_specs_missing_or_empty_f_or_uf.front_object_id(), id(10));
  InspectionSummary all;
  all.actions = summary;
  // With both clip lists non-empty, both media-clip rules fail, in table order.
  EXPECT_EQ(run_rules(all, ValidationProfile::PdfUa1, kPdfuaMediaClipRules),
            (std::vector<std::string>{"PDFUA1-MEDIA-CLIP-CT-001", "PDFUA1-MEDIA-CLIP-ALT-001"}));
}

// /Alt is read as language and text pairs, and a clip passes only if some pair has a non-empty
// text string. An empty language is accepted, a name in place of a text string counts as missing,
// and a string that is not an array fails.
TEST(Actions, MediaClipAltNeedsOneNonEmptyText) {
  struct Case {
    const char* alt;
    bool reported;
  };
  const Case cases[] = {
      {"[(en) (A clip)]", false},
      {"[() (A clip)]", false},  // the default language
      {"[(en) () (de) (Ein Clip)]", false},
      {"[(en) ()]", true},
      {"[(en) () (de) ()]", true},
      {"[(en)]", true},
      {"[(en) /Clip]", true},
      {"(A clip)", true},
      {"[]", true},
  };
  for (const Case& c : cases) {
    Doc doc(one_page("", "/Annots [<< /Subtype /Screen /A << /S /Rendition /R << /S /MR /C 8 0 R >> >> >>]",
                     {{8, std::string("<< /S /MCD /CT (video/mp4) /Alt ") + c.alt + " >>"}}));
    ActionSummary summary = inspect_actions(doc);
    EXPECT_EQ(!summary.media_clips_missing_alt.empty(), c.reported) << c.alt;
  }
}

// ---------------------------------------------------------------------------
// Annotations.

AnnotationSummary inspect_annotations(Doc& doc, ValidationProfile profile, bool catalog_has_lang = false) {
  // A fresh lookup is built on every call, from the same source, catalog dictionary and limits as
  // the state.
  StructureLookup lookup(doc.source, doc.catalog->dictionary, doc.limits);
  // The profile decides what the inspection collects through `AnnotationNeeds`; `catalog_has_lang`
  // stands for a catalog /Lang in the language checks.
  auto summary = annotations::inspect(*doc.state, AnnotationNeeds::for_profile(profile), catalog_has_lang, lookup);
  EXPECT_TRUE(summary.has_value()) << (summary ? "" : summary.error().message());
  return summary ? std::move(*summary) : AnnotationSummary{};
}

// A document whose PDF/A output intent has a profile of colour space
// `output`; none without one.
PdfDocument with_output_intent(const std::optional<std::string>& output) {
  // With `output` empty, the returned document has no output intents at all.
  PdfDocument document;
  if (!output) return document;
  OutputIntentSummary intent;
  intent.is_dictionary_based = true;
  intent.subtype = "GTS_PDFA1";
  intent.dest_output_profile_is_stream = true;
  // Only the second header field varies. Colour-space values are four characters, so RGB is passed
  // as `"RGB "` with a trailing space.
  intent.dest_output_profile_header = IccHeader{"prtr", *output};
  document.output_intents_summary.entries.push_back(intent);
  return document;
}

std::vector<std::string> pdfa_annotation_rules(const std::string& annotation, ValidationProfile profile,
                                               std::optional<std::string> output = std::nullopt) {
  // Annotation 4 goes on the page, and object 5 is an empty stream for `/AP << /N 5 0 R >>` to
  // point at.
  Doc doc(one_page("", "/Annots [4 0 R]", {{4, annotation}, {5, stream_body("", "")}}));
  InspectionSummary summary;
  summary.annotations = inspect_annotations(doc, profile);
  return run_rules(summary, profile, kPdfaAnnotationRules, with_output_intent(output));
}

TEST(Annotations, PdfaRuleTable) {
  using P = ValidationProfile;
  // A normal appearance that is a stream, which meets the appearance rules unless a case adds
  // something else.
  const std::string ok_ap = "/AP << /N 5 0 R >>";
  struct Case {
    std::string annotation;
    P profile;
    std::vector<std::string> want;
  };
  const std::string flags = "PDFA1B-ANNOTATION-FLAGS-001";
  const std::string present = "PDFA1B-ANNOTATION-FLAGS-PRESENT-001";
  const std::string ap_required = "PDFA1B-ANNOTATION-AP-REQUIRED-001";
  // Findings worth noting: a Popup without /F passes PDF/A-2 but not PDF/A-1; a missing /F fails
  // the flags-present rule under PDF/A-2; a zero-area rectangle needs no /AP, while a 10 by 10
  // Square does under PDF/A-2; /F 6 and /F 0 fail; /F 260 (4 + 256) fails PDF/A-2 only; /CA
  // 0.99999999 counts as 1 while 0.5 fails PDF/A-1 only; /AP /D is an extra entry; and a
  // non-button /N that is a state dictionary, or an /AP that is not a dictionary, fails the
  // normal-appearance rule.
  const Case cases[] = {
      {"<< /Subtype /Popup /Rect [0 0 1 1] >>", P::PdfA2b, {}},
      {"<< /Subtype /Text /Rect [0 0 1 1] " + ok_ap + " >>", P::PdfA2b, {present}},
      {"<< /Subtype /Popup /Rect [0 0 1 1] >>", P::PdfA1b, {flags}},
      {"<< /Subtype /Link /F 4 /Rect [0 0 10 10] >>", P::PdfA2b, {}},
      {"<< /Subtype /Square /F 4 /Rect [5 5 5 5] >>", P::PdfA2b, {}},
      {"<< /Subtype /Square /F 4 /Rect [0 0 10 10] >>", P::PdfA2b, {ap_required}},
      {"<< /Subtype /Square /F 4 /Rect [0 0 10 10] >>", P::PdfA1b, {}},
      {"<< /Subtype /Text /F 4 " + ok_ap + " >>", P::PdfA2b, {}},
      {"<< /Subtype /Text /F 6 " + ok_ap + " >>", P::PdfA2b, {flags}},
      {"<< /Subtype /Text /F 0 " + ok_ap + " >>", P::PdfA3b, {flags}},
      {"<< /Subtype /Text /F 260 " + ok_ap + " >>", P::PdfA2b, {flags}},
      {"<< /Subtype /Text /F 260 " + ok_ap + " >>", P::PdfA1b, {}},
      {"<< /Subtype /Text /F 4 /CA 0.99999999 " + ok_ap + " >>", P::PdfA1b, {}},
      {"<< /Subtype /Text /F 4 /CA 0.5 " + ok_ap + " >>", P::PdfA1b, {"PDFA1B-ANNOTATION-OPACITY-001"}},
      {"<< /Subtype /Text /F 4 /CA 0.5 " + ok_ap + " >>", P::PdfA2b, {}},
      {"<< /Subtype /Polygon /F 4 " + ok_ap + " >>", P::PdfA1b, {"PDFA1B-ANNOTATION-SUBTYPE-001"}},
      {"<< /Subtype /Polygon /F 4 " + ok_ap + " >>", P::PdfA2b, {}},
      {"<< /Subtype /Movie /F 4 " + ok_ap + " >>", P::PdfA2b, {"PDFA1B-ANNOTATION-SUBTYPE-001"}},
      {"<< /F 4 " + ok_ap + " >>", P::PdfA2b, {"PDFA1B-ANNOTATION-SUBTYPE-001"}},
      {"<< /Subtype /Text /F 4 /AP << /N 5 0 R /D 5 0 R >> >>", P::PdfA2b, {"PDFA1B-ANNOTATION-AP-ENTRIES-001"}},
      {"<< /Subtype /Text /F 4 /AP << /N << /On 5 0 R >> >> >>", P::PdfA2b,
       {"PDFA1B-ANNOTATION-NORMAL-APPEARANCE-001"}},
      {"<< /Subtype /Text /F 4 /AP 7 >>", P::PdfA1b, {"PDFA1B-ANNOTATION-NORMAL-APPEARANCE-001"}},
      {"<< /Subtype /Widget /FT /Btn /F 4 /AP << /N << /On 5 0 R >> >> >>", P::PdfA2b, {}},
      {"<< /Subtype /Widget /Parent << /FT /Btn >> /F 4 " + ok_ap + " >>", P::PdfA2b,
       {"PDFA1B-WIDGET-BUTTON-APPEARANCE-001"}},
      {"<< /Subtype /Widget /FT /Btn /F 4 /AP << /N << >> >> >>", P::PdfA1b, {"PDFA1B-WIDGET-BUTTON-APPEARANCE-001"}},
      {"<< /Subtype /Text /F 4 /C [1 0 0] " + ok_ap + " >>", P::PdfA2b, {}},
  };
  // Each failure is labelled with the annotation body and the profile name.
  for (const auto& c : cases)
    EXPECT_EQ(pdfa_annotation_rules(c.annotation, c.profile), c.want) << c.annotation << " " << as_str(c.profile);
  // Colour entries depend on the output intent, for PDF/A-1 only.
  const std::string colored = "<< /Subtype /Text /F 4 /C [1 0 0] " + ok_ap + " >>";
  // A CMYK output intent and no output intent both make /C fail under PDF/A-1, and an RGB intent
  // lets it pass.
  EXPECT_EQ(pdfa_annotation_rules(colored, P::PdfA1b, "CMYK"), std::vector<std::string>{"PDFA1B-ANNOTATION-COLOR-001"});
  EXPECT_EQ(pdfa_annotation_rules(colored, P::PdfA1b), std::vector<std::string>{"PDFA1B-ANNOTATION-COLOR-001"});
  EXPECT_EQ(pdfa_annotation_rules(colored, P::PdfA1b, "RGB "), std::vector<std::string>{});
}

// The annotation types of each PDF/A-4 flavour, the Projection exemption
// from /AP and the 3D stream subtypes of PDF/A-4e.
TEST(Annotations, PdfA4FlavoursTable) {
  using P = ValidationProfile;
  const std::string ok_ap = "/AP << /N 5 0 R >>";
  const std::string subtype = "PDFA1B-ANNOTATION-SUBTYPE-001";
  const std::string three_d = "PDFA4-3D-STREAM-SUBTYPE-001";
  struct Case {
    std::string annotation;
    P profile;
    std::vector<std::string> want;
  };
  // A Projection with no /AP passes PDF/A-4; under PDF/A-2 it fails both for its subtype and for
  // the missing appearance.
  const std::string projection = "<< /Subtype /Projection /F 4 /Rect [0 0 10 10] >>";
  // Left unclosed so that each case can append a /3DD entry before the closing `>>`.
  const std::string model = "<< /Subtype /3D /F 4 " + ok_ap;
  // FileAttachment is allowed only in PDF/A-4f and RichMedia only in PDF/A-4e. A 3D annotation is
  // allowed only in PDF/A-4e, where its /3DD stream (direct or through a 3DRef) must be PRC
  // (object 6) and not VRML (object 7).
  const Case cases[] = {
      {projection, P::PdfA4, {}},
      {projection, P::PdfA2b, {subtype, "PDFA1B-ANNOTATION-AP-REQUIRED-001"}},
      {"<< /Subtype /Redact /F 4 " + ok_ap + " >>", P::PdfA4, {}},
      {"<< /Subtype /FileAttachment /F 4 " + ok_ap + " >>", P::PdfA4, {subtype}},
      {"<< /Subtype /FileAttachment /F 4 " + ok_ap + " >>", P::PdfA4e, {subtype}},
      {"<< /Subtype /FileAttachment /F 4 " + ok_ap + " >>", P::PdfA4f, {}},
      {"<< /Subtype /RichMedia /F 4 " + ok_ap + " >>", P::PdfA4e, {}},
      {"<< /Subtype /RichMedia /F 4 " + ok_ap + " >>", P::PdfA4f, {subtype}},
      {"<< /Subtype /Sound /F 4 " + ok_ap + " >>", P::PdfA4e, {subtype}},
      {"<< /F 4 " + ok_ap + " >>", P::PdfA4f, {subtype}},
      {model + " >>", P::PdfA4, {subtype}},
      {model + " >>", P::PdfA4e, {}},
      {model + " /3DD 6 0 R >>", P::PdfA4e, {}},
      {model + " /3DD 7 0 R >>", P::PdfA4e, {three_d}},
      {model + " /3DD << /Type /3DRef /3DD 7 0 R >> >>", P::PdfA4e, {three_d}},
      {model + " /3DD 7 0 R >>", P::PdfA4, {subtype}},
  };
  for (const auto& c : cases) {
    Doc doc(one_page("", "/Annots [4 0 R]",
                     {{4, c.annotation},
                      {5, stream_body("", "")},
                      {6, stream_body("/Type /3D /Subtype /PRC", "")},
                      {7, stream_body("/Type /3D /Subtype /VRML", "")}}));
    InspectionSummary summary;
    summary.annotations = inspect_annotations(doc, c.profile);
    EXPECT_EQ(run_rules(summary, c.profile, kPdfaAnnotationRules), c.want) << c.annotation << " " << as_str(c.profile);
  }
}

TEST(Annotations, OneFailureNamesTheFirstAndCountsAll) {
  // Page 3 has no annotations. Page 6 lists Square 7 twice and then a direct Circle, all 9 by 9
  // and without /AP.
  std::map<uint32_t, std::string> objects = {
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>"},
      {3, "<< /Type /Page /Parent 2 0 R >>"},
      {6, "<< /Type /Page /Parent 2 0 R /Annots [7 0 R 7 0 R << /Subtype /Circle /F 4 /Rect [0 0 9 9] >>] >>"},
      {7, "<< /Subtype /Square /F 4 /Rect [0 0 9 9] >>"}};
  Doc doc(objects);
  InspectionSummary summary;
  summary.annotations = inspect_annotations(doc, ValidationProfile::PdfA2b);
  ValidationFailures failures = check_rules(summary, ValidationProfile::PdfA2b, kPdfaAnnotationRules);
  ASSERT_EQ(failures.entries().size(), 1u);
  EXPECT_EQ(failures.entries()[0].rule_id, "PDFA1B-ANNOTATION-AP-REQUIRED-001");
  // The message names the first finding, annotation 0 on the second page; findings on two distinct
  // objects leave `object_id` empty.
  EXPECT_EQ(failures.entries()[0].message, "annotation 0 on page 2 has no required /AP appearance dictionary");
  EXPECT_EQ(failures.entries()[0].object_id, std::nullopt);
  // Annotation 7 counts once for each place it appears in /Annots, so 7, 7 and the Circle make
  // three.
  EXPECT_EQ(failures.failed_checks(), 3u);
}

// A tagged one-page document: annotation 4 (`annotation`, with
// /StructParent 0) inside structure element 10 (`element`), role map
// `role_map`.
std::map<uint32_t, std::string> tagged(const std::string& annotation, const std::string& element,
                                       const std::string& role_map = "<< >>", const std::string& catalog = "") {
  // The ParentTree maps key 0 to element 10, so only an annotation that carries /StructParent 0
  // reaches the element; the page always has /Tabs /S.
  return one_page("/StructTreeRoot 9 0 R " + catalog, "/Tabs /S /Annots [4 0 R]",
                  {{4, annotation},
                   {9, "<< /Type /StructTreeRoot /ParentTree << /Nums [0 10 0 R] >> /RoleMap " + role_map + " >>"},
                   {10, element}});
}

// `tagged`, with the annotation's element a NonStruct (10, /S `group`)
// whose parent is element 11, `<< /S /{outer} /Lang (en) >>`; with `outer`
// empty the NonStruct hangs from the structure tree root.
std::map<uint32_t, std::string> grouped(const std::string& annotation, const std::string& outer,
                                        const std::string& group = "/NonStruct", const std::string& role_map = "<< >>") {
  // With `outer` empty, the grouping element's parent is the tree root 9.
  const std::string parent = outer.empty() ? "9 0 R" : "11 0 R";
  auto objects = tagged(annotation, "<< /S " + group + " /P " + parent + " >>", role_map);
  // The enclosing element has /Lang (en) and element 10 as its kid, so it also supplies the
  // language.
  if (!outer.empty()) objects[11] = "<< /S /" + outer + " /P 9 0 R /K 10 0 R /Lang (en) >>";
  return objects;
}

std::vector<std::string> pdfua_rules(const std::map<uint32_t, std::string>& objects, bool catalog_has_lang = false) {
  Doc doc(objects);
  InspectionSummary summary;
  summary.annotations = inspect_annotations(doc, ValidationProfile::PdfUa1, catalog_has_lang);
  std::vector<std::string> ids = run_rules(summary, ValidationProfile::PdfUa1, kPdfuaAnnotationRules);
  // Contents-language findings have no rule in the list, so a marker id is appended after the rule
  // ids to let the table assert on them.
  if (!summary.annotations.contents_language_failures.empty()) ids.push_back("contents language");
  return ids;
}

TEST(Annotations, PdfuaRuleTable) {
  struct Case {
    const char* name;
    std::map<uint32_t, std::string> objects;
    std::vector<std::string> want;
    bool catalog_has_lang = false;
  };
  // A tagged link with /Contents: in a correct element it passes every rule.
  const std::string link_in = "<< /Subtype /Link /StructParent 0 /Rect [0 0 10 10] /Contents (Go) >>";
  // Points to note: the role map is followed MyLink to Ref to Link, but a loop A to B to A never
  // reaches Link; an element /Alt does not stand in for link /Contents; a hidden link is skipped;
  // an untagged Text annotation fails both tag and contents; a TrapNet is skipped when hidden or
  // outside the 600-wide media box but counts at x 600; and `catalog_has_lang` satisfies the
  // widget's /Contents language.
  const Case cases[] = {
      {"link in Link", tagged(link_in, "<< /S /Link /Lang (en) >>"), {}},
      {"link in role-mapped Link", tagged(link_in, "<< /S /MyLink /Lang (en) >>", "<< /MyLink /Ref /Ref /Link >>"), {}},
      {"link in P", tagged(link_in, "<< /S /P /Lang (en) >>"), {"PDFUA1-LINK-LINK-TAG-001"}},
      {"role-map loop", tagged(link_in, "<< /S /A /Lang (en) >>", "<< /A /B /B /A >>"), {"PDFUA1-LINK-LINK-TAG-001"}},
      {"link without contents",
       tagged("<< /Subtype /Link /StructParent 0 /Rect [0 0 10 10] >>", "<< /S /Link /Alt (x) >>"),
       {"PDFUA1-LINK-CONTENTS-001"}},
      {"hidden link", tagged("<< /Subtype /Link /F 2 /Rect [0 0 10 10] >>", "<< /S /P >>"), {}},
      {"text annotation untagged",
       tagged("<< /Subtype /Text /Rect [0 0 10 10] >>", "<< /S /Annot >>"),
       {"PDFUA1-ANNOTATION-ANNOT-TAG-001", "PDFUA1-ANNOTATION-CONTENTS-ALT-001"}},
      {"text annotation with Alt", tagged("<< /Subtype /Text /StructParent 0 /Rect [0 0 10 10] >>",
                                          "<< /S /Annot /Alt (note) >>"),
       {}},
      {"trapnet outside the media box", tagged("<< /Subtype /TrapNet /Rect [700 0 710 10] >>", "<< >>"), {}},
      {"trapnet hidden", tagged("<< /Subtype /TrapNet /F 2 /Rect [0 0 10 10] >>", "<< >>"), {}},
      {"trapnet on the edge",
       tagged("<< /Subtype /TrapNet /StructParent 0 /Contents (t) /Rect [600 0 610 10] >>", "<< /S /Annot >>"),
       {"PDFUA1-TRAPNET-ANNOTATION-001", "contents language"}},
      {"printer mark in structure",
       tagged("<< /Subtype /PrinterMark /StructParent 0 /Rect [0 0 10 10] /Contents (m) >>", "<< /S /Span /Lang (en) >>"),
       {"PDFUA1-PRINTER-MARK-ARTIFACT-001"}},
      {"printer mark outside structure", tagged("<< /Subtype /PrinterMark /Rect [0 0 10 10] /Contents (m) >>", "<< >>"),
       {"contents language"}},
      {"catalog Lang", tagged("<< /Subtype /Widget /Contents (m) >>", "<< >>"), {}, true},
      {"no Tabs", one_page("", "/Annots [<< /Subtype /Widget >>]"), {"PDFUA1-PAGE-TABS-001"}},
      // The role map is followed only from a type that is not standard, up
      // to the first standard type.
      {"link in a Span mapped to Link", tagged(link_in, "<< /S /Span /Lang (en) >>", "<< /Span /Link >>"),
       {"PDFUA1-LINK-LINK-TAG-001"}},
      {"link in a type mapped through Span",
       tagged(link_in, "<< /S /MyLink /Lang (en) >>", "<< /MyLink /Span /Span /Link >>"), {"PDFUA1-LINK-LINK-TAG-001"}},
      // A NonStruct only groups: the element that encloses it stands for it.
      {"link grouped in a Link", grouped(link_in, "Link"), {}},
      {"link grouped in a role-mapped group", grouped(link_in, "Link", "/Group", "<< /Group /NonStruct >>"), {}},
      {"link grouped in a P", grouped(link_in, "P"), {"PDFUA1-LINK-LINK-TAG-001"}},
      {"link grouped at the top", grouped(link_in, ""), {"PDFUA1-LINK-LINK-TAG-001", "contents language"}},
      {"text annotation grouped in an Annot with Alt",
       grouped("<< /Subtype /Text /StructParent 0 /Rect [0 0 10 10] >>", "Annot /Alt (note)"), {}},
  };
  // `want` also holds the contents-language marker when that list is expected to be non-empty.
  for (const auto& c : cases) EXPECT_EQ(pdfua_rules(c.objects, c.catalog_has_lang), c.want) << c.name;
}

const std::vector<std::string_view> kPdfua2AnnotationRules{
    "PDFUA1-ANNOTATION-ANNOT-TAG-001",          "PDFUA1-LINK-LINK-TAG-001",
    "PDFUA1-TRAPNET-ANNOTATION-001",            "PDFUA1-PRINTER-MARK-ARTIFACT-001",
    "PDFUA1-PAGE-TABS-001",                     "PDFUA2-ANNOTATION-INVISIBLE-ARTIFACT-001",
    "PDFUA2-ANNOTATION-NOVIEW-ARTIFACT-001",    "PDFUA2-WIDGET-ZERO-SIZE-ARTIFACT-001",
    "PDFUA2-POPUP-STRUCTURE-001",               "PDFUA2-WATERMARK-ANNOT-TAG-001",
    "PDFUA2-LINK-TARGETS-001",                  "PDFUA2-STAMP-CONTENTS-001",
    "PDFUA2-ANNOTATION-CONTENTS-001",           "PDFUA2-SOUND-MOVIE-ANNOTATION-001",
    "PDFUA2-ANNOTATION-CONTENTS-EQUAL-ALT-001",       "PDFUA2-RICH-TEXT-CONTENTS-001",
    "PDFUA2-FILE-ATTACHMENT-AF-RELATIONSHIP-001"};

// Same flow as `pdfua_rules` without the language marker, under PDF/UA-2 and its longer rule list.
std::vector<std::string> pdfua2_rules(const std::map<uint32_t, std::string>& objects) {
  Doc doc(objects);
  InspectionSummary summary;
  summary.annotations = inspect_annotations(doc, ValidationProfile::PdfUa2);
  return run_rules(summary, ValidationProfile::PdfUa2, kPdfua2AnnotationRules);
}

// PDF/UA-2 reads every annotation, hidden or outside the crop box, and lets
// an Artifact element stand for an annotation that is not real content.
TEST(Annotations, Pdfua2RuleTable) {
  struct Case {
    const char* name;
    std::map<uint32_t, std::string> objects;
    std::vector<std::string> want;
  };
  // Left unclosed so that a case can append flags such as /F 1 (invisible), /F 2 (hidden), /F 32
  // or /F 288 (32 + 256) before `>>`.
  const std::string square = "<< /Subtype /Square /StructParent 0 /Rect [0 0 10 10] /Contents (Box)";
  const std::string link = "<< /Subtype /Link /StructParent 0 /Rect [0 0 10 10] /Contents (Go)";
  // Both links map through ParentTree keys 0 and 1 to the same Link element 10, so their targets
  // are compared: two equal /Dest arrays pass and two URIs that differ fail.
  auto two_links = [](const std::string& first_target, const std::string& second_target) {
    auto objects = one_page("/StructTreeRoot 9 0 R", "/Tabs /S /Annots [4 0 R 5 0 R]",
                            {{4, "<< /Subtype /Link /StructParent 0 /Rect [0 0 9 9] /Contents (a) " + first_target + " >>"},
                             {5, "<< /Subtype /Link /StructParent 1 /Rect [0 0 9 9] /Contents (b) " + second_target + " >>"},
                             {9, "<< /Type /StructTreeRoot /ParentTree << /Nums [0 10 0 R 1 10 0 R] >> >>"},
                             {10, "<< /S /Link >>"}});
    return objects;
  };
  // Under PDF/UA-2 hidden annotations are checked as well: a hidden Square in P fails the tag
  // rule, and hidden TrapNet and PrinterMark annotations fail, where PDF/UA-1 skips them. An
  // Artifact element, or a type mapped to Artifact, answers for an invisible annotation, and /F
  // 288 exempts the no-view case that /F 32 fails.
  const Case cases[] = {
      {"square in Annot", tagged(square + " >>", "<< /S /Annot >>"), {}},
      {"hidden square in P", tagged(square + " /F 2 >>", "<< /S /P >>"), {"PDFUA1-ANNOTATION-ANNOT-TAG-001"}},
      {"invisible square in Annot", tagged(square + " /F 1 >>", "<< /S /Annot >>"),
       {"PDFUA2-ANNOTATION-INVISIBLE-ARTIFACT-001"}},
      {"invisible square in Artifact", tagged(square + " /F 1 >>", "<< /S /Artifact >>"), {}},
      {"invisible square in a type mapped to Artifact",
       tagged(square + " /F 1 >>", "<< /S /Decor >>", "<< /Decor /Artifact >>"), {}},
      {"no-view square", tagged(square + " /F 32 >>", "<< /S /Annot >>"), {"PDFUA2-ANNOTATION-NOVIEW-ARTIFACT-001"}},
      {"no-view square that toggles", tagged(square + " /F 288 >>", "<< /S /Annot >>"), {}},
      {"untagged invisible square", tagged("<< /Subtype /Square /F 1 /Rect [0 0 10 10] >>", "<< >>"),
       {"PDFUA1-ANNOTATION-ANNOT-TAG-001"}},
      {"zero-size widget in Form", tagged("<< /Subtype /Widget /StructParent 0 /Rect [5 5 5 5] >>", "<< /S /Form >>"),
       {"PDFUA2-WIDGET-ZERO-SIZE-ARTIFACT-001"}},
      {"link in Reference", tagged(link + " >>", "<< /S /Reference >>"), {}},
      {"hidden link in P", tagged(link + " /F 2 >>", "<< /S /P >>"), {"PDFUA1-LINK-LINK-TAG-001"}},
      {"hidden trapnet", tagged("<< /Subtype /TrapNet /F 2 /Rect [0 0 10 10] >>", "<< >>"),
       {"PDFUA1-TRAPNET-ANNOTATION-001"}},
      {"printer mark in Artifact", tagged("<< /Subtype /PrinterMark /StructParent 0 /Rect [0 0 9 9] >>",
                                          "<< /S /Artifact >>"), {}},
      {"hidden printer mark in Span", tagged("<< /Subtype /PrinterMark /StructParent 0 /F 2 /Rect [0 0 9 9] >>",
                                             "<< /S /Span >>"), {"PDFUA1-PRINTER-MARK-ARTIFACT-001"}},
      {"popup in structure", tagged("<< /Subtype /Popup /StructParent 0 /Rect [0 0 9 9] >>", "<< /S /Annot >>"),
       {"PDFUA2-POPUP-STRUCTURE-001"}},
      {"untagged watermark", tagged("<< /Subtype /Watermark /Rect [0 0 9 9] >>", "<< >>"), {}},
      {"watermark in P", tagged("<< /Subtype /Watermark /StructParent 0 /Rect [0 0 9 9] >>", "<< /S /P >>"),
       {"PDFUA2-WATERMARK-ANNOT-TAG-001"}},
      {"stamp named", tagged("<< /Subtype /Stamp /Name /Draft /StructParent 0 /Rect [0 0 9 9] >>", "<< /S /Annot >>"),
       {}},
      {"stamp with only an Alt", tagged("<< /Subtype /Stamp /StructParent 0 /Rect [0 0 9 9] >>",
                                        "<< /S /Annot /Alt (x) >>"), {"PDFUA2-STAMP-CONTENTS-001"}},
      {"screen without contents", tagged("<< /Subtype /Screen /StructParent 0 /Rect [0 0 9 9] >>", "<< /S /Annot >>"),
       {"PDFUA2-ANNOTATION-CONTENTS-001"}},
      {"movie", tagged("<< /Subtype /Movie /Contents (m) /StructParent 0 /Rect [0 0 9 9] >>", "<< /S /Annot >>"),
       {"PDFUA2-SOUND-MOVIE-ANNOTATION-001"}},
      {"contents equal to Alt", tagged(square + " >>", "<< /S /Annot /Alt (Box) >>"), {}},
      {"contents other than Alt", tagged(square + " >>", "<< /S /Annot /Alt <FEFF0042006F0078002E> >>"),
       {"PDFUA2-ANNOTATION-CONTENTS-EQUAL-ALT-001"}},
      {"rich text with spans and references",
       tagged("<< /Subtype /Square /StructParent 0 /Rect [0 0 9 9] /Contents (Fish & chips now) "
              "/RC (<?xml version=\"1.0\"?><body xmlns=\"http://www.w3.org/1999/xhtml\"><p>Fish &amp; "
              "<span style=\"font-weight:bold\">ch</span>ips</p><p>now</p></body>) >>",
              "<< /S /Annot >>"),
       {}},
      {"rich text other than contents",
       tagged("<< /Subtype /Square /StructParent 0 /Rect [0 0 9 9] /Contents (Fish) /RC (<body><p>Chips</p></body>) >>",
              "<< /S /Annot >>"),
       {"PDFUA2-RICH-TEXT-CONTENTS-001"}},
      {"rich text without contents",
       tagged("<< /Subtype /Square /StructParent 0 /Rect [0 0 9 9] /RC (<p>Fish</p>) >>", "<< /S /Annot >>"),
       {"PDFUA2-RICH-TEXT-CONTENTS-001"}},
      {"file attachment", tagged("<< /Subtype /FileAttachment /Contents (f) /StructParent 0 /Rect [0 0 9 9] "
                                 "/FS << /Type /Filespec /F (a) >> >>", "<< /S /Annot >>"),
       {"PDFUA2-FILE-ATTACHMENT-AF-RELATIONSHIP-001"}},
      {"Tabs W", one_page("", "/Tabs /W /Annots [<< /Subtype /Watermark >>]"), {}},
      {"Tabs R", one_page("", "/Tabs /R /Annots [<< /Subtype /Watermark >>]"), {"PDFUA1-PAGE-TABS-001"}},
      {"links to one target", two_links("/Dest [10 0 R /Fit]", "/Dest [10 0 R /Fit]"), {}},
      {"links to two targets", two_links("/A << /S /URI /URI (http://a) >>", "/A << /S /URI /URI (http://b) >>"),
       {"PDFUA2-LINK-TARGETS-001"}},
  };
  // Each case gets a fresh document and is labelled with its name.
  for (const auto& c : cases) EXPECT_EQ(pdfua2_rules(c.objects), c.want) << c.name;
}

TEST(RichText, PlainTextOfMarkup) {
  struct Case {
    std::string_view markup;
    std::string_view text;
  };
  // The cases show the rules: whitespace runs collapse and the ends are trimmed; block elements
  // such as `p` are separated by a space while inline tags add nothing; named and numeric entities
  // are decoded; comments are dropped; unknown or malformed references stay as written; an
  // unclosed trailing tag is dropped; and a namespace prefix on a tag does not change how it is
  // treated.
  const Case cases[] = {
      {"plain  text\n", "plain text"},
      {"<body><p>one</p><p>two</p></body>", "one two"},
      {"<p>b<b>ol</b>d</p>", "bold"},
      {"<p>a&lt;b &amp; &#67;&#x44;</p>", "a<b & CD"},
      {"<p>x<!-- <p>hidden</p> -->y</p>", "xy"},
      {"<p>&unknown; &#xZZ;</p>", "&unknown; &#xZZ;"},
      {"<p>cut <span", "cut"},
      {"<xhtml:p>a</xhtml:p><xhtml:p>b</xhtml:p>", "a b"},
  };
  for (const Case& c : cases) EXPECT_EQ(rich_text::plain_text(c.markup), c.text) << c.markup;
}

TEST(StructureLookup, ParentTreeIndexKeepsTheSearchAnswers) {
  // Kids in order, /Nums before /Kids, first key wins; a kid that leads back
  // to an ancestor is ReferenceDepth for the keys not found before it.
  Doc doc(one_page("/StructTreeRoot << /ParentTree 20 0 R >>", "",
                   {{20, "<< /Nums [1 (root)] /Kids [21 0 R 22 0 R 23 0 R] >>"},
                    {21, "<< /Nums [2 (first) 1 (shadowed)] >>"},
                    {22, "<< /Kids [20 0 R] >>"},
                    {23, "<< /Nums [3 (late)] >>"}}));
  StructureLookup lookup(doc.source, doc.catalog->dictionary, doc.limits);
  // Maps each lookup result to a word: a depth error, another error, success without an entry, or
  // the string found.
  auto text = [&](int64_t key) -> std::string {
    auto found = lookup.find_parent_tree_entry(key);
    if (!found) return found.error().kind() == PdfError::Kind::ReferenceDepth ? "depth" : "error";
    if (*found == nullptr) return "none";
    return std::string((*found)->as_string()->bytes);
  };
  EXPECT_EQ(text(1), "root");
  // Key 1 returns `root` because the node's own /Nums are searched before its kids, so the
  // `shadowed` entry in kid 21 is never reached.
  EXPECT_EQ(text(2), "first");
  EXPECT_EQ(text(3), "depth");  // after the cycle
  EXPECT_EQ(text(4), "depth");
  // Without the cycle the missing key is simply absent.
  Doc clean(one_page("/StructTreeRoot << /ParentTree << /Kids [21 0 R 21 0 R] >> >>", "",
                     {{21, "<< /Nums [2 (first)] >>"}}));
  StructureLookup clean_lookup(clean.source, clean.catalog->dictionary, clean.limits);
  auto missing = clean_lookup.find_parent_tree_entry(5);
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, nullptr);
}

TEST(Annotations, SharedAnnotsArrayIsBoundedByTheObjectCount) {
  // Array 5 lists annotation 6 four times and is shared as /Annots by all 50 pages, so the walk
  // meets 50 × 4 = 200 annotation entries against a cap of 150.
  std::map<uint32_t, std::string> objects = {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                             {5, "[6 0 R 6 0 R 6 0 R 6 0 R]"},
                                             {6, "<< /Subtype /Text >>"}};
  std::string kids;
  for (uint32_t i = 0; i < 50; ++i) {
    objects[10 + i] = "<< /Type /Page /Parent 2 0 R /Annots 5 0 R >>";
    kids += std::to_string(10 + i) + " 0 R ";
  }
  // The page tree has no /Count; only the kids are needed here.
  objects[2] = "<< /Type /Pages /Kids [" + kids + "] >>";
  Doc doc(objects);
  doc.limits.max_object_count = 150;
  StructureLookup lookup(doc.source, doc.catalog->dictionary, doc.limits);
  auto summary = annotations::inspect(*doc.state, AnnotationNeeds::for_profile(ValidationProfile::PdfA2b), false, lookup);
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().kind(), PdfError::Kind::TooManyObjects);
}

// ---------------------------------------------------------------------------
// Forms.

FormSummary inspect_forms(Doc& doc, ValidationProfile profile, bool catalog_has_lang = false) {
  StructureLookup lookup(doc.source, doc.catalog->dictionary, doc.limits);
  // Forms are read from the catalog and the state, with needs chosen by profile and the same
  // language flag and lookup as annotations.
  auto summary = forms::inspect(*doc.state, doc.catalog, FormNeeds::for_profile(profile), catalog_has_lang, lookup);
  EXPECT_TRUE(summary.has_value()) << (summary ? "" : summary.error().message());
  return summary ? std::move(*summary) : FormSummary{};
}

TEST(Forms, PdfaRuleTable) {
  using P = ValidationProfile;
  struct Case {
    std::string catalog;
    std::string page;
    P profile;
    std::vector<std::string> want;
  };
  const std::string need = "PDFA1B-ACROFORM-NEED-APPEARANCES-001";
  // /NeedAppearances fails when true and also for the non-boolean 1. A widget without /AP fails
  // under PDF/A-1 only, and one whose /N is stream 4 passes.
  const Case cases[] = {
      {"/AcroForm << /NeedAppearances false >>", "", P::PdfA1b, {}},
      {"/AcroForm << /NeedAppearances true >>", "", P::PdfA2b, {need}},
      {"/AcroForm << /NeedAppearances 1 >>", "", P::PdfA1b, {need}},
      {"", "/Annots [<< /Subtype /Widget >>]", P::PdfA1b, {"PDFA1B-WIDGET-APPEARANCE-001"}},
      {"", "/Annots [<< /Subtype /Widget >>]", P::PdfA2b, {}},
      {"", "/Annots [<< /Subtype /Widget /AP << /N 4 0 R >> >>]", P::PdfA1b, {}},
  };
  for (const auto& c : cases) {
    Doc doc(one_page(c.catalog, c.page, {{4, stream_body("", "")}}));
    InspectionSummary summary;
    summary.forms = inspect_forms(doc, c.profile);
    EXPECT_EQ(run_rules(summary, c.profile, kPdfaFormRules), c.want) << c.catalog << c.page;
  }
}

TEST(Forms, DynamicXfaText) {
  const std::string ns = "xmlns='http://www.xfa.org/schema/xfa-template/3.3/'";
  struct Case {
    std::string xml;
    bool dynamic;
  };
  // Only the exact text `required` directly inside a dynamicRender element counts, with or without
  // a namespace prefix. A leading space, a child element, a capital letter, an unclosed root and a
  // byte that is not valid text all give false.
  const Case cases[] = {
      {"<template " + ns + "><config><dynamicRender>required</dynamicRender></config></template>", true},
      {"<a><x:dynamicRender xmlns:x='urn:y'>required</x:dynamicRender></a>", true},
      {"<a><dynamicRender> required</dynamicRender></a>", false},
      {"<a><dynamicRender><b>required</b></dynamicRender></a>", false},
      {"<a><dynamicRender>Required</dynamicRender></a>", false},
      {"<a><dynamicRender>required</dynamicRender>", false},
      {"<a>\xff<dynamicRender>required</dynamicRender></a>", false},
  };
  for (const auto& c : cases) EXPECT_EQ(forms::xfa_bytes_are_dynamic(c.xml), c.dynamic) << c.xml;
}

TEST(Forms, XfaArraysReadOddPositionsAndDecodeEachStreamOnce) {
  const std::string dynamic = stream_body("", "<a><dynamicRender>required</dynamicRender></a>");
  const std::string plain = stream_body("", "<a/>");
  struct Case {
    const char* xfa;
    bool reported;
    uint64_t decodes;
  };
  // Strings at even positions of an /XFA array name its streams, and only odd positions are read
  // as streams. Stream 5 appears three times and stream 4 twice, yet each is decoded once, so two
  // decodes in all. A string /XFA is not read.
  const Case cases[] = {
      {"4 0 R", true, 1},
      {"[(template) 4 0 R]", true, 1},
      {"[4 0 R (template)]", false, 0},
      {"[(a) 5 0 R (b) 5 0 R (c) 5 0 R (d) 4 0 R (e) 4 0 R]", true, 2},
      {"(text)", false, 0},
  };
  for (const auto& c : cases) {
    Doc doc(one_page(std::string("/AcroForm << /XFA ") + c.xfa + " >>", "", {{4, dynamic}, {5, plain}}));
    FormSummary summary = inspect_forms(doc, ValidationProfile::PdfUa1, true);
    EXPECT_EQ(!summary.dynamic_xfa_forms.empty(), c.reported) << c.xfa;
    // The count comes from the state's stream store, so repeated reads of one stream must hit its
    // cached result.
    EXPECT_EQ(doc.state->streams().decode_count(), c.decodes) << c.xfa;
  }
  // An XFA stream over the decoded-size cap ends the validation.
  SafetyLimits limits;
  // The dynamic template is far longer than 10 bytes once decoded, so decoding must stop the
  // inspection with XfaDecodeLimit.
  limits.max_decoded_stream_size = 10;
  Doc big(one_page("/AcroForm << /XFA 4 0 R >>", "", {{4, dynamic}}), limits);
  StructureLookup lookup(big.source, big.catalog->dictionary, big.limits);
  auto summary = forms::inspect(*big.state, big.catalog, FormNeeds::for_profile(ValidationProfile::PdfUa1), true, lookup);
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().kind(), PdfError::Kind::XfaDecodeLimit);
}

TEST(Forms, PdfuaWidgetsAndFieldLanguage) {
  // ParentTree key 0 gives element 10, a /Field role-mapped to Form and carrying /Lang; key 1
  // gives element 11, a P.
  const std::string tree =
      "/StructTreeRoot << /ParentTree << /Nums [0 10 0 R 1 11 0 R] >> /RoleMap << /Field /Form >> >>";
  Doc doc(one_page(tree + " /AcroForm << /Fields [20 0 R 21 0 R] >>", "/Tabs /S /Annots [4 0 R 5 0 R 6 0 R]",
                   {{4, "<< /Subtype /Widget /Parent 20 0 R /StructParent 0 /Rect [0 0 5 5] >>"},
                    {5, "<< /Subtype /Widget /StructParent 1 /Rect [0 0 5 5] >>"},
                    {6, "<< /Subtype /Widget /Rect [0 0 5 5] /F 2 >>"},
                    {10, "<< /S /Field /Lang (en) >>"},
                    {11, "<< /S /P >>"},
                    {20, "<< /T (name) /TU (Your name) /Kids [4 0 R] >>"},
                    {21, "<< /T (other) /TU (Other) /Kids [21 0 R] >>"}}));
  // Widget 6 is hidden and has no /StructParent, and the expected lists show that it adds no
  // finding.
  FormSummary summary = inspect_forms(doc, ValidationProfile::PdfUa1);
  // Only widget 5, tagged under the P element, is outside a Form.
  ASSERT_EQ(summary.widgets_not_nested_in_form.size(), 1u);
  EXPECT_EQ(summary.widgets_not_nested_in_form.front_description(),
            "Widget annotation 1 on page 1 is not nested within a Form structure element");
  EXPECT_EQ(summary.widgets_not_nested_in_form.front_object_id(), id(5));
  // Widget 5 has no field and no label, so it is the only one reported as missing /TU or /Alt.
  ASSERT_EQ(summary.widgets_missing_tu_or_alt.size(), 1u);  // the field of widget 4 has /TU
  EXPECT_EQ(summary.widgets_missing_tu_or_alt.front_object_id(), id(5));
  // Field 20 gets its language through its widget kid; field 21 (a /Kids
  // cycle onto itself) has none.
  ASSERT_EQ(summary.tu_language_failures.size(), 1u);
  // Field 21's only kid is itself, so no widget links it to an element with /Lang, and the catalog
  // language flag is false here.
  EXPECT_EQ(summary.tu_language_failures.front_description(),
            "AcroForm field 1 has /TU without an associated structure or catalog /Lang");
  InspectionSummary all;
  all.forms = summary;
  // Both lists are non-empty, so both PDF/UA form rules fail, in table order.
  EXPECT_EQ(run_rules(all, ValidationProfile::PdfUa1, kPdfuaFormFieldRules),
            (std::vector<std::string>{"PDFUA1-FORM-FIELD-TU-ALT-001", "PDFUA1-WIDGET-FORM-TAG-001"}));
}

TEST(Forms, TuBelongsToTheFieldAndAltToTheEnclosingElement) {
  struct Case {
    const char* name;
    std::string widget;   // entries of widget 4, which stands in element 10
    std::string element;  // entries of element 10
    std::map<uint32_t, std::string> extra;
    std::vector<std::string> want;
  };
  const std::string radio = "<< /FT /Btn /T (buttons) /Kids [4 0 R] >>";
  const std::string form = "PDFUA1-WIDGET-FORM-TAG-001", tu_alt = "PDFUA1-FORM-FIELD-TU-ALT-001";
  // /TU counts only on the field that owns the widget, or on a widget that is itself a field (it
  // has /T, or has no /Parent); /TU on a widget with a separate parent or on a grandparent field
  // does not. /Alt counts on the enclosing Form element, including through a NonStruct, and
  // grouping under a P fails both rules.
  const Case cases[] = {
      {"/TU on a widget that is not a field", "/Parent 20 0 R /TU (Choice)", "/S /Form", {{20, radio}}, {tu_alt}},
      {"/TU on the field", "/Parent 20 0 R", "/S /Form",
       {{20, "<< /FT /Btn /T (buttons) /TU (Choice) /Kids [4 0 R] >>"}}, {}},
      {"/TU on a field further up", "/Parent 20 0 R", "/S /Form",
       {{20, "<< /T (b) /Parent 21 0 R /Kids [4 0 R] >>"}, {21, "<< /T (a) /TU (Choice) /Kids [20 0 R] >>"}}, {tu_alt}},
      {"/TU on a widget merged with its field", "/Parent 20 0 R /T (b) /TU (Choice)", "/S /Form",
       {{20, "<< /T (a) /Kids [4 0 R] >>"}}, {}},
      {"/TU on a widget merged with a top-level field", "/TU (Choice)", "/S /Form", {}, {}},
      {"/Alt on the Form element", "/Parent 20 0 R /TU (Choice)", "/S /Form /Alt (Choice)", {{20, radio}}, {}},
      {"grouped in a Form with /Alt", "/Parent 20 0 R", "/S /NonStruct /P 11 0 R",
       {{11, "<< /S /Form /P 9 0 R /K 10 0 R /Alt (Choice) >>"}, {20, radio}}, {}},
      {"grouped in a P", "/Parent 20 0 R /TU (Choice)", "/S /NonStruct /P 11 0 R",
       {{11, "<< /S /P /P 9 0 R /K 10 0 R >>"}, {20, radio}}, {tu_alt, form}},
  };
  for (const Case& c : cases) {
    std::map<uint32_t, std::string> objects = c.extra;
    // Widget 4 always reaches element 10 through ParentTree key 0, so only the widget entries and
    // the element entries vary between cases.
    objects[4] = "<< /Subtype /Widget /StructParent 0 /Rect [0 0 5 5] " + c.widget + " >>";
    objects[9] = "<< /Type /StructTreeRoot /ParentTree << /Nums [0 10 0 R] >> >>";
    objects[10] = "<< " + c.element + " >>";
    // The catalog has /Lang and the language flag is true, so no language finding enters these
    // cases.
    Doc doc(one_page("/StructTreeRoot 9 0 R /Lang (en)", "/Tabs /S /Annots [4 0 R]", objects));
    InspectionSummary summary;
    summary.forms = inspect_forms(doc, ValidationProfile::PdfUa1, true);
    EXPECT_EQ(run_rules(summary, ValidationProfile::PdfUa1, kPdfuaFormFieldRules), c.want) << c.name;
  }
}

}  // namespace
}  // namespace lorvex
