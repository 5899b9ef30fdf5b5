/*
 * Answers glyph-name questions for the font checks from fixed name sets and the predefined
 * encoding tables, and decodes single bytes and Type 3 shown bytes through a simple font's
 * encoding. The name sets are static and are built on the first call that needs them. Every later
 * test is a hash look-up. Latin, table and symbol names nest, so that is_adobe_glyph_name covers
 * every Latin name. single_encoded_character and type3_glyph_names go through the shared decoding
 * and encoding readers and keep no state.
 */
#include "fonts/font_encodings.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

#include <pdf_reader/encodings.hpp>

#include "model/xml_safety.hpp"

namespace lorvex {

using pdf_reader::unexpected;

namespace {

constexpr std::string_view kSymbolNames[] = {
    "Mu", "Nu", "Pi", "Xi", "mu", "nu", "pi", "xi", "Chi", "Phi", "Eta", "Rho", "Tau", "Psi", "chi", "phi", "eta",
    "rho", "tau", "psi", "Beta", "Iota", "Zeta", "beta", "iota", "phi1", "zeta", "club", "space", "Alpha", "Delta",
    "Gamma", "Kappa", "Theta", "Sigma", "Omega", "alpha", "delta", "gamma", "kappa", "theta", "sigma", "omega",
    "heart", "spade", "aleph", "union", "angle", "theta1", "Lambda", "sigma1", "lambda", "minute", "florin",
    "degree", "second", "bullet", "divide", "Epsilon", "Omicron", "Upsilon", "epsilon", "omicron", "upsilon",
    "diamond", "arrowup", "element", "product", "radical", "dotmath", "lozenge", "suchthat", "fraction", "infinity",
    "multiply", "notequal", "ellipsis", "Ifraktur", "Rfraktur", "emptyset", "gradient", "universal", "congruent",
    "lessequal", "arrowboth", "arrowleft", "arrowdown", "plusminus", "notsubset", "logicalor", "summation",
    "angleleft", "arrowright", "circleplus", "notelement", "logicalnot", "logicaland", "existential",
    "partialdiff", "equivalence", "approxequal", "weierstrass", "asteriskmath", "greaterequal", "proportional",
    "intersection", "propersubset", "reflexsubset", "parenrighttp", "parenrightbt", "registersans",
    "registerserif", "bracketlefttp", "bracketleftbt", "copyrightsans", "trademarksans", "circlemultiply",
    "propersuperset", "reflexsuperset", "copyrightserif", "trademarkserif", "bracketrighttp", "bracketrightbt",
};

// Built once on first use; its views point into the static array, so they stay valid for the whole
// run.
const std::unordered_set<std::string_view>& symbol_names() {
  static const std::unordered_set<std::string_view> names(std::begin(kSymbolNames), std::end(kSymbolNames));
  return names;
}

// Every name that predefined_glyph gives for any of the 256 codes of the listed encodings; codes
// without a glyph add nothing, and a name shared by several tables is kept once.
std::unordered_set<std::string_view> names_of(std::initializer_list<PredefinedEncoding> encodings) {
  std::unordered_set<std::string_view> out;
  for (auto e : encodings)
    for (int c = 0; c < 256; ++c)
      if (auto name = predefined_glyph(e, static_cast<uint8_t>(c))) out.insert(*name);
  return out;
}

// The Latin character set with its accented letters: every name the
// Standard, MacRoman and WinAnsi tables hold, and "minus", which only
// PDFDocEncoding gives a code.
const std::unordered_set<std::string_view>& latin_names() {
  static const std::unordered_set<std::string_view> names = [] {
    auto out = names_of({PredefinedEncoding::Standard, PredefinedEncoding::MacRoman, PredefinedEncoding::WinAnsi});
    out.insert("minus");
    return out;
  }();
  return names;
}

// The MacExpert names joined with the Latin set; together with ".notdef" and the symbol names,
// these are what is_adobe_glyph_name accepts.
const std::unordered_set<std::string_view>& table_names() {
  static const std::unordered_set<std::string_view> names = [] {
    auto out = names_of({PredefinedEncoding::MacExpert});
    out.insert(latin_names().begin(), latin_names().end());
    return out;
  }();
  return names;
}

}  // namespace

// Builds a throwaway font dictionary that holds only /Encoding and decodes the one byte through
// it. The resolver passes each object through as it is, because the dictionary holds no
// references. A failed decoding, or one that yields zero or several characters, gives nothing.
std::optional<char32_t> single_encoded_character(std::string_view base_name, uint8_t byte) {
  PdfDictionary font;
  font.set("Encoding", PdfObject::name(base_name));
  const char text[1] = {static_cast<char>(byte)};
  auto decoded = pdf_reader::decode_simple_font_text(font, std::string_view(text, 1),
                                                     [](const PdfObject& o) { return &o; });
  if (!decoded || decoded->size() != 1) return std::nullopt;
  return (*decoded)[0];
}

// An error while reading the encoding is passed on. Each byte value is marked once, so a long run
// of repeated bytes costs one name look-up per distinct code. Codes the encoding leaves unnamed
// are skipped, and a name reached by two codes appears once after the sort and unique.
PdfResult<std::vector<std::string>> type3_glyph_names(const SourceDocument& source, const PdfDictionary& font,
                                                      std::string_view bytes, uint64_t depth_limit) {
  LORVEX_TRY(encoding, simple_font_encoding(source, font, depth_limit));
  std::array<bool, 256> seen{};
  for (char c : bytes) seen[static_cast<uint8_t>(c)] = true;
  std::vector<std::string> names;
  for (int c = 0; c < 256; ++c)
    if (seen[c])
      if (auto name = encoding->glyph_name(static_cast<uint8_t>(c))) names.emplace_back(*name);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

bool is_symbol_glyph_name(std::string_view name) { return symbol_names().contains(name); }

bool is_latin_glyph_name(std::string_view name) { return latin_names().contains(name); }

bool is_adobe_glyph_name(std::string_view name) {
  if (!is_valid_utf8(name)) name = {};
  return name == ".notdef" || table_names().contains(name) || is_symbol_glyph_name(name);
}

}  // namespace lorvex
