// The font rules over an inspected font summary, as a validation runs them.
#pragma once

#include "driver/rule_registry.hpp"
#include "fonts/font_embedding.hpp"

namespace lorvex::testing {

// The failures of the rules of `profile` that read the font stage, in table
// order.
inline ValidationFailures font_rule_failures(const FontEmbeddingSummary& fonts, ValidationProfile profile) {
  PdfDocument document;
  InspectionSummary summary;
  summary.font_embedding = fonts;
  ValidationFailures failures;
  run_rule_checks(RuleInputs{document, summary, profile}, InspectionStage::Fonts, false, failures);
  return failures;
}

}  // namespace lorvex::testing
