// State that the inspectors of one validation share, built once and on first
// use: the decoded-stream cache, the list of page annotations and the values
// pages inherit through their /Parent chain. The driver owns one
// ValidationState per validation and lends it to each inspector in turn.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "core/limits.hpp"
#include "core/work_budget.hpp"
#include "model/object_resolution.hpp"
#include "model/page_tree.hpp"
#include "model/stream_cache.hpp"

namespace lorvex {

// One annotation of one page: the page's position in the page list, the
// annotation's position in that page's /Annots array, and the annotation
// dictionary. A page reached twice through a shared subtree, or pages that
// share one /Annots array, give one entry per (page entry, position).
struct PageAnnotation {
  uint32_t page_index = 0;  // into the page list, from 0
  uint32_t index = 0;       // into the page's /Annots array, from 0
  // The annotation's id when the /Annots element is a reference.
  std::optional<PdfObjectId> id;
  const PdfDictionary* dictionary = nullptr;
  uint32_t page_number() const { return page_index + 1; }
};

// Looks up values that pages inherit from their ancestors (/Resources,
// /MediaBox, /CropBox, /Rotate, field values through /Parent, ...). The
// answer for each (ancestor, key) is remembered, so pages that share a parent
// walk the chain above it once. Answers and errors are those of
// find_inherited on the same node.
class InheritedValues {
 public:
  InheritedValues(const SourceDocument& document, const SafetyLimits& limits)
      : document_(&document), limits_(&limits) {}
  PdfResult<const PdfObject*> find(const PdfDictionary& node, std::string_view key);

 private:
  struct Answer {
    const PdfObject* value = nullptr;
    uint64_t moves = 0;  // /Parent steps taken from the remembered node
  };
  struct KeyHash {
    size_t operator()(const std::pair<const PdfDictionary*, std::string>& k) const {
      return std::hash<const void*>{}(k.first) ^ (std::hash<std::string>{}(k.second) * 31);
    }
  };
  const SourceDocument* document_;
  const SafetyLimits* limits_;
  std::unordered_map<std::pair<const PdfDictionary*, std::string>, Answer, KeyHash> memo_;
};

class ValidationState {
 public:
  // `budget` holds the totals this validation charges: the outermost
  // validation's when the document is nested in another; without one the
  // state keeps its own.
  ValidationState(const SourceDocument& document, const std::vector<PageEntry>& pages, const SafetyLimits& limits,
                  WorkBudget* budget = nullptr)
      : document_(&document),
        pages_(&pages),
        limits_(&limits),
        budget_(budget ? budget : &own_budget_),
        streams_(document, limits, &budget_->decoded_stream_bytes),
        inherited_(document, limits) {}
  ValidationState(const ValidationState&) = delete;
  ValidationState& operator=(const ValidationState&) = delete;

  const SourceDocument& document() const { return *document_; }
  const std::vector<PageEntry>& pages() const { return *pages_; }
  const SafetyLimits& limits() const { return *limits_; }

  WorkBudget& budget() { return *budget_; }
  DecodedStreamCache& streams() { return streams_; }
  InheritedValues& inherited() { return inherited_; }

  // Every page's annotations in page order, then /Annots order; built on the
  // first call. Elements that do not resolve to a dictionary are left out.
  // More than max_object_count entries in all is TooManyObjects.
  PdfResult<const std::vector<PageAnnotation>*> page_annotations();

 private:
  const SourceDocument* document_;
  const std::vector<PageEntry>* pages_;
  const SafetyLimits* limits_;
  WorkBudget own_budget_;
  WorkBudget* budget_;
  DecodedStreamCache streams_;
  InheritedValues inherited_;
  std::optional<std::vector<PageAnnotation>> annotations_;
};

// The page's own or inherited /Resources as a dictionary.
PdfResult<const PdfDictionary*> inherited_page_resources(const SourceDocument& source, const PdfDictionary& page,
                                                         const SafetyLimits& limits);
// The same through the validation's memo of inherited values.
PdfResult<const PdfDictionary*> inherited_page_resources(const SourceDocument& source, const PdfDictionary& page,
                                                         const SafetyLimits& limits, InheritedValues& inherited);

// Builds the annotation list of `pages` (what ValidationState::page_annotations caches).
PdfResult<std::vector<PageAnnotation>> collect_page_annotations(const SourceDocument& document,
                                                                const std::vector<PageEntry>& pages,
                                                                const SafetyLimits& limits);

}  // namespace lorvex
