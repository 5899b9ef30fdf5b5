#include "pdf_reader/filters.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

#include "pdf_reader/lexer.hpp"

namespace pdf_reader {
namespace {

constexpr size_t kMaxFilterStages = 32;

Unexpected<Error> decode_error(std::string text) { return make_error(ErrorKind::Decode, std::move(text)); }

// Output buffer that refuses to hold more than `cap` bytes. It grows
// geometrically into exactly sized allocations that never exceed the cap, and
// decoders may write into its free space directly.
class CappedOutput {
 public:
  explicit CappedOutput(uint64_t cap) : cap_(cap) {
    uint64_t max = buf_.max_size() / 2;
    limit_ = cap < max ? static_cast<size_t>(cap) : static_cast<size_t>(max);
  }

  // False when the bytes would take the output past the cap.
  bool append(const char* data, size_t n) {
    if (n > buf_.size() - used_ && !grow(n)) return false;
    if (n) std::memcpy(buf_.data() + used_, data, n);
    used_ += n;
    return true;
  }
  bool push(char c) {
    if (used_ == buf_.size() && !grow(1)) return false;
    buf_[used_++] = c;
    return true;
  }
  bool fill(size_t n, char c) {
    if (n > buf_.size() - used_ && !grow(n)) return false;
    std::memset(buf_.data() + used_, c, n);
    used_ += n;
    return true;
  }
  // Free space to write into (at least one byte), or nullptr at the cap.
  // `expected` is the caller's estimate of the whole output (0: none); a
  // full buffer then grows to about that size instead of doubling.
  char* space(size_t& n, size_t expected = 0) {
    if (used_ == buf_.size() && !grow(1, expected)) return nullptr;
    n = buf_.size() - used_;
    return buf_.data() + used_;
  }
  void commit(size_t n) { used_ += n; }
  // Starts with room for about `n` bytes (a guess from the input size; the
  // cap still bounds it).
  void expect(size_t n) {
    if (buf_.empty() && n > 0) grow(std::min(n, limit_));
  }
  size_t size() const { return used_; }
  std::string take() {
    buf_.resize(used_);
    if (buf_.capacity() - used_ > used_ / 2 + 4096) buf_.shrink_to_fit();
    return std::move(buf_);
  }
  Unexpected<Error> limit_error() const { return make_error(ErrorKind::DecodeOutputLimit, decode_limit_message(cap_)); }

 private:
  bool grow(size_t n, size_t expected = 0) {
    if (n > limit_ - used_) return false;
    size_t step = buf_.size() * 2;
    if (expected > 0) {
      // The estimate with a tenth more room, since every later growth holds
      // the old and the new buffer at once; but at least a quarter more than
      // now (so that a low estimate still grows geometrically) and at most
      // eight times what the data has already filled (so that a wild
      // estimate, from a start that compresses far better than the rest,
      // costs a small multiple of real output).
      const size_t room = buf_.size() + buf_.size() / 4;
      const size_t most = buf_.size() > SIZE_MAX / 8 ? SIZE_MAX : buf_.size() * 8;
      step = std::clamp(expected + expected / 10 + 4096, room, std::max(room, most));
    }
    size_t target = std::min(std::max({used_ + n, step, size_t{4096}}), limit_);
    std::string fresh;
    fresh.reserve(target);  // an empty string allocates exactly what it is asked for
    fresh.append(buf_.data(), used_);
    fresh.resize(target);
    buf_.swap(fresh);
    return true;
  }

  uint64_t cap_;
  size_t limit_;
  size_t used_ = 0;
  std::string buf_;  // its size is the allocated room; `used_` bytes are output
};

// ---- Flate -------------------------------------------------------------

// Inflates with the given window bits. `header_error` is set when zlib
// rejected the stream header before producing anything.
ReaderResult<std::string> inflate_with(std::string_view encoded, uint64_t cap, int window_bits, bool& header_error) {
  header_error = false;
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  if (inflateInit2(&zs, window_bits) != Z_OK) return decode_error("could not initialise the Flate decoder");
  // A wrong Adler-32 checksum comes after all data was produced; such
  // streams are common and their content is intact, so the checksum is
  // neither computed nor checked.
  inflateValidate(&zs, 0);
  CappedOutput out(cap);
  // Content streams typically inflate three to five times. A large stream
  // starts small and then grows to the size its first part predicts, so
  // that a wrong first guess never holds twice the output.
  out.expect(std::clamp<size_t>(encoded.size() / 2 * 8, 1024, size_t{64} << 10));
  // zlib counts input in uInt; feed very large inputs piecewise.
  const unsigned char* next = reinterpret_cast<const unsigned char*>(encoded.data());
  size_t remaining = encoded.size();
  std::string error_text;
  bool limit = false;
  for (;;) {
    if (zs.avail_in == 0 && remaining > 0) {
      uInt piece = static_cast<uInt>(std::min<size_t>(remaining, 1u << 30));
      zs.next_in = const_cast<unsigned char*>(next);
      zs.avail_in = piece;
      next += piece;
      remaining -= piece;
    }
    // Output so far scaled by the share of input used: the size the whole
    // stream will likely reach.
    const size_t consumed = encoded.size() - remaining - zs.avail_in;
    const size_t expected =
        consumed > 0
            ? static_cast<size_t>(std::min(static_cast<double>(out.size()) / consumed * encoded.size(), 1e18))
            : 0;
    size_t room = 0;
    char* dst = out.space(room, expected);
    unsigned char probe;
    if (dst) {
      zs.next_out = reinterpret_cast<unsigned char*>(dst);
      zs.avail_out = static_cast<uInt>(std::min<size_t>(room, 1u << 30));
    } else {
      // At the cap: any further byte is one too many.
      zs.next_out = &probe;
      zs.avail_out = 1;
    }
    uInt before = zs.avail_out;
    int rc = inflate(&zs, Z_NO_FLUSH);
    size_t produced = before - zs.avail_out;
    if (!dst && produced > 0) {
      limit = true;
      break;
    }
    if (dst) out.commit(produced);
    if (rc == Z_STREAM_END) break;
    if (rc == Z_OK) continue;
    if (rc == Z_BUF_ERROR) {
      // No progress possible: the input is used up before the end of the
      // stream. Keep what was decoded.
      if (zs.avail_in == 0 && remaining > 0) continue;
      break;
    }
    if (rc == Z_DATA_ERROR) {
      std::string msg = zs.msg ? zs.msg : "invalid data";
      if (zs.total_out == 0 && (msg == "incorrect header check" || msg == "unknown compression method" ||
                                msg == "invalid window size"))
        header_error = true;
      error_text = "corrupt Flate stream: " + msg;
      break;
    }
    error_text = rc == Z_MEM_ERROR ? "out of memory in the Flate decoder" : "corrupt Flate stream";
    break;
  }
  inflateEnd(&zs);
  if (limit) return out.limit_error();
  if (!error_text.empty()) return decode_error(std::move(error_text));
  return out.take();
}

// ---- PNG / TIFF predictors ----------------------------------------------

ReaderResult<std::string> undo_png(std::string_view data, uint64_t row_bytes, uint64_t bpp, uint64_t cap) {
  // A row longer than the data means the data holds part of one row: never
  // allocate more than the data can fill.
  size_t row = static_cast<size_t>(std::min<uint64_t>(row_bytes, data.size()));
  std::vector<unsigned char> prev(row, 0), cur(row, 0);
  CappedOutput out(cap);
  size_t pos = 0;
  while (pos < data.size()) {
    unsigned filter = static_cast<unsigned char>(data[pos++]);
    size_t n = std::min(row, data.size() - pos);
    const unsigned char* in = reinterpret_cast<const unsigned char*>(data.data()) + pos;
    pos += n;
    for (size_t i = 0; i < n; ++i) {
      unsigned left = i >= bpp ? cur[i - bpp] : 0;
      unsigned up = prev[i];
      unsigned up_left = i >= bpp ? prev[i - bpp] : 0;
      unsigned pred;
      switch (filter) {
        case 0: pred = 0; break;
        case 1: pred = left; break;
        case 2: pred = up; break;
        case 3: pred = (left + up) / 2; break;
        case 4: {
          int p = static_cast<int>(left) + static_cast<int>(up) - static_cast<int>(up_left);
          int pa = std::abs(p - static_cast<int>(left));
          int pb = std::abs(p - static_cast<int>(up));
          int pc = std::abs(p - static_cast<int>(up_left));
          pred = (pa <= pb && pa <= pc) ? left : (pb <= pc ? up : up_left);
          break;
        }
        default:
          return decode_error("invalid PNG predictor row filter " + std::to_string(filter));
      }
      cur[i] = static_cast<unsigned char>(in[i] + pred);
    }
    if (!out.append(reinterpret_cast<const char*>(cur.data()), n)) return out.limit_error();
    std::swap(prev, cur);
  }
  return out.take();
}

ReaderResult<std::string> undo_tiff(std::string_view data, uint64_t row_bytes, uint64_t colors, uint64_t bpc,
                                    uint64_t columns, uint64_t cap) {
  if (data.size() > cap) return make_error(ErrorKind::DecodeOutputLimit, decode_limit_message(cap));
  std::string out(data);
  unsigned char* bytes = reinterpret_cast<unsigned char*>(out.data());
  for (size_t start = 0; start < out.size(); start += static_cast<size_t>(std::min<uint64_t>(row_bytes, out.size()))) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(row_bytes, out.size() - start));
    unsigned char* r = bytes + start;
    if (bpc == 8) {
      for (size_t i = colors; i < n; ++i) r[i] = static_cast<unsigned char>(r[i] + r[i - colors]);
    } else if (bpc == 16) {
      size_t step = static_cast<size_t>(colors * 2);
      for (size_t i = step; i + 1 < n; i += 2) {
        unsigned v = ((unsigned(r[i]) << 8) | r[i + 1]) + ((unsigned(r[i - step]) << 8) | r[i - step + 1]);
        r[i] = static_cast<unsigned char>(v >> 8);
        r[i + 1] = static_cast<unsigned char>(v);
      }
    } else {
      // 1, 2 or 4 bits per component: samples packed from the high bit.
      uint64_t samples = std::min<uint64_t>(columns * colors, (uint64_t(n) * 8) / bpc);
      unsigned mask = (1u << bpc) - 1;
      auto get = [&](uint64_t i) {
        uint64_t bit = i * bpc;
        unsigned shift = static_cast<unsigned>(8 - bpc - (bit % 8));
        return (r[bit / 8] >> shift) & mask;
      };
      auto set = [&](uint64_t i, unsigned v) {
        uint64_t bit = i * bpc;
        unsigned shift = static_cast<unsigned>(8 - bpc - (bit % 8));
        r[bit / 8] = static_cast<unsigned char>((r[bit / 8] & ~(mask << shift)) | ((v & mask) << shift));
      };
      for (uint64_t i = colors; i < samples; ++i) set(i, get(i) + get(i - colors));
    }
  }
  return out;
}

// ---- parameter reading --------------------------------------------------

const PdfObject* deref(const PdfObject* obj, const Resolver& resolve) {
  if (!obj) return nullptr;
  if (!obj->is_reference()) return obj;
  if (!resolve) return nullptr;
  const PdfObject* r = resolve(*obj);
  if (r && r->is_reference()) return nullptr;
  return r;
}

// Reads an integer parameter; a whole-valued real is accepted.
ReaderResult<int64_t> int_param(const PdfDictionary* params, std::string_view key, int64_t fallback,
                                const Resolver& resolve) {
  if (!params) return fallback;
  const PdfObject* v = deref(params->get(key), resolve);
  if (!v || v->is_null()) return fallback;
  if (auto* i = v->as_integer()) return *i;
  if (auto* r = v->as_real()) {
    float f = *r;
    if (f > -1e9f && f < 1e9f && f == static_cast<float>(static_cast<int64_t>(f))) return static_cast<int64_t>(f);
  }
  return decode_error("invalid /" + std::string(key) + " in the decode parameters");
}

ReaderResult<PredictorParams> predictor_params(const PdfDictionary* params, const Resolver& resolve) {
  PredictorParams p;
  LORVEX_TRY(pred, int_param(params, "Predictor", 1, resolve));
  p.predictor = *pred;
  if (p.predictor == 1) return p;
  LORVEX_TRY(colors, int_param(params, "Colors", 1, resolve));
  LORVEX_TRY(bpc, int_param(params, "BitsPerComponent", 8, resolve));
  LORVEX_TRY(columns, int_param(params, "Columns", 1, resolve));
  p.colors = *colors;
  p.bits_per_component = *bpc;
  p.columns = *columns;
  return p;
}

// A stage of a filter chain: its canonical name and parameters (may be null).
struct Stage {
  std::string name;
  const PdfDictionary* params = nullptr;
};

ReaderResult<std::string> run_stage(std::string_view data, const Stage& stage, uint64_t cap,
                                    const Resolver& resolve) {
  const std::string& n = stage.name;
  if (n == "FlateDecode" || n == "LZWDecode") {
    LORVEX_TRY(params, predictor_params(stage.params, resolve));
    // PNG rows carry one filter-type byte that the predictor drops: the raw
    // stage may hold one extra byte per row of capped output.
    uint64_t raw_cap = cap;
    if (params->predictor >= 10 && params->colors >= 1 && params->colors <= (int64_t{1} << 40) &&
        params->columns >= 1 && params->bits_per_component >= 1 && params->bits_per_component <= 16) {
      uint64_t bits;
      if (!__builtin_mul_overflow(static_cast<uint64_t>(params->colors * params->bits_per_component),
                                  static_cast<uint64_t>(params->columns), &bits)) {
        uint64_t row_bytes = std::max<uint64_t>(1, (bits + 7) / 8);
        uint64_t extra = cap / row_bytes + 1;
        raw_cap = cap > std::numeric_limits<uint64_t>::max() - extra ? std::numeric_limits<uint64_t>::max() : cap + extra;
      }
    }
    ReaderResult<std::string> raw = std::string();
    if (n == "FlateDecode") {
      raw = flate_decode(data, raw_cap);
    } else {
      LORVEX_TRY(early, int_param(stage.params, "EarlyChange", 1, resolve));
      if (*early != 0 && *early != 1) return decode_error("invalid /EarlyChange " + std::to_string(*early));
      raw = lzw_decode(data, *early == 1, raw_cap);
    }
    if (!raw) {
      if (raw.error().kind == ErrorKind::DecodeOutputLimit) raw.error().message = decode_limit_message(cap);
      return raw;
    }
    if (params->predictor == 1) {
      if (raw->size() > cap) return make_error(ErrorKind::DecodeOutputLimit, decode_limit_message(cap));
      return raw;
    }
    return apply_predictor(*raw, *params, cap);
  }
  if (n == "ASCIIHexDecode") return ascii_hex_decode(data, cap);
  if (n == "ASCII85Decode") return ascii85_decode(data, cap);
  if (n == "RunLengthDecode") return run_length_decode(data, cap);
  if (n == "Crypt") {
    // Decryption, named crypt filters included, is the security handler's
    // work and has happened by the time a stream is decoded; an /Identity
    // (or unnamed) crypt filter is the identity anyway.
    if (data.size() > cap) return make_error(ErrorKind::DecodeOutputLimit, decode_limit_message(cap));
    return std::string(data);
  }
  if (n == "DCTDecode" || n == "JPXDecode" || n == "CCITTFaxDecode" || n == "JBIG2Decode")
    return make_error(ErrorKind::UnsupportedFilter, "the " + n + " filter is not supported");
  return make_error(ErrorKind::UnsupportedFilter, "unknown filter /" + n);
}

}  // namespace

std::string decode_limit_message(uint64_t cap) {
  return "decoded stream exceeds configured limit of " + std::to_string(cap) + " bytes";
}

std::string_view canonical_filter_name(std::string_view name) {
  if (name == "AHx") return "ASCIIHexDecode";
  if (name == "A85") return "ASCII85Decode";
  if (name == "LZW") return "LZWDecode";
  if (name == "Fl") return "FlateDecode";
  if (name == "RL") return "RunLengthDecode";
  if (name == "CCF") return "CCITTFaxDecode";
  if (name == "DCT") return "DCTDecode";
  return name;
}

ReaderResult<std::string> flate_decode(std::string_view encoded, uint64_t cap) {
  bool header_error = false;
  auto r = inflate_with(encoded, cap, 15, header_error);
  if (r || !header_error) return r;
  // Some writers omit the zlib header and write a bare deflate stream.
  bool unused = false;
  auto raw = inflate_with(encoded, cap, -15, unused);
  if (raw && !raw->empty()) return raw;
  if (!raw && raw.error().kind == ErrorKind::DecodeOutputLimit) return raw;
  return r;
}

ReaderResult<std::string> lzw_decode(std::string_view encoded, bool early_change, uint64_t cap) {
  constexpr unsigned kClear = 256, kEod = 257, kMaxCodes = 4096;
  // Each table entry is (prefix code, last byte, length); strings are
  // rebuilt backwards into a scratch buffer.
  std::vector<uint16_t> prefix(kMaxCodes);
  std::vector<unsigned char> suffix(kMaxCodes), first(kMaxCodes);
  std::vector<uint16_t> length(kMaxCodes);
  for (unsigned i = 0; i < 256; ++i) {
    prefix[i] = 0;
    suffix[i] = static_cast<unsigned char>(i);
    first[i] = static_cast<unsigned char>(i);
    length[i] = 1;
  }
  std::array<char, kMaxCodes> scratch;
  CappedOutput out(cap);
  unsigned next_code = 258, code_bits = 9;
  int previous = -1;
  uint32_t bit_buffer = 0;
  unsigned bit_count = 0;
  size_t pos = 0;
  auto emit = [&](unsigned code) {
    unsigned len = length[code];
    unsigned c = code;
    for (unsigned i = len; i-- > 0;) {
      scratch[i] = static_cast<char>(suffix[c]);
      c = prefix[c];
    }
    return out.append(scratch.data(), len);
  };
  for (;;) {
    while (bit_count < code_bits && pos < encoded.size()) {
      bit_buffer = (bit_buffer << 8) | static_cast<unsigned char>(encoded[pos++]);
      bit_count += 8;
    }
    if (bit_count < code_bits) break;  // data ends without EOD
    unsigned code = (bit_buffer >> (bit_count - code_bits)) & ((1u << code_bits) - 1);
    bit_count -= code_bits;
    bit_buffer &= (1u << bit_count) - 1;
    if (code == kEod) break;
    if (code == kClear) {
      next_code = 258;
      code_bits = 9;
      previous = -1;
      continue;
    }
    if (previous < 0) {
      if (code > 255) return decode_error("invalid LZW code " + std::to_string(code));
      if (!emit(code)) return out.limit_error();
      previous = static_cast<int>(code);
      continue;
    }
    unsigned char first_byte;
    if (code < next_code) {
      first_byte = first[code];
    } else if (code == next_code && next_code < kMaxCodes) {
      first_byte = first[previous];
    } else {
      return decode_error("invalid LZW code " + std::to_string(code));
    }
    if (next_code < kMaxCodes) {
      prefix[next_code] = static_cast<uint16_t>(previous);
      suffix[next_code] = first_byte;
      first[next_code] = first[previous];
      length[next_code] = static_cast<uint16_t>(length[previous] + 1);
      ++next_code;
    }
    if (!emit(code)) return out.limit_error();
    previous = static_cast<int>(code);
    unsigned threshold = next_code + (early_change ? 1u : 0u);
    if (threshold >= (1u << code_bits) && code_bits < 12) ++code_bits;
  }
  return out.take();
}

ReaderResult<std::string> ascii_hex_decode(std::string_view encoded, uint64_t cap) {
  CappedOutput out(cap);
  int high = -1;
  for (unsigned char c : encoded) {
    if (c == '>') break;
    if (is_pdf_whitespace(c)) continue;
    int v = hex_value(c);
    if (v < 0) return decode_error("invalid character in ASCIIHexDecode data");
    if (high < 0) {
      high = v;
    } else {
      if (!out.push(static_cast<char>((high << 4) | v))) return out.limit_error();
      high = -1;
    }
  }
  if (high >= 0 && !out.push(static_cast<char>(high << 4))) return out.limit_error();
  return out.take();
}

ReaderResult<std::string> ascii85_decode(std::string_view encoded, uint64_t cap) {
  CappedOutput out(cap);
  uint64_t group = 0;
  int count = 0;
  size_t i = 0;
  // Skip a leading "<~" written by some producers.
  if (encoded.size() >= 2 && encoded[0] == '<' && encoded[1] == '~') i = 2;
  for (; i < encoded.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(encoded[i]);
    if (is_pdf_whitespace(c)) continue;
    if (c == '~') break;  // "~>" ends the data
    if (c == 'z' && count == 0) {
      if (!out.fill(4, '\0')) return out.limit_error();
      continue;
    }
    if (c < '!' || c > 'u') return decode_error("invalid character in ASCII85Decode data");
    group = group * 85 + (c - '!');
    if (++count == 5) {
      if (group > 0xFFFFFFFFull) return decode_error("invalid ASCII85Decode group");
      char b[4] = {static_cast<char>(group >> 24), static_cast<char>(group >> 16), static_cast<char>(group >> 8),
                   static_cast<char>(group)};
      if (!out.append(b, 4)) return out.limit_error();
      group = 0;
      count = 0;
    }
  }
  if (count == 1) return decode_error("invalid final ASCII85Decode group");
  if (count > 1) {
    for (int k = count; k < 5; ++k) group = group * 85 + 84;
    if (group > 0xFFFFFFFFull) return decode_error("invalid ASCII85Decode group");
    char b[4] = {static_cast<char>(group >> 24), static_cast<char>(group >> 16), static_cast<char>(group >> 8),
                 static_cast<char>(group)};
    if (!out.append(b, static_cast<size_t>(count - 1))) return out.limit_error();
  }
  return out.take();
}

ReaderResult<std::string> run_length_decode(std::string_view encoded, uint64_t cap) {
  CappedOutput out(cap);
  size_t i = 0;
  while (i < encoded.size()) {
    unsigned len = static_cast<unsigned char>(encoded[i++]);
    if (len == 128) break;
    if (len < 128) {
      size_t n = std::min<size_t>(len + 1, encoded.size() - i);
      if (!out.append(encoded.data() + i, n)) return out.limit_error();
      i += n;
    } else {
      if (i >= encoded.size()) break;
      if (!out.fill(257 - len, encoded[i++])) return out.limit_error();
    }
  }
  return out.take();
}

ReaderResult<std::string> apply_predictor(std::string_view data, const PredictorParams& p, uint64_t cap) {
  if (p.predictor == 1) {
    if (data.size() > cap) return make_error(ErrorKind::DecodeOutputLimit, decode_limit_message(cap));
    return std::string(data);
  }
  if (p.predictor != 2 && (p.predictor < 10 || p.predictor > 15))
    return decode_error("unsupported /Predictor " + std::to_string(p.predictor));
  if (p.colors < 1) return decode_error("invalid /Colors " + std::to_string(p.colors));
  if (p.columns < 1) return decode_error("invalid /Columns " + std::to_string(p.columns));
  int64_t bpc = p.bits_per_component;
  if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16)
    return decode_error("invalid /BitsPerComponent " + std::to_string(bpc));
  uint64_t bits_per_pixel, row_bits;
  if (__builtin_mul_overflow(static_cast<uint64_t>(p.colors), static_cast<uint64_t>(bpc), &bits_per_pixel) ||
      __builtin_mul_overflow(bits_per_pixel, static_cast<uint64_t>(p.columns), &row_bits) ||
      row_bits > std::numeric_limits<uint64_t>::max() - 7)
    return decode_error("predictor parameters overflow (/Colors, /BitsPerComponent, /Columns)");
  uint64_t row_bytes = (row_bits + 7) / 8;
  uint64_t bpp = std::max<uint64_t>(1, (bits_per_pixel + 7) / 8);
  if (p.predictor == 2)
    return undo_tiff(data, row_bytes, static_cast<uint64_t>(p.colors), static_cast<uint64_t>(bpc),
                     static_cast<uint64_t>(p.columns), cap);
  return undo_png(data, row_bytes, bpp, cap);
}

namespace {

bool is_image_codec(std::string_view name) {
  return name == "DCTDecode" || name == "JPXDecode" || name == "CCITTFaxDecode" || name == "JBIG2Decode";
}

// Runs the chain; with `codec` set, stops before the first image-codec stage
// and names it there.
ReaderResult<std::string> run_chain(std::string_view encoded, const PdfObject* filter, const PdfObject* decode_parms,
                                    uint64_t cap, const Resolver& resolve, std::string* codec) {
  filter = deref(filter, resolve);
  decode_parms = deref(decode_parms, resolve);
  std::vector<Stage> stages;
  auto params_at = [&](const PdfObject* entry) -> ReaderResult<const PdfDictionary*> {
    const PdfObject* v = deref(entry, resolve);
    if (!v || v->is_null()) return static_cast<const PdfDictionary*>(nullptr);
    if (auto* d = v->as_dictionary()) return d;
    return decode_error("invalid /DecodeParms entry");
  };
  if (!filter || filter->is_null()) {
    // No filters.
  } else if (auto* name = filter->as_name()) {
    LORVEX_TRY(params, decode_parms && decode_parms->is_array()
                           ? params_at(decode_parms->as_array()->empty() ? nullptr : &decode_parms->as_array()->front())
                           : params_at(decode_parms));
    stages.push_back({std::string(canonical_filter_name(name->bytes)), *params});
  } else if (auto* array = filter->as_array()) {
    if (array->size() > kMaxFilterStages)
      return make_error(ErrorKind::LimitExceeded, "too many filters (" + std::to_string(array->size()) + ")");
    const PdfArray* parms_array = decode_parms ? decode_parms->as_array() : nullptr;
    const PdfDictionary* single = decode_parms ? decode_parms->as_dictionary() : nullptr;
    if (decode_parms && !decode_parms->is_null() && !parms_array && !single)
      return decode_error("invalid /DecodeParms entry");
    for (size_t i = 0; i < array->size(); ++i) {
      const PdfObject* f = deref(&(*array)[i], resolve);
      const PdfName* fname = f ? f->as_name() : nullptr;
      if (!fname) return decode_error("invalid /Filter array element");
      const PdfDictionary* params = nullptr;
      if (parms_array) {
        if (i < parms_array->size()) {
          LORVEX_TRY(pr, params_at(&(*parms_array)[i]));
          params = *pr;
        }
      } else if (single && array->size() == 1) {
        params = single;
      }
      stages.push_back({std::string(canonical_filter_name(fname->bytes)), params});
    }
  } else {
    return decode_error("invalid /Filter entry");
  }

  if (codec) {
    for (size_t i = 0; i < stages.size(); ++i)
      if (is_image_codec(stages[i].name)) {
        *codec = stages[i].name;
        stages.resize(i);
        break;
      }
  }
  if (stages.empty()) {
    if (encoded.size() > cap) return make_error(ErrorKind::DecodeOutputLimit, decode_limit_message(cap));
    return std::string(encoded);
  }
  uint64_t stage_cap = cap > std::numeric_limits<uint64_t>::max() / 4 ? std::numeric_limits<uint64_t>::max() : cap * 4;
  std::string current;
  for (size_t i = 0; i < stages.size(); ++i) {
    bool last = i + 1 == stages.size();
    std::string_view in = i == 0 ? encoded : std::string_view(current);
    auto r = run_stage(in, stages[i], last ? cap : stage_cap, resolve);
    if (!r) {
      Error e = std::move(r).error();
      if (e.kind == ErrorKind::DecodeOutputLimit) e.message = decode_limit_message(cap);
      return unexpected(std::move(e));
    }
    current = std::move(*r);
  }
  return current;
}

}  // namespace

ReaderResult<std::string> decode_filter_chain(std::string_view encoded, const PdfObject* filter,
                                              const PdfObject* decode_parms, uint64_t cap, const Resolver& resolve) {
  return run_chain(encoded, filter, decode_parms, cap, resolve, nullptr);
}

ReaderResult<ImageFilterData> decode_filters_to_image_codec(std::string_view encoded, const PdfDictionary& stream_dict,
                                                            uint64_t cap, const Resolver& resolve) {
  ImageFilterData out;
  auto r = run_chain(encoded, stream_dict.get("Filter"), stream_dict.get("DecodeParms"), cap, resolve, &out.codec);
  if (!r) return unexpected(std::move(r).error());
  out.data = std::move(*r);
  return out;
}

ReaderResult<std::string> decode_filters(std::string_view encoded, const PdfDictionary& stream_dict, uint64_t cap,
                                         const Resolver& resolve) {
  return decode_filter_chain(encoded, stream_dict.get("Filter"), stream_dict.get("DecodeParms"), cap, resolve);
}

}  // namespace pdf_reader
