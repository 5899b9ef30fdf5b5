/*
 * Rule checks for output intents, ICC and DeviceN colour, device colour spaces, XObjects and
 * JPEG2000 images, graphics state, content operators and content tagging. Each check reads facts
 * already gathered in RuleInputs (document facts and the inspectors' summary) and reports through
 * a RuleSink. Most aggregate a prepared FindingList into one failure; a few build their own
 * messages. Many checks branch on profile: PDF/A-1 is stricter than PDF/A-2 and PDF/A-3. PDF/A-4
 * reads each page's output intents and judges each use of a device colour space.
 */
#include "driver/checks_content.hpp"

#include <set>
#include <string>
#include <vector>

namespace lorvex {

namespace {

// Gives "<prefix> has class …, colour space …, and version M.m", with class and space debug-quoted
// so odd bytes stay visible.
std::string header_text(std::string_view prefix, const IccHeader& h) {
  return std::string(prefix) + " has class " + debug_quoted(h.device_class) + ", colour space " +
         debug_quoted(h.color_space) + ", and version " + std::to_string(h.version_major) + "." +
         std::to_string(h.version_minor);
}

std::string id_text(PdfObjectId id) { return std::to_string(id.object_number) + " " + std::to_string(id.generation); }

// Writes Some("…") or None, so a missing output colour space reads differently from an empty one.
std::string optional_signature(const std::optional<std::string>& space) {
  return space ? "Some(" + debug_quoted(*space) + ")" : "None";
}

std::optional<std::string> output_color_space(const RuleInputs& in) {
  return pdfa_output_color_space(in.document.output_intents_summary);
}

// The output-intent arrays PDF/A-4 reads: the catalog's, then each page's
// own, with the object a finding about the array names.
std::vector<std::pair<const OutputIntentsSummary*, std::optional<PdfObjectId>>> output_intent_arrays(
    const RuleInputs& in) {
  std::vector<std::pair<const OutputIntentsSummary*, std::optional<PdfObjectId>>> arrays;
  // The catalog's array always comes first and findings about it name the catalog. Page arrays are
  // added only for PDF/A-4, each named by the page's first_page_id.
  arrays.emplace_back(&in.document.output_intents_summary, in.document.catalog_reference);
  if (is_pdfa_4(in.profile))
    for (const PageOutputIntents& page : in.document.page_output_intents)
      arrays.emplace_back(&page.intents, page.first_page_id);
  return arrays;
}

std::optional<std::string> page_output_color_space(const RuleInputs& in, uint32_t page) {
  return pdfa_output_color_space_of_page(in.document, page);
}

const char* device_name(DeviceColorSpace space) {
  return space == DeviceColorSpace::Gray ? "DeviceGray" : space == DeviceColorSpace::Rgb ? "DeviceRGB" : "DeviceCMYK";
}

// PDF/A-4 judges each use of a device space: DeviceRGB and DeviceCMYK by
// the output intent of the page or the blending colour space of the
// enclosing group, DeviceGray by any output intent of the page.
void check_device_color_per_use(const RuleInputs& in, RuleSink& out, DeviceColorSpace space) {
  const IccBasedSummary& colour = in.summary.icc_based;
  // ICC colour space signatures are four bytes, so RGB carries a trailing space to compare equal
  // with the output colour space text.
  const std::string wanted = space == DeviceColorSpace::Rgb ? "RGB " : "CMYK";
  const BlendingFamily family = space == DeviceColorSpace::Rgb ? BlendingFamily::Rgb : BlendingFamily::Cmyk;
  FindingList findings;
  for (const DeviceColourUse& use : colour.device_uses) {
    if (use.space != space) continue;
    const std::optional<std::string> output = page_output_color_space(in, use.page);
    // DeviceGray needs only that some output intent applies to the page; its colour space is not
    // compared.
    if (space == DeviceColorSpace::Gray) {
      if (!output)
        findings.push("DeviceGray is selected in " + use.context + ", but no PDF/A output intent applies to its page",
                      std::nullopt);
      continue;
    }
    // use.blending is a 1-based index into blending_families. Both 0 and an index past the list
    // count as no blending space. Blending 2 reads blending_families[1].
    const bool blended = use.blending > 0 && use.blending <= colour.blending_families.size() &&
                         colour.blending_families[use.blending - 1] == family;
    // A use fails only when neither source matches. A missing page output space is nullopt, which
    // never equals the wanted signature.
    if (!blended && output != wanted)
      findings.push(std::string(device_name(space)) + " is selected in " + use.context +
                        ", but neither the blending colour space nor the page's output colour space (" +
                        optional_signature(output) + ") matches it",
                    std::nullopt);
  }
  // Pages that paint in the default DeviceGray have no explicit use, so they are checked
  // separately by page number.
  if (space == DeviceColorSpace::Gray)
    for (uint32_t page : in.summary.content.pages_with_default_gray)
      if (!page_output_color_space(in, page))
        findings.push("page " + std::to_string(page) +
                          " paints in the default DeviceGray, but no PDF/A output intent applies to it",
                      std::nullopt);
  // No location is passed because every finding here has no object; the message is the first
  // finding and the check count is the number of findings.
  out.aggregate(findings);
}

bool is_standard_blend_mode(std::string_view n) {
  // Built once on first call. The names are compared as raw bytes, so a name that differs only in
  // case is not standard.
  static const std::set<std::string_view> kModes = {
      "Normal",    "Compatible", "Multiply",   "Screen",     "Overlay",   "Darken",
      "Lighten",   "ColorDodge", "ColorBurn",  "HardLight",  "SoftLight", "Difference",
      "Exclusion", "Hue",        "Saturation", "Color",      "Luminosity"};
  return kModes.count(n) != 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Output intents.

void check_output_intent_profiles(const RuleInputs& in, RuleSink& out) {
  // This check joins every finding into one message instead of aggregating, so it keeps each
  // finding's own object id.
  struct Finding {
    std::optional<PdfObjectId> id;
    std::string text;
  };
  std::vector<Finding> findings;
  for (const auto& [intents, owner] : output_intent_arrays(in))
  for (const OutputIntentSummary& intent : intents->entries) {
    // Only dictionary-based intents whose profile is a stream are judged; others are left to other
    // rules.
    if (!intent.is_dictionary_based || !intent.dest_output_profile_is_stream) continue;
    if (intent.dest_output_profile_header) {
      const IccHeader& h = *intent.dest_output_profile_header;
      // PDF/A-1 applies its own header rule; every other profile uses the PDF/A-2 rule.
      bool conforms =
          is_pdfa_1(in.profile) ? h.conforms_to_pdfa_1_output_intent() : h.conforms_to_pdfa_2_output_intent();
      if (!conforms) findings.push_back({intent.dest_output_profile_id, header_text("ICC output profile", h)});
    } else if (intent.dest_output_profile_decode_error) {
      findings.push_back({intent.dest_output_profile_id, *intent.dest_output_profile_decode_error});
    } else {
      // With neither a header nor a decode error, the profile was too short to hold the header
      // prefix.
      findings.push_back({intent.dest_output_profile_id,
                          "ICC output profile is shorter than the 20-byte header prefix required by this check"});
    }
  }
  if (findings.empty()) return;
  std::string message;
  for (size_t i = 0; i < findings.size(); ++i) {
    if (i) message += "; ";
    // Findings read "n g: text" or "direct profile: text", joined by "; ".
    message +=
        findings[i].id ? id_text(*findings[i].id) + ": " + findings[i].text : "direct profile: " + findings[i].text;
  }
  // An object is attached only when there is exactly one finding, since a joined message names
  // several.
  out.fail(std::move(message), findings.size() == 1 ? findings[0].id : std::nullopt);
}

// Each array on its own (PDF/A-4 also reads the pages' arrays).
void check_output_intent_identity(const RuleInputs& in, RuleSink& out) {
  // Identity is compared within each array on its own. Intents whose profile has no indirect id
  // are skipped and do not set the first profile.
  for (const auto& [intents, owner] : output_intent_arrays(in)) {
    std::optional<PdfObjectId> first;
    for (const OutputIntentSummary& intent : intents->entries) {
      if (!intent.is_dictionary_based || !intent.dest_output_profile_id) continue;
      if (!first) {
        first = intent.dest_output_profile_id;
        continue;
      }
      // The first mismatch fails the rule, naming the array's owner, and the return stops the
      // search across all arrays, so at most one failure is reported.
      if (*intent.dest_output_profile_id != *first) {
        out.fail("output intents reference different indirect destination profiles: " + id_text(*first) + " and " +
                     id_text(*intent.dest_output_profile_id),
                 owner);
        return;
      }
    }
  }
}

// PDF/A-4 forbids the entry in every output intent, the pages' too.
void check_output_intent_profile_ref(const RuleInputs& in, RuleSink& out) {
  // PDF/A-4 rejects the entry in any intent. It names the intent's own object when known, else the
  // array's owner.
  if (is_pdfa_4(in.profile)) {
    for (const auto& [intents, owner] : output_intent_arrays(in))
      for (const OutputIntentSummary& intent : intents->entries)
        if (intent.dest_output_profile_ref_present) {
          out.fail("an OutputIntent contains the forbidden /DestOutputProfileRef entry",
                   intent.object_id ? intent.object_id : owner);
          return;
        }
    return;
  }
  // Before PDF/A-4 only GTS_PDFX intents in the catalog's array are judged.
  for (const OutputIntentSummary& intent : in.document.output_intents_summary.entries) {
    if (intent.subtype && *intent.subtype == "GTS_PDFX" && intent.dest_output_profile_ref_present) {
      out.fail("a PDF/X OutputIntent contains the forbidden /DestOutputProfileRef entry",
               in.document.catalog_reference);
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// ICC profiles, DeviceN and Separation spaces, device colour.

// PDF/A-1 reads a profile it cannot read as failing; PDF/A-2 and PDF/A-3
// judge only the headers they can read.
void check_icc_profiles(const RuleInputs& in, RuleSink& out) {
  const bool pdfa1 = is_pdfa_1(in.profile);
  FindingList findings;
  for (const IccProfileFacts& profile : in.summary.icc_based.profiles) {
    // A profile without a readable header fails only under PDF/A-1, with the inspector's text for
    // why it was unreadable.
    if (!profile.header) {
      if (pdfa1) findings.push(profile.unreadable, profile.object_id);
      continue;
    }
    const IccHeader& h = *profile.header;
    const bool conforms = pdfa1 ? h.conforms_to_pdfa_1_input_profile() : h.conforms_to_pdfa_2_input_profile();
    if (!conforms) findings.push(header_text("ICCBased profile", h), profile.object_id);
  }
  // "direct profile" prefixes the message only when the first finding names no object.
  out.aggregate(findings, "direct profile");
}

void check_icc_components(const RuleInputs& in, RuleSink& out) {
  out.aggregate(in.summary.icc_based.component_failures, "direct profile");
}

void check_devicen_components(const RuleInputs& in, RuleSink& out) {
  // A 9-component DeviceN space fails under PDF/A-1 but passes under later profiles; it must
  // exceed 32 to fail there.
  const size_t most = is_pdfa_1(in.profile) ? 8 : 32;
  FindingList findings;
  for (const DeviceNComponents& space : in.summary.icc_based.devicen_components)
    if (space.components > most) findings.push(space.finding);
  out.aggregate(findings, "direct DeviceN space");
}

void check_devicen_colorants(const RuleInputs& in, RuleSink& out) {
  out.aggregate(in.summary.icc_based.invalid_devicen_colorants, "direct DeviceN space");
}

void check_separation_consistency(const RuleInputs& in, RuleSink& out) {
  out.aggregate(in.summary.icc_based.inconsistent_separations);
}

void check_device_rgb(const RuleInputs& in, RuleSink& out) {
  // Outside PDF/A-4 there is one document-wide context. It is compared with the catalog's output
  // colour space, and at most one failure is reported.
  if (is_pdfa_4(in.profile)) return check_device_color_per_use(in, out, DeviceColorSpace::Rgb);
  const IccBasedSummary& colour = in.summary.icc_based;
  if (!colour.device_rgb_context) return;
  const std::optional<std::string> space = output_color_space(in);
  // A document with no output intent compares nullopt, fails and shows "None" in the message.
  if (space != "RGB ")
    out.fail("DeviceRGB is selected in " + *colour.device_rgb_context + ", but the PDF/A-1 output colour space is " +
             optional_signature(space));
}

void check_device_cmyk(const RuleInputs& in, RuleSink& out) {
  if (is_pdfa_4(in.profile)) return check_device_color_per_use(in, out, DeviceColorSpace::Cmyk);
  const IccBasedSummary& colour = in.summary.icc_based;
  if (!colour.device_cmyk_context) return;
  const std::optional<std::string> space = output_color_space(in);
  if (space != "CMYK")
    out.fail("DeviceCMYK is selected in " + *colour.device_cmyk_context + ", but the PDF/A-1 output colour space is " +
             optional_signature(space));
}

// DeviceGray is accepted with any output colour space.
void check_device_gray(const RuleInputs& in, RuleSink& out) {
  if (is_pdfa_4(in.profile)) return check_device_color_per_use(in, out, DeviceColorSpace::Gray);
  const IccBasedSummary& colour = in.summary.icc_based;
  // Any defined output colour space satisfies DeviceGray; only its absence fails.
  if (colour.device_gray_context && !output_color_space(in))
    out.fail("DeviceGray is selected in " + *colour.device_gray_context +
             ", but no PDF/A-1 output colour space is defined");
}

void check_icc_cmyk_output_profile(const RuleInputs& in, RuleSink& out) {
  out.aggregate(in.summary.icc_based.icc_cmyk_repeating_output_or_blending_profile, "direct profile");
}

// ---------------------------------------------------------------------------
// XObjects and JPEG2000 images.

// PDF/A-1 reports the /OPI of forms here, before that of images; later
// profiles report it with the PostScript of forms.
void check_xobject_opi(const RuleInputs& in, RuleSink& out) {
  // The two aggregate calls can push two failures under this rule, forms before images.
  if (is_pdfa_1(in.profile)) out.aggregate(in.summary.xobjects.form_opi);
  out.aggregate(in.summary.xobjects.image_opi);
}

void check_form_postscript(const RuleInputs& in, RuleSink& out) {
  const XObjectSummary& x = in.summary.xobjects;
  if (is_pdfa_1(in.profile)) {
    out.aggregate(x.form_postscript);
    return;
  }
  // The copy keeps x.form_opi intact. The combined list's first finding, and so the message, comes
  // from the OPI findings when there are any, and its uniform flag covers both lists.
  FindingList forms = x.form_opi;
  forms.extend(x.form_postscript);
  out.aggregate(forms);
}

void check_image_alternates(const RuleInputs& in, RuleSink& out) {
  out.aggregate(in.summary.xobjects.image_alternates);
}

// Image XObjects first, then inline images.
void check_image_interpolate(const RuleInputs& in, RuleSink& out) {
  out.aggregate(in.summary.xobjects.image_interpolate);
  // Inline images are reported as a separate failure after the XObject findings, naming only the
  // first context recorded.
  if (const auto& context = in.summary.content.inline_image_interpolate_context)
    out.fail(*context + " sets the forbidden true inline-image interpolation flag");
}

// PDF/A-2 and PDF/A-3 also accept 16 bits.
void check_image_bits_per_component(const RuleInputs& in, RuleSink& out) {
  const bool pdfa1 = is_pdfa_1(in.profile);
  FindingList findings;
  for (const ImageBitDepth& image : in.summary.xobjects.image_bit_depths)
    if (pdfa1 || image.bits != 16) findings.push(image.finding);
  out.aggregate(findings);
}

void check_image_mask_bits_per_component(const RuleInputs& in, RuleSink& out) {
  out.aggregate(in.summary.xobjects.mask_bits_per_component);
}

void check_form_reference(const RuleInputs& in, RuleSink& out) { out.aggregate(in.summary.xobjects.form_reference); }

void check_postscript_xobject(const RuleInputs& in, RuleSink& out) {
  out.aggregate(in.summary.xobjects.postscript_xobject);
}

void check_jpeg2000_channels(const RuleInputs& in, RuleSink& out) {
  // Each JPEG2000 check reads its own slot of jpeg2000_failures.
  out.aggregate(in.summary.xobjects.jpeg2000_failures[0]);
}
void check_jpeg2000_color_specifications(const RuleInputs& in, RuleSink& out) {
  out.aggregate(in.summary.xobjects.jpeg2000_failures[1]);
}
void check_jpeg2000_color_method(const RuleInputs& in, RuleSink& out) {
  out.aggregate(in.summary.xobjects.jpeg2000_failures[2]);
}
void check_jpeg2000_color_space(const RuleInputs& in, RuleSink& out) {
  out.aggregate(in.summary.xobjects.jpeg2000_failures[3]);
}
void check_jpeg2000_bit_depth(const RuleInputs& in, RuleSink& out) {
  out.aggregate(in.summary.xobjects.jpeg2000_failures[4]);
}

// ---------------------------------------------------------------------------
// Graphics state, transparency and content operators.

void check_transfer_functions(const RuleInputs& in, RuleSink& out) {
  out.aggregate(in.summary.graphics.transfer_functions);
}
void check_transfer_functions_2(const RuleInputs& in, RuleSink& out) {
  out.aggregate(in.summary.graphics.transfer_functions_2);
}
void check_rendering_intents(const RuleInputs& in, RuleSink& out) {
  out.aggregate(in.summary.graphics.rendering_intents);
}
void check_extgstate_soft_masks(const RuleInputs& in, RuleSink& out) {
  out.aggregate(in.summary.graphics.extgstate_soft_masks);
}
void check_xobject_soft_masks(const RuleInputs& in, RuleSink& out) {
  out.aggregate(in.summary.graphics.xobject_soft_masks);
}
void check_transparency_groups(const RuleInputs& in, RuleSink& out) {
  out.aggregate(in.summary.graphics.transparency_groups);
}

// PDF/A-1 allows /Normal and /Compatible only; later profiles every
// standard blend mode.
void check_blend_modes(const RuleInputs& in, RuleSink& out) {
  const bool pdfa1 = is_pdfa_1(in.profile);
  FindingList findings;
  for (const BlendModeUse& use : in.summary.graphics.blend_modes) {
    // The lossy form is only for the message; the standard-name test uses the raw bytes.
    const std::string name = utf8_lossy(use.name);
    // Under PDF/A-1 every recorded use becomes a finding with no name test here; later profiles
    // push only non-standard names.
    if (pdfa1)
      findings.push("used ExtGState dictionary has /BM /" + name + " outside PDF/A-1's allowed set", use.object_id);
    else if (!is_standard_blend_mode(use.name))
      findings.push("used ExtGState dictionary has unsupported blend mode /" + name, use.object_id);
  }
  // PDF 2.0 annotations carry a /BM of their own.
  if (is_pdfa_4(in.profile))
    for (const BlendModeUse& use : in.summary.graphics.annotation_blend_modes)
      if (!is_standard_blend_mode(use.name))
        findings.push("annotation dictionary has unsupported blend mode /" + utf8_lossy(use.name), use.object_id);
  out.aggregate(findings);
}

void check_stroke_alpha(const RuleInputs& in, RuleSink& out) { out.aggregate(in.summary.graphics.stroke_alpha); }
void check_fill_alpha(const RuleInputs& in, RuleSink& out) { out.aggregate(in.summary.graphics.fill_alpha); }

// A PDF/A output intent supplies the blending colour space of every page
// (in PDF/A-4, of the pages it applies to: a page's own intents override
// the catalog's).
void check_transparency_group_color_space(const RuleInputs& in, RuleSink& out) {
  const GraphicsSummary& graphics = in.summary.graphics;
  // PDF/A-4 judges each transparent page without /CS by the output intent that applies to that
  // page.
  if (is_pdfa_4(in.profile)) {
    FindingList findings;
    for (const auto& [page, id] : graphics.transparent_pages_missing_cs)
      if (!page_output_color_space(in, page))
        findings.push("page contains transparency without a /Group /CS blending colour space or an output intent",
                      id);
    out.aggregate(findings);
    return;
  }
  // Before PDF/A-4 any catalog output colour space supplies every page, so no page can fail.
  if (output_color_space(in)) return;
  out.aggregate(graphics.pages_with_transparency_missing_cs);
}

// PDF 2.0 names the entry /HTO.
void check_extgstate_htp(const RuleInputs& in, RuleSink& out) {
  // The same rule reads /HTO findings under PDF/A-4 and /HTP findings otherwise.
  out.aggregate(is_pdfa_4(in.profile) ? in.summary.graphics.extgstate_hto : in.summary.graphics.extgstate_htp);
}
void check_halftone_types(const RuleInputs& in, RuleSink& out) { out.aggregate(in.summary.graphics.halftone_types); }
void check_halftone_names(const RuleInputs& in, RuleSink& out) { out.aggregate(in.summary.graphics.halftone_names); }
void check_icc_cmyk_overprint(const RuleInputs& in, RuleSink& out) {
  out.aggregate(in.summary.content.icc_cmyk_overprint);
}
void check_inherited_resources(const RuleInputs& in, RuleSink& out) {
  out.aggregate(in.summary.content.inherited_resources);
}
void check_undefined_resources(const RuleInputs& in, RuleSink& out) {
  out.aggregate(in.summary.content.undefined_resources);
}
void check_halftone_transfer_functions(const RuleInputs& in, RuleSink& out) {
  out.aggregate(in.summary.graphics.halftone_transfer_functions);
}

// One failure listing every operator, in operator order, with its first context.
void check_undefined_operators(const RuleInputs& in, RuleSink& out) {
  const auto& operators = in.summary.content.undefined_operators;
  if (operators.empty()) return;
  std::string items;
  for (const auto& [op, context] : operators) {
    if (!items.empty()) items += "; ";
    // Each item is "context: operator"; a single failure carries them all, and its check count is
    // 1 however many operators appear.
    items += context + ": " + op;
  }
  out.fail("content uses operators not defined by PDF 1.4: " + items);
}

void check_inline_image_lzw(const RuleInputs& in, RuleSink& out) {
  // Only the first recorded context is reported.
  if (const auto& context = in.summary.content.inline_image_lzw_context)
    out.fail(*context + " declares the forbidden LZW inline-image filter");
}

// ---------------------------------------------------------------------------
// Content tagging (PDF/UA-1).

void check_artifacts_inside_tagged_content(const RuleInputs& in, RuleSink& out) {
  out.aggregate(in.summary.content.artifacts_inside_tagged_content);
}
void check_tagged_content_inside_artifacts(const RuleInputs& in, RuleSink& out) {
  out.aggregate(in.summary.content.tagged_content_inside_artifacts);
}
void check_untagged_content(const RuleInputs& in, RuleSink& out) {
  out.aggregate(in.summary.content.untagged_content);
}

// One failure per form with MCIDs that more than one place draws.
void check_form_structure(const RuleInputs& in, RuleSink& out) {
  for (const auto& [id, form] : in.summary.content.form_xobjects) {
    // Only forms that contain MCIDs and are referenced at least twice fail, each as its own
    // failure naming the form.
    if (!form.contains_mcid || form.references < 2) continue;
    out.fail("Form XObject (" + std::to_string(id.object_number) + ", " + std::to_string(id.generation) +
                 ") contains marked content with MCIDs and is referenced " + std::to_string(form.references) +
                 " times; its semantic parent is not unique",
             id);
  }
}

void check_pdfua_form_reference(const RuleInputs& in, RuleSink& out) {
  // Reads the same form_reference findings as check_form_reference, under a PDF/UA rule.
  out.aggregate(in.summary.xobjects.form_reference);
}

}  // namespace lorvex
