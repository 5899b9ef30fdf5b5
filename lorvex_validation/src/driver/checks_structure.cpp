#include "driver/checks_structure.hpp"

namespace lorvex {

namespace {

std::optional<PdfObjectId> either(std::optional<PdfObjectId> first, std::optional<PdfObjectId> second) {
  return first ? first : second;
}

// The structure tree root's id, else the catalog's: where the tree's rules
// point.
std::optional<PdfObjectId> root_or_catalog(const DocumentFeatureSummary& f) {
  return either(f.struct_tree_root_object_id, f.catalog_id);
}

constexpr std::string_view kRootMessage =
    "the document catalog must contain a StructTreeRoot entry describing the logical structure hierarchy";
constexpr std::string_view kRemapMessage = "a standard structure type must not be remapped";

}  // namespace

// ---------------------------------------------------------------------------
// Tagging and the structure tree root.

void check_marked(const RuleInputs& in, RuleSink& out) {
  const DocumentFeatureSummary& f = in.summary.document_features;
  if (f.mark_info_is_dictionary && f.marked == true) return;
  out.fail("the document catalog MarkInfo dictionary must contain boolean /Marked true",
           either(f.mark_info_object_id, f.catalog_id));
}

void check_suspects(const RuleInputs& in, RuleSink& out) {
  const DocumentFeatureSummary& f = in.summary.document_features;
  if (f.suspects == true)
    out.fail("the document catalog MarkInfo dictionary must not contain boolean /Suspects true",
             either(f.mark_info_object_id, f.catalog_id));
}

void check_display_doc_title(const RuleInputs& in, RuleSink& out) {
  const DocumentFeatureSummary& f = in.summary.document_features;
  if (f.viewer_preferences_is_dictionary && f.display_doc_title == true) return;
  out.fail("the document catalog ViewerPreferences dictionary must contain boolean /DisplayDocTitle true",
           either(f.viewer_preferences_object_id, f.catalog_id));
}

void check_struct_tree_root_valid(const RuleInputs& in, RuleSink& out) {
  const DocumentFeatureSummary& f = in.summary.document_features;
  if (!(f.struct_tree_root_present && f.struct_tree_root_valid)) out.fail(std::string(kRootMessage), root_or_catalog(f));
}

void check_struct_tree_root_present(const RuleInputs& in, RuleSink& out) {
  const DocumentFeatureSummary& f = in.summary.document_features;
  if (!f.struct_tree_root_present) out.fail(std::string(kRootMessage), root_or_catalog(f));
}

void check_role_map_cycle(const RuleInputs& in, RuleSink& out) {
  const DocumentFeatureSummary& f = in.summary.document_features;
  if (f.struct_tree_role_map_has_cycle)
    out.fail("the StructTreeRoot RoleMap must not contain a circular mapping", root_or_catalog(f));
}

void check_unmapped_structure_types(const RuleInputs& in, RuleSink& out) {
  const DocumentFeatureSummary& f = in.summary.document_features;
  if (f.struct_tree_has_unmapped_type)
    out.fail("every non-standard structure type must resolve through RoleMap to a standard structure type",
             root_or_catalog(f));
}

// A standard type mapped to another type; the finding points at the root
// only when the root is an indirect object.
void check_standard_type_remapped(const RuleInputs& in, RuleSink& out) {
  const DocumentFeatureSummary& f = in.summary.document_features;
  if (f.struct_tree_role_map_has_standard_remap) out.fail(std::string(kRemapMessage), f.struct_tree_root_object_id);
}

// A standard type as a key of the role map at all, even mapped to itself.
void check_standard_type_in_role_map(const RuleInputs& in, RuleSink& out) {
  const DocumentFeatureSummary& f = in.summary.document_features;
  if (f.struct_tree_role_map_has_standard_key) out.fail(std::string(kRemapMessage), root_or_catalog(f));
}

void pdfa_document_feature_rules(const RuleInputs& in, RuleSink& out) {
  const DocumentFeatureSummary& features = in.summary.document_features;
  validate_document_features(features, features.catalog_id, in.profile, in.summary.actions.file_specs_missing_f_or_uf,
                             out.raw_failures());
}
void pdfa_file_specification_rules(const RuleInputs& in, RuleSink& out) {
  validate_pdf_specifications(in.summary.document_features, in.summary.actions.file_specs_with_embedded_files,
                              out.raw_failures());
}
void pdfua_structure_element_rules(const RuleInputs& in, RuleSink& out) {
  validate_pdfua_structure_elements(in.summary.document_features, out.raw_failures());
}
void pdfua_table_rules(const RuleInputs& in, RuleSink& out) {
  validate_pdfua_tables(in.summary.document_features, out.raw_failures());
}
void pdfua_alternative_text_rules(const RuleInputs& in, RuleSink& out) {
  ValidationFailures& failures = out.raw_failures();
  validate_pdfua_alternative_text_and_notes(in.summary.document_features, failures);
  validate_pdfua_optional_content(in.summary.document_features, failures);
  validate_pdfua_file_specifications(in.summary.document_features,
                                     in.summary.actions.file_specs_missing_or_empty_f_or_uf, failures);
  validate_pdfua_headings(in.summary.document_features, failures);
}

}  // namespace lorvex
