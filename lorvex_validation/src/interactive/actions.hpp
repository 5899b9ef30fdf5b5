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
  FindingList invalid_action_types;        // PDF/A-1 list of allowed types
  FindingList invalid_action_types_pdfa2;  // PDF/A-2 and PDF/A-3 list
  FindingList invalid_named_actions;
  FindingList widgets_with_actions;
  FindingList widgets_with_additional_actions;
  FindingList fields_with_additional_actions;
  FindingList catalog_with_additional_actions;
  FindingList pages_with_additional_actions;
  FindingList outline_entries;
  FindingList file_specs_with_embedded_files;
  FindingList file_specs_missing_f_or_uf;
  FindingList file_specs_missing_or_empty_f_or_uf;
  FindingList media_clips_missing_ct;
  FindingList media_clips_missing_alt;
};

namespace actions {

// Walks the catalog, the outline, the pages with their annotations, then the
// AcroForm fields. Errors: ReferenceDepth for nesting deeper than
// max_reference_depth (outline items count their /First levels, actions
// their /Next steps, fields their /Kids levels), TooManyObjects for an
// outline of more than max_object_count items, or a field walk or the
// actions chained through /Next reaching more than max_object_count items,
// and resolution errors.
PdfResult<ActionSummary> inspect(ValidationState& state, const std::optional<Catalog>& catalog);

// The PDF/A action rules, in their order.
void validate_actions(ValidationProfile profile, const ActionSummary& summary, ValidationFailures& failures);
// The PDF/UA-1 media-clip rules.
void validate_media_clips(const ActionSummary& summary, ValidationFailures& failures);

}  // namespace actions
}  // namespace lorvex
