/*
 * Reduces XHTML rich text to the plain text it shows. plain_text scans the markup once, dropping
 * each tag or comment, turning block-level tags into a space and decoding character references. It
 * then hands the result to comparable, which collapses white space so the two texts can be
 * compared byte for byte. The helpers in the unnamed namespace serve only this scan.
 */
#include "interactive/rich_text.hpp"

#include <cstdint>
#include <optional>

namespace lorvex::rich_text {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

void append_utf8(std::string& out, uint32_t cp) {
  // Code points past Unicode's range or inside the surrogate block are written as U+FFFD, so the
  // output stays valid UTF-8. For example, "&#x110000;" gives the bytes EF BF BD.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The character a reference names ("amp", "#38", "#x26"), or nothing.
std::optional<uint32_t> reference_value(std::string_view name) {
  if (name == "amp") return '&';
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "quot") return '"';
  if (name == "apos") return '\'';
  // Any other name must be numeric: "#38" is decimal 38 and "#x26" is hex 0x26, and both give '&'.
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  const bool hex = name[1] == 'x' || name[1] == 'X';
  std::string_view digits = name.substr(hex ? 2 : 1);
  // A limit of 8 digits keeps the value inside uint32_t, so the sum never wraps: eight hex digits
  // reach at most 0xFFFFFFFF and eight decimal digits at most 99999999.
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  uint32_t value = 0;
  for (char c : digits) {
    uint32_t d;
    if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
    else if (hex && c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
    else return std::nullopt;
    value = value * (hex ? 16 : 10) + d;
  }
  return value;
}

// The element name of a tag's text ("p" of "</p>" or "<p style=...>").
std::string_view tag_name(std::string_view tag) {
  size_t start = 1;
  // The tag text starts at '<', so the name begins at index 1, or at index 2 for an end tag.
  if (start < tag.size() && tag[start] == '/') ++start;
  size_t end = start;
  while (end < tag.size() && !is_space(tag[end]) && tag[end] != '>' && tag[end] != '/') ++end;
  std::string_view name = tag.substr(start, end - start);
  // A namespace prefix is dropped, so "<xhtml:p>" counts as "p".
  if (const size_t colon = name.find(':'); colon != std::string_view::npos) name = name.substr(colon + 1);
  return name;
}

// Elements that end a line; inline ones (span, b, i, ...) join their text.
bool breaks_line(std::string_view name) {
  static constexpr std::string_view kBlocks[] = {"p", "div", "br", "body", "html", "li", "ul", "ol", "table",
                                                 "tr", "td", "th", "h1", "h2", "h3", "h4", "h5", "h6"};
  for (std::string_view block : kBlocks)
    if (name == block) return true;
  return false;
}

}  // namespace

std::string comparable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  for (char c : text) {
    if (is_space(c)) {
      // A space is owed only once there is text before it, so leading white space vanishes.
      // Trailing white space leaves a pending space that no later character writes out, so "  a \n
      // b  " becomes "a b".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out += c;
  }
  return out;
}

std::string plain_text(std::string_view markup) {
  std::string text;
  text.reserve(markup.size());
  size_t i = 0;
  while (i < markup.size()) {
    const char c = markup[i];
    if (c == '<') {
      // A comment ends at "-->", anything else at the next '>'.
      const bool comment = markup.substr(i, 4) == "<!--";
      const size_t end = comment ? markup.find("-->", i + 4) : markup.find('>', i + 1);
      // A '<' or comment that is never closed ends the scan, and the rest of the markup is
      // dropped.
      if (end == std::string_view::npos) break;
      // Block boundaries separate words the way a line break would.
      if (!comment && breaks_line(tag_name(markup.substr(i, end - i)))) text += ' ';
      i = end + (comment ? 3 : 1);
      continue;
    }
    if (c == '&') {
      const size_t end = markup.find(';', i + 1);
      // The ';' must lie within 12 bytes of the '&'. A '&' with no ';' close enough, or with a
      // name reference_value does not know, is kept as a literal character.
      if (end != std::string_view::npos && end - i <= 12)
        if (auto value = reference_value(markup.substr(i + 1, end - i - 1))) {
          append_utf8(text, *value);
          i = end + 1;
          continue;
        }
    }
    text += c;
    ++i;
  }
  return comparable(text);
}

}  // namespace lorvex::rich_text
