/*
 * Looks up values that pages and fields inherit through /Parent, builds the flat list of page
 * annotations, and resolves a page's /Resources either with find_inherited or through the memo.
 * InheritedValues keeps one answer per (dictionary, key) across calls, so the chain above a shared
 * parent is walked once. ValidationState builds the annotation list on the first request and
 * returns the same vector on later calls.
 */
#include "model/shared_state.hpp"

#include <utility>

namespace lorvex {

using pdf_reader::unexpected;

// Walks up /Parent from `node` until it reaches a remembered answer, finds the key, or finds a
// missing or non-dictionary parent. Each node passed is recorded with its distance from `node`, so
// the final answer can be remembered for all of them. For A -> B -> C with the key on C, the
// answer has moves 2, and A, B and C are remembered with 2, 1 and 0.
PdfResult<const PdfObject*> InheritedValues::find(const PdfDictionary& node, std::string_view key) {
  const uint64_t max_moves = limits_->max_reference_depth;
  std::string key_text(key);
  // Nodes walked before an answer was known, with their distance from `node`.
  std::vector<std::pair<const PdfDictionary*, uint64_t>> walked;
  Visited visited;
  const PdfDictionary* current = &node;
  uint64_t moves = 0;
  Answer answer;
  while (true) {
    if (auto hit = memo_.find({current, key_text}); hit != memo_.end()) {
      // The test is written as a difference so that moves plus the remembered count cannot
      // overflow; moves never exceeds max_moves at this point.
      if (hit->second.moves > max_moves - moves) return unexpected(PdfError::reference_depth(max_moves));
      answer = {hit->second.value, moves + hit->second.moves};
      break;
    }
    walked.emplace_back(current, moves);
    if (const PdfObject* value = current->get(key)) {
      answer = {value, moves};
      break;
    }
    const PdfObject* parent = current->get("Parent");
    if (parent == nullptr) {
      answer = {nullptr, moves};
      break;
    }
    if (const PdfObjectId* id = parent->as_reference()) {
      // A reference met twice on one chain is a loop, and it is reported as a depth error.
      if (!visited.insert(*id)) return unexpected(PdfError::reference_depth(max_moves));
    }
    LORVEX_TRY(resolved, resolve_optional(*document_, *parent, max_moves));
    const PdfDictionary* next = *resolved ? dictionary_based(**resolved) : nullptr;
    if (next == nullptr) {
      answer = {nullptr, moves};
      break;
    }
    // Checked before the increment, so moves stays within max_moves.
    if (moves == max_moves) return unexpected(PdfError::reference_depth(max_moves));
    ++moves;
    current = next;
  }
  // Errors return before this point, so only finished walks are remembered; emplace keeps any
  // entry that is already present.
  for (const auto& [dict, distance] : walked) memo_.emplace(std::make_pair(dict, key_text), Answer{answer.value, answer.moves - distance});
  return answer.value;
}

PdfResult<std::vector<PageAnnotation>> collect_page_annotations(const SourceDocument& document,
                                                                const std::vector<PageEntry>& pages,
                                                                const SafetyLimits& limits) {
  std::vector<PageAnnotation> list;
  const uint64_t depth = limits.max_reference_depth;
  for (size_t p = 0; p < pages.size(); ++p) {
    const PdfDictionary* page = pages[p].resolve(document);
    if (page == nullptr) continue;
    const PdfObject* entry = page->get("Annots");
    if (entry == nullptr) continue;
    LORVEX_TRY(annots, resolve_optional(document, *entry, depth));
    if (*annots == nullptr || !(*annots)->is_array()) continue;
    const PdfArray& items = *(*annots)->as_array();
    for (size_t i = 0; i < items.size(); ++i) {
      LORVEX_TRY(annotation, resolve_optional(document, items[i], depth));
      if (*annotation == nullptr || !(*annotation)->is_dictionary()) continue;
      // Checked before appending, so the list never grows past max_object_count.
      if (exceeds(list.size() + 1, limits.max_object_count))
        return unexpected(PdfError::too_many_objects(list.size() + 1, limits.max_object_count));
      PageAnnotation a;
      a.page_index = static_cast<uint32_t>(p);
      a.index = static_cast<uint32_t>(i);
      // The id is set only when the /Annots element itself is a reference.
      if (const PdfObjectId* id = items[i].as_reference()) a.id = *id;
      a.dictionary = (*annotation)->as_dictionary();
      list.push_back(a);
    }
  }
  return list;
}

PdfResult<const std::vector<PageAnnotation>*> ValidationState::page_annotations() {
  // A failed build leaves annotations_ empty, so the next call tries again.
  if (!annotations_) {
    LORVEX_TRY(built, collect_page_annotations(*document_, *pages_, *limits_));
    annotations_ = std::move(*built);
  }
  return &*annotations_;
}

namespace {

PdfResult<const PdfDictionary*> resources_dictionary(const SourceDocument& source, const PdfObject* found,
                                                     const SafetyLimits& limits) {
  // A missing key means no resources, not an error.
  if (found == nullptr) return nullptr;
  LORVEX_TRY(resolved, resolve_optional(source, *found, limits.max_reference_depth));
  if (*resolved == nullptr || !(*resolved)->is_dictionary()) return nullptr;
  return (*resolved)->as_dictionary();
}

}  // namespace

PdfResult<const PdfDictionary*> inherited_page_resources(const SourceDocument& source, const PdfDictionary& page,
                                                         const SafetyLimits& limits) {
  LORVEX_TRY(found, find_inherited(source, page, limits, "Resources"));
  return resources_dictionary(source, *found, limits);
}

PdfResult<const PdfDictionary*> inherited_page_resources(const SourceDocument& source, const PdfDictionary& page,
                                                         const SafetyLimits& limits, InheritedValues& inherited) {
  LORVEX_TRY(found, inherited.find(page, "Resources"));
  return resources_dictionary(source, *found, limits);
}

}  // namespace lorvex
