/*
 * Checks the encoding helpers: the four predefined single-byte tables, mapping glyph names to
 * Unicode, and decoding simple font text through a font's /Encoding, whether a name or a
 * dictionary with /BaseEncoding and /Differences. Indirect values reach the decoder through a
 * Resolver, here a lambda over a small map.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "pdf_reader/encodings.hpp"

namespace pdf_reader {
namespace {

// A minimal Type1 font dictionary holding only the given /Encoding.
PdfDictionary font_with(PdfObject encoding) {
  PdfDictionary font;
  font.set("Type", PdfObject::name("Font"));
  font.set("Subtype", PdfObject::name("Type1"));
  font.set("Encoding", std::move(encoding));
  return font;
}

TEST(Encodings, PredefinedTables) {
  using E = PredefinedEncoding;
  struct Case {
    E encoding;
    int code;
    const char* glyph;  // nullptr: no entry
    char32_t unicode;   // 0: nothing
  } cases[] = {
      {E::Standard, 0x41, "A", U'A'},
      {E::Standard, 0x27, "quoteright", U'\u2019'},
      {E::Standard, 0x60, "quoteleft", U'\u2018'},
      {E::Standard, 0xA4, "fraction", U'\u2044'},
      {E::Standard, 0xE1, "AE", U'\u00C6'},
      {E::Standard, 0x80, nullptr, 0},
      {E::Standard, 0x7F, nullptr, 0},
      {E::Standard, 0x0A, nullptr, 0},
      {E::WinAnsi, 0x27, "quotesingle", U'\''},
      {E::WinAnsi, 0x80, "Euro", U'\u20AC'},
      {E::WinAnsi, 0x7F, "bullet", U'\u2022'},
      {E::WinAnsi, 0x81, "bullet", U'\u2022'},
      {E::WinAnsi, 0x8D, "bullet", U'\u2022'},
      {E::WinAnsi, 0x8F, "bullet", U'\u2022'},
      {E::WinAnsi, 0x90, "bullet", U'\u2022'},
      {E::WinAnsi, 0x9D, "bullet", U'\u2022'},
      {E::WinAnsi, 0xA0, "space", U' '},
      {E::WinAnsi, 0xAD, "hyphen", U'-'},
      {E::WinAnsi, 0x8A, "Scaron", U'\u0160'},
      {E::WinAnsi, 0xE9, "eacute", U'\u00E9'},
      {E::WinAnsi, 0xFF, "ydieresis", U'\u00FF'},
      {E::WinAnsi, 0x1F, nullptr, 0},
      {E::MacRoman, 0x80, "Adieresis", U'\u00C4'},
      {E::MacRoman, 0xCA, "space", U' '},
      {E::MacRoman, 0xDB, "currency", U'\u00A4'},
      {E::MacRoman, 0xAD, nullptr, 0},  // notequal in the Mac OS character set, not here
      {E::MacRoman, 0xF0, nullptr, 0},
      {E::MacRoman, 0xF5, "dotlessi", U'\u0131'},
      {E::MacRoman, 0x60, "grave", U'`'},
      {E::MacExpert, 0x21, "exclamsmall", U'\uF721'},
      {E::MacExpert, 0x56, "ff", U'\uFB00'},
      {E::MacExpert, 0x3C, nullptr, 0},
      {E::MacExpert, 0x20, "space", U' '},
  };
  // Indexed by the enum's integer value, so this order must follow PredefinedEncoding.
  const char* names[] = {"StandardEncoding", "MacRomanEncoding", "WinAnsiEncoding", "MacExpertEncoding"};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.encoding)) + " code " + std::to_string(c.code));
    const char* g = predefined_glyph_name(c.encoding, static_cast<uint8_t>(c.code));
    if (!c.glyph) {
      EXPECT_EQ(g, nullptr);
    } else {
      ASSERT_NE(g, nullptr);
      EXPECT_STREQ(g, c.glyph);
    }
    // The same through a font dictionary naming the encoding (StandardEncoding
    // also as the default of a font without /Encoding).
    PdfDictionary font = font_with(PdfObject::name(names[static_cast<int>(c.encoding)]));
    // A code without a glyph decodes to empty text, not to an error; no resolver is needed because
    // the encoding is a direct name.
    auto text = decode_simple_font_text(font, std::string(1, static_cast<char>(c.code)), nullptr);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.unicode ? std::u32string(1, c.unicode) : std::u32string());
  }
  // No table holds .notdef, and nothing below 0x20.
  for (auto e : {E::Standard, E::MacRoman, E::WinAnsi, E::MacExpert})
    for (int code = 0; code < 256; ++code) {
      const char* g = predefined_glyph_name(e, static_cast<uint8_t>(code));
      if (code < 0x20) {
        EXPECT_EQ(g, nullptr);
      }
      if (g) {
        EXPECT_STRNE(g, ".notdef");
      }
    }
  EXPECT_EQ(predefined_encoding_from_name("WinAnsiEncoding"), E::WinAnsi);
  EXPECT_EQ(predefined_encoding_from_name("Identity-H"), std::nullopt);
}

TEST(Encodings, GlyphNamesToUnicode) {
  struct Case {
    const char* name;
    std::u32string expected;
  } cases[] = {
      {"A", U"A"},
      {"Euro", U"\u20AC"},
      {"dalethatafpatah", U"\u05D3\u05B2"},  // several code points in the list
      {"uni20AC", U"\u20AC"},
      {"uni00410042", U"AB"},
      {"uni20ac", U""},       // lower-case digits are not the uni form
      {"uniD800", U""},       // surrogate
      {"uni004", U""},        // not groups of four
      {"u1F600", U"\U0001F600"},
      {"u0041", U"A"},
      {"u110000", U""},
      {"uDFFF", U""},
      {"f_f_i", U"ffi"},
      {"A.swash", U"A"},
      {"Lcommaaccent_uni20AC.alt", U"\u013B\u20AC"},
      {".notdef", U""},
      {"g123", U""},
      {"", U""},
  };
  for (const auto& c : cases) EXPECT_EQ(glyph_name_to_unicode(c.name), c.expected) << c.name;
}

TEST(Encodings, DifferencesAndBaseEncodings) {
  std::map<uint32_t, PdfObject> store;
  store[9] = PdfObject::name("Euro");
  // References are looked up by object number alone, with the generation ignored; an unknown
  // number gives nullptr and a direct object returns itself.
  Resolver resolve = [&](const PdfObject& o) -> const PdfObject* {
    const ObjectId* id = o.as_reference();
    if (!id) return &o;
    auto it = store.find(id->object_number);
    return it == store.end() ? nullptr : &it->second;
  };
  PdfDictionary enc;
  enc.set("BaseEncoding", PdfObject::name("WinAnsiEncoding"));
  // An integer sets the current code and each name fills it and moves to the next code; a name
  // before any integer, a name past 255 and a negative start are dropped, and a reference is
  // resolved to its name.
  enc.set("Differences", PdfObject::array({
                             PdfObject::name("ignored"),  // before any code
                             PdfObject::integer(65), PdfObject::name("B"), PdfObject::reference({9, 0}),
                             PdfObject::null(), PdfObject::name("uni263A"),  // null does not advance
                             PdfObject::integer(255), PdfObject::name("Z"), PdfObject::name("past255"),
                             PdfObject::integer(-3), PdfObject::name("neg"),
                             PdfObject::integer(0x80), PdfObject::name("nosuchglyph"),
                         }));
  store[10] = PdfObject::dictionary(enc);
  PdfDictionary font = font_with(PdfObject::reference({10, 0}));
  // Trace: A becomes B, B becomes Euro from object 9, C becomes uni263A, D keeps WinAnsi, 0xFF
  // becomes Z, 0x80 names no known glyph, 0xE9 keeps WinAnsi.
  auto text = decode_simple_font_text(font, "ABCD\xFF\x80\xE9", resolve);
  ASSERT_TRUE(text) << text.error().text();
  // A->B, B->Euro, C->uni263A, D from WinAnsi, 0xFF->Z, 0x80 has an unknown
  // glyph (nothing), 0xE9 from WinAnsi.
  EXPECT_EQ(*text, U"B\u20AC\u263ADZ\u00E9");
  EXPECT_EQ(utf32_to_utf8(*text), "B\xE2\x82\xAC\xE2\x98\xBA" "DZ\xC3\xA9");

  auto encoding = simple_font_encoding(font, resolve);
  ASSERT_TRUE(encoding);
  // glyph_name keeps a name even when it maps to no Unicode.
  EXPECT_EQ(encoding->glyph_name(0x80), "nosuchglyph");
  EXPECT_EQ(encoding->glyph_name(0x41), "B");

  // A dictionary without /BaseEncoding starts from StandardEncoding.
  PdfDictionary only_diffs;
  only_diffs.set("Differences", PdfObject::array({PdfObject::integer(0x20), PdfObject::name("A")}));
  // 0x20 is remapped to A, while 0x27 stays StandardEncoding's quoteright, U+2019.
  EXPECT_EQ(*decode_simple_font_text(font_with(PdfObject::dictionary(only_diffs)), " '", nullptr), U"A\u2019");
  // No /Encoding: StandardEncoding.
  PdfDictionary bare;
  // Even without /Type, a font with no /Encoding uses StandardEncoding, where 0x60 is quoteleft.
  EXPECT_EQ(*decode_simple_font_text(bare, "`a", nullptr), U"\u2018a");

  // Unknown encoding names and kinds are errors.
  for (PdfObject bad : {PdfObject::name("Identity-H"), PdfObject::integer(3)}) {
    auto r = decode_simple_font_text(font_with(bad), "A", nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::Decode);
  }
  PdfDictionary bad_base;
  // SymbolEncoding is not one of the four predefined tables, so it is rejected as a base.
  bad_base.set("BaseEncoding", PdfObject::name("SymbolEncoding"));
  EXPECT_FALSE(decode_simple_font_text(font_with(PdfObject::dictionary(bad_base)), "A", nullptr));
}

}  // namespace
}  // namespace pdf_reader
