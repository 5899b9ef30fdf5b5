// Byte repairs that let the PDF object reader load files with small
// structural defects (junk before the header, cross-reference offsets a few
// bytes off, odd table spacing, stray bytes in hexadecimal strings). The
// repaired copy is only ever given to the reader; the syntax rules look at
// the input as given, and offsets the reader reports in the repaired copy are
// mapped back with `OffsetMap`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/limits.hpp"

namespace lorvex {

// A run of bytes copied unchanged from the input into the repaired copy
// (bytes overwritten in place count as copied: they keep their offsets).
struct OffsetSegment {
  size_t repaired = 0;  // first offset in the repaired copy
  size_t input = 0;     // first offset in the input as given
  size_t length = 0;
  friend bool operator==(const OffsetSegment&, const OffsetSegment&) = default;
};

// Maps offsets in a repaired copy back to the input as given. Segments are
// sorted by both coordinates; bytes inserted by a repair map to the input
// offset just after the preceding copied run.
class OffsetMap {
 public:
  OffsetMap() = default;
  static OffsetMap identity(size_t size);

  size_t to_input(size_t repaired_offset) const;
  // True when no byte moved (every offset maps to itself).
  bool is_identity() const;
  const std::vector<OffsetSegment>& segments() const { return segments_; }

  // The map of a later copy: `step` maps that copy to the copy this map
  // starts from. Linear in the number of segments of both.
  OffsetMap then(const std::vector<OffsetSegment>& step) const;

 private:
  std::vector<OffsetSegment> segments_;
};

struct RepairedBytes {
  std::string bytes;
  OffsetMap offsets;  // repaired copy -> input as given
};

// Runs every repair pass in order. Nothing when no pass changed a byte.
// Never fails; every pass is linear in the input size. Cross-reference
// sections chained through /Prev are followed at most `max_xref_revisions`
// times.
std::optional<RepairedBytes> repair_for_reader(std::string_view input,
                                               uint64_t max_xref_revisions = SafetyLimits::DEFAULT_MAX_XREF_REVISIONS);

// The passes, exposed for tests. Each works on `buffer` in place (or
// rebuilds it) and returns true when it changed a byte. Passes that change
// the buffer's length append the copied runs of the new buffer relative to
// the old one to `step` (left empty when the length did not change).
bool repair_header_syntax(std::string& buffer, std::vector<OffsetSegment>& step);
bool repair_offsets_for_header(std::string& buffer, size_t header_offset, std::vector<OffsetSegment>& step);
bool repair_startxref_whitespace(std::string& buffer);
bool repair_xref_entry_eols(std::string& buffer, std::vector<OffsetSegment>& step);
bool repair_xref_syntax(std::string& buffer, uint64_t max_xref_revisions);
bool repair_xref_offsets(std::string& buffer);
bool repair_hex_strings(std::string& buffer);

}  // namespace lorvex
