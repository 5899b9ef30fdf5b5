// XMP metadata as loading reads it: the packet parser, the facts taken from
// a packet and the queries over a parsed packet.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <pdf_reader/result.hpp>

#include "core/error.hpp"
#include "core/limits.hpp"
#include "model/xml_safety.hpp"

namespace lorvex {

namespace xmp_ns {
inline constexpr std::string_view kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
inline constexpr std::string_view kXml = kXmlNamespace;
inline constexpr std::string_view kX = "adobe:ns:meta/";
inline constexpr std::string_view kDc = "http://purl.org/dc/elements/1.1/";
inline constexpr std::string_view kDcLegacy = "http://purl.org/dc/1.1/";
inline constexpr std::string_view kXmp = "http://ns.adobe.com/xap/1.0/";
inline constexpr std::string_view kPdf = "http://ns.adobe.com/pdf/1.3/";
inline constexpr std::string_view kPdfaId = "http://www.aiim.org/pdfa/ns/id/";
inline constexpr std::string_view kPdfuaId = "http://www.aiim.org/pdfua/ns/id/";
inline constexpr std::string_view kPdfaExtension = "http://www.aiim.org/pdfa/ns/extension/";
inline constexpr std::string_view kPdfaSchema = "http://www.aiim.org/pdfa/ns/schema#";
inline constexpr std::string_view kPdfaProperty = "http://www.aiim.org/pdfa/ns/property#";
inline constexpr std::string_view kPdfaType = "http://www.aiim.org/pdfa/ns/type#";
inline constexpr std::string_view kPdfaField = "http://www.aiim.org/pdfa/ns/field#";
}  // namespace xmp_ns

// The facts taken from one parsed XMP packet. The default record is what a
// packet without an rdf:RDF element yields.
struct XmpMetadata {
  std::optional<std::string> pdfa_part;
  std::optional<std::string> pdfa_conformance;
  bool pdfa_identification_present = false;
  std::vector<std::string> pdfa_parts;
  std::vector<std::string> pdfa_conformances;
  bool pdfua_identification_present = false;
  std::vector<std::string> pdfua_parts;
  // pdfaid:rev and pdfuaid:rev, the year of the part's edition (PDF/A-4,
  // PDF/UA-2).
  std::vector<std::string> pdfa_revisions;
  std::vector<std::string> pdfua_revisions;
  bool dc_title_present = false;
  std::vector<std::string> title_x_default;
  std::vector<std::string> creators;
  size_t creator_container_count = 0;
  std::vector<std::string> description_x_default;
  std::vector<std::string> keywords;
  std::vector<std::string> creator_tools;
  std::vector<std::string> producers;
  std::vector<std::string> create_dates;
  std::vector<std::string> modify_dates;
  bool packet_header_has_bytes = false;
  bool packet_header_has_encoding = false;
  bool actual_encoding_is_utf8 = false;
  // Identification properties written with another prefix: 4 part,
  // 5 conformance, 6 amd, 7 corr, 8 rev (pdfaid); 3 part, 4 amd, 5 corr,
  // 6 rev (pdfuaid).
  std::set<uint8_t> identification_prefix_failed_tests;
  std::set<uint8_t> pdfua_identification_prefix_failed_tests;
  bool lang_alt_without_x_default = false;
  // The parsed packet, kept for the schema checks, which run once the
  // profile is settled: the tree (absent without an rdf:RDF element), its
  // rdf:RDF element, and whether some pdfaid:part value is exactly "2" or
  // "3", which widens the set of predefined schemas.
  std::shared_ptr<const XmlTree> tree;
  uint32_t rdf = 0;
  bool pdfa_part_2_or_3 = false;

  friend bool operator==(const XmpMetadata&, const XmpMetadata&) = default;
};

// Parses the decoded catalog Metadata stream. The error is a sentence that
// says why the packet was refused.
pdf_reader::Result<XmpMetadata, std::string> parse_xmp(std::string_view bytes);

// ---------------------------------------------------------------------------
// Queries over a parsed packet.

enum class ArrayKind : uint8_t { Bag, Seq, Alt };

// One occurrence of a property: a property element, or a property attribute
// of an element. A light reference; it lives as long as its tree.
class XmpProperty {
 public:
  static XmpProperty element(const XmlTree& tree, uint32_t node) { return XmpProperty(tree, node, nullptr); }
  static XmpProperty attribute(const XmlTree& tree, uint32_t owner, const XmlAttribute* attr) {
    return XmpProperty(tree, owner, attr);
  }

  bool is_attribute() const { return attribute_ != nullptr; }
  // The element itself, or the element that owns the attribute.
  uint32_t node() const { return node_; }
  const XmlTree& tree() const { return *tree_; }

  std::string_view namespace_uri() const;
  std::string_view name() const;
  std::optional<std::string_view> prefix() const;
  bool is_simple() const;
  std::optional<std::string> value() const;
  std::optional<uint32_t> qualified_value() const;
  std::optional<ArrayKind> array_kind() const;
  std::vector<uint32_t> array_items() const;

 private:
  XmpProperty(const XmlTree& tree, uint32_t node, const XmlAttribute* attr)
      : tree_(&tree), node_(node), attribute_(attr) {}
  std::optional<uint32_t> array_container() const;

  const XmlTree* tree_;
  uint32_t node_;
  const XmlAttribute* attribute_;
};

std::vector<uint32_t> top_level_descriptions(const XmlTree& tree, uint32_t rdf);
std::vector<XmpProperty> top_level_properties(const XmlTree& tree, uint32_t rdf);
// The top-level properties without the extension-schema container.
std::vector<XmpProperty> xmp_properties(const XmlTree& tree, uint32_t rdf);
// Property attributes (outside the rdf and xml namespaces), then element children.
std::vector<XmpProperty> child_properties(const XmlTree& tree, uint32_t element);
std::vector<XmpProperty> property_nodes(const std::vector<XmpProperty>& properties, std::string_view ns,
                                        std::string_view local);
std::vector<std::string> property_values(const std::vector<XmpProperty>& properties, std::string_view ns,
                                         std::string_view local);
bool contains_namespace_property(const std::vector<XmpProperty>& properties, std::string_view ns);
std::optional<std::string> localized_text_value(const XmpProperty& property);
std::string normalize_xmp_language(std::string_view text);
std::optional<int32_t> xmp_integer_value(std::string_view text);
// Decodes one UTF-8 sequence at `pos` and moves past it (the text is valid
// UTF-8 or is read leniently: a stray byte stands for itself).
char32_t next_code_point(std::string_view s, size_t& pos);
// Decimal value of a Unicode decimal digit (category Nd), or -1.
int decimal_digit_value(char32_t code_point);

// Identification properties written with a prefix other than pdfaid
// (tests 4 to 7) or pdfuaid (tests 3 to 5).
std::set<uint8_t> inspect_identification_prefixes(const std::vector<XmpProperty>& properties);
std::set<uint8_t> inspect_pdfua_identification_prefixes(const std::vector<XmpProperty>& properties);

}  // namespace lorvex
