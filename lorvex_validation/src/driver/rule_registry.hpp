// The rule registry: every rule once, with the profiles it applies to, its
// category, the stage whose facts it reads and its check. Rule identifiers
// and profile conditions are written here and nowhere else; the rule count of
// a profile, the identifiers a report prints and the stages at which a lazy
// answer evaluates rules all follow from the table.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/limits.hpp"
#include "core/report.hpp"
#include "core/rules.hpp"
#include "driver/inspection.hpp"

namespace lorvex {

// What a check reads: the normalized document, the summary the inspectors
// filled and the profile validated.
struct RuleInputs {
  const PdfDocument& document;
  const InspectionSummary& summary;
  ValidationProfile profile;
};

// Turns the facts of the summary into failures of one rule.
using RuleCheck = void (*)(const RuleInputs&, RuleSink&);

struct RuleRow {
  // As the first family the rule belongs to spells it (PDFA1B-, PDFA1A-,
  // PDFA4-, PDFUA1- or PDFUA2-); later parts re-prefix it (see
  // reported_rule_id).
  std::string_view id;
  ProfileSet profiles;
  FailureCategory category;
  InspectionStage stage;
  // One line on what the rule requires.
  std::string_view description;
  RuleCheck check;
};

// Every rule, in evaluation order.
std::span<const RuleRow> rule_registry();

// The identifier a report of `profile` prints for a rule written as `id`:
// PDF/A-2, -3 and -4 reports replace the PDFA1B-, PDFA1A- and PDFA4-
// prefixes with their own (PDFA2B- ... PDFA3U-, PDFA4-, PDFA4E-, PDFA4F-),
// PDF/UA-2 reports PDFUA1- with PDFUA2-.
std::string reported_rule_id(std::string_view id, ValidationProfile profile);
// The number of rules of `profile`.
size_t rule_count(ValidationProfile profile);
// Whether `profile` has a rule that reads the facts of `stage`.
bool has_rules_at(ValidationProfile profile, InspectionStage stage);

// Runs the checks of `profile`'s rules at `stage` (every stage when absent),
// in table order; with `first_failure_only`, stops at the first rule that
// fails.
void run_rule_checks(const RuleInputs& inputs, std::optional<InspectionStage> stage, bool first_failure_only,
                     ValidationFailures& failures);
// Runs the checks of the rules whose identifier starts with `id_prefix` and
// that apply to the profile: one rule or a family of them, for tests and tools.
ValidationFailures run_rule_checks_matching(const RuleInputs& inputs, std::string_view id_prefix);

}  // namespace lorvex
