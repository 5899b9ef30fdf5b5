#include "driver/checks_metadata.hpp"

#include "metadata/metadata.hpp"
#include "metadata/xmp_schemas.hpp"

namespace lorvex {

void pdfa_catalog_metadata_rules(const RuleInputs& in, RuleSink& out) {
  validate_catalog_metadata(in.document, in.profile, out.raw_failures());
}
void pdfa_xmp_packet_rules(const RuleInputs& in, RuleSink& out) {
  validate_xmp_packet(in.document, in.profile, out.raw_failures());
}
void pdfa_xmp_schema_rules(const RuleInputs& in, RuleSink& out) {
  validate_xmp_schemas(in.document, in.summary.xmp_schemas, in.profile, out.raw_failures());
}
void pdfa_identification_rules(const RuleInputs& in, RuleSink& out) {
  validate_pdfa_identification(in.document, in.profile, out.raw_failures());
}
void pdfa_info_consistency_rules(const RuleInputs& in, RuleSink& out) {
  validate_info_consistency(in.document, in.summary.xmp_schemas, in.profile, out.raw_failures());
}
void pdfua_identification_rules(const RuleInputs& in, RuleSink& out) {
  validate_pdfua_identification(in.document, out.raw_failures());
}
void pdfua_metadata_rules(const RuleInputs& in, RuleSink& out) {
  validate_pdfua_metadata_stream(in.document, out.raw_failures());
  if (in.document.xmp && !in.summary.document_features.catalog_contains_lang &&
      in.document.xmp->lang_alt_without_x_default)
    out.raw_failures().push(failure("PDFUA1-METADATA-LANGUAGE-001",
                                    "natural language for document metadata must be determinable from an x-default "
                                    "language alternative or the catalog /Lang",
                                    in.document.xmp_object, FailureCategory::Metadata));
}
void pdfa_level_a_language_rules(const RuleInputs& in, RuleSink& out) {
  ValidationFailures& failures = out.raw_failures();
  const DocumentFeatureSummary& features = in.summary.document_features;
  // The document's list, then the content's: the rule may be reported twice.
  bool pdfa1 = is_pdfa_1(in.profile);
  aggregate_findings(pdfa1 ? features.structure_tree.language_failures : features.structure_tree.language_failures_pdfa23,
                     "PDFA1A-LANG-001", std::nullopt, failures);
  aggregate_findings(pdfa1 ? in.summary.content.language_failures : in.summary.content.language_failures_pdfa23,
                     "PDFA1A-LANG-001", std::nullopt, failures);
}
void pdfua_language_rules(const RuleInputs& in, RuleSink& out) {
  ValidationFailures& failures = out.raw_failures();
  const DocumentFeatureSummary& features = in.summary.document_features;
  FindingList tags = features.structure_tree.language_failures_pdfua1;
  tags.extend(in.summary.content.language_failures_pdfua1);
  aggregate_findings(tags, "PDFUA1-LANGUAGE-TAG-001", std::nullopt, failures);
  // The rest of the group needs a language from somewhere but the catalog.
  if (features.catalog_contains_lang) return;
  aggregate_findings(in.summary.actions.outline_entries, "PDFUA1-OUTLINE-LANGUAGE-001", std::nullopt, failures);
  validate_pdfua_text_language(features, failures);
  validate_content_language(in.summary.content, features.catalog_contains_lang, failures);
  aggregate_findings(in.summary.annotations.contents_language_failures, "PDFUA1-ANNOTATION-CONTENTS-LANGUAGE-001",
                     std::nullopt, failures);
  aggregate_findings(in.summary.forms.tu_language_failures, "PDFUA1-FORM-FIELD-TU-LANGUAGE-001", std::nullopt,
                     failures);
}

}  // namespace lorvex
