/*
 * Turns raw XML bytes into checked text and then into a flat, read-only tree. decode_xml picks
 * UTF-32, UTF-16 or UTF-8 from the first bytes. Invalid UTF-8 is repaired through
 * push_cp1252_as_utf8 and repair_xml_controls. preflight_xml_depth scans text without parsing so
 * that deep or large input fails early. XmlTree::parse runs two text checks for what the tree
 * parser tolerates, parses with pugixml, and has XmlTreeBuilder copy the result into a preorder
 * node array with namespaces resolved, counting nodes and depth against the same limits.
 */
#include "model/xml_safety.hpp"

#include <pdf_reader/utf8.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <utility>

namespace lorvex {

// ---------------------------------------------------------------------------
// Text decoding.

void push_utf8(std::string& out, char32_t cp) { pdf_reader::append_utf8(out, cp); }

namespace {

unsigned byte_at(std::string_view s, size_t i) { return static_cast<unsigned char>(s[i]); }

// Length of the valid UTF-8 sequence at `pos`, or 0.
size_t valid_sequence_length(std::string_view s, size_t pos) {
  unsigned c = byte_at(s, pos);
  if (c < 0x80) return 1;
  // Lead bytes C0, C1 and F5 to FF return 0. The second-byte range is narrowed so E0 and F0 refuse
  // overlong forms, ED refuses surrogates and F4 refuses values above U+10FFFF; ED A0 80 returns
  // 0.
  size_t len;
  unsigned lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid, so nothing is read past the end.
  if (pos + len > s.size()) return 0;
  unsigned second = byte_at(s, pos + 1);
  if (second < lo || second > hi) return 0;
  for (size_t k = 2; k < len; ++k) {
    unsigned b = byte_at(s, pos + k);
    if (b < 0x80 || b > 0xBF) return 0;
  }
  return len;
}

// Indexed by byte minus 0x80 for bytes 0x80 to 0x9F; a zero entry marks a byte with no mapping.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Control characters other than tab, LF and CR, plus DEL: the ones repair_xml_controls turns into
// spaces.
bool is_repairable_control(uint32_t cp) { return (cp < 0x20 && cp != 9 && cp != 10 && cp != 13) || cp == 0x7F; }

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// Empty input is valid; a single bad sequence anywhere makes the whole text invalid.
bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    size_t len = valid_sequence_length(bytes, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// Bytes from 0xA0 up become the code point of the same value, so 0xE9 is written as C3 A9.
// Unmapped bytes in 0x80 to 0x9F become a space.
void push_cp1252_as_utf8(std::string& out, unsigned char byte) {
  if (byte < 0x80) {
    out.push_back(static_cast<char>(byte));
  } else if (byte < 0xA0) {
    char16_t cp = kCp1252High[byte - 0x80];
    if (cp == 0) {
      out.push_back(' ');
    } else {
      push_utf8(out, cp);
    }
  } else {
    push_utf8(out, byte);
  }
}

// Keeps each valid UTF-8 sequence and converts each byte that starts none on its own, so "caf"
// followed by a lone 0xE9 becomes café in UTF-8. The extra quarter in the reserve allows for
// converted bytes growing to two or three bytes.
std::string repair_latin1_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  size_t i = 0;
  while (i < bytes.size()) {
    size_t len = valid_sequence_length(bytes, i);
    if (len == 0) {
      push_cp1252_as_utf8(out, static_cast<unsigned char>(bytes[i]));
      ++i;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

// Whole four-byte units are assembled in the given byte order and passed to push_utf8 with no
// range check here. One to three trailing bytes become a single U+FFFD.
std::string decode_utf32(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  for (; i + 4 <= bytes.size(); i += 4) {
    uint32_t cp = big_endian ? (byte_at(bytes, i) << 24 | byte_at(bytes, i + 1) << 16 | byte_at(bytes, i + 2) << 8 |
                                byte_at(bytes, i + 3))
                             : (byte_at(bytes, i + 3) << 24 | byte_at(bytes, i + 2) << 16 |
                                byte_at(bytes, i + 1) << 8 | byte_at(bytes, i));
    push_utf8(out, cp);
  }
  if (i < bytes.size()) push_utf8(out, 0xFFFD);
  return out;
}

std::string decode_utf16_lossy(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  auto unit = [&](size_t i) -> uint32_t {
    return big_endian ? (byte_at(bytes, i) << 8 | byte_at(bytes, i + 1)) : (byte_at(bytes, i + 1) << 8 | byte_at(bytes, i));
  };
  size_t i = 0;
  // A high surrogate joins the next unit only when that unit is a low surrogate. For example, D83D
  // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. An odd final byte becomes U+FFFD.
  while (i + 2 <= bytes.size()) {
    uint32_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF && i + 2 <= bytes.size()) {
      uint32_t low = unit(i);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        i += 2;
        push_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        continue;
      }
    }
    push_utf8(out, u);  // unpaired surrogates become U+FFFD
  }
  if (i < bytes.size()) push_utf8(out, 0xFFFD);
  return out;
}

std::string decode_xml(std::string_view bytes) {
  size_t n = bytes.size();
  auto b = [&](size_t i) { return byte_at(bytes, i); };
  // Order matters: FF FE 00 00 must be tried as UTF-32 before FF FE is taken as UTF-16. Without a
  // mark, the zero bytes around the first character decide: 00 00 00 3C is UTF-32 big-endian, 3C
  // 00 00 00 is UTF-32 little-endian and 3C 00 3F 00 is UTF-16 little-endian.
  if (n >= 4) {
    if (b(0) == 0 && b(1) == 0 && b(2) == 0xFE && b(3) == 0xFF) return decode_utf32(bytes.substr(4), true);
    if (b(0) == 0 && b(1) == 0 && b(2) == 0) return decode_utf32(bytes, true);
    if (b(0) == 0xFF && b(1) == 0xFE && b(2) == 0 && b(3) == 0) return decode_utf32(bytes.substr(4), false);
    if (b(0) != 0 && b(1) == 0 && b(2) == 0) return decode_utf32(bytes, false);
  }
  if (n >= 2) {
    if (b(0) == 0xFE && b(1) == 0xFF) return decode_utf16_lossy(bytes.substr(2), true);
    if (b(0) == 0 && b(1) != 0) return decode_utf16_lossy(bytes, true);
    if (b(0) == 0xFF && b(1) == 0xFE) return decode_utf16_lossy(bytes.substr(2), false);
    if (b(0) != 0 && b(1) == 0) return decode_utf16_lossy(bytes, false);
  }
  std::string_view text = bytes;
  // A UTF-8 mark is dropped. Valid text is returned unchanged, and only invalid text is repaired,
  // first its stray bytes and then its control characters.
  if (n >= 3 && b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) text.remove_prefix(3);
  if (is_valid_utf8(text)) return std::string(text);
  return repair_xml_controls(repair_latin1_utf8(text));
}

// A reference is read as up to 4 hex or 5 decimal digits that must end with a semicolon right
// there. So &#x1F; and &#00031; become one space, while &#9; or the longer &#000031; are copied
// unchanged.
std::string repair_xml_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    char c = text[i];
    if (c == '&' && i + 2 < n && text[i + 1] == '#') {
      size_t j = i + 2;
      // Only a lowercase x marks a hex reference.
      bool hex = text[j] == 'x';
      if (hex) ++j;
      size_t max_digits = hex ? 4 : 5;
      size_t start = j;
      uint32_t value = 0;
      while (j < n && j - start < max_digits) {
        int d = hex ? hex_value(text[j]) : (is_ascii_digit(text[j]) ? text[j] - '0' : -1);
        if (d < 0) break;
        value = value * (hex ? 16 : 10) + static_cast<uint32_t>(d);
        ++j;
      }
      if (j > start && j < n && text[j] == ';' && is_repairable_control(value)) {
        out.push_back(' ');
        i = j + 1;
        continue;
      }
    }
    if (is_repairable_control(static_cast<unsigned char>(c))) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
    ++i;
  }
  return out;
}

std::string xml_depth_error() { return "XML nesting depth exceeds " + std::to_string(kMaxXmlDepth); }

namespace {
std::string node_limit_error() {
  return "XML document has more than " + std::to_string(kMaxXmlNodes) + " nodes";
}
}  // namespace

// Tracks element depth from start and end tags and counts constructs toward kMaxXmlNodes without
// building anything. It also rejects unterminated comments, CDATA sections, processing
// instructions and tags, and every other <! construct.
std::optional<std::string> preflight_xml_depth(std::string_view text) {
  const size_t n = text.size();
  size_t depth = 0;
  // A lower bound of the nodes a parser builds: elements, comments,
  // processing instructions, CDATA sections, attribute values and text runs
  // inside elements.
  size_t nodes = 0;
  size_t pos = 0;
  while (true) {
    size_t lt = text.find('<', pos);
    if (lt == std::string_view::npos) break;
    // A non-empty run before this < counts as a text node only inside an element.
    if (lt > pos && depth > 0) ++nodes;
    std::string_view rest = text.substr(lt);
    size_t next;
    if (rest.starts_with("<!--")) {
      size_t end = text.find("-->", lt + 4);
      if (end == std::string_view::npos) return "unterminated XML construct";
      next = end + 3;
    } else if (rest.starts_with("<![CDATA[")) {
      size_t end = text.find("]]>", lt + 9);
      if (end == std::string_view::npos) return "unterminated XML construct";
      next = end + 3;
    } else if (rest.starts_with("<?")) {
      size_t end = text.find("?>", lt + 2);
      if (end == std::string_view::npos) return "unterminated XML construct";
      next = end + 2;
    } else if (rest.starts_with("<!")) {
      return "DTD and XML declarations other than comments or CDATA are disabled";
    } else {
      // Quotes are tracked so that a > inside an attribute value does not end the tag; each
      // opening quote counts one node.
      size_t i = lt + 1;
      char quote = 0;
      for (; i < n; ++i) {
        char c = text[i];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
          ++nodes;
        } else if (c == '>') {
          break;
        }
      }
      if (i >= n) return "unterminated XML tag";
      next = i + 1;
      // An end tag lowers the depth, never below zero. Otherwise white space before > is skipped
      // to decide whether the tag is self-closing, as with <b />, which leaves the depth
      // unchanged.
      if (lt + 1 < n && text[lt + 1] == '/') {
        if (depth > 0) --depth;
      } else {
        size_t k = i;
        while (k > lt + 1 && is_xml_space(text[k - 1])) --k;
        bool self_closing = k > lt + 1 && text[k - 1] == '/';
        if (!self_closing) {
          ++depth;
          if (depth > kMaxXmlDepth) return xml_depth_error();
        }
      }
    }
    // Every construct adds one node, end tags included: for <a><b/>x</a> the count reaches 4.
    ++nodes;
    if (nodes > kMaxXmlNodes) return node_limit_error();
    pos = next;
  }
  // Text left after the last < counts only while an element is still open.
  if (pos < n && depth > 0) ++nodes;
  if (nodes > kMaxXmlNodes) return node_limit_error();
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// The parsed tree.

namespace {

// The prefix is everything before the first colon; a name without a colon has none, and local_of
// then gives the whole name.
std::optional<std::string_view> prefix_of(std::string_view qname) {
  size_t colon = qname.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return qname.substr(0, colon);
}

std::string_view local_of(std::string_view qname) {
  size_t colon = qname.find(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

std::string hex_code(uint32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", cp);
  return buf;
}

// Tab, LF, CR and the listed ranges, which leave out the surrogates and U+FFFE and U+FFFF.
bool is_xml_char(uint32_t cp) {
  return cp == 9 || cp == 10 || cp == 13 || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Checks what the tree parser is lenient about: characters that XML does not
// allow, and entity references other than the five predefined ones and
// character references to allowed characters.
std::optional<std::string> check_xml_text(std::string_view text) {
  const size_t n = text.size();
  size_t i = 0;
  auto at = [&](size_t k) { return std::to_string(k); };
  while (i < n) {
    unsigned c = byte_at(text, i);
    // Raw control bytes are rejected anywhere. Bytes of 0x80 and above pass, except EF BF BE and
    // EF BF BF, the UTF-8 forms of U+FFFE and U+FFFF, which are reported with those code points.
    if (c < 0x20 && c != 9 && c != 10 && c != 13)
      return "invalid XML character " + hex_code(c) + " at offset " + at(i);
    if (c == 0xEF && i + 2 < n && byte_at(text, i + 1) == 0xBF &&
        (byte_at(text, i + 2) == 0xBE || byte_at(text, i + 2) == 0xBF))
      return "invalid XML character " + hex_code(0xFF00 | byte_at(text, i + 2)) + " at offset " + at(i);
    if (c == '<') {
      std::string_view rest = text.substr(i);
      std::string_view terminator;
      if (rest.starts_with("<!--")) terminator = "-->";
      else if (rest.starts_with("<![CDATA[")) terminator = "]]>";
      else if (rest.starts_with("<?")) terminator = "?>";
      // These constructs are skipped whole after their control bytes are checked, so an & inside
      // them is never read as a reference. An unterminated one is scanned to the end of the text.
      if (!terminator.empty()) {
        size_t end = text.find(terminator, i + 2);
        size_t stop = end == std::string_view::npos ? n : end + terminator.size();
        for (size_t k = i; k < stop; ++k) {
          unsigned d = byte_at(text, k);
          if (d < 0x20 && d != 9 && d != 10 && d != 13)
            return "invalid XML character " + hex_code(d) + " at offset " + at(k);
        }
        i = stop;
        continue;
      }
    }
    if (c == '&') {
      // References are short; looking further than that would rescan the text.
      std::string_view rest = text.substr(i + 1, 32);
      // A & with no semicolon within those 32 bytes, or with an empty name as in &;, is rejected.
      size_t semi = rest.find(';');
      bool ok = false;
      if (semi != std::string_view::npos && semi > 0) {
        std::string_view ref = rest.substr(0, semi);
        // Named references other than the five predefined ones, such as &nbsp;, are rejected.
        if (ref == "lt" || ref == "gt" || ref == "amp" || ref == "apos" || ref == "quot") {
          ok = true;
        } else if (ref.size() >= 2 && ref[0] == '#') {
          bool hex = ref[1] == 'x';
          std::string_view digits = ref.substr(hex ? 2 : 1);
          uint64_t value = 0;
          ok = !digits.empty();
          for (char d : digits) {
            int v = hex ? hex_value(d) : (is_ascii_digit(d) ? d - '0' : -1);
            if (v < 0) {
              ok = false;
              break;
            }
            value = value * (hex ? 16 : 10) + static_cast<uint64_t>(v);
            // Stopping early keeps the value bounded over a long digit run. &#x41; passes, while
            // &#0; and &#xD800; fail because those code points are not XML characters.
            if (value > 0x10FFFF) {
              ok = false;
              break;
            }
          }
          ok = ok && value <= 0x10FFFF && is_xml_char(static_cast<uint32_t>(value));
        }
      }
      if (!ok) return "invalid or undefined entity reference at offset " + at(i);
    }
    ++i;
  }
  return std::nullopt;
}

// Text at the document level, outside every element, must be white space;
// the tree parser drops it silently.
std::optional<std::string> check_document_level_text(std::string_view text) {
  // Tracks depth as preflight_xml_depth does and checks each run between constructs only while
  // depth is zero. Comments and processing instructions may stand there; a CDATA section may not.
  // An unterminated construct or tag ends the check without error, leaving it to the parser.
  const size_t n = text.size();
  size_t depth = 0;
  size_t pos = 0;
  auto check_run = [&](size_t from, size_t to) -> std::optional<std::string> {
    if (depth > 0) return std::nullopt;
    for (size_t k = from; k < to; ++k)
      if (!is_xml_space(text[k])) return "text outside the root element at offset " + std::to_string(k);
    return std::nullopt;
  };
  while (pos < n) {
    size_t lt = text.find('<', pos);
    if (auto error = check_run(pos, lt == std::string_view::npos ? n : lt)) return error;
    if (lt == std::string_view::npos) break;
    std::string_view rest = text.substr(lt);
    std::string_view terminator;
    if (rest.starts_with("<!--")) terminator = "-->";
    else if (rest.starts_with("<![CDATA[")) terminator = "]]>";
    else if (rest.starts_with("<?")) terminator = "?>";
    if (!terminator.empty()) {
      if (depth == 0 && terminator == "]]>") return "CDATA section outside the root element";
      size_t end = text.find(terminator, lt + 2);
      if (end == std::string_view::npos) return std::nullopt;  // the parser reports it
      pos = end + terminator.size();
      continue;
    }
    size_t i = lt + 1;
    char quote = 0;
    for (; i < n; ++i) {
      char c = text[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    if (i >= n) return std::nullopt;
    // A start tag counts as self-closing only when / sits right before >.
    if (lt + 1 < n && text[lt + 1] == '/') {
      if (depth > 0) --depth;
    } else if (text[i - 1] != '/') {
      ++depth;
    }
    pos = i + 1;
  }
  return std::nullopt;
}

}  // namespace

std::string_view XmlAttribute::local_name() const { return local_of(qname); }
std::optional<std::string_view> XmlAttribute::prefix() const { return prefix_of(qname); }
std::string_view XmlNode::local_name() const { return local_of(name); }
std::optional<std::string_view> XmlNode::prefix() const { return prefix_of(name); }

// Nodes are stored in preorder and each node's end is one past its last descendant, so a first
// child, when present, is the next index.
uint32_t XmlTree::first_child(uint32_t index) const {
  uint32_t child = index + 1;
  return child < nodes_[index].end ? child : kNone;
}

// The next sibling starts at this node's end if that still lies inside the parent's range. Take
// document 0 holding a at 1, whose leaves are b at 2 and c at 3: 0 and a end at 4 and b ends at 3,
// so b's sibling is c and c has none.
uint32_t XmlTree::next_sibling(uint32_t index) const {
  uint32_t next = nodes_[index].end;
  if (index == 0) return kNone;
  return next < nodes_[nodes_[index].parent].end ? next : kNone;
}

// Namespace declarations are left out, so positions here differ from the stored attribute range.
std::vector<const XmlAttribute*> XmlTree::attributes(uint32_t element) const {
  std::vector<const XmlAttribute*> out;
  const XmlNode& node = nodes_[element];
  for (uint32_t i = 0; i < node.attribute_count; ++i) {
    const XmlAttribute& a = attributes_[node.first_attribute + i];
    if (!a.is_namespace_declaration) out.push_back(&a);
  }
  return out;
}

// Matches by resolved namespace and local name, so p:x and q:x bound to one namespace answer the
// same query; declarations never match.
const XmlAttribute* XmlTree::attribute(uint32_t element, std::string_view ns, std::string_view local) const {
  const XmlNode& node = nodes_[element];
  for (uint32_t i = 0; i < node.attribute_count; ++i) {
    const XmlAttribute& a = attributes_[node.first_attribute + i];
    if (!a.is_namespace_declaration && a.ns == ns && a.local_name() == local) return &a;
  }
  return nullptr;
}

bool XmlTree::is_element(uint32_t index, std::string_view ns, std::string_view local) const {
  const XmlNode& node = nodes_[index];
  return node.kind == XmlNodeKind::Element && node.ns == ns && node.local_name() == local;
}

class XmlTreeBuilder {
 public:
  explicit XmlTreeBuilder(XmlTree& tree) : tree_(tree) {}

  // `text` is the parsed text; the document level is checked as strictly
  // as XML requires, which the tree parser is not.
  std::optional<std::string> build(std::string_view text) {
    // Node 0 stands for the document itself; its end is set once every top-level child is
    // converted.
    tree_.nodes_.push_back(XmlNode{});
    size_t elements = 0;
    bool first = true;
    // At the top level, at most one element is allowed, text must be white space and CDATA is
    // refused. A declaration must be the first node, and the text itself must start with <?xml, so
    // even white space before it is refused.
    for (pugi::xml_node child = tree_.document_.first_child(); child; child = child.next_sibling()) {
      switch (child.type()) {
        case pugi::node_element:
          if (++elements > 1) return "more than one root element";
          break;
        case pugi::node_pcdata:
          for (const char* c = child.value(); *c; ++c)
            if (!is_xml_space(*c)) return "text outside the root element";
          break;
        case pugi::node_cdata: return "CDATA section outside the root element";
        case pugi::node_declaration:
          if (!first || !text.starts_with("<?xml")) return "XML declaration is not at the start of the document";
          break;
        default: break;
      }
      first = false;
      if (auto error = convert(child, 0, 0)) return error;
    }
    tree_.nodes_[0].end = static_cast<uint32_t>(tree_.nodes_.size());
    return std::nullopt;
  }

 private:
  // One counter for elements, other nodes and attributes alike, checked against kMaxXmlNodes over
  // the whole document.
  std::optional<std::string> count(size_t amount) {
    counted_ += amount;
    if (counted_ > kMaxXmlNodes) return node_limit_error();
    return std::nullopt;
  }

  // The xml prefix is always bound; other prefixes resolve to the innermost declaration still in
  // scope, the empty prefix standing for the default namespace.
  std::optional<std::string_view> resolve(std::string_view prefix) const {
    if (prefix == "xml") return kXmlNamespace;
    auto it = bindings_.find(prefix);
    if (it == bindings_.end() || it->second.empty()) return std::nullopt;
    return it->second.back();
  }

  // Appends one node and, for an element, its whole subtree in preorder. Other nodes take the
  // depth passed in and end right after themselves. An element sits one level deeper, so a root
  // element has depth 1 and is refused past kMaxXmlDepth.
  std::optional<std::string> convert(pugi::xml_node source, uint32_t parent, uint32_t depth) {
    if (auto error = count(1)) return error;
    XmlNode node;
    node.parent = parent;
    node.depth = depth;
    switch (source.type()) {
      case pugi::node_element: node.kind = XmlNodeKind::Element; break;
      case pugi::node_pcdata: node.kind = XmlNodeKind::Text; break;
      case pugi::node_cdata: node.kind = XmlNodeKind::CData; break;
      case pugi::node_comment: node.kind = XmlNodeKind::Comment; break;
      case pugi::node_pi: node.kind = XmlNodeKind::ProcessingInstruction; break;
      case pugi::node_declaration: node.kind = XmlNodeKind::Declaration; break;
      // DOCTYPE nodes appear because parse asks for them with parse_doctype, and are refused here
      // rather than dropped.
      case pugi::node_doctype: return "DTD and XML declarations other than comments or CDATA are disabled";
      default: return "unexpected XML node";
    }
    node.name = source.name();
    node.value = source.value();
    const uint32_t index = static_cast<uint32_t>(tree_.nodes_.size());
    if (node.kind != XmlNodeKind::Element) {
      node.end = index + 1;
      tree_.nodes_.push_back(node);
      return std::nullopt;
    }

    node.depth = depth + 1;
    if (node.depth > kMaxXmlDepth) return xml_depth_error();

    // Namespace declarations first, so that the element and its attributes
    // resolve against them.
    node.first_attribute = static_cast<uint32_t>(tree_.attributes_.size());
    std::vector<std::string_view> declared;
    for (pugi::xml_attribute a = source.first_attribute(); a; a = a.next_attribute()) {
      if (auto error = count(1)) return error;
      XmlAttribute attr;
      attr.qname = a.name();
      attr.value = a.value();
      // Declarations are bound before the element name is resolved, so <p:a xmlns:p="..."> finds
      // p. The prefix xmlns can never be declared, and xml only with its fixed namespace.
      if (attr.qname == "xmlns" || attr.qname.starts_with("xmlns:")) {
        attr.is_namespace_declaration = true;
        std::string_view prefix = attr.qname == "xmlns" ? std::string_view() : attr.qname.substr(6);
        if (prefix == "xmlns" || (prefix == "xml" && attr.value != kXmlNamespace))
          return "reserved namespace prefix \"" + std::string(prefix) + "\" cannot be declared";
        bindings_[prefix].push_back(attr.value);
        declared.push_back(prefix);
      }
      tree_.attributes_.push_back(attr);
    }
    node.attribute_count = static_cast<uint32_t>(tree_.attributes_.size()) - node.first_attribute;

    // A name with two colons has no single prefix and local part, so it is refused rather than
    // split at the first colon.
    if (std::count(node.name.begin(), node.name.end(), ':') > 1)
      return "invalid qualified name \"" + std::string(node.name) + "\"";
    // An unprefixed element takes the default namespace when one is in scope.
    auto element_prefix = prefix_of(node.name);
    if (element_prefix) {
      if (*element_prefix == "xmlns") return "element name uses the reserved prefix xmlns";
      auto ns = resolve(*element_prefix);
      if (!ns) return "unknown namespace prefix \"" + std::string(*element_prefix) + "\"";
      node.ns = *ns;
    } else if (auto ns = resolve(std::string_view())) {
      node.ns = *ns;
    }

    // Unprefixed attributes get no default namespace. Comparing namespace and local name makes a:x
    // and b:x bound to one namespace duplicates. Declarations are keyed by their full name, so two
    // xmlns:p on one element are caught too.
    std::vector<std::pair<std::string_view, std::string_view>> expanded;
    for (uint32_t i = 0; i < node.attribute_count; ++i) {
      XmlAttribute& attr = tree_.attributes_[node.first_attribute + i];
      if (!attr.is_namespace_declaration) {
        if (std::count(attr.qname.begin(), attr.qname.end(), ':') > 1)
          return "invalid qualified name \"" + std::string(attr.qname) + "\"";
        if (auto p = attr.prefix()) {
          auto ns = resolve(*p);
          if (!ns) return "unknown namespace prefix \"" + std::string(*p) + "\"";
          attr.ns = *ns;
        }
        expanded.emplace_back(attr.ns, attr.local_name());
      } else {
        expanded.emplace_back("xmlns", attr.qname);
      }
    }
    if (expanded.size() > 1) {
      // Sorting puts equal pairs side by side, so one adjacent_find finds any duplicate.
      std::sort(expanded.begin(), expanded.end());
      if (std::adjacent_find(expanded.begin(), expanded.end()) != expanded.end())
        return "duplicated attribute in element \"" + std::string(node.name) + "\"";
    }

    tree_.nodes_.push_back(node);
    // Children are converted while this element's declarations are still bound. Popping them
    // afterwards ends their scope, so a following sibling cannot use them.
    for (pugi::xml_node child = source.first_child(); child; child = child.next_sibling()) {
      if (auto error = convert(child, index, node.depth)) return error;
    }
    // Set only after the subtree is appended, so end covers every descendant.
    tree_.nodes_[index].end = static_cast<uint32_t>(tree_.nodes_.size());
    for (std::string_view prefix : declared) bindings_[prefix].pop_back();
    return std::nullopt;
  }

  XmlTree& tree_;
  size_t counted_ = 0;
  std::unordered_map<std::string_view, std::vector<std::string_view>> bindings_;
};

pdf_reader::Result<std::shared_ptr<const XmlTree>, std::string> XmlTree::parse(std::string_view text) {
  // Bad characters and references are refused first, then stray content at the document level,
  // before pugixml sees the text.
  if (auto error = check_xml_text(text)) return pdf_reader::unexpected(std::move(*error));
  if (auto error = check_document_level_text(text)) return pdf_reader::unexpected(std::move(*error));
  auto tree = std::make_shared<XmlTree>();
  // References are expanded, line endings and attribute white space normalized, and
  // white-space-only text kept as nodes. Comments, processing instructions, declarations and
  // DOCTYPEs are kept so the builder can judge them.
  const unsigned options = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol | pugi::parse_wconv_attribute |
                           pugi::parse_ws_pcdata | pugi::parse_comments | pugi::parse_pi | pugi::parse_declaration |
                           pugi::parse_doctype;
  // The text is read as UTF-8, the form decode_xml produces.
  pugi::xml_parse_result result = tree->document_.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
  if (!result)
    return pdf_reader::unexpected(std::string(result.description()) + " at offset " +
                                  std::to_string(result.offset));
  XmlTreeBuilder builder(*tree);
  if (auto error = builder.build(text)) return pdf_reader::unexpected(std::move(*error));
  // Handed out as const, so the built tree is shared read-only.
  return std::shared_ptr<const XmlTree>(std::move(tree));
}

}  // namespace lorvex
