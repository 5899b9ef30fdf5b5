// The colour inspector: ICCBased profiles, device colour spaces, DeviceN and
// Separation spaces selected by content, DeviceN arrays anywhere in the
// object store; and the PDF/A output colour space of the output intents.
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

// A device colour space used in one page and blending space: the first
// context of each distinct (space, page, blending space).
struct DeviceColourUse {
  DeviceColorSpace space = DeviceColorSpace::Gray;
  std::string context;
  uint32_t page = 0;      // as SelectedColorSpace::page
  uint32_t blending = 0;  // as SelectedColorSpace::blending
};

// The colour family of a transparency group's blending space: DeviceRGB,
// CalRGB and RGB ICC profiles are Rgb, and so on; Lab and what cannot be
// read are Other.
enum class BlendingFamily : uint8_t { Other, Gray, Rgb, Cmyk };

// An ICC profile stream selected through an ICCBased space: its header, or
// why it could not be read.
struct IccProfileFacts {
  std::optional<PdfObjectId> object_id;  // none for a direct profile
  std::optional<IccHeader> header;
  // Set when there is no header: the stream could not be decoded, or is too short.
  std::string unreadable;
};

// A DeviceN space with more than 8 components, and how many.
struct DeviceNComponents {
  RuleFailure finding;
  size_t components = 0;
  friend bool operator==(const DeviceNComponents&, const DeviceNComponents&) = default;
};

struct IccBasedSummary {
  // One entry per profile key: indirect profiles by id, then direct ones by
  // context text.
  std::vector<IccProfileFacts> profiles;
  // Profiles whose /N does not match their data colour space (or cannot be
  // compared with it), in the same order.
  FindingList component_failures;
  // The context of the first use of each device colour space.
  std::optional<std::string> device_gray_context;
  std::optional<std::string> device_rgb_context;
  std::optional<std::string> device_cmyk_context;
  // Sorted (no object id first, then by id, then description) and without repeats.
  std::vector<DeviceNComponents> devicen_components;
  FindingList invalid_devicen_colorants;
  // One finding per inconsistent Separation met, for every selection.
  FindingList inconsistent_separations;
  // Gathered on request (IccBasedNeeds::per_use_colour):
  // device colour by page and blending space, in order of first use;
  std::vector<DeviceColourUse> device_uses;
  // the family of each blending space of the content summary, by index;
  std::vector<BlendingFamily> blending_families;
  // used ICCBased CMYK spaces (directly or as a base or alternate) whose
  // profile is the page's PDF/A output-intent profile or the profile of the
  // blending space they are used in, one per selection.
  FindingList icc_cmyk_repeating_output_or_blending_profile;
};

// Which findings the rules of a profile read; the others are not gathered.
struct IccBasedNeeds {
  bool colour_spaces = true;             // every PDF/A profile (PDF/UA-1 reads none)
  bool store_devicen_colorants = true;   // PDF/A-2 and PDF/A-3
  bool separations = true;               // PDF/A-2 and PDF/A-3
  bool per_use_colour = false;           // PDF/A-4: device colour and CMYK profiles judged per use
  static IccBasedNeeds for_profile(ValidationProfile profile);
  friend bool operator==(const IccBasedNeeds&, const IccBasedNeeds&) = default;
};

namespace icc_based {

// Inspects the colour spaces content execution selected, gathering what
// `needs` asks for. ICC profiles and tint streams are decoded through
// `streams`. The per-use comparisons read the output intents of `document`
// (none without it).
PdfResult<IccBasedSummary> inspect(const SourceDocument& source, const ContentExecutionSummary& execution,
                                   const SafetyLimits& limits, DecodedStreamCache& streams, IccBasedNeeds needs,
                                   const PdfDocument* document = nullptr);

}  // namespace icc_based

// Helpers, exposed for tests.
// The number of entries of element 1 resolved to an array (0 otherwise).
PdfResult<size_t> devicen_component_count(const SourceDocument& source, const PdfArray& devicen,
                                          const SafetyLimits& limits);
// Every colorant name is a process colorant or a key of /Colorants.
PdfResult<bool> devicen_colorants_present(const SourceDocument& source, const PdfArray& devicen,
                                          const SafetyLimits& limits);
bool is_process_colorant(std::string_view name);

// The colour-space signature of the last PDF/A output intent with a stream
// profile (nothing when its header could not be read, or none counts).
std::optional<std::string> pdfa_output_color_space(const OutputIntentsSummary& intents);
// That output intent itself (nothing when none counts).
const OutputIntentSummary* pdfa_output_intent(const OutputIntentsSummary& intents);
// The PDF/A output intent that applies to a page (1-based): the page's own
// (PDF 2.0) overrides the catalog's.
const OutputIntentSummary* pdfa_output_intent_of_page(const PdfDocument& document, uint32_t page);
std::optional<std::string> pdfa_output_color_space_of_page(const PdfDocument& document, uint32_t page);

}  // namespace lorvex
