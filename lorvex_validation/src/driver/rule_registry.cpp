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
    {"PDFA1B-OUTPUTINTENT-001", kPdfA1To3, C::Conformance, S::Document,
     "The destination profile of every output intent is a readable ICC output profile the standard allows",
     check_output_intent_profiles},
    {"PDFA1B-OUTPUTINTENT-IDENTITY-001", kPdfA1To3, C::Conformance, S::Document,
     "All output intents with an indirect destination profile refer to the same profile object",
     check_output_intent_identity},
    {"PDFA1B-OUTPUTINTENT-PROFILE-REF-001", kPdfA2And3, C::Conformance, S::Document,
     "A PDF/X output intent has no /DestOutputProfileRef entry", check_output_intent_profile_ref},
    {"PDFA1B-ICCBASED-001", kPdfA1To3, C::Conformance, S::IccBased,
     "Every ICCBased colour space used has a readable profile of an allowed class and version",
     check_icc_profiles},
    {"PDFA1B-ICCBASED-COMPONENTS-001", kPdfA1To3, C::Conformance, S::IccBased,
     "The /N of every ICCBased profile used matches the data colour space of its header", check_icc_components},
    {"PDFA1B-DEVICEN-COMPONENTS-001", kPdfA1To3, C::Conformance, S::IccBased,
     "A DeviceN colour space has at most 8 components in PDF/A-1, at most 32 in later parts",
     check_devicen_components},
    {"PDFA1B-DEVICEN-COLORANTS-001", kPdfA2And3, C::Conformance, S::IccBased,
     "Every spot colorant of a DeviceN colour space has an entry in its /Colorants dictionary",
     check_devicen_colorants},
    {"PDFA1B-SEPARATION-CONSISTENCY-001", kPdfA2And3, C::Conformance, S::IccBased,
     "Separation colour spaces of one colorant name have the same alternate space and tint transform",
     check_separation_consistency},
    {"PDFA1B-DEVICE-RGB-001", kPdfA1To3, C::Conformance, S::IccBased,
     "DeviceRGB is used only with a PDF/A output intent whose profile is RGB", check_device_rgb},
    {"PDFA1B-DEVICE-CMYK-001", kPdfA1To3, C::Conformance, S::IccBased,
     "DeviceCMYK is used only with a PDF/A output intent whose profile is CMYK", check_device_cmyk},
    {"PDFA1B-DEVICE-GRAY-001", kPdfA1To3, C::Conformance, S::IccBased,
     "DeviceGray is used only with a PDF/A output intent", check_device_gray},
    {"PDFA1B-XOBJECT-OPI-001", kPdfA1To3, C::Conformance, S::XObjects,
     "Image XObjects (and form XObjects in PDF/A-1) have no /OPI entry", check_xobject_opi},
    {"PDFA1B-FORM-POSTSCRIPT-001", kPdfA1To3, C::Conformance, S::XObjects,
     "Form XObjects have no /PS entry and no /Subtype2 /PS (nor /OPI after PDF/A-1)", check_form_postscript},
    {"PDFA1B-IMAGE-ALTERNATES-001", kPdfA1To3, C::Conformance, S::XObjects,
     "Image XObjects have no /Alternates entry", check_image_alternates},
    {"PDFA1B-IMAGE-INTERPOLATE-001", kPdfA1To3, C::Conformance, S::XObjects,
     "Image XObjects and inline images do not set /Interpolate true", check_image_interpolate},
    {"PDFA1B-IMAGE-BPC-001", kPdfA1To3, C::Conformance, S::XObjects,
     "Images have 1, 2, 4 or 8 bits per component (also 16 after PDF/A-1)", check_image_bits_per_component},
    {"PDFA1B-IMAGE-MASK-BPC-001", kPdfA1To3, C::Conformance, S::XObjects,
     "An image used as an explicit mask has 1 bit per component", check_image_mask_bits_per_component},
    {"PDFA1B-FORM-REFERENCE-001", kPdfA1To3, C::Conformance, S::XObjects,
     "Form XObjects have no /Ref entry (no reference XObjects)", check_form_reference},
    {"PDFA1B-XOBJECT-POSTSCRIPT-001", kPdfA1To3, C::Conformance, S::XObjects,
     "No PostScript XObject is used", check_postscript_xobject},
    {"PDFA1B-JPEG2000-CHANNELS-001", kPdfA2And3, C::Conformance, S::XObjects,
     "A JPEG2000 image has 1, 3 or 4 colour channels", check_jpeg2000_channels},
    {"PDFA1B-JPEG2000-COLOR-SPECS-001", kPdfA2And3, C::Conformance, S::XObjects,
     "A JPEG2000 image with several colour specifications marks exactly one of them APPROX 1",
     check_jpeg2000_color_specifications},
    {"PDFA1B-JPEG2000-COLOR-METHOD-001", kPdfA2And3, C::Conformance, S::XObjects,
     "The colour specifications of a JPEG2000 image use method 1, 2 or 3", check_jpeg2000_color_method},
    {"PDFA1B-JPEG2000-COLOR-SPACE-001", kPdfA2And3, C::Conformance, S::XObjects,
     "A JPEG2000 image does not use the enumerated colour space 19 (CIEJab)", check_jpeg2000_color_space},
    {"PDFA1B-JPEG2000-BIT-DEPTH-001", kPdfA2And3, C::Conformance, S::XObjects,
     "The components of a JPEG2000 image share one bit depth from 1 to 38", check_jpeg2000_bit_depth},
    {"PDFA1B-EXTGSTATE-TR-001", kPdfA1To3, C::Conformance, S::Graphics,
     "A used ExtGState has no /TR entry", check_transfer_functions},
    {"PDFA1B-EXTGSTATE-TR2-001", kPdfA1To3, C::Conformance, S::Graphics,
     "A used ExtGState has no /TR2 entry other than /Default", check_transfer_functions_2},
    {"PDFA1B-RENDERING-INTENT-001", kPdfA1To3, C::Conformance, S::Graphics,
     "Content, used ExtGStates and images name only standard rendering intents", check_rendering_intents},
    {"PDFA1B-EXTGSTATE-SMASK-001", kPdfA1, C::Conformance, S::Graphics,
     "A used ExtGState has no /SMask other than /None", check_extgstate_soft_masks},
    {"PDFA1B-XOBJECT-SMASK-001", kPdfA1, C::Conformance, S::Graphics,
     "A used XObject has no /SMask entry", check_xobject_soft_masks},
    {"PDFA1B-TRANSPARENCY-GROUP-001", kPdfA1, C::Conformance, S::Graphics,
     "No page or used form XObject has a transparency group", check_transparency_groups},
    {"PDFA1B-EXTGSTATE-BLEND-MODE-001", kPdfA1To3, C::Conformance, S::Graphics,
     "A used ExtGState sets /BM /Normal or /Compatible in PDF/A-1, a standard blend mode in later parts",
     check_blend_modes},
    {"PDFA1B-EXTGSTATE-STROKE-ALPHA-001", kPdfA1, C::Conformance, S::Graphics,
     "A used ExtGState has a stroking alpha /CA of 1", check_stroke_alpha},
    {"PDFA1B-EXTGSTATE-FILL-ALPHA-001", kPdfA1, C::Conformance, S::Graphics,
     "A used ExtGState has a non-stroking alpha /ca of 1", check_fill_alpha},
    {"PDFA1B-TRANSPARENCY-GROUP-CS-001", kPdfA2And3, C::Conformance, S::Graphics,
     "A page that uses transparency has a group /CS unless a PDF/A output intent is present",
     check_transparency_group_color_space},
    {"PDFA1B-EXTGSTATE-HTP-001", kPdfA2And3, C::Conformance, S::Graphics,
     "No ExtGState has an /HTP entry", check_extgstate_htp},
    {"PDFA1B-HALFTONE-TYPE-001", kPdfA2And3, C::Conformance, S::Graphics,
     "Every halftone has /HalftoneType 1 or 5", check_halftone_types},
    {"PDFA1B-HALFTONE-NAME-001", kPdfA2And3, C::Conformance, S::Graphics,
     "No halftone has a /HalftoneName entry", check_halftone_names},
    {"PDFA1B-ICCBased-CMYK-OVERPRINT-001", kPdfA2And3, C::Conformance, S::Content,
     "ICCBased CMYK is not painted with overprinting enabled and overprint mode 1", check_icc_cmyk_overprint},
    {"PDFA1B-CONTENT-RESOURCES-001", kPdfA2And3, C::Conformance, S::Content,
     "Form XObjects, patterns and glyph procedures do not rely on resources inherited from the page",
     check_inherited_resources},
    {"PDFA1B-HALFTONE-TRANSFER-FUNCTION-001", kPdfA2And3, C::Conformance, S::Graphics,
     "Only halftones of spot colorants in a type 5 halftone have a /TransferFunction, and those must",
     check_halftone_transfer_functions},
    {"PDFA1B-CONTENT-OPERATOR-001", kPdfA1To3, C::Conformance, S::Content,
     "Content streams use only operators defined by PDF", check_undefined_operators},
    {"PDFA1B-INLINE-IMAGE-LZW-001", kPdfA1To3, C::Conformance, S::Content,
     "Inline images do not use the LZW filter", check_inline_image_lzw},
    {"PDFUA1-ARTIFACT-NESTED-001", kPdfUa1, C::Conformance, S::Content,
     "No artifact is marked inside tagged content", check_artifacts_inside_tagged_content},
    {"PDFUA1-TAGGED-CONTENT-INSIDE-ARTIFACT-001", kPdfUa1, C::Conformance, S::Content,
     "No tagged content is marked inside an artifact", check_tagged_content_inside_artifacts},
    {"PDFUA1-CONTENT-TAGGING-001", kPdfUa1, C::Conformance, S::Content,
     "All painted content is either an artifact or tagged real content", check_untagged_content},
    {"PDFUA1-FORM-STRUCTURE-001", kPdfUa1, C::Conformance, S::Content,
     "A form XObject with marked content identifiers is drawn from one place only", check_form_structure},
    {"PDFUA1-FORM-REFERENCE-001", kPdfUa1, C::Conformance, S::XObjects,
     "No reference XObject (a form with /Ref) is used", check_pdfua_form_reference},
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
    {"PDFA1A-TAGGED-DOCUMENT-001", kLevelA, C::Conformance, S::DocumentFeatures,
     "The catalog's MarkInfo dictionary has /Marked true", check_marked},
    {"PDFA1A-STRUCT-TREE-ROOT-001", kLevelA, C::Conformance, S::DocumentFeatures,
     "The catalog has a StructTreeRoot that resolves to a dictionary", check_struct_tree_root_valid},
    {"PDFA1A-STRUCT-TREE-ROLE-MAP-CYCLE-001", kLevelA, C::Conformance, S::DocumentFeatures,
     "The role map has no circular mapping", check_role_map_cycle},
    {"PDFA1A-STRUCT-TREE-ROLE-MAP-001", kLevelA, C::Conformance, S::DocumentFeatures,
     "Every non-standard structure type resolves through the role map to a standard type",
     check_unmapped_structure_types},
    {"PDFA1A-STRUCT-TREE-ROLE-MAP-STANDARD-001", kLevelA - kPdfA1, C::Conformance, S::DocumentFeatures,
     "The role map does not map a standard structure type to another type", check_standard_type_remapped},
    {"PDFA1B-NAMES-EMBEDDED-FILES-001", kPdfA1, C::Conformance, S::DocumentFeatures,
     "The catalog's name dictionary has no EmbeddedFiles entry", check_no_embedded_files_name},
    {"PDFA1B-OPTIONAL-CONTENT-001", kPdfA1, C::Conformance, S::DocumentFeatures,
     "The catalog has no OCProperties entry", check_no_optional_content},
    {"PDFA1B-PAGE-BOUNDARY-001", kPdfA2And3, C::Conformance, S::DocumentFeatures,
     "Every page boundary box is four numbers, between 3 and 14400 units wide and high",
     check_catalog_findings<&CatalogFeatureFindings::invalid_page_boundaries>},
    {"PDFA1B-PRES-STEPS-001", kPdfA2And3, C::Conformance, S::DocumentFeatures,
     "No page has a /PresSteps entry", check_catalog_findings<&CatalogFeatureFindings::pages_with_pres_steps>},
    {"PDFA1B-CATALOG-REQUIREMENTS-001", kPdfA2And3, C::Conformance, S::DocumentFeatures,
     "The catalog has no /Requirements entry", check_no_requirements},
    {"PDFA1B-ALTERNATE-PRESENTATIONS-001", kPdfA2And3, C::Conformance, S::DocumentFeatures,
     "The catalog's name dictionary has no /AlternatePresentations entry", check_no_alternate_presentations},
    {"PDFA1B-CATALOG-NEEDS-RENDERING-001", kPdfA2And3, C::Conformance, S::DocumentFeatures,
     "The catalog's /NeedsRendering, when present, is false", check_needs_rendering_false},
    {"PDFA1B-PERMS-ENTRIES-001", kPdfA2And3, C::Conformance, S::DocumentFeatures,
     "The permissions dictionary has no key other than /UR3 and /DocMDP",
     check_catalog_findings<&CatalogFeatureFindings::permissions_with_invalid_keys>},
    {"PDFA1B-ACROFORM-XFA-001", kPdfA2And3, C::Conformance, S::DocumentFeatures,
     "The interactive form dictionary has no /XFA entry",
     check_catalog_findings<&CatalogFeatureFindings::acro_forms_with_xfa>},
    {"PDFA1B-OPTIONAL-CONTENT-NAME-001", kPdfA2And3, C::Conformance, S::DocumentFeatures,
     "Every optional-content configuration has a non-empty /Name",
     check_catalog_findings<&CatalogFeatureFindings::optional_content_missing_names>},
    {"PDFA1B-OPTIONAL-CONTENT-DUPLICATE-NAME-001", kPdfA2And3, C::Conformance, S::DocumentFeatures,
     "No two optional-content configurations share a /Name",
     check_catalog_findings<&CatalogFeatureFindings::optional_content_duplicate_names>},
    {"PDFA1B-OPTIONAL-CONTENT-ORDER-001", kPdfA2And3, C::Conformance, S::DocumentFeatures,
     "The /Order of every optional-content configuration lists every optional-content group",
     check_catalog_findings<&CatalogFeatureFindings::optional_content_invalid_orders>},
    {"PDFA1B-OPTIONAL-CONTENT-AS-001", kPdfA2And3, C::Conformance, S::DocumentFeatures,
     "No optional-content configuration has an /AS entry",
     check_catalog_findings<&CatalogFeatureFindings::optional_content_as_entries>},
    {"PDFA1B-SIGNATURE-REFERENCE-001", kPdfA2And3, C::Conformance, S::DocumentFeatures,
     "With /DocMDP in /Perms, no signature reference has /DigestLocation, /DigestMethod or /DigestValue",
     check_catalog_findings<&CatalogFeatureFindings::signature_refs_with_digest_keys>},
    {"PDFA1B-FILE-SPEC-F-AND-UF-001", kPdfA2And3, C::Conformance, S::Actions,
     "Every file specification that embeds a file has /F and /UF", check_file_spec_names},
    {"PDFA1B-EMBEDDED-FILE-MIME-001", kPdfA3, C::Conformance, S::DocumentFeatures,
     "Every embedded file stream has a MIME type as its /Subtype",
     check_catalog_findings<&CatalogFeatureFindings::embedded_files_with_invalid_mime>},
    {"PDFA1B-FILE-SPEC-AF-RELATIONSHIP-001", kPdfA3, C::Conformance, S::DocumentFeatures,
     "Every file specification that embeds a file has /AFRelationship",
     check_catalog_findings<&CatalogFeatureFindings::file_specs_missing_af_relationship>},
    {"PDFA1B-FILE-SPEC-ASSOCIATION-001", kPdfA3, C::Conformance, S::DocumentFeatures,
     "Every file specification that embeds a file is named by an /AF entry",
     check_catalog_findings<&CatalogFeatureFindings::file_specs_not_associated>},
    {"PDFA1B-EMBEDDED-FILE-PDFA-001", kPdfA2, C::Conformance, S::DocumentFeatures,
     "Every embedded file is a PDF/A-1 or PDF/A-2 document",
     check_catalog_findings<&CatalogFeatureFindings::embedded_files_not_pdfa>},
    {"PDFA1B-FILE-SPEC-EMBEDDED-FILE-001", kPdfA1, C::Conformance, S::Actions,
     "No file specification embeds a file (/EF)", check_no_embedded_file_specs},
    {"PDFUA1-VIEWER-PREFERENCES-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "The catalog's ViewerPreferences dictionary has /DisplayDocTitle true", check_display_doc_title},
    {"PDFUA1-TAGGED-DOCUMENT-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "The catalog's MarkInfo dictionary has /Marked true", check_marked},
    {"PDFUA1-SUSPECTS-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "The catalog's MarkInfo dictionary does not have /Suspects true", check_suspects},
    {"PDFUA1-STRUCT-TREE-ROOT-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "The catalog has a StructTreeRoot entry", check_struct_tree_root_present},
    {"PDFUA1-STRUCT-TREE-ROLE-MAP-CYCLE-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "The role map has no circular mapping", check_role_map_cycle},
    {"PDFUA1-STRUCT-TREE-ROLE-MAP-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "Every non-standard structure type resolves through the role map to a standard type",
     check_unmapped_structure_types},
    {"PDFUA1-STRUCT-TREE-ROLE-MAP-STANDARD-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "No standard structure type is a key of the role map", check_standard_type_in_role_map},
    {"PDFUA1-STRUCT-ELEMENT-PARENT-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "Every structure element has a /P entry naming its parent",
     check_structure_findings<&StructureTreeSummary::structure_elements_missing_parent>},
    {"PDFUA1-FORM-CHILDREN-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A Form element without a /Role attribute has exactly one OBJR child, a Widget annotation",
     check_structure_findings<&StructureTreeSummary::form_elements_without_role_with_invalid_children>},
    {"PDFUA1-TOCI-PARENT-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A TOCI element is contained in a TOC element",
     check_structure_findings<&StructureTreeSummary::toci_elements_not_contained_in_toc>},
    {"PDFUA1-TR-PARENT-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A TR element is contained in a Table, THead, TBody or TFoot element",
     check_structure_findings<&StructureTreeSummary::tr_elements_not_contained_in_table_section>},
    {"PDFUA1-LI-PARENT-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "An LI element is contained in an L element",
     check_structure_findings<&StructureTreeSummary::li_elements_not_contained_in_list>},
    {"PDFUA1-LBODY-PARENT-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "An LBody element is contained in an LI element",
     check_structure_findings<&StructureTreeSummary::lbody_elements_not_contained_in_li>},
    {"PDFUA1-THEAD-PARENT-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A THead element is contained in a Table element",
     check_structure_findings<&StructureTreeSummary::thead_elements_not_contained_in_table>},
    {"PDFUA1-TBODY-PARENT-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A TBody element is contained in a Table element",
     check_structure_findings<&StructureTreeSummary::tbody_elements_not_contained_in_table>},
    {"PDFUA1-TFOOT-PARENT-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A TFoot element is contained in a Table element",
     check_structure_findings<&StructureTreeSummary::tfoot_elements_not_contained_in_table>},
    {"PDFUA1-TH-PARENT-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A TH element is contained in a TR element",
     check_structure_findings<&StructureTreeSummary::th_elements_not_contained_in_tr>},
    {"PDFUA1-TD-PARENT-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A TD element is contained in a TR element",
     check_structure_findings<&StructureTreeSummary::td_elements_not_contained_in_tr>},
    {"PDFUA1-TR-KIDS-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A TR element has only TH and TD children",
     check_structure_findings<&StructureTreeSummary::tr_elements_with_invalid_children>},
    {"PDFUA1-TOC-KIDS-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A TOC element has only TOC, TOCI and Caption children",
     check_structure_findings<&StructureTreeSummary::toc_elements_with_invalid_children>},
    {"PDFUA1-TOC-CAPTION-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A Caption child of a TOC element is its first child",
     check_structure_findings<&StructureTreeSummary::toc_elements_with_caption_not_first>},
    {"PDFUA1-L-CAPTION-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A Caption child of an L element is its first child",
     check_structure_findings<&StructureTreeSummary::list_elements_with_caption_not_first>},
    {"PDFUA1-L-KIDS-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "An L element has only L, LI and Caption children",
     check_structure_findings<&StructureTreeSummary::list_elements_with_invalid_children>},
    {"PDFUA1-LI-KIDS-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "An LI element has only Lbl and LBody children",
     check_structure_findings<&StructureTreeSummary::list_items_with_invalid_children>},
    {"PDFUA1-TABLE-KIDS-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A Table element has only TR, THead, TBody, TFoot and Caption children",
     check_structure_findings<&StructureTreeSummary::table_elements_with_invalid_children>},
    {"PDFUA1-THEAD-KIDS-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A THead element has only TR children",
     check_structure_findings<&StructureTreeSummary::thead_elements_with_invalid_children>},
    {"PDFUA1-TBODY-KIDS-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A TBody element has only TR children",
     check_structure_findings<&StructureTreeSummary::tbody_elements_with_invalid_children>},
    {"PDFUA1-TFOOT-KIDS-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A TFoot element has only TR children",
     check_structure_findings<&StructureTreeSummary::tfoot_elements_with_invalid_children>},
    {"PDFUA1-TABLE-CAPTION-COUNT-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A Table element has at most one Caption child",
     check_structure_findings<&StructureTreeSummary::table_elements_with_multiple_captions>},
    {"PDFUA1-TABLE-CAPTION-POSITION-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A Caption child of a Table element is its first or its last child",
     check_structure_findings<&StructureTreeSummary::table_elements_with_caption_not_first_or_last>},
    {"PDFUA1-TABLE-THEAD-COUNT-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A Table element has at most one THead child",
     check_structure_findings<&StructureTreeSummary::table_elements_with_multiple_theads>},
    {"PDFUA1-TABLE-TFOOT-COUNT-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A Table element has at most one TFoot child",
     check_structure_findings<&StructureTreeSummary::table_elements_with_multiple_tfoots>},
    {"PDFUA1-TABLE-TFOOT-TBODY-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A Table element with a TFoot child also has a TBody child",
     check_structure_findings<&StructureTreeSummary::table_elements_with_tfoot_without_tbody>},
    {"PDFUA1-TABLE-THEAD-TBODY-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A Table element with a THead child also has a TBody child",
     check_structure_findings<&StructureTreeSummary::table_elements_with_thead_without_tbody>},
    {"PDFUA1-TABLE-COLUMN-ROWSPAN-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "Every column of a table spans the same number of rows",
     check_structure_findings<&StructureTreeSummary::table_elements_with_unequal_column_row_spans>},
    {"PDFUA1-TABLE-ROW-COLUMNSPAN-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "Every row of a table spans the same number of columns",
     check_structure_findings<&StructureTreeSummary::table_elements_with_unequal_row_column_spans>},
    {"PDFUA1-TABLE-CELL-INTERSECTION-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "No two cells of a table overlap",
     check_structure_findings<&StructureTreeSummary::table_cells_with_intersections>},
    {"PDFUA1-TABLE-HEADERS-SCOPE-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A TD without /Headers has header cells that its row and column determine",
     check_structure_findings<&StructureTreeSummary::table_cells_with_undetermined_headers>},
    {"PDFUA1-TABLE-HEADERS-UNDEFINED-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "The /Headers of a TD name header cells of its table, or its row and column determine them",
     check_structure_findings<&StructureTreeSummary::table_cells_with_undefined_headers>},
    {"PDFUA1-FIGURE-ALTERNATIVE-TEXT-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A Figure element has a non-empty /Alt or an /ActualText string",
     check_structure_findings<&StructureTreeSummary::figure_elements_missing_alternative_text>},
    {"PDFUA1-FORMULA-ALTERNATIVE-TEXT-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A Formula element has a non-empty /Alt or an /ActualText string",
     check_structure_findings<&StructureTreeSummary::formula_elements_missing_alternative_text>},
    {"PDFUA1-NOTE-ID-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A Note element has a non-empty /ID string",
     check_structure_findings<&StructureTreeSummary::note_elements_missing_id>},
    {"PDFUA1-NOTE-ID-UNIQUE-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "No two Note elements share an /ID",
     check_structure_findings<&StructureTreeSummary::note_elements_with_duplicate_id>},
    {"PDFUA1-OPTIONAL-CONTENT-NAME-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "Every optional-content configuration has a non-empty /Name",
     check_catalog_findings<&CatalogFeatureFindings::optional_content_missing_names>},
    {"PDFUA1-OPTIONAL-CONTENT-AS-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "No optional-content configuration has an /AS entry",
     check_catalog_findings<&CatalogFeatureFindings::optional_content_as_entries>},
    {"PDFUA1-FILE-SPEC-F-AND-UF-001", kPdfUa1, C::Conformance, S::Actions,
     "Every file specification that embeds a file has non-empty /F and /UF strings", check_file_spec_names_not_empty},
    {"PDFUA1-HEADING-NESTING-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "Numbered headings H1 to H6 skip no level",
     check_structure_findings<&StructureTreeSummary::heading_elements_with_invalid_nesting>},
    {"PDFUA1-HEADING-CHILD-COUNT-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "A structure element has at most one H child",
     check_structure_findings<&StructureTreeSummary::structure_elements_with_multiple_h_children>},
    {"PDFUA1-HEADING-STRUCTURE-001", kPdfUa1, C::Conformance, S::DocumentFeatures,
     "H elements and numbered headings H1 to H6 do not occur in one document",
     check_structure_findings<&StructureTreeSummary::heading_elements_with_h_in_presence_of_hn>},
    // (end of structure rules)

    // -----------------------------------------------------------------------
    // Annotations, actions and forms.
    {"PDFA1B-ANNOTATION-SUBTYPE-001", kPdfA1To3, C::Conformance, S::Annotations,
     "Every annotation has a /Subtype among the permitted annotation types (PDF/A-2 and PDF/A-3 also permit "
     "Polygon, PolyLine, Caret, FileAttachment, Watermark and Redact)",
     check_annotation_subtype},
    {"PDFA1B-ANNOTATION-OPACITY-001", kPdfA1, C::Conformance, S::Annotations,
     "An annotation's /CA, when present, is 1.0", check_annotation_opacity},
    {"PDFA1B-ANNOTATION-FLAGS-001", kPdfA1To3, C::Conformance, S::Annotations,
     "An annotation's /F sets Print and clears Invisible, Hidden and NoView (PDF/A-2 and PDF/A-3: and "
     "ToggleNoView)",
     check_annotation_flags},
    {"PDFA1B-ANNOTATION-FLAGS-PRESENT-001", kPdfA2And3, C::Conformance, S::Annotations,
     "Every annotation other than a Popup has an /F entry", check_annotation_flags_present},
    {"PDFA1B-ANNOTATION-AP-REQUIRED-001", kPdfA2And3, C::Conformance, S::Annotations,
     "Every annotation other than a Link or a Popup, unless its /Rect has zero size, has an /AP dictionary",
     check_annotation_appearance_required},
    {"PDFA1B-ANNOTATION-AP-ENTRIES-001", kPdfA1To3, C::Conformance, S::Annotations,
     "An annotation's /AP dictionary holds the /N entry only", check_annotation_appearance_entries},
    {"PDFA1B-WIDGET-BUTTON-APPEARANCE-001", kPdfA1To3, C::Conformance, S::Annotations,
     "The normal appearance of a button Widget is a non-empty dictionary of appearance states",
     check_widget_button_appearance},
    {"PDFA1B-ANNOTATION-NORMAL-APPEARANCE-001", kPdfA1To3, C::Conformance, S::Annotations,
     "The normal appearance of every other annotation is a stream", check_annotation_normal_appearance},
    {"PDFA1B-ANNOTATION-COLOR-001", kPdfA1, C::Conformance, S::Annotations,
     "An annotation has /C or /IC only when the output intent's profile is an RGB profile", check_annotation_color},
    {"PDFA1B-WIDGET-ACTION-001", kPdfA1To3, C::Conformance, S::Actions,
     "A Widget annotation has no /A action (PDF/A-2 and PDF/A-3: nor /AA additional actions)",
     check_widget_action},
    {"PDFA1B-WIDGET-ADDITIONAL-ACTIONS-001", kPdfA1, C::Conformance, S::Actions,
     "A Widget annotation has no /AA additional actions", check_widget_additional_actions},
    {"PDFA1B-ACTION-TYPE-001", kPdfA1To3, C::Conformance, S::Actions,
     "Every action's /S is GoTo, GoToR, Thread, URI, Named or SubmitForm (PDF/A-2 and PDF/A-3: or GoToE)",
     check_action_type},
    {"PDFA1B-NAMED-ACTION-001", kPdfA1To3, C::Conformance, S::Actions,
     "A Named action is NextPage, PrevPage, FirstPage or LastPage", check_named_action},
    {"PDFA1B-FIELD-ADDITIONAL-ACTIONS-001", kPdfA1To3, C::Conformance, S::Actions,
     "A form field has no /AA additional actions", check_field_additional_actions},
    {"PDFA1B-CATALOG-ADDITIONAL-ACTIONS-001", kPdfA1To3, C::Conformance, S::Actions,
     "The document catalog has no /AA additional actions", check_catalog_additional_actions},
    {"PDFA1B-PAGE-ADDITIONAL-ACTIONS-001", kPdfA2And3, C::Conformance, S::Actions,
     "A page has no /AA additional actions", check_page_additional_actions},
    {"PDFA1B-ACROFORM-NEED-APPEARANCES-001", kPdfA1To3, C::Conformance, S::Forms,
     "The interactive form's /NeedAppearances is absent or false", check_need_appearances},
    {"PDFA1B-WIDGET-APPEARANCE-001", kPdfA1, C::Conformance, S::Forms,
     "Every Widget annotation has an appearance dictionary", check_widget_appearance},
    {"PDFUA1-DYNAMIC-XFA-001", kPdfUa1, C::Conformance, S::Forms,
     "The interactive form holds no dynamic XFA form", check_dynamic_xfa},
    {"PDFUA1-ANNOTATION-ANNOT-TAG-001", kPdfUa1, C::Conformance, S::Annotations,
     "A visible annotation other than a Widget, Link, PrinterMark or Popup is nested within an Annot structure "
     "element",
     check_annotation_annot_tag},
    {"PDFUA1-LINK-LINK-TAG-001", kPdfUa1, C::Conformance, S::Annotations,
     "A visible Link annotation is nested within a Link structure element", check_link_link_tag},
    {"PDFUA1-LINK-CONTENTS-001", kPdfUa1, C::Conformance, S::Annotations,
     "A visible Link annotation has a non-empty /Contents alternate description", check_link_contents},
    {"PDFUA1-ANNOTATION-CONTENTS-ALT-001", kPdfUa1, C::Conformance, S::Annotations,
     "A visible annotation other than a Widget or Popup has a non-empty /Contents, or its structure element a "
     "non-empty /Alt",
     check_annotation_contents_or_alt},
    {"PDFUA1-TRAPNET-ANNOTATION-001", kPdfUa1, C::Conformance, S::Annotations,
     "No visible TrapNet annotation lies within the crop box", check_trapnet_annotation},
    {"PDFUA1-PRINTER-MARK-ARTIFACT-001", kPdfUa1, C::Conformance, S::Annotations,
     "A visible PrinterMark annotation is not included in the logical structure", check_printer_mark_artifact},
    {"PDFUA1-PAGE-TABS-001", kPdfUa1, C::Conformance, S::Annotations,
     "Every page with annotations has /Tabs /S", check_page_tabs},
    {"PDFUA1-FORM-FIELD-TU-ALT-001", kPdfUa1, C::Conformance, S::Forms,
     "A visible Widget's field has a non-empty /TU, or its structure element a non-empty /Alt",
     check_form_field_tu_or_alt},
    {"PDFUA1-WIDGET-FORM-TAG-001", kPdfUa1, C::Conformance, S::Forms,
     "A visible Widget annotation is nested within a Form structure element", check_widget_form_tag},
    {"PDFUA1-MEDIA-CLIP-CT-001", kPdfUa1, C::Conformance, S::Actions,
     "A media clip data dictionary has a /CT content type", check_media_clip_content_type},
    {"PDFUA1-MEDIA-CLIP-ALT-001", kPdfUa1, C::Conformance, S::Actions,
     "A media clip data dictionary has an /Alt of language and text pairs with a non-empty text",
     check_media_clip_alt},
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
