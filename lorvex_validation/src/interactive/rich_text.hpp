// Rich text (/RC, /RV: an XHTML body with style attributes) reduced to the
// plain text it shows, for comparison with the plain /Contents or /V.
#pragma once

#include <string>
#include <string_view>

namespace lorvex::rich_text {

// The character data of `markup` (UTF-8): tags, comments, processing
// instructions and declarations dropped, the five predefined and numeric
// character references decoded, then the text as `comparable` makes it.
// Text that is not markup at all comes back as `comparable(markup)`.
std::string plain_text(std::string_view markup);
// Runs of white space as one space, none at either end: line breaks and
// indentation differ between rich and plain text without changing it.
std::string comparable(std::string_view text);

}  // namespace lorvex::rich_text
