// The content executor, private to the content folder: its state and its
// members, defined by part across the folder: the run, the streams, the
// operator loop, XObjects and patterns (content_execution.cpp), colour
// (content_colour.cpp), text and Type 3 glyphs (content_text.cpp), marked
// content and tagging (content_marked.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "content/content_colour.hpp"
#include "content/content_execution.hpp"
#include "content/content_marked.hpp"
#include "content/content_text.hpp"
#include "content/value_identity.hpp"

namespace lorvex::execution {

using O = ContentOperator;

// One operation as the executor reads it: the operator's text (kept only for
// operators outside the PDF set) and its operands.
struct OperationView {
  std::string_view op;
  std::span<const PdfObject> operands;
};

// ---------------------------------------------------------------------------
// Executor state.

struct GraphicsState {
  bool stroking_pattern = false;
  bool nonstroking_pattern = false;
  std::shared_ptr<ShownFont> font;
  int64_t rendering_mode = 0;
  bool stroking_overprint = false;
  bool nonstroking_overprint = false;
  int64_t overprint_mode = 0;
  bool stroking_icc_cmyk = false;
  bool nonstroking_icc_cmyk = false;
  bool stroking_color_space_selected = false;
  bool nonstroking_color_space_selected = false;
  // The blending colour space of the innermost enclosing transparency group
  // with a /CS (see SelectedColorSpace::blending); set where a group starts.
  uint32_t blending = 0;

  uint32_t bits() const {
    return uint32_t(stroking_pattern) | uint32_t(nonstroking_pattern) << 1 | uint32_t(stroking_overprint) << 2 |
           uint32_t(nonstroking_overprint) << 3 | uint32_t(overprint_mode != 0) << 4 |
           uint32_t(stroking_icc_cmyk) << 5 | uint32_t(nonstroking_icc_cmyk) << 6 |
           uint32_t(stroking_color_space_selected) << 7 | uint32_t(nonstroking_color_space_selected) << 8;
  }
};

// What one nested execution of a pattern or glyph procedure depends on. A
// stream is executed at most once per distinct key; later uses would only
// repeat its findings.
// The colour a run is judged against is part of it: the blending space and
// the page's own output intents (null when the catalog's apply).
struct ExecutionKey {
  const void* stream;
  const PdfDictionary* resources;
  const PdfDictionary* page_resources;
  uint32_t bits;
  uint32_t blending;
  const void* page_output_intents;
  friend bool operator==(const ExecutionKey&, const ExecutionKey&) = default;
};
struct ExecutionKeyHash {
  size_t operator()(const ExecutionKey& k) const {
    size_t h = std::hash<const void*>()(k.stream);
    h = h * 31 + std::hash<const void*>()(k.resources);
    h = h * 31 + std::hash<const void*>()(k.page_resources);
    h = h * 31 + std::hash<const void*>()(k.page_output_intents);
    return (h * 31 + k.bits) * 31 + k.blending;
  }
};

// One stream being executed.
struct Frame {
  const ResourceContext& rc;
  GraphicsState& gs;
  std::vector<GraphicsState>& q_stack;
  MarkedContentStack& marked;
  const std::string& context;
  std::optional<PdfObjectId> stream_id;
  uint64_t depth;
  bool nested;  // a form, pattern, glyph or appearance rather than page content
  std::set<std::string> inherited_names;
  // Context texts shared by the records of this stream, by suffix.
  std::map<std::string, std::shared_ptr<const std::string>, std::less<>> shared_contexts;
  // What the stream's lookups found in no resource dictionary; the frame's
  // resource context points here.
  std::set<std::string> undefined_names;

  std::shared_ptr<const std::string> shared_context(std::string_view suffix) {
    auto it = shared_contexts.find(suffix);
    if (it == shared_contexts.end())
      it = shared_contexts.emplace(std::string(suffix), std::make_shared<const std::string>(context + std::string(suffix)))
               .first;
    return it->second;
  }
};

class ContentExecutor {
 public:
  ContentExecutor(const SourceDocument& source, DecodedContentCache& cache, const TaggedTextLanguage& tagged,
                  const SafetyLimits& limits, InheritedValues& inherited, WorkBudget& budget)
      : source_(source),
        cache_(cache),
        tagged_(tagged),
        limits_(limits),
        budget_(budget),
        content_bytes_before_(budget.content_bytes),
        inherited_(inherited) {}

  PdfResult<void> run(const std::vector<PageEntry>& pages, const std::vector<PageAnnotation>& annotations);
  void check_syntax_limits(bool check) { check_syntax_limits_ = check; }
  void colour_per_use(bool on) { colour_per_use_ = on; }
  ContentExecutionSummary take_summary() {
    summary_.decoded_content_bytes = budget_.content_bytes - content_bytes_before_;
    return std::move(summary_);
  }

 private:
  using Void = PdfResult<void>;

  Void execute_page(const PageEntry& entry, uint32_t page_number);
  void count_page_content_uses(const std::vector<PageEntry>& pages);
  Void execute_contents(const PdfObject& value, const ResourceContext& rc, GraphicsState& gs,
                        std::vector<GraphicsState>& q_stack, MarkedContentStack& marked, const std::string& context,
                        uint64_t depth);
  Void execute_stream(const PdfObject& stream, std::optional<PdfObjectId> id, Frame& frame);
  Void execute_operation(const OperationView& op, ContentOperator code, Frame& frame);
  Void execute_xobject(const PdfObject& value, XObjectUseKind kind, const ResourceContext& rc, GraphicsState& gs,
                       MarkedContentStack& marked, const std::string& context, uint64_t depth);
  Void execute_image_parts(const PdfObject& value, const PdfStream& image, const ResourceContext& rc,
                           GraphicsState& gs, MarkedContentStack& marked, const std::string& context,
                           uint64_t depth);
  Void execute_pattern(const PdfObject& value, Frame& frame, const std::string& context);
  // The transparency group of an ExtGState's soft mask (colour judged per
  // use only).
  Void execute_soft_mask_group(const PdfDictionary& extgstate, Frame& frame, const std::string& suffix);
  Void execute_type3_glyphs(ShownFont& font, std::string_view bytes, Frame& frame);
  Void add_font_record(ShownFont& font);
  void record_font_use(ShownFont& font, int64_t rendering_mode, const std::string& bytes, Frame& frame);
  Void execute_annotation_appearances(const PdfDictionary* page_resources, uint32_t page_number);
  Void execute_appearance_entry(const PdfObject& value, const PdfDictionary* page_resources,
                                const std::string& context, uint64_t depth, Visited& state_dictionaries);
  Void text_showing(const OperationView& op, Frame& frame);
  Void marked_content(const OperationView& op, ContentOperator code, Frame& frame);
  void path_painting(bool fills, bool strokes, Frame& frame);

  PdfResult<PdfObject> resolve_color_space(const PdfObject& value, const ResourceContext& rc,
                                           std::set<std::string>* inherited, uint64_t depth, bool in_default);
  // `blending` is the blending space the selection is made in.
  PdfResult<std::pair<bool, bool>> record_color_space(const PdfObject& value, const ResourceContext& rc,
                                                      std::set<std::string>* inherited,
                                                      std::shared_ptr<const std::string> context, uint64_t depth,
                                                      uint32_t blending, bool in_default = false);
  Void record_default_color_space(std::string_view default_name, std::string_view device_name, Frame& frame);
  // Records the /CS of the /Group of `dict` (a selection made in `enclosing`)
  // and returns the blending space of the group's content: its /CS when
  // the group is isolated (`always_isolated`: a page or soft-mask group), else
  // `enclosing`.
  PdfResult<uint32_t> record_group_color_space(const PdfDictionary& dict, const ResourceContext& rc,
                                               const std::string& context, uint64_t depth, uint32_t enclosing,
                                               bool always_isolated);
  Void record_annotation_blend_mode(const PageAnnotation& annotation);
  PdfResult<bool> extgstate_has_transparency(const PdfDictionary& dict);
  PdfResult<bool> transparency_group_present(const PdfDictionary& dict);
  // `tail` is one of the kUntagged* texts below: constants, so nothing is
  // built for each operator.
  void record_untagged_content(Frame& frame, std::string_view tail, std::optional<PdfObjectId> object_id);
  static constexpr std::string_view kUntaggedShading =
      " contains shading that is neither /Artifact nor tagged real content";
  static constexpr std::string_view kUntaggedInlineImage =
      " contains inline image that is neither /Artifact nor tagged real content";
  static constexpr std::string_view kUntaggedPath =
      " contains path painting that is neither /Artifact nor tagged real content";
  static constexpr std::string_view kUntaggedText =
      " contains text that is neither /Artifact nor tagged real content";
  void record_form_mcid();
  PdfResult<const Type3Font*> type3_font(ShownFont& font);
  const PdfDictionary* page_resources_without_color_space(const PdfDictionary* page_resources);

  PdfResult<const PdfObject*> resolved(const PdfObject& value) {
    return resolve_optional(source_, value, limits_.max_reference_depth);
  }
  PdfResult<const PdfObject*> resolved_entry(const PdfDictionary& dict, std::string_view key) {
    const PdfObject* entry = dict.get(key);
    if (entry == nullptr) return nullptr;
    return resolved(*entry);
  }
  uint64_t executed_content_budget() const {
    const uint64_t limit = limits_.max_total_decoded_content_size;
    return limit > UINT64_MAX / 4 ? UINT64_MAX : limit * 4;
  }
  bool too_deep(uint64_t depth) const {
    return exceeds(depth, limits_.max_reference_depth) || depth > kContentNestingHardLimit;
  }

  const SourceDocument& source_;
  DecodedContentCache& cache_;
  const TaggedTextLanguage& tagged_;
  const SafetyLimits& limits_;
  ContentExecutionSummary summary_;
  // The decoded, executed and form-invocation totals are charged here.
  WorkBudget& budget_;
  const uint64_t content_bytes_before_;
  std::string text_buffer_;  // reused by text_showing
  std::map<ResourceKey, size_t> font_indices_;
  // Fonts selected by reference, one instance per object.
  std::unordered_map<PdfObjectId, std::shared_ptr<ShownFont>, FontIdHash> indirect_fonts_;
  // Text runs of composite fonts: bytes interned per document, and each
  // distinct (bytes, page, MCID) run of a font as its position in the
  // font's runs, indexed per font record. The bytes are hashed once per
  // shown run. (A deque: growing never holds the list twice.)
  std::deque<std::shared_ptr<const std::string>> interned_runs_;
  HashIndex interned_index_;
  std::vector<HashIndex> font_runs_;
  // Colour selections and ExtGStates, each distinct one recorded once.
  ValueGroups selected_values_;
  std::unordered_map<SelectionKey, size_t, SelectionKeyHash> selection_indices_;
  std::map<ResourceKey, size_t> extgstate_indices_;
  // Colour-space arrays whose base was resolved, by the source array's
  // block. An unchanged resolution hands out the same block.
  std::unordered_map<const void*, ResolvedArray> resolved_arrays_;
  std::array<PdfObject, 3> device_names_{PdfObject::name("DeviceGray"), PdfObject::name("DeviceRGB"),
                                         PdfObject::name("DeviceCMYK")};
  void add_selection(PdfObject value, std::shared_ptr<const std::string> context, uint32_t blending);
  // Painting before any colour space was selected: in the initial DeviceGray.
  void record_default_gray() {
    summary_.uses_default_gray = true;
    if (default_gray_page_ != current_page_) {
      summary_.pages_with_default_gray.insert(current_page_);
      default_gray_page_ = current_page_;
    }
  }
  // Blending spaces, each distinct value once (see SelectedColorSpace).
  ValueGroups blending_values_;
  uint32_t page_blending_ = 0;                 // the current page group's
  const void* page_output_intents_ = nullptr;  // the current page's own /OutputIntents
  uint32_t default_gray_page_ = 0;             // last page recorded with default DeviceGray
  std::vector<PdfObjectId> form_stack_;
  size_t marked_form_prefix_ = 0;  // bottom entries of form_stack_ already marked as containing MCIDs
  uint32_t current_page_ = 0;
  std::optional<PdfObjectId> current_page_object_id_;
  std::unordered_set<const void*> on_path_;  // streams being executed
  std::unordered_set<ExecutionKey, ExecutionKeyHash> nested_executions_;
  std::set<PdfObjectId> handled_annotations_;
  const std::vector<PageAnnotation>* annotations_ = nullptr;
  bool check_syntax_limits_ = true;
  bool colour_per_use_ = false;
  InheritedValues& inherited_;
  size_t annotation_cursor_ = 0;
  std::set<PdfObjectId> page_arrays_;                     // /Contents arrays expanded on this page
  std::map<PdfObjectId, uint32_t> page_content_uses_;     // content stream -> pages still to execute it
  std::vector<PdfObjectId> page_streams_;                 // content streams executed for this page
  std::set<PdfObjectId> image_parts_;                     // images whose masks were expanded on this page
  std::map<const PdfDictionary*, std::unique_ptr<Type3Font>> type3_fonts_;
  std::map<const PdfDictionary*, std::unique_ptr<PdfDictionary>> stripped_page_resources_;
};

}  // namespace lorvex::execution
