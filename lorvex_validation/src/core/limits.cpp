/*
 * Maps profile names to and from ValidationProfile, sorts profiles into families, and builds
 * limits with no bound. kProfileCodes is indexed by enum value, so its order must follow the enum.
 * The static_assert checks only that the counts match. profile_from_str trims Unicode white space
 * with the two helpers, drops separators, lowercases ASCII and strips a "pdfa" or "pdfua" prefix.
 * It then matches what remains against the short codes. Range tests such as is_pdfa_1 compare raw
 * enum values, so they depend on the numbering in the header.
 */
#include "core/limits.hpp"

#include <array>

namespace lorvex {
namespace {

constexpr std::array<std::string_view, 13> kProfileCodes = {"1b", "1a", "2b", "2a", "2u", "3b", "3a", "3u", "ua1",
                                                             "4",  "4e", "4f", "ua2"};
static_assert(kProfileCodes.size() == std::size(kAllProfiles));

// Unicode white space as trimmed from both ends of a profile name, decoded
// from UTF-8. Returns the length of the white-space character at `pos`, or 0.
size_t white_space_length(std::string_view s, size_t pos) {
  unsigned char c = static_cast<unsigned char>(s[pos]);
  // Space and the control characters tab through carriage return (0x09 to 0x0D) are one byte each.
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  // cp_at decodes a two- or three-byte sequence starting at `pos`, taking the low bits of the lead
  // byte and the low six bits of each following byte. It gives 0 when the sequence would run past
  // the end.
  auto cp_at = [&](size_t len) -> uint32_t {
    if (pos + len > s.size()) return 0;
    uint32_t cp = 0;
    if (len == 2) cp = ((c & 0x1F) << 6) | (s[pos + 1] & 0x3F);
    if (len == 3) cp = ((c & 0x0F) << 12) | ((s[pos + 1] & 0x3F) << 6) | (s[pos + 2] & 0x3F);
    return cp;
  };
  uint32_t cp = 0;
  size_t len = 0;
  // Only two- and three-byte leads can start a listed character, so ASCII and four-byte leads
  // return 0. For example, E3 80 80 decodes to 0x3000 and returns 3, and C2 A0 decodes to 0xA0 and
  // returns 2.
  if ((c & 0xE0) == 0xC0) { len = 2; cp = cp_at(2); }
  else if ((c & 0xF0) == 0xE0) { len = 3; cp = cp_at(3); }
  else return 0;
  switch (cp) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return len;
    default:
      return (cp >= 0x2000 && cp <= 0x200A) ? len : 0;
  }
}

// Length of the white-space character ending at `end` (exclusive), or 0.
size_t trailing_white_space_length(std::string_view s, size_t end) {
  // Tries each length from 1 to 3 that ends at `end`. A longer start that is a continuation byte
  // (10xxxxxx) cannot begin a character, so it is skipped. Trace "2b" followed by C2 A0 with end
  // 4: at length 1 the byte A0 gives 0; at length 2 the bytes C2 A0 give 2, so two bytes are
  // trimmed.
  for (size_t len = 1; len <= 3 && len <= end; ++len) {
    size_t start = end - len;
    if (len > 1 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) continue;
    if (white_space_length(s, start) == len) return len;
  }
  return 0;
}

}  // namespace

Result<ValidationProfile, ParseValidationProfileError> profile_from_str(std::string_view text) {
  auto fail = [&] { return unexpected(ParseValidationProfileError{std::string(text)}); };
  size_t begin = 0, end = text.size();
  // Leading white space is removed one character at a time until a non-space character or the end.
  while (begin < end) {
    size_t n = white_space_length(text, begin);
    if (n == 0) break;
    begin += n;
  }
  while (end > begin) {
    size_t n = trailing_white_space_length(text, end);
    if (n == 0) break;
    end -= n;
  }
  // Separators are dropped and only ASCII letters are lowercased, so "PDF/A-2b" becomes "pdfa2b"
  // and " PDF/UA-1 " becomes "pdfua1".
  std::string s;
  for (char c : text.substr(begin, end - begin)) {
    if (c == '-' || c == '/' || c == '_') continue;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    s.push_back(c);
  }
  // Byte lengths are compared here; the prefixes are ASCII so a multi-byte
  // character can never complete one.
  if (s.size() > 4 && s.compare(0, 5, "pdfua") == 0) {
    // "pdfua1" becomes "ua1". A bare "pdfua" leaves "ua", which matches no code and fails below.
    s = "ua" + s.substr(5);
  } else if (s.size() >= 4) {
    if (s.compare(0, 4, "pdfa") != 0) return fail();
    s = s.substr(4);
  }
  // A linear scan over the thirteen codes; a failure reports the untrimmed input.
  for (ValidationProfile p : kAllProfiles)
    if (s == as_str(p)) return p;
  return fail();
}

std::string_view as_str(ValidationProfile profile) { return kProfileCodes[static_cast<size_t>(profile)]; }

std::string display(ValidationProfile profile) {
  // The UA codes "ua1" and "ua2" do not fit the "PDF/A-" pattern, so they are spelled out. Others
  // become, for example, "PDF/A-4e" from "4e".
  if (profile == ValidationProfile::PdfUa1) return "PDF/UA-1";
  if (profile == ValidationProfile::PdfUa2) return "PDF/UA-2";
  return "PDF/A-" + std::string(as_str(profile));
}

std::ostream& operator<<(std::ostream& out, ValidationProfile profile) { return out << display(profile); }

std::optional<uint8_t> pdfa_part(ValidationProfile profile) {
  switch (profile) {
    case ValidationProfile::PdfA1b: case ValidationProfile::PdfA1a: return 1;
    case ValidationProfile::PdfA2b: case ValidationProfile::PdfA2a: case ValidationProfile::PdfA2u: return 2;
    case ValidationProfile::PdfA3b: case ValidationProfile::PdfA3a: case ValidationProfile::PdfA3u: return 3;
    case ValidationProfile::PdfA4: case ValidationProfile::PdfA4e: case ValidationProfile::PdfA4f: return 4;
    case ValidationProfile::PdfUa1: case ValidationProfile::PdfUa2: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<char> pdfa_conformance(ValidationProfile profile) {
  switch (profile) {
    case ValidationProfile::PdfA1b: case ValidationProfile::PdfA2b: case ValidationProfile::PdfA3b: return 'B';
    case ValidationProfile::PdfA1a: case ValidationProfile::PdfA2a: case ValidationProfile::PdfA3a: return 'A';
    case ValidationProfile::PdfA2u: case ValidationProfile::PdfA3u: return 'U';
    case ValidationProfile::PdfA4e: return 'E';
    case ValidationProfile::PdfA4f: return 'F';
    case ValidationProfile::PdfA4: case ValidationProfile::PdfUa1: case ValidationProfile::PdfUa2: return std::nullopt;
  }
  return std::nullopt;
}

bool is_pdfa(ValidationProfile profile) { return pdfa_part(profile).has_value(); }
// Values 0 and 1 are PdfA1b and PdfA1a.
bool is_pdfa_1(ValidationProfile profile) { return static_cast<uint8_t>(profile) <= 1; }
bool is_pdfa_2_or_3(ValidationProfile profile) {
  auto v = static_cast<uint8_t>(profile);
  // Values 2 to 7 are the PDF/A-2 and PDF/A-3 profiles.
  return v >= 2 && v <= 7;
}
bool is_conformance_level_a(ValidationProfile profile) {
  return profile == ValidationProfile::PdfA1a || profile == ValidationProfile::PdfA2a ||
         profile == ValidationProfile::PdfA3a;
}
// PdfUa1 has value 8, between the PDF/A-3 and PDF/A-4 values, so this test goes through pdfa_part
// rather than a value range.
bool is_pdfa_2_or_later(ValidationProfile profile) { return is_pdfa(profile) && !is_pdfa_1(profile); }
bool is_pdfa_4(ValidationProfile profile) { return pdfa_part(profile) == 4; }
bool is_pdfua(ValidationProfile profile) {
  return profile == ValidationProfile::PdfUa1 || profile == ValidationProfile::PdfUa2;
}
bool is_pdf_2_profile(ValidationProfile profile) {
  return is_pdfa_4(profile) || profile == ValidationProfile::PdfUa2;
}
bool requires_tagged_structure(ValidationProfile profile) {
  return is_conformance_level_a(profile) || is_pdfua(profile);
}
// True for every profile except the two PDF/A-1 ones, including both PDF/UA profiles.
bool permits_xref_streams(ValidationProfile profile) { return !is_pdfa_1(profile); }
bool permits_transparency(ValidationProfile profile) { return !is_pdfa_1(profile); }

SafetyLimits SafetyLimits::unlimited() {
  SafetyLimits l;
  // All twelve fields are set to kUnlimited. A field added to SafetyLimits but not listed here
  // keeps its default bound.
  for (uint64_t* f : {&l.max_input_size, &l.max_decoded_stream_size, &l.max_total_decoded_content_size,
                      &l.max_form_invocations, &l.max_object_count, &l.max_reference_depth,
                      &l.max_xref_revisions, &l.max_table_span, &l.max_table_grid_rows,
                      &l.max_table_grid_columns, &l.max_table_grid_cells, &l.max_unicode_cmap_mappings})
    *f = kUnlimited;
  return l;
}

}  // namespace lorvex
