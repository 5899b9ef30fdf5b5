// Runs chosen rows of the rule registry, for tests of one rule or a few.
#pragma once

#include <algorithm>
#include <string_view>
#include <vector>

#include "driver/rule_registry.hpp"

namespace lorvex::testing {

// The failures of the rules `ids` that apply to `profile`, run in table order
// into one accumulator (so that failed checks add up as in a report).
inline ValidationFailures run_rules(const PdfDocument& document, const InspectionSummary& summary,
                                    ValidationProfile profile, const std::vector<std::string_view>& ids) {
  ValidationFailures failures;
  const RuleInputs inputs{document, summary, profile};
  for (const RuleRow& row : rule_registry()) {
    if (!row.profiles.contains(profile) || std::find(ids.begin(), ids.end(), row.id) == ids.end()) continue;
    RuleSink sink(row.id, row.category, failures);
    row.check(inputs, sink);
  }
  return failures;
}

}  // namespace lorvex::testing
