/*
 * Parses an XMP packet into XmpMetadata. The bytes are decoded to UTF-8 and parsed into an
 * XmlTree, with one retry after control-character repair. The tree is then searched for rdf:RDF,
 * checked for CDATA placement and against the RDF grammar, and only then mined for identification,
 * title, creator and packet-header facts. XmpProperty is a light handle on either an element index
 * or an attribute pointer inside a shared XmlTree, and the helpers walk the tree through
 * first_child/next_sibling without copying it. A packet with no rdf:RDF yields an empty
 * XmpMetadata rather than an error.
 */
#include "model/xmp.hpp"

#include <algorithm>
#include <utility>

namespace lorvex {

// Decodes one UTF-8 sequence at `pos` and advances past it; the length comes from the lead byte
// alone and continuation bytes are not checked. Any byte below 0xC0 (ASCII or a stray continuation
// byte), or a sequence cut off by the end, comes back as the raw byte value with `pos` moved by
// one, so callers' loops always progress. Example: bytes C3 A9 give len 2 and (0x03 << 6) | 0x29 =
// 0xE9.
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

namespace {

using pdf_reader::unexpected;

// Used by is_whitespace_text to decide whether text between RDF elements may be skipped; besides
// tab through carriage return it accepts the other listed code point ranges.
bool is_rdf_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x1680 || (c >= 0x2000 && c <= 0x2006) ||
         (c >= 0x2008 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x205F || c == 0x3000;
}

// Returns true for empty text as well, so an empty text node counts as whitespace.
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
  // upper_bound finds the first zero strictly above `cp`, so the entry before it is the largest
  // zero not above `cp`; this relies on kZeros being sorted ascending. `cp` is a digit only if it
  // lies within ten of that zero. Example: a code point equal to some zero plus 7 yields 7, while
  // zero plus 12 falls in a gap and yields -1.
  auto it = std::upper_bound(std::begin(kZeros), std::end(kZeros), cp);
  if (it == std::begin(kZeros)) return -1;
  char32_t zero = *(it - 1);
  return cp - zero < 10 ? static_cast<int>(cp - zero) : -1;
}

// Accepts an optional single '+' or '-' followed by one or more digits that decimal_digit_value
// recognises, so digits from different runs may be mixed. Empty text, a lone sign or any non-digit
// gives nullopt.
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
    // Bails out once the magnitude passes 2147483648, the size of INT32_MIN. This keeps int64 from
    // overflowing on long inputs and still lets "-2147483648" through; "2147483648" passes here
    // and is refused by the range test after the sign is applied.
    if (value > 2147483648LL) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
  return static_cast<int32_t>(value);
}

// ---------------------------------------------------------------------------
// Properties.

std::string_view XmpProperty::namespace_uri() const {
  // An XmpProperty is backed either by an attribute (attribute_ set) or by the element node_, and
  // each accessor reads from whichever one is present.
  return attribute_ ? attribute_->ns : tree_->node(node_).ns;
}

std::string_view XmpProperty::name() const {
  return attribute_ ? attribute_->local_name() : tree_->node(node_).local_name();
}

std::optional<std::string_view> XmpProperty::prefix() const {
  return attribute_ ? attribute_->prefix() : tree_->node(node_).prefix();
}

namespace {

// Only direct children are checked; text, comments and processing instructions are ignored.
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

// Matches the first direct child by resolved namespace and local name, so any prefix bound to the
// rdf namespace works.
std::optional<uint32_t> rdf_child(const XmlTree& tree, uint32_t node, std::string_view local) {
  for (uint32_t c = tree.first_child(node); c != XmlTree::kNone; c = tree.next_sibling(c))
    if (tree.is_element(c, xmp_ns::kRdf, local)) return c;
  return std::nullopt;
}

bool has_xml_lang(const XmlTree& tree, uint32_t element) {
  return tree.attribute(element, xmp_ns::kXml, "lang") != nullptr;
}

}  // namespace

// Finds the rdf:value of a qualified property, either directly under the property element or under
// its first element child (the nested-description form); attribute properties never have one. Only
// the first element child is looked into, so an rdf:value under a later sibling is not found.
std::optional<uint32_t> XmpProperty::qualified_value() const {
  if (attribute_) return std::nullopt;
  if (auto direct = rdf_child(*tree_, node_, "value")) return direct;
  if (auto nested = first_element_child(*tree_, node_)) return rdf_child(*tree_, *nested, "value");
  return std::nullopt;
}

// An attribute is always simple, and a qualified property is as simple as its rdf:value member.
// rdf:parseType="Resource" marks a struct; otherwise the property is simple exactly when it has no
// element children.
bool XmpProperty::is_simple() const {
  if (attribute_) return true;
  if (auto member = qualified_value()) return element(*tree_, *member).is_simple();
  const XmlAttribute* parse_type = tree_->attribute(node_, xmp_ns::kRdf, "parseType");
  if (parse_type && parse_type->value == "Resource") return false;
  return !has_element_child(*tree_, node_);
}

// Resolution order: attribute value, then the rdf:value member's value (recursively), then an
// rdf:value attribute, then rdf:resource, then the text content. nullopt means a compound property
// with no readable value.
std::optional<std::string> XmpProperty::value() const {
  if (attribute_) return std::string(attribute_->value);
  if (auto member = qualified_value()) return element(*tree_, *member).value();
  if (const XmlAttribute* v = tree_->attribute(node_, xmp_ns::kRdf, "value")) return std::string(v->value);
  if (const XmlAttribute* r = tree_->attribute(node_, xmp_ns::kRdf, "resource")) return std::string(r->value);
  // Concatenates the run of text and CDATA children that starts at the first child and stops at
  // the first other node, so when a comment sits between two text nodes only the first text is
  // returned.
  uint32_t first = tree_->first_child(node_);
  if (first != XmlTree::kNone && is_text_kind(tree_->node(first).kind)) {
    std::string text;
    for (uint32_t c = first; c != XmlTree::kNone && is_text_kind(tree_->node(c).kind); c = tree_->next_sibling(c))
      text += tree_->node(c).value;
    return text;
  }
  // An element whose first child is not text and that has no element children (for example an
  // empty element) reads as the empty string.
  if (!has_element_child(*tree_, node_)) return std::string();
  return std::nullopt;
}

// Returns the first rdf:Bag, rdf:Seq or rdf:Alt among the direct children, passing over any other
// children before it.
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
  // The container was matched in the rdf namespace under one of three names, so anything that is
  // not Bag or Seq is Alt.
  return local == "Bag" ? ArrayKind::Bag : local == "Seq" ? ArrayKind::Seq : ArrayKind::Alt;
}

// Collects every element child of the container in order; the items are not required to be rdf:li
// here.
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

// Attribute properties come first, then element properties, each in document order. Unqualified
// attributes and those in the rdf or xml namespace (such as rdf:about or xml:lang) are not treated
// as properties.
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
  // Properties of all top-level descriptions are merged into one list, so a property written in
  // two descriptions appears twice.
  for (uint32_t d : top_level_descriptions(tree, rdf)) {
    auto props = child_properties(tree, d);
    out.insert(out.end(), props.begin(), props.end());
  }
  return out;
}

// Drops any property named schemas in the xmp_ns::kPdfaExtension namespace, so value lookups and
// namespace-presence tests never see it.
std::vector<XmpProperty> xmp_properties(const XmlTree& tree, uint32_t rdf) {
  std::vector<XmpProperty> out = top_level_properties(tree, rdf);
  std::erase_if(out, [](const XmpProperty& p) {
    return p.namespace_uri() == xmp_ns::kPdfaExtension && p.name() == "schemas";
  });
  return out;
}

// Only element properties are returned; attribute forms of the same name are left out, so callers
// can inspect the children.
std::vector<XmpProperty> property_nodes(const std::vector<XmpProperty>& properties, std::string_view ns,
                                        std::string_view local) {
  std::vector<XmpProperty> out;
  for (const auto& p : properties)
    if (!p.is_attribute() && p.namespace_uri() == ns && p.name() == local) out.push_back(p);
  return out;
}

// Unlike property_nodes this includes attribute properties. Compound properties, whose value() is
// nullopt, are skipped, so the result may be shorter than the number of matches.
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
  // The exact text "x-default" passes through untouched; everything else is rewritten subtag by
  // subtag.
  if (text == "x-default") return std::string(text);
  std::string out;
  size_t subtag = 0;
  // Spaces are dropped and '_' becomes '-'; the second subtag is upper-cased and every other
  // subtag lower-cased, and only ASCII letters change. Example: "EN_us" becomes "en-US" and
  // "de-ch-1901" becomes "de-CH-1901".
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

// Picks one text from a language alternative. The property must be an rdf:Alt with at least one
// item, and every item must be an rdf:li that is simple and carries xml:lang; otherwise the result
// is nullopt.
std::optional<std::string> localized_text_value(const XmpProperty& property) {
  if (property.array_kind() != ArrayKind::Alt) return std::nullopt;
  const XmlTree& tree = property.tree();
  std::vector<uint32_t> items = property.array_items();
  if (items.empty()) return std::nullopt;
  for (uint32_t item : items)
    if (!tree.is_element(item, xmp_ns::kRdf, "li") || !XmpProperty::element(tree, item).is_simple() ||
        !has_xml_lang(tree, item))
      return std::nullopt;
  // Choice order: the item whose normalized language is x-default, then the first whose language
  // starts with "x", then the first item. Example: items "de", "x-local", "en" choose "x-local".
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

// True if any element property has at least two array items, all carrying xml:lang and none of
// them x-default. Arrays of any kind count, and a single-item array is never reported. Example: an
// rdf:Alt with "en" and "de" items gives true, and adding an "x-default" item makes it false.
bool lang_alt_without_x_default(const std::vector<XmpProperty>& properties) {
  for (const auto& p : properties) {
    if (p.is_attribute()) continue;
    std::vector<uint32_t> items = p.array_items();
    if (items.size() < 2) continue;
    bool all_lang = true, any_default = false;
    for (uint32_t item : items) {
      // The first item without xml:lang rules out the whole property.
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
  // Bags are rejected, and a single item that is compound or has no value rejects the whole
  // property.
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
// Identification prefixes.

namespace {

// A test number paired with the local name of the identification property it checks.
struct PrefixTest {
  uint8_t number;
  std::string_view local;
};

// For each test only the first property with that namespace and local name is examined (hence the
// break). It fails only when written with a prefix other than `required`, so an unprefixed
// property never fails. Example: "pdfaid:part" passes, while "pa:part" in the same namespace adds
// that test's number.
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

// Returns the numbers of the failed tests for the PDF/A identification properties; a property
// absent from the list fails nothing.
std::set<uint8_t> inspect_identification_prefixes(const std::vector<XmpProperty>& properties) {
  return prefix_tests(properties, xmp_ns::kPdfaId, "pdfaid",
                      {{4, "part"}, {5, "conformance"}, {6, "amd"}, {7, "corr"}, {8, "rev"}});
}

// Applies the same check to the PDF/UA identification properties with their own prefix and
// numbering.
std::set<uint8_t> inspect_pdfua_identification_prefixes(const std::vector<XmpProperty>& properties) {
  return prefix_tests(properties, xmp_ns::kPdfuaId, "pdfuaid", {{3, "part"}, {4, "amd"}, {5, "corr"}, {6, "rev"}});
}

// ---------------------------------------------------------------------------
// The RDF grammar.

namespace {

// Terms the grammar tells apart. bagID, aboutEach and aboutEachPrefix are grouped as Old, which no
// branch of RdfGrammar accepts as an element or attribute.
enum class RdfTerm : uint8_t { Other, Rdf, Id, About, ParseType, Resource, NodeId, Datatype, Description, Li, Old };
// Schema is used for the rdf:RDF level, Struct for fields and Array for rdf:Bag/Seq/Alt; add_child
// uses it to decide where rdf:li and rdf:value may appear.
enum class RdfCompoundKind : uint8_t { Schema, Struct, Array };

// Any name outside the rdf namespace is Other, as are rdf names not listed here, such as rdf:Bag
// or rdf:value; callers test those by name.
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

// Bookkeeping for one RDF node while its children are checked. kind stays unset for simple values,
// and children holds the property names already seen so duplicates can be refused. qualifiers
// holds qualifier names, and value_child keeps the state of an rdf:value child for
// fixup_qualified_value. The names are views into the tree, which outlives every state.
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
  // The name is compared as written, so the same property under another prefix is not ignored. Any
  // attribute other than xml:lang disqualifies it.
  const XmlNode& n = tree.node(element);
  if (n.kind != XmlNodeKind::Element || n.name != "iX:changes") return false;
  for (const XmlAttribute* a : tree.attributes(element))
    if (!is_xml_lang(*a)) return false;
  if (has_element_child(tree, element)) return true;
  // A node's descendants are exactly the indices in (element, end), so this finds a CDATA section
  // at any depth.
  for (uint32_t i = element + 1; i < n.end; ++i)
    if (tree.node(i).kind == XmlNodeKind::CData) return true;
  return false;
}

class RdfGrammar {
 public:
  explicit RdfGrammar(const XmlTree& tree) : tree_(tree) {}

  // All top-level node elements share one Schema state, so a property set in two rdf:Description
  // elements is reported as declared more than once; top_about_ likewise spans them all.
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
  // Comments and whitespace-only text are ignored; non-whitespace text is not skippable and makes
  // the callers report an error.
  bool skippable(uint32_t node) const {
    const XmlNode& n = tree_.node(node);
    return n.kind == XmlNodeKind::Comment || (is_text_kind(n.kind) && is_whitespace_text(n.value));
  }

  RdfTerm term(uint32_t element) const {
    const XmlNode& n = tree_.node(element);
    return rdf_term_of(n.ns, n.local_name());
  }

  RdfTerm attribute_term(uint32_t element, const XmlAttribute& a) const {
    // Namespaced attributes map directly. Unprefixed ID and about count as RDF terms only on
    // elements in the rdf namespace; elsewhere an unprefixed attribute is Other and is refused
    // later.
    if (!a.ns.empty()) return rdf_term_of(a.ns, a.local_name());
    if (tree_.node(element).ns == xmp_ns::kRdf) {
      if (a.local_name() == "ID") return RdfTerm::Id;
      if (a.local_name() == "about") return RdfTerm::About;
    }
    return RdfTerm::Other;
  }

  // Records a property name in `state`, refusing names without a namespace and repeated names. The
  // legacy Dublin Core namespace is folded into the current one, so a property written in both
  // counts as a duplicate. rdf:li is allowed only in an array and is not recorded, so any number
  // of items pass; rdf:value is allowed only in a struct and its repeats are not reported here.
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

  // Qualifier names must be unique within one node, so a repeated name fails.
  static GrammarError add_qualifier(RdfNodeState& state, std::string_view ns, std::string_view local) {
    if (!state.qualifiers.emplace(ns, local).second)
      return "duplicate qualifier {" + std::string(ns) + "}" + std::string(local);
    return std::nullopt;
  }

  // Checks a node element (rdf:Description or a typed node such as rdf:Bag): its non-RDF
  // attributes become properties of `state`, and its children are checked as property elements. At
  // the top level only rdf:Description is allowed.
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
        // Every non-empty rdf:about on a top-level description must equal the first one seen,
        // while empty values are not compared. Example: about="" next to about="uuid:1" passes,
        // but two different non-empty values fail.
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

  // At the top level an ignored iX:changes property is skipped before property_element, so its
  // content is never checked against the grammar.
  GrammarError property_element_list(uint32_t parent, RdfNodeState& state, bool top) {
    for (uint32_t c = tree_.first_child(parent); c != XmlTree::kNone; c = tree_.next_sibling(c)) {
      if (skippable(c)) continue;
      if (tree_.node(c).kind != XmlNodeKind::Element) return "expected RDF element";
      if (top && is_ignored_ix_changes_property(tree_, c)) continue;
      if (auto e = property_element(c, state)) return e;
    }
    return std::nullopt;
  }

  // Chooses the production for one property element. More than three attributes (namespace
  // declarations excluded) go straight to the empty-property rule. Otherwise the first attribute
  // other than xml:lang decides: rdf:parseType picks by its value, rdf:datatype means a literal,
  // and anything else means an empty property.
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
    // With no attributes other than xml:lang, the children decide. Any child other than text,
    // CDATA or a comment makes a resource property; text or comments alone make a literal; no
    // children at all make an empty property.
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
    // The states of other properties are dropped here; only the rdf:value state is needed later,
    // by fixup_qualified_value.
    if (is_rdf_value(n.ns, n.local_name())) parent.value_child = std::move(state);
  }

  // Records a literal property: xml:lang becomes a qualifier, and besides it only rdf:ID and
  // rdf:datatype are accepted. This is also reached from the datatype branch, where the child loop
  // below is what refuses element content.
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

  // Records a property whose value is a single node element. Besides xml:lang only rdf:ID is
  // allowed. The content must be exactly one non-skippable node and that node must be an element,
  // so two elements, or an element next to non-whitespace text, fail.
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
    // rdf:Bag, rdf:Seq and rdf:Alt make an array and any other node element makes a struct; a
    // typed struct node (not rdf:Description) also gets an rdf:type qualifier.
    state->kind = is_array ? RdfCompoundKind::Array : RdfCompoundKind::Struct;
    if (lang)
      if (auto e = add_qualifier(*state, xmp_ns::kXml, "lang")) return e;
    if (!is_array && !tree_.is_element(*node, xmp_ns::kRdf, "Description"))
      if (auto e = add_qualifier(*state, xmp_ns::kRdf, "type")) return e;
    // Passes false so the inner node may be typed and its rdf:about is not compared with the
    // top-level one; the inner node's fields go into `state`, not into the parent.
    if (auto e = node_element(*node, *state, false)) return e;
    if (auto e = fixup_qualified_value(*state)) return e;
    finish(element, parent, std::move(state));
    return std::nullopt;
  }

  // rdf:parseType="Resource" makes the element itself the struct: its children are the fields, and
  // only xml:lang, rdf:ID and rdf:parseType attributes are allowed.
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

  // Handles a property without content, so only comments may appear inside. The attribute scan
  // settles conflicts first: rdf:resource cannot be combined with rdf:value or rdf:nodeID and may
  // not repeat, rdf:ID is ignored, and other RDF terms are refused.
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
    // The property name is recorded only after its attributes pass, so an attribute conflict is
    // reported before a duplicate-property error.
    if (auto e = add_child(parent, n.ns, n.local_name())) return e;
    auto state = std::make_unique<RdfNodeState>();
    // Plain attributes are a struct's fields unless rdf:resource or rdf:value gives the property a
    // value. In that case they are qualifiers of the value and each needs a namespace. Example: <p
    // ns:a="1"/> is a struct with field a, while <p rdf:resource="r" ns:a="1"/> has qualifiers a
    // and rdf:resource.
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

  // When a struct has an rdf:value member, that member's qualifiers are copied up into the struct
  // and may not clash with the struct's own qualifiers or with a field of the same name. Example:
  // a parseType Resource struct with xml:lang whose rdf:value child also carries xml:lang fails.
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

  // Depth-first search for the first rdf:RDF. It records the text of each xpacket processing
  // instruction met on the way, so `header` ends as the last one seen before the result. Inside
  // x:xmpmeta or x:xapmeta a failed search does not continue to their siblings, while other
  // elements are searched and the scan then moves on. Recursion depth is bounded by the depth
  // limit enforced at parse.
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
  // Only the last quote of each kind matters: an assignment counts as quoted when the same quote
  // character occurs again anywhere after the opening one. The name is matched as a plain
  // substring, so it may also be found inside a longer word. Example: in `bytes="1"` the '=' is at
  // index 5, the opening quote at 6 and the last double quote at 8, so the result is true; a
  // header ending right after `bytes="` gives false.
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
    // Retries one character past the last match, so later occurrences are still considered.
    pos = at + 1;
  }
}

// Looks only at the first two raw bytes. A leading zero byte, a zero second byte after an ASCII
// first byte, or a high first byte other than 0xEF (the lead of the UTF-8 byte order mark) means
// not UTF-8. Fewer than two bytes count as UTF-8.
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
  // Only iX:changes properties directly under top-level descriptions give ranges, so CDATA
  // anywhere else, including inside deeper structs, is refused.
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  for (uint32_t d : top_level_descriptions(tree, rdf))
    for (uint32_t c = tree.first_child(d); c != XmlTree::kNone; c = tree.next_sibling(c))
      if (is_ignored_ix_changes_property(tree, c)) ranges.emplace_back(c, tree.node(c).end);
  for (uint32_t i = 0; i < tree.size(); ++i) {
    if (tree.node(i).kind != XmlNodeKind::CData) continue;
    // upper_bound finds the first range starting after `i`, and the range before it is the only
    // one that can contain `i`. Example: with ranges (10,20) and (40,45), CDATA at 15 is tested
    // against (10,20) and is inside since 15 < 20; CDATA at 25 is tested against the same range
    // and is outside.
    auto it = std::upper_bound(ranges.begin(), ranges.end(), i,
                               [](uint32_t v, const std::pair<uint32_t, uint32_t>& r) { return v < r.first; });
    bool inside = it != ranges.begin() && i < (it - 1)->second;
    if (!inside) return "CDATA nodes are not accepted by the XMP 2004 RDF parser";
  }
  return std::nullopt;
}

// The depth preflight runs before each parse, including the retry, because the retry parses a
// different string. If the first parse fails, its error is discarded; the text is repaired with
// repair_xml_controls and parsed once more, and that result, success or error, is returned.
pdf_reader::Result<std::shared_ptr<const XmlTree>, std::string> parse_xml_with_repair(std::string text) {
  if (auto error = preflight_xml_depth(text)) return unexpected(std::move(*error));
  auto tree = XmlTree::parse(text);
  if (tree) return tree;
  std::string repaired = repair_xml_controls(text);
  if (auto error = preflight_xml_depth(repaired)) return unexpected(std::move(*error));
  // The tree keeps views into its own copy of the text, so `repaired` may go.
  return XmlTree::parse(repaired);
}

// Gathers facts from the properties of all top-level descriptions. Plural fields keep every match
// in document order, while pdfa_part and pdfa_conformance take the first. Titles and descriptions
// go through localized_text_value and creators through ordered_array_values;
// creator_container_count counts every dc:creator element whether or not its values were usable.
// The encoding test reads the original bytes, not the decoded text.
XmpMetadata extract_facts(std::shared_ptr<const XmlTree> parsed, uint32_t rdf,
                          std::optional<std::string_view> header, std::string_view bytes) {
  XmpMetadata m;
  const XmlTree& tree = *parsed;
  const std::vector<XmpProperty> props = xmp_properties(tree, rdf);
  m.pdfa_parts = property_values(props, xmp_ns::kPdfaId, "part");
  m.pdfa_part_2_or_3 =
      std::any_of(m.pdfa_parts.begin(), m.pdfa_parts.end(), [](const std::string& v) { return v == "2" || v == "3"; });
  m.identification_prefix_failed_tests = inspect_identification_prefixes(props);
  m.pdfua_identification_prefix_failed_tests = inspect_pdfua_identification_prefixes(props);
  m.lang_alt_without_x_default = lang_alt_without_x_default(props);

  m.pdfa_identification_present = contains_namespace_property(props, xmp_ns::kPdfaId);
  m.pdfua_identification_present = contains_namespace_property(props, xmp_ns::kPdfuaId);
  m.pdfa_conformances = property_values(props, xmp_ns::kPdfaId, "conformance");
  m.pdfua_parts = property_values(props, xmp_ns::kPdfuaId, "part");
  m.pdfa_revisions = property_values(props, xmp_ns::kPdfaId, "rev");
  m.pdfua_revisions = property_values(props, xmp_ns::kPdfuaId, "rev");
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
  // The metadata takes ownership of the shared tree, keeping it alive as long as the result; `rdf`
  // is an index into that tree.
  m.tree = std::move(parsed);
  m.rdf = rdf;
  return m;
}

}  // namespace

// Decodes, parses and finds rdf:RDF. It then checks CDATA placement before the RDF grammar and
// extracts facts only when both pass.
pdf_reader::Result<XmpMetadata, std::string> parse_xmp(std::string_view bytes) {
  LORVEX_TRY(tree, parse_xml_with_repair(decode_xml(bytes)));
  const XmlTree& t = **tree;
  RootSearch search{t, std::nullopt};
  std::optional<uint32_t> rdf = search.find(t.document());
  // A packet without rdf:RDF is not an error; it yields a default XmpMetadata.
  if (!rdf) return XmpMetadata{};
  if (auto e = validate_cdata_usage(t, *rdf)) return unexpected(std::move(*e));
  if (auto e = RdfGrammar(t).check(*rdf)) return unexpected(std::move(*e));
  return extract_facts(std::move(*tree), *rdf, search.header, bytes);
}

}  // namespace lorvex
