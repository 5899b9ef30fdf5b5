/*
 * Tests the structure-tree facts gathered by document feature inspection, along with the rules
 * that read them. Covered are role map resolution, per-element findings collected into
 * StructureTreeSummary lists, table geometry and header checks, language facts, and a few rules
 * end to end. Most tests build an in-memory SourceDocument with tree() or table_document(),
 * inspect it with a profile's feature demand through inspect_for, and read the summary. run_rules
 * runs a summary alone through the rule checks whose ids start with a prefix. Walk and table
 * limits come from SafetyLimits and surface as PdfError kinds or messages.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "driver/rule_registry.hpp"
#include "driver/validation.hpp"
#include "pdf_builder.hpp"
#include "structure/document_features.hpp"

namespace lorvex {
namespace {

using testing::make_document;

// A document whose catalog (1) has a structure tree root (2) with the given
// entries; `objects` adds numbered objects (elements from 10 on).
SourceDocument tree(const std::string& root_entries, std::map<uint32_t, std::string> objects = {},
                    const std::string& catalog_extra = "") {
  // Objects 1 and 2 are set after the caller's map is taken, so the catalog and root always have
  // these bodies whatever `objects` holds.
  objects[1] = "<< /Type /Catalog /StructTreeRoot 2 0 R " + catalog_extra + " >>";
  objects[2] = "<< /Type /StructTreeRoot " + root_entries + " >>";
  return make_document(objects, "<< /Root 1 0 R >>");
}

PdfResult<DocumentFeatureSummary> inspect_for(const SourceDocument& doc, ValidationProfile profile,
                                              SafetyLimits limits = {}) {
  // Object 1 is dereferenced unchecked: every document the callers build has a catalog dictionary
  // there.
  const PdfDictionary* catalog = doc.get(PdfObjectId{1, 0})->as_dictionary();
  // The profile's demand decides which facts are built; the table facts, for instance, are built
  // under PDF/UA but not under PDF/A level a.
  return document_features::inspect(doc, catalog, limits, FeatureDemand::for_profile(profile));
}

// The failures of the rules whose identifiers start with `prefix`, over
// `features` under `profile`.
ValidationFailures run_rules(const DocumentFeatureSummary& features, ValidationProfile profile,
                             std::string_view prefix) {
  // Rules see only the given feature facts: the PdfDocument and the rest of the summary are empty,
  // and the prefix keeps other rules from adding failures.
  PdfDocument document;
  InspectionSummary summary;
  summary.document_features = features;
  return run_rule_checks_matching(RuleInputs{document, summary, profile}, prefix);
}

DocumentFeatureSummary inspect_ua(const SourceDocument& doc) {
  // A failed inspection is recorded and an empty summary is returned, so callers can read fields
  // unchecked.
  auto summary = inspect_for(doc, ValidationProfile::PdfUa1);
  EXPECT_TRUE(summary.has_value());
  return summary ? std::move(*summary) : DocumentFeatureSummary{};
}

// ---------------------------------------------------------------------------
// Role map.

TEST(RoleMap, ResolutionCycleAndRemapTable) {
  // A role map as key/value pairs, the type queried, its expected standard type, and whether the
  // map as a whole has a cycle or remaps a standard type.
  struct Case {
    std::vector<std::pair<std::string, std::string>> map;
    std::string type;
    std::optional<std::string> resolved;
    bool cycle, remap;
  };
  // Resolution gives nothing for a chain that ends at a non-standard type ("Unknown"), for an
  // unmapped non-standard type ("Foo", "H7") and for a cycle. A remap means a standard type is a
  // key mapped elsewhere, like P to Span; a standard type mapped to itself is not one. The last
  // cycle case remaps Div, so both flags are set.
  const Case cases[] = {
      {{{"Chapter", "Sect"}}, "Chapter", "Sect", false, false},
      {{{"A", "B"}, {"B", "P"}}, "A", "P", false, false},
      {{{"P", "Span"}}, "P", "P", false, true},  // a standard type resolves to itself
      {{{"A", "B"}, {"B", "A"}}, "A", std::nullopt, true, false},
      {{{"A", "A"}}, "A", std::nullopt, true, false},
      // Chains start only at non-standard types and stop at the first
      // standard one: standard types mapped to themselves or to each other
      // close no cycle.
      {{{"P", "Span"}, {"Span", "P"}}, "Span", "Span", false, true},
      {{{"Document", "Document"}, {"Span", "Span"}}, "Span", "Span", false, false},
      {{{"A", "Span"}, {"Span", "A"}}, "A", "Span", false, true},
      {{{"A", "B"}, {"B", "C"}, {"C", "B"}, {"Div", "A"}}, "A", std::nullopt, true, true},
      {{{"A", "Unknown"}}, "A", std::nullopt, false, false},
      {{}, "Foo", std::nullopt, false, false},
      {{}, "H7", std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // The same 1000-step budget bounds building the map and each lookup.
    RoleMap map = RoleMap::build(c.map, 1000);
    auto resolved = map.resolved_standard_type(c.type, 1000);
    // Turns the optional string_view into an optional string so it compares with the expected
    // value.
    EXPECT_EQ(resolved ? std::optional<std::string>(*resolved) : std::nullopt, c.resolved);
    EXPECT_EQ(map.has_cycle(), c.cycle);
    EXPECT_EQ(map.has_standard_remap(), c.remap);
  }
}

// Each mapping is one step, so T0 needs 100000 steps to reach Sect.
TEST(RoleMap, LongChainResolvesOnceAndHonoursTheStepLimit) {
  // T0 -> T1 -> ... -> T99999 -> Sect: 100000 steps from T0.
  std::vector<std::pair<std::string, std::string>> chain;
  const size_t n = 100000;
  for (size_t i = 0; i < n; ++i)
    chain.emplace_back("T" + std::to_string(i), i + 1 < n ? "T" + std::to_string(i + 1) : "Sect");
  // The build budget of 1000000 exceeds the chain, so the map is built without a cycle.
  RoleMap map = RoleMap::build(chain, 1000000);
  EXPECT_FALSE(map.has_cycle());
  // The step count must stay below the limit: 100001 allows the 100000 steps, 100000 does not, and
  // T99999 needs one step under a limit of 2.
  EXPECT_EQ(map.resolved_standard_type("T0", 100001), std::optional<std::string_view>("Sect"));
  EXPECT_EQ(map.resolved_standard_type("T0", 100000), std::nullopt);  // the count reaches the limit
  EXPECT_EQ(map.resolved_standard_type("T99999", 2), std::optional<std::string_view>("Sect"));
  // Even a standard type resolving to itself fails under a limit of 0.
  EXPECT_EQ(map.resolved_standard_type("Sect", 0), std::nullopt);
  // Closing the chain into a loop is a cycle.
  chain.back().second = "T0";
  EXPECT_TRUE(RoleMap::build(chain, 1000000).has_cycle());
}

// Role map keys and values name structure types too: one that is not UTF-8
// breaks the name encoding rule, as an element's /S would.
TEST(StructureTree, RoleMapNamesMustBeUtf8) {
  // A role map body and the failure message it should produce.
  struct Case {
    const char* role_map;
    const char* message;  // empty for none
  };
  // The first key escapes a complete two-byte UTF-8 sequence; the second breaks its continuation
  // byte; the value ends on a lead byte with no continuation.
  const Case cases[] = {
      {"<< /Chap#C3#A9 /Sect >>", ""},
      {"<< /Chap#C3#28 /Sect >>", "a role map key is not valid UTF-8"},
      {"<< /Chapter /Sect#C2 >>", "a role map value is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    // The role map is object 3 so the failure can point at it, and element 10 gives the tree one
    // kid.
    SourceDocument doc = tree("/RoleMap 3 0 R /K 10 0 R", {{3, c.role_map}, {10, "<< /S /P /P 2 0 R >>"}});
    // The same rule prefix selects the name encoding rule under both PDF/A-2b and PDF/A-4.
    for (ValidationProfile profile : {ValidationProfile::PdfA2b, ValidationProfile::PdfA4}) {
      auto s = inspect_for(doc, profile);
      ASSERT_TRUE(s);
      ValidationFailures failures = run_rules(*s, profile, "PDFA1B-UNICODE-NAME-001");
      // An empty message means the case must not fail.
      const bool fails = *c.message != '\0';
      ASSERT_EQ(failures.entries().size(), fails ? 1u : 0u) << c.role_map << as_str(profile);
      if (fails) {
        EXPECT_EQ(failures.entries()[0].message, c.message);
        EXPECT_EQ(failures.entries()[0].object_id, (PdfObjectId{3, 0}));
      }
    }
  }
}

TEST(StructureTree, RootAndRoleMapFacts) {
  {
    // Chapter maps to Sect, P (a standard type) maps to Span, and element 11 has a type with no
    // mapping; these give the remap and unmapped-type facts, and no cycle.
    SourceDocument doc = tree("/RoleMap << /Chapter /Sect /P /Span >> /K [10 0 R 11 0 R]",
                              {{10, "<< /S /Chapter /P 2 0 R >>"}, {11, "<< /S /Unmapped /P 2 0 R >>"}});
    DocumentFeatureSummary s = inspect_ua(doc);
    EXPECT_TRUE(s.struct_tree_root_present && s.struct_tree_root_valid);
    EXPECT_EQ(s.struct_tree_root_object_id, (PdfObjectId{2, 0}));
    EXPECT_TRUE(s.struct_tree_role_map_has_standard_remap);
    EXPECT_TRUE(s.struct_tree_has_unmapped_type);
    EXPECT_FALSE(s.struct_tree_role_map_has_cycle);
  }
  {
    // Standard types mapped to themselves, as some producers write them.
    SourceDocument doc = tree("/RoleMap << /Document /Document /Span /Span /Chapter /Sect >> /K 10 0 R",
                              {{10, "<< /S /Document /P 2 0 R /K [11 0 R] >>"}, {11, "<< /S /Chapter /P 10 0 R >>"}});
    // No cycle and no remapping for PDF/A; PDF/UA admits no standard type
    // in the role map at all.
    for (ValidationProfile profile : {ValidationProfile::PdfA1a, ValidationProfile::PdfA2a, ValidationProfile::PdfUa1}) {
      // The PDF/A level-a profiles share the PDFA1A rule prefix, PDF/UA has its own.
      auto s = inspect_for(doc, profile);
      ASSERT_TRUE(s);
      ValidationFailures failures = run_rules(
          *s, profile, profile == ValidationProfile::PdfUa1 ? "PDFUA1-STRUCT-TREE" : "PDFA1A-STRUCT-TREE");
      // Only role-map rules are kept, so other structure-tree failures of this small document do
      // not disturb the comparison.
      std::vector<std::string> role_map_rules;
      for (const auto& f : failures.entries())
        if (f.rule_id.find("ROLE-MAP") != std::string::npos) role_map_rules.push_back(f.rule_id);
      std::vector<std::string> want;
      // PDF/UA reports its standard-type rule for the self-mappings; the PDF/A profiles report no
      // role-map rule.
      if (profile == ValidationProfile::PdfUa1) want = {"PDFUA1-STRUCT-TREE-ROLE-MAP-STANDARD-001"};
      EXPECT_EQ(role_map_rules, want) << as_str(profile);
    }
  }
  {
    // A root that is a reference to a missing object: present, not valid.
    SourceDocument doc = make_document({{1, "<< /Type /Catalog /StructTreeRoot 9 0 R >>"}}, "<< /Root 1 0 R >>");
    // The root points at object 9, which does not exist: present but not valid.
    DocumentFeatureSummary s = inspect_ua(doc);
    EXPECT_TRUE(s.struct_tree_root_present);
    EXPECT_FALSE(s.struct_tree_root_valid);
    // PDF/A-2a reports the invalid root, while the PDF/UA root rules report nothing for it.
    ValidationFailures a = run_rules(s, ValidationProfile::PdfA2a, "PDFA1A-STRUCT-TREE");
    ValidationFailures ua = run_rules(s, ValidationProfile::PdfUa1, "PDFUA1-STRUCT-TREE-ROOT");
    ASSERT_EQ(a.entries().size(), 1u);
    EXPECT_EQ(a.entries()[0].rule_id, "PDFA1A-STRUCT-TREE-ROOT-001");
    EXPECT_TRUE(ua.is_empty());
  }
}

TEST(StructureTree, StandardTypeRemappedPerProfile) {
  // /P mapped to /Span: a failure from PDF/A-2 on and under PDF/UA. PDF/A
  // points at the root only when it is an object of its own; PDF/UA falls
  // back on the catalog.
  using P = ValidationProfile;
  // Whether the root is written inside the catalog, the profile, the expected rule ids, and the
  // object the first failure should name.
  struct Case {
    bool direct_root;
    P profile;
    std::vector<std::string> ids;
    std::optional<PdfObjectId> object;
  };
  const std::string root = "<< /Type /StructTreeRoot /RoleMap << /P /Span >> >>";
  // PDF/A-1a lets /P map to /Span; PDF/A-2a, PDF/A-3a and PDF/UA each report it.
  const Case cases[] = {
      {false, P::PdfA1a, {}, std::nullopt},
      {false, P::PdfA2a, {"PDFA1A-STRUCT-TREE-ROLE-MAP-STANDARD-001"}, PdfObjectId{2, 0}},
      {false, P::PdfA3a, {"PDFA1A-STRUCT-TREE-ROLE-MAP-STANDARD-001"}, PdfObjectId{2, 0}},
      {false, P::PdfUa1, {"PDFUA1-STRUCT-TREE-ROLE-MAP-STANDARD-001"}, PdfObjectId{2, 0}},
      {true, P::PdfA2a, {"PDFA1A-STRUCT-TREE-ROLE-MAP-STANDARD-001"}, std::nullopt},
      {true, P::PdfUa1, {"PDFUA1-STRUCT-TREE-ROLE-MAP-STANDARD-001"}, PdfObjectId{1, 0}},
  };
  for (const Case& c : cases) {
    // The trace names the profile and the form of the root.
    SCOPED_TRACE(std::string(as_str(c.profile)) + (c.direct_root ? " direct root" : " root 2 0 R"));
    SourceDocument doc =
        c.direct_root ? make_document({{1, "<< /Type /Catalog /StructTreeRoot " + root + " >>"}}, "<< /Root 1 0 R >>")
                      : make_document({{1, "<< /Type /Catalog /StructTreeRoot 2 0 R >>"}, {2, root}},
                                      "<< /Root 1 0 R >>");
    auto s = inspect_for(doc, c.profile);
    ASSERT_TRUE(s);
    // Each profile is checked only against its own role-map rules.
    ValidationFailures failures = run_rules(
        *s, c.profile, c.profile == P::PdfUa1 ? "PDFUA1-STRUCT-TREE-ROLE-MAP" : "PDFA1A-STRUCT-TREE-ROLE-MAP");
    std::vector<std::string> ids;
    for (const auto& f : failures.entries()) ids.push_back(f.rule_id);
    EXPECT_EQ(ids, c.ids);
    if (!failures.is_empty()) {
      // Only the first failure's object is compared.
      EXPECT_EQ(failures.entries()[0].object_id, c.object);
    }
  }
}

// ---------------------------------------------------------------------------
// Element checks.

// Element 10 of type `outer` holding a NonStruct (11) that holds element 12
// of type `inner`.
std::map<uint32_t, std::string> grouped(const std::string& outer, const std::string& inner) {
  // Object 11's /P is 10 and object 12's is 11, so the NonStruct sits between outer and inner.
  return {{10, "<< /S /" + outer + " /P 2 0 R /K 11 0 R >>"},
          {11, "<< /S /NonStruct /P 10 0 R /K [12 0 R] >>"},
          {12, "<< /S /" + inner + " /P 11 0 R >>"}};
}

TEST(StructureTree, ElementChecksTable) {
  using L = FindingList StructureTreeSummary::*;
  struct Case {
    std::string name;
    // Each case names the list to read, how many findings it should hold, and, where given, the
    // object the first one names.
    std::string kids;                          // the root's /K
    std::map<uint32_t, std::string> objects;
    L list;
    size_t count;
    std::optional<PdfObjectId> first_id;
  };
  // Findings about a misplaced element name that element, as with the TOC's P kid 11, while "L
  // with an unmapped kid" names the L. A heading that skips a level (H1 then H3) or starts at H2
  // names the heading. Both H elements count when an H1 is present, and all three Notes sharing
  // "n" count. A Form passes when it gets a role from a PrintField attribute, from the class
  // Field, or from one Widget OBJR. An Alt needs /Lang on the element or an ancestor. NonStruct is
  // transparent except at the top, where a TR still counts as outside a table.
  const Case cases[] = {
      {"missing /P", "10 0 R", {{10, "<< /S /P >>"}}, &StructureTreeSummary::structure_elements_missing_parent, 1,
       PdfObjectId{10, 0}},
      {"top-level TR", "10 0 R", {{10, "<< /S /TR /P 2 0 R >>"}},
       &StructureTreeSummary::tr_elements_not_contained_in_table_section, 1, PdfObjectId{10, 0}},
      {"TOCI under Div", "10 0 R", {{10, "<< /S /Div /P 2 0 R /K 11 0 R >>"}, {11, "<< /S /TOCI /P 10 0 R >>"}},
       &StructureTreeSummary::toci_elements_not_contained_in_toc, 1, PdfObjectId{11, 0}},
      {"mapped TOCI is not tested", "10 0 R",
       {{10, "<< /S /Div /P 2 0 R /K 11 0 R >>"}, {11, "<< /S /MyItem /P 10 0 R >>"}},
       &StructureTreeSummary::toci_elements_not_contained_in_toc, 0, std::nullopt},
      {"LI outside L", "10 0 R", {{10, "<< /S /LI /P 2 0 R >>"}}, &StructureTreeSummary::li_elements_not_contained_in_list,
       1, PdfObjectId{10, 0}},
      {"heading skip", "[10 0 R 11 0 R]", {{10, "<< /S /H1 /P 2 0 R >>"}, {11, "<< /S /H3 /P 2 0 R >>"}},
       &StructureTreeSummary::heading_elements_with_invalid_nesting, 1, PdfObjectId{11, 0}},
      {"heading starts at H2", "10 0 R", {{10, "<< /S /H2 /P 2 0 R >>"}},
       &StructureTreeSummary::heading_elements_with_invalid_nesting, 1, PdfObjectId{10, 0}},
      {"H with Hn", "[10 0 R 11 0 R 12 0 R]",
       {{10, "<< /S /H /P 2 0 R >>"}, {11, "<< /S /H1 /P 2 0 R >>"}, {12, "<< /S /H /P 2 0 R >>"}},
       &StructureTreeSummary::heading_elements_with_h_in_presence_of_hn, 2, std::nullopt},
      {"two H kids", "10 0 R",
       {{10, "<< /S /Sect /P 2 0 R /K [11 0 R 12 0 R] >>"}, {11, "<< /S /H /P 10 0 R >>"}, {12, "<< /S /H /P 10 0 R >>"}},
       &StructureTreeSummary::structure_elements_with_multiple_h_children, 1, PdfObjectId{10, 0}},
      {"Figure without Alt", "[10 0 R 11 0 R 12 0 R]",
       {{10, "<< /S /Figure /P 2 0 R /Alt () >>"},
        {11, "<< /S /Figure /P 2 0 R /ActualText () >>"},
        {12, "<< /S /Figure /P 2 0 R /Alt (x) >>"}},
       &StructureTreeSummary::figure_elements_missing_alternative_text, 1, PdfObjectId{10, 0}},
      {"three Notes share an ID", "[10 0 R 11 0 R 12 0 R 13 0 R]",
       {{10, "<< /S /Note /P 2 0 R /ID (n) >>"},
        {11, "<< /S /Note /P 2 0 R /ID (n) >>"},
        {12, "<< /S /Note /P 2 0 R /ID (n) >>"},
        {13, "<< /S /Note /P 2 0 R /ID (m) >>"}},
       &StructureTreeSummary::note_elements_with_duplicate_id, 3, std::nullopt},
      {"Note without ID", "10 0 R", {{10, "<< /S /Note /P 2 0 R /ID () >>"}},
       &StructureTreeSummary::note_elements_missing_id, 1, PdfObjectId{10, 0}},
      {"Form with PrintField role", "10 0 R", {{10, "<< /S /Form /P 2 0 R /A << /O /PrintField /Role /rb >> >>"}},
       &StructureTreeSummary::form_elements_without_role_with_invalid_children, 0, std::nullopt},
      {"Form with role through a class", "10 0 R",
       {{10, "<< /S /Form /P 2 0 R /C [/Other /Field] >>"}},
       &StructureTreeSummary::form_elements_without_role_with_invalid_children, 0, std::nullopt},
      {"Form with one Widget OBJR", "10 0 R",
       {{10, "<< /S /Form /P 2 0 R /K [<< /Type /OBJR /Obj 20 0 R >>] >>"}, {20, "<< /Subtype /Widget >>"}},
       &StructureTreeSummary::form_elements_without_role_with_invalid_children, 0, std::nullopt},
      {"Form with MCID and OBJR", "10 0 R",
       {{10, "<< /S /Form /P 2 0 R /K [0 << /Type /OBJR /Obj 20 0 R >>] >>"}, {20, "<< /Subtype /Widget >>"}},
       &StructureTreeSummary::form_elements_without_role_with_invalid_children, 1, PdfObjectId{10, 0}},
      {"Alt without any /Lang", "10 0 R", {{10, "<< /S /Figure /P 2 0 R /Alt (x) >>"}},
       &StructureTreeSummary::alt_text_language_failures, 1, PdfObjectId{10, 0}},
      {"Alt under a parent with /Lang", "10 0 R",
       {{10, "<< /S /Div /P 2 0 R /Lang (en) /K 11 0 R >>"}, {11, "<< /S /Figure /P 10 0 R /Alt (x) >>"}},
       &StructureTreeSummary::alt_text_language_failures, 0, std::nullopt},
      {"L with an unmapped kid", "10 0 R", {{10, "<< /S /L /P 2 0 R /K [11 0 R] >>"}, {11, "<< /S /Foo /P 10 0 R >>"}},
       &StructureTreeSummary::list_elements_with_invalid_children, 1, PdfObjectId{10, 0}},
      {"TR with an unmapped kid", "10 0 R",
       {{10, "<< /S /Table /P 2 0 R /K 11 0 R >>"}, {11, "<< /S /TR /P 10 0 R /K [12 0 R] >>"}, {12, "<< /S /Foo >>"}},
       &StructureTreeSummary::tr_elements_with_invalid_children, 0, std::nullopt},
      {"TOC with a P kid", "10 0 R", {{10, "<< /S /TOC /P 2 0 R /K [11 0 R] >>"}, {11, "<< /S /P /P 10 0 R >>"}},
       &StructureTreeSummary::toc_elements_with_invalid_children, 1, PdfObjectId{11, 0}},
      // NonStruct only groups: its kids stand where it stands.
      {"TR grouped in a Table", "10 0 R", grouped("Table", "TR"),
       &StructureTreeSummary::tr_elements_not_contained_in_table_section, 0, std::nullopt},
      {"Table with a grouped TR", "10 0 R", grouped("Table", "TR"),
       &StructureTreeSummary::table_elements_with_invalid_children, 0, std::nullopt},
      {"LI grouped in an L", "10 0 R", grouped("L", "LI"), &StructureTreeSummary::li_elements_not_contained_in_list, 0,
       std::nullopt},
      {"L with a grouped LI", "10 0 R", grouped("L", "LI"), &StructureTreeSummary::list_elements_with_invalid_children,
       0, std::nullopt},
      {"L with a grouped P", "10 0 R", grouped("L", "P"), &StructureTreeSummary::list_elements_with_invalid_children, 1,
       PdfObjectId{10, 0}},
      {"TOCI grouped in a TOC", "10 0 R", grouped("TOC", "TOCI"),
       &StructureTreeSummary::toci_elements_not_contained_in_toc, 0, std::nullopt},
      {"TOC with a grouped TOCI", "10 0 R", grouped("TOC", "TOCI"),
       &StructureTreeSummary::toc_elements_with_invalid_children, 0, std::nullopt},
      {"TOC with a grouped P", "10 0 R", grouped("TOC", "P"), &StructureTreeSummary::toc_elements_with_invalid_children,
       1, PdfObjectId{12, 0}},
      {"two H kids, one grouped", "10 0 R",
       {{10, "<< /S /Sect /P 2 0 R /K [11 0 R 12 0 R] >>"},
        {11, "<< /S /H /P 10 0 R >>"},
        {12, "<< /S /NonStruct /P 10 0 R /K 13 0 R >>"},
        {13, "<< /S /H /P 12 0 R >>"}},
       &StructureTreeSummary::structure_elements_with_multiple_h_children, 1, PdfObjectId{10, 0}},
      {"Form with a grouped Widget OBJR", "10 0 R",
       {{10, "<< /S /Form /P 2 0 R /K 11 0 R >>"},
        {11, "<< /S /NonStruct /P 10 0 R /K [<< /Type /OBJR /Obj 20 0 R >>] >>"},
        {20, "<< /Subtype /Widget >>"}},
       &StructureTreeSummary::form_elements_without_role_with_invalid_children, 0, std::nullopt},
      {"TR grouped at the top", "10 0 R",
       {{10, "<< /S /NonStruct /P 2 0 R /K 11 0 R >>"}, {11, "<< /S /TR /P 10 0 R >>"}},
       &StructureTreeSummary::tr_elements_not_contained_in_table_section, 1, PdfObjectId{11, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<uint32_t, std::string> objects = c.objects;
    // The class map defines Field with a PrintField role, which the "role through a class" case
    // reaches through /C.
    SourceDocument doc = tree("/K " + c.kids + " /ClassMap << /Field << /O /PrintField /Role /tv >> >>", objects);
    DocumentFeatureSummary s = inspect_ua(doc);
    // Reads the case's list through its member pointer.
    const FindingList& list = s.structure_tree.*(c.list);
    EXPECT_EQ(list.size(), c.count);
    // The first object is checked only where the case names one; cases with several findings give
    // none.
    if (c.count > 0 && c.first_id) {
      EXPECT_EQ(list.front_object_id(), c.first_id);
    }
  }
}

TEST(StructureTree, SharedNoteIdsNameTheFirstOwnerFirst) {
  // Two Notes share the ID "n"; the first one in walk order is expected to be named first.
  SourceDocument doc = tree("/K [10 0 R 11 0 R]", {{10, "<< /S /Note /P 2 0 R /ID (n) >>"},
                                                  {11, "<< /S /Note /P 2 0 R /ID (n) >>"}});
  DocumentFeatureSummary s = inspect_ua(doc);
  EXPECT_EQ(s.structure_tree.note_elements_with_duplicate_id.front_object_id(), (PdfObjectId{10, 0}));
  EXPECT_FALSE(s.structure_tree.note_elements_with_duplicate_id.uniform());
}

TEST(StructureTree, WalkLimits) {
  // /K back to an ancestor.
  SourceDocument loop = tree("/K 10 0 R", {{10, "<< /S /Div /P 2 0 R /K 11 0 R >>"}, {11, "<< /S /P /K 10 0 R >>"}});
  auto cyclic = inspect_for(loop, ValidationProfile::PdfUa1);
  ASSERT_FALSE(cyclic);
  EXPECT_EQ(cyclic.error().kind(), PdfError::Kind::ReferenceDepth);
  // The same element reached twice along different paths is inspected twice.
  SourceDocument twice = tree("/K [10 0 R 10 0 R]", {{10, "<< /S /P >>"}});
  EXPECT_EQ(inspect_ua(twice).structure_tree.structure_elements_missing_parent.size(), 2u);
  // More kid visits than objects allowed.
  SafetyLimits few;
  // Three visits of one element under a limit of 3 fail with TooManyObjects, although the tree
  // holds a single element object.
  few.max_object_count = 3;
  auto many = inspect_for(tree("/K [10 0 R 10 0 R 10 0 R]", {{10, "<< /S /P /P 2 0 R >>"}}), ValidationProfile::PdfUa1,
                          few);
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().kind(), PdfError::Kind::TooManyObjects);
}

TEST(StructureTree, LanguageFindingsAndTaggedText) {
  // The element carries /Lang (de-1996), the catalog /Lang (en_US); the element also names page 30
  // and has a direct MCID 3 and a marked-content reference to MCID 4.
  SourceDocument doc = tree("/K 10 0 R",
                            {{10, "<< /S /P /P 2 0 R /Lang (de-1996) /Pg 30 0 R /K [3 << /Type /MCR /MCID 4 >>] >>"},
                             {30, "<< /Type /Page >>"}},
                            "/Lang (en_US)");
  // Which language lists are filled depends on the profile's demand, so each profile reads only
  // its own list.
  for (ValidationProfile profile : {ValidationProfile::PdfA1a, ValidationProfile::PdfA2a, ValidationProfile::PdfUa1}) {
    auto s = inspect_for(doc, profile);
    ASSERT_TRUE(s);
    const StructureTreeSummary& t = s->structure_tree;
    if (profile == ValidationProfile::PdfA1a) {
      // Element first, then the catalog: two findings, message of the element.
      EXPECT_EQ(t.language_tags_failing_rfc1766.size(), 2u);
      EXPECT_EQ(t.language_tags_failing_rfc1766.front_description(),
                "structure element /Lang is not an RFC 1766 language identifier");
    }
    if (profile == ValidationProfile::PdfA2a) {
      // Under the RFC 3066 check only one of the two tags fails, against two under RFC 1766.
      EXPECT_EQ(t.language_tags_failing_rfc3066.size(), 1u);
    }
    if (profile == ValidationProfile::PdfUa1) {
      EXPECT_EQ(t.language_tags_empty_or_failing_rfc3066.front_description(),
                "document catalog /Lang is not an RFC 1766 language identifier");
      // Both marked-content ids resolve to page 30 through the element's /Pg, whether written
      // directly or as an MCR.
      TaggedTextLanguage expected{{PdfObjectId{30, 0}, 3}, {PdfObjectId{30, 0}, 4}};
      EXPECT_EQ(t.tagged_text_language, expected);
    } else {
      // The tagged-text language facts are built only for PDF/UA.
      EXPECT_TRUE(t.tagged_text_language.empty());
    }
  }
}

// ---------------------------------------------------------------------------
// Tables.

// A table (10) whose rows are given as lists of cell texts ("TD", "TD 1 2"
// for row span 1 and column span 2, "TH id scope" ...), built as objects.
SourceDocument table_document(const std::vector<std::vector<std::string>>& rows, const std::string& table_extra = "") {
  // Rows and cells are numbered from 100 in writing order: two rows of two cells give row 100 with
  // cells 101 and 102, then row 103 with 104 and 105.
  std::map<uint32_t, std::string> objects;
  std::string row_refs;
  uint32_t next = 100;
  for (const auto& row : rows) {
    uint32_t row_number = next++;
    std::string cell_refs;
    for (const std::string& cell : row) {
      uint32_t cell_number = next++;
      // Each cell points at its row with /P, and each row at table 10.
      objects[cell_number] = "<< /P " + std::to_string(row_number) + " 0 R " + cell + " >>";
      cell_refs += std::to_string(cell_number) + " 0 R ";
    }
    objects[row_number] = "<< /S /TR /P 10 0 R /K [" + cell_refs + "] >>";
    row_refs += std::to_string(row_number) + " 0 R ";
  }
  // `table_extra` lands in the table dictionary after its kids.
  objects[10] = "<< /S /Table /P 2 0 R /K [" + row_refs + "] " + table_extra + " >>";
  return tree("/K 10 0 R", objects);
}

std::string td(int rows = 1, int cols = 1) {
  // A TD whose Table attribute sets both spans; td() alone is a one-by-one cell.
  return "/S /TD /A << /O /Table /RowSpan " + std::to_string(rows) + " /ColSpan " + std::to_string(cols) + " >>";
}

TEST(Tables, GeometryEdgeTable) {
  // Each case gives the rows, whether each of the two span-equality lists flags the table, and how
  // many cells fall in the intersection, undetermined-header and undefined-header lists.
  struct Case {
    std::string name;
    std::vector<std::vector<std::string>> rows;
    bool column_row_spans, row_column_spans;
    size_t intersections, undetermined, undefined;
  };
  // A column-scoped TH versus a bare TH with no scope.
  const std::string th_col = "/S /TH /A << /O /Table /Scope /Column >>";
  const std::string th = "/S /TH";
  // In "colspan 2 over one cell" the first row is two columns wide and the second one, so both
  // span checks flag the table; the header cases count cells whose headers cannot be determined
  // and, separately, references to header ids that no TH defines.
  const Case cases[] = {
      {"even grid", {{td(), td()}, {td(), td()}}, false, false, 0, 0, 0},
      {"colspan 2 over two cells", {{td(1, 2)}, {td(), td()}}, false, false, 0, 0, 0},
      {"colspan 2 over one cell", {{td(1, 2)}, {td()}}, true, true, 0, 0, 0},
      {"rowspan in the second row", {{td(), td()}, {td(2, 1), td()}}, true, false, 0, 0, 0},
      {"cursor skips a slot from above", {{td(2, 1), td()}, {td(), td()}}, false, true, 0, 0, 0},
      {"cell fills an earlier gap", {{td(2, 1), td(), td(2, 1)}, {td(1, 2), td()}}, false, true, 2, 0, 0},
      {"overlap", {{td(), td(2, 1)}, {td(1, 2)}}, true, true, 2, 0, 0},
      {"scoped headers", {{th_col, th_col}, {td(), td()}}, false, false, 0, 0, 0},
      {"a header without scope", {{th, th_col}, {td(), td()}}, false, false, 0, 1, 0},
      {"connected despite an undefined id", {{th, th_col}, {td(), "/S /TD /A << /O /Table /Headers [(zz)] >>"}}, false,
       false, 0, 1, 0},
      {"undefined header id without a connection",
       {{th, "/S /TD"}, {"/S /TD", "/S /TD /A << /O /Table /Headers [(zz)] >>"}}, false, false, 0, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh document per case, inspected under PDF/UA since only its demand builds table facts.
    const StructureTreeSummary t = inspect_ua(table_document(c.rows)).structure_tree;
    EXPECT_EQ(t.table_elements_with_unequal_column_row_spans.size(), c.column_row_spans ? 1u : 0u);
    EXPECT_EQ(t.table_elements_with_unequal_row_column_spans.size(), c.row_column_spans ? 1u : 0u);
    EXPECT_EQ(t.table_cells_with_intersections.size(), c.intersections);
    EXPECT_EQ(t.table_cells_with_undetermined_headers.size(), c.undetermined);
    EXPECT_EQ(t.table_cells_with_undefined_headers.size(), c.undefined);
    // The message names the undefined ids and says the headers cannot be determined.
    if (c.undefined) {
      EXPECT_EQ(t.table_cells_with_undefined_headers.front_description(),
                "a TD references undefined header(s) zz and its headers cannot be determined algorithmically");
    }
  }
}

TEST(Tables, ChildAndCaptionChecks) {
  struct Case {
    std::string kids;
    FindingList StructureTreeSummary::*list;
    size_t count;
  };
  // Shared table parts: 20 Caption, 21 TR, 22 THead, 23 TBody, 24 TFoot and 25 P; each case lists
  // some of them as the table's kids.
  const std::map<uint32_t, std::string> parts = {{20, "<< /S /Caption >>"}, {21, "<< /S /TR >>"},
                                                 {22, "<< /S /THead >>"}, {23, "<< /S /TBody >>"},
                                                 {24, "<< /S /TFoot >>"}, {25, "<< /S /P >>"}};
  // A Caption must be the first or last kid and appear once; a THead or TFoot needs a TBody; a P
  // is not a table child.
  const Case cases[] = {
      {"20 0 R 21 0 R 21 0 R", &StructureTreeSummary::table_elements_with_caption_not_first_or_last, 0},
      {"21 0 R 20 0 R 21 0 R", &StructureTreeSummary::table_elements_with_caption_not_first_or_last, 1},
      {"20 0 R 21 0 R 20 0 R", &StructureTreeSummary::table_elements_with_multiple_captions, 1},
      {"22 0 R 22 0 R", &StructureTreeSummary::table_elements_with_multiple_theads, 1},
      {"22 0 R 22 0 R", &StructureTreeSummary::table_elements_with_thead_without_tbody, 1},
      {"22 0 R 23 0 R 24 0 R", &StructureTreeSummary::table_elements_with_thead_without_tbody, 0},
      {"24 0 R", &StructureTreeSummary::table_elements_with_tfoot_without_tbody, 1},
      {"21 0 R 25 0 R", &StructureTreeSummary::table_elements_with_invalid_children, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kids);
    std::map<uint32_t, std::string> objects = parts;
    // Table 10 gets this case's kid list, the parts staying the same.
    objects[10] = "<< /S /Table /P 2 0 R /K [" + c.kids + "] >>";
    const StructureTreeSummary t = inspect_ua(tree("/K 10 0 R", objects)).structure_tree;
    EXPECT_EQ((t.*(c.list)).size(), c.count);
  }
}

// A table reached twice from the root is inspected twice, so each finding appears twice, as
// elements do in the walk limits test.
TEST(Tables, TableMetTwiceRepeatsItsFindings) {
  std::map<uint32_t, std::string> objects = {{10, "<< /S /Table /P 2 0 R /K [20 0 R 20 0 R] >>"},
                                             {20, "<< /S /Caption >>"}};
  const StructureTreeSummary once = inspect_ua(tree("/K 10 0 R", objects)).structure_tree;
  const StructureTreeSummary twice = inspect_ua(tree("/K [10 0 R 10 0 R]", objects)).structure_tree;
  EXPECT_EQ(once.table_elements_with_multiple_captions.size(), 1u);
  EXPECT_EQ(twice.table_elements_with_multiple_captions.size(), 2u);
}

TEST(Tables, SpanAndGridLimits) {
  // A row span of 3000 is over the 1024 span limit; the expected error comes from the same
  // factory, so the whole message is compared.
  auto span = inspect_for(table_document({{td(3000, 1)}}), ValidationProfile::PdfUa1);
  ASSERT_FALSE(span);
  EXPECT_EQ(span.error().message(), PdfError::table_span_limit(3000, 1024).message());

  // 1025 rows of one cell break the grid limit by one row.
  std::vector<std::vector<std::string>> rows(1025, std::vector<std::string>{td()});
  auto grid = inspect_for(table_document(rows), ValidationProfile::PdfUa1);
  ASSERT_FALSE(grid);
  EXPECT_EQ(grid.error().message(), PdfError::table_grid_limit(1025, 1, 1024, 1024, 1000000).message());
  // No PDF/A rule reads the table facts: a level-a validation does not build them.
  EXPECT_TRUE(inspect_for(table_document(rows), ValidationProfile::PdfA2a));

  // A start column beyond the column limit keeps the numbers of the first
  // start that breaks it.
  SafetyLimits narrow;
  // Two cells of column span 2: the second starts at column 2 and reaches column 4, past the limit
  // of 3, and the error carries 0 and 4 with that limit.
  narrow.max_table_grid_columns = 3;
  auto wide = inspect_for(table_document({{td(1, 2), td(1, 2)}}), ValidationProfile::PdfUa1, narrow);
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().message(), PdfError::table_grid_limit(0, 4, 1024, 3, 1000000).message());
}

TEST(Tables, HugeSpansUnderLiftedLimitsKeepTheGeometry) {
  // Every column span multiplied by 2^31 - 1: with the limits lifted, the
  // table gives the findings of the same table unscaled, and no grid is
  // sized by a span.
  auto cell = [](const std::string& type, int rows, uint64_t columns, const std::string& extra = "") {
    return "/S /" + type + " /A << /O /Table /RowSpan " + std::to_string(rows) + " /ColSpan " +
           std::to_string(columns) + " " + extra + " >>";
  };
  using Rows = std::vector<std::vector<std::string>>;
  // Seven tables whose column spans are all multiples of k: k = 1 gives plain tables, k = 2^31 - 1
  // the same shapes scaled.
  auto table = [&](uint64_t k) {
    return std::vector<Rows>{
        {{cell("TD", 1, 2 * k)}, {cell("TD", 1, k), cell("TD", 1, k)}},
        {{cell("TD", 1, 2 * k)}, {cell("TD", 1, k)}},
        {{cell("TD", 1, k), cell("TD", 1, k)}, {cell("TD", 2, k), cell("TD", 1, k)}},
        {{cell("TD", 2, k), cell("TD", 1, k), cell("TD", 2, k)}, {cell("TD", 1, 2 * k), cell("TD", 1, k)}},
        {{cell("TD", 1, k), cell("TD", 2, k)}, {cell("TD", 1, 2 * k)}},
        {{cell("TH", 1, k), cell("TH", 1, k, "/Scope /Column")}, {cell("TD", 1, k), cell("TD", 1, k)}},
        {{cell("TH", 1, k), cell("TD", 1, k)}, {cell("TD", 1, k), cell("TD", 1, k, "/Headers [(zz)]")}},
    };
  };
  // The scaled tables run with unlimited limits, so spans this large would fail if the grid were
  // sized by them.
  const std::vector<Rows> plain = table(1), scaled = table(2147483647);
  for (size_t i = 0; i < plain.size(); ++i) {
    SCOPED_TRACE(i);
    // The plain table, inspected under default limits, gives the expected findings.
    const StructureTreeSummary want = inspect_ua(table_document(plain[i])).structure_tree;
    auto got = inspect_for(table_document(scaled[i]), ValidationProfile::PdfUa1, SafetyLimits::unlimited());
    ASSERT_TRUE(got) << got.error().message();
    const StructureTreeSummary& t = got->structure_tree;
    // Each geometry and header list must equal the plain one, findings included.
    EXPECT_EQ(t.table_elements_with_unequal_column_row_spans, want.table_elements_with_unequal_column_row_spans);
    EXPECT_EQ(t.table_elements_with_unequal_row_column_spans, want.table_elements_with_unequal_row_column_spans);
    EXPECT_EQ(t.table_cells_with_intersections, want.table_cells_with_intersections);
    EXPECT_EQ(t.table_cells_with_undetermined_headers, want.table_cells_with_undetermined_headers);
    EXPECT_EQ(t.table_cells_with_undefined_headers, want.table_cells_with_undefined_headers);
  }
}

// ---------------------------------------------------------------------------
// End to end.

// A tagged one-page PDF/UA file: text in marked content 0 of element 7.
// `title_langs`: the xml:lang of each dc:title item.
std::string ua_file(const std::string& catalog_extra, const std::string& element_extra,
                    const std::vector<std::string>& title_langs) {
  // Each title language becomes one rdf:li item of dc:title, so the cases choose whether an
  // x-default title exists.
  std::string items;
  for (const std::string& lang : title_langs) items += "<rdf:li xml:lang=\"" + lang + "\">Title</rdf:li>";
  const std::string xmp =
      "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" xmlns:pdfuaid=\"http://www.aiim.org/pdfua/ns/id/\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><pdfuaid:part>1</pdfuaid:part>"
      "<dc:title><rdf:Alt>" + items + "</rdf:Alt></dc:title>"
      "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
  // Page 3's text is marked content 0, which element 7 claims through /K 0 and /Pg 3; /Lang can
  // come from the catalog or from `element_extra`.
  return testing::PdfBuilder()
      .object(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 5 0 R /StructTreeRoot 6 0 R /MarkInfo << /Marked true >> " +
                     catalog_extra + " >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R "
                 "/Resources << /Font << /F1 8 0 R >> >> >>")
      .stream(4, "", "/P << /MCID 0 >> BDC BT /F1 12 Tf (x) Tj ET EMC")
      .stream(5, "/Type /Metadata /Subtype /XML", xmp)
      .object(6, "<< /Type /StructTreeRoot /K 7 0 R >>")
      .object(7, "<< /S /P /P 6 0 R /Pg 3 0 R /K 0 " + element_extra + " >>")
      .object(8, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
      .trailer("/Root 1 0 R")
      .build();
}

TEST(StructureEndToEnd, LanguageRules) {
  // Rule ids that must appear in the report and ids that must not.
  struct Case {
    std::string name, catalog_extra, element_extra;
    std::vector<std::string> title_langs;
    std::vector<std::string> present, absent;
  };
  // An element /Lang covers its text, and a catalog /Lang covers both the text and a title without
  // x-default; an en_US element tag breaks the language tag rule even with a catalog /Lang.
  const Case cases[] = {
      {"element /Lang covers its text", "", "/Lang (en)", {"x-default", "de"}, {}, {"PDFUA1-TEXT-LANGUAGE-001"}},
      {"text without any /Lang", "", "", {"x-default", "de"}, {"PDFUA1-TEXT-LANGUAGE-001"}, {"PDFUA1-METADATA-LANGUAGE-001"}},
      {"title without x-default", "", "/Lang (en)", {"en", "de"}, {"PDFUA1-METADATA-LANGUAGE-001"}, {}},
      {"catalog /Lang settles both", "/Lang (en)", "", {"en", "de"}, {},
       {"PDFUA1-METADATA-LANGUAGE-001", "PDFUA1-TEXT-LANGUAGE-001", "PDFUA1-LANGUAGE-TAG-001"}},
      {"bad element tag", "/Lang (en)", "/Lang (en_US)", {"x-default", "de"}, {"PDFUA1-LANGUAGE-TAG-001"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ValidationOptions options;
    options.profile = ValidationProfile::PdfUa1;
    auto report = validate_pdf_bytes(ua_file(c.catalog_extra, c.element_extra, c.title_langs), options);
    ASSERT_TRUE(report) << report.error().message();
    // Matches whole rule ids, since the PDF/UA report prints them in full.
    auto has = [&](const std::string& id) {
      for (const auto& f : report->failures)
        if (f.rule_id == id) return true;
      return false;
    };
    for (const std::string& id : c.present) EXPECT_TRUE(has(id)) << id;
    for (const std::string& id : c.absent) EXPECT_FALSE(has(id)) << id;
  }
}

}  // namespace
}  // namespace lorvex
