// The inspection stages and plan, the summary every inspector fills, and
// the preparation that owns what the inspectors borrow for one validation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "content/content_execution.hpp"
#include "content/graphics.hpp"
#include "content/icc_based.hpp"
#include "content/xobject.hpp"
#include "core/error.hpp"
#include "core/limits.hpp"
#include "fonts/font_embedding.hpp"
#include "fonts/unicode_mapping.hpp"
#include "fonts/unicode_names.hpp"
#include "interactive/actions.hpp"
#include "interactive/annotations.hpp"
#include "interactive/forms.hpp"
#include "metadata/xmp_schemas.hpp"
#include "model/model.hpp"
#include "model/page_tree.hpp"
#include "structure/document_features.hpp"
#include "syntax/stream_safety.hpp"
#include "syntax/syntax.hpp"

namespace lorvex {

// ---------------------------------------------------------------------------
// Modes, stages and the inspection plan.

enum class ValidationMode : uint8_t { Exhaustive = 0, Lazy = 1 };

// The stages of a validation in the order they run. A stage completes some
// facts of the summary; a rule reads the facts of one stage (or of earlier
// ones), and a lazy answer evaluates it right after that stage.
enum class InspectionStage : uint8_t {
  // Whether the document is encrypted.
  Encryption = 0,
  // The loaded document and the header facts of the raw scan: the catalog,
  // the trailer, the metadata, the output intents.
  Document,
  // The XMP schema summary of the settled profile.
  XmpSchemas,
  DocumentFeatures,
  Content,
  IccBased,
  XObjects,
  Graphics,
  Actions,
  Forms,
  Annotations,
  // The document features that actions, forms and annotations complete.
  DocumentFeaturesComplete,
  // Stream framing and filters, and the complete raw syntax scan.
  StreamSafety,
  UnicodeNames,
  Fonts,
};
inline constexpr size_t kInspectionStageCount = static_cast<size_t>(InspectionStage::Fonts) + 1;

// Stage limit meaning "no limit".
inline constexpr uint8_t kNoStageLimit = 255;

enum class InspectionNeed : uint8_t { Required = 0, NotApplicable = 1, Unknown = 2 };
inline bool should_run(InspectionNeed need) { return need != InspectionNeed::NotApplicable; }

// What each inspector gathers for the profile (the facts some rule of it
// reads), and whether it runs at all.
struct InspectionPlan {
  FeatureDemand document_features = 0;
  IccBasedNeeds icc_based;
  XObjectNeeds xobject_facts;
  GraphicsNeeds graphics;
  AnnotationNeeds annotation_facts;
  ActionNeeds action_facts;
  FormNeeds form_facts;
  StreamSafetyNeeds stream_safety;
  UnicodeMappingNeeds unicode_mapping;
  // The implementation limits of content streams.
  bool content_syntax_limits = true;
  // Colour selections told apart by blending space and page output intents.
  bool content_colour_per_use = false;
  // The font inspection runs even without fonts in use, for the file-wide
  // CMap scan.
  bool fonts_without_use = true;
  InspectionNeed font_details = InspectionNeed::Unknown;
  InspectionNeed xobjects = InspectionNeed::Unknown;
  InspectionNeed annotations = InspectionNeed::Unknown;
  InspectionNeed forms = InspectionNeed::Unknown;
  InspectionNeed actions = InspectionNeed::Unknown;
  InspectionNeed unicode_names = InspectionNeed::Unknown;

  static InspectionPlan for_profile(ValidationProfile profile);
  static InspectionPlan after_content_discovery(InspectionPlan plan, bool uses_fonts, bool uses_xobjects,
                                                bool has_annotations, bool forms_present, bool actions_present);
  friend bool operator==(const InspectionPlan&, const InspectionPlan&) = default;
};

// ---------------------------------------------------------------------------
// Inspector summaries. Each inspector owns one field; an empty summary
// yields no failure in any rule group.


struct InspectionSummary {
  HeaderSummary header;
  ContentExecutionSummary content;
  FontEmbeddingSummary font_embedding;
  IccBasedSummary icc_based;
  XObjectSummary xobjects;
  GraphicsSummary graphics;
  AnnotationSummary annotations;
  ActionSummary actions;
  FormSummary forms;
  DocumentFeatureSummary document_features;
  ObjectLimitsSummary object_limits;
  StreamSafetySummary stream_safety;
  UnicodeNameSummary unicode_names;
  // Filled once the profile is settled, before any inspector runs.
  XmpSchemaSummary xmp_schemas;
};

// ---------------------------------------------------------------------------
// Preparation: everything the inspectors borrow for one validation.

struct ValidationPreparation {
  // The loaded object graph, owned here for the whole validation.
  pdf_reader::SourceDocument document{pdf_reader::SourceDocument::Parts{}};
  // The page leaves in document order; absent when the content could not be
  // decrypted, empty when there is no catalog.
  std::optional<std::vector<PageEntry>> pages;
  // Which bytes the reader loaded (the input as given or its repaired copy)
  // and how offsets in them map back to the input as given: offsets the
  // reader reports go through `input_offset` before the syntax rules see them.
  LoadedCopy loaded_copy = LoadedCopy::Input;
  OffsetMap loaded_offsets;
  size_t input_offset(size_t loaded_offset) const { return loaded_offsets.to_input(loaded_offset); }
  PdfDocument normalized;
  // The output-intent profiles normalize decoded, until the inspectors'
  // stream cache adopts them.
  std::vector<DecodedProfileStream> decoded_profiles;
  // The raw byte scan of the input. A preparation for a lazy answer may
  // hold only its revisions at first (`raw_objects_indexed` false).
  RawScanIndex raw_scan;
  bool raw_objects_indexed = true;

  // Runs the raw syntax inspection over `bytes`; needs the objects indexed.
  PdfResult<SyntaxSummary> with_syntax(std::string_view bytes, const SafetyLimits& limits) const;
  // Indexes the raw objects when that was left for later.
  void complete_raw_scan(std::string_view bytes, const SafetyLimits& limits);
  // The syntax summary with only its header facts, which need no object.
  SyntaxSummary header_syntax(std::string_view bytes) const;
  // Decodes every page's content streams once, only to enforce the content
  // limits, charging the decoded bytes to `budget`.
  PdfResult<void> check_content_limits(const SafetyLimits& limits, WorkBudget& budget) const;
};

// `owner`, when given, keeps `bytes` alive (see load_document_with_origin);
// the loaded document then views its stream data in them. `budget`, when
// given, is charged the loaded objects and stream bytes (a document nested in
// another charges the outermost validation's budget).
PdfResult<ValidationPreparation> prepare_for_validation_with_font_summary(
    std::string_view bytes, const SafetyLimits& limits, bool include_font_summary,
    std::shared_ptr<const void> owner = nullptr, WorkBudget* budget = nullptr);
// The preparation of a lazy answer: without the font summary, and with the
// raw objects indexed only once a stage reads them (when no object count can
// end the validation during preparation, which the revisions show).
PdfResult<ValidationPreparation> prepare_for_lazy_validation(std::string_view bytes, const SafetyLimits& limits,
                                                             std::shared_ptr<const void> owner = nullptr,
                                                             WorkBudget* budget = nullptr);
inline PdfResult<ValidationPreparation> prepare_for_validation(std::string_view bytes, const SafetyLimits& limits) {
  return prepare_for_validation_with_font_summary(bytes, limits, true);
}
inline PdfResult<ValidationPreparation> prepare_for_validation_without_font_summary(std::string_view bytes,
                                                                                    const SafetyLimits& limits) {
  return prepare_for_validation_with_font_summary(bytes, limits, false);
}

}  // namespace lorvex
