#include "driver/validation.hpp"

#include "fonts/rendered_glyphs.hpp"
#include "fonts/unicode_mapping.hpp"
#include "metadata/metadata.hpp"
#include "metadata/xmp_schemas.hpp"
#include "model/catalog.hpp"
#include "model/object_resolution.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <functional>
#include <new>

namespace lorvex {

// ---------------------------------------------------------------------------
// Rule groups. Each group pushes its failures in its rules' order; a group
// finds nothing in an empty summary.

namespace {

struct RuleContext {
  const PdfDocument& document;
  const InspectionSummary& summary;
  ValidationProfile profile;
  ValidationFailures& failures;
};

// PDF/A branch.
void pdfa_encryption_rules(RuleContext& ctx) { validate_encryption(ctx.document, ctx.failures); }
void pdfa_header_rules(RuleContext& ctx) { validate_header(ctx.profile, ctx.summary.header, ctx.failures); }
void pdfa_trailer_id_rules(RuleContext& ctx) {
  validate_trailer_ids(ctx.profile, ctx.summary.header, ctx.document, ctx.failures);
}
void pdfa_catalog_metadata_rules(RuleContext& ctx) { validate_catalog_metadata(ctx.document, ctx.profile, ctx.failures); }
void pdfa_xmp_packet_rules(RuleContext& ctx) { validate_xmp_packet(ctx.document, ctx.profile, ctx.failures); }
void pdfa_xmp_schema_rules(RuleContext& ctx) {
  validate_xmp_schemas(ctx.document, ctx.summary.xmp_schemas, ctx.profile, ctx.failures);
}
void pdfa_identification_rules(RuleContext& ctx) {
  validate_pdfa_identification(ctx.document, ctx.profile, ctx.failures);
}
void pdfa_info_consistency_rules(RuleContext& ctx) {
  validate_info_consistency(ctx.document, ctx.summary.xmp_schemas, ctx.profile, ctx.failures);
}
void pdfa_level_a_structure_rules(RuleContext& ctx) {
  if (!is_conformance_level_a(ctx.profile)) return;
  const DocumentFeatureSummary& features = ctx.summary.document_features;
  validate_mark_info(features, ctx.failures, "PDFA1A-TAGGED-DOCUMENT-001");
  validate_structure_tree(features, ctx.failures, is_pdfa_1(ctx.profile));
  // The document's list, then the content's: the rule may be reported twice.
  bool pdfa1 = is_pdfa_1(ctx.profile);
  aggregate_findings(pdfa1 ? features.structure_tree.language_failures : features.structure_tree.language_failures_pdfa23,
                     "PDFA1A-LANG-001", std::nullopt, ctx.failures);
  aggregate_findings(pdfa1 ? ctx.summary.content.language_failures : ctx.summary.content.language_failures_pdfa23,
                     "PDFA1A-LANG-001", std::nullopt, ctx.failures);
}
void pdfa_output_intent_rules(RuleContext& ctx) { validate_output_intents(ctx.profile, ctx.document, ctx.failures); }
void pdfa_color_space_rules(RuleContext& ctx) {
  validate_icc_based(ctx.profile, ctx.summary.icc_based, ctx.failures);
  validate_device_color_spaces(pdfa_output_color_space(ctx.document.output_intents_summary), ctx.summary.icc_based,
                               ctx.failures);
}
void pdfa_xobject_rules(RuleContext& ctx) { validate_xobjects(ctx.profile, ctx.summary.xobjects, ctx.failures); }
void pdfa_graphics_rules(RuleContext& ctx) {
  validate_graphics(ctx.profile, ctx.summary.graphics, ctx.summary.content,
                    pdfa_output_color_space(ctx.document.output_intents_summary), ctx.failures);
}
void pdfa_annotation_rules(RuleContext& ctx) {
  annotations::validate_annotations(pdfa_output_color_space(ctx.document.output_intents_summary), ctx.profile,
                                    ctx.summary.annotations, ctx.failures);
}
void pdfa_action_rules(RuleContext& ctx) { actions::validate_actions(ctx.profile, ctx.summary.actions, ctx.failures); }
void pdfa_form_rules(RuleContext& ctx) { forms::validate_forms(ctx.profile, ctx.summary.forms, ctx.failures); }
void pdfa_document_feature_rules(RuleContext& ctx) {
  const DocumentFeatureSummary& features = ctx.summary.document_features;
  validate_document_features(features, features.catalog_id, ctx.profile, ctx.summary.actions.file_specs_missing_f_or_uf,
                             ctx.failures);
}
void pdfa_name_encoding_rules(RuleContext& ctx) {
  validate_name_encodings(ctx.summary.unicode_names,
                          ctx.summary.document_features.structure_tree.invalid_unicode_structure_types, ctx.failures);
}
void pdfa_file_specification_rules(RuleContext& ctx) {
  if (!is_pdfa_1(ctx.profile)) return;
  validate_pdf_specifications(ctx.summary.document_features, ctx.summary.actions.file_specs_with_embedded_files,
                              ctx.failures);
}
void pdfa_object_limit_rules(RuleContext& ctx) {
  validate_object_limits(ctx.profile, ctx.summary.object_limits, ctx.summary.content.syntax_limits, ctx.failures);
}
void pdfa_stream_safety_rules(RuleContext& ctx) {
  const ContentLimitFindings& content = ctx.summary.content.syntax_limits;
  validate_stream_safety(ctx.profile, ctx.summary.stream_safety, ctx.summary.content.inline_image_invalid_filter_context,
                         content.has_odd_hex_string, content.has_non_hex_character, ctx.failures);
}
void pdfa_font_dictionary_rules(RuleContext& ctx) {
  validate_font_dictionaries(ctx.profile, ctx.summary.font_embedding, ctx.summary.content, ctx.failures);
}
void pdfa_unicode_mapping_rules(RuleContext& ctx) {
  validate_unicode_mappings(ctx.profile, ctx.summary.font_embedding, ctx.failures);
  validate_notdef_glyphs(ctx.profile, ctx.summary.font_embedding, ctx.failures);
}
void pdfa_font_embedding_rules(RuleContext& ctx) { validate_font_embedding(ctx.summary.font_embedding, ctx.failures); }

// PDF/UA-1 branch.
void pdfua_identification_rules(RuleContext& ctx) { validate_pdfua_identification(ctx.document, ctx.failures); }
void pdfua_header_and_encryption_rules(RuleContext& ctx) {
  validate_pdfua_header_and_encryption(ctx.summary.header, ctx.document, ctx.failures);
}
void pdfua_metadata_rules(RuleContext& ctx) {
  validate_pdfua_metadata_stream(ctx.document, ctx.failures);
  if (ctx.document.xmp && !ctx.summary.document_features.catalog_contains_lang &&
      ctx.document.xmp->lang_alt_without_x_default)
    ctx.failures.push(failure("PDFUA1-METADATA-LANGUAGE-001",
                              "natural language for document metadata must be determinable from an x-default language "
                              "alternative or the catalog /Lang",
                              ctx.document.xmp_object, FailureCategory::Metadata));
}
void pdfua_catalog_structure_rules(RuleContext& ctx) {
  validate_pdfua_catalog_structure(ctx.summary.document_features, ctx.failures);
}
void pdfua_structure_element_rules(RuleContext& ctx) {
  validate_pdfua_structure_elements(ctx.summary.document_features, ctx.failures);
}
void pdfua_table_rules(RuleContext& ctx) { validate_pdfua_tables(ctx.summary.document_features, ctx.failures); }
void pdfua_alternative_text_rules(RuleContext& ctx) {
  validate_pdfua_alternative_text_and_notes(ctx.summary.document_features, ctx.failures);
  validate_pdfua_optional_content(ctx.summary.document_features, ctx.failures);
  validate_pdfua_file_specifications(ctx.summary.document_features,
                                     ctx.summary.actions.file_specs_missing_or_empty_f_or_uf, ctx.failures);
  validate_pdfua_headings(ctx.summary.document_features, ctx.failures);
}
void pdfua_content_tagging_rules(RuleContext& ctx) { validate_content_tagging(ctx.summary.content, ctx.failures); }
void pdfua_language_rules(RuleContext& ctx) {
  const DocumentFeatureSummary& features = ctx.summary.document_features;
  FindingList tags = features.structure_tree.language_failures_pdfua1;
  tags.extend(ctx.summary.content.language_failures_pdfua1);
  aggregate_findings(tags, "PDFUA1-LANGUAGE-TAG-001", std::nullopt, ctx.failures);
  // The rest of the group needs a language from somewhere but the catalog.
  if (features.catalog_contains_lang) return;
  aggregate_findings(ctx.summary.actions.outline_entries, "PDFUA1-OUTLINE-LANGUAGE-001", std::nullopt, ctx.failures);
  validate_pdfua_text_language(features, ctx.failures);
  validate_content_language(ctx.summary.content, features.catalog_contains_lang, ctx.failures);
  aggregate_findings(ctx.summary.annotations.contents_language_failures, "PDFUA1-ANNOTATION-CONTENTS-LANGUAGE-001",
                     std::nullopt, ctx.failures);
  aggregate_findings(ctx.summary.forms.tu_language_failures, "PDFUA1-FORM-FIELD-TU-LANGUAGE-001", std::nullopt,
                     ctx.failures);
}
void pdfua_dynamic_xfa_rules(RuleContext& ctx) { forms::validate_dynamic_xfa(ctx.summary.forms, ctx.failures); }
void pdfua_annotation_rules(RuleContext& ctx) {
  annotations::validate_pdfua_annotations(ctx.summary.annotations, ctx.failures);
}
void pdfua_form_field_rules(RuleContext& ctx) {
  forms::validate_form_fields(ctx.summary.forms, ctx.failures);
  // PDFUA1-FORM-REFERENCE-001 stays last in the group.
  validate_pdfua_form_reference(ctx.summary.xobjects, ctx.failures);
}
void pdfua_media_clip_rules(RuleContext& ctx) { actions::validate_media_clips(ctx.summary.actions, ctx.failures); }
void pdfua_font_rules(RuleContext& ctx) { validate_pdfua_fonts(ctx.summary.font_embedding, ctx.failures); }

using RuleGroup = void (*)(RuleContext&);

// A group and the stages at which a lazy collection ends right after it.
struct GroupEntry {
  RuleGroup run;
  uint16_t stops;  // bit per InspectionStage
};

constexpr uint16_t at(std::initializer_list<InspectionStage> stages) {
  uint16_t bits = 0;
  for (InspectionStage s : stages) bits |= static_cast<uint16_t>(1u << static_cast<unsigned>(s));
  return bits;
}

using S = InspectionStage;

const GroupEntry kPdfaGroups[] = {
    {pdfa_encryption_rules, 0},
    {pdfa_header_rules, 0},
    {pdfa_trailer_id_rules, 0},
    {pdfa_catalog_metadata_rules, 0},
    {pdfa_xmp_packet_rules, 0},
    {pdfa_xmp_schema_rules, 0},
    {pdfa_identification_rules, 0},
    {pdfa_info_consistency_rules, 0},
    {pdfa_level_a_structure_rules, 0},
    {pdfa_output_intent_rules, at({S::Content})},
    {pdfa_color_space_rules, at({S::IccBased})},
    {pdfa_xobject_rules, at({S::XObjects})},
    {pdfa_graphics_rules, at({S::Graphics})},
    {pdfa_annotation_rules, at({S::Annotations})},
    {pdfa_action_rules, at({S::Actions})},
    {pdfa_form_rules, at({S::Forms})},
    {pdfa_document_feature_rules, at({S::DocumentFeaturesComplete})},
    {pdfa_name_encoding_rules, 0},
    {pdfa_file_specification_rules, 0},
    {pdfa_object_limit_rules, 0},
    {pdfa_stream_safety_rules, at({S::StreamSafety, S::UnicodeNames})},
    {pdfa_font_dictionary_rules, 0},
    {pdfa_unicode_mapping_rules, 0},
    {pdfa_font_embedding_rules, at({S::Complete})},
};

const GroupEntry kPdfuaGroups[] = {
    {pdfua_identification_rules, 0},
    {pdfua_header_and_encryption_rules, 0},
    {pdfua_metadata_rules, 0},
    {pdfua_catalog_structure_rules, 0},
    {pdfua_structure_element_rules, 0},
    {pdfua_table_rules, 0},
    {pdfua_alternative_text_rules, at({S::DocumentFeatures})},
    {pdfua_content_tagging_rules, at({S::Content})},
    {pdfua_language_rules, 0},
    {pdfua_dynamic_xfa_rules, 0},
    {pdfua_annotation_rules, 0},
    {pdfua_form_field_rules, 0},
    {pdfua_media_clip_rules, at({S::Annotations, S::Actions, S::Forms})},
    {pdfua_font_rules, at({S::Complete})},
};

template <size_t N>
void run_groups(const GroupEntry (&groups)[N], RuleContext& ctx, ValidationMode mode, uint8_t stage,
                bool stop_after_first_group) {
  for (size_t i = 0; i < N; ++i) {
    groups[i].run(ctx);
    if (stop_after_first_group && i == 0) return;
    if (mode != ValidationMode::Lazy) continue;
    // The lazy caller only asks whether any failure exists.
    if (!ctx.failures.is_empty()) return;
    if (stage < 16 && (groups[i].stops & (1u << stage))) return;
  }
}

}  // namespace

ValidationFailures collect_validation_failures(const PdfDocument& document, const InspectionSummary& summary,
                                               ValidationProfile profile, ValidationMode mode, uint8_t stage) {
  ValidationFailures failures;
  RuleContext ctx{document, summary, profile, failures};
  if (is_pdfua(profile)) {
    run_groups(kPdfuaGroups, ctx, mode, stage, false);
  } else {
    run_groups(kPdfaGroups, ctx, mode, stage, document.encrypted_content_unavailable);
  }
  return failures;
}

// ---------------------------------------------------------------------------
// Finishing the report.

std::string remap_local_rule_id(std::string_view rule_id, ValidationProfile profile) {
  if (!is_pdfa_2_or_3(profile)) return std::string(rule_id);
  if (rule_id.starts_with("PDFA1B-") || rule_id.starts_with("PDFA1A-")) {
    std::string code(as_str(profile));
    for (char& c : code) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return "PDFA" + code + "-" + std::string(rule_id.substr(7));
  }
  return std::string(rule_id);
}

ValidationReport finish_report(ReportDocument document, ValidationProfile profile, ValidationFailures failures) {
  ValidationReport report;
  report.document = std::move(document);
  report.profile = profile;
  report.checks.failed = failures.failed_checks();
  report.failures = failures.take_entries();
  for (auto& f : report.failures) f.rule_id = remap_local_rule_id(f.rule_id, profile);
  std::stable_sort(report.failures.begin(), report.failures.end(),
                   [](const ValidationFailure& a, const ValidationFailure& b) { return a.rule_id < b.rule_id; });
  size_t distinct = 0;
  for (size_t i = 0; i < report.failures.size(); ++i)
    if (i == 0 || report.failures[i].rule_id != report.failures[i - 1].rule_id) ++distinct;
  report.rules.total = implemented_check_count(profile);
  report.rules.failed = distinct;
  report.rules.passed = report.rules.total > distinct ? report.rules.total - distinct : 0;
  report.is_compliant = report.failures.empty();
  return report;
}

// ---------------------------------------------------------------------------
// The driver.

namespace {

ValidationResult<ValidationProfile> settle_profile(std::optional<ValidationProfile> given,
                                                   const ValidationPreparation& preparation) {
  if (given) return *given;
  return declared_profile(preparation.normalized);
}

// The summary every collection starts from: the raw syntax inspection's
// header and object limits, even when no inspector runs.
InspectionSummary summary_from_syntax(const SyntaxSummary& syntax) {
  InspectionSummary summary;
  summary.header = syntax.header;
  summary.object_limits = syntax.object_limits;
  return summary;
}

// The raw syntax summary of a validation. A report starts from the complete
// one; a lazy answer from the header facts alone, and completes it (indexing
// the raw objects) at the stream-safety step, the first that reads the rest.
struct SyntaxFacts {
  SyntaxSummary summary;
  bool complete = false;
};

// Called after each inspection step with the stage it completes; returns
// true to end the inspection sequence.
using StageHook = std::function<PdfResult<bool>(InspectionStage, const InspectionSummary&)>;

// The lazy verdict for one profile on a prepared document (defined below).
ValidationResult<ComplianceResult> lazy_compliance(ValidationPreparation& preparation, std::string_view bytes,
                                                   ValidationProfile profile, const SafetyLimits& limits,
                                                   WorkBudget& budget);

// Runs the inspectors in their fixed order. Returns false when a stage hook
// ended the run early.
PdfResult<bool> run_inspections(ValidationPreparation& preparation, std::string_view bytes, ValidationProfile profile,
                                SyntaxFacts& syntax, InspectionPlan plan, const SafetyLimits& limits,
                                WorkBudget& budget, InspectionSummary& summary, const StageHook& hook) {
  auto stage = [&](InspectionStage s) -> PdfResult<bool> { return hook ? hook(s, summary) : PdfResult<bool>(false); };
  // What the inspectors share for this validation: decoded streams, the
  // page-annotation list, inherited page values.
  static const std::vector<PageEntry> no_pages;
  ValidationState state(preparation.document, preparation.pages ? *preparation.pages : no_pages, limits, &budget);
  // The output-intent profiles are decoded already (a second run over the
  // same preparation decodes them again, as a first would).
  for (DecodedProfileStream& profile : preparation.decoded_profiles)
    state.streams().adopt(*profile.stream, profile.id, std::move(profile.bytes));
  preparation.decoded_profiles.clear();
#define LORVEX_STAGE(s)                           \
  do {                                            \
    auto stop = stage(s);                         \
    if (!stop) return unexpected(stop.error());   \
    if (*stop) return false;                      \
  } while (0)

  // 1. Document features and the structure tree.
  auto catalog = resolve_catalog(state.document(), limits.max_reference_depth);
  if (!catalog) return unexpected(std::move(catalog).error());
  const PdfDictionary* catalog_dictionary = *catalog ? (*catalog)->dictionary : nullptr;
  {
    // An embedded PDF is judged by a nested validation of its own, loaded
    // once, for PDF/A-1b and then PDF/A-2b, on this validation's budget;
    // only safety-limit errors pass out of it, any other error counts as not
    // conforming.
    EmbeddedPdfJudge judge = [&limits, &budget](std::string_view bytes) -> PdfResult<bool> {
      auto fatal = [](const PdfError& error) { return error.is_safety_limit(); };
      auto nested_preparation = prepare_for_lazy_validation(bytes, limits, nullptr, &budget);
      if (!nested_preparation) {
        if (fatal(nested_preparation.error())) return unexpected(nested_preparation.error());
        return false;
      }
      for (ValidationProfile nested : {ValidationProfile::PdfA1b, ValidationProfile::PdfA2b}) {
        auto result = lazy_compliance(*nested_preparation, bytes, nested, limits, budget);
        if (!result) {
          if (result.error().kind() == ValidationErrorKind::SafetyLimit) return unexpected(result.error().pdf_error());
          continue;
        }
        if (result->is_compliant) return true;
      }
      return false;
    };
    auto features = document_features::inspect(state, catalog_dictionary, plan.document_features, judge);
    if (!features) return unexpected(std::move(features).error());
    summary.document_features = std::move(*features);
  }
  LORVEX_STAGE(InspectionStage::DocumentFeatures);
  // 2. Content execution of all pages, then refine the plan.
  {
    DecodedContentCache cache;
    auto content = execute_content(state, cache, summary.document_features.tagged_text_language(), !is_pdfua(profile));
    if (!content) return unexpected(std::move(content).error());
    summary.content = std::move(*content);
  }
  plan = InspectionPlan::after_content_discovery(
      plan, summary.content.uses_fonts(), summary.content.uses_xobjects(),
      summary.content.has_annotations || summary.document_features.has_annotations(),
      summary.content.has_widget_annotations || summary.document_features.forms_present(),
      summary.content.has_page_or_annotation_actions || summary.document_features.actions_present());
  LORVEX_STAGE(InspectionStage::Content);
  // 3. ICC-based colour spaces and output intents.
  {
    auto icc = icc_based::inspect(state.document(), summary.content, limits, state.streams(), profile);
    if (!icc) return unexpected(std::move(icc).error());
    summary.icc_based = std::move(*icc);
  }
  LORVEX_STAGE(InspectionStage::IccBased);
  // 4. XObjects.
  {
    auto xobjects = xobject::inspect(state.document(), summary.content, limits, !should_run(plan.xobjects), profile);
    if (!xobjects) return unexpected(std::move(xobjects).error());
    summary.xobjects = std::move(*xobjects);
  }
  LORVEX_STAGE(InspectionStage::XObjects);
  // 5. Graphics state and transparency.
  {
    auto graphics = graphics::inspect(state.document(), summary.content, state.pages(), limits, profile);
    if (!graphics) return unexpected(std::move(graphics).error());
    summary.graphics = std::move(*graphics);
  }
  LORVEX_STAGE(InspectionStage::Graphics);
  // 6. Actions and outlines.
  if (should_run(plan.actions)) {
    auto actions = actions::inspect(state, *catalog);
    if (!actions) return unexpected(std::move(actions).error());
    summary.actions = std::move(*actions);
  }
  LORVEX_STAGE(InspectionStage::Actions);
  // The structure lookups of forms and annotations share one parent-tree
  // index and role-map memo.
  StructureLookup structure_lookup(state.document(), catalog_dictionary, limits);
  // 7. Forms.
  if (should_run(plan.forms)) {
    auto forms = forms::inspect(state, *catalog, profile, summary.document_features.catalog_contains_lang,
                                structure_lookup);
    if (!forms) return unexpected(std::move(forms).error());
    summary.forms = std::move(*forms);
  }
  LORVEX_STAGE(InspectionStage::Forms);
  // 8. Annotations.
  if (should_run(plan.annotations)) {
    auto annotations = annotations::inspect(state, profile, summary.document_features.catalog_contains_lang,
                                            structure_lookup);
    if (!annotations) return unexpected(std::move(annotations).error());
    summary.annotations = std::move(*annotations);
  }
  LORVEX_STAGE(InspectionStage::Annotations);
  LORVEX_STAGE(InspectionStage::DocumentFeaturesComplete);
  // 9. Stream safety.
  if (!is_pdfua(profile)) {
    if (!syntax.complete) {
      preparation.complete_raw_scan(bytes, limits);
      auto complete = preparation.with_syntax(bytes, limits);
      if (!complete) return unexpected(std::move(complete).error());
      syntax = SyntaxFacts{std::move(*complete), true};
      summary.object_limits = syntax.summary.object_limits;
    }
    auto stream_safety = stream_safety::inspect(preparation.document, limits, bytes, syntax.summary,
                                                preparation.raw_scan, StreamSafetyNeeds::for_profile(profile));
    if (!stream_safety) return unexpected(std::move(stream_safety).error());
    summary.stream_safety = std::move(*stream_safety);
  }
  LORVEX_STAGE(InspectionStage::StreamSafety);
  // 10. Name and string encodings.
  {
    // Only the PDF/A-2 and PDF/A-3 profiles have a rule that reads it.
    auto names = unicode_names::inspect(state, is_pdfa_2_or_3(profile) && should_run(plan.unicode_names));
    if (!names) return unexpected(std::move(names).error());
    summary.unicode_names = std::move(*names);
  }
  LORVEX_STAGE(InspectionStage::UnicodeNames);
  // 11. Fonts and embedding.
  // Every PDF/A profile reads the file-wide CMap scan, even without fonts in use.
  if (!is_pdfua(profile) || should_run(plan.font_details)) {
    const UnicodeMappingNeeds unicode = unicode_mapping_needs(profile);
    auto fonts = font_embedding::inspect(state, summary.content, should_run(plan.font_details), &unicode,
                                         !is_pdfua(profile));
    if (!fonts) return unexpected(std::move(fonts).error());
    summary.font_embedding = std::move(*fonts);
  }
  LORVEX_STAGE(InspectionStage::Complete);
#undef LORVEX_STAGE
  return true;
}

// The stages at which a lazy run evaluates the rules.
bool lazy_evaluates(ValidationProfile profile, InspectionStage stage) {
  if (!is_pdfua(profile)) return stage != InspectionStage::DocumentFeatures;
  switch (stage) {
    case InspectionStage::DocumentFeatures:
    case InspectionStage::Content:
    case InspectionStage::Annotations:
    case InspectionStage::Actions:
    case InspectionStage::Forms:
    case InspectionStage::Complete:
      return true;
    default:
      return false;
  }
}

// The cheap document facts that decide a lazy run before any inspector.
// Each condition calls the predicate of the rule it stands for; the costliest,
// the XMP schema rules of PDF/A, comes last and fills `xmp_schemas` (which
// stays empty for PDF/UA-1, whose rules never read it).
bool preflight_passes(const ValidationPreparation& preparation, const SyntaxSummary& syntax,
                      XmpSchemaSummary& xmp_schemas, ValidationProfile profile) {
  const PdfDocument& document = preparation.normalized;
  if (is_pdfua(profile)) {
    if (pdfua_encryption_permissions_fail(document)) return false;
    if (pdfua_header_fails(syntax.header)) return false;
    // 1, 2, 5, 6: identification, prefixes, Metadata stream, dc:title.
    if (!pdfua_metadata_preflight_passes(document)) return false;
    return true;
  }
  if (!header_rules_pass(profile, syntax.header)) return false;
  if (!trailer_id_rules_pass(profile, syntax.header, document)) return false;
  // 3 to 7, the schema rules of 5 last.
  if (!pdfa_declaration_preflight_passes(document, profile)) return false;
  xmp_schemas = inspect_xmp_schemas(document, profile);
  return !xmp_schema_rules_fail(document, xmp_schemas);
}

}  // namespace

namespace {

// Runs `body`; an allocation failure inside it ends the validation with the
// validator's own error. Everything the validation built is gone with it:
// nothing of it outlives the call.
template <typename T, typename F>
ValidationResult<T> within_memory(F&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return unexpected(ValidationError(PdfError::out_of_memory()));
  }
}

}  // namespace

ValidationResult<ValidationReport> validate_bytes_with_mode(std::string_view bytes,
                                                            std::optional<ValidationProfile> given_profile,
                                                            const SafetyLimits& limits, ValidationMode mode,
                                                            std::shared_ptr<const void> owner) {
  return within_memory<ValidationReport>([&]() -> ValidationResult<ValidationReport> {
    WorkBudget budget;
    auto preparation = prepare_for_validation_with_font_summary(bytes, limits, true, std::move(owner), &budget);
    if (!preparation) return unexpected(ValidationError(std::move(preparation).error()));
    auto profile = settle_profile(given_profile, *preparation);
    if (!profile) return unexpected(std::move(profile).error());
    auto syntax = preparation->with_syntax(bytes, limits);
    if (!syntax) return unexpected(ValidationError(std::move(syntax).error()));
    InspectionPlan plan = InspectionPlan::for_profile(*profile);
    InspectionSummary summary = summary_from_syntax(*syntax);
    summary.xmp_schemas = inspect_xmp_schemas(preparation->normalized, *profile);
    if (!preparation->normalized.encrypted_content_unavailable) {
      SyntaxFacts facts{std::move(*syntax), true};
      auto ran = run_inspections(*preparation, bytes, *profile, facts, plan, limits, budget, summary, nullptr);
      if (!ran) return unexpected(ValidationError(std::move(ran).error()));
    }
    ValidationFailures failures =
        collect_validation_failures(preparation->normalized, summary, *profile, mode, kNoStageLimit);
    return finish_report(preparation->normalized.report_document(), *profile, std::move(failures));
  });
}

ValidationResult<ComplianceResult> validate_bytes_lazy(std::string_view bytes,
                                                       std::optional<ValidationProfile> given_profile,
                                                       const SafetyLimits& limits,
                                                       std::shared_ptr<const void> owner) {
  return within_memory<ComplianceResult>([&]() -> ValidationResult<ComplianceResult> {
    WorkBudget budget;
    auto preparation = prepare_for_lazy_validation(bytes, limits, std::move(owner), &budget);
    if (!preparation) return unexpected(ValidationError(std::move(preparation).error()));
    auto profile = settle_profile(given_profile, *preparation);
    if (!profile) return unexpected(std::move(profile).error());
    return lazy_compliance(*preparation, bytes, *profile, limits, budget);
  });
}

namespace {

ValidationResult<ComplianceResult> lazy_compliance(ValidationPreparation& preparation, std::string_view bytes,
                                                   ValidationProfile profile, const SafetyLimits& limits,
                                                   WorkBudget& budget) {
  // The preflight and every stage before stream safety read only the header
  // facts of the raw syntax (its inspection cannot fail).
  SyntaxFacts syntax{preparation.header_syntax(bytes), false};
  // The schema checks need the settled profile; the preflight runs them
  // once the cheaper conditions hold.
  XmpSchemaSummary xmp_schemas;
  if (!preflight_passes(preparation, syntax.summary, xmp_schemas, profile)) {
    // A safety-limit error in the page content still takes precedence.
    auto checked = preparation.check_content_limits(limits, budget);
    if (!checked) return unexpected(ValidationError(std::move(checked).error()));
    return ComplianceResult{false, profile};
  }

  const PdfDocument& document = preparation.normalized;
  bool failed = false;
  if (document.encrypted_content_unavailable) {
    // Only the first group of the PDF/A branch runs then; no PDF/UA group
    // reads the object limits.
    InspectionSummary empty = summary_from_syntax(syntax.summary);
    failed = !collect_validation_failures(document, empty, profile, ValidationMode::Lazy, kNoStageLimit).is_empty();
    return ComplianceResult{!failed, profile};
  }
  InspectionSummary summary = summary_from_syntax(syntax.summary);
  summary.xmp_schemas = std::move(xmp_schemas);
  StageHook hook = [&](InspectionStage stage, const InspectionSummary& so_far) -> PdfResult<bool> {
    if (!lazy_evaluates(profile, stage)) return false;
    auto found = collect_validation_failures(document, so_far, profile, ValidationMode::Lazy,
                                             static_cast<uint8_t>(stage));
    failed = !found.is_empty();
    return failed;
  };
  auto ran = run_inspections(preparation, bytes, profile, syntax, InspectionPlan::for_profile(profile), limits,
                             budget, summary, hook);
  if (!ran) return unexpected(ValidationError(std::move(ran).error()));
  return ComplianceResult{!failed, profile};
}

}  // namespace

ValidationResult<std::string> read_file(const std::string& path, const SafetyLimits& limits) {
  if (path.find('\0') != std::string::npos)
    return unexpected(ValidationError::input_io(std::error_code(EINVAL, std::generic_category())));
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unexpected(ValidationError::input_io(std::error_code(errno, std::generic_category())));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0)
    return unexpected(ValidationError::input_io(std::error_code(errno, std::generic_category())));
  uint64_t reported = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  if (exceeds(reported, limits.max_input_size))
    return unexpected(ValidationError(PdfError::input_too_large(reported, limits.max_input_size)));
  uint64_t budget = limits.max_input_size == kUnlimited ? kUnlimited : limits.max_input_size + 1;
  std::string data;
  data.reserve(static_cast<size_t>(std::min<uint64_t>(reported, budget)));
  char buffer[1 << 16];
  while (data.size() < budget) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buffer, budget - data.size()));
    ssize_t got = ::read(fd, buffer, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return unexpected(ValidationError::input_io(std::error_code(errno, std::generic_category())));
    }
    if (got == 0) break;
    data.append(buffer, static_cast<size_t>(got));
  }
  if (exceeds(data.size(), limits.max_input_size))
    return unexpected(ValidationError(PdfError::input_too_large(data.size(), limits.max_input_size)));
  return data;
}

ValidationResult<ValidationReport> validate_pdf(const std::string& path, const ValidationOptions& options) {
  auto bytes = read_file(path, options.limits);
  if (!bytes) return unexpected(std::move(bytes).error());
  // Shared with the loaded document, so its streams are not copied.
  auto input = std::make_shared<const std::string>(std::move(*bytes));
  auto report =
      validate_bytes_with_mode(*input, options.profile, options.limits, ValidationMode::Exhaustive, input);
  if (!report) return report;
  return std::move(*report).with_source(path);
}

namespace {

// A pointer that owns nothing: the caller's bytes outlive the validation that
// views them (the loaded document does not leave it).
std::shared_ptr<const void> borrowed(std::string_view bytes) {
  return std::shared_ptr<const void>(std::shared_ptr<const void>(), bytes.data());
}

}  // namespace

ValidationResult<ValidationReport> validate_pdf_bytes(std::string_view bytes, const ValidationOptions& options) {
  return validate_bytes_with_mode(bytes, options.profile, options.limits, ValidationMode::Exhaustive,
                                  borrowed(bytes));
}

ValidationResult<bool> is_pdf_compliant(const std::string& path, const ValidationOptions& options) {
  auto bytes = read_file(path, options.limits);
  if (!bytes) return unexpected(std::move(bytes).error());
  auto input = std::make_shared<const std::string>(std::move(*bytes));
  auto result = validate_bytes_lazy(*input, options.profile, options.limits, input);
  if (!result) return unexpected(std::move(result).error());
  return result->is_compliant;
}

ValidationResult<bool> is_pdf_compliant_bytes(std::string_view bytes, const ValidationOptions& options) {
  auto result = validate_bytes_lazy(bytes, options.profile, options.limits, borrowed(bytes));
  if (!result) return unexpected(std::move(result).error());
  return result->is_compliant;
}

}  // namespace lorvex
