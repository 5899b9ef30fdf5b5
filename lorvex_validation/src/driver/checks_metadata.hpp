// The checks of the metadata, xmp schemas and identification rules. Each check
// reads the summary and pushes the failures of its rule; the rule registry
// holds the rows that call them.
#pragma once

#include "driver/rule_registry.hpp"

namespace lorvex {

void pdfa_catalog_metadata_rules(const RuleInputs& in, RuleSink& out);
void pdfa_xmp_packet_rules(const RuleInputs& in, RuleSink& out);
void pdfa_xmp_schema_rules(const RuleInputs& in, RuleSink& out);
void pdfa_identification_rules(const RuleInputs& in, RuleSink& out);
void pdfa_info_consistency_rules(const RuleInputs& in, RuleSink& out);
void pdfua_identification_rules(const RuleInputs& in, RuleSink& out);
void pdfua_metadata_rules(const RuleInputs& in, RuleSink& out);
void pdfa_level_a_language_rules(const RuleInputs& in, RuleSink& out);
void pdfua_language_rules(const RuleInputs& in, RuleSink& out);

}  // namespace lorvex
