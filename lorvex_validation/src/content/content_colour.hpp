// Colour as content execution records it: the keys of the distinct colour
// selections and the colour-space arrays rebuilt over a resolved base. The
// functions that record them are ContentExecutor members (content_colour.cpp).
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <utility>

#include "model/object_resolution.hpp"

namespace lorvex::execution {

// A colour selection by its value group, context text, page and blending
// space.
struct SelectionKey {
  size_t value;
  std::string_view context;
  uint32_t page;
  uint32_t blending;
  friend bool operator==(const SelectionKey&, const SelectionKey&) = default;
};
struct SelectionKeyHash {
  size_t operator()(const SelectionKey& k) const {
    size_t h = std::hash<std::string_view>{}(k.context) * 31 + k.value;
    return (h * 31 + k.page) * 31 + k.blending;
  }
};

// A colour-space array whose base was resolved: the source (kept alive, so
// its address is not reused), the resolved base and the array built with it.
struct ResolvedArray {
  PdfObject source, base, built;
};

}  // namespace lorvex::execution
