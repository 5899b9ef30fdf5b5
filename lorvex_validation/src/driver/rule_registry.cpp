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
    {"PDFA1B-CATALOG-001", kPdfA1To3, C::Conformance, S::Document,
     "The trailer /Root resolves to a Catalog dictionary", check_catalog_present},
    {"PDFA1B-METADATA-STRUCTURE-001", kPdfA1To3, C::Metadata, S::Document,
     "The catalog /Metadata is a stream with /Type /Metadata and /Subtype /XML", check_catalog_metadata_structure},
    {"PDFA1B-METADATA-FILTER-001", kPdfA1, C::Metadata, S::Document,
     "The catalog metadata stream has no /Filter", check_catalog_metadata_filter},
    {"PDFA1B-XMP-001", kPdfA1To3, C::Metadata, S::Document,
     "The XMP packet of the catalog metadata stream parses", check_xmp_parses},
    {"PDFA1B-XMP-PACKET-BYTES-001", kPdfA1To3, C::Metadata, S::Document,
     "The XMP packet header has no bytes attribute", check_xmp_packet_bytes_attribute},
    {"PDFA1B-XMP-PACKET-ENCODING-001", kPdfA1To3, C::Metadata, S::Document,
     "The XMP packet header has no encoding attribute", check_xmp_packet_encoding_attribute},
    {"PDFA1B-XMP-ENCODING-001", kPdfA2And3, C::Metadata, S::Document,
     "The XMP packet is encoded as UTF-8", check_xmp_utf8},
    {"PDFA1B-XMP-PREDEFINED-PROPERTY-001", kPdfA1To3, C::Metadata, S::XmpSchemas,
     "Every XMP property of a predefined namespace is defined by its schema", check_xmp_predefined_properties},
    {"PDFA1B-XMP-PREDEFINED-VALUE-TYPE-001", kPdfA1To3, C::Metadata, S::XmpSchemas,
     "Every predefined XMP property has the value type its schema gives", check_xmp_predefined_value_types},
    {"PDFA1B-XMP-EXTENSION-PROPERTY-DEFINITION-001", kPdfA1To3, C::Metadata, S::XmpSchemas,
     "Every XMP property outside the predefined namespaces is declared by an extension schema of the packet",
     check_xmp_extension_property_definitions},
    {"PDFA1B-XMP-PROPERTY-DEFINITION-001", kPdfA2And3, C::Metadata, S::XmpSchemas,
     "Every XMP property is defined by a predefined schema or an extension schema of the packet",
     check_xmp_property_definitions},
    {"PDFA1B-XMP-EXTENSION-PROPERTY-VALUE-SHAPE-001", kPdfA1To3, C::Metadata, S::XmpSchemas,
     "Every extension XMP property has the value type its extension schema declares", check_xmp_extension_value_shapes},
    {"PDFA1B-XMP-EXTENSION-FIELDS-001", kPdfA1To3, C::Metadata, S::XmpSchemas,
     "Extension schema, property, value type and field descriptions hold only their defined fields",
     check_numbered<check_extension_schema_test, 1>},
    {"PDFA1B-XMP-EXTENSION-CONTAINER-001", kPdfA1To3, C::Metadata, S::XmpSchemas,
     "pdfaExtension:schemas is an rdf:Bag written with the pdfaExtension prefix",
     check_numbered<check_extension_schema_test, 2>},
    {"PDFA1B-XMP-EXTENSION-SCHEMA-NAME-001", kPdfA1To3, C::Metadata, S::XmpSchemas,
     "An extension schema has a simple pdfaSchema:schema", check_numbered<check_extension_schema_test, 3>},
    {"PDFA1B-XMP-EXTENSION-SCHEMA-NAMESPACE-001", kPdfA1To3, C::Metadata, S::XmpSchemas,
     "An extension schema has a simple pdfaSchema:namespaceURI", check_numbered<check_extension_schema_test, 4>},
    {"PDFA1B-XMP-EXTENSION-SCHEMA-PREFIX-001", kPdfA1To3, C::Metadata, S::XmpSchemas,
     "An extension schema has a simple pdfaSchema:prefix", check_numbered<check_extension_schema_test, 5>},
    {"PDFA1B-XMP-EXTENSION-SCHEMA-PROPERTIES-001", kPdfA1To3, C::Metadata, S::XmpSchemas,
     "An extension schema's pdfaSchema:property is an rdf:Seq of complete property descriptions",
     check_numbered<check_extension_schema_test, 6>},
    {"PDFA1B-XMP-EXTENSION-SCHEMA-VALUE-TYPES-001", kPdfA1To3, C::Metadata, S::XmpSchemas,
     "An extension schema's pdfaSchema:valueType is an rdf:Seq of valid value type descriptions",
     check_numbered<check_extension_schema_test, 7>},
    {"PDFA1B-XMP-EXTENSION-PROPERTY-NAME-001", kPdfA1To3, C::Metadata, S::XmpSchemas,
     "An extension property has a simple pdfaProperty:name", check_numbered<check_extension_schema_test, 8>},
    {"PDFA1B-XMP-EXTENSION-PROPERTY-VALUE-TYPE-001", kPdfA1To3, C::Metadata, S::XmpSchemas,
     "An extension property's pdfaProperty:valueType is a known type", check_numbered<check_extension_schema_test, 9>},
    {"PDFA1B-XMP-EXTENSION-PROPERTY-CATEGORY-001", kPdfA1To3, C::Metadata, S::XmpSchemas,
     "An extension property's pdfaProperty:category is internal or external",
     check_numbered<check_extension_schema_test, 10>},
    {"PDFA1B-XMP-EXTENSION-PROPERTY-DESCRIPTION-001", kPdfA1To3, C::Metadata, S::XmpSchemas,
     "An extension property has a simple pdfaProperty:description", check_numbered<check_extension_schema_test, 11>},
    {"PDFA1B-XMP-EXTENSION-VALUE-TYPE-NAME-001", kPdfA1To3, C::Metadata, S::XmpSchemas,
     "An extension value type has a simple pdfaType:type", check_numbered<check_extension_schema_test, 12>},
    {"PDFA1B-XMP-EXTENSION-VALUE-TYPE-NAMESPACE-001", kPdfA1To3, C::Metadata, S::XmpSchemas,
     "An extension value type has a simple pdfaType:namespaceURI", check_numbered<check_extension_schema_test, 13>},
    {"PDFA1B-XMP-EXTENSION-VALUE-TYPE-PREFIX-001", kPdfA1To3, C::Metadata, S::XmpSchemas,
     "An extension value type has a simple pdfaType:prefix", check_numbered<check_extension_schema_test, 14>},
    {"PDFA1B-XMP-EXTENSION-VALUE-TYPE-DESCRIPTION-001", kPdfA1To3, C::Metadata, S::XmpSchemas,
     "An extension value type has a simple pdfaType:description", check_numbered<check_extension_schema_test, 15>},
    {"PDFA1B-XMP-EXTENSION-VALUE-TYPE-FIELDS-001", kPdfA1To3, C::Metadata, S::XmpSchemas,
     "An extension value type's pdfaType:field is an rdf:Seq of valid field descriptions",
     check_numbered<check_extension_schema_test, 16>},
    {"PDFA1B-XMP-EXTENSION-FIELD-NAME-001", kPdfA1To3, C::Metadata, S::XmpSchemas,
     "An extension field has a simple pdfaField:name", check_numbered<check_extension_schema_test, 17>},
    {"PDFA1B-XMP-EXTENSION-FIELD-VALUE-TYPE-001", kPdfA1To3, C::Metadata, S::XmpSchemas,
     "An extension field's pdfaField:valueType is a known type", check_numbered<check_extension_schema_test, 18>},
    {"PDFA1B-XMP-EXTENSION-FIELD-DESCRIPTION-001", kPdfA1To3, C::Metadata, S::XmpSchemas,
     "An extension field has a simple pdfaField:description", check_numbered<check_extension_schema_test, 19>},
    {"PDFA1B-ID-PART-PREFIX-001", kPdfA1To3, C::Metadata, S::Document,
     "pdfaid:part is written with the pdfaid prefix", check_numbered<check_pdfa_identification_prefix_test, 4>},
    {"PDFA1B-ID-CONFORMANCE-PREFIX-001", kPdfA1To3, C::Metadata, S::Document,
     "pdfaid:conformance is written with the pdfaid prefix", check_numbered<check_pdfa_identification_prefix_test, 5>},
    {"PDFA1B-ID-AMD-PREFIX-001", kPdfA1To3, C::Metadata, S::Document,
     "pdfaid:amd is written with the pdfaid prefix", check_numbered<check_pdfa_identification_prefix_test, 6>},
    {"PDFA1B-ID-CORR-PREFIX-001", kPdfA2And3, C::Metadata, S::Document,
     "pdfaid:corr is written with the pdfaid prefix", check_numbered<check_pdfa_identification_prefix_test, 7>},
    {"PDFA1B-ID-SCHEMA-001", kPdfA1To3, C::Metadata, S::Document,
     "The XMP packet holds the PDF/A identification schema", check_pdfa_identification_schema},
    {"PDFA1B-ID-PART-001", kPdfA1To3, C::Metadata, S::Document,
     "The XMP packet declares exactly one pdfaid:part, the part validated", check_pdfa_identification_part},
    {"PDFA1A-ID-CONFORMANCE-001", kLevelA, C::Metadata, S::Document,
     "The XMP packet declares exactly one pdfaid:conformance, A", check_pdfa_identification_conformance},
    {"PDFA1B-ID-CONFORMANCE-001", kPdfA1To3 - kLevelA, C::Metadata, S::Document,
     "The XMP packet declares exactly one pdfaid:conformance, the level validated or a higher one",
     check_pdfa_identification_conformance},
    {"PDFA1B-INFO-TITLE-001", kPdfA1, C::Metadata, S::Document,
     "Info /Title equals the x-default dc:title", check_info_title},
    {"PDFA1B-INFO-AUTHOR-001", kPdfA1, C::Metadata, S::Document,
     "Info /Author equals the sole dc:creator entry", check_info_author},
    {"PDFA1B-INFO-SUBJECT-001", kPdfA1, C::Metadata, S::Document,
     "Info /Subject equals the x-default dc:description", check_info_subject},
    {"PDFA1B-INFO-KEYWORDS-001", kPdfA1, C::Metadata, S::Document,
     "Info /Keywords equals pdf:Keywords", check_info_keywords},
    {"PDFA1B-INFO-CREATOR-001", kPdfA1, C::Metadata, S::Document,
     "Info /Creator equals xmp:CreatorTool", check_info_creator},
    {"PDFA1B-INFO-PRODUCER-001", kPdfA1, C::Metadata, S::Document,
     "Info /Producer equals pdf:Producer", check_info_producer},
    {"PDFA1B-INFO-CREATIONDATE-001", kPdfA1, C::Metadata, S::XmpSchemas,
     "Info /CreationDate names the instant of xmp:CreateDate", check_info_creation_date},
    {"PDFA1B-INFO-MODDATE-001", kPdfA1, C::Metadata, S::XmpSchemas,
     "Info /ModDate names the instant of xmp:ModifyDate", check_info_mod_date},
    {"PDFUA1-ID-SCHEMA-001", kPdfUa1, C::Metadata, S::Document,
     "The XMP packet holds the PDF/UA identification schema", check_pdfua_identification_schema},
    {"PDFUA1-ID-PART-001", kPdfUa1, C::Metadata, S::Document,
     "The XMP packet declares exactly one pdfuaid:part, 1", check_pdfua_identification_part},
    {"PDFUA1-ID-PART-PREFIX-001", kPdfUa1, C::Metadata, S::Document,
     "pdfuaid:part is written with the pdfuaid prefix", check_numbered<check_pdfua_identification_prefix_test, 3>},
    {"PDFUA1-ID-AMD-PREFIX-001", kPdfUa1, C::Metadata, S::Document,
     "pdfuaid:amd is written with the pdfuaid prefix", check_numbered<check_pdfua_identification_prefix_test, 4>},
    {"PDFUA1-ID-CORR-PREFIX-001", kPdfUa1, C::Metadata, S::Document,
     "pdfuaid:corr is written with the pdfuaid prefix", check_numbered<check_pdfua_identification_prefix_test, 5>},
    {"PDFUA1-METADATA-STRUCTURE-001", kPdfUa1, C::Metadata, S::Document,
     "The catalog /Metadata is a stream with /Type /Metadata and /Subtype /XML", check_pdfua_metadata_structure},
    {"PDFUA1-METADATA-TITLE-001", kPdfUa1, C::Metadata, S::Document,
     "The XMP packet holds dc:title", check_pdfua_metadata_title},
    {"PDFUA1-METADATA-LANGUAGE-001", kPdfUa1, C::Metadata, S::DocumentFeatures,
     "Language alternatives of the XMP packet have an x-default item, unless the catalog has /Lang",
     check_pdfua_metadata_language},
    {"PDFA1A-LANG-001", kLevelA, C::Conformance, S::Content,
     "Every /Lang of the catalog, structure elements and marked content is a valid language tag",
     check_pdfa_language_tags},
    {"PDFUA1-LANGUAGE-TAG-001", kPdfUa1, C::Conformance, S::Content,
     "Every /Lang of the catalog, structure elements and marked content is a non-empty language tag",
     check_pdfua_language_tags},
    {"PDFUA1-OUTLINE-LANGUAGE-001", kPdfUa1, C::Conformance, S::Actions,
     "Outline entries have a language: the catalog has /Lang", check_pdfua_outline_language},
    {"PDFUA1-ACTUAL-TEXT-LANGUAGE-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A structure element's /ActualText has a local, inherited or catalog /Lang", check_pdfua_actual_text_language},
    {"PDFUA1-ALT-TEXT-LANGUAGE-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A structure element's /Alt has a local, inherited or catalog /Lang", check_pdfua_alt_text_language},
    {"PDFUA1-E-TEXT-LANGUAGE-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A structure element's /E has a local, inherited or catalog /Lang", check_pdfua_expansion_text_language},
    {"PDFUA1-SPAN-ACTUAL-TEXT-LANGUAGE-001", kPdfUa1, C::Conformance, S::Content,
     "A Span marked content /ActualText has a local, inherited or catalog /Lang",
     check_pdfua_span_actual_text_language},
    {"PDFUA1-SPAN-ALT-TEXT-LANGUAGE-001", kPdfUa1, C::Conformance, S::Content,
     "A Span marked content /Alt has a local, inherited or catalog /Lang", check_pdfua_span_alt_text_language},
    {"PDFUA1-SPAN-E-TEXT-LANGUAGE-001", kPdfUa1, C::Conformance, S::Content,
     "A Span marked content /E has a local, inherited or catalog /Lang", check_pdfua_span_expansion_text_language},
    {"PDFUA1-TEXT-LANGUAGE-001", kPdfUa1, C::Conformance, S::Content,
     "Shown text has a local, inherited or catalog /Lang", check_pdfua_text_language},
    {"PDFUA1-ANNOTATION-CONTENTS-LANGUAGE-001", kPdfUa1, C::Conformance, S::Annotations,
     "An annotation's /Contents has a language from the structure or the catalog /Lang",
     check_pdfua_annotation_contents_language},
    {"PDFUA1-FORM-FIELD-TU-LANGUAGE-001", kPdfUa1, C::Conformance, S::Forms,
     "A form field's /TU has a language from the structure or the catalog /Lang", check_pdfua_form_field_tu_language},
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
