// The graphics inspector: ExtGStates and XObjects that content used, page
// transparency groups, halftones and /HTP anywhere in the store; and the
// graphics-state and content rule checks.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "content/content_execution.hpp"
#include "core/error.hpp"
#include "core/limits.hpp"
#include "core/rules.hpp"
#include "model/object_resolution.hpp"
#include "model/page_tree.hpp"

namespace lorvex {

// Each list in the order found.
struct GraphicsSummary {
  FindingList transfer_functions;
  FindingList transfer_functions_2;
  FindingList rendering_intents;
  FindingList extgstate_soft_masks;
  FindingList xobject_soft_masks;
  FindingList transparency_groups;
  FindingList pages_with_transparency_missing_cs;
  FindingList blend_modes;
  FindingList blend_modes_pdfa2;
  FindingList stroke_alpha;
  FindingList fill_alpha;
  FindingList extgstate_htp;
  FindingList halftone_types;
  FindingList halftone_names;
  FindingList halftone_transfer_functions;
};

namespace graphics {

// `profile` decides which findings any rule reads (none for PDF/UA-1; the
// halftone and /HTP walks only for PDF/A-2 and PDF/A-3).
PdfResult<GraphicsSummary> inspect(const SourceDocument& source, const ContentExecutionSummary& content,
                                   const std::vector<PageEntry>& pages, const SafetyLimits& limits,
                                   ValidationProfile profile);

}  // namespace graphics

void validate_graphics(ValidationProfile profile, const GraphicsSummary& graphics,
                       const ContentExecutionSummary& content, const std::optional<std::string>& output_color_space,
                       ValidationFailures& failures);

}  // namespace lorvex
