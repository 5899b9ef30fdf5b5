// The checks of the metadata, XMP schema, identification and natural-language
// rules. Each check reads the document and the summary and reports the
// failures of its rule; the rule registry holds the rows that call them.
#pragma once

#include <cstdint>

#include "driver/rule_registry.hpp"

namespace lorvex {

// The check of test `Test` of a numbered family, as the row of that test
// calls it.
template <void (*Check)(const RuleInputs&, RuleSink&, uint8_t), uint8_t Test>
void check_numbered(const RuleInputs& in, RuleSink& out) {
  Check(in, out, Test);
}

// Catalog and its Metadata stream.
void check_catalog_present(const RuleInputs& in, RuleSink& out);
void check_catalog_metadata_structure(const RuleInputs& in, RuleSink& out);
void check_catalog_metadata_filter(const RuleInputs& in, RuleSink& out);

// The XMP packet.
void check_xmp_parses(const RuleInputs& in, RuleSink& out);
void check_xmp_packet_bytes_attribute(const RuleInputs& in, RuleSink& out);
void check_xmp_packet_encoding_attribute(const RuleInputs& in, RuleSink& out);
void check_xmp_utf8(const RuleInputs& in, RuleSink& out);

// Predefined and extension schemas.
void check_xmp_predefined_properties(const RuleInputs& in, RuleSink& out);
void check_xmp_predefined_value_types(const RuleInputs& in, RuleSink& out);
void check_xmp_extension_property_definitions(const RuleInputs& in, RuleSink& out);
void check_xmp_property_definitions(const RuleInputs& in, RuleSink& out);
void check_xmp_extension_value_shapes(const RuleInputs& in, RuleSink& out);
// Extension-schema test `test` (1 to 19) of the schema inspection.
void check_extension_schema_test(const RuleInputs& in, RuleSink& out, uint8_t test);

// PDF/A identification. `test` is the identification prefix test of the
// packet (4 part, 5 conformance, 6 amd, 7 corr, 8 rev).
void check_pdfa_identification_prefix_test(const RuleInputs& in, RuleSink& out, uint8_t test);
void check_pdfa_identification_schema(const RuleInputs& in, RuleSink& out);
void check_pdfa_identification_part(const RuleInputs& in, RuleSink& out);
void check_pdfa_identification_conformance(const RuleInputs& in, RuleSink& out);
void check_pdfa_identification_revision(const RuleInputs& in, RuleSink& out);

// The document information dictionary of a PDF 2.0 file.
void check_info_with_piece_info(const RuleInputs& in, RuleSink& out);
void check_info_mod_date_only(const RuleInputs& in, RuleSink& out);

// The document information dictionary against XMP.
void check_info_title(const RuleInputs& in, RuleSink& out);
void check_info_author(const RuleInputs& in, RuleSink& out);
void check_info_subject(const RuleInputs& in, RuleSink& out);
void check_info_keywords(const RuleInputs& in, RuleSink& out);
void check_info_creator(const RuleInputs& in, RuleSink& out);
void check_info_producer(const RuleInputs& in, RuleSink& out);
void check_info_creation_date(const RuleInputs& in, RuleSink& out);
void check_info_mod_date(const RuleInputs& in, RuleSink& out);

// PDF/UA identification (prefix tests 3 part, 4 amd, 5 corr, 6 rev) and metadata.
void check_pdfua_identification_schema(const RuleInputs& in, RuleSink& out);
void check_pdfua_identification_part(const RuleInputs& in, RuleSink& out);
void check_pdfua_identification_prefix_test(const RuleInputs& in, RuleSink& out, uint8_t test);
void check_pdfua_identification_revision(const RuleInputs& in, RuleSink& out);
void check_pdfua_metadata_structure(const RuleInputs& in, RuleSink& out);
void check_pdfua_metadata_title(const RuleInputs& in, RuleSink& out);
void check_pdfua_metadata_language(const RuleInputs& in, RuleSink& out);

// Natural language.
void check_pdfa_language_tags(const RuleInputs& in, RuleSink& out);
void check_pdfua_language_tags(const RuleInputs& in, RuleSink& out);
// PDF 2.0 text: the catalog's language, Private Use Area characters.
void check_catalog_language_present(const RuleInputs& in, RuleSink& out);
void check_actual_text_private_use(const RuleInputs& in, RuleSink& out);
void check_alt_private_use(const RuleInputs& in, RuleSink& out);
void check_text_strings_private_use(const RuleInputs& in, RuleSink& out);
// The rest need a language from somewhere when the catalog has none.
void check_pdfua_outline_language(const RuleInputs& in, RuleSink& out);
void check_pdfua_actual_text_language(const RuleInputs& in, RuleSink& out);
void check_pdfua_alt_text_language(const RuleInputs& in, RuleSink& out);
void check_pdfua_expansion_text_language(const RuleInputs& in, RuleSink& out);
void check_pdfua_span_actual_text_language(const RuleInputs& in, RuleSink& out);
void check_pdfua_span_alt_text_language(const RuleInputs& in, RuleSink& out);
void check_pdfua_span_expansion_text_language(const RuleInputs& in, RuleSink& out);
void check_pdfua_text_language(const RuleInputs& in, RuleSink& out);
void check_pdfua_annotation_contents_language(const RuleInputs& in, RuleSink& out);
void check_pdfua_form_field_tu_language(const RuleInputs& in, RuleSink& out);

}  // namespace lorvex
