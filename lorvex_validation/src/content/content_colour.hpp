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

// A colour selection by (index of its value group, context text).
struct SelectionKeyHash {
  size_t operator()(const std::pair<size_t, std::string_view>& k) const {
    return std::hash<std::string_view>{}(k.second) * 31 + k.first;
  }
};

// A colour-space array whose base was resolved: the source (kept alive, so
// its address is not reused), the resolved base and the array built with it.
struct ResolvedArray {
  PdfObject source, base, built;
};

}  // namespace lorvex::execution
