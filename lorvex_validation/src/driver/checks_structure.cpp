#include "driver/checks_structure.hpp"

namespace lorvex {

void pdfa_level_a_structure_rules(const RuleInputs& in, RuleSink& out) {
  ValidationFailures& failures = out.raw_failures();
  const DocumentFeatureSummary& features = in.summary.document_features;
  validate_mark_info(features, failures, "PDFA1A-TAGGED-DOCUMENT-001");
  validate_structure_tree(features, failures, is_pdfa_1(in.profile));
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
void pdfua_catalog_structure_rules(const RuleInputs& in, RuleSink& out) {
  validate_pdfua_catalog_structure(in.summary.document_features, out.raw_failures());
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
