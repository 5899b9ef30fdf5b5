/*
 * Tests how structure trees are read for PDF 2.0 checks: namespace and role-map resolution through
 * NamespaceRoleMaps, lookups in the containment table, the findings that
 * document_features::inspect collects under the PDF/UA-2 profile, and how rule checks turn those
 * findings into failures under PDF/UA-1 versus PDF/UA-2. Every document is built in memory by
 * tree(), which puts the catalog at object 1 and the structure tree root at 2, and fills in
 * namespace objects 3 to 5 unless the caller supplies them. inspect_for and inspect_ua2 run the
 * feature inspection on such a document. failed_rules feeds the resulting summary to the rule
 * checks alongside an empty PdfDocument. Hostile trees check that the object limit and the
 * reference depth end the work with an error.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "driver/rule_registry.hpp"
#include "driver/validation.hpp"
#include "pdf_builder.hpp"
#include "structure/document_features.hpp"
#include "structure/structure_containment.hpp"
#include "structure/structure_namespaces.hpp"

namespace lorvex {
namespace {

using testing::make_document;

// The three namespace dictionaries that tree() places at objects 3, 4 and 5; elements select one
// with /NS 3 0 R, 4 0 R or 5 0 R.
constexpr const char* kPdf2 = "<< /Type /Namespace /NS (http://iso.org/pdf2/ssn) >>";
constexpr const char* kPdf17 = "<< /Type /Namespace /NS (http://iso.org/pdf/ssn) >>";
constexpr const char* kMathMl = "<< /Type /Namespace /NS (http://www.w3.org/1998/Math/MathML) >>";

// Catalog 1, structure tree root 2 with `root_entries`; namespaces usually
// at 3 (PDF 2.0), 4 (PDF 1.7), 5 (MathML), elements from 10 on.
SourceDocument tree(const std::string& root_entries, std::map<uint32_t, std::string> objects = {}) {
  // The catalog and the root are always overwritten, so any objects 1 and 2 a caller passes are
  // ignored.
  objects[1] = "<< /Type /Catalog /StructTreeRoot 2 0 R >>";
  objects[2] = "<< /Type /StructTreeRoot " + root_entries + " >>";
  // try_emplace keeps a namespace the caller already put at 3, 4 or 5; this is how the PDF 1.7
  // Note case replaces object 4 with one that carries a role map.
  objects.try_emplace(3, kPdf2);
  objects.try_emplace(4, kPdf17);
  objects.try_emplace(5, kMathMl);
  return make_document(objects, "<< /Root 1 0 R >>");
}

// Returns the inspection result without asserting on it, so tests can expect errors such as
// TooManyObjects or ReferenceDepth; the feature demand follows from `profile`.
PdfResult<DocumentFeatureSummary> inspect_for(const SourceDocument& doc, ValidationProfile profile,
                                              SafetyLimits limits = {}) {
  // Object 1 is dereferenced without a check; tree() always provides it as a dictionary.
  const PdfDictionary* catalog = doc.get(PdfObjectId{1, 0})->as_dictionary();
  return document_features::inspect(doc, catalog, limits, FeatureDemand::for_profile(profile));
}

// A failed inspection is recorded as a non-fatal failure with its message, and an empty summary is
// returned. The calling case then goes on, and its later expectations fail rather than crash.
DocumentFeatureSummary inspect_ua2(const SourceDocument& doc) {
  auto summary = inspect_for(doc, ValidationProfile::PdfUa2);
  EXPECT_TRUE(summary.has_value()) << (summary ? "" : summary.error().message());
  return summary ? std::move(*summary) : DocumentFeatureSummary{};
}

// Runs only the rules whose identifiers start with `prefix`, against a summary that holds nothing
// but `features`. The PdfDocument stays default-constructed, so the rules see only what the
// features carry.
std::vector<std::string> failed_rules(const DocumentFeatureSummary& features, ValidationProfile profile,
                                      std::string_view prefix) {
  PdfDocument document;
  InspectionSummary summary;
  summary.document_features = features;
  // The identifiers as the rows write them.
  std::vector<std::string> ids;
  // Identifiers are kept in the order the checks report them, and callers compare whole vectors,
  // so order and repeats both count.
  const ValidationFailures failures = run_rule_checks_matching(RuleInputs{document, summary, profile}, prefix);
  for (const auto& f : failures.entries()) ids.push_back(f.rule_id);
  return ids;
}

// ---------------------------------------------------------------------------
// Namespaces and role maps.

TEST(StructureNamespaces, ResolutionAndMappingFacts) {
  // One resolution case. Element 9 gets /S `type`, plus /NS `ns` when that is set. `resolved` is
  // the expected standard type name, or nullopt when no standard type is reached. The three flags
  // are the expected mapping facts: a cycle, a mapping inside one namespace, and a remapped
  // standard type.
  struct Case {
    std::string name;
    std::string root;                         // root entries besides /K
    std::map<uint32_t, std::string> objects;  // namespaces from 6 on
    std::string type;
    std::string ns;  // the element's /NS, or empty
    std::optional<std::string> resolved;
    StructureNamespace resolved_ns;
    bool cycle, within, remap;
  };
  using N = StructureNamespace;
  // Two traces. In "RoleMapNS across namespaces", Q in namespace 6 maps to P in object 3, so the
  // element resolves to P in Pdf20. In the last case, element 9 never uses namespace 6, yet 6 maps
  // A to A in itself; because the root lists it, the facts report both a cycle and a
  // same-namespace mapping.
  const Case cases[] = {
      {"PDF 1.7 type, no /NS", "", {}, "P", "", "P", N::Pdf17, false, false, false},
      {"PDF 2.0 type without /NS is not standard", "", {}, "Title", "", std::nullopt, N::Other, false, false, false},
      {"PDF 2.0 type", "", {}, "Title", "3 0 R", "Title", N::Pdf20, false, false, false},
      {"H7 in PDF 2.0", "", {}, "H7", "3 0 R", "H7", N::Pdf20, false, false, false},
      {"H7 in PDF 1.7", "", {}, "H7", "", std::nullopt, N::Other, false, false, false},
      {"H07 is no heading", "", {}, "H07", "3 0 R", std::nullopt, N::Other, false, false, false},
      {"PDF 1.7-only type in PDF 2.0", "", {}, "Note", "3 0 R", std::nullopt, N::Other, false, false, false},
      {"MathML", "", {}, "mfrac", "5 0 R", "mfrac", N::MathML, false, false, false},
      {"RoleMap into the default namespace", "/RoleMap << /Q /P >>", {}, "Q", "", "P", N::Pdf17, false, false, false},
      {"RoleMap remaps a standard type", "/RoleMap << /H1 /Q >>", {}, "H1", "", "H1", N::Pdf17, false, false, true},
      {"RoleMapNS across namespaces",
       "",
       {{6, "<< /Type /Namespace /NS (http://example.com/x) /RoleMapNS << /Q [/P 3 0 R] >> >>"}},
       "Q",
       "6 0 R",
       "P",
       N::Pdf20,
       false,
       false,
       false},
      {"RoleMapNS name target is the default namespace",
       "",
       {{6, "<< /Type /Namespace /NS (http://example.com/x) /RoleMapNS << /Q /Sect >> >>"}},
       "Q",
       "6 0 R",
       "Sect",
       N::Pdf17,
       false,
       false,
       false},
      {"mapping inside one namespace",
       "",
       {{6, "<< /Type /Namespace /NS (http://example.com/x) /RoleMapNS << /Q [/P 6 0 R] /P [/P 3 0 R] >> >>"}},
       "Q",
       "6 0 R",
       "P",
       N::Pdf20,
       false,
       true,
       false},
      {"mapping into another dictionary of the same namespace",
       "",
       {{6, "<< /Type /Namespace /NS (http://example.com/x) /RoleMapNS << /Q [/P 7 0 R] >> >>"},
        {7, "<< /Type /Namespace /NS (http://example.com/x) /RoleMapNS << /P [/P 3 0 R] >> >>"}},
       "Q",
       "6 0 R",
       "P",
       N::Pdf20,
       false,
       true,
       false},
      {"cycle across namespaces",
       "",
       {{6, "<< /Type /Namespace /NS (http://example.com/x) /RoleMapNS << /Q [/R 7 0 R] >> >>"},
        {7, "<< /Type /Namespace /NS (http://example.com/y) /RoleMapNS << /R [/Q 6 0 R] >> >>"}},
       "Q",
       "6 0 R",
       std::nullopt,
       N::Other,
       true,
       false,
       false},
      {"PDF 2.0 type remapped in its namespace",
       "",
       {{6, "<< /Type /Namespace /NS (http://iso.org/pdf2/ssn) /RoleMapNS << /P [/Span 3 0 R] >> >>"}},
       "P",
       "6 0 R",
       "P",
       N::Pdf20,
       false,
       true,
       true},
      {"PDF 1.7 type given a PDF 2.0 meaning",
       "",
       {{6, "<< /Type /Namespace /NS (http://iso.org/pdf/ssn) /RoleMapNS << /Note [/FENote 3 0 R] >> >>"}},
       "Note",
       "6 0 R",
       "FENote",
       N::Pdf20,
       false,
       false,
       false},
      {"namespace listed but never used still has its mappings judged",
       "/Namespaces [6 0 R]",
       {{6, "<< /Type /Namespace /NS (http://example.com/x) /RoleMapNS << /A [/A 6 0 R] >> >>"}},
       "P",
       "",
       "P",
       N::Pdf17,
       true,
       true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<uint32_t, std::string> objects = c.objects;
    // Builds element 9 from the case: /S from `type`, and /NS only when the case gives one.
    objects[9] = "<< /S /" + c.type + (c.ns.empty() ? "" : " /NS " + c.ns) + " >>";
    SourceDocument doc = tree(c.root, objects);
    // read_root must run before resolution so that the root's /RoleMap and /Namespaces are taken
    // into account. element_type then follows the element's own /NS.
    NamespaceRoleMaps maps(doc, SafetyLimits{});
    const PdfDictionary* root = doc.get(PdfObjectId{2, 0})->as_dictionary();
    ASSERT_TRUE(maps.read_root(*root));
    // The result has two layers. The outer one is an error on failure; the inner optional is empty
    // when the type reaches no standard type.
    auto resolved = maps.element_type(*doc.get(PdfObjectId{9, 0})->as_dictionary(), c.type);
    ASSERT_TRUE(resolved) << resolved.error().message();
    EXPECT_EQ(*resolved ? std::optional<std::string>((*resolved)->name) : std::nullopt, c.resolved);
    if (*resolved) {
      EXPECT_EQ((*resolved)->ns, c.resolved_ns);
    }
    // The facts are read after resolution, so they cover the namespaces listed at the root as well
    // as those reached from element 9.
    auto facts = maps.mapping_facts();
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->cycle, c.cycle);
    EXPECT_EQ(facts->same_namespace, c.within);
    EXPECT_EQ(facts->standard_remap, c.remap);
  }
}

TEST(StructureNamespaces, LongChainsAndCyclesAreBounded) {
  // 5,000 namespaces, each mapping X into the next; the last into PDF 2.0.
  // The chain is followed without recursion, once.
  constexpr uint32_t kCount = 5000;
  std::map<uint32_t, std::string> objects;
  // Namespace 10+i maps X to X in namespace 10+i+1. The last one, 5009, instead maps X to P in
  // object 3, which ends the chain in PDF 2.0.
  for (uint32_t i = 0; i < kCount; ++i) {
    const uint32_t number = 10 + i;
    const std::string target = i + 1 < kCount ? std::to_string(number + 1) + " 0 R" : "3 0 R";
    const std::string type = i + 1 < kCount ? "X" : "P";
    objects[number] = "<< /Type /Namespace /NS (http://example.com/" + std::to_string(i) + ") /RoleMapNS << /X [/" +
                      type + " " + target + "] >> >>";
  }
  // Element 9 enters the chain at namespace 10. No read_root call is made, because the chain is
  // reached only through the element's /NS.
  objects[9] = "<< /S /X /NS 10 0 R >>";
  SourceDocument chain = tree("", objects);
  NamespaceRoleMaps maps(chain, SafetyLimits{});
  auto resolved = maps.element_type(*chain.get(PdfObjectId{9, 0})->as_dictionary(), "X");
  ASSERT_TRUE(resolved);
  ASSERT_TRUE(resolved->has_value());
  EXPECT_EQ((*resolved)->name, "P");
  auto facts = maps.mapping_facts();
  ASSERT_TRUE(facts);
  EXPECT_FALSE(facts->cycle);

  // The same chain closed into a ring is a cycle.
  objects[10 + kCount - 1] = "<< /Type /Namespace /NS (http://example.com/last) /RoleMapNS << /X [/X 10 0 R] >> >>";
  // Object 5009 now maps X back into namespace 10, closing the ring. Resolution then succeeds with
  // an empty type, and the facts report a cycle.
  SourceDocument ring = tree("", objects);
  NamespaceRoleMaps ring_maps(ring, SafetyLimits{});
  auto unresolved = ring_maps.element_type(*ring.get(PdfObjectId{9, 0})->as_dictionary(), "X");
  ASSERT_TRUE(unresolved);
  EXPECT_FALSE(unresolved->has_value());
  auto ring_facts = ring_maps.mapping_facts();
  ASSERT_TRUE(ring_facts);
  EXPECT_TRUE(ring_facts->cycle);

  // More namespaces than objects allowed.
  SafetyLimits few;
  // A limit of 100 objects is far below the 5,000 namespaces in the chain. Resolution therefore
  // fails with TooManyObjects instead of returning an unresolved type.
  few.max_object_count = 100;
  NamespaceRoleMaps bounded(chain, few);
  auto limited = bounded.element_type(*chain.get(PdfObjectId{9, 0})->as_dictionary(), "X");
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().kind(), PdfError::Kind::TooManyObjects);
}

// ---------------------------------------------------------------------------
// The containment table.

TEST(StructureContainment, TableLookups) {
  using namespace containment;
  // Unwraps type_index without checking; it is used only with names the table holds.
  auto index = [](std::string_view t) { return *type_index(t); };
  // H1 and H7 both share the index of Hn, so heading levels are judged as a single type.
  EXPECT_EQ(type_index("H7"), type_index("Hn"));
  EXPECT_EQ(type_index("H1"), type_index("Hn"));
  // Neither MathML math nor the content-item label has an ordinary type index; content items are
  // reached through content_item_index instead.
  EXPECT_FALSE(type_index("math"));
  EXPECT_FALSE(type_index("(content item)"));
  // forbids takes the parent first and the child second: a TR may hold a TD but not a P.
  EXPECT_TRUE(forbids(index("TR"), index("P")));
  EXPECT_FALSE(forbids(index("TR"), index("TD")));
  // An L may not hold content items directly, while a P may.
  EXPECT_TRUE(forbids(index("L"), content_item_index()));
  EXPECT_FALSE(forbids(index("P"), content_item_index()));
  // root_index stands for the structure tree root, which accepts Document as a kid but not P.
  EXPECT_TRUE(forbids(root_index(), index("P")));
  EXPECT_FALSE(forbids(root_index(), index("Document")));
  EXPECT_TRUE(forbids(index("Hn"), index("Hn")));
  // The count limits name types of the table.
  for (const CountLimit& limit : kCountLimits) EXPECT_LT(limit.child, content_item_index());
}

// ---------------------------------------------------------------------------
// The PDF 2.0 structure findings.

// A root with one Document (10) in the PDF 2.0 namespace whose kids are
// `kids`; elements from 11 on.
SourceDocument document_with(const std::string& kids, std::map<uint32_t, std::string> objects) {
  // Document 10 is in the PDF 2.0 namespace and names root 2 as its parent. The root's /K points
  // only at it, so each case varies only the kids below Document.
  objects[10] = "<< /S /Document /NS 3 0 R /P 2 0 R /K [" + kids + "] >>";
  return tree("/K 10 0 R", objects);
}

TEST(Pdf2Structure, FindingsTable) {
  using L = FindingList Pdf2StructureFindings::*;
  using F = Pdf2StructureFindings;
  // Each case names the FindingList to read through the member pointer `list`, the expected count,
  // and the object the first finding should point at. That object is left empty when only the
  // count is checked.
  struct Case {
    std::string name;
    SourceDocument doc;
    L list;
    size_t count;
    std::optional<PdfObjectId> first_id;
  };
  const PdfObjectId e11{11, 0}, e12{12, 0}, e13{13, 0};
  std::vector<Case> cases;
  auto add = [&](std::string name, SourceDocument doc, L list, size_t count, std::optional<PdfObjectId> id) {
    cases.push_back(Case{std::move(name), std::move(doc), list, count, id});
  };
  add("conforming document", document_with("11 0 R", {{11, "<< /S /P /P 10 0 R /K 0 >>"}}), &F::forbidden_children, 0,
      std::nullopt);
  // A TR directly under Document is a forbidden child, and the finding names the child, 11.
  add("TR in Document", document_with("11 0 R", {{11, "<< /S /TR /P 10 0 R >>"}}), &F::forbidden_children, 1, e11);
  // Row lives in a private namespace that maps it to TR, so the containment check judges it as a
  // TR and flags it.
  add("mapped type judged by its standard type",
      document_with("11 0 R", {{11, "<< /S /Row /NS 6 0 R /P 10 0 R >>"},
                               {6, "<< /Type /Namespace /NS (http://x) /RoleMapNS << /Row [/TR 3 0 R] >> >>"}}),
      &F::forbidden_children, 1, e11);
  // The TR 12 sits under NonStruct 11 and yields no finding; it is not judged as if it were a
  // child of Document.
  add("NonStruct is not seen through",
      document_with("11 0 R", {{11, "<< /S /NonStruct /P 10 0 R /K 12 0 R >>"}, {12, "<< /S /TR /P 11 0 R >>"}}),
      &F::forbidden_children, 0, std::nullopt);
  // A Table holds two Captions among its kids. The excess is reported once, against the Table 11.
  add("two captions in a table",
      document_with("11 0 R", {{11, "<< /S /Table /P 10 0 R /K [12 0 R 14 0 R 13 0 R] >>"},
                               {12, "<< /S /Caption /P 11 0 R >>"},
                               {13, "<< /S /Caption /P 11 0 R >>"},
                               {14, "<< /S /TR /P 11 0 R >>"}}),
      &F::excess_children, 1, e11);
  // The kids "0 11 0 R" begin with MCID 0, a content item directly in Document, so the finding
  // names Document 10.
  add("content item in Document", document_with("0 11 0 R", {{11, "<< /S /P /P 10 0 R >>"}}),
      &F::forbidden_content_items, 1, PdfObjectId{10, 0});
  // A marked-content reference dictionary counts as a content item, so an L that holds one is
  // flagged.
  add("marked-content reference in a list",
      document_with("11 0 R", {{11, "<< /S /L /P 10 0 R /K << /Type /MCR /MCID 0 >> >>"}}),
      &F::forbidden_content_items, 1, e11);
  // Two Document kids at the root break the single-Document rule. The finding points at the root,
  // object 2.
  add("two Documents", tree("/K [10 0 R 11 0 R]", {{10, "<< /S /Document /NS 3 0 R >>"}, {11, "<< /S /Document /NS 3 0 R >>"}}),
      &F::root_without_single_document, 1, PdfObjectId{2, 0});
  // A root without /K fails the same rule.
  add("no root kids", tree("", {}), &F::root_without_single_document, 1, PdfObjectId{2, 0});
  // A Document without /NS falls in the default PDF 1.7 namespace and is reported.
  add("Document of PDF 1.7", tree("/K 10 0 R", {{10, "<< /S /Document >>"}}), &F::document_outside_pdf2_namespace, 1,
      PdfObjectId{10, 0});
  // TOCI 12 has neither /Ref nor kids, and it is the one listed. TOCI 13 is not listed, although
  // only its Reference kid 14 carries a /Ref.
  add("TOCI without /Ref",
      document_with("11 0 R", {{11, "<< /S /TOC /P 10 0 R /K [12 0 R 13 0 R] >>"},
                               {12, "<< /S /TOCI /P 11 0 R >>"},
                               {13, "<< /S /TOCI /P 11 0 R /K 14 0 R >>"},
                               {14, "<< /S /Reference /P 13 0 R /Ref [11 0 R] >>"}}),
      &F::toci_elements_without_ref, 1, e12);
  add("H", document_with("11 0 R", {{11, "<< /S /H /NS 3 0 R /P 10 0 R >>"}}), &F::h_elements, 1, e11);
  // Note 11 in the default namespace is listed. Note 12 uses a replacement object 4 whose role map
  // gives Note the PDF 2.0 type FENote, so 12 is not listed.
  add("Note of PDF 1.7", document_with("11 0 R 12 0 R", {{11, "<< /S /Note /P 10 0 R >>"},
                                                        {12, "<< /S /Note /NS 4 0 R /P 10 0 R >>"},
                                                        {4, "<< /Type /Namespace /NS (http://iso.org/pdf/ssn) "
                                                            "/RoleMapNS << /Note [/FENote 3 0 R] >> >>"}}),
      &F::pdf17_note_elements, 1, e11);
  // FENote 11 names P 12 in its /Ref, but 12 names nothing back, so the finding points at 12.
  add("FENote names an element that does not name it",
      document_with("11 0 R 12 0 R", {{11, "<< /S /FENote /NS 3 0 R /P 10 0 R /Ref [12 0 R] >>"},
                                      {12, "<< /S /P /P 10 0 R >>"}}),
      &F::fenote_references_without_back_reference, 1, e12);
  // P 12 cites FENote 11 through /Ref, but 11 has no /Ref naming 12, so the finding points at the
  // FENote, 11.
  add("citation the FENote does not name",
      document_with("11 0 R 12 0 R", {{11, "<< /S /FENote /NS 3 0 R /P 10 0 R >>"},
                                      {12, "<< /S /P /P 10 0 R /Ref [11 0 R] >>"}}),
      &F::fenote_citations_not_in_fenote_ref, 1, e11);
  add("FENote and citation name each other",
      document_with("11 0 R 12 0 R", {{11, "<< /S /FENote /NS 3 0 R /P 10 0 R /Ref [12 0 R] >>"},
                                      {12, "<< /S /P /P 10 0 R /Ref [11 0 R] >>"}}),
      &F::fenote_citations_not_in_fenote_ref, 0, std::nullopt);
  // NoteType is read from attributes given either as a dictionary or as an array with a revision
  // number. Sidenote in 11 is flagged; Endnote in 12 passes.
  add("NoteType",
      document_with("11 0 R 12 0 R", {{11, "<< /S /FENote /NS 3 0 R /P 10 0 R /A << /O /Layout /NoteType /Sidenote >> >>"},
                                      {12, "<< /S /FENote /NS 3 0 R /P 10 0 R /A [<< /NoteType /Endnote >> 0] >>"}}),
      &F::fenote_invalid_note_types, 1, e11);
  // NoteType also comes from /ClassMap through /C, given as a name or an array. 12's class yields
  // Sidenote and is flagged; 11's Footnote passes.
  add("NoteType from a class",
      tree("/K 10 0 R /ClassMap << /Side << /NoteType /Sidenote >> /Foot << /NoteType /Footnote >> >>",
           {{10, "<< /S /Document /NS 3 0 R /P 2 0 R /K [11 0 R 12 0 R] >>"},
            {11, "<< /S /FENote /NS 3 0 R /P 10 0 R /C [/Foot] >>"},
            {12, "<< /S /FENote /NS 3 0 R /P 10 0 R /C /Side >>"}}),
      &F::fenote_invalid_note_types, 1, e12);
  // Ruby 11 (RB RT) and Ruby 13 (RB RP RT RP) pass. Ruby 12, with RT before RB, is the one
  // finding.
  add("Ruby",
      document_with("11 0 R 12 0 R 13 0 R", {{11, "<< /S /Ruby /P 10 0 R /K [20 0 R 21 0 R] >>"},
                                             {12, "<< /S /Ruby /P 10 0 R /K [21 0 R 20 0 R] >>"},
                                             {13, "<< /S /Ruby /P 10 0 R /K [20 0 R 22 0 R 21 0 R 22 0 R] >>"},
                                             {20, "<< /S /RB >>"}, {21, "<< /S /RT >>"}, {22, "<< /S /RP >>"}}),
      &F::ruby_elements_with_invalid_kids, 1, e12);
  // Warichu 11 (WP WT WP) passes. Warichu 12, holding a lone WT, is flagged.
  add("Warichu",
      document_with("11 0 R 12 0 R", {{11, "<< /S /Warichu /P 10 0 R /K [20 0 R 21 0 R 20 0 R] >>"},
                                      {12, "<< /S /Warichu /P 10 0 R /K [21 0 R] >>"},
                                      {20, "<< /S /WP >>"}, {21, "<< /S /WT >>"}}),
      &F::warichu_elements_with_invalid_kids, 1, e12);
  // Lists 11 and 12 share an LI that holds an Lbl. Only 11, which has no /ListNumbering, is
  // listed. List 13 says None, but its LI has no Lbl, so it passes.
  add("labelled list without numbering",
      document_with("11 0 R 12 0 R 13 0 R",
                    {{11, "<< /S /L /P 10 0 R /K 20 0 R >>"},
                     {12, "<< /S /L /P 10 0 R /K 20 0 R /A << /O /List /ListNumbering /Decimal >> >>"},
                     {13, "<< /S /L /P 10 0 R /K 21 0 R /A << /O /List /ListNumbering /None >> >>"},
                     {20, "<< /S /LI /K [22 0 R 23 0 R] >>"}, {21, "<< /S /LI /K 23 0 R >>"},
                     {22, "<< /S /Lbl /K 0 >>"}, {23, "<< /S /LBody /K 1 >>"}}),
      &F::lists_with_labels_without_numbering, 1, e11);
  // LI 12 holds MCID 0 next to its LBody, so it is listed as an item with a content item.
  add("LI with a content item", document_with("11 0 R", {{11, "<< /S /L /P 10 0 R /K 12 0 R >>"},
                                                        {12, "<< /S /LI /P 11 0 R /K [0 13 0 R] >>"},
                                                        {13, "<< /S /LBody /K 1 >>"}}),
      &F::list_items_with_content_items, 1, e12);
  // Caption 12 sits between two P kids of a Div, neither first nor last.
  add("Caption in the middle",
      document_with("11 0 R", {{11, "<< /S /Div /P 10 0 R /K [20 0 R 12 0 R 21 0 R] >>"},
                               {12, "<< /S /Caption /P 11 0 R >>"}, {20, "<< /S /P >>"}, {21, "<< /S /P >>"}}),
      &F::captions_not_first_or_last, 1, e12);
  // An empty /Alt and an /ActualText both count as alternatives, so only Figure 12, which has
  // neither, is listed.
  add("Figure alternatives (an empty /Alt passes)",
      document_with("11 0 R 12 0 R 13 0 R", {{11, "<< /S /Figure /P 10 0 R /Alt () >>"},
                                             {12, "<< /S /Figure /P 10 0 R >>"},
                                             {13, "<< /S /Figure /P 10 0 R /ActualText (x) >>"}}),
      &F::figures_without_alternative, 1, e12);
  // math 13 under a P is listed. math 14 under a Formula passes, even though both hold the same mi
  // 15.
  add("math outside Formula",
      document_with("11 0 R 12 0 R", {{11, "<< /S /P /P 10 0 R /K 13 0 R >>"},
                                      {12, "<< /S /Formula /P 10 0 R /K 14 0 R >>"},
                                      {13, "<< /S /math /NS 5 0 R /K 15 0 R >>"},
                                      {14, "<< /S /math /NS 5 0 R /K 15 0 R >>"},
                                      {15, "<< /S /mi /NS 5 0 R /K 0 >>"}}),
      &F::math_outside_formula, 1, e13);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocumentFeatureSummary s = inspect_ua2(c.doc);
    // Picks the case's list out of the PDF 2.0 findings through the member pointer.
    const FindingList& list = s.structure_tree.pdf2.*(c.list);
    // The first finding's description is streamed so that a wrong count shows what was found.
    EXPECT_EQ(list.size(), c.count) << list.front_description();
    if (c.count > 0 && c.first_id) {
      EXPECT_EQ(list.front_object_id(), c.first_id);
    }
  }
}

TEST(Pdf2Structure, RulesBranchOnTheProfile) {
  // Each case runs the rules whose identifiers start with `prefix` under both profiles. `ua1` and
  // `ua2` list the identifiers expected to fail under each; an empty list means every matching
  // rule passes.
  struct Case {
    std::string name;
    SourceDocument doc;
    std::string prefix;
    std::vector<std::string> ua1, ua2;
  };
  // Two traces. MathML math under a Formula fails the PDF/UA-1 role-map rule but passes under
  // PDF/UA-2. A Caption between two TRs fails the table caption rule under both profiles.
  Case cases[] = {
      {"MathML belongs to a namespace only for PDF/UA-2",
       document_with("11 0 R", {{11, "<< /S /Formula /P 10 0 R /Alt (f) /K 12 0 R >>"},
                                {12, "<< /S /math /NS 5 0 R /P 11 0 R >>"}}),
       "PDFUA1-STRUCT-TREE-ROLE-MAP-001",
       {"PDFUA1-STRUCT-TREE-ROLE-MAP-001"},
       {}},
      {"a lone H fails PDF/UA-2 only", document_with("11 0 R", {{11, "<< /S /H /P 10 0 R >>"}}),
       "PDFUA1-HEADING-STRUCTURE", {}, {"PDFUA1-HEADING-STRUCTURE-001"}},
      {"a Caption last in a list", document_with("11 0 R", {{11, "<< /S /L /P 10 0 R /K [12 0 R 13 0 R] >>"},
                                                            {12, "<< /S /LI /P 11 0 R >>"},
                                                            {13, "<< /S /Caption /P 11 0 R >>"}}),
       "PDFUA1-L-CAPTION", {"PDFUA1-L-CAPTION-001"}, {}},
      {"Caption in the middle of a Table", document_with("11 0 R", {{11, "<< /S /Table /P 10 0 R /K [12 0 R 13 0 R 14 0 R] >>"},
                                                                     {12, "<< /S /TR /P 11 0 R >>"},
                                                                     {13, "<< /S /Caption /P 11 0 R >>"},
                                                                     {14, "<< /S /TR /P 11 0 R >>"}}),
       "PDFUA1-TABLE-CAPTION-POSITION", {"PDFUA1-TABLE-CAPTION-POSITION-001"}, {"PDFUA1-TABLE-CAPTION-POSITION-001"}},
      {"an empty /Alt passes PDF/UA-2 only", document_with("11 0 R", {{11, "<< /S /Figure /P 10 0 R /Alt () >>"}}),
       "PDFUA1-FIGURE-ALTERNATIVE-TEXT", {"PDFUA1-FIGURE-ALTERNATIVE-TEXT-001"}, {}},
      {"LI with Lbl, LBody and a content item",
       document_with("11 0 R", {{11, "<< /S /L /P 10 0 R /K 12 0 R >>"},
                                {12, "<< /S /LI /P 11 0 R /K [0 13 0 R] >>"},
                                {13, "<< /S /LBody /P 12 0 R /K 1 >>"}}),
       "PDFUA1-LI-KIDS", {}, {"PDFUA1-LI-KIDS-001"}},
      {"same-namespace mapping",
       document_with("11 0 R", {{11, "<< /S /Q /NS 6 0 R /P 10 0 R >>"},
                                {6, "<< /Type /Namespace /NS (http://x) /RoleMapNS << /Q [/P 6 0 R] /P [/P 3 0 R] >> >>"}}),
       "PDFUA2-STRUCT-TREE-ROLE-MAP-NAMESPACE", {}, {"PDFUA2-STRUCT-TREE-ROLE-MAP-NAMESPACE-001"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each profile inspects the document with its own feature demand, so the two summaries may
    // differ.
    auto ua1 = inspect_for(c.doc, ValidationProfile::PdfUa1);
    ASSERT_TRUE(ua1);
    EXPECT_EQ(failed_rules(*ua1, ValidationProfile::PdfUa1, c.prefix), c.ua1);
    DocumentFeatureSummary ua2 = inspect_ua2(c.doc);
    EXPECT_EQ(failed_rules(ua2, ValidationProfile::PdfUa2, c.prefix), c.ua2);
  }
}

TEST(Pdf2Structure, HostileTrees) {
  // A Document with 200,000 kids, each a content item: one finding, the
  // kids listed once.
  std::string mcids;
  // 200,000 MCIDs become the kids of Document, one string of numbers separated by spaces.
  for (int i = 0; i < 200000; ++i) mcids += std::to_string(i) + " ";
  DocumentFeatureSummary wide = inspect_ua2(document_with(mcids, {}));
  // All the content items in Document together yield a single finding, not one per kid.
  EXPECT_EQ(wide.structure_tree.pdf2.forbidden_content_items.size(), 1u);
  // More kids than objects allowed.
  SafetyLimits few;
  // 1,000 objects is below the 200,000 kids, so inspection fails with TooManyObjects.
  few.max_object_count = 1000;
  auto limited = inspect_for(document_with(mcids, {}), ValidationProfile::PdfUa2, few);
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().kind(), PdfError::Kind::TooManyObjects);
  // 100,000 nested elements end at the reference depth, without recursion.
  std::map<uint32_t, std::string> deep;
  // Div 11+i has parent 10+i and kid 12+i, which gives a chain 100,000 deep. The last kid, object
  // 100011, is never defined.
  for (uint32_t i = 0; i < 100000; ++i)
    deep[11 + i] = "<< /S /Div /NS 3 0 R /P " + std::to_string(10 + i) + " 0 R /K " + std::to_string(12 + i) + " 0 R >>";
  auto nested = inspect_for(document_with("11 0 R", deep), ValidationProfile::PdfUa2);
  ASSERT_FALSE(nested);
  // The walk fails with ReferenceDepth before it reaches the end of the chain.
  EXPECT_EQ(nested.error().kind(), PdfError::Kind::ReferenceDepth);
}

}  // namespace
}  // namespace lorvex
