// The checks of the structure tree, tables, language and document features rules. Each check
// reads the summary and pushes the failures of its rule; the rule registry
// holds the rows that call them.
#pragma once

#include "driver/rule_registry.hpp"

namespace lorvex {

// Tagging and the structure tree root.
void check_marked(const RuleInputs& in, RuleSink& out);
void check_suspects(const RuleInputs& in, RuleSink& out);
void check_display_doc_title(const RuleInputs& in, RuleSink& out);
void check_struct_tree_root_valid(const RuleInputs& in, RuleSink& out);
void check_struct_tree_root_present(const RuleInputs& in, RuleSink& out);
void check_role_map_cycle(const RuleInputs& in, RuleSink& out);
void check_unmapped_structure_types(const RuleInputs& in, RuleSink& out);
void check_standard_type_remapped(const RuleInputs& in, RuleSink& out);
void check_standard_type_in_role_map(const RuleInputs& in, RuleSink& out);

// A rule that fails when one finding list of the structure walk is not empty.
template <FindingList StructureTreeSummary::*kList>
void check_structure_findings(const RuleInputs& in, RuleSink& out) {
  out.aggregate(in.summary.document_features.structure_tree.*kList);
}

void pdfa_document_feature_rules(const RuleInputs& in, RuleSink& out);
void pdfa_file_specification_rules(const RuleInputs& in, RuleSink& out);
void pdfua_structure_element_rules(const RuleInputs& in, RuleSink& out);
void pdfua_table_rules(const RuleInputs& in, RuleSink& out);
void pdfua_alternative_text_rules(const RuleInputs& in, RuleSink& out);

}  // namespace lorvex
