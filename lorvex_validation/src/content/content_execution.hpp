// Content execution: every page's content streams and everything they draw
// (form XObjects, images, patterns, Type 3 glyph procedures, annotation
// appearances), executed operator by operator with a small graphics state.
// Nothing is rendered; the facts later rule groups need are recorded in one
// ContentExecutionSummary.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "content/content_support.hpp"
#include "model/content_records.hpp"
#include "core/rules.hpp"
#include "model/object_resolution.hpp"
#include "model/page_tree.hpp"
#include "model/shared_state.hpp"

namespace lorvex {

// Executes the content of every page of `state` in order, with the
// appearances of the page's annotations (the validation's page-annotation
// list) after its content. The first PdfError (a safety limit,
// ReferenceDepth) ends the run.
// `check_syntax_limits` false skips the implementation-limit checks of the
// content (no rule of a PDF/UA profile reads them). `colour_per_use` tells
// each colour selection's blending space and the page's own output intents
// apart (PDF/A-4 judges colour per use); without it every selection has
// blending space 0.
PdfResult<ContentExecutionSummary> execute_content(ValidationState& state, DecodedContentCache& cache,
                                                   const TaggedTextLanguage& tagged_text_language,
                                                   bool check_syntax_limits = true, bool colour_per_use = false);
// The same on a state of its own.
PdfResult<ContentExecutionSummary> execute_content(const SourceDocument& source, const std::vector<PageEntry>& pages,
                                                   DecodedContentCache& cache,
                                                   const TaggedTextLanguage& tagged_text_language,
                                                   const SafetyLimits& limits);


}  // namespace lorvex
