// The checks of the structure tree, tables, language and document features rules. Each check
// reads the summary and pushes the failures of its rule; the rule registry
// holds the rows that call them.
#pragma once

#include "driver/rule_registry.hpp"

namespace lorvex {

void pdfa_level_a_structure_rules(const RuleInputs& in, RuleSink& out);
void pdfa_document_feature_rules(const RuleInputs& in, RuleSink& out);
void pdfa_file_specification_rules(const RuleInputs& in, RuleSink& out);
void pdfua_catalog_structure_rules(const RuleInputs& in, RuleSink& out);
void pdfua_structure_element_rules(const RuleInputs& in, RuleSink& out);
void pdfua_table_rules(const RuleInputs& in, RuleSink& out);
void pdfua_alternative_text_rules(const RuleInputs& in, RuleSink& out);

}  // namespace lorvex
