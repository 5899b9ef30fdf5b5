// The document-feature inspector: facts read once from the catalog that the
// rule checks and the plan refinement after content execution consult.
#pragma once

#include <cstdint>
#include <optional>

#include "core/error.hpp"
#include "core/limits.hpp"
#include "core/rules.hpp"
#include "metadata/text_strings.hpp"
#include "model/object_resolution.hpp"
#include "structure/catalog_features.hpp"
#include "structure/structure_tree.hpp"

namespace lorvex {

// The optional-content, page, catalog-entry and embedded-file facts come
// from CatalogFeatureFindings (structure/catalog_features).
struct DocumentFeatureSummary : CatalogFeatureFindings {
  // The trailer's /Root reference.
  std::optional<PdfObjectId> catalog_id;
  // /MarkInfo and /ViewerPreferences: the id when given by reference,
  // whether it resolves to a dictionary, and its flags.
  std::optional<PdfObjectId> mark_info_object_id;
  bool mark_info_is_dictionary = false;
  std::optional<bool> marked;
  std::optional<bool> suspects;
  std::optional<PdfObjectId> viewer_preferences_object_id;
  bool viewer_preferences_is_dictionary = false;
  std::optional<bool> display_doc_title;
  // The structure tree: the root's facts, the role map's, and every
  // finding list of the walk (language findings of the catalog appended).
  std::optional<PdfObjectId> struct_tree_root_object_id;
  bool struct_tree_root_present = false;
  bool struct_tree_root_valid = false;
  bool struct_tree_role_map_has_cycle = false;
  bool struct_tree_has_unmapped_type = false;
  bool struct_tree_role_map_has_standard_remap = false;
  bool struct_tree_role_map_has_standard_key = false;
  StructureTreeSummary structure_tree;
  const TaggedTextLanguage& tagged_text_language() const { return structure_tree.tagged_text_language; }
  // The catalog has /Lang, not directly null (the value is not examined).
  bool catalog_contains_lang = false;
  // The catalog's /Lang is a non-empty text string.
  bool catalog_lang_non_empty = false;
  // Private Use Area characters in /ActualText, /Alt and every text string.
  PrivateUseTextFindings private_use_text;
  // The catalog has /AcroForm, not directly null (not resolved).
  bool catalog_has_acro_form = false;
  // The catalog has, directly and not null, /AA, /OpenAction, /Outlines or /AcroForm.
  bool catalog_has_action_candidates = false;

  bool has_annotations() const { return false; }
  bool forms_present() const { return catalog_has_acro_form; }
  bool actions_present() const { return catalog_has_action_candidates; }
};

namespace document_features {

// The summary for `catalog` (nullptr: the default summary).
PdfResult<DocumentFeatureSummary> inspect(const SourceDocument& source, const PdfDictionary* catalog,
                                          const SafetyLimits& limits, FeatureDemand demand);
// The same, then the optional-content, page and catalog-entry facts, then
// the embedded and associated files (embedded PDFs judged by `judge`).
PdfResult<DocumentFeatureSummary> inspect(ValidationState& state, const PdfDictionary* catalog, FeatureDemand demand,
                                          const EmbeddedPdfJudge& judge);

}  // namespace document_features

}  // namespace lorvex
