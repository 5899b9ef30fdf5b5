// Glyph-name tests and what the font checks read through a simple font's
// encoding: the names that count as Adobe, Latin or symbol glyph names, the
// character a byte decodes to under a base encoding, and the glyph names
// shown text selects through a Type 3 font's encoding. The encodings
// themselves are read by `model/shown_text`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "model/object_resolution.hpp"
#include "model/shown_text.hpp"

namespace lorvex {

// The one Unicode character `byte` decodes to under the base encoding named
// `base_name` (no differences), or nothing.
std::optional<char32_t> single_encoded_character(std::string_view base_name, uint8_t byte);

// The distinct glyph names, sorted byte-wise, that `bytes` select through a
// Type 3 font's encoding.
PdfResult<std::vector<std::string>> type3_glyph_names(const SourceDocument& source, const PdfDictionary& font,
                                                      std::string_view bytes, uint64_t depth_limit);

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
