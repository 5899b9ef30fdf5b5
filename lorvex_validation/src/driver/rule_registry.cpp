#include "driver/rule_registry.hpp"

#include <array>

#include "driver/checks_content.hpp"
#include "driver/checks_fonts.hpp"
#include "driver/checks_interactive.hpp"
#include "driver/checks_metadata.hpp"
#include "driver/checks_structure.hpp"
#include "driver/checks_syntax.hpp"

namespace lorvex {

namespace {

using S = InspectionStage;
using C = FailureCategory;
using namespace profiles;

// Transitional rows with no identifier run a whole group of rules that
// pushes its own identifiers.
constexpr RuleRow kRules[] = {
    // -----------------------------------------------------------------------
    // File structure, object limits and stream safety.
    {"", kPdfA1To3, C::Conformance, S::Encryption, "", pdfa_encryption_rules},
    {"", kPdfA1To3, C::Conformance, S::Document, "", pdfa_header_rules},
    {"", kPdfA1To3, C::Conformance, S::Document, "", pdfa_trailer_id_rules},
    {"", kPdfA1To3, C::Conformance, S::StreamSafety, "", pdfa_object_limit_rules},
    {"", kPdfA1To3, C::Conformance, S::StreamSafety, "", pdfa_stream_safety_rules},
    {"", kPdfUa1, C::Conformance, S::Document, "", pdfua_header_and_encryption_rules},
    // (end of file structure rules)

    // -----------------------------------------------------------------------
    // Metadata, XMP schemas, identification and natural language.
    {"", kPdfA1To3, C::Conformance, S::Document, "", pdfa_catalog_metadata_rules},
    {"", kPdfA1To3, C::Conformance, S::Document, "", pdfa_xmp_packet_rules},
    {"", kPdfA1To3, C::Conformance, S::XmpSchemas, "", pdfa_xmp_schema_rules},
    {"", kPdfA1To3, C::Conformance, S::Document, "", pdfa_identification_rules},
    {"", kPdfA1To3, C::Conformance, S::XmpSchemas, "", pdfa_info_consistency_rules},
    {"", kPdfUa1, C::Conformance, S::Document, "", pdfua_identification_rules},
    {"", kPdfUa1, C::Conformance, S::DocumentFeatures, "", pdfua_metadata_rules},
    {"", kLevelA, C::Conformance, S::Content, "", pdfa_level_a_language_rules},
    {"", kPdfUa1, C::Conformance, S::Annotations, "", pdfua_language_rules},
    // (end of metadata rules)

    // -----------------------------------------------------------------------
    // Colour, XObjects, graphics state and content tagging.
    {"", kPdfA1To3, C::Conformance, S::Document, "", pdfa_output_intent_rules},
    {"", kPdfA1To3, C::Conformance, S::IccBased, "", pdfa_color_space_rules},
    {"", kPdfA1To3, C::Conformance, S::XObjects, "", pdfa_xobject_rules},
    {"", kPdfA1To3, C::Conformance, S::Graphics, "", pdfa_graphics_rules},
    {"", kPdfUa1, C::Conformance, S::Content, "", pdfua_content_tagging_rules},
    {"", kPdfUa1, C::Conformance, S::XObjects, "", pdfua_form_reference_rules},
    // (end of content rules)

    // -----------------------------------------------------------------------
    // Fonts, Unicode mapping and name encodings.
    {"", kPdfA1To3, C::Conformance, S::UnicodeNames, "", pdfa_name_encoding_rules},
    {"", kPdfA1To3, C::Conformance, S::Fonts, "", pdfa_font_dictionary_rules},
    {"", kPdfA1To3, C::Conformance, S::Fonts, "", pdfa_unicode_mapping_rules},
    {"", kPdfA1To3, C::Conformance, S::Fonts, "", pdfa_font_embedding_rules},
    {"", kPdfUa1, C::Conformance, S::Fonts, "", pdfua_font_rules},
    // (end of font rules)

    // -----------------------------------------------------------------------
    // Structure tree, tables, language and document features.
    {"PDFA1A-TAGGED-DOCUMENT-001", kLevelA, C::Conformance, S::DocumentFeatures,
     "The catalog's MarkInfo dictionary has /Marked true", check_marked},
    {"PDFA1A-STRUCT-TREE-ROOT-001", kLevelA, C::Conformance, S::DocumentFeatures,
     "The catalog has a StructTreeRoot that resolves to a dictionary", check_struct_tree_root_valid},
    {"PDFA1A-STRUCT-TREE-ROLE-MAP-CYCLE-001", kLevelA, C::Conformance, S::DocumentFeatures,
     "The role map has no circular mapping", check_role_map_cycle},
    {"PDFA1A-STRUCT-TREE-ROLE-MAP-001", kLevelA, C::Conformance, S::DocumentFeatures,
     "Every non-standard structure type resolves through the role map to a standard type",
     check_unmapped_structure_types},
    {"PDFA1A-STRUCT-TREE-ROLE-MAP-STANDARD-001", kLevelA - kPdfA1, C::Conformance, S::DocumentFeatures,
     "The role map does not map a standard structure type to another type", check_standard_type_remapped},
    {"PDFA1B-NAMES-EMBEDDED-FILES-001", kPdfA1, C::Conformance, S::DocumentFeatures,
     "The catalog's name dictionary has no EmbeddedFiles entry", check_no_embedded_files_name},
    {"PDFA1B-OPTIONAL-CONTENT-001", kPdfA1, C::Conformance, S::DocumentFeatures,
     "The catalog has no OCProperties entry", check_no_optional_content},
    {"PDFA1B-PAGE-BOUNDARY-001", kPdfA2And3, C::Conformance, S::DocumentFeatures,
     "Every page boundary box is four numbers, between 3 and 14400 units wide and high",
     check_catalog_findings<&CatalogFeatureFindings::invalid_page_boundaries>},
    {"PDFA1B-PRES-STEPS-001", kPdfA2And3, C::Conformance, S::DocumentFeatures,
     "No page has a /PresSteps entry", check_catalog_findings<&CatalogFeatureFindings::pages_with_pres_steps>},
    {"PDFA1B-CATALOG-REQUIREMENTS-001", kPdfA2And3, C::Conformance, S::DocumentFeatures,
     "The catalog has no /Requirements entry", check_no_requirements},
    {"PDFA1B-ALTERNATE-PRESENTATIONS-001", kPdfA2And3, C::Conformance, S::DocumentFeatures,
     "The catalog's name dictionary has no /AlternatePresentations entry", check_no_alternate_presentations},
    {"PDFA1B-CATALOG-NEEDS-RENDERING-001", kPdfA2And3, C::Conformance, S::DocumentFeatures,
     "The catalog's /NeedsRendering, when present, is false", check_needs_rendering_false},
    {"PDFA1B-PERMS-ENTRIES-001", kPdfA2And3, C::Conformance, S::DocumentFeatures,
     "The permissions dictionary has no key other than /UR3 and /DocMDP",
     check_catalog_findings<&CatalogFeatureFindings::permissions_with_invalid_keys>},
    {"PDFA1B-ACROFORM-XFA-001", kPdfA2And3, C::Conformance, S::DocumentFeatures,
     "The interactive form dictionary has no /XFA entry",
     check_catalog_findings<&CatalogFeatureFindings::acro_forms_with_xfa>},
    {"PDFA1B-OPTIONAL-CONTENT-NAME-001", kPdfA2And3, C::Conformance, S::DocumentFeatures,
     "Every optional-content configuration has a non-empty /Name",
     check_catalog_findings<&CatalogFeatureFindings::optional_content_missing_names>},
    {"PDFA1B-OPTIONAL-CONTENT-DUPLICATE-NAME-001", kPdfA2And3, C::Conformance, S::DocumentFeatures,
     "No two optional-content configurations share a /Name",
     check_catalog_findings<&CatalogFeatureFindings::optional_content_duplicate_names>},
    {"PDFA1B-OPTIONAL-CONTENT-ORDER-001", kPdfA2And3, C::Conformance, S::DocumentFeatures,
     "The /Order of every optional-content configuration lists every optional-content group",
     check_catalog_findings<&CatalogFeatureFindings::optional_content_invalid_orders>},
    {"PDFA1B-OPTIONAL-CONTENT-AS-001", kPdfA2And3, C::Conformance, S::DocumentFeatures,
     "No optional-content configuration has an /AS entry",
     check_catalog_findings<&CatalogFeatureFindings::optional_content_as_entries>},
    {"PDFA1B-SIGNATURE-REFERENCE-001", kPdfA2And3, C::Conformance, S::DocumentFeatures,
     "With /DocMDP in /Perms, no signature reference has /DigestLocation, /DigestMethod or /DigestValue",
     check_catalog_findings<&CatalogFeatureFindings::signature_refs_with_digest_keys>},
    {"PDFA1B-FILE-SPEC-F-AND-UF-001", kPdfA2And3, C::Conformance, S::Actions,
     "Every file specification that embeds a file has /F and /UF", check_file_spec_names},
    {"PDFA1B-EMBEDDED-FILE-MIME-001", kPdfA3, C::Conformance, S::DocumentFeatures,
     "Every embedded file stream has a MIME type as its /Subtype",
     check_catalog_findings<&CatalogFeatureFindings::embedded_files_with_invalid_mime>},
    {"PDFA1B-FILE-SPEC-AF-RELATIONSHIP-001", kPdfA3, C::Conformance, S::DocumentFeatures,
     "Every file specification that embeds a file has /AFRelationship",
     check_catalog_findings<&CatalogFeatureFindings::file_specs_missing_af_relationship>},
    {"PDFA1B-FILE-SPEC-ASSOCIATION-001", kPdfA3, C::Conformance, S::DocumentFeatures,
     "Every file specification that embeds a file is named by an /AF entry",
     check_catalog_findings<&CatalogFeatureFindings::file_specs_not_associated>},
    {"PDFA1B-EMBEDDED-FILE-PDFA-001", kPdfA2, C::Conformance, S::DocumentFeatures,
     "Every embedded file is a PDF/A-1 or PDF/A-2 document",
     check_catalog_findings<&CatalogFeatureFindings::embedded_files_not_pdfa>},
    {"PDFA1B-FILE-SPEC-EMBEDDED-FILE-001", kPdfA1, C::Conformance, S::Actions,
     "No file specification embeds a file (/EF)", check_no_embedded_file_specs},
    {"PDFUA1-VIEWER-PREFERENCES-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "The catalog's ViewerPreferences dictionary has /DisplayDocTitle true", check_display_doc_title},
    {"PDFUA1-TAGGED-DOCUMENT-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "The catalog's MarkInfo dictionary has /Marked true", check_marked},
    {"PDFUA1-SUSPECTS-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "The catalog's MarkInfo dictionary does not have /Suspects true", check_suspects},
    {"PDFUA1-STRUCT-TREE-ROOT-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "The catalog has a StructTreeRoot entry", check_struct_tree_root_present},
    {"PDFUA1-STRUCT-TREE-ROLE-MAP-CYCLE-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "The role map has no circular mapping", check_role_map_cycle},
    {"PDFUA1-STRUCT-TREE-ROLE-MAP-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "Every non-standard structure type resolves through the role map to a standard type",
     check_unmapped_structure_types},
    {"PDFUA1-STRUCT-TREE-ROLE-MAP-STANDARD-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "No standard structure type is a key of the role map", check_standard_type_in_role_map},
    {"PDFUA1-STRUCT-ELEMENT-PARENT-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "Every structure element has a /P entry naming its parent",
     check_structure_findings<&StructureTreeSummary::structure_elements_missing_parent>},
    {"PDFUA1-FORM-CHILDREN-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A Form element without a /Role attribute has exactly one OBJR child, a Widget annotation",
     check_structure_findings<&StructureTreeSummary::form_elements_without_role_with_invalid_children>},
    {"PDFUA1-TOCI-PARENT-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A TOCI element is contained in a TOC element",
     check_structure_findings<&StructureTreeSummary::toci_elements_not_contained_in_toc>},
    {"PDFUA1-TR-PARENT-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A TR element is contained in a Table, THead, TBody or TFoot element",
     check_structure_findings<&StructureTreeSummary::tr_elements_not_contained_in_table_section>},
    {"PDFUA1-LI-PARENT-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "An LI element is contained in an L element",
     check_structure_findings<&StructureTreeSummary::li_elements_not_contained_in_list>},
    {"PDFUA1-LBODY-PARENT-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "An LBody element is contained in an LI element",
     check_structure_findings<&StructureTreeSummary::lbody_elements_not_contained_in_li>},
    {"PDFUA1-THEAD-PARENT-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A THead element is contained in a Table element",
     check_structure_findings<&StructureTreeSummary::thead_elements_not_contained_in_table>},
    {"PDFUA1-TBODY-PARENT-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A TBody element is contained in a Table element",
     check_structure_findings<&StructureTreeSummary::tbody_elements_not_contained_in_table>},
    {"PDFUA1-TFOOT-PARENT-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A TFoot element is contained in a Table element",
     check_structure_findings<&StructureTreeSummary::tfoot_elements_not_contained_in_table>},
    {"PDFUA1-TH-PARENT-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A TH element is contained in a TR element",
     check_structure_findings<&StructureTreeSummary::th_elements_not_contained_in_tr>},
    {"PDFUA1-TD-PARENT-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A TD element is contained in a TR element",
     check_structure_findings<&StructureTreeSummary::td_elements_not_contained_in_tr>},
    {"PDFUA1-TR-KIDS-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A TR element has only TH and TD children",
     check_structure_findings<&StructureTreeSummary::tr_elements_with_invalid_children>},
    {"PDFUA1-TOC-KIDS-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A TOC element has only TOC, TOCI and Caption children",
     check_structure_findings<&StructureTreeSummary::toc_elements_with_invalid_children>},
    {"PDFUA1-TOC-CAPTION-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A Caption child of a TOC element is its first child",
     check_structure_findings<&StructureTreeSummary::toc_elements_with_caption_not_first>},
    {"PDFUA1-L-CAPTION-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A Caption child of an L element is its first child",
     check_structure_findings<&StructureTreeSummary::list_elements_with_caption_not_first>},
    {"PDFUA1-L-KIDS-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "An L element has only L, LI and Caption children",
     check_structure_findings<&StructureTreeSummary::list_elements_with_invalid_children>},
    {"PDFUA1-LI-KIDS-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "An LI element has only Lbl and LBody children",
     check_structure_findings<&StructureTreeSummary::list_items_with_invalid_children>},
    {"PDFUA1-TABLE-KIDS-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A Table element has only TR, THead, TBody, TFoot and Caption children",
     check_structure_findings<&StructureTreeSummary::table_elements_with_invalid_children>},
    {"PDFUA1-THEAD-KIDS-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A THead element has only TR children",
     check_structure_findings<&StructureTreeSummary::thead_elements_with_invalid_children>},
    {"PDFUA1-TBODY-KIDS-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A TBody element has only TR children",
     check_structure_findings<&StructureTreeSummary::tbody_elements_with_invalid_children>},
    {"PDFUA1-TFOOT-KIDS-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A TFoot element has only TR children",
     check_structure_findings<&StructureTreeSummary::tfoot_elements_with_invalid_children>},
    {"PDFUA1-TABLE-CAPTION-COUNT-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A Table element has at most one Caption child",
     check_structure_findings<&StructureTreeSummary::table_elements_with_multiple_captions>},
    {"PDFUA1-TABLE-CAPTION-POSITION-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A Caption child of a Table element is its first or its last child",
     check_structure_findings<&StructureTreeSummary::table_elements_with_caption_not_first_or_last>},
    {"PDFUA1-TABLE-THEAD-COUNT-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A Table element has at most one THead child",
     check_structure_findings<&StructureTreeSummary::table_elements_with_multiple_theads>},
    {"PDFUA1-TABLE-TFOOT-COUNT-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A Table element has at most one TFoot child",
     check_structure_findings<&StructureTreeSummary::table_elements_with_multiple_tfoots>},
    {"PDFUA1-TABLE-TFOOT-TBODY-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A Table element with a TFoot child also has a TBody child",
     check_structure_findings<&StructureTreeSummary::table_elements_with_tfoot_without_tbody>},
    {"PDFUA1-TABLE-THEAD-TBODY-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A Table element with a THead child also has a TBody child",
     check_structure_findings<&StructureTreeSummary::table_elements_with_thead_without_tbody>},
    {"PDFUA1-TABLE-COLUMN-ROWSPAN-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "Every column of a table spans the same number of rows",
     check_structure_findings<&StructureTreeSummary::table_elements_with_unequal_column_row_spans>},
    {"PDFUA1-TABLE-ROW-COLUMNSPAN-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "Every row of a table spans the same number of columns",
     check_structure_findings<&StructureTreeSummary::table_elements_with_unequal_row_column_spans>},
    {"PDFUA1-TABLE-CELL-INTERSECTION-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "No two cells of a table overlap",
     check_structure_findings<&StructureTreeSummary::table_cells_with_intersections>},
    {"PDFUA1-TABLE-HEADERS-SCOPE-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A TD without /Headers has header cells that its row and column determine",
     check_structure_findings<&StructureTreeSummary::table_cells_with_undetermined_headers>},
    {"PDFUA1-TABLE-HEADERS-UNDEFINED-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "The /Headers of a TD name header cells of its table, or its row and column determine them",
     check_structure_findings<&StructureTreeSummary::table_cells_with_undefined_headers>},
    {"PDFUA1-FIGURE-ALTERNATIVE-TEXT-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A Figure element has a non-empty /Alt or an /ActualText string",
     check_structure_findings<&StructureTreeSummary::figure_elements_missing_alternative_text>},
    {"PDFUA1-FORMULA-ALTERNATIVE-TEXT-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A Formula element has a non-empty /Alt or an /ActualText string",
     check_structure_findings<&StructureTreeSummary::formula_elements_missing_alternative_text>},
    {"PDFUA1-NOTE-ID-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A Note element has a non-empty /ID string",
     check_structure_findings<&StructureTreeSummary::note_elements_missing_id>},
    {"PDFUA1-NOTE-ID-UNIQUE-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "No two Note elements share an /ID",
     check_structure_findings<&StructureTreeSummary::note_elements_with_duplicate_id>},
    {"PDFUA1-OPTIONAL-CONTENT-NAME-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "Every optional-content configuration has a non-empty /Name",
     check_catalog_findings<&CatalogFeatureFindings::optional_content_missing_names>},
    {"PDFUA1-OPTIONAL-CONTENT-AS-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "No optional-content configuration has an /AS entry",
     check_catalog_findings<&CatalogFeatureFindings::optional_content_as_entries>},
    {"PDFUA1-FILE-SPEC-F-AND-UF-001", kPdfUa1, C::Conformance, S::Actions,
     "Every file specification that embeds a file has non-empty /F and /UF strings", check_file_spec_names_not_empty},
    {"PDFUA1-HEADING-NESTING-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "Numbered headings H1 to H6 skip no level",
     check_structure_findings<&StructureTreeSummary::heading_elements_with_invalid_nesting>},
    {"PDFUA1-HEADING-CHILD-COUNT-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A structure element has at most one H child",
     check_structure_findings<&StructureTreeSummary::structure_elements_with_multiple_h_children>},
    {"PDFUA1-HEADING-STRUCTURE-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "H elements and numbered headings H1 to H6 do not occur in one document",
     check_structure_findings<&StructureTreeSummary::heading_elements_with_h_in_presence_of_hn>},
    // (end of structure rules)

    // -----------------------------------------------------------------------
    // Annotations, actions and forms.
    {"", kPdfA1To3, C::Conformance, S::Annotations, "", pdfa_annotation_rules},
    {"", kPdfA1To3, C::Conformance, S::Actions, "", pdfa_action_rules},
    {"", kPdfA1To3, C::Conformance, S::Forms, "", pdfa_form_rules},
    {"", kPdfUa1, C::Conformance, S::Forms, "", pdfua_dynamic_xfa_rules},
    {"", kPdfUa1, C::Conformance, S::Annotations, "", pdfua_annotation_rules},
    {"", kPdfUa1, C::Conformance, S::Forms, "", pdfua_form_field_rules},
    {"", kPdfUa1, C::Conformance, S::Actions, "", pdfua_media_clip_rules},
    // (end of interactive rules)
};

// Per profile: the number of rules and the stages at which some rule reads.
struct ProfileRules {
  size_t count = 0;
  std::array<bool, kInspectionStageCount> stages{};
};

constexpr size_t kProfileCount = std::size(kAllProfiles);

constexpr std::array<ProfileRules, kProfileCount> derive_profile_rules() {
  std::array<ProfileRules, kProfileCount> result{};
  for (const RuleRow& row : kRules) {
    for (size_t p = 0; p < kProfileCount; ++p) {
      if (!row.profiles.contains(kAllProfiles[p])) continue;
      if (!row.id.empty()) ++result[p].count;
      result[p].stages[static_cast<size_t>(row.stage)] = true;
    }
  }
  return result;
}

constexpr std::array<ProfileRules, kProfileCount> kProfileRules = derive_profile_rules();

const ProfileRules& rules_of(ValidationProfile profile) { return kProfileRules[static_cast<size_t>(profile)]; }

void run_row(const RuleRow& row, const RuleInputs& inputs, ValidationFailures& failures) {
  RuleSink sink(row.id, row.category, failures);
  row.check(inputs, sink);
}

}  // namespace

std::span<const RuleRow> rule_registry() { return kRules; }

std::string reported_rule_id(std::string_view id, ValidationProfile profile) {
  if (!is_pdfa_2_or_3(profile)) return std::string(id);
  if (id.starts_with("PDFA1B-") || id.starts_with("PDFA1A-")) {
    std::string code(as_str(profile));
    for (char& c : code) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return "PDFA" + code + "-" + std::string(id.substr(7));
  }
  return std::string(id);
}

size_t rule_count(ValidationProfile profile) { return rules_of(profile).count; }

bool has_rules_at(ValidationProfile profile, InspectionStage stage) {
  return rules_of(profile).stages[static_cast<size_t>(stage)];
}

void run_rule_checks(const RuleInputs& inputs, std::optional<InspectionStage> stage, bool first_failure_only,
                     ValidationFailures& failures) {
  for (const RuleRow& row : kRules) {
    if (!row.profiles.contains(inputs.profile)) continue;
    if (stage && row.stage != *stage) continue;
    run_row(row, inputs, failures);
    if (first_failure_only && !failures.is_empty()) return;
  }
}

ValidationFailures run_rule_checks_matching(const RuleInputs& inputs, std::string_view id_prefix) {
  ValidationFailures failures;
  for (const RuleRow& row : kRules) {
    if (!row.profiles.contains(inputs.profile) || !row.id.starts_with(id_prefix)) continue;
    run_row(row, inputs, failures);
  }
  return failures;
}

}  // namespace lorvex
