/*
 * Implements how failures are gathered and aggregated. FindingList keeps only a list's first
 * finding, a flag saying whether every later one equals it, and a count that saturates at
 * SIZE_MAX. RuleSink turns one such list, or one message, into a ValidationFailure stamped with
 * the rule's id and category. It pushes that failure into the shared ValidationFailures, whose
 * failed-check total also saturates.
 */
#include "core/rules.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace lorvex {

// ---------------------------------------------------------------------------
// Failures and aggregation.

namespace {
// Clamps at SIZE_MAX instead of wrapping, so large check counts never become small.
size_t saturating_add(size_t a, size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }
}  // namespace

void ValidationFailures::push_with_check_count(ValidationFailure failure, size_t checks) {
  entries_.push_back(std::move(failure));
  failed_checks_ = saturating_add(failed_checks_, checks);
}

ValidationFailure failure(std::string rule_id, std::string message, std::optional<PdfObjectId> object_id,
                          FailureCategory category) {
  return ValidationFailure{std::move(rule_id), std::move(message), object_id, category};
}

void sort_and_deduplicate(std::vector<RuleFailure>& findings) {
  std::stable_sort(findings.begin(), findings.end(), [](const RuleFailure& a, const RuleFailure& b) {
    // Findings without an object sort first, then by ascending object id, then by description. The
    // stable sort keeps equal findings in input order.
    if (a.object_id != b.object_id) return !a.object_id || (b.object_id && *a.object_id < *b.object_id);
    return a.description < b.description;
  });
  // std::unique drops only adjacent repeats, which is why the sort must come first.
  findings.erase(std::unique(findings.begin(), findings.end(),
                             [](const RuleFailure& a, const RuleFailure& b) {
                               return a.object_id == b.object_id && a.description == b.description;
                             }),
                 findings.end());
}

// ---------------------------------------------------------------------------
// Finding lists.

void FindingList::push(std::string description, std::optional<PdfObjectId> object_id) {
  // Only the first finding is stored; later ones are only compared against it to keep the uniform
  // flag.
  if (count_ == 0) {
    first_description_ = std::move(description);
    first_object_id_ = object_id;
  } else if (uniform_ && (object_id != first_object_id_ || description != first_description_)) {
    uniform_ = false;
  }
  if (count_ != SIZE_MAX) ++count_;
}

void FindingList::push(std::string_view head, std::string_view tail, std::optional<PdfObjectId> object_id) {
  if (count_ == 0) {
    // The full text is built only for the first finding. Later ones are compared piecewise without
    // allocating: head "page 3" and tail ": x" match a stored "page 3: x".
    push(std::string(head) + std::string(tail), object_id);
    return;
  }
  if (uniform_) {
    std::string_view first = first_description_;
    bool same = object_id == first_object_id_ && first.size() == head.size() + tail.size() && first.starts_with(head) &&
                first.substr(head.size()) == tail;
    if (!same) uniform_ = false;
  }
  if (count_ != SIZE_MAX) ++count_;
}

void FindingList::push_run(std::string_view head, std::string_view tail, std::optional<PdfObjectId> object_id,
                           size_t count, bool uniform) {
  if (count == 0) return;
  push(head, tail, object_id);
  if (count == 1) return;
  // The call above already counted one finding; the other count - 1 are added with saturation, and
  // uniform is cleared when the run is mixed.
  if (!uniform) uniform_ = false;
  count_ = count_ > SIZE_MAX - (count - 1) ? SIZE_MAX : count_ + (count - 1);
}

void FindingList::push(const RuleFailure& finding) { push(finding.description, finding.object_id); }

void FindingList::extend(const FindingList& other) { extend(other, 1); }

void FindingList::extend(const FindingList& other, uint64_t times) {
  if (times == 0 || other.empty()) return;
  // Read before the push: `other` may be this list.
  const size_t adding = other.count_;
  const bool other_uniform = other.uniform_;
  const size_t before = count_;
  // Pushing other's first finding either sets this list's first finding (when empty) or clears
  // uniform if it differs. The count it adds is then replaced by the total below.
  push(other.first_description_, other.first_object_id_);
  if (!other_uniform) uniform_ = false;
  // Multiplies with saturation: adding 3 findings 4 times gives more = 12, then count_ = before +
  // 12.
  const size_t more = adding > SIZE_MAX / times ? SIZE_MAX : size_t(adding * times);
  count_ = before > SIZE_MAX - more ? SIZE_MAX : before + more;
}

RuleFailure FindingList::front() const { return RuleFailure{first_description_, first_object_id_}; }

// ---------------------------------------------------------------------------
// The sink of one rule.

void RuleSink::fail(std::string message, std::optional<PdfObjectId> object_id, size_t checks) {
  failures_.push_with_check_count(failure(std::string(rule_id_), std::move(message), object_id, category_), checks);
  pushed_ = true;
}

void RuleSink::aggregate(const FindingList& findings, std::optional<std::string_view> location) {
  if (findings.empty()) return;
  std::optional<PdfObjectId> object_id;
  std::string message;
  // The location prefix is used only when one is given and the first finding names no object. In
  // that case no object is attached, since the first finding has none. Otherwise the object is
  // attached only when every finding agrees on it.
  if (!location || findings.front_object_id()) {
    message = findings.front_description();
    if (findings.uniform()) object_id = findings.front_object_id();
  } else {
    message = std::string(*location) + ": " + findings.front_description();
  }
  // One failure is reported whose check count is the whole list's size, already saturated.
  fail(std::move(message), object_id, findings.size());
}

}  // namespace lorvex
