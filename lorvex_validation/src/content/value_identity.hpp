// Groups PDF values that are the same: first by the block they share, then
// by structure (a hash, and a full comparison when hashes meet). Used to
// keep one record per distinct value however often content selects it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include <pdf_reader/object.hpp>

namespace lorvex {

// A hash of a direct value's structure; references hash by id. Values
// nest as deep as the parser allows at most, so this recursion is bounded.
size_t structural_hash(const pdf_reader::PdfObject& value);

// The address of the block a value shares with its copies, or nullptr for
// values without one (null, booleans, numbers, references).
const void* value_block(const pdf_reader::PdfObject& value);

class ValueGroups {
 public:
  // The index of the group `value` belongs to; a new group (index = the
  // previous size()) when no earlier value equals it.
  size_t find_or_add(const pdf_reader::PdfObject& value);
  size_t size() const { return values_.size(); }
  const pdf_reader::PdfObject& value(size_t index) const { return values_[index]; }

 private:
  std::vector<pdf_reader::PdfObject> values_;
  std::unordered_map<const void*, size_t> by_block_;
  std::unordered_multimap<size_t, size_t> by_hash_;
};

}  // namespace lorvex
