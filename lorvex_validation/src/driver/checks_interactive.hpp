// The checks of the annotations, actions and forms rules. Each check
// reads the summary and pushes the failures of its rule; the rule registry
// holds the rows that call them.
#pragma once

#include "driver/rule_registry.hpp"

namespace lorvex {

void pdfa_annotation_rules(const RuleInputs& in, RuleSink& out);
void pdfa_action_rules(const RuleInputs& in, RuleSink& out);
void pdfa_form_rules(const RuleInputs& in, RuleSink& out);
void pdfua_dynamic_xfa_rules(const RuleInputs& in, RuleSink& out);
void pdfua_annotation_rules(const RuleInputs& in, RuleSink& out);
void pdfua_form_field_rules(const RuleInputs& in, RuleSink& out);
void pdfua_media_clip_rules(const RuleInputs& in, RuleSink& out);

}  // namespace lorvex
