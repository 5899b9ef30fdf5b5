// The checks of the fonts, unicode mapping and name encodings rules. Each check
// reads the summary and pushes the failures of its rule; the rule registry
// holds the rows that call them.
#pragma once

#include "driver/rule_registry.hpp"

namespace lorvex {

void pdfa_name_encoding_rules(const RuleInputs& in, RuleSink& out);
void pdfa_font_dictionary_rules(const RuleInputs& in, RuleSink& out);
void pdfa_unicode_mapping_rules(const RuleInputs& in, RuleSink& out);
void pdfa_font_embedding_rules(const RuleInputs& in, RuleSink& out);
void pdfua_font_rules(const RuleInputs& in, RuleSink& out);

}  // namespace lorvex
