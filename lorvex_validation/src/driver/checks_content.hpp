// The checks of the colour, xobjects, graphics state and content tagging rules. Each check
// reads the summary and pushes the failures of its rule; the rule registry
// holds the rows that call them.
#pragma once

#include "driver/rule_registry.hpp"

namespace lorvex {

// Output intents.
void check_output_intent_profiles(const RuleInputs& in, RuleSink& out);
// Every check declared here shares this signature: the inputs arrive by const reference, so a
// check only reads them, and its failures leave only through the sink, which lets any registry row
// point at any of these functions.
void check_output_intent_identity(const RuleInputs& in, RuleSink& out);
void check_output_intent_profile_ref(const RuleInputs& in, RuleSink& out);
void check_icc_cmyk_output_profile(const RuleInputs& in, RuleSink& out);

// ICC profiles, DeviceN and Separation spaces, device colour.
void check_icc_profiles(const RuleInputs& in, RuleSink& out);
void check_icc_components(const RuleInputs& in, RuleSink& out);
void check_devicen_components(const RuleInputs& in, RuleSink& out);
void check_devicen_colorants(const RuleInputs& in, RuleSink& out);
void check_separation_consistency(const RuleInputs& in, RuleSink& out);
void check_device_rgb(const RuleInputs& in, RuleSink& out);
void check_device_cmyk(const RuleInputs& in, RuleSink& out);
void check_device_gray(const RuleInputs& in, RuleSink& out);

// XObjects and JPEG2000 images.
void check_xobject_opi(const RuleInputs& in, RuleSink& out);
// Declared apart from check_postscript_xobject below, so the two can back different registry rows,
// and changing one leaves the other's row untouched.
void check_form_postscript(const RuleInputs& in, RuleSink& out);
void check_image_alternates(const RuleInputs& in, RuleSink& out);
void check_image_interpolate(const RuleInputs& in, RuleSink& out);
void check_image_bits_per_component(const RuleInputs& in, RuleSink& out);
void check_image_mask_bits_per_component(const RuleInputs& in, RuleSink& out);
// This is not the same function as check_pdfua_form_reference, which is grouped with the PDF/UA-1
// tagging checks, so a row bound to one does not reach the other.
void check_form_reference(const RuleInputs& in, RuleSink& out);
void check_postscript_xobject(const RuleInputs& in, RuleSink& out);
void check_jpeg2000_channels(const RuleInputs& in, RuleSink& out);
void check_jpeg2000_color_specifications(const RuleInputs& in, RuleSink& out);
void check_jpeg2000_color_method(const RuleInputs& in, RuleSink& out);
void check_jpeg2000_color_space(const RuleInputs& in, RuleSink& out);
void check_jpeg2000_bit_depth(const RuleInputs& in, RuleSink& out);

// Graphics state, transparency and content operators.
void check_transfer_functions(const RuleInputs& in, RuleSink& out);
// A second transfer-function check with its own name; each registry row links to one function, so
// removing or renaming either breaks the rows that call it.
void check_transfer_functions_2(const RuleInputs& in, RuleSink& out);
void check_rendering_intents(const RuleInputs& in, RuleSink& out);
void check_extgstate_soft_masks(const RuleInputs& in, RuleSink& out);
void check_xobject_soft_masks(const RuleInputs& in, RuleSink& out);
void check_transparency_groups(const RuleInputs& in, RuleSink& out);
void check_blend_modes(const RuleInputs& in, RuleSink& out);
void check_stroke_alpha(const RuleInputs& in, RuleSink& out);
void check_fill_alpha(const RuleInputs& in, RuleSink& out);
void check_transparency_group_color_space(const RuleInputs& in, RuleSink& out);
void check_extgstate_htp(const RuleInputs& in, RuleSink& out);
void check_halftone_types(const RuleInputs& in, RuleSink& out);
void check_halftone_names(const RuleInputs& in, RuleSink& out);
void check_icc_cmyk_overprint(const RuleInputs& in, RuleSink& out);
void check_inherited_resources(const RuleInputs& in, RuleSink& out);
// A separate entry point beside check_inherited_resources, so each of the two resource checks can
// be bound to its own registry row.
void check_undefined_resources(const RuleInputs& in, RuleSink& out);
void check_halftone_transfer_functions(const RuleInputs& in, RuleSink& out);
void check_undefined_operators(const RuleInputs& in, RuleSink& out);
void check_inline_image_lzw(const RuleInputs& in, RuleSink& out);

// Content tagging (PDF/UA-1).
void check_artifacts_inside_tagged_content(const RuleInputs& in, RuleSink& out);
// Paired with check_artifacts_inside_tagged_content above, but it is a separate function, so one
// rule's row can run without the other.
void check_tagged_content_inside_artifacts(const RuleInputs& in, RuleSink& out);
void check_untagged_content(const RuleInputs& in, RuleSink& out);
void check_form_structure(const RuleInputs& in, RuleSink& out);
// Last of the PDF/UA-1 tagging checks; a check added to this group needs a matching definition and
// a registry row that calls it.
void check_pdfua_form_reference(const RuleInputs& in, RuleSink& out);

}  // namespace lorvex
