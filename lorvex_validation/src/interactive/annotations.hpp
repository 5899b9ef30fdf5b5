// The annotation inspector: per annotation of every page, the facts of the
// PDF/A annotation rules (subtype, opacity, flags, colours, appearances) or
// of the PDF/UA-1 ones (tagging, alternate descriptions, language, tab order).
#pragma once

#include <array>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/limits.hpp"
#include "core/rules.hpp"
#include "interactive/structure_lookup.hpp"
#include "model/shared_state.hpp"

namespace lorvex {

struct AnnotationSummary {
  FindingList pages_missing_tabs;
  FindingList invalid_subtypes;        // PDF/A-1 list of allowed subtypes
  FindingList invalid_subtypes_pdfa2;  // PDF/A-2 and PDF/A-3 list
  FindingList invalid_opacities;
  FindingList invalid_flags;
  FindingList invalid_flags_pdfa2;
  FindingList missing_flags_pdfa2;
  FindingList missing_appearances_pdfa2;
  FindingList color_uses;
  FindingList invalid_appearance_entries;
  FindingList invalid_button_appearances;
  FindingList invalid_other_appearances;
  FindingList annotations_not_nested_in_annot;
  FindingList links_not_nested_in_link;
  FindingList links_missing_contents;
  FindingList annotations_missing_contents_or_alt;
  FindingList trapnet_annotations;
  FindingList printer_mark_annotations;
  FindingList contents_language_failures;
};

// A rectangle as lower and upper bounds on each axis.
struct NormalizedRectangle {
  double left = 0, bottom = 0, right = 0, top = 0;
};

namespace annotations {

// The PDF/A facts for the PDF/A profiles, the PDF/UA-1 facts (through
// `lookup`) for PDF/UA-1.
PdfResult<AnnotationSummary> inspect(ValidationState& state, ValidationProfile profile, bool catalog_has_lang,
                                     StructureLookup& lookup);

// The four numbers of `value` (resolved) when it is an array of exactly
// four numbers.
PdfResult<std::optional<std::array<double, 4>>> rectangle(const SourceDocument& source, const PdfObject& value,
                                                          uint64_t depth_limit);
NormalizedRectangle normalized_rectangle(const std::array<double, 4>& r);

// /F, as a resolved integer, has the Hidden bit (2).
PdfResult<bool> annotation_is_hidden(const SourceDocument& source, const PdfDictionary& annotation,
                                     uint64_t depth_limit);
// The annotation's /Rect and the page's crop box (its inherited /CropBox,
// else its inherited /MediaBox) do not overlap; false when either is not a
// rectangle. Rectangles sharing an edge overlap.
PdfResult<bool> annotation_is_outside_crop_box(ValidationState& state, const PdfDictionary& annotation,
                                               const PdfDictionary& page);
// Hidden or outside the crop box: the PDF/UA-1 rows leave such annotations out.
PdfResult<bool> annotation_is_out_of_view(ValidationState& state, const PdfDictionary& annotation,
                                          const PdfDictionary& page);

// The PDF/A annotation rules; `output_color_space` is the colour space of
// the PDF/A output intent's profile.
void validate_annotations(const std::optional<std::string>& output_color_space, ValidationProfile profile,
                          const AnnotationSummary& summary, ValidationFailures& failures);
// The PDF/UA-1 annotation rules.
void validate_pdfua_annotations(const AnnotationSummary& summary, ValidationFailures& failures);

}  // namespace annotations
}  // namespace lorvex
