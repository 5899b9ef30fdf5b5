/*
 * Keeps the rule table and everything derived from it. Each row is either one named rule or a
 * group check with an empty identifier, tied to a set of profiles and to the stage whose facts it
 * reads. Per-profile rule counts and stage flags are computed from the table at compile time, so
 * lookups are plain array reads. The run functions walk the table in order and filter by profile,
 * stage or identifier prefix. Each check writes through a sink into one shared failure list.
 * Identifiers are stored in their first family's spelling and rewritten only when a report prints
 * them.
 */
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
    {"PDFA1B-ENCRYPTION-001", kPdfA1To3, C::Conformance, S::Encryption, "The document is not encrypted",
     check_encryption},
    {"PDFA1B-HEADER-001", kPdfA1To3, C::Conformance, S::Document,
     "The file starts at byte 0 with the header %PDF-n.m (PDF/A-2 and PDF/A-3: %PDF-1.0 to %PDF-1.7)",
     check_header_version},
    {"PDFA1B-HEADER-BINARY-COMMENT-001", kPdfA1To3, C::Conformance, S::Document,
     "The header line is followed by a comment whose first four bytes are above 127", check_header_binary_comment},
    {"PDFA1B-POST-EOF-DATA-001", kPdfA1To3, C::Conformance, S::Document,
     "Nothing but one optional EOL marker follows the last %%EOF", check_post_eof_data},
    {"PDFA1B-TRAILER-ID-001", kPdfA1To3, C::Conformance, S::Document,
     "The applicable trailer (the first-page trailer of a linearized file, else the last) has an ID entry",
     check_trailer_id},
    {"PDFA1B-LINEARIZED-TRAILER-ID-001", kPdfA1, C::Conformance, S::Document,
     "In a linearized file the first-page trailer ID equals the last trailer ID", check_linearized_trailer_id},
    {"PDFA1B-INTEGER-RANGE-001", kPdfA1To3, C::Conformance, S::StreamSafety,
     "Integers in objects and content streams lie within the 32-bit signed range", check_integer_range},
    {"PDFA1B-REAL-RANGE-001", kPdfA1To3, C::Conformance, S::StreamSafety,
     "Reals lie within +-32767 (PDF/A-2 and PDF/A-3: within +-3.403e38)", check_real_range},
    {"PDFA1B-STRING-LENGTH-001", kPdfA1To3, C::Conformance, S::StreamSafety,
     "Strings hold at most 65535 bytes (PDF/A-2 and PDF/A-3: 32767)", check_string_length},
    {"PDFA1B-NAME-LENGTH-001", kPdfA1To3, C::Conformance, S::StreamSafety, "Names hold at most 127 bytes",
     check_name_length},
    {"PDFA1B-ARRAY-LENGTH-001", kPdfA1, C::Conformance, S::StreamSafety, "Arrays hold at most 8191 elements",
     check_array_length},
    {"PDFA1B-DICTIONARY-LENGTH-001", kPdfA1, C::Conformance, S::StreamSafety,
     "Dictionaries hold at most 4095 entries", check_dictionary_length},
    {"PDFA1B-REAL-MINIMUM-001", kPdfA2And3, C::Conformance, S::StreamSafety,
     "Nonzero reals are at least 1.175e-38 in magnitude", check_real_minimum},
    {"PDFA1B-INDIRECT-OBJECT-COUNT-001", kPdfA1To3, C::Conformance, S::StreamSafety,
     "The file holds at most 8,388,607 indirect objects", check_indirect_object_count},
    {"PDFA1B-STREAM-EXTERNAL-DATA-001", kPdfA1To3, C::Conformance, S::StreamSafety,
     "No stream dictionary has an F, FFilter or FDecodeParms entry", check_stream_external_data},
    {"PDFA1B-STREAM-LZW-001", kPdfA1, C::Conformance, S::StreamSafety, "No stream uses the LZWDecode filter",
     check_stream_lzw},
    {"PDFA1B-STREAM-FILTER-001", kPdfA2And3, C::Conformance, S::StreamSafety,
     "Streams use only the standard filters other than LZWDecode, and Crypt only as Identity", check_stream_filter},
    {"PDFA1B-SIGNATURE-BYTERANGE-001", kPdfA2And3, C::Conformance, S::StreamSafety,
     "A signature's ByteRange covers the whole file except its Contents", check_signature_byte_range},
    {"PDFA1B-SIGNATURE-CERTIFICATE-001", kPdfA2And3, C::Conformance, S::StreamSafety,
     "A PKCS#7 signature holds the signing certificate", check_signature_certificate},
    {"PDFA1B-SIGNATURE-SIGNER-COUNT-001", kPdfA2And3, C::Conformance, S::StreamSafety,
     "A PKCS#7 signature holds exactly one signer", check_signature_signer_count},
    {"PDFA1B-INLINE-IMAGE-FILTER-001", kPdfA2And3, C::Conformance, S::Content,
     "Inline images use only the ASCIIHex, ASCII85, CCITTFax, DCT, Flate and RunLength filters",
     check_inline_image_filter},
    {"PDFA1B-XREF-STREAM-001", kPdfA1, C::Conformance, S::StreamSafety, "The file has no cross-reference streams",
     check_xref_stream},
    {"PDFA1B-HEX-STRING-LENGTH-001", kPdfA1To3, C::Conformance, S::StreamSafety,
     "Hexadecimal strings hold an even number of digits", check_hex_string_length},
    {"PDFA1B-HEX-STRING-CHARACTERS-001", kPdfA1To3, C::Conformance, S::StreamSafety,
     "Hexadecimal strings hold only hexadecimal digits and white space", check_hex_string_characters},
    {"PDFA1B-XREF-SUBSECTION-SPACING-001", kPdfA1, C::Conformance, S::StreamSafety,
     "Cross-reference subsection headers separate their two numbers with one space", check_xref_subsection_spacing},
    {"PDFA1B-XREF-EOL-001", kPdfA1To3, C::Conformance, S::StreamSafety,
     "The xref keyword is followed by exactly one EOL marker", check_xref_eol},
    {"PDFA1B-INDIRECT-OBJECT-SYNTAX-001", kPdfA1To3, C::Conformance, S::StreamSafety,
     "An object header separates its number, generation and obj by single spaces; endobj has an EOL on each side",
     check_indirect_object_syntax},
    {"PDFA1B-STREAM-LENGTH-001", kPdfA1To3, C::Conformance, S::StreamSafety,
     "A stream's Length equals the bytes between the EOL after stream and the EOL before endstream",
     check_stream_length},
    {"PDFA1B-STREAM-EOL-001", kPdfA1To3, C::Conformance, S::StreamSafety,
     "The stream keyword is followed by CR LF or LF, and endstream is preceded by an EOL marker", check_stream_eol},
    {"PDFUA1-HEADER-001", kPdfUa1, C::Conformance, S::Document, "The file header is %PDF-1.n with n from 0 to 7",
     check_pdfua_header},
    {"PDFUA1-ENCRYPTION-P-001", kPdfUa1, C::Conformance, S::Document,
     "An encrypted document's P entry permits extracting content for accessibility (bit 10)",
     check_pdfua_encryption_permissions},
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
  // Counts only rows with an identifier. A group row adds nothing here, even though its check
  // pushes identifiers of its own.
  size_t count = 0;
  // Indexed by the InspectionStage value. An entry turns true once any row of the profile, group
  // rows included, sits at that stage.
  std::array<bool, kInspectionStageCount> stages{};
};

// The per-profile arrays below are indexed by position in kAllProfiles.
constexpr size_t kProfileCount = std::size(kAllProfiles);

// Evaluated at compile time. For every row, each profile in the row's set gets the row's stage
// marked and, for a named row, its count raised by one. E.g. PDFA1B-LINEARIZED-TRAILER-ID-001
// (kPdfA1, Document) adds one rule to each profile in kPdfA1 and marks Document for them. The
// pdfa_xmp_schema_rules row marks XmpSchemas for kPdfA1To3 without counting anything.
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

// Fixed at compile time, so rule_count and has_rules_at never walk the table.
constexpr std::array<ProfileRules, kProfileCount> kProfileRules = derive_profile_rules();

// Indexes by the enumerator's value, so each profile's value must equal its position in
// kAllProfiles.
const ProfileRules& rules_of(ValidationProfile profile) { return kProfileRules[static_cast<size_t>(profile)]; }

void run_row(const RuleRow& row, const RuleInputs& inputs, ValidationFailures& failures) {
  // A fresh sink per row, all writing into the caller's failures, so rows accumulate into one
  // list.
  RuleSink sink(row.id, row.category, failures);
  row.check(inputs, sink);
}

}  // namespace

// A view of the static table, valid for the whole program run.
std::span<const RuleRow> rule_registry() { return kRules; }

std::string reported_rule_id(std::string_view id, ValidationProfile profile) {
  // Only PDF/A-2 and PDF/A-3 profiles are rewritten here; every other profile prints the
  // identifier as written.
  if (!is_pdfa_2_or_3(profile)) return std::string(id);
  if (id.starts_with("PDFA1B-") || id.starts_with("PDFA1A-")) {
    std::string code(as_str(profile));
    // ASCII-only uppercasing, independent of the locale.
    for (char& c : code) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    // substr(7) drops the seven characters of PDFA1B- or PDFA1A-. For a profile whose as_str is
    // 3u, PDFA1B-HEADER-001 becomes PDFA3U-HEADER-001.
    return "PDFA" + code + "-" + std::string(id.substr(7));
  }
  // Identifiers of other families, such as PDFUA1-, keep their spelling even for PDF/A-2 and
  // PDF/A-3.
  return std::string(id);
}

// Named rows only; group rows do not add to this count.
size_t rule_count(ValidationProfile profile) { return rules_of(profile).count; }

// Also true for a stage reached only by group rows. A lazy answer therefore evaluates at every
// stage that any check of the profile reads.
bool has_rules_at(ValidationProfile profile, InspectionStage stage) {
  return rules_of(profile).stages[static_cast<size_t>(stage)];
}

// Rows of other profiles are skipped, and so are rows of other stages when a stage is given. With
// first_failure_only, the list is tested after each row that ran. A failure already present on
// entry therefore stops the walk after the first matching row. A group row may add several
// failures before the stop.
void run_rule_checks(const RuleInputs& inputs, std::optional<InspectionStage> stage, bool first_failure_only,
                     ValidationFailures& failures) {
  for (const RuleRow& row : kRules) {
    if (!row.profiles.contains(inputs.profile)) continue;
    if (stage && row.stage != *stage) continue;
    run_row(row, inputs, failures);
    if (first_failure_only && !failures.is_empty()) return;
  }
}

// Matches the identifier as written, not as reported, so a PDFA2B- prefix finds nothing and
// PDFA1B- must be passed. Group rows have empty identifiers, so they run only for an empty prefix,
// which then runs every row of the profile.
ValidationFailures run_rule_checks_matching(const RuleInputs& inputs, std::string_view id_prefix) {
  // A fresh list per call; nothing carries over between calls.
  ValidationFailures failures;
  for (const RuleRow& row : kRules) {
    if (!row.profiles.contains(inputs.profile) || !row.id.starts_with(id_prefix)) continue;
    run_row(row, inputs, failures);
  }
  return failures;
}

}  // namespace lorvex
