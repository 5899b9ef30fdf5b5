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

}  // namespace lorvex
