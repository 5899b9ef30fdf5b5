// Simple-font encodings: the four predefined encodings (256 optional glyph
// names each), glyph names to Unicode through the Adobe Glyph List, and the
// decoding of text shown with a simple font.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pdf_reader/error.hpp"
#include "pdf_reader/filters.hpp"
#include "pdf_reader/object.hpp"

namespace pdf_reader {

enum class PredefinedEncoding : uint8_t { Standard, MacRoman, WinAnsi, MacExpert };

// "StandardEncoding", "MacRomanEncoding", "WinAnsiEncoding" or
// "MacExpertEncoding" to its encoding; nothing for any other name.
std::optional<PredefinedEncoding> predefined_encoding_from_name(std::string_view name);
// The PDF name of an encoding ("WinAnsiEncoding", ...).
std::string_view predefined_encoding_name(PredefinedEncoding encoding);

// The glyph name of a code in an encoding, or nullptr when the code has no
// entry. No table holds ".notdef"; codes below 0x20 have no entry. In
// WinAnsiEncoding 0x7F, 0x81, 0x8D, 0x8F, 0x90 and 0x9D are "bullet", 0xA0
// "space" and 0xAD "hyphen"; in MacRomanEncoding 0xCA is "space" and 0xDB
// "currency".
const char* predefined_glyph_name(PredefinedEncoding encoding, uint8_t code);

// The Unicode text of a glyph name, by the rules of the Adobe Glyph List
// specification: the part from the first "." on is dropped, "_" separates
// components, and each component maps through the Adobe Glyph List, or as
// "uniXXXX..." (groups of four upper-case hexadecimal digits, no surrogates)
// or "uXXXX" to "uXXXXXX" (one code point, no surrogates, at most 10FFFF).
// A component that matches none of these adds nothing; an unknown name gives
// the empty text.
std::u32string glyph_name_to_unicode(std::string_view name);

// The glyph names a simple font's /Encoding selects for each code.
struct SimpleFontEncoding {
  std::optional<PredefinedEncoding> base;                 // the base table, when any
  std::array<std::optional<std::string>, 256> differences;  // /Differences entries
  // The /Differences entry, else the base table's entry, else nothing.
  std::optional<std::string_view> glyph_name(uint8_t code) const;
};

// Reads a simple font's /Encoding: a name gives that predefined encoding; a
// dictionary gives /BaseEncoding (StandardEncoding when absent) and
// /Differences; no /Encoding (or null) gives StandardEncoding. A name that is
// not one of the four predefined encodings, as /Encoding or /BaseEncoding, and
// an /Encoding of another kind are ErrorKind::Decode.
//
// /Differences: an integer sets the current code; each name after it is stored
// for the current code when that lies in 0..255, and the code advances by one.
// Names before the first integer and elements of other kinds are skipped.
ReaderResult<SimpleFontEncoding> simple_font_encoding(const PdfDictionary& font, const Resolver& resolve);

// Decodes the bytes shown with a simple font to Unicode (UTF-32): each byte
// selects a glyph name through the font's encoding (above), and the name maps
// through glyph_name_to_unicode. A byte without a glyph name, or whose glyph
// name has no Unicode value, adds nothing to the text. Errors are those of
// simple_font_encoding.
ReaderResult<std::u32string> decode_simple_font_text(const PdfDictionary& font, std::string_view bytes,
                                                     const Resolver& resolve);

// UTF-8 form of UTF-32 text (invalid scalar values become U+FFFD).
std::string utf32_to_utf8(std::u32string_view text);

}  // namespace pdf_reader
