/*
 * Shared helpers for content streams: a byte-level tokenizer for content syntax, passes that take
 * out inline images and rewrite d0/d1 before parsing, decoding with a per-object cache and size
 * limits, operator classification and resource lookup with a page-level fallback. prepare_content
 * joins the parsing side: it checks the glyph header on the raw bytes, swaps each top-level inline
 * image for a placeholder, rewrites d0/d1, parses into a PreparedContent through
 * PreparedOperations, and falls back to a bracket balance check when parsing fails.
 * decode_content_stream_cached and check_content_streams share a DecodedContentCache and a running
 * total, so each cached stream counts toward the total once.
 */
#include "content/content_support.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <iterator>

#include <pdf_reader/lexer.hpp>

namespace lorvex {

using pdf_reader::ErrorKind;
using pdf_reader::hex_value;

// ---------------------------------------------------------------------------
// Tokenizer.

namespace {

// Byte classes: 1 = white space, 2 = delimiter.
struct ByteClasses {
  // Class of each byte value, zero for regular bytes; built at compile time so each lookup is one
  // index.
  uint8_t table[256] = {};
  constexpr ByteClasses() {
    for (char c : {'\0', '\t', '\n', '\f', '\r', ' '}) table[static_cast<unsigned char>(c)] = 1;
    for (char c : {'%', '(', ')', '/', '<', '>', '[', ']', '{', '}'}) table[static_cast<unsigned char>(c)] = 2;
  }
};
constexpr ByteClasses kByteClasses;

}  // namespace

bool is_content_whitespace(unsigned char b) { return kByteClasses.table[b] == 1; }

// Nonzero means white space or a delimiter, either of which ends a bare token or a name.
bool is_pdf_delimiter_or_whitespace(unsigned char b) { return kByteClasses.table[b] != 0; }

namespace {

// The end of a literal string that starts with "(" at `p`: after the
// closing ")", or the end of the bytes. `closed` tells which.
size_t skip_literal_string(std::string_view d, size_t p, bool& closed) {
  // Nested parentheses balance inside a literal string, so "(a(b)c)" ends after the last ")"; a
  // backslash skips the next byte, so an escaped ")" does not close it.
  size_t depth = 0;
  for (size_t i = p; i < d.size(); ++i) {
    char c = d[i];
    if (c == '\\') {
      ++i;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth == 0) {
        closed = true;
        return i + 1;
      }
    }
  }
  closed = false;
  return d.size();
}

}  // namespace

// Each "#" followed by two hex digits becomes that byte, so "A#42" gives "AB"; a "#" without two
// valid hex digits after it is copied unchanged.
std::string decode_pdf_name(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '#' && i + 2 < bytes.size()) {
      int hi = hex_value(static_cast<unsigned char>(bytes[i + 1]));
      int lo = hex_value(static_cast<unsigned char>(bytes[i + 2]));
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(bytes[i]);
  }
  return out;
}

std::optional<ContentToken> next_content_token(std::string_view d, size_t p) {
  const size_t n = d.size();
  // White space and "%" comments up to the end of the line are skipped repeatedly before the
  // token; nothing left gives no token.
  for (;;) {
    while (p < n && is_content_whitespace(static_cast<unsigned char>(d[p]))) ++p;
    if (p < n && d[p] == '%') {
      while (p < n && d[p] != '\n' && d[p] != '\r') ++p;
      continue;
    }
    break;
  }
  if (p >= n) return std::nullopt;
  ContentToken t;
  t.start = p;
  const char c = d[p];
  switch (c) {
    // A literal string is one Other token even when unclosed, in which case it runs to the end of
    // the data.
    case '(': {
      bool closed = false;
      t.end = skip_literal_string(d, p, closed);
      t.kind = ContentToken::Kind::Other;
      break;
    }
    case ')': case '>': case '{': case '}':
      t.end = p + 1;
      t.kind = ContentToken::Kind::Other;
      break;
    // A name ends at the first delimiter or white space. raw excludes the "/" because this case
    // returns before raw is reset below, and decoded_name is set only when a "#" escape actually
    // changed the bytes.
    case '/': {
      size_t e = p + 1;
      bool escaped = false;
      while (e < n && !is_pdf_delimiter_or_whitespace(static_cast<unsigned char>(d[e]))) {
        if (d[e] == '#') escaped = true;
        ++e;
      }
      t.end = e;
      t.kind = ContentToken::Kind::Name;
      t.raw = d.substr(p + 1, e - p - 1);
      if (escaped) {
        std::string decoded = decode_pdf_name(t.raw);
        if (decoded != t.raw) t.decoded_name = std::move(decoded);
      }
      return t;
    }
    case '<':
      // "<<" is one token; any other "<" starts a hexadecimal string running through the next ">"
      // or to the end of the data.
      if (p + 1 < n && d[p + 1] == '<') {
        t.end = p + 2;
      } else {
        size_t close = d.find('>', p + 1);
        t.end = close == std::string_view::npos ? n : close + 1;
      }
      t.kind = ContentToken::Kind::Other;
      break;
    case '[':
      t.end = p + 1;
      t.kind = ContentToken::Kind::OpenArray;
      break;
    case ']':
      t.end = p + 1;
      t.kind = ContentToken::Kind::CloseArray;
      break;
    // Anything else, numbers and operators included, is a bare run of regular bytes.
    default: {
      size_t e = p;
      while (e < n && !is_pdf_delimiter_or_whitespace(static_cast<unsigned char>(d[e]))) ++e;
      t.end = e;
      t.kind = ContentToken::Kind::Bare;
      break;
    }
  }
  t.raw = d.substr(t.start, t.end - t.start);
  return t;
}

// Only structure is checked: comments are skipped, literal and hexadecimal strings must close, and
// "[ ]" and "<< >>" must pair with no closer ever outnumbering its opener, so "[1 2" fails and "<<
// /A 1 >>" passes. A lone ">" and braces are ignored.
bool content_syntax_is_balanced(std::string_view d) {
  uint64_t arrays = 0, dictionaries = 0;
  const size_t n = d.size();
  for (size_t i = 0; i < n; ++i) {
    switch (d[i]) {
      case '%':
        while (i < n && d[i] != '\n' && d[i] != '\r') ++i;
        break;
      case '(': {
        bool closed = false;
        // Minus one because the loop's ++i then steps onto the byte after ")".
        i = skip_literal_string(d, i, closed) - 1;
        if (!closed) return false;
        break;
      }
      case '<':
        if (i + 1 < n && d[i + 1] == '<') {
          ++dictionaries;
          ++i;
        } else {
          size_t close = i + 1 < n ? d.find('>', i + 1) : std::string_view::npos;
          if (close == std::string_view::npos) return false;
          i = close;
        }
        break;
      case '>':
        if (i + 1 < n && d[i + 1] == '>') {
          if (dictionaries == 0) return false;
          --dictionaries;
          ++i;
        }
        break;
      case '[':
        ++arrays;
        break;
      case ']':
        if (arrays == 0) return false;
        --arrays;
        break;
      default:
        break;
    }
  }
  return arrays == 0 && dictionaries == 0;
}

// ---------------------------------------------------------------------------
// Inline images.

InlineImageTokenization& InlineImageTokenization::operator=(InlineImageTokenization&& other) noexcept {
  if (this == &other) return *this;
  // ordinary_content may view into owned. Moving a string can relocate its bytes (short strings
  // are stored inline), so the view is rebuilt over the new owned rather than copied; a view into
  // other data is kept as is.
  bool points_to_owned = other.ordinary_content.data() == other.owned.data() && !other.owned.empty();
  owned = std::move(other.owned);
  images = std::move(other.images);
  ordinary_content = points_to_owned ? std::string_view(owned) : other.ordinary_content;
  other.ordinary_content = {};
  return *this;
}

// Accepts the full and abbreviated names of the six filters listed; anything else, LZW included,
// is outside the set.
bool is_pdfa2_inline_filter(std::string_view name) {
  static constexpr std::string_view kAllowed[] = {"AHx",  "A85",  "CCF",  "DCT",  "Fl",
                                                  "RL",   "ASCIIHexDecode", "ASCII85Decode",
                                                  "CCITTFaxDecode", "DCTDecode", "FlateDecode",
                                                  "RunLengthDecode"};
  for (std::string_view a : kAllowed)
    if (a == name) return true;
  return false;
}

namespace {

// Reads the parameters of an inline image from the token after BI up to the
// bare token ID. Returns the offset where ID ends, or nothing when the
// bytes end first.
std::optional<size_t> read_inline_image_parameters(std::string_view d, size_t cursor, InlineImage& image) {
  // Tokens alternate between a key name and its value: expecting_key tells which comes next, key
  // holds the last key read, and a non-name token where a key is due is skipped.
  enum class Key { None, Filter, ColorSpace, Intent, Interpolate, Other };
  Key key = Key::None;
  bool expecting_key = true;
  bool in_filter_array = false;
  uint64_t skip_array_depth = 0;
  auto add_filter = [&](std::string_view name) {
    if (name == "LZW" || name == "LZWDecode") image.has_lzw = true;
    if (!is_pdfa2_inline_filter(name)) image.has_filter_outside_inline_set = true;
  };
  while (auto t = next_content_token(d, cursor)) {
    cursor = t->end;
    // ID ends the dictionary wherever it appears, even inside an array being skipped.
    if (t->is_bare("ID")) return t->end;
    // An array value other than a filter array is skipped, with nested brackets counted, so "/D [0
    // [1] 2]" is passed over whole.
    if (skip_array_depth > 0) {
      if (t->kind == ContentToken::Kind::OpenArray) ++skip_array_depth;
      if (t->kind == ContentToken::Kind::CloseArray) --skip_array_depth;
      continue;
    }
    // Each name inside a /Filter array is checked until the closing "]".
    if (in_filter_array) {
      if (t->kind == ContentToken::Kind::Name) add_filter(t->bytes());
      if (t->kind == ContentToken::Kind::CloseArray) in_filter_array = false;
      continue;
    }
    if (expecting_key) {
      if (t->kind != ContentToken::Kind::Name) continue;
      std::string_view k = t->bytes();
      if (k == "F" || k == "Filter") key = Key::Filter;
      else if (k == "CS" || k == "ColorSpace") key = Key::ColorSpace;
      else if (k == "Intent") key = Key::Intent;
      else if (k == "I" || k == "Interpolate") key = Key::Interpolate;
      else key = Key::Other;
      expecting_key = false;
      continue;
    }
    // A value for `key`.
    expecting_key = true;
    switch (key) {
      case Key::Filter:
        if (t->kind == ContentToken::Kind::Name) add_filter(t->bytes());
        else if (t->kind == ContentToken::Kind::OpenArray) in_filter_array = true;
        break;
      case Key::ColorSpace:
        if (t->kind == ContentToken::Kind::Name) image.color_space = std::string(t->bytes());
        else if (t->kind == ContentToken::Kind::OpenArray) skip_array_depth = 1;
        break;
      case Key::Intent:
        if (t->kind == ContentToken::Kind::Name) image.rendering_intent = std::string(t->bytes());
        else if (t->kind == ContentToken::Kind::OpenArray) skip_array_depth = 1;
        break;
      case Key::Interpolate:
        if (t->is_bare("true")) image.has_interpolate = true;
        else if (t->kind == ContentToken::Kind::OpenArray) skip_array_depth = 1;
        break;
      default:
        if (t->kind == ContentToken::Kind::OpenArray) skip_array_depth = 1;
        break;
    }
  }
  return std::nullopt;
}

// The offset of the EI that ends image data starting at `from`, or npos.
size_t find_inline_image_end(std::string_view d, size_t from) {
  // "EI" counts only with white space or a delimiter before it and white space, a delimiter or the
  // end of the data after it; other "EI" bytes in the image data are passed over.
  size_t k = from;
  for (;;) {
    k = d.find("EI", k);
    if (k == std::string_view::npos) return k;
    bool before = k > 0 && is_pdf_delimiter_or_whitespace(static_cast<unsigned char>(d[k - 1]));
    bool after = k + 2 >= d.size() || is_pdf_delimiter_or_whitespace(static_cast<unsigned char>(d[k + 2]));
    if (before && after) return k;
    ++k;
  }
}

// True when `word` occurs somewhere with white space, a delimiter or the end
// of the data on both sides. A bare token `word` is always such an
// occurrence, so without one the token walk below has nothing to find (text
// and hexadecimal strings hold "BI" and "d1" often, in other words).
bool has_delimited_occurrence(std::string_view d, std::string_view word) {
  for (size_t at = d.find(word); at != std::string_view::npos; at = d.find(word, at + 1)) {
    const size_t end = at + word.size();
    if ((at == 0 || is_pdf_delimiter_or_whitespace(static_cast<unsigned char>(d[at - 1]))) &&
        (end == d.size() || is_pdf_delimiter_or_whitespace(static_cast<unsigned char>(d[end]))))
      return true;
  }
  return false;
}

}  // namespace

InlineImageTokenization tokenize_inline_images(std::string_view d, std::string_view replacement) {
  InlineImageTokenization out;
  // A plain substring scan first, so data with no delimited "BI" is returned as a view without
  // copying.
  if (!has_delimited_occurrence(d, "BI")) {
    // No inline image can start without a bare BI.
    out.ordinary_content = d;
    return out;
  }
  uint64_t depth = 0;
  size_t copied_to = 0;
  size_t cursor = 0;
  while (auto t = next_content_token(d, cursor)) {
    cursor = t->end;
    // Arrays are tracked so that a "BI" inside an array operand is not taken as an operator.
    if (t->kind == ContentToken::Kind::OpenArray) {
      ++depth;
      continue;
    }
    if (t->kind == ContentToken::Kind::CloseArray) {
      if (depth > 0) --depth;
      continue;
    }
    if (depth != 0 || !t->is_bare("BI")) continue;
    InlineImage image;
    // When no ID or no closing EI is found, the image runs to the end of the data and nothing
    // after it is kept.
    size_t resume = d.size();
    if (auto id_end = read_inline_image_parameters(d, t->end, image)) {
      size_t ei = find_inline_image_end(d, *id_end);
      if (ei != std::string_view::npos) resume = ei + 2;
    }
    // The bytes since the previous image are copied, then the replacement: with replacement " BI
    // ID EI ", "q BI /W 1 ID x EI Q" becomes "q " + " BI ID EI " + " Q".
    out.owned.append(d.substr(copied_to, t->start - copied_to));
    out.owned.append(replacement);
    out.images.push_back(std::move(image));
    copied_to = resume;
    cursor = resume;
  }
  // A "BI" that only occurred inside arrays leaves no image, and the input view is returned
  // unchanged.
  if (out.images.empty()) {
    out.ordinary_content = d;
    return out;
  }
  out.owned.append(d.substr(copied_to));
  out.ordinary_content = out.owned;
  return out;
}

// Each bare d0 or d1 token becomes "n", with the bytes between copied as they are; nullopt is
// returned, with nothing allocated, when no delimited d0 or d1 occurs.
std::optional<std::string> normalize_digit_suffixed_operators(std::string_view d) {
  std::optional<std::string> out;
  if (!has_delimited_occurrence(d, "d0") && !has_delimited_occurrence(d, "d1")) return out;
  size_t copied_to = 0;
  size_t cursor = 0;
  while (auto t = next_content_token(d, cursor)) {
    cursor = t->end;
    if (t->is_bare("d0") || t->is_bare("d1")) {
      if (!out) {
        out.emplace();
        out->reserve(d.size());
      }
      out->append(d.substr(copied_to, t->start - copied_to));
      out->push_back('n');
      copied_to = t->end;
    }
  }
  if (out) out->append(d.substr(copied_to));
  return out;
}

namespace {
// Accepts an optional sign, digits and at most one dot, needing at least one digit: "-.5" and "3."
// pass, "." and "1.2.3" fail.
bool is_number_token(std::string_view s) {
  if (s.empty()) return false;
  size_t i = 0;
  if (s[0] == '+' || s[0] == '-') i = 1;
  bool digits = false, dot = false;
  for (; i < s.size(); ++i) {
    if (s[i] >= '0' && s[i] <= '9') digits = true;
    else if (s[i] == '.' && !dot) dot = true;
    else return false;
  }
  return digits;
}
}  // namespace

// True when the data begins with exactly six number tokens followed by the bare operator d1.
bool starts_with_uncolored_glyph_header(std::string_view d) {
  size_t cursor = 0;
  for (int i = 0; i < 6; ++i) {
    auto t = next_content_token(d, cursor);
    if (!t || t->kind != ContentToken::Kind::Bare || !is_number_token(t->raw)) return false;
    cursor = t->end;
  }
  auto t = next_content_token(d, cursor);
  return t && t->is_bare("d1");
}

bool is_standard_rendering_intent(std::string_view name) {
  return name == "Perceptual" || name == "Saturation" || name == "RelativeColorimetric" ||
         name == "AbsoluteColorimetric";
}

// ---------------------------------------------------------------------------
// Decoding and the cache.

DecodedContentCache::Entry* DecodedContentCache::find(PdfObjectId id) {
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : &it->second;
}

// Replaces any earlier entry for id and clears its released flag.
DecodedContentCache::Entry& DecodedContentCache::insert(PdfObjectId id, ContentBytes decoded) {
  Entry& e = entries_[id];
  e.decoded = std::move(decoded);
  e.released = false;
  return e;
}

// Drops the bytes and the prepared form but keeps the entry, marked released, so a later decode of
// the same id is not counted again toward the running total.
void DecodedContentCache::release(PdfObjectId id) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  it->second.decoded = ContentBytes{};
  it->second.prepared.reset();
  it->second.released = true;
}

PdfResult<ContentBytes> decode_content_stream_cached(const SourceDocument& source, const PdfObject& stream_object,
                                                     std::optional<PdfObjectId> id, DecodedContentCache& cache,
                                                     const SafetyLimits& limits, uint64_t& running_total) {
  // A live cache hit returns the shared bytes without decoding; a released entry means the stream
  // was already counted, so it is decoded again but not added to running_total.
  bool counted = false;
  if (id) {
    if (auto* hit = cache.find(*id)) {
      if (!hit->released) return hit->decoded;
      counted = true;
    }
  }
  const PdfStream* stream = stream_object.as_stream();
  // Anything but a stream decodes to empty bytes.
  if (!stream) return ContentBytes{};
  const uint64_t cap = limits.max_decoded_stream_size;
  // The stored length is checked against the cap before decoding, and the decoded length again
  // after.
  if (exceeds(stream->data.size(), cap)) return unexpected(PdfError::content_decode_limit(cap));

  ContentBytes out;
  if (!stream->dict.contains("Filter")) {
    // Nothing to undo: share the stored bytes.
    out.owner = std::make_shared<const PdfObject>(stream_object);  // keeps the stored bytes alive
    out.bytes = stream->data;
  } else {
    auto decoded = source.decode_stream(*stream, cap);
    if (decoded) {
      // The decoder sizes its output from an estimate and leaves up to half
      // of it unused. The bytes are kept while pages run, so much spare room
      // is dropped; a little is kept, since dropping it copies the bytes.
      if (decoded->capacity() - decoded->size() > decoded->size() / 4) decoded->shrink_to_fit();
      auto buffer = std::make_shared<const std::string>(std::move(*decoded));
      out.bytes = *buffer;
      out.owner = std::move(buffer);
    } else if (decoded.error().kind == ErrorKind::DecodeOutputLimit) {
      return unexpected(PdfError::content_decode_limit(cap));
    } else {
      out.owner = std::make_shared<const PdfObject>(stream_object);  // keeps the stored bytes alive
      out.bytes = stream->data;
    }
  }
  if (exceeds(out.bytes.size(), cap)) return unexpected(PdfError::content_decode_limit(cap));
  if (!counted) {
    uint64_t length = out.bytes.size();
    // The first test keeps running_total + length from wrapping before it is compared with the
    // limit.
    if (running_total > UINT64_MAX - length || exceeds(running_total + length, limits.max_total_decoded_content_size))
      return unexpected(PdfError::total_content_decode_limit(limits.max_total_decoded_content_size));
    running_total += length;
  }
  // A stream with no object id is never cached, so each call decodes and counts it again.
  if (id) cache.insert(*id, out);
  return out;
}

namespace {

PdfResult<void> check_contents_at(const SourceDocument& source, const PdfObject& contents,
                                  DecodedContentCache& cache, const SafetyLimits& limits, uint64_t& running_total,
                                  uint64_t depth, Visited& arrays) {
  // Fails once depth passes either the configured reference depth, as exceeds judges it, or the
  // fixed kContentNestingHardLimit.
  if (exceeds(depth, limits.max_reference_depth) || depth > kContentNestingHardLimit)
    return unexpected(PdfError::reference_depth(limits.max_reference_depth));
  LORVEX_TRY(resolved, resolve_optional(source, contents, limits.max_reference_depth));
  const PdfObject* value = *resolved;
  if (value == nullptr) return {};
  std::optional<PdfObjectId> id;
  if (const PdfObjectId* r = contents.as_reference()) id = *r;
  if (const PdfArray* items = value->as_array()) {
    // An array reached by reference is walked once: its streams are cached.
    if (id && !arrays.insert(*id)) return {};
    for (const PdfObject& item : *items) {
      auto checked = check_contents_at(source, item, cache, limits, running_total, depth + 1, arrays);
      // The first failure at any depth ends the whole walk.
      if (!checked) return checked;
    }
    return {};
  }
  if (!value->is_stream()) return {};
  LORVEX_TRY(decoded, decode_content_stream_cached(source, *value, id, cache, limits, running_total));
  // Only the sizes matter here: the entry stays, so the stream counts once.
  if (id) cache.release(*id);
  return {};
}

}  // namespace

PdfResult<void> check_content_streams(const SourceDocument& source, const PdfObject& contents,
                                      DecodedContentCache& cache, const SafetyLimits& limits,
                                      uint64_t& running_total, uint64_t depth) {
  Visited arrays;
  return check_contents_at(source, contents, cache, limits, running_total, depth, arrays);
}

namespace {

// Classifies each operation as the parser reads it. Execution does nothing
// with an operator of the `Defined` group but the limit check of its
// operands, so such an operation keeps only the operands that check can
// report (none when the check is off) and, left without any, is not kept at
// all: the path operators of a large drawing cost nothing after parsing.
class PreparedOperations final : public pdf_reader::ContentOperationSink {
 public:
  PreparedOperations(PreparedContent& out, bool limit_checked) : out_(out), limit_checked_(limit_checked) {}
  void operation(std::string_view op, size_t first_operand, size_t operand_count) override {
    const ContentOperator code = classify_content_operator(op);
    if (code == ContentOperator::Defined) {
      std::vector<PdfObject>& operands = out_.operands;
      // The kept operands are moved down to start at first_operand and the shared vector is cut
      // after them, which relies on this operation's operands being the tail of out_.operands.
      size_t kept = first_operand;
      if (limit_checked_) {
        for (size_t i = first_operand; i < first_operand + operand_count; ++i) {
          if (!content_operand_needs_limit_check(operands[i])) continue;
          if (i != kept) operands[kept] = std::move(operands[i]);
          ++kept;
        }
      }
      operands.resize(kept);
      // Only the operator and the count of kept operands are recorded; an operation left with none
      // is dropped.
      if (kept != first_operand) out_.operations.emplace_back(code, kept - first_operand);
      return;
    }
    out_.operations.emplace_back(code, operand_count);
    // Undefined operators also keep their text.
    if (code == ContentOperator::Undefined) out_.undefined_operators.emplace_back(op);
  }

 private:
  PreparedContent& out_;
  bool limit_checked_;
};

}  // namespace

std::shared_ptr<const PreparedContent> prepare_content(std::string_view decoded, bool scan_syntax_limits) {
  auto prepared = std::make_shared<PreparedContent>();
  // Checked on the raw bytes, since the d1 rewrite below removes the d1 this looks for.
  prepared->uncolored_glyph_header = starts_with_uncolored_glyph_header(decoded);
  // Each top-level inline image becomes " BI ID EI ", so the parser sees the three operators but
  // none of the image data.
  InlineImageTokenization tokens = tokenize_inline_images(decoded, " BI ID EI ");
  prepared->images = std::move(tokens.images);
  const std::string_view ordinary = tokens.ordinary_content;
  std::optional<std::string> repaired = normalize_digit_suffixed_operators(ordinary);
  PreparedOperations sink(*prepared, scan_syntax_limits);
  auto parsed =
      pdf_reader::parse_content_into(repaired ? std::string_view(*repaired) : ordinary, prepared->operands, sink);
  prepared->parsed = parsed.has_value();
  // A failed parse keeps nothing partial: operations, operands and undefined operators are all
  // emptied.
  if (!parsed) {
    prepared->operations = {};
    prepared->operands = {};
    prepared->undefined_operators = {};
  }
  // Balance is judged on the text after inline-image removal but before the d0/d1 rewrite, and a
  // successful parse counts as balanced; syntax limits are scanned only for balanced content when
  // asked for.
  prepared->balanced = parsed.has_value() || content_syntax_is_balanced(ordinary);
  if (!prepared->balanced) return prepared;
  if (scan_syntax_limits) prepared->syntax_limits = scan_content_syntax_limits(ordinary);
  return prepared;
}

ContentOperator classify_content_operator(std::string_view op) {
  using O = ContentOperator;
  struct Entry {
    std::string_view text;
    O code;
  };
  // The 73 operators of the PDF operator summary; those with an effect here
  // carry their own code.
  static constexpr Entry kOperators[] = {
      {"b", O::b},     {"B", O::B},     {"b*", O::bStar},    {"B*", O::BStar}, {"BDC", O::BDC},
      {"BI", O::BI},   {"BMC", O::BMC}, {"BT", O::Defined},  {"BX", O::Defined}, {"c", O::Defined},
      {"cm", O::Defined}, {"CS", O::CS}, {"cs", O::cs},      {"d", O::Defined},  {"d0", O::Defined},
      {"d1", O::Defined}, {"Do", O::Do}, {"DP", O::DP},      {"EI", O::Defined}, {"EMC", O::EMC},
      {"ET", O::Defined}, {"EX", O::Defined}, {"f", O::f},   {"F", O::F},        {"f*", O::fStar},
      {"G", O::G},     {"g", O::g},     {"gs", O::gs},       {"h", O::Defined},  {"i", O::Defined},
      {"ID", O::Defined}, {"j", O::Defined}, {"J", O::Defined}, {"K", O::K},     {"k", O::k},
      {"l", O::Defined}, {"m", O::Defined}, {"M", O::Defined}, {"MP", O::Defined}, {"n", O::Defined},
      {"q", O::q},     {"Q", O::Q},     {"re", O::Defined},  {"RG", O::RG},      {"rg", O::rg},
      {"ri", O::ri},   {"s", O::s},     {"S", O::S},         {"SC", O::Defined}, {"sc", O::Defined},
      {"SCN", O::SCN}, {"scn", O::scn}, {"sh", O::sh},       {"T*", O::Defined}, {"Tc", O::Defined},
      {"Td", O::Defined}, {"TD", O::Defined}, {"Tf", O::Tf}, {"Tj", O::Tj},      {"TJ", O::TJ},
      {"TL", O::Defined}, {"Tm", O::Defined}, {"Tr", O::Tr}, {"Ts", O::Defined}, {"Tw", O::Defined},
      {"Tz", O::Defined}, {"v", O::Defined}, {"w", O::Defined}, {"W", O::Defined}, {"W*", O::Defined},
      {"y", O::Defined}, {"'", O::Quote}, {"\"", O::DoubleQuote},
  };
  static_assert(std::size(kOperators) == 73);
  // Every listed operator is one to three bytes long, so longer text cannot match.
  if (op.empty() || op.size() > 3) return O::Undefined;
  // Operators packed into integers (one byte each), sorted once, searched
  // in about seven comparisons.
  auto pack = [](std::string_view text) {
    // Each byte shifts in from the right, so "re" packs to ('r' << 8) | 'e'.
    uint32_t key = 0;
    for (char c : text) key = key << 8 | static_cast<unsigned char>(c);
    return key;
  };
  // Built and sorted once, on the first call; later calls only pack and search.
  static const auto table = [&] {
    std::array<std::pair<uint32_t, O>, std::size(kOperators)> sorted{};
    for (size_t i = 0; i < std::size(kOperators); ++i) sorted[i] = {pack(kOperators[i].text), kOperators[i].code};
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return sorted;
  }();
  const uint32_t key = pack(op);
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [](const std::pair<uint32_t, O>& entry, uint32_t k) { return entry.first < k; });
  // lower_bound finds the first key not below the packed text, and only an equal key is a match.
  return it != table.end() && it->first == key ? it->second : O::Undefined;
}

// ---------------------------------------------------------------------------
// Resources.

PdfResult<const PdfObject*> resource_once(const SourceDocument& source, const PdfDictionary* resources,
                                          std::string_view category, std::string_view name,
                                          const SafetyLimits& limits) {
  // Null resources, a missing category, an entry resolving to null or a category that is not a
  // dictionary give nullptr rather than an error; resolution errors still propagate.
  if (resources == nullptr) return nullptr;
  const PdfObject* entry = resources->get(category);
  if (entry == nullptr) return nullptr;
  LORVEX_TRY(resolved, resolve_optional(source, *entry, limits.max_reference_depth));
  if (*resolved == nullptr) return nullptr;
  const PdfDictionary* dict = (*resolved)->as_dictionary();
  if (dict == nullptr) return nullptr;
  return dict->get(name);
}

PdfResult<const PdfObject*> resource(const SourceDocument& source, const ResourceContext& context,
                                     std::string_view category, std::string_view name, const SafetyLimits& limits,
                                     std::set<std::string>* inherited_names) {
  // The context's own resources are searched first, then the page's. A hit in inherited own
  // resources, or any hit in the page resources, adds the name to inherited_names; a miss in both
  // adds "category /name" to undefined_names, except ColorSpace /Pattern, and only when
  // inherited_names is also given.
  auto own = resource_once(source, context.resources, category, name, limits);
  if (!own) return own;
  if (*own != nullptr) {
    if (context.resources_are_inherited && inherited_names) inherited_names->insert(utf8_lossy(name));
    return own;
  }
  auto page = resource_once(source, context.page_resources, category, name, limits);
  if (!page) return page;
  if (*page != nullptr && inherited_names) inherited_names->insert(utf8_lossy(name));
  if (*page == nullptr && inherited_names && context.undefined_names &&
      !(category == "ColorSpace" && name == "Pattern"))
    context.undefined_names->insert(std::string(category) + " /" + utf8_lossy(name));
  return page;
}

ResourceKey resource_key(const PdfObject& object, std::string_view context) {
  // A referenced resource is keyed by its object id, a direct one by the caller's context string,
  // so equal direct objects in different contexts get different keys.
  if (const PdfObjectId* id = object.as_reference()) return ResourceKey::indirect(*id);
  return ResourceKey::direct(std::string(context));
}

// True only for a name among the three device spaces, full or abbreviated (G, RGB, CMYK); arrays
// and other names give false.
PdfResult<bool> resolves_to_device_color_space(const SourceDocument& source, const PdfObject& value,
                                               const SafetyLimits& limits) {
  LORVEX_TRY(resolved, resolve_optional(source, value, limits.max_reference_depth));
  if (*resolved == nullptr) return false;
  const pdf_reader::PdfName* n = (*resolved)->as_name();
  if (n == nullptr) return false;
  const std::string& s = n->bytes;
  return s == "G" || s == "RGB" || s == "CMYK" || s == "DeviceGray" || s == "DeviceRGB" || s == "DeviceCMYK";
}

}  // namespace lorvex
