/*
 * Each check reads one part of the document feature summary, the action summary or the profile and
 * reports through the sink, either with one fail call carrying a message, an optional object id
 * and sometimes a count, or by handing a finding list to aggregate. Failures point at the most
 * specific object id known and fall back to the catalog's id. Under PDF/UA-2 several checks read
 * the namespaced PDF 2.0 structure findings in place of the flat flags. The checks only read the
 * summary, so they can run in any order once it is filled.
 */
#include "driver/checks_structure.hpp"

namespace lorvex {

namespace {

// Returns `first` when it holds an id, else `second`; when both are empty the failure carries no
// object.
std::optional<PdfObjectId> either(std::optional<PdfObjectId> first, std::optional<PdfObjectId> second) {
  return first ? first : second;
}

// The structure tree root's id, else the catalog's: where the tree's rules
// point.
std::optional<PdfObjectId> root_or_catalog(const DocumentFeatureSummary& f) {
  // For example, a root at object 12 and a catalog at object 1 give 12; a root with no indirect id
  // gives 1.
  return either(f.struct_tree_root_object_id, f.catalog_id);
}

// Both root checks share this message, so the registry rows tell them apart and the text does not.
constexpr std::string_view kRootMessage =
    "the document catalog must contain a StructTreeRoot entry describing the logical structure hierarchy";
constexpr std::string_view kRemapMessage = "a standard structure type must not be remapped";

}  // namespace

// ---------------------------------------------------------------------------
// Tagging and the structure tree root.

void check_marked(const RuleInputs& in, RuleSink& out) {
  const DocumentFeatureSummary& f = in.summary.document_features;
  // Passes only when MarkInfo is a dictionary and /Marked equals true; every other case fails,
  // including a missing MarkInfo, and points at MarkInfo's object or else the catalog.
  if (f.mark_info_is_dictionary && f.marked == true) return;
  out.fail("the document catalog MarkInfo dictionary must contain boolean /Marked true",
           either(f.mark_info_object_id, f.catalog_id));
}

void check_suspects(const RuleInputs& in, RuleSink& out) {
  const DocumentFeatureSummary& f = in.summary.document_features;
  // Fails only when /Suspects equals true; any other value passes.
  if (f.suspects == true)
    out.fail("the document catalog MarkInfo dictionary must not contain boolean /Suspects true",
             either(f.mark_info_object_id, f.catalog_id));
}

void check_display_doc_title(const RuleInputs& in, RuleSink& out) {
  const DocumentFeatureSummary& f = in.summary.document_features;
  // As with /Marked: the preferences must be a dictionary and /DisplayDocTitle must equal true,
  // else one failure on the preferences object or the catalog.
  if (f.viewer_preferences_is_dictionary && f.display_doc_title == true) return;
  out.fail("the document catalog ViewerPreferences dictionary must contain boolean /DisplayDocTitle true",
           either(f.viewer_preferences_object_id, f.catalog_id));
}

void check_struct_tree_root_valid(const RuleInputs& in, RuleSink& out) {
  const DocumentFeatureSummary& f = in.summary.document_features;
  // Fails on a missing root and on a present but invalid one, while the next check fails only on a
  // missing root.
  if (!(f.struct_tree_root_present && f.struct_tree_root_valid)) out.fail(std::string(kRootMessage), root_or_catalog(f));
}

void check_struct_tree_root_present(const RuleInputs& in, RuleSink& out) {
  const DocumentFeatureSummary& f = in.summary.document_features;
  if (!f.struct_tree_root_present) out.fail(std::string(kRootMessage), root_or_catalog(f));
}

namespace {

// PDF/UA-2 resolves structure types through the structure namespaces.
const Pdf2StructureFindings* namespaced(const RuleInputs& in) {
  // Every other profile gets null, and the callers then read the flat structure-tree flags.
  if (in.profile != ValidationProfile::PdfUa2) return nullptr;
  return &in.summary.document_features.structure_tree.pdf2;
}

}  // namespace

void check_role_map_cycle(const RuleInputs& in, RuleSink& out) {
  const DocumentFeatureSummary& f = in.summary.document_features;
  const Pdf2StructureFindings* pdf2 = namespaced(in);
  // The PDF/UA-2 path reads the namespaced cycle flag, and every other profile reads the flat
  // RoleMap flag.
  if (pdf2 ? pdf2->role_map_has_cycle : f.struct_tree_role_map_has_cycle)
    out.fail("the StructTreeRoot RoleMap must not contain a circular mapping", root_or_catalog(f));
}

void check_unmapped_structure_types(const RuleInputs& in, RuleSink& out) {
  const DocumentFeatureSummary& f = in.summary.document_features;
  // Under PDF/UA-2 the return below means the flat unmapped flag is never consulted, even when it
  // is set.
  if (const Pdf2StructureFindings* pdf2 = namespaced(in)) {
    if (pdf2->has_unmapped_type)
      out.fail("every structure element must belong or be role mapped to the PDF 1.7, PDF 2.0 or MathML namespace",
               root_or_catalog(f));
    return;
  }
  if (f.struct_tree_has_unmapped_type)
    out.fail("every non-standard structure type must resolve through RoleMap to a standard structure type",
             root_or_catalog(f));
}

void check_role_map_within_namespace(const RuleInputs& in, RuleSink& out) {
  const DocumentFeatureSummary& f = in.summary.document_features;
  // Reads the PDF 2.0 findings for whatever profile runs this row, with no profile test.
  if (f.structure_tree.pdf2.role_map_within_namespace)
    out.fail("a structure namespace's RoleMapNS must not map a type to a type of the same namespace",
             root_or_catalog(f));
}

// A standard type mapped to another type; the finding points at the root
// only when the root is an indirect object.
void check_standard_type_remapped(const RuleInputs& in, RuleSink& out) {
  const DocumentFeatureSummary& f = in.summary.document_features;
  // The location has no catalog fallback: a root without an indirect id yields a failure with no
  // object.
  if (f.struct_tree_role_map_has_standard_remap) out.fail(std::string(kRemapMessage), f.struct_tree_root_object_id);
}

// A standard type as a key of the role map at all, even mapped to itself.
void check_standard_type_in_role_map(const RuleInputs& in, RuleSink& out) {
  const DocumentFeatureSummary& f = in.summary.document_features;
  const Pdf2StructureFindings* pdf2 = namespaced(in);
  // Outside PDF/UA-2 this reads the has-standard-key flag, which is set even by an identity
  // mapping, not the remap flag used by the check above.
  if (pdf2 ? pdf2->role_map_has_standard_remap : f.struct_tree_role_map_has_standard_key)
    out.fail(std::string(kRemapMessage), root_or_catalog(f));
}

// ---------------------------------------------------------------------------
// Catalog entries.

namespace {

// One failure with a fixed message on the catalog, counting every finding.
void fail_on_catalog(const RuleInputs& in, RuleSink& out, const FindingList& findings, std::string message) {
  // An empty list reports nothing; otherwise exactly one failure with the list's size as its
  // count, for example three findings give one failure counted 3.
  if (!findings.empty()) out.fail(std::move(message), in.summary.document_features.catalog_id, findings.size());
}

}  // namespace

void check_no_embedded_files_name(const RuleInputs& in, RuleSink& out) {
  const DocumentFeatureSummary& f = in.summary.document_features;
  // Fails when the entry is present, while check_embedded_files_name_present fails when it is
  // absent.
  if (f.contains_embedded_files_name)
    out.fail("the catalog Names dictionary contains an EmbeddedFiles entry", f.catalog_id);
}

void check_embedded_files_name_present(const RuleInputs& in, RuleSink& out) {
  const DocumentFeatureSummary& f = in.summary.document_features;
  if (!f.contains_embedded_files_name)
    out.fail("the catalog Names dictionary has no EmbeddedFiles entry", f.catalog_id);
}

// PDF/A-4 asks only for a /Name entry; the earlier parts also refuse an
// empty one.
void check_optional_content_names(const RuleInputs& in, RuleSink& out) {
  const DocumentFeatureSummary& f = in.summary.document_features;
  // Selects which finding list to aggregate by profile; nothing else differs.
  out.aggregate(is_pdfa_4(in.profile) ? f.optional_content_without_name_entries : f.optional_content_missing_names);
}

void check_no_optional_content(const RuleInputs& in, RuleSink& out) {
  const DocumentFeatureSummary& f = in.summary.document_features;
  if (f.contains_optional_content) out.fail("the document catalog contains an OCProperties entry", f.catalog_id);
}

void check_no_requirements(const RuleInputs& in, RuleSink& out) {
  fail_on_catalog(in, out, in.summary.document_features.catalog_with_requirements,
                  "document catalog contains /Requirements");
}

void check_no_alternate_presentations(const RuleInputs& in, RuleSink& out) {
  fail_on_catalog(in, out, in.summary.document_features.catalog_with_alternate_presentations,
                  "document name dictionary contains /AlternatePresentations");
}

void check_needs_rendering_false(const RuleInputs& in, RuleSink& out) {
  fail_on_catalog(in, out, in.summary.document_features.catalog_with_needs_rendering,
                  "document catalog contains a non-false /NeedsRendering value");
}

// ---------------------------------------------------------------------------
// File specifications: the document's list, then the action inspector's as
// a failure of its own.

void check_file_spec_names(const RuleInputs& in, RuleSink& out) {
  // The two lists are aggregated one after the other, not merged as check_no_embedded_file_specs
  // merges its lists.
  out.aggregate(in.summary.document_features.file_specs_missing_f_or_uf);
  out.aggregate(in.summary.actions.file_specs_missing_f_or_uf);
}

void check_file_spec_names_not_empty(const RuleInputs& in, RuleSink& out) {
  out.aggregate(in.summary.document_features.file_specs_missing_or_empty_f_or_uf);
  out.aggregate(in.summary.actions.file_specs_missing_or_empty_f_or_uf);
}

// The document's findings and the actions' as one list.
void check_no_embedded_file_specs(const RuleInputs& in, RuleSink& out) {
  // Copies the document's list before extending it, so the summary's own list is left as it was.
  FindingList all = in.summary.document_features.file_specs_with_embedded_files;
  all.extend(in.summary.actions.file_specs_with_embedded_files);
  out.aggregate(all);
}

void check_pdfua_optional_content_names(const RuleInputs& in, RuleSink& out) {
  const DocumentFeatureSummary& features = in.summary.document_features;
  // Only PDF/UA-2 without configurations skips the check; every other profile always aggregates
  // the missing-name list.
  if (in.profile == ValidationProfile::PdfUa2 && !features.optional_content_has_configs) return;
  out.aggregate(features.optional_content_missing_names);
}

}  // namespace lorvex
