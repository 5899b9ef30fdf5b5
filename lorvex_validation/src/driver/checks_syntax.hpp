// The checks of the file structure, object limits and stream safety rules. Each check
// reads the summary and pushes the failures of its rule; the rule registry
// holds the rows that call them.
#pragma once

#include "driver/rule_registry.hpp"

namespace lorvex {

void pdfa_encryption_rules(const RuleInputs& in, RuleSink& out);
void pdfa_header_rules(const RuleInputs& in, RuleSink& out);
void pdfa_trailer_id_rules(const RuleInputs& in, RuleSink& out);
void pdfa_object_limit_rules(const RuleInputs& in, RuleSink& out);
void pdfa_stream_safety_rules(const RuleInputs& in, RuleSink& out);
void pdfua_header_and_encryption_rules(const RuleInputs& in, RuleSink& out);

}  // namespace lorvex
