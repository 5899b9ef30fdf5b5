/*
 * Answers questions about an annotation's place in the logical structure. prepare runs lazily on
 * the first lookup that needs it: it resolves /StructTreeRoot, indexes /ParentTree into a hash map
 * by one bounded walk and reads the role map. Errors are stored instead of failing, so each later
 * lookup decides whether the error matters to it. structure_element goes from /StructParent
 * through that index to an element. enclosing_elements then climbs past NonStruct grouping
 * elements, and the type, text, language and kid queries all read the chain it builds.
 */
#include "interactive/structure_lookup.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

#include "model/model.hpp"

namespace lorvex {

using pdf_reader::unexpected;

namespace {

// The dictionary (or stream dictionary) under `key`, or nullptr.
PdfResult<const PdfDictionary*> dictionary_entry(const SourceDocument& source, const PdfDictionary& owner,
                                                 std::string_view key, uint64_t depth_limit) {
  const PdfObject* entry = owner.get(key);
  // An absent key is not an error; callers treat nullptr as "no such dictionary".
  if (entry == nullptr) return static_cast<const PdfDictionary*>(nullptr);
  LORVEX_TRY(resolved, resolve_optional(source, *entry, depth_limit));
  return *resolved ? dictionary_based(**resolved) : nullptr;
}

}  // namespace

void StructureLookup::prepare() {
  if (prepared_) return;
  prepared_ = true;
  // prepared_ is set before any work, so a lookup after a failure reuses the stored errors instead
  // of resolving again.
  if (catalog_ == nullptr) return;
  const uint64_t depth = limits_->max_reference_depth;
  auto root = dictionary_entry(*source_, *catalog_, "StructTreeRoot", depth);
  if (!root) {
    root_error_ = std::move(root).error();
    // Without a root there is no role map to read either, so the same error answers both kinds of
    // lookup.
    role_map_error_ = root_error_;
    return;
  }
  if (*root == nullptr) return;
  auto parent_tree = dictionary_entry(*source_, **root, "ParentTree", depth);
  if (!parent_tree) {
    // A /ParentTree that does not resolve is stored as a root error, and the role map is still
    // read.
    root_error_ = std::move(parent_tree).error();
  } else if (*parent_tree != nullptr) {
    index_parent_tree(**parent_tree);
  }
  auto role_map = document_features::inspect_role_map(*source_, **root, *limits_);
  if (!role_map) {
    role_map_error_ = std::move(role_map).error();
  } else {
    role_map_ = std::move(*role_map);
  }
}

// One preorder walk of the number tree, each node once: /Nums before /Kids,
// the first pair with a key wins, kids in order. A kid already on the path
// from the root, or a node deeper than max_reference_depth, is
// ReferenceDepth; more than max_object_count nodes is TooManyObjects. The
// walk stops at its first error and keeps it with the keys indexed so far.
void StructureLookup::index_parent_tree(const PdfDictionary& root) {
  const uint64_t depth_limit = limits_->max_reference_depth;
  const uint64_t max_steps = limits_->max_object_count;
  struct Frame {
    const PdfArray* kids;
    size_t next;
    std::optional<PdfObjectId> id;
    uint64_t depth;
  };
  std::vector<Frame> stack;
  std::unordered_set<uint64_t> on_path;  // ids of the frames on the stack
  std::unordered_set<uint64_t> done;
  uint64_t steps = 0;
  // The object number and generation are packed into one integer, so ids can go in the hash sets.
  auto id_key = [](PdfObjectId id) { return (uint64_t(id.object_number) << 16) | id.generation; };

  auto enter = [&](const PdfDictionary& node, std::optional<PdfObjectId> id, uint64_t depth) -> PdfResult<void> {
    // Each node entered counts as one step, at whatever depth it sits.
    ++steps;
    if (exceeds(steps, max_steps)) return unexpected(PdfError::too_many_objects(steps, max_steps));
    if (exceeds(depth, depth_limit)) return unexpected(PdfError::reference_depth(depth_limit));
    if (const PdfObject* nums_entry = node.get("Nums")) {
      LORVEX_TRY(nums, resolve_optional(*source_, *nums_entry, depth_limit));
      if (*nums != nullptr) {
        if (const PdfArray* pairs = (*nums)->as_array()) {
          for (size_t i = 0; i + 1 < pairs->size(); i += 2) {
            const int64_t* key = (*pairs)[i].as_integer();
            // emplace leaves an existing key alone, so for a repeated key the first pair met in
            // preorder wins.
            if (key != nullptr) parent_tree_.emplace(*key, &(*pairs)[i + 1]);
          }
        }
      }
    }
    const PdfArray* kids = nullptr;
    if (const PdfObject* kids_entry = node.get("Kids")) {
      LORVEX_TRY(resolved, resolve_optional(*source_, *kids_entry, depth_limit));
      if (*resolved != nullptr) kids = (*resolved)->as_array();
    }
    // The frame is pushed only after /Nums is indexed, so a node's own pairs come before any pairs
    // of its kids.
    stack.push_back(Frame{kids, 0, id, depth});
    return {};
  };

  auto walk = [&]() -> PdfResult<void> {
    if (auto entered = enter(root, std::nullopt, 0); !entered) return entered;
    while (!stack.empty()) {
      // frame is a reference into stack. It is read only before enter, whose push_back can move
      // the vector's elements.
      Frame& frame = stack.back();
      if (frame.kids == nullptr || frame.next >= frame.kids->size()) {
        // Leaving a node takes its id off the path, so reaching the same node again through
        // another branch is not treated as a cycle; done skips it instead.
        if (frame.id) on_path.erase(id_key(*frame.id));
        stack.pop_back();
        continue;
      }
      const PdfObject& kid = (*frame.kids)[frame.next++];
      const PdfObjectId* ref = kid.as_reference();
      // Only kids given as references are followed. A direct kid, or one that does not resolve to
      // a dictionary, is skipped.
      if (ref == nullptr) continue;
      const uint64_t depth = frame.depth + 1;
      LORVEX_TRY(resolved, resolve_optional(*source_, kid, depth_limit));
      const PdfDictionary* dict = *resolved ? (*resolved)->as_dictionary() : nullptr;
      if (dict == nullptr) continue;
      // The path check runs before done, so a kid that leads back to an ancestor is an error,
      // while a kid already met on another branch is simply skipped.
      if (on_path.count(id_key(*ref))) return unexpected(PdfError::reference_depth(depth_limit));
      if (!done.insert(id_key(*ref)).second) continue;
      on_path.insert(id_key(*ref));
      if (auto entered = enter(*dict, *ref, depth); !entered) return entered;
    }
    return {};
  };
  auto walked = walk();
  // The keys indexed before the error stay in parent_tree_.
  if (!walked) parent_tree_error_ = std::move(walked).error();
}

PdfResult<const PdfObject*> StructureLookup::find_parent_tree_entry(int64_t key) {
  prepare();
  // A found key is returned even when the walk failed later, because it was indexed before the
  // failure. Only a miss reports the stored errors, with the root error checked first.
  if (auto hit = parent_tree_.find(key); hit != parent_tree_.end()) return hit->second;
  if (root_error_) return unexpected(*root_error_);
  if (parent_tree_error_) return unexpected(*parent_tree_error_);
  return static_cast<const PdfObject*>(nullptr);
}

PdfResult<const PdfDictionary*> StructureLookup::structure_element(const PdfDictionary& annotation) {
  const uint64_t depth = limits_->max_reference_depth;
  LORVEX_TRY(struct_parent, resolved_integer(*source_, annotation, "StructParent", depth));
  // When there is no /StructParent integer, the annotation is outside the structure and the answer
  // is nullptr, not an error.
  if (!*struct_parent) return static_cast<const PdfDictionary*>(nullptr);
  LORVEX_TRY(entry, find_parent_tree_entry(**struct_parent));
  if (*entry == nullptr) return static_cast<const PdfDictionary*>(nullptr);
  LORVEX_TRY(element, resolve_optional(*source_, **entry, depth));
  // A parent-tree value that does not resolve to a dictionary also yields nullptr.
  return *element ? (*element)->as_dictionary() : nullptr;
}

PdfResult<std::optional<std::string_view>> StructureLookup::element_type(const PdfDictionary& element) {
  LORVEX_TRY(name, resolved_name(*source_, element, "S", limits_->max_reference_depth));
  if (!*name) return std::optional<std::string_view>();
  // A standard type stands for itself; the role map is read only for the
  // others, and is followed from them to the first standard type.
  if (!is_standard_structure_type(**name)) {
    prepare();
    if (role_map_error_) return unexpected(*role_map_error_);
  }
  return role_map_.resolved_standard_type(**name, limits_->max_object_count);
}

PdfResult<void> StructureLookup::enclosing_elements(const PdfDictionary& element,
                                                    std::vector<const PdfDictionary*>& out) {
  const uint64_t depth = limits_->max_reference_depth;
  // The chain always starts with element itself, so out is never empty and out.back() is always
  // valid.
  out.assign(1, &element);
  while (true) {
    LORVEX_TRY(type, element_type(*out.back()));
    // A type other than NonStruct, or no standard type at all, ends the climb at the current last
    // element. The chain length is also capped by max_reference_depth. For example, a NonStruct
    // whose parent is a Form gives the chain [NonStruct, Form].
    if (*type != std::string_view("NonStruct") || exceeds(out.size(), depth)) return {};
    const PdfObject* p = out.back()->get("P");
    if (p == nullptr) return {};
    LORVEX_TRY(parent, resolve_optional(*source_, *p, depth));
    const PdfDictionary* dict = *parent ? (*parent)->as_dictionary() : nullptr;
    // The structure tree root (no /S) ends the climb, and so does a /P
    // chain that comes back to an element already met.
    if (dict == nullptr || dict->get("S") == nullptr || std::find(out.begin(), out.end(), dict) != out.end())
      return {};
    out.push_back(dict);
  }
}

PdfResult<std::optional<std::string_view>> StructureLookup::standard_type(const PdfDictionary& element) {
  std::vector<const PdfDictionary*> chain;
  // Only the last element of the chain is typed, so a NonStruct inside a Form stands for "Form".
  if (auto climbed = enclosing_elements(element, chain); !climbed) return unexpected(std::move(climbed).error());
  LORVEX_TRY(type, element_type(*chain.back()));
  // Any other standard type, such as Figure, gives nothing.
  if (*type == std::string_view("Link") || *type == std::string_view("Form") || *type == std::string_view("Annot"))
    return *type;
  return std::optional<std::string_view>();
}

PdfResult<bool> StructureLookup::has_non_empty_text(const PdfDictionary& element, std::string_view key) {
  std::vector<const PdfDictionary*> chain;
  if (auto climbed = enclosing_elements(element, chain); !climbed) return unexpected(std::move(climbed).error());
  for (const PdfDictionary* member : chain) {
    auto found = has_non_empty_string_entry(*source_, *member, key, limits_->max_reference_depth);
    // An error or the first true ends the search. A missing or empty string on one member moves
    // the search on to the next member.
    if (!found || *found) return found;
  }
  return false;
}

PdfResult<std::optional<std::string_view>> StructureLookup::any_standard_type(const PdfDictionary& element) {
  std::vector<const PdfDictionary*> chain;
  if (auto climbed = enclosing_elements(element, chain); !climbed) return unexpected(std::move(climbed).error());
  LORVEX_TRY(name, resolved_name(*source_, *chain.back(), "S", limits_->max_reference_depth));
  if (!*name) return std::optional<std::string_view>();
  // "Artifact" is checked on the raw /S before the role map, because it needs no further
  // resolution.
  if (**name == "Artifact") return std::optional<std::string_view>("Artifact");
  if (!is_standard_structure_type(**name)) {
    prepare();
    if (role_map_error_) return unexpected(*role_map_error_);
    // mapped looks only one role-map step ahead; an Artifact reached through two mappings is not
    // caught here.
    if (role_map_.mapped(**name) == std::string_view("Artifact")) return std::optional<std::string_view>("Artifact");
  }
  return role_map_.resolved_standard_type(**name, limits_->max_object_count);
}

PdfResult<bool> StructureLookup::is_artifact(const PdfDictionary& element) {
  LORVEX_TRY(type, any_standard_type(element));
  return *type == std::string_view("Artifact");
}

PdfResult<bool> StructureLookup::has_kid_of_type(const PdfDictionary& element, std::string_view type) {
  const uint64_t depth = limits_->max_reference_depth;
  std::vector<const PdfDictionary*> chain;
  if (auto climbed = enclosing_elements(element, chain); !climbed) return unexpected(std::move(climbed).error());
  const PdfObject* k = chain.back()->get("K");
  // A missing /K, or one that resolves to nothing, means there are no kids; it is not an error.
  if (k == nullptr) return false;
  LORVEX_TRY(kids, resolve_optional(*source_, *k, depth));
  if (*kids == nullptr) return false;
  auto stands_for = [&](const PdfObject& kid) -> PdfResult<bool> {
    LORVEX_TRY(resolved, resolve_optional(*source_, kid, depth));
    const PdfDictionary* dict = *resolved ? (*resolved)->as_dictionary() : nullptr;
    // A kid that is not a dictionary with /S, such as an integer or a dictionary without /S, is
    // not a structure element and never matches.
    if (dict == nullptr || dict->get("S") == nullptr) return false;
    LORVEX_TRY(kid_type, element_type(*dict));
    return *kid_type == type;
  };
  if (const PdfArray* list = (*kids)->as_array()) {
    for (const PdfObject& kid : *list) {
      LORVEX_TRY(found, stands_for(kid));
      if (*found) return true;
    }
    return false;
  }
  // A single /K value that is not an array is tested as the only kid.
  return stands_for(**kids);
}

PdfResult<std::optional<std::string>> StructureLookup::text_entry(const PdfDictionary& element, std::string_view key) {
  std::vector<const PdfDictionary*> chain;
  if (auto climbed = enclosing_elements(element, chain); !climbed) return unexpected(std::move(climbed).error());
  for (const PdfDictionary* member : chain) {
    const PdfObject* entry = member->get(key);
    // A missing key, a value resolving to null, or a non-string value moves on to the next member.
    // The first string found wins and is decoded to UTF-8.
    if (entry == nullptr) continue;
    LORVEX_TRY(resolved, resolve_optional(*source_, *entry, limits_->max_reference_depth));
    if (*resolved == nullptr) continue;
    if (const pdf_reader::PdfString* text = (*resolved)->as_string())
      return std::optional<std::string>(decode_verapdf_pdf_string(text->bytes));
  }
  return std::optional<std::string>();
}

PdfResult<bool> StructureLookup::has_language(const PdfDictionary& annotation) {
  LORVEX_TRY(element, structure_element(annotation));
  if (*element == nullptr) return false;
  std::vector<const PdfDictionary*> chain;
  if (auto climbed = enclosing_elements(**element, chain); !climbed) return unexpected(std::move(climbed).error());
  for (const PdfDictionary* member : chain) {
    const PdfObject* lang = member->get("Lang");
    if (lang == nullptr) continue;
    LORVEX_TRY(resolved, resolve_optional(*source_, *lang, limits_->max_reference_depth));
    // A /Lang that resolves to null counts as absent, so the climb continues to the enclosing
    // element.
    if (*resolved != nullptr && !(*resolved)->is_null()) return true;
  }
  return false;
}

}  // namespace lorvex
