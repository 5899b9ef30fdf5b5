#include "driver/validation.hpp"

#include "fonts/rendered_glyphs.hpp"
#include "fonts/unicode_mapping.hpp"
#include "interactive/structure_lookup.hpp"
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
// Rule collection.

ValidationFailures collect_validation_failures(const PdfDocument& document, const InspectionSummary& summary,
                                               ValidationProfile profile, ValidationMode mode, uint8_t stage) {
  ValidationFailures failures;
  RuleInputs inputs{document, summary, profile};
  const bool lazy = mode == ValidationMode::Lazy;
  // Content that could not be decrypted leaves nothing to judge but the
  // encryption itself, where the profile has a rule for it.
  if (document.encrypted_content_unavailable && has_rules_at(profile, InspectionStage::Encryption)) {
    run_rule_checks(inputs, InspectionStage::Encryption, lazy, failures);
    return failures;
  }
  std::optional<InspectionStage> only;
  if (lazy && stage != kNoStageLimit) only = static_cast<InspectionStage>(stage);
  // The lazy caller only asks whether any failure exists.
  run_rule_checks(inputs, only, lazy, failures);
  return failures;
}

// ---------------------------------------------------------------------------
// Finishing the report.

ValidationReport finish_report(ReportDocument document, ValidationProfile profile, ValidationFailures failures) {
  ValidationReport report;
  report.document = std::move(document);
  report.profile = profile;
  report.checks.failed = failures.failed_checks();
  report.failures = failures.take_entries();
  for (auto& f : report.failures) f.rule_id = reported_rule_id(f.rule_id, profile);
  std::stable_sort(report.failures.begin(), report.failures.end(),
                   [](const ValidationFailure& a, const ValidationFailure& b) { return a.rule_id < b.rule_id; });
  size_t distinct = 0;
  for (size_t i = 0; i < report.failures.size(); ++i)
    if (i == 0 || report.failures[i].rule_id != report.failures[i - 1].rule_id) ++distinct;
  report.rules.total = rule_count(profile);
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

// Called after each stage with the stage it completes; returns true to end
// the walk.
using StageHook = std::function<PdfResult<bool>(InspectionStage, const InspectionSummary&)>;

// The lazy verdict for one profile on a prepared document (defined below).
ValidationResult<ComplianceResult> lazy_compliance(ValidationPreparation& preparation, std::string_view bytes,
                                                   ValidationProfile profile, const SafetyLimits& limits,
                                                   WorkBudget& budget);

// What one walk of the stage table shares.
struct StageRun {
  ValidationPreparation& preparation;
  std::string_view bytes;
  ValidationProfile profile;
  SyntaxFacts& syntax;
  InspectionPlan plan;
  const SafetyLimits& limits;
  WorkBudget& budget;
  InspectionSummary& summary;
  // Opened before the first stage that reads the content: decoded streams,
  // the page-annotation list, inherited page values.
  std::optional<ValidationState> state;
  std::optional<Catalog> catalog;
  const PdfDictionary* catalog_dictionary = nullptr;
  // The structure lookups of forms and annotations share one parent-tree
  // index and role-map memo.
  std::optional<StructureLookup> structure_lookup;

  StructureLookup& lookup() {
    if (!structure_lookup) structure_lookup.emplace(state->document(), catalog_dictionary, limits);
    return *structure_lookup;
  }
};

PdfResult<void> open_state(StageRun& run) {
  static const std::vector<PageEntry> no_pages;
  ValidationPreparation& preparation = run.preparation;
  run.state.emplace(preparation.document, preparation.pages ? *preparation.pages : no_pages, run.limits,
                    &run.budget);
  // The output-intent profiles are decoded already (a second run over the
  // same preparation decodes them again, as a first would).
  for (DecodedProfileStream& profile : preparation.decoded_profiles)
    run.state->streams().adopt(*profile.stream, profile.id, std::move(profile.bytes));
  preparation.decoded_profiles.clear();
  LORVEX_TRY(catalog, resolve_catalog(run.state->document(), run.limits.max_reference_depth));
  run.catalog = std::move(*catalog);
  run.catalog_dictionary = run.catalog ? run.catalog->dictionary : nullptr;
  return {};
}

// An embedded PDF is judged by a nested validation of its own, loaded once,
// for PDF/A-1b and then PDF/A-2b (with `part_4`, first for the PDF/A-4
// flavour it declares, else PDF/A-4), on this validation's budget; only
// safety-limit errors pass out of it, any other error counts as not
// conforming.
EmbeddedPdfJudge embedded_pdf_judge(const SafetyLimits& limits, WorkBudget& budget, bool part_4) {
  return [&limits, &budget, part_4](std::string_view bytes) -> PdfResult<bool> {
    auto fatal = [](const PdfError& error) { return error.is_safety_limit(); };
    auto nested_preparation = prepare_for_lazy_validation(bytes, limits, nullptr, &budget);
    if (!nested_preparation) {
      if (fatal(nested_preparation.error())) return unexpected(nested_preparation.error());
      return false;
    }
    std::vector<ValidationProfile> nested_profiles;
    if (part_4) {
      auto declared = declared_profile(nested_preparation->normalized);
      nested_profiles.push_back(declared && is_pdfa_4(*declared) ? *declared : ValidationProfile::PdfA4);
    }
    nested_profiles.push_back(ValidationProfile::PdfA1b);
    nested_profiles.push_back(ValidationProfile::PdfA2b);
    for (ValidationProfile nested : nested_profiles) {
      auto result = lazy_compliance(*nested_preparation, bytes, nested, limits, budget);
      if (!result) {
        if (result.error().kind() == ValidationErrorKind::SafetyLimit) return unexpected(result.error().pdf_error());
        continue;
      }
      if (result->is_compliant) return true;
    }
    return false;
  };
}

// Stores an inspector's summary in `field`, or passes its error on.
template <typename T, typename Summary>
PdfResult<void> store(PdfResult<Summary> result, T& field) {
  if (!result) return unexpected(std::move(result).error());
  field = std::move(*result);
  return {};
}

PdfResult<void> run_xmp_schemas(StageRun& run) {
  if (!has_rules_at(run.profile, InspectionStage::XmpSchemas)) return {};
  run.summary.xmp_schemas = inspect_xmp_schemas(run.preparation.normalized, run.profile);
  return {};
}

PdfResult<void> run_document_features(StageRun& run) {
  return store(document_features::inspect(*run.state, run.catalog_dictionary, run.plan.document_features,
                                          embedded_pdf_judge(run.limits, run.budget,
                                                             run.plan.document_features.contains(
                                                                 FeatureDemand::kEmbeddedPdfa4))),
               run.summary.document_features);
}

// Content execution of all pages, then the plan refined by what it found.
PdfResult<void> run_content(StageRun& run) {
  InspectionSummary& summary = run.summary;
  DecodedContentCache cache;
  LORVEX_TRY(content, execute_content(*run.state, cache, summary.document_features.tagged_text_language(),
                                      run.plan.content_syntax_limits, run.plan.content_colour_per_use));
  summary.content = std::move(*content);
  run.plan = InspectionPlan::after_content_discovery(
      run.plan, summary.content.uses_fonts(), summary.content.uses_xobjects(),
      summary.content.has_annotations || summary.document_features.has_annotations(),
      summary.content.has_widget_annotations || summary.document_features.forms_present(),
      summary.content.has_page_or_annotation_actions || summary.document_features.actions_present());
  return {};
}

PdfResult<void> run_icc_based(StageRun& run) {
  return store(icc_based::inspect(run.state->document(), run.summary.content, run.limits, run.state->streams(),
                                  run.plan.icc_based, &run.preparation.normalized),
               run.summary.icc_based);
}

PdfResult<void> run_xobjects(StageRun& run) {
  return store(xobject::inspect(run.state->document(), run.summary.content, run.limits, !should_run(run.plan.xobjects),
                                run.plan.xobject_facts),
               run.summary.xobjects);
}

PdfResult<void> run_graphics(StageRun& run) {
  return store(graphics::inspect(run.state->document(), run.summary.content, run.state->pages(), run.limits,
                                 run.plan.graphics),
               run.summary.graphics);
}

PdfResult<void> run_actions(StageRun& run) {
  if (!should_run(run.plan.actions)) return {};
  return store(actions::inspect(*run.state, run.catalog, run.plan.action_facts), run.summary.actions);
}

PdfResult<void> run_forms(StageRun& run) {
  if (!should_run(run.plan.forms)) return {};
  return store(forms::inspect(*run.state, run.catalog, run.plan.form_facts,
                              run.summary.document_features.catalog_contains_lang, run.lookup()),
               run.summary.forms);
}

PdfResult<void> run_annotations(StageRun& run) {
  if (!should_run(run.plan.annotations)) return {};
  return store(annotations::inspect(*run.state, run.plan.annotation_facts,
                                    run.summary.document_features.catalog_contains_lang, run.lookup()),
               run.summary.annotations);
}

// Stream framing and filters; a lazy answer completes the raw syntax scan
// here, the first stage that reads more than its header facts.
PdfResult<void> run_stream_safety(StageRun& run) {
  if (!has_rules_at(run.profile, InspectionStage::StreamSafety)) return {};
  ValidationPreparation& preparation = run.preparation;
  if (!run.syntax.complete) {
    preparation.complete_raw_scan(run.bytes, run.limits);
    LORVEX_TRY(complete, preparation.with_syntax(run.bytes, run.limits));
    run.syntax = SyntaxFacts{std::move(*complete), true};
    run.summary.object_limits = run.syntax.summary.object_limits;
  }
  return store(stream_safety::inspect(preparation.document, run.limits, run.bytes, run.syntax.summary,
                                      preparation.raw_scan, run.plan.stream_safety),
               run.summary.stream_safety);
}

PdfResult<void> run_unicode_names(StageRun& run) {
  bool needed = has_rules_at(run.profile, InspectionStage::UnicodeNames) && should_run(run.plan.unicode_names);
  return store(unicode_names::inspect(*run.state, needed), run.summary.unicode_names);
}

PdfResult<void> run_fonts(StageRun& run) {
  const InspectionPlan& plan = run.plan;
  if (!plan.fonts_without_use && !should_run(plan.font_details)) return {};
  return store(font_embedding::inspect(*run.state, run.summary.content, should_run(plan.font_details),
                                       &plan.unicode_mapping, plan.fonts_without_use),
               run.summary.font_embedding);
}

// One stage of the pipeline: what it runs (nothing for a stage that only
// marks facts complete) and whether it reads the page content, which an
// encrypted document whose content could not be decrypted does not offer.
struct StageEntry {
  InspectionStage id;
  PdfResult<void> (*run)(StageRun&);
  bool reads_content;
};

constexpr StageEntry kStages[] = {
    {InspectionStage::Encryption, nullptr, false},
    {InspectionStage::Document, nullptr, false},
    {InspectionStage::XmpSchemas, run_xmp_schemas, false},
    {InspectionStage::DocumentFeatures, run_document_features, true},
    {InspectionStage::Content, run_content, true},
    {InspectionStage::IccBased, run_icc_based, true},
    {InspectionStage::XObjects, run_xobjects, true},
    {InspectionStage::Graphics, run_graphics, true},
    {InspectionStage::Actions, run_actions, true},
    {InspectionStage::Forms, run_forms, true},
    {InspectionStage::Annotations, run_annotations, true},
    {InspectionStage::DocumentFeaturesComplete, nullptr, true},
    {InspectionStage::StreamSafety, run_stream_safety, true},
    {InspectionStage::UnicodeNames, run_unicode_names, true},
    {InspectionStage::Fonts, run_fonts, true},
};

static_assert(std::size(kStages) == kInspectionStageCount);
constexpr bool stages_in_order() {
  for (size_t i = 0; i < std::size(kStages); ++i)
    if (static_cast<size_t>(kStages[i].id) != i) return false;
  return true;
}
static_assert(stages_in_order(), "the stage table lists the stages in their enumeration order");

// Walks the stage table. Returns false when a stage hook ended the walk.
PdfResult<bool> run_inspections(ValidationPreparation& preparation, std::string_view bytes, ValidationProfile profile,
                                SyntaxFacts& syntax, InspectionPlan plan, const SafetyLimits& limits,
                                WorkBudget& budget, InspectionSummary& summary, const StageHook& hook) {
  StageRun run{preparation, bytes, profile, syntax, plan, limits, budget, summary, {}, {}, nullptr, {}};
  for (const StageEntry& stage : kStages) {
    if (stage.reads_content) {
      if (preparation.normalized.encrypted_content_unavailable) break;
      if (!run.state) {
        LORVEX_TRY(opened, open_state(run));
      }
    }
    if (stage.run) {
      LORVEX_TRY(ran, stage.run(run));
    }
    if (!hook) continue;
    auto stop = hook(stage.id, summary);
    if (!stop) return unexpected(stop.error());
    if (*stop) return false;
  }
  return true;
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
    LORVEX_TRY(profile, settle_profile(given_profile, *preparation));
    auto syntax = preparation->with_syntax(bytes, limits);
    if (!syntax) return unexpected(ValidationError(std::move(syntax).error()));
    InspectionSummary summary = summary_from_syntax(*syntax);
    SyntaxFacts facts{std::move(*syntax), true};
    auto ran = run_inspections(*preparation, bytes, *profile, facts, InspectionPlan::for_profile(*profile), limits,
                               budget, summary, nullptr);
    if (!ran) return unexpected(ValidationError(std::move(ran).error()));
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
    LORVEX_TRY(profile, settle_profile(given_profile, *preparation));
    return lazy_compliance(*preparation, bytes, *profile, limits, budget);
  });
}

namespace {

ValidationResult<ComplianceResult> lazy_compliance(ValidationPreparation& preparation, std::string_view bytes,
                                                   ValidationProfile profile, const SafetyLimits& limits,
                                                   WorkBudget& budget) {
  // Every stage before stream safety reads only the header facts of the raw
  // syntax (their inspection cannot fail).
  SyntaxFacts syntax{preparation.header_syntax(bytes), false};
  const PdfDocument& document = preparation.normalized;
  InspectionSummary summary = summary_from_syntax(syntax.summary);
  bool failed = false;
  StageHook hook = [&](InspectionStage stage, const InspectionSummary& so_far) -> PdfResult<bool> {
    if (!has_rules_at(profile, stage)) return false;
    failed = !collect_validation_failures(document, so_far, profile, ValidationMode::Lazy, static_cast<uint8_t>(stage))
                  .is_empty();
    // A failure found before content execution: a safety-limit error in the
    // page content still takes precedence, as it does in a report.
    if (failed && stage < InspectionStage::Content) {
      LORVEX_TRY(checked, preparation.check_content_limits(limits, budget));
    }
    return failed;
  };
  auto ran = run_inspections(preparation, bytes, profile, syntax, InspectionPlan::for_profile(profile), limits,
                             budget, summary, hook);
  if (!ran) return unexpected(ValidationError(std::move(ran).error()));
  // Content that could not be decrypted stops the walk before the stages
  // that read it; their rules still judge what little the summary holds.
  if (!failed && document.encrypted_content_unavailable)
    failed = !collect_validation_failures(document, summary, profile, ValidationMode::Lazy, kNoStageLimit).is_empty();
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
  LORVEX_TRY(bytes, read_file(path, options.limits));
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
  LORVEX_TRY(bytes, read_file(path, options.limits));
  auto input = std::make_shared<const std::string>(std::move(*bytes));
  LORVEX_TRY(result, validate_bytes_lazy(*input, options.profile, options.limits, input));
  return result->is_compliant;
}

ValidationResult<bool> is_pdf_compliant_bytes(std::string_view bytes, const ValidationOptions& options) {
  LORVEX_TRY(result, validate_bytes_lazy(bytes, options.profile, options.limits, borrowed(bytes)));
  return result->is_compliant;
}

}  // namespace lorvex
