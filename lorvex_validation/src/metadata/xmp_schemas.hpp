// The XMP schema checks of PDF/A: the catalogue of predefined schemas and
// their value types, the extension schemas a packet declares about itself,
// and the check of every top-level property against one or the other.
//
// They run once the profile is settled, only for the PDF/A profiles, over
// the tree that parsing kept in `XmpMetadata`.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/limits.hpp"
#include "model/model.hpp"
#include "model/xmp.hpp"

namespace lorvex {

// What the schema checks found in one packet. Entries of the text sets are
// "{namespace}name", followed for the value-type sets by " (type)" with the
// type as the catalogue or the declaration writes it. A property that is
// neither in the catalogue nor declared goes to the property sets alone; a
// declared one, in a predefined namespace or another, is checked against
// its declaration in the extension sets.
struct XmpSchemaSummary {
  // Failed extension-schema tests, 1 to 19.
  std::set<uint8_t> extension_schema_failed_tests;
  std::set<std::string> invalid_predefined_xmp_properties;
  std::set<std::string> invalid_predefined_xmp_value_types;
  std::set<std::string> undefined_extension_xmp_properties;
  std::set<std::string> invalid_extension_xmp_value_types;

  bool empty() const {
    return extension_schema_failed_tests.empty() && invalid_predefined_xmp_properties.empty() &&
           invalid_predefined_xmp_value_types.empty() && undefined_extension_xmp_properties.empty() &&
           invalid_extension_xmp_value_types.empty();
  }
  friend bool operator==(const XmpSchemaSummary&, const XmpSchemaSummary&) = default;
};

// ---------------------------------------------------------------------------
// Value types.

// The normalized form of a value type text: lower case, without choice
// qualifiers ("closed choice of ..."), trimmed; empty is "text", and a bare
// array kind gets " text" ("bag" is "bag text").
std::string xmp_type_key(std::string_view value_type);

// A value type declared in an extension schema.
struct ExtensionTypeDefinition {
  enum class Kind : uint8_t { Simple, Structured };
  Kind kind = Kind::Simple;
  // For a structured type: the namespace of its fields and each field's type.
  std::string namespace_uri;
  std::map<std::string, std::string, std::less<>> fields;
  friend bool operator==(const ExtensionTypeDefinition&, const ExtensionTypeDefinition&) = default;
};

// The value types one extension namespace declares, by type key.
using ExtensionTypes = std::map<std::string, ExtensionTypeDefinition, std::less<>>;

// Orders (namespace, name) pairs held as strings or as views.
struct NamePairLess {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return std::pair<std::string_view, std::string_view>(a.first, a.second) <
           std::pair<std::string_view, std::string_view>(b.first, b.second);
  }
};

struct ExtensionSchemaDefinitions {
  // (namespace, property name) to the declared value type text.
  std::map<std::pair<std::string, std::string>, std::string, NamePairLess> properties;
  // Namespace to its declared value types.
  std::map<std::string, ExtensionTypes, std::less<>> types;
  friend bool operator==(const ExtensionSchemaDefinitions&, const ExtensionSchemaDefinitions&) = default;
};

// The fields of a property written as a structure (a qualified value's
// value member, rdf:parseType="Resource", or a nested rdf:Description), or
// nothing when it is not written as one.
std::optional<std::vector<XmpProperty>> structured_xmp_fields(const XmpProperty& property);

// Whether the property's value has the shape of `value_type`. `extension_types`
// are the types declared for the property's namespace, absent for a
// predefined property.
bool value_type_matches(const XmpProperty& property, std::string_view value_type,
                        const ExtensionTypes* extension_types);

// Whether `text` compiles as an XPath 1.0 expression. Texts over 64 KiB or
// nesting ( and [ deeper than 256 do not.
bool xpath_compiles(std::string_view text);

// ---------------------------------------------------------------------------
// The checks, over `xmp_properties` of a packet (or its rdf:RDF element for
// the extension container). `pdfa_2_or_3` adds the predefined schemas of
// PDF/A-2 and PDF/A-3.

std::set<std::string> inspect_predefined_xmp_properties(const std::vector<XmpProperty>& properties,
                                                        bool pdfa_2_or_3);
std::set<std::string> inspect_predefined_xmp_value_types(const std::vector<XmpProperty>& properties,
                                                         bool pdfa_2_or_3);
std::set<uint8_t> inspect_extension_schemas(const XmlTree& tree, uint32_t rdf);
ExtensionSchemaDefinitions extension_schema_property_definitions(const XmlTree& tree, uint32_t rdf);
std::set<std::string> inspect_undefined_extension_xmp_properties(const std::vector<XmpProperty>& properties,
                                                                 const ExtensionSchemaDefinitions& definitions,
                                                                 bool pdfa_2_or_3);
std::set<std::string> inspect_extension_xmp_value_types(const std::vector<XmpProperty>& properties,
                                                        const ExtensionSchemaDefinitions& definitions,
                                                        bool pdfa_2_or_3);

// Runs every check over a parsed packet in one pass.
XmpSchemaSummary inspect_xmp_schemas(const XmpMetadata& xmp);
// The inspector: nothing for PDF/UA-1 (no rule reads it), without XMP, or
// when the document's content cannot be decrypted.
XmpSchemaSummary inspect_xmp_schemas(const PdfDocument& document, ValidationProfile profile);

}  // namespace lorvex
