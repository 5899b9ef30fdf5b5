// Safe reading of untrusted XML: text decoding with repair, control
// character repair, a nesting-depth preflight and a parsed tree with
// resolved namespaces, document type declarations refused and a bounded
// number of nodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>
#include <pdf_reader/result.hpp>

namespace lorvex {

inline constexpr size_t kMaxXmlDepth = 128;
inline constexpr size_t kMaxXmlNodes = 100000;

inline constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

// ---------------------------------------------------------------------------
// Text decoding.

// Detects UTF-32, UTF-16 or UTF-8 from the first bytes and returns UTF-8.
// Invalid UTF-8 is repaired byte by byte as Windows-1252 and then goes
// through `repair_xml_controls`.
std::string decode_xml(std::string_view bytes);
std::string decode_utf32(std::string_view bytes, bool big_endian);
std::string decode_utf16_lossy(std::string_view bytes, bool big_endian);
// Keeps valid UTF-8 sequences and reads every other byte as Windows-1252.
std::string repair_latin1_utf8(std::string_view bytes);
void push_cp1252_as_utf8(std::string& out, unsigned char byte);
void push_utf8(std::string& out, char32_t code_point);
bool is_valid_utf8(std::string_view bytes);

// Replaces C0 controls other than tab, line feed and carriage return, DEL,
// and numeric character references to them, by a space.
std::string repair_xml_controls(std::string_view text);

// Scans the raw text for nesting deeper than kMaxXmlDepth, unterminated
// constructs and document type declarations before any tree is built; also
// refuses a text that certainly holds more than kMaxXmlNodes nodes.
std::optional<std::string> preflight_xml_depth(std::string_view text);

std::string xml_depth_error();

// ---------------------------------------------------------------------------
// The parsed tree.

enum class XmlNodeKind : uint8_t { Document, Element, Text, CData, Comment, ProcessingInstruction, Declaration };

struct XmlAttribute {
  std::string_view qname;      // as written
  std::string_view ns;         // resolved namespace URI; empty when none
  std::string_view value;
  bool is_namespace_declaration = false;

  std::string_view local_name() const;
  // The part before the colon, absent when unprefixed.
  std::optional<std::string_view> prefix() const;
};

// Nodes are stored in document order (preorder); a node's descendants are
// the nodes with index in (index, end).
struct XmlNode {
  XmlNodeKind kind = XmlNodeKind::Document;
  uint32_t parent = 0;
  uint32_t end = 0;
  uint32_t first_attribute = 0;
  uint32_t attribute_count = 0;
  uint32_t depth = 0;          // element nesting level; the root element is 1
  std::string_view name;       // element qualified name as written, or PI target
  std::string_view ns;         // element namespace URI; empty when none
  std::string_view value;      // text, comment, PI data

  std::string_view local_name() const;
  std::optional<std::string_view> prefix() const;
};

class XmlTree {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  const XmlNode& node(uint32_t index) const { return nodes_[index]; }
  size_t size() const { return nodes_.size(); }
  uint32_t document() const { return 0; }

  // Child iteration: first_child(i), then next_sibling(child) until kNone.
  uint32_t first_child(uint32_t index) const;
  uint32_t next_sibling(uint32_t index) const;
  // Attributes of an element without the namespace declarations.
  std::vector<const XmlAttribute*> attributes(uint32_t element) const;
  const XmlAttribute* attribute(uint32_t element, std::string_view ns, std::string_view local) const;

  bool is_element(uint32_t index, std::string_view ns, std::string_view local) const;

  // Parses `text` (UTF-8) with document type declarations refused, the
  // node limit (nodes and attributes) and the depth limit; namespaces are
  // resolved from the declarations in scope.
  static pdf_reader::Result<std::shared_ptr<const XmlTree>, std::string> parse(std::string_view text);

 private:
  pugi::xml_document document_;
  std::vector<XmlNode> nodes_;
  std::vector<XmlAttribute> attributes_;

  friend class XmlTreeBuilder;
};

}  // namespace lorvex
