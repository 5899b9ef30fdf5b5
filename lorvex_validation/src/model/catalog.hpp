// The walk from the trailer to the document catalog.
#pragma once

#include <optional>

#include "model/object_resolution.hpp"

namespace lorvex {

struct Catalog {
  const PdfDictionary* dictionary = nullptr;  // in the document's object store
  PdfObjectId id;                             // the trailer's /Root reference
};

// The catalog: the trailer /Root entry must be a reference that resolves to
// a dictionary whose /Type is directly /Catalog; otherwise nothing. Only a
// ReferenceDepth error is passed on.
PdfResult<std::optional<Catalog>> resolve_catalog(const SourceDocument& source, uint64_t depth_limit);

}  // namespace lorvex
