// The result of a validation and its plain-text form.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <pdf_reader/object_id.hpp>

#include "core/limits.hpp"

namespace lorvex {

using PdfObjectId = pdf_reader::ObjectId;

enum class FailureCategory : uint8_t { Metadata = 0, Conformance = 1 };

// "Metadata" / "Conformance".
std::string_view display(FailureCategory category);
// "metadata" / "conformance".
std::string_view json_text(FailureCategory category);

struct ValidationFailure {
  std::string rule_id;
  std::string message;
  std::optional<PdfObjectId> object_id;
  FailureCategory category = FailureCategory::Conformance;
  friend bool operator==(const ValidationFailure&, const ValidationFailure&) = default;
};

struct ValidationCounts {
  size_t total = 0;
  size_t passed = 0;
  size_t failed = 0;
  friend bool operator==(const ValidationCounts&, const ValidationCounts&) = default;
};

struct ValidationCheckCounts {
  size_t failed = 0;
  friend bool operator==(const ValidationCheckCounts&, const ValidationCheckCounts&) = default;
};

// The four document facts a report keeps of the validated file.
struct ReportDocument {
  std::string version;
  bool encrypted = false;
  size_t page_count = 0;
  size_t object_count = 0;
};

struct ValidationReport {
  ReportDocument document;
  std::vector<ValidationFailure> failures;
  ValidationCounts rules;
  ValidationCheckCounts checks;
  // File-system path (bytes as given) of the validated file, when read from a path.
  std::optional<std::string> source;
  ValidationProfile profile = ValidationProfile::PdfA1b;
  bool is_compliant = true;

  ValidationReport with_source(std::string path) && {
    source = std::move(path);
    return std::move(*this);
  }
  // The plain-text report.
  std::string to_text() const;
  // The compact JSON report.
  std::string to_json() const;
};

// "[rule] Category: message" with " (object n g)" when an object is known.
std::string to_text(const ValidationFailure& failure);
std::ostream& operator<<(std::ostream& out, const ValidationFailure& failure);
std::ostream& operator<<(std::ostream& out, const ValidationReport& report);

// Debug form of a text: double-quoted, with \" \\ \t \r \n \0 and \u{hex}
// escapes for other non-printable characters. Invalid UTF-8 is shown as U+FFFD.
std::string debug_quoted(std::string_view text);
// Debug form of a list of texts: ["a", "b"].
std::string debug_list(const std::vector<std::string>& items);

// Converts bytes to UTF-8 text, replacing invalid sequences with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace lorvex
