// Simple-font encodings and glyph-name tests: the four predefined encoding
// tables, a font's /Encoding with its /Differences, the names that count as
// Adobe glyph names or symbol names, and the helpers content execution uses
// for Type 3 glyphs and shown text.
#pragma once

#include <algorithm>
#include <cstdint>
#include <array>
#include <bitset>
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

// The one Unicode character `byte` decodes to under the base encoding named
// `base_name` (no differences), or nothing.
std::optional<char32_t> single_encoded_character(std::string_view base_name, uint8_t byte);

// The distinct glyph names, sorted byte-wise, that `bytes` select through a
// Type 3 font's encoding.
PdfResult<std::vector<std::string>> type3_glyph_names(const SourceDocument& source, const PdfDictionary& font,
                                                      std::string_view bytes, uint64_t depth_limit);

// The bytes of every string operand in order; arrays contribute their
// strings, nested arrays included.
std::string collect_shown_text_bytes(const std::vector<PdfObject>& operands);
// The same, appended to `out` (a buffer the caller reuses).
void append_shown_text_bytes(std::span<const PdfObject> operands, std::string& out);

// Glyph names of the Symbol font's character set.
bool is_symbol_glyph_name(std::string_view name);
// Glyph names of the standard Latin character set, accented letters
// included: the names of the Standard, MacRoman and WinAnsi tables, and
// "minus".
bool is_latin_glyph_name(std::string_view name);
// A name of one of the four predefined tables, "minus", ".notdef", or a
// symbol name.
// Bytes that are not valid UTF-8 are tested as the empty name.
bool is_adobe_glyph_name(std::string_view name);

}  // namespace lorvex
