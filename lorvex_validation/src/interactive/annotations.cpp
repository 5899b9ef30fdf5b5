#include "interactive/annotations.hpp"

#include <cmath>
#include <string_view>
#include <utility>

namespace lorvex {

AnnotationNeeds AnnotationNeeds::for_profile(ValidationProfile profile) {
  AnnotationNeeds needs;
  needs.accessibility = is_pdfua(profile);
  needs.appearance = !needs.accessibility;
  return needs;
}

}  // namespace lorvex

namespace lorvex::annotations {

using pdf_reader::unexpected;

namespace {

constexpr double kFloatTolerance = 1.0 / 8388608.0;  // 2^-23

bool in_basic_list(std::string_view s) {
  static constexpr std::string_view kNames[] = {"Text",      "Link",      "FreeText", "Line",   "Square", "Circle",
                                                "Highlight", "Underline", "Squiggly", "StrikeOut", "Stamp", "Ink",
                                                "Popup",     "Widget",    "PrinterMark", "TrapNet"};
  for (std::string_view n : kNames)
    if (s == n) return true;
  return false;
}

bool in_extended_list(std::string_view s) {
  if (in_basic_list(s)) return true;
  static constexpr std::string_view kMore[] = {"Polygon", "PolyLine", "Caret", "FileAttachment", "Watermark", "Redact"};
  for (std::string_view n : kMore)
    if (s == n) return true;
  return false;
}

// The PDF 2.0 annotation types an archive may hold in every flavour.
bool in_pdf2_list(std::string_view s) {
  if (in_basic_list(s)) return true;
  static constexpr std::string_view kMore[] = {"Polygon", "PolyLine", "Caret", "Watermark", "Redact", "Projection"};
  for (std::string_view n : kMore)
    if (s == n) return true;
  return false;
}

// The resolved value of `key`, or nullptr.
PdfResult<const PdfObject*> resolved_entry(const SourceDocument& source, const PdfDictionary& dict,
                                           std::string_view key, uint64_t depth_limit) {
  const PdfObject* entry = dict.get(key);
  if (entry == nullptr) return static_cast<const PdfObject*>(nullptr);
  return resolve_optional(source, *entry, depth_limit);
}

// /Rect is four numbers, taken as 32-bit floats, with both the first and
// third and the second and fourth within 2^-23 of each other.
PdfResult<bool> zero_annotation_rect(const SourceDocument& source, const PdfDictionary& annotation,
                                     uint64_t depth_limit) {
  const PdfObject* rect = annotation.get("Rect");
  if (rect == nullptr) return false;
  LORVEX_TRY(numbers, rectangle(source, *rect, depth_limit));
  if (!*numbers) return false;
  auto f = [&](size_t i) { return static_cast<double>(static_cast<float>((**numbers)[i])); };
  return std::fabs(f(0) - f(2)) <= kFloatTolerance && std::fabs(f(1) - f(3)) <= kFloatTolerance;
}

// The field type, /FT, looked up through /Parent.
PdfResult<std::optional<std::string_view>> inherited_field_type(ValidationState& state,
                                                                const PdfDictionary& annotation) {
  LORVEX_TRY(found, state.inherited().find(annotation, "FT"));
  if (*found == nullptr) return std::optional<std::string_view>();
  LORVEX_TRY(resolved, resolve_optional(state.document(), **found, state.limits().max_reference_depth));
  if (*resolved == nullptr) return std::optional<std::string_view>();
  if (const pdf_reader::PdfName* name = (*resolved)->as_name()) return std::optional<std::string_view>(name->bytes);
  return std::optional<std::string_view>();
}

class Inspector {
 public:
  Inspector(ValidationState& state, AnnotationNeeds needs, bool catalog_has_lang, StructureLookup& lookup)
      : state_(state),
        source_(state.document()),
        depth_(state.limits().max_reference_depth),
        needs_(needs),
        catalog_has_lang_(catalog_has_lang),
        lookup_(lookup) {}

  PdfResult<AnnotationSummary> run() {
    LORVEX_TRY(list, state_.page_annotations());
    const std::vector<PageEntry>& pages = state_.pages();
    uint32_t last_page = UINT32_MAX;
    for (const PageAnnotation& entry : **list) {
      const PdfDictionary* page = pages[entry.page_index].resolve(source_);
      if (page == nullptr) continue;
      if (needs_.accessibility && entry.page_index != last_page) {
        last_page = entry.page_index;
        LORVEX_TRY(tabs, resolved_name(source_, *page, "Tabs", depth_));
        if (!*tabs || **tabs != "S")
          summary_.pages_missing_tabs.push(
              "page " + std::to_string(entry.page_number()) + " has annotations but no /Tabs /S entry",
              pages[entry.page_index].object_id());
      }
      const std::string subject =
          "annotation " + std::to_string(entry.index) + " on page " + std::to_string(entry.page_number()) + " ";
      if (needs_.accessibility)
        if (auto done = inspect_accessibility(entry, *page, subject); !done) return unexpected(std::move(done).error());
      if (needs_.appearance)
        if (auto done = inspect_appearance(entry, subject); !done) return unexpected(std::move(done).error());
    }
    return std::move(summary_);
  }

 private:
  PdfResult<void> inspect_appearance(const PageAnnotation& entry, const std::string& subject) {
    const PdfDictionary& annotation = *entry.dictionary;
    const std::optional<PdfObjectId> id = entry.id;
    LORVEX_TRY(subtype, resolved_name(source_, annotation, "Subtype", depth_));
    const std::string_view type = subtype->value_or(std::string_view());
    const bool typed = subtype->has_value();
    if (!typed || !in_basic_list(type)) summary_.invalid_subtypes.push(subject, "has a missing or forbidden /Subtype", id);
    if (!typed || !in_extended_list(type))
      summary_.subtypes_outside_extended_list.push(subject, "has a missing or forbidden /Subtype", id);
    if (!typed || !in_pdf2_list(type)) {
      if (!(type == "3D" || type == "RichMedia"))
        summary_.subtypes_outside_pdf2_list_with_3d.push(subject, "has a missing or forbidden /Subtype", id);
      if (type != "FileAttachment")
        summary_.subtypes_outside_pdf2_list_with_attachments.push(subject, "has a missing or forbidden /Subtype", id);
      summary_.subtypes_outside_pdf2_list.push(subject, "has a missing or forbidden /Subtype", id);
    }

    if (typed && type == "3D")
      if (auto done = inspect_3d_stream(annotation, subject, id); !done) return done;

    LORVEX_TRY(opacity, resolved_entry(source_, annotation, "CA", depth_));
    if (*opacity != nullptr)
      if (auto value = object_number(**opacity); value && std::fabs(*value - 1.0) > kFloatTolerance)
        summary_.invalid_opacities.push(subject, "has /CA other than 1", id);

    LORVEX_TRY(flags, resolved_integer(source_, annotation, "F", depth_));
    const bool popup = typed && type == "Popup";
    if (!*flags) {
      if (!popup) summary_.missing_flags.push(subject, "has no required /F annotation flags", id);
      summary_.invalid_flags.push(subject, "is not printable or is hidden, invisible, or not viewable", id);
    } else {
      const int64_t f = **flags;
      if ((f & 0x27) != 4)
        summary_.invalid_flags.push(subject, "is not printable or is hidden, invisible, or not viewable", id);
      // The same test, with ToggleNoView (256) forbidden too.
      if ((f & 0x27) != 4 || (f & 0x100) != 0)
        summary_.invalid_present_flags.push(subject, "has invalid PDF/A-2/3 annotation flags", id);
    }

    if (contains_key(annotation, "C") || contains_key(annotation, "IC"))
      summary_.color_uses.push(subject, "contains /C or /IC", id);

    if (!contains_key(annotation, "AP")) {
      const bool exempt = typed && (type == "Link" || type == "Popup");
      if (!exempt) {
        LORVEX_TRY(zero, zero_annotation_rect(source_, annotation, depth_));
        if (!*zero) {
          summary_.missing_appearances.push(subject, "has no required /AP appearance dictionary", id);
          if (type != "Projection")
            summary_.missing_appearances_except_projections.push(subject, "has no required /AP appearance dictionary",
                                                                 id);
        }
      }
      return {};
    }
    LORVEX_TRY(appearance, resolved_entry(source_, annotation, "AP", depth_));
    const PdfDictionary* ap = *appearance ? (*appearance)->as_dictionary() : nullptr;
    if (ap != nullptr) {
      for (const auto& item : ap->entries())
        if (std::string_view(item.first) != "N") {
          summary_.invalid_appearance_entries.push(subject, "has an /AP dictionary with entries other than only /N", id);
          break;
        }
    }
    const PdfObject* normal = nullptr;
    if (ap != nullptr) {
      LORVEX_TRY(n, resolved_entry(source_, *ap, "N", depth_));
      normal = *n;
    }
    bool button = false;
    if (typed && type == "Widget") {
      LORVEX_TRY(field_type, inherited_field_type(state_, annotation));
      button = *field_type && **field_type == "Btn";
    }
    if (button) {
      const PdfDictionary* states = normal ? normal->as_dictionary() : nullptr;
      if (states == nullptr || states->empty())
        summary_.invalid_button_appearances.push(
            subject, "is a button Widget whose normal appearance is not a nonempty subdictionary", id);
    } else if (normal == nullptr || !normal->is_stream()) {
      summary_.invalid_other_appearances.push(subject, "has a normal appearance that is not a stream", id);
    }
    return {};
  }

  // The 3D stream of a 3D annotation: /3DD is the stream, or a 3D reference
  // dictionary whose /3DD is (one step, no chains).
  PdfResult<void> inspect_3d_stream(const PdfDictionary& annotation, const std::string& subject,
                                    std::optional<PdfObjectId> id) {
    LORVEX_TRY(value, resolved_entry(source_, annotation, "3DD", depth_));
    if (*value == nullptr) return {};
    const PdfObject* target = *value;
    if (!target->is_stream()) {
      const PdfDictionary* reference = target->as_dictionary();
      if (reference == nullptr) return {};
      LORVEX_TRY(inner, resolved_entry(source_, *reference, "3DD", depth_));
      target = *inner;
      if (target == nullptr || !target->is_stream()) return {};
    }
    LORVEX_TRY(kind, resolved_name(source_, target->as_stream()->dict, "Subtype", depth_));
    if (!*kind || (**kind != "U3D" && **kind != "PRC"))
      summary_.three_d_streams_with_invalid_subtypes.push(subject, "has a 3D stream whose /Subtype is not U3D or PRC",
                                                          id);
    return {};
  }

  PdfResult<void> inspect_accessibility(const PageAnnotation& entry, const PdfDictionary& page,
                                        const std::string& subject) {
    const PdfDictionary& annotation = *entry.dictionary;
    const std::optional<PdfObjectId> id = entry.id;
    LORVEX_TRY(subtype, resolved_name(source_, annotation, "Subtype", depth_));
    const std::string_view type = subtype->value_or(std::string_view());
    const bool typed = subtype->has_value();
    LORVEX_TRY(contents, has_non_empty_string_entry(source_, annotation, "Contents", depth_));

    LORVEX_TRY(out_of_view, annotation_is_out_of_view(state_, annotation, page));
    if (!*out_of_view) {
      const bool widget = typed && type == "Widget";
      const bool link = typed && type == "Link";
      const bool printer_mark = typed && type == "PrinterMark";
      const bool popup = typed && type == "Popup";
      LORVEX_TRY(element, lookup_.structure_element(annotation));
      std::optional<std::string_view> standard;
      if (*element != nullptr) {
        LORVEX_TRY(found, lookup_.standard_type(**element));
        standard = *found;
      }
      // Popups carry no content of their own; they need neither an Annot
      // element nor a description.
      if (!widget && !link && !printer_mark && !popup && standard != "Annot")
        summary_.annotations_not_nested_in_annot.push(subject, "is not nested within an Annot structure element", id);
      if (link) {
        if (standard != "Link")
          summary_.links_not_nested_in_link.push(subject, "is not nested within a Link structure element", id);
        if (!*contents)
          summary_.links_missing_contents.push(subject, "does not include a non-empty /Contents alternate description",
                                               id);
      }
      if (!widget && !popup && !*contents) {
        bool alt = false;
        if (*element != nullptr) {
          LORVEX_TRY(has_alt, lookup_.has_non_empty_text(**element, "Alt"));
          alt = *has_alt;
        }
        if (!alt)
          summary_.annotations_missing_contents_or_alt.push(
              subject,
              "has neither a non-empty /Contents entry nor a non-empty /Alt entry in its enclosing structure element",
              id);
      }
      if (typed && type == "TrapNet")
        summary_.trapnet_annotations.push(subject, "is a visible, in-crop-box TrapNet annotation", id);
      if (printer_mark && *element != nullptr)
        summary_.printer_mark_annotations.push(
            subject, "is a visible, in-crop-box PrinterMark annotation included in logical structure", id);
    }
    if (*contents && !catalog_has_lang_) {
      LORVEX_TRY(language, lookup_.has_language(annotation));
      if (!*language)
        summary_.contents_language_failures.push(subject, "has /Contents without a tagged-structure or catalog /Lang",
                                                 id);
    }
    return {};
  }

  ValidationState& state_;
  const SourceDocument& source_;
  const uint64_t depth_;
  const AnnotationNeeds needs_;
  const bool catalog_has_lang_;
  StructureLookup& lookup_;
  AnnotationSummary summary_;
};

}  // namespace

PdfResult<std::optional<std::array<double, 4>>> rectangle(const SourceDocument& source, const PdfObject& value,
                                                          uint64_t depth_limit) {
  using Answer = std::optional<std::array<double, 4>>;
  LORVEX_TRY(resolved, resolve_optional(source, value, depth_limit));
  const PdfArray* items = *resolved ? (*resolved)->as_array() : nullptr;
  if (items == nullptr || items->size() != 4) return Answer();
  std::array<double, 4> out{};
  for (size_t i = 0; i < 4; ++i) {
    LORVEX_TRY(item, resolve_optional(source, (*items)[i], depth_limit));
    if (*item == nullptr || !(*item)->as_number(out[i])) return Answer();
  }
  return Answer(out);
}

NormalizedRectangle normalized_rectangle(const std::array<double, 4>& r) {
  return NormalizedRectangle{std::min(r[0], r[2]), std::min(r[1], r[3]), std::max(r[0], r[2]), std::max(r[1], r[3])};
}

PdfResult<bool> annotation_is_hidden(const SourceDocument& source, const PdfDictionary& annotation,
                                     uint64_t depth_limit) {
  LORVEX_TRY(flags, resolved_integer(source, annotation, "F", depth_limit));
  return *flags && (**flags & 2) != 0;
}

PdfResult<bool> annotation_is_outside_crop_box(ValidationState& state, const PdfDictionary& annotation,
                                               const PdfDictionary& page) {
  const SourceDocument& source = state.document();
  const uint64_t depth = state.limits().max_reference_depth;
  const PdfObject* rect = annotation.get("Rect");
  if (rect == nullptr) return false;
  LORVEX_TRY(own, rectangle(source, *rect, depth));
  if (!*own) return false;
  std::optional<std::array<double, 4>> box;
  for (std::string_view key : {"CropBox", "MediaBox"}) {
    LORVEX_TRY(found, state.inherited().find(page, key));
    if (*found == nullptr) continue;
    LORVEX_TRY(numbers, rectangle(source, **found, depth));
    if (*numbers) {
      box = *numbers;
      break;
    }
  }
  if (!box) return false;
  const NormalizedRectangle a = normalized_rectangle(**own);
  const NormalizedRectangle b = normalized_rectangle(*box);
  const bool x_overlap = a.left <= b.right && b.left <= a.right;
  const bool y_overlap = a.bottom <= b.top && b.bottom <= a.top;
  return !x_overlap || !y_overlap;
}

PdfResult<bool> annotation_is_out_of_view(ValidationState& state, const PdfDictionary& annotation,
                                          const PdfDictionary& page) {
  LORVEX_TRY(hidden, annotation_is_hidden(state.document(), annotation, state.limits().max_reference_depth));
  if (*hidden) return true;
  return annotation_is_outside_crop_box(state, annotation, page);
}

PdfResult<AnnotationSummary> inspect(ValidationState& state, AnnotationNeeds needs, bool catalog_has_lang,
                                     StructureLookup& lookup) {
  Inspector inspector(state, needs, catalog_has_lang, lookup);
  return inspector.run();
}

}  // namespace lorvex::annotations
