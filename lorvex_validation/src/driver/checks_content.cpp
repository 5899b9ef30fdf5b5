#include "driver/checks_content.hpp"

namespace lorvex {

void pdfa_output_intent_rules(const RuleInputs& in, RuleSink& out) {
  validate_output_intents(in.profile, in.document, out.raw_failures());
}
void pdfa_color_space_rules(const RuleInputs& in, RuleSink& out) {
  validate_icc_based(in.profile, in.summary.icc_based, out.raw_failures());
  validate_device_color_spaces(pdfa_output_color_space(in.document.output_intents_summary), in.summary.icc_based,
                               out.raw_failures());
}
void pdfa_xobject_rules(const RuleInputs& in, RuleSink& out) {
  validate_xobjects(in.profile, in.summary.xobjects, out.raw_failures());
}
void pdfa_graphics_rules(const RuleInputs& in, RuleSink& out) {
  validate_graphics(in.profile, in.summary.graphics, in.summary.content,
                    pdfa_output_color_space(in.document.output_intents_summary), out.raw_failures());
}
void pdfua_content_tagging_rules(const RuleInputs& in, RuleSink& out) {
  validate_content_tagging(in.summary.content, out.raw_failures());
}
void pdfua_form_reference_rules(const RuleInputs& in, RuleSink& out) {
  validate_pdfua_form_reference(in.summary.xobjects, out.raw_failures());
}

}  // namespace lorvex
