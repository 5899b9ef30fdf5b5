// The frame of the file as written: header line and binary comment, the
// cross-reference sections and trailers reached from the last startxref, data
// after the last %%EOF, linearization, object header and endobj spacing and
// hexadecimal strings. The rule checks judge these facts.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/limits.hpp"
#include "core/report.hpp"
#include "model/model.hpp"
#include "syntax/object_limits.hpp"
#include "syntax/raw_parser.hpp"

namespace lorvex {

struct HeaderSummary {
  uint64_t offset = 0;  // position of the first %PDF- (0 when there is none)
  // %PDF-d.d alone on its line at byte 0.
  bool has_valid_header = false;
  // The same, with version 1.0 to 1.7.
  bool has_version_1_0_to_1_7_header = false;
  // %PDF-2.n, the header of a PDF 2.0 file.
  bool has_version_2_header = false;
  bool has_binary_comment = false;
  bool has_post_eof_data = false;
  bool is_linearized = false;
  bool has_first_linearized_trailer_id = false;
  std::optional<std::string> first_linearized_trailer_id;
  std::optional<std::string> last_trailer_id;
};

// The raw-syntax flags the stream-safety inspection passes on.
struct RawSyntaxFlags {
  bool has_odd_hex_string = false;
  bool has_non_hex_character = false;
  bool has_invalid_xref_subsection_spacing = false;
  bool has_invalid_xref_eol = false;
  bool has_invalid_indirect_object_syntax = false;
};

struct SyntaxSummary {
  HeaderSummary header;
  ObjectLimitsSummary object_limits;
  std::map<PdfObjectId, RawStreamLocation> raw_stream_locations;
  // Where the reader found the data of the other streams written directly
  // (offsets in the input as given).
  std::map<PdfObjectId, uint64_t> loaded_stream_data_starts;
  bool has_odd_hex_string = false;
  bool has_non_hex_character = false;
  bool has_invalid_xref_subsection_spacing = false;
  bool has_invalid_xref_eol = false;
  bool has_invalid_indirect_object_syntax = false;

  RawSyntaxFlags raw_syntax_flags() const {
    return {has_odd_hex_string, has_non_hex_character, has_invalid_xref_subsection_spacing, has_invalid_xref_eol,
            has_invalid_indirect_object_syntax};
  }
};

// What the syntax inspection reads from the loaded document: the in-use
// entries of its cross-reference table, in ascending object number.
struct LoadedXrefEntry {
  PdfObjectId id;
  // Byte offset of its header in the input as given; absent for an object
  // stored inside an object stream.
  std::optional<uint64_t> offset;
  // Data start plus data length in the input, when the loaded object is a
  // stream.
  std::optional<uint64_t> stream_data_end;
};

struct LoadedCrossReference {
  // The objects written directly in the file, ordered like the store.
  std::vector<LoadedXrefEntry> entries;
  // The loaded store: its objects without an entry (those of object
  // streams) are checked as loaded.
  const pdf_reader::SourceDocument* store = nullptr;
  // Every loaded object, those of object streams included.
  uint64_t object_count = 0;
};

// ---------------------------------------------------------------------------
// Cross-reference walk and header.

struct StartxrefParts {
  size_t start = 0;  // first digit
  size_t end = 0;    // after the last digit
  uint64_t value = 0;
};

std::optional<StartxrefParts> final_startxref_parts(std::string_view bytes);
std::optional<uint64_t> final_startxref(std::string_view bytes);

// The sections reached from the final startxref through XRefStm and Prev.
PdfResult<std::vector<Revision>> inspect_revisions(std::string_view bytes, const SafetyLimits& limits);

struct SubsectionHeader {
  uint64_t entry_count = 0;
  bool spacing_compliant = false;
};
// `line` without its EOL marker; nothing when it is not a subsection header.
std::optional<SubsectionHeader> parse_subsection_header(std::string_view line);
bool xref_entry_is_normal(std::string_view line);

HeaderSummary inspect_header(std::string_view bytes, const std::vector<Revision>& revisions);
// Concatenated string elements of the trailer's last ID entry, when that is an array.
std::optional<std::string> trailer_id(const RawValue& trailer);

// Adds one object's value findings to the summary's object limits and flags.
void collect_value_findings(const RawValueFindings& findings, PdfObjectId object_id, SyntaxSummary& summary);

namespace syntax {

SyntaxSummary inspect(std::string_view bytes, const LoadedCrossReference& cross_reference,
                      const SafetyLimits& limits, const RawScanIndex& raw_scan);

}  // namespace syntax

}  // namespace lorvex
