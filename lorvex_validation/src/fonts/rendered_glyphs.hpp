// The glyph checks over what content actually showed: every shown byte or
// CID must select a glyph the embedded program has, not the .notdef glyph,
// as wide in the program as the font dictionary says; a descriptor /CharSet
// or /CIDSet must list every glyph of the embedded program. Findings land in
// the font inspector's summary lists.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/content_records.hpp"
#include "core/error.hpp"
#include "fonts/font_embedding.hpp"
#include "fonts/font_programs.hpp"

namespace lorvex {

class CmapCache;

// One font the inspector recorded, as the glyph checks see it. The font
// inspector hands them over in key order.
struct RenderedFont {
  const PdfObject* object = nullptr;  // the font entry: a reference or a direct dictionary
  std::optional<PdfObjectId> object_id;
  const std::string* description = nullptr;
  std::string_view subtype;
  bool visible = false;                // some use showed it in a mode other than 3
  const FontUse* content = nullptr;    // what content showed with it (none for descendants)
};

// The /CIDSet bit of `cid`: the most significant bit of the first byte is CID 0.
bool cid_set_contains(std::string_view cidset, uint32_t cid);

// /CIDToGIDMap of a CIDFont: Identity, a table read through the
// validation's stream cache, or unavailable.
PdfResult<CidToGidMap> resolve_cid_to_gid_map(FontPrograms& programs, const PdfDictionary& cidfont);

// The CIDs present in an embedded CIDFont program, CID 0 excluded. Nothing
// is materialised: a TrueType program with an Identity map is a range, one
// with a table is read from the table, and of those only the CIDs whose
// glyph has outline data count (when the program says which do); a
// CID-keyed CFF program gives its charset, one that is not CID-keyed its
// glyph indexes.
struct ProgramCids {
  enum class Kind : uint8_t { Range, Table, Cff };
  Kind kind = Kind::Range;
  uint32_t glyph_count = 0;  // TrueType, and CFF without CIDs: the program's glyph count
  std::string_view table;    // Table: the CIDToGIDMap bytes
  std::optional<TrueTypeOutlines> outlines;  // TrueType: which glyphs have outline data
  const ParsedCffProgram* cff = nullptr;
  // True when `test` holds for every CID; stops at the first that fails.
  bool all_of(const std::function<bool(uint32_t)>& test) const;
};
PdfResult<std::optional<ProgramCids>> cid_font_program_cids(FontPrograms& programs, const PdfDictionary& cidfont,
                                                            std::string_view subtype);

// The glyph passes of one font inspection. Programs, views and measured
// widths are kept per stream for the whole inspection; the CIDs a composite
// font shows come from the inspection's CMap cache.
class RenderedGlyphChecks {
 public:
  // `type3_glyphs`: the glyph procedures content execution decoded, whose
  // widths are taken from there instead of decoding them again.
  RenderedGlyphChecks(FontPrograms& programs, CmapCache& cmaps, FontEmbeddingSummary& summary,
                      const std::unordered_map<const PdfStream*, Type3GlyphMeasure>* type3_glyphs = nullptr);
  ~RenderedGlyphChecks();
  RenderedGlyphChecks(const RenderedGlyphChecks&) = delete;
  RenderedGlyphChecks& operator=(const RenderedGlyphChecks&) = delete;

  // The two .notdef passes, then the TrueType, Type 1 and Type 3 passes,
  // the sorting of the .notdef lists, then the CFF and CIDFont passes.
  PdfResult<void> inspect_glyphs(const std::vector<RenderedFont>& fonts);
  // The CharSet pass and the two CIDSet passes.
  PdfResult<void> inspect_subset_sets(const std::vector<RenderedFont>& fonts);

  // Measurements of the run.
  struct Counts {
    uint64_t truetype_programs = 0;   // TrueType views built
    uint64_t cff_cid_programs = 0;    // CID-keyed CFF programs read for widths
    uint64_t cff_evaluations = 0;     // glyphs handed to the Type 2 evaluator
    uint64_t type3_procedures = 0;    // glyph procedures measured
    uint64_t type3_decodes = 0;       // of those, decoded here (content execution did not)
    uint64_t program_cid_checks = 0;  // CIDSet comparisons against a program
  };
  Counts counts() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lorvex
