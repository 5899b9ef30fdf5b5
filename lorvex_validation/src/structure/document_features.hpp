// The document-feature inspector: facts read once from the catalog that the
// rule groups and the plan refinement after content execution consult.
#pragma once

#include <cstdint>

#include "core/error.hpp"
#include "core/limits.hpp"
#include "model/object_resolution.hpp"

namespace lorvex {

// Flag bits telling the document-feature inspector which facts to gather.
using FeatureDemand = uint16_t;

struct DocumentFeatureSummary {
  // The catalog has /Lang, not directly null (the value is not examined).
  bool catalog_contains_lang = false;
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

}  // namespace document_features
}  // namespace lorvex
