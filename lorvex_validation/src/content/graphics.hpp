// The graphics inspector: ExtGStates and XObjects that content used, page
// transparency groups, halftones and /HTP anywhere in the store.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "content/content_execution.hpp"
#include "core/error.hpp"
#include "core/limits.hpp"
#include "core/rules.hpp"
#include "model/object_resolution.hpp"
#include "model/page_tree.hpp"

namespace lorvex {

// A blend mode a used ExtGState sets, other than /Normal and /Compatible.
struct BlendModeUse {
  std::string name;
  std::optional<PdfObjectId> object_id;  // the ExtGState's
};

// Each list in the order found.
struct GraphicsSummary {
  FindingList transfer_functions;
  FindingList transfer_functions_2;
  FindingList rendering_intents;
  FindingList extgstate_soft_masks;
  FindingList xobject_soft_masks;
  FindingList transparency_groups;
  FindingList pages_with_transparency_missing_cs;
  // Those pages by 1-based number, with their object ids, in the same order.
  std::vector<std::pair<uint32_t, std::optional<PdfObjectId>>> transparent_pages_missing_cs;
  std::vector<BlendModeUse> blend_modes;
  // Gathered on request (GraphicsNeeds::pdf2_names): blend modes of
  // annotation dictionaries (object id: the annotation's), and /HTO where
  // /HTP is looked for.
  std::vector<BlendModeUse> annotation_blend_modes;
  FindingList extgstate_hto;
  FindingList stroke_alpha;
  FindingList fill_alpha;
  FindingList extgstate_htp;
  FindingList halftone_types;
  FindingList halftone_names;
  FindingList halftone_transfer_functions;
};

// Which findings the rules of a profile read; the others are not gathered.
struct GraphicsNeeds {
  bool graphics_state = true;  // every PDF/A profile (PDF/UA-1 reads none)
  bool halftones = true;       // halftones, and /HTP and halftones anywhere in the store: PDF/A-2 and PDF/A-3
  // PDF 2.0 graphics (PDF/A-4): annotation /BM, which also makes its page
  // transparent, and /HTO.
  bool pdf2_names = false;
  static GraphicsNeeds for_profile(ValidationProfile profile);
  friend bool operator==(const GraphicsNeeds&, const GraphicsNeeds&) = default;
};

namespace graphics {

PdfResult<GraphicsSummary> inspect(const SourceDocument& source, const ContentExecutionSummary& content,
                                   const std::vector<PageEntry>& pages, const SafetyLimits& limits,
                                   GraphicsNeeds needs);

}  // namespace graphics

}  // namespace lorvex
