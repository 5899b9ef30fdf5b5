// The declared profile and the date model the metadata checks compare
// Info and XMP dates with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/limits.hpp"
#include "model/model.hpp"
#include "model/xmp.hpp"

namespace lorvex {

// ---------------------------------------------------------------------------
// The declared profile.

ValidationResult<ValidationProfile> declared_profile(const PdfDocument& document);
// Every profile the document declares, PDF/A before PDF/UA: empty when it
// declares none, two when it declares both a PDF/A part and PDF/UA-1. An
// invalid declaration gives the error declared_profile gives for it alone.
ValidationResult<std::vector<ValidationProfile>> declared_profiles(const PdfDocument& document);

// ---------------------------------------------------------------------------
// Dates.

struct DateZone {
  enum class Kind : uint8_t { Fixed, Local };
  Kind kind = Kind::Local;
  int32_t minutes = 0;  // east of UTC, for Fixed

  static DateZone fixed(int32_t minutes) { return {Kind::Fixed, minutes}; }
  static DateZone local() { return {Kind::Local, 0}; }
  friend bool operator==(const DateZone&, const DateZone&) = default;
};

enum class CalendarKind : uint8_t { JavaGregorian, ProlepticGregorian };

struct ParsedDate {
  DateZone zone;
  int32_t year = 0;
  int32_t month_index = 0;
  int32_t day = 0;
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
  int32_t millisecond = 0;
  CalendarKind calendar = CalendarKind::ProlepticGregorian;

  static std::optional<ParsedDate> from_pdf(std::string_view text);
  static std::optional<ParsedDate> from_xmp(std::string_view text);
  // Milliseconds since 1970-01-01T00:00:00Z.
  std::optional<int64_t> instant_millis() const;
  friend bool operator==(const ParsedDate&, const ParsedDate&) = default;
};

bool dates_equivalent(std::string_view pdf_text, std::string_view xmp_text);

}  // namespace lorvex
