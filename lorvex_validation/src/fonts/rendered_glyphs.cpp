/*
 * Compares the text a document shows through each font with the font's embedded program and
 * dictionary. It reports .notdef uses, glyphs the program lacks, advances that disagree with
 * /Widths, /W or /DW, and /CharSet or /CIDSet entries that omit program glyphs into
 * FontEmbeddingSummary lists. RenderedGlyphChecks forwards to an Impl whose per-stream caches and
 * counts persist across calls. inspect_glyphs runs the .notdef scan, then the TrueType, Type1,
 * Type3, Type1C and Type0 passes in that order, and flushes the .notdef and missing-glyph findings
 * at the end. inspect_subset_sets does /CharSet and then two /CIDSet rounds.
 */
#include "fonts/rendered_glyphs.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <unordered_map>

#include "fonts/cmaps.hpp"
#include "fonts/font_encodings.hpp"

namespace lorvex {

using pdf_reader::unexpected;

// Bits are read most significant first: CID 10 sits in byte 1 at shift 7 - 2 = 5, mask 0x20. A CID
// past the end of the set counts as absent.
bool cid_set_contains(std::string_view cidset, uint32_t cid) {
  const uint64_t index = cid / 8;
  if (index >= cidset.size()) return false;
  return (static_cast<uint8_t>(cidset[index]) >> (7 - cid % 8) & 1) != 0;
}

// An absent or null entry, or one that is neither the name Identity nor a stream stream_entry can
// find, returns the map default-constructed. A stream becomes a Table over its decoded bytes.
PdfResult<CidToGidMap> resolve_cid_to_gid_map(FontPrograms& programs, const PdfDictionary& cidfont) {
  CidToGidMap map;
  const PdfObject* entry = cidfont.get("CIDToGIDMap");
  if (entry == nullptr) return map;
  const ValidationState& state = programs.state();
  LORVEX_TRY(resolved, resolve_optional(state.document(), *entry, state.limits().max_reference_depth));
  if (*resolved == nullptr) return map;
  if ((*resolved)->is_name("Identity")) {
    map.kind = CidToGidMap::Kind::Identity;
    return map;
  }
  LORVEX_TRY(stream, programs.stream_entry(cidfont, "CIDToGIDMap"));
  if (!*stream) return map;
  LORVEX_TRY(bytes, programs.font_stream_bytes(**stream));
  map.kind = CidToGidMap::Kind::Table;
  map.table_view = *bytes;
  return map;
}

// Calls test on each CID the program defines, stopping at the first false; CID 0 is never tested.
bool ProgramCids::all_of(const std::function<bool(uint32_t)>& test) const {
  auto present = [this](uint32_t gid) { return !outlines || outlines->has_outline(gid); };
  switch (kind) {
    case Kind::Range: {
      // CIDs equal GIDs here: glyph_count 5 tests CIDs 1 to 4, and the cap keeps CIDs below 65536.
      // When outlines is set, glyphs has_outline rejects are skipped.
      const uint32_t end = std::min<uint32_t>(glyph_count, 65536);
      for (uint32_t cid = 1; cid < end; ++cid)
        if (present(cid) && !test(cid)) return false;
      return true;
    }
    case Kind::Table:
      // Two big-endian bytes per CID counting from CID 0, so an 8-byte table is read for CIDs 1 to
      // 3. A GID of 0, one not below glyph_count, or one without an outline leaves its CID
      // untested.
      for (uint64_t cid = 1; cid <= 0xFFFF && 2 * cid + 2 <= table.size(); ++cid) {
        const uint32_t gid = static_cast<uint32_t>(static_cast<uint8_t>(table[2 * cid]) << 8 |
                                                   static_cast<uint8_t>(table[2 * cid + 1]));
        if (gid != 0 && gid < glyph_count && present(gid) && !test(static_cast<uint32_t>(cid))) return false;
      }
      return true;
    case Kind::Cff:
      // The CID-keyed program's own CID-to-glyph pairs; every non-zero CID is tested, with no
      // outline check.
      for (const auto& [cid, gid] : cff->cid_glyphs())
        if (cid != 0 && !test(cid)) return false;
      return true;
  }
  return true;
}

namespace {

// References are followed up to the configured depth; a null target or a non-dictionary gives
// nullptr, not an error.
PdfResult<const PdfDictionary*> dictionary_of(const ValidationState& state, const PdfObject& value) {
  LORVEX_TRY(resolved, resolve_optional(state.document(), value, state.limits().max_reference_depth));
  return *resolved ? (*resolved)->as_dictionary() : nullptr;
}

PdfResult<const PdfDictionary*> descriptor_of(const ValidationState& state, const PdfDictionary& font) {
  const PdfObject* entry = font.get("FontDescriptor");
  if (entry == nullptr) return static_cast<const PdfDictionary*>(nullptr);
  return dictionary_of(state, *entry);
}

// The first /DescendantFonts element when it resolves to a dictionary.
PdfResult<const PdfDictionary*> first_descendant_dictionary(const ValidationState& state, const PdfDictionary& type0) {
  const PdfObject* entry = type0.get("DescendantFonts");
  if (entry == nullptr) return static_cast<const PdfDictionary*>(nullptr);
  LORVEX_TRY(resolved, resolve_optional(state.document(), *entry, state.limits().max_reference_depth));
  const PdfArray* array = *resolved ? (*resolved)->as_array() : nullptr;
  // A non-array or empty /DescendantFonts gives nullptr.
  if (array == nullptr || array->empty()) return static_cast<const PdfDictionary*>(nullptr);
  return dictionary_of(state, array->front());
}

// Cache key for a font stream. A numbered stream sets the top bit, puts its object number from bit
// 16 up and its generation in the low bits: object 12 generation 0 gives 2^63 + 786432. A direct
// stream is keyed by its address. Two references to one numbered object share cache entries.
uint64_t stream_key(FontStreamRef ref) {
  if (ref.id) return (uint64_t{1} << 63) | (uint64_t{ref.id->object_number} << 16) | ref.id->generation;
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(ref.stream));
}

// Three decimals, so 500 prints as "500.000".
std::string width_text(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.3f", value);
  return buffer;
}

// A tolerance of one unit: 500 against 501 passes, 500 against 501.5 is reported.
bool widths_differ(double program, double dictionary) { return std::fabs(program - dictionary) > 1.0; }

// /FirstChar and /Widths of a simple font, read once per font.
struct SimpleWidths {
  std::optional<int64_t> first_char;
  const PdfArray* widths = nullptr;

  // The /Widths element of `byte`, when FirstChar <= byte and the index lies
  // inside the array; compared in 64 bits without overflow.
  const PdfObject* element(uint8_t byte) const {
    if (!first_char || widths == nullptr || *first_char > int64_t{byte}) return nullptr;
    const uint64_t index = uint64_t{byte} - static_cast<uint64_t>(*first_char);
    if (index >= widths->size()) return nullptr;
    return &(*widths)[index];
  }
};

// When resolved_integer gives no /FirstChar, or /Widths is absent or not an array, element()
// returns nullptr for every byte. With FirstChar 32, byte 65 reads /Widths[33].
PdfResult<SimpleWidths> simple_widths(const ValidationState& state, const PdfDictionary& font) {
  SimpleWidths out;
  const uint64_t depth = state.limits().max_reference_depth;
  LORVEX_TRY(first, resolved_integer(state.document(), font, "FirstChar", depth));
  out.first_char = *first;
  if (const PdfObject* widths = font.get("Widths")) {
    LORVEX_TRY(array, resolve_optional(state.document(), *widths, depth));
    out.widths = *array ? (*array)->as_array() : nullptr;
  }
  return out;
}

// A null pointer, a null target or a non-number gives no value; only resolution errors propagate.
PdfResult<std::optional<double>> number_of(const ValidationState& state, const PdfObject* value) {
  if (value == nullptr) return std::optional<double>();
  LORVEX_TRY(resolved, resolve_optional(state.document(), *value, state.limits().max_reference_depth));
  double number = 0;
  if (*resolved == nullptr || !(*resolved)->as_number(number)) return std::optional<double>();
  return std::optional<double>(number);
}

// A shared empty set, so the references returned for fonts without content stay valid.
const ByteSet kNoBytes;

const ByteSet& visible_bytes(const RenderedFont& font) {
  return font.content ? font.content->visible_bytes : kNoBytes;
}
const ByteSet& all_shown_bytes(const RenderedFont& font) {
  return font.content ? font.content->shown_bytes : kNoBytes;
}
// A visible run that shows no bytes does not count.
bool has_visible_runs(const RenderedFont& font) {
  if (!font.content) return false;
  for (const FontTextRun& run : font.content->runs)
    if (run.visible && !run.shown_bytes().empty()) return true;
  return false;
}

// Type3 counts as simple here; is_type1 covers only Type1 and MMType1.
bool is_simple(std::string_view subtype) {
  return subtype == "Type1" || subtype == "MMType1" || subtype == "TrueType" || subtype == "Type3";
}
bool is_type1(std::string_view subtype) { return subtype == "Type1" || subtype == "MMType1"; }


}  // namespace

// The CIDs a descendant's embedded program defines, for /CIDSet checks. CIDFontType0 needs a
// FontFile3 of Subtype CIDFontType0C. CIDFontType2 needs a FontFile2 TrueType program that reports
// a glyph count. Anything else, or a step that finds nothing, gives no value rather than an error.
PdfResult<std::optional<ProgramCids>> cid_font_program_cids(FontPrograms& programs, const PdfDictionary& cidfont,
                                                            std::string_view subtype) {
  const ValidationState& state = programs.state();
  LORVEX_TRY(descriptor, descriptor_of(state, cidfont));
  if (*descriptor == nullptr) return std::optional<ProgramCids>();
  if (subtype == "CIDFontType0") {
    LORVEX_TRY(stream, programs.stream_entry(**descriptor, "FontFile3"));
    if (!*stream) return std::optional<ProgramCids>();
    LORVEX_TRY(file_subtype, resolved_name(state.document(), (*stream)->stream->dict, "Subtype",
                                           state.limits().max_reference_depth));
    if (*file_subtype != std::optional<std::string_view>("CIDFontType0C")) return std::optional<ProgramCids>();
    LORVEX_TRY(parsed, programs.cff_program(**stream));
    if (*parsed == nullptr) return std::optional<ProgramCids>();
    ProgramCids cids;
    // A CID-keyed CFF keeps its own CID-to-glyph pairs. Any other CFF gives only glyph_count and
    // leaves kind as default-constructed.
    if ((*parsed)->cid_keyed) {
      cids.kind = ProgramCids::Kind::Cff;
      cids.cff = *parsed;
    } else {
      cids.glyph_count = (*parsed)->glyph_count();  // its CIDs are its glyph indexes
    }
    return std::optional<ProgramCids>(cids);
  }
  if (subtype != "CIDFontType2") return std::optional<ProgramCids>();
  LORVEX_TRY(stream, programs.stream_entry(**descriptor, "FontFile2"));
  if (!*stream) return std::optional<ProgramCids>();
  LORVEX_TRY(bytes, programs.font_stream_bytes(**stream));
  auto font = RawTrueType::parse(*bytes);
  if (!font || !font->glyph_count) return std::optional<ProgramCids>();
  LORVEX_TRY(map, resolve_cid_to_gid_map(programs, cidfont));
  ProgramCids cids;
  cids.glyph_count = *font->glyph_count;
  // With outlines set, Range and Table skip glyph indexes that have no outline.
  cids.outlines = TrueTypeOutlines::of(*font);
  switch (map->kind) {
    case CidToGidMap::Kind::Identity: cids.kind = ProgramCids::Kind::Range; break;
    case CidToGidMap::Kind::Table:
      cids.kind = ProgramCids::Kind::Table;
      cids.table = map->table_bytes();
      break;
    // Without a usable /CIDToGIDMap the program's CIDs are unknown.
    case CidToGidMap::Kind::Unavailable: return std::optional<ProgramCids>();
  }
  return std::optional<ProgramCids>(cids);
}

// ---------------------------------------------------------------------------
// The passes.

struct RenderedGlyphChecks::Impl {
  Impl(FontPrograms& p, CmapCache& c, FontEmbeddingSummary& s,
       const std::unordered_map<const PdfStream*, Type3GlyphMeasure>* measured)
      : programs(p), cmaps(c), state(p.state()), source(p.state().document()),
        depth(p.state().limits().max_reference_depth), summary(s), type3_measured(measured) {}

  FontPrograms& programs;
  CmapCache& cmaps;
  const ValidationState& state;
  const SourceDocument& source;
  uint64_t depth;
  FontEmbeddingSummary& summary;
  // May be null; then every Type3 width is found by reading the glyph stream itself.
  const std::unordered_map<const PdfStream*, Type3GlyphMeasure>* type3_measured;

  // Per stream, for the whole inspection.
  std::unordered_map<uint64_t, std::optional<TrueTypeGlyphs>> truetype;
  // In these caches an empty optional records a stream that did not parse or gave no width, so it
  // is neither parsed nor counted again.
  std::unordered_map<uint64_t, std::optional<CffCidWidths>> cff_cid_widths;
  std::unordered_map<uint64_t, std::optional<double>> type3_widths;
  // Per (descendant, CIDSet) pair: every program CID is in the set.
  std::map<std::pair<uint64_t, uint64_t>, bool> cidset_verdicts;
  // Running totals of programs parsed and streams decoded, reported by counts().
  Counts counts;
  // The .notdef findings, sorted and freed of repeats after the simple-font
  // passes (the later passes append) before they reach the summary.
  std::vector<RuleFailure> rendered_notdef;
  std::vector<RuleFailure> shown_notdef_codes;
  // The least of the missing-glyph findings of both kinds, in the order of
  // the summary's `missing_glyphs`, their number and whether all are equal.
  std::optional<RuleFailure> least_missing;
  size_t missing_count = 0;
  bool missing_uniform = true;

  // The font's description, then the message, tagged with the font's object id.
  RuleFailure font_failure(const RenderedFont& font, std::string_view message) const {
    return RuleFailure{*font.description + " " + std::string(message), font.object_id};
  }

  // Every finding goes to list. least_missing keeps the smallest by object id, with an absent id
  // ordered first, then by description: ids 12 then 7 leave the finding for 7. missing_uniform
  // turns false once any finding differs from the current least.
  void missing_glyph(FindingList& list, RuleFailure finding) {
    ++missing_count;
    if (!least_missing) {
      least_missing = finding;
    } else if (finding != *least_missing) {
      missing_uniform = false;
      const auto& a = finding.object_id;
      const auto& b = least_missing->object_id;
      const bool less = a != b ? !a || (b && *a < *b) : finding.description < least_missing->description;
      if (less) least_missing = finding;
    }
    list.push(std::move(finding));
  }

  // Tries FontFile, FontFile2 and FontFile3 in that order and is true at the first that
  // valid_font_program accepts. No descriptor means not embedded.
  PdfResult<bool> embedded(const PdfDictionary& font) {
    LORVEX_TRY(descriptor, descriptor_of(state, font));
    if (*descriptor == nullptr) return false;
    for (std::string_view key : {"FontFile", "FontFile2", "FontFile3"}) {
      LORVEX_TRY(stream, programs.stream_entry(**descriptor, key));
      if (!*stream) continue;
      LORVEX_TRY(valid, programs.valid_font_program(key, **stream));
      if (*valid) return true;
    }
    return false;
  }

  // Each distinct stream is parsed and counted once. The returned pointer stays valid because
  // unordered_map keeps element addresses across later insertions; nullptr means the program did
  // not parse.
  PdfResult<TrueTypeGlyphs*> truetype_program(FontStreamRef ref) {
    const uint64_t key = stream_key(ref);
    auto it = truetype.find(key);
    if (it == truetype.end()) {
      LORVEX_TRY(bytes, programs.font_stream_bytes(ref));
      std::optional<TrueTypeGlyphs> glyphs;
      if (auto font = RawTrueType::parse(*bytes)) glyphs.emplace(*font);
      ++counts.truetype_programs;
      it = truetype.emplace(key, std::move(glyphs)).first;
    }
    return it->second ? &*it->second : nullptr;
  }

  // The result is cached per stream, an empty one included. A measurement from content execution
  // is found by stream address. Otherwise the stream is decoded here, and only then is
  // type3_decodes raised.
  PdfResult<std::optional<double>> type3_width(FontStreamRef ref) {
    const uint64_t key = stream_key(ref);
    if (auto it = type3_widths.find(key); it != type3_widths.end()) return it->second;
    std::optional<double> width;
    const Type3GlyphMeasure* measure = nullptr;
    if (type3_measured)
      if (auto m = type3_measured->find(ref.stream); m != type3_measured->end()) measure = &m->second;
    if (measure) {
      // Content execution decoded it: counted as a decode here would be.
      LORVEX_TRY(counted, programs.count_decoded_elsewhere(ref, measure->length));
      width = measure->width;
    } else {
      // Only its first tokens count: its decoded bytes are visited, not kept
      // for the validation.
      auto visited =
          programs.visit_font_stream(ref, [&](std::string_view bytes) { width = type3_charproc_width(bytes); });
      if (!visited) return unexpected(std::move(visited).error());
      ++counts.type3_decodes;
    }
    // Raised once per distinct glyph stream, however its width was found.
    ++counts.type3_procedures;
    type3_widths.emplace(key, width);
    return width;
  }

  PdfResult<void> notdef_passes(const std::vector<RenderedFont>& fonts);
  PdfResult<void> truetype_pass(const RenderedFont& font, const PdfDictionary& dict);
  PdfResult<void> type1_pass(const RenderedFont& font, const PdfDictionary& dict);
  PdfResult<void> type3_pass(const RenderedFont& font, const PdfDictionary& dict);
  PdfResult<void> cff_type1_pass(const RenderedFont& font, const PdfDictionary& dict);
  PdfResult<void> cidfont_pass(const RenderedFont& font, const PdfDictionary& dict);
  PdfResult<void> truetype_cidfont(const RenderedFont& font, const PdfDictionary& descendant,
                                   const std::set<uint32_t>& cids);
  PdfResult<void> cff_cidfont(const RenderedFont& font, const PdfDictionary& descendant,
                              const std::set<uint32_t>& cids);
  PdfResult<void> charset_pass(const RenderedFont& font, const PdfDictionary& dict);
  PdfResult<std::optional<bool>> cidset_lists_program(const PdfDictionary& type0);
};

RenderedGlyphChecks::RenderedGlyphChecks(FontPrograms& programs, CmapCache& cmaps, FontEmbeddingSummary& summary,
                                         const std::unordered_map<const PdfStream*, Type3GlyphMeasure>* type3_glyphs)
    : impl_(std::make_unique<Impl>(programs, cmaps, summary, type3_glyphs)) {}
RenderedGlyphChecks::~RenderedGlyphChecks() = default;

// cff_evaluations is taken from programs at the time of the call, not from the Impl.
RenderedGlyphChecks::Counts RenderedGlyphChecks::counts() const {
  Counts c = impl_->counts;
  c.cff_evaluations = impl_->programs.cff_evaluations();
  return c;
}

// .notdef over every use, visible or not: a simple font's byte whose
// encoding names ".notdef", a composite font's run that decodes to CID 0.
// Two lists: in `shown_notdef_codes` any such run counts; in
// `rendered_notdef` the runs of a composite font count only when every run
// decodes.
PdfResult<void> RenderedGlyphChecks::Impl::notdef_passes(const std::vector<RenderedFont>& fonts) {
  for (const RenderedFont& font : fonts) {
    if (!font.content) continue;
    LORVEX_TRY(dict, dictionary_of(state, *font.object));
    if (*dict == nullptr) continue;
    bool notdef = false;
    std::string_view message;
    bool as_a_whole = true;
    if (is_simple(font.subtype)) {
      const ByteSet& bytes = all_shown_bytes(font);
      // Every shown byte counts here, visible or not; a font showing none is skipped.
      if (bytes.none()) continue;
      LORVEX_TRY(encoding_of, programs.encoding(**dict));
      const SimpleFontEncoding* encoding = *encoding_of;
      // Stops at the first shown byte whose encoding->difference is ".notdef", so each font adds
      // at most one finding to each list.
      for (unsigned code = 0; code < 256 && !notdef; ++code)
        notdef = bytes.test(code) && encoding->difference(static_cast<uint8_t>(code)) == ".notdef";
      message = "references the .notdef glyph for a rendered byte";
    } else if (font.subtype == "Type0") {
      // Decoding needs both runs and an /Encoding.
      if (font.content->runs.empty() || (*dict)->get("Encoding") == nullptr) continue;
      // Counted as a whole, one run that fails to decode leaves no CIDs.
      LORVEX_TRY(rendered, cmaps.rendered_cids(**dict, *font.content));
      notdef = (*rendered)->shows_cid_zero;
      as_a_whole = (*rendered)->all_available;
      message = "references the .notdef glyph for a rendered CID";
    } else {
      continue;
    }
    if (!notdef) continue;
    // shown_notdef_codes takes the finding even when some run failed to decode.
    if (as_a_whole) rendered_notdef.push_back(font_failure(font, message));
    shown_notdef_codes.push_back(
        font_failure(font, "references the .notdef glyph from a PDF/UA-1 text showing operator"));
  }
  return {};
}

PdfResult<void> RenderedGlyphChecks::Impl::truetype_pass(const RenderedFont& font, const PdfDictionary& dict) {
  const ByteSet& bytes = visible_bytes(font);
  LORVEX_TRY(is_embedded, embedded(dict));
  if (!*is_embedded) return {};
  LORVEX_TRY(descriptor, descriptor_of(state, dict));
  bool symbolic = false;
  if (*descriptor != nullptr) {
    LORVEX_TRY(flags, resolved_integer(source, **descriptor, "Flags", depth));
    // Flag value 4 marks the font symbolic; without a descriptor it counts as non-symbolic.
    symbolic = *flags && (**flags & 4) != 0;
  }
  std::optional<std::string> encoding_name;
  bool compliant = true;
  // A name is used as is; a dictionary gives its /BaseEncoding, and any non-null /Differences must
  // pass differences_are_unicode_compliant.
  if (const PdfObject* entry = dict.get("Encoding")) {
    LORVEX_TRY(resolved, resolve_optional(source, *entry, depth));
    if (*resolved) {
      if (const auto* name = (*resolved)->as_name()) {
        encoding_name = name->bytes;
      } else if (const PdfDictionary* encoding = (*resolved)->as_dictionary()) {
        LORVEX_TRY(base, resolved_name(source, *encoding, "BaseEncoding", depth));
        if (*base) encoding_name = std::string(**base);
        LORVEX_TRY(differences, has_non_null_entry(source, *encoding, "Differences", depth));
        if (*differences) {
          LORVEX_TRY(ok, differences_are_unicode_compliant(programs, dict, *encoding));
          compliant = *ok;
        }
      }
    }
  }
  // A symbolic font is checked only with no encoding name at all. A non-symbolic one is checked
  // only with WinAnsiEncoding or MacRomanEncoding and compliant differences. A non-symbolic font
  // without /Encoding leaves encoding_name empty and is skipped.
  if (symbolic ? encoding_name.has_value()
               : !(encoding_name == "WinAnsiEncoding" || encoding_name == "MacRomanEncoding") || !compliant)
    return {};
  if (*descriptor == nullptr) return {};
  LORVEX_TRY(stream, programs.stream_entry(**descriptor, "FontFile2"));
  if (!*stream) return {};
  LORVEX_TRY(program, truetype_program(**stream));
  if (*program == nullptr) return {};
  TrueTypeGlyphs& glyphs = **program;
  LORVEX_TRY(widths, simple_widths(state, dict));
  for (int b = 0; b < 256; ++b) {
    if (!bytes.test(b)) continue;
    const uint8_t byte = static_cast<uint8_t>(b);
    std::optional<uint32_t> gid;
    // A symbolic byte is looked up directly in the program. Otherwise the byte's single character
    // under the named encoding is mapped through the program, and a byte with no such character
    // leaves gid empty.
    if (symbolic) {
      gid = glyphs.glyph_index_for_symbolic_byte(byte);
    } else if (auto character = single_encoded_character(*encoding_name, byte)) {
      gid = glyphs.glyph_index(*character);
    }
    if (!glyphs.font().glyph_is_present(gid)) {
      missing_glyph(summary.missing_truetype_glyphs,
                    font_failure(font, "has no embedded TrueType glyph for rendered byte " + std::to_string(b)));
      continue;
    }
    const auto units = glyphs.font().units_per_em;
    const auto advance = glyphs.font().glyph_hor_advance(*gid);
    if (!units || !advance) continue;
    // Bytes without a numeric /Widths element are not compared.
    LORVEX_TRY(expected, number_of(state, widths->element(byte)));
    if (!*expected) continue;
    // Scales program units to the 1000-unit text space: advance 1024 at 2048 units per em gives
    // 500.
    const double program_width = double(*advance) * 1000.0 / double(*units);
    if (widths_differ(program_width, **expected))
      summary.inconsistent_truetype_widths.push(
          font_failure(font, "has rendered byte " + std::to_string(b) + " width " + width_text(program_width) +
                                 " in its embedded TrueType program but " + width_text(**expected) + " in /Widths"));
  }
  return {};
}

PdfResult<void> RenderedGlyphChecks::Impl::type1_pass(const RenderedFont& font, const PdfDictionary& dict) {
  const ByteSet& bytes = visible_bytes(font);
  LORVEX_TRY(is_embedded, embedded(dict));
  if (!*is_embedded) return {};
  LORVEX_TRY(descriptor, descriptor_of(state, dict));
  if (*descriptor == nullptr) return {};
  LORVEX_TRY(stream, programs.stream_entry(**descriptor, "FontFile"));
  if (!*stream) return {};
  LORVEX_TRY(program, programs.type1_program(**stream));
  Type1Program& type1 = **program;
  const auto& names = type1.char_names();
  // A program with no glyph names gives nothing to compare.
  if (names.empty()) return {};
  LORVEX_TRY(encoding_of, programs.encoding(dict));
  const SimpleFontEncoding* encoding = *encoding_of;
  const Type1ProgramEncoding& builtin = type1.encoding();
  LORVEX_TRY(widths, simple_widths(state, dict));
  for (int b = 0; b < 256; ++b) {
    if (!bytes.test(b)) continue;
    const uint8_t byte = static_cast<uint8_t>(b);
    std::string_view name = ".notdef";
    // The font's encoding wins; the program's built-in encoding names the bytes it leaves unnamed,
    // and ".notdef" is the fallback.
    if (auto n = encoding->glyph_name(byte)) name = *n;
    else if (auto m = builtin.glyph_name(byte)) name = *m;
    // .notdef is recorded here and not checked against the program or the widths.
    if (name == ".notdef") {
      rendered_notdef.push_back(font_failure(font, "references the .notdef glyph for a rendered byte"));
      continue;
    }
    if (!type1.has_char(name)) {
      missing_glyph(summary.missing_type1_glyphs,
                    font_failure(font, "has no embedded Type1 glyph for rendered byte " + std::to_string(b)));
      continue;
    }
    // Widths are compared only when both /FirstChar and /Widths exist; a byte outside the /Widths
    // range is then compared as width 0.
    if (!widths->first_char || widths->widths == nullptr) continue;
    const auto& charstring_widths = type1.charstring_widths();
    auto w = charstring_widths.find(std::string(name));
    if (w == charstring_widths.end()) continue;  // a width the charstring does not give is not compared
    const double program_width = w->second;
    LORVEX_TRY(expected, number_of(state, widths->element(byte)));
    const double dictionary_width = expected->value_or(0.0);
    if (widths_differ(program_width, dictionary_width))
      summary.inconsistent_truetype_widths.push(
          font_failure(font, "has rendered byte " + std::to_string(b) + " width " + width_text(program_width) +
                                 " in its embedded Type1 program but " + width_text(dictionary_width) + " in /Widths"));
  }
  return {};
}

PdfResult<void> RenderedGlyphChecks::Impl::type3_pass(const RenderedFont& font, const PdfDictionary& dict) {
  const ByteSet& bytes = visible_bytes(font);
  const PdfObject* procs_entry = dict.get("CharProcs");
  if (procs_entry == nullptr) return {};
  LORVEX_TRY(procs, dictionary_of(state, *procs_entry));
  if (*procs == nullptr) return {};
  LORVEX_TRY(encoding_of, programs.encoding(dict));
  const SimpleFontEncoding* encoding = *encoding_of;
  LORVEX_TRY(widths, simple_widths(state, dict));
  for (int b = 0; b < 256; ++b) {
    if (!bytes.test(b)) continue;
    const uint8_t byte = static_cast<uint8_t>(b);
    auto name = encoding->glyph_name(byte);
    // Bytes the encoding leaves unnamed are not checked.
    if (!name) continue;
    // A .notdef byte is recorded and still looked up in /CharProcs.
    if (*name == ".notdef")
      rendered_notdef.push_back(font_failure(font, "references the .notdef glyph for a rendered byte"));
    const PdfObject* entry = (*procs)->get(*name);
    // A missing /CharProcs entry is reported among the Type1 missing-glyph findings; an entry that
    // is not a stream is skipped below.
    if (entry == nullptr) {
      missing_glyph(summary.missing_type1_glyphs,
                    font_failure(font, "has no Type3 /CharProcs entry for rendered byte " + std::to_string(b)));
      continue;
    }
    LORVEX_TRY(stream, programs.stream_entry(**procs, *name));
    if (!*stream) continue;
    LORVEX_TRY(width, type3_width(**stream));
    if (!*width) continue;
    LORVEX_TRY(expected, number_of(state, widths->element(byte)));
    if (!*expected) continue;
    if (widths_differ(**width, **expected))
      summary.inconsistent_truetype_widths.push(
          font_failure(font, "has rendered Type3 byte " + std::to_string(b) + " width " + width_text(**width) +
                                 " in its /CharProc but " + width_text(**expected) + " in /Widths"));
  }
  return {};
}

PdfResult<void> RenderedGlyphChecks::Impl::cff_type1_pass(const RenderedFont& font, const PdfDictionary& dict) {
  const ByteSet& bytes = visible_bytes(font);
  LORVEX_TRY(is_embedded, embedded(dict));
  if (!*is_embedded) return {};
  LORVEX_TRY(descriptor, descriptor_of(state, dict));
  if (*descriptor == nullptr) return {};
  LORVEX_TRY(stream, programs.stream_entry(**descriptor, "FontFile3"));
  if (!*stream) return {};
  LORVEX_TRY(file_subtype, resolved_name(source, (*stream)->stream->dict, "Subtype", depth));
  // Only a Type1C FontFile3 is handled here; a FontFile program goes through type1_pass.
  if (*file_subtype != std::optional<std::string_view>("Type1C")) return {};
  LORVEX_TRY(parsed, programs.cff_program(**stream));
  if (*parsed == nullptr) return {};
  const ParsedCffProgram& cff = **parsed;
  LORVEX_TRY(encoding_of, programs.encoding(dict));
  const SimpleFontEncoding* encoding = *encoding_of;
  LORVEX_TRY(widths, simple_widths(state, dict));
  // Glyphs first, then their widths with one face for the font.
  std::vector<std::pair<uint8_t, uint32_t>> measured;
  for (int b = 0; b < 256; ++b) {
    if (!bytes.test(b)) continue;
    const uint8_t byte = static_cast<uint8_t>(b);
    std::optional<uint32_t> gid;
    // The glyph is found by its encoding name first, then by the program's own byte mapping.
    if (auto name = encoding->glyph_name(byte))
      gid = cff.glyph_for_name(*name);
    if (!gid) gid = cff.glyph_for_byte(byte);
    if (!gid) {
      missing_glyph(summary.missing_type1_glyphs,
                    font_failure(font, "has no embedded Type1C glyph for rendered byte " + std::to_string(b)));
      continue;
    }
    // GID 0 is .notdef; its width is not compared.
    if (*gid == 0) {
      rendered_notdef.push_back(font_failure(font, "references the .notdef glyph for a rendered byte"));
      continue;
    }
    LORVEX_TRY(expected, number_of(state, widths->element(byte)));
    // Only bytes with a numeric /Widths element are kept for the width phase.
    if (*expected) measured.emplace_back(byte, *gid);
  }
  if (measured.empty()) return {};
  std::vector<uint32_t> gids;
  gids.reserve(measured.size());
  for (const auto& [byte, gid] : measured) gids.push_back(gid);
  // One cff_widths call covers every kept glyph of the font.
  LORVEX_TRY(memo, programs.cff_widths(**stream, gids));
  for (const auto& [byte, gid] : measured) {
    auto width = (*memo)->width(gid);
    if (!width) continue;
    LORVEX_TRY(expected, number_of(state, widths->element(byte)));
    // scale turns charstring units into text space per unit: scale 0.001 and width 500 give 500.
    // expected holds a value here, since only bytes with a numeric width were kept.
    const double program_width = double(*width) * cff.scale * 1000.0;
    if (widths_differ(program_width, **expected))
      summary.inconsistent_truetype_widths.push(
          font_failure(font, "has rendered byte " + std::to_string(byte) + " width " + width_text(program_width) +
                                 " in its embedded Type1C program but " + width_text(**expected) + " in /Widths"));
  }
  return {};
}

PdfResult<void> RenderedGlyphChecks::Impl::cidfont_pass(const RenderedFont& font, const PdfDictionary& dict) {
  if (!has_visible_runs(font)) return {};
  LORVEX_TRY(rendered, cmaps.rendered_cids(dict, *font.content));
  // When the visible CIDs cannot all be decoded, none are checked.
  if (!(*rendered)->visible_available) return {};
  // The set drops repeats, so each CID is checked once per font, in ascending order.
  const std::set<uint32_t> cids((*rendered)->visible.begin(), (*rendered)->visible.end());
  LORVEX_TRY(descendant, first_descendant_dictionary(state, dict));
  if (*descendant == nullptr) return {};
  LORVEX_TRY(subtype, resolved_name(source, **descendant, "Subtype", depth));
  // Only the first descendant is used, and only these two subtypes are checked.
  if (*subtype == std::optional<std::string_view>("CIDFontType2")) return truetype_cidfont(font, **descendant, cids);
  if (*subtype == std::optional<std::string_view>("CIDFontType0")) return cff_cidfont(font, **descendant, cids);
  return {};
}

PdfResult<void> RenderedGlyphChecks::Impl::truetype_cidfont(const RenderedFont& font, const PdfDictionary& descendant,
                                                            const std::set<uint32_t>& cids) {
  LORVEX_TRY(descriptor, descriptor_of(state, descendant));
  if (*descriptor == nullptr) return {};
  LORVEX_TRY(stream, programs.stream_entry(**descriptor, "FontFile2"));
  if (!*stream) return {};
  LORVEX_TRY(program, truetype_program(**stream));
  if (*program == nullptr) return {};
  const RawTrueType& truetype_font = (*program)->font();
  LORVEX_TRY(map, resolve_cid_to_gid_map(programs, descendant));
  LORVEX_TRY(cid_widths, parse_cid_widths(source, descendant, depth));
  // Widths for the whole CID set are resolved once, before the loop.
  const auto widths = cid_widths->widths_for(cids);
  for (uint32_t cid : cids) {
    // CID 0 is .notdef whatever glyph it maps to.
    if (cid == 0) {
      rendered_notdef.push_back(font_failure(font, "references the .notdef glyph for a rendered CID"));
      continue;
    }
    auto gid = map->glyph_for(cid);
    // A CID the map does not translate is neither reported missing nor compared.
    if (!gid) continue;
    // GID 0 is recorded as .notdef, yet still checked for presence and width.
    if (*gid == 0) rendered_notdef.push_back(font_failure(font, "references the .notdef glyph for a rendered CID"));
    if (!truetype_font.glyph_is_present(gid)) {
      missing_glyph(summary.missing_truetype_glyphs,
                    font_failure(font, "has no embedded CIDFontType2 glyph for rendered CID " + std::to_string(cid)));
      continue;
    }
    const auto units = truetype_font.units_per_em;
    const auto advance = truetype_font.glyph_hor_advance(*gid);
    const auto expected = widths.at(cid);
    if (!units || !advance || !expected) continue;
    const double program_width = double(*advance) * 1000.0 / double(*units);
    if (widths_differ(program_width, *expected))
      summary.inconsistent_truetype_widths.push(
          font_failure(font, "has rendered CID " + std::to_string(cid) + " width " + width_text(program_width) +
                                 " in its embedded CIDFontType2 program but " + width_text(*expected) + " in /DW"));
  }
  return {};
}

PdfResult<void> RenderedGlyphChecks::Impl::cff_cidfont(const RenderedFont& font, const PdfDictionary& descendant,
                                                       const std::set<uint32_t>& cids) {
  LORVEX_TRY(descriptor, descriptor_of(state, descendant));
  if (*descriptor == nullptr) return {};
  LORVEX_TRY(stream, programs.stream_entry(**descriptor, "FontFile3"));
  if (!*stream) return {};
  LORVEX_TRY(file_subtype, resolved_name(source, (*stream)->stream->dict, "Subtype", depth));
  if (*file_subtype != std::optional<std::string_view>("CIDFontType0C")) return {};
  LORVEX_TRY(parsed, programs.cff_program(**stream));
  if (*parsed == nullptr) return {};
  const ParsedCffProgram& cff = **parsed;
  LORVEX_TRY(cid_widths, parse_cid_widths(source, descendant, depth));
  const auto widths = cid_widths->widths_for(cids);
  LORVEX_TRY(bytes, programs.font_stream_bytes(**stream));
  // The width table is parsed once per stream. A failed parse is stored empty and turns off width
  // comparison for that program, while glyph lookups continue.
  auto [reader, added] = cff_cid_widths.try_emplace(stream_key(**stream));
  if (added) {
    reader->second = CffCidWidths::parse(*bytes);
    ++counts.cff_cid_programs;
  }
  for (uint32_t cid : cids) {
    if (cid == 0) {
      rendered_notdef.push_back(font_failure(font, "references the .notdef glyph for a rendered CID"));
      continue;
    }
    const auto glyph = cff.glyph_for_cid(cid);
    // A missing CIDFontType0C glyph goes to the TrueType missing-glyph list.
    if (!glyph) {
      missing_glyph(summary.missing_truetype_glyphs,
                    font_failure(font, "has no embedded CIDFontType0C glyph for rendered CID " + std::to_string(cid)));
      continue;
    }
    // Glyph indexes above 0xFFFF are not passed to the width table.
    if (!reader->second || *glyph > 0xFFFF) continue;
    const auto program_width = reader->second->width(*glyph);
    const auto expected = widths.at(cid);
    if (!program_width || !expected) continue;
    if (widths_differ(*program_width, *expected))
      summary.inconsistent_truetype_widths.push(font_failure(
          font, "has rendered CID " + std::to_string(cid) + " width " + width_text(*program_width) +
                    " in its embedded CIDFontType0C program but " + width_text(*expected) + " in /W or /DW"));
  }
  return {};
}

// A descriptor /CharSet against the embedded program, two ways: does a
// subset's /CharSet name the program glyphs its shown bytes select, and
// does any /CharSet name every glyph of the program, shown or not. A
// program that cannot be read fails both, and so does a subset without a
// program.
PdfResult<void> RenderedGlyphChecks::Impl::charset_pass(const RenderedFont& font, const PdfDictionary& dict) {
  LORVEX_TRY(descriptor, descriptor_of(state, dict));
  if (*descriptor == nullptr) return {};
  const PdfObject* entry = (*descriptor)->get("CharSet");
  if (entry == nullptr) return {};
  LORVEX_TRY(resolved, resolve_optional(source, *entry, depth));
  const auto* charset = *resolved ? (*resolved)->as_string() : nullptr;
  if (charset == nullptr) return {};
  // Sorted and without repeats.
  const std::vector<std::string_view>& listed_names = programs.charset_names(charset->bytes);
  struct Listed {
    const std::vector<std::string_view>& names;
    // binary_search relies on charset_names giving sorted names.
    bool contains(std::string_view name) const { return std::binary_search(names.begin(), names.end(), name); }
  } listed{listed_names};
  // True when every name in names other than .notdef is listed.
  auto lists_all = [&](auto&& names) {
    for (const auto& name : names)
      if (name != ".notdef" && !listed.contains(name)) return false;
    return true;
  };
  LORVEX_TRY(base, resolved_name(source, dict, "BaseFont", depth));
  const bool subset = *base && is_subset_font_name(**base);
  LORVEX_TRY(encoding_of, programs.encoding(dict));
  const SimpleFontEncoding* encoding = *encoding_of;
  const ByteSet& bytes = visible_bytes(font);
  // Without a readable program both checks fail for a subset, and only then.
  bool lists_program = !subset, lists_shown = !subset;
  LORVEX_TRY(type1, programs.stream_entry(**descriptor, "FontFile"));
  if (*type1) {
    LORVEX_TRY(program, programs.type1_program(**type1));
    const auto& names = (*program)->char_names();
    // A Type1 program with no glyph names fails both checks.
    lists_program = !names.empty() && lists_all(names);
    lists_shown = !names.empty();
    for (int b = 0; b < 256 && lists_shown; ++b) {
      if (!bytes.test(b)) continue;
      auto name = encoding->glyph_name(static_cast<uint8_t>(b));
      // A shown name the program does not define need not be in /CharSet.
      if (name && (*program)->has_char(*name) && !listed.contains(*name)) lists_shown = false;
    }
  } else {
    LORVEX_TRY(cff, programs.stream_entry(**descriptor, "FontFile3"));
    bool usable = false;
    if (*cff) {
      LORVEX_TRY(file_subtype, resolved_name(source, (*cff)->stream->dict, "Subtype", depth));
      // A FontFile3 of another subtype, like a FontFile2, keeps the defaults.
      usable = *file_subtype == std::optional<std::string_view>("Type1C");
    }
    if (usable) {
      // Once a Type1C program is present, one that does not parse fails both checks, subset or
      // not.
      lists_program = lists_shown = false;
      LORVEX_TRY(parsed, programs.cff_program(**cff));
      if (*parsed != nullptr) {
        const ParsedCffProgram& program = **parsed;
        lists_program = lists_all(program.distinct_names());
        lists_shown = true;
        for (int b = 0; b < 256 && lists_shown; ++b) {
          if (!bytes.test(b)) continue;
          auto name = encoding->glyph_name(static_cast<uint8_t>(b));
          if (!name) continue;
          // A glyph found by its name carries that name.
          if (program.glyph_for_name(*name) && !listed.contains(*name)) lists_shown = false;
        }
      }
    }
  }
  static constexpr std::string_view kMessage = "has a rendered Type1 glyph absent from its descriptor /CharSet";
  // The shown-glyph check is reported for subsets only; the whole-program check for any font with
  // a string /CharSet, both with one message.
  if (subset && !lists_shown) summary.charsets_missing_shown_glyphs.push(font_failure(font, kMessage));
  if (!lists_program) summary.charsets_missing_program_glyphs.push(font_failure(font, kMessage));
  return {};
}

// Whether the descendant's /CIDSet lists every CID of its embedded program,
// subset or not; nothing when there is no /CIDSet stream or the program's
// CIDs are unknown.
PdfResult<std::optional<bool>> RenderedGlyphChecks::Impl::cidset_lists_program(const PdfDictionary& type0) {
  LORVEX_TRY(descendant, first_descendant_dictionary(state, type0));
  if (*descendant == nullptr) return std::optional<bool>();
  LORVEX_TRY(subtype, resolved_name(source, **descendant, "Subtype", depth));
  if (*subtype != std::optional<std::string_view>("CIDFontType0") &&
      *subtype != std::optional<std::string_view>("CIDFontType2"))
    return std::optional<bool>();
  LORVEX_TRY(descriptor, descriptor_of(state, **descendant));
  if (*descriptor == nullptr) return std::optional<bool>();
  LORVEX_TRY(cidset, programs.stream_entry(**descriptor, "CIDSet"));
  if (!*cidset) return std::optional<bool>();
  // Keyed by descendant address and /CIDSet stream, so the all-fonts round of inspect_subset_sets
  // reuses the visible round's verdicts. A result with unknown program CIDs is not stored and is
  // worked out again.
  const auto memo_key = std::make_pair(reinterpret_cast<uintptr_t>(*descendant), stream_key(**cidset));
  if (auto it = cidset_verdicts.find(memo_key); it != cidset_verdicts.end()) return std::optional<bool>(it->second);
  LORVEX_TRY(bits, programs.font_stream_bytes(**cidset));
  LORVEX_TRY(cids, cid_font_program_cids(programs, **descendant, **subtype));
  if (!*cids) return std::optional<bool>();
  // Counted once per verdict computed.
  ++counts.program_cid_checks;
  const std::string_view set = *bits;
  const bool listed = (*cids)->all_of([&](uint32_t cid) { return cid_set_contains(set, cid); });
  cidset_verdicts.emplace(memo_key, listed);
  return std::optional<bool>(listed);
}

PdfResult<void> RenderedGlyphChecks::inspect_glyphs(const std::vector<RenderedFont>& fonts) {
  Impl& s = *impl_;
  // The .notdef scan over all uses runs before any pass appends to the same lists.
  auto notdef = s.notdef_passes(fonts);
  if (!notdef) return notdef;
  using Pass = PdfResult<void> (Impl::*)(const RenderedFont&, const PdfDictionary&);
  // Applies one pass to each font the predicate accepts; the first error stops every later pass
  // and is returned.
  auto run = [&](Pass pass, auto&& applies) -> PdfResult<void> {
    for (const RenderedFont& font : fonts) {
      if (!applies(font)) continue;
      LORVEX_TRY(dict, dictionary_of(s.state, *font.object));
      if (*dict == nullptr) continue;
      auto done = (s.*pass)(font, **dict);
      if (!done) return done;
    }
    return {};
  };
  // Fonts with no visible bytes are left out of the simple-font passes.
  auto simple_shown = [](std::string_view subtype) {
    return [subtype](const RenderedFont& f) { return f.subtype == subtype && visible_bytes(f).any(); };
  };
  auto type1_shown = [](const RenderedFont& f) { return is_type1(f.subtype) && visible_bytes(f).any(); };
  if (auto r = run(&Impl::truetype_pass, simple_shown("TrueType")); !r) return r;
  // type1_pass reads FontFile and cff_type1_pass reads a Type1C FontFile3, so a Type1 font is
  // compared against whichever form it embeds.
  if (auto r = run(&Impl::type1_pass, type1_shown); !r) return r;
  if (auto r = run(&Impl::type3_pass, simple_shown("Type3")); !r) return r;
  sort_and_deduplicate(s.rendered_notdef);
  sort_and_deduplicate(s.shown_notdef_codes);
  if (auto r = run(&Impl::cff_type1_pass, type1_shown); !r) return r;
  if (auto r = run(&Impl::cidfont_pass, [](const RenderedFont& f) { return f.subtype == "Type0"; }); !r) return r;
  for (const RuleFailure& f : s.rendered_notdef) s.summary.notdef_glyphs.push(f);
  for (const RuleFailure& f : s.shown_notdef_codes) s.summary.notdef_codes_shown.push(f);
  // All missing-glyph findings become one run: the least finding, how many there were and whether
  // they were all the same.
  if (s.least_missing)
    s.summary.missing_glyphs.push_run(s.least_missing->description, "", s.least_missing->object_id, s.missing_count,
                                      s.missing_uniform);
  return {};
}

PdfResult<void> RenderedGlyphChecks::inspect_subset_sets(const std::vector<RenderedFont>& fonts) {
  Impl& s = *impl_;
  for (const RenderedFont& font : fonts) {
    // /CharSet is checked only for Type1 and MMType1 fonts with visible bytes.
    if (!is_type1(font.subtype) || visible_bytes(font).none()) continue;
    LORVEX_TRY(dict, dictionary_of(s.state, *font.object));
    if (*dict == nullptr) continue;
    auto done = s.charset_pass(font, **dict);
    if (!done) return done;
  }
  // CIDSet: over the visibly used composite fonts, then over all.
  for (int all = 0; all < 2; ++all) {
    for (const RenderedFont& font : fonts) {
      // Round 0 takes Type0 fonts with visible runs and round 1 every Type0 font, so an incomplete
      // /CIDSet of a visible font lands in both lists.
      if (font.subtype != "Type0" || (!all && !has_visible_runs(font))) continue;
      LORVEX_TRY(dict, dictionary_of(s.state, *font.object));
      if (*dict == nullptr) continue;
      LORVEX_TRY(listed, s.cidset_lists_program(**dict));
      // No verdict, or a complete set, adds nothing.
      if (!*listed || **listed) continue;
      if (all)
        s.summary.incomplete_cidsets.push(
            s.font_failure(font, "does not identify every CID present in its embedded font program"));
      else
        s.summary.incomplete_cidsets_of_visible_fonts.push(
            s.font_failure(font, "has a /CIDSet that does not list every CID present in the embedded program"));
    }
  }
  return {};
}

}  // namespace lorvex
