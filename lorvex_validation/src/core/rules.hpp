// What every rule check needs: an inspector's findings, the failures of a
// collection run, and the helpers that turn findings into failures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/report.hpp"

namespace lorvex {

// ---------------------------------------------------------------------------
// Findings and the failure accumulator.

// One finding of an inspector.
struct RuleFailure {
  std::string description;
  std::optional<PdfObjectId> object_id;
  friend bool operator==(const RuleFailure&, const RuleFailure&) = default;
};

// The failures of one collection run and the number of failed checks.
class ValidationFailures {
 public:
  void push(ValidationFailure failure) { push_with_check_count(std::move(failure), 1); }
  void push_with_check_count(ValidationFailure failure, size_t checks);
  bool is_empty() const { return entries_.empty(); }
  size_t failed_checks() const { return failed_checks_; }
  std::vector<ValidationFailure>& entries() { return entries_; }
  const std::vector<ValidationFailure>& entries() const { return entries_; }
  std::vector<ValidationFailure> take_entries() { return std::move(entries_); }

 private:
  std::vector<ValidationFailure> entries_;
  size_t failed_checks_ = 0;
};

ValidationFailure failure(std::string rule_id, std::string message, std::optional<PdfObjectId> object_id,
                          FailureCategory category);

struct JoinedFailure {
  std::string message;
  std::optional<PdfObjectId> object_id;
};

// Orders findings by object id (none first), then description, keeping
// the first of equal ones in place, and drops repeats.
void sort_and_deduplicate(std::vector<RuleFailure>& findings);

// Message of the first finding; the object only when every finding agrees
// on both description and object.
JoinedFailure joined_failure(const std::vector<RuleFailure>& findings);
void aggregate_failures(const std::vector<RuleFailure>& findings, std::string_view rule_id,
                        ValidationFailures& failures);
void aggregate_failures_with_location(const std::vector<RuleFailure>& findings, std::string_view rule_id,
                                      std::optional<std::string_view> location, ValidationFailures& failures);

// Findings that may grow with every operator executed. Only what the
// aggregation of a rule needs is kept: the first finding, whether every later
// finding equals it (description and object), and the count. Memory stays
// constant however often a stream is drawn.
class FindingList {
 public:
  void push(std::string description, std::optional<PdfObjectId> object_id);
  // The finding whose description is `head` followed by `tail`; the text is
  // only built for the first finding.
  void push(std::string_view head, std::string_view tail, std::optional<PdfObjectId> object_id);
  void push(const RuleFailure& finding);
  // `count` findings at once: the first is `head` followed by `tail`; the
  // others equal it when `uniform`, else at least one of them differs.
  void push_run(std::string_view head, std::string_view tail, std::optional<PdfObjectId> object_id, size_t count,
                bool uniform);
  void extend(const FindingList& other);
  // `times` copies of `other`, appended at once (a resource drawn `times`
  // times with the same findings).
  void extend(const FindingList& other, uint64_t times);
  bool empty() const { return count_ == 0; }
  size_t size() const { return count_; }
  // The first finding (only meaningful when not empty).
  const std::string& front_description() const { return first_description_; }
  const std::optional<PdfObjectId>& front_object_id() const { return first_object_id_; }
  RuleFailure front() const;
  // Every finding has the first one's description and object id.
  bool uniform() const { return uniform_; }
  friend bool operator==(const FindingList&, const FindingList&) = default;

 private:
  std::string first_description_;
  std::optional<PdfObjectId> first_object_id_;
  bool uniform_ = true;
  size_t count_ = 0;
};

// One aggregated failure for a non-empty list, as aggregate_failures_with_location
// would give it for the full list.
void aggregate_findings(const FindingList& findings, std::string_view rule_id,
                        std::optional<std::string_view> location, ValidationFailures& failures);

}  // namespace lorvex
