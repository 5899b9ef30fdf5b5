/*
 * Gathers a profile's form facts into one FormSummary in two passes: the catalog's /AcroForm
 * (NeedAppearances, XFA presence, dynamic XFA, and /TU fields lacking a language), then every
 * Widget annotation on the pages (appearance dictionary, PDF/UA-1 /TU or /Alt and Form nesting,
 * PDF 2.0 tagging, labels, actions and text-field rich values). `inspect` builds one Inspector per
 * call, and its run drives both passes in that order. The structure lookup answers every question
 * about structure elements. Any resolution, decoding or limit error ends the whole run with no
 * partial summary.
 */
#include "interactive/forms.hpp"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "interactive/annotations.hpp"
#include "interactive/rich_text.hpp"
#include "model/model.hpp"
#include "interactive/walk_subjects.hpp"
#include "model/xml_safety.hpp"

namespace lorvex {

// PdfUa1 sets only the PDF/UA-1 checks and PdfUa2 only the PDF 2.0 ones; every non-UA profile
// checks /NeedAppearances, and only PDF/A-1 profiles check widget appearance dictionaries.
FormNeeds FormNeeds::for_profile(ValidationProfile profile) {
  FormNeeds needs;
  needs.accessibility = profile == ValidationProfile::PdfUa1;
  needs.pdf2_accessibility = profile == ValidationProfile::PdfUa2;
  needs.need_appearances = !is_pdfua(profile);
  needs.widget_appearances = is_pdfa_1(profile);
  return needs;
}

}  // namespace lorvex

namespace lorvex::forms {

using pdf_reader::unexpected;

namespace {

// Only an entry that is itself an indirect reference yields an id; a direct object gives none, so
// findings about it carry no object id.
std::optional<PdfObjectId> reference_id(const PdfObject& value) {
  if (const PdfObjectId* id = value.as_reference()) return *id;
  return std::nullopt;
}

class Inspector {
 public:
  Inspector(ValidationState& state, FormNeeds needs, bool catalog_has_lang, StructureLookup& lookup)
      : state_(state),
        source_(state.document()),
        depth_(state.limits().max_reference_depth),
        needs_(needs),
        catalog_has_lang_(catalog_has_lang),
        lookup_(lookup) {}

  // Without a catalog the AcroForm pass is skipped but the page widgets are still inspected.
  PdfResult<FormSummary> run(const std::optional<Catalog>& catalog) {
    if (catalog)
      if (auto r = inspect_acro_form(*catalog->dictionary); !r) return unexpected(std::move(r).error());
    if (auto r = inspect_page_widgets(); !r) return unexpected(std::move(r).error());
    return std::move(summary_);
  }

 private:
  // The object id is taken from the unresolved /AcroForm entry, so a direct form dictionary is
  // reported without an id; a form that does not resolve to a dictionary yields no findings.
  PdfResult<void> inspect_acro_form(const PdfDictionary& catalog) {
    const PdfObject* entry = catalog.get("AcroForm");
    if (entry == nullptr) return {};
    const std::optional<PdfObjectId> form_id = reference_id(*entry);
    LORVEX_TRY(resolved, resolve_optional(source_, *entry, depth_));
    const PdfDictionary* form = *resolved ? (*resolved)->as_dictionary() : nullptr;
    if (form == nullptr) return {};
    if (needs_.need_appearances)
      if (const PdfObject* need = form->get("NeedAppearances")) {
        LORVEX_TRY(value, resolve_optional(source_, *need, depth_));
        // An absent or null value and false pass; true, or any non-boolean such as the integer 1,
        // is reported.
        if (*value != nullptr && !(*value)->is_null()) {
          const bool* flag = (*value)->as_bool();
          if (flag == nullptr || *flag)
            summary_.invalid_need_appearances.push(
                "the catalog AcroForm has /NeedAppearances true or a non-boolean value", form_id);
        }
      }
    // For PDF 2.0 the mere presence of /XFA is reported, whatever it holds; the dynamic test below
    // runs only for PDF/UA-1.
    if (needs_.pdf2_accessibility && contains_key(*form, "XFA"))
      summary_.xfa_forms.push("the catalog AcroForm contains /XFA", form_id);
    if (!needs_.accessibility) return {};
    if (const PdfObject* xfa = form->get("XFA")) {
      LORVEX_TRY(dynamic, xfa_is_dynamic(*xfa));
      if (*dynamic) summary_.dynamic_xfa_forms.push("the catalog AcroForm contains dynamic XFA", form_id);
    }
    // A catalog /Lang would give every field a language, so the per-field walk runs only without
    // it.
    if (!catalog_has_lang_)
      if (auto r = inspect_field_languages(*form); !r) return r;
    return {};
  }

  // A stream, or the streams at the odd positions of an array; each stream
  // is tested once, and the first dynamic one settles it.
  PdfResult<bool> xfa_is_dynamic(const PdfObject& xfa) {
    LORVEX_TRY(resolved, resolve_optional(source_, xfa, depth_));
    if (*resolved == nullptr) return false;
    if ((*resolved)->is_stream()) return xfa_stream_is_dynamic(**resolved, reference_id(xfa));
    const PdfArray* items = (*resolved)->as_array();
    if (items == nullptr) return false;
    std::unordered_set<const void*> tested;
    // Index 1, 3, 5 and so on are taken; the tested set is keyed on the stream's address, so a
    // stream listed twice is decoded once.
    for (size_t i = 1; i < items->size(); i += 2) {
      LORVEX_TRY(item, resolve_optional(source_, (*items)[i], depth_));
      if (*item == nullptr || !(*item)->is_stream()) continue;
      if (!tested.insert((*item)->as_stream()).second) continue;
      auto dynamic = xfa_stream_is_dynamic(**item, reference_id((*items)[i]));
      // A decoding error stops the search and is returned as is, not treated as not dynamic.
      if (!dynamic) return dynamic;
      if (*dynamic) return true;
    }
    return false;
  }

  PdfResult<bool> xfa_stream_is_dynamic(const PdfObject& stream, std::optional<PdfObjectId> id) {
    LORVEX_TRY(decoded, state_.streams().decode(stream, id));
    // A stream over the decoded-size cap is an error here, while one that fails to decode or has
    // no bytes only counts as not dynamic.
    if ((*decoded)->over_cap()) return unexpected(PdfError::xfa_decode_limit(state_.limits().max_decoded_stream_size));
    if (!(*decoded)->decoded() || !(*decoded)->bytes) return false;
    return xfa_bytes_are_dynamic(*(*decoded)->bytes);
  }

  // Fields with a non-empty /TU whose own structure element, or that of one
  // of their Widget kids, gives no language.
  PdfResult<void> inspect_field_languages(const PdfDictionary& form) {
    // The field tree is walked depth-first with an explicit stack; a missing or non-array /Fields
    // ends the walk without findings.
    const PdfObject* fields_entry = form.get("Fields");
    if (fields_entry == nullptr) return {};
    LORVEX_TRY(fields, resolve_optional(source_, *fields_entry, depth_));
    if (*fields == nullptr || !(*fields)->is_array()) return {};
    const PdfArray& top = *(*fields)->as_array();
    struct Pending {
      const PdfObject* value;
      WalkSubjects::Node parent;  // the field whose /Kids holds this one (unused at the top)
      uint64_t index;             // its position in /Fields or /Kids
      uint64_t depth;
    };
    WalkSubjects subjects;
    std::vector<Pending> stack;
    // Pushed in reverse so the first field is popped first and findings follow /Fields order.
    for (size_t i = top.size(); i-- > 0;) stack.push_back(Pending{&top[i], 0, i, 0});
    Visited seen;
    uint64_t steps = 0;
    const uint64_t max_steps = state_.limits().max_object_count;
    auto count_step = [&]() -> PdfResult<void> {
      ++steps;
      if (exceeds(steps, max_steps)) return unexpected(PdfError::too_many_objects(steps, max_steps));
      return {};
    };
    while (!stack.empty()) {
      const Pending item = stack.back();
      stack.pop_back();
      // Depth is checked when an item is popped, so an item pushed one level past the limit fails
      // the whole walk with a reference depth error.
      if (exceeds(item.depth, depth_)) return unexpected(PdfError::reference_depth(depth_));
      // Each popped item, and each already-seen kid skipped below, counts toward max_object_count,
      // which keeps reference cycles bounded.
      if (auto r = count_step(); !r) return r;
      LORVEX_TRY(resolved, resolve_optional(source_, *item.value, depth_));
      const PdfDictionary* field = *resolved ? dictionary_based(**resolved) : nullptr;
      if (field == nullptr) continue;
      // Below the top level a dictionary without /T is treated as a widget rather than a field,
      // and it and its kids are not walked.
      if (item.depth > 0 && !contains_key(*field, "T")) continue;
      const std::optional<PdfObjectId> id = reference_id(*item.value);
      // Deduplication is by object id only, so direct kid dictionaries are never recognised as
      // repeats.
      if (id && !seen.insert(*id)) continue;
      // Subjects chain per level: the second kid of the first field is named from "AcroForm field
      // 0" with " child 1" appended.
      const WalkSubjects::Node subject = item.depth == 0 ? subjects.root("AcroForm field ", item.index)
                                                         : subjects.child(item.parent, " child ", item.index);

      const PdfArray* kids = nullptr;
      if (const PdfObject* kids_entry = field->get("Kids")) {
        LORVEX_TRY(list, resolve_optional(source_, *kids_entry, depth_));
        if (*list != nullptr) kids = (*list)->as_array();
      }
      LORVEX_TRY(tu, has_non_empty_string_entry(source_, *field, "TU", depth_));
      if (*tu) {
        // The field's own element is asked first; then Widget kids are tried in order until one
        // has a language, and non-Widget kids are ignored.
        LORVEX_TRY(language, lookup_.has_language(*field));
        bool has_language = *language;
        for (size_t i = 0; kids != nullptr && !has_language && i < kids->size(); ++i) {
          LORVEX_TRY(kid, resolve_optional(source_, (*kids)[i], depth_));
          const PdfDictionary* widget = *kid ? (*kid)->as_dictionary() : nullptr;
          if (widget == nullptr) continue;
          LORVEX_TRY(subtype, resolved_name(source_, *widget, "Subtype", depth_));
          if (!*subtype || **subtype != "Widget") continue;
          LORVEX_TRY(kid_language, lookup_.has_language(*widget));
          has_language = *kid_language;
        }
        if (!has_language)
          subjects.push(summary_.tu_language_failures, subject,
                        " has /TU without an associated structure or catalog /Lang", id);
      }
      // A kid already walked would be skipped when taken (one past the depth
      // limit it is taken, to end the walk there).
      const bool within_depth = !exceeds(item.depth + 1, depth_);
      // Kids are pushed in reverse so they pop in /Kids order.
      for (size_t i = kids ? kids->size() : 0; i-- > 0;) {
        const std::optional<PdfObjectId> kid = reference_id((*kids)[i]);
        if (within_depth && kid && seen.contains(*kid)) {
          if (auto r = count_step(); !r) return r;
          continue;
        }
        stack.push_back(Pending{&(*kids)[i], subject, i, item.depth + 1});
      }
    }
    return {};
  }

  // Nothing is read from the pages when none of the three widget checks is wanted; annotations of
  // any subtype other than Widget are skipped.
  PdfResult<void> inspect_page_widgets() {
    if (!needs_.widget_appearances && !needs_.accessibility && !needs_.pdf2_accessibility) return {};
    LORVEX_TRY(list, state_.page_annotations());
    const std::vector<PageEntry>& pages = state_.pages();
    for (const PageAnnotation& entry : **list) {
      const PdfDictionary& widget = *entry.dictionary;
      LORVEX_TRY(subtype, resolved_name(source_, widget, "Subtype", depth_));
      if (!*subtype || **subtype != "Widget") continue;
      const std::string subject =
          "Widget annotation " + std::to_string(entry.index) + " on page " + std::to_string(entry.page_number());
      if (needs_.widget_appearances) {
        const PdfDictionary* appearance = nullptr;
        if (const PdfObject* ap = widget.get("AP")) {
          LORVEX_TRY(resolved, resolve_optional(source_, *ap, depth_));
          if (*resolved != nullptr) appearance = (*resolved)->as_dictionary();
        }
        if (appearance == nullptr) summary_.widgets_without_appearances.push(subject, " has no appearance dictionary", entry.id);
      }
      if (needs_.pdf2_accessibility)
        if (auto r = inspect_pdf2_widget(entry, subject); !r) return r;
      if (!needs_.accessibility) continue;
      // Only the PDF/UA-1 checks below skip a widget that is hidden, outside its page's crop box,
      // or on a page that does not resolve; the PDF 2.0 checks above have already run for it.
      const PdfDictionary* page = pages[entry.page_index].resolve(source_);
      if (page == nullptr) continue;
      LORVEX_TRY(out_of_view, annotations::annotation_is_out_of_view(state_, widget, *page));
      if (*out_of_view) continue;
      LORVEX_TRY(element, lookup_.structure_element(widget));
      std::optional<std::string_view> standard;
      bool alt = false;
      if (*element != nullptr) {
        LORVEX_TRY(found, lookup_.standard_type(**element));
        standard = *found;
        LORVEX_TRY(has_alt, lookup_.has_non_empty_text(**element, "Alt"));
        alt = *has_alt;
      }
      LORVEX_TRY(tu, widget_has_non_empty_tu(widget));
      // Either a /TU on the widget's own field or an /Alt on its structure element satisfies this
      // row.
      if (!*tu && !alt)
        summary_.widgets_missing_tu_or_alt.push(
            subject,
            " has neither a non-empty inherited /TU entry nor a non-empty /Alt entry in its enclosing structure element",
            entry.id);
      // With no structure element `standard` stays empty, which also differs from "Form", so an
      // untagged widget is reported here too.
      if (standard != "Form")
        summary_.widgets_not_nested_in_form.push(subject, " is not nested within a Form structure element", entry.id);
    }
    return {};
  }

  // Every Widget, hidden or not: its Form element (or Artifact), its label
  // or description, and its field's rich value.
  PdfResult<void> inspect_pdf2_widget(const PageAnnotation& entry, const std::string& subject) {
    const PdfDictionary& widget = *entry.dictionary;
    LORVEX_TRY(element, lookup_.structure_element(widget));
    LORVEX_TRY(contents, has_non_empty_string_entry(source_, widget, "Contents", depth_));
    if (*element != nullptr) {
      LORVEX_TRY(type, lookup_.any_standard_type(**element));
      // An Artifact element exempts the widget from the Form row but not from the /AA row below.
      const bool form = *type == std::string_view("Form");
      if (!form && *type != std::string_view("Artifact"))
        summary_.tagged_widgets_not_in_form.push(subject, " is not nested within a Form or Artifact structure element",
                                                 entry.id);
      // Counts are kept per element across all pages and the finding fires exactly when the count
      // reaches 2: three widgets sharing one Form element give a single finding, on the second
      // widget.
      if (form && ++form_widgets_[*element] == 2) {
        summary_.form_elements_with_several_widgets.push(subject, " shares its Form structure element with another Widget",
                                                         entry.id);
      }
      // The Lbl test applies only under a Form element; a widget with a non-empty /Contents never
      // needs one.
      if (form && !*contents) {
        LORVEX_TRY(label, lookup_.has_kid_of_type(**element, "Lbl"));
        if (!*label)
          summary_.widgets_missing_label_or_contents.push(
              subject, " has no /Contents and its Form structure element no Lbl", entry.id);
      }
    }
    if (contains_key(widget, "AA") && !*contents)
      summary_.widgets_with_actions_missing_contents.push(subject, " has /AA but no /Contents", entry.id);
    // /FT is looked up through the inherited entries, so a widget merged with, or under, a text
    // field ("Tx") qualifies; any other field type ends the checks.
    LORVEX_TRY(field_type, state_.inherited().find(widget, "FT"));
    if (*field_type == nullptr) return {};
    LORVEX_TRY(ft, resolve_optional(source_, **field_type, depth_));
    const pdf_reader::PdfName* ft_name = *ft ? (*ft)->as_name() : nullptr;
    if (ft_name == nullptr || ft_name->bytes != "Tx") return {};
    LORVEX_TRY(rv, state_.inherited().find(widget, "RV"));
    if (*rv == nullptr) return {};
    // /RV may be a text string or a text stream; any other /RV, or a stream that does not decode,
    // ends the check without a finding.
    LORVEX_TRY(rich, text_of(**rv, true));
    if (!*rich) return {};
    LORVEX_TRY(v, state_.inherited().find(widget, "V"));
    std::optional<std::string> value;
    if (*v != nullptr) {
      LORVEX_TRY(text, text_of(**v, true));
      value = std::move(*text);
    }
    // A text /RV with no /V, or a /V that is not text, counts as differing; the two sides are
    // compared only after rich_text normalises each.
    if (!value || rich_text::plain_text(**rich) != rich_text::comparable(*value))
      summary_.text_fields_rich_value_differing.push(subject, " is a text field whose /RV text is not its /V", entry.id);
    return {};
  }

  // A text string, or with `streams` a text stream, decoded; nothing for
  // any other value.
  PdfResult<std::optional<std::string>> text_of(const PdfObject& value, bool streams) {
    // Unlike the XFA test, a stream over the cap or one that fails to decode yields no text rather
    // than an error.
    LORVEX_TRY(resolved, resolve_optional(source_, value, depth_));
    if (*resolved == nullptr) return std::optional<std::string>();
    if (const pdf_reader::PdfString* text = (*resolved)->as_string())
      return std::optional<std::string>(decode_verapdf_pdf_string(text->bytes));
    if (!streams || !(*resolved)->is_stream()) return std::optional<std::string>();
    LORVEX_TRY(decoded, state_.streams().decode(**resolved, reference_id(value)));
    if ((*decoded)->over_cap() || !(*decoded)->decoded() || !(*decoded)->bytes) return std::optional<std::string>();
    return std::optional<std::string>(decode_verapdf_pdf_string(*(*decoded)->bytes));
  }

  // The widget's field has a non-empty /TU of its own. /TU is a field
  // entry: the field is the widget itself when the two are merged (the
  // widget has /T, or no /Parent), else its /Parent; a /TU on a widget that
  // is not a field, or on a field further up, does not describe it.
  PdfResult<bool> widget_has_non_empty_tu(const PdfDictionary& widget) {
    // A /Parent that does not resolve to a dictionary leaves the widget itself as the field.
    const PdfDictionary* field = &widget;
    if (!contains_key(widget, "T")) {
      if (const PdfObject* parent = widget.get("Parent")) {
        LORVEX_TRY(resolved, resolve_optional(source_, *parent, depth_));
        if (*resolved != nullptr && (*resolved)->as_dictionary()) field = (*resolved)->as_dictionary();
      }
    }
    return has_non_empty_string_entry(source_, *field, "TU", depth_);
  }

  // The Widgets met per Form element.
  std::unordered_map<const PdfDictionary*, uint32_t> form_widgets_;

  // state_ supplies the streams, limits, page list and inherited-entry lookup; source_ and depth_
  // are cached from it once at construction.
  ValidationState& state_;
  const SourceDocument& source_;
  const uint64_t depth_;
  const FormNeeds needs_;
  const bool catalog_has_lang_;
  StructureLookup& lookup_;
  FormSummary summary_;
};

}  // namespace

// Bytes that are not valid UTF-8, that the depth preflight flags, or that do not parse count as
// not dynamic rather than as an error.
bool xfa_bytes_are_dynamic(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) return false;
  if (preflight_xml_depth(bytes)) return false;
  auto tree = XmlTree::parse(bytes);
  if (!tree) return false;
  const XmlTree& xml = **tree;
  for (uint32_t i = 0; i < xml.size(); ++i) {
    const XmlNode& node = xml.node(i);
    // Only the local name is compared, so a dynamicRender element under any namespace prefix
    // counts; the first match whose first child is the text "required" settles it.
    if (node.kind != XmlNodeKind::Element || node.local_name() != "dynamicRender") continue;
    const uint32_t child = xml.first_child(i);
    if (child == XmlTree::kNone) continue;
    const XmlNode& text = xml.node(child);
    if (text.kind == XmlNodeKind::Text && text.value == "required") return true;
  }
  return false;
}

// A fresh Inspector per call means the per-Form-element widget counts never carry over between
// documents.
PdfResult<FormSummary> inspect(ValidationState& state, const std::optional<Catalog>& catalog,
                               FormNeeds needs, bool catalog_has_lang, StructureLookup& lookup) {
  Inspector inspector(state, needs, catalog_has_lang, lookup);
  return inspector.run(catalog);
}

}  // namespace lorvex::forms
