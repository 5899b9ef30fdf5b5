#include "metadata.hpp"

#include <time.h>

#include <algorithm>
#include <utility>

#include "model.hpp"
#include "validation.hpp"

namespace lorvex {

namespace {

using pdf_reader::unexpected;

// Decodes one UTF-8 sequence at `pos` (the text is valid UTF-8 or is read
// leniently: a stray byte stands for itself).
char32_t next_code_point(std::string_view s, size_t& pos) {
  unsigned c = static_cast<unsigned char>(s[pos]);
  size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  if (c < 0xC0 || pos + len > s.size()) {
    ++pos;
    return c;
  }
  char32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[pos + k]) & 0x3F);
  pos += len;
  return cp;
}

bool is_rdf_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x1680 || (c >= 0x2000 && c <= 0x2006) ||
         (c >= 0x2008 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x205F || c == 0x3000;
}

bool is_whitespace_text(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size())
    if (!is_rdf_whitespace(next_code_point(text, pos))) return false;
  return true;
}

bool is_text_kind(XmlNodeKind kind) { return kind == XmlNodeKind::Text || kind == XmlNodeKind::CData; }

}  // namespace

// ---------------------------------------------------------------------------
// Digits and integers.

int decimal_digit_value(char32_t cp) {
  // First code point (the digit zero) of every run of ten Nd characters.
  static constexpr char32_t kZeros[] = {
      0x0030,  0x0660,  0x06F0,  0x07C0,  0x0966,  0x09E6,  0x0A66,  0x0AE6,  0x0B66,  0x0BE6,  0x0C66,
      0x0CE6,  0x0D66,  0x0DE6,  0x0E50,  0x0ED0,  0x0F20,  0x1040,  0x1090,  0x17E0,  0x1810,  0x1946,
      0x19D0,  0x1A80,  0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,  0xA8D0,  0xA900,  0xA9D0,
      0xA9F0,  0xAA50,  0xABF0,  0xFF10,  0x104A0, 0x10D30, 0x11066, 0x110F0, 0x11136, 0x111D0, 0x112F0,
      0x11450, 0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0, 0x11950, 0x11C50, 0x11D50, 0x11DA0, 0x16A60,
      0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8, 0x1D7E2, 0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E950, 0x1FBF0,
  };
  auto it = std::upper_bound(std::begin(kZeros), std::end(kZeros), cp);
  if (it == std::begin(kZeros)) return -1;
  char32_t zero = *(it - 1);
  return cp - zero < 10 ? static_cast<int>(cp - zero) : -1;
}

std::optional<int32_t> xmp_integer_value(std::string_view text) {
  size_t pos = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    pos = 1;
  }
  if (pos >= text.size()) return std::nullopt;
  int64_t value = 0;
  while (pos < text.size()) {
    int d = decimal_digit_value(next_code_point(text, pos));
    if (d < 0) return std::nullopt;
    value = value * 10 + d;
    if (value > 2147483648LL) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
  return static_cast<int32_t>(value);
}

// ---------------------------------------------------------------------------
// Properties.

std::string_view XmpProperty::namespace_uri() const {
  return attribute_ ? attribute_->ns : tree_->node(node_).ns;
}

std::string_view XmpProperty::name() const {
  return attribute_ ? attribute_->local_name() : tree_->node(node_).local_name();
}

std::optional<std::string_view> XmpProperty::prefix() const {
  return attribute_ ? attribute_->prefix() : tree_->node(node_).prefix();
}

namespace {

bool has_element_child(const XmlTree& tree, uint32_t node) {
  for (uint32_t c = tree.first_child(node); c != XmlTree::kNone; c = tree.next_sibling(c))
    if (tree.node(c).kind == XmlNodeKind::Element) return true;
  return false;
}

std::optional<uint32_t> first_element_child(const XmlTree& tree, uint32_t node) {
  for (uint32_t c = tree.first_child(node); c != XmlTree::kNone; c = tree.next_sibling(c))
    if (tree.node(c).kind == XmlNodeKind::Element) return c;
  return std::nullopt;
}

std::optional<uint32_t> rdf_child(const XmlTree& tree, uint32_t node, std::string_view local) {
  for (uint32_t c = tree.first_child(node); c != XmlTree::kNone; c = tree.next_sibling(c))
    if (tree.is_element(c, xmp_ns::kRdf, local)) return c;
  return std::nullopt;
}

bool has_xml_lang(const XmlTree& tree, uint32_t element) {
  return tree.attribute(element, xmp_ns::kXml, "lang") != nullptr;
}

}  // namespace

std::optional<uint32_t> XmpProperty::qualified_value() const {
  if (attribute_) return std::nullopt;
  if (auto direct = rdf_child(*tree_, node_, "value")) return direct;
  if (auto nested = first_element_child(*tree_, node_)) return rdf_child(*tree_, *nested, "value");
  return std::nullopt;
}

bool XmpProperty::is_simple() const {
  if (attribute_) return true;
  if (auto member = qualified_value()) return element(*tree_, *member).is_simple();
  const XmlAttribute* parse_type = tree_->attribute(node_, xmp_ns::kRdf, "parseType");
  if (parse_type && parse_type->value == "Resource") return false;
  return !has_element_child(*tree_, node_);
}

std::optional<std::string> XmpProperty::value() const {
  if (attribute_) return std::string(attribute_->value);
  if (auto member = qualified_value()) return element(*tree_, *member).value();
  if (const XmlAttribute* v = tree_->attribute(node_, xmp_ns::kRdf, "value")) return std::string(v->value);
  if (const XmlAttribute* r = tree_->attribute(node_, xmp_ns::kRdf, "resource")) return std::string(r->value);
  uint32_t first = tree_->first_child(node_);
  if (first != XmlTree::kNone && is_text_kind(tree_->node(first).kind)) {
    std::string text;
    for (uint32_t c = first; c != XmlTree::kNone && is_text_kind(tree_->node(c).kind); c = tree_->next_sibling(c))
      text += tree_->node(c).value;
    return text;
  }
  if (!has_element_child(*tree_, node_)) return std::string();
  return std::nullopt;
}

std::optional<uint32_t> XmpProperty::array_container() const {
  if (attribute_) return std::nullopt;
  for (uint32_t c = tree_->first_child(node_); c != XmlTree::kNone; c = tree_->next_sibling(c))
    if (tree_->is_element(c, xmp_ns::kRdf, "Bag") || tree_->is_element(c, xmp_ns::kRdf, "Seq") ||
        tree_->is_element(c, xmp_ns::kRdf, "Alt"))
      return c;
  return std::nullopt;
}

std::optional<ArrayKind> XmpProperty::array_kind() const {
  auto container = array_container();
  if (!container) return std::nullopt;
  std::string_view local = tree_->node(*container).local_name();
  return local == "Bag" ? ArrayKind::Bag : local == "Seq" ? ArrayKind::Seq : ArrayKind::Alt;
}

std::vector<uint32_t> XmpProperty::array_items() const {
  std::vector<uint32_t> items;
  auto container = array_container();
  if (!container) return items;
  for (uint32_t c = tree_->first_child(*container); c != XmlTree::kNone; c = tree_->next_sibling(c))
    if (tree_->node(c).kind == XmlNodeKind::Element) items.push_back(c);
  return items;
}

std::vector<uint32_t> top_level_descriptions(const XmlTree& tree, uint32_t rdf) {
  std::vector<uint32_t> out;
  for (uint32_t c = tree.first_child(rdf); c != XmlTree::kNone; c = tree.next_sibling(c))
    if (tree.is_element(c, xmp_ns::kRdf, "Description")) out.push_back(c);
  return out;
}

std::vector<XmpProperty> child_properties(const XmlTree& tree, uint32_t element) {
  std::vector<XmpProperty> out;
  for (const XmlAttribute* a : tree.attributes(element))
    if (!a->ns.empty() && a->ns != xmp_ns::kRdf && a->ns != xmp_ns::kXml)
      out.push_back(XmpProperty::attribute(tree, element, a));
  for (uint32_t c = tree.first_child(element); c != XmlTree::kNone; c = tree.next_sibling(c))
    if (tree.node(c).kind == XmlNodeKind::Element) out.push_back(XmpProperty::element(tree, c));
  return out;
}

std::vector<XmpProperty> top_level_properties(const XmlTree& tree, uint32_t rdf) {
  std::vector<XmpProperty> out;
  for (uint32_t d : top_level_descriptions(tree, rdf)) {
    auto props = child_properties(tree, d);
    out.insert(out.end(), props.begin(), props.end());
  }
  return out;
}

std::vector<XmpProperty> xmp_properties(const XmlTree& tree, uint32_t rdf) {
  std::vector<XmpProperty> out = top_level_properties(tree, rdf);
  std::erase_if(out, [](const XmpProperty& p) {
    return p.namespace_uri() == xmp_ns::kPdfaExtension && p.name() == "schemas";
  });
  return out;
}

std::vector<XmpProperty> property_nodes(const std::vector<XmpProperty>& properties, std::string_view ns,
                                        std::string_view local) {
  std::vector<XmpProperty> out;
  for (const auto& p : properties)
    if (!p.is_attribute() && p.namespace_uri() == ns && p.name() == local) out.push_back(p);
  return out;
}

std::vector<std::string> property_values(const std::vector<XmpProperty>& properties, std::string_view ns,
                                         std::string_view local) {
  std::vector<std::string> out;
  for (const auto& p : properties)
    if (p.namespace_uri() == ns && p.name() == local)
      if (auto v = p.value()) out.push_back(std::move(*v));
  return out;
}

bool contains_namespace_property(const std::vector<XmpProperty>& properties, std::string_view ns) {
  return std::any_of(properties.begin(), properties.end(),
                     [&](const XmpProperty& p) { return p.namespace_uri() == ns; });
}

// ---------------------------------------------------------------------------
// Languages.

std::string normalize_xmp_language(std::string_view text) {
  if (text == "x-default") return std::string(text);
  std::string out;
  size_t subtag = 0;
  for (char c : text) {
    if (c == ' ') continue;
    if (c == '-' || c == '_') {
      out.push_back('-');
      ++subtag;
      continue;
    }
    if (subtag == 1) {
      out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    } else {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
  }
  return out;
}

namespace {

std::string item_language(const XmlTree& tree, uint32_t item) {
  const XmlAttribute* lang = tree.attribute(item, xmp_ns::kXml, "lang");
  return lang ? normalize_xmp_language(lang->value) : std::string();
}

}  // namespace

std::optional<std::string> localized_text_value(const XmpProperty& property) {
  if (property.array_kind() != ArrayKind::Alt) return std::nullopt;
  const XmlTree& tree = property.tree();
  std::vector<uint32_t> items = property.array_items();
  if (items.empty()) return std::nullopt;
  for (uint32_t item : items)
    if (!tree.is_element(item, xmp_ns::kRdf, "li") || !XmpProperty::element(tree, item).is_simple() ||
        !has_xml_lang(tree, item))
      return std::nullopt;
  std::optional<uint32_t> chosen;
  for (uint32_t item : items)
    if (item_language(tree, item) == "x-default") {
      chosen = item;
      break;
    }
  if (!chosen)
    for (uint32_t item : items)
      if (item_language(tree, item).starts_with("x")) {
        chosen = item;
        break;
      }
  if (!chosen) chosen = items.front();
  return XmpProperty::element(tree, *chosen).value();
}

namespace {

bool lang_alt_without_x_default(const std::vector<XmpProperty>& properties) {
  for (const auto& p : properties) {
    if (p.is_attribute()) continue;
    std::vector<uint32_t> items = p.array_items();
    if (items.size() < 2) continue;
    bool all_lang = true, any_default = false;
    for (uint32_t item : items) {
      if (!has_xml_lang(p.tree(), item)) {
        all_lang = false;
        break;
      }
      if (item_language(p.tree(), item) == "x-default") any_default = true;
    }
    if (all_lang && !any_default) return true;
  }
  return false;
}

// Values of a Seq or Alt whose items are all simple with a value.
std::optional<std::vector<std::string>> ordered_array_values(const XmpProperty& property) {
  auto kind = property.array_kind();
  if (kind != ArrayKind::Seq && kind != ArrayKind::Alt) return std::nullopt;
  std::vector<std::string> values;
  for (uint32_t item : property.array_items()) {
    XmpProperty p = XmpProperty::element(property.tree(), item);
    if (!p.is_simple()) return std::nullopt;
    auto v = p.value();
    if (!v) return std::nullopt;
    values.push_back(std::move(*v));
  }
  return values;
}

}  // namespace

// ---------------------------------------------------------------------------
// Schema checks of the predefined and extension schemas (not yet built).

std::set<uint8_t> inspect_extension_schema_tests(const XmpPacketView&, bool) { return {}; }
std::set<std::string> inspect_predefined_xmp_properties(const XmpPacketView&, bool) { return {}; }
std::set<std::string> inspect_predefined_xmp_value_types(const XmpPacketView&, bool) { return {}; }
std::set<std::string> inspect_undefined_extension_xmp_properties(const XmpPacketView&, bool) { return {}; }
std::set<std::string> inspect_extension_xmp_value_types(const XmpPacketView&, bool) { return {}; }

// ---------------------------------------------------------------------------
// Identification prefixes.

namespace {

struct PrefixTest {
  uint8_t number;
  std::string_view local;
};

std::set<uint8_t> prefix_tests(const std::vector<XmpProperty>& properties, std::string_view ns,
                               std::string_view required, std::initializer_list<PrefixTest> tests) {
  std::set<uint8_t> failed;
  for (const PrefixTest& test : tests) {
    for (const auto& p : properties) {
      if (p.namespace_uri() != ns || p.name() != test.local) continue;
      auto prefix = p.prefix();
      if (prefix && *prefix != required) failed.insert(test.number);
      break;
    }
  }
  return failed;
}

}  // namespace

std::set<uint8_t> inspect_identification_prefixes(const std::vector<XmpProperty>& properties) {
  return prefix_tests(properties, xmp_ns::kPdfaId, "pdfaid",
                      {{4, "part"}, {5, "conformance"}, {6, "amd"}, {7, "corr"}});
}

std::set<uint8_t> inspect_pdfua_identification_prefixes(const std::vector<XmpProperty>& properties) {
  return prefix_tests(properties, xmp_ns::kPdfuaId, "pdfuaid", {{3, "part"}, {4, "amd"}, {5, "corr"}});
}

// ---------------------------------------------------------------------------
// The RDF grammar.

namespace {

enum class RdfTerm : uint8_t { Other, Rdf, Id, About, ParseType, Resource, NodeId, Datatype, Description, Li, Old };
enum class RdfCompoundKind : uint8_t { Schema, Struct, Array };

RdfTerm rdf_term_of(std::string_view ns, std::string_view local) {
  if (ns != xmp_ns::kRdf) return RdfTerm::Other;
  if (local == "RDF") return RdfTerm::Rdf;
  if (local == "ID") return RdfTerm::Id;
  if (local == "about") return RdfTerm::About;
  if (local == "parseType") return RdfTerm::ParseType;
  if (local == "resource") return RdfTerm::Resource;
  if (local == "nodeID") return RdfTerm::NodeId;
  if (local == "datatype") return RdfTerm::Datatype;
  if (local == "Description") return RdfTerm::Description;
  if (local == "li") return RdfTerm::Li;
  if (local == "bagID" || local == "aboutEach" || local == "aboutEachPrefix") return RdfTerm::Old;
  return RdfTerm::Other;
}

using NamePair = std::pair<std::string_view, std::string_view>;

struct RdfNodeState {
  std::optional<RdfCompoundKind> kind;
  std::set<NamePair> children;
  std::set<NamePair> qualifiers;
  std::unique_ptr<RdfNodeState> value_child;
};

using GrammarError = std::optional<std::string>;

bool is_xml_lang(const XmlAttribute& a) { return a.ns == xmp_ns::kXml && a.local_name() == "lang"; }
bool is_rdf_value(std::string_view ns, std::string_view local) { return ns == xmp_ns::kRdf && local == "value"; }

// A top-level property that the grammar skips: written literally as
// iX:changes, with no attribute but xml:lang, holding an element or a CDATA
// section.
bool is_ignored_ix_changes_property(const XmlTree& tree, uint32_t element) {
  const XmlNode& n = tree.node(element);
  if (n.kind != XmlNodeKind::Element || n.name != "iX:changes") return false;
  for (const XmlAttribute* a : tree.attributes(element))
    if (!is_xml_lang(*a)) return false;
  if (has_element_child(tree, element)) return true;
  for (uint32_t i = element + 1; i < n.end; ++i)
    if (tree.node(i).kind == XmlNodeKind::CData) return true;
  return false;
}

class RdfGrammar {
 public:
  explicit RdfGrammar(const XmlTree& tree) : tree_(tree) {}

  GrammarError check(uint32_t rdf) {
    RdfNodeState state;
    state.kind = RdfCompoundKind::Schema;
    for (uint32_t c = tree_.first_child(rdf); c != XmlTree::kNone; c = tree_.next_sibling(c)) {
      if (skippable(c)) continue;
      if (tree_.node(c).kind != XmlNodeKind::Element) return "expected RDF element";
      if (auto e = node_element(c, state, true)) return e;
    }
    return std::nullopt;
  }

 private:
  bool skippable(uint32_t node) const {
    const XmlNode& n = tree_.node(node);
    return n.kind == XmlNodeKind::Comment || (is_text_kind(n.kind) && is_whitespace_text(n.value));
  }

  RdfTerm term(uint32_t element) const {
    const XmlNode& n = tree_.node(element);
    return rdf_term_of(n.ns, n.local_name());
  }

  RdfTerm attribute_term(uint32_t element, const XmlAttribute& a) const {
    if (!a.ns.empty()) return rdf_term_of(a.ns, a.local_name());
    if (tree_.node(element).ns == xmp_ns::kRdf) {
      if (a.local_name() == "ID") return RdfTerm::Id;
      if (a.local_name() == "about") return RdfTerm::About;
    }
    return RdfTerm::Other;
  }

  static GrammarError add_child(RdfNodeState& state, std::string_view ns, std::string_view local) {
    if (ns.empty()) return "property \"" + std::string(local) + "\" has no XML namespace";
    if (ns == xmp_ns::kDcLegacy) ns = xmp_ns::kDc;
    if (ns == xmp_ns::kRdf && local == "li") {
      if (state.kind != RdfCompoundKind::Array) return "misplaced rdf:li element";
      return std::nullopt;
    }
    if (is_rdf_value(ns, local)) {
      if (state.kind != RdfCompoundKind::Struct) return "misplaced rdf:value element";
      state.children.emplace(ns, local);
      return std::nullopt;
    }
    if (!state.children.emplace(ns, local).second)
      return "XMP property {" + std::string(ns) + "}" + std::string(local) + " is declared more than once";
    return std::nullopt;
  }

  static GrammarError add_qualifier(RdfNodeState& state, std::string_view ns, std::string_view local) {
    if (!state.qualifiers.emplace(ns, local).second)
      return "duplicate qualifier {" + std::string(ns) + "}" + std::string(local);
    return std::nullopt;
  }

  GrammarError node_element(uint32_t element, RdfNodeState& state, bool top) {
    RdfTerm t = term(element);
    if (t != RdfTerm::Description && t != RdfTerm::Other) return "node element must be rdf:Description or a typed node";
    if (top && t == RdfTerm::Other) return "top-level typed RDF node is not allowed";
    bool identified = false;
    for (const XmlAttribute* a : tree_.attributes(element)) {
      RdfTerm at = attribute_term(element, *a);
      if (at == RdfTerm::Other) {
        if (auto e = add_child(state, a->ns, a->local_name())) return e;
      } else if (at == RdfTerm::Id || at == RdfTerm::About || at == RdfTerm::NodeId) {
        if (identified) return "mutually exclusive rdf:about, rdf:ID, or rdf:nodeID attributes";
        identified = true;
        if (top && at == RdfTerm::About && !a->value.empty()) {
          if (!top_about_) {
            top_about_ = a->value;
          } else if (*top_about_ != a->value) {
            return "mismatched top-level rdf:about values";
          }
        }
      } else {
        return "invalid RDF node-element attribute";
      }
    }
    return property_element_list(element, state, top);
  }

  GrammarError property_element_list(uint32_t parent, RdfNodeState& state, bool top) {
    for (uint32_t c = tree_.first_child(parent); c != XmlTree::kNone; c = tree_.next_sibling(c)) {
      if (skippable(c)) continue;
      if (tree_.node(c).kind != XmlNodeKind::Element) return "expected RDF element";
      if (top && is_ignored_ix_changes_property(tree_, c)) continue;
      if (auto e = property_element(c, state)) return e;
    }
    return std::nullopt;
  }

  GrammarError property_element(uint32_t element, RdfNodeState& parent) {
    RdfTerm t = term(element);
    if (t != RdfTerm::Other && t != RdfTerm::Li) return "invalid RDF property-element name";
    std::vector<const XmlAttribute*> attrs = tree_.attributes(element);
    if (attrs.size() > 3) return empty_property(element, parent);
    for (const XmlAttribute* a : attrs) {
      if (is_xml_lang(*a)) continue;
      RdfTerm at = attribute_term(element, *a);
      if (at == RdfTerm::ParseType) {
        if (a->value == "Resource") return parse_type_resource(element, parent);
        if (a->value == "Literal") return "rdf:parseType Literal is not allowed in XMP";
        if (a->value == "Collection") return "rdf:parseType Collection is not allowed in XMP";
        return "unsupported rdf:parseType value";
      }
      if (at == RdfTerm::Datatype) return literal_property(element, parent);
      return empty_property(element, parent);
    }
    bool any_child = false;
    for (uint32_t c = tree_.first_child(element); c != XmlTree::kNone; c = tree_.next_sibling(c)) {
      XmlNodeKind kind = tree_.node(c).kind;
      if (!is_text_kind(kind) && kind != XmlNodeKind::Comment) return resource_property(element, parent);
      any_child = true;
    }
    return any_child ? literal_property(element, parent) : empty_property(element, parent);
  }

  // Records a finished property state as its parent's value member when the
  // property was rdf:value.
  void finish(uint32_t element, RdfNodeState& parent, std::unique_ptr<RdfNodeState> state) {
    const XmlNode& n = tree_.node(element);
    if (is_rdf_value(n.ns, n.local_name())) parent.value_child = std::move(state);
  }

  GrammarError literal_property(uint32_t element, RdfNodeState& parent) {
    const XmlNode& n = tree_.node(element);
    if (auto e = add_child(parent, n.ns, n.local_name())) return e;
    auto state = std::make_unique<RdfNodeState>();
    for (const XmlAttribute* a : tree_.attributes(element)) {
      if (is_xml_lang(*a)) {
        if (auto e = add_qualifier(*state, xmp_ns::kXml, "lang")) return e;
        continue;
      }
      RdfTerm at = attribute_term(element, *a);
      if (at != RdfTerm::Id && at != RdfTerm::Datatype) return "invalid literal-property attribute";
    }
    for (uint32_t c = tree_.first_child(element); c != XmlTree::kNone; c = tree_.next_sibling(c)) {
      XmlNodeKind kind = tree_.node(c).kind;
      if (!is_text_kind(kind) && kind != XmlNodeKind::Comment) return "invalid child of literal RDF property";
    }
    finish(element, parent, std::move(state));
    return std::nullopt;
  }

  GrammarError resource_property(uint32_t element, RdfNodeState& parent) {
    const XmlNode& n = tree_.node(element);
    if (auto e = add_child(parent, n.ns, n.local_name())) return e;
    bool lang = false;
    for (const XmlAttribute* a : tree_.attributes(element)) {
      if (is_xml_lang(*a)) {
        lang = true;
        continue;
      }
      if (attribute_term(element, *a) != RdfTerm::Id) return "invalid resource-property attribute";
    }
    std::optional<uint32_t> node;
    size_t count = 0;
    for (uint32_t c = tree_.first_child(element); c != XmlTree::kNone; c = tree_.next_sibling(c)) {
      if (skippable(c)) continue;
      ++count;
      if (tree_.node(c).kind == XmlNodeKind::Element) node = c;
    }
    if (count != 1 || !node) return "resource property must contain exactly one RDF node element";
    auto state = std::make_unique<RdfNodeState>();
    bool is_array = tree_.is_element(*node, xmp_ns::kRdf, "Bag") || tree_.is_element(*node, xmp_ns::kRdf, "Seq") ||
                    tree_.is_element(*node, xmp_ns::kRdf, "Alt");
    state->kind = is_array ? RdfCompoundKind::Array : RdfCompoundKind::Struct;
    if (lang)
      if (auto e = add_qualifier(*state, xmp_ns::kXml, "lang")) return e;
    if (!is_array && !tree_.is_element(*node, xmp_ns::kRdf, "Description"))
      if (auto e = add_qualifier(*state, xmp_ns::kRdf, "type")) return e;
    if (auto e = node_element(*node, *state, false)) return e;
    if (auto e = fixup_qualified_value(*state)) return e;
    finish(element, parent, std::move(state));
    return std::nullopt;
  }

  GrammarError parse_type_resource(uint32_t element, RdfNodeState& parent) {
    const XmlNode& n = tree_.node(element);
    if (auto e = add_child(parent, n.ns, n.local_name())) return e;
    auto state = std::make_unique<RdfNodeState>();
    state->kind = RdfCompoundKind::Struct;
    for (const XmlAttribute* a : tree_.attributes(element)) {
      if (is_xml_lang(*a)) {
        if (auto e = add_qualifier(*state, xmp_ns::kXml, "lang")) return e;
        continue;
      }
      RdfTerm at = attribute_term(element, *a);
      if (at != RdfTerm::Id && at != RdfTerm::ParseType) return "invalid rdf:parseType Resource attribute";
    }
    if (auto e = property_element_list(element, *state, false)) return e;
    if (auto e = fixup_qualified_value(*state)) return e;
    finish(element, parent, std::move(state));
    return std::nullopt;
  }

  GrammarError empty_property(uint32_t element, RdfNodeState& parent) {
    for (uint32_t c = tree_.first_child(element); c != XmlTree::kNone; c = tree_.next_sibling(c))
      if (tree_.node(c).kind != XmlNodeKind::Comment) return "nested content is not allowed on an empty RDF property";
    bool has_value = false, has_resource = false, has_node_id = false, has_property_attributes = false;
    std::vector<const XmlAttribute*> attrs = tree_.attributes(element);
    for (const XmlAttribute* a : attrs) {
      if (is_rdf_value(a->ns, a->local_name())) {
        if (has_resource) return "conflicting rdf:value and rdf:resource";
        has_value = true;
        continue;
      }
      switch (attribute_term(element, *a)) {
        case RdfTerm::Id: break;
        case RdfTerm::Resource:
          if (has_value || has_resource || has_node_id) return "conflicting rdf:resource, rdf:nodeID, or rdf:value";
          has_resource = true;
          break;
        case RdfTerm::NodeId:
          if (has_resource) return "conflicting rdf:resource and rdf:nodeID";
          has_node_id = true;
          break;
        case RdfTerm::Other: has_property_attributes = true; break;
        default: return "unrecognized empty-property attribute";
      }
    }
    const XmlNode& n = tree_.node(element);
    if (auto e = add_child(parent, n.ns, n.local_name())) return e;
    auto state = std::make_unique<RdfNodeState>();
    if (has_property_attributes && !has_resource && !has_value) state->kind = RdfCompoundKind::Struct;
    for (const XmlAttribute* a : attrs) {
      if (is_rdf_value(a->ns, a->local_name())) continue;
      RdfTerm at = attribute_term(element, *a);
      if (at == RdfTerm::Other) {
        if (state->kind == RdfCompoundKind::Struct) {
          if (auto e = add_child(*state, a->ns, a->local_name())) return e;
        } else {
          if (a->ns.empty()) return "qualifier has no XML namespace";
          if (auto e = add_qualifier(*state, a->ns, a->local_name())) return e;
        }
      } else if (at == RdfTerm::Resource) {
        if (auto e = add_qualifier(*state, xmp_ns::kRdf, "resource")) return e;
      }
    }
    finish(element, parent, std::move(state));
    return std::nullopt;
  }

  static GrammarError fixup_qualified_value(RdfNodeState& state) {
    if (!state.value_child) return std::nullopt;
    for (const NamePair& q : state.value_child->qualifiers)
      if (!state.qualifiers.insert(q).second) return "duplicate qualifier on rdf:value property";
    for (const NamePair& c : state.children) {
      if (is_rdf_value(c.first, c.second)) continue;
      if (state.value_child->qualifiers.count(c)) return "duplicate field and qualifier on rdf:value property";
    }
    return std::nullopt;
  }

  const XmlTree& tree_;
  std::optional<std::string_view> top_about_;
};

// ---------------------------------------------------------------------------
// Root selection, CDATA policy and the packet header.

struct RootSearch {
  const XmlTree& tree;
  std::optional<std::string_view> header;

  std::optional<uint32_t> find(uint32_t node) {
    for (uint32_t c = tree.first_child(node); c != XmlTree::kNone; c = tree.next_sibling(c)) {
      const XmlNode& n = tree.node(c);
      if (n.kind == XmlNodeKind::ProcessingInstruction && n.name == "xpacket") {
        header = n.value;
      } else if (n.kind == XmlNodeKind::Element) {
        if (tree.is_element(c, xmp_ns::kRdf, "RDF")) return c;
        if (tree.is_element(c, xmp_ns::kX, "xmpmeta") || tree.is_element(c, xmp_ns::kX, "xapmeta")) return find(c);
        if (auto found = find(c)) return found;
      }
    }
    return std::nullopt;
  }
};

bool is_header_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether `name` is assigned a quoted value somewhere in the header.
bool has_quoted_assignment(std::string_view header, std::string_view name) {
  const size_t last_double = header.rfind('"');
  const size_t last_single = header.rfind('\'');
  size_t pos = 0;
  while (true) {
    size_t at = header.find(name, pos);
    if (at == std::string_view::npos) return false;
    size_t j = at + name.size();
    while (j < header.size() && is_header_space(header[j])) ++j;
    if (j < header.size() && header[j] == '=') {
      ++j;
      while (j < header.size() && is_header_space(header[j])) ++j;
      if (j < header.size() && (header[j] == '"' || header[j] == '\'')) {
        size_t last = header[j] == '"' ? last_double : last_single;
        if (last != std::string_view::npos && last > j) return true;
      }
    }
    pos = at + 1;
  }
}

bool actual_encoding_is_utf8(std::string_view bytes) {
  if (bytes.size() < 2) return true;
  unsigned first = static_cast<unsigned char>(bytes[0]);
  if (first == 0) return false;
  if (first >= 0x80) return first == 0xEF;
  return bytes[1] != 0;
}

// Every CDATA section must lie inside an ignored iX:changes property of a
// top-level description. Nodes are in document order, so each range is an
// index interval and the intervals are sorted.
GrammarError validate_cdata_usage(const XmlTree& tree, uint32_t rdf) {
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  for (uint32_t d : top_level_descriptions(tree, rdf))
    for (uint32_t c = tree.first_child(d); c != XmlTree::kNone; c = tree.next_sibling(c))
      if (is_ignored_ix_changes_property(tree, c)) ranges.emplace_back(c, tree.node(c).end);
  for (uint32_t i = 0; i < tree.size(); ++i) {
    if (tree.node(i).kind != XmlNodeKind::CData) continue;
    auto it = std::upper_bound(ranges.begin(), ranges.end(), i,
                               [](uint32_t v, const std::pair<uint32_t, uint32_t>& r) { return v < r.first; });
    bool inside = it != ranges.begin() && i < (it - 1)->second;
    if (!inside) return "CDATA nodes are not accepted by the XMP 2004 RDF parser";
  }
  return std::nullopt;
}

pdf_reader::Result<std::shared_ptr<const XmlTree>, std::string> parse_xml_with_repair(std::string text) {
  if (auto error = preflight_xml_depth(text)) return unexpected(std::move(*error));
  auto tree = XmlTree::parse(text);
  if (tree) return tree;
  std::string repaired = repair_xml_controls(text);
  if (auto error = preflight_xml_depth(repaired)) return unexpected(std::move(*error));
  // The tree keeps views into its own copy of the text, so `repaired` may go.
  return XmlTree::parse(repaired);
}

XmpMetadata extract_facts(const XmlTree& tree, uint32_t rdf, std::optional<std::string_view> header,
                          std::string_view bytes) {
  XmpMetadata m;
  const std::vector<XmpProperty> props = xmp_properties(tree, rdf);
  m.pdfa_parts = property_values(props, xmp_ns::kPdfaId, "part");
  const bool pdfa_2_or_3 =
      std::any_of(m.pdfa_parts.begin(), m.pdfa_parts.end(), [](const std::string& v) { return v == "2" || v == "3"; });
  XmpPacketView packet{tree, rdf, props};
  m.extension_schema_failed_tests = inspect_extension_schema_tests(packet, pdfa_2_or_3);
  m.invalid_predefined_xmp_properties = inspect_predefined_xmp_properties(packet, pdfa_2_or_3);
  m.invalid_predefined_xmp_value_types = inspect_predefined_xmp_value_types(packet, pdfa_2_or_3);
  m.undefined_extension_xmp_properties = inspect_undefined_extension_xmp_properties(packet, pdfa_2_or_3);
  m.invalid_extension_xmp_value_types = inspect_extension_xmp_value_types(packet, pdfa_2_or_3);
  m.identification_prefix_failed_tests = inspect_identification_prefixes(props);
  m.pdfua_identification_prefix_failed_tests = inspect_pdfua_identification_prefixes(props);
  m.lang_alt_without_x_default = lang_alt_without_x_default(props);

  m.pdfa_identification_present = contains_namespace_property(props, xmp_ns::kPdfaId);
  m.pdfua_identification_present = contains_namespace_property(props, xmp_ns::kPdfuaId);
  m.pdfa_conformances = property_values(props, xmp_ns::kPdfaId, "conformance");
  m.pdfua_parts = property_values(props, xmp_ns::kPdfuaId, "part");
  m.keywords = property_values(props, xmp_ns::kPdf, "Keywords");
  m.creator_tools = property_values(props, xmp_ns::kXmp, "CreatorTool");
  m.producers = property_values(props, xmp_ns::kPdf, "Producer");
  m.create_dates = property_values(props, xmp_ns::kXmp, "CreateDate");
  m.modify_dates = property_values(props, xmp_ns::kXmp, "ModifyDate");
  if (!m.pdfa_parts.empty()) m.pdfa_part = m.pdfa_parts.front();
  if (!m.pdfa_conformances.empty()) m.pdfa_conformance = m.pdfa_conformances.front();
  const auto titles = property_nodes(props, xmp_ns::kDc, "title");
  m.dc_title_present = !titles.empty();
  for (const auto& t : titles)
    if (auto v = localized_text_value(t)) m.title_x_default.push_back(std::move(*v));
  for (const auto& d : property_nodes(props, xmp_ns::kDc, "description"))
    if (auto v = localized_text_value(d)) m.description_x_default.push_back(std::move(*v));
  const auto creators = property_nodes(props, xmp_ns::kDc, "creator");
  m.creator_container_count = creators.size();
  for (const auto& c : creators)
    if (auto values = ordered_array_values(c)) m.creators.insert(m.creators.end(), values->begin(), values->end());
  if (header) {
    m.packet_header_has_bytes = has_quoted_assignment(*header, "bytes");
    m.packet_header_has_encoding = has_quoted_assignment(*header, "encoding");
  }
  m.actual_encoding_is_utf8 = actual_encoding_is_utf8(bytes);
  return m;
}

}  // namespace

pdf_reader::Result<XmpMetadata, std::string> parse_xmp(std::string_view bytes) {
  auto tree = parse_xml_with_repair(decode_xml(bytes));
  if (!tree) return unexpected(std::move(tree).error());
  const XmlTree& t = **tree;
  RootSearch search{t, std::nullopt};
  std::optional<uint32_t> rdf = search.find(t.document());
  if (!rdf) return XmpMetadata{};
  if (auto e = validate_cdata_usage(t, *rdf)) return unexpected(std::move(*e));
  if (auto e = RdfGrammar(t).check(*rdf)) return unexpected(std::move(*e));
  return extract_facts(t, *rdf, search.header, bytes);
}

// ---------------------------------------------------------------------------
// The declared profile.

namespace {

std::string optional_debug(const std::optional<std::string>& value) {
  return value ? "Some(" + debug_quoted(*value) + ")" : "None";
}

}  // namespace

ValidationResult<ValidationProfile> declared_profile(const PdfDocument& document) {
  using P = ValidationProfile;
  if (document.xmp_parse_error)
    return unexpected(
        ValidationError::invalid_profile_declaration("XMP metadata could not be parsed: " + *document.xmp_parse_error));
  if (!document.xmp) return unexpected(ValidationError::missing_profile_declaration());
  const XmpMetadata& xmp = *document.xmp;
  auto invalid = [](std::string text) { return unexpected(ValidationError::invalid_profile_declaration(std::move(text))); };
  if (xmp.pdfa_identification_present) {
    if (xmp.pdfua_identification_present)
      return invalid("both PDF/A and PDF/UA identification schemas are present");
    if (xmp.pdfa_parts.size() != 1)
      return invalid("expected exactly one pdfaid:part value, found " + debug_list(xmp.pdfa_parts));
    auto part = xmp_integer_value(xmp.pdfa_parts.front());
    if (!part) return invalid("pdfaid:part value " + debug_quoted(xmp.pdfa_parts.front()) + " is not an integer");
    if (xmp.pdfa_conformances.size() > 1)
      return invalid("expected at most one pdfaid:conformance value, found " + debug_list(xmp.pdfa_conformances));
    std::optional<std::string> conformance;
    if (!xmp.pdfa_conformances.empty()) conformance = xmp.pdfa_conformances.front();
    std::string_view letter = conformance ? std::string_view(*conformance) : std::string_view();
    if (*part == 1 && letter == "B") return P::PdfA1b;
    if (*part == 1 && letter == "A") return P::PdfA1a;
    if (*part == 2 && letter == "B") return P::PdfA2b;
    if (*part == 2 && letter == "A") return P::PdfA2a;
    if (*part == 2 && letter == "U") return P::PdfA2u;
    if (*part == 3 && letter == "B") return P::PdfA3b;
    if (*part == 3 && letter == "A") return P::PdfA3a;
    if (*part == 3 && letter == "U") return P::PdfA3u;
    return invalid("pdfaid:part " + std::to_string(*part) + " and pdfaid:conformance " + optional_debug(conformance) +
                   " do not identify a supported PDF/A profile");
  }
  if (xmp.pdfua_identification_present) {
    if (xmp.pdfua_parts.size() != 1)
      return invalid("expected exactly one pdfuaid:part value, found " + debug_list(xmp.pdfua_parts));
    auto part = xmp_integer_value(xmp.pdfua_parts.front());
    if (!part) return invalid("pdfuaid:part value " + debug_quoted(xmp.pdfua_parts.front()) + " is not an integer");
    if (*part == 1) return P::PdfUa1;
    return invalid("pdfuaid:part " + std::to_string(*part) + " does not identify a supported PDF/UA profile");
  }
  return unexpected(ValidationError::missing_profile_declaration());
}

// ---------------------------------------------------------------------------
// Dates.

namespace {

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

// Days from 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = floor_div(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int64_t julian_day_gregorian(int64_t y, int64_t m, int64_t d) {
  int64_t a = (14 - m) / 12;
  int64_t yy = y + 4800 - a;
  int64_t mm = m + 12 * a - 3;
  return d + (153 * mm + 2) / 5 + 365 * yy + floor_div(yy, 4) - floor_div(yy, 100) + floor_div(yy, 400) - 32045;
}

int64_t julian_day_julian(int64_t y, int64_t m, int64_t d) {
  int64_t a = (14 - m) / 12;
  int64_t yy = y + 4800 - a;
  int64_t mm = m + 12 * a - 3;
  return d + (153 * mm + 2) / 5 + 365 * yy + floor_div(yy, 4) - 32083;
}

// UTC offset in seconds of the machine's local zone at a UTC instant.
std::optional<int64_t> local_offset_at(int64_t utc_seconds) {
  static const bool initialized = (tzset(), true);
  (void)initialized;
  time_t t = static_cast<time_t>(utc_seconds);
  struct tm tm {};
  if (!localtime_r(&t, &tm)) return std::nullopt;
  return static_cast<int64_t>(tm.tm_gmtoff);
}

// The offsets under which the local time `local_seconds` occurs: none (it
// is skipped), one, or two (it occurs twice).
std::vector<int64_t> local_offsets(int64_t local_seconds) {
  std::vector<int64_t> candidates;
  for (int64_t probe : {local_seconds - 86400, local_seconds, local_seconds + 86400})
    if (auto o = local_offset_at(probe)) candidates.push_back(*o);
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  std::vector<int64_t> valid;
  for (int64_t o : candidates)
    if (local_offset_at(local_seconds - o) == o) valid.push_back(o);
  return valid;
}

bool digits_at(const std::u16string& s, size_t i, size_t count, int32_t& value) {
  value = 0;
  for (size_t k = 0; k < count; ++k) {
    if (i + k >= s.size()) return false;
    char16_t u = s[i + k];
    int d = (u >= 0xD800 && u <= 0xDFFF) ? -1 : decimal_digit_value(u);
    if (d < 0) return false;
    value = value * 10 + d;
  }
  return true;
}

std::u16string utf16_units(std::string_view text) {
  std::u16string out;
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = next_code_point(text, pos);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

}  // namespace

std::optional<ParsedDate> ParsedDate::from_pdf(std::string_view text) {
  std::u16string s = utf16_units(text);
  if (s.size() < 2 || s[0] != u'D' || s[1] != u':') return std::nullopt;
  if (s.size() >= 2 && s.back() == u'\'') {
    if (s.size() >= 3 && s[s.size() - 2] == u'\'') return std::nullopt;
    s.pop_back();
  }
  const size_t n = s.size();
  if (n < 6 || n > 22) return std::nullopt;
  ParsedDate date;
  date.calendar = CalendarKind::JavaGregorian;
  if (!digits_at(s, 2, 4, date.year)) return std::nullopt;
  int32_t fields[5] = {1, 1, 0, 0, 0};
  for (size_t f = 0; f < 5; ++f) {
    size_t at = 6 + 2 * f;
    if (n <= at) break;
    if (n == at + 1 || !digits_at(s, at, 2, fields[f])) return std::nullopt;
  }
  date.month_index = fields[0] - 1;
  date.day = fields[1];
  date.hour = fields[2];
  date.minute = fields[3];
  date.second = fields[4];
  int32_t offset = 0;
  if (n > 16) {
    char16_t sign = s[16];
    if (sign != u'Z' && sign != u'+' && sign != u'-') return std::nullopt;
    int32_t hours = 0, minutes = 0;
    if (n > 17) {
      if (n == 18 || !digits_at(s, 17, 2, hours)) return std::nullopt;
      if (n > 19) {
        if (s[19] != u'\'') return std::nullopt;
        if (n > 20 && (n == 21 || !digits_at(s, 20, 2, minutes))) return std::nullopt;
      }
    }
    if (sign == u'Z') {
      if (hours != 0 || minutes != 0) return std::nullopt;
    } else if (hours <= 23 && minutes <= 59) {
      offset = (sign == u'-' ? -1 : 1) * (hours * 60 + minutes);
    }
  }
  date.zone = DateZone::fixed(offset);
  return date;
}

std::optional<ParsedDate> ParsedDate::from_xmp(std::string_view text) {
  ParsedDate date;
  date.calendar = CalendarKind::ProlepticGregorian;
  date.zone = DateZone::local();
  date.month_index = -1;
  date.day = 0;
  if (text.empty()) return date;
  size_t pos = 0;
  const size_t n = text.size();
  auto is_digit = [&](size_t i) { return i < n && text[i] >= '0' && text[i] <= '9'; };
  // One or more digits, clamped to [lo, hi].
  auto number = [&](int32_t lo, int32_t hi, int32_t& out) {
    if (!is_digit(pos)) return false;
    int64_t v = 0;
    while (is_digit(pos)) {
      v = std::min<int64_t>(v * 10 + (text[pos] - '0'), INT32_MAX);
      ++pos;
    }
    out = static_cast<int32_t>(std::clamp<int64_t>(v, lo, hi));
    return true;
  };
  if (text[pos] == '-') ++pos;
  if (!number(0, 9999, date.year)) return std::nullopt;
  if (pos == n) return date;
  int32_t month = 0;
  if (text[pos] != '-') return std::nullopt;
  ++pos;
  if (!number(1, 12, month)) return std::nullopt;
  date.month_index = month - 1;
  if (pos == n) return date;
  if (text[pos] != '-') return std::nullopt;
  ++pos;
  if (!number(1, 31, date.day)) return std::nullopt;
  if (pos == n) return date;
  if (text[pos] != 'T') return std::nullopt;
  ++pos;
  if (!number(0, 23, date.hour)) return std::nullopt;
  if (pos < n && text[pos] == ':') {
    ++pos;
    if (!number(0, 59, date.minute)) return std::nullopt;
    if (pos < n && text[pos] == ':') {
      ++pos;
      if (!number(0, 59, date.second)) return std::nullopt;
      if (pos < n && text[pos] == '.') {
        ++pos;
        if (!is_digit(pos)) return std::nullopt;
        int64_t nanos = 0;
        size_t used = 0;
        while (is_digit(pos)) {
          if (used < 9) {
            nanos = nanos * 10 + (text[pos] - '0');
            ++used;
          }
          ++pos;
        }
        for (; used < 9; ++used) nanos *= 10;
        date.millisecond = static_cast<int32_t>(nanos / 1000000);
      }
    }
  }
  if (pos == n) return date;
  if (text[pos] == 'Z') {
    ++pos;
    date.zone = DateZone::fixed(0);
  } else if (text[pos] == '+' || text[pos] == '-') {
    int32_t sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int32_t hours = 0, minutes = 0;
    if (!number(0, 23, hours)) return std::nullopt;
    if (pos < n && text[pos] == ':') {
      ++pos;
      if (!number(0, 59, minutes)) return std::nullopt;
    }
    date.zone = DateZone::fixed(sign * (hours * 60 + minutes));
  } else {
    return std::nullopt;
  }
  if (pos != n) return std::nullopt;
  return date;
}

std::optional<int64_t> ParsedDate::instant_millis() const {
  const int64_t year_n = static_cast<int64_t>(year) + floor_div(month_index, 12);
  const int64_t month_n = floor_mod(month_index, 12) + 1;
  if (calendar == CalendarKind::ProlepticGregorian) {
    if (year_n > 262143 || year_n < -262143) return std::nullopt;
    const int64_t days = days_from_civil(year_n, month_n, 1) + (static_cast<int64_t>(day) - 1);
    // Every term is far below the 64-bit range: |days| < 1e8, fields are 32-bit.
    const int64_t local = days * 86400000 + static_cast<int64_t>(hour) * 3600000 +
                          static_cast<int64_t>(minute) * 60000 + static_cast<int64_t>(second) * 1000 + millisecond;
    if (zone.kind == DateZone::Kind::Fixed) return local - static_cast<int64_t>(zone.minutes) * 60000;
    const int64_t local_seconds = floor_div(local, 1000);
    std::vector<int64_t> offsets = local_offsets(local_seconds);
    if (offsets.empty()) {
      for (int64_t back = 1; back <= 180 && offsets.empty(); ++back) offsets = local_offsets(local_seconds - back * 60);
      if (offsets.empty()) return std::nullopt;
    }
    // Two offsets: the later instant, i.e. the smaller offset.
    return local - offsets.front() * 1000;
  }
  if (zone.kind == DateZone::Kind::Local) return std::nullopt;
  if (year_n > INT32_MAX / 2 || year_n < INT32_MIN / 2) return std::nullopt;
  int64_t jdn = julian_day_gregorian(year_n, month_n, 1) + (static_cast<int64_t>(day) - 1);
  if (jdn <= 2299160) jdn = julian_day_julian(year_n, month_n, 1) + (static_cast<int64_t>(day) - 1);
  int64_t result = 0;
  const int64_t terms[] = {static_cast<int64_t>(hour) * 3600000, static_cast<int64_t>(minute) * 60000,
                           static_cast<int64_t>(second) * 1000, millisecond,
                           -static_cast<int64_t>(zone.minutes) * 60000};
  if (__builtin_mul_overflow(jdn - 2440588, int64_t{86400000}, &result)) return std::nullopt;
  for (int64_t t : terms)
    if (__builtin_add_overflow(result, t, &result)) return std::nullopt;
  return result;
}

bool dates_equivalent(std::string_view pdf_text, std::string_view xmp_text) {
  auto pdf = ParsedDate::from_pdf(pdf_text);
  auto xmp = ParsedDate::from_xmp(xmp_text);
  if (!pdf || !xmp) return false;
  auto a = pdf->instant_millis();
  auto b = xmp->instant_millis();
  return a && b && *a == *b;
}

// ---------------------------------------------------------------------------
// Rule predicates.

bool catalog_metadata_has_forbidden_filter(const CatalogMetadataStream& metadata) {
  return metadata.is_stream && metadata.has_filter;
}

namespace {

std::string declares_message(std::string_view what, const std::vector<std::string>& values,
                             std::string_view expected) {
  return "XMP declares " + std::string(what) + " values " + debug_list(values) + ", expected exactly " +
         std::string(expected);
}

}  // namespace

std::optional<std::string> pdfa_part_declaration_failure(const XmpMetadata& xmp, ValidationProfile profile) {
  const int part = pdfa_part(profile).value_or(0);
  if (xmp.pdfa_parts.size() == 1 && xmp_integer_value(xmp.pdfa_parts.front()) == part) return std::nullopt;
  return declares_message("PDF/A part", xmp.pdfa_parts, "one value " + std::to_string(part));
}

std::optional<std::string> pdfa_conformance_declaration_failure(const XmpMetadata& xmp, ValidationProfile profile) {
  const char level = pdfa_conformance(profile).value_or('B');
  if (xmp.pdfa_conformances.size() == 1) {
    const std::string& v = xmp.pdfa_conformances.front();
    bool ok = v.size() == 1 && (v[0] == level || (profile == ValidationProfile::PdfA1b && v[0] == 'A'));
    if (ok) return std::nullopt;
  }
  return declares_message("PDF/A conformance", xmp.pdfa_conformances, std::string("one ") + level);
}

std::optional<std::string> pdfua_part_declaration_failure(const std::optional<XmpMetadata>& xmp) {
  if (!xmp) return "XMP has no pdfuaid:part declaration";
  if (xmp->pdfua_parts.size() == 1 && xmp_integer_value(xmp->pdfua_parts.front()) == 1) return std::nullopt;
  return declares_message("PDF/UA part", xmp->pdfua_parts, "one value 1");
}

bool pdfa_identification_prefix_rule_fails(const XmpMetadata& xmp, ValidationProfile profile, uint8_t test) {
  if (test == 7 && !is_pdfa_2_or_3(profile)) return false;
  return test >= 4 && test <= 7 && xmp.identification_prefix_failed_tests.count(test) > 0;
}

bool pdfua_identification_prefix_rule_fails(const XmpMetadata& xmp, uint8_t test) {
  return test >= 3 && test <= 5 && xmp.pdfua_identification_prefix_failed_tests.count(test) > 0;
}

// ---------------------------------------------------------------------------
// Rules.

void validate_catalog_metadata(const PdfDocument& document, ValidationProfile, ValidationFailures& failures) {
  if (!document.catalog_present)
    failures.push(failure("PDFA1B-CATALOG-001", "document trailer does not resolve to a Catalog dictionary",
                          document.catalog_reference, FailureCategory::Conformance));
  if (!document.catalog_metadata.is_valid())
    failures.push(failure("PDFA1B-METADATA-STRUCTURE-001",
                          "catalog Metadata must resolve to a stream with /Type /Metadata and /Subtype /XML",
                          document.xmp_object, FailureCategory::Metadata));
  if (catalog_metadata_has_forbidden_filter(document.catalog_metadata))
    failures.push(failure("PDFA1B-METADATA-FILTER-001", "the catalog metadata stream dictionary contains a Filter key",
                          document.xmp_object, FailureCategory::Metadata));
}

void validate_xmp_packet(const PdfDocument& document, ValidationProfile profile, ValidationFailures& failures) {
  if (document.xmp_parse_error)
    failures.push(failure("PDFA1B-XMP-001", "XMP metadata cannot be parsed: " + *document.xmp_parse_error,
                          document.xmp_object, FailureCategory::Metadata));
  if (!document.xmp) return;
  const XmpMetadata& xmp = *document.xmp;
  if (xmp.packet_header_has_bytes)
    failures.push(failure("PDFA1B-XMP-PACKET-BYTES-001", "the XMP packet header contains the forbidden bytes attribute",
                          document.xmp_object, FailureCategory::Metadata));
  if (xmp.packet_header_has_encoding)
    failures.push(failure("PDFA1B-XMP-PACKET-ENCODING-001",
                          "the XMP packet header contains the forbidden encoding attribute", document.xmp_object,
                          FailureCategory::Metadata));
  if (is_pdfa_2_or_3(profile) && !xmp.actual_encoding_is_utf8)
    failures.push(failure("PDFA1B-XMP-ENCODING-001", "the XMP package must be encoded as UTF-8", document.xmp_object,
                          FailureCategory::Metadata));
}

void validate_pdfa_identification(const PdfDocument& document, ValidationProfile profile,
                                  ValidationFailures& failures) {
  static constexpr std::pair<uint8_t, std::string_view> kPrefixRules[] = {
      {4, "PDFA1B-ID-PART-PREFIX-001"},
      {5, "PDFA1B-ID-CONFORMANCE-PREFIX-001"},
      {6, "PDFA1B-ID-AMD-PREFIX-001"},
      {7, "PDFA1B-ID-CORR-PREFIX-001"},
  };
  static constexpr std::string_view kPropertyNames[] = {"part", "conformance", "amd", "corr"};
  if (document.xmp) {
    for (uint8_t test : document.xmp->identification_prefix_failed_tests) {
      if (!pdfa_identification_prefix_rule_fails(*document.xmp, profile, test)) continue;
      const auto& rule = kPrefixRules[test - 4];
      failures.push(failure(std::string(rule.second),
                            "the PDF/A identification " + std::string(kPropertyNames[test - 4]) +
                                " property uses a lexical prefix other than pdfaid",
                            document.xmp_object, FailureCategory::Metadata));
    }
  }
  if (!document.xmp || !document.xmp->pdfa_identification_present) {
    failures.push(failure("PDFA1B-ID-SCHEMA-001", "XMP does not contain the PDF/A Identification schema",
                          document.xmp_object, FailureCategory::Metadata));
    return;
  }
  if (auto message = pdfa_part_declaration_failure(*document.xmp, profile))
    failures.push(failure("PDFA1B-ID-PART-001", std::move(*message), document.xmp_object, FailureCategory::Metadata));
  if (auto message = pdfa_conformance_declaration_failure(*document.xmp, profile))
    failures.push(failure(is_conformance_level_a(profile) ? "PDFA1A-ID-CONFORMANCE-001" : "PDFA1B-ID-CONFORMANCE-001",
                          std::move(*message), document.xmp_object, FailureCategory::Metadata));
}

void validate_info_consistency(const PdfDocument& document, ValidationProfile profile, ValidationFailures& failures) {
  if (!is_pdfa_1(profile)) return;
  static const std::vector<std::string> kEmpty;
  const XmpMetadata* xmp = document.xmp ? &*document.xmp : nullptr;
  const auto& info = document.info.values;
  auto push = [&](std::string_view rule, std::string message) {
    failures.push(failure(std::string(rule), std::move(message), document.info_object, FailureCategory::Metadata));
  };
  auto not_equivalent = [](std::string_view key, const std::string& text, std::string_view label,
                           const std::vector<std::string>& values) {
    return "Info " + std::string(key) + " " + debug_quoted(text) + " is not equivalent to " + std::string(label) +
           " " + debug_list(values);
  };
  struct TextField {
    std::string_view key;
    const std::vector<std::string>* values;
    std::string_view label;
    std::string_view rule;
  };
  auto compare_text = [&](const TextField& field) {
    auto it = info.find(std::string(field.key));
    if (it == info.end()) return;
    const auto& values = field.values ? *field.values : kEmpty;
    if (values.size() == 1 && values.front() == it->second) return;
    push(field.rule, not_equivalent(field.key, it->second, field.label, values));
  };
  auto compare_date = [&](std::string_view key, const std::vector<std::string>* values, std::string_view label,
                          std::string_view local, std::string_view rule) {
    auto it = info.find(std::string(key));
    if (it == info.end() || !values || values->empty()) return;
    const std::string type_entry = "{" + std::string(xmp_ns::kXmp) + "}" + std::string(local) + " (date)";
    if (xmp->invalid_predefined_xmp_value_types.count(type_entry)) return;
    if (values->size() == 1 && dates_equivalent(it->second, values->front())) return;
    push(rule, not_equivalent(key, it->second, label, *values));
  };

  compare_text({"Title", xmp ? &xmp->title_x_default : nullptr, "dc:title['x-default']", "PDFA1B-INFO-TITLE-001"});
  if (auto it = info.find("Author"); it != info.end()) {
    bool ok = xmp && xmp->creator_container_count == 1 && xmp->creators.size() == 1 &&
              xmp->creators.front() == it->second;
    if (!ok)
      push("PDFA1B-INFO-AUTHOR-001", "Info Author " + debug_quoted(it->second) +
                                         " does not equal the sole dc:creator entry " +
                                         (xmp ? "Some(" + debug_list(xmp->creators) + ")" : std::string("None")));
  }
  compare_text({"Subject", xmp ? &xmp->description_x_default : nullptr, "dc:description['x-default']",
                "PDFA1B-INFO-SUBJECT-001"});
  compare_text({"Keywords", xmp ? &xmp->keywords : nullptr, "pdf:Keywords", "PDFA1B-INFO-KEYWORDS-001"});
  compare_text({"Creator", xmp ? &xmp->creator_tools : nullptr, "xmp:CreatorTool", "PDFA1B-INFO-CREATOR-001"});
  compare_text({"Producer", xmp ? &xmp->producers : nullptr, "pdf:Producer", "PDFA1B-INFO-PRODUCER-001"});
  compare_date("CreationDate", xmp ? &xmp->create_dates : nullptr, "xmp:CreateDate", "CreateDate",
               "PDFA1B-INFO-CREATIONDATE-001");
  compare_date("ModDate", xmp ? &xmp->modify_dates : nullptr, "xmp:ModifyDate", "ModifyDate",
               "PDFA1B-INFO-MODDATE-001");
}

void validate_pdfua_identification(const PdfDocument& document, ValidationFailures& failures) {
  const auto& xmp = document.xmp;
  if (!xmp || !xmp->pdfua_identification_present)
    failures.push(failure("PDFUA1-ID-SCHEMA-001", "XMP does not contain the PDF/UA Identification schema",
                          document.xmp_object, FailureCategory::Metadata));
  if (auto message = pdfua_part_declaration_failure(xmp))
    failures.push(failure("PDFUA1-ID-PART-001", std::move(*message), document.xmp_object, FailureCategory::Metadata));
  if (!xmp) return;
  static constexpr std::pair<uint8_t, std::string_view> kPrefixRules[] = {
      {3, "PDFUA1-ID-PART-PREFIX-001"}, {4, "PDFUA1-ID-AMD-PREFIX-001"}, {5, "PDFUA1-ID-CORR-PREFIX-001"}};
  static constexpr std::string_view kPropertyNames[] = {"part", "amd", "corr"};
  for (const auto& [test, rule] : kPrefixRules)
    if (pdfua_identification_prefix_rule_fails(*xmp, test))
      failures.push(failure(std::string(rule),
                            "the PDF/UA identification " + std::string(kPropertyNames[test - 3]) +
                                " property uses a lexical prefix other than pdfuaid",
                            document.xmp_object, FailureCategory::Metadata));
}

void validate_pdfua_metadata_stream(const PdfDocument& document, ValidationFailures& failures) {
  if (!document.catalog_metadata.is_valid())
    failures.push(failure("PDFUA1-METADATA-STRUCTURE-001",
                          "the document catalog Metadata entry must resolve to a stream with /Type /Metadata and "
                          "/Subtype /XML",
                          document.xmp_object, FailureCategory::Metadata));
  if (!document.xmp || !document.xmp->dc_title_present)
    failures.push(failure("PDFUA1-METADATA-TITLE-001", "the catalog Metadata stream must contain a dc:title entry",
                          document.xmp_object, FailureCategory::Metadata));
}

bool pdfa_metadata_preflight_passes(const PdfDocument& document, ValidationProfile profile) {
  // 3. Not encrypted; catalog and a valid, unfiltered Metadata stream.
  if (document.encrypted || !document.catalog_present || !document.catalog_metadata.is_valid() ||
      catalog_metadata_has_forbidden_filter(document.catalog_metadata))
    return false;
  // 4. A parsed packet with a clean header and the identification schema.
  if (!document.xmp || document.xmp_parse_error) return false;
  const XmpMetadata& xmp = *document.xmp;
  if (xmp.packet_header_has_bytes || xmp.packet_header_has_encoding || !xmp.pdfa_identification_present) return false;
  if (is_pdfa_2_or_3(profile) && !xmp.actual_encoding_is_utf8) return false;
  // 5, identification part: no prefix rule fails.
  for (uint8_t test : xmp.identification_prefix_failed_tests)
    if (pdfa_identification_prefix_rule_fails(xmp, profile, test)) return false;
  // 6 and 7: the declared part and conformance.
  return !pdfa_part_declaration_failure(xmp, profile) && !pdfa_conformance_declaration_failure(xmp, profile);
}

bool pdfua_metadata_preflight_passes(const PdfDocument& document) {
  // 1. Identification schema and part.
  if (!document.xmp || !document.xmp->pdfua_identification_present) return false;
  if (pdfua_part_declaration_failure(document.xmp)) return false;
  // 2. Prefixes.
  for (uint8_t test : {3, 4, 5})
    if (pdfua_identification_prefix_rule_fails(*document.xmp, test)) return false;
  // 5. The Metadata stream; 6. dc:title.
  return document.catalog_metadata.is_valid() && document.xmp->dc_title_present;
}

}  // namespace lorvex
