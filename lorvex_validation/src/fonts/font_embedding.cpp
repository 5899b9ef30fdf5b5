/*
 * Inspects the fonts the content executor recorded and writes each rule failure into a
 * FontEmbeddingSummary. FontPrograms memoises per font stream its decoded bytes, program verdicts,
 * sfnt and cmap readings, Type1 and CFF parses and /CharSet names, and keeps only a bounded number
 * of CFF faces open. Scanner records each used font once by key and follows a Type0 font's first
 * descendant as a font of its own. It runs the dictionary, TrueType, composite, CMap and
 * Type1-subset checks, and settles visibility in finish. inspect then runs the rendered-glyph,
 * Unicode-mapping and subset-set passes over one shared CmapCache, and optionally scans every
 * embedded CMap of the file.
 */
#include "fonts/font_embedding.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "core/report.hpp"
#include "fonts/cmaps.hpp"
#include "fonts/font_encodings.hpp"
#include "fonts/predefined_cmaps.hpp"
#include "fonts/unicode_mapping.hpp"
#include "fonts/rendered_glyphs.hpp"
#include "model/xml_safety.hpp"

namespace lorvex {

using pdf_reader::unexpected;

// ---------------------------------------------------------------------------
// Small helpers.

bool is_subset_font_name(std::string_view name) {
  // A subset tag is exactly six ASCII capitals followed by '+': "ABCDEF+Times" passes, while
  // "ABCDe1+Times" and "ABCDEFG+Times" fail. "ABCDEF+" with nothing after the plus also passes.
  if (name.size() < 7 || name[6] != '+') return false;
  for (size_t i = 0; i < 6; ++i)
    if (name[i] < 'A' || name[i] > 'Z') return false;
  return true;
}

// The match is exact and case-sensitive against these fourteen names only, so other spellings or
// aliases count as non-standard.
bool is_standard_14_font(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "Times-Roman",     "Times-Bold",     "Times-Italic",         "Times-BoldItalic",
      "Helvetica",       "Helvetica-Bold", "Helvetica-Oblique",    "Helvetica-BoldOblique",
      "Courier",         "Courier-Bold",   "Courier-Oblique",      "Courier-BoldOblique",
      "Symbol",          "ZapfDingbats"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// Each name is the text between one '/' and the next, trimmed of space and of bytes 9 to 13. Text
// before the first '/' is ignored. Invalid UTF-8 gives an empty list. For example, "/b /a/a" gives
// ["a", "b"]. The views point into `charset`, so its bytes must outlive the result.
std::vector<std::string_view> type1_charset_names(std::string_view charset) {
  std::vector<std::string_view> names;
  if (!is_valid_utf8(charset)) return names;
  size_t at = charset.find('/');
  while (at != std::string_view::npos) {
    size_t next = charset.find('/', at + 1);
    // When no further '/' is found, the part runs to the end of the text.
    std::string_view part = charset.substr(at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1);
    while (!part.empty() && (part.front() == ' ' || (part.front() >= 9 && part.front() <= 13))) part.remove_prefix(1);
    while (!part.empty() && (part.back() == ' ' || (part.back() >= 9 && part.back() <= 13))) part.remove_suffix(1);
    if (!part.empty()) names.push_back(part);
    at = next;
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// Gives nothing when /CIDSystemInfo is absent or is not a dictionary, or when /Registry or
// /Ordering is missing or not a string. A missing /Supplement only leaves that field empty. Errors
// come only from resolving the references.
PdfResult<std::optional<CidSystemInfo>> cid_system_info(const SourceDocument& source, const PdfDictionary& dictionary,
                                                        uint64_t depth_limit) {
  const PdfObject* entry = dictionary.get("CIDSystemInfo");
  if (entry == nullptr) return std::optional<CidSystemInfo>();
  LORVEX_TRY(resolved, resolve_optional(source, *entry, depth_limit));
  const PdfDictionary* info = *resolved ? (*resolved)->as_dictionary() : nullptr;
  if (info == nullptr) return std::optional<CidSystemInfo>();
  auto string_of = [&](std::string_view key) -> PdfResult<std::optional<std::string>> {
    const PdfObject* value = info->get(key);
    if (value == nullptr) return std::optional<std::string>();
    LORVEX_TRY(r, resolve_optional(source, *value, depth_limit));
    const auto* s = *r ? (*r)->as_string() : nullptr;
    if (s == nullptr) return std::optional<std::string>();
    return std::optional<std::string>(std::string(s->bytes));
  };
  LORVEX_TRY(registry, string_of("Registry"));
  LORVEX_TRY(ordering, string_of("Ordering"));
  // Both strings are needed; an info without either one counts as no info at all.
  if (!*registry || !*ordering) return std::optional<CidSystemInfo>();
  LORVEX_TRY(supplement, resolved_integer(source, *info, "Supplement", depth_limit));
  return std::optional<CidSystemInfo>(CidSystemInfo{**registry, **ordering, *supplement});
}

// ---------------------------------------------------------------------------
// Font programs.

uint64_t FontPrograms::key_of(FontStreamRef stream) {
  // A referenced stream is keyed by object and generation numbers with the top bit set. A direct
  // stream is keyed by its address, so the key holds only while that object stays where it is.
  if (stream.id) return (uint64_t{1} << 63) | (uint64_t{stream.id->object_number} << 16) | stream.id->generation;
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(stream.stream));
}

// The font library is built on first use only, so an inspection that never reads an sfnt or CFF
// program never builds one.
const FontLibrary& FontPrograms::library() {
  if (!library_) library_.emplace();
  return *library_;
}

// Gives nothing when the key is absent or does not resolve to a stream. The id is kept only when
// the entry itself is a reference, so a direct stream is memoised by address through key_of.
PdfResult<std::optional<FontStreamRef>> FontPrograms::stream_entry(const PdfDictionary& dictionary,
                                                                   std::string_view key) {
  const PdfObject* entry = dictionary.get(key);
  if (entry == nullptr) return std::optional<FontStreamRef>();
  LORVEX_TRY(resolved, resolve_optional(state_->document(), *entry, state_->limits().max_reference_depth));
  const PdfStream* stream = *resolved ? (*resolved)->as_stream() : nullptr;
  if (stream == nullptr) return std::optional<FontStreamRef>();
  FontStreamRef ref{stream, std::nullopt};
  if (const PdfObjectId* id = entry->as_reference()) ref.id = *id;
  return std::optional<FontStreamRef>(ref);
}

namespace {

// What a font check reads when the cache holds no decoded bytes for a stream:
// FontDecodeLimit when the output passed the cap, else the stored bytes
// (under the same cap).
PdfResult<std::string_view> undecoded_font_bytes(const DecodedStream& entry, FontStreamRef stream, uint64_t cap) {
  // A decode whose output passed the cap is an error, not an empty program. Otherwise the stored,
  // undecoded bytes stand in, and they must fit the same cap.
  if (entry.over_cap()) return unexpected(PdfError::font_decode_limit(cap));
  const std::string_view raw = stream.stream->data.view();
  if (exceeds(raw.size(), cap)) return unexpected(PdfError::font_decode_limit(cap));
  return raw;
}

}  // namespace

// Gives the cache's decoded bytes when the decode succeeded, or an empty view when it holds none.
// Otherwise it falls back to the stored bytes under the cap.
PdfResult<std::string_view> FontPrograms::font_stream_bytes(FontStreamRef stream) {
  LORVEX_TRY(decoded, state_->streams().decode(*stream.stream, stream.id));
  const DecodedStream& entry = **decoded;
  if (entry.decoded()) return entry.bytes ? std::string_view(*entry.bytes) : std::string_view();
  return undecoded_font_bytes(entry, stream, state_->limits().max_decoded_stream_size);
}

PdfResult<void> FontPrograms::visit_font_stream(FontStreamRef stream,
                                                const std::function<void(std::string_view)>& visit) {
  // The stream cache hands `visit` the decoded bytes itself. Only when the decode did not succeed
  // is `visit` called here, once, with the stored bytes.
  LORVEX_TRY(decoded, state_->streams().inspect(*stream.stream, stream.id, visit));
  const DecodedStream& entry = **decoded;
  if (entry.decoded()) return {};  // `visit` has seen the bytes
  LORVEX_TRY(raw, undecoded_font_bytes(entry, stream, state_->limits().max_decoded_stream_size));
  visit(*raw);
  return {};
}

PdfResult<void> FontPrograms::count_decoded_elsewhere(FontStreamRef stream, uint64_t length) {
  return state_->streams().count_decoded_elsewhere(*stream.stream, stream.id, length);
}

// Kind 1 is /FontFile, kind 2 is /FontFile2, and any other key is treated as /FontFile3. The memo
// is per stream and kind, so one stream listed under two keys gets two verdicts. An over-cap
// decode is returned as an error and is not memoised. A stream without decoded bytes is memoised
// as invalid.
PdfResult<bool> FontPrograms::valid_font_program(std::string_view key, FontStreamRef stream) {
  const int kind = key == "FontFile" ? 1 : key == "FontFile2" ? 2 : 3;
  // Every verdict, valid or not, is stored under this key at the end. Only the cap error leaves
  // the memo untouched.
  const auto memo_key = std::make_pair(key_of(stream), kind);
  if (auto it = verdicts_.find(memo_key); it != verdicts_.end()) return it->second;
  LORVEX_TRY(decoded, state_->streams().decode(*stream.stream, stream.id));
  const DecodedStream& entry = **decoded;
  // This check comes before the memo is written, so a later call meets the same error again.
  if (entry.over_cap()) return unexpected(PdfError::font_decode_limit(state_->limits().max_decoded_stream_size));
  bool valid = false;
  if (entry.decoded() && entry.bytes) {
    const std::string_view bytes = *entry.bytes;
    // Counts only verdicts worked out from decoded bytes, not memo hits or streams without bytes.
    ++verdicts_computed_;
    if (kind == 1) {
      // The length test applies to both headers. An 11-byte stream holding only "%!FontType1" is
      // therefore not read as text; it falls to the binary test and fails.
      const bool text_header = bytes.size() >= 14 && (bytes.starts_with("%!PS-AdobeFont") || bytes.starts_with("%!FontType1"));
      if (text_header) {
        valid = bytes.find("eexec") != std::string_view::npos;
      } else if (bytes.size() >= 2) {
        // The binary form needs 0x80 0x01 at offset 0 and a 0x80 0x02 pair somewhere later in the
        // stream.
        valid = static_cast<uint8_t>(bytes[0]) == 0x80 && static_cast<uint8_t>(bytes[1]) == 0x01 &&
                bytes.find("\x80\x02") != std::string_view::npos;
      }
    } else if (kind == 2) {
      valid = accepts_sfnt(memo_key.first, bytes);
    } else {
      // For /FontFile3 the stream's /Subtype decides the reading. Type1C and CIDFontType0C go
      // through the CFF reading, OpenType goes through the sfnt check, and any other subtype stays
      // invalid.
      LORVEX_TRY(subtype, resolved_name(state_->document(), stream.stream->dict, "Subtype",
                                        state_->limits().max_reference_depth));
      const std::string_view name = *subtype ? **subtype : std::string_view();
      if (name == "Type1C" || name == "CIDFontType0C") {
        // The same decoded bytes the parse reads: one opening of the font
        // answers both.
        LORVEX_TRY(reading, cff_reading(stream));
        valid = (*reading)->accepted;
      }
      // Only an OpenType stream reaches the sfnt check here, since the CFF subtypes never equal
      // "OpenType".
      if (!valid && name == "OpenType") valid = accepts_sfnt(memo_key.first, bytes);
    }
  }
  verdicts_.emplace(memo_key, valid);
  return valid;
}

// The sfnt verdict is memoised by stream key. It is shared by the /FontFile2 check, the OpenType
// /FontFile3 check and cmap_summary, so the library parses each program once.
bool FontPrograms::accepts_sfnt(uint64_t key, std::string_view bytes) {
  auto it = sfnt_verdicts_.find(key);
  if (it == sfnt_verdicts_.end()) it = sfnt_verdicts_.emplace(key, library().accepts_sfnt(bytes)).first;
  return it->second;
}

// Gives nothing for a program the library does not accept as sfnt, and memoises that nothing too.
// Errors from reading the bytes are not memoised.
PdfResult<std::optional<TrueTypeCmapSummary>> FontPrograms::cmap_summary(FontStreamRef stream) {
  const uint64_t key = key_of(stream);
  if (auto it = cmap_summaries_.find(key); it != cmap_summaries_.end()) return it->second;
  LORVEX_TRY(bytes, font_stream_bytes(stream));
  std::optional<TrueTypeCmapSummary> summary;
  if (accepts_sfnt(key, *bytes)) summary = truetype_cmap_summary(*bytes);
  cmap_summaries_.emplace(key, summary);
  return summary;
}

// True when any cmap record is platform 3, encoding 1. The loop stops at the first match, and a
// program that RawTrueType cannot parse gives false.
PdfResult<bool> FontPrograms::has_windows_unicode_cmap(FontStreamRef stream) {
  const uint64_t key = key_of(stream);
  if (auto it = windows_unicode_cmaps_.find(key); it != windows_unicode_cmaps_.end()) return it->second;
  LORVEX_TRY(bytes, font_stream_bytes(stream));
  bool found = false;
  if (auto font_program = RawTrueType::parse(*bytes)) {
    for (size_t i = 0; i < font_program->cmap_record_count() && !found; ++i) {
      const CmapRecord r = font_program->cmap_record(i);
      found = r.platform == 3 && r.encoding == 1;
    }
  }
  windows_unicode_cmaps_.emplace(key, found);
  return found;
}

// The parsed program sits behind a unique_ptr, so the returned pointer stays on the same object
// while more programs are added.
PdfResult<Type1Program*> FontPrograms::type1_program(FontStreamRef stream) {
  const uint64_t key = key_of(stream);
  auto it = type1_programs_.find(key);
  if (it == type1_programs_.end()) {
    LORVEX_TRY(bytes, font_stream_bytes(stream));
    it = type1_programs_.emplace(key, std::make_unique<Type1Program>(*bytes)).first;
  }
  return it->second.get();
}

// The CFF program is read once per stream. A face left open by the reading joins the bounded set
// of open faces straight away.
PdfResult<const CffProgramReading*> FontPrograms::cff_reading(FontStreamRef stream) {
  const uint64_t key = key_of(stream);
  auto it = cff_programs_.find(key);
  if (it == cff_programs_.end()) {
    LORVEX_TRY(bytes, font_stream_bytes(stream));
    it = cff_programs_.emplace(key, read_cff_program(library(), *bytes)).first;
    if (it->second.face.is_open()) keep_face_open(key);
  }
  return &it->second;
}

// Open faces are closed in first-opened order. Once kOpenFaces are open, the next one closes the
// face at the front before its key is appended. Each key in open_faces_ was added after its entry
// was placed in cff_programs_.
void FontPrograms::keep_face_open(uint64_t key) {
  if (open_faces_.size() >= kOpenFaces) {
    cff_programs_.find(open_faces_.front())->second.face.close();
    open_faces_.erase(open_faces_.begin());
  }
  open_faces_.push_back(key);
}

// Measures the widths of `gids` through the stream's width memo. A face closed by keep_face_open
// is reopened over the same decoded bytes only when needed. That is a program that is not
// CID-keyed and has some width still to evaluate. Otherwise measure runs against the face as it
// stands.
PdfResult<const CffWidthMemo*> FontPrograms::cff_widths(FontStreamRef stream, const std::vector<uint32_t>& gids) {
  LORVEX_TRY(reading, cff_reading(stream));
  const uint64_t key = key_of(stream);
  CffProgramReading& entry = cff_programs_.find(key)->second;
  // A face closed to bound the open ones opens again, over the same bytes.
  if (!entry.face.is_open() && entry.program && !entry.program->cid_keyed &&
      entry.widths.would_evaluate(gids, failing_cff_programs_)) {
    LORVEX_TRY(bytes, font_stream_bytes(stream));
    if (entry.face.open_cff(library(), *bytes)) keep_face_open(key);
  }
  entry.widths.measure(entry.face, gids, failing_cff_programs_);
  return &entry.widths;
}

// Sums each reading's width evaluations across every CFF program read in this inspection.
uint64_t FontPrograms::cff_evaluations() const {
  uint64_t total = 0;
  for (const auto& [key, reading] : cff_programs_) total += reading.widths.evaluations();
  return total;
}

// Null when the CFF reading produced no parsed program; the pointer is into the memoised reading.
PdfResult<const ParsedCffProgram*> FontPrograms::cff_program(FontStreamRef stream) {
  LORVEX_TRY(reading, cff_reading(stream));
  return (*reading)->program ? &*(*reading)->program : nullptr;
}

// Memoised by the font dictionary's address, so the same dictionary reached through different
// resource keys is read once.
PdfResult<const SimpleFontEncoding*> FontPrograms::encoding(const PdfDictionary& font) {
  auto it = encodings_.find(&font);
  if (it == encodings_.end()) {
    LORVEX_TRY(read, simple_font_encoding(state_->document(), font, state_->limits().max_reference_depth));
    it = encodings_.emplace(&font, std::move(*read)).first;
  }
  return &it->second;
}

// The names are views into `charset`, which keys the memo. Trimming the vector's spare capacity
// matters because the memo lives for the whole inspection.
const std::vector<std::string_view>& FontPrograms::charset_names(std::string_view charset) {
  auto it = charset_names_.find(charset);
  if (it == charset_names_.end()) {
    std::vector<std::string_view> names = type1_charset_names(charset);
    names.shrink_to_fit();
    it = charset_names_.emplace(charset, std::move(names)).first;
  }
  return it->second;
}

// An absent /Differences passes, and a value that is not an array fails. Each element must be an
// integer code or a name from the Adobe glyph list. For example, [32 /space /xyz] fails unless
// "xyz" is such a name. A null or any other element also fails.
PdfResult<bool> differences_are_adobe_names(const SourceDocument& source, const PdfDictionary& encoding,
                                            uint64_t depth_limit) {
  const PdfObject* differences = encoding.get("Differences");
  if (differences == nullptr) return true;
  LORVEX_TRY(resolved, resolve_optional(source, *differences, depth_limit));
  const PdfArray* array = *resolved ? (*resolved)->as_array() : nullptr;
  if (array == nullptr) return false;
  for (const PdfObject& element : *array) {
    LORVEX_TRY(item, resolve_optional(source, element, depth_limit));
    if (*item == nullptr) return false;
    if ((*item)->is_integer()) continue;
    const auto* name = (*item)->as_name();
    if (name == nullptr || !is_adobe_glyph_name(name->bytes)) return false;
  }
  return true;
}

// The /Differences names must first pass the Adobe-name test. With /Differences present, the font
// passes unless a /FontDescriptor dictionary points at a /FontFile2 stream. In that case the
// embedded program must carry a (3,1) Windows Unicode cmap.
PdfResult<bool> differences_are_unicode_compliant(FontPrograms& programs, const PdfDictionary& font,
                                                  const PdfDictionary& encoding) {
  const SourceDocument& source = programs.state().document();
  const uint64_t depth = programs.state().limits().max_reference_depth;
  LORVEX_TRY(names, differences_are_adobe_names(source, encoding, depth));
  if (!*names) return false;
  if (encoding.get("Differences") == nullptr) return true;
  const PdfObject* descriptor_entry = font.get("FontDescriptor");
  if (descriptor_entry == nullptr) return true;
  LORVEX_TRY(descriptor, resolve_optional(source, *descriptor_entry, depth));
  const PdfDictionary* dict = *descriptor ? (*descriptor)->as_dictionary() : nullptr;
  if (dict == nullptr) return true;
  LORVEX_TRY(program, programs.stream_entry(*dict, "FontFile2"));
  if (!*program) return true;
  return programs.has_windows_unicode_cmap(**program);
}

// ---------------------------------------------------------------------------
// The scanner.

namespace font_embedding {
namespace {

// The inspector's record of one font key.
struct FontUse {
  // The font object as written, a reference or a direct value. rendered_fonts hands out its
  // address, which std::map keeps stable.
  PdfObject object;
  std::optional<PdfObjectId> object_id;
  std::string description;
  std::string subtype;
  bool program_present = false;  // a font-file stream is present (Type0 and Type3: never)
  bool visible = false;
  const ::lorvex::FontUse* content = nullptr;  // the content record (none for descendants)
  std::optional<ResourceKey> descendant;     // Type0: the key of its first descendant
  bool cid_to_gid_map_invalid = false;       // Type0: its Type 2 descendant lacks a valid map
};

// One font to record: its resource key, the object found under that key, and the description used
// in failure messages.
struct Selected {
  ResourceKey key;
  PdfObject object;
  std::string description;
};

// Lives for one inspection. It records each font key once, checks it on first sight and pushes
// failures into the summary `s_`. It keeps the records for finish and the later passes.
class Scanner {
 public:
  // The scanner owns its FontPrograms memo but borrows the CMap cache, which inspect keeps alive
  // after the scanner for the file-wide CMap scan.
  Scanner(ValidationState& state, FontEmbeddingSummary& summary, CmapCache& cmaps)
      : source_(state.document()), depth_(state.limits().max_reference_depth), programs_(state), s_(summary),
        cmaps_(cmaps) {}

  PdfResult<void> record_font(Selected selected, bool visible, const ::lorvex::FontUse* content);
  void finish();
  // For the rendered-glyph checks: the recorded fonts in key order, and the
  // programs read so far.
  std::vector<RenderedFont> rendered_fonts() const;
  FontPrograms& programs() { return programs_; }
  // The CMap decoders and ToUnicode CMaps of this inspection.
  CmapCache& cmaps() { return cmaps_; }

 private:
  RuleFailure font_failure(const std::optional<PdfObjectId>& id, const std::string& description,
                           std::string_view message) const {
    // Messages read as the description, a space, then the message, and carry the font's object id
    // when it has one.
    return RuleFailure{description + " " + std::string(message), id};
  }
  // Null when the value resolves to nothing or to something other than a dictionary.
  PdfResult<const PdfDictionary*> dictionary_of(const PdfObject& value) {
    LORVEX_TRY(resolved, resolve_optional(source_, value, depth_));
    return *resolved ? (*resolved)->as_dictionary() : nullptr;
  }
  PdfResult<const PdfDictionary*> font_descriptor_dictionary(const PdfDictionary& font) {
    const PdfObject* entry = font.get("FontDescriptor");
    if (entry == nullptr) return static_cast<const PdfDictionary*>(nullptr);
    return dictionary_of(*entry);
  }
  PdfResult<std::optional<PdfObject>> first_descendant(const PdfDictionary& type0);
  PdfResult<bool> program_present(const PdfDictionary& font);
  PdfResult<bool> font_is_embedded(const PdfDictionary& font);
  PdfResult<void> inspect_font_dictionary(const PdfDictionary& font, const FontUse& use);
  PdfResult<void> inspect_truetype_font(const PdfDictionary& font, const FontUse& use);
  PdfResult<void> inspect_composite_font(const PdfDictionary& type0, FontUse& use);
  PdfResult<void> inspect_type1_subset_font(const PdfDictionary& font, const FontUse& use);
  void record_type0_system_info(const FontUse& use, const std::optional<CidSystemInfo>& font_info,
                                const std::optional<CidSystemInfo>& cmap_info);
  PdfResult<void> inspect_type0_encoding(const PdfDictionary& type0, const PdfDictionary* descendant,
                                         const FontUse& use);

  const SourceDocument& source_;
  uint64_t depth_;
  FontPrograms programs_;
  FontEmbeddingSummary& s_;
  CmapCache& cmaps_;
  std::map<ResourceKey, FontUse> uses_;
  // Fonts of an unknown /Subtype already reported.
  std::set<ResourceKey> unknown_subtypes_;
  std::vector<const FontUse*> order_;  // record order
  // Sorted and freed of repeats before they reach the summary.
  std::vector<RuleFailure> invalid_cmap_cids_;
};

// Only the first element of /DescendantFonts is taken, unresolved. Nothing is returned when the
// entry is absent, not an array, or empty.
PdfResult<std::optional<PdfObject>> Scanner::first_descendant(const PdfDictionary& type0) {
  const PdfObject* entry = type0.get("DescendantFonts");
  if (entry == nullptr) return std::optional<PdfObject>();
  LORVEX_TRY(resolved, resolve_optional(source_, *entry, depth_));
  const PdfArray* array = *resolved ? (*resolved)->as_array() : nullptr;
  if (array == nullptr || array->empty()) return std::optional<PdfObject>();
  return std::optional<PdfObject>(array->front());
}

// Presence only: any of the three keys resolving to a stream counts, whether or not its program is
// valid (font_is_embedded asks for validity).
PdfResult<bool> Scanner::program_present(const PdfDictionary& font) {
  LORVEX_TRY(descriptor, font_descriptor_dictionary(font));
  if (*descriptor == nullptr) return false;
  for (std::string_view key : {"FontFile", "FontFile2", "FontFile3"}) {
    LORVEX_TRY(stream, programs_.stream_entry(**descriptor, key));
    if (*stream) return true;
  }
  return false;
}

// Tries /FontFile, /FontFile2 and /FontFile3 in turn. An invalid program under one key does not
// stop a valid one under a later key from counting.
PdfResult<bool> Scanner::font_is_embedded(const PdfDictionary& font) {
  LORVEX_TRY(descriptor, font_descriptor_dictionary(font));
  if (*descriptor == nullptr) return false;
  for (std::string_view key : {"FontFile", "FontFile2", "FontFile3"}) {
    LORVEX_TRY(stream, programs_.stream_entry(**descriptor, key));
    if (!*stream) continue;
    LORVEX_TRY(valid, programs_.valid_font_program(key, **stream));
    if (*valid) return true;
  }
  return false;
}

// Records a font and, for Type0, its chain of first descendants. A key seen before is not checked
// again; its visibility is ORed in and a missing content record is filled. A key that does not
// resolve to a dictionary is skipped silently. An unknown /Subtype is reported once per key.
PdfResult<void> Scanner::record_font(Selected selected, bool visible, const ::lorvex::FontUse* content) {
  static constexpr std::string_view kSubtypes[] = {"Type0",    "Type1",        "MMType1",     "TrueType",
                                                   "Type3",    "CIDFontType0", "CIDFontType2"};
  // A composite font's descendant is recorded next, as a font of its own;
  // a chain of composite fonts is followed link by link.
  for (;;) {
    // A font is added to uses_ before its descendant is followed. A chain that loops back
    // therefore ends here on the already-recorded key.
    if (auto it = uses_.find(selected.key); it != uses_.end()) {
      it->second.visible = it->second.visible || visible;
      if (it->second.content == nullptr) it->second.content = content;
      return {};
    }
    LORVEX_TRY(font, dictionary_of(selected.object));
    if (*font == nullptr) return {};
    LORVEX_TRY(subtype_name, resolved_name(source_, **font, "Subtype", depth_));
    if (!*subtype_name ||
        std::find(std::begin(kSubtypes), std::end(kSubtypes), **subtype_name) == std::end(kSubtypes)) {
      if (unknown_subtypes_.insert(selected.key).second)
        s_.invalid_subtypes.push(
            font_failure(selected.object.as_reference() ? std::optional<PdfObjectId>(*selected.object.as_reference())
                                                        : std::nullopt,
                         selected.description, "has a missing or unknown font /Subtype"));
      return {};
    }
    FontUse use;
    use.object = selected.object;
    if (const PdfObjectId* id = selected.object.as_reference()) use.object_id = *id;
    use.description = selected.description;
    use.subtype = std::string(**subtype_name);
    use.visible = visible;
    use.content = content;
    const PdfDictionary& dict = **font;
    // The dictionary checks run for every known subtype before the subtype-specific ones. An error
    // from either aborts without recording the key.
    auto checked = inspect_font_dictionary(dict, use);
    if (!checked) return checked;
    // inspect_composite_font takes `use` by reference because it may flag an invalid /CIDToGIDMap
    // on the record.
    if (use.subtype == "Type0") {
      checked = inspect_composite_font(dict, use);
    } else if (use.subtype == "TrueType") {
      checked = inspect_truetype_font(dict, use);
    } else if (use.subtype == "Type1" || use.subtype == "MMType1") {
      checked = inspect_type1_subset_font(dict, use);
    }
    if (!checked) return checked;
    // Type0 and Type3 fonts never carry a font-file stream of their own, so their program_present
    // stays false.
    if (use.subtype != "Type0" && use.subtype != "Type3") {
      LORVEX_TRY(present, program_present(dict));
      use.program_present = *present;
    }
    std::optional<Selected> next;
    if (use.subtype == "Type0") {
      LORVEX_TRY(element, first_descendant(dict));
      if (*element) {
        const PdfObject& e = **element;
        Selected d;
        d.object = e;
        // A referenced descendant is keyed by its id and can be shared across composite fonts. A
        // direct one gets a key built from the parent's description, e.g. parent "X" gives
        // "direct/X/descendant 0".
        if (const PdfObjectId* id = e.as_reference()) {
          d.key = ResourceKey::indirect(*id);
          d.description = "descendant font object " + std::to_string(id->object_number) + " " +
                          std::to_string(id->generation);
        } else {
          d.key = ResourceKey::direct("direct/" + use.description + "/descendant 0");
          d.description = "direct descendant font of " + use.description;
        }
        use.descendant = d.key;
        next = std::move(d);
      }
    }
    // The key is absent at this point, since a present key returned above. The std::map node keeps
    // the address that order_ stores.
    auto [inserted, added] = uses_.emplace(selected.key, std::move(use));
    (void)added;
    order_.push_back(&inserted->second);
    ++s_.fonts_recorded;
    if (!next) return {};
    selected = std::move(*next);
    // The descendant has no content record of its own. `visible` carries over, so it starts with
    // its parent's visibility.
    content = nullptr;
  }
}

// Checks the entries every font dictionary needs: /Type /Font, /BaseFont except for Type3, and
// /FirstChar, /LastChar and /Widths where simple metrics apply. It then checks the subtype of the
// first embedded font-file stream that has one.
PdfResult<void> Scanner::inspect_font_dictionary(const PdfDictionary& font, const FontUse& use) {
  const std::string& subtype = use.subtype;
  LORVEX_TRY(type, resolved_name(source_, font, "Type", depth_));
  if (*type != std::optional<std::string_view>("Font"))
    s_.invalid_types.push(font_failure(use.object_id, use.description, "has a missing or invalid /Type instead of /Font"));
  LORVEX_TRY(base_font, resolved_name(source_, font, "BaseFont", depth_));
  if (!*base_font && subtype != "Type3")
    s_.invalid_base_fonts.push(font_failure(use.object_id, use.description, "has a missing or invalid /BaseFont"));
  // Type1 and MMType1 fonts named as one of the standard 14 may omit the metrics entries; TrueType
  // and Type3 fonts never may.
  const bool simple_metrics =
      subtype == "TrueType" || subtype == "Type3" ||
      ((subtype == "Type1" || subtype == "MMType1") && !(*base_font && is_standard_14_font(**base_font)));
  if (simple_metrics) {
    LORVEX_TRY(first, resolved_integer(source_, font, "FirstChar", depth_));
    LORVEX_TRY(last, resolved_integer(source_, font, "LastChar", depth_));
    if (!*first)
      s_.invalid_first_chars.push(font_failure(use.object_id, use.description, "has a missing or invalid /FirstChar"));
    if (!*last)
      s_.invalid_last_chars.push(font_failure(use.object_id, use.description, "has a missing or invalid /LastChar"));
    bool widths_ok = false;
    int64_t span = 0;
    // Subtraction overflow, or a span of INT64_MAX where span + 1 would overflow, leaves the
    // widths invalid. For /FirstChar 32 and /LastChar 126 the array must hold 95 entries.
    if (*first && *last && !__builtin_sub_overflow(**last, **first, &span) && span != INT64_MAX) {
      const PdfObject* widths = font.get("Widths");
      if (widths != nullptr) {
        LORVEX_TRY(array, resolve_optional(source_, *widths, depth_));
        const PdfArray* a = *array ? (*array)->as_array() : nullptr;
        // Compared signed: a negative count never matches.
        widths_ok = a != nullptr && static_cast<int64_t>(a->size()) == span + 1;
      }
    }
    if (!widths_ok)
      s_.invalid_widths.push(font_failure(use.object_id, use.description,
                                          "has a missing /Widths array or a size different from /LastChar - /FirstChar + 1"));
  }
  LORVEX_TRY(descriptor, font_descriptor_dictionary(font));
  if (*descriptor == nullptr) return {};
  for (std::string_view key : {"FontFile", "FontFile2", "FontFile3"}) {
    LORVEX_TRY(stream, programs_.stream_entry(**descriptor, key));
    if (!*stream) continue;
    LORVEX_TRY(file_subtype, resolved_name(source_, (*stream)->stream->dict, "Subtype", depth_));
    // A stream without /Subtype, as /FontFile and /FontFile2 streams usually are, is passed over,
    // as are the CFF subtypes.
    if (!*file_subtype || **file_subtype == "Type1C" || **file_subtype == "CIDFontType0C") continue;
    RuleFailure f = font_failure(use.object_id, use.description,
                                 "uses unsupported embedded font subtype /" + utf8_lossy(**file_subtype));
    // OpenType counts against the CFF-only rule but not against the CFF-or-OpenType rule; any
    // other subtype counts against both.
    if (**file_subtype != "OpenType") s_.font_files_outside_cff_and_opentype.push(f);
    s_.font_files_outside_cff.push(f);
    // Only the first offending stream of the descriptor is reported.
    break;
  }
  return {};
}

// Sorts a TrueType font by the symbolic bit of its descriptor /Flags and checks its encoding and
// the cmap subtables of its embedded program. The non-symbolic and symbolic rules differ.
PdfResult<void> Scanner::inspect_truetype_font(const PdfDictionary& font, const FontUse& use) {
  LORVEX_TRY(descriptor, font_descriptor_dictionary(font));
  bool symbolic = false;
  if (*descriptor != nullptr) {
    LORVEX_TRY(flags, resolved_integer(source_, **descriptor, "Flags", depth_));
    // Bit 3 of /Flags (value 4) is the symbolic flag; a missing descriptor or /Flags counts as
    // non-symbolic.
    symbolic = *flags && (**flags & 4) != 0;
  }
  // The encoding: a name, or a dictionary's /BaseEncoding and /Differences.
  std::optional<std::string> encoding_name;
  bool has_differences = false, compliant = true, adobe_names = true;
  if (const PdfObject* entry = font.get("Encoding")) {
    LORVEX_TRY(resolved, resolve_optional(source_, *entry, depth_));
    if (*resolved) {
      if (const auto* name = (*resolved)->as_name()) {
        encoding_name = name->bytes;
      } else if (const PdfDictionary* dict = (*resolved)->as_dictionary()) {
        LORVEX_TRY(base, resolved_name(source_, *dict, "BaseEncoding", depth_));
        if (*base) encoding_name = std::string(**base);
        // Only a present, non-null /Differences counts as a modification; the name and compliance
        // checks still use the dictionary as written.
        LORVEX_TRY(differences, has_non_null_entry(source_, *dict, "Differences", depth_));
        has_differences = *differences;
        LORVEX_TRY(names, differences_are_adobe_names(source_, *dict, depth_));
        adobe_names = *names;
        LORVEX_TRY(ok, differences_are_unicode_compliant(programs_, font, *dict));
        compliant = *ok;
      }
    }
  }
  // The summary is read whenever /FontFile2 is a stream. cmap_summary leaves it empty for a
  // program that is not accepted as sfnt.
  std::optional<TrueTypeCmapSummary> cmap;
  if (*descriptor != nullptr) {
    LORVEX_TRY(program, programs_.stream_entry(**descriptor, "FontFile2"));
    if (*program) {
      LORVEX_TRY(summary, programs_.cmap_summary(**program));
      cmap = *summary;
    }
  }
  if (!symbolic) {
    LORVEX_TRY(embedded, font_is_embedded(font));
    // The cmap rules apply only when some font file is a valid program and /FontFile2 gave a
    // summary.
    if (*embedded && cmap) {
      // A program whose only subtable is (3,0) fails here. A (3,0) next to other subtables does
      // not. Zero subtables fails through the second branch.
      if (cmap->has_microsoft_symbol && cmap->table_count <= 1)
        s_.invalid_nonsymbolic_truetype_cmaps.push(font_failure(
            use.object_id, use.description,
            "is non-symbolic but its embedded TrueType program has " + std::to_string(cmap->table_count) +
                " cmap subtables including a Microsoft Symbol cmap"));
      else if (cmap->table_count == 0)
        s_.invalid_nonsymbolic_truetype_cmaps.push(font_failure(
            use.object_id, use.description,
            "is non-symbolic but its embedded TrueType program has 0 cmap subtables and no Microsoft Symbol cmap"));
      if (!cmap->has_microsoft_unicode && !cmap->has_mac_roman)
        s_.nonsymbolic_truetype_without_unicode_or_roman_cmap.push(
            font_failure(use.object_id, use.description,
                         "is non-symbolic but its embedded TrueType program has neither a (3,1) Microsoft Unicode nor "
                         "a (1,0) Macintosh Roman cmap subtable"));
    }
    static constexpr std::string_view kE = "is non-symbolic but lacks an unmodified MacRomanEncoding or WinAnsiEncoding";
    static constexpr std::string_view kU =
        "is non-symbolic but does not define a correct MacRomanEncoding or WinAnsiEncoding mapping to the Adobe "
        "Glyph List and Microsoft Unicode cmap";
    // Only these two base encodings, named directly or as /BaseEncoding, are accepted. With
    // /Differences they count as modified. Missing Unicode compliance and names outside the Adobe
    // list add their own failures.
    if (encoding_name == "WinAnsiEncoding" || encoding_name == "MacRomanEncoding") {
      if (has_differences) {
        s_.nonsymbolic_truetype_modified_encodings.push(font_failure(use.object_id, use.description, kE));
        if (!compliant)
          s_.nonsymbolic_truetype_encodings_without_unicode.push(font_failure(use.object_id, use.description, kE));
      }
      // Codes of these encodings resolve through the (1,0) subtable or the
      // glyph names: only names outside the Adobe glyph names fail here.
      if (has_differences && !adobe_names)
        s_.nonsymbolic_truetype_encodings_outside_glyph_list.push(font_failure(use.object_id, use.description, kU));
    } else {
      // No encoding, or any other name, fails all three encoding rules at once.
      s_.nonsymbolic_truetype_modified_encodings.push(font_failure(use.object_id, use.description, kE));
      s_.nonsymbolic_truetype_encodings_without_unicode.push(font_failure(use.object_id, use.description, kE));
      s_.nonsymbolic_truetype_encodings_outside_glyph_list.push(font_failure(use.object_id, use.description, kU));
    }
    return {};
  }
  // Any encoding name, given directly or as a dictionary's /BaseEncoding, fails. A dictionary
  // without /BaseEncoding leaves encoding_name empty and does not.
  if (encoding_name)
    s_.invalid_symbolic_truetype_encodings.push(font_failure(use.object_id, use.description, "is symbolic but specifies an /Encoding"));
  // A symbolic program must hold exactly one subtable. A count other than one is reported once
  // more on the list that also lacks a (3,0) subtable.
  if (cmap && cmap->table_count != 1) {
    RuleFailure f = font_failure(use.object_id, use.description,
                                 "is symbolic but its embedded TrueType program contains " +
                                     std::to_string(cmap->table_count) + " cmap subtables");
    if (!cmap->has_microsoft_symbol) s_.symbolic_truetype_cmap_counts_without_symbol_cmap.push(f);
    s_.symbolic_truetype_cmap_counts.push(f);
  }
  if (cmap && !cmap->has_microsoft_symbol && !cmap->has_mac_roman)
    s_.symbolic_truetype_without_symbol_or_roman_cmap.push(
        font_failure(use.object_id, use.description,
                     "is symbolic but its embedded TrueType program has neither a (3,0) Microsoft Symbol nor a (1,0) "
                     "Macintosh Roman cmap subtable"));
  return {};
}

// Checks the first descendant of a composite font. A subset-named descendant needs a /CIDSet
// stream. A Type 2 CIDFont with a valid embedded program needs a /CIDToGIDMap that is /Identity or
// a stream. The /Encoding checks follow, with the descendant possibly null.
PdfResult<void> Scanner::inspect_composite_font(const PdfDictionary& type0, FontUse& use) {
  LORVEX_TRY(element, first_descendant(type0));
  const PdfDictionary* descendant = nullptr;
  if (*element) {
    LORVEX_TRY(dict, dictionary_of(**element));
    descendant = *dict;
  }
  if (descendant != nullptr) {
    LORVEX_TRY(base, resolved_name(source_, *descendant, "BaseFont", depth_));
    if (*base && is_subset_font_name(**base)) {
      LORVEX_TRY(descriptor, font_descriptor_dictionary(*descendant));
      bool has_cidset = false;
      if (*descriptor != nullptr) {
        LORVEX_TRY(cidset, programs_.stream_entry(**descriptor, "CIDSet"));
        // Only a stream counts; a /CIDSet of any other kind is treated as absent.
        has_cidset = cidset->has_value();
      }
      if (!has_cidset)
        s_.missing_cid_subset_cidsets.push(
            font_failure(use.object_id, use.description, "has a CIDFont subset without a descriptor /CIDSet stream"));
    }
    LORVEX_TRY(subtype, resolved_name(source_, *descendant, "Subtype", depth_));
    if (*subtype == std::optional<std::string_view>("CIDFontType2")) {
      LORVEX_TRY(embedded, font_is_embedded(*descendant));
      if (*embedded) {
        bool valid = false;
        if (const PdfObject* map = descendant->get("CIDToGIDMap")) {
          LORVEX_TRY(resolved, resolve_optional(source_, *map, depth_));
          // Only the name Identity or a stream passes; an absent, null or other value fails.
          valid = *resolved && ((*resolved)->is_name("Identity") || (*resolved)->is_stream());
        }
        if (!valid) {
          s_.invalid_cid_to_gid_maps.push(font_failure(
              use.object_id, use.description, "has a used Type 2 CIDFont descendant without a valid /CIDToGIDMap"));
          // The visible ones wait for the font's visibility over all uses.
          use.cid_to_gid_map_invalid = true;
        }
      }
    }
  }
  return inspect_type0_encoding(type0, descendant, use);
}

// ---- CMap checks of a composite font's /Encoding (begin) ----
PdfResult<void> Scanner::inspect_type0_encoding(const PdfDictionary& type0, const PdfDictionary* descendant,
                                                const FontUse& use) {
  static constexpr std::string_view kUnembedded = "uses a non-Identity CMap that is not embedded";
  const PdfObject* encoding = type0.get("Encoding");
  const PdfObject* resolved = nullptr;
  if (encoding != nullptr) {
    LORVEX_TRY(value, resolve_optional(source_, *encoding, depth_));
    resolved = *value;
  }
  if (resolved == nullptr) {
    s_.unembedded_cmaps.push(font_failure(use.object_id, use.description, kUnembedded));
    return {};
  }
  const auto* name = resolved->as_name();
  if (name != nullptr && (name->bytes == "Identity-H" || name->bytes == "Identity-V")) return {};
  if (const PdfStream* cmap = resolved->as_stream()) {
    LORVEX_TRY(cmap_name, resolved_name(source_, cmap->dict, "CMapName", depth_));
    // An embedded stream whose /CMapName is an identity passes without any further CMap checks.
    if (*cmap_name == std::optional<std::string_view>("Identity-H") ||
        *cmap_name == std::optional<std::string_view>("Identity-V"))
      return {};
    if (descendant != nullptr) {
      LORVEX_TRY(font_info, cid_system_info(source_, *descendant, depth_));
      LORVEX_TRY(cmap_info, cid_system_info(source_, cmap->dict, depth_));
      record_type0_system_info(use, *font_info, *cmap_info);
    }
    LORVEX_TRY(dictionary_wmode, resolved_integer(source_, cmap->dict, "WMode", depth_));
    std::optional<PdfObjectId> id;
    // The stream is memoised by id only when /Encoding itself is a reference. `encoding` is not
    // null here because `resolved` is set.
    if (const PdfObjectId* ref = encoding->as_reference()) id = *ref;
    LORVEX_TRY(facts, cmaps_.stream_facts(*cmap, id));
    LORVEX_TRY(reference, resolved_cmap_reference_name(source_, cmap->dict, depth_));
    const auto outside = [](const std::optional<std::string>& n) {
      return n && !predefined_cmaps::is_pdfa_2_3_predefined_cmap(*n);
    };
    // A /UseCMap entry in the dictionary or a "usecmap" in the text fails when it names a CMap
    // outside the predefined set.
    if (outside(*reference) || outside((*facts)->usecmap))
      s_.invalid_cmap_references.push(font_failure(
          use.object_id, use.description,
          "references a CMap outside the ISO 32000-1:2008 Table 118 predefined CMap set"));
    // Collected apart from the summary, then sorted and freed of repeats in finish.
    if ((*facts)->maximal_cid && *(*facts)->maximal_cid > 65535)
      invalid_cmap_cids_.push_back(
          font_failure(use.object_id, use.description, "uses an embedded CMap with a CID greater than 65,535"));
    // A missing WMode counts as 0 on both sides. For example, text WMode 1 with no dictionary
    // entry reports "embedded CMap WMode 1 but dictionary /WMode 0".
    const int64_t content_wmode = (*facts)->wmode.value_or(0);
    const int64_t declared_wmode = dictionary_wmode->value_or(0);
    if (content_wmode != declared_wmode)
      s_.invalid_cmap_wmodes.push(font_failure(use.object_id, use.description,
                                               "has embedded CMap WMode " + std::to_string(content_wmode) +
                                                   " but dictionary /WMode " + std::to_string(declared_wmode)));
    return {};
  }
  // A name other than the identities, or another kind of object.
  RuleFailure unembedded = font_failure(use.object_id, use.description, kUnembedded);
  if (name != nullptr && predefined_cmaps::is_pdfa_2_3_predefined_cmap(name->bytes))
    s_.unembedded_predefined_cmaps.push(unembedded);
  else
    s_.unembedded_cmaps.push(unembedded);
  // The system info of a predefined CMap comes from its table text. A name outside that table
  // gives null, and the comparison is then skipped.
  if (descendant != nullptr && name != nullptr) {
    if (const std::optional<CidSystemInfo>* cmap_info = cmaps_.predefined_system_info(name->bytes)) {
      LORVEX_TRY(font_info, cid_system_info(source_, *descendant, depth_));
      record_type0_system_info(use, *font_info, *cmap_info);
    }
  }
  return {};
}
// ---- CMap checks of a composite font's /Encoding (end) ----

void Scanner::record_type0_system_info(const FontUse& use, const std::optional<CidSystemInfo>& font_info,
                                       const std::optional<CidSystemInfo>& cmap_info) {
  // Registry and Ordering must both be present and equal. The CMap's Supplement must also be
  // present and no lower than the font's. For example, font (Adobe, Japan1, 4) with CMap (Adobe,
  // Japan1, 2) fails only the Supplement list, and CMap supplement 6 passes both.
  const bool same = font_info && cmap_info && font_info->registry == cmap_info->registry &&
                    font_info->ordering == cmap_info->ordering;
  if (!same)
    s_.type0_registry_ordering_mismatches.push(font_failure(
        use.object_id, use.description, "has incompatible CIDSystemInfo Registry or Ordering values in its CIDFont and CMap"));
  if (!same || !font_info->supplement || !cmap_info->supplement || *cmap_info->supplement < *font_info->supplement) {
    s_.type0_system_info_mismatches.push(font_failure(use.object_id, use.description,
                                                      "has incompatible CIDSystemInfo Registry, Ordering, or "
                                                      "Supplement values in its CIDFont and CMap"));
  }
}

// Applies only to Type1 subsets, by /BaseFont tag. The descriptor /CharSet must be a string, and
// its names are compared as a set with the program's glyph names, .notdef left out on both sides.
PdfResult<void> Scanner::inspect_type1_subset_font(const PdfDictionary& font, const FontUse& use) {
  LORVEX_TRY(base, resolved_name(source_, font, "BaseFont", depth_));
  if (!*base || !is_subset_font_name(**base)) return {};
  LORVEX_TRY(descriptor, font_descriptor_dictionary(font));
  std::optional<std::string_view> charset;  // the document's string bytes
  if (*descriptor != nullptr) {
    if (const PdfObject* entry = (*descriptor)->get("CharSet")) {
      LORVEX_TRY(resolved, resolve_optional(source_, *entry, depth_));
      if (*resolved && (*resolved)->as_string()) charset = (*resolved)->as_string()->bytes;
    }
  }
  if (!charset) {
    s_.type1_subsets_without_charset.push(
        font_failure(use.object_id, use.description, "is a Type1 subset without a descriptor /CharSet string"));
    return {};
  }
  // The two name sets as sorted views: of the program kept by `programs_`,
  // and of the /CharSet names kept there too.
  std::vector<std::string_view> program;
  bool usable = false;
  // A valid /FontFile Type1 program is preferred. Otherwise a valid /FontFile3 of subtype Type1C
  // supplies the names. With neither, no comparison is made.
  LORVEX_TRY(type1, programs_.stream_entry(**descriptor, "FontFile"));
  bool type1_valid = false;
  if (*type1) {
    LORVEX_TRY(valid, programs_.valid_font_program("FontFile", **type1));
    type1_valid = *valid;
  }
  if (type1_valid) {
    LORVEX_TRY(parsed, programs_.type1_program(**type1));
    const std::vector<std::string_view>& names = (*parsed)->char_names();
    program.assign(names.begin(), names.end());
    usable = true;
  } else {
    LORVEX_TRY(cff, programs_.stream_entry(**descriptor, "FontFile3"));
    if (*cff) {
      LORVEX_TRY(subtype, resolved_name(source_, (*cff)->stream->dict, "Subtype", depth_));
      if (*subtype == std::optional<std::string_view>("Type1C")) {
        LORVEX_TRY(valid, programs_.valid_font_program("FontFile3", **cff));
        if (*valid) {
          LORVEX_TRY(parsed, programs_.cff_program(**cff));
          if (*parsed == nullptr) return {};
          program = (*parsed)->distinct_names();
          usable = true;
        }
      }
    }
  }
  if (!usable) return {};
  const std::vector<std::string_view>& listed_names = programs_.charset_names(*charset);
  // A copy, because the names come from the shared memo and are about to be edited.
  std::vector<std::string_view> listed(listed_names.begin(), listed_names.end());
  std::erase(listed, std::string_view(".notdef"));
  std::sort(program.begin(), program.end());
  program.erase(std::unique(program.begin(), program.end()), program.end());
  std::erase(program, std::string_view(".notdef"));
  // A program with no names besides .notdef is not compared. Any difference fails, extra /CharSet
  // names too. "/A/B" against a program of .notdef, A and B matches.
  if (!program.empty() && listed != program)
    s_.charsets_differing_from_program.push(font_failure(
        use.object_id, use.description, "has a descriptor /CharSet that omits a glyph from its embedded Type1 program"));
  return {};
}

// Runs after every font is recorded, because visibility is only known once all uses are seen. The
// later checks and passes read the settled flags.
void Scanner::finish() {
  // A descendant is visible when any composite font that uses it is; follow
  // each chain once.
  for (auto& [key, use] : uses_) {
    if (!use.visible || use.subtype != "Type0") continue;
    const FontUse* at = &use;
    while (at->descendant) {
      auto it = uses_.find(*at->descendant);
      // A descendant already visible stops the walk. Its own chain was already followed or is
      // being followed, which also ends a chain that loops.
      if (it == uses_.end() || it->second.visible) break;
      it->second.visible = true;
      at = &it->second;
    }
  }
  // Walks order_, so these failures come out in record order; the missing-program failures below
  // come out in key order.
  for (const FontUse* use : order_)
    if (use->cid_to_gid_map_invalid && use->visible)
      s_.visible_invalid_cid_to_gid_maps.push(font_failure(use->object_id, use->description,
                                                           "has a used Type 2 CIDFont descendant without a valid /CIDToGIDMap"));
  for (const auto& [key, use] : uses_)
    if (use.visible && !use.program_present && use.subtype != "Type3" && use.subtype != "Type0")
      s_.fonts_without_program.push(use.description, use.object_id);
  sort_and_deduplicate(invalid_cmap_cids_);
  for (const RuleFailure& f : invalid_cmap_cids_) s_.invalid_cmap_cids.push(f);
}

// The pointers point into uses_ nodes and hold only while the scanner lives; the fonts come in key
// order.
std::vector<RenderedFont> Scanner::rendered_fonts() const {
  std::vector<RenderedFont> fonts;
  fonts.reserve(uses_.size());
  for (const auto& [key, use] : uses_)
    fonts.push_back(RenderedFont{&use.object, use.object_id, &use.description, use.subtype, use.visible, use.content});
  return fonts;
}

}  // namespace

// `applies` gates every per-font check, and `cmap_scan` gates the file-wide CMap scan. One
// CmapCache serves both, so CMap streams decoded by the font passes are reused by the scan. A null
// `unicode` means default mapping needs.
PdfResult<FontEmbeddingSummary> inspect(ValidationState& state, const ContentExecutionSummary& execution,
                                        bool applies, const UnicodeMappingNeeds* unicode, bool cmap_scan) {
  FontEmbeddingSummary summary;
  CmapCache cmaps(state);
  if (applies) {
    Scanner scanner(state, summary, cmaps);
    for (const ::lorvex::FontUse& use : execution.fonts) {
      auto recorded = scanner.record_font(Selected{use.key, use.object, use.description}, use.visible, &use);
      // The first recording error aborts the whole inspection; fonts already recorded are not
      // reported.
      if (!recorded) return unexpected(std::move(recorded).error());
    }
    // finish must come before the glyph and Unicode passes, as they read each font's settled
    // visibility.
    scanner.finish();
    // Rendered glyphs: presence, .notdef, widths, CharSet and CIDSet.
    RenderedGlyphChecks glyphs(scanner.programs(), scanner.cmaps(), summary, &execution.type3_glyphs);
    const std::vector<RenderedFont> rendered = scanner.rendered_fonts();
    LORVEX_TRY(glyphs_checked, glyphs.inspect_glyphs(rendered));
    // Unicode mapping: ToUnicode coverage, values, private-use text.
    {
      UnicodeMappingChecks unicode_checks(scanner.programs(), scanner.cmaps(), summary);
      auto unicode_checked = unicode_checks.inspect(rendered, unicode ? *unicode : UnicodeMappingNeeds{});
      if (!unicode_checked) return unexpected(std::move(unicode_checked).error());
    }
    // The subset-set pass runs only after the Unicode-mapping checks have finished.
    glyphs_checked = glyphs.inspect_subset_sets(rendered);
    if (!glyphs_checked) return unexpected(std::move(glyphs_checked).error());
    summary.font_faces_opened = scanner.programs().faces_opened();
  }
  // Every embedded CMap of the file, used or not.
  if (cmap_scan) {
    // Covers every stream of the file with /CMapName, used by a font or not, and is kept apart
    // from the per-font invalid_cmap_cids failures.
    LORVEX_TRY(oversized, inspect_all_embedded_cmap_cids(cmaps));
    summary.oversized_cmap_cids = std::move(*oversized);
  }
  return summary;
}

}  // namespace font_embedding

}  // namespace lorvex
