// Unicode mapping of shown text: every code a font renders must have a
// usable entry in its /ToUnicode CMap unless the font's codes map to Unicode
// by a known rule; the values of the shown codes must not be U+0000, U+FEFF
// or U+FFFE; text that maps into a private use area must lie under
// /ActualText. Three passes over the fonts the inspector recorded; findings
// land in the font summary.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/limits.hpp"
#include "fonts/cmaps.hpp"
#include "fonts/font_embedding.hpp"
#include "fonts/rendered_glyphs.hpp"

namespace lorvex {

// Which passes a profile's rules read.
struct UnicodeMappingNeeds {
  bool mappings = true;            // rendered codes need ToUnicode entries (and the values of visible text)
  bool hidden_text_values = true;  // values of the fonts the mapping pass skips
  bool private_use = true;         // private-use text outside /ActualText
  bool any() const { return mappings || hidden_text_values || private_use; }
  friend bool operator==(const UnicodeMappingNeeds&, const UnicodeMappingNeeds&) = default;
};
UnicodeMappingNeeds unicode_mapping_needs(ValidationProfile profile);

// (page object, marked-content id) pairs that a structure element with a
// string /ActualText and a /Pg reference covers through its /K.
struct McidKeyHash {
  size_t operator()(const std::pair<PdfObjectId, int64_t>& k) const {
    return std::hash<uint64_t>{}((uint64_t{k.first.object_number} << 16 | k.first.generation) * 1000003u ^
                                 static_cast<uint64_t>(k.second));
  }
};
using McidCoverage = std::unordered_set<std::pair<PdfObjectId, int64_t>, McidKeyHash>;
McidCoverage actual_text_mcid_coverage(const SourceDocument& document);
// The marked-content ids of a /K value: integers, /MCID of dictionaries,
// arrays recursively (to a fixed depth).
void collect_marked_content_ids(const PdfObject& k, std::vector<int64_t>& ids);

class UnicodeMappingChecks {
 public:
  UnicodeMappingChecks(FontPrograms& programs, CmapCache& cmaps, FontEmbeddingSummary& summary)
      : programs_(programs), cmaps_(cmaps), s_(summary), source_(programs.state().document()),
        depth_(programs.state().limits().max_reference_depth) {}

  // The three passes, in order, as `needs` asks.
  PdfResult<void> inspect(const std::vector<RenderedFont>& fonts, const UnicodeMappingNeeds& needs);

  PdfResult<void> inspect_rendered_unicode_mappings(const std::vector<RenderedFont>& fonts);
  PdfResult<void> inspect_unicode_values(const std::vector<RenderedFont>& fonts);
  PdfResult<void> inspect_unicode_pua_actual_text(const std::vector<RenderedFont>& fonts);

  // The font needs no ToUnicode CMap: a predefined simple encoding without
  // differences, standard or symbol glyph names of a Type 1 font, or a
  // composite font over an Adobe CJK character collection.
  PdfResult<bool> unicode_mapping_exception(const RenderedFont& font, const PdfDictionary& dictionary);

 private:
  struct ToUnicode {
    enum class State : uint8_t { Absent, Unresolved, NotStream, Malformed, Parsed } state = State::Absent;
    std::shared_ptr<const UnicodeCmap> cmap;
  };
  PdfResult<ToUnicode> to_unicode(const PdfDictionary& font);
  PdfResult<const PdfDictionary*> dictionary_of(const PdfObject* value);
  // Every code the font showed (visible or not), cut by its decoder.
  PdfResult<bool> any_shown_code(const RenderedFont& font, const PdfDictionary& dictionary,
                                 const std::function<bool(std::string_view)>& test);
  // Keeps the finding for the mapping lists, which the mapping pass fills
  // at its end; `named_type3`: a Type3 font whose shown glyphs all have
  // Adobe glyph names.
  void invalid_unicode_mapping(const RenderedFont& font, std::string_view message, bool named_type3);
  RuleFailure font_failure(const RenderedFont& font, std::string_view message) const;

  FontPrograms& programs_;
  CmapCache& cmaps_;
  FontEmbeddingSummary& s_;
  const SourceDocument& source_;
  uint64_t depth_;
  std::optional<McidCoverage> coverage_;
  std::vector<RuleFailure> mappings_;
  std::set<std::pair<std::optional<PdfObjectId>, std::string>> named_type3_;
};

}  // namespace lorvex
