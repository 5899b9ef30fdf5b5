// What content execution records of the content it ran, for the inspectors
// and rule checks that read it (colour, fonts, XObjects, graphics state,
// tagging and language): the colour spaces, ExtGStates, fonts and XObjects
// used, with the codes each font showed, and the findings of the content
// streams themselves.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/rules.hpp"
#include "model/object_resolution.hpp"

namespace lorvex {

// The content-level findings of the content executor's summary, by the same
// classes. Integers and the reals beyond 32767 come from the executed
// operands; the reals beyond the single-precision range or below its
// smallest magnitude from the byte scan, which reads them as written; strings
// and names from both.
struct ContentLimitFindings {
  bool has_odd_hex_string = false;
  bool has_non_hex_character = false;
  FindingList out_of_range_integers;
  FindingList reals_beyond_32767;
  FindingList reals_beyond_float_range;
  FindingList nonzero_reals_below_float_minimum;
  FindingList overlong_names;
  FindingList strings_over_65535_bytes;
  FindingList strings_over_32767_bytes;
  friend bool operator==(const ContentLimitFindings&, const ContentLimitFindings&) = default;
};

// (page object id, MCID) pairs whose structure element supplies a language.
using TaggedTextLanguage = std::set<std::pair<PdfObjectId, int64_t>>;

// One distinct (value, context, page, blending space) selection and how
// often it was made.
struct SelectedColorSpace {
  PdfObject value;  // after colour-space resolution
  std::shared_ptr<const std::string> context_text;
  uint64_t count = 1;
  // The 1-based page whose content (or annotation) made it, 0 for none, and
  // the blending colour space of the enclosing transparency groups (an
  // index + 1 into ContentExecutionSummary::blending_spaces, 0 for none).
  uint32_t page = 0;
  uint32_t blending = 0;
  const std::string& context() const { return *context_text; }
};

// One distinct ExtGState key applied by gs, and how often.
struct ExtGStateUse {
  ResourceKey key;
  PdfObject dictionary;  // the resolved ExtGState dictionary at first use, sharing the document's block
  uint64_t count = 1;
};

struct SelectedFont {
  ResourceKey key;
  PdfObject object;  // the Font resource entry as found (a reference or a direct dictionary)
  std::string description;
};

// A set of byte values (the codes a simple font was asked to show).
using ByteSet = std::bitset<256>;

// One distinct text run of a composite font: the bytes one text operator
// showed, with the page and MCID when the run lay in marked content with an
// MCID. Bytes are interned per document, so equal runs share one string.
struct FontTextRun {
  std::shared_ptr<const std::string> bytes;
  std::optional<int64_t> marked_content_id;
  std::optional<PdfObjectId> page_object_id;  // set only together with the MCID
  bool visible = false;  // some showing of it used a rendering mode other than 3
  // Some showing of it had no open /ActualText: the private-use test applies
  // unless its (page, MCID) lies in the structure's ActualText coverage.
  bool without_actual_text = false;
  const std::string& shown_bytes() const { return *bytes; }
};

// The distinct runs of one font, in order of first showing, in chunks of a
// fixed size: growing never copies the runs already kept (a document of
// distinct runs, CJK text say, would otherwise hold them twice while a
// single array grows), and a font without runs holds nothing.
class FontTextRuns {
 public:
  static constexpr size_t kChunk = 256;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  FontTextRun& operator[](size_t i) { return chunks_[i / kChunk][i % kChunk]; }
  const FontTextRun& operator[](size_t i) const { return chunks_[i / kChunk][i % kChunk]; }
  void push_back(FontTextRun run) {
    if (size_ % kChunk == 0) {
      chunks_.emplace_back();
      // The first chunk grows as a font needs it (most fonts show few
      // distinct runs); later ones take their full size at once.
      if (chunks_.size() > 1) chunks_.back().reserve(kChunk);
    }
    chunks_.back().push_back(std::move(run));
    ++size_;
  }

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = FontTextRun;
    using difference_type = std::ptrdiff_t;
    using pointer = const FontTextRun*;
    using reference = const FontTextRun&;
    const_iterator() = default;
    const_iterator(const FontTextRuns* runs, size_t index) : runs_(runs), index_(index) {}
    reference operator*() const { return (*runs_)[index_]; }
    pointer operator->() const { return &(*runs_)[index_]; }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++index_;
      return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.index_ == b.index_; }

   private:
    const FontTextRuns* runs_ = nullptr;
    size_t index_ = 0;
  };
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size_); }

 private:
  std::vector<std::vector<FontTextRun>> chunks_;
  size_t size_ = 0;
};

// One font resource used by text operators, over all its uses.
struct FontUse {
  ResourceKey key;
  PdfObject object;  // as first met: a reference or a direct dictionary
  std::string description;
  bool composite = false;  // resolves to a /Type0 font dictionary
  bool visible = false;    // some use had a rendering mode other than 3
  // Simple fonts: the byte values shown visibly, shown at all, and shown
  // outside any /ActualText and outside marked content with an MCID; runs
  // outside /ActualText inside marked content with a page and MCID add their
  // bytes under that pair instead (the structure's ActualText coverage
  // decides later whether they need the private-use test).
  ByteSet visible_bytes;
  ByteSet shown_bytes;
  ByteSet private_use_bytes;
  std::map<std::pair<PdfObjectId, int64_t>, ByteSet> marked_private_use_bytes;
  // Composite fonts: each distinct run once, in order of first showing.
  FontTextRuns runs;
};

// A blend mode set by an annotation dictionary's /BM (PDF 2.0), other than
// /Normal and /Compatible.
struct AnnotationBlendMode {
  std::string name;
  std::optional<PdfObjectId> annotation_id;
  uint32_t page = 0;
};

enum class XObjectUseKind : uint8_t { Painted, Appearance, Alternate, ExplicitMask, SoftMask };

struct XObjectUse {
  ResourceKey key;
  PdfObject object;  // as first met: a reference or a direct stream
  bool painted = false;
  bool alternate = false;
  bool explicit_mask = false;
  bool soft_mask = false;
  bool appearance = false;
  uint64_t occurrences = 0;
};

struct FormXObjectUse {
  bool contains_mcid = false;
  uint64_t references = 0;
};

// A Type 3 glyph procedure that execution decoded through its filters: the
// width its d0 or d1 sets and its decoded length, so that the glyph checks
// need not decode it again.
struct Type3GlyphMeasure {
  std::optional<double> width;
  uint64_t length = 0;
};

struct ContentExecutionSummary {
  uint64_t decoded_content_bytes = 0;
  std::unordered_map<const pdf_reader::PdfStream*, Type3GlyphMeasure> type3_glyphs;
  // Each distinct (value, context) once, in order of first selection.
  std::vector<SelectedColorSpace> selected_color_spaces;
  // The distinct /CS of the transparency groups content ran inside (page,
  // form and annotation-appearance groups), resolved; a selection's
  // `blending` n names entry n - 1.
  std::vector<PdfObject> blending_spaces;
  std::map<ResourceKey, XObjectUse> xobjects;
  bool has_annotations = false;
  bool has_widget_annotations = false;
  bool has_page_or_annotation_actions = false;
  std::map<PdfObjectId, FormXObjectUse> form_xobjects;
  // Each distinct key once, in order of first use.
  std::vector<ExtGStateUse> extgstates;
  std::vector<FontUse> fonts;
  FindingList excessive_graphics_state_nesting;
  std::map<std::string, std::string> invalid_rendering_intents;  // intent -> first context
  std::map<std::string, std::string> undefined_operators;        // operator -> first context
  std::optional<std::string> inline_image_lzw_context;
  std::optional<std::string> inline_image_invalid_filter_context;
  std::optional<std::string> inline_image_interpolate_context;
  // Filled by the content syntax-limit checks.
  ContentLimitFindings syntax_limits;
  // Marked-content property lists with a /Lang, by the tag grammar it fails.
  FindingList language_tags_failing_rfc1766;
  FindingList language_tags_failing_rfc3066;
  FindingList language_tags_empty_or_failing_rfc3066;
  FindingList text_language_failures;
  FindingList span_actual_text_language_failures;
  FindingList span_alt_text_language_failures;
  FindingList span_expansion_text_language_failures;
  // Property lists written in the content stream itself whose /ActualText
  // or /Alt holds a Private Use Area character (those in resources are
  // objects of the store, read with every other text string).
  FindingList inline_actual_text_private_use;
  FindingList inline_alt_private_use;
  FindingList artifacts_inside_tagged_content;
  FindingList tagged_content_inside_artifacts;
  FindingList untagged_content;
  bool uses_default_gray = false;
  std::set<uint32_t> pages_with_default_gray;  // 1-based
  // Annotation /BM other than /Normal and /Compatible, and their pages.
  std::vector<AnnotationBlendMode> annotation_blend_modes;
  std::set<uint32_t> pages_with_annotation_blending;
  FindingList inherited_resources;  // one per execution of a stream that uses them
  // Resource names a stream uses that neither its resources nor its page's
  // define; one per execution of such a stream.
  FindingList undefined_resources;
  FindingList icc_cmyk_overprint;
  std::set<uint32_t> pages_with_transparency;

  bool uses_fonts() const { return !fonts.empty(); }
  bool uses_xobjects() const { return !xobjects.empty(); }
};

}  // namespace lorvex
