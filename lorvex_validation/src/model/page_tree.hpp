// The page tree walk: every page leaf in document order.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "model/object_resolution.hpp"

namespace lorvex {

// One page found by the walk: `Indirect` when the /Kids element was a
// reference (its id), `Direct` when the page dictionary stood inside /Kids.
// Either way the entry keeps the page dictionary the walk resolved (shared
// with the object store, which is immutable), so inspecting a page sees
// exactly the dictionary that was counted, however long its reference chain.
class PageEntry {
 public:
  // `dictionary` is a dictionary object.
  static PageEntry indirect(PdfObjectId id, PdfObject dictionary) { return PageEntry(id, std::move(dictionary)); }
  static PageEntry direct(PdfObject dictionary) { return PageEntry(std::nullopt, std::move(dictionary)); }

  bool is_indirect() const { return id_.has_value(); }
  std::optional<PdfObjectId> object_id() const { return id_; }
  // The page dictionary. `source` must be the document the walk ran on.
  const PdfDictionary* resolve(const SourceDocument& source) const {
    (void)source;
    return dictionary_.as_dictionary();
  }

 private:
  PageEntry(std::optional<PdfObjectId> id, PdfObject dictionary) : id_(id), dictionary_(std::move(dictionary)) {}
  std::optional<PdfObjectId> id_;
  PdfObject dictionary_;  // shares the dictionary's block with the store
};

// Walks the tree under the catalog's /Pages depth-first in /Kids order.
// Errors: ReferenceDepth for a tree deeper than max_reference_depth or a
// loop through /Kids; TooManyObjects when more than max_object_count nodes
// are visited (shared subtrees count each time); UnexpectedObject for a node
// dictionary that is neither /Page nor /Pages.
PdfResult<std::vector<PageEntry>> collect_pages(const SourceDocument& source, const PdfDictionary& catalog,
                                                const SafetyLimits& limits);

}  // namespace lorvex
