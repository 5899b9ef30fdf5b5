/*
 * Hashes PDF values by their structure and groups equal values so each distinct value gets one
 * stable index. `find_or_add` tries three things in turn: the address of the shared storage block,
 * then every stored value with the same structural hash, compared in full, and finally it appends
 * a copy. That copy is registered under both its hash and its block. Because the copy keeps the
 * block alive, a block address in `by_block_` can never be reused by an unrelated value.
 */
#include "content/value_identity.hpp"

#include <cstring>
#include <functional>
#include <string_view>

namespace lorvex {

using pdf_reader::PdfObject;

namespace {

// Combines `value` into `seed` with shifts of the seed, so the result depends on order: the arrays
// [1 2] and [2 1] usually hash differently.
size_t mix(size_t seed, size_t value) { return seed ^ (value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2)); }

}  // namespace

size_t structural_hash(const PdfObject& value) {
  // Seeding with the kind keeps values of different kinds apart, such as the integer 1 and the
  // boolean true.
  size_t h = static_cast<size_t>(value.kind());
  switch (value.kind()) {
    case PdfObject::Kind::Null: return h;
    case PdfObject::Kind::Boolean: return mix(h, *value.as_bool());
    case PdfObject::Kind::Integer: return mix(h, std::hash<int64_t>{}(*value.as_integer()));
    case PdfObject::Kind::Real: {
      uint32_t bits;
      float f = *value.as_real();
      // The real is hashed by the bit pattern of its float value, copied out with memcpy.
      std::memcpy(&bits, &f, sizeof bits);
      return mix(h, bits);
    }
    case PdfObject::Kind::Name: return mix(h, std::hash<std::string_view>{}(value.as_name()->bytes));
    case PdfObject::Kind::String: return mix(h, std::hash<std::string_view>{}(value.as_string()->bytes));
    case PdfObject::Kind::Reference: {
      const auto& id = *value.as_reference();
      // The object number goes above the low 16 bits and the generation fills them, so 12 0 R
      // mixes in 786432.
      return mix(h, (uint64_t{id.object_number} << 16) | id.generation);
    }
    case PdfObject::Kind::Array:
      for (const PdfObject& item : *value.as_array()) h = mix(h, structural_hash(item));
      return h;
    case PdfObject::Kind::Dictionary:
      // Keys and values are mixed in the dictionary's iteration order.
      for (const auto& entry : *value.as_dictionary()) {
        h = mix(h, std::hash<std::string_view>{}(entry.first.bytes()));
        h = mix(h, structural_hash(entry.second));
      }
      return h;
    case PdfObject::Kind::Stream: {
      const auto* stream = value.as_stream();
      for (const auto& entry : stream->dict) {
        h = mix(h, std::hash<std::string_view>{}(entry.first.bytes()));
        h = mix(h, structural_hash(entry.second));
      }
      // Only the length of the stream data is mixed in, not its bytes. Streams of equal length are
      // told apart by the full comparison in `find_or_add`.
      return mix(h, stream->data.size());
    }
  }
  return h;
}

const void* value_block(const PdfObject& value) {
  switch (value.kind()) {
    case PdfObject::Kind::Name: return value.as_name();
    case PdfObject::Kind::String: return value.as_string();
    case PdfObject::Kind::Array: return value.as_array();
    case PdfObject::Kind::Dictionary: return value.as_dictionary();
    case PdfObject::Kind::Stream: return value.as_stream();
    // Null, booleans, numbers and references have no shared block, so they are grouped by hash
    // alone.
    default: return nullptr;
  }
}

size_t ValueGroups::find_or_add(const PdfObject& value) {
  const void* block = value_block(value);
  if (block != nullptr) {
    auto known = by_block_.find(block);
    // This fast path skips hashing when the same block was already grouped.
    if (known != by_block_.end()) return known->second;
  }
  const size_t hash = structural_hash(value);
  auto [first, last] = by_hash_.equal_range(hash);
  for (auto it = first; it != last; ++it) {
    // The block of `value` is not remembered: nothing here keeps it alive.
    if (values_[it->second] == value) return it->second;
  }
  // No stored value matched, so the new group's index is the current count.
  const size_t index = values_.size();
  values_.push_back(value);
  by_hash_.emplace(hash, index);
  // The stored copy shares the block, which stays alive as long as it does.
  if (block != nullptr) by_block_.emplace(block, index);
  return index;
}

}  // namespace lorvex
