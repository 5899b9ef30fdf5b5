// The annotation inspector: per annotation of every page, the appearance
// facts (subtype, opacity, flags, colours, appearances) or the accessibility
// facts (tagging, alternate descriptions, language, tab order).
#pragma once

#include <array>
#include <optional>

#include "core/error.hpp"
#include "core/limits.hpp"
#include "core/rules.hpp"
#include "interactive/structure_lookup.hpp"
#include "model/shared_state.hpp"

namespace lorvex {

struct AnnotationSummary {
  FindingList pages_missing_tabs;
  // No /Subtype, or one outside the basic list of sixteen types (Text, Link,
  // FreeText, Line, Square, Circle, Highlight, Underline, Squiggly,
  // StrikeOut, Stamp, Ink, Popup, Widget, PrinterMark, TrapNet).
  FindingList invalid_subtypes;
  // No /Subtype, or one outside the extended list: the basic types and
  // Polygon, PolyLine, Caret, FileAttachment, Watermark, Redact.
  FindingList subtypes_outside_extended_list;
  // No /Subtype, or one outside the PDF 2.0 list less Sound, Screen, Movie,
  // 3D, RichMedia and FileAttachment (so the basic types and Polygon,
  // PolyLine, Caret, Watermark, Redact, Projection); then the same list with
  // 3D and RichMedia, and with FileAttachment.
  FindingList subtypes_outside_pdf2_list;
  FindingList subtypes_outside_pdf2_list_with_3d;
  FindingList subtypes_outside_pdf2_list_with_attachments;
  FindingList invalid_opacities;
  // 3D annotations whose 3D stream (/3DD, or the /3DD of a 3D reference
  // dictionary there) has a /Subtype other than U3D and PRC.
  FindingList three_d_streams_with_invalid_subtypes;
  // /F absent, or its Invisible, Hidden, Print and NoView bits other than
  // Print alone.
  FindingList invalid_flags;
  // /F present with those bits other than Print alone, or with ToggleNoView.
  FindingList invalid_present_flags;
  // /F absent on an annotation other than a Popup.
  FindingList missing_flags;
  // No /AP on an annotation other than a Link or Popup whose /Rect is not of
  // zero size.
  FindingList missing_appearances;
  // The same less the Projection annotations.
  FindingList missing_appearances_except_projections;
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

  // The PDF 2.0 accessibility facts, over every annotation (hidden ones and
  // those outside the crop box included).
  // Pages with annotations whose /Tabs is not A, W or S.
  FindingList pages_without_tab_order;
  // Annotations in the structure tree whose element is not an Artifact:
  // Invisible ones, NoView ones without ToggleNoView, Widgets with a
  // zero-size /Rect, PrinterMarks.
  FindingList tagged_invisible_annotations;
  FindingList tagged_no_view_annotations;
  FindingList tagged_zero_size_widgets;
  FindingList tagged_printer_marks;
  // Popups with a /StructParent.
  FindingList popups_in_structure;
  // Markup annotations (and tagged Watermarks) whose element is not an
  // Annot; an Artifact element exempts them.
  FindingList markup_annotations_not_in_annot;
  FindingList watermarks_not_in_annot;
  // Links whose element is neither a Link nor a Reference, and elements
  // holding Links to different targets.
  FindingList links_not_in_link_or_reference;
  FindingList elements_with_links_to_different_targets;
  // Stamps with neither /Name nor /Contents; Ink, Screen, 3D and RichMedia
  // annotations without /Contents.
  FindingList stamps_without_name_or_contents;
  FindingList annotations_without_contents;
  FindingList sound_or_movie_annotations;
  FindingList trapnet_annotations_any;
  // /Contents other than the /Alt of the annotation's element.
  FindingList contents_differing_from_alt;
  // /RC whose plain text is not the /Contents text.
  FindingList rich_text_differing_from_contents;
  // FileAttachment annotations whose /FS file specification has no
  // /AFRelationship.
  FindingList file_attachments_without_relationship;
};

// A rectangle as lower and upper bounds on each axis.
struct NormalizedRectangle {
  double left = 0, bottom = 0, right = 0, top = 0;
};

// Which facts a profile reads; the others are not gathered.
struct AnnotationNeeds {
  bool appearance = true;      // subtypes, opacity, flags, colours, appearances
  bool accessibility = false;  // tab order, tagging, descriptions, language (through the lookup)
  // The PDF 2.0 accessibility facts: artifacts, tagging per subtype,
  // descriptions per subtype, rich text, link targets (through the lookup).
  bool pdf2_accessibility = false;
  static AnnotationNeeds for_profile(ValidationProfile profile);
  friend bool operator==(const AnnotationNeeds&, const AnnotationNeeds&) = default;
};

namespace annotations {

// The facts `needs` asks for; the accessibility facts look into the logical
// structure through `lookup`.
PdfResult<AnnotationSummary> inspect(ValidationState& state, AnnotationNeeds needs, bool catalog_has_lang,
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

}  // namespace annotations
}  // namespace lorvex
