#include "structure/document_features.hpp"

#include "metadata/language.hpp"

namespace lorvex {
namespace document_features {

namespace {

// /MarkInfo or /ViewerPreferences: the id when a reference, whether it
// resolves to a dictionary, and two of its flags.
struct FlagDictionary {
  std::optional<PdfObjectId> id;
  bool is_dictionary = false;
  std::optional<bool> first, second;
};

PdfResult<FlagDictionary> read_flags(const SourceDocument& source, const PdfDictionary& catalog, std::string_view key,
                                     std::string_view first, std::string_view second, uint64_t depth_limit) {
  FlagDictionary out;
  const PdfObject* entry = catalog.get(key);
  if (entry == nullptr) return out;
  if (const auto* reference = entry->as_reference()) out.id = *reference;
  auto value = resolve_optional(source, *entry, depth_limit);
  if (!value) return unexpected(std::move(value).error());
  const PdfDictionary* dict = *value ? (*value)->as_dictionary() : nullptr;
  if (dict == nullptr) return out;
  out.is_dictionary = true;
  auto a = resolved_bool(source, *dict, first, depth_limit);
  if (!a) return unexpected(std::move(a).error());
  out.first = *a;
  if (!second.empty()) {
    auto b = resolved_bool(source, *dict, second, depth_limit);
    if (!b) return unexpected(std::move(b).error());
    out.second = *b;
  }
  return out;
}

}  // namespace

PdfResult<DocumentFeatureSummary> inspect(const SourceDocument& source, const PdfDictionary* catalog,
                                          const SafetyLimits& limits, FeatureDemand demand) {
  DocumentFeatureSummary summary;
  if (catalog == nullptr) return summary;
  const uint64_t depth_limit = limits.max_reference_depth;
  if (const PdfObject* root = source.trailer().get("Root"); root && root->as_reference())
    summary.catalog_id = *root->as_reference();

  auto mark_info = read_flags(source, *catalog, "MarkInfo", "Marked", "Suspects", depth_limit);
  if (!mark_info) return unexpected(std::move(mark_info).error());
  summary.mark_info_object_id = mark_info->id;
  summary.mark_info_is_dictionary = mark_info->is_dictionary;
  summary.marked = mark_info->first;
  summary.suspects = mark_info->second;
  auto viewer = read_flags(source, *catalog, "ViewerPreferences", "DisplayDocTitle", "", depth_limit);
  if (!viewer) return unexpected(std::move(viewer).error());
  summary.viewer_preferences_object_id = viewer->id;
  summary.viewer_preferences_is_dictionary = viewer->is_dictionary;
  summary.display_doc_title = viewer->first;

  if (demand.needs_structure_names()) {
    auto tree = inspect_structure_tree(source, *catalog, limits, demand);
    if (!tree) return unexpected(std::move(tree).error());
    summary.structure_tree = std::move(*tree);
    const StructureTreeSummary& t = summary.structure_tree;
    summary.struct_tree_root_object_id = t.root_object_id;
    summary.struct_tree_root_present = t.present;
    summary.struct_tree_root_valid = t.valid;
    summary.struct_tree_role_map_has_cycle = t.role_map_has_cycle;
    summary.struct_tree_has_unmapped_type = t.has_unmapped_type;
    summary.struct_tree_role_map_has_standard_remap = t.role_map_has_standard_remap;
    summary.struct_tree_role_map_has_standard_key = t.role_map_has_standard_key;
    // The walk's working state is not needed past it.
    summary.structure_tree.note_id_owners.clear();
    summary.structure_tree.duplicate_note_ids.clear();
    summary.structure_tree.structure_types.clear();
  }

  // The catalog's own /Lang, after the elements' findings, in every profile.
  StructureTreeSummary& t = summary.structure_tree;
  if (auto text = language::language_text(source, depth_limit, *catalog)) {
    std::string description = language::failure_description("document catalog");
    if (!language::is_rfc1766_tag(*text)) t.language_tags_failing_rfc1766.push(description, summary.catalog_id);
    if (!language::is_rfc3066_tag(*text)) t.language_tags_failing_rfc3066.push(description, summary.catalog_id);
    if (!language::is_nonempty_rfc3066_tag(*text))
      t.language_tags_empty_or_failing_rfc3066.push(description, summary.catalog_id);
  }
  summary.catalog_contains_lang = contains_key(*catalog, "Lang");
  summary.catalog_has_acro_form = contains_key(*catalog, "AcroForm");
  for (std::string_view key : {"AA", "OpenAction", "Outlines", "AcroForm"}) {
    if (contains_key(*catalog, key)) {
      summary.catalog_has_action_candidates = true;
      break;
    }
  }
  return summary;
}

PdfResult<DocumentFeatureSummary> inspect(ValidationState& state, const PdfDictionary* catalog, FeatureDemand demand,
                                          const EmbeddedPdfJudge& judge) {
  auto summary = inspect(state.document(), catalog, state.limits(), demand);
  if (!summary || catalog == nullptr) return summary;
  auto features = catalog_features::inspect_catalog(state, *catalog, demand, *summary);
  if (!features) return unexpected(std::move(features).error());
  auto files = catalog_features::inspect_files(state, *catalog, demand, judge, *summary);
  if (!files) return unexpected(std::move(files).error());
  return summary;
}

}  // namespace document_features

// ---------------------------------------------------------------------------
// Rules.

namespace {

std::optional<PdfObjectId> either(std::optional<PdfObjectId> first, std::optional<PdfObjectId> second) {
  return first ? first : second;
}

void direct(ValidationFailures& failures, std::string_view rule_id, std::string_view message,
            std::optional<PdfObjectId> id) {
  failures.push(failure(std::string(rule_id), std::string(message), id, FailureCategory::Conformance));
}

void aggregate(const FindingList& findings, std::string_view rule_id, ValidationFailures& failures) {
  aggregate_findings(findings, rule_id, std::nullopt, failures);
}

constexpr std::string_view kMarkedMessage = "the document catalog MarkInfo dictionary must contain boolean /Marked true";
constexpr std::string_view kRootMessage =
    "the document catalog must contain a StructTreeRoot entry describing the logical structure hierarchy";
constexpr std::string_view kCycleMessage = "the StructTreeRoot RoleMap must not contain a circular mapping";
constexpr std::string_view kUnmappedMessage =
    "every non-standard structure type must resolve through RoleMap to a standard structure type";
constexpr std::string_view kRemapMessage = "a standard structure type must not be remapped";

}  // namespace

void validate_mark_info(const DocumentFeatureSummary& summary, ValidationFailures& failures, std::string_view rule_id) {
  if (summary.mark_info_is_dictionary && summary.marked == true) return;
  direct(failures, rule_id, kMarkedMessage, either(summary.mark_info_object_id, summary.catalog_id));
}

void validate_structure_tree(const DocumentFeatureSummary& summary, ValidationFailures& failures, bool pdfa1) {
  const auto root = either(summary.struct_tree_root_object_id, summary.catalog_id);
  if (!(summary.struct_tree_root_present && summary.struct_tree_root_valid))
    direct(failures, "PDFA1A-STRUCT-TREE-ROOT-001", kRootMessage, root);
  if (summary.struct_tree_role_map_has_cycle)
    direct(failures, "PDFA1A-STRUCT-TREE-ROLE-MAP-CYCLE-001", kCycleMessage, root);
  if (summary.struct_tree_has_unmapped_type)
    direct(failures, "PDFA1A-STRUCT-TREE-ROLE-MAP-001", kUnmappedMessage, root);
  if (!pdfa1 && summary.struct_tree_role_map_has_standard_remap)
    direct(failures, "PDFA1A-STRUCT-TREE-ROLE-MAP-STANDARD-001", kRemapMessage, summary.struct_tree_root_object_id);
}

void validate_suspects(const DocumentFeatureSummary& summary, ValidationFailures& failures) {
  if (summary.suspects == true)
    direct(failures, "PDFUA1-SUSPECTS-001",
           "the document catalog MarkInfo dictionary must not contain boolean /Suspects true",
           either(summary.mark_info_object_id, summary.catalog_id));
}

void validate_struct_tree_root_presence(const DocumentFeatureSummary& summary, ValidationFailures& failures) {
  if (!summary.struct_tree_root_present)
    direct(failures, "PDFUA1-STRUCT-TREE-ROOT-001", kRootMessage,
           either(summary.struct_tree_root_object_id, summary.catalog_id));
}

void validate_pdfua_catalog_structure(const DocumentFeatureSummary& summary, ValidationFailures& failures) {
  if (!(summary.viewer_preferences_is_dictionary && summary.display_doc_title == true))
    direct(failures, "PDFUA1-VIEWER-PREFERENCES-001",
           "the document catalog ViewerPreferences dictionary must contain boolean /DisplayDocTitle true",
           either(summary.viewer_preferences_object_id, summary.catalog_id));
  validate_mark_info(summary, failures, "PDFUA1-TAGGED-DOCUMENT-001");
  validate_suspects(summary, failures);
  validate_struct_tree_root_presence(summary, failures);
  const auto root = either(summary.struct_tree_root_object_id, summary.catalog_id);
  if (summary.struct_tree_role_map_has_cycle)
    direct(failures, "PDFUA1-STRUCT-TREE-ROLE-MAP-CYCLE-001", kCycleMessage, root);
  if (summary.struct_tree_has_unmapped_type) direct(failures, "PDFUA1-STRUCT-TREE-ROLE-MAP-001", kUnmappedMessage, root);
  // Under PDF/UA a standard type has no place in the role map at all, even
  // mapped to itself.
  if (summary.struct_tree_role_map_has_standard_key)
    direct(failures, "PDFUA1-STRUCT-TREE-ROLE-MAP-STANDARD-001", kRemapMessage, root);
}

void validate_pdfua_structure_elements(const DocumentFeatureSummary& summary, ValidationFailures& failures) {
  const StructureTreeSummary& t = summary.structure_tree;
  aggregate(t.structure_elements_missing_parent, "PDFUA1-STRUCT-ELEMENT-PARENT-001", failures);
  aggregate(t.form_elements_without_role_with_invalid_children, "PDFUA1-FORM-CHILDREN-001", failures);
  aggregate(t.toci_elements_not_contained_in_toc, "PDFUA1-TOCI-PARENT-001", failures);
  aggregate(t.tr_elements_not_contained_in_table_section, "PDFUA1-TR-PARENT-001", failures);
  aggregate(t.li_elements_not_contained_in_list, "PDFUA1-LI-PARENT-001", failures);
  aggregate(t.lbody_elements_not_contained_in_li, "PDFUA1-LBODY-PARENT-001", failures);
  aggregate(t.thead_elements_not_contained_in_table, "PDFUA1-THEAD-PARENT-001", failures);
  aggregate(t.tbody_elements_not_contained_in_table, "PDFUA1-TBODY-PARENT-001", failures);
  aggregate(t.tfoot_elements_not_contained_in_table, "PDFUA1-TFOOT-PARENT-001", failures);
  aggregate(t.th_elements_not_contained_in_tr, "PDFUA1-TH-PARENT-001", failures);
  aggregate(t.td_elements_not_contained_in_tr, "PDFUA1-TD-PARENT-001", failures);
}

void validate_pdfua_tables(const DocumentFeatureSummary& summary, ValidationFailures& failures) {
  const StructureTreeSummary& t = summary.structure_tree;
  aggregate(t.tr_elements_with_invalid_children, "PDFUA1-TR-KIDS-001", failures);
  aggregate(t.toc_elements_with_invalid_children, "PDFUA1-TOC-KIDS-001", failures);
  aggregate(t.toc_elements_with_caption_not_first, "PDFUA1-TOC-CAPTION-001", failures);
  aggregate(t.list_elements_with_caption_not_first, "PDFUA1-L-CAPTION-001", failures);
  aggregate(t.list_elements_with_invalid_children, "PDFUA1-L-KIDS-001", failures);
  aggregate(t.list_items_with_invalid_children, "PDFUA1-LI-KIDS-001", failures);
  aggregate(t.table_elements_with_invalid_children, "PDFUA1-TABLE-KIDS-001", failures);
  aggregate(t.thead_elements_with_invalid_children, "PDFUA1-THEAD-KIDS-001", failures);
  aggregate(t.tbody_elements_with_invalid_children, "PDFUA1-TBODY-KIDS-001", failures);
  aggregate(t.tfoot_elements_with_invalid_children, "PDFUA1-TFOOT-KIDS-001", failures);
  aggregate(t.table_elements_with_multiple_captions, "PDFUA1-TABLE-CAPTION-COUNT-001", failures);
  aggregate(t.table_elements_with_caption_not_first_or_last, "PDFUA1-TABLE-CAPTION-POSITION-001", failures);
  aggregate(t.table_elements_with_multiple_theads, "PDFUA1-TABLE-THEAD-COUNT-001", failures);
  aggregate(t.table_elements_with_multiple_tfoots, "PDFUA1-TABLE-TFOOT-COUNT-001", failures);
  aggregate(t.table_elements_with_tfoot_without_tbody, "PDFUA1-TABLE-TFOOT-TBODY-001", failures);
  aggregate(t.table_elements_with_thead_without_tbody, "PDFUA1-TABLE-THEAD-TBODY-001", failures);
  aggregate(t.table_elements_with_unequal_column_row_spans, "PDFUA1-TABLE-COLUMN-ROWSPAN-001", failures);
  aggregate(t.table_elements_with_unequal_row_column_spans, "PDFUA1-TABLE-ROW-COLUMNSPAN-001", failures);
  aggregate(t.table_cells_with_intersections, "PDFUA1-TABLE-CELL-INTERSECTION-001", failures);
  aggregate(t.table_cells_with_undetermined_headers, "PDFUA1-TABLE-HEADERS-SCOPE-001", failures);
  aggregate(t.table_cells_with_undefined_headers, "PDFUA1-TABLE-HEADERS-UNDEFINED-001", failures);
}

void validate_pdfua_alternative_text_and_notes(const DocumentFeatureSummary& summary, ValidationFailures& failures) {
  const StructureTreeSummary& t = summary.structure_tree;
  aggregate(t.figure_elements_missing_alternative_text, "PDFUA1-FIGURE-ALTERNATIVE-TEXT-001", failures);
  aggregate(t.formula_elements_missing_alternative_text, "PDFUA1-FORMULA-ALTERNATIVE-TEXT-001", failures);
  aggregate(t.note_elements_missing_id, "PDFUA1-NOTE-ID-001", failures);
  aggregate(t.note_elements_with_duplicate_id, "PDFUA1-NOTE-ID-UNIQUE-001", failures);
}

void validate_pdfua_headings(const DocumentFeatureSummary& summary, ValidationFailures& failures) {
  const StructureTreeSummary& t = summary.structure_tree;
  aggregate(t.heading_elements_with_invalid_nesting, "PDFUA1-HEADING-NESTING-001", failures);
  aggregate(t.structure_elements_with_multiple_h_children, "PDFUA1-HEADING-CHILD-COUNT-001", failures);
  aggregate(t.heading_elements_with_h_in_presence_of_hn, "PDFUA1-HEADING-STRUCTURE-001", failures);
}

}  // namespace lorvex
