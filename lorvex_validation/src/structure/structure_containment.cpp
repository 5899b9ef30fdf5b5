/*
 * Gives lookups into the generated containment table: names to indexes, the content-item slot, the
 * root's index and the forbidden-child bit test.
 */
#include "structure/structure_containment.hpp"

#include <algorithm>

#include "structure/structure_namespaces.hpp"

namespace lorvex::containment {

std::optional<TypeIndex> type_index(std::string_view type) {
  // Any numbered heading maps to the table's single Hn entry, so H1 and H12 share one index.
  if (is_numbered_heading(type)) type = "Hn";
  // The content item is last and outside the sorted names.
  auto end = kTypeNames.end() - 1;
  // The search stops before the last entry, which is the content-item slot, so no type name can
  // resolve to it.
  auto it = std::lower_bound(kTypeNames.begin(), end, type);
  if (it == end || *it != type) return std::nullopt;
  return static_cast<TypeIndex>(it - kTypeNames.begin());
}

TypeIndex content_item_index() { return static_cast<TypeIndex>(kTypeNames.size() - 1); }

TypeIndex root_index() {
  // Worked out once. The code relies on "StructTreeRoot" being one of the table's names.
  static const TypeIndex root = *type_index("StructTreeRoot");
  return root;
}

std::string_view type_name(TypeIndex index) { return kTypeNames[index]; }

// Each parent's row is a bitmask over child indexes. With 54 types a uint64_t row holds them all,
// and child 5 is forbidden when bit 5 is set.
bool forbids(TypeIndex parent, TypeIndex child) { return (kForbiddenChildren[parent] >> child) & 1u; }

}  // namespace lorvex::containment
