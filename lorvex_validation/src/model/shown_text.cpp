/*
 * Reads what text-showing operators show without any font program. A simple font's /Encoding
 * becomes a SimpleFontEncoding. Its glyph_name looks up a per-code /Differences name first and the
 * reader's predefined table second. append_shown_text_bytes flattens string operands, including
 * strings inside nested arrays, into one caller-owned buffer. PostScriptTokens splits PostScript
 * text into tokens, and type3_charproc_width uses it to read the width operand of the d0 or d1
 * that opens a Type 3 glyph procedure.
 */
#include "model/shown_text.hpp"

#include <cmath>
#include <cstdlib>
#include <utility>

#include <pdf_reader/encodings.hpp>

#include "core/report.hpp"

namespace lorvex {

using pdf_reader::unexpected;

namespace {

// Standard, and any value outside the three named cases, falls through to the reader's Standard
// table.
pdf_reader::PredefinedEncoding reader_encoding(PredefinedEncoding encoding) {
  switch (encoding) {
    case PredefinedEncoding::MacRoman: return pdf_reader::PredefinedEncoding::MacRoman;
    case PredefinedEncoding::MacExpert: return pdf_reader::PredefinedEncoding::MacExpert;
    case PredefinedEncoding::WinAnsi: return pdf_reader::PredefinedEncoding::WinAnsi;
    case PredefinedEncoding::Standard: break;
  }
  return pdf_reader::PredefinedEncoding::Standard;
}

// NUL counts as white space here, so zero bytes between tokens separate them like spaces.
bool is_white(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == 0; }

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
  // A code's difference wins even when the base table also names it. With no base there is no
  // fallback to Standard.
  if (has_difference_.test(code)) return *names_[slot_[code]];
  if (base) return predefined_glyph(*base, code);
  return std::nullopt;
}

void SimpleFontEncoding::set_difference(uint8_t code, const std::string& name_bytes) {
  // Plain ASCII names are viewed in place. Any byte of 0x80 or above sends the whole name through
  // utf8_lossy into converted_, whose list nodes never move, so the stored pointer stays valid.
  const bool ascii = std::all_of(name_bytes.begin(), name_bytes.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  const std::string* name = &name_bytes;
  if (!ascii) {
    converted_.push_front(utf8_lossy(name_bytes));
    name = &converted_.front();
  }
  // A code set twice keeps its slot and only swaps the pointer, so names_ grows once per distinct
  // code. For [65 /A /B 65 /C], code 65 gets slot 0 holding A and then C, and code 66 gets slot 1
  // holding B.
  if (has_difference_.test(code)) {
    names_[slot_[code]] = name;
    return;
  }
  // Each of at most 256 distinct codes pushes once, so the slot taken before the push is at most
  // 255 and fits in uint8_t.
  slot_[code] = static_cast<uint8_t>(names_.size());
  names_.push_back(name);
  has_difference_.set(code);
}

PdfResult<SimpleFontEncoding> simple_font_encoding(const SourceDocument& source, const PdfDictionary& font,
                                                   uint64_t depth_limit) {
  SimpleFontEncoding out;
  const PdfObject* entry = font.get("Encoding");
  // An absent /Encoding, one that resolves to null, or one that is neither a name nor a dictionary
  // gives the empty record, whose glyph_name is nothing for every code.
  if (entry == nullptr) return out;
  LORVEX_TRY(resolved, resolve_optional(source, *entry, depth_limit));
  if (*resolved == nullptr) return out;
  if (const auto* name = (*resolved)->as_name()) {
    out.base = predefined_encoding_from_pdf_name(name->bytes);
    return out;
  }
  const PdfDictionary* dict = (*resolved)->as_dictionary();
  if (dict == nullptr) return out;
  LORVEX_TRY(base, resolved_name(source, *dict, "BaseEncoding", depth_limit));
  if (*base) out.base = predefined_encoding_from_pdf_name(**base);
  const PdfObject* differences = dict->get("Differences");
  if (differences == nullptr) return out;
  LORVEX_TRY(array_value, resolve_optional(source, *differences, depth_limit));
  const PdfArray* array = *array_value ? (*array_value)->as_array() : nullptr;
  if (array == nullptr) return out;
  out.reserve_differences(array->size());
  // The code the next name receives. Each integer sets it and each name advances it. It stays
  // empty until the first integer, so names before any integer are ignored.
  std::optional<int64_t> code;
  for (const PdfObject& element : *array) {
    LORVEX_TRY(item, resolve_optional(source, element, depth_limit));
    if (*item == nullptr) continue;
    // Elements that are neither integers nor names, a real for example, are skipped without
    // touching the running code.
    if (const int64_t* value = (*item)->as_integer()) {
      code = *value;
    } else if (const auto* name = (*item)->as_name()) {
      if (!code) continue;
      // Codes outside 0..255 assign nothing but still advance, and the INT64_MAX guard keeps the
      // increment from overflowing. For [32 /space /exclam 300 /x 65 /A], 32 is space, 33 is
      // exclam, 300 is skipped and 65 is A.
      if (*code >= 0 && *code <= 255) out.set_difference(static_cast<uint8_t>(*code), name->bytes);
      if (*code < INT64_MAX) ++*code;
    }
  }
  return out;
}

void append_shown_text_bytes(std::span<const PdfObject> operands, std::string& out) {
  // Nested arrays are walked with an explicit stack.
  std::vector<std::pair<const pdf_reader::PdfArray*, size_t>> stack;
  // Only strings and arrays contribute, so numbers such as TJ spacing adjustments are dropped:
  // [(Ab) -120 (c)] appends Abc.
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
      // The index is advanced through the reference before any emplace_back. A push may reallocate
      // the stack and leave current and index dangling, and the next pass rebinds them to the new
      // back.
      const PdfObject& item = (*current)[index++];
      if (const auto* s = item.as_string())
        out += s->bytes;
      else if (const auto* inner = item.as_array())
        stack.emplace_back(inner, 0);
    }
  }
}

// A comment runs to the next CR or LF, and a token ends at white space or %, so "0 0 d0%x" yields
// 0, 0 and d0. At the end of the text it returns nothing, and keeps doing so on later calls.
std::optional<std::string_view> PostScriptTokens::next() {
  for (;;) {
    while (at_ < text_.size() && is_white(static_cast<unsigned char>(text_[at_]))) ++at_;
    if (at_ >= text_.size()) return std::nullopt;
    if (text_[at_] == '%') {
      while (at_ < text_.size() && text_[at_] != '\n' && text_[at_] != '\r') ++at_;
      continue;
    }
    const size_t start = at_;
    while (at_ < text_.size() && !is_white(static_cast<unsigned char>(text_[at_])) && text_[at_] != '%') ++at_;
    return text_.substr(start, at_ - start);
  }
}

std::optional<double> type3_charproc_width(std::string_view procedure) {
  PostScriptTokens tokens(procedure);
  std::array<std::string_view, 7> first{};
  size_t count = 0;
  // Only the first seven tokens matter: d0 takes two operands and d1 six, so the operator must be
  // the third or the seventh token.
  for (auto t = tokens.next(); t && count < 7; t = tokens.next()) first[count++] = *t;
  const bool d0 = count >= 3 && first[2] == "d0";
  const bool d1 = count >= 7 && first[6] == "d1";
  if (!d0 && !d1) return std::nullopt;
  const std::string text(first[0]);
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // The width is the first operand and must parse completely as a finite number. "500 0 d0" gives
  // 500, while 500x or inf give nothing.
  if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace lorvex
