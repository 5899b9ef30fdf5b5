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
    {"PDFA1B-UNICODE-NAME-001", kPdfA2And3, C::Conformance, S::UnicodeNames,
     "Font /BaseFont names, colourant names of the pages' resources and structure types are valid UTF-8",
     check_unicode_names},
    {"PDFA1B-FONT-TYPE-001", kPdfA1To3, C::Conformance, S::Fonts, "Every used font dictionary has /Type /Font",
     check_font_types},
    {"PDFA1B-FONT-BASEFONT-001", kPdfA1To3, C::Conformance, S::Fonts,
     "Every used font other than Type3 has a /BaseFont name", check_font_base_fonts},
    {"PDFA1B-FONT-FIRSTCHAR-001", kPdfA1To3, C::Conformance, S::Fonts,
     "Simple fonts other than the standard 14 have an integer /FirstChar", check_font_first_chars},
    {"PDFA1B-FONT-LASTCHAR-001", kPdfA1To3, C::Conformance, S::Fonts,
     "Simple fonts other than the standard 14 have an integer /LastChar", check_font_last_chars},
    {"PDFA1B-FONT-WIDTHS-001", kPdfA1To3, C::Conformance, S::Fonts,
     "Simple fonts other than the standard 14 have a /Widths array of /LastChar - /FirstChar + 1 entries",
     check_font_widths},
    {"PDFA1B-FONT-FILE-SUBTYPE-001", kPdfA1To3, C::Conformance, S::Fonts,
     "An embedded font file with a /Subtype is Type1C or CIDFontType0C (or, after PDF/A-1, OpenType)",
     check_font_file_subtypes},
    {"PDFA1B-TYPE0-CID-SYSTEM-INFO-001", kPdfA1To3, C::Conformance, S::Fonts,
     "The CIDSystemInfo of a composite font's CIDFont and CMap agree in Registry and Ordering (after PDF/A-1, "
     "with a CMap Supplement not lower)",
     check_type0_cid_system_info},
    {"PDFA1B-CIDTOGIDMAP-001", kPdfA1To3, C::Conformance, S::Fonts,
     "An embedded Type 2 CIDFont has a /CIDToGIDMap of /Identity or a stream", check_cid_to_gid_maps},
    {"PDFA1B-CMAP-EMBEDDING-001", kPdfA1To3, C::Conformance, S::Fonts,
     "A composite font's CMap other than Identity-H and Identity-V is embedded (after PDF/A-1, unless predefined)",
     check_cmap_embedding},
    {"PDFA1B-CMAP-WMODE-001", kPdfA1To3, C::Conformance, S::Fonts,
     "An embedded CMap's /WMode agrees with the WMode of its text", check_cmap_wmodes},
    {"PDFA1B-CMAP-CID-RANGE-001", kPdfA1To3, C::Conformance, S::Fonts,
     "The embedded CMap of a used composite font has no CID above 65,535", check_cmap_cid_ranges},
    {"PDFA1B-CMAP-REFERENCE-001", kPdfA2And3, C::Conformance, S::Fonts,
     "An embedded CMap refers to no CMap other than the predefined ones", check_cmap_references},
    {"PDFA1B-CMAP-MAX-CID-001", kPdfA1To3, C::Conformance, S::Fonts,
     "No embedded CMap of the file, used or not, has a CID above 65,535", check_cmap_maximum_cids},
    {"PDFA1B-TYPE1-SUBSET-CHARSET-001", kPdfA1To3, C::Conformance, S::Fonts,
     "A Type1 subset's /CharSet names the glyphs it shows (after PDF/A-1, a /CharSet names every glyph of the "
     "program)",
     check_type1_charsets},
    {"PDFA1B-CID-SUBSET-CIDSET-001", kPdfA1To3, C::Conformance, S::Fonts,
     "A /CIDSet lists every CID of the embedded program (in PDF/A-1 a CIDFont subset has one)",
     check_cid_subset_cidsets},
    {"PDFA1B-TRUETYPE-NONSYMBOLIC-ENCODING-001", kPdfA1To3, C::Conformance, S::Fonts,
     "A non-symbolic TrueType font uses MacRomanEncoding or WinAnsiEncoding (after PDF/A-1, differences of Adobe "
     "glyph names with a (3,1) cmap)",
     check_truetype_nonsymbolic_encodings},
    {"PDFA1B-TRUETYPE-SYMBOLIC-ENCODING-001", kPdfA1To3, C::Conformance, S::Fonts,
     "A symbolic TrueType font has no /Encoding", check_truetype_symbolic_encodings},
    {"PDFA1B-TRUETYPE-SYMBOLIC-CMAP-001", kPdfA1To3, C::Conformance, S::Fonts,
     "A symbolic TrueType program has exactly one cmap subtable (after PDF/A-1, or a (3,0) subtable)",
     check_truetype_symbolic_cmaps},
    {"PDFA1B-TRUETYPE-GLYPH-PRESENCE-001", kPdfA1To3, C::Conformance, S::Fonts,
     "Every code shown with an embedded TrueType or CID font selects a glyph of its program",
     check_truetype_glyph_presence},
    {"PDFA1B-TYPE1-GLYPH-PRESENCE-001", kPdfA1To3, C::Conformance, S::Fonts,
     "Every byte shown with an embedded Type1 or Type3 font selects a glyph of its program or /CharProcs",
     check_type1_glyph_presence},
    {"PDFA1B-TRUETYPE-GLYPH-WIDTH-001", kPdfA1To3, C::Conformance, S::Fonts,
     "Shown glyphs are as wide in the embedded program as /Widths, /W or /DW say", check_glyph_widths},
    {"PDFA1B-GRAPHICS-STATE-NESTING-001", kPdfA1To3, C::Conformance, S::Content,
     "Content nests q operators no deeper than 28 levels", check_graphics_state_nesting},
    {"PDFA1B-TRUETYPE-NONSYMBOLIC-CMAP-001", kPdfA2And3, C::Conformance, S::Fonts,
     "An embedded non-symbolic TrueType program has cmap subtables, not a lone (3,0) one",
     check_truetype_nonsymbolic_cmaps},
    {"PDFA1A-UNICODE-MAPPING-001", kLevelAOrU, C::Conformance, S::Fonts,
     "Every code a font shows visibly maps to Unicode, by its ToUnicode CMap or a known encoding",
     check_unicode_mappings},
    {"PDFA1B-UNICODE-VALUE-001", kLevelAOrU - kPdfA1, C::Conformance, S::Fonts,
     "No shown code maps to U+0000, U+FEFF or U+FFFE", check_unicode_values},
    {"PDFA1A-UNICODE-PUA-ACTUALTEXT-001", kLevelA - kPdfA1, C::Conformance, S::Fonts,
     "Text that maps into a Unicode private use area lies under /ActualText", check_unicode_private_use},
    {"PDFA1B-NOTDEF-GLYPH-001", kPdfA2And3, C::Conformance, S::Fonts, "No shown code selects the .notdef glyph",
     check_notdef_glyphs},
    {"PDFA1B-FONT-EMBEDDING-001", kPdfA1To3, C::Conformance, S::Fonts,
     "Every font other than Type0 and Type3 used visibly has an embedded program", check_font_embedding},
    {"PDFUA1-TYPE0-CID-SYSTEM-INFO-001", kPdfUa1, C::Conformance, S::Fonts,
     "The CIDSystemInfo of a composite font's CIDFont and CMap agree, with a CMap Supplement not lower",
     check_type0_cid_system_info},
    {"PDFUA1-FONT-EMBEDDING-001", kPdfUa1, C::Conformance, S::Fonts,
     "Every font other than Type0 and Type3 used visibly has an embedded program", check_font_embedding},
    {"PDFUA1-FONT-TYPE1-CHARSET-001", kPdfUa1, C::Conformance, S::Fonts,
     "A Type1 subset's /CharSet names exactly the glyphs of its embedded program", check_type1_charsets},
    {"PDFUA1-CID-SUBSET-CIDSET-001", kPdfUa1, C::Conformance, S::Fonts,
     "A /CIDSet lists every CID of the embedded program", check_cid_subset_cidsets},
    {"PDFUA1-FONT-GLYPH-PRESENCE-001", kPdfUa1, C::Conformance, S::Fonts,
     "Every code shown with an embedded font selects a glyph of its program", check_glyph_presence},
    {"PDFUA1-FONT-GLYPH-WIDTH-001", kPdfUa1, C::Conformance, S::Fonts,
     "Shown glyphs are as wide in the embedded program as /Widths, /W or /DW say", check_glyph_widths},
    {"PDFUA1-TRUETYPE-NONSYMBOLIC-CMAP-001", kPdfUa1, C::Conformance, S::Fonts,
     "An embedded non-symbolic TrueType program has cmap subtables, not a lone (3,0) one",
     check_truetype_nonsymbolic_cmaps},
    {"PDFUA1-TRUETYPE-NONSYMBOLIC-ENCODING-001", kPdfUa1, C::Conformance, S::Fonts,
     "A non-symbolic TrueType font uses MacRomanEncoding or WinAnsiEncoding, with differences of Adobe glyph names "
     "only",
     check_truetype_nonsymbolic_encodings},
    {"PDFUA1-TRUETYPE-SYMBOLIC-ENCODING-001", kPdfUa1, C::Conformance, S::Fonts,
     "A symbolic TrueType font has no /Encoding", check_truetype_symbolic_encodings},
    {"PDFUA1-TRUETYPE-SYMBOLIC-CMAP-001", kPdfUa1, C::Conformance, S::Fonts,
     "A symbolic TrueType program has exactly one cmap subtable or a (3,0) subtable", check_truetype_symbolic_cmaps},
    {"PDFUA1-FONT-UNICODE-MAPPING-001", kPdfUa1, C::Conformance, S::Fonts,
     "Every code a font shows visibly maps to Unicode, by its ToUnicode CMap or a known encoding",
     check_unicode_mappings},
    {"PDFUA1-FONT-UNICODE-VALUE-001", kPdfUa1, C::Conformance, S::Fonts,
     "No shown code, visible or not, maps to U+0000, U+FEFF or U+FFFE", check_unicode_values},
    {"PDFUA1-NOTDEF-GLYPH-001", kPdfUa1, C::Conformance, S::Fonts, "No shown code selects the .notdef glyph",
     check_notdef_glyphs},
    {"PDFUA1-CIDTOGIDMAP-001", kPdfUa1, C::Conformance, S::Fonts,
     "An embedded Type 2 CIDFont has a /CIDToGIDMap of /Identity or a stream", check_cid_to_gid_maps},
    {"PDFUA1-CMAP-EMBEDDING-001", kPdfUa1, C::Conformance, S::Fonts,
     "A composite font's CMap is Identity-H, Identity-V, predefined or embedded", check_cmap_embedding},
    {"PDFUA1-CMAP-WMODE-001", kPdfUa1, C::Conformance, S::Fonts,
     "An embedded CMap's /WMode agrees with the WMode of its text", check_cmap_wmodes},
    {"PDFUA1-CMAP-REFERENCE-001", kPdfUa1, C::Conformance, S::Fonts,
     "An embedded CMap refers to no CMap other than the predefined ones", check_cmap_references},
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
