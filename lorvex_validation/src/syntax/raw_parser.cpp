/*
 * Parses PDF values straight from the file's bytes and indexes every object header and stream in
 * one forward pass. RawParser works in two modes: parse_value builds a RawValue tree, and
 * scan_value only tallies limit findings, building nothing but scalars. In the tallying mode, the
 * entries_ vector is a stack of dictionary entries shared by all nesting levels, so that only the
 * last occurrence of a repeated key counts. index_raw_objects first collects keyword offsets,
 * header lines and stand-alone `stream` keywords in ascending order. It then walks them, scanning
 * each object's value and locating its stream data. The stream locations feed a RawStreamIndex,
 * whose locate matches decoded content back to a location by hash and byte comparison, with
 * UsedStreamStarts preventing a location from being matched twice.
 */
#include "syntax/raw_parser.hpp"

#include "syntax/syntax.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lorvex {

namespace {

// Clamps at UINT64_MAX instead of wrapping, so a summed count stays a bound from below of the true
// total; e.g. UINT64_MAX - 1 plus 5 gives UINT64_MAX.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The largest signed 128-bit value, built through the unsigned type so the shift never overflows a
// signed type; parse_number derives its overflow limit from it.
constexpr __int128 kInt128Max = static_cast<__int128>((static_cast<unsigned __int128>(1) << 127) - 1);

}  // namespace

// Gives 2 for CR LF, 1 for a lone CR or LF, and 0 for any other byte or at or past the end; e.g.
// in "a\r\nb" position 1 gives 2.
size_t eol_marker_length(std::string_view bytes, size_t pos) {
  if (pos >= bytes.size()) return 0;
  if (bytes[pos] == '\r') return pos + 1 < bytes.size() && bytes[pos + 1] == '\n' ? 2 : 1;
  return bytes[pos] == '\n' ? 1 : 0;
}

// pos equal to the size is accepted, so the end of an input that finishes with an EOL byte counts
// as a line start.
bool is_line_start(std::string_view bytes, size_t pos) {
  return pos == 0 || (pos <= bytes.size() && is_eol_byte(static_cast<unsigned char>(bytes[pos - 1])));
}

// ---------------------------------------------------------------------------
// RawValue accessors.

std::optional<__int128> RawValue::integer() const {
  // get_if yields null for any other alternative, so a non-integer gives nullopt instead of
  // throwing.
  if (auto* v = std::get_if<__int128>(&storage)) return *v;
  return std::nullopt;
}

// Negative values and values above UINT64_MAX give nullopt, so a /Length of -1 reads the same as
// an absent one.
std::optional<uint64_t> RawValue::unsigned_integer() const {
  auto v = integer();
  if (!v || *v < 0 || *v > static_cast<__int128>(UINT64_MAX)) return std::nullopt;
  return static_cast<uint64_t>(*v);
}

std::optional<double> RawValue::real() const {
  if (auto* v = std::get_if<double>(&storage)) return *v;
  return std::nullopt;
}

const std::string* RawValue::name() const {
  auto* v = std::get_if<Name>(&storage);
  return v ? &v->bytes : nullptr;
}
const RawString* RawValue::string() const { return std::get_if<RawString>(&storage); }
const RawArray* RawValue::array() const { return std::get_if<RawArray>(&storage); }
const RawDictionary* RawValue::dictionary() const { return std::get_if<RawDictionary>(&storage); }

// Walks from the back, so a repeated key yields its last value, the same entry that the finding
// counts use; the lookup is linear in the number of entries.
const RawValue* RawValue::dictionary_value(std::string_view key) const {
  const RawDictionary* dict = dictionary();
  if (!dict) return nullptr;
  for (auto it = dict->rbegin(); it != dict->rend(); ++it)
    if (it->first == key) return &it->second;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Value findings.

void RawValueFindings::add(const RawValueFindings& o) {
  // Counters add with saturation and the two hex flags combine with OR, so merging in any order
  // gives the same tally.
  out_of_range_integers = saturating_add(out_of_range_integers, o.out_of_range_integers);
  reals_beyond_32767 = saturating_add(reals_beyond_32767, o.reals_beyond_32767);
  reals_beyond_float_range = saturating_add(reals_beyond_float_range, o.reals_beyond_float_range);
  nonzero_reals_below_float_minimum =
      saturating_add(nonzero_reals_below_float_minimum, o.nonzero_reals_below_float_minimum);
  strings_over_65535_bytes = saturating_add(strings_over_65535_bytes, o.strings_over_65535_bytes);
  strings_over_32767_bytes = saturating_add(strings_over_32767_bytes, o.strings_over_32767_bytes);
  overlong_names = saturating_add(overlong_names, o.overlong_names);
  oversized_arrays = saturating_add(oversized_arrays, o.oversized_arrays);
  oversized_dictionaries = saturating_add(oversized_dictionaries, o.oversized_dictionaries);
  has_odd_hex_string = has_odd_hex_string || o.has_odd_hex_string;
  has_non_hex_character = has_non_hex_character || o.has_non_hex_character;
}

namespace {

// Calls `take` on the effective entries of a dictionary: the last occurrence
// of each key (in no particular order). Small dictionaries compare keys
// directly; larger ones use a set.
template <typename Entries, typename KeyOf, typename Take>
void for_each_last_occurrence(const Entries& entries, KeyOf key_of, Take take) {
  // For small dictionaries a quadratic scan without allocation is used: entry i is taken only when
  // no later entry has its key. For keys A B A, this takes B and the second A.
  if (entries.size() <= 16) {
    for (size_t i = 0; i < entries.size(); ++i) {
      bool repeated = false;
      for (size_t j = i + 1; j < entries.size() && !repeated; ++j) repeated = key_of(entries[j]) == key_of(entries[i]);
      if (!repeated) take(entries[i]);
    }
    return;
  }
  // The first time a key is met from the back is its last occurrence. The views in the set point
  // into the entries, which outlive this call.
  std::unordered_set<std::string_view> seen;
  seen.reserve(entries.size());
  for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    if (seen.insert(key_of(*it)).second) take(*it);
}

// Recurses through arrays and the effective dictionary entries, so values nested at any depth add
// to the same tally.
void collect_findings(const RawValue& value, RawValueFindings& out) {
  switch (value.kind()) {
    case RawValue::Kind::Integer: {
      __int128 v = *value.integer();
      // Anything outside kIntegerMin32..kIntegerMax32 counts once, however far out it lies.
      if (v < kIntegerMin32 || v > kIntegerMax32) ++out.out_of_range_integers;
      break;
    }
    case RawValue::Kind::Real: {
      double v = *value.real();
      // Infinity, which parse_number gives for an overflowing literal, is not finite, so it counts
      // in both upper classes below.
      bool finite = std::isfinite(v);
      double magnitude = std::fabs(v);
      if (!finite || magnitude > kRealMax32767) ++out.reals_beyond_32767;
      if (!finite || magnitude > kRealMaxFloat) ++out.reals_beyond_float_range;
      // Zero, including the negative zero of an underflowing literal, is never counted; only a
      // finite nonzero magnitude below kRealMinFloat is.
      if (finite && v != 0.0 && magnitude < kRealMinFloat) ++out.nonzero_reals_below_float_minimum;
      break;
    }
    case RawValue::Kind::Name:
      // The size is of the decoded name, after parse_name_bytes resolved # escapes.
      if (value.name()->size() > kNameMax) ++out.overlong_names;
      break;
    case RawValue::Kind::String: {
      const RawString& s = *value.string();
      // decoded_length is used rather than bytes, which stays empty when keep_string_bytes is
      // false. A string of 70000 bytes increments both counters; one of 40000 bytes increments
      // only the second.
      if (s.decoded_length > kStringMax65535) {
        ++out.strings_over_65535_bytes;
        ++out.strings_over_32767_bytes;
      } else if (s.decoded_length > kStringMax32767) {
        ++out.strings_over_32767_bytes;
      }
      if (s.is_hex) {
        // Whitespace is left out of hex_count, so <AB C> has three digits and sets the odd flag.
        if (s.hex_count % 2 == 1) out.has_odd_hex_string = true;
        if (!s.contains_only_hex) out.has_non_hex_character = true;
      }
      break;
    }
    case RawValue::Kind::Array: {
      const RawArray& items = *value.array();
      // The array size counts every item, nulls included, unlike the dictionary size below.
      if (items.size() > kArrayMax) ++out.oversized_arrays;
      for (const RawValue& item : items) collect_findings(item, out);
      break;
    }
    case RawValue::Kind::Dictionary: {
      // Null values are still walked but not counted, so a dictionary padded with /K null entries
      // is not oversized by them.
      size_t non_null = 0;
      for_each_last_occurrence(
          *value.dictionary(), [](const auto& entry) -> std::string_view { return entry.first; },
          [&](const auto& entry) {
            if (entry.second.kind() != RawValue::Kind::Null) ++non_null;
            collect_findings(entry.second, out);
          });
      if (non_null > kDictionaryMax) ++out.oversized_dictionaries;
      break;
    }
    default:
      break;
  }
}

}  // namespace

// Gives the same counts as scan_findings, but from a value tree that has already been built.
RawValueFindings raw_value_findings(const RawValue& value) {
  RawValueFindings findings;
  collect_findings(value, findings);
  return findings;
}

// ---------------------------------------------------------------------------
// The parser.

void RawParser::skip_space_and_comments() {
  // A comment stops at its EOL byte, which the next iteration then skips as whitespace.
  const size_t n = bytes_.size();
  while (position < n) {
    unsigned char c = static_cast<unsigned char>(bytes_[position]);
    if (is_pdf_whitespace(c)) {
      ++position;
    } else if (c == '%') {
      while (position < n && !is_eol_byte(static_cast<unsigned char>(bytes_[position]))) ++position;
    } else {
      break;
    }
  }
}

bool RawParser::consume_keyword(std::string_view keyword) {
  // The size check comes first so the subtraction cannot underflow; the keyword must be followed
  // by a boundary byte or the end, so "trueX" is not `true`.
  if (position > bytes_.size() || bytes_.size() - position < keyword.size()) return false;
  if (bytes_.compare(position, keyword.size(), keyword) != 0) return false;
  size_t after = position + keyword.size();
  if (after < bytes_.size() && !is_pdf_boundary(static_cast<unsigned char>(bytes_[after]))) return false;
  position = after;
  return true;
}

// Every value passes here: depth is bounded by both maximum_depth and kNativeDepthCap to limit
// recursion, and the node is counted before whitespace is skipped. The call fails when only
// whitespace remains.
bool RawParser::enter_value(uint64_t depth) {
  if (depth > maximum_depth || depth > kNativeDepthCap) return false;
  if (nodes >= maximum_nodes) return false;
  ++nodes;
  skip_space_and_comments();
  return position < bytes_.size();
}

// A single '<' falls through to parse_scalar as a hex string; only "<<" opens a dictionary.
std::optional<RawValue> RawParser::parse_value(uint64_t depth) {
  if (!enter_value(depth)) return std::nullopt;
  const char c = bytes_[position];
  if (c == '[') return parse_array(depth);
  if (c == '<' && position + 1 < bytes_.size() && bytes_[position + 1] == '<') return parse_dictionary(depth);
  return parse_scalar();
}

// Callers guarantee position < size. Keywords need a boundary after them, otherwise the token is
// skipped as other. Any byte that starts no value, including the `R` or `obj` keywords, goes to
// skip_other.
std::optional<RawValue> RawParser::parse_scalar() {
  unsigned char c = static_cast<unsigned char>(bytes_[position]);
  switch (c) {
    case '(':
      return parse_literal_string();
    case '<':
      return parse_hex_string();
    case '/':
      ++position;
      return RawValue::name(parse_name_bytes());
    case 't':
      if (consume_keyword("true")) return RawValue::boolean();
      return skip_other();
    case 'f':
      if (consume_keyword("false")) return RawValue::boolean();
      return skip_other();
    case 'n':
      if (consume_keyword("null")) return RawValue::null();
      return skip_other();
    default:
      if (c == '+' || c == '-' || c == '.' || is_decimal_digit(c)) return parse_number();
      return skip_other();
  }
}

// Clears entries_ in case an earlier scan failed and left entries on it. The /Length is returned
// only for a top-level dictionary, because scan_findings passes `length` only to that dictionary.
std::optional<RawParser::ScannedValue> RawParser::scan_value() {
  ScannedValue out;
  entries_.clear();
  auto kind = scan_findings(0, out.findings, nullptr, &out.length);
  if (!kind) return std::nullopt;
  out.kind = *kind;
  if (out.kind != RawValue::Kind::Dictionary) out.length.reset();
  return out;
}

// `scalar`, when given, receives a scalar value as an unsigned integer, or nullopt for any other
// kind or range. A /Length whose value is an array or a dictionary therefore leaves it nullopt.
std::optional<RawValue::Kind> RawParser::scan_findings(uint64_t depth, RawValueFindings& out,
                                                       std::optional<uint64_t>* scalar,
                                                       std::optional<uint64_t>* length) {
  if (!enter_value(depth)) return std::nullopt;
  const char c = bytes_[position];
  // Containers are walked without being built; only scalars are materialised by parse_scalar and
  // tallied by collect_findings.
  if (c == '[') return scan_array(depth, out);
  if (c == '<' && position + 1 < bytes_.size() && bytes_[position + 1] == '<')
    return scan_dictionary(depth, out, length);
  auto value = parse_scalar();
  if (!value) return std::nullopt;
  collect_findings(*value, out);
  if (scalar != nullptr) *scalar = value->unsigned_integer();
  return value->kind();
}

std::optional<RawValue::Kind> RawParser::scan_array(uint64_t depth, RawValueFindings& out) {
  const size_t n = bytes_.size();
  ++position;  // '['
  // Array items have no duplicates to discard, so their findings go straight into `out`.
  uint64_t items = 0;
  while (true) {
    skip_space_and_comments();
    if (position >= n) return std::nullopt;
    if (bytes_[position] == ']') {
      ++position;
      if (items > kArrayMax) ++out.oversized_arrays;
      return RawValue::Kind::Array;
    }
    if (!scan_findings(depth + 1, out, nullptr, nullptr)) return std::nullopt;
    ++items;
  }
}

// Each entry's findings are kept apart until the dictionary closes, since
// only the last occurrence of a repeated key counts.
std::optional<RawValue::Kind> RawParser::scan_dictionary(uint64_t depth, RawValueFindings& out,
                                                         std::optional<uint64_t>* length) {
  const size_t n = bytes_.size();
  position += 2;  // '<<'
  // This level's entries sit on entries_ above those of every enclosing dictionary; `first` marks
  // where the level starts, and the level is popped before returning.
  const size_t first = entries_.size();
  while (true) {
    skip_space_and_comments();
    if (position >= n) return std::nullopt;
    if (bytes_[position] == '>' && position + 1 < n && bytes_[position + 1] == '>') {
      position += 2;
      break;
    }
    // A key must be a name; anything else there makes the whole value fail.
    if (bytes_[position] != '/') return std::nullopt;
    ++position;
    std::string key = parse_name_bytes();
    // Only this level's /Length is read, because nested calls get a null `length`. A later /Length
    // overwrites an earlier one, matching the last-occurrence rule.
    const bool is_length = length != nullptr && key == "Length";
    RawValueFindings findings;
    std::optional<uint64_t> value;
    auto kind = scan_findings(depth + 1, findings, is_length ? &value : nullptr, nullptr);
    if (!kind) return std::nullopt;
    if (is_length) *length = value;
    // The push comes after the recursive scan, so the entries of a nested dictionary have already
    // been pushed and popped above this one.
    entries_.push_back({std::move(key), findings, *kind != RawValue::Kind::Null});
  }
  size_t non_null = 0;
  // The same last-occurrence rule as collect_findings, applied to this level's slice of entries_
  // only.
  for_each_last_occurrence(
      std::span<const ScannedEntry>(entries_.data() + first, entries_.size() - first),
      [](const ScannedEntry& entry) -> std::string_view { return entry.key; },
      [&](const ScannedEntry& entry) {
        if (entry.non_null) ++non_null;
        out.add(entry.findings);
      });
  if (non_null > kDictionaryMax) ++out.oversized_dictionaries;
  entries_.resize(first);
  return RawValue::Kind::Dictionary;
}

// Tokens that start no value become `other`, and the position always moves past them.
RawValue RawParser::skip_other() {
  const size_t n = bytes_.size();
  // A boundary byte that starts no value is stepped over, so the parser
  // always advances.
  if (position < n && is_pdf_boundary(static_cast<unsigned char>(bytes_[position]))) {
    ++position;
    return RawValue::other();
  }
  while (position < n && !is_pdf_boundary(static_cast<unsigned char>(bytes_[position]))) ++position;
  return RawValue::other();
}

// Decodes escapes while counting the decoded length, and keeps the bytes only if keep_string_bytes
// is set. It fails at the end of the input without a closing ')' or when nesting reaches
// maximum_depth.
std::optional<RawValue> RawParser::parse_literal_string() {
  const size_t n = bytes_.size();
  ++position;  // '('
  RawString s;
  uint64_t length = 0;
  uint64_t nesting = 0;
  auto emit = [&](char byte) {
    ++length;
    if (keep_string_bytes) s.bytes.push_back(byte);
  };
  while (position < n) {
    // Copy a plain run in one step.
    size_t run = position;
    // The run stops only at the four bytes that need handling; an LF is plain and copied as it
    // stands.
    while (run < n) {
      char ch = bytes_[run];
      if (ch == '(' || ch == ')' || ch == '\\' || ch == '\r') break;
      ++run;
    }
    if (run > position) {
      length += run - position;
      if (keep_string_bytes) s.bytes.append(bytes_.data() + position, run - position);
      position = run;
      continue;
    }
    char ch = bytes_[position];
    if (ch == '(') {
      ++nesting;
      // Balanced parentheses belong to the string, and their depth is bounded so that an endless
      // run of '(' fails.
      if (nesting >= maximum_depth) return std::nullopt;
      emit('(');
      ++position;
    } else if (ch == ')') {
      ++position;
      if (nesting == 0) {
        s.decoded_length = length;
        return RawValue::string(std::move(s));
      }
      --nesting;
      emit(')');
    } else if (ch == '\r') {
      // An unescaped CR or CR LF inside the string reads as a single LF byte.
      position += eol_marker_length(bytes_, position);
      emit('\n');
    } else {  // backslash
      ++position;
      if (position >= n) return std::nullopt;
      char e = bytes_[position];
      switch (e) {
        case 'n': emit('\n'); ++position; break;
        case 'r': emit('\r'); ++position; break;
        case 't': emit('\t'); ++position; break;
        case 'b': emit('\b'); ++position; break;
        case 'f': emit('\f'); ++position; break;
        // A backslash before an EOL continues the line and emits nothing.
        case '\r':
        case '\n':
          position += eol_marker_length(bytes_, position);
          break;
        default:
          // Reads up to three octal digits: \101 gives 65 and \7 gives 7, while `value & 0xFF`
          // keeps \777 (511) in one byte as 255.
          if (e >= '0' && e <= '7') {
            unsigned value = 0;
            for (int k = 0; k < 3 && position < n && bytes_[position] >= '0' && bytes_[position] <= '7'; ++k) {
              value = value * 8 + static_cast<unsigned>(bytes_[position] - '0');
              ++position;
            }
            emit(static_cast<char>(value & 0xFF));
          } else {
            emit(e);
            ++position;
          }
      }
    }
  }
  return std::nullopt;
}

// The string ends at the first '>' whatever lies before it. Without one, the position moves to the
// end and the parse fails.
std::optional<RawValue> RawParser::parse_hex_string() {
  const size_t n = bytes_.size();
  ++position;  // '<'
  const void* close = std::memchr(bytes_.data() + position, '>', n - position);
  if (!close) {
    position = n;
    return std::nullopt;
  }
  size_t end = static_cast<size_t>(static_cast<const char*>(close) - bytes_.data());
  RawString s;
  s.is_hex = true;
  int pending = -1;
  for (size_t i = position; i < end; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes_[i]);
    // Whitespace neither counts as a digit nor breaks a byte pair.
    if (is_pdf_whitespace(c)) continue;
    ++s.hex_count;
    int digit = hex_value(c);
    // A non-hex byte clears contains_only_hex but still counts as a digit, read as 0.
    if (digit < 0) {
      s.contains_only_hex = false;
      digit = 0;
    }
    if (pending < 0) {
      pending = digit;
    } else {
      if (keep_string_bytes) s.bytes.push_back(static_cast<char>(pending * 16 + digit));
      pending = -1;
    }
  }
  // An odd final digit is padded with 0, so <ABC> gives the bytes AB C0.
  if (pending >= 0 && keep_string_bytes) s.bytes.push_back(static_cast<char>(pending * 16));
  // Rounds up: three digits give two bytes, four give two.
  s.decoded_length = s.hex_count / 2 + s.hex_count % 2;
  position = end + 1;
  return RawValue::string(std::move(s));
}

// Repeated keys are kept in order; dictionary_value and the finding counts pick the last one.
std::optional<RawValue> RawParser::parse_dictionary(uint64_t depth) {
  const size_t n = bytes_.size();
  position += 2;  // '<<'
  RawDictionary entries;
  entries.reserve(8);
  while (true) {
    skip_space_and_comments();
    if (position >= n) return std::nullopt;
    if (bytes_[position] == '>' && position + 1 < n && bytes_[position + 1] == '>') {
      position += 2;
      return RawValue::dictionary(std::move(entries));
    }
    // As in scan_dictionary, a key that is not a name makes the whole dictionary fail.
    if (bytes_[position] != '/') return std::nullopt;
    ++position;
    std::string key = parse_name_bytes();
    auto value = parse_value(depth + 1);
    if (!value) return std::nullopt;
    entries.emplace_back(std::move(key), std::move(*value));
  }
}

std::optional<RawValue> RawParser::parse_array(uint64_t depth) {
  const size_t n = bytes_.size();
  ++position;  // '['
  RawArray items;
  while (true) {
    skip_space_and_comments();
    if (position >= n) return std::nullopt;
    if (bytes_[position] == ']') {
      ++position;
      return RawValue::array(std::move(items));
    }
    auto value = parse_value(depth + 1);
    if (!value) return std::nullopt;
    items.push_back(std::move(*value));
  }
}

// Starts just past '/' and stops at the next boundary byte. The decoding loop runs only when a '#'
// occurs; otherwise the bytes are copied in one step.
std::string RawParser::parse_name_bytes() {
  const size_t n = bytes_.size();
  size_t end = position;
  bool escaped = false;
  while (end < n && !is_pdf_boundary(static_cast<unsigned char>(bytes_[end]))) {
    if (bytes_[end] == '#') escaped = true;
    ++end;
  }
  std::string name;
  if (!escaped) {
    name.assign(bytes_.data() + position, end - position);
  } else {
    name.reserve(end - position);
    for (size_t i = position; i < end; ++i) {
      // "#XY" with two hex digits becomes one byte, so "A#20B" gives "A B". A '#' without two
      // following hex digits inside the name, as in "A#2", stays literal.
      if (bytes_[i] == '#' && i + 2 < end) {
        int hi = hex_value(static_cast<unsigned char>(bytes_[i + 1]));
        int lo = hex_value(static_cast<unsigned char>(bytes_[i + 2]));
        if (hi >= 0 && lo >= 0) {
          name.push_back(static_cast<char>(hi * 16 + lo));
          i += 2;
          continue;
        }
      }
      name.push_back(bytes_[i]);
    }
  }
  position = end;
  return name;
}

// Reads an optional sign, digits and at most one dot; a second dot ends the token. Text with a dot
// is a real; without one it is either the first number of "N G R" or an integer.
RawValue RawParser::parse_number() {
  const size_t n = bytes_.size();
  const size_t start = position;
  size_t p = position;
  if (bytes_[p] == '+' || bytes_[p] == '-') ++p;
  bool dot = false;
  size_t digits = 0;
  while (p < n) {
    char ch = bytes_[p];
    if (is_decimal_digit(static_cast<unsigned char>(ch))) {
      ++digits;
    } else if (ch == '.' && !dot) {
      dot = true;
    } else {
      break;
    }
    ++p;
  }
  position = p;
  // A token with a sign or dot but no digits, such as "+" or "-.", is `other`; the position has
  // already moved past it.
  if (digits == 0) return RawValue::other();
  if (dot) {
    // from_chars takes neither a leading '+' nor a bare ".5"; normalize.
    std::string text;
    text.reserve(p - start + 1);
    size_t i = start;
    bool negative = false;
    if (bytes_[i] == '+' || bytes_[i] == '-') {
      negative = bytes_[i] == '-';
      ++i;
    }
    if (negative) text.push_back('-');
    // "-.5" becomes "-0.5" and "+.5" becomes ".5" and then "0.5", forms that from_chars accepts.
    if (bytes_[i] == '.') text.push_back('0');
    text.append(bytes_.data() + i, p - i);
    double value = 0.0;
    auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // Overflow and underflow are told apart by any nonzero digit before the dot: a 400-digit
    // integer part becomes infinity, and a fraction with 400 leading zeros becomes zero carrying
    // the input's sign.
    if (result.ec == std::errc::result_out_of_range) {
      // Magnitudes beyond double read as infinity; tiny ones as zero.
      bool big = false;
      for (char ch : text) {
        if (ch == '.') break;
        if (ch >= '1' && ch <= '9') big = true;
      }
      value = big ? (negative ? -HUGE_VAL : HUGE_VAL) : (negative ? -0.0 : 0.0);
    } else if (result.ec != std::errc()) {
      return RawValue::other();
    }
    return RawValue::real(value);
  }
  // Reference form: digits, then the keyword R.
  {
    // A throwaway parser with zero depth and node limits, used only to skip whitespace and match
    // R. "12 0 R" is consumed as a reference; for "12 0 obj" or "12 /X" the position stays right
    // after "12".
    RawParser look(bytes_, p, 0, 0);
    look.skip_space_and_comments();
    size_t g = look.position;
    while (look.position < n && is_decimal_digit(static_cast<unsigned char>(bytes_[look.position])))
      ++look.position;
    if (look.position > g) {
      look.skip_space_and_comments();
      if (look.consume_keyword("R")) {
        position = look.position;
        return RawValue::reference();
      }
    }
  }
  size_t i = start;
  bool negative = false;
  if (bytes_[i] == '+' || bytes_[i] == '-') {
    negative = bytes_[i] == '-';
    ++i;
  }
  unsigned __int128 magnitude = 0;
  // A negative value may reach one more than kInt128Max in magnitude, the minimum of __int128;
  // longer digit runs make the whole token `other`.
  const unsigned __int128 limit = static_cast<unsigned __int128>(kInt128Max) + (negative ? 1 : 0);
  for (; i < p; ++i) {
    unsigned d = static_cast<unsigned>(bytes_[i] - '0');
    // magnitude * 10 + d stays within limit exactly when magnitude <= (limit - d) / 10, so the
    // check never overflows; a 40-digit integer fails here.
    if (magnitude > (limit - d) / 10) return RawValue::other();
    magnitude = magnitude * 10 + d;
  }
  if (negative) {
    // -(2^127) has no positive counterpart in __int128, so it is built as -kInt128Max - 1.
    if (magnitude == static_cast<unsigned __int128>(kInt128Max) + 1) return RawValue::integer(-kInt128Max - 1);
    return RawValue::integer(-static_cast<__int128>(magnitude));
  }
  return RawValue::integer(static_cast<__int128>(magnitude));
}

// ---------------------------------------------------------------------------
// Keywords and object headers.

bool bounded_keyword_at(std::string_view bytes, size_t position, std::string_view keyword) {
  if (position > bytes.size() || bytes.size() - position < keyword.size()) return false;
  if (bytes.compare(position, keyword.size(), keyword) != 0) return false;
  if (position > 0 && !is_pdf_boundary(static_cast<unsigned char>(bytes[position - 1]))) return false;
  size_t after = position + keyword.size();
  return after >= bytes.size() || is_pdf_boundary(static_cast<unsigned char>(bytes[after]));
}

// Looks only for `endstream`, within [start, end). The window's end counts as a boundary, and a
// match inside a longer token moves the search one byte on.
std::optional<size_t> find_bounded_keyword(std::string_view bytes, size_t start, size_t end) {
  constexpr std::string_view kw = "endstream";
  end = std::min(end, bytes.size());
  size_t pos = start;
  while (pos < end && end - pos >= kw.size()) {
    size_t found = bytes.substr(0, end).find(kw, pos);
    if (found == std::string_view::npos) return std::nullopt;
    bool before = found == 0 || is_pdf_boundary(static_cast<unsigned char>(bytes[found - 1]));
    size_t after = found + kw.size();
    bool after_ok = after >= end || is_pdf_boundary(static_cast<unsigned char>(bytes[after]));
    if (before && after_ok) return found;
    pos = found + 1;
  }
  return std::nullopt;
}

namespace {
// `list` must be sorted ascending; gives the first value at or after `from` by binary search.
std::optional<size_t> first_at_or_after(const std::vector<size_t>& list, size_t from) {
  auto it = std::lower_bound(list.begin(), list.end(), from);
  if (it == list.end()) return std::nullopt;
  return *it;
}
}  // namespace

// index_keywords_and_lines visits bytes in ascending order, so both keyword lists are sorted as
// the search needs.
std::optional<size_t> RawKeywordPositions::next_endobj(size_t from) const { return first_at_or_after(endobj, from); }
std::optional<size_t> RawKeywordPositions::next_endstream(size_t from) const {
  return first_at_or_after(endstream, from);
}

// Reads "N G obj" on one line, with N within 32 bits and G within 16 bits. Only whitespace and a
// comment may follow up to an EOL. header_valid is stricter: "7 0 obj\n" is valid, while "7  0 obj
// % c\n" and "7 0obj\n" are found but not valid.
std::optional<ObjectHeaderLine> indirect_object_header(std::string_view bytes, size_t cursor) {
  const size_t n = bytes.size();
  if (cursor >= n || !is_decimal_digit(static_cast<unsigned char>(bytes[cursor]))) return std::nullopt;
  ObjectHeaderLine header;
  size_t p = cursor;
  uint64_t number = 0;
  while (p < n && is_decimal_digit(static_cast<unsigned char>(bytes[p]))) {
    number = number * 10 + static_cast<uint64_t>(bytes[p] - '0');
    // The range is checked at every digit, so a long run of digits stops early.
    if (number > UINT32_MAX) return std::nullopt;
    ++p;
  }
  // Inside one line only white-space can separate tokens: a comment runs to
  // the end of the line.
  auto skip_inline_space = [&](size_t from) {
    size_t q = from;
    while (q < n && is_pdf_whitespace(static_cast<unsigned char>(bytes[q])) &&
           !is_eol_byte(static_cast<unsigned char>(bytes[q])))
      ++q;
    return q;
  };
  size_t gap_start = p;
  p = skip_inline_space(p);
  size_t gap1 = p - gap_start;
  if (gap1 == 0) return std::nullopt;
  size_t g_start = p;
  uint64_t generation = 0;
  while (p < n && is_decimal_digit(static_cast<unsigned char>(bytes[p]))) {
    generation = generation * 10 + static_cast<uint64_t>(bytes[p] - '0');
    if (generation > UINT16_MAX) return std::nullopt;
    ++p;
  }
  if (p == g_start) return std::nullopt;
  gap_start = p;
  p = skip_inline_space(p);
  size_t gap2 = p - gap_start;
  if (n - p < 3 || bytes.compare(p, 3, "obj") != 0) return std::nullopt;
  p += 3;
  // "objx" is not a header: `obj` needs a boundary or the end after it.
  if (p < n && !is_pdf_boundary(static_cast<unsigned char>(bytes[p]))) return std::nullopt;
  header.after_obj = p;
  // Whitespace or a comment before the EOL still yields a header, only not a valid one.
  bool eol_after_obj = p < n && is_eol_byte(static_cast<unsigned char>(bytes[p]));
  // Nothing but white-space and a comment up to the end of the line.
  while (p < n && !is_eol_byte(static_cast<unsigned char>(bytes[p]))) {
    unsigned char c = static_cast<unsigned char>(bytes[p]);
    if (c == '%') {
      while (p < n && !is_eol_byte(static_cast<unsigned char>(bytes[p]))) ++p;
      break;
    }
    if (!is_pdf_whitespace(c)) return std::nullopt;
    ++p;
  }
  // A header on the input's last line without an EOL is rejected.
  if (p >= n) return std::nullopt;  // no EOL marker before the end of the input
  header.object_number = static_cast<uint32_t>(number);
  header.generation = static_cast<uint16_t>(generation);
  // CR LF counts as one marker, so next_line is the first byte of the following line.
  header.next_line = p + eol_marker_length(bytes, p);
  header.header_valid = gap1 == 1 && gap2 == 1 && eol_after_obj;
  return header;
}

// ---------------------------------------------------------------------------
// Stream index.

uint64_t stream_content_hash(std::string_view content) {
  // Equal content always gives an equal hash, but different content may collide, which is why
  // locate_framed compares the bytes as well.
  uint64_t h = std::hash<std::string_view>{}(content);
  // Mix in the length.
  uint64_t len = content.size();
  h ^= len + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  return h;
}

// The EOL in front of `endstream` belongs to the framing: "abc\r\nendstream" and "abc\nendstream"
// both end the data after 'c'.
size_t stream_data_end_before_eol(std::string_view bytes, size_t endstream) {
  if (endstream >= 2 && endstream <= bytes.size() && bytes[endstream - 2] == '\r' && bytes[endstream - 1] == '\n')
    return endstream - 2;
  if (endstream >= 1 && endstream <= bytes.size() && is_eol_byte(static_cast<unsigned char>(bytes[endstream - 1])))
    return endstream - 1;
  return endstream;
}

// A declared /Length wins over the endstream position, and the range it gives may run past the
// input. A start plus length that overflows gives nullopt, as does having neither a length nor an
// endstream.
std::optional<ByteRange> raw_stream_range(std::string_view bytes, const RawStreamLocation& location) {
  if (location.declared_length) {
    if (location.data_start > UINT64_MAX - *location.declared_length) return std::nullopt;
    return ByteRange{location.data_start, location.data_start + *location.declared_length};
  }
  if (location.endstream) {
    return ByteRange{location.data_start, stream_data_end_before_eol(bytes, static_cast<size_t>(*location.endstream))};
  }
  return std::nullopt;
}

// `ranges` and `locations` stay parallel and sorted by data start, as location_at's binary search
// needs.
void RawStreamIndexBuilder::push(const RawStreamLocation& location, std::string_view bytes) {
  // Pushes ascend (the scan only moves forward), so a start that is not
  // above the last one was pushed already.
  if (!index_.locations.empty() && index_.locations.back().data_start >= location.data_start) return;
  index_.ranges.push_back(raw_stream_range(bytes, location));
  index_.locations.push_back(location);
}

// Only a location starting exactly at data_start is returned.
const RawStreamLocation* RawStreamIndex::location_at(uint64_t data_start) const {
  auto it = std::lower_bound(locations.begin(), locations.end(), data_start,
                             [](const RawStreamLocation& l, uint64_t s) { return l.data_start < s; });
  if (it == locations.end() || it->data_start != data_start) return nullptr;
  return &*it;
}

// Built on the first call and reused, so every call must pass the same bytes. A range that does
// not fit the input is filed under the hash of empty content.
const std::unordered_map<uint64_t, std::vector<uint32_t>>& RawStreamIndex::by_content_hash(
    std::string_view bytes) const {
  if (!by_content_hash_) {
    by_content_hash_.emplace();
    for (size_t i = 0; i < ranges.size(); ++i) {
      const std::optional<ByteRange>& range = ranges[i];
      if (!range) continue;
      std::string_view content;
      if (range->start <= range->end && range->end <= bytes.size())
        content = bytes.substr(range->start, range->end - range->start);
      (*by_content_hash_)[stream_content_hash(content)].push_back(static_cast<uint32_t>(i));
    }
  }
  return *by_content_hash_;
}

// Tries the content's full length first, then without a trailing CR. For content "AB\r" over bytes
// "AB\r\nendstream", the range is "AB", so the second try hashes "AB" and allows one byte past the
// range.
const RawStreamLocation* RawStreamIndex::locate(std::string_view content, std::string_view bytes,
                                                UsedStreamStarts& used_starts) const {
  if (const RawStreamLocation* found = locate_framed(content, content.size(), bytes, used_starts)) return found;
  // Framed by its `endstream` alone, a stream's data ends before the CR LF
  // in front of the keyword, so a last data byte CR followed by an LF is
  // left out of its range.
  if (!content.empty() && content.back() == '\r')
    return locate_framed(content, content.size() - 1, bytes, used_starts);
  return nullptr;
}

// framed_size bytes must lie within the range, and beyond_range (0 or 1) bytes may run past its
// end, but only for streams without a declared length. The per-hash cursor lives in used_starts,
// so used candidates at the front are skipped once across calls.
const RawStreamLocation* RawStreamIndex::locate_framed(std::string_view content, size_t framed_size,
                                                       std::string_view bytes, UsedStreamStarts& used_starts) const {
  const uint64_t beyond_range = content.size() - framed_size;
  uint64_t hash = stream_content_hash(content.substr(0, framed_size));
  const auto& buckets = by_content_hash(bytes);
  auto bucket = buckets.find(hash);
  if (bucket == buckets.end()) return nullptr;
  const std::vector<uint32_t>& candidates = bucket->second;
  size_t& cursor = used_starts.cursors_[hash];
  // Leading entries that are used stay used: skip them for good.
  while (cursor < candidates.size() && used_starts.contains(locations[candidates[cursor]].data_start)) ++cursor;
  for (size_t i = cursor; i < candidates.size(); ++i) {
    uint32_t index = candidates[i];
    const RawStreamLocation& location = locations[index];
    const std::optional<ByteRange>& range = ranges[index];
    if (!range || used_starts.contains(location.data_start) || range->start != location.data_start) continue;
    if (beyond_range != 0 && location.declared_length) continue;
    uint64_t start = location.data_start;
    if (start > UINT64_MAX - content.size()) continue;
    uint64_t end = start + content.size();
    // Content shorter than its range still matches, as a prefix; only an end past the range by
    // more than beyond_range is rejected.
    if (end > bytes.size() || (end > range->end && end - range->end > beyond_range)) continue;
    // A hash hit alone is not trusted: the candidate's bytes must equal the content.
    if (bytes.compare(start, content.size(), content) != 0) continue;
    return &location;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Scan index.

PdfResult<void> RawScanIndex::enforce_object_limit(const SafetyLimits& limits) const {
  // Takes the larger of the headers seen and the saturating sum of object counts declared by the
  // revisions.
  uint64_t declared = 0;
  for (const Revision& r : revisions) declared = saturating_add(declared, r.object_count);
  uint64_t count = std::max(object_header_count, declared);
  if (exceeds(count, limits.max_object_count)) return unexpected(PdfError::too_many_objects(count, limits.max_object_count));
  return {};
}

// `objects` was filled in ascending header offsets, so the binary search holds; only an exact
// offset matches.
const RawObjectLocation* RawScanIndex::object_at(uint64_t offset) const {
  auto it = std::lower_bound(objects.begin(), objects.end(), offset,
                             [](const auto& entry, uint64_t o) { return entry.first < o; });
  if (it == objects.end() || it->first != offset) return nullptr;
  return &it->second;
}

// nullopt means the value never parsed. Slots are 1-based, and slot 0 means the object's tally was
// all zero and so was not stored.
std::optional<RawValueFindings> RawScanIndex::findings_of(const RawObjectLocation& object) const {
  if (!object.value_parsed) return std::nullopt;
  if (object.findings_slot == 0 || object.findings_slot > value_findings.size()) return RawValueFindings{};
  return value_findings[object.findings_slot - 1];
}

// The first header line strictly after `offset`, clamped to input_length, which is also returned
// when there is none.
uint64_t RawScanIndex::next_header_line_after(uint64_t offset, uint64_t input_length) const {
  auto it = std::upper_bound(header_lines.begin(), header_lines.end(), offset);
  return it == header_lines.end() ? input_length : std::min(*it, input_length);
}

namespace {

struct HeaderCandidate {
  size_t offset;
  ObjectHeaderLine header;
};

// One pass over the input: keyword positions, object header lines and
// stand-alone `stream` keywords.
void index_keywords_and_lines(std::string_view bytes, RawKeywordPositions& keywords,
                              std::vector<HeaderCandidate>& headers, std::vector<size_t>& stream_keywords) {
  const size_t n = bytes.size();
  const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());
  // Sorts bytes into the three cases visited below: 'e' may open endobj or endstream, 's' may open
  // stream, and CR or LF may end the line before a header; every other byte is 0.
  static constexpr auto table = [] {
    std::array<uint8_t, 256> t{};
    t['e'] = 1;
    t['s'] = 2;
    t['\r'] = 3;
    t['\n'] = 3;
    return t;
  }();
  auto header_at = [&](size_t pos) {
    if (pos < n && is_decimal_digit(data[pos])) {
      if (auto h = indirect_object_header(bytes, pos)) headers.push_back({pos, *h});
    }
  };
  auto visit = [&](size_t i) {
    switch (table[data[i]]) {
      case 1:
        // A cheap "end" prefix test precedes the full boundary checks; i + 6 <= n fits endobj, the
        // shorter of the two keywords.
        if (i + 6 <= n && data[i + 1] == 'n' && data[i + 2] == 'd') {
          if (bounded_keyword_at(bytes, i, "endobj")) keywords.endobj.push_back(i);
          else if (bounded_keyword_at(bytes, i, "endstream")) keywords.endstream.push_back(i);
        }
        break;
      case 2:
        // A byte must follow the keyword (i + 6 < n) and be a boundary, so a `stream` at the very
        // end of the input is not recorded.
        if (i + 6 < n && std::memcmp(data + i, "stream", 6) == 0 && (i == 0 || is_pdf_boundary(data[i - 1])) &&
            is_pdf_boundary(data[i + 6]))
          stream_keywords.push_back(i);
        break;
      case 3:
        // For CR LF, the CR tries the LF, which is no digit, and the LF tries the next byte, so no
        // header is pushed twice.
        header_at(i + 1);
        break;
      default:
        break;
    }
  };
  // The first byte of the input may start a header with no EOL before it.
  header_at(0);
  // Eight bytes at a time: blocks without any of the four interesting bytes
  // (most of compressed stream data) are passed over in one step.
  constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  auto has_byte = [](uint64_t word, unsigned char c) {
    // Nonzero exactly when some byte of `word` equals c, by the standard zero-byte test applied to
    // word XOR c in every byte.
    uint64_t x = word ^ (ones * c);
    return (x - ones) & ~x & highs;
  };
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen at a time where the processor compares that many bytes at once:
  // only the interesting bytes of a block are visited.
  const __m128i e = _mm_set1_epi8('e'), s = _mm_set1_epi8('s'), cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
  for (; i + 16 <= n; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, e), _mm_cmpeq_epi8(block, s)),
                                      _mm_or_si128(_mm_cmpeq_epi8(block, cr), _mm_cmpeq_epi8(block, lf)));
    // Bits are taken lowest first, so the positions are visited in ascending order and the keyword
    // and header lists come out sorted.
    for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits)); mask != 0; mask &= mask - 1)
      visit(i + static_cast<size_t>(std::countr_zero(mask)));
  }
#endif
  // Covers what the 16-byte loop left, or the whole input without SSE2: a word with any hit has
  // all eight bytes visited in order.
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, data + i, 8);
    if (!(has_byte(word, 'e') | has_byte(word, 's') | has_byte(word, '\r') | has_byte(word, '\n'))) continue;
    for (size_t k = i; k < i + 8; ++k) visit(k);
  }
  for (; i < n; ++i) visit(i);
}

// Data start after a `stream` keyword ending at `after`: SPACE and TAB, then
// an EOL marker; nothing without one.
std::optional<size_t> stream_data_start(std::string_view bytes, size_t after) {
  // "stream  \r\n" starts the data after the LF; "stream x" gives nullopt.
  size_t p = after;
  while (p < bytes.size() && (bytes[p] == ' ' || bytes[p] == '\t')) ++p;
  size_t eol = eol_marker_length(bytes, p);
  if (eol == 0) return std::nullopt;
  return p + eol;
}

}  // namespace

PdfResult<RawScanIndex> scan_raw_index(std::string_view bytes, const SafetyLimits& limits) {
  // The revisions are inspected first; when that fails, the error is returned and no object is
  // indexed.
  auto index = scan_raw_revisions(bytes, limits);
  if (!index) return index;
  index_raw_objects(bytes, limits, *index);
  return index;
}

PdfResult<RawScanIndex> scan_raw_revisions(std::string_view bytes, const SafetyLimits& limits) {
  RawScanIndex index;
  // Indexes the revisions only, leaving the object, keyword and stream lists empty for
  // index_raw_objects.
  LORVEX_TRY(revisions, inspect_revisions(bytes, limits));
  index.revisions = std::move(*revisions);
  return index;
}

bool RawScanIndex::object_limit_holds_whatever_the_objects(uint64_t input_length, const SafetyLimits& limits) const {
  uint64_t declared = 0;
  for (const Revision& r : revisions) declared = saturating_add(declared, r.object_count);
  // A header line holds at least a digit, a space, a digit, `obj` and its
  // EOL marker, so header lines start at least seven bytes apart; the bound
  // here is looser still.
  const uint64_t most_headers = input_length / 4 + 1;
  return !exceeds(declared, limits.max_object_count) && !exceeds(most_headers, limits.max_object_count);
}

// Walks headers and stand-alone stream keywords in offset order. Each object's value is scanned,
// and a dictionary followed by `stream` gets its data located. The cursor jumps past stream data,
// so header-like lines inside the data are not taken as objects.
void index_raw_objects(std::string_view bytes, const SafetyLimits& limits, RawScanIndex& index) {
  std::vector<HeaderCandidate> headers;
  std::vector<size_t> stream_keywords;
  index_keywords_and_lines(bytes, index.keyword_positions, headers, stream_keywords);
  index.header_lines.reserve(headers.size());
  for (const auto& h : headers) index.header_lines.push_back(h.offset);
  // Every object starts at a header line; the loop stops past the limit.
  uint64_t most_objects = headers.size();
  // The loop stops once object_header_count exceeds the limit, so at most limit + 1 objects are
  // reserved.
  if (limits.max_object_count < most_objects) most_objects = limits.max_object_count + 1;
  index.objects.reserve(static_cast<size_t>(most_objects));

  const size_t n = bytes.size();
  const RawKeywordPositions& keywords = index.keyword_positions;
  RawStreamIndexBuilder streams;
  size_t cursor = 0;
  size_t hi = 0;
  size_t si = 0;
  while (cursor < n) {
    while (hi < headers.size() && headers[hi].offset < cursor) ++hi;
    while (si < stream_keywords.size() && stream_keywords[si] < cursor) ++si;
    bool have_header = hi < headers.size();
    bool have_stream = si < stream_keywords.size();
    if (!have_header && !have_stream) break;
    // On a tie the header wins, since its own `stream` keyword lies after it.
    if (have_header && (!have_stream || headers[hi].offset <= stream_keywords[si])) {
      // Recording one object past the limit lets enforce_object_limit see the excess.
      if (index.object_header_count > limits.max_object_count) break;
      const HeaderCandidate& candidate = headers[hi];
      // The value is parsed up to the next header line at most, so no byte
      // is parsed twice for the index.
      size_t bound = hi + 1 < headers.size() ? headers[hi + 1].offset : n;
      // The parser sees bytes only up to the next header. Depth is bounded by max_reference_depth
      // and nodes by max_object_count; only string lengths are counted, not their bytes.
      RawParser parser(bytes.substr(0, bound), candidate.header.after_obj, limits.max_reference_depth,
                       limits.max_object_count);
      parser.keep_string_bytes = false;
      parser.skip_space_and_comments();
      size_t value_start = parser.position;
      const std::optional<RawParser::ScannedValue> value = parser.scan_value();
      // When the value fails, after_value falls back to the value's start, so the endobj search
      // begins there.
      size_t after_value = value ? parser.position : value_start;

      RawObjectLocation location;
      location.header_valid = candidate.header.header_valid;
      std::optional<size_t> data_start;
      std::optional<uint64_t> declared_length;
      if (value && value->kind == RawValue::Kind::Dictionary) {
        RawParser look(bytes, after_value, 0, 0);
        look.skip_space_and_comments();
        // Only a dictionary can head a stream, and `stream` must be followed by spaces or tabs and
        // an EOL for any data start.
        if (look.consume_keyword("stream")) data_start = stream_data_start(bytes, look.position);
        if (data_start) declared_length = value->length;
      }
      if (value) {
        location.value_parsed = true;
        // Only a nonzero tally takes a slot; otherwise findings_slot stays 0, which findings_of
        // reads as an empty tally.
        if (!(value->findings == RawValueFindings{})) {
          index.value_findings.push_back(value->findings);
          location.findings_slot = index.value_findings.size();
        }
      }
      if (data_start) {
        std::optional<size_t> endstream;
        // The declared length is tried first, searching for endstream from data start plus length;
        // with no endstream there, or no length, the first one after the data start is used.
        if (declared_length && *data_start <= UINT64_MAX - *declared_length)
          endstream = keywords.next_endstream(*data_start + *declared_length);
        if (!endstream) endstream = keywords.next_endstream(*data_start);
        RawStreamLocation stream{*data_start, endstream, declared_length};
        streams.push(stream, bytes);
        location.stream = stream;
        if (endstream) {
          // 9 is the length of "endstream", so the cursor resumes just past the keyword, skipping
          // any header-like lines inside the data.
          location.endobj = keywords.next_endobj(*endstream + 9);
          cursor = *endstream + 9;
        } else {
          cursor = n;  // the rest of the input is stream data
        }
      } else {
        location.endobj = keywords.next_endobj(after_value);
        // A value is scanned only up to the next header, so resuming at the header's next line
        // cannot skip a later header.
        cursor = candidate.header.next_line;
      }
      index.objects.emplace_back(candidate.offset, std::move(location));
      ++index.object_header_count;
      continue;
    }
    // A `stream` keyword reached here is not one the object branch passed, and it is indexed
    // without a declared length.
    size_t keyword = stream_keywords[si];
    std::optional<size_t> data_start = stream_data_start(bytes, keyword + 6);
    if (!data_start) {
      // Without an EOL after it, the keyword starts no data and is stepped past.
      cursor = keyword + 1;
      continue;
    }
    std::optional<size_t> endstream = keywords.next_endstream(*data_start);
    streams.push(RawStreamLocation{*data_start, endstream, std::nullopt}, bytes);
    // Without an endstream, the cursor moves only one byte past the data start, so headers after
    // it are still found.
    cursor = endstream ? *endstream + 9 : *data_start + 1;
  }
  // Moves the collected locations and ranges, still sorted by data start, into the index.
  index.streams = streams.finish();
}

}  // namespace lorvex
