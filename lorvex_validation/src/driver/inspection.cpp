/*
 * Builds the per-profile inspection plan and the preparation that one validation shares. The plan
 * starts from what the profile's rules read. After content execution, its undecided switches are
 * settled by what the pages used. Preparation scans the raw revisions and may defer indexing the
 * raw objects. It then loads and normalizes the document, collects the pages when the trailer has
 * no Encrypt entry, and charges the loaded objects and stream bytes to a work budget. The
 * preparation's methods feed the syntax inspection with loader offsets mapped back to the input,
 * finish a deferred raw-object index, and pre-check page content limits.
 */
#include "driver/inspection.hpp"

#include "model/catalog.hpp"
#include "model/object_resolution.hpp"

namespace lorvex {

// ---------------------------------------------------------------------------
// Inspection plan.

namespace {

// Settles an undecided need from what content discovery found, and keeps a need the profile
// already fixed. E.g. Unknown with found false gives NotApplicable, which should_run skips.
// Required with found false stays Required.
InspectionNeed refine(InspectionNeed need, bool found) {
  if (need != InspectionNeed::Unknown) return need;
  return found ? InspectionNeed::Required : InspectionNeed::NotApplicable;
}

}  // namespace

// Only the profile decides these fields. font_details, xobjects, annotations, forms and actions
// keep their Unknown default until after_content_discovery. PDF/UA profiles turn off the
// content-stream syntax limits and the font inspection without fonts in use.
InspectionPlan InspectionPlan::for_profile(ValidationProfile profile) {
  InspectionPlan plan;
  plan.document_features = FeatureDemand::for_profile(profile);
  plan.icc_based = IccBasedNeeds::for_profile(profile);
  plan.xobject_facts = XObjectNeeds::for_profile(profile);
  plan.graphics = GraphicsNeeds::for_profile(profile);
  plan.annotation_facts = AnnotationNeeds::for_profile(profile);
  plan.action_facts = ActionNeeds::for_profile(profile);
  plan.form_facts = FormNeeds::for_profile(profile);
  plan.stream_safety = StreamSafetyNeeds::for_profile(profile);
  plan.unicode_mapping = unicode_mapping_needs(profile);
  plan.content_syntax_limits = !is_pdfua(profile);
  // Content execution tells colour uses apart exactly when the ICC-based inspection asks for
  // per-use colour.
  plan.content_colour_per_use = plan.icc_based.per_use_colour;
  plan.fonts_without_use = !is_pdfua(profile);
  // Before PDF/A-2 this stays Unknown, and after_content_discovery never refines it, so should_run
  // still returns true for it.
  plan.unicode_names = is_pdfa_2_or_later(profile) ? InspectionNeed::Required : InspectionNeed::Unknown;
  return plan;
}

// Takes the plan by value and returns the refined copy, so the caller must replace its own plan.
// uses_fonts settles font_details, and each other flag settles the need of the same name.
InspectionPlan InspectionPlan::after_content_discovery(InspectionPlan plan, bool uses_fonts, bool uses_xobjects,
                                                       bool has_annotations, bool forms_present,
                                                       bool actions_present) {
  plan.font_details = refine(plan.font_details, uses_fonts);
  plan.xobjects = refine(plan.xobjects, uses_xobjects);
  plan.annotations = refine(plan.annotations, has_annotations);
  plan.forms = refine(plan.forms, forms_present);
  plan.actions = refine(plan.actions, actions_present);
  return plan;
}

// ---------------------------------------------------------------------------
// Preparation.

namespace {

PdfResult<ValidationPreparation> prepare(std::string_view bytes, const SafetyLimits& limits, bool include_font_summary,
                                         std::shared_ptr<const void> owner, bool index_raw_objects_later,
                                         WorkBudget* shared_budget) {
  // A caller without a shared budget still gets one local to this preparation, so every charge
  // below has a target.
  WorkBudget own_budget;
  WorkBudget& budget = shared_budget ? *shared_budget : own_budget;
  // The size check comes before any scan, so oversized input fails before the raw revisions are
  // scanned.
  if (exceeds(bytes.size(), limits.max_input_size))
    return unexpected(PdfError::input_too_large(bytes.size(), limits.max_input_size));
  ValidationPreparation preparation;
  LORVEX_TRY(raw_scan, scan_raw_revisions(bytes, limits));
  // The objects are indexed now unless no count of them can end the
  // validation here.
  if (!index_raw_objects_later || !raw_scan->object_limit_holds_whatever_the_objects(bytes.size(), limits)) {
    index_raw_objects(bytes, limits, *raw_scan);
    preparation.raw_objects_indexed = true;
  } else {
    preparation.raw_objects_indexed = false;
  }
  // Enforced whether or not the objects were indexed above; the scan moves into the preparation
  // only after this passes.
  LORVEX_TRY(within_limit, raw_scan->enforce_object_limit(limits));
  preparation.raw_scan = std::move(*raw_scan);

  LORVEX_TRY(loaded, load_document_with_origin(bytes, limits, std::move(owner), &budget));
  // The load's stream bytes and object count go on the budget before normalization, so a budget
  // shared with a nested preparation adds both loads together.
  budget.loaded_stream_bytes += loaded->document.loaded_stream_bytes();
  preparation.document = std::move(loaded->document);
  preparation.loaded_copy = loaded->copy;
  preparation.loaded_offsets = std::move(loaded->offsets);
  // A reference into the preparation; it stays valid because the document is not moved again in
  // this function.
  const pdf_reader::SourceDocument& document = preparation.document;
  LORVEX_TRY(objects, budget.charge_objects(document.object_count(), limits));

  // Without decryption there is nothing to walk: no pages, no page count.
  std::optional<size_t> known_page_count;
  // With an Encrypt entry, pages stays absent and known_page_count stays nullopt. Without a
  // catalog, pages becomes an empty vector and the count is 0.
  if (!contains_key(document.trailer(), "Encrypt")) {
    LORVEX_TRY(catalog, resolve_catalog(document, limits.max_reference_depth));
    std::vector<PageEntry> pages;
    if (*catalog) {
      LORVEX_TRY(collected, collect_pages(document, *(*catalog)->dictionary, limits));
      pages = std::move(*collected);
    }
    known_page_count = pages.size();
    preparation.pages = std::move(pages);
  }
  // Normalization receives the known page count and fills decoded_profiles with the output-intent
  // profiles it decoded.
  auto normalized =
      normalize(document, limits, known_page_count, include_font_summary, &preparation.decoded_profiles);
  if (!normalized) return unexpected(std::move(normalized).error());
  preparation.normalized = std::move(*normalized);
  // Page output intents are read only when the pages were collected, so never for a trailer with
  // Encrypt.
  if (preparation.pages) {
    LORVEX_TRY(page_intents, extract_page_output_intents(document, *preparation.pages, limits,
                                                         preparation.normalized, &preparation.decoded_profiles));
  }
  return preparation;
}

}  // namespace

PdfResult<ValidationPreparation> prepare_for_validation_with_font_summary(std::string_view bytes,
                                                                          const SafetyLimits& limits,
                                                                          bool include_font_summary,
                                                                          std::shared_ptr<const void> owner,
                                                                          WorkBudget* budget) {
  // Passes index_raw_objects_later as false, so this preparation always indexes the raw objects
  // before loading.
  return prepare(bytes, limits, include_font_summary, std::move(owner), false, budget);
}

PdfResult<ValidationPreparation> prepare_for_lazy_validation(std::string_view bytes, const SafetyLimits& limits,
                                                             std::shared_ptr<const void> owner, WorkBudget* budget) {
  // Never includes the font summary, and asks for indexing to be deferred when the revisions allow
  // it.
  return prepare(bytes, limits, false, std::move(owner), true, budget);
}

namespace {

// Where the reader found each loaded object, in offsets of the input as
// given (the loaded copy may be a repaired one).
LoadedCrossReference loaded_cross_reference(const ValidationPreparation& preparation) {
  // The table borrows the preparation's document through store, so it must not outlive the
  // preparation. object_count comes from the document, not from the number of locations.
  LoadedCrossReference table;
  const auto& locations = preparation.document.locations();
  table.entries.reserve(locations.size());
  table.object_count = preparation.document.object_count();
  table.store = &preparation.document;
  for (const pdf_reader::ObjectLocation& location : locations) {
    LoadedXrefEntry entry;
    entry.id = location.id;
    // Reader offsets point into the loaded copy. Mapping them lets the syntax rules see positions
    // in the bytes the caller passed. A stream end is mapped only when the reader recorded one.
    entry.offset = preparation.input_offset(static_cast<size_t>(location.offset));
    if (location.stream_data_end)
      entry.stream_data_end = preparation.input_offset(static_cast<size_t>(*location.stream_data_end));
    table.entries.push_back(entry);
  }
  return table;
}

}  // namespace

PdfResult<SyntaxSummary> ValidationPreparation::with_syntax(std::string_view bytes,
                                                            const SafetyLimits& limits) const {
  // Builds the loaded cross-reference anew on each call from the current document and offset map.
  return syntax::inspect(bytes, loaded_cross_reference(*this), limits, raw_scan);
}

void ValidationPreparation::complete_raw_scan(std::string_view bytes, const SafetyLimits& limits) {
  // Returns at once once indexed, so several stages may call this without indexing twice.
  if (raw_objects_indexed) return;
  index_raw_objects(bytes, limits, raw_scan);
  raw_objects_indexed = true;
}

SyntaxSummary ValidationPreparation::header_syntax(std::string_view bytes) const {
  SyntaxSummary summary;
  // Reads only the raw scan's revisions, which a lazy preparation holds from the start; every
  // other summary field keeps its default.
  summary.header = inspect_header(bytes, raw_scan.revisions);
  return summary;
}

PdfResult<void> ValidationPreparation::check_content_limits(const SafetyLimits& limits, WorkBudget& budget) const {
  // A preparation without pages (Encrypt in the trailer) has no content to check and passes.
  if (!pages) return {};
  // One cache serves every page's check in this call.
  DecodedContentCache cache;
  // Adds into the budget's own content_bytes, so the decoded total carries over to later charges
  // against the same budget.
  uint64_t& total = budget.content_bytes;
  for (const PageEntry& page : *pages) {
    const PdfDictionary* dict = page.resolve(document);
    const PdfObject* contents = dict ? dict->get("Contents") : nullptr;
    // Pages whose dictionary does not resolve, or that have no Contents entry, are skipped.
    if (contents == nullptr) continue;
    auto checked = check_content_streams(document, *contents, cache, limits, total, 0);
    // The first failing page ends the check, and later pages are not decoded.
    if (!checked) return checked;
  }
  return {};
}

}  // namespace lorvex
