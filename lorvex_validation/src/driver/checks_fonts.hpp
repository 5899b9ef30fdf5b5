// The checks of the fonts, unicode mapping and name encodings rules. Each check
// reads the summary and pushes the failures of its rule; the rule registry
// holds the rows that call them. A check that serves the PDF/A and the PDF/UA
// row of one rule picks the profile's class of findings itself.
#pragma once

#include "driver/rule_registry.hpp"

namespace lorvex {

// Names in resources and structure types.
void check_unicode_names(const RuleInputs& in, RuleSink& out);

// Font dictionaries and embedded programs.
void check_font_types(const RuleInputs& in, RuleSink& out);
void check_font_subtypes(const RuleInputs& in, RuleSink& out);
void check_font_base_fonts(const RuleInputs& in, RuleSink& out);
void check_font_first_chars(const RuleInputs& in, RuleSink& out);
void check_font_last_chars(const RuleInputs& in, RuleSink& out);
void check_font_widths(const RuleInputs& in, RuleSink& out);
void check_font_file_subtypes(const RuleInputs& in, RuleSink& out);
void check_font_embedding(const RuleInputs& in, RuleSink& out);
void check_type0_cid_system_info(const RuleInputs& in, RuleSink& out);
void check_cid_to_gid_maps(const RuleInputs& in, RuleSink& out);

// CMaps.
void check_cmap_embedding(const RuleInputs& in, RuleSink& out);
void check_cmap_wmodes(const RuleInputs& in, RuleSink& out);
void check_cmap_cid_ranges(const RuleInputs& in, RuleSink& out);
void check_cmap_references(const RuleInputs& in, RuleSink& out);
void check_cmap_maximum_cids(const RuleInputs& in, RuleSink& out);

// Subset descriptions.
void check_type1_charsets(const RuleInputs& in, RuleSink& out);
void check_cid_subset_cidsets(const RuleInputs& in, RuleSink& out);

// TrueType encodings and cmaps.
void check_truetype_nonsymbolic_encodings(const RuleInputs& in, RuleSink& out);
void check_truetype_nonsymbolic_cmaps(const RuleInputs& in, RuleSink& out);
void check_truetype_symbolic_encodings(const RuleInputs& in, RuleSink& out);
void check_truetype_symbolic_cmaps(const RuleInputs& in, RuleSink& out);

// Shown glyphs.
void check_truetype_glyph_presence(const RuleInputs& in, RuleSink& out);
void check_type1_glyph_presence(const RuleInputs& in, RuleSink& out);
void check_glyph_presence(const RuleInputs& in, RuleSink& out);
void check_glyph_widths(const RuleInputs& in, RuleSink& out);
void check_notdef_glyphs(const RuleInputs& in, RuleSink& out);
void check_graphics_state_nesting(const RuleInputs& in, RuleSink& out);

// Unicode mapping.
void check_unicode_mappings(const RuleInputs& in, RuleSink& out);
void check_unicode_values(const RuleInputs& in, RuleSink& out);
void check_unicode_private_use(const RuleInputs& in, RuleSink& out);

}  // namespace lorvex
