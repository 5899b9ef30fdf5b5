#include "driver/checks_fonts.hpp"

namespace lorvex {

namespace {

const FontEmbeddingSummary& fonts(const RuleInputs& in) { return in.summary.font_embedding; }

}  // namespace

void check_unicode_names(const RuleInputs& in, RuleSink& out) {
  FindingList names = in.summary.unicode_names.non_utf8_names;
  names.extend(in.summary.document_features.structure_tree.invalid_unicode_structure_types);
  out.aggregate(names);
}

void check_font_types(const RuleInputs& in, RuleSink& out) { out.aggregate(fonts(in).invalid_types); }
void check_font_subtypes(const RuleInputs& in, RuleSink& out) { out.aggregate(fonts(in).invalid_subtypes); }
void check_font_base_fonts(const RuleInputs& in, RuleSink& out) { out.aggregate(fonts(in).invalid_base_fonts); }
void check_font_first_chars(const RuleInputs& in, RuleSink& out) { out.aggregate(fonts(in).invalid_first_chars); }
void check_font_last_chars(const RuleInputs& in, RuleSink& out) { out.aggregate(fonts(in).invalid_last_chars); }
void check_font_widths(const RuleInputs& in, RuleSink& out) { out.aggregate(fonts(in).invalid_widths); }

// PDF/A-1 admits only the CFF subtypes; later parts OpenType too.
void check_font_file_subtypes(const RuleInputs& in, RuleSink& out) {
  const FontEmbeddingSummary& s = fonts(in);
  out.aggregate(is_pdfa_1(in.profile) ? s.font_files_outside_cff : s.font_files_outside_cff_and_opentype);
}

// The PDF/A failure names every font in its message; the PDF/UA failure
// is the first font's description.
void check_font_embedding(const RuleInputs& in, RuleSink& out) {
  const FindingList& missing = fonts(in).fonts_without_program;
  if (is_pdfua(in.profile) || missing.empty()) {
    out.aggregate(missing);
    return;
  }
  out.fail("font program is not embedded for " + missing.front_description(),
           missing.uniform() ? missing.front_object_id() : std::nullopt, missing.size());
}

// PDF/A-1 compares Registry and Ordering; the other profiles the Supplement
// too.
void check_type0_cid_system_info(const RuleInputs& in, RuleSink& out) {
  const FontEmbeddingSummary& s = fonts(in);
  out.aggregate(is_pdfa_1(in.profile) ? s.type0_registry_ordering_mismatches : s.type0_system_info_mismatches);
}

// PDF/A-1 judges only the composite fonts used visibly.
void check_cid_to_gid_maps(const RuleInputs& in, RuleSink& out) {
  const FontEmbeddingSummary& s = fonts(in);
  out.aggregate(is_pdfa_1(in.profile) ? s.visible_invalid_cid_to_gid_maps : s.invalid_cid_to_gid_maps);
}

// PDF/A-1 fails a composite font that names a predefined CMap other than
// the identities; the other profiles one whose CMap is missing or a name
// outside the predefined set.
void check_cmap_embedding(const RuleInputs& in, RuleSink& out) {
  const FontEmbeddingSummary& s = fonts(in);
  out.aggregate(is_pdfa_1(in.profile) ? s.unembedded_predefined_cmaps : s.unembedded_cmaps);
}

void check_cmap_wmodes(const RuleInputs& in, RuleSink& out) { out.aggregate(fonts(in).invalid_cmap_wmodes); }
void check_cmap_cid_ranges(const RuleInputs& in, RuleSink& out) { out.aggregate(fonts(in).invalid_cmap_cids); }
void check_cmap_references(const RuleInputs& in, RuleSink& out) { out.aggregate(fonts(in).invalid_cmap_references); }
void check_cmap_maximum_cids(const RuleInputs& in, RuleSink& out) { out.aggregate(fonts(in).oversized_cmap_cids); }

// PDF/A-1: a subset needs a /CharSet naming the glyphs it shows; PDF/A-2
// and PDF/A-3: a /CharSet names every glyph of the program; PDF/UA-1: a
// subset's /CharSet names exactly the glyphs of the program.
void check_type1_charsets(const RuleInputs& in, RuleSink& out) {
  const FontEmbeddingSummary& s = fonts(in);
  if (is_pdfua(in.profile)) {
    out.aggregate(s.charsets_differing_from_program);
  } else if (is_pdfa_1(in.profile)) {
    FindingList charsets = s.type1_subsets_without_charset;
    charsets.extend(s.charsets_missing_shown_glyphs);
    out.aggregate(charsets);
  } else {
    out.aggregate(s.charsets_missing_program_glyphs);
  }
}

// PDF/A judges the composite fonts used visibly, and PDF/A-1 a subset
// without a /CIDSet as a second failure; PDF/UA-1 judges every composite
// font.
void check_cid_subset_cidsets(const RuleInputs& in, RuleSink& out) {
  const FontEmbeddingSummary& s = fonts(in);
  if (is_pdfua(in.profile)) {
    out.aggregate(s.incomplete_cidsets);
    return;
  }
  out.aggregate(s.incomplete_cidsets_of_visible_fonts);
  if (is_pdfa_1(in.profile)) out.aggregate(s.missing_cid_subset_cidsets);
}

void check_truetype_nonsymbolic_encodings(const RuleInputs& in, RuleSink& out) {
  const FontEmbeddingSummary& s = fonts(in);
  if (is_pdfua(in.profile))
    out.aggregate(s.nonsymbolic_truetype_encodings_outside_glyph_list);
  else if (is_pdfa_1(in.profile))
    out.aggregate(s.nonsymbolic_truetype_modified_encodings);
  else
    out.aggregate(s.nonsymbolic_truetype_encodings_without_unicode);
}

// The PDF 2.0 profiles name the subtables: (3,1) or (1,0).
void check_truetype_nonsymbolic_cmaps(const RuleInputs& in, RuleSink& out) {
  const FontEmbeddingSummary& s = fonts(in);
  out.aggregate(is_pdf_2_profile(in.profile) ? s.nonsymbolic_truetype_without_unicode_or_roman_cmap
                                             : s.invalid_nonsymbolic_truetype_cmaps);
}

void check_truetype_symbolic_encodings(const RuleInputs& in, RuleSink& out) {
  out.aggregate(fonts(in).invalid_symbolic_truetype_encodings);
}

// Outside PDF/A-1 a (3,0) subtable makes any number of subtables right;
// the PDF 2.0 profiles ask for a (3,0) or (1,0) subtable, whatever the count.
void check_truetype_symbolic_cmaps(const RuleInputs& in, RuleSink& out) {
  const FontEmbeddingSummary& s = fonts(in);
  if (is_pdf_2_profile(in.profile)) {
    out.aggregate(s.symbolic_truetype_without_symbol_or_roman_cmap);
    return;
  }
  out.aggregate(is_pdfa_1(in.profile) ? s.symbolic_truetype_cmap_counts
                                      : s.symbolic_truetype_cmap_counts_without_symbol_cmap);
}

void check_truetype_glyph_presence(const RuleInputs& in, RuleSink& out) {
  out.aggregate(fonts(in).missing_truetype_glyphs);
}
void check_type1_glyph_presence(const RuleInputs& in, RuleSink& out) { out.aggregate(fonts(in).missing_type1_glyphs); }
void check_glyph_presence(const RuleInputs& in, RuleSink& out) { out.aggregate(fonts(in).missing_glyphs); }
void check_glyph_widths(const RuleInputs& in, RuleSink& out) { out.aggregate(fonts(in).inconsistent_truetype_widths); }

void check_notdef_glyphs(const RuleInputs& in, RuleSink& out) {
  const FontEmbeddingSummary& s = fonts(in);
  out.aggregate(is_pdfua(in.profile) ? s.notdef_codes_shown : s.notdef_glyphs);
}

void check_graphics_state_nesting(const RuleInputs& in, RuleSink& out) {
  out.aggregate(in.summary.content.excessive_graphics_state_nesting);
}

// PDF/A-2 and PDF/A-3 let a Type3 font whose shown glyphs all have Adobe
// glyph names go without a ToUnicode CMap.
void check_unicode_mappings(const RuleInputs& in, RuleSink& out) {
  const FontEmbeddingSummary& s = fonts(in);
  out.aggregate(is_pdfa_2_or_3(in.profile) ? s.invalid_unicode_mappings_except_named_type3
                                           : s.invalid_unicode_mappings);
}

// PDF/UA-1 judges the values of text shown invisibly too.
void check_unicode_values(const RuleInputs& in, RuleSink& out) {
  const FontEmbeddingSummary& s = fonts(in);
  FindingList values = s.reserved_unicode_values;
  if (is_pdfua(in.profile)) values.extend(s.reserved_unicode_values_of_hidden_text);
  out.aggregate(values);
}

void check_unicode_private_use(const RuleInputs& in, RuleSink& out) {
  out.aggregate(fonts(in).unicode_pua_without_actual_text);
}

}  // namespace lorvex
