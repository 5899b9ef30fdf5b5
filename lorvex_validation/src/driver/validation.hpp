// The validation driver's entry points: rule collection, the finished
// report, and validation of a file or of bytes in either mode.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/limits.hpp"
#include "core/report.hpp"
#include "core/rules.hpp"
#include "driver/inspection.hpp"
#include "driver/rule_registry.hpp"

namespace lorvex {

struct ComplianceResult {
  bool is_compliant = false;
  ValidationProfile profile = ValidationProfile::PdfA1b;
};

// ---------------------------------------------------------------------------
// Rule collection and the report.

// The failures of `profile`'s rules over `summary`. A lazy collection runs
// only the rules of `stage` (every rule with kNoStageLimit) and stops at the
// first failure.
ValidationFailures collect_validation_failures(const PdfDocument& document, const InspectionSummary& summary,
                                               ValidationProfile profile, ValidationMode mode, uint8_t stage);
ValidationReport finish_report(ReportDocument document, ValidationProfile profile, ValidationFailures failures);

// ---------------------------------------------------------------------------
// Entry points.

ValidationResult<std::string> read_file(const std::string& path, const SafetyLimits& limits);
// `owner`, when given, holds `bytes` (see prepare_for_validation_with_font_summary).
ValidationResult<ValidationReport> validate_bytes_with_mode(std::string_view bytes,
                                                            std::optional<ValidationProfile> profile,
                                                            const SafetyLimits& limits, ValidationMode mode,
                                                            std::shared_ptr<const void> owner = nullptr);
ValidationResult<ComplianceResult> validate_bytes_lazy(std::string_view bytes,
                                                       std::optional<ValidationProfile> profile,
                                                       const SafetyLimits& limits,
                                                       std::shared_ptr<const void> owner = nullptr);
ValidationResult<ValidationReport> validate_pdf(const std::string& path, const ValidationOptions& options);
ValidationResult<ValidationReport> validate_pdf_bytes(std::string_view bytes, const ValidationOptions& options);
ValidationResult<bool> is_pdf_compliant(const std::string& path, const ValidationOptions& options);
ValidationResult<bool> is_pdf_compliant_bytes(std::string_view bytes, const ValidationOptions& options);

}  // namespace lorvex
