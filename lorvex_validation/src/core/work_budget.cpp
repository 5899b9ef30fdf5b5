/*
 * Implements the WorkBudget pieces that need code: a saturating object charge checked against the
 * limit, lookups of the nesting stack, and a verdict cache keyed by digest and nesting depth. It
 * also computes the SHA-256 digest, via nettle, that keys these lookups.
 */
#include "core/work_budget.hpp"

#include <nettle/sha2.h>

#include <algorithm>

namespace lorvex {

PdfResult<void> WorkBudget::charge_objects(uint64_t count, const SafetyLimits& limits) {
  // Saturates before the limit test so an overflowing count cannot wrap below the limit.
  objects = count > UINT64_MAX - objects ? UINT64_MAX : objects + count;
  if (exceeds(objects, limits.max_object_count))
    return unexpected(PdfError::too_many_objects(objects, limits.max_object_count));
  return {};
}

bool WorkBudget::is_being_judged(const DocumentDigest& digest) const {
  return std::find(nesting_.begin(), nesting_.end(), digest) != nesting_.end();
}

std::optional<bool> WorkBudget::known_verdict(const DocumentDigest& digest) const {
  // The key pairs the digest with the current depth, so the same bytes judged at another depth are
  // looked up separately.
  auto found = verdicts_.find({digest, nesting_.size()});
  if (found == verdicts_.end()) return std::nullopt;
  return found->second;
}

void WorkBudget::remember_verdict(const DocumentDigest& digest, bool verdict) {
  // Replaces any earlier verdict for the same digest and depth.
  verdicts_.insert_or_assign({digest, nesting_.size()}, verdict);
}

DocumentDigest document_digest(std::string_view bytes) {
  // Ties DocumentDigest's 32 bytes to nettle's digest size, so sha256_digest fills the array
  // exactly.
  static_assert(std::tuple_size_v<DocumentDigest> == SHA256_DIGEST_SIZE);
  DocumentDigest digest;
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
  sha256_digest(&ctx, digest.size(), digest.data());
  return digest;
}

}  // namespace lorvex
