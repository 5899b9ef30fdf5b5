// The checks of the file structure, object limits and stream safety rules. Each check
// reads the summary and pushes the failures of its rule; the rule registry
// holds the rows that call them.
#pragma once

#include "driver/rule_registry.hpp"

namespace lorvex {

// Encryption, header and trailer.
void check_encryption(const RuleInputs& in, RuleSink& out);
void check_header_version(const RuleInputs& in, RuleSink& out);
void check_catalog_version(const RuleInputs& in, RuleSink& out);
void check_header_binary_comment(const RuleInputs& in, RuleSink& out);
void check_post_eof_data(const RuleInputs& in, RuleSink& out);
void check_trailer_id(const RuleInputs& in, RuleSink& out);
void check_linearized_trailer_id(const RuleInputs& in, RuleSink& out);

// Implementation limits of objects and content streams.
void check_integer_range(const RuleInputs& in, RuleSink& out);
void check_real_range(const RuleInputs& in, RuleSink& out);
void check_string_length(const RuleInputs& in, RuleSink& out);
void check_name_length(const RuleInputs& in, RuleSink& out);
void check_array_length(const RuleInputs& in, RuleSink& out);
void check_dictionary_length(const RuleInputs& in, RuleSink& out);
void check_real_minimum(const RuleInputs& in, RuleSink& out);
void check_indirect_object_count(const RuleInputs& in, RuleSink& out);

// Streams, filters, signatures and the raw syntax of objects and
// cross-reference sections.
void check_stream_external_data(const RuleInputs& in, RuleSink& out);
void check_stream_lzw(const RuleInputs& in, RuleSink& out);
void check_stream_filter(const RuleInputs& in, RuleSink& out);
void check_signature_byte_range(const RuleInputs& in, RuleSink& out);
void check_signature_certificate(const RuleInputs& in, RuleSink& out);
void check_signature_signer_count(const RuleInputs& in, RuleSink& out);
void check_inline_image_filter(const RuleInputs& in, RuleSink& out);
void check_xref_stream(const RuleInputs& in, RuleSink& out);
void check_hex_string_length(const RuleInputs& in, RuleSink& out);
void check_hex_string_characters(const RuleInputs& in, RuleSink& out);
void check_xref_subsection_spacing(const RuleInputs& in, RuleSink& out);
void check_xref_eol(const RuleInputs& in, RuleSink& out);
void check_indirect_object_syntax(const RuleInputs& in, RuleSink& out);
void check_stream_length(const RuleInputs& in, RuleSink& out);
void check_stream_eol(const RuleInputs& in, RuleSink& out);

// PDF/UA header and encryption permissions.
void check_pdfua_header(const RuleInputs& in, RuleSink& out);
void check_pdfua_encryption_permissions(const RuleInputs& in, RuleSink& out);

}  // namespace lorvex
