/*
 * Builds PDF files in memory, with PdfBuilder or by hand, and loads them through
 * SourceDocument::load to check the object store, trailer, cross-reference sections, value facts,
 * stream decoding, decryption, limits and reconstruction. Most tests load the same bytes under
 * both strict and lenient LoadOptions. Strict loading must fail with a specific ErrorKind on
 * damaged input, while lenient loading may rebuild the store by scanning, after which
 * reconstructed() is true and no sections are listed. Several tests damage the startxref offset on
 * purpose to force that scan. Encrypted fixtures come from files under PDF_READER_TEST_DATA.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pdf_builder.hpp"
#include "pdf_reader/document.hpp"

using namespace pdf_reader;
using pdf_test::PdfBuilder;

namespace {

// Default options are the strict setting: a load call without options behaves like this, and
// lenient_options differs only in strict being false, so both keep the same default limits.
LoadOptions strict_options() { return LoadOptions{}; }
LoadOptions lenient_options() {
  LoadOptions o;
  o.strict = false;
  return o;
}

// Catalog 1, pages 2, a null object 3, an info dictionary 4 and a stream 5.
PdfBuilder basic_objects() {
  // The version() checks expect "1.4", which is read from this header line; the second line is a
  // comment made of high bytes.
  PdfBuilder b("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.object(3, "null");
  // Object 99 is never written, so /Missing is a dangling reference that resolve must turn into
  // nullptr rather than an error.
  b.object(4, "<< /Title (T) /Missing 99 0 R >>");
  // The builder writes /Length 5 for this data; BrokenInputs edits that exact text to make the
  // length lie.
  b.stream(5, "", "BT ET");
  return b;
}

std::string basic_file() {
  PdfBuilder b = basic_objects();
  // Writes a classic xref table with this trailer after the objects and returns the whole file.
  return b.table_section("/Root 1 0 R /Info 4 0 R");
}

TEST(Document, LoadsTableFile) {
  auto doc = SourceDocument::load(basic_file());
  ASSERT_TRUE(doc) << doc.error().text();
  EXPECT_EQ(doc->version(), "1.4");
  // Counts objects 1 to 5; the free head entry 0 of the table is not counted.
  EXPECT_EQ(doc->object_count(), 5u);
  EXPECT_EQ(*doc->trailer().get("Root"), PdfObject::reference({1, 0}));
  EXPECT_EQ(doc->get({1, 0})->as_dictionary()->type(), "Catalog");
  EXPECT_EQ(doc->get({5, 0})->as_stream()->data, "BT ET");
  EXPECT_FALSE(doc->encryption());
  EXPECT_FALSE(doc->encryption_dictionary());

  // A stored null is told apart from a missing object.
  ASSERT_NE(doc->get({3, 0}), nullptr);
  // get returns nullptr only for absent objects: a stored null still has a pointer, and a wrong
  // generation such as {1, 1} counts as absent.
  EXPECT_TRUE(doc->get({3, 0})->is_null());
  EXPECT_EQ(doc->get({99, 0}), nullptr);
  EXPECT_EQ(doc->get({1, 1}), nullptr);
  const PdfObject* missing = doc->get({4, 0})->as_dictionary()->get("Missing");
  EXPECT_EQ(doc->resolve(*missing), nullptr);
  PdfObject direct = PdfObject::integer(7);
  // resolve passes a direct object through by address, so callers can treat direct and indirect
  // values alike.
  EXPECT_EQ(doc->resolve(direct), &direct);

  std::vector<uint32_t> order;
  // Iteration walks the store in ascending object number.
  for (const auto& [id, obj] : *doc) order.push_back(id.object_number);
  EXPECT_EQ(order, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
}

TEST(Document, XrefStreamWithPredictorAndObjectStreams) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  // Objects 2, 3 and 4 exist only inside object stream 10, so they can only be found through
  // compressed entries of the xref stream.
  b.object_stream(10, {{2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"}, {3, "<< /Type /Page /Parent 2 0 R >>"},
                       {4, "(in a stream)"}});
  b.stream(5, "/Filter /FlateDecode", PdfBuilder::deflate("q Q"));
  // Writes the xref stream as object 11, here Flate-compressed with a PNG predictor, so loading
  // must undo both before it can read any entry.
  std::string file = b.stream_section(11, "/Root 1 0 R", /*flate_png=*/true);
  for (bool strict : {true, false}) {
    auto doc = SourceDocument::load(file, strict ? strict_options() : lenient_options());
    ASSERT_TRUE(doc) << doc.error().text();
    EXPECT_EQ(doc->object_count(), 7u);  // 1, 2, 3, 4, 5, 10, 11
    ASSERT_NE(doc->get({3, 0}), nullptr);
    EXPECT_EQ(doc->get({3, 0})->as_dictionary()->type(), "Page");
    EXPECT_EQ(*doc->get({4, 0}), PdfObject::string("in a stream", false));
    // When the only section is an xref stream, the trailer is that stream's dictionary.
    EXPECT_EQ(doc->trailer().type(), "XRef");
    auto decoded = doc->decode_stream(*doc->get({5, 0})->as_stream(), 100);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, "q Q");
    // A limit of 2 bytes is below the 3 bytes of "q Q", so decoding fails with DecodeOutputLimit.
    auto capped = doc->decode_stream(*doc->get({5, 0})->as_stream(), 2);
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error().kind, ErrorKind::DecodeOutputLimit);
  }
}

TEST(Document, IncrementalUpdatesAndHybridFiles) {
  // Section 1: objects 1-5. Section 2 (table, /Prev): object 4 replaced, 3 deleted.
  PdfBuilder b = basic_objects();
  // The returned bytes are dropped: the builder keeps everything it wrote, so the later
  // table_section returns the whole file, with a trailer carrying /Prev to this first section.
  b.table_section("/Root 1 0 R");
  b.object(4, "<< /Title (new) >>");
  b.raw("");
  std::string file = b.table_section("/Root 1 0 R /Info 4 0 R");
  // Mark object 3 free in the update by editing its second table: append a
  // third section instead, which is simpler to write correctly.
  auto doc = SourceDocument::load(file);
  ASSERT_TRUE(doc) << doc.error().text();
  EXPECT_EQ(*doc->get({4, 0})->as_dictionary()->get("Title"), PdfObject::string("new", false));
  // Object 4 is replaced, not added, so the count stays 5 and get returns the newest definition.
  EXPECT_EQ(doc->object_count(), 5u);
  EXPECT_TRUE(doc->trailer().contains("Prev"));

  // Hybrid: a table whose trailer names an /XRefStm listing object-stream members.
  PdfBuilder h;
  h.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  h.object_stream(3, {{2, "<< /Type /Pages /Kids [] /Count 0 >>"}});
  std::string hybrid = h.bytes();
  // The stream section for object 2 alone, then a table for 1 and 3 whose trailer points at it.
  size_t xrefstm = hybrid.size();
  std::string entry;
  // One entry of seven bytes, matching /W [1 4 2] and /Length 7: type 2 (held in an object
  // stream), stream number 3 in four bytes, then index 0 in two bytes.
  entry += char(2);
  entry += std::string("\0\0\0\3\0\0", 6);
  hybrid += "4 0 obj\n<< /Type /XRef /Size 5 /W [1 4 2] /Index [2 1] /Length 7 >>\nstream\n" + entry +
            "\nendstream\nendobj\n";
  size_t table = hybrid.size();
  char line[64];
  // Subsection "0 2" covers the free head and object 1; offsets are searched in the bytes built so
  // far and written as ten-digit fields.
  hybrid += "xref\n0 2\n0000000000 65535 f\r\n";
  snprintf(line, sizeof line, "%010zu 00000 n\r\n", hybrid.find("1 0 obj"));
  hybrid += line;
  // The table marks object 2 free, so only the stream section reached by /XRefStm can supply it;
  // objects 3 and 4 follow as in-use entries.
  hybrid += "2 1\n0000000000 00000 f\r\n3 2\n";
  snprintf(line, sizeof line, "%010zu 00000 n\r\n%010zu 00000 n\r\n", hybrid.find("3 0 obj"), xrefstm);
  hybrid += line;
  hybrid += "trailer\n<< /Size 5 /Root 1 0 R /XRefStm " + std::to_string(xrefstm) + " >>\nstartxref\n" +
            std::to_string(table) + "\n%%EOF\n";
  auto hdoc = SourceDocument::load(hybrid);
  ASSERT_TRUE(hdoc) << hdoc.error().text();
  ASSERT_NE(hdoc->get({2, 0}), nullptr);
  EXPECT_EQ(hdoc->get({2, 0})->as_dictionary()->type(), "Pages");
  // Table first, then the /XRefStm stream; the third flag is set only for a stream reached through
  // /XRefStm, unlike the stream section chained by /Prev in the next test.
  EXPECT_EQ(hdoc->xref_sections(), (std::vector<XrefSection>{{table, false, false}, {xrefstm, true, true}}));
}

TEST(Document, CrossReferenceSectionsNewestFirst) {
  PdfBuilder b = basic_objects();
  b.table_section();
  // last_xref is the offset of the section the builder wrote most recently.
  const uint64_t table = uint64_t(b.last_xref());
  b.object(4, "<< /Title (new) >>");
  // A middle update written as an xref stream, object 6, between two table sections.
  b.stream_section(6);
  const uint64_t stream = uint64_t(b.last_xref());
  b.object(4, "<< /Title (newer) >>");
  const std::string file = b.table_section();
  const uint64_t last = uint64_t(b.last_xref());
  for (bool strict : {true, false}) {
    auto doc = SourceDocument::load(file, strict ? strict_options() : lenient_options());
    ASSERT_TRUE(doc) << doc.error().text();
    // Sections are listed newest first, following startxref and then each /Prev.
    EXPECT_EQ(doc->xref_sections(),
              (std::vector<XrefSection>{{last, false, false}, {stream, true, false}, {table, false, false}}));
    EXPECT_FALSE(doc->reconstructed());
  }
  // A store rebuilt by scanning has no sections.
  auto rebuilt = SourceDocument::load("JUNK" + file, lenient_options());
  ASSERT_TRUE(rebuilt) << rebuilt.error().text();
  EXPECT_TRUE(rebuilt->reconstructed());
  EXPECT_TRUE(rebuilt->xref_sections().empty());
  EXPECT_EQ(rebuilt->get({4, 0})->as_dictionary()->get("Title")->as_string()->bytes, "newer");
}

// What the loaded values lost (clamped reals, overlong integers, malformed
// hexadecimal strings) is kept per value and summed up per object, for
// objects written directly and objects of object streams alike.
TEST(Document, ValueFactsOfDirectAndCompressedObjects) {
  using F = ValueFacts;
  // A decimal with 60 zeros before the 1 is too small for a float and becomes 0 with
  // kRealFlushedToZero.
  const std::string tiny = "0." + std::string(60, '0') + "1";
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog >>");
  // A value near 4e38 is beyond the float range, so it is clamped and flagged.
  b.object(2, "<< /W [1 400000000000000000000000000000000000000.0] >>");
  b.object(3, "<414>");
  // Members of object stream 10 must report facts just like direct objects; twenty nines overflow
  // a 64-bit integer.
  b.object_stream(10, {{4, "[<4G1>]"}, {5, "99999999999999999999"}, {6, "<< /Ok 1 /S <4142> >>"}, {7, tiny}});
  // The odd hex string sits in the stream dictionary, and the stream object still reports it.
  b.stream(8, "/X <123>", "data");
  b.object(9, "[(plain) <41> 2.5 -7]");
  std::string file = b.stream_section(11);
  const std::vector<std::pair<uint32_t, uint8_t>> expected = {
      {1, 0},
      {2, F::kClampedReal},
      {3, F::kOddHexDigits},
      {4, F::kNonHexDigit | F::kOddHexDigits},
      {5, F::kOverlongInteger},
      {6, 0},
      {7, F::kRealFlushedToZero},
      {8, F::kOddHexDigits},
      {9, 0},
      {10, 0},
      {11, 0},
  };
  std::string rebuilt = file;
  // Overwrites the first digit of the startxref offset with 1; the tests expect this to drive
  // loading into reconstruction, so facts are checked on both paths.
  rebuilt.replace(rebuilt.rfind("startxref\n") + 10, 1, "1");
  for (const std::string* bytes : {&file, &rebuilt}) {
    for (bool strict : {true, false}) {
      // Strict loading fails on the damaged offset, so only lenient loading runs for it.
      if (bytes == &rebuilt && strict) continue;
      auto doc = SourceDocument::load(*bytes, strict ? strict_options() : lenient_options());
      ASSERT_TRUE(doc) << doc.error().text();
      EXPECT_EQ(doc->reconstructed(), bytes == &rebuilt);
      for (const auto& [number, facts] : expected) {
        const PdfObject* o = doc->get({number, 0});
        ASSERT_NE(o, nullptr) << number;
        // An object's facts are the union of the facts of its values, as object 4 shows with two
        // flags from one string.
        EXPECT_EQ(o->facts(), F(facts)) << number;
      }
      // The value itself carries its own facts too.
      EXPECT_TRUE((*doc->get({4, 0})->as_array())[0].facts().non_hex_digit());
      // The expected bytes show G read as 0 and the odd last digit padded with 0: "4G" gives 0x40
      // and "1" gives 0x10.
      EXPECT_EQ(doc->get({4, 0})->as_array()->front().as_string()->bytes, "\x40\x10");
      EXPECT_TRUE(doc->get({2, 0})->as_dictionary()->get("W")->as_array()->back().facts().clamped_real());
      // Only the clamped element carries the flag; its sibling stays clear.
      EXPECT_FALSE(doc->get({2, 0})->as_dictionary()->get("W")->as_array()->front().facts().any());
    }
  }
}

TEST(Document, PrevLoopIsReadOnce) {
  PdfBuilder b = basic_objects();
  std::string file = b.table_section("/Root 1 0 R /Prev 0");
  // Point /Prev at this very section.
  size_t xref = file.find("xref\n");
  std::string self = "/Prev " + std::to_string(xref);
  file.replace(file.find("/Prev 0"), 7, self);
  file.replace(file.rfind("startxref\n") + 10, std::to_string(xref).size(), std::to_string(xref));
  auto doc = SourceDocument::load(file);
  ASSERT_TRUE(doc) << doc.error().text();
  // The loop is followed once: loading neither hangs nor fails, and all five objects are there.
  EXPECT_EQ(doc->object_count(), 5u);
}

// Broken inputs: the strict error kind, and whether lenient loading recovers.
TEST(Document, BrokenInputs) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<ErrorKind> strict_error;  // nullopt: strict loads
    bool lenient_loads;
  };
  const std::string good = basic_file();
  auto mutate = [&](auto fn) {
    std::string s = good;
    fn(s);
    return s;
  };
  const size_t obj2 = good.find("2 0 obj");
  char shifted[16];
  // Ten-digit offset of object 2 moved 3 bytes forward, next to the original, so a table entry can
  // be swapped.
  snprintf(shifted, sizeof shifted, "%010zu", obj2 + 3);
  char original[16];
  snprintf(original, sizeof original, "%010zu", obj2);
  std::vector<Case> cases = {
      {"entry offset 3 bytes off",
       mutate([&](std::string& s) { s.replace(s.find(original), 10, shifted); }), ErrorKind::InvalidIndirectObject, true},
      {"entry with the wrong generation",
       mutate([&](std::string& s) { s.replace(s.find(std::string(original) + " 00000"), 16, std::string(original) + " 00001"); }),
       ErrorKind::InvalidIndirectObject, true},
      {"startxref at garbage",
       mutate([&](std::string& s) { s.replace(s.rfind("startxref\n") + 10, 1, "1"); }), ErrorKind::InvalidIndirectObject,
       true},
      {"no startxref", mutate([&](std::string& s) { s.replace(s.rfind("startxref"), 9, "startxre_"); }),
       ErrorKind::InvalidIndirectObject, true},
      {"junk before the header", "JUNK" + good, ErrorKind::InvalidIndirectObject, true},
      {"truncated in the middle", good.substr(0, good.find("4 0 obj")), ErrorKind::InvalidIndirectObject, true},
      {"object body unparsable", mutate([&](std::string& s) { s.replace(s.find("/Kids []"), 8, "/Kids ]]"); }),
       ErrorKind::InvalidIndirectObject, true},
      {"no header", good.substr(good.find("1 0 obj")), ErrorKind::Syntax, true},
      {"lying stream length", mutate([&](std::string& s) { s.replace(s.find("/Length 5"), 9, "/Length 9"); }),
       std::nullopt, true},
      {"empty input", "", ErrorKind::Syntax, false},
      {"header only", "%PDF-1.7\n", ErrorKind::InvalidIndirectObject, false},
  };
  // Each case must either fail strictly with the listed kind and a non-empty text or load
  // strictly, and lenient loading must succeed exactly when lenient_loads is set.
  for (const auto& c : cases) {
    auto strict = SourceDocument::load(c.bytes, strict_options());
    if (c.strict_error) {
      ASSERT_FALSE(strict) << c.name;
      EXPECT_EQ(strict.error().kind, *c.strict_error) << c.name << ": " << strict.error().text();
      EXPECT_FALSE(strict.error().text().empty());
    } else {
      EXPECT_TRUE(strict) << c.name << ": " << strict.error().text();
    }
    auto lenient = SourceDocument::load(c.bytes, lenient_options());
    EXPECT_EQ(bool(lenient), c.lenient_loads) << c.name;
    // A recovered store must still hold the catalog and a /Root naming it, whether taken from the
    // trailer or found by scanning.
    if (lenient && c.lenient_loads) {
      ASSERT_NE(lenient->get({1, 0}), nullptr) << c.name;
      EXPECT_EQ(*lenient->trailer().get("Root"), PdfObject::reference({1, 0})) << c.name;
    }
  }
}

TEST(Document, LenientRecoversObjectsAndStreams) {
  std::string good = basic_file();
  auto doc = SourceDocument::load("JUNK" + good, lenient_options());
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->version(), "1.4");
  EXPECT_EQ(doc->object_count(), 5u);
  EXPECT_EQ(doc->get({5, 0})->as_stream()->data, "BT ET");
  EXPECT_EQ(doc->get({2, 0})->as_dictionary()->type(), "Pages");

  // Without any trailer, the catalog found in the store becomes /Root.
  std::string no_trailer = good.substr(0, good.find("xref\n"));
  auto doc2 = SourceDocument::load(no_trailer, lenient_options());
  ASSERT_TRUE(doc2);
  EXPECT_EQ(*doc2->trailer().get("Root"), PdfObject::reference({1, 0}));

  // A later definition of the same object wins; "n g obj" inside stream data is not an object.
  std::string twice = good.substr(0, good.find("xref\n")) + "4 0 obj << /Title (later) >> endobj\n" +
                      "6 0 obj << /Length 20 >> stream\n7 0 obj (fake) endobj\nendstream endobj\n";
  auto doc3 = SourceDocument::load(twice, lenient_options());
  ASSERT_TRUE(doc3);
  EXPECT_EQ(*doc3->get({4, 0})->as_dictionary()->get("Title"), PdfObject::string("later", false));
  EXPECT_EQ(doc3->get({7, 0}), nullptr);
}

TEST(Document, LoadingLimits) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog >>");
  b.object_stream(2, {{3, "1"}, {4, "2"}, {5, "3"}});
  // Six objects: 1, object stream 2 with members 3 to 5, and xref stream 6, so a maximum of 5
  // fails and 6 passes.
  std::string file = b.stream_section(6);
  for (bool strict : {true, false}) {
    LoadOptions o;
    o.strict = strict;
    o.max_object_count = 5;
    auto r = SourceDocument::load(file, o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::ObjectCountLimit) << r.error().text();
    o.max_object_count = 6;
    EXPECT_TRUE(SourceDocument::load(file, o));

    LoadOptions t;
    t.strict = strict;
    t.max_total_decoded_size = 20;  // the xref stream alone decodes to 35 bytes
    auto r2 = SourceDocument::load(file, t);
    ASSERT_FALSE(r2);
    EXPECT_EQ(r2.error().kind, ErrorKind::TotalDecodedLimit) << r2.error().text();

    LoadOptions d;
    d.strict = strict;
    // A 10-byte cap per stream is exceeded at least by the 35-byte xref stream.
    d.max_decoded_stream_size = 10;
    auto r3 = SourceDocument::load(file, d);
    ASSERT_FALSE(r3);
    EXPECT_EQ(r3.error().kind, ErrorKind::DecodeOutputLimit) << r3.error().text();
  }
}

TEST(Document, DecodeStreamResolvesIndirectFilter) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog >>");
  b.object(2, "[/ASCIIHexDecode]");
  // /Filter is a reference to an array, which decode_stream must resolve before applying the
  // filter.
  b.stream(3, "/Filter 2 0 R", "414243>");
  auto doc = SourceDocument::load(b.table_section());
  ASSERT_TRUE(doc);
  auto r = doc->decode_stream(*doc->get({3, 0})->as_stream(), 1000);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, "ABC");
}

}  // namespace

namespace {

std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(PDF_READER_TEST_DATA) + "/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Fixtures made by qpdf from one plain file: object 2 is the information
// dictionary, 3 the XMP stream, 6 the page content, 7 the encryption dictionary.
TEST(Document, SharedInputIsViewedNotCopied) {
  for (bool strict : {true, false}) {
    auto bytes = std::make_shared<const std::string>(strict ? basic_file() : "JUNK" + basic_file());
    // Bounds of the caller's buffer, used later to check that stream data points into it.
    const char* buffer = bytes->data();
    const size_t size = bytes->size();
    auto doc = SourceDocument::load(bytes, strict ? strict_options() : lenient_options());
    ASSERT_TRUE(doc) << strict;
    // After this reset the document is the only owner of the buffer.
    bytes.reset();  // the document keeps the buffer alive
    const StreamData& data = doc->get({5, 0})->as_stream()->data;
    EXPECT_EQ(data, "BT ET");
    // The stream data is a view inside the shared buffer, not a copy.
    EXPECT_GE(data.data(), buffer);
    EXPECT_LE(data.data() + data.size(), buffer + size);
    auto copied = SourceDocument::load(strict ? basic_file() : "JUNK" + basic_file(),
                                       strict ? strict_options() : lenient_options());
    ASSERT_TRUE(copied);
    // A load from a plain string gives equal objects, so viewing changes only where bytes live.
    EXPECT_EQ(doc->objects(), copied->objects());
  }
  // Decrypted streams hold their own plain bytes.
  auto encrypted = std::make_shared<const std::string>(read_fixture("encrypted-r4-rc4-128.pdf"));
  auto doc = SourceDocument::load(encrypted);
  ASSERT_TRUE(doc);
  // Decrypted content must still decode after the input buffer is released.
  encrypted.reset();
  auto content = doc->decode_stream(*doc->get({6, 0})->as_stream(), 1 << 20);
  ASSERT_TRUE(content);
  EXPECT_NE(content->find("Hello, encrypted world"), std::string::npos);
}

TEST(Document, DecryptsFilesWithAnEmptyUserPassword) {
  // Each fixture opens with the empty user password; on success /Encrypt leaves the trailer,
  // encryption_dictionary is empty, and strings and streams read as plain text.
  for (const char* name : {"encrypted-r2-rc4-40.pdf", "encrypted-r3-rc4-128.pdf", "encrypted-r4-rc4-128.pdf",
                           "encrypted-r4-aes128-clear-metadata.pdf", "encrypted-r5-aes256.pdf",
                           "encrypted-r6-aes256.pdf"}) {
    auto doc = SourceDocument::load(read_fixture(name));
    ASSERT_TRUE(doc) << name << ": " << doc.error().text();
    ASSERT_TRUE(doc->encryption()) << name;
    EXPECT_EQ(doc->encryption()->dictionary_id, (ObjectId{7, 0})) << name;
    EXPECT_FALSE(doc->trailer().contains("Encrypt")) << name;
    EXPECT_FALSE(doc->encryption_dictionary()) << name;
    EXPECT_EQ(doc->get({2, 0})->as_dictionary()->get("Title")->as_string()->bytes, "Secret title") << name;
    auto content = doc->decode_stream(*doc->get({6, 0})->as_stream(), 1 << 20);
    ASSERT_TRUE(content) << name;
    EXPECT_NE(content->find("Hello, encrypted world"), std::string::npos) << name;
    // Object 3's XMP stream must decode in every fixture, including the one whose metadata is
    // stored unencrypted.
    auto xmp = doc->decode_stream(*doc->get({3, 0})->as_stream(), 1 << 20);
    ASSERT_TRUE(xmp) << name;
    EXPECT_NE(xmp->find("xpacket"), std::string::npos) << name;
  }
}

TEST(Document, DecryptedStringsKeepTheirFacts) {
  // An update to an encrypted file adds object 8 with a malformed string.
  std::string file = read_fixture("encrypted-r2-rc4-40.pdf");
  const size_t sx = file.rfind("startxref");
  ASSERT_NE(sx, std::string::npos);
  // stoull skips the whitespace after startxref and reads the old offset for /Prev.
  const std::string prev = std::to_string(std::stoull(file.substr(sx + 9)));
  const size_t obj = file.size();
  // Object 8 is written in plain bytes, so the decryptor runs over them and the stored strings
  // differ from their parsed bytes.
  file += "8 0 obj\n<< /S <ABC> /T [<4G>] >>\nendobj\n";
  const size_t xref = file.size();
  char entry[32];
  snprintf(entry, sizeof entry, "%010zu 00000 n\r\n", obj);
  // The new trailer repeats /Encrypt and /ID so the update is read under the same encryption.
  file += std::string("xref\n8 1\n") + entry +
          "trailer\n<< /Size 9 /Root 1 0 R /Encrypt 7 0 R /Prev " + prev +
          " /ID [<00112233445566778899aabbccddeeff><e8ee705b6478009943247b7a321c1b96>] >>\nstartxref\n" +
          std::to_string(xref) + "\n%%EOF\n";
  auto doc = SourceDocument::load(file);
  ASSERT_TRUE(doc) << doc.error().text();
  ASSERT_TRUE(doc->encryption());
  const PdfObject* o = doc->get({8, 0});
  ASSERT_NE(o, nullptr);
  const PdfDictionary& d = *o->as_dictionary();
  // "<ABC>" parses to 0xAB 0xC0; the stored bytes must differ from that because decryption ran.
  EXPECT_NE(d.get("S")->as_string()->bytes, std::string_view("\xAB\xC0", 2));  // decrypted
  // Facts come from parsing and survive decryption.
  EXPECT_EQ(d.get("S")->facts(), ValueFacts(ValueFacts::kOddHexDigits));
  EXPECT_EQ(d.get("T")->facts(), ValueFacts(ValueFacts::kNonHexDigit));
  EXPECT_EQ(o->facts(), ValueFacts(ValueFacts::kOddHexDigits | ValueFacts::kNonHexDigit));
}

TEST(Document, UndecryptableFileLoadsWithEncryptKept) {
  auto doc = SourceDocument::load(read_fixture("encrypted-r4-user-password.pdf"));
  ASSERT_TRUE(doc) << doc.error().text();
  // A fixture that needs a user password still loads: encryption() is empty, /Encrypt stays in the
  // trailer and its dictionary can be reached.
  EXPECT_FALSE(doc->encryption());
  EXPECT_EQ(*doc->trailer().get("Encrypt"), PdfObject::reference({7, 0}));
  auto dict = doc->encryption_dictionary();
  ASSERT_TRUE(dict);
  EXPECT_TRUE((*dict)->contains("P"));
}

}  // namespace

namespace {

// Inputs built so that re-reading overlapping objects would take quadratic
// time; each must load (or fail) at once.
TEST(Document, HostileOverlapsStayLinear) {
  // With 60000 objects, rereading each overlap would cost on the order of n squared steps.
  const int n = 60000;
  // Headers nested inside one long string, listed by a table.
  std::string nested = "%PDF-1.7\n";
  std::vector<size_t> offsets;
  for (int k = 1; k <= n; ++k) {
    offsets.push_back(nested.size());
    // Each header opens a string that closes only at the end, so every object body contains all
    // later headers.
    nested += std::to_string(k) + " 0 obj (";
  }
  nested += std::string(n, ')') + "\nendobj\n";
  size_t xref = nested.size();
  nested += "xref\n0 " + std::to_string(n + 1) + "\n0000000000 65535 f\r\n";
  char line[32];
  for (size_t off : offsets) {
    snprintf(line, sizeof line, "%010zu 00000 n\r\n", off);
    nested += line;
  }
  nested += "trailer << /Size " + std::to_string(n + 1) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
            "\n%%EOF\n";
  auto strict = SourceDocument::load(nested, strict_options());
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().kind, ErrorKind::InvalidIndirectObject);
  (void)SourceDocument::load(nested, lenient_options());

  // An object stream whose entries all point at one long nested string
  // (copying it per entry would also take n times its size in memory).
  std::string header, data;
  // Pairs of object number and offset 0, so all n entries start at the same byte after /First.
  for (int k = 0; k < n; ++k) header += std::to_string(k + 2) + " 0 ";
  // 200000 opening and 200000 closing parentheses form one deeply nested string.
  data = header + std::string(200000, '(') + std::string(200000, ')');
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog >>");
  b.stream(n + 10, "/Type /ObjStm /N " + std::to_string(n) + " /First " + std::to_string(header.size()), data);
  std::string file = b.table_section();
  file.replace(file.rfind("startxref\n") + 10, 1, "1");  // reconstruct, which reads every object stream
  auto doc = SourceDocument::load(file, lenient_options());
  ASSERT_TRUE(doc);
  ASSERT_NE(doc->get({2, 0}), nullptr);
  EXPECT_TRUE(doc->get({2, 0})->is_string());
  EXPECT_EQ(doc->get({3, 0}), nullptr);  // a second entry at the same offset gets nothing
}

}  // namespace

namespace {

// Reconstruction reads every object stream: a stream that /Extends another
// wins over it, and objects written directly win over both.
TEST(Document, ReconstructionPrecedenceOfObjectStreams) {
  PdfBuilder b;
  // Object 5 is in both streams, 6 in both and also written directly, 7 only in the base stream.
  b.object(1, "<< /Type /Catalog >>");
  b.object_stream(20, {{5, "(base)"}, {6, "(base)"}, {7, "(base)"}});
  b.object_stream(21, {{5, "(extension)"}, {6, "(extension)"}}, "/Extends 20 0 R");
  b.object(6, "(direct)");
  std::string file = b.table_section();
  // Forces reconstruction, which reads every object stream.
  file.replace(file.rfind("startxref\n") + 10, 1, "1");
  auto doc = SourceDocument::load(file, lenient_options());
  ASSERT_TRUE(doc) << doc.error().text();
  EXPECT_EQ(doc->get({5, 0})->as_string()->bytes, "extension");
  EXPECT_EQ(doc->get({6, 0})->as_string()->bytes, "direct");
  EXPECT_EQ(doc->get({7, 0})->as_string()->bytes, "base");
}

}  // namespace
