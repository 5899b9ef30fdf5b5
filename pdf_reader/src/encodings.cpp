/*
 * Maps simple-font character codes to Unicode text. simple_font_encoding reads the font's
 * /Encoding entry, which is either a name or a dictionary with /BaseEncoding and /Differences,
 * into a SimpleFontEncoding whose base defaults to Standard, resolving indirect objects through
 * the caller's Resolver. For each byte, a glyph name is taken from the differences first and then
 * from the base encoding's predefined table. glyph_name_to_unicode turns that name into code
 * points using the glyph list or the uniXXXX and uXXXX forms. Bytes or names that can't be mapped
 * add nothing to the output.
 */
#include "pdf_reader/encodings.hpp"
#include "pdf_reader/utf8.hpp"

namespace pdf_reader {

namespace detail {
// Generated tables (glyphlist_data.cpp, encodings_tables.cpp).
size_t glyph_list_lookup(std::string_view name, char32_t* out);
const char* const* encoding_table(int which);
}  // namespace detail

namespace {

constexpr size_t kMaxGlyphListCodePoints = 8;  // the list has at most 4 per name

// Follows one level of reference. It returns null for a reference when no resolver is given, or
// when the resolved object is missing or is itself a reference, so callers treat all of these
// cases as an absent entry.
const PdfObject* deref(const PdfObject* obj, const Resolver& resolve) {
  if (!obj) return nullptr;
  if (!obj->is_reference()) return obj;
  if (!resolve) return nullptr;
  const PdfObject* r = resolve(*obj);
  return r && !r->is_reference() ? r : nullptr;
}

bool is_upper_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

uint32_t hex_digits(std::string_view s) {
  uint32_t v = 0;
  // Callers pass at most six digits that already passed is_upper_hex, so lowercase letters never
  // reach here and the value fits in 32 bits.
  for (char c : s) v = v * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'A' + 10);
  return v;
}

// Rejects the surrogate range D800 to DFFF and anything above 10FFFF.
bool is_scalar(uint32_t cp) { return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF); }

void append_component(std::string_view component, std::u32string& out) {
  if (component.empty()) return;
  char32_t cps[kMaxGlyphListCodePoints];
  // The glyph list is checked first, so a name listed there wins over the numeric forms below.
  if (size_t n = detail::glyph_list_lookup(component, cps)) {
    out.append(cps, n);
    return;
  }
  // For example, "uni00410042" splits into 0x0041 and 0x0042, giving "AB". A non-hex digit or a
  // non-scalar group drops the whole component, because parts is appended only after every group
  // passes.
  if (component.size() >= 7 && component.substr(0, 3) == "uni" && (component.size() - 3) % 4 == 0) {
    std::string_view digits = component.substr(3);
    for (char c : digits)
      if (!is_upper_hex(c)) return;
    std::u32string parts;
    for (size_t i = 0; i < digits.size(); i += 4) {
      uint32_t cp = hex_digits(digits.substr(i, 4));
      if (!is_scalar(cp)) return;
      parts.push_back(static_cast<char32_t>(cp));
    }
    out += parts;
    return;
  }
  // Takes 4 to 6 hex digits after 'u', so "u1F600" gives U+1F600. Any other shape adds nothing.
  if (component.size() >= 5 && component.size() <= 7 && component[0] == 'u') {
    std::string_view digits = component.substr(1);
    for (char c : digits)
      if (!is_upper_hex(c)) return;
    uint32_t cp = hex_digits(digits);
    if (is_scalar(cp)) out.push_back(static_cast<char32_t>(cp));
  }
}

}  // namespace

std::optional<PredefinedEncoding> predefined_encoding_from_name(std::string_view name) {
  if (name == "StandardEncoding") return PredefinedEncoding::Standard;
  if (name == "MacRomanEncoding") return PredefinedEncoding::MacRoman;
  if (name == "WinAnsiEncoding") return PredefinedEncoding::WinAnsi;
  if (name == "MacExpertEncoding") return PredefinedEncoding::MacExpert;
  return std::nullopt;
}

std::string_view predefined_encoding_name(PredefinedEncoding encoding) {
  switch (encoding) {
    case PredefinedEncoding::MacRoman: return "MacRomanEncoding";
    case PredefinedEncoding::WinAnsi: return "WinAnsiEncoding";
    case PredefinedEncoding::MacExpert: return "MacExpertEncoding";
    default: return "StandardEncoding";
  }
}

const char* predefined_glyph_name(PredefinedEncoding encoding, uint8_t code) {
  // The generated table is indexed by the enum's integer value, and glyph_name treats a null entry
  // as an unassigned code.
  return detail::encoding_table(static_cast<int>(encoding))[code];
}

std::u32string glyph_name_to_unicode(std::string_view name) {
  // Everything from the first period is dropped, so "a.sc" maps like "a". The rest is split on
  // underscores, so "f_i" appends "f" and then "i".
  name = name.substr(0, name.find('.'));
  std::u32string out;
  while (!name.empty()) {
    size_t sep = name.find('_');
    append_component(name.substr(0, sep), out);
    if (sep == std::string_view::npos) break;
    name.remove_prefix(sep + 1);
  }
  return out;
}

std::optional<std::string_view> SimpleFontEncoding::glyph_name(uint8_t code) const {
  // An entry from /Differences overrides the base encoding for that code.
  if (differences[code]) return std::string_view(*differences[code]);
  if (base)
    if (const char* n = predefined_glyph_name(*base, code)) return std::string_view(n);
  return std::nullopt;
}

ReaderResult<SimpleFontEncoding> simple_font_encoding(const PdfDictionary& font, const Resolver& resolve) {
  SimpleFontEncoding enc;
  // Standard applies when /Encoding is absent or null, and also under a dictionary that has no
  // /BaseEncoding.
  enc.base = PredefinedEncoding::Standard;
  const PdfObject* e = deref(font.get("Encoding"), resolve);
  if (!e || e->is_null()) return enc;
  if (const PdfName* n = e->as_name()) {
    enc.base = predefined_encoding_from_name(n->bytes);
    if (!enc.base) return make_error(ErrorKind::Decode, "unknown simple-font encoding /" + n->bytes);
    return enc;
  }
  const PdfDictionary* d = e->as_dictionary();
  if (!d) return make_error(ErrorKind::Decode, "invalid /Encoding entry of a simple font");
  if (const PdfObject* b = deref(d->get("BaseEncoding"), resolve); b && !b->is_null()) {
    const PdfName* bn = b->as_name();
    if (!bn) return make_error(ErrorKind::Decode, "invalid /BaseEncoding entry");
    enc.base = predefined_encoding_from_name(bn->bytes);
    if (!enc.base) return make_error(ErrorKind::Decode, "unknown base encoding /" + bn->bytes);
  }
  const PdfObject* diffs = deref(d->get("Differences"), resolve);
  // An integer sets the current code, and each following name is stored at that code, which then
  // advances. So [65 /x /y] maps 65 to x and 66 to y. Names that come before any integer are
  // skipped.
  if (const PdfArray* a = diffs ? diffs->as_array() : nullptr) {
    bool have_code = false;
    int64_t code = 0;
    for (const PdfObject& item : *a) {
      const PdfObject* v = deref(&item, resolve);
      if (!v) continue;
      if (const int64_t* i = v->as_integer()) {
        code = *i;
        have_code = true;
      } else if (const PdfName* gn = v->as_name()) {
        if (!have_code) continue;
        if (code >= 0 && code <= 255) enc.differences[static_cast<size_t>(code)] = gn->bytes;
        // Codes outside 0 to 255 store nothing. The counter stops at 256, so any further names in
        // that run are discarded.
        if (code < 256) ++code;  // past 255 nothing more can be stored
      }
    }
  }
  return enc;
}

ReaderResult<std::u32string> decode_simple_font_text(const PdfDictionary& font, std::string_view bytes,
                                                     const Resolver& resolve) {
  LORVEX_TRY(enc, simple_font_encoding(font, resolve));
  std::u32string out;
  // Each byte is one code. A byte with no glyph name, or with a name that can't be mapped,
  // contributes nothing.
  for (unsigned char b : bytes)
    if (auto name = enc->glyph_name(b)) out += glyph_name_to_unicode(*name);
  return out;
}

std::string utf32_to_utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

}  // namespace pdf_reader
