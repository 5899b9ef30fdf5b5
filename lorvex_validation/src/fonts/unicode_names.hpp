// Names that carry text for people or devices must be valid UTF-8: the
// /BaseFont of fonts and the colourant names of Separation and DeviceN
// colour spaces reachable from the pages' resources.
#pragma once

#include <vector>

#include "core/error.hpp"
#include "core/limits.hpp"
#include "core/rules.hpp"
#include "model/shared_state.hpp"

namespace lorvex {

struct UnicodeNameSummary {
  std::vector<RuleFailure> failures;  // sorted by object id, then text; no repeats
};

namespace unicode_names {

// Walks every page's resources; each indirect object is entered once per
// validation, each resources dictionary walked once (the findings of its
// direct part are repeated with each page that uses it). Nesting deeper than
// max_reference_depth is ReferenceDepth. Nothing is read unless `applies`.
PdfResult<UnicodeNameSummary> inspect(ValidationState& state, bool applies);

}  // namespace unicode_names

// PDFA1B-UNICODE-NAME-001 from the name findings followed by the structure
// type findings.
void validate_name_encodings(const UnicodeNameSummary& summary, const std::vector<RuleFailure>& structure_types,
                             ValidationFailures& failures);

}  // namespace lorvex
