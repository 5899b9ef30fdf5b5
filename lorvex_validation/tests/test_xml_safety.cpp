/*
 * Tests the XML safety layer end to end. decode_xml turns raw bytes into UTF-8, and
 * repair_xml_controls replaces control characters and their references with spaces.
 * preflight_xml_depth scans text for nesting, node-count and construct limits without building a
 * tree, and XmlTree::parse builds a namespace-resolved tree. Both the scan and the parser enforce
 * the depth and node limits, and the tests pin the same messages for both.
 */
#include <gtest/gtest.h>

#include <string>

#include "model/xml_safety.hpp"

namespace lorvex {
namespace {

// Builds a byte string value by value so that zero bytes survive; a char pointer converted to
// std::string would stop at the first zero.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

struct DecodeCase {
  const char* name;
  std::string input;
  std::string expected;
};

// The cases cover UTF-16 and UTF-32 in both byte orders, with and without a byte-order mark. They
// check that an odd trailing byte, an unpaired surrogate or an out-of-range code point each become
// the replacement character. Text that is not valid UTF-8 falls back to a single-byte decoding,
// after which control repair still runs.
TEST(XmlDecoding, DetectsEncodingAndRepairs) {
  const DecodeCase cases[] = {
      {"utf8 plain", "<a>\xC3\xA9</a>", "<a>\xC3\xA9</a>"},
      {"utf8 bom skipped", "\xEF\xBB\xBF<a/>", "<a/>"},
      {"utf16le bom", bytes({0xFF, 0xFE, '<', 0, 'a', 0, 0xE9, 0}), "<a\xC3\xA9"},
      {"utf16le no bom", bytes({'<', 0, 'a', 0, 0xE9, 0}), "<a\xC3\xA9"},
      {"utf16be bom", bytes({0xFE, 0xFF, 0, '<', 0, 'a'}), "<a"},
      {"utf16be no bom", bytes({0, '<', 0, 'a'}), "<a"},
      {"utf16 odd byte", bytes({0xFF, 0xFE, '<', 0, 'a'}), "<\xEF\xBF\xBD"},
      {"utf16 unpaired surrogate", bytes({0xFF, 0xFE, 0x00, 0xD8, 'a', 0}), "\xEF\xBF\xBD" "a"},
      {"utf16 pair", bytes({0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00}), "\xF0\x9F\x98\x80"},
      {"utf32be bom", bytes({0, 0, 0xFE, 0xFF, 0, 0, 0, 'a'}), "a"},
      {"utf32be no bom", bytes({0, 0, 0, 'a', 0, 0, 0, 'b'}), "ab"},
      {"utf32le bom", bytes({0xFF, 0xFE, 0, 0, 'a', 0, 0, 0}), "a"},
      {"utf32le no bom", bytes({'a', 0, 0, 0, 'b', 0, 0, 0}), "ab"},
      {"utf32 out of range and tail", bytes({'a', 0, 0, 0, 0, 0, 0x11, 0, 'b'}), "a\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"cp1252 e acute", "caf\xE9 x", "caf\xC3\xA9 x"},
      {"cp1252 euro and undefined", "\x80\x81\x9F", "\xE2\x82\xAC \xC5\xB8"},
      {"cp1252 then control repair", "\xE9\x01&#2;", "\xC3\xA9  "},
      {"overlong is not kept", "\xC0\x80", "\xC3\x80\xE2\x82\xAC"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_xml(c.input), c.expected) << c.name;
}

// Tab, newline and carriage return are kept, while the other controls tested become one space
// each. A decimal reference of up to five digits is replaced, and so is a hex reference with a
// lowercase x. Six digits, an uppercase X, a missing semicolon or an empty reference leave the
// text unchanged.
TEST(XmlDecoding, ControlRepair) {
  const std::pair<std::string, std::string> cases[] = {
      {std::string("a\x01" "b", 3), "a b"},
      {std::string("\x00\x0B\x0C\x7F", 4), "    "},
      {"\t\n\r", "\t\n\r"},
      {"&#1;", " "},
      {"&#00001;", " "},
      {"&#000001;", "&#000001;"},
      {"&#x1f;&#x1F;&#x7f;", "   "},
      {"&#X1;", "&#X1;"},
      {"&#9;&#10;&#13;&#32;", "&#9;&#10;&#13;&#32;"},
      {"&#1", "&#1"},
      {"&#;", "&#;"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(repair_xml_controls(input), expected) << input;
}

// Produces depth nested a elements, so the innermost one sits at a nesting depth equal to the
// argument.
std::string nested(size_t depth) {
  std::string s;
  for (size_t i = 0; i < depth; ++i) s += "<a>";
  for (size_t i = 0; i < depth; ++i) s += "</a>";
  return s;
}

TEST(XmlPreflight, DepthAndConstructs) {
  EXPECT_EQ(preflight_xml_depth(nested(128)), std::nullopt);
  EXPECT_EQ(preflight_xml_depth(nested(129)), "XML nesting depth exceeds 128");
  // Self-closing tags, comments, CDATA and PIs do not nest; '>' inside quotes does not end a tag.
  std::string flat;
  // If any of these constructs counted as an open element, three hundred repetitions would pass
  // the 128 limit.
  for (int i = 0; i < 300; ++i) flat += "<b x='>'/><!-- <c> --><![CDATA[<d>]]><?p <e>?>";
  EXPECT_EQ(preflight_xml_depth("<r>" + flat + "</r>"), std::nullopt);
  EXPECT_EQ(preflight_xml_depth("<a><!-- x"), "unterminated XML construct");
  EXPECT_EQ(preflight_xml_depth("<a><![CDATA[ x"), "unterminated XML construct");
  EXPECT_EQ(preflight_xml_depth("<?xpacket "), "unterminated XML construct");
  EXPECT_EQ(preflight_xml_depth("<a b='>"), "unterminated XML tag");
  EXPECT_EQ(preflight_xml_depth("<!DOCTYPE a [<!ENTITY x 'y'>]><a/>"),
            "DTD and XML declarations other than comments or CDATA are disabled");
  // Closing tags never take the depth below zero.
  EXPECT_EQ(preflight_xml_depth("</a></a>" + nested(128)), std::nullopt);
}

// The root plus kMaxXmlNodes empty elements is one element over the limit, and the scan refuses it
// before any tree exists.
TEST(XmlPreflight, RefusesTooManyNodesBeforeParsing) {
  std::string many = "<r>";
  for (size_t i = 0; i < kMaxXmlNodes; ++i) many += "<b/>";
  many += "</r>";
  EXPECT_EQ(preflight_xml_depth(many), "XML document has more than 100000 nodes");
}

// Unprefixed attributes take no default namespace, and xml: needs no declaration. An inner xmlns:p
// rebinds p for its subtree, and xmlns='' clears the default namespace for c.
TEST(XmlTree, ResolvesNamespacesFromDeclarationsInScope) {
  auto tree = XmlTree::parse(
      "<r xmlns='urn:d' xmlns:p='urn:p1'><p:a p:x='1' y='2' xml:lang='en'><p:b xmlns:p='urn:p2'/></p:a>"
      "<c xmlns=''/></r>");
  ASSERT_TRUE(tree) << tree.error();
  const XmlTree& t = **tree;
  uint32_t r = t.first_child(t.document());
  EXPECT_EQ(t.node(r).ns, "urn:d");
  uint32_t a = t.first_child(r);
  EXPECT_EQ(t.node(a).ns, "urn:p1");
  EXPECT_EQ(t.node(a).prefix(), "p");
  EXPECT_EQ(t.node(a).local_name(), "a");
  auto attrs = t.attributes(a);
  ASSERT_EQ(attrs.size(), 3u);
  EXPECT_EQ(attrs[0]->ns, "urn:p1");
  EXPECT_EQ(attrs[1]->ns, "");
  EXPECT_EQ(attrs[2]->ns, kXmlNamespace);
  uint32_t b = t.first_child(a);
  EXPECT_EQ(t.node(b).ns, "urn:p2");
  EXPECT_EQ(t.attributes(r).size(), 0u);  // declarations are not attributes
  uint32_t c = t.next_sibling(a);
  EXPECT_EQ(t.node(c).ns, "");
  EXPECT_EQ(t.next_sibling(c), XmlTree::kNone);
}

// The accepted document shows character and predefined references expanded in attribute values and
// text. CDATA content is kept unexpanded as a node of its own.
TEST(XmlTree, RefusesWhatAStrictParserRefuses) {
  const char* bad[] = {
      "<a><b></a>",                        // mismatched end tag
      "<p:a/>",                            // unbound prefix
      "<a x='1' x='2'/>",                  // duplicate attribute
      "<a xmlns:p='u' xmlns:q='u' p:x='1' q:x='2'/>",  // duplicate expanded name
      "<a>&unknown;</a>",                  // undefined entity
      "<a>&#1;</a>",                       // reference to a control character
      "<a>&#xD800;</a>",                   // reference to a surrogate
      "<a>\x01</a>",                       // raw control character
      "<!DOCTYPE a><a/>",                  // document type declaration
      "<a/><b/>",                          // two root elements
      "junk<a/>",                          // text outside the root
      "<?xpacket begin=''?><?xml version='1.0'?><a/>",  // misplaced XML declaration
      "<a:b:c xmlns:a='u'/>",              // two colons in a name
  };
  for (const char* text : bad) EXPECT_FALSE(XmlTree::parse(text)) << text;
  auto ok = XmlTree::parse("<a x='&lt;&amp;&#x41;&#66;'>&quot;<![CDATA[&x;]]><!-- &y; --></a>");
  ASSERT_TRUE(ok) << ok.error();
  const XmlTree& t = **ok;
  uint32_t a = t.first_child(t.document());
  EXPECT_EQ(t.attributes(a)[0]->value, "<&AB");
  EXPECT_EQ(t.node(t.first_child(a)).value, "\"");
  EXPECT_EQ(t.node(t.next_sibling(t.first_child(a))).kind, XmlNodeKind::CData);
}

// The loop runs through i == kMaxXmlNodes, so the single element carries one attribute more than
// the limit and attributes alone trigger the node-count refusal.
TEST(XmlTree, CountsAttributesAgainstTheNodeLimit) {
  std::string text = "<a";
  for (size_t i = 0; i <= kMaxXmlNodes; ++i) text += " a" + std::to_string(i) + "=''";
  text += "/>";
  auto tree = XmlTree::parse(text);
  ASSERT_FALSE(tree);
  EXPECT_EQ(tree.error(), "XML document has more than 100000 nodes");
}

TEST(XmlTree, RefusesDepthBeyondTheLimit) {
  EXPECT_TRUE(XmlTree::parse(nested(128)));
  auto deep = XmlTree::parse(nested(129));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "XML nesting depth exceeds 128");
}

}  // namespace
}  // namespace lorvex
