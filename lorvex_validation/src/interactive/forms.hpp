// The forms inspector: the catalog's AcroForm (NeedAppearances, dynamic XFA,
// field descriptions and their language) and the Widget annotations of every
// page (appearances, Form tagging, descriptions).
#pragma once

#include <optional>

#include "core/error.hpp"
#include "core/limits.hpp"
#include "core/rules.hpp"
#include "interactive/structure_lookup.hpp"
#include "model/catalog.hpp"
#include "model/shared_state.hpp"

namespace lorvex {

struct FormSummary {
  FindingList invalid_need_appearances;
  FindingList widgets_without_appearances;
  FindingList widgets_missing_tu_or_alt;
  FindingList widgets_not_nested_in_form;
  FindingList tu_language_failures;
  FindingList dynamic_xfa_forms;

  // The PDF 2.0 facts. An AcroForm with /XFA, whatever it holds.
  FindingList xfa_forms;
  // Tagged Widgets whose element is neither a Form nor an Artifact.
  FindingList tagged_widgets_not_in_form;
  // Form elements that more than one Widget names as its element.
  FindingList form_elements_with_several_widgets;
  // Widgets with no /Contents whose Form element has no Lbl kid.
  FindingList widgets_missing_label_or_contents;
  // Widgets with /AA but no /Contents.
  FindingList widgets_with_actions_missing_contents;
  // Text fields whose /RV plain text is not their /V text.
  FindingList text_fields_rich_value_differing;
};

// Which facts a profile reads; the others are not gathered.
struct FormNeeds {
  bool need_appearances = true;    // the AcroForm's /NeedAppearances
  bool widget_appearances = true;  // Widgets without an appearance dictionary
  // Dynamic XFA, the field walk for /TU language (only when the catalog has
  // no /Lang) and the Widgets' descriptions and tagging.
  bool accessibility = false;
  // Any XFA, and the Widgets' tagging, labels, descriptions and rich values
  // as PDF 2.0 reads them.
  bool pdf2_accessibility = false;
  static FormNeeds for_profile(ValidationProfile profile);
  friend bool operator==(const FormNeeds&, const FormNeeds&) = default;
};

namespace forms {

// The facts `needs` asks for.
// Errors: XfaDecodeLimit for an XFA stream over max_decoded_stream_size,
// ReferenceDepth / TooManyObjects from the field walk, resolution errors.
PdfResult<FormSummary> inspect(ValidationState& state, const std::optional<Catalog>& catalog,
                               FormNeeds needs, bool catalog_has_lang, StructureLookup& lookup);

// Whether decoded XFA bytes hold a dynamicRender element whose first child
// is the text "required".
bool xfa_bytes_are_dynamic(std::string_view bytes);

}  // namespace forms
}  // namespace lorvex
