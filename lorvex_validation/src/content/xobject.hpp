// The XObject inspector: images, forms and PostScript XObjects met by
// content execution, with the JPEG2000 checks of JPXDecode images; and the
// XObject rule checks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "content/content_execution.hpp"
#include "core/error.hpp"
#include "core/limits.hpp"
#include "core/rules.hpp"
#include "model/object_resolution.hpp"

namespace lorvex {

// Each list in the order found; findings carry the XObject's id when its key is one.
struct XObjectSummary {
  std::vector<RuleFailure> image_alternates;
  std::vector<RuleFailure> image_opi;
  std::vector<RuleFailure> image_interpolate;
  std::vector<RuleFailure> image_bits_per_component;
  std::vector<RuleFailure> image_bits_per_component_pdfa2;
  // Channels, colour specifications, colour method, colour space, bit depth.
  std::array<std::vector<RuleFailure>, 5> jpeg2000_failures;
  std::vector<RuleFailure> mask_bits_per_component;
  std::vector<RuleFailure> form_opi;
  std::vector<RuleFailure> form_postscript;
  std::vector<RuleFailure> form_reference;
  std::vector<RuleFailure> postscript_xobject;
};

// What the JPEG2000 checks read from a codestream or JP2 boxes.
struct Jpeg2000Facts {
  std::optional<uint32_t> channels;
  std::vector<uint32_t> bit_depths;
  std::vector<uint8_t> methods;           // METH of every colour specification box
  uint32_t approximate_specifications = 0;  // boxes with APPROX 1
  std::optional<uint32_t> enumerated_color_space;  // of the last box with METH 1
};

// A raw codestream's SIZ segment: the channel count and component depths.
// Nothing is added when the segment is missing, short or truncated.
void parse_j2k_siz(std::string_view data, Jpeg2000Facts& facts);
// JP2 boxes, jp2h and jp2c scanned as boxes in turn; a malformed box ends
// its level, and the enclosing level continues after its superbox.
void parse_jp2_boxes(std::string_view data, Jpeg2000Facts& facts);

namespace xobject {

// With `skip` (no XObject in use) the summary is empty. `profile` decides
// which findings any rule reads (PDF/UA-1 reads only /Ref of forms; the
// JPEG2000 rows are PDF/A-2 and PDF/A-3 only).
PdfResult<XObjectSummary> inspect(const SourceDocument& source, const ContentExecutionSummary& content,
                                  const SafetyLimits& limits, bool skip, ValidationProfile profile);

}  // namespace xobject

void validate_xobjects(ValidationProfile profile, const XObjectSummary& summary, ValidationFailures& failures);
// PDFUA1-FORM-REFERENCE-001.
void validate_pdfua_form_reference(const XObjectSummary& summary, ValidationFailures& failures);

}  // namespace lorvex
