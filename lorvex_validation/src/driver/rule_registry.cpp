#include "driver/rule_registry.hpp"

#include <array>

#include "driver/checks_content.hpp"
#include "driver/checks_fonts.hpp"
#include "driver/checks_interactive.hpp"
#include "driver/checks_metadata.hpp"
#include "driver/checks_structure.hpp"
#include "driver/checks_syntax.hpp"

namespace lorvex {

namespace {

using S = InspectionStage;
using C = FailureCategory;
using namespace profiles;

// Transitional rows with no identifier run a whole group of rules that
// pushes its own identifiers.
constexpr RuleRow kRules[] = {
    // -----------------------------------------------------------------------
    // File structure, object limits and stream safety.
    {"", kPdfA1To3, C::Conformance, S::Encryption, "", pdfa_encryption_rules},
    {"", kPdfA1To3, C::Conformance, S::Document, "", pdfa_header_rules},
    {"", kPdfA1To3, C::Conformance, S::Document, "", pdfa_trailer_id_rules},
    {"", kPdfA1To3, C::Conformance, S::StreamSafety, "", pdfa_object_limit_rules},
    {"", kPdfA1To3, C::Conformance, S::StreamSafety, "", pdfa_stream_safety_rules},
    {"", kPdfUa1, C::Conformance, S::Document, "", pdfua_header_and_encryption_rules},
    // (end of file structure rules)

    // -----------------------------------------------------------------------
    // Metadata, XMP schemas, identification and natural language.
    {"", kPdfA1To3, C::Conformance, S::Document, "", pdfa_catalog_metadata_rules},
    {"", kPdfA1To3, C::Conformance, S::Document, "", pdfa_xmp_packet_rules},
    {"", kPdfA1To3, C::Conformance, S::XmpSchemas, "", pdfa_xmp_schema_rules},
    {"", kPdfA1To3, C::Conformance, S::Document, "", pdfa_identification_rules},
    {"", kPdfA1To3, C::Conformance, S::XmpSchemas, "", pdfa_info_consistency_rules},
    {"", kPdfUa1, C::Conformance, S::Document, "", pdfua_identification_rules},
    {"", kPdfUa1, C::Conformance, S::DocumentFeatures, "", pdfua_metadata_rules},
    {"", kLevelA, C::Conformance, S::Content, "", pdfa_level_a_language_rules},
    {"", kPdfUa1, C::Conformance, S::Annotations, "", pdfua_language_rules},
    // (end of metadata rules)

    // -----------------------------------------------------------------------
    // Colour, XObjects, graphics state and content tagging.
    {"", kPdfA1To3, C::Conformance, S::Document, "", pdfa_output_intent_rules},
    {"", kPdfA1To3, C::Conformance, S::IccBased, "", pdfa_color_space_rules},
    {"", kPdfA1To3, C::Conformance, S::XObjects, "", pdfa_xobject_rules},
    {"", kPdfA1To3, C::Conformance, S::Graphics, "", pdfa_graphics_rules},
    {"", kPdfUa1, C::Conformance, S::Content, "", pdfua_content_tagging_rules},
    {"", kPdfUa1, C::Conformance, S::XObjects, "", pdfua_form_reference_rules},
    // (end of content rules)

    // -----------------------------------------------------------------------
    // Fonts, Unicode mapping and name encodings.
    {"", kPdfA1To3, C::Conformance, S::UnicodeNames, "", pdfa_name_encoding_rules},
    {"", kPdfA1To3, C::Conformance, S::Fonts, "", pdfa_font_dictionary_rules},
    {"", kPdfA1To3, C::Conformance, S::Fonts, "", pdfa_unicode_mapping_rules},
    {"", kPdfA1To3, C::Conformance, S::Fonts, "", pdfa_font_embedding_rules},
    {"", kPdfUa1, C::Conformance, S::Fonts, "", pdfua_font_rules},
    // (end of font rules)

    // -----------------------------------------------------------------------
    // Structure tree, tables, language and document features.
    {"", kLevelA, C::Conformance, S::Content, "", pdfa_level_a_structure_rules},
    {"", kPdfA1To3, C::Conformance, S::DocumentFeaturesComplete, "", pdfa_document_feature_rules},
    {"", kPdfA1, C::Conformance, S::DocumentFeaturesComplete, "", pdfa_file_specification_rules},
    {"", kPdfUa1, C::Conformance, S::DocumentFeatures, "", pdfua_catalog_structure_rules},
    {"", kPdfUa1, C::Conformance, S::DocumentFeatures, "", pdfua_structure_element_rules},
    {"", kPdfUa1, C::Conformance, S::DocumentFeatures, "", pdfua_table_rules},
    {"", kPdfUa1, C::Conformance, S::Actions, "", pdfua_alternative_text_rules},
    // (end of structure rules)

    // -----------------------------------------------------------------------
    // Annotations, actions and forms.
    {"PDFA1B-ANNOTATION-SUBTYPE-001", kPdfA1To3, C::Conformance, S::Annotations,
     "Every annotation has a /Subtype among the permitted annotation types (PDF/A-2 and PDF/A-3 also permit "
     "Polygon, PolyLine, Caret, FileAttachment, Watermark and Redact)",
     check_annotation_subtype},
    {"PDFA1B-ANNOTATION-OPACITY-001", kPdfA1, C::Conformance, S::Annotations,
     "An annotation's /CA, when present, is 1.0", check_annotation_opacity},
    {"PDFA1B-ANNOTATION-FLAGS-001", kPdfA1To3, C::Conformance, S::Annotations,
     "An annotation's /F sets Print and clears Invisible, Hidden and NoView (PDF/A-2 and PDF/A-3: and "
     "ToggleNoView)",
     check_annotation_flags},
    {"PDFA1B-ANNOTATION-FLAGS-PRESENT-001", kPdfA2And3, C::Conformance, S::Annotations,
     "Every annotation other than a Popup has an /F entry", check_annotation_flags_present},
    {"PDFA1B-ANNOTATION-AP-REQUIRED-001", kPdfA2And3, C::Conformance, S::Annotations,
     "Every annotation other than a Link or a Popup, unless its /Rect has zero size, has an /AP dictionary",
     check_annotation_appearance_required},
    {"PDFA1B-ANNOTATION-AP-ENTRIES-001", kPdfA1To3, C::Conformance, S::Annotations,
     "An annotation's /AP dictionary holds the /N entry only", check_annotation_appearance_entries},
    {"PDFA1B-WIDGET-BUTTON-APPEARANCE-001", kPdfA1To3, C::Conformance, S::Annotations,
     "The normal appearance of a button Widget is a non-empty dictionary of appearance states",
     check_widget_button_appearance},
    {"PDFA1B-ANNOTATION-NORMAL-APPEARANCE-001", kPdfA1To3, C::Conformance, S::Annotations,
     "The normal appearance of every other annotation is a stream", check_annotation_normal_appearance},
    {"PDFA1B-ANNOTATION-COLOR-001", kPdfA1, C::Conformance, S::Annotations,
     "An annotation has /C or /IC only when the output intent's profile is an RGB profile", check_annotation_color},
    {"PDFA1B-WIDGET-ACTION-001", kPdfA1To3, C::Conformance, S::Actions,
     "A Widget annotation has no /A action (PDF/A-2 and PDF/A-3: nor /AA additional actions)",
     check_widget_action},
    {"PDFA1B-WIDGET-ADDITIONAL-ACTIONS-001", kPdfA1, C::Conformance, S::Actions,
     "A Widget annotation has no /AA additional actions", check_widget_additional_actions},
    {"PDFA1B-ACTION-TYPE-001", kPdfA1To3, C::Conformance, S::Actions,
     "Every action's /S is GoTo, GoToR, Thread, URI, Named or SubmitForm (PDF/A-2 and PDF/A-3: or GoToE)",
     check_action_type},
    {"PDFA1B-NAMED-ACTION-001", kPdfA1To3, C::Conformance, S::Actions,
     "A Named action is NextPage, PrevPage, FirstPage or LastPage", check_named_action},
    {"PDFA1B-FIELD-ADDITIONAL-ACTIONS-001", kPdfA1To3, C::Conformance, S::Actions,
     "A form field has no /AA additional actions", check_field_additional_actions},
    {"PDFA1B-CATALOG-ADDITIONAL-ACTIONS-001", kPdfA1To3, C::Conformance, S::Actions,
     "The document catalog has no /AA additional actions", check_catalog_additional_actions},
    {"PDFA1B-PAGE-ADDITIONAL-ACTIONS-001", kPdfA2And3, C::Conformance, S::Actions,
     "A page has no /AA additional actions", check_page_additional_actions},
    {"PDFA1B-ACROFORM-NEED-APPEARANCES-001", kPdfA1To3, C::Conformance, S::Forms,
     "The interactive form's /NeedAppearances is absent or false", check_need_appearances},
    {"PDFA1B-WIDGET-APPEARANCE-001", kPdfA1, C::Conformance, S::Forms,
     "Every Widget annotation has an appearance dictionary", check_widget_appearance},
    {"PDFUA1-DYNAMIC-XFA-001", kPdfUa1, C::Conformance, S::Forms,
     "The interactive form holds no dynamic XFA form", check_dynamic_xfa},
    {"PDFUA1-ANNOTATION-ANNOT-TAG-001", kPdfUa1, C::Conformance, S::Annotations,
     "A visible annotation other than a Widget, Link, PrinterMark or Popup is nested within an Annot structure "
     "element",
     check_annotation_annot_tag},
    {"PDFUA1-LINK-LINK-TAG-001", kPdfUa1, C::Conformance, S::Annotations,
     "A visible Link annotation is nested within a Link structure element", check_link_link_tag},
    {"PDFUA1-LINK-CONTENTS-001", kPdfUa1, C::Conformance, S::Annotations,
     "A visible Link annotation has a non-empty /Contents alternate description", check_link_contents},
    {"PDFUA1-ANNOTATION-CONTENTS-ALT-001", kPdfUa1, C::Conformance, S::Annotations,
     "A visible annotation other than a Widget or Popup has a non-empty /Contents, or its structure element a "
     "non-empty /Alt",
     check_annotation_contents_or_alt},
    {"PDFUA1-TRAPNET-ANNOTATION-001", kPdfUa1, C::Conformance, S::Annotations,
     "No visible TrapNet annotation lies within the crop box", check_trapnet_annotation},
    {"PDFUA1-PRINTER-MARK-ARTIFACT-001", kPdfUa1, C::Conformance, S::Annotations,
     "A visible PrinterMark annotation is not included in the logical structure", check_printer_mark_artifact},
    {"PDFUA1-PAGE-TABS-001", kPdfUa1, C::Conformance, S::Annotations,
     "Every page with annotations has /Tabs /S", check_page_tabs},
    {"PDFUA1-FORM-FIELD-TU-ALT-001", kPdfUa1, C::Conformance, S::Forms,
     "A visible Widget's field has a non-empty /TU, or its structure element a non-empty /Alt",
     check_form_field_tu_or_alt},
    {"PDFUA1-WIDGET-FORM-TAG-001", kPdfUa1, C::Conformance, S::Forms,
     "A visible Widget annotation is nested within a Form structure element", check_widget_form_tag},
    {"PDFUA1-MEDIA-CLIP-CT-001", kPdfUa1, C::Conformance, S::Actions,
     "A media clip data dictionary has a /CT content type", check_media_clip_content_type},
    {"PDFUA1-MEDIA-CLIP-ALT-001", kPdfUa1, C::Conformance, S::Actions,
     "A media clip data dictionary has an /Alt of language and text pairs with a non-empty text",
     check_media_clip_alt},
    // (end of interactive rules)
};

// Per profile: the number of rules and the stages at which some rule reads.
struct ProfileRules {
  size_t count = 0;
  std::array<bool, kInspectionStageCount> stages{};
};

constexpr size_t kProfileCount = std::size(kAllProfiles);

constexpr std::array<ProfileRules, kProfileCount> derive_profile_rules() {
  std::array<ProfileRules, kProfileCount> result{};
  for (const RuleRow& row : kRules) {
    for (size_t p = 0; p < kProfileCount; ++p) {
      if (!row.profiles.contains(kAllProfiles[p])) continue;
      if (!row.id.empty()) ++result[p].count;
      result[p].stages[static_cast<size_t>(row.stage)] = true;
    }
  }
  return result;
}

constexpr std::array<ProfileRules, kProfileCount> kProfileRules = derive_profile_rules();

const ProfileRules& rules_of(ValidationProfile profile) { return kProfileRules[static_cast<size_t>(profile)]; }

void run_row(const RuleRow& row, const RuleInputs& inputs, ValidationFailures& failures) {
  RuleSink sink(row.id, row.category, failures);
  row.check(inputs, sink);
}

}  // namespace

std::span<const RuleRow> rule_registry() { return kRules; }

std::string reported_rule_id(std::string_view id, ValidationProfile profile) {
  if (!is_pdfa_2_or_3(profile)) return std::string(id);
  if (id.starts_with("PDFA1B-") || id.starts_with("PDFA1A-")) {
    std::string code(as_str(profile));
    for (char& c : code) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return "PDFA" + code + "-" + std::string(id.substr(7));
  }
  return std::string(id);
}

size_t rule_count(ValidationProfile profile) { return rules_of(profile).count; }

bool has_rules_at(ValidationProfile profile, InspectionStage stage) {
  return rules_of(profile).stages[static_cast<size_t>(stage)];
}

void run_rule_checks(const RuleInputs& inputs, std::optional<InspectionStage> stage, bool first_failure_only,
                     ValidationFailures& failures) {
  for (const RuleRow& row : kRules) {
    if (!row.profiles.contains(inputs.profile)) continue;
    if (stage && row.stage != *stage) continue;
    run_row(row, inputs, failures);
    if (first_failure_only && !failures.is_empty()) return;
  }
}

ValidationFailures run_rule_checks_matching(const RuleInputs& inputs, std::string_view id_prefix) {
  ValidationFailures failures;
  for (const RuleRow& row : kRules) {
    if (!row.profiles.contains(inputs.profile) || !row.id.starts_with(id_prefix)) continue;
    run_row(row, inputs, failures);
  }
  return failures;
}

}  // namespace lorvex
