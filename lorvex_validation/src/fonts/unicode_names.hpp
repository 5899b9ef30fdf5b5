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
  FindingList non_utf8_names;  // sorted by object id, then text; no repeats
};

namespace unicode_names {

// Walks every page's resources; each indirect object is entered once per
// validation, each resources dictionary walked once (the findings of its
// direct part are repeated with each page that uses it). Nesting deeper than
// max_reference_depth is ReferenceDepth. The findings come sorted by object
// id (none first), then text, without repeats.
PdfResult<std::vector<RuleFailure>> findings(ValidationState& state);
// The findings of `findings`; nothing is read unless `applies`.
PdfResult<UnicodeNameSummary> inspect(ValidationState& state, bool applies);

}  // namespace unicode_names

}  // namespace lorvex
