// The checks of the colour, xobjects, graphics state and content tagging rules. Each check
// reads the summary and pushes the failures of its rule; the rule registry
// holds the rows that call them.
#pragma once

#include "driver/rule_registry.hpp"

namespace lorvex {

void pdfa_output_intent_rules(const RuleInputs& in, RuleSink& out);
void pdfa_color_space_rules(const RuleInputs& in, RuleSink& out);
void pdfa_xobject_rules(const RuleInputs& in, RuleSink& out);
void pdfa_graphics_rules(const RuleInputs& in, RuleSink& out);
void pdfua_content_tagging_rules(const RuleInputs& in, RuleSink& out);
void pdfua_form_reference_rules(const RuleInputs& in, RuleSink& out);

}  // namespace lorvex
