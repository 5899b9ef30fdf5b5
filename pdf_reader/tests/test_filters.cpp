#include <gtest/gtest.h>
#include <zlib.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

#include "pdf_reader/filters.hpp"

namespace pdf_reader {
namespace {

constexpr uint64_t kNoCap = std::numeric_limits<uint64_t>::max();

std::string zlib_compress(const std::string& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                      static_cast<uLong>(data.size()), 9),
            Z_OK);
  out.resize(size);
  return out;
}

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

PdfObject name(const char* n) { return PdfObject::name(n); }

PdfDictionary dict(std::initializer_list<std::pair<const char*, PdfObject>> entries) {
  PdfDictionary d;
  for (auto& e : entries) d.set(e.first, e.second);
  return d;
}

// Resolver over a small map of numbered objects.
struct Store {
  std::map<uint32_t, PdfObject> objects;
  Resolver resolver() const {
    return [this](const PdfObject& o) -> const PdfObject* {
      const ObjectId* id = o.as_reference();
      if (!id) return &o;
      auto it = objects.find(id->object_number);
      return it == objects.end() ? nullptr : &it->second;
    };
  }
};

// LZW encoder for tests (clear code first, EOD last; never fills the table).
std::string lzw_encode(const std::string& data, bool early_change) {
  std::map<std::string, unsigned> table;
  for (unsigned i = 0; i < 256; ++i) table[std::string(1, static_cast<char>(i))] = i;
  unsigned next = 258, width = 9;
  std::string out;
  uint32_t acc = 0;
  unsigned nbits = 0;
  auto put = [&](unsigned code) {
    acc = (acc << width) | code;
    nbits += width;
    while (nbits >= 8) {
      out.push_back(static_cast<char>(acc >> (nbits - 8)));
      nbits -= 8;
      acc &= (1u << nbits) - 1;
    }
  };
  auto adjust = [&] {
    if (next + (early_change ? 1 : 0) > (1u << width) && width < 12) ++width;
  };
  put(256);
  std::string w;
  for (char c : data) {
    std::string wc = w + c;
    if (table.count(wc)) {
      w = wc;
      continue;
    }
    put(table[w]);
    table[wc] = next++;
    adjust();
    w = std::string(1, c);
  }
  if (!w.empty()) {
    put(table[w]);
    ++next;  // the decoder adds an entry for this code before reading EOD
    adjust();
  }
  put(257);
  if (nbits > 0) out.push_back(static_cast<char>(acc << (8 - nbits)));
  return out;
}

std::string varied_text(size_t n) {
  std::string s;
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245 + 12345;
    s.push_back(static_cast<char>('a' + (x >> 16) % 7));
  }
  return s;
}

TEST(Filters, FlateRoundTripAndChains) {
  std::string plain = varied_text(100000);
  auto r = decode_filters(zlib_compress(plain), dict({{"Filter", name("FlateDecode")}}), kNoCap, nullptr);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, plain);

  // [/AHx /Fl]: hexadecimal text of Flate data, abbreviations and a filter
  // array given through references.
  std::string z = zlib_compress("hello, world");
  std::string hex;
  for (unsigned char c : z) {
    const char* d = "0123456789ABCDEF";
    hex += d[c >> 4];
    hex += d[c & 15];
    hex += ' ';
  }
  hex += '>';
  Store store;
  store.objects[7] = PdfObject::name("Fl");
  store.objects[8] = PdfObject::array({name("AHx"), PdfObject::reference({7, 0})});
  auto chain = decode_filters(hex, dict({{"Filter", PdfObject::reference({8, 0})}}), kNoCap, store.resolver());
  ASSERT_TRUE(chain) << chain.error().text();
  EXPECT_EQ(*chain, "hello, world");

  // No /Filter, or a reference to a missing object: data unchanged.
  EXPECT_EQ(*decode_filters("raw", PdfDictionary(), kNoCap, nullptr), "raw");
  EXPECT_EQ(*decode_filters("raw", dict({{"Filter", PdfObject::reference({99, 0})}}), kNoCap, store.resolver()), "raw");
}

// The output buffer is sized from the share of input used so far; streams
// whose compressibility changes along the way must still decode exactly,
// with bounded spare room, and meet the cap exactly.
TEST(Filters, FlateOutputSizedFromItsInput) {
  const std::string text = varied_text(400000);
  const std::string zeros(2'000'000, '\0');
  struct Case {
    const char* what;
    std::string plain;
  };
  const std::vector<Case> cases = {
      {"uniform text", text},
      {"text then zeros", text + zeros},
      {"zeros then text", zeros + text},
      {"small", std::string("BT /F1 12 Tf (x) Tj ET")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string z = zlib_compress(c.plain);
    auto r = flate_decode(z, kNoCap);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, c.plain);
    EXPECT_LE(r->capacity(), r->size() + r->size() / 2 + 4096);
    EXPECT_TRUE(flate_decode(z, c.plain.size()));
    auto over = flate_decode(z, c.plain.size() - 1);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind, ErrorKind::DecodeOutputLimit);
  }
}

TEST(Filters, FlateTruncatedCorruptAndHeaderless) {
  std::string plain = varied_text(50000);
  std::string z = zlib_compress(plain);
  // Without the Adler-32 checksum: everything decodes.
  auto no_check = flate_decode(std::string_view(z).substr(0, z.size() - 4), kNoCap);
  ASSERT_TRUE(no_check);
  EXPECT_EQ(*no_check, plain);
  // With a wrong checksum: the data is intact and kept.
  std::string bad_check = z;
  bad_check.back() ^= 1;
  ASSERT_TRUE(flate_decode(bad_check, kNoCap));
  // Cut in half: a prefix of the data.
  auto half = flate_decode(std::string_view(z).substr(0, z.size() / 2), kNoCap);
  ASSERT_TRUE(half);
  EXPECT_GT(half->size(), 0u);
  EXPECT_LT(half->size(), plain.size());
  EXPECT_EQ(*half, plain.substr(0, half->size()));
  // Garbage: a decode error.
  auto garbage = flate_decode("this is not flate data", kNoCap);
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().kind, ErrorKind::Decode);
  // Bare deflate data without the zlib header.
  std::string raw = z.substr(2, z.size() - 6);
  auto bare = flate_decode(raw, kNoCap);
  ASSERT_TRUE(bare) << bare.error().text();
  EXPECT_EQ(*bare, plain);
}

TEST(Filters, OutputCapIsExactAndStopsBombs) {
  std::string zeros(10'000'000, '\0');
  std::string bomb = zlib_compress(zeros);
  auto r = decode_filters(bomb, dict({{"Filter", name("FlateDecode")}}), 1000, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::DecodeOutputLimit);
  EXPECT_EQ(r.error().text(), "decoded stream exceeds configured limit of 1000 bytes");

  // The limit is exceeded only when the output is strictly larger.
  std::string z = zlib_compress(std::string(500, 'x'));
  EXPECT_TRUE(flate_decode(z, 500));
  EXPECT_EQ(flate_decode(z, 499).error().kind, ErrorKind::DecodeOutputLimit);

  // With a PNG predictor the cap applies to the rows without their filter
  // bytes: 10 rows of 4 bytes fit a cap of 40.
  std::string rows;
  for (int i = 0; i < 10; ++i) rows += bytes({0, 1, 2, 3, 4});
  PdfDictionary parms = dict({{"Predictor", PdfObject::integer(10)}, {"Columns", PdfObject::integer(4)}});
  PdfDictionary png = dict({{"Filter", name("FlateDecode")}, {"DecodeParms", PdfObject::dictionary(parms)}});
  EXPECT_TRUE(decode_filters(zlib_compress(rows), png, 40, nullptr));
  EXPECT_EQ(decode_filters(zlib_compress(rows), png, 39, nullptr).error().text(),
            "decoded stream exceeds configured limit of 39 bytes");

  // Every decoder honours the cap.
  struct Case {
    const char* filter;
    std::string data;
  } cases[] = {
      {"ASCIIHexDecode", "41424344>"},
      {"ASCII85Decode", "zz~>"},
      {"RunLengthDecode", bytes({0x81, 'a'})},
      {"LZWDecode", lzw_encode("abcdefgh", true)},
  };
  for (const auto& c : cases) {
    auto capped = decode_filters(c.data, dict({{"Filter", name(c.filter)}}), 3, nullptr);
    ASSERT_FALSE(capped) << c.filter;
    EXPECT_EQ(capped.error().kind, ErrorKind::DecodeOutputLimit) << c.filter;
  }
  // A chain reports the caller's cap even when an inner stage stops it.
  auto chain = decode_filters(bomb, dict({{"Filter", PdfObject::array({name("FlateDecode"), name("RunLengthDecode")})}}),
                              10, nullptr);
  ASSERT_FALSE(chain);
  EXPECT_EQ(chain.error().text(), "decoded stream exceeds configured limit of 10 bytes");
}

TEST(Filters, SimpleFilterTable) {
  struct Case {
    const char* filter;
    std::string input;
    bool ok;
    std::string expected;
  } cases[] = {
      {"ASCIIHexDecode", "48 65\n6C6c6F>ignored", true, "Hello"},
      {"ASCIIHexDecode", "414", true, "A@"},  // odd final digit, no end marker
      {"ASCIIHexDecode", "41G2>", false, ""},
      {"ASCII85Decode", "87cURD]j7BEbo80~>", true, "Hello world!"},
      {"ASCII85Decode", "<~87cURD]j7BEbo80~>", true, "Hello world!"},
      {"ASCII85Decode", "z87cURDZ~>", true, std::string(4, '\0') + "Hello"},
      {"ASCII85Decode", "87cUR D]", true, "Hello"},  // partial group, no end marker
      {"ASCII85Decode", "87cURD]j7BEbo80a~>", false, ""},  // lone final character
      {"ASCII85Decode", "s8W-\"~>", false, ""},            // group above 2^32-1
      {"ASCII85Decode", "87c{U~>", false, ""},
      {"RunLengthDecode", bytes({2, 'a', 'b', 'c', 0xFE, 'x', 128, 'z'}), true, "abcxxx"},
      {"RunLengthDecode", bytes({5, 'a', 'b'}), true, "ab"},  // cut short
      {"AHx", "4142>", true, "AB"},
      {"A85", "5sb~>", true, "AB"},
      {"RL", bytes({0xFF, 'q'}), true, "qq"},
      {"Crypt", "as is", true, "as is"},
  };
  for (const auto& c : cases) {
    auto r = decode_filters(c.input, dict({{"Filter", name(c.filter)}}), kNoCap, nullptr);
    ASSERT_EQ(r.has_value(), c.ok) << c.filter << " " << c.input;
    if (c.ok)
      EXPECT_EQ(*r, c.expected) << c.filter << " " << c.input;
    else
      EXPECT_EQ(r.error().kind, ErrorKind::Decode) << c.filter << " " << c.input;
  }
}

TEST(Filters, UnsupportedAndInvalidFilterEntries) {
  for (const char* f : {"DCTDecode", "DCT", "JPXDecode", "CCITTFaxDecode", "CCF", "JBIG2Decode", "NoSuchFilter"}) {
    auto r = decode_filters("x", dict({{"Filter", name(f)}}), kNoCap, nullptr);
    ASSERT_FALSE(r) << f;
    EXPECT_EQ(r.error().kind, ErrorKind::UnsupportedFilter) << f;
    EXPECT_FALSE(r.error().text().empty());
  }
  EXPECT_EQ(decode_filters("x", dict({{"Filter", PdfObject::integer(3)}}), kNoCap, nullptr).error().kind,
            ErrorKind::Decode);
  EXPECT_EQ(decode_filters("x", dict({{"Filter", PdfObject::array({PdfObject::integer(1)})}}), kNoCap, nullptr)
                .error()
                .kind,
            ErrorKind::Decode);
  // Image data: the stages before the codec are undone, the codec is named.
  std::string jpx = "\xFF\x4F\xFF\x51 codestream";
  auto image = decode_filters_to_image_codec(
      zlib_compress(jpx), dict({{"Filter", PdfObject::array({name("FlateDecode"), name("JPXDecode")})}}), kNoCap,
      nullptr);
  ASSERT_TRUE(image) << image.error().text();
  EXPECT_EQ(image->data, jpx);
  EXPECT_EQ(image->codec, "JPXDecode");
  auto plain = decode_filters_to_image_codec("4142>", dict({{"Filter", name("AHx")}}), kNoCap, nullptr);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->data, "AB");
  EXPECT_EQ(plain->codec, "");
  EXPECT_EQ(decode_filters_to_image_codec("xy", dict({{"Filter", name("DCT")}}), 1, nullptr).error().kind,
            ErrorKind::DecodeOutputLimit);

  PdfArray many(40, name("Crypt"));
  EXPECT_EQ(decode_filters("x", dict({{"Filter", PdfObject::array(many)}}), kNoCap, nullptr).error().kind,
            ErrorKind::LimitExceeded);
}

TEST(Filters, PngPredictorRowFilters) {
  // Columns 2, one 8-bit component: rows with filters Up, Sub, Average, Paeth
  // and a short final row with None.
  std::string encoded = bytes({2, 1, 2, 1, 3, 4, 3, 10, 10, 4, 1, 1, 0, 5});
  PdfDictionary parms = dict({{"Predictor", PdfObject::integer(12)}, {"Columns", PdfObject::integer(2)}});
  auto r = decode_filters(zlib_compress(encoded),
                          dict({{"Filter", name("FlateDecode")}, {"DecodeParms", PdfObject::dictionary(parms)}}),
                          kNoCap, nullptr);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, bytes({1, 2, 3, 7, 11, 19, 12, 20, 5}));

  // Two components: "left" is one pixel (2 bytes) back.
  PredictorParams rgb{15, 2, 8, 2};
  EXPECT_EQ(*apply_predictor(bytes({1, 10, 20, 1, 2}), rgb, kNoCap), bytes({10, 20, 11, 22}));
  // An unknown row filter type is corrupt data.
  EXPECT_EQ(apply_predictor(bytes({7, 1, 2}), PredictorParams{10, 1, 8, 2}, kNoCap).error().kind, ErrorKind::Decode);
}

TEST(Filters, TiffPredictorAndParameterChecks) {
  struct Case {
    PredictorParams p;
    std::string in, out;
  } cases[] = {
      {{2, 2, 8, 2}, bytes({1, 2, 3, 4, 5, 6, 7, 8}), bytes({1, 2, 4, 6, 5, 6, 12, 14})},
      {{2, 1, 16, 2}, bytes({0x00, 0x01, 0xFF, 0xFF}), bytes({0x00, 0x01, 0x00, 0x00})},
      {{2, 1, 1, 8}, bytes({0x80, 0x80}), bytes({0xFF, 0xFF})},
      {{2, 1, 4, 4}, bytes({0x11, 0x11}), bytes({0x12, 0x34})},
      {{2, 1, 2, 4}, bytes({0x55}), bytes({0x6C})},  // 1,1,1,1 -> 1,2,3,0
  };
  for (const auto& c : cases) {
    auto r = apply_predictor(c.in, c.p, kNoCap);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, c.out) << c.p.bits_per_component;
  }
  struct Bad {
    PredictorParams p;
  } bad[] = {{{11, int64_t(1) << 40, 16, int64_t(1) << 40}}, {{12, 1, 3, 4}}, {{12, 0, 8, 4}}, {{12, 1, 8, -1}},
             {{5, 1, 8, 1}}};
  for (const auto& b : bad) EXPECT_EQ(apply_predictor("\x00\x01", b.p, kNoCap).error().kind, ErrorKind::Decode);
  // Huge columns with a little data: one short row, no huge allocation.
  auto wide = apply_predictor(bytes({1, 5, 5}), PredictorParams{11, 1, 8, int64_t(1) << 40}, kNoCap);
  ASSERT_TRUE(wide);
  EXPECT_EQ(*wide, bytes({5, 10}));
}

TEST(Filters, LzwEarlyChangeAndCodeWidths) {
  // The example of the LZW description: codes 256 45 258 258 65 259 66 257.
  auto example = lzw_decode(bytes({0x80, 0x0B, 0x60, 0x50, 0x22, 0x0C, 0x0C, 0x85, 0x01}), true, kNoCap);
  ASSERT_TRUE(example);
  EXPECT_EQ(*example, "-----A---B");

  // Long enough to pass the 9-, 10- and 11-bit boundaries.
  std::string plain = varied_text(6000);
  for (bool early : {true, false}) {
    PdfDictionary parms = dict({{"EarlyChange", PdfObject::integer(early ? 1 : 0)}});
    auto r = decode_filters(lzw_encode(plain, early),
                            dict({{"Filter", name("LZWDecode")}, {"DecodeParms", PdfObject::dictionary(parms)}}),
                            kNoCap, nullptr);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, plain) << early;
  }
  // A code beyond the table is corrupt.
  EXPECT_EQ(lzw_decode(bytes({0x80, 0x10, 0x65, 0x80}), true, kNoCap).error().kind, ErrorKind::Decode);
}

TEST(Filters, DecodeParmsArraysParallelToFilters) {
  // [/ASCIIHexDecode /FlateDecode] with [null <</Predictor 2 /Colors 1 /Columns 3>>].
  std::string z = zlib_compress(bytes({1, 1, 1}));
  std::string hex;
  for (unsigned char c : z) {
    char buf[3];
    snprintf(buf, sizeof buf, "%02x", c);
    hex += buf;
  }
  PdfDictionary parms = dict({{"Predictor", PdfObject::integer(2)}, {"Columns", PdfObject::integer(3)}});
  Store store;
  store.objects[3] = PdfObject::dictionary(parms);
  auto r = decode_filters(
      hex,
      dict({{"Filter", PdfObject::array({name("ASCIIHexDecode"), name("FlateDecode")})},
            {"DecodeParms", PdfObject::array({PdfObject::null(), PdfObject::reference({3, 0})})}}),
      kNoCap, store.resolver());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, bytes({1, 2, 3}));

  // Inline-image form: values passed directly.
  PdfObject f = name("AHx");
  EXPECT_EQ(*decode_filter_chain("4142", &f, nullptr, kNoCap, nullptr), "AB");
}

}  // namespace
}  // namespace pdf_reader
