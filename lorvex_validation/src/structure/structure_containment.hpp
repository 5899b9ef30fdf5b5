// Which standard structure types may contain which (ISO 32005 Table 5):
// one constant table of the types it names, per parent type the child types
// it may not contain (content items included), and the count limits. The
// types are standard types after role and namespace mapping; every numbered
// heading H1, H2, ... is looked up as "Hn", the structure tree root as
// "StructTreeRoot".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lorvex::containment {

struct CountLimit {
  enum class Kind : uint8_t { AtMostOne, ExactlyOne };
  uint8_t parent = 0;
  uint8_t child = 0;
  Kind kind = Kind::AtMostOne;
};

// Generated (structure_containment_data.cpp): the names sorted, the content
// item last.
extern const std::array<std::string_view, 54> kTypeNames;
extern const std::array<uint64_t, 54> kForbiddenChildren;
extern const std::array<CountLimit, 37> kCountLimits;

using TypeIndex = uint8_t;

// The table's index of a standard type (numbered headings as Hn), or nothing
// for a type the table does not name.
std::optional<TypeIndex> type_index(std::string_view type);
TypeIndex content_item_index();
TypeIndex root_index();
std::string_view type_name(TypeIndex index);

// `parent` may not contain `child` at all.
bool forbids(TypeIndex parent, TypeIndex child);

}  // namespace lorvex::containment
