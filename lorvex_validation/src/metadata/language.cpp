/*
 * Checks the syntax of /Lang text. subtags_match makes the one pass shared by the three tag tests.
 * language_text reads and decodes a dictionary's /Lang, and inspect_dictionary joins the two into
 * a finding with a fixed description.
 */
#include "metadata/language.hpp"

#include "model/model.hpp"

namespace lorvex::language {

namespace {

bool ascii_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// One pass over the tag; `digits_after_first` allows digits in every subtag
// but the first.
bool subtags_match(std::string_view tag, bool digits_after_first) {
  size_t length = 0;
  bool first = true;
  // Running on to i == tag.size() treats the end as one more hyphen, so the last subtag is checked
  // like the others; "en-" fails on its empty last subtag.
  for (size_t i = 0; i <= tag.size(); ++i) {
    if (i == tag.size() || tag[i] == '-') {
      if (length == 0) return false;
      length = 0;
      first = false;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(tag[i]);
    if (++length > 8) return false;
    if (ascii_letter(c)) continue;
    // For example, "de-1996" passes with digits_after_first and fails without it. "1996" fails
    // either way, because digits are never allowed in the first subtag.
    if (digits_after_first && !first && ascii_digit(c)) continue;
    return false;
  }
  return true;
}

}  // namespace

bool is_rfc1766_tag(std::string_view tag) { return tag.empty() || subtags_match(tag, false); }
bool is_rfc3066_tag(std::string_view tag) { return tag.empty() || subtags_match(tag, true); }
bool is_nonempty_rfc3066_tag(std::string_view tag) { return !tag.empty() && subtags_match(tag, true); }

std::optional<std::string> language_text(const SourceDocument& source, uint64_t depth_limit,
                                         const PdfDictionary& dictionary) {
  const PdfObject* lang = dictionary.get("Lang");
  if (lang == nullptr) return std::nullopt;
  auto value = resolve_optional(source, *lang, depth_limit);
  // A resolution error is dropped like an absent /Lang, which is why inspect_dictionary never
  // returns an error.
  if (!value || *value == nullptr) return std::nullopt;
  const auto* string = (*value)->as_string();
  if (string == nullptr) return std::nullopt;
  return decode_verapdf_pdf_string(string->bytes);
}

std::string failure_description(std::string_view target) {
  std::string out(target);
  out += " /Lang is not an RFC 1766 language identifier";
  return out;
}

std::optional<RuleFailure> inspect_dictionary(const SourceDocument& source, uint64_t depth_limit,
                                              const PdfDictionary& dictionary, std::optional<PdfObjectId> object_id,
                                              std::string_view target, LanguageTagTest test) {
  auto text = language_text(source, depth_limit, dictionary);
  // A /Lang that is absent or not a string is not judged. Only text that fails test gives a
  // finding, carrying the caller's target and object id.
  if (!text || test(*text)) return std::nullopt;
  return RuleFailure{failure_description(target), object_id};
}

}  // namespace lorvex::language
