// What one validation may spend, shared with every document validated inside
// it. An embedded PDF is judged by a nested validation; its objects, decoded
// bytes and Form XObject invocations are charged to the same totals as the
// outermost document's, so nesting never restarts a limit. The outermost
// entry point owns the budget; everything below borrows it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/limits.hpp"

namespace lorvex {

// A SHA-256 digest of an embedded document's bytes.
using DocumentDigest = std::array<uint8_t, 32>;

class WorkBudget {
 public:
  WorkBudget() = default;
  WorkBudget(const WorkBudget&) = delete;
  WorkBudget& operator=(const WorkBudget&) = delete;

  // Totals bounded by SafetyLimits, over every nested document.
  uint64_t objects = 0;                 // indirect objects loaded
  uint64_t loaded_stream_bytes = 0;     // object and cross-reference streams decoded while loading
  uint64_t decoded_stream_bytes = 0;    // streams decoded through the stream caches, and charged expansions
  uint64_t content_bytes = 0;           // content streams decoded for execution, each once
  uint64_t executed_content_bytes = 0;  // content executed, repeats included
  uint64_t form_invocations = 0;        // Form XObjects executed

  // Adds `count` loaded objects; past max_object_count is TooManyObjects.
  PdfResult<void> charge_objects(uint64_t count, const SafetyLimits& limits);

  // The embedded documents being judged, outermost first.
  size_t nesting_depth() const { return nesting_.size(); }
  bool is_being_judged(const DocumentDigest& digest) const;

  // Marks `digest` as being judged until the scope ends, however it ends.
  class NestingScope {
   public:
    NestingScope(WorkBudget& budget, const DocumentDigest& digest) : budget_(budget) {
      budget_.nesting_.push_back(digest);
    }
    ~NestingScope() { budget_.nesting_.pop_back(); }
    NestingScope(const NestingScope&) = delete;
    NestingScope& operator=(const NestingScope&) = delete;

   private:
    WorkBudget& budget_;
  };

  // The verdict on a document already judged at this nesting depth. A
  // document's verdict depends only on its bytes and on how much deeper its
  // own embedded documents may be judged, so identical documents are judged
  // once per depth.
  std::optional<bool> known_verdict(const DocumentDigest& digest) const;
  void remember_verdict(const DocumentDigest& digest, bool verdict);

 private:
  std::vector<DocumentDigest> nesting_;
  std::map<std::pair<DocumentDigest, size_t>, bool> verdicts_;
};

// The SHA-256 digest of `bytes`.
DocumentDigest document_digest(std::string_view bytes);

}  // namespace lorvex
