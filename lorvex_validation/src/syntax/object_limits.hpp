// The values beyond the implementation limits: integer and real ranges, the
// smallest nonzero real, string, name, array and dictionary sizes and the
// number of indirect objects. Values are recorded by class (see the bounds in
// syntax/raw_parser.hpp) in the file's objects (read raw, or as loaded when
// no raw reading exists) and in content streams (a byte scan per stream and a
// check of every executed operand); the rule checks pick the classes each
// profile bounds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pdf_reader/object.hpp>

#include "core/report.hpp"
#include "core/rules.hpp"
#include "model/content_records.hpp"
#include "syntax/raw_parser.hpp"

namespace lorvex {

// A list of object ids with one entry per offending value, kept as runs of
// (id, count): a hostile file may hold tens of millions of offending values
// in a few objects. The rules need only the total, the first id and whether
// one id stands for every entry.
class ObjectIdRuns {
 public:
  void push(PdfObjectId id, uint64_t count = 1);
  bool empty() const { return total_ == 0; }
  uint64_t size() const { return total_; }
  // The first entry's id (only meaningful when not empty).
  PdfObjectId front() const { return runs_.front().first; }
  // The id when the list holds exactly one entry.
  std::optional<PdfObjectId> only_id() const;
  const std::vector<std::pair<PdfObjectId, uint64_t>>& runs() const { return runs_; }
  friend bool operator==(const ObjectIdRuns&, const ObjectIdRuns&) = default;

 private:
  std::vector<std::pair<PdfObjectId, uint64_t>> runs_;
  uint64_t total_ = 0;
};

// Values of the file's objects by class: one entry per value of the class,
// naming the object that holds it. The real and string classes nest.
struct ObjectLimitsSummary {
  ObjectIdRuns out_of_range_integers;
  ObjectIdRuns reals_beyond_32767;
  ObjectIdRuns reals_beyond_float_range;
  ObjectIdRuns nonzero_reals_below_float_minimum;
  ObjectIdRuns strings_over_65535_bytes;
  ObjectIdRuns strings_over_32767_bytes;
  ObjectIdRuns overlong_names;
  ObjectIdRuns oversized_arrays;
  ObjectIdRuns oversized_dictionaries;
  // More than 8,388,607 indirect objects.
  bool too_many_indirect_objects = false;
};

// Adds one value's counts under `object_id`.
void add_object_limit_counts(const RawValueFindings& counts, PdfObjectId object_id, ObjectLimitsSummary& summary);

// A loaded value (references not followed, a stream through its dictionary).
// The reader keeps reals as 32-bit floats: a real it clamped to the float
// range is out of both ranges, one it flushed to zero is an underflow, and
// an integer literal beyond 64 bits (loaded as a real) is an out-of-range
// integer, so a value gives the same counts as its raw reading.
RawValueFindings reader_value_limit_counts(const pdf_reader::PdfObject& value);
void collect_reader_value_findings(const pdf_reader::PdfObject& value, PdfObjectId object_id,
                                   ObjectLimitsSummary& summary);
// The dictionary step of the same walk, for a stream's dictionary.
void collect_reader_dictionary_findings(const pdf_reader::PdfDictionary& dictionary, PdfObjectId object_id,
                                        ObjectLimitsSummary& summary);

// ---------------------------------------------------------------------------
// Content streams.


// The findings of one list of a scanned stream, without the context that
// every execution puts in front: their number, the first one's text after
// the context, and whether every later text equals it.
struct ScannedFindings {
  uint64_t count = 0;
  std::string first_tail;
  bool uniform = true;
  void push(std::string tail);
  friend bool operator==(const ScannedFindings&, const ScannedFindings&) = default;
};

// What the byte scan of one decoded content stream finds; computed once per
// stream and added under each execution's context.
struct ContentSyntaxScan {
  bool has_odd_hex_string = false;
  bool has_non_hex_character = false;
  ScannedFindings strings_over_65535_bytes;
  ScannedFindings strings_over_32767_bytes;
  ScannedFindings overlong_names;
  ScannedFindings reals_beyond_float_range;
  ScannedFindings nonzero_reals_below_float_minimum;
  friend bool operator==(const ContentSyntaxScan&, const ContentSyntaxScan&) = default;
};

// One pass over the content bytes (inline images already cut out): literal
// and hexadecimal strings, comments, name tokens and the real number tokens
// past the single-precision range or nonzero below its smallest normal
// magnitude, read as written.
ContentSyntaxScan scan_content_syntax_limits(std::string_view content);
// Adds a scanned stream's findings under `context`.
void inspect_content_syntax_limits(const ContentSyntaxScan& scan, std::string_view context,
                                   std::optional<PdfObjectId> object_id, ContentLimitFindings& findings);
// False when `operand` cannot give a finding to the check below: a name, an
// in-range number, a short string. Content operators have millions of those,
// so the executor asks this first.
inline bool content_operand_needs_limit_check(const pdf_reader::PdfObject& operand) {
  using Kind = pdf_reader::PdfObject::Kind;
  switch (operand.kind()) {
    case Kind::Integer: {
      const int64_t v = *operand.as_integer();
      return v < kIntegerMin32 || v > kIntegerMax32;
    }
    case Kind::Real: {
      const float v = *operand.as_real();
      return !(v >= -kRealMax32767 && v <= kRealMax32767);
    }
    case Kind::String:
      return operand.as_string()->bytes.size() > kStringMax32767;
    case Kind::Array:
    case Kind::Dictionary:
      return true;
    default:
      return false;
  }
}
// Checks one operand of a content operator, through arrays and dictionary values.
void collect_content_object_limit_findings(const pdf_reader::PdfObject& operand, std::optional<PdfObjectId> object_id,
                                           std::string_view context, ContentLimitFindings& findings);

}  // namespace lorvex
