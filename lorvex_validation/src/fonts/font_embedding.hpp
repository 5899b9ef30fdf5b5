// The font inspector: every font that content execution saw in use is
// recorded once by its resource key; its dictionary entries, the presence
// and kind of its embedded program, the TrueType encoding and cmap rules,
// the descendant of a composite font and the CIDSystemInfo agreement are
// checked. Findings land in one FontEmbeddingSummary that the font rules
// turn into failures.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/content_records.hpp"
#include "core/error.hpp"
#include "core/limits.hpp"
#include "core/rules.hpp"
#include "fonts/font_programs.hpp"
#include "model/shared_state.hpp"

namespace lorvex {

// What the font inspector found, one list of findings per fact. Where
// fonts fall into nested classes (every OpenType program is also outside
// the CFF subtypes, say) each class has its list, so that a rule reads the
// one it is about.
struct FontEmbeddingSummary {
  // Visible fonts other than Type0 and Type3 without a font-file stream;
  // each finding is the font's description alone.
  FindingList fonts_without_program;
  FindingList invalid_types;
  // Fonts whose /Subtype is missing or none of Type0, Type1, MMType1,
  // TrueType, Type3, CIDFontType0 and CIDFontType2 (no other fact is read
  // of them); each font once.
  FindingList invalid_subtypes;
  FindingList invalid_base_fonts;
  FindingList invalid_first_chars;
  FindingList invalid_last_chars;
  FindingList invalid_widths;
  // Font-file streams whose /Subtype is neither Type1C nor CIDFontType0C,
  // and of those the ones that are not OpenType either.
  FindingList font_files_outside_cff;
  FindingList font_files_outside_cff_and_opentype;
  // Composite fonts whose CIDFont and CMap disagree in CIDSystemInfo: in
  // Registry or Ordering; and in Registry, Ordering or Supplement (a CMap
  // supplement lower than the CIDFont's, or one of them absent).
  FindingList type0_registry_ordering_mismatches;
  FindingList type0_system_info_mismatches;
  // Composite fonts whose embedded Type 2 CIDFont lacks a valid
  // /CIDToGIDMap, and of those the ones used visibly (in record order).
  FindingList invalid_cid_to_gid_maps;
  FindingList visible_invalid_cid_to_gid_maps;
  FindingList unembedded_cmaps;
  FindingList unembedded_predefined_cmaps;
  FindingList invalid_cmap_wmodes;
  FindingList invalid_cmap_cids;  // sorted by object id, then text; no repeats
  FindingList invalid_cmap_references;
  FindingList oversized_cmap_cids;
  // Type 1 subsets without a descriptor /CharSet string.
  FindingList type1_subsets_without_charset;
  // Visibly shown Type 1 fonts with a /CharSet: subsets whose /CharSet lacks
  // a glyph a shown byte selects; fonts whose /CharSet lacks any glyph of
  // the embedded program, shown or not. Without a readable program a subset
  // is in both.
  FindingList charsets_missing_shown_glyphs;
  FindingList charsets_missing_program_glyphs;
  // Type 1 subsets whose /CharSet names differ, either way, from the glyph
  // names of their valid embedded program.
  FindingList charsets_differing_from_program;
  // Composite fonts whose /CIDSet lacks a CID of the embedded program: the
  // ones shown visibly, and every one (each list with its own text).
  FindingList incomplete_cidsets_of_visible_fonts;
  FindingList incomplete_cidsets;
  FindingList missing_cid_subset_cidsets;
  // Non-symbolic TrueType fonts: encoding other than an unmodified
  // MacRomanEncoding or WinAnsiEncoding; other than one of these whose
  // /Differences are Adobe glyph names and reach a (3,1) cmap; other than
  // one of these whose /Differences are Adobe glyph names (with its own
  // text).
  FindingList nonsymbolic_truetype_modified_encodings;
  FindingList nonsymbolic_truetype_encodings_without_unicode;
  FindingList nonsymbolic_truetype_encodings_outside_glyph_list;
  FindingList invalid_nonsymbolic_truetype_cmaps;
  // Embedded non-symbolic TrueType programs with neither a (3,1) nor a (1,0)
  // cmap subtable.
  FindingList nonsymbolic_truetype_without_unicode_or_roman_cmap;
  FindingList invalid_symbolic_truetype_encodings;
  // Symbolic TrueType programs with other than one cmap subtable, and of
  // those the ones without a (3,0) subtable.
  FindingList symbolic_truetype_cmap_counts;
  FindingList symbolic_truetype_cmap_counts_without_symbol_cmap;
  // Symbolic TrueType programs with neither a (3,0) nor a (1,0) subtable.
  FindingList symbolic_truetype_without_symbol_or_roman_cmap;
  FindingList invalid_unicode_mappings;
  // The same less the Type3 fonts without /ToUnicode whose shown glyphs all
  // have Adobe glyph names.
  FindingList invalid_unicode_mappings_except_named_type3;
  // Shown codes whose ToUnicode value is U+0000, U+FEFF or U+FFFE: of the
  // fonts the mapping pass reads (shown visibly), and of the others.
  FindingList reserved_unicode_values;
  FindingList reserved_unicode_values_of_hidden_text;
  FindingList unicode_pua_without_actual_text;
  // Shown codes that select .notdef: as the glyph passes find them (a
  // composite font counted only when all its runs decode); by encoding or
  // CID 0 in any run (with its own text).
  FindingList notdef_glyphs;
  FindingList notdef_codes_shown;
  FindingList missing_truetype_glyphs;
  FindingList missing_type1_glyphs;
  // Both of the above, ordered by object id (none first), then text.
  FindingList missing_glyphs;
  FindingList inconsistent_truetype_widths;
  // Measurements of the run.
  uint64_t fonts_recorded = 0;
  uint64_t font_faces_opened = 0;  // FreeType faces, over all programs
};

struct CidSystemInfo {
  std::string registry;
  std::string ordering;
  std::optional<int64_t> supplement;
};

// /CIDSystemInfo of a dictionary: Registry and Ordering strings, Supplement
// when it is an integer; anything else gives nothing.
PdfResult<std::optional<CidSystemInfo>> cid_system_info(const SourceDocument& source, const PdfDictionary& dictionary,
                                                        uint64_t depth_limit);
// The names of a descriptor /CharSet string, sorted and without repeats, as
// views into `charset`.
std::vector<std::string_view> type1_charset_names(std::string_view charset);
// A subset tag: six upper-case letters and "+".
bool is_subset_font_name(std::string_view name);
bool is_standard_14_font(std::string_view name);
// A font-file stream as reached from a descriptor: the stream and the id of
// the reference it was reached through.
struct FontStreamRef {
  const PdfStream* stream = nullptr;
  std::optional<PdfObjectId> id;
};

// The embedded programs of one validation: each stream decoded once through
// the validation's stream cache, each verdict and parsed form kept per
// stream.
class FontPrograms {
 public:
  explicit FontPrograms(ValidationState& state) : state_(&state) {}

  ValidationState& state() { return *state_; }
  // The entry `key` of `dictionary` when it resolves to a stream.
  PdfResult<std::optional<FontStreamRef>> stream_entry(const PdfDictionary& dictionary, std::string_view key);
  // The decoded bytes; a stream that fails to decode gives its raw bytes. A
  // stream over the per-stream cap (raw or decoded) is FontDecodeLimit.
  PdfResult<std::string_view> font_stream_bytes(FontStreamRef stream);
  // The same bytes for a caller that reads them once: `visit` sees them and
  // the cache keeps only the stream's outcome.
  PdfResult<void> visit_font_stream(FontStreamRef stream, const std::function<void(std::string_view)>& visit);
  // A stream decoded elsewhere to `length` bytes, counted as a visit would.
  PdfResult<void> count_decoded_elsewhere(FontStreamRef stream, uint64_t length);
  // /FontFile, /FontFile2 or /FontFile3 holds a program of its kind. A
  // stream that fails to decode holds none.
  PdfResult<bool> valid_font_program(std::string_view key, FontStreamRef stream);
  PdfResult<std::optional<TrueTypeCmapSummary>> cmap_summary(FontStreamRef stream);
  // The program is a TrueType table directory with a (3,1) cmap subtable;
  // answered once per stream.
  PdfResult<bool> has_windows_unicode_cmap(FontStreamRef stream);
  PdfResult<Type1Program*> type1_program(FontStreamRef stream);
  PdfResult<const ParsedCffProgram*> cff_program(FontStreamRef stream);
  // The stream read as a bare CFF font, once, for its verdict and its parse.
  PdfResult<const CffProgramReading*> cff_reading(FontStreamRef stream);
  // The widths of `gids` in the stream's CFF program, evaluated with the
  // face its reading opened; each glyph once per program.
  PdfResult<const CffWidthMemo*> cff_widths(FontStreamRef stream, const std::vector<uint32_t>& gids);
  uint64_t cff_evaluations() const;
  const FontLibrary& library();
  // simple_font_encoding of a font dictionary, read once per dictionary.
  PdfResult<const SimpleFontEncoding*> encoding(const PdfDictionary& font);
  // type1_charset_names of a descriptor /CharSet, read once per distinct
  // text. `charset` must live as long as the validation (the document's own
  // string bytes): the names view it.
  const std::vector<std::string_view>& charset_names(std::string_view charset);

  uint64_t verdicts_computed() const { return verdicts_computed_; }
  uint64_t faces_opened() const { return library_ ? library_->faces_opened() : 0; }

 private:
  static uint64_t key_of(FontStreamRef stream);
  ValidationState* state_;
  std::optional<FontLibrary> library_;
  // FontLibrary::accepts_sfnt per stream.
  bool accepts_sfnt(uint64_t key, std::string_view bytes);
  std::map<std::pair<uint64_t, int>, bool> verdicts_;
  std::map<uint64_t, bool> sfnt_verdicts_;
  std::map<uint64_t, std::optional<TrueTypeCmapSummary>> cmap_summaries_;
  std::map<uint64_t, bool> windows_unicode_cmaps_;
  std::map<uint64_t, std::unique_ptr<Type1Program>> type1_programs_;
  std::map<uint64_t, CffProgramReading> cff_programs_;
  // The readings whose face is open, oldest first: at most kOpenFaces, so
  // that a document of many programs does not hold a face for each.
  static constexpr size_t kOpenFaces = 8;
  void keep_face_open(uint64_t key);
  std::vector<uint64_t> open_faces_;
  uint32_t failing_cff_programs_ = 0;
  std::map<std::string_view, std::vector<std::string_view>> charset_names_;
  std::unordered_map<const PdfDictionary*, SimpleFontEncoding> encodings_;
  uint64_t verdicts_computed_ = 0;
};

// /Differences of a TrueType font's encoding dictionary are all Adobe glyph
// names and, when the font embeds a TrueType program, it has a (3,1) cmap.
PdfResult<bool> differences_are_unicode_compliant(FontPrograms& programs, const PdfDictionary& font,
                                                  const PdfDictionary& encoding);
// Only the first half: /Differences absent, or an array of integers and
// Adobe glyph names.
PdfResult<bool> differences_are_adobe_names(const SourceDocument& source, const PdfDictionary& encoding,
                                            uint64_t depth_limit);

struct UnicodeMappingNeeds;

namespace font_embedding {

// Inspects the fonts of `execution`. When `applies` is false only the
// file-wide CMap scan runs. `unicode` says which Unicode mapping passes run
// (fonts/unicode_mapping.hpp; all of them when null); `cmap_scan` whether
// the file-wide scan of embedded CMaps runs (only PDF/A reads it).
PdfResult<FontEmbeddingSummary> inspect(ValidationState& state, const ContentExecutionSummary& execution,
                                        bool applies, const UnicodeMappingNeeds* unicode = nullptr,
                                        bool cmap_scan = true);

}  // namespace font_embedding

}  // namespace lorvex
