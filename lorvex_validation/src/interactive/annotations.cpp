/*
 * Checks each page's annotations against the rules a validation profile needs and collects the
 * results in an AnnotationSummary. AnnotationNeeds::for_profile chooses which checks apply.
 * inspect builds an Inspector whose run walks the state's page-annotation list once. For each
 * annotation it calls the PDF/UA-1 accessibility pass, the PDF 2.0 accessibility pass and the
 * appearance pass, each only when its need is set. The passes share the state's document,
 * inherited-attribute lookup and stream decoder, a StructureLookup for tagging facts, and a map of
 * Link targets per structure element that lasts for the whole walk. The /Rect, /F and crop-box
 * helpers are defined at namespace level, outside the Inspector.
 */
#include "interactive/annotations.hpp"

#include <cmath>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "interactive/rich_text.hpp"
#include "model/model.hpp"

namespace lorvex {

AnnotationNeeds AnnotationNeeds::for_profile(ValidationProfile profile) {
  AnnotationNeeds needs;
  needs.accessibility = profile == ValidationProfile::PdfUa1;
  needs.pdf2_accessibility = profile == ValidationProfile::PdfUa2;
  needs.appearance = !is_pdfua(profile);
  return needs;
}

}  // namespace lorvex

namespace lorvex::annotations {

using pdf_reader::unexpected;

namespace {

// This is the spacing of 32-bit floats between 1 and 2. Values compared against it are first
// rounded to float or compared near 1.
constexpr double kFloatTolerance = 1.0 / 8388608.0;  // 2^-23

// Exact, case-sensitive match against sixteen basic subtypes by a linear scan; an empty name
// matches none.
bool in_basic_list(std::string_view s) {
  static constexpr std::string_view kNames[] = {"Text",      "Link",      "FreeText", "Line",   "Square", "Circle",
                                                "Highlight", "Underline", "Squiggly", "StrikeOut", "Stamp", "Ink",
                                                "Popup",     "Widget",    "PrinterMark", "TrapNet"};
  for (std::string_view n : kNames)
    if (s == n) return true;
  return false;
}

// The basic list plus six more. FileAttachment is here but not in the PDF 2.0 list below, which
// adds Projection instead.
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
  // A missing key gives nullptr without resolving. A present key is resolved through references up
  // to depth_limit, and callers treat a null result from either path the same way.
  const PdfObject* entry = dict.get(key);
  if (entry == nullptr) return static_cast<const PdfObject*>(nullptr);
  return resolve_optional(source, *entry, depth_limit);
}

// /Rect is four numbers, taken as 32-bit floats, with both the first and
// third and the second and fourth within 2^-23 of each other.
PdfResult<bool> zero_annotation_rect(const SourceDocument& source, const PdfDictionary& annotation,
                                     uint64_t depth_limit) {
  // No /Rect, or a /Rect that is not four numbers, counts as not zero-sized, so such annotations
  // are still held to the appearance and widget rules.
  const PdfObject* rect = annotation.get("Rect");
  if (rect == nullptr) return false;
  LORVEX_TRY(numbers, rectangle(source, *rect, depth_limit));
  if (!*numbers) return false;
  // Each coordinate is rounded to float before subtracting, so differences below float precision
  // vanish. At 100 the float spacing is about 7.6e-6, so 100 and 100.000001 become the same float
  // and give zero width.
  auto f = [&](size_t i) { return static_cast<double>(static_cast<float>((**numbers)[i])); };
  return std::fabs(f(0) - f(2)) <= kFloatTolerance && std::fabs(f(1) - f(3)) <= kFloatTolerance;
}

// The field type, /FT, looked up through /Parent.
PdfResult<std::optional<std::string_view>> inherited_field_type(ValidationState& state,
                                                                const PdfDictionary& annotation) {
  // The inherited lookup follows /Parent, so a widget that is a kid of a field gets the field's
  // /FT. A value that resolves to something other than a name counts as no type.
  LORVEX_TRY(found, state.inherited().find(annotation, "FT"));
  if (*found == nullptr) return std::optional<std::string_view>();
  LORVEX_TRY(resolved, resolve_optional(state.document(), **found, state.limits().max_reference_depth));
  if (*resolved == nullptr) return std::optional<std::string_view>();
  if (const pdf_reader::PdfName* name = (*resolved)->as_name()) return std::optional<std::string_view>(name->bytes);
  return std::optional<std::string_view>();
}

// Holds one walk's findings and Link-target memory. Each Inspector is built by inspect and run
// once, since run moves summary_ out and link_targets_ is never cleared.
class Inspector {
 public:
  Inspector(ValidationState& state, AnnotationNeeds needs, bool catalog_has_lang, StructureLookup& lookup)
      : state_(state),
        source_(state.document()),
        depth_(state.limits().max_reference_depth),
        needs_(needs),
        catalog_has_lang_(catalog_has_lang),
        lookup_(lookup) {}

  // Goes through the flattened page-annotation list in order. last_page records the page whose
  // /Tabs was last checked, so a page's /Tabs is checked only once for each run of consecutive
  // annotations on it. for_profile never sets both accessibility flags, so each pass updates
  // last_page on its own.
  PdfResult<AnnotationSummary> run() {
    LORVEX_TRY(list, state_.page_annotations());
    const std::vector<PageEntry>& pages = state_.pages();
    // No page index equals UINT32_MAX, so the first annotation always triggers the /Tabs check for
    // its page.
    uint32_t last_page = UINT32_MAX;
    for (const PageAnnotation& entry : **list) {
      const PdfDictionary* page = pages[entry.page_index].resolve(source_);
      // An annotation whose page dictionary does not resolve is skipped by every pass and yields
      // no findings.
      if (page == nullptr) continue;
      // Pages without annotations never appear in the list, so only pages that carry annotations
      // are held to /Tabs /S.
      if (needs_.accessibility && entry.page_index != last_page) {
        last_page = entry.page_index;
        LORVEX_TRY(tabs, resolved_name(source_, *page, "Tabs", depth_));
        if (!*tabs || **tabs != "S")
          summary_.pages_missing_tabs.push(
              "page " + std::to_string(entry.page_number()) + " has annotations but no /Tabs /S entry",
              pages[entry.page_index].object_id());
      }
      // The shared prefix of every finding message for this annotation. entry.index and
      // page_number() locate it for the reader.
      const std::string subject =
          "annotation " + std::to_string(entry.index) + " on page " + std::to_string(entry.page_number()) + " ";
      // The passes run in a fixed order. The first resolution error returned ends the whole walk,
      // and findings collected so far are dropped with summary_.
      if (needs_.accessibility)
        if (auto done = inspect_accessibility(entry, *page, subject); !done) return unexpected(std::move(done).error());
      if (needs_.pdf2_accessibility) {
        if (entry.page_index != last_page) {
          last_page = entry.page_index;
          LORVEX_TRY(tabs, resolved_name(source_, *page, "Tabs", depth_));
          // Unlike the PDF/UA-1 check, any of the tab orders A, W or S is accepted here.
          if (!*tabs || (**tabs != "A" && **tabs != "W" && **tabs != "S"))
            summary_.pages_without_tab_order.push(
                "page " + std::to_string(entry.page_number()) + " has annotations but no /Tabs of A, W or S",
                pages[entry.page_index].object_id());
        }
        if (auto done = inspect_pdf2_accessibility(entry, subject); !done) return unexpected(std::move(done).error());
      }
      if (needs_.appearance)
        if (auto done = inspect_appearance(entry, subject); !done) return unexpected(std::move(done).error());
    }
    return std::move(summary_);
  }

 private:
  // Records the archive-style facts: subtype lists, 3D stream subtype, /CA, /F flags, colour keys
  // and the shape of /AP. Each variant of a rule gets its own finding list, so a profile reads
  // only the one that matches its allowances.
  PdfResult<void> inspect_appearance(const PageAnnotation& entry, const std::string& subject) {
    const PdfDictionary& annotation = *entry.dictionary;
    const std::optional<PdfObjectId> id = entry.id;
    LORVEX_TRY(subtype, resolved_name(source_, annotation, "Subtype", depth_));
    // A missing or non-name /Subtype leaves type empty, and typed false makes such an annotation
    // fail every list check below.
    const std::string_view type = subtype->value_or(std::string_view());
    const bool typed = subtype->has_value();
    if (!typed || !in_basic_list(type)) summary_.invalid_subtypes.push(subject, "has a missing or forbidden /Subtype", id);
    if (!typed || !in_extended_list(type))
      summary_.subtypes_outside_extended_list.push(subject, "has a missing or forbidden /Subtype", id);
    // Outside the PDF 2.0 list, three variants are recorded: one that also allows 3D and
    // RichMedia, one that also allows FileAttachment, and one that allows neither. For example, a
    // FileAttachment goes into the 3D variant and the plain one but not the attachments variant.
    if (!typed || !in_pdf2_list(type)) {
      if (!(type == "3D" || type == "RichMedia"))
        summary_.subtypes_outside_pdf2_list_with_3d.push(subject, "has a missing or forbidden /Subtype", id);
      if (type != "FileAttachment")
        summary_.subtypes_outside_pdf2_list_with_attachments.push(subject, "has a missing or forbidden /Subtype", id);
      summary_.subtypes_outside_pdf2_list.push(subject, "has a missing or forbidden /Subtype", id);
    }

    // The 3D stream check runs whatever the subtype lists decided. Its resolution errors stop the
    // whole walk.
    if (typed && type == "3D")
      if (auto done = inspect_3d_stream(annotation, subject, id); !done) return done;

    // Only a numeric /CA is judged: 0.5 is reported, while a /CA that is not a number records
    // nothing.
    LORVEX_TRY(opacity, resolved_entry(source_, annotation, "CA", depth_));
    if (*opacity != nullptr)
      if (auto value = object_number(**opacity); value && std::fabs(*value - 1.0) > kFloatTolerance)
        summary_.invalid_opacities.push(subject, "has /CA other than 1", id);

    LORVEX_TRY(flags, resolved_integer(source_, annotation, "F", depth_));
    const bool popup = typed && type == "Popup";
    // With no /F, only Popups escape the missing-flags finding. Every flagless annotation fails
    // the flag-value rule, because Print is not set.
    if (!*flags) {
      if (!popup) summary_.missing_flags.push(subject, "has no required /F annotation flags", id);
      summary_.invalid_flags.push(subject, "is not printable or is hidden, invisible, or not viewable", id);
    } else {
      const int64_t f = **flags;
      // 0x27 masks Invisible (1), Hidden (2), Print (4) and NoView (32), and the result must be
      // exactly 4: Print set, the other three clear. F=4 or F=12 passes, and F=6 fails on Hidden.
      if ((f & 0x27) != 4)
        summary_.invalid_flags.push(subject, "is not printable or is hidden, invisible, or not viewable", id);
      // The same test, with ToggleNoView (256) forbidden too.
      if ((f & 0x27) != 4 || (f & 0x100) != 0)
        summary_.invalid_present_flags.push(subject, "has invalid PDF/A-2/3 annotation flags", id);
    }

    // The presence of either key is enough; their values are never read.
    if (contains_key(annotation, "C") || contains_key(annotation, "IC"))
      summary_.color_uses.push(subject, "contains /C or /IC", id);

    // Without /AP, Link and Popup annotations and zero-sized ones need no appearance. This branch
    // returns, so none of the /AP shape checks below run.
    if (!contains_key(annotation, "AP")) {
      const bool exempt = typed && (type == "Link" || type == "Popup");
      if (!exempt) {
        LORVEX_TRY(zero, zero_annotation_rect(source_, annotation, depth_));
        if (!*zero) {
          summary_.missing_appearances.push(subject, "has no required /AP appearance dictionary", id);
          // An annotation with no /Subtype has an empty type and so lands in both
          // missing-appearance lists.
          if (type != "Projection")
            summary_.missing_appearances_except_projections.push(subject, "has no required /AP appearance dictionary",
                                                                 id);
        }
      }
      return {};
    }
    // If /AP resolves to something other than a dictionary, the key check is skipped and normal
    // stays null. The annotation is then reported as having no stream appearance, or, for a
    // button, no state subdictionary.
    LORVEX_TRY(appearance, resolved_entry(source_, annotation, "AP", depth_));
    const PdfDictionary* ap = *appearance ? (*appearance)->as_dictionary() : nullptr;
    if (ap != nullptr) {
      // Any key besides N, such as /D or /R, fails. The loop breaks at the first one, so there is
      // at most one finding per annotation.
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
    // Only widgets whose inherited /FT is Btn count as buttons. Their /N must be a nonempty
    // dictionary of state appearances rather than a stream, and every other annotation needs a
    // stream.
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
    // A direct stream is used as is, and a dictionary is read as a 3D reference and followed one
    // step. Any other value, or a reference without a stream /3DD, records nothing.
    if (!target->is_stream()) {
      const PdfDictionary* reference = target->as_dictionary();
      if (reference == nullptr) return {};
      LORVEX_TRY(inner, resolved_entry(source_, *reference, "3DD", depth_));
      target = *inner;
      if (target == nullptr || !target->is_stream()) return {};
    }
    // A stream with no /Subtype is reported the same as one with a subtype other than U3D or PRC.
    LORVEX_TRY(kind, resolved_name(source_, target->as_stream()->dict, "Subtype", depth_));
    if (!*kind || (**kind != "U3D" && **kind != "PRC"))
      summary_.three_d_streams_with_invalid_subtypes.push(subject, "has a 3D stream whose /Subtype is not U3D or PRC",
                                                          id);
    return {};
  }

  // The PDF/UA-1 checks. The nesting, description, TrapNet and PrinterMark rules apply only to
  // annotations that are neither hidden nor wholly outside the crop box, while the /Contents
  // language rule applies to every annotation.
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
      // The enclosing structure element, or null when the annotation is untagged. Its standard
      // type from lookup_ decides the nesting rules below.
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
      // Widgets and popups need no description. Others need /Contents or a non-empty /Alt on their
      // element, so an untagged one without /Contents always fails.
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
      // A TrapNet in view is reported whether tagged or not, while a PrinterMark in view is
      // reported only when it is in the structure tree.
      if (typed && type == "TrapNet")
        summary_.trapnet_annotations.push(subject, "is a visible, in-crop-box TrapNet annotation", id);
      if (printer_mark && *element != nullptr)
        summary_.printer_mark_annotations.push(
            subject, "is a visible, in-crop-box PrinterMark annotation included in logical structure", id);
    }
    // When the catalog has /Lang every /Contents has a language, so lookup_ is asked for one only
    // when the catalog lacks it.
    if (*contents && !catalog_has_lang_) {
      LORVEX_TRY(language, lookup_.has_language(annotation));
      if (!*language)
        summary_.contents_language_failures.push(subject, "has /Contents without a tagged-structure or catalog /Lang",
                                                 id);
    }
    return {};
  }

  // The PDF 2.0 rules tag annotations by subtype with no exemption for
  // hidden annotations or those outside the crop box.
  PdfResult<void> inspect_pdf2_accessibility(const PageAnnotation& entry, const std::string& subject) {
    const PdfDictionary& annotation = *entry.dictionary;
    const std::optional<PdfObjectId> id = entry.id;
    LORVEX_TRY(subtype, resolved_name(source_, annotation, "Subtype", depth_));
    const std::string_view type = subtype->value_or(std::string_view());
    LORVEX_TRY(element, lookup_.structure_element(annotation));
    std::optional<std::string_view> standard;
    if (*element != nullptr) {
      LORVEX_TRY(found, lookup_.any_standard_type(**element));
      standard = *found;
    }
    const bool tagged = *element != nullptr;
    // artifact is false for an untagged annotation, so untagged markup annotations are not excused
    // from the Annot-nesting rule below.
    const bool artifact = standard == std::string_view("Artifact");

    LORVEX_TRY(flags, resolved_integer(source_, annotation, "F", depth_));
    // A missing or non-integer /F counts as 0 and raises none of the flag findings.
    const int64_t f = flags->value_or(0);
    if (tagged && !artifact) {
      if ((f & 1) != 0)
        summary_.tagged_invisible_annotations.push(subject, "is Invisible and tagged but not an Artifact", id);
      // NoView (32) is allowed on a tagged non-artifact only together with ToggleNoView (256):
      // F=32 fails, while F=288 passes.
      if ((f & 0x20) != 0 && (f & 0x100) == 0)
        summary_.tagged_no_view_annotations.push(subject, "is NoView without ToggleNoView and tagged but not an Artifact",
                                                 id);
      if (type == "Widget") {
        LORVEX_TRY(zero, zero_annotation_rect(source_, annotation, depth_));
        if (*zero) summary_.tagged_zero_size_widgets.push(subject, "is a zero-size Widget tagged but not an Artifact", id);
      }
      if (type == "PrinterMark")
        summary_.tagged_printer_marks.push(subject, "is a PrinterMark tagged but not an Artifact", id);
    }
    if (type == "Popup" && contains_key(annotation, "StructParent"))
      summary_.popups_in_structure.push(subject, "is a Popup included in the structure tree", id);
    if (is_markup(type) && !artifact && standard != std::string_view("Annot"))
      summary_.markup_annotations_not_in_annot.push(subject, "is a markup annotation not nested within an Annot element",
                                                    id);
    if (type == "Watermark" && tagged && !artifact && standard != std::string_view("Annot"))
      summary_.watermarks_not_in_annot.push(subject, "is a Watermark tagged as real content outside an Annot element",
                                            id);
    // A tagged Link's target is compared with those of earlier Links sharing its element, across
    // all pages of the walk.
    if (type == "Link") {
      if (standard != std::string_view("Link") && standard != std::string_view("Reference"))
        summary_.links_not_in_link_or_reference.push(subject, "is not nested within a Link or Reference element", id);
      if (*element != nullptr)
        if (auto r = record_link_target(annotation, **element, subject, id); !r) return r;
    }
    // The decoded text, not just its presence, so it can be compared with /Alt and /RC below. A
    // /Contents that is not a string counts as absent.
    LORVEX_TRY(contents, contents_text(annotation));
    if (type == "Stamp" && !*contents && !contains_key(annotation, "Name"))
      summary_.stamps_without_name_or_contents.push(subject, "is a Stamp with neither /Name nor /Contents", id);
    if ((type == "Ink" || type == "Screen" || type == "3D" || type == "RichMedia") && !*contents)
      summary_.annotations_without_contents.push(subject, "is an annotation of subtype " + std::string(type) + " without /Contents",
                                                 id);
    if (type == "Sound" || type == "Movie")
      summary_.sound_or_movie_annotations.push(subject, "is a " + std::string(type) + " annotation", id);
    if (type == "TrapNet") summary_.trapnet_annotations_any.push(subject, "is a TrapNet annotation", id);
    if (*contents && *element != nullptr) {
      LORVEX_TRY(alt, lookup_.text_entry(**element, "Alt"));
      // A missing /Alt is not a mismatch; only an /Alt whose text differs from /Contents is
      // reported.
      if (*alt && **alt != **contents)
        summary_.contents_differing_from_alt.push(subject, "has /Contents other than its structure element's /Alt", id);
    }
    if (const PdfObject* rc = annotation.get("RC")) {
      LORVEX_TRY(rich, rich_text_of(*rc));
      // The rich text is reduced to plain text and /Contents to a comparable form before
      // comparing. A decodable /RC on an annotation without /Contents is always reported.
      if (*rich && (!*contents || rich_text::plain_text(**rich) != rich_text::comparable(**contents)))
        summary_.rich_text_differing_from_contents.push(subject, "has /RC whose text is not its /Contents", id);
    }
    if (type == "FileAttachment")
      if (const PdfObject* fs = annotation.get("FS")) {
        // Only a specification that dictionary_based turns into a dictionary is checked for
        // /AFRelationship. Any other value records nothing.
        LORVEX_TRY(spec, resolve_optional(source_, *fs, depth_));
        const PdfDictionary* dict = *spec ? dictionary_based(**spec) : nullptr;
        if (dict != nullptr && !contains_key(*dict, "AFRelationship"))
          summary_.file_attachments_without_relationship.push(
              subject, "is a FileAttachment whose file specification has no /AFRelationship", id);
      }
    return {};
  }

  // Eighteen markup subtypes. Popup, Link, Widget, 3D and other non-markup subtypes are not held
  // to the Annot-nesting rule.
  static bool is_markup(std::string_view type) {
    static constexpr std::string_view kMarkup[] = {
        "Text",     "FreeText", "Line",  "Square", "Circle",         "Polygon", "PolyLine", "Highlight",  "Underline",
        "Squiggly", "StrikeOut", "Caret", "Stamp", "Ink", "FileAttachment", "Sound",   "Redact", "Projection"};
    for (std::string_view name : kMarkup)
      if (type == name) return true;
    return false;
  }

  // The decoded /Contents text string, or nothing.
  PdfResult<std::optional<std::string>> contents_text(const PdfDictionary& annotation) {
    const PdfObject* entry = annotation.get("Contents");
    if (entry == nullptr) return std::optional<std::string>();
    // A /Contents that resolves to something other than a string gives nothing, the same as a
    // missing one.
    LORVEX_TRY(resolved, resolve_optional(source_, *entry, depth_));
    const pdf_reader::PdfString* text = *resolved ? (*resolved)->as_string() : nullptr;
    if (text == nullptr) return std::optional<std::string>();
    return std::optional<std::string>(decode_verapdf_pdf_string(text->bytes));
  }

  // Rich text given as a text string or a stream, decoded; nothing for
  // another value or a stream that does not decode.
  PdfResult<std::optional<std::string>> rich_text_of(const PdfObject& value) {
    // A stream is decoded through state_.streams(), passing the reference id when /RC was
    // indirect. A stream over the cap, not decoded, or without bytes gives nothing, so its text is
    // never compared.
    LORVEX_TRY(resolved, resolve_optional(source_, value, depth_));
    if (*resolved == nullptr) return std::optional<std::string>();
    if (const pdf_reader::PdfString* text = (*resolved)->as_string())
      return std::optional<std::string>(decode_verapdf_pdf_string(text->bytes));
    if (!(*resolved)->is_stream()) return std::optional<std::string>();
    std::optional<PdfObjectId> stream_id;
    if (const PdfObjectId* ref = value.as_reference()) stream_id = *ref;
    LORVEX_TRY(decoded, state_.streams().decode(**resolved, stream_id));
    if ((*decoded)->over_cap() || !(*decoded)->decoded() || !(*decoded)->bytes) return std::optional<std::string>();
    return std::optional<std::string>(decode_verapdf_pdf_string(*(*decoded)->bytes));
  }

  // What a Link goes to, as a key: its /Dest, else its action's /SD, /D
  // or /URI, else the action object itself.
  PdfResult<std::string> link_target(const PdfDictionary& annotation) {
    // The prefix names which entry supplied the key, so a /Dest and an /SD with the same text
    // still differ. For example, an action with /URI (a) gives "URI (a)". A Link with neither
    // /Dest nor /A gives the empty string, which matches other such Links.
    if (const PdfObject* dest = annotation.get("Dest")) {
      LORVEX_TRY(key, value_key(*dest));
      return "Dest " + *key;
    }
    const PdfObject* action_entry = annotation.get("A");
    if (action_entry == nullptr) return std::string();
    LORVEX_TRY(action_value, resolve_optional(source_, *action_entry, depth_));
    const PdfDictionary* action = *action_value ? (*action_value)->as_dictionary() : nullptr;
    if (action == nullptr) return std::string();
    for (std::string_view key : {"SD", "D", "URI", "F"})
      if (const PdfObject* target = action->get(key)) {
        LORVEX_TRY(text, value_key(*target));
        return std::string(key) + " " + *text;
      }
    // The fallback keys the action by its reference, as "n g R". A direct action dictionary gives
    // "A ?", so all such actions compare equal.
    LORVEX_TRY(whole, value_key(*action_entry));
    return "A " + *whole;
  }

  // A short key for a value: references by number, direct strings, names
  // and numbers by their bytes, one array level by its items.
  PdfResult<std::string> value_key(const PdfObject& value) {
    // Only one array level is expanded: a nested array or dictionary item gives "?". For example,
    // [3 0 R /Fit] gives "[3 0 R /Fit ]", with a space before the bracket.
    auto scalar = [](const PdfObject& item) -> std::string {
      if (const PdfObjectId* ref = item.as_reference())
        return std::to_string(ref->object_number) + " " + std::to_string(ref->generation) + " R";
      if (const pdf_reader::PdfName* name = item.as_name()) return "/" + std::string(name->bytes);
      if (const pdf_reader::PdfString* text = item.as_string()) return "(" + std::string(text->bytes) + ")";
      if (auto number = object_number(item)) return std::to_string(*number);
      return "?";
    };
    if (value.as_reference() == nullptr) {
      if (const PdfArray* items = value.as_array()) {
        std::string out = "[";
        for (const PdfObject& item : *items) out += scalar(item) + " ";
        return out + "]";
      }
      return scalar(value);
    }
    LORVEX_TRY(resolved, resolve_optional(source_, value, depth_));
    // A reference to a string or array is resolved and keyed like its direct form, so indirect and
    // direct copies of a destination match. A reference to anything else stays "n g R".
    if (*resolved != nullptr && ((*resolved)->as_string() || (*resolved)->as_array())) return value_key(**resolved);
    return scalar(value);
  }

  // The first Link seen for an element fixes its target. A later Link with a different key is
  // reported once, on that later Link, and further mismatches on the element are ignored. Links
  // match only when lookup_ returns the same element dictionary address.
  PdfResult<void> record_link_target(const PdfDictionary& annotation, const PdfDictionary& element,
                                     const std::string& subject, std::optional<PdfObjectId> id) {
    LORVEX_TRY(target, link_target(annotation));
    auto [it, inserted] = link_targets_.try_emplace(&element, LinkTarget{*target, false});
    if (inserted || it->second.reported || it->second.target == *target) return {};
    it->second.reported = true;
    summary_.elements_with_links_to_different_targets.push(
        subject, "shares its structure element with a Link annotation to another target", id);
    return {};
  }

  // reported stops a second finding for the same structure element.
  struct LinkTarget {
    std::string target;
    bool reported;
  };
  // The first Link target seen per structure element.
  std::unordered_map<const PdfDictionary*, LinkTarget> link_targets_;

  ValidationState& state_;
  const SourceDocument& source_;
  // The reference-depth limit passed to every resolve in this walk.
  const uint64_t depth_;
  const AnnotationNeeds needs_;
  const bool catalog_has_lang_;
  StructureLookup& lookup_;
  // Filled during run and moved out when run returns.
  AnnotationSummary summary_;
};

}  // namespace

// Anything other than an array of exactly four items, each resolving to a number, gives an empty
// optional rather than an error. Only resolution failures are errors.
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

// Orders each pair so left is at most right and bottom at most top: [10 20 0 5] gives left 0,
// bottom 5, right 10, top 20.
NormalizedRectangle normalized_rectangle(const std::array<double, 4>& r) {
  return NormalizedRectangle{std::min(r[0], r[2]), std::min(r[1], r[3]), std::max(r[0], r[2]), std::max(r[1], r[3])};
}

PdfResult<bool> annotation_is_hidden(const SourceDocument& source, const PdfDictionary& annotation,
                                     uint64_t depth_limit) {
  // Only the Hidden bit (2) counts here. A missing /F means not hidden, and Invisible or NoView
  // have no effect.
  LORVEX_TRY(flags, resolved_integer(source, annotation, "F", depth_limit));
  return *flags && (**flags & 2) != 0;
}

// /CropBox is found through page inheritance, with /MediaBox used only when no usable /CropBox
// exists. With no usable box or /Rect, the annotation counts as inside.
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
  // Touching edges count as overlap, so the annotation is outside only when it shares neither area
  // nor an edge with the box. For example, /Rect [600 0 700 10] against [0 0 612 792] overlaps in
  // x, since 600 <= 612, and counts as inside.
  const bool x_overlap = a.left <= b.right && b.left <= a.right;
  const bool y_overlap = a.bottom <= b.top && b.bottom <= a.top;
  return !x_overlap || !y_overlap;
}

// Hidden is tested first, so the crop-box lookup is skipped for hidden annotations.
PdfResult<bool> annotation_is_out_of_view(ValidationState& state, const PdfDictionary& annotation,
                                          const PdfDictionary& page) {
  LORVEX_TRY(hidden, annotation_is_hidden(state.document(), annotation, state.limits().max_reference_depth));
  if (*hidden) return true;
  return annotation_is_outside_crop_box(state, annotation, page);
}

// A fresh Inspector per call, so Link targets recorded in one call never carry into another.
PdfResult<AnnotationSummary> inspect(ValidationState& state, AnnotationNeeds needs, bool catalog_has_lang,
                                     StructureLookup& lookup) {
  Inspector inspector(state, needs, catalog_has_lang, lookup);
  return inspector.run();
}

}  // namespace lorvex::annotations
