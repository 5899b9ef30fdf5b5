// Conformance profiles, the options of one validation call and the safety
// limits that bound every resource a hostile file could exhaust.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <pdf_reader/result.hpp>

namespace lorvex {

using pdf_reader::Result;
using pdf_reader::unexpected;

enum class ValidationProfile : uint8_t {
  PdfA1b = 0,
  PdfA1a = 1,
  PdfA2b = 2,
  PdfA2a = 3,
  PdfA2u = 4,
  PdfA3b = 5,
  PdfA3a = 6,
  PdfA3u = 7,
  PdfUa1 = 8,
  PdfA4 = 9,
  PdfA4e = 10,
  PdfA4f = 11,
  PdfUa2 = 12,
};

inline constexpr ValidationProfile kAllProfiles[] = {
    ValidationProfile::PdfA1b, ValidationProfile::PdfA1a, ValidationProfile::PdfA2b,
    ValidationProfile::PdfA2a, ValidationProfile::PdfA2u, ValidationProfile::PdfA3b,
    ValidationProfile::PdfA3a, ValidationProfile::PdfA3u, ValidationProfile::PdfUa1,
    ValidationProfile::PdfA4,  ValidationProfile::PdfA4e, ValidationProfile::PdfA4f,
    ValidationProfile::PdfUa2,
};

// A profile name that did not parse; `input` is the text exactly as given.
struct ParseValidationProfileError {
  std::string input;
};

Result<ValidationProfile, ParseValidationProfileError> profile_from_str(std::string_view text);
// Short code: "1b" ... "3u", "ua1", "4", "4e", "4f", "ua2".
std::string_view as_str(ValidationProfile profile);
// "PDF/A-1b" ... "PDF/UA-1", "PDF/A-4", "PDF/A-4e", "PDF/A-4f", "PDF/UA-2".
std::string display(ValidationProfile profile);
std::ostream& operator<<(std::ostream& out, ValidationProfile profile);

std::optional<uint8_t> pdfa_part(ValidationProfile profile);
// 'B', 'A' or 'U'; 'E' or 'F' for PDF/A-4e and PDF/A-4f; none for PDF/A-4,
// which declares no conformance level.
std::optional<char> pdfa_conformance(ValidationProfile profile);
bool is_pdfa(ValidationProfile profile);
bool is_pdfa_1(ValidationProfile profile);
bool is_pdfa_2_or_3(ValidationProfile profile);
// PDF/A-2, -3 or -4: the parts built on PDF 1.7 and later.
bool is_pdfa_2_or_later(ValidationProfile profile);
// PDF/A-4, 4e or 4f.
bool is_pdfa_4(ValidationProfile profile);
bool is_conformance_level_a(ValidationProfile profile);
// PDF/UA-1 or PDF/UA-2.
bool is_pdfua(ValidationProfile profile);
// The profiles built on PDF 2.0: PDF/A-4, 4e, 4f and PDF/UA-2.
bool is_pdf_2_profile(ValidationProfile profile);
bool requires_tagged_structure(ValidationProfile profile);
bool permits_xref_streams(ValidationProfile profile);
bool permits_transparency(ValidationProfile profile);

inline constexpr uint64_t kUnlimited = std::numeric_limits<uint64_t>::max();

// Twelve limits; a measured amount fails only when strictly greater than its
// limit, and kUnlimited lifts a limit.
struct SafetyLimits {
  static constexpr uint64_t DEFAULT_MAX_INPUT_SIZE = 268435456;
  static constexpr uint64_t DEFAULT_MAX_DECODED_STREAM_SIZE = 33554432;
  static constexpr uint64_t DEFAULT_MAX_TOTAL_DECODED_CONTENT_SIZE = 268435456;
  static constexpr uint64_t DEFAULT_MAX_FORM_INVOCATIONS = 10000;
  static constexpr uint64_t DEFAULT_MAX_OBJECT_COUNT = 1000000;
  static constexpr uint64_t DEFAULT_MAX_REFERENCE_DEPTH = 256;
  static constexpr uint64_t DEFAULT_MAX_XREF_REVISIONS = 1024;
  static constexpr uint64_t DEFAULT_MAX_TABLE_SPAN = 1024;
  static constexpr uint64_t DEFAULT_MAX_TABLE_GRID_ROWS = 1024;
  static constexpr uint64_t DEFAULT_MAX_TABLE_GRID_COLUMNS = 1024;
  static constexpr uint64_t DEFAULT_MAX_TABLE_GRID_CELLS = 1000000;
  static constexpr uint64_t DEFAULT_MAX_UNICODE_CMAP_MAPPINGS = 1000000;

  uint64_t max_input_size = DEFAULT_MAX_INPUT_SIZE;
  uint64_t max_decoded_stream_size = DEFAULT_MAX_DECODED_STREAM_SIZE;
  uint64_t max_total_decoded_content_size = DEFAULT_MAX_TOTAL_DECODED_CONTENT_SIZE;
  uint64_t max_form_invocations = DEFAULT_MAX_FORM_INVOCATIONS;
  uint64_t max_object_count = DEFAULT_MAX_OBJECT_COUNT;
  uint64_t max_reference_depth = DEFAULT_MAX_REFERENCE_DEPTH;
  uint64_t max_xref_revisions = DEFAULT_MAX_XREF_REVISIONS;
  uint64_t max_table_span = DEFAULT_MAX_TABLE_SPAN;
  uint64_t max_table_grid_rows = DEFAULT_MAX_TABLE_GRID_ROWS;
  uint64_t max_table_grid_columns = DEFAULT_MAX_TABLE_GRID_COLUMNS;
  uint64_t max_table_grid_cells = DEFAULT_MAX_TABLE_GRID_CELLS;
  uint64_t max_unicode_cmap_mappings = DEFAULT_MAX_UNICODE_CMAP_MAPPINGS;

  static SafetyLimits unlimited();
  friend bool operator==(const SafetyLimits&, const SafetyLimits&) = default;
};

// True when `amount` is over `limit`.
inline bool exceeds(uint64_t amount, uint64_t limit) { return amount > limit; }

// Nesting bound of content arrays, nested streams, colour spaces and filter
// arrays that holds even when max_reference_depth is lifted, so that no
// hostile chain can exhaust the machine stack. Passing it is a
// ReferenceDepth error.
inline constexpr uint64_t kContentNestingHardLimit = 512;

struct ValidationOptions {
  std::optional<ValidationProfile> profile;
  SafetyLimits limits;
};

}  // namespace lorvex
