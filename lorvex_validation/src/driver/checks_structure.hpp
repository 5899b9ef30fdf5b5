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

// A rule that fails when one finding list of the PDF 2.0 structure facts is
// not empty.
template <FindingList Pdf2StructureFindings::*kList>
void check_pdf2_structure_findings(const RuleInputs& in, RuleSink& out) {
  out.aggregate(in.summary.document_features.structure_tree.pdf2.*kList);
}

// A rule whose PDF/UA-2 form reads the PDF 2.0 structure facts' list
// `kPdfUa2List` and every other profile the walk's list `kList`.
template <FindingList StructureTreeSummary::*kList, FindingList Pdf2StructureFindings::*kPdfUa2List>
void check_structure_findings_or_pdf2(const RuleInputs& in, RuleSink& out) {
  const StructureTreeSummary& tree = in.summary.document_features.structure_tree;
  if (in.profile == ValidationProfile::PdfUa2) out.aggregate(tree.pdf2.*kPdfUa2List);
  else out.aggregate(tree.*kList);
}

// PDF 2.0 structure: role mapping inside one namespace.
void check_role_map_within_namespace(const RuleInputs& in, RuleSink& out);

// A rule that fails when one finding list of the catalog, page, optional
// content or embedded file facts is not empty.
template <FindingList CatalogFeatureFindings::*kList>
void check_catalog_findings(const RuleInputs& in, RuleSink& out) {
  out.aggregate(in.summary.document_features.*kList);
}

// Optional-content configuration names (PDF/UA-2 reads them only when
// /Configs lists configurations).
void check_pdfua_optional_content_names(const RuleInputs& in, RuleSink& out);

// Catalog entries.
void check_no_embedded_files_name(const RuleInputs& in, RuleSink& out);
void check_no_optional_content(const RuleInputs& in, RuleSink& out);
void check_no_requirements(const RuleInputs& in, RuleSink& out);
void check_no_alternate_presentations(const RuleInputs& in, RuleSink& out);
void check_needs_rendering_false(const RuleInputs& in, RuleSink& out);
void check_embedded_files_name_present(const RuleInputs& in, RuleSink& out);
void check_optional_content_names(const RuleInputs& in, RuleSink& out);

// File specifications, in the document then behind actions.
void check_file_spec_names(const RuleInputs& in, RuleSink& out);
void check_file_spec_names_not_empty(const RuleInputs& in, RuleSink& out);
void check_no_embedded_file_specs(const RuleInputs& in, RuleSink& out);

}  // namespace lorvex
