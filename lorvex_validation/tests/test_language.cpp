/*
 * Checks the three language-tag predicates and the /Lang inspection of PDF dictionaries. The first
 * test runs all three predicates over one table, so their differences show row by row. The other
 * two build small documents with make_document and take object 1's dictionary. They then call
 * inspect_dictionary with one predicate. It returns a finding, holding a description built from
 * the context string and an optional object id, only when a /Lang string fails that predicate.
 */
#include <gtest/gtest.h>

#include <string>

#include "metadata/language.hpp"
#include "pdf_builder.hpp"

namespace lorvex {
namespace {

using testing::make_document;

TEST(LanguageTag, ThreeTestsOverOneTable) {
  struct Case {
    std::string tag;
    bool rfc1766, rfc3066, nonempty_rfc3066;
  };
  // The rows mark the limits: eight letters pass as one subtag and nine do not. "de-1996" and
  // "en-1" pass only RFC 3066, because a later subtag with digits is allowed there. Underscores,
  // empty subtags and bytes outside ASCII fail every test.
  const Case cases[] = {
      {"", true, true, false},
      {"en-GB", true, true, true},
      {"zz-QQ", true, true, true},
      {"x-klingon", true, true, true},
      {"de-1996", false, true, true},
      {"en-1", false, true, true},
      {"1en", false, false, false},  // digits never in the first subtag
      {"abcdefgh", true, true, true},
      {"abcdefghi", false, false, false},
      {"en_US", false, false, false},
      {"en-", false, false, false},
      {"-en", false, false, false},
      {"en--GB", false, false, false},
      {"en-US-", false, false, false},
      {"\xC3\xA9n", false, false, false},  // e with acute accent
      {"fr\x80", false, false, false},
  };
  for (const Case& c : cases) {
    // One loop covers every row, so the trace adds the tag to any failure report.
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(language::is_rfc1766_tag(c.tag), c.rfc1766);
    EXPECT_EQ(language::is_rfc3066_tag(c.tag), c.rfc3066);
    EXPECT_EQ(language::is_nonempty_rfc3066_tag(c.tag), c.nonempty_rfc3066);
  }
}

// Only string values are examined. Literal strings are read as they are, hex strings with a byte
// order mark are decoded as UTF-16BE, and references are followed. Names, null, missing objects
// and reference loops give no finding.
TEST(LanguageTag, DictionaryLangIsResolvedAndDecoded) {
  // Object 1 holds each /Lang value; 9 is an indirect string, 10 a loop.
  struct Case {
    std::string lang;
    bool finding;
  };
  const Case cases[] = {
      {"(de-1996)", true},
      {"(en-GB)", false},
      {"/en_US", false},                    // a name is not examined
      {"<FEFF00660072>", false},            // UTF-16BE "fr"
      {"<FEFF00E9>", true},                 // UTF-16BE e-acute
      {"9 0 R", true},                      // resolves to (en_US)
      {"10 0 R", false},                    // reference loop: ignored
      {"99 0 R", false},                    // missing object
      {"null", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    // Objects 9 and 10 exist in every document, but only the rows that refer to them reach them.
    // Object 10 refers to itself.
    SourceDocument doc = make_document({{1, "<< /Lang " + c.lang + " >>"}, {9, "(en_US)"}, {10, "10 0 R"}});
    const PdfDictionary* dict = doc.get(PdfObjectId{1, 0})->as_dictionary();
    ASSERT_NE(dict, nullptr);
    auto found =
        language::inspect_dictionary(doc, 8, *dict, PdfObjectId{1, 0}, "document catalog", language::is_rfc1766_tag);
    ASSERT_EQ(found.has_value(), c.finding);
    if (found) {
      // The wording names RFC 1766 and the context string. The last test shows the same wording
      // when the non-empty RFC 3066 predicate is passed.
      EXPECT_EQ(found->description, "document catalog /Lang is not an RFC 1766 language identifier");
      EXPECT_EQ(found->object_id, (PdfObjectId{1, 0}));
    }
  }
}

// An empty /Lang passes is_rfc1766_tag and is_rfc3066_tag, so only is_nonempty_rfc3066_tag reports
// it. With std::nullopt as the object id, the finding carries no id.
TEST(LanguageTag, EmptyStringFailsOnlyTheStrictTest) {
  SourceDocument doc = make_document({{1, "<< /Lang () >>"}});
  const PdfDictionary& dict = *doc.get(PdfObjectId{1, 0})->as_dictionary();
  EXPECT_FALSE(language::inspect_dictionary(doc, 8, dict, std::nullopt, "structure element", language::is_rfc1766_tag));
  EXPECT_FALSE(language::inspect_dictionary(doc, 8, dict, std::nullopt, "structure element", language::is_rfc3066_tag));
  auto strict =
      language::inspect_dictionary(doc, 8, dict, std::nullopt, "structure element", language::is_nonempty_rfc3066_tag);
  ASSERT_TRUE(strict);
  EXPECT_EQ(strict->description, "structure element /Lang is not an RFC 1766 language identifier");
  EXPECT_FALSE(strict->object_id);
}

}  // namespace
}  // namespace lorvex
