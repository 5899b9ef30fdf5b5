/*
 * Works out which Unicode mapping checks a validation profile needs, then runs up to three passes
 * over the fonts the inspector recorded: rendered text must have a usable ToUnicode CMap unless an
 * encoding or character collection exception applies, codes of hidden text must not map to
 * reserved values, and private use mappings need enclosing ActualText. Each pass resolves the font
 * dictionary, reads its ToUnicode entry through the CMap cache and judges only the codes content
 * actually showed. Findings go to the summary lists in `s_`. The rendered-mapping pass first
 * buffers its findings in `mappings_`, with exempt Type 3 fonts noted in `named_type3_`, so that
 * it can fill a second list without them.
 */
#include "fonts/unicode_mapping.hpp"

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <memory>
#include <string>

#include "fonts/font_encodings.hpp"
#include "model/object_resolution.hpp"

namespace lorvex {

using pdf_reader::unexpected;

// Mappings are needed for PDF/A-1a, 2a, 2u, 3a and 3u, every PDF/A-4 profile and PDF/UA. Reserved
// values in hidden text matter only for PDF/UA, and the private use check only for PDF/A-2a and
// 3a.
UnicodeMappingNeeds unicode_mapping_needs(ValidationProfile profile) {
  using P = ValidationProfile;
  UnicodeMappingNeeds needs;
  needs.mappings = profile == P::PdfA1a || profile == P::PdfA2a || profile == P::PdfA2u || profile == P::PdfA3a ||
                   profile == P::PdfA3u || is_pdfa_4(profile) || is_pdfua(profile);
  needs.hidden_text_values = is_pdfua(profile);
  needs.private_use = profile == P::PdfA2a || profile == P::PdfA3a;
  return needs;
}

// ---------------------------------------------------------------------------
// ActualText coverage of marked content.

void collect_marked_content_ids(const PdfObject& k, std::vector<int64_t>& ids) {
  // An explicit stack; arrays nested deeper than the reader allows do not
  // occur, and the bound keeps a hand-built value finite too.
  struct Frame {
    const PdfObject* value;
    uint32_t depth;
  };
  // Array items are pushed in reverse so they pop in array order, giving the IDs depth-first in
  // document order. For example, K = [3, [4, 5], <</MCID 7>>] gives 3, 4, 5, 7.
  std::vector<Frame> stack{{&k, 0}};
  while (!stack.empty()) {
    const Frame f = stack.back();
    stack.pop_back();
    if (const auto* i = f.value->as_integer()) {
      ids.push_back(*i);
    } else if (const PdfArray* a = f.value->as_array()) {
      // An array at depth 512 or deeper is dropped whole, along with everything inside it.
      if (f.depth >= 512) continue;
      for (size_t i = a->size(); i-- > 0;) stack.push_back({&(*a)[i], f.depth + 1});
    } else if (const PdfDictionary* d = f.value->as_dictionary()) {
      // A dictionary child gives only its own MCID; its own /K is not followed.
      if (const PdfObject* mcid = d->get("MCID"))
        if (const auto* i = mcid->as_integer()) ids.push_back(*i);
    }
  }
}

// Scans every object of the document, not just those reachable from a structure tree. An element
// counts only if its ActualText is a string, its /Pg is a reference and it has a /K; each MCID it
// yields is keyed by that page.
McidCoverage actual_text_mcid_coverage(const SourceDocument& document) {
  McidCoverage coverage;
  std::vector<int64_t> ids;
  for (const auto& [id, object] : document.objects()) {
    const PdfDictionary* dict = object.as_dictionary();
    if (dict == nullptr) continue;
    const PdfObject* type = dict->get("Type");
    if (type == nullptr || !type->is_name("StructElem")) continue;
    const PdfObject* actual = dict->get("ActualText");
    if (actual == nullptr || actual->as_string() == nullptr) continue;
    const PdfObject* page = dict->get("Pg");
    const PdfObjectId* page_id = page ? page->as_reference() : nullptr;
    if (page_id == nullptr) continue;
    const PdfObject* k = dict->get("K");
    if (k == nullptr) continue;
    // One buffer is reused for every element, so it must be emptied before each collection.
    ids.clear();
    collect_marked_content_ids(*k, ids);
    for (int64_t mcid : ids) coverage.emplace(*page_id, mcid);
  }
  return coverage;
}

// ---------------------------------------------------------------------------
// The passes.

namespace {

constexpr std::string_view kReservedValue = "has a ToUnicode CMap value of U+0000, U+FEFF, or U+FFFE";

// For simple fonts this uses the byte set of visible shows. For Type0 fonts it needs a run that
// was both visible and non-empty.
bool shows_visibly(const RenderedFont& font) {
  if (font.content == nullptr) return false;
  if (font.subtype != "Type0") return font.content->visible_bytes.any();
  for (const FontTextRun& run : font.content->runs)
    if (run.visible && run.bytes && !run.bytes->empty()) return true;
  return false;
}

// Same as shows_visibly, but counts any shown byte or run whatever its visibility.
bool shows_anything(const RenderedFont& font) {
  if (font.content == nullptr) return false;
  if (font.subtype != "Type0") return font.content->shown_bytes.any();
  for (const FontTextRun& run : font.content->runs)
    if (run.bytes && !run.bytes->empty()) return true;
  return false;
}

// Hands out a one-byte code as a view into the static 256-byte table, so testing a simple font's
// codes never allocates; the view lives as long as the program.
std::string_view one_byte(const std::string& storage, unsigned b) { return std::string_view(storage).substr(b, 1); }

// Byte i of the table holds the value i, which lets one_byte slice out any single-byte code.
const std::string& all_bytes() {
  static const std::string bytes = [] {
    std::string s(256, '\0');
    for (int i = 0; i < 256; ++i) s[i] = static_cast<char>(i);
    return s;
  }();
  return bytes;
}

}  // namespace

// Prefixes the message with the font's description, and keeps the object ID for the finding.
RuleFailure UnicodeMappingChecks::font_failure(const RenderedFont& font, std::string_view message) const {
  return RuleFailure{*font.description + " " + std::string(message), font.object_id};
}

void UnicodeMappingChecks::invalid_unicode_mapping(const RenderedFont& font, std::string_view message,
                                                   bool named_type3) {
  RuleFailure f = font_failure(font, message);
  // The (ID, description) pair is recorded so the final flush can leave this finding out of the
  // list that excludes named Type 3 fonts.
  if (named_type3) named_type3_.emplace(f.object_id, f.description);
  mappings_.push_back(std::move(f));
}

// A null entry stays null, and so does an entry that resolves to nothing or to something other
// than a dictionary. Only resolution errors propagate.
PdfResult<const PdfDictionary*> UnicodeMappingChecks::dictionary_of(const PdfObject* value) {
  if (value == nullptr) return static_cast<const PdfDictionary*>(nullptr);
  LORVEX_TRY(resolved, resolve_optional(source_, *value, depth_));
  return *resolved ? (*resolved)->as_dictionary() : nullptr;
}

// The state stays Absent when there is no entry. Otherwise it becomes Unresolved, NotStream,
// Malformed (the cache gave no CMap) or Parsed.
PdfResult<UnicodeMappingChecks::ToUnicode> UnicodeMappingChecks::to_unicode(const PdfDictionary& font) {
  ToUnicode out;
  const PdfObject* entry = font.get("ToUnicode");
  if (entry == nullptr) return out;
  LORVEX_TRY(resolved, resolve_optional(source_, *entry, depth_));
  if (*resolved == nullptr) {
    out.state = ToUnicode::State::Unresolved;
    return out;
  }
  const PdfStream* stream = (*resolved)->as_stream();
  if (stream == nullptr) {
    out.state = ToUnicode::State::NotStream;
    return out;
  }
  LORVEX_TRY(cmap, cmaps_.unicode_cmap(*entry, *stream));
  out.cmap = *cmap;
  out.state = out.cmap ? ToUnicode::State::Parsed : ToUnicode::State::Malformed;
  return out;
}

// Stops at the first code for which `test` holds. Simple fonts test each shown byte from 0 to 255.
// Type0 fonts split each run into codes with the font's CMap decoder, and a run that fails to
// decode is skipped rather than treated as failing.
PdfResult<bool> UnicodeMappingChecks::any_shown_code(const RenderedFont& font, const PdfDictionary& dictionary,
                                                     const std::function<bool(std::string_view)>& test) {
  if (font.content == nullptr) return false;
  if (font.subtype != "Type0") {
    const std::string& bytes = all_bytes();
    for (unsigned b = 0; b < 256; ++b)
      if (font.content->shown_bytes.test(b) && test(one_byte(bytes, b))) return true;
    return false;
  }
  LORVEX_TRY(decoder, cmaps_.decoder(dictionary));
  std::vector<std::string_view> codes;
  for (const FontTextRun& run : font.content->runs) {
    if (!run.bytes || !(*decoder)->codes_into(*run.bytes, codes)) continue;
    for (std::string_view code : codes)
      if (test(code)) return true;
  }
  return false;
}

PdfResult<bool> UnicodeMappingChecks::unicode_mapping_exception(const RenderedFont& font,
                                                                const PdfDictionary& dictionary) {
  const std::string_view subtype = font.subtype;
  if (subtype == "Type1" || subtype == "MMType1" || subtype == "Type3" || subtype == "TrueType") {
    LORVEX_TRY(encoding_of, programs_.encoding(dictionary));
    const SimpleFontEncoding* encoding = *encoding_of;
    // A simple font whose encoding names a base other than Standard and adds no differences is
    // exempt, whatever its subtype.
    if (encoding->base && *encoding->base != PredefinedEncoding::Standard && !encoding->has_differences())
      return true;
    // Past this point, only Type 1 and MMType1 fonts can still earn an exception.
    if (subtype == "Type3" || subtype == "TrueType") return false;
    // Type 1: every glyph name from the Latin character set or the Symbol
    // font's, each name from either.
    auto named = [](std::string_view n) { return is_latin_glyph_name(n) || is_symbol_glyph_name(n); };
    LORVEX_TRY(descriptor, dictionary_of(dictionary.get("FontDescriptor")));
    if (*descriptor != nullptr) {
      if (const PdfObject* entry = (*descriptor)->get("CharSet")) {
        LORVEX_TRY(charset, resolve_optional(source_, *entry, depth_));
        if (*charset && (*charset)->as_string()) {
          const std::vector<std::string_view>& names = programs_.charset_names((*charset)->as_string()->bytes);
          // An empty CharSet never earns the exception, since all_of would otherwise hold for zero
          // names.
          if (!names.empty() && std::all_of(names.begin(), names.end(), named)) return true;
        }
      }
    }
    // The glyph name of every shown byte: the font's encoding, else the
    // embedded program's own.
    Type1Program* program = nullptr;
    // The embedded program is read at most once, and only when some visible byte has no name in
    // the font's encoding; a missing FontFile is not retried.
    bool program_read = false;
    bool any = false;
    if (font.content == nullptr) return false;
    for (unsigned b = 0; b < 256; ++b) {
      if (!font.content->visible_bytes.test(b)) continue;
      std::optional<std::string_view> name = encoding->glyph_name(static_cast<uint8_t>(b));
      if (!name && *descriptor != nullptr) {
        if (!program_read) {
          program_read = true;
          LORVEX_TRY(stream, programs_.stream_entry(**descriptor, "FontFile"));
          if (*stream) {
            LORVEX_TRY(parsed, programs_.type1_program(**stream));
            program = *parsed;
          }
        }
        if (program != nullptr) name = program->encoding().glyph_name(static_cast<uint8_t>(b));
      }
      if (!name) continue;
      if (!named(*name)) return false;
      any = true;
    }
    // A Type 1 font none of whose visible bytes has a glyph name is not exempt.
    return any;
  }
  if (subtype == "Type0") {
    const PdfObject* descendants = dictionary.get("DescendantFonts");
    if (descendants == nullptr) return false;
    LORVEX_TRY(array, resolve_optional(source_, *descendants, depth_));
    const PdfArray* list = *array ? (*array)->as_array() : nullptr;
    if (list == nullptr || list->empty()) return false;
    LORVEX_TRY(descendant, dictionary_of(&list->front()));
    if (*descendant == nullptr) return false;
    LORVEX_TRY(info, cid_system_info(source_, **descendant, depth_));
    // Only the first descendant is looked at. The font is exempt when that descendant declares the
    // Adobe registry with the GB1, CNS1, Japan1 or Korea1 ordering.
    if (!*info || (*info)->registry != "Adobe") return false;
    const std::string& o = (*info)->ordering;
    return o == "GB1" || o == "CNS1" || o == "Japan1" || o == "Korea1";
  }
  return false;
}

PdfResult<void> UnicodeMappingChecks::inspect_rendered_unicode_mappings(const std::vector<RenderedFont>& fonts) {
  std::vector<std::string_view> codes;
  // Allocated for the first Type0 font and reused after that. Two-byte codes use slot high<<8|low,
  // and one-byte codes use 65536 plus the byte. For example, bytes 0x01 0x20 use slot 288, and a
  // single byte 0x41 uses slot 65601. Longer codes are always looked up.
  std::unique_ptr<std::bitset<65536 + 256>> usable_codes;
  for (const RenderedFont& font : fonts) {
    if (!font.visible || !shows_visibly(font)) continue;
    LORVEX_TRY(dict, dictionary_of(font.object));
    if (*dict == nullptr) continue;
    const PdfDictionary& dictionary = **dict;
    LORVEX_TRY(exception, unicode_mapping_exception(font, dictionary));
    if (*exception) continue;
    LORVEX_TRY(to_unicode_entry, to_unicode(dictionary));
    const ToUnicode& tu = *to_unicode_entry;
    switch (tu.state) {
      case ToUnicode::State::Absent: {
        // A Type 3 font with differences whose shown glyphs all have Adobe
        // glyph names (a standard encoding name or a symbol name) is told
        // apart: some profiles let it go without a ToUnicode CMap.
        bool exempt = false;
        if (font.subtype == "Type3") {
          LORVEX_TRY(encoding_dictionary, dictionary_of(dictionary.get("Encoding")));
          if (*encoding_dictionary != nullptr && (*encoding_dictionary)->contains("Differences")) {
            LORVEX_TRY(encoding_of, programs_.encoding(dictionary));
            const SimpleFontEncoding* encoding = *encoding_of;
            // Exemption starts true and is cleared by any visible byte without an Adobe glyph
            // name. With no visible bytes it stays true. An exempt font still gets the finding in
            // the full list.
            exempt = true;
            for (unsigned b = 0; b < 256 && exempt; ++b) {
              if (!font.content->visible_bytes.test(b)) continue;
              const auto name = encoding->glyph_name(static_cast<uint8_t>(b));
              exempt = name && is_adobe_glyph_name(*name);
            }
          }
        }
        invalid_unicode_mapping(font, "does not define a ToUnicode CMap for rendered text", exempt);
        continue;
      }
      case ToUnicode::State::Unresolved:
        invalid_unicode_mapping(font, "has an unresolved ToUnicode entry", false);
        continue;
      case ToUnicode::State::NotStream:
        invalid_unicode_mapping(font, "has a ToUnicode entry that is not a CMap stream", false);
        continue;
      case ToUnicode::State::Malformed:
        invalid_unicode_mapping(font, "has a malformed ToUnicode CMap", false);
        continue;
      case ToUnicode::State::Parsed:
        break;
    }
    const UnicodeCmap& cmap = *tu.cmap;
    // The values of the codes the font shows (none is reserved when no
    // destination is).
    bool reserved = false;
    // Searching the shown codes is skipped when no destination in the CMap is reserved.
    if (cmap.has_reserved_values()) {
      LORVEX_TRY(any, any_shown_code(font, dictionary, [&](std::string_view c) { return cmap.maps_reserved(c); }));
      reserved = *any;
    }
    if (reserved) s_.reserved_unicode_values.push(font_failure(font, kReservedValue));
    // The rendered codes.
    bool unusable = false;
    if (font.subtype == "Type0") {
      LORVEX_TRY(decoder, cmaps_.decoder(dictionary));
      // Becomes false when a visible run fails to decode. The font then gets no unusable-code
      // finding, though any reserved-value finding already pushed stays.
      bool cut = true;
      // Codes of one or two bytes already found usable are not looked up again.
      if (!usable_codes) usable_codes = std::make_unique<std::bitset<65536 + 256>>();
      // Usable codes are remembered per font, because each font has its own CMap.
      usable_codes->reset();
      for (const FontTextRun& run : font.content->runs) {
        if (!run.visible || !run.bytes) continue;
        if (!(*decoder)->codes_into(*run.bytes, codes)) {
          cut = false;
          break;
        }
        for (std::string_view code : codes) {
          size_t slot = SIZE_MAX;
          if (code.size() == 2)
            slot = size_t{static_cast<uint8_t>(code[0])} << 8 | static_cast<uint8_t>(code[1]);
          else if (code.size() == 1)
            slot = 65536 + static_cast<uint8_t>(code[0]);
          if (slot != SIZE_MAX && usable_codes->test(slot)) continue;
          if (!cmap.maps_usable(code)) {
            unusable = true;
            break;
          }
          if (slot != SIZE_MAX) usable_codes->set(slot);
        }
        if (unusable) break;
      }
      if (!cut) continue;  // no codes for this font
    } else {
      const std::string& bytes = all_bytes();
      // Stops at the first visible byte the CMap does not map to a usable value.
      for (unsigned b = 0; b < 256 && !unusable; ++b)
        if (font.content->visible_bytes.test(b) && !cmap.maps_usable(one_byte(bytes, b))) unusable = true;
    }
    if (unusable)
      invalid_unicode_mapping(font, "has rendered character codes missing from or invalid in its ToUnicode CMap",
                              false);
  }
  // Every buffered finding goes to the full list, and all except the exempt Type 3 fonts go to the
  // second list.
  for (const RuleFailure& f : mappings_) {
    s_.invalid_unicode_mappings.push(f);
    if (!named_type3_.contains({f.object_id, f.description})) s_.invalid_unicode_mappings_except_named_type3.push(f);
  }
  return {};
}

PdfResult<void> UnicodeMappingChecks::inspect_unicode_values(const std::vector<RenderedFont>& fonts) {
  for (const RenderedFont& font : fonts) {
    // Fonts the rendered-mapping pass would judge are skipped. What is left is text that was shown
    // but not visibly, such as text whose font is not visible or runs that are all hidden.
    if (font.visible && shows_visibly(font)) continue;
    if (!shows_anything(font)) continue;  // only shown codes are judged
    LORVEX_TRY(dict, dictionary_of(font.object));
    if (*dict == nullptr) continue;
    LORVEX_TRY(tu, to_unicode(**dict));
    if (tu->state != ToUnicode::State::Parsed) continue;
    const UnicodeCmap& cmap = *tu->cmap;
    if (!cmap.has_reserved_values()) continue;
    LORVEX_TRY(reserved, any_shown_code(font, **dict, [&](std::string_view c) { return cmap.maps_reserved(c); }));
    if (*reserved) s_.reserved_unicode_values_of_hidden_text.push(font_failure(font, kReservedValue));
  }
  return {};
}

PdfResult<void> UnicodeMappingChecks::inspect_unicode_pua_actual_text(const std::vector<RenderedFont>& fonts) {
  static constexpr std::string_view kMessage =
      "maps rendered text to the Unicode Private Use Area without enclosing /ActualText";
  // A run with no page or no marked-content ID is never covered. The coverage map is built from
  // the document once, the first time it is needed.
  auto covered = [&](const std::optional<PdfObjectId>& page, const std::optional<int64_t>& mcid) {
    if (!page || !mcid) return false;
    if (!coverage_) coverage_ = actual_text_mcid_coverage(source_);
    return coverage_->contains({*page, *mcid});
  };
  std::vector<std::string_view> codes;
  for (const RenderedFont& font : fonts) {
    if (!shows_anything(font)) continue;
    LORVEX_TRY(dict, dictionary_of(font.object));
    if (*dict == nullptr) continue;
    LORVEX_TRY(tu, to_unicode(**dict));
    if (tu->state != ToUnicode::State::Parsed) continue;
    const UnicodeCmap& cmap = *tu->cmap;
    if (!cmap.has_private_use_values()) continue;  // no code maps into a private use area
    bool found = false;
    if (font.subtype == "Type0") {
      LORVEX_TRY(decoder, cmaps_.decoder(**dict));
      for (const FontTextRun& run : font.content->runs) {
        // Only runs that were marked as lacking ActualText are judged, and of those, only runs no
        // structure element covers by page and MCID.
        if (!run.without_actual_text || !run.bytes) continue;
        if (covered(run.page_object_id, run.marked_content_id)) continue;
        // A run that does not decode is skipped, so it cannot raise the finding.
        if (!(*decoder)->codes_into(*run.bytes, codes)) continue;
        found = std::any_of(codes.begin(), codes.end(), [&](std::string_view c) { return cmap.maps_pua(c); });
        if (found) break;
      }
    } else {
      // Private use bytes outside marked content always count. Marked ones count only when no
      // structure element's ActualText covers their page and MCID.
      ByteSet bytes = font.content->private_use_bytes;
      for (const auto& [pair, set] : font.content->marked_private_use_bytes)
        if (!covered(pair.first, pair.second)) bytes |= set;
      const std::string& storage = all_bytes();
      for (unsigned b = 0; b < 256 && !found; ++b) found = bytes.test(b) && cmap.maps_pua(one_byte(storage, b));
    }
    if (found) s_.unicode_pua_without_actual_text.push(font_failure(font, kMessage));
  }
  return {};
}

// The passes run in this order, and the first error returns at once, skipping the passes after it.
PdfResult<void> UnicodeMappingChecks::inspect(const std::vector<RenderedFont>& fonts,
                                              const UnicodeMappingNeeds& needs) {
  if (needs.mappings) {
    auto r = inspect_rendered_unicode_mappings(fonts);
    if (!r) return r;
  }
  if (needs.hidden_text_values) {
    auto r = inspect_unicode_values(fonts);
    if (!r) return r;
  }
  if (needs.private_use) {
    auto r = inspect_unicode_pua_actual_text(fonts);
    if (!r) return r;
  }
  return {};
}

}  // namespace lorvex
