/*
 * Tests the XMP schema checks. Each packet is wrapped in a fixed xpacket, x:xmpmeta and rdf:RDF
 * envelope that binds every prefix the cases use, then parsed by parse_xmp. The packet is
 * inspected either by inspect_xmp_schemas, which fills an XmpSchemaSummary, or by the standalone
 * functions the tests compare it against: xmp_properties, extension_schema_property_definitions
 * and the value-type, undefined-property and extension-schema checks. Later tests embed packets in
 * a minimal PDF to see which -XMP- rules validation reports, then drive the rule table directly
 * from a hand-filled summary. Reports name properties as {namespace}local, and value-type entries
 * add the type in parentheses.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "driver/rule_registry.hpp"
#include "driver/validation.hpp"
#include "metadata/xmp_schemas.hpp"
#include "model/xmp.hpp"
#include "pdf_builder.hpp"

namespace lorvex {
namespace {

// Binds on rdf:RDF every prefix the fragments use without declaring it, with ex and exd as the
// namespaces of the test extension schema. Prefixes missing here, such as pdf and the alternate
// spellings in the extension cases, are declared inline where they are used.
const std::string kNamespaces =
    "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#' xmlns:dc='http://purl.org/dc/elements/1.1/' "
    "xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmlns:xmpMM='http://ns.adobe.com/xap/1.0/mm/' "
    "xmlns:xmpRights='http://ns.adobe.com/xap/1.0/rights/' xmlns:tiff='http://ns.adobe.com/tiff/1.0/' "
    "xmlns:stRef='http://ns.adobe.com/xap/1.0/sType/ResourceRef#' "
    "xmlns:stEvt='http://ns.adobe.com/xap/1.0/sType/ResourceEvent#' xmlns:exif='http://ns.adobe.com/exif/1.0/' "
    "xmlns:photoshop='http://ns.adobe.com/photoshop/1.0/' xmlns:crs='http://ns.adobe.com/camera-raw-settings/1.0/' "
    "xmlns:xmpDM='http://ns.adobe.com/xmp/1.0/DynamicMedia/' xmlns:pdfaid='http://www.aiim.org/pdfa/ns/id/' "
    "xmlns:pdfaExtension='http://www.aiim.org/pdfa/ns/extension/' "
    "xmlns:pdfaSchema='http://www.aiim.org/pdfa/ns/schema#' "
    "xmlns:pdfaProperty='http://www.aiim.org/pdfa/ns/property#' xmlns:pdfaType='http://www.aiim.org/pdfa/ns/type#' "
    "xmlns:pdfaField='http://www.aiim.org/pdfa/ns/field#' xmlns:ex='http://example.com/ns/' "
    "xmlns:exd='http://example.com/dims#'";

// Surrounds the body with the xpacket processing instructions and the x:xmpmeta and rdf:RDF
// elements, putting kNamespaces on rdf:RDF.
std::string packet(const std::string& body) {
  return "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF " +
         kNamespaces + ">" + body + "</rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
}

// One description about the empty resource. A packet may hold several, as extension_packet does to
// keep declarations apart from uses.
std::string desc(const std::string& inner) { return "<rdf:Description rdf:about=''>" + inner + "</rdf:Description>"; }

// A parse failure is recorded with its message and a default XmpMetadata is returned. Callers
// assert on its tree before using it, so the case stops there instead of dereferencing nothing.
XmpMetadata parsed(const std::string& body) {
  auto xmp = parse_xmp(packet(body));
  EXPECT_TRUE(xmp) << xmp.error();
  return xmp ? *xmp : XmpMetadata{};
}

// Maps a table entry to the expected result set, with the empty string standing for no entry at
// all.
std::set<std::string> set_of(const std::string& entry) {
  return entry.empty() ? std::set<std::string>{} : std::set<std::string>{entry};
}

// ---------------------------------------------------------------------------
// Value types.

TEST(XmpValueTypes, TypeKeys) {
  // xmp_type_key lowers case and trims surrounding spaces. It reduces Closed Choice of X, Open
  // Choice of X and X Closed Choice to X, and gives text to an array keyword with no item type or
  // to an empty name. Lang Alt stays a unit. The Choices case shows that only the whole choice
  // phrase is stripped, not a word that merely begins like it.
  const std::pair<const char*, const char*> cases[] = {
      {"Text", "text"},
      {"Closed Choice of Text", "text"},
      {"Open Choice of Integer", "integer"},
      {"Integer Closed Choice", "integer"},
      {"bag Closed Choice of ProperName", "bag propername"},
      {"Seq", "seq text"},
      {"  Bag  ", "bag text"},
      {"", "text"},
      {"Lang Alt", "lang alt"},
      {"Bag Lang Alt", "bag lang alt"},
      {"Choices", "choices"},
  };
  for (const auto& [type, key] : cases) EXPECT_EQ(xmp_type_key(type), key) << type;
}

// Each fragment is the only property of a packet; the entry is what the
// value-type check records for it (empty: the value matches).
TEST(XmpValueTypes, PredefinedPropertiesMatchTheirCatalogueTypes) {
  struct Case {
    std::string fragment;
    bool pdfa_2_or_3;
    std::string entry;
  };
  // Report prefixes for the namespaces used below; an entry is this prefix, the local name, then
  // the type key in parentheses.
  const std::string xmp = "{http://ns.adobe.com/xap/1.0/}";
  const std::string exif = "{http://ns.adobe.com/exif/1.0/}";
  const std::string dc = "{http://purl.org/dc/elements/1.1/}";
  const std::string crs = "{http://ns.adobe.com/camera-raw-settings/1.0/}";
  // gps wraps a value as an exif:GPSLatitude coordinate and crop as crs:CropTop, a real. The crop
  // cases run only under the PDF/A-2/3 catalogue, because crs has no predefined properties under
  // PDF/A-1.
  auto gps = [](const std::string& v) { return "<exif:GPSLatitude>" + v + "</exif:GPSLatitude>"; };
  auto crop = [](const std::string& v) { return "<crs:CropTop>" + v + "</crs:CropTop>"; };
  // Opens an xmpMM:DerivedFrom resource with two stRef fields and leaves it open, so a case can
  // add a field before closing it.
  const std::string ref = "<xmpMM:DerivedFrom rdf:parseType='Resource'><stRef:instanceID>uuid:1</stRef:instanceID>"
                          "<stRef:documentID>uuid:2</stRef:documentID>";
  // GPSMeasureMode is an integer under PDF/A-1, so 2D fails there but passes under PDF/A-2/3. A
  // plain SupplementalCategories value fails only under PDF/A-2/3, which types it bag text. Dates
  // are checked for shape only: 2024-13-45 passes, 2024-1x fails. A real needs digits after any
  // point, so 1. fails while .5 passes. An integer allows a leading plus but no point or space,
  // and a boolean must be True or False capitalised. An empty rdf:Alt passes, but an Alt item
  // without xml:lang fails.
  const Case cases[] = {
      // The PDF/A-2/3 catalogue adds, and overrides.
      // Undefined under PDF/A-1: reported as a property, with no type to
      // check against.
      {"<xmp:Rating>3.5</xmp:Rating>", false, ""},
      {"<xmp:Rating>3.5</xmp:Rating>", true, ""},
      {"<xmp:Rating>high</xmp:Rating>", true, xmp + "Rating (real)"},
      {"<exif:GPSMeasureMode>2</exif:GPSMeasureMode>", false, ""},
      {"<exif:GPSMeasureMode>2</exif:GPSMeasureMode>", true, ""},
      {"<exif:GPSMeasureMode>2D</exif:GPSMeasureMode>", false, exif + "GPSMeasureMode (integer)"},
      {"<exif:GPSMeasureMode>2D</exif:GPSMeasureMode>", true, ""},
      {"<photoshop:SupplementalCategories>a</photoshop:SupplementalCategories>", false, ""},
      {"<photoshop:SupplementalCategories>a</photoshop:SupplementalCategories>", true,
       "{http://ns.adobe.com/photoshop/1.0/}SupplementalCategories (bag text)"},
      // Not predefined under PDF/A-1 at all: left to the extension checks.
      {"<crs:Exposure>1</crs:Exposure>", false, ""},
      // mimetype, date.
      {"<dc:format>application/pdf</dc:format>", false, ""},
      {"<dc:format>application/pdf/x</dc:format>", false, dc + "format (mimetype)"},
      {"<dc:format>/pdf</dc:format>", false, dc + "format (mimetype)"},
      {"<xmp:CreateDate>2024-13-45</xmp:CreateDate>", false, ""},
      {"<xmp:CreateDate>2024-1x</xmp:CreateDate>", false, xmp + "CreateDate (date)"},
      // gpscoordinate: degrees of one to three digits, seconds or fractional minutes.
      {gps("48,51,30N"), false, ""},
      {gps("48,51.50N"), false, ""},
      {gps("48,51.5N"), false, ""},
      {gps("122,25,10W"), false, ""},
      {gps("8,30,00N"), false, ""},
      {gps("37,46.4883N"), false, ""},
      {gps("48,51N"), false, exif + "GPSLatitude (gpscoordinate)"},
      {gps("1234,00,00N"), false, exif + "GPSLatitude (gpscoordinate)"},
      {gps("48,51,00X"), false, exif + "GPSLatitude (gpscoordinate)"},
      {gps("48,51,300N"), false, exif + "GPSLatitude (gpscoordinate)"},
      // real, integer, boolean.
      {crop("1.5"), true, ""},
      {crop(".5"), true, ""},
      {crop("-2"), true, ""},
      {crop("1."), true, crs + "CropTop (real)"},
      {crop("."), true, crs + "CropTop (real)"},
      {crop(""), true, crs + "CropTop (real)"},
      {crop("-"), true, crs + "CropTop (real)"},
      {crop("+."), true, crs + "CropTop (real)"},
      {"<tiff:ImageWidth>+12</tiff:ImageWidth>", false, ""},
      {"<tiff:ImageWidth>1.0</tiff:ImageWidth>", false, "{http://ns.adobe.com/tiff/1.0/}ImageWidth (integer)"},
      {"<tiff:ImageWidth> 1</tiff:ImageWidth>", false, "{http://ns.adobe.com/tiff/1.0/}ImageWidth (integer)"},
      {"<xmpRights:Marked>True</xmpRights:Marked>", false, ""},
      {"<xmpRights:Marked>true</xmpRights:Marked>", false, "{http://ns.adobe.com/xap/1.0/rights/}Marked (boolean)"},
      // Arrays and language alternatives.
      {"<dc:subject><rdf:Bag/></dc:subject>", false, ""},
      {"<dc:subject><rdf:Seq><rdf:li>a</rdf:li></rdf:Seq></dc:subject>", false, dc + "subject (bag text)"},
      {"<dc:subject>a</dc:subject>", false, dc + "subject (bag text)"},
      {"<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>T</rdf:li></rdf:Alt></dc:title>", false, ""},
      {"<dc:title><rdf:Alt/></dc:title>", false, ""},
      {"<dc:title><rdf:Alt><rdf:li>T</rdf:li></rdf:Alt></dc:title>", false, dc + "title (lang alt)"},
      {"<dc:date><rdf:Seq><rdf:li>2024</rdf:li><rdf:li>x</rdf:li></rdf:Seq></dc:date>", false, dc + "date (seq date)"},
      // Structures.
      {ref + "</xmpMM:DerivedFrom>", false, ""},
      {ref + "<dc:title>x</dc:title></xmpMM:DerivedFrom>", false,
       "{http://ns.adobe.com/xap/1.0/mm/}DerivedFrom (resourceref)"},
      {"<xmpMM:DerivedFrom><rdf:Description stRef:documentID='uuid:2'/></xmpMM:DerivedFrom>", false, ""},
      {"<xmpMM:DerivedFrom>uuid:2</xmpMM:DerivedFrom>", false,
       "{http://ns.adobe.com/xap/1.0/mm/}DerivedFrom (resourceref)"},
      {"<xmpMM:History><rdf:Seq><rdf:li rdf:parseType='Resource'><stEvt:action>saved</stEvt:action>"
       "<stEvt:when>2024-01-02</stEvt:when></rdf:li></rdf:Seq></xmpMM:History>",
       false, ""},
      {"<xmpMM:History><rdf:Seq><rdf:li rdf:parseType='Resource'><stEvt:when>soon</stEvt:when></rdf:li>"
       "</rdf:Seq></xmpMM:History>",
       false, "{http://ns.adobe.com/xap/1.0/mm/}History (seq resourceevent)"},
  };
  // Each case runs only the predefined value-type check on the properties of a one-property
  // packet, with the catalogue chosen by the case's flag.
  for (const auto& c : cases) {
    XmpMetadata xmp = parsed(desc(c.fragment));
    ASSERT_TRUE(xmp.tree) << c.fragment;
    const auto properties = xmp_properties(*xmp.tree, xmp.rdf);
    EXPECT_EQ(inspect_predefined_xmp_value_types(properties, c.pdfa_2_or_3), set_of(c.entry))
        << c.fragment << (c.pdfa_2_or_3 ? " (PDF/A-2/3)" : "");
  }
}

// Under part 1, xmp:Rating is reported as an undefined predefined property and xmpDM:album as an
// extension property needing a schema. The same packet declaring part 2 reports nothing, so the
// pdfaid:part inside the packet selects the catalogue inspect_xmp_schemas uses.
TEST(XmpValueTypes, UndefinedPredefinedPropertiesAndTheFlag) {
  XmpMetadata a1 = parsed(desc("<pdfaid:part>1</pdfaid:part><xmp:Rating>3</xmp:Rating><xmpDM:album>A</xmpDM:album>"));
  XmpSchemaSummary s1 = inspect_xmp_schemas(a1);
  EXPECT_EQ(s1.invalid_predefined_xmp_properties, set_of("{http://ns.adobe.com/xap/1.0/}Rating"));
  // xmpDM is not predefined under PDF/A-1: it needs an extension schema.
  EXPECT_EQ(s1.undefined_extension_xmp_properties, set_of("{http://ns.adobe.com/xmp/1.0/DynamicMedia/}album"));
  XmpMetadata a2 = parsed(desc("<pdfaid:part>2</pdfaid:part><xmp:Rating>3</xmp:Rating><xmpDM:album>A</xmpDM:album>"));
  EXPECT_TRUE(inspect_xmp_schemas(a2).empty());
}

// Paths and function expressions compile, but an unclosed bracket, empty text and an embedded NUL
// byte do not. Nesting of 5000 parentheses, 5000 leading minus signs and a 70000-character literal
// are refused, while 200 parentheses pass.
TEST(XmpValueTypes, XPathCompilesWithinBounds) {
  EXPECT_TRUE(xpath_compiles("/a/b[@c='1']"));
  EXPECT_TRUE(xpath_compiles("count(//x) > 2"));
  EXPECT_TRUE(xpath_compiles("'((((((['"));  // brackets inside a literal do not nest
  EXPECT_FALSE(xpath_compiles("a["));
  EXPECT_FALSE(xpath_compiles(""));
  EXPECT_FALSE(xpath_compiles(std::string(5000, '(') + "1" + std::string(5000, ')')));
  EXPECT_TRUE(xpath_compiles(std::string(200, '(') + "1" + std::string(200, ')')));
  EXPECT_FALSE(xpath_compiles(std::string(5000, '-') + "1"));
  EXPECT_FALSE(xpath_compiles("'" + std::string(70000, 'a') + "'"));
  EXPECT_FALSE(xpath_compiles(std::string("a\0b", 3)));
}

// ---------------------------------------------------------------------------
// Extension schemas.

// A complete extension schema for ex: (Colour, Text; Size, the structured
// type Dims with one Integer field w) and a description that uses it.
std::string extension_packet() {
  // Declarations and uses sit in separate descriptions. Every extension case edits this text, so
  // each starts from a baseline expected to fail nothing.
  return desc(
             "<pdfaExtension:schemas><rdf:Bag><rdf:li rdf:parseType='Resource'>"
             "<pdfaSchema:schema>Example</pdfaSchema:schema>"
             "<pdfaSchema:namespaceURI>http://example.com/ns/</pdfaSchema:namespaceURI>"
             "<pdfaSchema:prefix>ex</pdfaSchema:prefix>"
             "<pdfaSchema:property><rdf:Seq>"
             "<rdf:li rdf:parseType='Resource'><pdfaProperty:name>Colour</pdfaProperty:name>"
             "<pdfaProperty:valueType>Text</pdfaProperty:valueType>"
             "<pdfaProperty:category>external</pdfaProperty:category>"
             "<pdfaProperty:description>colour</pdfaProperty:description></rdf:li>"
             "<rdf:li rdf:parseType='Resource'><pdfaProperty:name>Size</pdfaProperty:name>"
             "<pdfaProperty:valueType>Dims</pdfaProperty:valueType>"
             "<pdfaProperty:category>internal</pdfaProperty:category>"
             "<pdfaProperty:description>size</pdfaProperty:description></rdf:li>"
             "</rdf:Seq></pdfaSchema:property>"
             "<pdfaSchema:valueType><rdf:Seq><rdf:li rdf:parseType='Resource'>"
             "<pdfaType:type>Dims</pdfaType:type>"
             "<pdfaType:namespaceURI>http://example.com/dims#</pdfaType:namespaceURI>"
             "<pdfaType:prefix>exd</pdfaType:prefix>"
             "<pdfaType:description>dimensions</pdfaType:description>"
             "<pdfaType:field><rdf:Seq><rdf:li rdf:parseType='Resource'>"
             "<pdfaField:name>w</pdfaField:name><pdfaField:valueType>Integer</pdfaField:valueType>"
             "<pdfaField:description>width</pdfaField:description>"
             "</rdf:li></rdf:Seq></pdfaType:field>"
             "</rdf:li></rdf:Seq></pdfaSchema:valueType>"
             "</rdf:li></rdf:Bag></pdfaExtension:schemas>") +
         desc("<ex:Colour>red</ex:Colour><ex:Size rdf:parseType='Resource'><exd:w>3</exd:w></ex:Size>");
}

using Edits = std::vector<std::pair<std::string, std::string>>;

// The text with the first occurrence of each `from` replaced.
std::string edited(std::string text, const Edits& edits) {
  // Edits apply in order to the running text. A missing from is recorded as a test failure and
  // that edit alone is skipped, so later edits still apply.
  for (const auto& [from, to] : edits) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  return text;
}

TEST(XmpExtensionSchemas, TestsDefinitionsAndProperties) {
  // tests holds the numbers of failed extension-schema tests, undefined the properties absent from
  // the declarations, and value_types the properties whose values break their declared type.
  struct Case {
    const char* name;
    Edits edits;  // changes to the complete packet
    std::set<uint8_t> tests;
    std::set<std::string> undefined;
    std::set<std::string> value_types;
  };
  const std::string colour = "{http://example.com/ns/}Colour";
  const std::string size = "{http://example.com/ns/}Size";
  // One edit can fail several tests. An unknown field in a property item fails tests 1 and 6. A
  // missing schema namespace leaves no definitions, so Colour and Size both become undefined. Seq
  // Text fails no definition test, but the plain red value then breaks it. A type without a
  // namespace fails tests 7 and 13, and the structured Size no longer matches. A capitalised
  // category fails test 10.
  const Case cases[] = {
      {"complete", {}, {}, {}, {}},
      {"schema field not defined",
       {{"<pdfaSchema:prefix>", "<pdfaSchema:comment>c</pdfaSchema:comment><pdfaSchema:prefix>"}}, {1}, {}, {}},
      {"property field not defined",
       {{"<pdfaProperty:name>Colour", "<pdfaProperty:foo>f</pdfaProperty:foo><pdfaProperty:name>Colour"}}, {1, 6}, {},
       {}},
      {"container is a Seq",
       {{"<pdfaExtension:schemas><rdf:Bag>", "<pdfaExtension:schemas><rdf:Seq>"},
        {"</rdf:Bag></pdfaExtension:schemas>", "</rdf:Seq></pdfaExtension:schemas>"}},
       {2}, {}, {}},
      {"container prefix",
       {{"<pdfaExtension:schemas>", "<pdfaext:schemas xmlns:pdfaext='http://www.aiim.org/pdfa/ns/extension/'>"},
        {"</pdfaExtension:schemas>", "</pdfaext:schemas>"}},
       {2}, {}, {}},
      {"schema name missing", {{"<pdfaSchema:schema>Example</pdfaSchema:schema>", ""}}, {3}, {}, {}},
      {"namespace missing: no definitions",
       {{"<pdfaSchema:namespaceURI>http://example.com/ns/</pdfaSchema:namespaceURI>", ""}}, {4}, {colour, size}, {}},
      {"schema prefix written otherwise",
       {{"<pdfaSchema:prefix>ex</pdfaSchema:prefix>",
         "<s:prefix xmlns:s='http://www.aiim.org/pdfa/ns/schema#'>ex</s:prefix>"}},
       {5}, {}, {}},
      {"property sequence is a Bag",
       {{"<pdfaSchema:property><rdf:Seq>", "<pdfaSchema:property><rdf:Bag>"},
        {"</rdf:Seq></pdfaSchema:property>", "</rdf:Bag></pdfaSchema:property>"}},
       {6}, {}, {}},
      {"value types are a Bag",
       {{"<pdfaSchema:valueType><rdf:Seq>", "<pdfaSchema:valueType><rdf:Bag>"},
        {"</rdf:Seq></pdfaSchema:valueType>", "</rdf:Bag></pdfaSchema:valueType>"}},
       {7}, {}, {}},
      {"property name missing", {{"<pdfaProperty:name>Colour</pdfaProperty:name>", ""}}, {6, 8}, {colour}, {}},
      {"property type unknown", {{"<pdfaProperty:valueType>Text", "<pdfaProperty:valueType>Colourful"}}, {9}, {},
       {colour + " (Colourful)"}},
      {"property type an array of a known type",
       {{"<pdfaProperty:valueType>Text", "<pdfaProperty:valueType>Seq Text"}}, {}, {}, {colour + " (Seq Text)"}},
      {"category in capitals", {{"<pdfaProperty:category>external", "<pdfaProperty:category>Internal"}}, {10}, {}, {}},
      {"property description not simple",
       {{"<pdfaProperty:description>colour</pdfaProperty:description>",
         "<pdfaProperty:description><rdf:Bag/></pdfaProperty:description>"}},
       {6, 11}, {}, {}},
      {"type name written otherwise",
       {{"<pdfaType:type>Dims</pdfaType:type>", "<t:type xmlns:t='http://www.aiim.org/pdfa/ns/type#'>Dims</t:type>"}},
       {12}, {}, {}},
      {"type namespace missing: fields match no namespace",
       {{"<pdfaType:namespaceURI>http://example.com/dims#</pdfaType:namespaceURI>", ""}}, {7, 13}, {},
       {size + " (Dims)"}},
      {"type prefix missing", {{"<pdfaType:prefix>exd</pdfaType:prefix>", ""}}, {7, 14}, {}, {}},
      {"type description missing", {{"<pdfaType:description>dimensions</pdfaType:description>", ""}}, {7, 15}, {},
       {}},
      {"field sequence is a Bag",
       {{"<pdfaType:field><rdf:Seq>", "<pdfaType:field><rdf:Bag>"},
        {"</rdf:Seq></pdfaType:field>", "</rdf:Bag></pdfaType:field>"}},
       {16}, {}, {}},
      {"field name written otherwise",
       {{"<pdfaField:name>w</pdfaField:name>", "<f:name xmlns:f='http://www.aiim.org/pdfa/ns/field#'>w</f:name>"}},
       {17}, {}, {}},
      {"field type unknown", {{"<pdfaField:valueType>Integer", "<pdfaField:valueType>Whole"}}, {18}, {},
       {size + " (Dims)"}},
      {"field description missing", {{"<pdfaField:description>width</pdfaField:description>", ""}}, {16, 19}, {}, {}},
      {"property value shape", {{"<ex:Colour>red</ex:Colour>", "<ex:Colour><rdf:Bag/></ex:Colour>"}}, {}, {},
       {colour + " (Text)"}},
      {"structure field not declared", {{"<exd:w>3</exd:w>", "<exd:h>3</exd:h>"}}, {}, {}, {size + " (Dims)"}},
      {"structure field value", {{"<exd:w>3</exd:w>", "<exd:w>wide</exd:w>"}}, {}, {}, {size + " (Dims)"}},
      {"structure field namespace", {{"<exd:w>3</exd:w>", "<ex:w>3</ex:w>"}}, {}, {}, {size + " (Dims)"}},
      {"property not declared", {{"<ex:Colour>red</ex:Colour>", "<ex:Colour>red</ex:Colour><ex:Shape>s</ex:Shape>"}},
       {}, {"{http://example.com/ns/}Shape"}, {}},
  };
  for (const auto& c : cases) {
    // Each case rebuilds the packet from scratch, so edits never carry over between cases.
    const std::string body = edited(extension_packet(), c.edits);
    XmpMetadata xmp = parsed(body);
    ASSERT_TRUE(xmp.tree) << c.name;
    const XmpSchemaSummary summary = inspect_xmp_schemas(xmp);
    EXPECT_EQ(summary.extension_schema_failed_tests, c.tests) << c.name;
    EXPECT_EQ(summary.undefined_extension_xmp_properties, c.undefined) << c.name;
    EXPECT_EQ(summary.invalid_extension_xmp_value_types, c.value_types) << c.name;
    EXPECT_TRUE(summary.invalid_predefined_xmp_properties.empty()) << c.name;
    // The separate checks agree with the single pass.
    EXPECT_EQ(inspect_extension_schemas(*xmp.tree, xmp.rdf), c.tests) << c.name;
    const auto definitions = extension_schema_property_definitions(*xmp.tree, xmp.rdf);
    const auto properties = xmp_properties(*xmp.tree, xmp.rdf);
    EXPECT_EQ(inspect_undefined_extension_xmp_properties(properties, definitions, false), c.undefined) << c.name;
    EXPECT_EQ(inspect_extension_xmp_value_types(properties, definitions, false), c.value_types) << c.name;
  }
}

// Definitions keep the last declaration seen. The second item changes Colour's type and gives the
// type dims no fields, which makes it simple.
TEST(XmpExtensionSchemas, LaterDeclarationsWin) {
  // A second schema item redeclares ex:Colour as Integer and Dims as simple.
  const std::string second =
      "<rdf:li rdf:parseType='Resource'><pdfaSchema:schema>Again</pdfaSchema:schema>"
      "<pdfaSchema:namespaceURI>http://example.com/ns/</pdfaSchema:namespaceURI>"
      "<pdfaSchema:prefix>ex</pdfaSchema:prefix>"
      "<pdfaSchema:property><rdf:Seq><rdf:li rdf:parseType='Resource'><pdfaProperty:name>Colour</pdfaProperty:name>"
      "<pdfaProperty:valueType>Integer</pdfaProperty:valueType><pdfaProperty:category>external</pdfaProperty:category>"
      "<pdfaProperty:description>d</pdfaProperty:description></rdf:li></rdf:Seq></pdfaSchema:property>"
      "<pdfaSchema:valueType><rdf:Seq><rdf:li rdf:parseType='Resource'><pdfaType:type>dims</pdfaType:type>"
      "<pdfaType:namespaceURI>http://example.com/dims#</pdfaType:namespaceURI><pdfaType:prefix>exd</pdfaType:prefix>"
      "<pdfaType:description>d</pdfaType:description></rdf:li></rdf:Seq></pdfaSchema:valueType></rdf:li>";
  const std::string end = "</rdf:Bag></pdfaExtension:schemas>";
  XmpMetadata xmp = parsed(edited(extension_packet(), {{end, second + end}}));
  ASSERT_TRUE(xmp.tree);
  const auto definitions = extension_schema_property_definitions(*xmp.tree, xmp.rdf);
  // Colour now takes the later schema's Integer, while Size, which is not redeclared, keeps its
  // first type name as written.
  EXPECT_EQ(definitions.properties.at({"http://example.com/ns/", "Colour"}), "Integer");
  EXPECT_EQ(definitions.properties.at({"http://example.com/ns/", "Size"}), "Dims");
  // Types are keyed first by the declaring schema's namespace and then by the type name stored in
  // lower case. The first packet declares Dims yet is found under dims, and the second schema's
  // dims replaces it.
  const ExtensionTypeDefinition& dims = definitions.types.at("http://example.com/ns/").at("dims");
  EXPECT_EQ(dims.kind, ExtensionTypeDefinition::Kind::Simple);
  const XmpSchemaSummary summary = inspect_xmp_schemas(xmp);
  // Redeclaring a property or type fails no extension-schema test.
  EXPECT_TRUE(summary.extension_schema_failed_tests.empty());
  // "red" is no Integer; Size, now of a simple type, is written as a structure.
  EXPECT_EQ(summary.invalid_extension_xmp_value_types,
            (std::set<std::string>{"{http://example.com/ns/}Colour (Integer)", "{http://example.com/ns/}Size (Dims)"}));

  // The structured definition of the first schema.
  XmpMetadata one = parsed(extension_packet());
  // A structured type records its own field namespace and maps each field name to its declared
  // value type.
  const auto first = extension_schema_property_definitions(*one.tree, one.rdf);
  const ExtensionTypeDefinition& structured = first.types.at("http://example.com/ns/").at("dims");
  EXPECT_EQ(structured.kind, ExtensionTypeDefinition::Kind::Structured);
  EXPECT_EQ(structured.namespace_uri, "http://example.com/dims#");
  EXPECT_EQ(structured.fields, (std::map<std::string, std::string, std::less<>>{{"w", "Integer"}}));
}

// An extension schema for a predefined namespace: the packet declares
// properties the catalogue lacks.
TEST(XmpExtensionSchemas, DeclarationsExtendPredefinedNamespaces) {
  // Namespaces for the expected report entries. pdf is not in kNamespaces, so the second
  // description binds it inline.
  const std::string pdfaid = "http://www.aiim.org/pdfa/ns/id/";
  const std::string pdf = "http://ns.adobe.com/pdf/1.3/";
  // One schema item for the given namespace and prefix that declares a single internal property
  // with the given type.
  auto schema = [](const std::string& ns, const std::string& prefix, const std::string& name,
                   const std::string& type) {
    return "<rdf:li rdf:parseType='Resource'><pdfaSchema:schema>S</pdfaSchema:schema>"
           "<pdfaSchema:namespaceURI>" + ns + "</pdfaSchema:namespaceURI><pdfaSchema:prefix>" + prefix +
           "</pdfaSchema:prefix><pdfaSchema:property><rdf:Seq><rdf:li rdf:parseType='Resource'>"
           "<pdfaProperty:name>" + name + "</pdfaProperty:name><pdfaProperty:valueType>" + type +
           "</pdfaProperty:valueType><pdfaProperty:category>internal</pdfaProperty:category>"
           "<pdfaProperty:description>d</pdfaProperty:description></rdf:li></rdf:Seq></pdfaSchema:property></rdf:li>";
  };
  const std::string declarations = "<pdfaExtension:schemas><rdf:Bag>" + schema(pdfaid, "pdfaid", "year", "Integer") +
                                   schema(pdf, "pdf", "Trapped", "Text") +
                                   schema(pdf, "pdf", "Producer", "Integer") + "</rdf:Bag></pdfaExtension:schemas>";
  // declared chooses whether the declarations enter the packet. Undeclared, year and Trapped are
  // reported as undefined predefined properties rather than undefined extension properties.
  // Declared, they are checked against the declared type, so MMV fails Integer. Producer's value
  // passes even though the declaration says Integer.
  struct Case {
    std::string properties;
    bool declared;
    std::set<std::string> undefined, value_types;
  } cases[] = {
      {"<pdfaid:year>2005</pdfaid:year><pdf:Trapped>False</pdf:Trapped>", true, {}, {}},
      {"<pdfaid:year>2005</pdfaid:year><pdf:Trapped>False</pdf:Trapped>", false,
       {"{" + pdfaid + "}year", "{" + pdf + "}Trapped"}, {}},
      {"<pdfaid:year>MMV</pdfaid:year>", true, {}, {"{" + pdfaid + "}year (Integer)"}},
      // A property the catalogue has keeps the catalogue's type.
      {"<pdf:Producer>LuaTeX</pdf:Producer>", true, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.properties + (c.declared ? " declared" : ""));
    // Each packet claims part 2, conformance B. The properties sit in a second description that
    // binds pdf itself.
    XmpMetadata xmp = parsed(desc("<pdfaid:part>2</pdfaid:part><pdfaid:conformance>B</pdfaid:conformance>" +
                                  (c.declared ? declarations : std::string())) +
                             "<rdf:Description rdf:about='' xmlns:pdf='" + pdf + "'>" + c.properties +
                             "</rdf:Description>");
    ASSERT_TRUE(xmp.tree);
    const XmpSchemaSummary summary = inspect_xmp_schemas(xmp);
    EXPECT_TRUE(summary.extension_schema_failed_tests.empty());
    EXPECT_EQ(summary.invalid_predefined_xmp_properties, c.undefined);
    EXPECT_TRUE(summary.invalid_predefined_xmp_value_types.empty());
    EXPECT_TRUE(summary.undefined_extension_xmp_properties.empty());
    EXPECT_EQ(summary.invalid_extension_xmp_value_types, c.value_types);
  }
}

// ---------------------------------------------------------------------------
// Rules, through validation.

std::string pdf_with_xmp(const std::string& body) {
  // Builds a minimal one-page PDF whose catalogue points Metadata at object 4, the XML stream
  // holding the packet. Failures are therefore expected on object 4 0.
  const std::string xmp = packet(body);
  return testing::PdfBuilder("1.4")
      .object(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 4 0 R >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>")
      .stream(4, "/Type /Metadata /Subtype /XML", xmp)
      .trailer("/Root 1 0 R /ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>]")
      .build();
}

// In each case, the exhaustive report's -XMP- rule ids must equal the expected list in order, each
// on the metadata stream object and in the Metadata category. Rule ids carry the profile's prefix,
// such as PDFA2B.
TEST(XmpSchemaRules, ReportedForEveryPdfaProfile) {
  using P = ValidationProfile;
  auto id = [](const char* part) {
    return "<pdfaid:part>" + std::string(part) + "</pdfaid:part><pdfaid:conformance>B</pdfaid:conformance>";
  };
  struct Case {
    const char* part;
    P profile;
    std::string extra;
    std::vector<std::string> rules;
  };
  // Declares an empty rdf:Seq as the container, which fails the container rule, and uses
  // ex:Colour, which has no declaration, and xmp:Nick, which is absent from the catalogue. Only
  // the part 2 case adds the extra PROPERTY-DEFINITION rule.
  const std::string colour_undefined =
      "<pdfaExtension:schemas><rdf:Seq/></pdfaExtension:schemas><ex:Colour>red</ex:Colour><xmp:Nick>n</xmp:Nick>";
  const Case cases[] = {
      {"1", P::PdfA1b, "", {}},
      {"2", P::PdfA2b, "", {}},
      {"1", P::PdfA1b, colour_undefined,
       {"PDFA1B-XMP-EXTENSION-CONTAINER-001", "PDFA1B-XMP-EXTENSION-PROPERTY-DEFINITION-001",
        "PDFA1B-XMP-PREDEFINED-PROPERTY-001"}},
      {"2", P::PdfA2b, colour_undefined,
       {"PDFA2B-XMP-EXTENSION-CONTAINER-001", "PDFA2B-XMP-EXTENSION-PROPERTY-DEFINITION-001",
        "PDFA2B-XMP-PREDEFINED-PROPERTY-001", "PDFA2B-XMP-PROPERTY-DEFINITION-001"}},
      {"3", P::PdfA3b, "<xmp:Rating>high</xmp:Rating>", {"PDFA3B-XMP-PREDEFINED-VALUE-TYPE-001"}},
  };
  for (const auto& c : cases) {
    const std::string bytes = pdf_with_xmp(desc(id(c.part) + c.extra));
    auto report = validate_bytes_with_mode(bytes, c.profile, {}, ValidationMode::Exhaustive);
    ASSERT_TRUE(report) << report.error().message();
    std::vector<std::string> rules;
    for (const auto& f : report->failures) {
      // Failures from rules outside the XMP checks are ignored, so only XMP results decide the
      // list.
      if (f.rule_id.find("-XMP-") == std::string::npos) continue;
      rules.push_back(f.rule_id);
      EXPECT_EQ(f.object_id, (PdfObjectId{4, 0})) << f.rule_id;
      EXPECT_EQ(f.category, FailureCategory::Metadata) << f.rule_id;
    }
    EXPECT_EQ(rules, c.rules) << c.extra;
    // The lazy run is compared only on is_compliant, while the rule list comes from the exhaustive
    // report.
    auto lazy = validate_bytes_lazy(bytes, c.profile, {});
    ASSERT_TRUE(lazy) << lazy.error().message();
    EXPECT_EQ(lazy->is_compliant, report->is_compliant) << c.extra;
    if (c.rules.empty()) {
      EXPECT_TRUE(report->is_compliant) << (report->failures.empty() ? "" : report->failures[0].rule_id);
    }
  }

  // The same part 2 packet under PdfA2u checks message texts: sets of properties are joined after
  // a fixed lead-in.
  auto report = validate_bytes_with_mode(pdf_with_xmp(desc(id("2") + colour_undefined)), P::PdfA2u, {},
                                         ValidationMode::Exhaustive);
  ASSERT_TRUE(report);
  // Keeps one message per rule id. Because operator[] yields an empty string for an absent id, a
  // missing rule shows up as a mismatch.
  std::map<std::string, std::string> messages;
  for (const auto& f : report->failures) messages[f.rule_id] = f.message;
  EXPECT_EQ(messages["PDFA2U-XMP-PREDEFINED-PROPERTY-001"],
            "XMP uses undefined predefined-schema properties: {http://ns.adobe.com/xap/1.0/}Nick");
  // Undefined properties have no declared shape to break.
  EXPECT_EQ(messages.count("PDFA2U-XMP-PREDEFINED-VALUE-TYPE-001"), 0u);
  EXPECT_EQ(messages.count("PDFA2U-XMP-EXTENSION-PROPERTY-VALUE-SHAPE-001"), 0u);
  EXPECT_EQ(messages["PDFA2U-XMP-EXTENSION-PROPERTY-DEFINITION-001"],
            "XMP extension properties are absent from the current extension schemas: {http://example.com/ns/}Colour");
  EXPECT_EQ(messages["PDFA2U-XMP-PROPERTY-DEFINITION-001"],
            "XMP contains a property not defined by a predefined or declared extension schema");
  EXPECT_EQ(messages["PDFA2U-XMP-EXTENSION-CONTAINER-001"],
            "pdfaExtension:schemas must use the pdfaExtension prefix and an rdf:Bag");
}

// Runs the rule table directly on a hand-filled InspectionSummary without parsing anything,
// keeping rules whose id starts with PDFA1B-XMP-. The PdfA1a profile yields rule ids with that
// PDFA1B prefix.
TEST(XmpSchemaRules, RuleTableAndMessagesJoinEntries) {
  PdfDocument document;
  document.xmp = XmpMetadata{};
  document.xmp_object = PdfObjectId{9, 0};
  InspectionSummary summary;
  XmpSchemaSummary& schemas = summary.xmp_schemas;
  // Captures by reference, so each call sees the latest changes to the summary and the document.
  auto schema_rules = [&] {
    return run_rule_checks_matching({document, summary, ValidationProfile::PdfA1a}, "PDFA1B-XMP-");
  };
  // One rule per extension-schema test, in test order; numbers outside 1 to 19 have none.
  schemas.extension_schema_failed_tests = {0, 20};
  EXPECT_TRUE(schema_rules().is_empty());
  for (uint8_t test = 1; test <= 19; ++test) schemas.extension_schema_failed_tests.insert(test);
  // With 0, 20 and 1 through 19 in the set, exactly 19 entries come back, all with distinct ids.
  // Test 1 maps to the EXTENSION-FIELDS rule and test 19 to the field-description message.
  auto every_test = schema_rules();
  ASSERT_EQ(every_test.entries().size(), 19u);
  EXPECT_EQ(every_test.entries()[0].rule_id, "PDFA1B-XMP-EXTENSION-FIELDS-001");
  EXPECT_EQ(every_test.entries()[18].message, "an extension-schema field has an invalid description");
  std::set<std::string> ids;
  for (const auto& f : every_test.entries()) ids.insert(f.rule_id);
  EXPECT_EQ(ids.size(), 19u);

  // The std::set holds entries in byte order, so {B}z precedes {a}x in the joined message. The
  // predefined-property rule comes first, followed by the extension tests in numeric order: 3
  // before 19.
  schemas.invalid_predefined_xmp_properties = {"{b}y", "{a}x", "{B}z"};
  schemas.extension_schema_failed_tests = {19, 3};
  ValidationFailures failures = schema_rules();
  ASSERT_EQ(failures.entries().size(), 3u);
  EXPECT_EQ(failures.entries()[0].message, "XMP uses undefined predefined-schema properties: {B}z, {a}x, {b}y");
  EXPECT_EQ(failures.entries()[0].object_id, (PdfObjectId{9, 0}));
  EXPECT_EQ(failures.entries()[1].rule_id, "PDFA1B-XMP-EXTENSION-SCHEMA-NAME-001");
  EXPECT_EQ(failures.entries()[2].rule_id, "PDFA1B-XMP-EXTENSION-FIELD-DESCRIPTION-001");
  // Counts one check per rule entry: three properties joined into one message count once, giving 3
  // rather than 5.
  EXPECT_EQ(failures.failed_checks(), 3u);
  // No XMP: nothing, whatever the summary holds.
  document.xmp.reset();
  EXPECT_TRUE(schema_rules().is_empty());
  // PDF/UA-1 reads no schema rule: nothing is inspected.
  PdfDocument ua;
  ua.xmp = parsed(desc("<xmp:Nick>n</xmp:Nick>"));
  // Under PdfUa1 the summary is empty for a packet that yields a non-empty summary under PdfA1b.
  EXPECT_TRUE(inspect_xmp_schemas(ua, ValidationProfile::PdfUa1).empty());
  EXPECT_FALSE(inspect_xmp_schemas(ua, ValidationProfile::PdfA1b).empty());
}

}  // namespace
}  // namespace lorvex
