#include "content/content_execution.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <deque>
#include <span>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include <pdf_reader/encodings.hpp>

#include "content/value_identity.hpp"
#include "model/shown_text.hpp"
#include "core/rules.hpp"
#include "metadata/language.hpp"

namespace lorvex {

namespace {

using O = ContentOperator;

// One operation as the executor reads it: the operator's text (kept only for
// operators outside the PDF set) and its operands.
struct OperationView {
  std::string_view op;
  std::span<const PdfObject> operands;
};

// ---------------------------------------------------------------------------
// Executor state.

struct Type3Font;

// A font selected by Tf, with what text showing learns of it on first use:
// the index of its record in the summary and, for a Type 3 font, its glyph
// procedures. A font object selected again shares the same instance.
struct ShownFont {
  static constexpr size_t kNoRecord = static_cast<size_t>(-1);
  SelectedFont selected;
  size_t record = kNoRecord;  // index into ContentExecutionSummary::fonts
  bool composite = false;
  bool type3_known = false;
  const Type3Font* type3 = nullptr;
};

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

  uint32_t bits() const {
    return uint32_t(stroking_pattern) | uint32_t(nonstroking_pattern) << 1 | uint32_t(stroking_overprint) << 2 |
           uint32_t(nonstroking_overprint) << 3 | uint32_t(overprint_mode != 0) << 4 |
           uint32_t(stroking_icc_cmyk) << 5 | uint32_t(nonstroking_icc_cmyk) << 6 |
           uint32_t(stroking_color_space_selected) << 7 | uint32_t(nonstroking_color_space_selected) << 8;
  }
};

struct MarkedContent {
  bool actual_text_present = false;
  bool lang_present = false;
  std::optional<int64_t> mcid;
  bool is_artifact = false;
  bool is_tagged_content = false;
  bool language_known = false;  // (page, mcid) is in the tagged-text-language set
};

// The open marked-content sequences with running counts, so every question
// the executor asks of them is answered in constant time.
class MarkedContentStack {
 public:
  void push(MarkedContent item) {
    artifacts_ += item.is_artifact;
    tagged_ += item.is_tagged_content;
    lang_ += item.lang_present;
    actual_text_ += item.actual_text_present;
    language_known_ += item.language_known;
    if (item.mcid) mcids_.push_back(*item.mcid);
    items_.push_back(item);
  }
  void pop() {
    if (items_.empty()) return;
    const MarkedContent& item = items_.back();
    artifacts_ -= item.is_artifact;
    tagged_ -= item.is_tagged_content;
    lang_ -= item.lang_present;
    actual_text_ -= item.actual_text_present;
    language_known_ -= item.language_known;
    if (item.mcid) mcids_.pop_back();
    items_.pop_back();
  }
  bool any_artifact() const { return artifacts_ != 0; }
  bool any_tagged() const { return tagged_ != 0; }
  bool any_lang() const { return lang_ != 0; }
  bool any_actual_text() const { return actual_text_ != 0; }
  bool any_language_known() const { return language_known_ != 0; }
  std::optional<int64_t> innermost_mcid() const {
    return mcids_.empty() ? std::nullopt : std::optional<int64_t>(mcids_.back());
  }
  uint32_t bits() const {
    return uint32_t(any_artifact()) | uint32_t(any_tagged()) << 1 | uint32_t(any_lang()) << 2 |
           uint32_t(any_actual_text()) << 3 | uint32_t(any_language_known()) << 4;
  }

 private:
  std::vector<MarkedContent> items_;
  std::vector<int64_t> mcids_;
  size_t artifacts_ = 0, tagged_ = 0, lang_ = 0, actual_text_ = 0, language_known_ = 0;
};

// What one nested execution of a pattern or glyph procedure depends on. A
// stream is executed at most once per distinct key; later uses would only
// repeat its findings.
struct ExecutionKey {
  const void* stream;
  const PdfDictionary* resources;
  const PdfDictionary* page_resources;
  uint32_t bits;
  friend bool operator==(const ExecutionKey&, const ExecutionKey&) = default;
};
struct ExecutionKeyHash {
  size_t operator()(const ExecutionKey& k) const {
    size_t h = std::hash<const void*>()(k.stream);
    h = h * 31 + std::hash<const void*>()(k.resources);
    h = h * 31 + std::hash<const void*>()(k.page_resources);
    return h * 31 + k.bits;
  }
};

struct FontIdHash {
  size_t operator()(const PdfObjectId& id) const {
    return std::hash<uint64_t>()(uint64_t{id.object_number} << 16 | id.generation);
  }
};

// Indices kept by hash in one open-addressed array of eight-byte slots (32
// bits of the hash and the index): a lookup probes a few adjacent slots and
// confirms a candidate through the caller's own records, so no node is
// allocated per entry. An index of kNone or more is not kept; its entry is
// simply never found again.
class HashIndex {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;
  // The first index stored under `hash` that `same` accepts, or kNone.
  template <class Same>
  uint32_t find(uint64_t hash, Same&& same) const {
    if (slots_.empty()) return kNone;
    const size_t mask = slots_.size() - 1;
    const uint32_t tag = tag_of(hash);
    for (size_t i = tag & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.index == kNone) return kNone;
      if (slot.tag == tag && same(slot.index)) return slot.index;
    }
  }
  void insert(uint64_t hash, size_t index) {
    if (index >= kNone) return;
    if ((count_ + 1) * 2 > slots_.size()) {
      std::vector<Slot> old = std::move(slots_);
      slots_.assign(std::max<size_t>(64, old.size() * 2), Slot{});
      for (const Slot& slot : old)
        if (slot.index != kNone) place(slot);
    }
    place(Slot{tag_of(hash), static_cast<uint32_t>(index)});
    ++count_;
  }

 private:
  struct Slot {
    uint32_t tag = 0;
    uint32_t index = kNone;
  };
  static uint32_t tag_of(uint64_t hash) { return static_cast<uint32_t>(hash ^ hash >> 32); }
  void place(const Slot& entry) {
    const size_t mask = slots_.size() - 1;
    size_t i = entry.tag & mask;
    while (slots_[i].index != kNone) i = (i + 1) & mask;
    slots_[i] = entry;
  }
  std::vector<Slot> slots_;
  size_t count_ = 0;
};

// A Type 3 font as glyph execution needs it, computed once per font dictionary.
struct Type3Font {
  const PdfDictionary* char_procs = nullptr;
  const PdfDictionary* resources = nullptr;
  SimpleFontEncoding encoding;  // views the document's names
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
  PdfResult<std::pair<bool, bool>> record_color_space(const PdfObject& value, const ResourceContext& rc,
                                                      std::set<std::string>* inherited,
                                                      std::shared_ptr<const std::string> context, uint64_t depth,
                                                      bool in_default = false);
  Void record_default_color_space(std::string_view default_name, std::string_view device_name, Frame& frame);
  Void record_group_color_space(const PdfDictionary& dict, const ResourceContext& rc, const std::string& context,
                                uint64_t depth);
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
  struct SelectionKeyHash {
    size_t operator()(const std::pair<size_t, std::string_view>& k) const {
      return std::hash<std::string_view>{}(k.second) * 31 + k.first;
    }
  };
  ValueGroups selected_values_;
  std::unordered_map<std::pair<size_t, std::string_view>, size_t, SelectionKeyHash> selection_indices_;
  std::map<ResourceKey, size_t> extgstate_indices_;
  // Colour-space arrays whose base was resolved, by the source array's
  // block: the source (kept alive, so its address is not reused), the
  // resolved base and the array built with it. An unchanged resolution
  // hands out the same block.
  struct ResolvedArray {
    PdfObject source, base, built;
  };
  std::unordered_map<const void*, ResolvedArray> resolved_arrays_;
  std::array<PdfObject, 3> device_names_{PdfObject::name("DeviceGray"), PdfObject::name("DeviceRGB"),
                                         PdfObject::name("DeviceCMYK")};
  void add_selection(PdfObject value, std::shared_ptr<const std::string> context);
  std::vector<PdfObjectId> form_stack_;
  size_t marked_form_prefix_ = 0;  // bottom entries of form_stack_ already marked as containing MCIDs
  uint32_t current_page_ = 0;
  std::optional<PdfObjectId> current_page_object_id_;
  std::unordered_set<const void*> on_path_;  // streams being executed
  std::unordered_set<ExecutionKey, ExecutionKeyHash> nested_executions_;
  std::set<PdfObjectId> handled_annotations_;
  const std::vector<PageAnnotation>* annotations_ = nullptr;
  bool check_syntax_limits_ = true;
  InheritedValues& inherited_;
  size_t annotation_cursor_ = 0;
  std::set<PdfObjectId> page_arrays_;                     // /Contents arrays expanded on this page
  std::map<PdfObjectId, uint32_t> page_content_uses_;     // content stream -> pages still to execute it
  std::vector<PdfObjectId> page_streams_;                 // content streams executed for this page
  std::set<PdfObjectId> image_parts_;                     // images whose masks were expanded on this page
  std::map<const PdfDictionary*, std::unique_ptr<Type3Font>> type3_fonts_;
  std::map<const PdfDictionary*, std::unique_ptr<PdfDictionary>> stripped_page_resources_;
};

// A stream on the execution path for the lifetime of the guard.
class PathGuard {
 public:
  PathGuard(std::unordered_set<const void*>& path, const void* stream) : path_(path), stream_(stream) {
    inserted_ = path_.insert(stream).second;
  }
  ~PathGuard() {
    if (inserted_) path_.erase(stream_);
  }
  PathGuard(const PathGuard&) = delete;
  PathGuard& operator=(const PathGuard&) = delete;

 private:
  std::unordered_set<const void*>& path_;
  const void* stream_;
  bool inserted_;
};

// ---------------------------------------------------------------------------
// The run.

PdfResult<void> ContentExecutor::run(const std::vector<PageEntry>& pages,
                                     const std::vector<PageAnnotation>& annotations) {
  annotations_ = &annotations;
  count_page_content_uses(pages);
  for (size_t i = 0; i < pages.size(); ++i) {
    page_streams_.clear();
    auto done = execute_page(pages[i], static_cast<uint32_t>(std::min<size_t>(i + 1, UINT32_MAX)));
    if (!done) return done;
    // Page content no later page needs is dropped; a stream shared by pages
    // stays until the last of them.
    std::sort(page_streams_.begin(), page_streams_.end());
    page_streams_.erase(std::unique(page_streams_.begin(), page_streams_.end()), page_streams_.end());
    for (PdfObjectId id : page_streams_) {
      auto it = page_content_uses_.find(id);
      if (it != page_content_uses_.end() && --it->second == 0) cache_.release(id);
    }
  }
  return {};
}

void ContentExecutor::count_page_content_uses(const std::vector<PageEntry>& pages) {
  // The streams each page's /Contents reaches, walked as execution walks
  // them; a value that cannot be resolved counts nothing, so its streams are
  // simply never released.
  std::set<PdfObjectId> streams, arrays;
  std::vector<std::pair<const PdfObject*, uint64_t>> pending;
  for (const PageEntry& entry : pages) {
    const PdfDictionary* page = entry.resolve(source_);
    const PdfObject* contents = page ? page->get("Contents") : nullptr;
    if (contents == nullptr) continue;
    streams.clear();
    arrays.clear();
    pending.assign(1, {contents, 0});
    while (!pending.empty()) {
      auto [value, depth] = pending.back();
      pending.pop_back();
      if (too_deep(depth)) continue;
      auto target = resolved(*value);
      if (!target || *target == nullptr) continue;
      const PdfObjectId* id = value->as_reference();
      if (const PdfArray* items = (*target)->as_array()) {
        if (id && !arrays.insert(*id).second) continue;
        for (const PdfObject& item : *items) pending.emplace_back(&item, depth + 1);
      } else if (id && (*target)->is_stream()) {
        streams.insert(*id);
      }
    }
    for (PdfObjectId id : streams) ++page_content_uses_[id];
  }
}

PdfResult<void> ContentExecutor::execute_page(const PageEntry& entry, uint32_t page_number) {
  const PdfDictionary* page = entry.resolve(source_);
  if (page == nullptr) return {};
  current_page_ = page_number;
  current_page_object_id_ = entry.object_id();
  page_arrays_.clear();
  image_parts_.clear();

  auto resources = inherited_page_resources(source_, *page, limits_, inherited_);
  if (!resources) return unexpected(std::move(resources).error());
  const PdfDictionary* page_resources = *resources;
  const bool inherited = !page->contains("Resources");

  if (const PdfObject* aa = page->get("AA"); aa && !aa->is_null()) summary_.has_page_or_annotation_actions = true;

  const std::string page_context = "page " + std::to_string(page_number);
  ResourceContext rc{page_resources, page_resources, inherited, true, false};
  auto group = record_group_color_space(*page, rc, page_context + "/Group", 0);
  if (!group) return group;

  if (const PdfObject* contents = page->get("Contents")) {
    GraphicsState gs;
    std::vector<GraphicsState> q_stack;
    MarkedContentStack marked;
    auto done = execute_contents(*contents, rc, gs, q_stack, marked, page_context, 0);
    if (!done) return done;
  }
  return execute_annotation_appearances(page_resources, page_number);
}

PdfResult<void> ContentExecutor::execute_annotation_appearances(const PdfDictionary* page_resources,
                                                                uint32_t page_number) {
  // The list is in page order; the cursor walks this page's entries.
  const std::vector<PageAnnotation>& list = *annotations_;
  const uint32_t page_index = page_number - 1;
  while (annotation_cursor_ < list.size() && list[annotation_cursor_].page_index < page_index) ++annotation_cursor_;
  for (; annotation_cursor_ < list.size() && list[annotation_cursor_].page_index == page_index; ++annotation_cursor_) {
    const PageAnnotation& annotation = list[annotation_cursor_];
    const size_t i = annotation.index;
    if (annotation.id && !handled_annotations_.insert(*annotation.id).second) continue;
    const PdfDictionary& dict = *annotation.dictionary;
    summary_.has_annotations = true;
    auto subtype = resolved_name(source_, dict, "Subtype", limits_.max_reference_depth);
    if (!subtype) return unexpected(std::move(subtype).error());
    if (*subtype && **subtype == "Widget") summary_.has_widget_annotations = true;
    for (std::string_view key : {"A", "AA"})
      if (const PdfObject* a = dict.get(key); a && !a->is_null()) summary_.has_page_or_annotation_actions = true;
    auto ap = resolved_entry(dict, "AP");
    if (!ap) return unexpected(std::move(ap).error());
    if (*ap == nullptr || !(*ap)->is_dictionary()) continue;
    const PdfDictionary& appearances = *(*ap)->as_dictionary();
    Visited state_dictionaries;
    for (std::string_view key : {"N", "R", "D"}) {
      const PdfObject* value = appearances.get(key);
      if (value == nullptr || value->is_null()) continue;
      std::string context = "page " + std::to_string(page_number) + "/annotation " + std::to_string(i) +
                            "/appearance /" + std::string(key);
      auto done = execute_appearance_entry(*value, page_resources, context, 0, state_dictionaries);
      if (!done) return done;
    }
  }
  return {};
}

PdfResult<void> ContentExecutor::execute_appearance_entry(const PdfObject& value, const PdfDictionary* page_resources,
                                                          const std::string& context, uint64_t depth,
                                                          Visited& state_dictionaries) {
  if (too_deep(depth)) return unexpected(PdfError::reference_depth(limits_.max_reference_depth));
  auto target = resolved(value);
  if (!target) return unexpected(std::move(target).error());
  if (*target == nullptr) return {};
  if ((*target)->is_stream()) {
    ResourceContext rc{page_resources, page_resources, false, false, false};
    GraphicsState gs;
    MarkedContentStack marked;
    return execute_xobject(value, XObjectUseKind::Appearance, rc, gs, marked, context, depth);
  }
  if (const PdfDictionary* states = (*target)->as_dictionary()) {
    // A state dictionary reached by reference is expanded once per
    // annotation: this stops dictionaries that contain themselves and
    // shared sub-dictionaries that would multiply the work.
    if (const PdfObjectId* id = value.as_reference(); id && !state_dictionaries.insert(*id)) return {};
    for (const auto& [name, state] : *states) {
      auto done = execute_appearance_entry(state, page_resources, context + "/" + utf8_lossy(name), depth + 1,
                                           state_dictionaries);
      if (!done) return done;
    }
  }
  return {};
}

// ---------------------------------------------------------------------------
// Streams.

PdfResult<void> ContentExecutor::execute_contents(const PdfObject& value, const ResourceContext& rc, GraphicsState& gs,
                                                  std::vector<GraphicsState>& q_stack, MarkedContentStack& marked,
                                                  const std::string& context, uint64_t depth) {
  if (too_deep(depth)) return unexpected(PdfError::reference_depth(limits_.max_reference_depth));
  std::optional<PdfObjectId> id;
  if (const PdfObjectId* r = value.as_reference()) id = *r;
  auto target = resolved(value);
  if (!target) return unexpected(std::move(target).error());
  if (*target == nullptr) return {};
  if (const PdfArray* items = (*target)->as_array()) {
    // An array reached by reference is expanded once per page, so shared
    // nested arrays cannot multiply the work.
    if (id && !page_arrays_.insert(*id).second) return {};
    for (const PdfObject& item : *items) {
      auto done = execute_contents(item, rc, gs, q_stack, marked, context, depth + 1);
      if (!done) return done;
    }
    return {};
  }
  if (!(*target)->is_stream()) return {};
  if (id) page_streams_.push_back(*id);
  Frame frame{rc, gs, q_stack, marked, context, id, depth, false, {}, {}};
  return execute_stream(**target, id, frame);
}

PdfResult<void> ContentExecutor::execute_stream(const PdfObject& stream, std::optional<PdfObjectId> id, Frame& frame) {
  auto decoded = decode_content_stream_cached(source_, stream, id, cache_, limits_, budget_.content_bytes);
  if (!decoded) return unexpected(std::move(decoded).error());
  // Every execution, repeats included, counts against four times the total
  // content limit: a form drawn thousands of times cannot multiply the work
  // without bound.
  const uint64_t length = decoded->bytes.size();
  uint64_t& executed = budget_.executed_content_bytes;
  executed = executed > UINT64_MAX - length ? UINT64_MAX : executed + length;
  if (exceeds(executed, executed_content_budget()))
    return unexpected(PdfError::total_content_decode_limit(limits_.max_total_decoded_content_size));
  std::shared_ptr<const PreparedContent> prepared;
  DecodedContentCache::Entry* entry = id ? cache_.find(*id) : nullptr;
  if (entry && entry->prepared) {
    prepared = entry->prepared;
  } else {
    prepared = prepare_content(decoded->bytes, check_syntax_limits_);
    if (entry) {
      if (frame.nested || entry->preparations > 0) entry->prepared = prepared;
      if (entry->preparations != UINT32_MAX) ++entry->preparations;
    }
  }
  PathGuard guard(on_path_, stream.as_stream());

  if (!prepared->images.empty()) {
    auto image_context = frame.shared_context("/inline image");
    for (const InlineImage& image : prepared->images) {
      if (image.color_space && !frame.rc.uncolored_type3_glyph) {
        auto recorded = record_color_space(PdfObject::name(*image.color_space), frame.rc, &frame.inherited_names,
                                           image_context, frame.depth);
        if (!recorded) return unexpected(std::move(recorded).error());
      }
      if (image.has_lzw && !summary_.inline_image_lzw_context) summary_.inline_image_lzw_context = *image_context;
      if (image.has_filter_outside_inline_set && !summary_.inline_image_invalid_filter_context)
        summary_.inline_image_invalid_filter_context = *image_context;
      if (image.has_interpolate && !summary_.inline_image_interpolate_context)
        summary_.inline_image_interpolate_context = *image_context;
      if (image.rendering_intent && !is_standard_rendering_intent(*image.rendering_intent))
        summary_.invalid_rendering_intents.try_emplace(*image.rendering_intent, *image_context);
    }
  }
  if (!prepared->balanced) return {};
  if (check_syntax_limits_)
    inspect_content_syntax_limits(prepared->syntax_limits, frame.context, frame.stream_id, summary_.syntax_limits);
  if (!prepared->parsed) return {};

  // Each operation takes the next operands of the list and, when outside
  // the PDF set, the next operator text.
  const PdfObject* next_operand = prepared->operands.data();
  size_t next_undefined = 0;
  for (const PreparedOperation& operation : prepared->operations) {
    const std::span<const PdfObject> operands(next_operand, operation.operand_count());
    next_operand += operands.size();
    if (check_syntax_limits_)
      for (const PdfObject& operand : operands)
        if (content_operand_needs_limit_check(operand))
          collect_content_object_limit_findings(operand, frame.stream_id, frame.context, summary_.syntax_limits);
    const ContentOperator code = operation.code();
    if (code == O::Defined) continue;
    std::string_view text;
    if (code == O::Undefined) text = prepared->undefined_operators[next_undefined++];
    auto done = execute_operation(OperationView{text, operands}, code, frame);
    if (!done) return done;
  }

  if (!frame.inherited_names.empty()) {
    std::string names;
    for (const std::string& name : frame.inherited_names) {
      if (!names.empty()) names += ", ";
      names += name;
    }
    summary_.inherited_resources.push(frame.context, " refers to resources inherited from its page: " + names,
                                      frame.stream_id);
  }
  return {};
}

// ---------------------------------------------------------------------------
// Operators.

namespace {
const pdf_reader::PdfName* single_name(const OperationView& op) {
  return op.operands.size() == 1 ? op.operands[0].as_name() : nullptr;
}
}  // namespace

PdfResult<void> ContentExecutor::execute_operation(const OperationView& op, ContentOperator code, Frame& frame) {
  GraphicsState& gs = frame.gs;
  const ResourceContext& rc = frame.rc;
  switch (code) {
    case O::Undefined:
      summary_.undefined_operators.try_emplace(std::string(op.op), frame.context);
      return {};
    case O::Defined:
      return {};
    case O::q: {
      if (frame.q_stack.size() >= limits_.max_reference_depth)
        return unexpected(PdfError::graphics_state_depth(limits_.max_reference_depth));
      frame.q_stack.push_back(gs);
      if (frame.q_stack.size() >= 29)
        summary_.excessive_graphics_state_nesting.push(
            frame.context + " reaches graphics-state nesting depth " + std::to_string(frame.q_stack.size()),
            std::nullopt);
      return {};
    }
    case O::Q:
      if (!frame.q_stack.empty()) {
        gs = std::move(frame.q_stack.back());
        frame.q_stack.pop_back();
      }
      return {};
    case O::G: case O::g: case O::RG: case O::rg: case O::K: case O::k: {
      if (!rc.uncolored_type3_glyph) {
        std::string_view def, dev;
        if (code == O::G || code == O::g) def = "DefaultGray", dev = "DeviceGray";
        else if (code == O::RG || code == O::rg) def = "DefaultRGB", dev = "DeviceRGB";
        else def = "DefaultCMYK", dev = "DeviceCMYK";
        auto done = record_default_color_space(def, dev, frame);
        if (!done) return done;
      }
      if (code == O::G || code == O::RG || code == O::K) {
        gs.stroking_pattern = false;
        gs.stroking_color_space_selected = true;
      } else {
        gs.nonstroking_pattern = false;
        gs.nonstroking_color_space_selected = true;
      }
      return {};
    }
    case O::CS: case O::cs: {
      const pdf_reader::PdfName* name = single_name(op);
      if (name == nullptr || rc.uncolored_type3_glyph) return {};
      auto selection = record_color_space(op.operands[0], rc, &frame.inherited_names,
                                          frame.shared_context("/" + name->bytes), frame.depth);
      if (!selection) return unexpected(std::move(selection).error());
      auto [is_pattern, is_icc_cmyk] = *selection;
      if (code == O::CS) {
        gs.stroking_pattern = is_pattern;
        gs.stroking_icc_cmyk = is_icc_cmyk;
        gs.stroking_color_space_selected = true;
      } else {
        gs.nonstroking_pattern = is_pattern;
        gs.nonstroking_icc_cmyk = is_icc_cmyk;
        gs.nonstroking_color_space_selected = true;
      }
      return {};
    }
    case O::SCN: case O::scn: {
      if (op.operands.empty() || rc.uncolored_type3_glyph) return {};
      const pdf_reader::PdfName* name = op.operands.back().as_name();
      if (name == nullptr) return {};
      if (!(code == O::SCN ? gs.stroking_pattern : gs.nonstroking_pattern)) return {};
      auto found = resource(source_, rc, "Pattern", name->bytes, limits_, &frame.inherited_names);
      if (!found) return unexpected(std::move(found).error());
      if (*found == nullptr) return {};
      return execute_pattern(**found, frame, frame.context + "/Pattern /" + utf8_lossy(name->bytes));
    }
    case O::gs: {
      const pdf_reader::PdfName* name = single_name(op);
      if (name == nullptr) return {};
      auto found = resource(source_, rc, "ExtGState", name->bytes, limits_, &frame.inherited_names);
      if (!found) return unexpected(std::move(found).error());
      if (*found == nullptr) return {};
      auto target = resolved(**found);
      if (!target) return unexpected(std::move(target).error());
      if (*target == nullptr || !(*target)->is_dictionary()) return {};
      const PdfDictionary& dict = *(*target)->as_dictionary();
      {
        ResourceKey key = resource_key(**found, frame.context + "/ExtGState /" + utf8_lossy(name->bytes));
        auto [slot, added] = extgstate_indices_.try_emplace(key, summary_.extgstates.size());
        if (added) summary_.extgstates.push_back(ExtGStateUse{std::move(key), **target});
        else if (summary_.extgstates[slot->second].count != UINT64_MAX) ++summary_.extgstates[slot->second].count;
      }
      auto transparent = extgstate_has_transparency(dict);
      if (!transparent) return unexpected(std::move(transparent).error());
      if (*transparent) summary_.pages_with_transparency.insert(current_page_);
      const uint64_t depth_limit = limits_.max_reference_depth;
      auto op_stroke = resolved_bool(source_, dict, "OP", depth_limit);
      if (!op_stroke) return unexpected(std::move(op_stroke).error());
      if (*op_stroke) gs.stroking_overprint = **op_stroke;
      auto op_fill = resolved_bool(source_, dict, "op", depth_limit);
      if (!op_fill) return unexpected(std::move(op_fill).error());
      if (*op_fill) gs.nonstroking_overprint = **op_fill;
      auto opm = resolved_integer(source_, dict, "OPM", depth_limit);
      if (!opm) return unexpected(std::move(opm).error());
      if (*opm) gs.overprint_mode = **opm;
      return {};
    }
    case O::Tf: {
      if (op.operands.size() != 2 || !op.operands[0].is_name()) return {};
      const std::string& name = op.operands[0].as_name()->bytes;
      auto found = resource(source_, rc, "Font", name, limits_, &frame.inherited_names);
      if (!found) return unexpected(std::move(found).error());
      if (*found == nullptr) {
        gs.font.reset();
        return {};
      }
      const PdfObject& entry = **found;
      if (const PdfObjectId* id = entry.as_reference()) {
        std::shared_ptr<ShownFont>& shared = indirect_fonts_[*id];
        if (!shared) {
          shared = std::make_shared<ShownFont>();
          shared->selected = SelectedFont{
              ResourceKey::indirect(*id), entry,
              "font object " + std::to_string(id->object_number) + " " + std::to_string(id->generation)};
        }
        gs.font = shared;
        return {};
      }
      gs.font = std::make_shared<ShownFont>();
      gs.font->selected = SelectedFont{resource_key(entry, frame.context + "/Font /" + utf8_lossy(name)), entry,
                                       "direct font /" + utf8_lossy(name) + " in " + frame.context};
      return {};
    }
    case O::Tr:
      if (op.operands.size() == 1 && op.operands[0].as_integer()) gs.rendering_mode = *op.operands[0].as_integer();
      return {};
    case O::Tj: case O::TJ: case O::Quote: case O::DoubleQuote:
      return text_showing(op, frame);
    case O::Do: {
      const pdf_reader::PdfName* name = single_name(op);
      if (name == nullptr) return {};
      auto found = resource(source_, rc, "XObject", name->bytes, limits_, &frame.inherited_names);
      if (!found) return unexpected(std::move(found).error());
      if (*found == nullptr) return {};
      return execute_xobject(**found, XObjectUseKind::Painted, rc, gs, frame.marked,
                             frame.context + "/XObject /" + utf8_lossy(name->bytes), frame.depth + 1);
    }
    case O::sh: {
      const pdf_reader::PdfName* name = single_name(op);
      if (name == nullptr || rc.uncolored_type3_glyph) return {};
      auto found = resource(source_, rc, "Shading", name->bytes, limits_, &frame.inherited_names);
      if (!found) return unexpected(std::move(found).error());
      if (*found == nullptr) return {};
      auto target = resolved(**found);
      if (!target) return unexpected(std::move(target).error());
      const PdfDictionary* dict = *target ? dictionary_based(**target) : nullptr;
      if (dict == nullptr) return {};
      if (rc.inspect_pdfua_content) record_untagged_content(frame, kUntaggedShading, frame.stream_id);
      if (const PdfObject* cs = dict->get("ColorSpace")) {
        auto recorded = record_color_space(
            *cs, rc, &frame.inherited_names,
            std::make_shared<const std::string>(frame.context + "/Shading /" + utf8_lossy(name->bytes)), frame.depth);
        if (!recorded) return unexpected(std::move(recorded).error());
      }
      return {};
    }
    case O::BI:
      if (rc.inspect_pdfua_content) record_untagged_content(frame, kUntaggedInlineImage, frame.stream_id);
      return {};
    case O::B: case O::b: case O::BStar: case O::bStar:
      path_painting(true, true, frame);
      return {};
    case O::F: case O::f: case O::fStar:
      path_painting(true, false, frame);
      return {};
    case O::S: case O::s:
      path_painting(false, true, frame);
      return {};
    case O::ri: {
      const pdf_reader::PdfName* name = single_name(op);
      if (name != nullptr && !is_standard_rendering_intent(name->bytes))
        summary_.invalid_rendering_intents.try_emplace(utf8_lossy(name->bytes), frame.context);
      return {};
    }
    case O::BMC: case O::BDC: case O::DP:
      return marked_content(op, code, frame);
    case O::EMC:
      frame.marked.pop();
      return {};
  }
  return {};
}

void ContentExecutor::path_painting(bool fills, bool strokes, Frame& frame) {
  const GraphicsState& gs = frame.gs;
  if ((fills && !gs.nonstroking_color_space_selected) || (strokes && !gs.stroking_color_space_selected))
    summary_.uses_default_gray = true;
  bool overprinted = (strokes && gs.stroking_icc_cmyk && gs.stroking_overprint) ||
                     (fills && gs.nonstroking_icc_cmyk && gs.nonstroking_overprint);
  if (overprinted && gs.overprint_mode != 0)
    summary_.icc_cmyk_overprint.push(frame.context + " paints ICCBased CMYK with overprint mode " +
                                         std::to_string(gs.overprint_mode) + " and enabled overprinting",
                                     std::nullopt);
  if (frame.rc.inspect_pdfua_content) record_untagged_content(frame, kUntaggedPath, frame.stream_id);
}

PdfResult<void> ContentExecutor::text_showing(const OperationView& op, Frame& frame) {
  GraphicsState& gs = frame.gs;
  if (!gs.nonstroking_color_space_selected) summary_.uses_default_gray = true;
  // The shown bytes go to a buffer kept between operations; glyph
  // procedures run from here take the (then empty) member and use their own.
  std::string bytes = std::move(text_buffer_);
  bytes.clear();
  append_shown_text_bytes(op.operands, bytes);
  struct KeepBuffer {
    std::string& member;
    std::string& bytes;
    ~KeepBuffer() {
      if (bytes.capacity() > member.capacity()) member = std::move(bytes);
    }
  } keep_buffer{text_buffer_, bytes};
  if (bytes.empty()) return {};
  if (frame.rc.inspect_pdfua_content) {
    bool language_known = current_page_object_id_ && frame.marked.any_language_known();
    if (!frame.marked.any_lang() && !language_known)
      summary_.text_language_failures.push(frame.context, " text has no local, inherited, or catalog /Lang",
                                           frame.stream_id);
    record_untagged_content(frame, kUntaggedText, frame.stream_id);
  }
  if (!gs.font) return {};
  ShownFont& font = *gs.font;
  if (font.record == ShownFont::kNoRecord) {
    auto added = add_font_record(font);
    if (!added) return added;
  }
  record_font_use(font, gs.rendering_mode, bytes, frame);
  if (font.type3_known && (font.type3 == nullptr || font.type3->char_procs == nullptr)) return {};
  // Keep a reference to the font: glyph execution may replace gs.font.
  std::shared_ptr<ShownFont> keep = gs.font;
  return execute_type3_glyphs(*keep, bytes, frame);
}

PdfResult<void> ContentExecutor::add_font_record(ShownFont& font) {
  auto [it, inserted] = font_indices_.try_emplace(font.selected.key, summary_.fonts.size());
  if (inserted) {
    FontUse use;
    use.key = font.selected.key;
    use.object = font.selected.object;
    use.description = font.selected.description;
    auto target = resolved(font.selected.object);
    if (!target) return unexpected(std::move(target).error());
    const PdfDictionary* dict = *target ? (*target)->as_dictionary() : nullptr;
    if (dict != nullptr) {
      auto subtype = resolved_name(source_, *dict, "Subtype", limits_.max_reference_depth);
      if (!subtype) return unexpected(std::move(subtype).error());
      use.composite = *subtype == std::optional<std::string_view>("Type0");
    }
    summary_.fonts.push_back(std::move(use));
  }
  font.record = it->second;
  font.composite = summary_.fonts[it->second].composite;
  return {};
}

void ContentExecutor::record_font_use(ShownFont& font, int64_t rendering_mode, const std::string& bytes,
                                      Frame& frame) {
  FontUse& use = summary_.fonts[font.record];
  const bool visible = rendering_mode != 3;
  const bool without_actual_text = !frame.marked.any_actual_text();
  const std::optional<int64_t> mcid = frame.marked.innermost_mcid();
  const std::optional<PdfObjectId> page = mcid ? current_page_object_id_ : std::nullopt;
  use.visible = use.visible || visible;
  if (!font.composite) {
    ByteSet run;
    for (char c : bytes) run[static_cast<uint8_t>(c)] = true;
    use.shown_bytes |= run;
    if (visible) use.visible_bytes |= run;
    if (without_actual_text) {
      if (page && mcid)
        use.marked_private_use_bytes[{*page, *mcid}] |= run;
      else
        use.private_use_bytes |= run;
    }
    return;
  }
  // Composite fonts keep each distinct run once, its bytes interned.
  const uint64_t bytes_hash = std::hash<std::string_view>()(bytes);
  uint64_t run_hash = bytes_hash;
  if (page) run_hash = run_hash * 31 + (uint64_t{page->object_number} << 16 | page->generation);
  if (mcid) run_hash = run_hash * 31 + static_cast<uint64_t>(*mcid) + 1;
  if (font_runs_.size() <= font.record) font_runs_.resize(font.record + 1);
  HashIndex& runs = font_runs_[font.record];
  size_t found = runs.find(run_hash, [&](uint32_t index) {
    const FontTextRun& r = use.runs[index];
    return r.page_object_id == page && r.marked_content_id == mcid && *r.bytes == bytes;
  });
  if (found == HashIndex::kNone) {
    size_t interned = interned_index_.find(bytes_hash, [&](uint32_t index) { return *interned_runs_[index] == bytes; });
    if (interned == HashIndex::kNone) {
      interned = interned_runs_.size();
      interned_runs_.push_back(std::make_shared<const std::string>(bytes));
      interned_index_.insert(bytes_hash, interned);
    }
    found = use.runs.size();
    runs.insert(run_hash, found);
    use.runs.push_back(FontTextRun{.bytes = interned_runs_[interned], .marked_content_id = mcid, .page_object_id = page});
  }
  FontTextRun& entry = use.runs[found];
  entry.visible = entry.visible || visible;
  entry.without_actual_text = entry.without_actual_text || without_actual_text;
}

void ContentExecutor::record_untagged_content(Frame& frame, std::string_view tail,
                                              std::optional<PdfObjectId> object_id) {
  if (frame.marked.any_artifact() || frame.marked.any_tagged()) return;
  summary_.untagged_content.push(frame.context, tail, object_id);
}

void ContentExecutor::record_form_mcid() {
  // Forms below marked_form_prefix_ were marked while they stayed on the
  // stack, so each entry is marked once per push.
  if (marked_form_prefix_ > form_stack_.size()) marked_form_prefix_ = form_stack_.size();
  for (size_t i = marked_form_prefix_; i < form_stack_.size(); ++i) {
    auto it = summary_.form_xobjects.find(form_stack_[i]);
    if (it != summary_.form_xobjects.end()) it->second.contains_mcid = true;
  }
  marked_form_prefix_ = form_stack_.size();
}

PdfResult<void> ContentExecutor::marked_content(const OperationView& op, ContentOperator code, Frame& frame) {
  if (op.operands.empty()) return {};
  const bool is_artifact = op.operands[0].is_name("Artifact");
  if (code == O::BMC) {
    if (is_artifact && frame.marked.any_tagged())
      summary_.artifacts_inside_tagged_content.push(
          frame.context + " contains /Artifact marked content inside tagged content", frame.stream_id);
    MarkedContent item;
    item.is_artifact = is_artifact;
    frame.marked.push(item);
    return {};
  }
  // BDC and DP: the tag is the first operand and the property list the last
  // (the same operand when only one is left, as when a stream boundary of a
  // /Contents array falls between the tag and the property list).
  const PdfDictionary* properties = nullptr;
  {
    const PdfObject& last = op.operands.back();
    const PdfObject* value = &last;
    if (const pdf_reader::PdfName* name = last.as_name()) {
      auto found = resource(source_, frame.rc, "Properties", name->bytes, limits_, &frame.inherited_names);
      if (!found) return unexpected(std::move(found).error());
      value = *found;
    }
    if (value != nullptr) {
      auto target = resolved(*value);
      if (!target) return unexpected(std::move(target).error());
      if (*target != nullptr) properties = (*target)->as_dictionary();
    }
  }
  if (is_artifact && frame.marked.any_tagged())
    summary_.artifacts_inside_tagged_content.push(
        frame.context + " contains /Artifact marked content inside tagged content", frame.stream_id);

  if (code == O::BDC) {
    MarkedContent item;
    item.is_artifact = is_artifact;
    if (properties != nullptr) {
      const PdfDictionary& p = *properties;
      if (const PdfObject* mcid = p.get("MCID"); mcid && mcid->as_integer()) item.mcid = *mcid->as_integer();
      if (const PdfObject* at = p.get("ActualText"); at && at->is_string()) item.actual_text_present = true;
      item.lang_present = contains_key(p, "Lang");
      item.is_tagged_content = item.mcid.has_value();
      if (item.mcid && current_page_object_id_)
        item.language_known = tagged_.count({*current_page_object_id_, *item.mcid}) != 0;
      bool language_known = current_page_object_id_ && frame.marked.any_language_known();
      if (op.operands[0].is_name("Span") && !item.lang_present && !frame.marked.any_lang() && !language_known) {
        if (contains_key(p, "ActualText"))
          summary_.span_actual_text_language_failures.push(
              frame.context + " Span marked content /ActualText has no local, inherited, or catalog /Lang",
              frame.stream_id);
        const uint64_t depth_limit = limits_.max_reference_depth;
        for (auto [key, list] : {std::pair<std::string_view, FindingList*>{"Alt", &summary_.span_alt_text_language_failures},
                                 {"E", &summary_.span_expansion_text_language_failures}}) {
          const PdfObject* entry = p.get(key);
          if (entry == nullptr) continue;
          auto target = resolve_optional(source_, *entry, depth_limit);
          if (!target) return unexpected(std::move(target).error());
          if (*target != nullptr && (*target)->is_string())
            list->push(frame.context + " Span marked content /" + std::string(key) +
                           " has no local, inherited, or catalog /Lang",
                       frame.stream_id);
        }
      }
      if (item.mcid) {
        record_form_mcid();
        if (frame.marked.any_artifact())
          summary_.tagged_content_inside_artifacts.push(
              frame.context + " contains tagged content inside /Artifact marked content", frame.stream_id);
      }
    }
    frame.marked.push(item);
  }

  if (properties != nullptr) {
    // The three tag tests over one decoded /Lang; unresolvable or
    // non-string values give no finding.
    if (auto text = language::language_text(source_, limits_.max_reference_depth, *properties)) {
      bool rfc1766 = language::is_rfc1766_tag(*text);
      bool rfc3066 = language::is_rfc3066_tag(*text);
      bool nonempty_rfc3066 = language::is_nonempty_rfc3066_tag(*text);
      if (!rfc1766 || !rfc3066 || !nonempty_rfc3066) {
        std::string description = language::failure_description(frame.context + " marked-content property list");
        if (!rfc1766) summary_.language_tags_failing_rfc1766.push(description, std::nullopt);
        if (!rfc3066) summary_.language_tags_failing_rfc3066.push(description, std::nullopt);
        if (!nonempty_rfc3066) summary_.language_tags_empty_or_failing_rfc3066.push(description, std::nullopt);
      }
    }
  }
  return {};
}

// ---------------------------------------------------------------------------
// XObjects, patterns and glyphs.

PdfResult<void> ContentExecutor::execute_xobject(const PdfObject& value, XObjectUseKind kind, const ResourceContext& rc,
                                                 GraphicsState& gs, MarkedContentStack& marked,
                                                 const std::string& context, uint64_t depth) {
  if (too_deep(depth)) return unexpected(PdfError::reference_depth(limits_.max_reference_depth));
  std::optional<PdfObjectId> id;
  if (const PdfObjectId* r = value.as_reference()) id = *r;
  ResourceKey key = id ? ResourceKey::indirect(*id) : ResourceKey::direct(context);
  auto target = resolved(value);
  if (!target) return unexpected(std::move(target).error());

  auto it = summary_.xobjects.find(key);
  if (it == summary_.xobjects.end()) it = summary_.xobjects.emplace(key, XObjectUse{key, value}).first;
  XObjectUse& use = it->second;
  if (use.occurrences != UINT64_MAX) ++use.occurrences;
  switch (kind) {
    case XObjectUseKind::Painted: use.painted = true; break;
    case XObjectUseKind::Appearance: use.appearance = true; break;
    case XObjectUseKind::Alternate: use.alternate = true; break;
    case XObjectUseKind::ExplicitMask: use.explicit_mask = true; break;
    case XObjectUseKind::SoftMask: use.soft_mask = true; break;
  }
  if (*target == nullptr || !(*target)->is_stream()) return {};
  const PdfObject& stream_object = **target;
  const PdfStream& stream = *stream_object.as_stream();
  auto subtype = resolved_name(source_, stream.dict, "Subtype", limits_.max_reference_depth);
  if (!subtype) return unexpected(std::move(subtype).error());
  if (!*subtype) return {};

  if (**subtype == "Image") {
    if (kind == XObjectUseKind::Painted && rc.inspect_pdfua_content && !marked.any_artifact() && !marked.any_tagged())
      summary_.untagged_content.push(context + " contains image XObject that is neither /Artifact nor tagged real content",
                                     id);
    auto smask = resolved_entry(stream.dict, "SMask");
    if (!smask) return unexpected(std::move(smask).error());
    if (*smask != nullptr && !(*smask)->is_null()) summary_.pages_with_transparency.insert(current_page_);
    if (kind == XObjectUseKind::Painted || kind == XObjectUseKind::Alternate) {
      auto image_mask = resolved_bool(source_, stream.dict, "ImageMask", limits_.max_reference_depth);
      if (!image_mask) return unexpected(std::move(image_mask).error());
      if (!(*image_mask && **image_mask)) {
        if (const PdfObject* cs = stream.dict.get("ColorSpace")) {
          auto recorded =
              record_color_space(*cs, rc, nullptr, std::make_shared<const std::string>(context), depth);
          if (!recorded) return unexpected(std::move(recorded).error());
        }
      }
    }
    // Masks and alternates of an image reached by reference are expanded
    // once per page, and never while the image itself is being expanded.
    if (on_path_.count(&stream)) return {};
    if (id && !image_parts_.insert(*id).second) return {};
    PathGuard guard(on_path_, &stream);
    return execute_image_parts(value, stream, rc, gs, marked, context, depth);
  }

  if (**subtype == "Form") {
    if (on_path_.count(&stream)) return {};  // a form that draws itself
    if (budget_.form_invocations >= limits_.max_form_invocations)
      return unexpected(PdfError::form_invocation_limit(limits_.max_form_invocations));
    ++budget_.form_invocations;
    if (id) {
      FormXObjectUse& form = summary_.form_xobjects[*id];
      if (form.references != UINT64_MAX) ++form.references;
    }
    auto group = transparency_group_present(stream.dict);
    if (!group) return unexpected(std::move(group).error());
    if (*group) summary_.pages_with_transparency.insert(current_page_);
    auto group_cs = record_group_color_space(stream.dict, rc, context + "/Group", depth);
    if (!group_cs) return group_cs;
    auto form_resources = resolved_entry(stream.dict, "Resources");
    if (!form_resources) return unexpected(std::move(form_resources).error());
    ResourceContext inner{*form_resources ? (*form_resources)->as_dictionary() : nullptr, rc.page_resources, false,
                          rc.inspect_pdfua_content, rc.uncolored_type3_glyph};
    GraphicsState inner_gs = gs;
    std::vector<GraphicsState> q_stack;
    if (id) form_stack_.push_back(*id);
    Frame frame{inner, inner_gs, q_stack, marked, context, id, depth, true, {}, {}};
    auto done = execute_stream(stream_object, id, frame);
    if (id) {
      form_stack_.pop_back();
      if (marked_form_prefix_ > form_stack_.size()) marked_form_prefix_ = form_stack_.size();
    }
    return done;
  }
  return {};
}

PdfResult<void> ContentExecutor::execute_image_parts(const PdfObject& value, const PdfStream& image,
                                                     const ResourceContext& rc, GraphicsState& gs,
                                                     MarkedContentStack& marked, const std::string& context,
                                                     uint64_t depth) {
  (void)value;
  for (auto [key, kind] : {std::pair<std::string_view, XObjectUseKind>{"Mask", XObjectUseKind::ExplicitMask},
                           {"SMask", XObjectUseKind::SoftMask}}) {
    const PdfObject* entry = image.dict.get(key);
    if (entry == nullptr || entry->is_null()) continue;
    auto done = execute_xobject(*entry, kind, rc, gs, marked, context + "/" + std::string(key), depth + 1);
    if (!done) return done;
  }
  auto alternates = resolved_entry(image.dict, "Alternates");
  if (!alternates) return unexpected(std::move(alternates).error());
  if (*alternates == nullptr || !(*alternates)->is_array()) return {};
  const PdfArray& items = *(*alternates)->as_array();
  for (size_t i = 0; i < items.size(); ++i) {
    auto alternate = resolved(items[i]);
    if (!alternate) return unexpected(std::move(alternate).error());
    const PdfDictionary* dict = *alternate ? (*alternate)->as_dictionary() : nullptr;
    if (dict == nullptr) continue;
    const PdfObject* image_entry = dict->get("Image");
    if (image_entry == nullptr || image_entry->is_null()) continue;
    auto done = execute_xobject(*image_entry, XObjectUseKind::Alternate, rc, gs, marked,
                                context + "/Alternate " + std::to_string(i), depth + 1);
    if (!done) return done;
  }
  return {};
}

const PdfDictionary* ContentExecutor::page_resources_without_color_space(const PdfDictionary* page_resources) {
  if (page_resources == nullptr) return nullptr;
  auto& slot = stripped_page_resources_[page_resources];
  if (!slot) {
    slot = std::make_unique<PdfDictionary>(*page_resources);
    slot->remove("ColorSpace");
  }
  return slot.get();
}

PdfResult<void> ContentExecutor::execute_pattern(const PdfObject& value, Frame& frame, const std::string& context) {
  uint64_t depth = frame.depth + 1;
  if (too_deep(depth)) return unexpected(PdfError::reference_depth(limits_.max_reference_depth));
  auto target = resolved(value);
  if (!target) return unexpected(std::move(target).error());
  if (*target == nullptr) return {};
  const PdfObject& pattern = **target;
  const PdfDictionary* dict = dictionary_based(pattern);
  if (dict == nullptr) return {};
  if (pattern.is_stream() && on_path_.count(pattern.as_stream())) return {};
  auto type = resolved_integer(source_, *dict, "PatternType", limits_.max_reference_depth);
  if (!type) return unexpected(std::move(type).error());
  if (!*type) return {};
  if (**type == 2) {
    auto shading = resolved_entry(*dict, "Shading");
    if (!shading) return unexpected(std::move(shading).error());
    const PdfDictionary* shading_dict = *shading ? dictionary_based(**shading) : nullptr;
    if (shading_dict == nullptr) return {};
    if (const PdfObject* cs = shading_dict->get("ColorSpace")) {
      auto recorded = record_color_space(*cs, frame.rc, &frame.inherited_names,
                                         std::make_shared<const std::string>(context + "/Shading"), depth);
      if (!recorded) return unexpected(std::move(recorded).error());
    }
    return {};
  }
  if (**type != 1 || !pattern.is_stream()) return {};
  auto own = resolved_entry(*dict, "Resources");
  if (!own) return unexpected(std::move(own).error());
  ResourceContext inner{*own ? (*own)->as_dictionary() : nullptr,
                        page_resources_without_color_space(frame.rc.page_resources), false, false,
                        frame.rc.uncolored_type3_glyph};
  ExecutionKey key{pattern.as_stream(), inner.resources, inner.page_resources,
                   frame.gs.bits() | frame.marked.bits() << 9 | uint32_t(inner.uncolored_type3_glyph) << 14};
  if (!nested_executions_.insert(key).second) return {};
  GraphicsState gs = frame.gs;
  std::vector<GraphicsState> q_stack;
  std::optional<PdfObjectId> id;
  if (const PdfObjectId* r = value.as_reference()) id = *r;
  Frame inner_frame{inner, gs, q_stack, frame.marked, context, id, depth, true, {}, {}};
  return execute_stream(pattern, id, inner_frame);
}

PdfResult<const Type3Font*> ContentExecutor::type3_font(ShownFont& font) {
  if (font.type3_known) return font.type3;
  auto target = resolved(font.selected.object);
  if (!target) return unexpected(std::move(target).error());
  const PdfDictionary* dict = *target ? (*target)->as_dictionary() : nullptr;
  font.type3_known = true;
  if (dict == nullptr) return nullptr;
  auto found = type3_fonts_.find(dict);
  if (found != type3_fonts_.end()) return font.type3 = found->second.get();
  auto info = std::make_unique<Type3Font>();
  const uint64_t depth_limit = limits_.max_reference_depth;
  auto subtype = resolved_name(source_, *dict, "Subtype", depth_limit);
  if (!subtype) return unexpected(std::move(subtype).error());
  auto char_procs = resolved_entry(*dict, "CharProcs");
  if (!char_procs) return unexpected(std::move(char_procs).error());
  if (*subtype && **subtype == "Type3" && *char_procs) info->char_procs = (*char_procs)->as_dictionary();
  if (info->char_procs != nullptr) {
    auto resources = resolved_entry(*dict, "Resources");
    if (!resources) return unexpected(std::move(resources).error());
    if (*resources) info->resources = (*resources)->as_dictionary();
    // The font's encoding: a base table by name, then /Differences.
    auto encoding = simple_font_encoding(source_, *dict, depth_limit);
    if (!encoding) return unexpected(std::move(encoding).error());
    info->encoding = std::move(*encoding);
  }
  const Type3Font* out = info.get();
  type3_fonts_.emplace(dict, std::move(info));
  return font.type3 = out;
}

PdfResult<void> ContentExecutor::execute_type3_glyphs(ShownFont& font, std::string_view bytes, Frame& frame) {
  auto info = type3_font(font);
  if (!info) return unexpected(std::move(info).error());
  if (*info == nullptr || (*info)->char_procs == nullptr) return {};
  const Type3Font& t3 = **info;
  std::bitset<256> seen;
  std::vector<std::string_view> names;
  for (unsigned char c : bytes) {
    if (seen[c]) continue;
    seen[c] = true;
    if (auto glyph = t3.encoding.glyph_name(c)) names.push_back(*glyph);
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  const uint64_t depth = frame.depth + 1;
  for (std::string_view name : names) {
    const PdfObject* proc = t3.char_procs->get(name);
    if (proc == nullptr) continue;
    if (too_deep(depth)) return unexpected(PdfError::reference_depth(limits_.max_reference_depth));
    auto target = resolved(*proc);
    if (!target) return unexpected(std::move(target).error());
    if (*target == nullptr || !(*target)->is_stream()) continue;
    const PdfObject& glyph = **target;
    if (on_path_.count(glyph.as_stream())) continue;  // a glyph that draws itself
    const PdfStream& glyph_stream = *glyph.as_stream();
    auto own = resolved_entry(glyph_stream.dict, "Resources");
    if (!own) return unexpected(std::move(own).error());
    const PdfDictionary* resources = *own && (*own)->is_dictionary() ? (*own)->as_dictionary() : t3.resources;
    std::optional<PdfObjectId> id;
    if (const PdfObjectId* r = proc->as_reference()) id = *r;
    // The uncoloured flag needs the glyph's first tokens.
    auto decoded = decode_content_stream_cached(source_, glyph, id, cache_, limits_, budget_.content_bytes);
    if (!decoded) return unexpected(std::move(decoded).error());
    // Bytes that are the stored ones of a filtered stream are a fallback
    // after a failed decode: the glyph checks decode such a stream again and
    // see the failure.
    const bool through_filters = !glyph_stream.dict.contains("Filter") ||
                                 decoded->bytes.data() != glyph_stream.data.data();
    if (through_filters && !summary_.type3_glyphs.contains(&glyph_stream))
      summary_.type3_glyphs.emplace(&glyph_stream,
                                    Type3GlyphMeasure{type3_charproc_width(decoded->bytes), decoded->bytes.size()});
    bool uncolored = frame.rc.uncolored_type3_glyph || starts_with_uncolored_glyph_header(decoded->bytes);
    ResourceContext inner{resources, frame.rc.page_resources, frame.rc.resources_are_inherited,
                          frame.rc.inspect_pdfua_content, uncolored};
    uint32_t rc_bits = uint32_t(inner.resources_are_inherited) | uint32_t(inner.inspect_pdfua_content) << 1 |
                       uint32_t(inner.uncolored_type3_glyph) << 2;
    ExecutionKey key{glyph.as_stream(), inner.resources, inner.page_resources,
                     frame.gs.bits() | frame.marked.bits() << 9 | rc_bits << 14 | 1u << 20};
    if (!nested_executions_.insert(key).second) continue;
    GraphicsState gs = frame.gs;
    std::vector<GraphicsState> q_stack;
    std::string context = frame.context + "/CharProc /" + std::string(name);
    Frame inner_frame{inner, gs, q_stack, frame.marked, context, id, depth, true, {}, {}};
    auto done = execute_stream(glyph, id, inner_frame);
    if (!done) return done;
  }
  return {};
}

// ---------------------------------------------------------------------------
// Colour spaces and transparency.

PdfResult<PdfObject> ContentExecutor::resolve_color_space(const PdfObject& value, const ResourceContext& rc,
                                                          std::set<std::string>* inherited, uint64_t depth,
                                                          bool in_default) {
  if (too_deep(depth)) return unexpected(PdfError::reference_depth(limits_.max_reference_depth));
  auto target = resolved(value);
  if (!target) return unexpected(std::move(target).error());
  if (*target == nullptr) return PdfObject::null();
  const PdfObject& cs = **target;
  if (const pdf_reader::PdfName* name = cs.as_name()) {
    const std::string& n = name->bytes;
    std::string_view default_name, device_name;
    if (n == "G" || n == "DeviceGray") default_name = "DefaultGray", device_name = "DeviceGray";
    else if (n == "RGB" || n == "DeviceRGB") default_name = "DefaultRGB", device_name = "DeviceRGB";
    else if (n == "CMYK" || n == "DeviceCMYK") default_name = "DefaultCMYK", device_name = "DeviceCMYK";
    if (!device_name.empty()) {
      // A Default space stands for the device space; inside it, device
      // names are not substituted again (a Default space naming its own
      // device space would otherwise never end).
      if (!in_default) {
        auto found = resource(source_, rc, "ColorSpace", default_name, limits_, nullptr);
        if (!found) return unexpected(std::move(found).error());
        if (*found != nullptr) return resolve_color_space(**found, rc, inherited, depth + 1, true);
      }
      return device_names_[device_name == "DeviceGray" ? 0 : device_name == "DeviceRGB" ? 1 : 2];
    }
    auto found = resource(source_, rc, "ColorSpace", n, limits_, inherited);
    if (!found) return unexpected(std::move(found).error());
    if (*found == nullptr) return cs;
    auto device = resolves_to_device_color_space(source_, **found, limits_);
    if (!device) return unexpected(std::move(device).error());
    if (*device && inherited) inherited->erase(utf8_lossy(n));
    return resolve_color_space(**found, rc, inherited, depth + 1, in_default);
  }
  if (const PdfArray* items = cs.as_array()) {
    if (items->empty() || !(*items)[0].as_name()) return cs;
    const std::string& family = (*items)[0].as_name()->bytes;
    size_t base_index;
    if (family == "Indexed") base_index = 1;
    else if (family == "Separation" || family == "DeviceN") base_index = 2;
    else return cs;
    if (items->size() <= base_index) return cs;
    auto base = resolve_color_space((*items)[base_index], rc, inherited, depth + 1, in_default);
    if (!base) return base;
    if ((*items)[base_index] == *base) return cs;
    auto known = resolved_arrays_.find(items);
    if (known != resolved_arrays_.end() && value_block(known->second.base) == value_block(*base) &&
        value_block(*base) != nullptr)
      return known->second.built;
    PdfArray copy = *items;
    copy.set(base_index, *base);
    PdfObject built = PdfObject::array(std::move(copy));
    resolved_arrays_[items] = ResolvedArray{cs, std::move(*base), built};
    return built;
  }
  return cs;
}

PdfResult<std::pair<bool, bool>> ContentExecutor::record_color_space(const PdfObject& value, const ResourceContext& rc,
                                                                     std::set<std::string>* inherited,
                                                                     std::shared_ptr<const std::string> context,
                                                                     uint64_t depth, bool in_default) {
  auto cs = resolve_color_space(value, rc, inherited, depth, in_default);
  if (!cs) return unexpected(std::move(cs).error());
  bool is_pattern = false, is_icc_cmyk = false;
  if (cs->is_name("Pattern")) {
    is_pattern = true;
  } else if (const PdfArray* items = cs->as_array(); items && !items->empty()) {
    if ((*items)[0].is_name("Pattern")) {
      is_pattern = true;
    } else if ((*items)[0].is_name("ICCBased") && items->size() >= 2) {
      auto profile = resolved((*items)[1]);
      if (!profile) return unexpected(std::move(profile).error());
      if (*profile && (*profile)->is_stream()) {
        auto n = resolved_integer(source_, (*profile)->as_stream()->dict, "N", limits_.max_reference_depth);
        if (!n) return unexpected(std::move(n).error());
        is_icc_cmyk = *n && **n == 4;
      }
    }
  }
  add_selection(std::move(*cs), std::move(context));
  return std::pair<bool, bool>(is_pattern, is_icc_cmyk);
}

void ContentExecutor::add_selection(PdfObject value, std::shared_ptr<const std::string> context) {
  const size_t value_index = selected_values_.find_or_add(value);
  auto known = selection_indices_.find({value_index, std::string_view(*context)});
  if (known != selection_indices_.end()) {
    uint64_t& count = summary_.selected_color_spaces[known->second].count;
    if (count != UINT64_MAX) ++count;
    return;
  }
  // The key views the context text that the new record keeps alive.
  std::string_view text = *context;
  summary_.selected_color_spaces.push_back(SelectedColorSpace{std::move(value), std::move(context)});
  selection_indices_.emplace(std::make_pair(value_index, text), summary_.selected_color_spaces.size() - 1);
}

PdfResult<void> ContentExecutor::record_default_color_space(std::string_view default_name,
                                                            std::string_view device_name, Frame& frame) {
  auto own = resource_once(source_, frame.rc.resources, "ColorSpace", default_name, limits_);
  if (!own) return unexpected(std::move(own).error());
  const PdfObject* found = *own;
  if (found == nullptr) {
    auto page = resource_once(source_, frame.rc.page_resources, "ColorSpace", default_name, limits_);
    if (!page) return unexpected(std::move(page).error());
    found = *page;
  }
  auto context = frame.shared_context("/" + std::string(default_name));
  if (found != nullptr) {
    auto recorded = record_color_space(*found, frame.rc, nullptr, std::move(context), frame.depth, true);
    if (!recorded) return unexpected(std::move(recorded).error());
    return {};
  }
  add_selection(device_names_[device_name == "DeviceGray" ? 0 : device_name == "DeviceRGB" ? 1 : 2],
                std::move(context));
  return {};
}

PdfResult<void> ContentExecutor::record_group_color_space(const PdfDictionary& dict, const ResourceContext& rc,
                                                          const std::string& context, uint64_t depth) {
  auto group = resolved_entry(dict, "Group");
  if (!group) return unexpected(std::move(group).error());
  const PdfDictionary* g = *group ? (*group)->as_dictionary() : nullptr;
  if (g == nullptr) return {};
  auto s = resolved_name(source_, *g, "S", limits_.max_reference_depth);
  if (!s) return unexpected(std::move(s).error());
  if (*s && **s == "Transparency") summary_.pages_with_transparency.insert(current_page_);
  if (const PdfObject* cs = g->get("CS")) {
    auto recorded = record_color_space(*cs, rc, nullptr, std::make_shared<const std::string>(context), depth);
    if (!recorded) return unexpected(std::move(recorded).error());
  }
  return {};
}

PdfResult<bool> ContentExecutor::extgstate_has_transparency(const PdfDictionary& dict) {
  for (std::string_view key : {"CA", "ca"}) {
    auto value = resolved_entry(dict, key);
    if (!value) return unexpected(std::move(value).error());
    double number = 0;
    if (*value && (*value)->as_number(number) && number < 1.0) return true;
  }
  auto smask = resolved_entry(dict, "SMask");
  if (!smask) return unexpected(std::move(smask).error());
  if (*smask && !(*smask)->is_null() && !(*smask)->is_name("None")) return true;
  auto bm = resolved_entry(dict, "BM");
  if (!bm) return unexpected(std::move(bm).error());
  if (*bm) {
    if (const pdf_reader::PdfName* name = (*bm)->as_name())
      return name->bytes != "Normal" && name->bytes != "Compatible";
  }
  return false;
}

PdfResult<bool> ContentExecutor::transparency_group_present(const PdfDictionary& dict) {
  auto group = resolved_entry(dict, "Group");
  if (!group) return unexpected(std::move(group).error());
  const PdfDictionary* g = *group ? (*group)->as_dictionary() : nullptr;
  if (g == nullptr) return false;
  const PdfObject* s = g->get("S");
  return s != nullptr && s->is_name("Transparency");
}

}  // namespace

// ---------------------------------------------------------------------------
// Entry points.

PdfResult<ContentExecutionSummary> execute_content(const SourceDocument& source, const std::vector<PageEntry>& pages,
                                                   DecodedContentCache& cache,
                                                   const TaggedTextLanguage& tagged_text_language,
                                                   const SafetyLimits& limits) {
  ValidationState state(source, pages, limits);
  return execute_content(state, cache, tagged_text_language);
}

PdfResult<ContentExecutionSummary> execute_content(ValidationState& state, DecodedContentCache& cache,
                                                   const TaggedTextLanguage& tagged_text_language,
                                                   bool check_syntax_limits) {
  auto annotations = state.page_annotations();
  if (!annotations) return unexpected(std::move(annotations).error());
  ContentExecutor executor(state.document(), cache, tagged_text_language, state.limits(), state.inherited(),
                           state.budget());
  executor.check_syntax_limits(check_syntax_limits);
  auto done = executor.run(state.pages(), **annotations);
  if (!done) return unexpected(std::move(done).error());
  return executor.take_summary();
}

}  // namespace lorvex
