// The raw reading of a file's bytes: a tolerant parser for single PDF values
// (`RawParser`, `RawValue`) and one scan over the whole input
// (`scan_raw_index`) that records where keywords, indirect objects and stream
// data lie. The file-structure checks read this index and never re-scan the
// input themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <pdf_reader/lexer.hpp>

#include "core/error.hpp"
#include "core/limits.hpp"

namespace lorvex {

// ---------------------------------------------------------------------------
// Byte classes.

using pdf_reader::hex_value;
using pdf_reader::is_pdf_delimiter;
using pdf_reader::is_pdf_whitespace;
inline constexpr bool is_pdf_boundary(unsigned char c) { return is_pdf_whitespace(c) || is_pdf_delimiter(c); }
inline constexpr bool is_eol_byte(unsigned char c) { return c == '\r' || c == '\n'; }
inline constexpr bool is_decimal_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Length of the EOL marker at `pos` (CR LF: 2, lone CR or LF: 1, none: 0).
size_t eol_marker_length(std::string_view bytes, size_t pos);
// True at offset 0 or after a CR or LF.
bool is_line_start(std::string_view bytes, size_t pos);

// ---------------------------------------------------------------------------
// One parsed value.

struct RawValue;

struct RawString {
  std::string bytes;  // empty when the parser was told not to keep string bytes
  uint64_t decoded_length = 0;
  uint64_t hex_count = 0;
  bool is_hex = false;
  bool contains_only_hex = true;
};

using RawArray = std::vector<RawValue>;
using RawDictionary = std::vector<std::pair<std::string, RawValue>>;

struct RawValue {
  enum class Kind : uint8_t { Null, Boolean, Integer, Real, Name, String, Array, Dictionary, Reference, Other };

  struct NullTag {};
  struct BooleanTag {};
  struct ReferenceTag {};
  struct OtherTag {};
  struct Name {
    std::string bytes;
  };
  using Storage = std::variant<NullTag, BooleanTag, __int128, double, Name, RawString, RawArray, RawDictionary,
                               ReferenceTag, OtherTag>;
  Storage storage;

  Kind kind() const { return static_cast<Kind>(storage.index()); }

  static RawValue null() { return {NullTag{}}; }
  static RawValue boolean() { return {BooleanTag{}}; }
  static RawValue integer(__int128 v) { return {v}; }
  static RawValue real(double v) { return {v}; }
  static RawValue name(std::string bytes) { return {Name{std::move(bytes)}}; }
  static RawValue string(RawString s) { return {std::move(s)}; }
  static RawValue array(RawArray items) { return {std::move(items)}; }
  static RawValue dictionary(RawDictionary entries) { return {std::move(entries)}; }
  static RawValue reference() { return {ReferenceTag{}}; }
  static RawValue other() { return {OtherTag{}}; }

  // The value of an Integer, else nothing.
  std::optional<__int128> integer() const;
  // An Integer from 0 to 2^64 - 1, else nothing.
  std::optional<uint64_t> unsigned_integer() const;
  std::optional<double> real() const;
  const std::string* name() const;
  const RawString* string() const;
  const RawArray* array() const;
  const RawDictionary* dictionary() const;
  // The value of the last entry with `key` in a Dictionary, else nothing.
  const RawValue* dictionary_value(std::string_view key) const;
};

// The bounds of the value classes the findings below count (a value is in
// a class when it lies strictly beyond the bound). The classes nest: a real
// beyond the single-precision range is also beyond 32767, a string over
// 65535 bytes also over 32767.
inline constexpr int64_t kIntegerMin32 = -2147483648LL;
inline constexpr int64_t kIntegerMax32 = 2147483647LL;
inline constexpr float kRealMax32767 = 32767.0f;
inline constexpr double kRealMaxFloat = 3.403e38;
// The smallest normal single-precision magnitude: nonzero reals closer to
// zero are counted.
inline constexpr double kRealMinFloat = 1.175e-38;
inline constexpr uint64_t kStringMax32767 = 32767;
inline constexpr uint64_t kStringMax65535 = 65535;
inline constexpr uint64_t kNameMax = 127;
inline constexpr uint64_t kArrayMax = 8191;
inline constexpr uint64_t kDictionaryMax = 4095;

// The findings of one value that the object-limit and hexadecimal-string
// rules need, so the index keeps these instead of the parsed value: how many
// of its values fall in each class.
struct RawValueFindings {
  uint64_t out_of_range_integers = 0;
  uint64_t reals_beyond_32767 = 0;
  uint64_t reals_beyond_float_range = 0;
  uint64_t nonzero_reals_below_float_minimum = 0;
  uint64_t strings_over_65535_bytes = 0;
  uint64_t strings_over_32767_bytes = 0;
  uint64_t overlong_names = 0;
  uint64_t oversized_arrays = 0;
  uint64_t oversized_dictionaries = 0;
  bool has_odd_hex_string = false;
  bool has_non_hex_character = false;

  void add(const RawValueFindings& other);
  friend bool operator==(const RawValueFindings&, const RawValueFindings&) = default;
};

// Walks a value: array elements, dictionary values with repeated keys reduced
// to their last occurrence.
RawValueFindings raw_value_findings(const RawValue& value);

// ---------------------------------------------------------------------------
// The parser.

class RawParser {
 public:
  // Recursion never goes deeper than this, whatever `maximum_depth` allows,
  // so lifted limits cannot overflow the native stack.
  static constexpr uint64_t kNativeDepthCap = 1000;

  RawParser(std::string_view bytes, size_t position, uint64_t maximum_depth, uint64_t maximum_nodes)
      : bytes_(bytes), position(position), maximum_depth(maximum_depth), maximum_nodes(maximum_nodes) {}

  // The value at `position`, advancing past it; nothing when parsing failed
  // (limit reached, end of input, unterminated construct).
  std::optional<RawValue> parse_value(uint64_t depth = 0);

  // What the object index keeps of a value: its kind, its findings, and for
  // a dictionary the last /Length entry as an unsigned integer.
  struct ScannedValue {
    RawValue::Kind kind = RawValue::Kind::Null;
    RawValueFindings findings;
    std::optional<uint64_t> length;
  };
  // Reads the value at `position` exactly as parse_value does (same limits,
  // same end position, same failures) without building it: the same as
  // raw_value_findings(*parse_value()) and dictionary_value("Length").
  std::optional<ScannedValue> scan_value();
  void skip_space_and_comments();
  bool consume_keyword(std::string_view keyword);

  std::string_view bytes() const { return bytes_; }

 private:
  // The checks and white space before a value; false when parsing ends here.
  bool enter_value(uint64_t depth);
  // A value other than an array or a dictionary.
  std::optional<RawValue> parse_scalar();
  // `scalar` receives a scalar's unsigned integer value; `length`, a
  // dictionary's last /Length entry as one.
  std::optional<RawValue::Kind> scan_findings(uint64_t depth, RawValueFindings& out, std::optional<uint64_t>* scalar,
                                              std::optional<uint64_t>* length);
  std::optional<RawValue::Kind> scan_array(uint64_t depth, RawValueFindings& out);
  std::optional<RawValue::Kind> scan_dictionary(uint64_t depth, RawValueFindings& out,
                                                std::optional<uint64_t>* length);
  std::optional<RawValue> parse_literal_string();
  std::optional<RawValue> parse_hex_string();
  std::optional<RawValue> parse_dictionary(uint64_t depth);
  std::optional<RawValue> parse_array(uint64_t depth);
  std::string parse_name_bytes();
  RawValue parse_number();
  RawValue skip_other();

  std::string_view bytes_;

 public:
  size_t position;
  uint64_t maximum_depth;
  uint64_t maximum_nodes;
  uint64_t nodes = 0;
  // Literal and hexadecimal string bytes are copied only when this is set;
  // lengths and flags are always kept.
  bool keep_string_bytes = true;

 private:
  // The entries of the dictionaries scan_value is inside, outermost first.
  struct ScannedEntry {
    std::string key;
    RawValueFindings findings;
    bool non_null = false;
  };
  std::vector<ScannedEntry> entries_;
};

// ---------------------------------------------------------------------------
// Keywords and object headers.

// True when `keyword` stands at `position` with a boundary (or nothing) on both sides.
bool bounded_keyword_at(std::string_view bytes, size_t position, std::string_view keyword);
// First offset in [start, end) where `endstream` stands with a boundary (or the
// start of the input) before it and a boundary or the end of the range after it.
std::optional<size_t> find_bounded_keyword(std::string_view bytes, size_t start, size_t end);

struct RawKeywordPositions {
  std::vector<size_t> endobj;
  std::vector<size_t> endstream;

  std::optional<size_t> next_endobj(size_t from) const;
  std::optional<size_t> next_endstream(size_t from) const;
};

// An object header line: `N G obj` alone on its line (comments allowed).
struct ObjectHeaderLine {
  uint32_t object_number = 0;
  uint16_t generation = 0;
  size_t next_line = 0;    // start of the line after the header
  size_t after_obj = 0;    // position right after the `obj` keyword
  bool header_valid = false;  // one byte between the numbers and before obj, obj followed by CR or LF
};

// The object header on the line that begins at `cursor`, or nothing.
std::optional<ObjectHeaderLine> indirect_object_header(std::string_view bytes, size_t cursor);

// ---------------------------------------------------------------------------
// Stream and object locations.

struct RawStreamLocation {
  uint64_t data_start = 0;
  std::optional<uint64_t> endstream;
  std::optional<uint64_t> declared_length;
  friend bool operator==(const RawStreamLocation&, const RawStreamLocation&) = default;
};

struct RawObjectLocation {
  std::optional<uint64_t> endobj;
  std::optional<RawStreamLocation> stream;
  // Where the findings of the value are kept (RawScanIndex::findings_of):
  // 0 when it has none, which is nearly always.
  uint64_t findings_slot = 0;
  bool value_parsed = false;
  bool header_valid = false;
};

struct ByteRange {
  uint64_t start = 0;
  uint64_t end = 0;
};

// The data starts already matched by `locate`, with a cursor per hash bucket
// past the leading entries that are already used.
class UsedStreamStarts {
 public:
  bool contains(uint64_t start) const { return starts_.count(start) != 0; }
  void insert(uint64_t start) { starts_.insert(start); }
  size_t size() const { return starts_.size(); }

 private:
  friend struct RawStreamIndex;
  std::unordered_set<uint64_t> starts_;
  std::unordered_map<uint64_t, size_t> cursors_;
};

struct RawStreamIndex {
  std::vector<RawStreamLocation> locations;  // ascending data_start, in push order
  std::vector<std::optional<ByteRange>> ranges;

  const RawStreamLocation* location_at(uint64_t data_start) const;
  // The location whose framed data equals `content` and whose data start is
  // not used yet. The caller inserts the accepted start into `used_starts`.
  const RawStreamLocation* locate(std::string_view content, std::string_view bytes,
                                  UsedStreamStarts& used_starts) const;
  // Indexes into `locations` by the hash of their framed data, in push order.
  // Built on the first call (hashing every stream's data costs as much as
  // the rest of the scan, and most validations never locate a stream).
  const std::unordered_map<uint64_t, std::vector<uint32_t>>& by_content_hash(std::string_view bytes) const;

 private:
  // `locate` over the candidates whose range holds the first `framed_size`
  // bytes of `content`; the rest may follow the range.
  const RawStreamLocation* locate_framed(std::string_view content, size_t framed_size, std::string_view bytes,
                                         UsedStreamStarts& used_starts) const;
  mutable std::optional<std::unordered_map<uint64_t, std::vector<uint32_t>>> by_content_hash_;
};

// Builds the stream index; pushes come in ascending data start order.
class RawStreamIndexBuilder {
 public:
  void push(const RawStreamLocation& location, std::string_view bytes);
  RawStreamIndex finish() { return std::move(index_); }

 private:
  RawStreamIndex index_;
};

// 64-bit hash of a byte string as the stream index keys it (length included).
uint64_t stream_content_hash(std::string_view content);
// The data framed by `location`: the declared length, else up to the EOL
// before `endstream`, else nothing.
std::optional<ByteRange> raw_stream_range(std::string_view bytes, const RawStreamLocation& location);
// End of stream data before the EOL marker that precedes `endstream`.
size_t stream_data_end_before_eol(std::string_view bytes, size_t endstream);

// ---------------------------------------------------------------------------
// Cross-reference revisions (read by the file-structure walk).

struct Revision {
  uint64_t offset = 0;
  std::optional<uint64_t> previous;
  std::optional<uint64_t> xref_stream;
  // The trailer (or cross-reference stream dictionary) is kept as what the
  // checks need of it: that it exists, its ID bytes, and its value findings.
  bool has_trailer = false;
  std::optional<std::string> trailer_id;
  RawValueFindings trailer_findings;
  uint64_t object_count = 0;
  bool spacing_compliant = true;
  bool eol_compliant = true;
};

// ---------------------------------------------------------------------------
// The scan index.

struct RawScanIndex {
  std::vector<Revision> revisions;
  RawStreamIndex streams;
  RawKeywordPositions keyword_positions;
  // Indexed objects by the offset of their header line, ascending.
  std::vector<std::pair<uint64_t, RawObjectLocation>> objects;
  // The findings of the values that have any, by slot (slot - 1).
  std::vector<RawValueFindings> value_findings;
  // Start of every line that reads as an object header, ascending (stream
  // data included); bounds the parses that start between two of them.
  std::vector<uint64_t> header_lines;
  uint64_t object_header_count = 0;

  PdfResult<void> enforce_object_limit(const SafetyLimits& limits) const;
  // True when enforce_object_limit passes however many object headers an
  // input of `input_length` bytes holds: the revisions alone decide it, so
  // the objects may be indexed later.
  bool object_limit_holds_whatever_the_objects(uint64_t input_length, const SafetyLimits& limits) const;
  const RawObjectLocation* object_at(uint64_t offset) const;
  // The findings of an indexed object's value (all zero when it has none);
  // nothing when the value did not parse.
  std::optional<RawValueFindings> findings_of(const RawObjectLocation& object) const;
  // The first header line strictly after `offset`, else the input length.
  uint64_t next_header_line_after(uint64_t offset, uint64_t input_length) const;
};

PdfResult<RawScanIndex> scan_raw_index(std::string_view bytes, const SafetyLimits& limits);
// The same in two steps: the cross-reference revisions (the only step that
// can fail), then the keyword positions, header lines, objects and streams.
PdfResult<RawScanIndex> scan_raw_revisions(std::string_view bytes, const SafetyLimits& limits);
void index_raw_objects(std::string_view bytes, const SafetyLimits& limits, RawScanIndex& index);

}  // namespace lorvex
