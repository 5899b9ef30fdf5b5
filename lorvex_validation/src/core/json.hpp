// The compact JSON form of a report.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/report.hpp"

namespace lorvex {

struct JsonFailure {
  std::string rule;
  std::string message;
  std::optional<PdfObjectId> object_id;
  FailureCategory category = FailureCategory::Conformance;
};

struct JsonValidationReport {
  std::optional<std::string> file;
  ValidationProfile profile = ValidationProfile::PdfA1b;
  bool compliant = true;
  ValidationCounts rules;
  ValidationCheckCounts checks;
  std::vector<JsonFailure> failures;
};

JsonValidationReport json_report(const ValidationReport& report);
// One line of JSON without spaces; members in declaration order, `file`
// left out when absent, invalid UTF-8 replaced by U+FFFD.
std::string serialize_json_report(const JsonValidationReport& report);

}  // namespace lorvex
