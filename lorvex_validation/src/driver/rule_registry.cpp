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
    {"PDFA1A-TAGGED-DOCUMENT-001", kLevelA, C::Conformance, S::DocumentFeatures,
     "The catalog's MarkInfo dictionary has /Marked true", check_marked},
    {"PDFA1A-STRUCT-TREE-ROOT-001", kLevelA, C::Conformance, S::DocumentFeatures,
     "The catalog has a StructTreeRoot that resolves to a dictionary", check_struct_tree_root_valid},
    {"PDFA1A-STRUCT-TREE-ROLE-MAP-CYCLE-001", kLevelA, C::Conformance, S::DocumentFeatures,
     "The role map has no circular mapping", check_role_map_cycle},
    {"PDFA1A-STRUCT-TREE-ROLE-MAP-001", kLevelA, C::Conformance, S::DocumentFeatures,
     "Every non-standard structure type resolves through the role map to a standard type",
     check_unmapped_structure_types},
    {"PDFA1A-STRUCT-TREE-ROLE-MAP-STANDARD-001", kLevelA - kPdfA1, C::Conformance, S::DocumentFeatures,
     "The role map does not map a standard structure type to another type", check_standard_type_remapped},
    {"", kPdfA1To3, C::Conformance, S::DocumentFeaturesComplete, "", pdfa_document_feature_rules},
    {"", kPdfA1, C::Conformance, S::DocumentFeaturesComplete, "", pdfa_file_specification_rules},
    {"PDFUA1-VIEWER-PREFERENCES-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "The catalog's ViewerPreferences dictionary has /DisplayDocTitle true", check_display_doc_title},
    {"PDFUA1-TAGGED-DOCUMENT-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "The catalog's MarkInfo dictionary has /Marked true", check_marked},
    {"PDFUA1-SUSPECTS-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "The catalog's MarkInfo dictionary does not have /Suspects true", check_suspects},
    {"PDFUA1-STRUCT-TREE-ROOT-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "The catalog has a StructTreeRoot entry", check_struct_tree_root_present},
    {"PDFUA1-STRUCT-TREE-ROLE-MAP-CYCLE-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "The role map has no circular mapping", check_role_map_cycle},
    {"PDFUA1-STRUCT-TREE-ROLE-MAP-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "Every non-standard structure type resolves through the role map to a standard type",
     check_unmapped_structure_types},
    {"PDFUA1-STRUCT-TREE-ROLE-MAP-STANDARD-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "No standard structure type is a key of the role map", check_standard_type_in_role_map},
    {"", kPdfUa1, C::Conformance, S::DocumentFeatures, "", pdfua_structure_element_rules},
    {"", kPdfUa1, C::Conformance, S::DocumentFeatures, "", pdfua_table_rules},
    {"", kPdfUa1, C::Conformance, S::Actions, "", pdfua_alternative_text_rules},
    // (end of structure rules)

    // -----------------------------------------------------------------------
    // Annotations, actions and forms.
    {"", kPdfA1To3, C::Conformance, S::Annotations, "", pdfa_annotation_rules},
    {"", kPdfA1To3, C::Conformance, S::Actions, "", pdfa_action_rules},
    {"", kPdfA1To3, C::Conformance, S::Forms, "", pdfa_form_rules},
    {"", kPdfUa1, C::Conformance, S::Forms, "", pdfua_dynamic_xfa_rules},
    {"", kPdfUa1, C::Conformance, S::Annotations, "", pdfua_annotation_rules},
    {"", kPdfUa1, C::Conformance, S::Forms, "", pdfua_form_field_rules},
    {"", kPdfUa1, C::Conformance, S::Actions, "", pdfua_media_clip_rules},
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
