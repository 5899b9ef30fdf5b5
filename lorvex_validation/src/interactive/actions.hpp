// The actions inspector: actions and additional-action dictionaries of the
// catalog, the outline, the pages, their annotations and the form fields,
// with the facts the action, outline-language, file-specification and
// media-clip rules read.
#pragma once

#include <optional>

#include "core/error.hpp"
#include "core/limits.hpp"
#include "core/rules.hpp"
#include "model/catalog.hpp"
#include "model/shared_state.hpp"

namespace lorvex {

struct ActionSummary {
  // Actions with no /S, or one other than GoTo, GoToR, Thread, URI, Named
  // and SubmitForm; then the same without the GoToE actions.
  FindingList invalid_action_types;
  FindingList invalid_action_types_except_gotoe;
  // Actions whose /S is Launch, Sound, Movie, ResetForm, ImportData, Hide,
  // Rendition, Trans, SetState, NOP, SetOCGState or GoTo3DView; then the
  // same less SetOCGState and GoTo3DView.
  FindingList actions_of_restricted_types;
  FindingList actions_of_restricted_types_except_3d_and_layers;
  FindingList invalid_named_actions;
  FindingList widgets_with_actions;
  FindingList widgets_with_additional_actions;
  FindingList fields_with_additional_actions;
  FindingList catalog_with_additional_actions;
  FindingList pages_with_additional_actions;
  // Additional-action dictionaries with a key other than E, X, D, U, Fo and
  // Bl: the catalog's, the pages', and those of annotations other than
  // widgets.
  FindingList catalog_triggers_outside_basic_set;
  FindingList page_triggers_outside_basic_set;
  FindingList annotation_triggers_outside_basic_set;
  FindingList outline_entries;
  FindingList file_specs_with_embedded_files;
  FindingList file_specs_missing_f_or_uf;
  FindingList file_specs_missing_or_empty_f_or_uf;
  FindingList media_clips_missing_ct;
  FindingList media_clips_missing_alt;
  // GoTo actions without /SD.
  FindingList goto_actions_without_structure_destination;
  // Destinations within the document (outline items' and Link annotations'
  // /Dest arrays, the named destinations) whose target is not a structure
  // element.
  FindingList destinations_not_structure_elements;
};

// Which facts a profile reads beyond the ones every profile's walk records.
struct ActionNeeds {
  // GoTo /SD, and whether /Dest arrays and named destinations target
  // structure elements.
  bool structure_destinations = false;
  static ActionNeeds for_profile(ValidationProfile profile);
  friend bool operator==(const ActionNeeds&, const ActionNeeds&) = default;
};

namespace actions {

// Walks the catalog, the outline, the pages with their annotations, then the
// AcroForm fields. Errors: ReferenceDepth for nesting deeper than
// max_reference_depth (outline items count their /First levels, actions
// their /Next steps, fields their /Kids levels), TooManyObjects for an
// outline of more than max_object_count items, or a field walk or the
// actions chained through /Next reaching more than max_object_count items,
// and resolution errors.
PdfResult<ActionSummary> inspect(ValidationState& state, const std::optional<Catalog>& catalog,
                                 ActionNeeds needs = {});

}  // namespace actions
}  // namespace lorvex
