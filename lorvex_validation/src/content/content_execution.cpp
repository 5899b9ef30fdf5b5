/*
 * Walks every page's content, its annotation appearances, and the form XObjects, images, patterns
 * and soft-mask groups they reach, interpreting operators to fill the executor's summary of colour
 * selections, resources, fonts, transparency, untagged content and syntax limits. run counts page
 * content uses first, then for each page execute_page records the page group, runs /Contents
 * through execute_contents and execute_stream, and then runs the annotation appearances.
 * execute_stream decodes and prepares a stream and hands each operation to execute_operation,
 * which recurses through execute_xobject and execute_pattern with a new Frame for each nested
 * stream. Repeated or self-referring work is cut off by on_path_, page_arrays_, image_parts_,
 * nested_executions_, the depth limit and the form and content budgets.
 */
#include "content/content_execution.hpp"

#include <algorithm>
#include <span>

#include "content/content_executor.hpp"
#include "core/rules.hpp"

namespace lorvex {

namespace execution {

namespace {

// A stream on the execution path for the lifetime of the guard.
class PathGuard {
 public:
  // inserted_ notes whether this guard put the stream on the path; when the stream is already
  // there, the guard leaves it for the outer guard to remove.
  PathGuard(std::unordered_set<const void*>& path, const void* stream) : path_(path), stream_(stream) {
    inserted_ = path_.insert(stream).second;
  }
  ~PathGuard() {
    if (inserted_) path_.erase(stream_);
  }
  // Copies are forbidden so the entry is removed at most once.
  PathGuard(const PathGuard&) = delete;
  PathGuard& operator=(const PathGuard&) = delete;

 private:
  std::unordered_set<const void*>& path_;
  const void* stream_;
  bool inserted_;
};

}  // namespace

// ---------------------------------------------------------------------------
// The run.

PdfResult<void> ContentExecutor::run(const std::vector<PageEntry>& pages,
                                     const std::vector<PageAnnotation>& annotations) {
  // The list is kept by address for execute_annotation_appearances, so it has to outlive the run.
  annotations_ = &annotations;
  // Uses are counted for every page before the first one runs, so a stream is released only after
  // the last page that reaches it.
  count_page_content_uses(pages);
  for (size_t i = 0; i < pages.size(); ++i) {
    page_streams_.clear();
    // Page numbers are 1-based and clamped to UINT32_MAX.
    auto done = execute_page(pages[i], static_cast<uint32_t>(std::min<size_t>(i + 1, UINT32_MAX)));
    if (!done) return done;
    // Page content no later page needs is dropped; a stream shared by pages
    // stays until the last of them.
    std::sort(page_streams_.begin(), page_streams_.end());
    // Duplicates are removed because the counting step counts a stream once per page; for example,
    // a stream reached by pages 1 and 3 starts at 2, drops to 1 after page 1 and is released after
    // page 3.
    page_streams_.erase(std::unique(page_streams_.begin(), page_streams_.end()), page_streams_.end());
    for (PdfObjectId id : page_streams_) {
      auto it = page_content_uses_.find(id);
      // Streams that were never counted have no entry here and stay in the cache.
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
  // An explicit stack of (value, depth) pairs is used instead of recursion.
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
      // Values beyond the depth limit are skipped here without an error.
      if (too_deep(depth)) continue;
      auto target = resolved(*value);
      if (!target || *target == nullptr) continue;
      const PdfObjectId* id = value->as_reference();
      if (const PdfArray* items = (*target)->as_array()) {
        // An array reached by reference is walked once per page, which ends arrays that contain
        // themselves.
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
  // A page dictionary that cannot be resolved is skipped without an error, and its annotations are
  // not run.
  if (page == nullptr) return {};
  current_page_ = page_number;
  current_page_object_id_ = entry.object_id();
  // These sets limit repeated expansion within one page, so each page starts them empty.
  page_arrays_.clear();
  image_parts_.clear();

  LORVEX_TRY(resources, inherited_page_resources(source_, *page, limits_, inherited_));
  const PdfDictionary* page_resources = *resources;
  // The page counts as inheriting when it has no /Resources of its own.
  const bool inherited = !page->contains("Resources");

  if (const PdfObject* aa = page->get("AA"); aa && !aa->is_null()) summary_.has_page_or_annotation_actions = true;

  // Runs of content that the page's own output intents judge differently
  // are told apart by them.
  if (colour_per_use_) {
    LORVEX_TRY(page_intents, resolved_entry(*page, "OutputIntents"));
    // The page's output intents become part of the ExecutionKey for soft masks and patterns, so
    // those are run again for a page whose intents differ.
    page_output_intents_ = *page_intents;
  }

  const std::string page_context = "page " + std::to_string(page_number);
  // The page's resources serve both as the current and as the fallback dictionary, and the content
  // counts as page content.
  ResourceContext rc{page_resources, page_resources, inherited, true, false};
  // The page group is recorded with enclosing 0 and as always isolated; its result becomes the
  // blending space for both the contents and the appearances.
  LORVEX_TRY(group, record_group_color_space(*page, rc, page_context + "/Group", 0, 0, true));
  page_blending_ = *group;

  if (const PdfObject* contents = page->get("Contents")) {
    // Each page starts from a default graphics state, an empty q stack and an empty marked-content
    // stack.
    GraphicsState gs;
    gs.blending = page_blending_;
    std::vector<GraphicsState> q_stack;
    MarkedContentStack marked;
    auto done = execute_contents(*contents, rc, gs, q_stack, marked, page_context, 0);
    if (!done) return done;
  }
  // Appearances run after the page contents and only once they succeed.
  return execute_annotation_appearances(page_resources, page_number);
}

PdfResult<void> ContentExecutor::execute_annotation_appearances(const PdfDictionary* page_resources,
                                                                uint32_t page_number) {
  // The list is in page order; the cursor walks this page's entries.
  const std::vector<PageAnnotation>& list = *annotations_;
  // page_index is 0-based, so page number 3 matches entries with page_index 2.
  const uint32_t page_index = page_number - 1;
  while (annotation_cursor_ < list.size() && list[annotation_cursor_].page_index < page_index) ++annotation_cursor_;
  for (; annotation_cursor_ < list.size() && list[annotation_cursor_].page_index == page_index; ++annotation_cursor_) {
    const PageAnnotation& annotation = list[annotation_cursor_];
    const size_t i = annotation.index;
    // An annotation with an id is handled once for the whole run, even when more than one page
    // lists it.
    if (annotation.id && !handled_annotations_.insert(*annotation.id).second) continue;
    const PdfDictionary& dict = *annotation.dictionary;
    summary_.has_annotations = true;
    LORVEX_TRY(blend_mode, record_annotation_blend_mode(annotation));
    LORVEX_TRY(subtype, resolved_name(source_, dict, "Subtype", limits_.max_reference_depth));
    if (*subtype && **subtype == "Widget") summary_.has_widget_annotations = true;
    // A /Dest goes with the actions: the actions inspector judges destinations.
    for (std::string_view key : {"A", "AA", "Dest"})
      if (const PdfObject* a = dict.get(key); a && !a->is_null()) summary_.has_page_or_annotation_actions = true;
    LORVEX_TRY(ap, resolved_entry(dict, "AP"));
    if (*ap == nullptr || !(*ap)->is_dictionary()) continue;
    const PdfDictionary& appearances = *(*ap)->as_dictionary();
    // One visited set covers the N, R and D entries of a single annotation.
    Visited state_dictionaries;
    for (std::string_view key : {"N", "R", "D"}) {
      const PdfObject* value = appearances.get(key);
      if (value == nullptr || value->is_null()) continue;
      // For example "page 2/annotation 0/appearance /N".
      std::string context = "page " + std::to_string(page_number) + "/annotation " + std::to_string(i) +
                            "/appearance /" + std::string(key);
      auto done = execute_appearance_entry(*value, page_resources, context, 0, state_dictionaries);
      if (!done) return done;
    }
  }
  return {};
}

// A stream is run as an appearance XObject; a dictionary is treated as a set of appearance states
// and each state is run with "/state" appended to the context; other values are ignored.
PdfResult<void> ContentExecutor::execute_appearance_entry(const PdfObject& value, const PdfDictionary* page_resources,
                                                          const std::string& context, uint64_t depth,
                                                          Visited& state_dictionaries) {
  if (too_deep(depth)) return unexpected(PdfError::reference_depth(limits_.max_reference_depth));
  LORVEX_TRY(target, resolved(value));
  if (*target == nullptr) return {};
  if ((*target)->is_stream()) {
    // Appearances use the page resources but are not page content, so they produce no
    // untagged-content findings.
    ResourceContext rc{page_resources, page_resources, false, false, false};
    // Appearances are composited in the page group.
    GraphicsState gs;
    gs.blending = page_blending_;
    MarkedContentStack marked;
    // The unresolved value is passed on so execute_xobject can key the use by its reference.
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
  // The reference is taken before resolving, since the resolved object no longer carries it.
  std::optional<PdfObjectId> id;
  if (const PdfObjectId* r = value.as_reference()) id = *r;
  LORVEX_TRY(target, resolved(value));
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
  // Values other than arrays and streams are ignored.
  if (!(*target)->is_stream()) return {};
  // Collected so run can release the stream's cache entry after its last page.
  if (id) page_streams_.push_back(*id);
  ResourceContext own = rc;
  // Each stream gets its own copy of the resource context, which must point at the undefined-name
  // set of this frame; nested is false for page content.
  Frame frame{own, gs, q_stack, marked, context, id, depth, false, {}, {}, {}};
  own.undefined_names = &frame.undefined_names;
  return execute_stream(**target, id, frame);
}

PdfResult<void> ContentExecutor::execute_stream(const PdfObject& stream, std::optional<PdfObjectId> id, Frame& frame) {
  // Decoding goes through the shared cache and counts against the content_bytes budget.
  LORVEX_TRY(decoded, decode_content_stream_cached(source_, stream, id, cache_, limits_, budget_.content_bytes));
  // Every execution, repeats included, counts against four times the total
  // content limit: a form drawn thousands of times cannot multiply the work
  // without bound.
  const uint64_t length = decoded->bytes.size();
  uint64_t& executed = budget_.executed_content_bytes;
  // The sum saturates at UINT64_MAX instead of wrapping.
  executed = executed > UINT64_MAX - length ? UINT64_MAX : executed + length;
  if (exceeds(executed, executed_content_budget()))
    return unexpected(PdfError::total_content_decode_limit(limits_.max_total_decoded_content_size));
  std::shared_ptr<const PreparedContent> prepared;
  // Only streams with an id can reuse a prepared result from the cache.
  DecodedContentCache::Entry* entry = id ? cache_.find(*id) : nullptr;
  if (entry && entry->prepared) {
    prepared = entry->prepared;
  } else {
    prepared = prepare_content(decoded->bytes, check_syntax_limits_);
    if (entry) {
      // The prepared form is kept for nested streams, or once a stream is prepared a second time;
      // for example, a top-level stream is not kept on its first run, its count becomes 1, and a
      // second run keeps it.
      if (frame.nested || entry->preparations > 0) entry->prepared = prepared;
      if (entry->preparations != UINT32_MAX) ++entry->preparations;
    }
  }
  // The stream stays on the path only while its operators run; execute_xobject and execute_pattern
  // check the path so a stream does not draw itself.
  PathGuard guard(on_path_, stream.as_stream());

  // Inline images come from the prepared list, before any operator runs.
  if (!prepared->images.empty()) {
    auto image_context = frame.shared_context("/inline image");
    for (const InlineImage& image : prepared->images) {
      if (image.color_space && !frame.rc.uncolored_type3_glyph) {
        LORVEX_TRY(recorded, record_color_space(PdfObject::name(*image.color_space), frame.rc, &frame.inherited_names,
                                                image_context, frame.depth, frame.gs.blending));
      }
      // Only the first context seen is kept for each of these findings.
      if (image.has_lzw && !summary_.inline_image_lzw_context) summary_.inline_image_lzw_context = *image_context;
      if (image.has_filter_outside_inline_set && !summary_.inline_image_invalid_filter_context)
        summary_.inline_image_invalid_filter_context = *image_context;
      if (image.has_interpolate && !summary_.inline_image_interpolate_context)
        summary_.inline_image_interpolate_context = *image_context;
      if (image.rendering_intent && !is_standard_rendering_intent(*image.rendering_intent))
        summary_.invalid_rendering_intents.try_emplace(*image.rendering_intent, *image_context);
    }
  }
  // Unbalanced content stops here: no syntax limits are checked and no operators run.
  if (!prepared->balanced) return {};
  if (check_syntax_limits_)
    inspect_content_syntax_limits(prepared->syntax_limits, frame.context, frame.stream_id, summary_.syntax_limits);
  // Content that did not parse has its syntax limits checked but runs no operators.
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
    // Operators marked as having no effect here are skipped without a call.
    if (code == O::Defined) continue;
    std::string_view text;
    // Operator texts outside the PDF set are stored in order of appearance, one for each Undefined
    // operation.
    if (code == O::Undefined) text = prepared->undefined_operators[next_undefined++];
    auto done = execute_operation(OperationView{text, operands}, code, frame);
    if (!done) return done;
  }

  // Names are reported once for the whole stream, after all operators, joined by ", " in the set's
  // sorted order.
  if (!frame.inherited_names.empty()) {
    std::string names;
    for (const std::string& name : frame.inherited_names) {
      if (!names.empty()) names += ", ";
      names += name;
    }
    summary_.inherited_resources.push(frame.context, " refers to resources inherited from its page: " + names,
                                      frame.stream_id);
  }
  if (!frame.undefined_names.empty()) {
    std::string names;
    for (const std::string& name : frame.undefined_names) {
      if (!names.empty()) names += ", ";
      names += name;
    }
    summary_.undefined_resources.push(frame.context, " uses resources defined in no resource dictionary: " + names,
                                      frame.stream_id);
  }
  return {};
}

// ---------------------------------------------------------------------------
// Operators.

namespace {
// Returns the operand only when there is exactly one and it is a name; otherwise nullptr.
const pdf_reader::PdfName* single_name(const OperationView& op) {
  return op.operands.size() == 1 ? op.operands[0].as_name() : nullptr;
}
}  // namespace

PdfResult<void> ContentExecutor::execute_operation(const OperationView& op, ContentOperator code, Frame& frame) {
  GraphicsState& gs = frame.gs;
  const ResourceContext& rc = frame.rc;
  switch (code) {
    case O::Undefined:
      // Only the first context is kept for each unknown operator text.
      summary_.undefined_operators.try_emplace(std::string(op.op), frame.context);
      return {};
    case O::Defined:
      return {};
    case O::q: {
      // The q stack is capped by the reference depth limit, and exceeding it is an error.
      if (frame.q_stack.size() >= limits_.max_reference_depth)
        return unexpected(PdfError::graphics_state_depth(limits_.max_reference_depth));
      frame.q_stack.push_back(gs);
      // Once the stack holds 29 or more states, each further q adds a finding.
      if (frame.q_stack.size() >= 29)
        summary_.excessive_graphics_state_nesting.push(
            frame.context + " reaches graphics-state nesting depth " + std::to_string(frame.q_stack.size()),
            std::nullopt);
      return {};
    }
    case O::Q:
      // A Q without a matching q is ignored.
      if (!frame.q_stack.empty()) {
        gs = std::move(frame.q_stack.back());
        frame.q_stack.pop_back();
      }
      return {};
    // Uppercase operators set the stroking colour and lowercase the non-stroking colour.
    case O::G: case O::g: case O::RG: case O::rg: case O::K: case O::k: {
      if (!rc.uncolored_type3_glyph) {
        std::string_view def, dev;
        if (code == O::G || code == O::g) def = "DefaultGray", dev = "DeviceGray";
        else if (code == O::RG || code == O::rg) def = "DefaultRGB", dev = "DeviceRGB";
        else def = "DefaultCMYK", dev = "DeviceCMYK";
        auto done = record_default_color_space(def, dev, frame);
        if (!done) return done;
      }
      // A device colour clears the pattern flag on that side and marks a colour space as chosen,
      // so path_painting does not record the default gray.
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
      // CS and cs need exactly one name operand and are ignored inside an uncoloured Type 3 glyph.
      if (name == nullptr || rc.uncolored_type3_glyph) return {};
      LORVEX_TRY(selection, record_color_space(op.operands[0], rc, &frame.inherited_names,
                                               frame.shared_context("/" + name->bytes), frame.depth, gs.blending));
      // The flags are kept so SCN, scn and path_painting know whether the current space is a
      // pattern or ICCBased CMYK.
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
      // The pattern name is the last operand, after any colour components.
      const pdf_reader::PdfName* name = op.operands.back().as_name();
      if (name == nullptr) return {};
      // The pattern is only run when that side's current space is a Pattern space.
      if (!(code == O::SCN ? gs.stroking_pattern : gs.nonstroking_pattern)) return {};
      LORVEX_TRY(found, resource(source_, rc, "Pattern", name->bytes, limits_, &frame.inherited_names));
      if (*found == nullptr) return {};
      return execute_pattern(**found, frame, frame.context + "/Pattern /" + utf8_lossy(name->bytes));
    }
    case O::gs: {
      const pdf_reader::PdfName* name = single_name(op);
      if (name == nullptr) return {};
      LORVEX_TRY(found, resource(source_, rc, "ExtGState", name->bytes, limits_, &frame.inherited_names));
      if (*found == nullptr) return {};
      LORVEX_TRY(target, resolved(**found));
      if (*target == nullptr || !(*target)->is_dictionary()) return {};
      const PdfDictionary& dict = *(*target)->as_dictionary();
      {
        // ExtGState uses are keyed by resource_key; a repeated key only raises the use's count,
        // which stops at UINT64_MAX.
        ResourceKey key = resource_key(**found, frame.context + "/ExtGState /" + utf8_lossy(name->bytes));
        auto [slot, added] = extgstate_indices_.try_emplace(key, summary_.extgstates.size());
        if (added) summary_.extgstates.push_back(ExtGStateUse{std::move(key), **target});
        else if (summary_.extgstates[slot->second].count != UINT64_MAX) ++summary_.extgstates[slot->second].count;
      }
      LORVEX_TRY(transparent, extgstate_has_transparency(dict));
      if (*transparent) summary_.pages_with_transparency.insert(current_page_);
      const uint64_t depth_limit = limits_.max_reference_depth;
      LORVEX_TRY(op_stroke, resolved_bool(source_, dict, "OP", depth_limit));
      // Only entries present in the dictionary change the graphics state; absent ones leave
      // earlier values.
      if (*op_stroke) gs.stroking_overprint = **op_stroke;
      LORVEX_TRY(op_fill, resolved_bool(source_, dict, "op", depth_limit));
      if (*op_fill) gs.nonstroking_overprint = **op_fill;
      LORVEX_TRY(opm, resolved_integer(source_, dict, "OPM", depth_limit));
      if (*opm) gs.overprint_mode = **opm;
      // Soft-mask groups run only when colour is judged per use.
      if (colour_per_use_) return execute_soft_mask_group(dict, frame, "/ExtGState /" + utf8_lossy(name->bytes));
      return {};
    }
    case O::Tf: {
      // Tf needs exactly a name and a size operand.
      if (op.operands.size() != 2 || !op.operands[0].is_name()) return {};
      const std::string& name = op.operands[0].as_name()->bytes;
      LORVEX_TRY(found, resource(source_, rc, "Font", name, limits_, &frame.inherited_names));
      if (*found == nullptr) {
        // A font name with no resource clears the current font.
        gs.font.reset();
        return {};
      }
      const PdfObject& entry = **found;
      if (const PdfObjectId* id = entry.as_reference()) {
        // A font reached by reference shares one ShownFont for the whole run, so text shown under
        // different names of the same object adds to one record.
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
      // A direct font gets a new ShownFont on every Tf.
      gs.font = std::make_shared<ShownFont>();
      gs.font->selected = SelectedFont{resource_key(entry, frame.context + "/Font /" + utf8_lossy(name)), entry,
                                       "direct font /" + utf8_lossy(name) + " in " + frame.context};
      return {};
    }
    case O::Tr:
      // Only an integer operand changes the rendering mode.
      if (op.operands.size() == 1 && op.operands[0].as_integer()) gs.rendering_mode = *op.operands[0].as_integer();
      return {};
    case O::Tj: case O::TJ: case O::Quote: case O::DoubleQuote:
      return text_showing(op, frame);
    case O::Do: {
      const pdf_reader::PdfName* name = single_name(op);
      if (name == nullptr) return {};
      LORVEX_TRY(found, resource(source_, rc, "XObject", name->bytes, limits_, &frame.inherited_names));
      if (*found == nullptr) return {};
      // Each Do goes one level deeper, so long chains of forms hit the depth limit.
      return execute_xobject(**found, XObjectUseKind::Painted, rc, gs, frame.marked,
                             frame.context + "/XObject /" + utf8_lossy(name->bytes), frame.depth + 1);
    }
    case O::sh: {
      const pdf_reader::PdfName* name = single_name(op);
      if (name == nullptr || rc.uncolored_type3_glyph) return {};
      LORVEX_TRY(found, resource(source_, rc, "Shading", name->bytes, limits_, &frame.inherited_names));
      if (*found == nullptr) return {};
      LORVEX_TRY(target, resolved(**found));
      const PdfDictionary* dict = *target ? dictionary_based(**target) : nullptr;
      if (dict == nullptr) return {};
      // Untagged findings are recorded only for page content.
      if (rc.in_page_content) record_untagged_content(frame, kUntaggedShading, frame.stream_id);
      if (const PdfObject* cs = dict->get("ColorSpace")) {
        auto recorded = record_color_space(
            *cs, rc, &frame.inherited_names,
            std::make_shared<const std::string>(frame.context + "/Shading /" + utf8_lossy(name->bytes)), frame.depth,
            gs.blending);
        if (!recorded) return unexpected(std::move(recorded).error());
      }
      return {};
    }
    case O::BI:
      // The inline image's colour space was already recorded before the operators ran; only the
      // untagged finding remains.
      if (rc.in_page_content) record_untagged_content(frame, kUntaggedInlineImage, frame.stream_id);
      return {};
    // B, b, B* and b* both fill and stroke; F, f and f* only fill; S and s only stroke.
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
  // A painted side with no colour chosen yet paints in the initial DeviceGray, recorded through
  // record_default_gray.
  if ((fills && !gs.nonstroking_color_space_selected) || (strokes && !gs.stroking_color_space_selected))
    record_default_gray();
  bool overprinted = (strokes && gs.stroking_icc_cmyk && gs.stroking_overprint) ||
                     (fills && gs.nonstroking_icc_cmyk && gs.nonstroking_overprint);
  // The finding needs a painted side that uses ICCBased CMYK with overprint on, and an overprint
  // mode other than 0.
  if (overprinted && gs.overprint_mode != 0)
    summary_.icc_cmyk_overprint.push(frame.context + " paints ICCBased CMYK with overprint mode " +
                                         std::to_string(gs.overprint_mode) + " and enabled overprinting",
                                     std::nullopt);
  if (frame.rc.in_page_content) record_untagged_content(frame, kUntaggedPath, frame.stream_id);
}

// ---------------------------------------------------------------------------
// XObjects, patterns and glyphs.

PdfResult<void> ContentExecutor::execute_xobject(const PdfObject& value, XObjectUseKind kind, const ResourceContext& rc,
                                                 GraphicsState& gs, MarkedContentStack& marked,
                                                 const std::string& context, uint64_t depth) {
  if (too_deep(depth)) return unexpected(PdfError::reference_depth(limits_.max_reference_depth));
  std::optional<PdfObjectId> id;
  if (const PdfObjectId* r = value.as_reference()) id = *r;
  // A direct XObject has no id, so its context text serves as its key.
  ResourceKey key = id ? ResourceKey::indirect(*id) : ResourceKey::direct(context);
  LORVEX_TRY(target, resolved(value));

  // The use is counted before the object is checked, so values that are not streams are still
  // recorded with their kind.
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
  LORVEX_TRY(subtype, resolved_name(source_, stream.dict, "Subtype", limits_.max_reference_depth));
  if (!*subtype) return {};

  if (**subtype == "Image") {
    // Only a painted image in page content that sits in neither an artifact nor tagged content is
    // reported.
    if (kind == XObjectUseKind::Painted && rc.in_page_content && !marked.any_artifact() && !marked.any_tagged())
      summary_.untagged_content.push(context + " contains image XObject that is neither /Artifact nor tagged real content",
                                     id);
    LORVEX_TRY(smask, resolved_entry(stream.dict, "SMask"));
    if (*smask != nullptr && !(*smask)->is_null()) summary_.pages_with_transparency.insert(current_page_);
    // Colour is recorded only for painted and alternate images that are not image masks; masks add
    // no colour selection.
    if (kind == XObjectUseKind::Painted || kind == XObjectUseKind::Alternate) {
      LORVEX_TRY(image_mask, resolved_bool(source_, stream.dict, "ImageMask", limits_.max_reference_depth));
      if (!(*image_mask && **image_mask)) {
        if (const PdfObject* cs = stream.dict.get("ColorSpace")) {
          auto recorded = record_color_space(*cs, rc, nullptr, std::make_shared<const std::string>(context), depth,
                                             gs.blending);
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
    // Every form run counts against max_form_invocations, repeats included.
    if (budget_.form_invocations >= limits_.max_form_invocations)
      return unexpected(PdfError::form_invocation_limit(limits_.max_form_invocations));
    ++budget_.form_invocations;
    if (id) {
      FormXObjectUse& form = summary_.form_xobjects[*id];
      if (form.references != UINT64_MAX) ++form.references;
    }
    LORVEX_TRY(group, transparency_group_present(stream.dict));
    if (*group) summary_.pages_with_transparency.insert(current_page_);
    // A soft mask's group is composited on its own: isolated.
    LORVEX_TRY(blending, record_group_color_space(stream.dict, rc, context + "/Group", depth, gs.blending,
                                                  kind == XObjectUseKind::SoftMask));
    LORVEX_TRY(form_resources, resolved_entry(stream.dict, "Resources"));
    // The form uses its own resources with the page resources as fallback, never counts as
    // inherited, and keeps the caller's page-content and glyph flags.
    ResourceContext inner{*form_resources ? (*form_resources)->as_dictionary() : nullptr, rc.page_resources, false,
                          rc.in_page_content, rc.uncolored_type3_glyph};
    // The form runs on a copy of the graphics state and a fresh q stack, so nothing it changes
    // reaches the caller.
    GraphicsState inner_gs = gs;
    inner_gs.blending = *blending;
    std::vector<GraphicsState> q_stack;
    if (id) form_stack_.push_back(*id);
    Frame frame{inner, inner_gs, q_stack, marked, context, id, depth, true, {}, {}, {}};
    inner.undefined_names = &frame.undefined_names;
    auto done = execute_stream(stream_object, id, frame);
    if (id) {
      form_stack_.pop_back();
      // marked_form_prefix_ is kept no larger than the form stack after the pop.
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
  // /Mask and /SMask run first; a /Mask that is not a stream is recorded as a use but runs nothing
  // further.
  for (auto [key, kind] : {std::pair<std::string_view, XObjectUseKind>{"Mask", XObjectUseKind::ExplicitMask},
                           {"SMask", XObjectUseKind::SoftMask}}) {
    const PdfObject* entry = image.dict.get(key);
    if (entry == nullptr || entry->is_null()) continue;
    auto done = execute_xobject(*entry, kind, rc, gs, marked, context + "/" + std::string(key), depth + 1);
    if (!done) return done;
  }
  LORVEX_TRY(alternates, resolved_entry(image.dict, "Alternates"));
  if (*alternates == nullptr || !(*alternates)->is_array()) return {};
  const PdfArray& items = *(*alternates)->as_array();
  // Each alternate image gets its index in the context, for example ".../Alternate 0".
  for (size_t i = 0; i < items.size(); ++i) {
    LORVEX_TRY(alternate, resolved(items[i]));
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

PdfResult<void> ContentExecutor::execute_soft_mask_group(const PdfDictionary& extgstate, Frame& frame,
                                                         const std::string& suffix) {
  LORVEX_TRY(smask, resolved_entry(extgstate, "SMask"));
  const PdfDictionary* mask = *smask ? (*smask)->as_dictionary() : nullptr;
  const PdfObject* group = mask ? mask->get("G") : nullptr;
  if (group == nullptr) return {};
  LORVEX_TRY(target, resolved(*group));
  if (*target == nullptr || !(*target)->is_stream()) return {};
  // Each mask group once per resources, blending space and page output
  // intents: setting the same state again draws nothing new.
  ExecutionKey key{(*target)->as_stream(), frame.rc.resources, frame.rc.page_resources, 1u << 21,
                   frame.gs.blending, page_output_intents_};
  if (!nested_executions_.insert(key).second) return {};
  // The mask is not page content: it is neither tagged nor an artifact.
  ResourceContext rc{frame.rc.resources, frame.rc.page_resources, frame.rc.resources_are_inherited, false,
                     frame.rc.uncolored_type3_glyph};
  GraphicsState gs = frame.gs;
  MarkedContentStack marked;
  return execute_xobject(*group, XObjectUseKind::SoftMask, rc, gs, marked, frame.context + suffix + "/SMask",
                         frame.depth + 1);
}

// Returns a copy of the page resources without /ColorSpace, made once for each source dictionary
// address and kept for the executor's lifetime.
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
  LORVEX_TRY(target, resolved(value));
  if (*target == nullptr) return {};
  const PdfObject& pattern = **target;
  const PdfDictionary* dict = dictionary_based(pattern);
  if (dict == nullptr) return {};
  // A tiling pattern already being drawn does not run again inside itself.
  if (pattern.is_stream() && on_path_.count(pattern.as_stream())) return {};
  LORVEX_TRY(type, resolved_integer(source_, *dict, "PatternType", limits_.max_reference_depth));
  if (!*type) return {};
  // A shading pattern only records its shading's colour space.
  if (**type == 2) {
    LORVEX_TRY(shading, resolved_entry(*dict, "Shading"));
    const PdfDictionary* shading_dict = *shading ? dictionary_based(**shading) : nullptr;
    if (shading_dict == nullptr) return {};
    if (const PdfObject* cs = shading_dict->get("ColorSpace")) {
      LORVEX_TRY(recorded, record_color_space(*cs, frame.rc, &frame.inherited_names,
                                              std::make_shared<const std::string>(context + "/Shading"), depth,
                                              frame.gs.blending));
    }
    return {};
  }
  // Only a tiling pattern that is a stream runs content.
  if (**type != 1 || !pattern.is_stream()) return {};
  LORVEX_TRY(own, resolved_entry(*dict, "Resources"));
  // Pattern content uses its own resources, falls back to page resources that have no colour
  // spaces, and is not page content.
  ResourceContext inner{*own ? (*own)->as_dictionary() : nullptr,
                        page_resources_without_color_space(frame.rc.page_resources), false, false,
                        frame.rc.uncolored_type3_glyph};
  ExecutionKey key{pattern.as_stream(), inner.resources, inner.page_resources,
                   frame.gs.bits() | frame.marked.bits() << 9 | uint32_t(inner.uncolored_type3_glyph) << 14,
                   frame.gs.blending, page_output_intents_};
  if (!nested_executions_.insert(key).second) return {};
  GraphicsState gs = frame.gs;
  std::vector<GraphicsState> q_stack;
  std::optional<PdfObjectId> id;
  if (const PdfObjectId* r = value.as_reference()) id = *r;
  // The pattern shares the caller's marked-content stack but gets a copy of the graphics state and
  // its own q stack.
  Frame inner_frame{inner, gs, q_stack, frame.marked, context, id, depth, true, {}, {}, {}};
  inner.undefined_names = &inner_frame.undefined_names;
  return execute_stream(pattern, id, inner_frame);
}

}  // namespace execution

// ---------------------------------------------------------------------------
// Entry points.

PdfResult<ContentExecutionSummary> execute_content(const SourceDocument& source, const std::vector<PageEntry>& pages,
                                                   DecodedContentCache& cache,
                                                   const TaggedTextLanguage& tagged_text_language,
                                                   const SafetyLimits& limits) {
  // Builds a ValidationState for this one call and runs the overload below with it.
  ValidationState state(source, pages, limits);
  return execute_content(state, cache, tagged_text_language);
}

PdfResult<ContentExecutionSummary> execute_content(ValidationState& state, DecodedContentCache& cache,
                                                   const TaggedTextLanguage& tagged_text_language,
                                                   bool check_syntax_limits, bool colour_per_use) {
  LORVEX_TRY(annotations, state.page_annotations());
  // The state supplies the document, limits, inherited data and budget that the executor works
  // with.
  execution::ContentExecutor executor(state.document(), cache, tagged_text_language, state.limits(),
                                      state.inherited(), state.budget());
  executor.check_syntax_limits(check_syntax_limits);
  executor.colour_per_use(colour_per_use);
  // Annotations come from the state; an error in finding them ends the call before any content
  // runs.
  LORVEX_TRY(done, executor.run(state.pages(), **annotations));
  return executor.take_summary();
}

}  // namespace lorvex
