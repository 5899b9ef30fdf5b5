// The colour inspector: ICCBased profiles, device colour spaces, DeviceN and
// Separation spaces selected by content, DeviceN arrays anywhere in the
// object store; and the output-intent and colour-space rule checks.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "content/content_execution.hpp"
#include "core/error.hpp"
#include "core/limits.hpp"
#include "core/rules.hpp"
#include "model/model.hpp"
#include "model/object_resolution.hpp"
#include "model/stream_cache.hpp"

namespace lorvex {

enum class DeviceColorSpace : uint8_t { Gray, Rgb, Cmyk };

struct IccBasedSummary {
  // One finding per profile key: indirect profiles by id, then direct ones
  // by context text.
  std::vector<RuleFailure> failures;
  std::vector<RuleFailure> failures_pdfa2;
  std::vector<RuleFailure> component_failures;
  // The context of the first use of each device colour space.
  std::optional<std::string> device_gray_context;
  std::optional<std::string> device_rgb_context;
  std::optional<std::string> device_cmyk_context;
  // Sorted (no object id first, then by id, then description) and without repeats.
  std::vector<RuleFailure> invalid_devicen_components;
  std::vector<RuleFailure> invalid_devicen_components_pdfa2;
  std::vector<RuleFailure> invalid_devicen_colorants;
  // One finding per inconsistent Separation met, for every selection.
  FindingList inconsistent_separations;
};

namespace icc_based {

// Inspects the colour spaces content execution selected. `profile` decides
// which findings any rule reads: nothing for PDF/UA-1, no Separation walk
// for PDF/A-1. ICC profiles and tint streams are decoded through `streams`.
PdfResult<IccBasedSummary> inspect(const SourceDocument& source, const ContentExecutionSummary& execution,
                                   const SafetyLimits& limits, DecodedStreamCache& streams,
                                   ValidationProfile profile);

}  // namespace icc_based

// Helpers, exposed for tests.
// The number of entries of element 1 resolved to an array (0 otherwise).
PdfResult<size_t> devicen_component_count(const SourceDocument& source, const PdfArray& devicen,
                                          const SafetyLimits& limits);
// Every colorant name is a process colorant or a key of /Colorants.
PdfResult<bool> devicen_colorants_present(const SourceDocument& source, const PdfArray& devicen,
                                          const SafetyLimits& limits);
bool is_process_colorant(std::string_view name);

// Rule checks.
void validate_output_intents(ValidationProfile profile, const PdfDocument& document, ValidationFailures& failures);
// The colour-space signature of the last PDF/A output intent with a stream
// profile (nothing when its header could not be read, or none counts).
std::optional<std::string> pdfa_output_color_space(const OutputIntentsSummary& intents);
void validate_icc_based(ValidationProfile profile, const IccBasedSummary& summary, ValidationFailures& failures);
void validate_device_color_spaces(const std::optional<std::string>& output_color_space,
                                  const IccBasedSummary& summary, ValidationFailures& failures);

}  // namespace lorvex
