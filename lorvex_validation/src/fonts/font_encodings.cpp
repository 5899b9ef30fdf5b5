#include "fonts/font_encodings.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

#include <pdf_reader/encodings.hpp>

#include "core/report.hpp"
#include "model/xml_safety.hpp"

namespace lorvex {

using pdf_reader::unexpected;

namespace {

pdf_reader::PredefinedEncoding reader_encoding(PredefinedEncoding encoding) {
  switch (encoding) {
    case PredefinedEncoding::MacRoman: return pdf_reader::PredefinedEncoding::MacRoman;
    case PredefinedEncoding::MacExpert: return pdf_reader::PredefinedEncoding::MacExpert;
    case PredefinedEncoding::WinAnsi: return pdf_reader::PredefinedEncoding::WinAnsi;
    case PredefinedEncoding::Standard: break;
  }
  return pdf_reader::PredefinedEncoding::Standard;
}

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

const std::unordered_set<std::string_view>& symbol_names() {
  static const std::unordered_set<std::string_view> names(std::begin(kSymbolNames), std::end(kSymbolNames));
  return names;
}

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

const std::unordered_set<std::string_view>& table_names() {
  static const std::unordered_set<std::string_view> names = [] {
    auto out = names_of({PredefinedEncoding::MacExpert});
    out.insert(latin_names().begin(), latin_names().end());
    return out;
  }();
  return names;
}

}  // namespace

std::optional<PredefinedEncoding> predefined_encoding_from_pdf_name(std::string_view name) {
  if (name == "MacRomanEncoding") return PredefinedEncoding::MacRoman;
  if (name == "MacExpertEncoding") return PredefinedEncoding::MacExpert;
  if (name == "WinAnsiEncoding") return PredefinedEncoding::WinAnsi;
  return std::nullopt;
}

std::optional<std::string_view> predefined_glyph(PredefinedEncoding encoding, uint8_t code) {
  const char* name = pdf_reader::predefined_glyph_name(reader_encoding(encoding), code);
  if (name == nullptr) return std::nullopt;
  return std::string_view(name);
}

std::optional<std::string_view> SimpleFontEncoding::glyph_name(uint8_t code) const {
  if (has_difference_.test(code)) return *names_[slot_[code]];
  if (base) return predefined_glyph(*base, code);
  return std::nullopt;
}

void SimpleFontEncoding::set_difference(uint8_t code, const std::string& name_bytes) {
  const bool ascii = std::all_of(name_bytes.begin(), name_bytes.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  const std::string* name = &name_bytes;
  if (!ascii) {
    converted_.push_front(utf8_lossy(name_bytes));
    name = &converted_.front();
  }
  if (has_difference_.test(code)) {
    names_[slot_[code]] = name;
    return;
  }
  slot_[code] = static_cast<uint8_t>(names_.size());
  names_.push_back(name);
  has_difference_.set(code);
}

PdfResult<SimpleFontEncoding> simple_font_encoding(const SourceDocument& source, const PdfDictionary& font,
                                                   uint64_t depth_limit) {
  SimpleFontEncoding out;
  const PdfObject* entry = font.get("Encoding");
  if (entry == nullptr) return out;
  auto resolved = resolve_optional(source, *entry, depth_limit);
  if (!resolved) return unexpected(std::move(resolved).error());
  if (*resolved == nullptr) return out;
  if (const auto* name = (*resolved)->as_name()) {
    out.base = predefined_encoding_from_pdf_name(name->bytes);
    return out;
  }
  const PdfDictionary* dict = (*resolved)->as_dictionary();
  if (dict == nullptr) return out;
  auto base = resolved_name(source, *dict, "BaseEncoding", depth_limit);
  if (!base) return unexpected(std::move(base).error());
  if (*base) out.base = predefined_encoding_from_pdf_name(**base);
  const PdfObject* differences = dict->get("Differences");
  if (differences == nullptr) return out;
  auto array_value = resolve_optional(source, *differences, depth_limit);
  if (!array_value) return unexpected(std::move(array_value).error());
  const PdfArray* array = *array_value ? (*array_value)->as_array() : nullptr;
  if (array == nullptr) return out;
  out.reserve_differences(array->size());
  std::optional<int64_t> code;
  for (const PdfObject& element : *array) {
    auto item = resolve_optional(source, element, depth_limit);
    if (!item) return unexpected(std::move(item).error());
    if (*item == nullptr) continue;
    if (const int64_t* value = (*item)->as_integer()) {
      code = *value;
    } else if (const auto* name = (*item)->as_name()) {
      if (!code) continue;
      if (*code >= 0 && *code <= 255) out.set_difference(static_cast<uint8_t>(*code), name->bytes);
      if (*code < INT64_MAX) ++*code;
    }
  }
  return out;
}

std::optional<char32_t> single_encoded_character(std::string_view base_name, uint8_t byte) {
  PdfDictionary font;
  font.set("Encoding", PdfObject::name(base_name));
  const char text[1] = {static_cast<char>(byte)};
  auto decoded = pdf_reader::decode_simple_font_text(font, std::string_view(text, 1),
                                                     [](const PdfObject& o) { return &o; });
  if (!decoded || decoded->size() != 1) return std::nullopt;
  return (*decoded)[0];
}

PdfResult<std::vector<std::string>> type3_glyph_names(const SourceDocument& source, const PdfDictionary& font,
                                                      std::string_view bytes, uint64_t depth_limit) {
  auto encoding = simple_font_encoding(source, font, depth_limit);
  if (!encoding) return unexpected(std::move(encoding).error());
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

void append_shown_text_bytes(std::span<const PdfObject> operands, std::string& out) {
  // Nested arrays are walked with an explicit stack.
  std::vector<std::pair<const pdf_reader::PdfArray*, size_t>> stack;
  for (const PdfObject& operand : operands) {
    if (const auto* s = operand.as_string()) {
      out += s->bytes;
      continue;
    }
    const pdf_reader::PdfArray* array = operand.as_array();
    if (array == nullptr) continue;
    stack.emplace_back(array, 0);
    while (!stack.empty()) {
      auto& [current, index] = stack.back();
      if (index >= current->size()) {
        stack.pop_back();
        continue;
      }
      const PdfObject& item = (*current)[index++];
      if (const auto* s = item.as_string())
        out += s->bytes;
      else if (const auto* inner = item.as_array())
        stack.emplace_back(inner, 0);
    }
  }
}

std::string collect_shown_text_bytes(const std::vector<PdfObject>& operands) {
  std::string out;
  append_shown_text_bytes(operands, out);
  return out;
}

bool is_symbol_glyph_name(std::string_view name) { return symbol_names().contains(name); }

bool is_latin_glyph_name(std::string_view name) { return latin_names().contains(name); }

bool is_adobe_glyph_name(std::string_view name) {
  if (!is_valid_utf8(name)) name = {};
  return name == ".notdef" || table_names().contains(name) || is_symbol_glyph_name(name);
}

}  // namespace lorvex
