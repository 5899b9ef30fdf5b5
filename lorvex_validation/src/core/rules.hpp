// What inspectors and rule checks share: findings and their lists, the
// failures of a collection run, profile sets and the sink through which a
// rule's check reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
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

// Orders findings by object id (none first), then description, keeping
// the first of equal ones in place, and drops repeats.
void sort_and_deduplicate(std::vector<RuleFailure>& findings);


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


// ---------------------------------------------------------------------------
// Profile sets and the sink of one rule.

// A set of profiles, one bit each: the profiles a rule applies to.
class ProfileSet {
 public:
  constexpr ProfileSet() = default;
  constexpr ProfileSet(std::initializer_list<ValidationProfile> profiles) {
    for (ValidationProfile p : profiles) bits_ |= bit(p);
  }
  constexpr bool contains(ValidationProfile p) const { return (bits_ & bit(p)) != 0; }
  constexpr bool empty() const { return bits_ == 0; }
  constexpr ProfileSet operator|(ProfileSet other) const { return from_bits(bits_ | other.bits_); }
  constexpr ProfileSet operator&(ProfileSet other) const { return from_bits(bits_ & other.bits_); }
  // The profiles of this set that are not in `other`.
  constexpr ProfileSet operator-(ProfileSet other) const { return from_bits(bits_ & ~other.bits_); }
  friend constexpr bool operator==(ProfileSet, ProfileSet) = default;

 private:
  static constexpr uint32_t bit(ValidationProfile p) { return uint32_t{1} << static_cast<unsigned>(p); }
  static constexpr ProfileSet from_bits(uint32_t bits) {
    ProfileSet set;
    set.bits_ = bits;
    return set;
  }
  uint32_t bits_ = 0;
};

// The profile families rules are written against.
namespace profiles {
using P = ValidationProfile;
inline constexpr ProfileSet kPdfA1{P::PdfA1b, P::PdfA1a};
inline constexpr ProfileSet kPdfA2{P::PdfA2b, P::PdfA2a, P::PdfA2u};
inline constexpr ProfileSet kPdfA3{P::PdfA3b, P::PdfA3a, P::PdfA3u};
inline constexpr ProfileSet kPdfA2And3 = kPdfA2 | kPdfA3;
inline constexpr ProfileSet kPdfA1To3 = kPdfA1 | kPdfA2And3;
// Conformance level a (tagged structure) and the levels that require
// Unicode for every glyph (a and u).
inline constexpr ProfileSet kLevelA{P::PdfA1a, P::PdfA2a, P::PdfA3a};
inline constexpr ProfileSet kLevelAOrU = kLevelA | ProfileSet{P::PdfA2u, P::PdfA3u};
inline constexpr ProfileSet kPdfUa1{P::PdfUa1};
// PDF 2.0: PDF/A-4 with its flavours e (engineering) and f (embedded files),
// and PDF/UA-2.
inline constexpr ProfileSet kPdfA4{P::PdfA4, P::PdfA4e, P::PdfA4f};
inline constexpr ProfileSet kPdfA2To4 = kPdfA2And3 | kPdfA4;
inline constexpr ProfileSet kPdfA1To4 = kPdfA1To3 | kPdfA4;
inline constexpr ProfileSet kPdfUa2{P::PdfUa2};
inline constexpr ProfileSet kPdfUa = kPdfUa1 | kPdfUa2;
}  // namespace profiles

// Where the check of one rule reports: every failure it pushes carries the
// rule's identifier and category.
class RuleSink {
 public:
  RuleSink(std::string_view rule_id, FailureCategory category, ValidationFailures& failures)
      : rule_id_(rule_id), category_(category), failures_(failures) {}
  // One failure for one fact, counting `checks` failed checks.
  void fail(std::string message, std::optional<PdfObjectId> object_id = std::nullopt, size_t checks = 1);
  // One failure for a list of findings (nothing for an empty list): the first
  // finding's description, prefixed with `location` when the first finding
  // names no object; the object when every finding agrees on it; one failed
  // check per finding.
  void aggregate(const FindingList& findings, std::optional<std::string_view> location = std::nullopt);
  // Whether this rule has failed so far.
  bool failed() const { return pushed_; }

 private:
  std::string_view rule_id_;
  FailureCategory category_;
  ValidationFailures& failures_;
  bool pushed_ = false;
};

}  // namespace lorvex
