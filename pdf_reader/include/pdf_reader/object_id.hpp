#pragma once

#include <compare>
#include <cstdint>

namespace pdf_reader {

// Identifies an indirect object; ordered by object number, then generation.
struct ObjectId {
  uint32_t object_number = 0;
  uint16_t generation = 0;

  friend bool operator==(const ObjectId&, const ObjectId&) = default;
  friend auto operator<=>(const ObjectId&, const ObjectId&) = default;
};

}  // namespace pdf_reader
