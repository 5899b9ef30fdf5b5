/*
 * Turns text-showing operations into summary records: default-gray use, missing-language and
 * untagged-text failures for page content, which bytes each selected font showed, and, for Type 3
 * fonts, execution of the glyph procedures those bytes name. text_showing drives the path.
 * add_font_record gives each font key one summary record on first use. record_font_use folds the
 * bytes into that record, as byte sets for simple fonts and as distinct interned runs for
 * composite ones. execute_type3_glyphs resolves the font once through type3_font and runs each
 * distinct glyph stream as a nested frame. The text buffer, the run tables and nested_executions_
 * persist across operations.
 */
#include "content/content_text.hpp"

#include <algorithm>
#include <bitset>
#include <string>

#include "content/content_executor.hpp"
#include "model/shown_text.hpp"

namespace lorvex::execution {

// ---------------------------------------------------------------------------
// Text showing and font use.

PdfResult<void> ContentExecutor::text_showing(const OperationView& op, Frame& frame) {
  GraphicsState& gs = frame.gs;
  // Text shown before any nonstroking colour space is selected paints with the default gray, so
  // that use is recorded.
  if (!gs.nonstroking_color_space_selected) record_default_gray();
  // The shown bytes go to a buffer kept between operations; glyph
  // procedures run from here take the (then empty) member and use their own.
  std::string bytes = std::move(text_buffer_);
  // Clearing keeps the capacity left from earlier operations while dropping their bytes.
  bytes.clear();
  append_shown_text_bytes(op.operands, bytes);
  // On every return, errors included, the larger of the two buffers goes back to the member. A
  // nested glyph showing text may have left a bigger buffer there, and that one is then kept
  // instead.
  struct KeepBuffer {
    std::string& member;
    std::string& bytes;
    ~KeepBuffer() {
      if (bytes.capacity() > member.capacity()) member = std::move(bytes);
    }
  } keep_buffer{text_buffer_, bytes};
  // An operation that shows no bytes records nothing: no language failure, no untagged content and
  // no font use.
  if (bytes.empty()) return {};
  if (frame.rc.in_page_content) {
    // An inherited or catalog language only counts while a page object id is known.
    bool language_known = current_page_object_id_ && frame.marked.any_language_known();
    if (!frame.marked.any_lang() && !language_known)
      summary_.text_language_failures.push(frame.context, " text has no local, inherited, or catalog /Lang",
                                           frame.stream_id);
    record_untagged_content(frame, kUntaggedText, frame.stream_id);
  }
  // Without a font selected by Tf there is no record to update and no glyphs to run.
  if (!gs.font) return {};
  ShownFont& font = *gs.font;
  if (font.record == ShownFont::kNoRecord) {
    auto added = add_font_record(font);
    if (!added) return added;
  }
  record_font_use(font, gs.rendering_mode, bytes, frame);
  // A font already examined and found not to be Type 3, or Type 3 without /CharProcs, has nothing
  // to execute. A font not yet examined goes on, and type3_font decides.
  if (font.type3_known && (font.type3 == nullptr || font.type3->char_procs == nullptr)) return {};
  // Keep a reference to the font: glyph execution may replace gs.font.
  std::shared_ptr<ShownFont> keep = gs.font;
  return execute_type3_glyphs(*keep, bytes, frame);
}

PdfResult<void> ContentExecutor::add_font_record(ShownFont& font) {
  // The current number of fonts is the candidate index. A new key receives it and the push_back
  // below fills that slot. For example, with three fonts recorded, a new key maps to 3. A known
  // key keeps its earlier index.
  auto [it, inserted] = font_indices_.try_emplace(font.selected.key, summary_.fonts.size());
  if (inserted) {
    FontUse use;
    use.key = font.selected.key;
    use.object = font.selected.object;
    use.description = font.selected.description;
    LORVEX_TRY(target, resolved(font.selected.object));
    const PdfDictionary* dict = *target ? (*target)->as_dictionary() : nullptr;
    if (dict != nullptr) {
      LORVEX_TRY(subtype, resolved_name(source_, *dict, "Subtype", limits_.max_reference_depth));
      // Only a /Subtype of Type0 makes the record composite. A missing subtype or a non-dictionary
      // font stays simple.
      use.composite = *subtype == std::optional<std::string_view>("Type0");
    }
    summary_.fonts.push_back(std::move(use));
  }
  font.record = it->second;
  // The flag is copied onto the font so record_font_use can choose its path without looking up the
  // record.
  font.composite = summary_.fonts[it->second].composite;
  return {};
}

void ContentExecutor::record_font_use(ShownFont& font, int64_t rendering_mode, const std::string& bytes,
                                      Frame& frame) {
  FontUse& use = summary_.fonts[font.record];
  // Rendering mode 3 neither fills nor strokes, so its text is invisible.
  const bool visible = rendering_mode != 3;
  const bool without_actual_text = !frame.marked.any_actual_text();
  const std::optional<int64_t> mcid = frame.marked.innermost_mcid();
  // The page is only part of the key when the text carries an MCID, so unmarked runs are not split
  // by page.
  const std::optional<PdfObjectId> page = mcid ? current_page_object_id_ : std::nullopt;
  use.visible = use.visible || visible;
  // In a simple font each byte is one code, so the set of byte values is all the record needs.
  // Sets only ever gain bits.
  if (!font.composite) {
    ByteSet run;
    for (char c : bytes) run[static_cast<uint8_t>(c)] = true;
    use.shown_bytes |= run;
    if (visible) use.visible_bytes |= run;
    if (without_actual_text) {
      // Bytes without ActualText are kept per page and MCID inside marked content, and pooled
      // otherwise.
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
  // There is one HashIndex per font record, grown on demand to cover this record's index.
  if (font_runs_.size() <= font.record) font_runs_.resize(font.record + 1);
  HashIndex& runs = font_runs_[font.record];
  // Tags can collide, so a candidate only matches when its page, MCID and bytes all equal this
  // run's.
  size_t found = runs.find(run_hash, [&](uint32_t index) {
    const FontTextRun& r = use.runs[index];
    return r.page_object_id == page && r.marked_content_id == mcid && *r.bytes == bytes;
  });
  if (found == HashIndex::kNone) {
    // The interned strings are shared across fonts and marked content, and keyed by the bytes hash
    // alone, so each distinct byte string is stored once.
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
  // The flags only accumulate: a run that was ever visible, or ever shown without ActualText,
  // stays so.
  entry.visible = entry.visible || visible;
  entry.without_actual_text = entry.without_actual_text || without_actual_text;
}

// ---------------------------------------------------------------------------
// Type 3 glyphs.

PdfResult<const Type3Font*> ContentExecutor::type3_font(ShownFont& font) {
  // The answer is cached on the ShownFont; type3 stays null when the font is not a usable Type 3
  // font.
  if (font.type3_known) return font.type3;
  LORVEX_TRY(target, resolved(font.selected.object));
  const PdfDictionary* dict = *target ? (*target)->as_dictionary() : nullptr;
  font.type3_known = true;
  if (dict == nullptr) return nullptr;
  // The cache is keyed by the font dictionary, so several ShownFont instances for one dictionary
  // share one Type3Font.
  auto found = type3_fonts_.find(dict);
  if (found != type3_fonts_.end()) return font.type3 = found->second.get();
  auto info = std::make_unique<Type3Font>();
  const uint64_t depth_limit = limits_.max_reference_depth;
  LORVEX_TRY(subtype, resolved_name(source_, *dict, "Subtype", depth_limit));
  LORVEX_TRY(char_procs, resolved_entry(*dict, "CharProcs"));
  // char_procs is set only for /Subtype Type3 with a /CharProcs dictionary. Otherwise an entry
  // with null char_procs is still cached, and callers skip it.
  if (*subtype && **subtype == "Type3" && *char_procs) info->char_procs = (*char_procs)->as_dictionary();
  if (info->char_procs != nullptr) {
    LORVEX_TRY(resources, resolved_entry(*dict, "Resources"));
    if (*resources) info->resources = (*resources)->as_dictionary();
    // The font's encoding: a base table by name, then /Differences.
    LORVEX_TRY(encoding, simple_font_encoding(source_, *dict, depth_limit));
    info->encoding = std::move(*encoding);
  }
  const Type3Font* out = info.get();
  type3_fonts_.emplace(dict, std::move(info));
  return font.type3 = out;
}

PdfResult<void> ContentExecutor::execute_type3_glyphs(ShownFont& font, std::string_view bytes, Frame& frame) {
  LORVEX_TRY(info, type3_font(font));
  if (*info == nullptr || (*info)->char_procs == nullptr) return {};
  const Type3Font& t3 = **info;
  // Each distinct code is mapped once. The glyph names are then sorted and deduplicated, so codes
  // that map to the same name run its procedure once, in name order.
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
    // Depth is only tested once a procedure exists for the name.
    if (too_deep(depth)) return unexpected(PdfError::reference_depth(limits_.max_reference_depth));
    LORVEX_TRY(target, resolved(*proc));
    if (*target == nullptr || !(*target)->is_stream()) continue;
    const PdfObject& glyph = **target;
    // on_path_ holds the streams now executing, so a glyph reached from inside itself is skipped
    // rather than recursed into.
    if (on_path_.count(glyph.as_stream())) continue;  // a glyph that draws itself
    const PdfStream& glyph_stream = *glyph.as_stream();
    LORVEX_TRY(own, resolved_entry(glyph_stream.dict, "Resources"));
    // The glyph's own /Resources dictionary takes priority, then the font's, which may be null.
    const PdfDictionary* resources = *own && (*own)->is_dictionary() ? (*own)->as_dictionary() : t3.resources;
    std::optional<PdfObjectId> id;
    // Only a procedure given by reference has an id for the cache and for reports; a direct stream
    // has none.
    if (const PdfObjectId* r = proc->as_reference()) id = *r;
    // The uncoloured flag needs the glyph's first tokens.
    LORVEX_TRY(decoded, decode_content_stream_cached(source_, glyph, id, cache_, limits_, budget_.content_bytes));
    // Bytes that are the stored ones of a filtered stream are a fallback
    // after a failed decode: the glyph checks decode such a stream again and
    // see the failure.
    const bool through_filters = !glyph_stream.dict.contains("Filter") ||
                                 decoded->bytes.data() != glyph_stream.data.data();
    // Each glyph stream is measured once, and only when its bytes really came through its filters.
    if (through_filters && !summary_.type3_glyphs.contains(&glyph_stream))
      summary_.type3_glyphs.emplace(&glyph_stream,
                                    Type3GlyphMeasure{type3_charproc_width(decoded->bytes), decoded->bytes.size()});
    // The uncoloured flag is inherited from an enclosing glyph, or set by this glyph's own d1
    // header.
    bool uncolored = frame.rc.uncolored_type3_glyph || starts_with_uncolored_glyph_header(decoded->bytes);
    ResourceContext inner{resources, frame.rc.page_resources, frame.rc.resources_are_inherited,
                          frame.rc.in_page_content, uncolored};
    // The three context flags fill bits 0 to 2 of rc_bits.
    uint32_t rc_bits = uint32_t(inner.resources_are_inherited) | uint32_t(inner.in_page_content) << 1 |
                       uint32_t(inner.uncolored_type3_glyph) << 2;
    // The key combines the stream, both resource dictionaries, the packed state, marked-content
    // and context bits with bit 20 set for glyph runs, the blending state and the output intents.
    // The same glyph in the same state runs once.
    ExecutionKey key{glyph.as_stream(), inner.resources, inner.page_resources,
                     frame.gs.bits() | frame.marked.bits() << 9 | rc_bits << 14 | 1u << 20, frame.gs.blending,
                     page_output_intents_};
    if (!nested_executions_.insert(key).second) continue;
    // A fresh copy of the state and an empty q stack keep the glyph's state changes from reaching
    // the text that showed it.
    GraphicsState gs = frame.gs;
    std::vector<GraphicsState> q_stack;
    std::string context = frame.context + "/CharProc /" + std::string(name);
    Frame inner_frame{inner, gs, q_stack, frame.marked, context, id, depth, true, {}, {}, {}};
    inner.undefined_names = &inner_frame.undefined_names;
    // An error stops the remaining glyphs and goes to the caller.
    auto done = execute_stream(glyph, id, inner_frame);
    if (!done) return done;
  }
  return {};
}

}  // namespace lorvex::execution
