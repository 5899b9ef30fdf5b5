#include "syntax/object_limits.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <pdf_reader/lexer.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/number_format.hpp"

namespace lorvex {

namespace {

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

bool is_underflow(double value) {
  return std::isfinite(value) && value != 0.0 && std::fabs(value) < kRealMinFloat;
}

}  // namespace

// ---------------------------------------------------------------------------
// Id runs.

void ObjectIdRuns::push(PdfObjectId id, uint64_t count) {
  if (count == 0) return;
  if (!runs_.empty() && runs_.back().first == id)
    runs_.back().second = saturating_add(runs_.back().second, count);
  else
    runs_.emplace_back(id, count);
  total_ = saturating_add(total_, count);
}

std::optional<PdfObjectId> ObjectIdRuns::only_id() const {
  if (total_ != 1) return std::nullopt;
  return runs_.front().first;
}

void add_object_limit_counts(const RawValueFindings& counts, PdfObjectId id, ObjectLimitsSummary& summary) {
  summary.out_of_range_integers.push(id, counts.out_of_range_integers);
  summary.reals_beyond_32767.push(id, counts.reals_beyond_32767);
  summary.reals_beyond_float_range.push(id, counts.reals_beyond_float_range);
  summary.nonzero_reals_below_float_minimum.push(id, counts.nonzero_reals_below_float_minimum);
  summary.strings_over_65535_bytes.push(id, counts.strings_over_65535_bytes);
  summary.strings_over_32767_bytes.push(id, counts.strings_over_32767_bytes);
  summary.overlong_names.push(id, counts.overlong_names);
  summary.oversized_arrays.push(id, counts.oversized_arrays);
  summary.oversized_dictionaries.push(id, counts.oversized_dictionaries);
}

// ---------------------------------------------------------------------------
// Loaded values.

namespace {

using pdf_reader::PdfObject;

void count_string_length(uint64_t length, RawValueFindings& out) {
  if (length > kStringMax65535) {
    ++out.strings_over_65535_bytes;
    ++out.strings_over_32767_bytes;
  } else if (length > kStringMax32767) {
    ++out.strings_over_32767_bytes;
  }
}

// One scalar; containers are walked by the caller.
void count_reader_scalar(const PdfObject& value, RawValueFindings& out) {
  switch (value.kind()) {
    case PdfObject::Kind::Integer: {
      int64_t v = *value.as_integer();
      if (v < kIntegerMin32 || v > kIntegerMax32) ++out.out_of_range_integers;
      break;
    }
    case PdfObject::Kind::Real: {
      const pdf_reader::ValueFacts facts = value.facts();
      const double v = static_cast<double>(*value.as_real());
      if (facts.overlong_integer()) {
        // The raw reading keeps integers up to 128 bits and gives up on
        // longer ones; the clamped ones are all past 2^127.
        if (!facts.clamped_real() && std::fabs(v) < 0x1p127) ++out.out_of_range_integers;
        break;
      }
      const bool clamped = facts.clamped_real() || !std::isfinite(v);
      if (clamped || std::fabs(v) > kRealMax32767) ++out.reals_beyond_32767;
      if (clamped || std::fabs(v) > kRealMaxFloat) ++out.reals_beyond_float_range;
      if (facts.real_flushed_to_zero() || is_underflow(v)) ++out.nonzero_reals_below_float_minimum;
      break;
    }
    case PdfObject::Kind::Name:
      if (value.as_name()->bytes.size() > kNameMax) ++out.overlong_names;
      break;
    case PdfObject::Kind::String: {
      count_string_length(value.as_string()->bytes.size(), out);
      break;
    }
    default:
      break;
  }
}

void count_reader_values(const PdfObject* root, const pdf_reader::PdfDictionary* root_dictionary,
                         RawValueFindings& out) {
  // Explicit stack: loaded values may nest as deep as the reader allows.
  std::vector<const PdfObject*> stack;
  auto dictionary = [&](const pdf_reader::PdfDictionary& dict) {
    uint64_t non_null = 0;
    for (const auto& entry : dict) {
      if (!entry.second.is_null()) ++non_null;
      stack.push_back(&entry.second);
    }
    if (non_null > kDictionaryMax) ++out.oversized_dictionaries;
  };
  if (root) stack.push_back(root);
  if (root_dictionary) dictionary(*root_dictionary);
  while (!stack.empty()) {
    const PdfObject* value = stack.back();
    stack.pop_back();
    switch (value->kind()) {
      case PdfObject::Kind::Array: {
        const pdf_reader::PdfArray& items = *value->as_array();
        if (items.size() > kArrayMax) ++out.oversized_arrays;
        for (size_t i = items.size(); i-- > 0;) stack.push_back(&items[i]);
        break;
      }
      case PdfObject::Kind::Dictionary:
        dictionary(*value->as_dictionary());
        break;
      case PdfObject::Kind::Stream:
        dictionary(value->as_stream()->dict);
        break;
      default:
        count_reader_scalar(*value, out);
        break;
    }
  }
}

}  // namespace

RawValueFindings reader_value_limit_counts(const PdfObject& value) {
  RawValueFindings out;
  count_reader_values(&value, nullptr, out);
  return out;
}

void collect_reader_value_findings(const PdfObject& value, PdfObjectId object_id, ObjectLimitsSummary& summary) {
  add_object_limit_counts(reader_value_limit_counts(value), object_id, summary);
}

void collect_reader_dictionary_findings(const pdf_reader::PdfDictionary& dictionary, PdfObjectId object_id,
                                        ObjectLimitsSummary& summary) {
  RawValueFindings out;
  count_reader_values(nullptr, &dictionary, out);
  add_object_limit_counts(out, object_id, summary);
}

// ---------------------------------------------------------------------------
// Content streams.

void ScannedFindings::push(std::string tail) {
  if (count == 0)
    first_tail = std::move(tail);
  else if (uniform && tail != first_tail)
    uniform = false;
  if (count != UINT64_MAX) ++count;
}

namespace {

// White space and delimiters end a token.
constexpr auto kTokenEnd = [] {
  std::array<bool, 256> table{};
  constexpr std::string_view kEnders("\0\t\n\f\r ()<>[]{}/%", 16);
  for (char c : kEnders) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

bool ends_token(unsigned char c) { return kTokenEnd[c]; }

// Only a token written with at least 37 zeros after the point (and none
// but zeros before it) can be a nonzero value below the real minimum; the
// others are not read at all.
bool may_be_below_real_minimum(std::string_view token) {
  size_t i = 0;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
  while (i < token.size() && token[i] == '0') ++i;
  if (i >= token.size() || token[i] != '.') return false;
  ++i;
  size_t zeros = 0;
  while (i + zeros < token.size() && token[i + zeros] == '0') ++zeros;
  return zeros >= 37;
}

// Only a token written with at least 39 digits before the point, the first
// of them nonzero, can be a value past the single-precision maximum (3.403e38
// has 39); the others are not read at all.
bool may_be_above_real_maximum(std::string_view token) {
  size_t i = 0;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
  while (i < token.size() && token[i] == '0') ++i;
  size_t digits = 0;
  while (i + digits < token.size() && token[i + digits] >= '0' && token[i + digits] <= '9') ++digits;
  return digits >= 39;
}

// A number token by the raw parser's rules: an optional sign, then digits
// and at most one point, at least one digit. Returns the value of a token
// with a point (integers are not reals) read in place; one too large for a
// double is infinite.
std::optional<double> real_token_value(std::string_view token) {
  size_t i = 0;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
  bool dot = false;
  size_t digits = 0;
  for (size_t k = i; k < token.size(); ++k) {
    char c = token[k];
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.' && !dot) {
      dot = true;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0 || !dot) return std::nullopt;
  // from_chars reads a '-' but no '+'.
  const char* first = token.data() + (token[0] == '+' ? 1 : 0);
  double value = 0.0;
  auto result = std::from_chars(first, token.data() + token.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    // Read as 0 (never below the minimum) or as infinity.
    if (!may_be_above_real_maximum(token)) return std::nullopt;
    return token[0] == '-' ? -HUGE_VAL : HUGE_VAL;
  }
  if (result.ec != std::errc()) return std::nullopt;
  return value;
}

}  // namespace

namespace {

// Bytes the scan stops at: the start of a comment, a literal string, a
// hexadecimal string (or "<<") and a name. Every other byte is passed over,
// sixteen at a time.
constexpr auto kScanStop = [] {
  std::array<bool, 256> table{};
  for (char c : std::string_view("%(</")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

using Chunk = unsigned char __attribute__((vector_size(16)));

Chunk load_chunk(const char* at) {
  Chunk chunk;
  std::memcpy(&chunk, at, sizeof chunk);
  return chunk;
}

template <class Mask>
bool any_set(Mask mask) {
  uint64_t halves[2];
  std::memcpy(halves, &mask, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

template <class Mask>
bool all_set(Mask mask) {
#if defined(__SSE2__)
  __m128i bytes;
  std::memcpy(&bytes, &mask, sizeof bytes);
  return _mm_movemask_epi8(bytes) == 0xFFFF;
#else
  uint64_t halves[2];
  std::memcpy(halves, &mask, sizeof halves);
  return (halves[0] & halves[1]) == ~uint64_t(0);
#endif
}

// In a hexadecimal string: 0 a digit, 1 white space, 2 anything else.
constexpr auto kHexClass = [] {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = pdf_reader::hex_value(static_cast<unsigned char>(c)) >= 0 ? 0 : 2;
  for (char c : std::string_view("\t\n\f\r ")) table[static_cast<unsigned char>(c)] = 1;
  return table;
}();

// Zeros a point must be followed by before a token can be a nonzero value
// below the real minimum, and digits it must have before the point to pass
// the maximum. Such a run always covers a whole chunk of sixteen bytes,
// wherever the chunks start before it, and the first chunk it covers starts
// at most 15 digits into it, so the run goes on for at least
// kCandidateDigits from that chunk's start: a chunk of digits followed by
// more digits is all the pass looks for.
constexpr size_t kUnderflowZeros = 37;
constexpr size_t kOverflowDigits = 39;
constexpr size_t kShortestCandidate = std::min(kUnderflowZeros, kOverflowDigits);
static_assert(kShortestCandidate >= 2 * 16 - 1);
constexpr size_t kCandidateDigits = kShortestCandidate - 15;
static_assert(kCandidateDigits > 16 && kCandidateDigits <= 32);

}  // namespace

ContentSyntaxScan scan_content_syntax_limits(std::string_view d) {
  ContentSyntaxScan scan;
  const size_t n = d.size();
  const auto at = [&d](size_t i) { return static_cast<unsigned char>(d[i]); };
  size_t p = 0;
  // Bytes 0x30 to 0x3F: the digits, and a few bytes a number token never
  // holds, which the token check turns away.
  const Chunk percent = Chunk{} + '%', open = Chunk{} + '(', less = Chunk{} + '<', slash = Chunk{} + '/',
              high_nibble = Chunk{} + 0xF0, digit_row = Chunk{} + 0x30;
  for (;;) {
    bool digits = false;
    while (p + sizeof(Chunk) <= n) {
      const Chunk chunk = load_chunk(d.data() + p);
      const auto stops = (chunk == percent) | (chunk == open) | (chunk == less) | (chunk == slash);
      if (any_set(stops)) {
#if defined(__SSE2__)
        // Straight to the first stop of the chunk.
        __m128i mask;
        std::memcpy(&mask, &stops, sizeof mask);
        p += static_cast<size_t>(std::countr_zero(static_cast<unsigned>(_mm_movemask_epi8(mask))));
#endif
        break;
      }
      if (all_set((chunk & high_nibble) == digit_row) && p + kCandidateDigits <= n &&
          all_set((load_chunk(d.data() + p + kCandidateDigits - sizeof(Chunk)) & high_nibble) == digit_row)) {
        digits = true;
        break;
      }
      p += sizeof(Chunk);
    }
    if (digits) {
      // The run of digits through the chunk's first byte (none when that
      // byte is another of the row): fewer than 16 digits come before it,
      // since the chunks before were not candidates.
      const auto digit = [&](size_t i) { return d[i] >= '0' && d[i] <= '9'; };
      size_t s = p;
      size_t e = p;
      while (e < n && digit(e)) ++e;
      if (e > p)
        while (s > 0 && digit(s - 1)) --s;
      if (e - s < kShortestCandidate) {
        // Too short for either; the chunk holds no stop, and a longer run
        // that starts inside it still covers the next chunk.
        p = std::max(e, p + sizeof(Chunk));
        continue;
      }
      // The whole token, from the white space or delimiter before it (the
      // stops below each end at one).
      size_t start = s;
      while (start > 0 && !ends_token(at(start - 1))) --start;
      while (e < n && !ends_token(at(e))) ++e;
      const std::string_view token = d.substr(start, e - start);
      if (may_be_below_real_minimum(token)) {
        if (auto value = real_token_value(token); value && is_underflow(*value))
          scan.nonzero_reals_below_float_minimum.push(" contains nonzero real value " + plain_decimal(*value) +
                                           " below the PDF/A-2/3 minimum");
      } else if (may_be_above_real_maximum(token)) {
        if (auto value = real_token_value(token); value && std::fabs(*value) > kRealMaxFloat)
          scan.reals_beyond_float_range.push(" contains real value " + plain_decimal(*value) +
                                              " outside the PDF/A-2/3 range");
      }
      p = e;
      continue;
    }
    while (p < n && !kScanStop[at(p)]) ++p;
    if (p >= n) break;
    switch (d[p]) {
      case '%':
        while (p < n && d[p] != '\n' && d[p] != '\r') ++p;
        break;
      case '(': {
        // Bytes between the outer parentheses as written: an escape and
        // the byte after it count two.
        const size_t open = p;
        uint64_t depth = 0;
        size_t i = p;
        bool closed = false;
        for (; i < n; ++i) {
          char ch = d[i];
          if (ch == '\\') {
            ++i;
          } else if (ch == '(') {
            ++depth;
          } else if (ch == ')') {
            if (--depth == 0) {
              closed = true;
              break;
            }
          }
        }
        if (!closed) {
          p = n;
          break;
        }
        const uint64_t length = i - open - 1;
        if (length > kStringMax65535)
          scan.strings_over_65535_bytes.push(" contains a literal string longer than 65535 bytes");
        if (length > kStringMax32767)
          scan.strings_over_32767_bytes.push(" contains a literal string longer than 32767 bytes");
        p = i + 1;
        break;
      }
      case '<': {
        if (p + 1 < n && d[p + 1] == '<') {
          p += 2;
          break;
        }
        uint64_t digits = 0;
        uint8_t classes = 0;
        size_t i = p + 1;
        for (; i < n && d[i] != '>'; ++i) {
          const uint8_t c = kHexClass[at(i)];
          digits += c != 1;
          classes |= c;
        }
        if (classes & 2) scan.has_non_hex_character = true;
        if (digits % 2 == 1) scan.has_odd_hex_string = true;
        p = i < n ? i + 1 : n;
        break;
      }
      case '/': {
        size_t e = p + 1;
        uint64_t length = 0;
        while (e < n && !ends_token(at(e))) {
          if (d[e] == '#' && e + 2 < n && !ends_token(at(e + 1)) && !ends_token(at(e + 2)) &&
              pdf_reader::hex_value(at(e + 1)) >= 0 && pdf_reader::hex_value(at(e + 2)) >= 0) {
            e += 3;
          } else {
            ++e;
          }
          ++length;
        }
        if (length > kNameMax)
          scan.overlong_names.push(" contains a name of " + std::to_string(length) +
                                   " bytes, exceeding the 127-byte limit");
        p = e;
        break;
      }
      default:
        break;
    }
  }
  return scan;
}

namespace {

void add_scanned(const ScannedFindings& scanned, std::string_view context, std::optional<PdfObjectId> id,
                 FindingList& list) {
  if (scanned.count == 0) return;
  list.push_run(context, scanned.first_tail, id, static_cast<size_t>(std::min<uint64_t>(scanned.count, SIZE_MAX)),
                scanned.uniform);
}

}  // namespace

void inspect_content_syntax_limits(const ContentSyntaxScan& scan, std::string_view context,
                                   std::optional<PdfObjectId> object_id, ContentLimitFindings& findings) {
  findings.has_odd_hex_string = findings.has_odd_hex_string || scan.has_odd_hex_string;
  findings.has_non_hex_character = findings.has_non_hex_character || scan.has_non_hex_character;
  add_scanned(scan.strings_over_65535_bytes, context, object_id, findings.strings_over_65535_bytes);
  add_scanned(scan.strings_over_32767_bytes, context, object_id, findings.strings_over_32767_bytes);
  add_scanned(scan.overlong_names, context, object_id, findings.overlong_names);
  add_scanned(scan.reals_beyond_float_range, context, object_id, findings.reals_beyond_float_range);
  add_scanned(scan.nonzero_reals_below_float_minimum, context, object_id, findings.nonzero_reals_below_float_minimum);
}

void collect_content_object_limit_findings(const PdfObject& operand, std::optional<PdfObjectId> object_id,
                                           std::string_view context, ContentLimitFindings& findings) {
  // Most operands are numbers and names: check them without a stack.
  auto scalar = [&](const PdfObject& value) {
    switch (value.kind()) {
      case PdfObject::Kind::Integer: {
        int64_t v = *value.as_integer();
        if (v < kIntegerMin32 || v > kIntegerMax32)
          findings.out_of_range_integers.push(context, " contains integer value " + std::to_string(v) +
                                                           " outside the PDF/A range",
                                              object_id);
        break;
      }
      case PdfObject::Kind::Real: {
        float v = *value.as_real();
        if (value.facts().overlong_integer()) {
          // An integer too long for 64 bits, loaded as a real of its magnitude.
          findings.out_of_range_integers.push(
              context, " contains integer value " + plain_decimal(v) + " outside the PDF/A range", object_id);
          break;
        }
        if (!std::isfinite(v) || std::fabs(v) > kRealMax32767)
          findings.reals_beyond_32767.push(
              context, " contains real value " + plain_decimal(v) + " outside the PDF/A-1 range", object_id);
        break;
      }
      case PdfObject::Kind::String: {
        uint64_t length = value.as_string()->bytes.size();
        if (length > kStringMax32767) {
          std::string tail = " contains a string of " + std::to_string(length) + " bytes";
          if (length > kStringMax65535) findings.strings_over_65535_bytes.push(context, tail, object_id);
          findings.strings_over_32767_bytes.push(context, tail, object_id);
        }
        break;
      }
      default:
        break;
    }
  };
  if (!operand.is_array() && !operand.is_dictionary()) {
    scalar(operand);
    return;
  }
  // Depth first through arrays and dictionary values, in order. Content
  // operands nest at most as deep as the content parser allows; the path is
  // an explicit stack (a few levels inline, so a TJ array costs no
  // allocation).
  struct Level {
    const PdfObject* container;
    size_t next;
  };
  Level inline_levels[8];
  std::vector<Level> deep_levels;
  size_t depth = 0;
  auto push = [&](const PdfObject* container) {
    if (depth < std::size(inline_levels))
      inline_levels[depth] = {container, 0};
    else
      deep_levels.push_back({container, 0});
    ++depth;
  };
  auto top = [&]() -> Level& {
    return depth <= std::size(inline_levels) ? inline_levels[depth - 1] : deep_levels.back();
  };
  auto pop = [&] {
    if (depth > std::size(inline_levels)) deep_levels.pop_back();
    --depth;
  };
  push(&operand);
  while (depth > 0) {
    Level& level = top();
    const PdfObject* item = nullptr;
    if (const pdf_reader::PdfArray* items = level.container->as_array()) {
      if (level.next < items->size()) item = &(*items)[level.next];
    } else if (const pdf_reader::PdfDictionary* dict = level.container->as_dictionary()) {
      if (level.next < dict->size()) item = &(dict->begin() + level.next)->second;
    }
    if (item == nullptr) {
      pop();
      continue;
    }
    ++level.next;
    if (item->is_array() || item->is_dictionary())
      push(item);
    else
      scalar(*item);
  }
}

}  // namespace lorvex
