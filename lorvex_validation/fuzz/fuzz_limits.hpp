// Safety limits shared by the fuzz targets that load whole documents: small
// enough that one input stays fast, large enough to reach every pass.
#pragma once

#include "core/limits.hpp"

namespace lorvex::fuzz {

inline SafetyLimits document_limits() {
  SafetyLimits limits;
  limits.max_decoded_stream_size = 1 << 20;
  limits.max_total_decoded_content_size = 4 << 20;
  limits.max_object_count = 20000;
  limits.max_reference_depth = 64;
  limits.max_xref_revisions = 64;
  return limits;
}

}  // namespace lorvex::fuzz
