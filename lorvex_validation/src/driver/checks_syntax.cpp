#include "driver/checks_syntax.hpp"


namespace lorvex {

void pdfa_encryption_rules(const RuleInputs& in, RuleSink& out) { validate_encryption(in.document, out.raw_failures()); }
void pdfa_header_rules(const RuleInputs& in, RuleSink& out) {
  validate_header(in.profile, in.summary.header, out.raw_failures());
}
void pdfa_trailer_id_rules(const RuleInputs& in, RuleSink& out) {
  validate_trailer_ids(in.profile, in.summary.header, in.document, out.raw_failures());
}
void pdfa_object_limit_rules(const RuleInputs& in, RuleSink& out) {
  validate_object_limits(in.profile, in.summary.object_limits, in.summary.content.syntax_limits, out.raw_failures());
}
void pdfa_stream_safety_rules(const RuleInputs& in, RuleSink& out) {
  const ContentLimitFindings& content = in.summary.content.syntax_limits;
  validate_stream_safety(in.profile, in.summary.stream_safety, in.summary.content.inline_image_invalid_filter_context,
                         content.has_odd_hex_string, content.has_non_hex_character, out.raw_failures());
}
void pdfua_header_and_encryption_rules(const RuleInputs& in, RuleSink& out) {
  validate_pdfua_header_and_encryption(in.summary.header, in.document, out.raw_failures());
}

}  // namespace lorvex
