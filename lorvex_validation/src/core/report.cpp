/*
 * Renders validation results as text. utf8_lossy repairs invalid UTF-8 byte by byte. debug_quoted
 * builds on it to escape quotes, backslashes, common controls and non-printable characters, and
 * debug_list joins such quoted items. Each failure becomes one line, and a report's text is a
 * header of profile, result, counts and document facts followed by one line per failure. The JSON
 * form is delegated to serialize_json_report.
 */
#include "core/report.hpp"

#include <sstream>

#include "core/json.hpp"

namespace lorvex {
namespace {

// The three-byte UTF-8 encoding of U+FFFD, appended once per maximal invalid subpart.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Decodes one UTF-8 scalar at `pos`; returns its length or 0 when invalid.
size_t utf8_sequence(std::string_view s, size_t pos, uint32_t& cp) {
  // b(0) relies on pos being inside s; continuation bytes are read only after the length check
  // below.
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  unsigned char c = b(0);
  size_t len;
  if (c < 0x80) { cp = c; return 1; }
  // C0 and C1 could only start overlong two-byte forms and F5 to FF would exceed U+10FFFF, so
  // those lead bytes fall through to the invalid return.
  if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
  else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
  else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
  else return 0;
  if (pos + len > s.size()) {
    // Truncated: report how much is consistent so the caller replaces the maximal prefix.
    return 0;
  }
  for (size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  // Rejects overlong three- and four-byte forms, surrogates and values past U+10FFFF. For example,
  // ED A0 80 decodes to 0xD800 and returns 0.
  if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return 0;
  return len;
}

// Length of the maximal invalid prefix at `pos` (at least 1), following the
// usual "replace each maximal subpart" rule.
size_t invalid_prefix(std::string_view s, size_t pos) {
  unsigned char c = static_cast<unsigned char>(s[pos]);
  size_t need;
  // lo and hi narrow only the first continuation byte: E0 needs A0 to BF, ED needs 80 to 9F, F0
  // needs 90 to BF and F4 needs 80 to 8F, as the stricter lead-byte checks require.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) need = 1;
  else if (c >= 0xE0 && c <= 0xEF) { need = 2; if (c == 0xE0) lo = 0xA0; if (c == 0xED) hi = 0x9F; }
  else if (c >= 0xF0 && c <= 0xF4) { need = 3; if (c == 0xF0) lo = 0x90; if (c == 0xF4) hi = 0x8F; }
  else return 1;
  // i counts the lead byte, so the result is the lead byte plus every continuation accepted before
  // a bad byte or the end of input. E0 80 gives 1, so each byte gets its own replacement. E2 82 at
  // the end of input gives 2, so the pair gets one replacement.
  size_t i = 1;
  for (; i <= need && pos + i < s.size(); ++i) {
    unsigned char d = static_cast<unsigned char>(s[pos + i]);
    if (i == 1 ? (d < lo || d > hi) : ((d & 0xC0) != 0x80)) break;
  }
  return i;
}

// Printable in the sense of a debug rendering: not a control, separator
// other than space, unassigned or private character. We approximate with
// the categories that matter for PDF texts.
bool is_printable(uint32_t cp) {
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp >= 0x80 && cp < 0xA0) return false;
  if (cp == 0xAD) return false;                       // soft hyphen (format)
  if (cp >= 0x200B && cp <= 0x200F) return false;     // zero-width and direction marks
  if (cp >= 0x2028 && cp <= 0x202E) return false;     // separators and embeddings
  if (cp >= 0x2060 && cp <= 0x206F) return false;
  if (cp == 0xFEFF) return false;
  if (cp >= 0xD800 && cp <= 0xDFFF) return false;
  if (cp >= 0xE000 && cp <= 0xF8FF) return false;     // private use
  if (cp >= 0xFFF0 && cp <= 0xFFFB) return false;
  if (cp == 0xFFFE || cp == 0xFFFF) return false;
  if (cp >= 0xF0000) return false;                    // supplementary private use
  if (cp >= 0xE0000 && cp <= 0xE0FFF) return false;  // tags and variation selectors supplement
  return true;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t pos = 0;
  while (pos < bytes.size()) {
    uint32_t cp = 0;
    size_t len = utf8_sequence(bytes, pos, cp);
    if (len == 0) {
      out.append(kReplacement);
      // invalid_prefix returns at least 1, so pos always advances and the loop ends.
      pos += invalid_prefix(bytes, pos);
    } else {
      out.append(bytes.substr(pos, len));
      pos += len;
    }
  }
  return out;
}

std::string debug_quoted(std::string_view text) {
  // Repairing first means every utf8_sequence call below succeeds on valid text, so len is nonzero
  // and pos advances.
  std::string valid = utf8_lossy(text);
  std::string out = "\"";
  size_t pos = 0;
  while (pos < valid.size()) {
    uint32_t cp = 0;
    size_t len = utf8_sequence(valid, pos, cp);
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (is_printable(cp)) {
          out.append(valid, pos, len);
        } else {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
          out += buf;
        }
    }
    pos += len;
  }
  out += '"';
  return out;
}

std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += debug_quoted(items[i]);
  }
  return out + "]";
}

std::string_view display(FailureCategory category) {
  return category == FailureCategory::Metadata ? "Metadata" : "Conformance";
}

std::string_view json_text(FailureCategory category) {
  return category == FailureCategory::Metadata ? "metadata" : "conformance";
}

std::string to_text(const ValidationFailure& failure) {
  // Produces, for example, "[R] Metadata: text (object 12 0)"; the object suffix appears only when
  // object_id is set.
  std::string out = "[" + failure.rule_id + "] " + std::string(display(failure.category)) + ": " + failure.message;
  if (failure.object_id)
    out += " (object " + std::to_string(failure.object_id->object_number) + " " +
           std::to_string(failure.object_id->generation) + ")";
  return out;
}

std::ostream& operator<<(std::ostream& out, const ValidationFailure& failure) { return out << to_text(failure); }

std::string ValidationReport::to_text() const {
  std::string out;
  out += is_pdfua(profile) ? "PDF/UA validation\n" : "PDF/A validation\n";
  out += "Profile: " + display(profile) + "\n";
  // A compliant report only claims no failures among the checks that ran.
  out += std::string("Result: ") + (is_compliant ? "no failures in implemented checks" : "failed") + "\n";
  out += "Rules: " + std::to_string(rules.passed) + " passed, " + std::to_string(rules.failed) + " failed, " +
         std::to_string(rules.total) + " total\n";
  out += "Checks: " + std::to_string(checks.failed) + " failed\n";
  out += "Document: PDF " + document.version + ", " + std::to_string(document.page_count) + " page(s), " +
         std::to_string(document.object_count) + " object(s)\n";
  // Qualified because the member to_text would otherwise hide the free function that formats one
  // failure.
  for (const auto& f : failures) out += lorvex::to_text(f) + "\n";
  return out;
}

std::string ValidationReport::to_json() const { return serialize_json_report(json_report(*this)); }

std::ostream& operator<<(std::ostream& out, const ValidationReport& report) { return out << report.to_text(); }

}  // namespace lorvex
