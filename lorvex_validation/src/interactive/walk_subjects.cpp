/*
 * Stores walk subjects as a flat vector of entries, each pointing back to its parent by index.
 * Adding a subject is therefore one push, and text rebuilds the string by following parents up to
 * the root. push builds that string only when the finding list will keep it.
 */
#include "interactive/walk_subjects.hpp"

namespace lorvex {

WalkSubjects::Node WalkSubjects::root(std::string text) {
  // A deque keeps each stored text in place as more roots arrive, so the view held by the entry
  // stays valid.
  roots_.push_back(std::move(text));
  entries_.push_back(Entry{kNone, roots_.back(), {}, 0, false});
  return static_cast<Node>(entries_.size() - 1);
}

WalkSubjects::Node WalkSubjects::root(std::string_view part, uint64_t number) {
  return child(kNone, part, number);
}

WalkSubjects::Node WalkSubjects::child(Node parent, std::string_view part, std::optional<uint64_t> number,
                                       std::string_view tail) {
  entries_.push_back(Entry{parent, part, tail, number.value_or(0), number.has_value()});
  return static_cast<Node>(entries_.size() - 1);
}

std::string WalkSubjects::text(Node node) const {
  std::vector<Node> path;
  // Parents are collected innermost first and then read in reverse. For example, a root with part
  // "AcroForm field " and number 0, plus a child with " child " and 3, gives "AcroForm field 0
  // child 3".
  for (Node at = node; at != kNone; at = entries_[at].parent) path.push_back(at);
  std::string out;
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    const Entry& e = entries_[*it];
    out += e.part;
    if (e.has_number) out += std::to_string(e.number);
    out += e.tail;
  }
  return out;
}

void WalkSubjects::clear() {
  entries_.clear();
  roots_.clear();
}

void WalkSubjects::push(FindingList& list, Node subject, std::string_view tail,
                        std::optional<PdfObjectId> object_id) const {
  // Otherwise an empty subject is pushed, since the list only counts the finding.
  if (needs_text(list)) list.push(text(subject), tail, object_id);
  else list.push(std::string_view(), tail, object_id);
}

}  // namespace lorvex
