#include "driver/checks_interactive.hpp"

namespace lorvex {

void pdfa_annotation_rules(const RuleInputs& in, RuleSink& out) {
  annotations::validate_annotations(pdfa_output_color_space(in.document.output_intents_summary), in.profile,
                                    in.summary.annotations, out.raw_failures());
}
void pdfa_action_rules(const RuleInputs& in, RuleSink& out) {
  actions::validate_actions(in.profile, in.summary.actions, out.raw_failures());
}
void pdfa_form_rules(const RuleInputs& in, RuleSink& out) {
  forms::validate_forms(in.profile, in.summary.forms, out.raw_failures());
}
void pdfua_dynamic_xfa_rules(const RuleInputs& in, RuleSink& out) {
  forms::validate_dynamic_xfa(in.summary.forms, out.raw_failures());
}
void pdfua_annotation_rules(const RuleInputs& in, RuleSink& out) {
  annotations::validate_pdfua_annotations(in.summary.annotations, out.raw_failures());
}
void pdfua_form_field_rules(const RuleInputs& in, RuleSink& out) {
  forms::validate_form_fields(in.summary.forms, out.raw_failures());
}
void pdfua_media_clip_rules(const RuleInputs& in, RuleSink& out) {
  actions::validate_media_clips(in.summary.actions, out.raw_failures());
}

}  // namespace lorvex
