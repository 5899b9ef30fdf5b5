/*
 * Exercises the XMP metadata path from packet bytes to rule failures. parse_xmp turns bytes into
 * an XmpMetadata record or an error string, and declared_profile and declared_profiles read the
 * PDF/A or PDF/UA identification from that record. ParsedDate and dates_equivalent compare Info
 * and XMP dates. run_rule_checks_matching applies metadata rule families to a PdfDocument. String
 * builders assemble packets so each case states only its RDF body. Rule tests start from
 * good_pdfa, break one fact and compare the ordered list of rule ids that fire, while the UtcZone
 * fixture restores TZ after tests that change it.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "driver/rule_registry.hpp"
#include "driver/validation.hpp"
#include "metadata/metadata.hpp"
#include "metadata/xmp_schemas.hpp"
#include "model/model.hpp"
#include "model/xmp.hpp"

namespace lorvex {
namespace {

// These prefixes are declared on rdf:RDF, so every body can use them without declaring its own.
// dcl binds a second Dublin Core URI, and the duplicate cases show that its properties count as dc
// ones.
const std::string kNamespaces =
    "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#' xmlns:dc='http://purl.org/dc/elements/1.1/' "
    "xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmlns:pdf='http://ns.adobe.com/pdf/1.3/' "
    "xmlns:pdfaid='http://www.aiim.org/pdfa/ns/id/' xmlns:pdfuaid='http://www.aiim.org/pdfua/ns/id/' "
    "xmlns:iX='http://ns.adobe.com/iX/1.0/' xmlns:dcl='http://purl.org/dc/1.1/'";

// Wraps body in the xpacket instructions, x:xmpmeta and rdf:RDF. header replaces the attributes of
// the opening instruction, so header tests can drop or add bytes and encoding.
std::string packet(const std::string& body, const std::string& header = "begin='' id='W5M0MpCehiHzreSzNTczkc9d'") {
  return "<?xpacket " + header + "?><x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF " + kNamespaces + ">" + body +
         "</rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
}

std::string desc(const std::string& inner, const std::string& attributes = "") {
  // The empty rdf:about lets several descriptions join one record. attributes is appended
  // unchanged, so it must begin with a space.
  return "<rdf:Description rdf:about=''" + attributes + ">" + inner + "</rdf:Description>";
}

std::string alt(const std::string& items) { return "<rdf:Alt>" + items + "</rdf:Alt>"; }
// Always sets xml:lang; items without it are written out by hand.
std::string li(const std::string& lang, const std::string& text) {
  return "<rdf:li xml:lang='" + lang + "'>" + text + "</rdf:li>";
}

// Turns success into an empty string, so the grammar table can use "" for an accepted packet.
std::string parse_error(const std::string& bytes) {
  auto result = parse_xmp(bytes);
  return result ? std::string() : result.error();
}

// ---------------------------------------------------------------------------
// The RDF grammar.

struct GrammarCase {
  const char* name;
  std::string body;
  std::string error;  // empty: accepted
};

// Every body goes through packet, so only the content inside rdf:RDF varies. Some messages depend
// on attribute order: nodeID before resource and resource before nodeID give different texts. A
// content-less element with rdf:parseType and extra attributes is refused, while four plain
// namespaced attributes are accepted. CDATA is accepted only inside iX:changes that has no other
// attribute.
TEST(XmpGrammar, AcceptsAndRefusesPackets) {
  // Property names in errors use the expanded form, with the namespace URI in braces before the
  // local name.
  const std::string dc = "{http://purl.org/dc/elements/1.1/}";
  const GrammarCase cases[] = {
      {"lang alt", desc("<dc:title>" + alt(li("x-default", "T")) + "</dc:title>"), ""},
      {"text at top", "text" + desc(""), "expected RDF element"},
      {"li as node", "<rdf:li/>", "node element must be rdf:Description or a typed node"},
      {"typed top node", "<dc:Thing/>", "top-level typed RDF node is not allowed"},
      {"node attribute", "<rdf:Description rdf:parseType='Resource'/>", "invalid RDF node-element attribute"},
      {"about and ID", "<rdf:Description rdf:about='' rdf:ID='a'/>",
       "mutually exclusive rdf:about, rdf:ID, or rdf:nodeID attributes"},
      {"abouts differ", "<rdf:Description rdf:about='uuid:1'/><rdf:Description rdf:about='uuid:2'/>",
       "mismatched top-level rdf:about values"},
      {"empty about joins", "<rdf:Description rdf:about=''/><rdf:Description rdf:about='uuid:1'/>", ""},
      {"description as property", desc("<rdf:Description/>"), "invalid RDF property-element name"},
      {"parseType Literal", desc("<dc:x rdf:parseType='Literal'>a</dc:x>"),
       "rdf:parseType Literal is not allowed in XMP"},
      {"parseType Collection", desc("<dc:x rdf:parseType='Collection'/>"),
       "rdf:parseType Collection is not allowed in XMP"},
      {"parseType other", desc("<dc:x rdf:parseType='Foo'/>"), "unsupported rdf:parseType value"},
      {"four attributes are an empty property", desc("<dc:x rdf:parseType='Literal' dc:a='1' dc:b='2' dc:c='3'/>"),
       "unrecognized empty-property attribute"},
      {"four property attributes", desc("<dc:x dc:a='1' dc:b='2' dc:c='3' dc:d='4'/>"), ""},
      {"literal attribute", desc("<dc:x rdf:datatype='d' rdf:about='a'>v</dc:x>"), "invalid literal-property attribute"},
      {"literal child", desc("<dc:x rdf:datatype='d'><dc:y/></dc:x>"), "invalid child of literal RDF property"},
      {"two node elements", desc("<dc:x><rdf:Bag/><rdf:Bag/></dc:x>"),
       "resource property must contain exactly one RDF node element"},
      {"text beside node element", desc("<dc:x>t<rdf:Bag/></dc:x>"),
       "resource property must contain exactly one RDF node element"},
      {"parseType Resource attribute", desc("<dc:x rdf:parseType='Resource' rdf:about='a'/>"),
       "invalid rdf:parseType Resource attribute"},
      {"empty property content", desc("<dc:x rdf:resource='u'> </dc:x>"),
       "nested content is not allowed on an empty RDF property"},
      {"empty property about", desc("<dc:x rdf:resource='u' rdf:about='a'/>"), "unrecognized empty-property attribute"},
      {"nodeID then resource", desc("<dc:x rdf:nodeID='n' rdf:resource='u'/>"),
       "conflicting rdf:resource, rdf:nodeID, or rdf:value"},
      {"resource then nodeID", desc("<dc:x rdf:resource='u' rdf:nodeID='n'/>"), "conflicting rdf:resource and rdf:nodeID"},
      {"resource then value", desc("<dc:x rdf:resource='u' rdf:value='v'/>"), "conflicting rdf:value and rdf:resource"},
      {"qualifier without namespace", desc("<dc:x rdf:resource='u' q='1'/>"), "qualifier has no XML namespace"},
      {"property without namespace", desc("<x>v</x>"), "property \"x\" has no XML namespace"},
      {"duplicate across descriptions", desc("<dc:title>a</dc:title>") + desc("<dc:title>b</dc:title>"),
       "XMP property " + dc + "title is declared more than once"},
      {"legacy Dublin Core duplicate", desc("<dc:title>a</dc:title><dcl:title>b</dcl:title>"),
       "XMP property " + dc + "title is declared more than once"},
      {"attribute and element duplicate", desc("<dc:format>b</dc:format>", " dc:format='a'"),
       "XMP property " + dc + "format is declared more than once"},
      {"qualifier repeated on value", desc("<dc:x rdf:parseType='Resource' xml:lang='en'><rdf:value xml:lang='de'>v</rdf:value></dc:x>"),
       "duplicate qualifier on rdf:value property"},
      {"field and qualifier", desc("<dc:x rdf:parseType='Resource'><rdf:value dc:q='1' rdf:resource='u'/><dc:q>f</dc:q></dc:x>"),
       "duplicate field and qualifier on rdf:value property"},
      {"qualified value", desc("<dc:x rdf:parseType='Resource'><rdf:value>v</rdf:value><dc:q>f</dc:q></dc:x>"), ""},
      {"li outside array", desc("<rdf:li>v</rdf:li>"), "misplaced rdf:li element"},
      {"value outside struct", desc("<rdf:value>v</rdf:value>"), "misplaced rdf:value element"},
      {"CDATA in a property", desc("<dc:x><![CDATA[v]]></dc:x>"), "CDATA nodes are not accepted by the XMP 2004 RDF parser"},
      {"CDATA in iX:changes", desc("<iX:changes><![CDATA[v]]></iX:changes><dc:x>v</dc:x>"), ""},
      {"CDATA in iX:changes with other attribute", desc("<iX:changes iX:a='1'><![CDATA[v]]></iX:changes>"),
       "CDATA nodes are not accepted by the XMP 2004 RDF parser"},
      {"comments and white space", desc("<!-- c --> \n<dc:x>v</dc:x>\t"), ""},
  };
  // The case name is streamed into each failure, since one EXPECT serves every row.
  for (const auto& c : cases) EXPECT_EQ(parse_error(packet(c.body)), c.error) << c.name;
}

TEST(XmpGrammar, ParserFailuresAndLimits) {
  // Not XML at all: the parser's own error text.
  EXPECT_FALSE(parse_error("this is not XML").empty());
  // A mismatched end tag fails with the parser's own text, so only a non-empty error is asserted.
  EXPECT_FALSE(parse_error(packet(desc("<dc:x>v</dc:y>"))).empty());
  // The document type declaration is refused as a whole, so the entity is never expanded.
  EXPECT_EQ(parse_error("<!DOCTYPE x [<!ENTITY a 'b'>]><x>&a;</x>"),
            "DTD and XML declarations other than comments or CDATA are disabled");
  EXPECT_EQ(parse_error("<x:xmpmeta xmlns:x='adobe:ns:meta/'><!-- x"), "unterminated XML construct");
  // 130 nested elements go past the depth limit of 128 named in the message.
  std::string deep;
  for (int i = 0; i < 130; ++i) deep += "<a>";
  for (int i = 0; i < 130; ++i) deep += "</a>";
  EXPECT_EQ(parse_error(deep), "XML nesting depth exceeds 128");
  // A packet without rdf:RDF is the default record.
  auto empty = parse_xmp("<?xpacket begin='' bytes='12'?><x:xmpmeta xmlns:x='adobe:ns:meta/'/>");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, XmpMetadata{});
}

TEST(XmpGrammar, ControlCharactersAreRepairedBeforeTheSecondParse) {
  // A raw control byte and its character reference both become a space. The literal is split so
  // that the hex escape cannot swallow the following "b".
  for (const char* value : {"a\x01" "b", "a&#1;b"}) {
    auto xmp = parse_xmp(packet(desc("<xmp:CreatorTool>" + std::string(value) + "</xmp:CreatorTool>")));
    ASSERT_TRUE(xmp) << xmp.error();
    EXPECT_EQ(xmp->creator_tools, std::vector<std::string>{"a b"});
  }
  // A tab is kept, so only some control characters are replaced.
  auto tab = parse_xmp(packet(desc("<xmp:CreatorTool>a&#9;b</xmp:CreatorTool>")));
  ASSERT_TRUE(tab);
  EXPECT_EQ(tab->creator_tools, std::vector<std::string>{"a\tb"});
  // Windows-1252 bytes in an otherwise UTF-8 packet.
  auto latin = parse_xmp(packet(desc("<xmp:CreatorTool>caf\xE9\x81</xmp:CreatorTool>")));
  ASSERT_TRUE(latin) << latin.error();
  // The first byte is re-encoded as the two-byte UTF-8 sequence shown, and the second becomes a
  // space.
  EXPECT_EQ(latin->creator_tools, std::vector<std::string>{"caf\xC3\xA9 "});
}

// ---------------------------------------------------------------------------
// Facts.

TEST(XmpFacts, ExtractsIdentificationAndDocumentInfo) {
  // Three descriptions with empty rdf:about join into one record. The second carries pdf:Producer
  // and xmp:CreateDate in attribute form, which count like elements.
  std::string body = desc("<pdfaid:part>1</pdfaid:part><pdfaid:conformance>B</pdfaid:conformance>") +
                     desc("<dc:title>" + alt(li("de", "Titel") + li("x-default", "Title")) + "</dc:title>"
                          "<dc:creator><rdf:Seq><rdf:li>Ann</rdf:li><rdf:li>Bob</rdf:li></rdf:Seq></dc:creator>"
                          "<dc:description>" + alt(li("en-us", "About") + li("de", "Info")) + "</dc:description>",
                          " pdf:Producer='P' xmp:CreateDate='2024-01-02T03:04:05Z'") +
                     desc("<pdf:Keywords>k</pdf:Keywords><xmp:CreatorTool>tool</xmp:CreatorTool>"
                          "<xmp:ModifyDate>2024</xmp:ModifyDate>");
  // The header mixes single and double quotes for bytes and encoding; both are detected.
  auto xmp = parse_xmp(packet(body, "begin='' id='x' bytes=\"1\" encoding='UTF-8'"));
  ASSERT_TRUE(xmp) << xmp.error();
  EXPECT_EQ(xmp->pdfa_part, "1");
  EXPECT_EQ(xmp->pdfa_conformance, "B");
  EXPECT_TRUE(xmp->pdfa_identification_present);
  EXPECT_FALSE(xmp->pdfua_identification_present);
  EXPECT_TRUE(xmp->dc_title_present);
  // The x-default item is chosen even though it comes second.
  EXPECT_EQ(xmp->title_x_default, std::vector<std::string>{"Title"});
  EXPECT_EQ(xmp->creators, (std::vector<std::string>{"Ann", "Bob"}));
  EXPECT_EQ(xmp->creator_container_count, 1u);
  // dc:description has no x-default item, so another item stands in; here it is the en-us one.
  EXPECT_EQ(xmp->description_x_default, std::vector<std::string>{"About"});
  EXPECT_EQ(xmp->producers, std::vector<std::string>{"P"});
  EXPECT_EQ(xmp->create_dates, std::vector<std::string>{"2024-01-02T03:04:05Z"});
  EXPECT_EQ(xmp->modify_dates, std::vector<std::string>{"2024"});
  EXPECT_EQ(xmp->keywords, std::vector<std::string>{"k"});
  EXPECT_EQ(xmp->creator_tools, std::vector<std::string>{"tool"});
  EXPECT_TRUE(xmp->packet_header_has_bytes);
  EXPECT_TRUE(xmp->packet_header_has_encoding);
  EXPECT_TRUE(xmp->actual_encoding_is_utf8);
  EXPECT_TRUE(xmp->lang_alt_without_x_default);  // dc:description has en-US and de only
}

// The first subtag is lowercased, a two-letter later subtag is uppercased, other subtags are
// lowercased, and spaces around hyphens are dropped. Underscores become hyphens, and "x-default"
// is kept as it is.
TEST(XmpFacts, LanguageAlternatives) {
  EXPECT_EQ(normalize_xmp_language("x-default"), "x-default");
  EXPECT_EQ(normalize_xmp_language("EN_us"), "en-US");
  EXPECT_EQ(normalize_xmp_language(" de - ch-X"), "de-CH-x");
  auto two = parse_xmp(packet(desc("<dc:title>" + alt(li("en-us", "E") + li("de", "D")) + "</dc:title>")));
  ASSERT_TRUE(two);
  EXPECT_TRUE(two->lang_alt_without_x_default);
  EXPECT_EQ(two->title_x_default, std::vector<std::string>{"E"});
  // Neither item is x-default, and the value of x-other is taken, not that of the first item.
  auto x_first = parse_xmp(packet(desc("<dc:title>" + alt(li("de", "D") + li("x-other", "X")) + "</dc:title>")));
  ASSERT_TRUE(x_first);
  EXPECT_EQ(x_first->title_x_default, std::vector<std::string>{"X"});
  // An item without xml:lang makes the localized value absent.
  auto no_lang = parse_xmp(packet(desc("<dc:title>" + alt("<rdf:li>T</rdf:li>") + "</dc:title>")));
  ASSERT_TRUE(no_lang);
  EXPECT_TRUE(no_lang->dc_title_present);
  EXPECT_TRUE(no_lang->title_x_default.empty());
}

TEST(XmpFacts, HeaderAndEncodingDetails) {
  // The bytes value has no closing quote, so the attribute does not count.
  auto unclosed = parse_xmp(packet(desc(""), "begin='' bytes='12"));
  ASSERT_TRUE(unclosed);
  EXPECT_FALSE(unclosed->packet_header_has_bytes);
  // Spaces around '=' and double quotes still count as an encoding attribute.
  auto spaced = parse_xmp(packet(desc(""), "begin='' encoding = \"x\""));
  ASSERT_TRUE(spaced);
  EXPECT_TRUE(spaced->packet_header_has_encoding);
  // UTF-16 little endian with a byte order mark: not UTF-8, same facts.
  std::string text = packet(desc("<pdfaid:part>2</pdfaid:part>"));
  std::string utf16 = "\xFF\xFE";
  // Each ASCII character followed by a zero byte gives UTF-16 little endian, after the byte order
  // mark.
  for (char c : text) utf16 += std::string{c, '\0'};
  auto wide = parse_xmp(utf16);
  ASSERT_TRUE(wide) << wide.error();
  EXPECT_FALSE(wide->actual_encoding_is_utf8);
  // pdfa_parts lists every part value found, which the identification rules count.
  EXPECT_EQ(wide->pdfa_parts, std::vector<std::string>{"2"});
}

// The failed-test sets hold test numbers reported by the parser. The first packet binds the
// identification namespace to pdfa instead of pdfaid. The second uses a default namespace with no
// prefix, which fails no test.
TEST(XmpFacts, IdentificationPrefixes) {
  const std::string ns = " xmlns:pdfa='http://www.aiim.org/pdfa/ns/id/'";
  auto wrong = parse_xmp(packet(desc("<pdfa:part>1</pdfa:part><pdfaid:amd>x</pdfaid:amd>", ns)));
  ASSERT_TRUE(wrong) << wrong.error();
  EXPECT_EQ(wrong->identification_prefix_failed_tests, std::set<uint8_t>{4});
  auto unprefixed = parse_xmp(packet(
      "<rdf:Description rdf:about=''><part xmlns='http://www.aiim.org/pdfa/ns/id/'>1</part></rdf:Description>"));
  ASSERT_TRUE(unprefixed) << unprefixed.error();
  EXPECT_TRUE(unprefixed->identification_prefix_failed_tests.empty());
  EXPECT_EQ(unprefixed->pdfa_parts, std::vector<std::string>{"1"});
  // pdfuaid properties given as attributes under another prefix are checked in the same way.
  auto ua = parse_xmp(packet(desc("", " xmlns:ua='http://www.aiim.org/pdfua/ns/id/' ua:part='1' ua:corr='2'")));
  ASSERT_TRUE(ua) << ua.error();
  EXPECT_EQ(ua->pdfua_identification_prefix_failed_tests, (std::set<uint8_t>{3, 5}));
}

// Accepts a leading plus, leading zeros and non-ASCII decimal digits within the signed 32-bit
// range. -2147483648 fits and 2147483648 does not. Leading space, a lone sign and the empty string
// are refused.
TEST(XmpFacts, IntegerValues) {
  EXPECT_EQ(xmp_integer_value("2"), 2);
  EXPECT_EQ(xmp_integer_value("+02"), 2);
  EXPECT_EQ(xmp_integer_value("-2147483648"), INT32_MIN);
  EXPECT_EQ(xmp_integer_value("2147483648"), std::nullopt);
  EXPECT_EQ(xmp_integer_value("\xD9\xA2"), 2);  // ARABIC-INDIC DIGIT TWO
  EXPECT_EQ(xmp_integer_value(" 2"), std::nullopt);
  EXPECT_EQ(xmp_integer_value("-"), std::nullopt);
  EXPECT_EQ(xmp_integer_value(""), std::nullopt);
}

// ---------------------------------------------------------------------------
// The declared profile.

PdfDocument document_with(const std::string& body) {
  PdfDocument document;
  auto xmp = parse_xmp(packet(body));
  // EXPECT is used rather than ASSERT because the helper returns a value. On a parse error xmp
  // stays unset, and the caller's own checks report what follows.
  EXPECT_TRUE(xmp) << xmp.error();
  if (xmp) document.xmp = *xmp;
  return document;
}

// Conformance letters are case sensitive: "b" is refused. Part 2 needs a conformance letter. Part
// 4 takes none, E or F, but not B. A part that is not an integer, a missing part, an unsupported
// PDF/UA part, or both schemas at once are each invalid declarations. A packet with neither schema
// gives missing_profile_declaration.
TEST(DeclaredProfile, ReadsTheIdentification) {
  struct Case {
    std::string body;
    std::optional<ValidationProfile> profile;
    std::string error;
  };
  auto id = [](const std::string& part, const std::string& conformance) {
    return desc((part.empty() ? "" : "<pdfaid:part>" + part + "</pdfaid:part>") +
                (conformance.empty() ? "" : "<pdfaid:conformance>" + conformance + "</pdfaid:conformance>"));
  };
  // Expected texts are built by the same ValidationError factories, so only the inner detail is
  // written in the table.
  const std::string missing = ValidationError::missing_profile_declaration().message();
  auto invalid = [](const std::string& text) { return ValidationError::invalid_profile_declaration(text).message(); };
  const Case cases[] = {
      {id("1", "B"), ValidationProfile::PdfA1b, ""},
      {id("1", "A"), ValidationProfile::PdfA1a, ""},
      {id("2", "U"), ValidationProfile::PdfA2u, ""},
      {id("3", "A"), ValidationProfile::PdfA3a, ""},
      {id("4", ""), ValidationProfile::PdfA4, ""},
      {id("4", "E"), ValidationProfile::PdfA4e, ""},
      {id("4", "F"), ValidationProfile::PdfA4f, ""},
      {id("1", "b"), std::nullopt,
       invalid("pdfaid:part 1 with pdfaid:conformance b does not identify a supported PDF/A profile")},
      {id("2", ""), std::nullopt,
       invalid("pdfaid:part 2 without pdfaid:conformance does not identify a supported PDF/A profile")},
      {id("4", "B"), std::nullopt,
       invalid("pdfaid:part 4 with pdfaid:conformance B does not identify a supported PDF/A profile")},
      {id("x", "B"), std::nullopt, invalid("pdfaid:part value \"x\" is not an integer")},
      {desc("<pdfaid:conformance>B</pdfaid:conformance>"), std::nullopt,
       invalid("expected exactly one pdfaid:part value, found []")},
      {desc("<pdfuaid:part>1</pdfuaid:part>"), ValidationProfile::PdfUa1, ""},
      {desc("<pdfuaid:part>2</pdfuaid:part>"), ValidationProfile::PdfUa2, ""},
      {desc("<pdfuaid:part>3</pdfuaid:part>"), std::nullopt,
       invalid("pdfuaid:part 3 does not identify a supported PDF/UA profile")},
      {id("1", "B") + desc("<pdfuaid:part>1</pdfuaid:part>"), std::nullopt,
       invalid("both PDF/A and PDF/UA identification schemas are present")},
      {desc("<dc:format>x</dc:format>"), std::nullopt, missing},
  };
  for (const auto& c : cases) {
    auto result = declared_profile(document_with(c.body));
    if (c.profile) {
      ASSERT_TRUE(result) << c.body << ": " << result.error().message();
      EXPECT_EQ(*result, *c.profile) << c.body;
    } else {
      ASSERT_FALSE(result) << c.body;
      EXPECT_EQ(result.error().message(), c.error) << c.body;
    }
  }
  // A stored parse error becomes an invalid declaration that quotes the parser's text. A document
  // with neither xmp nor error is reported as missing.
  PdfDocument broken;
  broken.xmp_parse_error = "boom";
  EXPECT_EQ(declared_profile(broken).error().message(), invalid("XMP metadata could not be parsed: boom"));
  EXPECT_EQ(declared_profile(PdfDocument{}).error().variant(), ValidationError::Variant::MissingProfileDeclaration);
}

// Unlike declared_profile, both schemas together are allowed here. The PDF/A profile is listed
// first whatever the description order, and a packet with neither schema gives an empty list, not
// an error.
TEST(DeclaredProfile, ListsEveryDeclaration) {
  struct Case {
    std::string body;
    std::vector<ValidationProfile> profiles;
    std::string error;  // empty: no error
  };
  auto pdfa = [](const std::string& part, const std::string& conformance) {
    return desc("<pdfaid:part>" + part + "</pdfaid:part><pdfaid:conformance>" + conformance +
                "</pdfaid:conformance>");
  };
  auto pdfua = [](const std::string& part) { return desc("<pdfuaid:part>" + part + "</pdfuaid:part>"); };
  auto invalid = [](const std::string& text) { return ValidationError::invalid_profile_declaration(text).message(); };
  using P = ValidationProfile;
  const Case cases[] = {
      {pdfa("2", "B") + pdfua("1"), {P::PdfA2b, P::PdfUa1}, ""},
      {pdfua("1") + pdfa("3", "U"), {P::PdfA3u, P::PdfUa1}, ""},
      {pdfa("1", "A"), {P::PdfA1a}, ""},
      {pdfua("1"), {P::PdfUa1}, ""},
      {desc("<dc:format>x</dc:format>"), {}, ""},
      // Either declaration invalid: the error it gives on its own.
      {pdfa("4", "F") + pdfua("2"), {P::PdfA4f, P::PdfUa2}, ""},
      {pdfa("1", "b") + pdfua("1"), {},
       invalid("pdfaid:part 1 with pdfaid:conformance b does not identify a supported PDF/A profile")},
      {pdfa("2", "B") + pdfua("3"), {}, invalid("pdfuaid:part 3 does not identify a supported PDF/UA profile")},
  };
  for (const auto& c : cases) {
    // On success the profiles must match in order, so the second row also checks the fixed
    // PDF/A-then-PDF/UA order.
    auto result = declared_profiles(document_with(c.body));
    if (c.error.empty()) {
      ASSERT_TRUE(result) << c.body << ": " << result.error().message();
      EXPECT_EQ(*result, c.profiles) << c.body;
    } else {
      ASSERT_FALSE(result) << c.body;
      EXPECT_EQ(result.error().message(), c.error) << c.body;
    }
  }
  PdfDocument broken;
  broken.xmp_parse_error = "boom";
  EXPECT_EQ(declared_profiles(broken).error().message(), invalid("XMP metadata could not be parsed: boom"));
  // Without XMP the result is an empty list, not the missing-declaration error that
  // declared_profile returns.
  auto none = declared_profiles(PdfDocument{});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// ---------------------------------------------------------------------------
// Dates.

class UtcZone : public ::testing::Test {
 protected:
  // Saves TZ, because use changes it for the whole process and later tests expect it back.
  void SetUp() override {
    const char* tz = getenv("TZ");
    saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
  }
  // Restores or removes TZ, then calls tzset so that the C library rereads it before the next
  // test.
  void TearDown() override {
    if (saved_) setenv("TZ", saved_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  // tzset is needed after setenv for local-time conversions to see the new zone.
  static void use(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
  // Empty when TZ was unset, so TearDown removes it again.
  std::optional<std::string> saved_;
};

// month_index is zero based, so month 01 reads as 0. Missing fields default to month 0 and day 1.
// An offset may drop its closing apostrophe. A lone '+' or 'Z' gives offset zero, and Z may be
// followed only by 00'00'.
TEST(Dates, PdfDateGrammar) {
  auto d = ParsedDate::from_pdf("D:20240102030405+01'00'");
  ASSERT_TRUE(d);
  // Field order: zone, year, month index, day, hour, minute, second, milliseconds, calendar.
  EXPECT_EQ(*d, (ParsedDate{DateZone::fixed(60), 2024, 0, 2, 3, 4, 5, 0, CalendarKind::JavaGregorian}));
  EXPECT_EQ(ParsedDate::from_pdf("D:2024")->month_index, 0);
  EXPECT_EQ(ParsedDate::from_pdf("D:2024")->day, 1);
  EXPECT_EQ(ParsedDate::from_pdf("D:20241399")->month_index, 12);  // not range-checked
  EXPECT_EQ(ParsedDate::from_pdf("D:20240102030405-05'30")->zone, DateZone::fixed(-330));
  // An offset hour of 24 yields offset zero.
  EXPECT_EQ(ParsedDate::from_pdf("D:20240102030405+24'00'")->zone, DateZone::fixed(0));
  EXPECT_EQ(ParsedDate::from_pdf("D:20240102030405Z")->zone, DateZone::fixed(0));
  EXPECT_EQ(ParsedDate::from_pdf("D:20240102030405Z00'00'")->zone, DateZone::fixed(0));
  EXPECT_EQ(ParsedDate::from_pdf("D:20240102030405+")->zone, DateZone::fixed(0));
  EXPECT_EQ(ParsedDate::from_pdf("D:\xD9\xA2\xD9\xA0\xD9\xA2\xD9\xA4")->year, 2024);  // Arabic-Indic digits
  // Refused: no "D:" prefix, a year or month cut short, a nonzero offset after Z, a one-digit
  // offset, an unknown zone letter, a stray apostrophe and a non-digit.
  for (const char* bad : {"20240102", "D:202", "D:20240", "D:2024010", "D:20240102030405Z01'00'",
                          "D:20240102030405+1", "D:20240102030405+01x", "D:20240102030405+01'0'",
                          "D:20240102030405X", "D:20240102030405+01'00''", "D:2024x1"})
    EXPECT_FALSE(ParsedDate::from_pdf(bad)) << bad;
}

// Fractions are cut to milliseconds: .123456789 keeps 123. XMP dates use the proleptic calendar,
// PDF dates the JavaGregorian one.
TEST(Dates, XmpDateGrammar) {
  auto full = ParsedDate::from_xmp("2024-01-02T03:04:05.123456789+05:30");
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (ParsedDate{DateZone::fixed(330), 2024, 0, 2, 3, 4, 5, 123, CalendarKind::ProlepticGregorian}));
  EXPECT_EQ(*ParsedDate::from_xmp(""), (ParsedDate{DateZone::local(), 0, -1, 0, 0, 0, 0, 0,
                                                   CalendarKind::ProlepticGregorian}));
  // A year-only date leaves month index -1 and day 0 rather than filling in defaults.
  auto year = ParsedDate::from_xmp("2024");
  EXPECT_EQ(year->month_index, -1);
  EXPECT_EQ(year->day, 0);
  EXPECT_EQ(ParsedDate::from_xmp("2024-13-45")->month_index, 11);  // clamped
  EXPECT_EQ(ParsedDate::from_xmp("2024-13-45")->day, 31);
  // An hour with a zone but no minutes is accepted.
  EXPECT_EQ(ParsedDate::from_xmp("2024-01-02T10Z")->zone, DateZone::fixed(0));
  // The sign of a negative year is dropped, so -0044 reads as year 44.
  EXPECT_EQ(ParsedDate::from_xmp("-0044-03-15")->year, 44);
  // Refused: a bad month, a zone with no time, a T with no hour, a dangling colon, sign or dot,
  // text, and a space in place of T.
  for (const char* bad : {"2024-1x", "2024-01-02Z", "2024-01-02T", "2024-01-02T10:", "2024-01-02T10:00+",
                          "2024-01-02T10:00:00.", "x", "2024-01-02 10:00"})
    EXPECT_FALSE(ParsedDate::from_xmp(bad)) << bad;
}

TEST_F(UtcZone, DateEquivalence) {
  use("UTC0");
  // 03:04:05 at +01:00 is 02:04:05 UTC, so only the first pair matches.
  EXPECT_TRUE(dates_equivalent("D:20240102030405+01'00'", "2024-01-02T02:04:05Z"));
  EXPECT_FALSE(dates_equivalent("D:20240102030405+01'00'", "2024-01-02T03:04:05Z"));
  // An Info date without zone is UTC; an XMP date without zone is local time.
  EXPECT_TRUE(dates_equivalent("D:20240102030405", "2024-01-02T03:04:05"));
  use("EST5EDT,M3.2.0,M11.1.0");
  // Under EST5EDT, 03:04:05 local in January is 08:04:05 UTC, so only the Info date with hour 08
  // matches.
  EXPECT_FALSE(dates_equivalent("D:20240102030405", "2024-01-02T03:04:05"));
  EXPECT_TRUE(dates_equivalent("D:20240102080405", "2024-01-02T03:04:05"));
  // 01:30 occurs twice on 3 November 2024: the later instant (EST, UTC-5) is taken.
  EXPECT_TRUE(dates_equivalent("D:20241103063000Z", "2024-11-03T01:30"));
  // 02:30 is skipped on 10 March 2024: the offset of 01:30 (EST) applies.
  EXPECT_TRUE(dates_equivalent("D:20240310073000Z", "2024-03-10T02:30"));
  use("UTC0");
  // The extra apostrophe makes the Info date invalid, and an invalid date is never equivalent.
  EXPECT_FALSE(dates_equivalent("D:20240102030405+01'00''", "2024-01-02T02:04:05Z"));
  EXPECT_FALSE(dates_equivalent("D:2024", "garbage"));
  // Milliseconds count: the PDF side has none.
  EXPECT_FALSE(dates_equivalent("D:20240102030405Z", "2024-01-02T03:04:05.5Z"));
}

TEST(Dates, CalendarSwitchAndPartialDates) {
  // Julian dates up to 4 October 1582, Gregorian from 15 October 1582: the days are adjacent.
  auto before = ParsedDate::from_pdf("D:15821004000000Z")->instant_millis();
  auto after = ParsedDate::from_pdf("D:15821015000000Z")->instant_millis();
  ASSERT_TRUE(before && after);
  // 86400000 ms is one day, so the Julian 4 October and the Gregorian 15 October are consecutive
  // days.
  EXPECT_EQ(*after - *before, 86400000);
  EXPECT_EQ(*ParsedDate::from_pdf("D:19700101000000Z")->instant_millis(), 0);
  // The proleptic calendar keeps Gregorian rules before the switch: 10 days apart there.
  auto xmp_before = ParsedDate::from_xmp("1582-10-04T00:00Z")->instant_millis();
  auto xmp_after = ParsedDate::from_xmp("1582-10-15T00:00Z")->instant_millis();
  // Under proleptic Gregorian rules both dates are Gregorian, so they lie 11 days apart.
  EXPECT_EQ(*xmp_after - *xmp_before, 11 * 86400000LL);
  // The Julian 4 October falls 10 days after the proleptic Gregorian 4 October.
  EXPECT_EQ(*before, *xmp_before + 10 * 86400000LL);
  // A partial XMP date: month index -1 and day 0 fall back to 30 November of the year before.
  ParsedDate partial{DateZone::fixed(0), 2024, -1, 0, 0, 0, 0, 0, CalendarKind::ProlepticGregorian};
  ParsedDate expected{DateZone::fixed(0), 2023, 10, 30, 0, 0, 0, 0, CalendarKind::ProlepticGregorian};
  EXPECT_EQ(partial.instant_millis(), expected.instant_millis());
  // Local time has no instant in the Java calendar; huge years have none in the proleptic one.
  EXPECT_FALSE((ParsedDate{DateZone::local(), 2024, 0, 1, 0, 0, 0, 0, CalendarKind::JavaGregorian}).instant_millis());
  EXPECT_FALSE(
      (ParsedDate{DateZone::fixed(0), 300000, 0, 1, 0, 0, 0, 0, CalendarKind::ProlepticGregorian}).instant_millis());
  // Every field at INT32_MAX also yields no instant.
  EXPECT_FALSE((ParsedDate{DateZone::fixed(0), INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, 0, 0, 0,
                           CalendarKind::JavaGregorian}).instant_millis());
}

// ---------------------------------------------------------------------------
// Rules.

std::vector<std::string> rule_ids(const ValidationFailures& failures) {
  // Keeps the report order, so tests compare the full ordered list of rule ids.
  std::vector<std::string> ids;
  for (const auto& f : failures.entries()) ids.push_back(f.rule_id);
  return ids;
}

// Returns the first failure with the id, or nullptr.
const ValidationFailure* find_rule(const ValidationFailures& failures, std::string_view id) {
  for (const auto& f : failures.entries())
    if (f.rule_id == id) return &f;
  return nullptr;
}

PdfDocument good_pdfa(const std::string& part, const std::string& conformance, const std::string& extra = "") {
  // Parses a PDF/A identification plus any extra properties, then marks catalog facts as present.
  // catalog_metadata's five flags are set by position, and later variants switch has_filter and
  // subtype_is_xml by name.
  PdfDocument document = document_with(
      desc("<pdfaid:part>" + part + "</pdfaid:part><pdfaid:conformance>" + conformance + "</pdfaid:conformance>" +
           extra));
  document.catalog_present = true;
  document.catalog_reference = PdfObjectId{1, 0};
  document.catalog_metadata = {true, true, true, true, false};
  // Objects 5 and 7 reappear as the object ids of XMP and Info failures.
  document.xmp_object = PdfObjectId{5, 0};
  document.info_object = PdfObjectId{7, 0};
  return document;
}

// The failures of the rule families given, one family after the other.
ValidationFailures run_rules(const PdfDocument& document, ValidationProfile profile,
                             std::initializer_list<std::string_view> families, const XmpSchemaSummary& schemas = {}) {
  // Only xmp_schemas is filled in. Callers pass the result of inspect_xmp_schemas when schema
  // rules must see the packet; otherwise the summary is empty.
  InspectionSummary summary;
  summary.xmp_schemas = schemas;
  ValidationFailures failures;
  // Each family is a rule-id prefix, or a full id, for run_rule_checks_matching. Its failures are
  // appended after those of earlier families.
  for (std::string_view family : families)
    for (ValidationFailure& f : run_rule_checks_matching({document, summary, profile}, family).take_entries())
      failures.push(std::move(f));
  return failures;
}

ValidationFailures run_pdfa_metadata_rules(const PdfDocument& document, ValidationProfile profile,
                                           const XmpSchemaSummary& schemas = {}) {
  // The order of these families sets the order that expected id lists are written in. PDFA1A-ID-
  // is included so that the level-A conformance rule also runs.
  return run_rules(
      document, profile,
      {"PDFA1B-CATALOG-001", "PDFA1B-METADATA-", "PDFA1B-XMP-", "PDFA1B-ID-", "PDFA1A-ID-", "PDFA1B-INFO-"}, schemas);
}

ValidationFailures run_pdfua_metadata_rules(const PdfDocument& document) {
  // Runs only the PDF/UA identification and metadata families, always under PdfUa1.
  return run_rules(document, ValidationProfile::PdfUa1, {"PDFUA1-ID-", "PDFUA1-METADATA-"});
}

TEST(MetadataRules, CatalogAndPacket) {
  PdfDocument empty;
  // An empty document has no catalog, no metadata stream and no identification. The catalog rule
  // is a Conformance failure, and the metadata rule a Metadata failure.
  auto failures = run_pdfa_metadata_rules(empty, ValidationProfile::PdfA1b);
  EXPECT_EQ(rule_ids(failures),
            (std::vector<std::string>{"PDFA1B-CATALOG-001", "PDFA1B-METADATA-STRUCTURE-001", "PDFA1B-ID-SCHEMA-001"}));
  EXPECT_EQ(failures.entries()[0].category, FailureCategory::Conformance);
  EXPECT_EQ(failures.entries()[1].category, FailureCategory::Metadata);

  PdfDocument broken = good_pdfa("1", "B");
  broken.xmp.reset();
  broken.xmp_parse_error = "expected RDF element";
  broken.catalog_metadata.has_filter = true;
  // The filter flag and the stored parse error each add their own rule, next to the missing
  // identification.
  failures = run_pdfa_metadata_rules(broken, ValidationProfile::PdfA1b);
  EXPECT_EQ(rule_ids(failures), (std::vector<std::string>{"PDFA1B-METADATA-FILTER-001", "PDFA1B-XMP-001",
                                                          "PDFA1B-ID-SCHEMA-001"}));
  // PDF/A-2 and PDF/A-3 allow a compressed packet.
  EXPECT_EQ(rule_ids(run_pdfa_metadata_rules(broken, ValidationProfile::PdfA2b)),
            (std::vector<std::string>{"PDFA1B-XMP-001", "PDFA1B-ID-SCHEMA-001"}));
  // The parse error text is quoted in the message, and the failure points at the metadata stream,
  // object 5.
  EXPECT_EQ(find_rule(failures, "PDFA1B-XMP-001")->message, "XMP metadata cannot be parsed: expected RDF element");
  EXPECT_EQ(find_rule(failures, "PDFA1B-XMP-001")->object_id, (PdfObjectId{5, 0}));

  // Declared as 2B and run as PdfA2b, the two header attributes and non-UTF-8 encoding each fire a
  // rule.
  PdfDocument header = good_pdfa("2", "B");
  header.xmp->packet_header_has_bytes = true;
  header.xmp->packet_header_has_encoding = true;
  header.xmp->actual_encoding_is_utf8 = false;
  EXPECT_EQ(rule_ids(run_pdfa_metadata_rules(header, ValidationProfile::PdfA2b)),
            (std::vector<std::string>{"PDFA1B-XMP-PACKET-BYTES-001", "PDFA1B-XMP-PACKET-ENCODING-001",
                                      "PDFA1B-XMP-ENCODING-001"}));
  // With part 1 and PdfA1b, the encoding rule no longer fires, but both header rules still do.
  header.xmp->pdfa_parts = {"1"};
  EXPECT_EQ(rule_ids(run_pdfa_metadata_rules(header, ValidationProfile::PdfA1b)),
            (std::vector<std::string>{"PDFA1B-XMP-PACKET-BYTES-001", "PDFA1B-XMP-PACKET-ENCODING-001"}));
}

TEST(MetadataRules, Identification) {
  // A declared A satisfies a PdfA1b check.
  EXPECT_TRUE(run_pdfa_metadata_rules(good_pdfa("1", "A"), ValidationProfile::PdfA1b).is_empty());
  auto level_a = run_pdfa_metadata_rules(good_pdfa("1", "B"), ValidationProfile::PdfA1a);
  ASSERT_EQ(rule_ids(level_a), std::vector<std::string>{"PDFA1A-ID-CONFORMANCE-001"});
  EXPECT_EQ(level_a.entries()[0].message, "XMP declares PDF/A conformance values [\"B\"], expected exactly one A");
  auto part = run_pdfa_metadata_rules(good_pdfa("1", "B"), ValidationProfile::PdfA2u);
  // A part mismatch also reports the conformance letter expected by the checked profile.
  EXPECT_EQ(rule_ids(part), (std::vector<std::string>{"PDFA1B-ID-PART-001", "PDFA1B-ID-CONFORMANCE-001"}));
  EXPECT_EQ(part.entries()[0].message, "XMP declares PDF/A part values [\"1\"], expected exactly one value 2");
  EXPECT_EQ(part.entries()[1].message, "XMP declares PDF/A conformance values [\"B\"], expected exactly one U");

  PdfDocument prefixed = good_pdfa("1", "B");
  // Under PdfA1b only the conformance-prefix rule fires for this set; a set with only 7 fires
  // none.
  prefixed.xmp->identification_prefix_failed_tests = {5, 7};
  auto a1 = run_pdfa_metadata_rules(prefixed, ValidationProfile::PdfA1b);
  ASSERT_EQ(rule_ids(a1), std::vector<std::string>{"PDFA1B-ID-CONFORMANCE-PREFIX-001"});
  EXPECT_EQ(a1.entries()[0].message,
            "the PDF/A identification conformance property uses a lexical prefix other than pdfaid");
  prefixed.xmp->identification_prefix_failed_tests = {7};
  EXPECT_TRUE(run_pdfa_metadata_rules(prefixed, ValidationProfile::PdfA1b).is_empty());
}

// For parts 2 and 3, A and U satisfy level b, and A satisfies level u. For part 1, U does not
// satisfy level b. A lower level never satisfies a higher one.
TEST(MetadataRules, HigherConformanceLevelsSatisfyLowerOnes) {
  using P = ValidationProfile;
  struct Case {
    const char* part;
    const char* declared;
    P profile;
    bool passes;
  };
  const Case cases[] = {
      {"1", "A", P::PdfA1b, true},  {"1", "U", P::PdfA1b, false}, {"1", "B", P::PdfA1a, false},
      {"2", "A", P::PdfA2b, true},  {"2", "U", P::PdfA2b, true},  {"3", "A", P::PdfA3b, true},
      {"3", "U", P::PdfA3b, true},  {"2", "A", P::PdfA2u, true},  {"2", "B", P::PdfA2u, false},
      {"3", "B", P::PdfA3u, false}, {"2", "U", P::PdfA2a, false}, {"3", "B", P::PdfA3a, false},
  };
  for (const auto& c : cases) {
    PdfDocument document = good_pdfa(c.part, c.declared);
    const std::string label = std::string(c.declared) + " as " + std::string(as_str(c.profile));
    EXPECT_EQ(run_pdfa_metadata_rules(document, c.profile).is_empty(), c.passes) << label;
  }
  // A declared B checked as level u fails only the conformance rule, and the message names the
  // expected U.
  auto u_as_b = run_pdfa_metadata_rules(good_pdfa("2", "B"), P::PdfA2u);
  ASSERT_EQ(rule_ids(u_as_b), std::vector<std::string>{"PDFA1B-ID-CONFORMANCE-001"});
  EXPECT_EQ(u_as_b.entries()[0].message, "XMP declares PDF/A conformance values [\"B\"], expected exactly one U");
}

TEST_F(UtcZone, InfoConsistency) {
  // Zone-less Info dates are UTC, so UTC0 keeps the expected instants fixed.
  use("UTC0");
  const std::string extra =
      "<dc:title>" + alt(li("x-default", "T")) + "</dc:title>"
      "<dc:creator><rdf:Seq><rdf:li>Ann</rdf:li></rdf:Seq></dc:creator>"
      "<xmp:CreateDate>2024-01-02T02:04:05Z</xmp:CreateDate><xmp:ModifyDate>2024-01-02T02:04:05Z</xmp:ModifyDate>";
  PdfDocument document = good_pdfa("1", "B", extra);
  // CreationDate with +01'00' matches 02:04:05Z. ModDate without a zone is 03:04:05 UTC, an hour
  // away from xmp:ModifyDate, so only that rule fires. Trapped causes no failure here.
  document.info.values = {{"Title", "T"},
                          {"Author", "Ann"},
                          {"CreationDate", "D:20240102030405+01'00'"},
                          {"ModDate", "D:20240102030405"},
                          {"Trapped", "True"}};
  auto failures = run_pdfa_metadata_rules(document, ValidationProfile::PdfA1b);
  ASSERT_EQ(rule_ids(failures), std::vector<std::string>{"PDFA1B-INFO-MODDATE-001"});
  EXPECT_EQ(failures.entries()[0].message,
            "Info ModDate \"D:20240102030405\" is not equivalent to xmp:ModifyDate [\"2024-01-02T02:04:05Z\"]");
  // Info failures point at the Info dictionary, object 7.
  EXPECT_EQ(failures.entries()[0].object_id, (PdfObjectId{7, 0}));
  // Only for PDF/A-1.
  EXPECT_TRUE(run_pdfa_metadata_rules(good_pdfa("2", "B", extra), ValidationProfile::PdfA2b).is_empty());
  // A malformed date is reported by the value-type rule instead.
  PdfDocument malformed = good_pdfa("1", "B", "<xmp:ModifyDate>2024-1x</xmp:ModifyDate>");
  malformed.info.values = {{"ModDate", "D:20240102030405"}};
  const XmpSchemaSummary schemas = inspect_xmp_schemas(malformed, ValidationProfile::PdfA1b);
  // Only the value-type rule fires for the malformed date, and it needs the schema summary from
  // inspect_xmp_schemas.
  auto value_type = run_pdfa_metadata_rules(malformed, ValidationProfile::PdfA1b, schemas);
  ASSERT_EQ(rule_ids(value_type), std::vector<std::string>{"PDFA1B-XMP-PREDEFINED-VALUE-TYPE-001"});
  EXPECT_EQ(value_type.entries()[0].message,
            "XMP predefined-schema properties use incompatible value shapes: "
            "{http://ns.adobe.com/xap/1.0/}ModifyDate (date)");

  PdfDocument no_xmp = good_pdfa("1", "B");
  no_xmp.xmp.reset();
  // Without XMP, Title and Author each fail against empty values, but the partial CreationDate
  // fires no rule.
  no_xmp.info.values = {{"Title", "T\"x"}, {"Author", "A"}, {"CreationDate", "D:2024"}};
  auto missing = run_pdfa_metadata_rules(no_xmp, ValidationProfile::PdfA1b);
  EXPECT_EQ(rule_ids(missing), (std::vector<std::string>{"PDFA1B-ID-SCHEMA-001", "PDFA1B-INFO-TITLE-001",
                                                         "PDFA1B-INFO-AUTHOR-001"}));
  // The quote inside the Info title is escaped with a backslash in the message.
  EXPECT_EQ(find_rule(missing, "PDFA1B-INFO-TITLE-001")->message,
            "Info Title \"T\\\"x\" is not equivalent to dc:title['x-default'] []");
  EXPECT_EQ(find_rule(missing, "PDFA1B-INFO-AUTHOR-001")->message,
            "Info Author \"A\" does not equal the sole dc:creator entry None");
  // document is reused with new Info values: Author differs from dc:creator, and Keywords has no
  // pdf:Keywords to match.
  document.info.values = {{"Author", "Bob"}, {"Keywords", "k"}};
  auto author = run_pdfa_metadata_rules(document, ValidationProfile::PdfA1a);
  EXPECT_EQ(find_rule(author, "PDFA1B-INFO-AUTHOR-001")->message,
            "Info Author \"Bob\" does not equal the sole dc:creator entry Some([\"Ann\"])");
  EXPECT_EQ(find_rule(author, "PDFA1B-INFO-KEYWORDS-001")->message,
            "Info Keywords \"k\" is not equivalent to pdf:Keywords []");
}

TEST(MetadataRules, PdfUa) {
  PdfDocument document = document_with(desc("<pdfuaid:part>1</pdfuaid:part><dc:title>" +
                                            alt(li("x-default", "T")) + "</dc:title>"));
  // With all five catalog flags true, a part-1 declaration with an x-default title passes both
  // families.
  document.catalog_metadata = {true, true, true, true, true};
  EXPECT_TRUE(run_pdfua_metadata_rules(document).is_empty());

  PdfDocument none;
  ValidationFailures missing = run_pdfua_metadata_rules(none);
  // An empty document fails schema, part, structure and title, in this order.
  EXPECT_EQ(rule_ids(missing), (std::vector<std::string>{"PDFUA1-ID-SCHEMA-001", "PDFUA1-ID-PART-001",
                                                         "PDFUA1-METADATA-STRUCTURE-001", "PDFUA1-METADATA-TITLE-001"}));
  EXPECT_EQ(find_rule(missing, "PDFUA1-ID-PART-001")->message, "XMP has no pdfuaid:part declaration");

  PdfDocument wrong = document_with(
      desc("", " xmlns:ua='http://www.aiim.org/pdfua/ns/id/' ua:part='2' ua:amd='x' ua:corr='y'"));
  ValidationFailures prefixes = run_rules(wrong, ValidationProfile::PdfUa1, {"PDFUA1-ID-"});
  EXPECT_EQ(rule_ids(prefixes), (std::vector<std::string>{"PDFUA1-ID-PART-001", "PDFUA1-ID-PART-PREFIX-001",
                                                          "PDFUA1-ID-AMD-PREFIX-001", "PDFUA1-ID-CORR-PREFIX-001"}));
  EXPECT_EQ(prefixes.entries()[0].message, "XMP declares PDF/UA part values [\"2\"], expected exactly one value 1");
  EXPECT_EQ(prefixes.entries()[2].message,
            "the PDF/UA identification amd property uses a lexical prefix other than pdfuaid");
}

// variant returns a reference into variants, which stays valid only until the next push_back. Each
// statement therefore finishes its change before another variant is added.
TEST(MetadataRules, EachBrokenFactFailsItsRule) {
  // Each variant of a good PDF/A-2b packet breaks one fact.
  struct Variant {
    std::string name;
    PdfDocument document;
    std::vector<std::string> rules;
  };
  std::vector<Variant> variants;
  auto variant = [&](std::string name, std::vector<std::string> rules) -> PdfDocument& {
    variants.push_back({std::move(name), good_pdfa("2", "B"), std::move(rules)});
    return variants.back().document;
  };
  variant("good", {});
  variant("no catalog", {"PDFA1B-CATALOG-001"}).catalog_present = false;
  // A compressed packet is allowed from PDF/A-2 on.
  variant("filter", {}).catalog_metadata.has_filter = true;
  variant("subtype", {"PDFA1B-METADATA-STRUCTURE-001"}).catalog_metadata.subtype_is_xml = false;
  variant("encoding", {"PDFA1B-XMP-ENCODING-001"}).xmp->actual_encoding_is_utf8 = false;
  variant("two conformances", {"PDFA1B-ID-CONFORMANCE-001"}).xmp->pdfa_conformances = {"B", "B"};
  // Part "02" passes as part 2.
  variant("part 02", {}).xmp->pdfa_parts = {"02"};
  variant("corr prefix", {"PDFA1B-ID-CORR-PREFIX-001"}).xmp->identification_prefix_failed_tests = {7};
  // These variants need extra XMP, so they are built from good_pdfa directly. An undefined xmp
  // property fails two rules, and a non-numeric xmp:Rating fails the value-type rule.
  variants.push_back({"undefined property", good_pdfa("2", "B", "<xmp:Colour>red</xmp:Colour>"),
                      {"PDFA1B-XMP-PREDEFINED-PROPERTY-001", "PDFA1B-XMP-PROPERTY-DEFINITION-001"}});
  variants.push_back({"wrong value shape", good_pdfa("2", "B", "<xmp:Rating>high</xmp:Rating>"),
                      {"PDFA1B-XMP-PREDEFINED-VALUE-TYPE-001"}});
  for (const auto& [name, document, rules] : variants) {
    // Schemas are inspected per document, so the schema rules see that variant's packet.
    const XmpSchemaSummary schemas = inspect_xmp_schemas(document, ValidationProfile::PdfA2b);
    EXPECT_EQ(rule_ids(run_pdfa_metadata_rules(document, ValidationProfile::PdfA2b, schemas)), rules) << name;
  }
}

}  // namespace
}  // namespace lorvex
