#include "driver/checks_fonts.hpp"

#include "fonts/rendered_glyphs.hpp"
#include "fonts/unicode_mapping.hpp"

namespace lorvex {

void pdfa_name_encoding_rules(const RuleInputs& in, RuleSink& out) {
  validate_name_encodings(in.summary.unicode_names,
                          in.summary.document_features.structure_tree.invalid_unicode_structure_types,
                          out.raw_failures());
}
void pdfa_font_dictionary_rules(const RuleInputs& in, RuleSink& out) {
  validate_font_dictionaries(in.profile, in.summary.font_embedding, in.summary.content, out.raw_failures());
}
void pdfa_unicode_mapping_rules(const RuleInputs& in, RuleSink& out) {
  validate_unicode_mappings(in.profile, in.summary.font_embedding, out.raw_failures());
  validate_notdef_glyphs(in.profile, in.summary.font_embedding, out.raw_failures());
}
void pdfa_font_embedding_rules(const RuleInputs& in, RuleSink& out) {
  validate_font_embedding(in.summary.font_embedding, out.raw_failures());
}
void pdfua_font_rules(const RuleInputs& in, RuleSink& out) {
  validate_pdfua_fonts(in.summary.font_embedding, out.raw_failures());
}

}  // namespace lorvex
