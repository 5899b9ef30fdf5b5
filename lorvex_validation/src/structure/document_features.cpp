/*
 * Builds the document-feature summary in two layers. The first inspect reads the trailer's /Root
 * id, the /MarkInfo and /ViewerPreferences flags through read_flags, the structure tree when the
 * demand asks for structure names, and the catalog's own /Lang. The second inspect runs the first,
 * then the catalog_features inspections of optional content, pages and files, then the Private Use
 * scan of text strings, all writing into one summary. An error from any step ends the whole
 * inspection through LORVEX_TRY.
 */
#include "structure/document_features.hpp"

#include "metadata/language.hpp"
#include "metadata/text_strings.hpp"

namespace lorvex {
namespace document_features {

namespace {

// /MarkInfo or /ViewerPreferences: the id when a reference, whether it
// resolves to a dictionary, and two of its flags.
struct FlagDictionary {
  std::optional<PdfObjectId> id;
  bool is_dictionary = false;
  std::optional<bool> first, second;
};

// A missing entry, or one that does not resolve to a dictionary, leaves every flag empty; an empty
// `second` reads only the first flag, which is how /ViewerPreferences fills `first` alone.
PdfResult<FlagDictionary> read_flags(const SourceDocument& source, const PdfDictionary& catalog, std::string_view key,
                                     std::string_view first, std::string_view second, uint64_t depth_limit) {
  FlagDictionary out;
  const PdfObject* entry = catalog.get(key);
  if (entry == nullptr) return out;
  // The id is taken before resolution, so a reference to a non-dictionary still reports its id
  // with is_dictionary false.
  if (const auto* reference = entry->as_reference()) out.id = *reference;
  LORVEX_TRY(value, resolve_optional(source, *entry, depth_limit));
  const PdfDictionary* dict = *value ? (*value)->as_dictionary() : nullptr;
  if (dict == nullptr) return out;
  out.is_dictionary = true;
  LORVEX_TRY(a, resolved_bool(source, *dict, first, depth_limit));
  out.first = *a;
  if (!second.empty()) {
    LORVEX_TRY(b, resolved_bool(source, *dict, second, depth_limit));
    out.second = *b;
  }
  return out;
}

}  // namespace

PdfResult<DocumentFeatureSummary> inspect(const SourceDocument& source, const PdfDictionary* catalog,
                                          const SafetyLimits& limits, FeatureDemand demand) {
  DocumentFeatureSummary summary;
  // A null catalog yields the default summary, with no catalog_id even when the trailer has /Root.
  if (catalog == nullptr) return summary;
  const uint64_t depth_limit = limits.max_reference_depth;
  // Only a /Root given by reference sets catalog_id; a direct dictionary leaves it empty, and the
  // catalog's language findings then carry no id.
  if (const PdfObject* root = source.trailer().get("Root"); root && root->as_reference())
    summary.catalog_id = *root->as_reference();

  LORVEX_TRY(mark_info, read_flags(source, *catalog, "MarkInfo", "Marked", "Suspects", depth_limit));
  summary.mark_info_object_id = mark_info->id;
  summary.mark_info_is_dictionary = mark_info->is_dictionary;
  summary.marked = mark_info->first;
  summary.suspects = mark_info->second;
  LORVEX_TRY(viewer, read_flags(source, *catalog, "ViewerPreferences", "DisplayDocTitle", "", depth_limit));
  summary.viewer_preferences_object_id = viewer->id;
  summary.viewer_preferences_is_dictionary = viewer->is_dictionary;
  summary.display_doc_title = viewer->first;

  // Without this demand the structure fields keep their defaults, but the /Lang findings below are
  // still appended to structure_tree's lists.
  if (demand.needs_structure_names()) {
    LORVEX_TRY(tree, inspect_structure_tree(source, *catalog, limits, demand));
    summary.structure_tree = std::move(*tree);
    const StructureTreeSummary& t = summary.structure_tree;
    summary.struct_tree_root_object_id = t.root_object_id;
    summary.struct_tree_root_present = t.present;
    summary.struct_tree_root_valid = t.valid;
    summary.struct_tree_role_map_has_cycle = t.role_map_has_cycle;
    summary.struct_tree_has_unmapped_type = t.has_unmapped_type;
    summary.struct_tree_role_map_has_standard_remap = t.role_map_has_standard_remap;
    summary.struct_tree_role_map_has_standard_key = t.role_map_has_standard_key;
    // The walk's working state is not needed past it.
    summary.structure_tree.note_id_owners.clear();
    summary.structure_tree.duplicate_note_ids.clear();
    summary.structure_tree.structure_types.clear();
  }

  // The catalog's own /Lang, after the elements' findings, in every profile.
  StructureTreeSummary& t = summary.structure_tree;
  // The three tag checks are independent, so one /Lang value can land in one, two or all three
  // lists.
  if (auto text = language::language_text(source, depth_limit, *catalog)) {
    summary.catalog_lang_non_empty = !text->empty();
    std::string description = language::failure_description("document catalog");
    if (!language::is_rfc1766_tag(*text)) t.language_tags_failing_rfc1766.push(description, summary.catalog_id);
    if (!language::is_rfc3066_tag(*text)) t.language_tags_failing_rfc3066.push(description, summary.catalog_id);
    if (!language::is_nonempty_rfc3066_tag(*text))
      t.language_tags_empty_or_failing_rfc3066.push(description, summary.catalog_id);
  }
  // Presence alone counts, so a /Lang whose text fails every check still sets this flag.
  summary.catalog_contains_lang = contains_key(*catalog, "Lang");
  summary.catalog_has_acro_form = contains_key(*catalog, "AcroForm");
  // The loop stops at the first key found; /AcroForm counts both as a form and as an action
  // candidate.
  for (std::string_view key : {"AA", "OpenAction", "Outlines", "AcroForm"}) {
    if (contains_key(*catalog, key)) {
      summary.catalog_has_action_candidates = true;
      break;
    }
  }
  return summary;
}

PdfResult<DocumentFeatureSummary> inspect(ValidationState& state, const PdfDictionary* catalog, FeatureDemand demand,
                                          const EmbeddedPdfJudge& judge) {
  // An error or a null catalog returns the first layer as it is, so the file and Private Use
  // inspections run only with a catalog.
  auto summary = inspect(state.document(), catalog, state.limits(), demand);
  if (!summary || catalog == nullptr) return summary;
  // The summary is passed as its CatalogFeatureFindings base, so both inspections fill the
  // inherited lists directly.
  LORVEX_TRY(features, catalog_features::inspect_catalog(state, *catalog, demand, *summary));
  LORVEX_TRY(files, catalog_features::inspect_files(state, *catalog, demand, judge, *summary));
  // This scan covers the document's text strings, not just the catalog; the two demand bits choose
  // between /ActualText and /Alt only and every text string.
  text_strings::PrivateUseRequest request;
  request.actual_text_and_alt = demand.contains(FeatureDemand::kPrivateUseActualText);
  request.all_text_strings = demand.contains(FeatureDemand::kPrivateUseTextStrings);
  LORVEX_TRY(private_use, text_strings::inspect(state.document(), state.limits(), request));
  summary->private_use_text = std::move(*private_use);
  return summary;
}

}  // namespace document_features


}  // namespace lorvex
