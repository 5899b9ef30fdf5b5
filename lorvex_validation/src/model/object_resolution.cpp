/*
 * Follows indirect references through a SourceDocument with a hop limit and a Visited set that
 * turns any reference loop into a depth error. follow is the shared walk: resolve reports a
 * missing target as an error, while resolve_optional returns nullptr for it. Every typed lookup
 * goes through resolve_optional, so a depth error is the only error they return. find_inherited
 * climbs /Parent links with its own Visited set and ancestor count, and resolves each link with
 * the same limit.
 */
#include "model/object_resolution.hpp"

#include <algorithm>

namespace lorvex {

namespace {
// Once a spilled list holds more than this many ids, contains switches from a scan to the hash
// index, so from the 33rd id on a lookup is a hash probe.
constexpr size_t kIndexedFrom = 32;
// The generation takes the low 16 bits and the object number the bits above them, so a generation
// up to 65535 never overlaps the number.
uint64_t visited_key(PdfObjectId id) { return (uint64_t(id.object_number) << 16) | id.generation; }
}  // namespace

// Checks whichever storage is live: the first count_ inline slots before spilling, the list after,
// and index_ once the list has passed kIndexedFrom, from which point insert keeps index_ complete.
bool Visited::contains(PdfObjectId id) const {
  if (spilled_) {
    if (list_.size() > kIndexedFrom) return index_.count(visited_key(id)) != 0;
    return std::find(list_.begin(), list_.end(), id) != list_.end();
  }
  return std::find(inline_.begin(), inline_.begin() + count_, id) != inline_.begin() + count_;
}

// Duplicates are rejected first, so the return value can drive a walk's loop test. The ninth
// distinct id moves the eight inline ids and itself into list_. The 33rd id in the list builds
// index_ from the whole list once, and each later id is added to index_ as it arrives.
bool Visited::insert(PdfObjectId id) {
  if (contains(id)) return false;
  if (spilled_) {
    list_.push_back(id);
    if (list_.size() > kIndexedFrom) {
      if (index_.empty())
        for (const PdfObjectId& v : list_) index_.insert(visited_key(v));
      else
        index_.insert(visited_key(id));
    }
  } else if (count_ < inline_.size()) {
    inline_[count_++] = id;
  } else {
    list_.reserve(inline_.size() * 2);
    list_.assign(inline_.begin(), inline_.end());
    list_.push_back(id);
    spilled_ = true;
  }
  return true;
}

namespace {

// Keeps "not in the store" apart from "too long or looping", so resolve and resolve_optional can
// map the same walk onto different results.
enum class Outcome { Found, Missing, TooDeep };

// Follows references from `value`; `out` is the final value when Found.
Outcome follow(const SourceDocument& source, const PdfObject& value, uint64_t depth_limit, const PdfObject*& out) {
  // Each id is inserted before its target is fetched, so meeting any id a second time is reported
  // as TooDeep, the same as a chain that is too long.
  Visited visited;
  uint64_t hops = 0;
  const PdfObject* current = &value;
  while (const PdfObjectId* id = current->as_reference()) {
    if (!visited.insert(*id)) return Outcome::TooDeep;
    const PdfObject* stored = source.get(*id);
    // A missing target is reported before the hop count is checked, so a chain that reaches a
    // missing object exactly at the limit gives Missing, not TooDeep.
    if (stored == nullptr) return Outcome::Missing;
    // Only hops that reach a stored object count. With depth_limit 1, a reference to a direct
    // value resolves, but a reference to a reference fails on its second hop; with 0, any
    // reference whose target exists fails.
    if (hops == depth_limit) return Outcome::TooDeep;
    ++hops;
    current = stored;
  }
  out = current;
  return Outcome::Found;
}

// The lookup sequence shared by resolved_bool and resolved_integer. The accessor returns a pointer
// to the typed value or nullptr, T is its pointee type, and the value is copied into the optional.
// Only the depth error from resolve_optional reaches the caller as an error.
template <typename Accessor>
auto typed_lookup(const SourceDocument& source, const PdfDictionary& dict, std::string_view key,
                  uint64_t depth_limit, Accessor accessor)
    -> PdfResult<std::optional<std::remove_cvref_t<decltype(*accessor(std::declval<const PdfObject&>()))>>> {
  using T = std::remove_cvref_t<decltype(*accessor(std::declval<const PdfObject&>()))>;
  const PdfObject* entry = dict.get(key);
  if (entry == nullptr) return std::optional<T>();
  auto resolved = resolve_optional(source, *entry, depth_limit);
  if (!resolved) return pdf_reader::unexpected(std::move(resolved).error());
  if (*resolved == nullptr) return std::optional<T>();
  auto* p = accessor(**resolved);
  if (p == nullptr) return std::optional<T>();
  return std::optional<T>(*p);
}

}  // namespace

// Missing becomes UnexpectedObject; a loop and an over-long chain both become ReferenceDepth
// carrying the limit.
PdfResult<const PdfObject*> resolve(const SourceDocument& source, const PdfObject& value, uint64_t depth_limit) {
  const PdfObject* out = nullptr;
  switch (follow(source, value, depth_limit, out)) {
    case Outcome::Found: return out;
    case Outcome::Missing: return pdf_reader::unexpected(PdfError::unexpected_object("missing indirect object"));
    case Outcome::TooDeep: break;
  }
  return pdf_reader::unexpected(PdfError::reference_depth(depth_limit));
}

PdfResult<const PdfObject*> resolve_optional(const SourceDocument& source, const PdfObject& value,
                                             uint64_t depth_limit) {
  const PdfObject* out = nullptr;
  switch (follow(source, value, depth_limit, out)) {
    case Outcome::Found: return out;
    case Outcome::Missing: return static_cast<const PdfObject*>(nullptr);
    case Outcome::TooDeep: break;
  }
  return pdf_reader::unexpected(PdfError::reference_depth(depth_limit));
}

PdfResult<std::optional<std::string_view>> resolved_name(const SourceDocument& source, const PdfDictionary& dict,
                                                         std::string_view key, uint64_t depth_limit) {
  const PdfObject* entry = dict.get(key);
  if (entry == nullptr) return std::optional<std::string_view>();
  auto resolved = resolve_optional(source, *entry, depth_limit);
  if (!resolved) return pdf_reader::unexpected(std::move(resolved).error());
  // The returned view refers to the bytes of the resolved name object, which is either the
  // dictionary's own entry or an object of the store; it does not copy them.
  const pdf_reader::PdfName* name = *resolved ? (*resolved)->as_name() : nullptr;
  if (name == nullptr) return std::optional<std::string_view>();
  return std::optional<std::string_view>(name->bytes);
}

PdfResult<std::optional<bool>> resolved_bool(const SourceDocument& source, const PdfDictionary& dict,
                                             std::string_view key, uint64_t depth_limit) {
  return typed_lookup(source, dict, key, depth_limit, [](const PdfObject& o) { return o.as_bool(); });
}

PdfResult<std::optional<int64_t>> resolved_integer(const SourceDocument& source, const PdfDictionary& dict,
                                                   std::string_view key, uint64_t depth_limit) {
  return typed_lookup(source, dict, key, depth_limit, [](const PdfObject& o) { return o.as_integer(); });
}

PdfResult<bool> has_non_empty_string_entry(const SourceDocument& source, const PdfDictionary& dict,
                                           std::string_view key, uint64_t depth_limit) {
  const PdfObject* entry = dict.get(key);
  if (entry == nullptr) return false;
  auto resolved = resolve_optional(source, *entry, depth_limit);
  if (!resolved) return pdf_reader::unexpected(std::move(resolved).error());
  // An empty string counts as absent, as do a missing target and any value that is not a string.
  const pdf_reader::PdfString* s = *resolved ? (*resolved)->as_string() : nullptr;
  return s != nullptr && !s->bytes.empty();
}

PdfResult<bool> has_non_null_entry(const SourceDocument& source, const PdfDictionary& dict, std::string_view key,
                                   uint64_t depth_limit) {
  const PdfObject* entry = dict.get(key);
  if (entry == nullptr) return false;
  auto resolved = resolve_optional(source, *entry, depth_limit);
  if (!resolved) return pdf_reader::unexpected(std::move(resolved).error());
  // An entry whose reference target is missing gives false, just like an entry that resolves to
  // null.
  return *resolved != nullptr && !(*resolved)->is_null();
}

bool contains_key(const PdfDictionary& dict, std::string_view key) {
  const PdfObject* entry = dict.get(key);
  return entry != nullptr && !entry->is_null();
}

std::optional<double> object_number(const PdfObject& value) {
  double d = 0;
  if (value.as_number(d)) return d;
  return std::nullopt;
}

const PdfDictionary* dictionary_based(const PdfObject& value) {
  if (const PdfDictionary* d = value.as_dictionary()) return d;
  if (const PdfStream* s = value.as_stream()) return &s->dict;
  return nullptr;
}

PdfResult<const PdfObject*> find_inherited(const SourceDocument& source, const PdfDictionary& node,
                                           const SafetyLimits& limits, std::string_view key) {
  Visited visited;
  uint64_t ancestors = 0;
  const PdfDictionary* current = &node;
  while (true) {
    // The node's own entry wins before any /Parent is read. A key stored with a null value still
    // stops the walk, and that null value is returned.
    if (const PdfObject* value = current->get(key)) return value;
    const PdfObject* parent = current->get("Parent");
    // A missing /Parent ends the walk with nullptr. So does a parent whose target is missing, or
    // one that is neither a dictionary nor a stream.
    if (parent == nullptr) return static_cast<const PdfObject*>(nullptr);
    // Only parents given as references are recorded, so a loop through references fails on its
    // first repeated id. A chain of direct parents is bounded by the ancestor count alone.
    if (const PdfObjectId* id = parent->as_reference()) {
      if (!visited.insert(*id)) return pdf_reader::unexpected(PdfError::reference_depth(limits.max_reference_depth));
    }
    auto resolved = resolve_optional(source, *parent, limits.max_reference_depth);
    if (!resolved) return pdf_reader::unexpected(std::move(resolved).error());
    const PdfDictionary* next = *resolved ? dictionary_based(**resolved) : nullptr;
    if (next == nullptr) return static_cast<const PdfObject*>(nullptr);
    // Counted after the parent has resolved. With max_reference_depth 2, the node and two
    // ancestors are searched, and reaching a third ancestor is an error.
    if (ancestors == limits.max_reference_depth)
      return pdf_reader::unexpected(PdfError::reference_depth(limits.max_reference_depth));
    ++ancestors;
    current = next;
  }
}

}  // namespace lorvex
