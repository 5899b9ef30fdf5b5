// libFuzzer target for stream decoding: the first input byte picks a filter
// (or chain) and its parameters, the rest is the encoded data. Also drives the
// predictors directly, decryption of truncated/misaligned ciphertext, and
// simple-font text decoding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pdf_reader/encodings.hpp"
#include "pdf_reader/filters.hpp"
#include "pdf_reader/security.hpp"

using namespace pdf_reader;

namespace {

// Output cap handed to every decoder in this target: 1 << 16 = 65536 bytes, the limit the traps
// below check results against.
constexpr uint64_t kCap = 1 << 16;

PdfObject name(const char* n) { return PdfObject::name(n); }

// Consumes up to four leading bytes of the caller's data (missing ones stay 0) and maps them onto
// a DecodeParms dictionary; the encoded data the caller decodes afterwards starts after them.
PdfObject predictor_dict(std::string_view& data) {
  // Four parameter bytes: predictor, colors, bits per component, columns.
  unsigned char p[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4 && !data.empty(); ++i) {
    p[i] = static_cast<unsigned char>(data[0]);
    data.remove_prefix(1);
  }
  // p[0] % 10 reaches all ten entries, e.g. byte 23 gives index 3, predictor 11.
  static const int64_t predictors[] = {1, 2, 10, 11, 12, 13, 14, 15, 3, -1};
  static const int64_t bpcs[] = {1, 2, 4, 8, 16, 3, 0, 32};
  // Column counts whose row sizes overflow 32 or 64 bits, or are negative.
  static const int64_t huge_columns[] = {int64_t{1} << 31, int64_t{1} << 32, int64_t{1} << 60,
                                         int64_t{1} << 62, INT64_MAX, -1};
  PdfDictionary d;
  d.set("Predictor", PdfObject::integer(predictors[p[0] % 10]));
  // Bytes below 250 give 1 to 5 colors (7 gives 7 % 5 + 1 = 3); bytes 250 to 255 give 1 << 50 up
  // to 1 << 55.
  d.set("Colors", PdfObject::integer(p[1] < 250 ? p[1] % 5 + 1 : (int64_t{1} << (p[1] - 200))));
  // p[2] % 8 reaches all eight entries, e.g. byte 13 gives index 5, 3 bits.
  d.set("BitsPerComponent", PdfObject::integer(bpcs[p[2] % 8]));
  // Bytes below 250 give 1 to 250 columns; bytes 250 to 255 index exactly the six entries of
  // huge_columns.
  d.set("Columns", PdfObject::integer(p[3] < 250 ? p[3] + 1 : huge_columns[p[3] - 250]));
  return PdfObject::dictionary(std::move(d));
}

// Handlers built once from fixed encryption dictionaries (empty user
// password; values of small qpdf-encrypted files).
std::string unhex(std::string_view h) {
  // Each pair of hex digits becomes one byte; a trailing odd digit is skipped.
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

const SecurityHandler* aes128_handler() {
  // Built once, on the first call, and kept for the whole run; null when creation fails, in which
  // case case 12 does nothing.
  static const SecurityHandler* h = [] {
    PdfDictionary cf, std_cf;
    std_cf.set("CFM", name("AESV2"));
    cf.set("StdCF", PdfObject::dictionary(std_cf));
    PdfDictionary e;
    e.set("Filter", name("Standard"));
    e.set("V", PdfObject::integer(4));
    e.set("R", PdfObject::integer(4));
    e.set("P", PdfObject::integer(-4));
    e.set("Length", PdfObject::integer(128));
    e.set("CF", PdfObject::dictionary(cf));
    e.set("StmF", name("StdCF"));
    e.set("StrF", name("StdCF"));
    e.set("EncryptMetadata", PdfObject::boolean(false));
    e.set("O", PdfObject::string(unhex("566fa873ee33c797cd3b904fdadf814afa34df9a38f6ed41b984e2c6da2aa6f5"), true));
    e.set("U", PdfObject::string(unhex("f0f7c87fb23817126b08c0e97fa3e2df0122456a91bae5134273a6db134c87c4"), true));
    auto r = SecurityHandler::create(e, unhex("00112233445566778899aabbccddeeff"), nullptr);
    // The heap copy keeps the static pointer valid for every later input.
    return r ? new SecurityHandler(*r) : nullptr;
  }();
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0) return 0;
  unsigned selector = bytes[0];
  std::string_view data(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  PdfDictionary dict;
  // The low four bits of the first byte pick one of 16 paths; bit 0x10 also picks the base
  // encoding in case 13 and the unfiltered image path in the default case.
  switch (selector % 16) {
    case 0: dict.set("Filter", name("FlateDecode")); break;
    case 1: dict.set("Filter", name("LZWDecode")); break;
    case 2: {
      PdfDictionary p;
      p.set("EarlyChange", PdfObject::integer(0));
      dict.set("Filter", name("LZW"));
      dict.set("DecodeParms", PdfObject::dictionary(p));
      break;
    }
    case 3: dict.set("Filter", name("ASCIIHexDecode")); break;
    case 4: dict.set("Filter", name("ASCII85Decode")); break;
    case 5: dict.set("Filter", name("RunLengthDecode")); break;
    case 6:
      // predictor_dict eats up to four bytes, so what reaches decode_filters is the rest.
      dict.set("DecodeParms", predictor_dict(data));
      dict.set("Filter", name("FlateDecode"));
      break;
    case 7:
      dict.set("DecodeParms", predictor_dict(data));
      dict.set("Filter", name("LZWDecode"));
      break;
    // Abbreviated filter names in chains, undone in array order.
    case 8: dict.set("Filter", PdfObject::array({name("AHx"), name("Fl")})); break;
    case 9: dict.set("Filter", PdfObject::array({name("A85"), name("LZW"), name("RL")})); break;
    case 10: dict.set("Filter", PdfObject::array({name("RL"), name("Fl"), name("AHx")})); break;
    case 11: {
      // Predictors over raw data.
      PdfObject p = predictor_dict(data);
      const PdfDictionary* d = p.as_dictionary();
      PredictorParams params;
      // Each dereference holds because predictor_dict always sets these four keys as integers.
      params.predictor = *d->get("Predictor")->as_integer();
      params.colors = *d->get("Colors")->as_integer();
      params.bits_per_component = *d->get("BitsPerComponent")->as_integer();
      params.columns = *d->get("Columns")->as_integer();
      (void)apply_predictor(data, params, kCap);
      return 0;
    }
    case 12: {
      // The same bytes go through both string and stream decryption; the stream dictionary is
      // empty on this path.
      if (const SecurityHandler* h = aes128_handler()) {
        (void)h->decrypt_string(data, {static_cast<uint32_t>(selector), 0});
        (void)h->decrypt_stream(data, {7, 0}, dict);
      }
      return 0;
    }
    case 13: {
      // Simple-font text through a Differences array built from the data.
      PdfArray diffs;
      // First half becomes glyph names, second half the codes to decode; 9 data bytes split at 4.
      size_t split = data.size() / 2;
      std::string_view names = data.substr(0, split);
      // The first code is selector minus 100; selectors with low bits 13 run 13 to 253, so from
      // -87 to 153.
      diffs.push_back(PdfObject::integer(static_cast<int64_t>(selector) - 100));
      size_t start = 0;
      // Cuts on every space and at the end, so adjacent spaces give empty names: "a  b" yields a,
      // an empty name, b.
      for (size_t i = 0; i <= names.size(); ++i)
        if (i == names.size() || names[i] == ' ') {
          diffs.push_back(PdfObject::name(std::string(names.substr(start, i - start))));
          start = i + 1;
        }
      PdfDictionary enc;
      enc.set("BaseEncoding", name(selector & 0x10 ? "MacRomanEncoding" : "MacExpertEncoding"));
      enc.set("Differences", PdfObject::array(std::move(diffs)));
      PdfDictionary font;
      font.set("Encoding", PdfObject::dictionary(std::move(enc)));
      auto text = decode_simple_font_text(font, data.substr(split), nullptr);
      if (text) (void)utf32_to_utf8(*text);
      return 0;
    }
    // A Crypt stage ahead of Flate.
    case 14: dict.set("Filter", PdfObject::array({name("Crypt"), name("Fl")})); break;
    default: {
      // Image data up to its codec; with the 0x10 bit, no filter at all.
      if (!(selector & 0x10)) dict.set("Filter", PdfObject::array({name("AHx"), name("Fl"), name("JPXDecode")}));
      // Undoes the stages in front of the image codec; with bit 0x10 the dictionary has no Filter.
      auto r = decode_filters_to_image_codec(data, dict, kCap, nullptr);
      // Any result over kCap aborts, so libFuzzer keeps the input that produced it.
      if (r && r->data.size() > kCap) __builtin_trap();
      return 0;
    }
  }
  // Only cases that break out of the switch get here, with the Filter (and DecodeParms) set above.
  auto r = decode_filters(data, dict, kCap, nullptr);
  if (r && r->size() > kCap) __builtin_trap();
  return 0;
}
