// Subjects of the items of a walk over outline items, form fields or
// chained actions, kept as a tree: an item's subject is its parent's
// followed by a short part ("AcroForm field 0 child 3", "... /Next[1]").
// A walk keeps one small record per item and writes a subject out only when
// a finding needs its text.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/rules.hpp"

namespace lorvex {

class WalkSubjects {
 public:
  using Node = uint32_t;

  // A subject of its own: `text`, or the literal `part` followed by
  // `number` in decimal.
  Node root(std::string text);
  Node root(std::string_view part, uint64_t number);
  // `parent`'s subject followed by `part`, then `number` in decimal when
  // given, then `tail`. `part` and `tail` must outlive the tree (literals).
  Node child(Node parent, std::string_view part, std::optional<uint64_t> number = std::nullopt,
             std::string_view tail = {});
  std::string text(Node node) const;
  // Forgets every subject (a new walk starts).
  void clear();

  // Whether a finding pushed onto `list` is read for its text: the first
  // one, and any while all findings so far are the same. Once two differ,
  // the list keeps only the first text and the count.
  static bool needs_text(const FindingList& list) { return list.empty() || list.uniform(); }

  // Pushes the finding "{subject}{tail}" onto `list`, writing the subject
  // out only when the list needs the text.
  void push(FindingList& list, Node subject, std::string_view tail, std::optional<PdfObjectId> object_id) const;

 private:
  static constexpr Node kNone = UINT32_MAX;
  struct Entry {
    Node parent;
    std::string_view part;
    std::string_view tail;
    uint64_t number;
    bool has_number;
  };
  std::vector<Entry> entries_;
  std::deque<std::string> roots_;  // the texts that root parts view
};

}  // namespace lorvex
