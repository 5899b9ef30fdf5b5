// What the text-showing operators show, read without any font program: the
// predefined encodings and a simple font's /Encoding with its /Differences
// (the glyph name of each code), the string bytes of the operators'
// operands, and the width a Type 3 glyph procedure declares.
#pragma once

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <forward_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "model/object_resolution.hpp"

namespace lorvex {

enum class PredefinedEncoding : uint8_t { Standard, MacRoman, MacExpert, WinAnsi };

// MacRoman, MacExpert or WinAnsi for their encoding names; nothing for any
// other name, "StandardEncoding" included (a font names no standard base).
std::optional<PredefinedEncoding> predefined_encoding_from_pdf_name(std::string_view name);
// The glyph name of `code` in a predefined table, or nothing.
std::optional<std::string_view> predefined_glyph(PredefinedEncoding encoding, uint8_t code);

// A font's /Encoding read once: the base table and the /Differences names by
// code. The names view the document's own name bytes (which live as long as
// the loaded document); a name that is not plain ASCII is held here, as
// UTF-8 with its invalid bytes replaced, so the record moves but is not
// copied.
struct SimpleFontEncoding {
  std::optional<PredefinedEncoding> base;

  SimpleFontEncoding() = default;
  SimpleFontEncoding(SimpleFontEncoding&&) = default;
  SimpleFontEncoding& operator=(SimpleFontEncoding&&) = default;
  SimpleFontEncoding(const SimpleFontEncoding&) = delete;
  SimpleFontEncoding& operator=(const SimpleFontEncoding&) = delete;

  // The /Differences entry, else the base table's entry, else nothing.
  std::optional<std::string_view> glyph_name(uint8_t code) const;
  // The /Differences entry for `code`, or nothing.
  std::optional<std::string_view> difference(uint8_t code) const {
    if (!has_difference_.test(code)) return std::nullopt;
    return *names_[slot_[code]];
  }
  bool has_differences() const { return has_difference_.any(); }
  // `name_bytes` must live as long as the record (a name of the document).
  void set_difference(uint8_t code, const std::string& name_bytes);
  // Room for `count` distinct codes, asked once before they are set.
  void reserve_differences(size_t count) { names_.reserve(std::min<size_t>(count, 256)); }

 private:
  std::bitset<256> has_difference_;
  std::array<uint8_t, 256> slot_{};      // a code's entry in names_, when it has one
  std::vector<const std::string*> names_;  // one per code with a difference
  // Names that were not ASCII, as UTF-8; list nodes keep their place as it
  // grows or moves, and an empty list allocates nothing.
  std::forward_list<std::string> converted_;
};

// Reads /Encoding of a simple font: a name gives its base table; a
// dictionary gives /BaseEncoding and /Differences. Other kinds give nothing.
PdfResult<SimpleFontEncoding> simple_font_encoding(const SourceDocument& source, const PdfDictionary& font,
                                                   uint64_t depth_limit);

// Appends to `out` (a buffer the caller reuses) the bytes of every string
// operand in order; arrays contribute their strings, nested arrays included.
void append_shown_text_bytes(std::span<const PdfObject> operands, std::string& out);

// White-space separated tokens of PostScript text (a glyph procedure, the
// clear text of a Type 1 program) with "%" comments removed, one at a time.
class PostScriptTokens {
 public:
  explicit PostScriptTokens(std::string_view text) : text_(text) {}
  std::optional<std::string_view> next();

 private:
  std::string_view text_;
  size_t at_ = 0;
};

// The width a Type 3 glyph procedure sets with d0 or d1 (glyph space).
std::optional<double> type3_charproc_width(std::string_view procedure);

}  // namespace lorvex
