// Bounded helpers for following indirect references through a hostile object
// graph: resolution with a depth limit and cycle detection, typed lookups,
// a compact visited set, resource identity and /Parent inheritance.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <pdf_reader/document.hpp>
#include <pdf_reader/object.hpp>

#include "core/error.hpp"
#include "core/limits.hpp"
#include "core/report.hpp"

namespace lorvex {

using pdf_reader::PdfArray;
using pdf_reader::PdfDictionary;
using pdf_reader::PdfObject;
using pdf_reader::PdfStream;
using pdf_reader::SourceDocument;

// A set of object ids: up to eight inline, then spilled into a list.
// Membership is a linear scan (chains are short); a spilled list that grows
// past 32 ids also gets a hash index, so a walk with a lifted depth limit
// stays linear on a long hostile chain.
class Visited {
 public:
  // True when `id` was not yet present (it is added).
  bool insert(PdfObjectId id);
  bool contains(PdfObjectId id) const;
  bool is_spilled() const { return spilled_; }
  size_t size() const { return spilled_ ? list_.size() : count_; }

 private:
  std::array<PdfObjectId, 8> inline_{};
  uint8_t count_ = 0;
  bool spilled_ = false;
  std::vector<PdfObjectId> list_;
  std::unordered_set<uint64_t> index_;
};

// Identity of a resource used in content. Every indirect key sorts before
// every direct key; indirect keys by id, direct keys by text byte-wise.
class ResourceKey {
 public:
  // A direct key with empty text.
  ResourceKey() = default;
  static ResourceKey indirect(PdfObjectId id) { return ResourceKey(id); }
  static ResourceKey direct(std::string context) { return ResourceKey(std::move(context)); }

  bool is_indirect() const { return indirect_; }
  std::optional<PdfObjectId> object_id() const { return indirect_ ? std::optional<PdfObjectId>(id_) : std::nullopt; }
  // The context text of a direct key (empty for an indirect one).
  const std::string& text() const { return text_; }

  friend bool operator==(const ResourceKey&, const ResourceKey&) = default;
  friend std::strong_ordering operator<=>(const ResourceKey& a, const ResourceKey& b) {
    if (a.indirect_ != b.indirect_) return a.indirect_ ? std::strong_ordering::less : std::strong_ordering::greater;
    if (a.indirect_) return a.id_ <=> b.id_;
    return a.text_.compare(b.text_) <=> 0;
  }

 private:
  explicit ResourceKey(PdfObjectId id) : indirect_(true), id_(id) {}
  explicit ResourceKey(std::string text) : indirect_(false), text_(std::move(text)) {}
  bool indirect_ = false;
  PdfObjectId id_{};
  std::string text_;
};

// The value after following references: at most `depth_limit` hops. A loop
// or a longer chain is ReferenceDepth; a reference to an object that is not
// in the store is UnexpectedObject("missing indirect object"). The pointer
// is `value` itself or an object of the store.
PdfResult<const PdfObject*> resolve(const SourceDocument& source, const PdfObject& value, uint64_t depth_limit);

// As `resolve`, but a missing object gives nullptr; only ReferenceDepth is
// an error.
PdfResult<const PdfObject*> resolve_optional(const SourceDocument& source, const PdfObject& value,
                                             uint64_t depth_limit);

// Typed lookups: an absent key, a value that does not resolve and a value
// of another kind all give nothing (or false).
PdfResult<std::optional<std::string_view>> resolved_name(const SourceDocument& source, const PdfDictionary& dict,
                                                         std::string_view key, uint64_t depth_limit);
PdfResult<std::optional<bool>> resolved_bool(const SourceDocument& source, const PdfDictionary& dict,
                                             std::string_view key, uint64_t depth_limit);
PdfResult<std::optional<int64_t>> resolved_integer(const SourceDocument& source, const PdfDictionary& dict,
                                                   std::string_view key, uint64_t depth_limit);
PdfResult<bool> has_non_empty_string_entry(const SourceDocument& source, const PdfDictionary& dict,
                                           std::string_view key, uint64_t depth_limit);
PdfResult<bool> has_non_null_entry(const SourceDocument& source, const PdfDictionary& dict, std::string_view key,
                                   uint64_t depth_limit);

// True when the entry exists and is not directly null (no resolution).
bool contains_key(const PdfDictionary& dict, std::string_view key);
// A direct integer or real as a double.
std::optional<double> object_number(const PdfObject& value);
// The dictionary of a dictionary or a stream.
const PdfDictionary* dictionary_based(const PdfObject& value);

// The first value stored under `key` along the /Parent chain starting at
// `node` (the node itself included), or nullptr. At most
// `max_reference_depth` ancestors are examined; a /Parent loop or a longer
// chain is ReferenceDepth.
PdfResult<const PdfObject*> find_inherited(const SourceDocument& source, const PdfDictionary& node,
                                           const SafetyLimits& limits, std::string_view key);

// Hands the value `find_inherited` finds to `extractor`, which returns
// PdfResult<std::optional<T>>; the walk stops at the first node that has the
// key even when the extractor gives nothing.
template <typename T, typename Extractor>
PdfResult<std::optional<T>> walk_inherited(const SourceDocument& source, const PdfDictionary& node,
                                           const SafetyLimits& limits, std::string_view key, Extractor&& extractor) {
  auto found = find_inherited(source, node, limits, key);
  if (!found) return pdf_reader::unexpected(std::move(found).error());
  if (*found == nullptr) return std::optional<T>();
  return extractor(**found);
}

}  // namespace lorvex
