// The metadata rules: the declared profile, the date model, identification
// and the consistency of the document information dictionary with XMP.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/limits.hpp"
#include "core/rules.hpp"
#include "model/model.hpp"
#include "metadata/xmp_schemas.hpp"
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

// ---------------------------------------------------------------------------
// Rule predicates, shared by the rules and the lazy preflight.

// Only PDF/A-1 forbids a Filter on the catalog metadata stream; later parts
// allow a compressed packet.
bool catalog_metadata_has_forbidden_filter(const CatalogMetadataStream& metadata, ValidationProfile profile);
// The failure text of the single-declared-value checks, or nothing when they pass.
std::optional<std::string> pdfa_part_declaration_failure(const XmpMetadata& xmp, ValidationProfile profile);
std::optional<std::string> pdfa_conformance_declaration_failure(const XmpMetadata& xmp, ValidationProfile profile);
std::optional<std::string> pdfua_part_declaration_failure(const std::optional<XmpMetadata>& xmp);
// Whether the prefix rule of identification test `test` fails for the profile.
bool pdfa_identification_prefix_rule_fails(const XmpMetadata& xmp, ValidationProfile profile, uint8_t test);
bool pdfua_identification_prefix_rule_fails(const XmpMetadata& xmp, uint8_t test);

// ---------------------------------------------------------------------------
// Rules.

// Catalog presence, Metadata stream structure and filter.
void validate_catalog_metadata(const PdfDocument& document, ValidationProfile profile, ValidationFailures& failures);
// Packet parse error, packet header attributes and packet encoding.
void validate_xmp_packet(const PdfDocument& document, ValidationProfile profile, ValidationFailures& failures);
// Identification prefixes, schema, part and conformance.
void validate_pdfa_identification(const PdfDocument& document, ValidationProfile profile,
                                  ValidationFailures& failures);
// An XMP date whose value type is wrong is left to the schema rules.
void validate_info_consistency(const PdfDocument& document, const XmpSchemaSummary& schemas,
                               ValidationProfile profile, ValidationFailures& failures);
void validate_pdfua_identification(const PdfDocument& document, ValidationFailures& failures);
// PDF/UA Metadata stream structure and dc:title.
void validate_pdfua_metadata_stream(const PdfDocument& document, ValidationFailures& failures);

// The metadata conditions of the lazy preflight.
bool pdfa_metadata_preflight_passes(const PdfDocument& document, const XmpSchemaSummary& schemas,
                                    ValidationProfile profile);
// The same without the XMP schema rules (the costly part, which need the
// schema inspection): a lazy run checks these first.
bool pdfa_declaration_preflight_passes(const PdfDocument& document, ValidationProfile profile);
bool pdfua_metadata_preflight_passes(const PdfDocument& document);

}  // namespace lorvex
