// Private-use characters in the document's human-readable text strings:
// one pass over the object store that reads the text strings of the keys
// that carry them (in dictionaries at any nesting inside an object).
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.hpp"
#include "core/limits.hpp"
#include "core/rules.hpp"
#include "model/object_resolution.hpp"

namespace lorvex {

struct PrivateUseTextFindings {
  // /ActualText and /Alt strings holding a Private Use Area character.
  FindingList actual_texts;
  FindingList alternate_descriptions;
  // Any human-readable text string (document information, outline titles,
  // descriptions, tooltips, /Contents, /Alt, /ActualText, /E, ...) holding one.
  FindingList text_strings;
};

namespace text_strings {

// Whether a PDF text string (PDFDocEncoding, UTF-16BE or UTF-8 bytes) holds
// a character of a Private Use Area: U+E000-U+F8FF, planes 15 and 16.
bool has_private_use(std::string_view text_string);

// Which lists to fill; an empty request walks nothing.
struct PrivateUseRequest {
  bool actual_text_and_alt = false;
  bool all_text_strings = false;
};

// Walks every object of the store once, each direct value in it on an
// explicit stack: direct values form a tree, so the walk is as long as the
// loaded objects are large. Errors: ReferenceDepth from resolution.
PdfResult<PrivateUseTextFindings> inspect(const SourceDocument& source, const SafetyLimits& limits,
                                          PrivateUseRequest request);

}  // namespace text_strings
}  // namespace lorvex
