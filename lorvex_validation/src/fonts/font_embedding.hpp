// The font inspector: every font that content execution saw in use is
// recorded once by its resource key; its dictionary entries, the presence
// and kind of its embedded program, the TrueType encoding and cmap rules,
// the descendant of a composite font and the CIDSystemInfo agreement are
// checked. Findings land in one FontEmbeddingSummary that the font rule
// groups turn into failures.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "content/content_execution.hpp"
#include "core/error.hpp"
#include "core/limits.hpp"
#include "core/rules.hpp"
#include "fonts/font_programs.hpp"
#include "model/shared_state.hpp"

namespace lorvex {

struct FontEmbeddingSummary {
  std::vector<RuleFailure> failures;  // visible fonts without an embedded program
  std::vector<RuleFailure> invalid_types;
  std::vector<RuleFailure> invalid_base_fonts;
  std::vector<RuleFailure> invalid_first_chars;
  std::vector<RuleFailure> invalid_last_chars;
  std::vector<RuleFailure> invalid_widths;
  std::vector<RuleFailure> invalid_font_file_subtypes;
  std::vector<RuleFailure> invalid_font_file_subtypes_pdfa2;
  std::vector<RuleFailure> incompatible_type0_system_info;
  std::vector<RuleFailure> incompatible_type0_system_info_pdfa2;
  std::vector<RuleFailure> incompatible_type0_system_info_pdfua1;
  std::vector<RuleFailure> invalid_cid_to_gid_maps;
  std::vector<RuleFailure> invalid_cid_to_gid_maps_pdfa2;
  std::vector<RuleFailure> unembedded_cmaps;
  std::vector<RuleFailure> unembedded_predefined_cmaps;
  std::vector<RuleFailure> invalid_cmap_wmodes;
  std::vector<RuleFailure> invalid_cmap_cids;
  std::vector<RuleFailure> invalid_cmap_references;
  std::vector<RuleFailure> oversized_cmap_cids;
  // Type 1 subsets without a descriptor /CharSet (a PDF/A-1 requirement only).
  std::vector<RuleFailure> missing_type1_subset_charsets;
  std::vector<RuleFailure> invalid_type1_subset_charsets;
  // PDF/A-2 and PDF/A-3: a /CharSet that omits a glyph of the embedded
  // program, shown or not.
  std::vector<RuleFailure> invalid_type1_subset_charsets_pdfa2;
  std::vector<RuleFailure> invalid_type1_charsets_pdfua1;
  std::vector<RuleFailure> invalid_cid_subset_cidsets;
  std::vector<RuleFailure> invalid_cid_subset_cidsets_pdfua1;
  std::vector<RuleFailure> missing_cid_subset_cidsets;
  std::vector<RuleFailure> invalid_nonsymbolic_truetype_encodings;
  std::vector<RuleFailure> invalid_nonsymbolic_truetype_encodings_pdfa2;
  std::vector<RuleFailure> invalid_nonsymbolic_truetype_encodings_pdfua1;
  std::vector<RuleFailure> invalid_nonsymbolic_truetype_cmaps;
  std::vector<RuleFailure> invalid_symbolic_truetype_encodings;
  std::vector<RuleFailure> invalid_symbolic_truetype_cmaps;
  std::vector<RuleFailure> invalid_symbolic_truetype_cmaps_pdfa2;
  std::vector<RuleFailure> invalid_unicode_mappings;
  std::vector<RuleFailure> unicode_mapping_type3_exemptions;
  std::vector<RuleFailure> invalid_unicode_values;
  std::vector<RuleFailure> invalid_unicode_values_pdfua1;
  std::vector<RuleFailure> unicode_pua_without_actual_text;
  std::vector<RuleFailure> notdef_glyphs;
  std::vector<RuleFailure> notdef_glyphs_pdfua1;
  std::vector<RuleFailure> missing_truetype_glyphs;
  std::vector<RuleFailure> missing_type1_glyphs;
  std::vector<RuleFailure> inconsistent_truetype_widths;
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

// The font rules of the PDF/A profiles: the dictionary rows, then (in the
// embedding group) the .notdef and embedding rows.
void validate_font_dictionaries(ValidationProfile profile, const FontEmbeddingSummary& summary,
                                const ContentExecutionSummary& content, ValidationFailures& failures);
void validate_font_embedding(const FontEmbeddingSummary& summary, ValidationFailures& failures);
// The font rules of PDF/UA-1.
void validate_pdfua_fonts(const FontEmbeddingSummary& summary, ValidationFailures& failures);

}  // namespace lorvex
