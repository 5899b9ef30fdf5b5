// Language tags: the three syntax tests applied to /Lang text strings and
// the routine that reads /Lang from a dictionary and records a finding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/rules.hpp"
#include "model/object_resolution.hpp"

namespace lorvex::language {

// Tags are split at hyphens into subtags; a leading, trailing or doubled
// hyphen makes an empty subtag. Any byte of 0x80 or above fails.
// RFC 1766: letters only, 1 to 8 per subtag; the empty tag passes.
bool is_rfc1766_tag(std::string_view tag);
// RFC 3066: 1 to 8 per subtag, letters in the first, letters and digits
// later; the empty tag passes.
bool is_rfc3066_tag(std::string_view tag);
// As is_rfc3066_tag, but the empty tag fails.
bool is_nonempty_rfc3066_tag(std::string_view tag);

using LanguageTagTest = bool (*)(std::string_view);

// The decoded text (UTF-8) of the dictionary's /Lang when it resolves to a
// string; nothing when absent, unresolvable or of another kind.
std::optional<std::string> language_text(const SourceDocument& source, uint64_t depth_limit,
                                         const PdfDictionary& dictionary);

// The finding description for a /Lang carried by `target`.
std::string failure_description(std::string_view target);

// A finding when the dictionary's /Lang is a string that fails `test`.
// Never fails: resolution errors give no finding.
std::optional<RuleFailure> inspect_dictionary(const SourceDocument& source, uint64_t depth_limit,
                                              const PdfDictionary& dictionary, std::optional<PdfObjectId> object_id,
                                              std::string_view target, LanguageTagTest test);

}  // namespace lorvex::language
