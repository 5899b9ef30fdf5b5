// The XObject inspector: images, forms and PostScript XObjects met by
// content execution, with the JPEG2000 checks of JPXDecode images.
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

// An image drawn with a /BitsPerComponent other than 1, 2, 4 or 8, and that depth.
struct ImageBitDepth {
  RuleFailure finding;
  int64_t bits = 0;
};

// Each list in the order found; findings carry the XObject's id when its key is one.
struct XObjectSummary {
  FindingList image_alternates;
  FindingList image_opi;
  FindingList image_interpolate;
  std::vector<ImageBitDepth> image_bit_depths;
  // Channels, colour specifications, colour method, colour space, bit depth.
  std::array<FindingList, 5> jpeg2000_failures;
  FindingList mask_bits_per_component;
  FindingList form_opi;
  FindingList form_postscript;
  FindingList form_reference;
  FindingList postscript_xobject;
};

// Which findings the rules of a profile read; the others are not gathered.
struct XObjectNeeds {
  bool images_and_postscript = true;  // image entries, PostScript XObjects, form /OPI and /PS: every PDF/A profile
  bool jpeg2000 = true;               // PDF/A-2 and PDF/A-3
  static XObjectNeeds for_profile(ValidationProfile profile);
  friend bool operator==(const XObjectNeeds&, const XObjectNeeds&) = default;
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

// With `skip` (no XObject in use) the summary is empty; otherwise it holds
// what `needs` asks for (the /Ref of forms always).
PdfResult<XObjectSummary> inspect(const SourceDocument& source, const ContentExecutionSummary& content,
                                  const SafetyLimits& limits, bool skip, XObjectNeeds needs);

}  // namespace xobject

}  // namespace lorvex
