/*
 * Reads embedded font programs at the byte level and through FreeType: the table directory and
 * cmap subtables of TrueType and OpenType programs, PFB segments, eexec decryption and the
 * charstring names, encoding and widths of Type 1 programs, and the INDEX, DICT, FDSelect and Type
 * 2 charstring structures of CFF programs for CID widths. FreeType faces are opened from memory
 * through a FontLibrary and give bare-CFF verdicts, glyph names, CID-to-glyph maps and advances.
 * CffWidthMemo caches those advances per glyph and stops evaluating a program after its first
 * failure. Type1Program splits its bytes once and reads each part lazily, while CffCidWidths
 * memoizes per glyph and per font DICT. Byte reads are bounds-checked with fits before be16 or
 * be32 touch them.
 */
#include "fonts/font_programs.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_CID_H
#include FT_MODULE_H

#include "core/report.hpp"
#include "model/xml_safety.hpp"

namespace lorvex {

using pdf_reader::unexpected;

namespace {

// Big-endian reads; the caller has checked the bounds.
uint16_t be16(std::string_view b, uint64_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) << 8 | static_cast<uint8_t>(b[at + 1]));
}
uint32_t be32(std::string_view b, uint64_t at) {
  return uint32_t(be16(b, at)) << 16 | be16(b, at + 2);
}
// Written as a comparison against size - at after at <= size, so that at + length is never
// computed and cannot overflow for huge offsets or lengths.
bool fits(std::string_view b, uint64_t at, uint64_t length) { return at <= b.size() && length <= b.size() - at; }

// The checked forms: nothing when the value would run past the end.
std::optional<uint16_t> read16(std::string_view b, uint64_t at) {
  if (!fits(b, at, 2)) return std::nullopt;
  return be16(b, at);
}
std::optional<uint32_t> read32(std::string_view b, uint64_t at) {
  if (!fits(b, at, 4)) return std::nullopt;
  return be32(b, at);
}

bool is_type1_white(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_delimiter(unsigned char c) {
  return c == '%' || c == '(' || c == ')' || c == '/' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
         c == '}';
}
// Gives -1 for a byte that is not a hex digit; callers use that as their stop signal.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// RawTrueType.

std::optional<RawTrueType> RawTrueType::parse(std::string_view bytes) {
  // The table directory needs its 12-byte header before any table record is read. The version must
  // be 0x00010000 or one of the two accepted four-byte tags, or the bytes are not taken as a
  // directory at all.
  if (bytes.size() < 12) return std::nullopt;
  const uint32_t version = be32(bytes, 0);
  if (version != 0x00010000 && bytes.substr(0, 4) != "OTTO" && bytes.substr(0, 4) != "true") return std::nullopt;
  RawTrueType font;
  font.bytes_ = bytes;
  font.table_count_ = be16(bytes, 4);
  // units_per_em and number_of_h_metrics are set only when their table is long enough and the
  // value is not zero. A zero count of horizontal metrics is never stored, so glyph_hor_advance
  // can subtract one from it safely.
  if (auto head = font.table("head"); head && head->size() > 19) {
    if (uint16_t units = be16(*head, 18); units != 0) font.units_per_em = units;
  }
  if (auto hhea = font.table("hhea"); hhea && hhea->size() > 35) {
    if (uint16_t metrics = be16(*hhea, 34); metrics != 0) font.number_of_h_metrics = metrics;
  }
  font.hmtx = font.table("hmtx");
  // The glyph count comes from maxp when that table is long enough. Otherwise it comes from the
  // loca length under head's format: with format 0, a 202-byte loca has 101 two-byte entries and
  // so 100 glyphs. Any other format, or a length that is not a multiple of the entry size, leaves
  // the count unknown.
  if (auto maxp = font.table("maxp"); maxp && maxp->size() >= 6) {
    font.glyph_count = be16(*maxp, 4);
  } else if (auto head = font.table("head"); head && head->size() >= 52) {
    const uint16_t format = be16(*head, 50);
    auto loca = font.table("loca");
    const uint64_t entry = format == 0 ? 2 : format == 1 ? 4 : 0;
    if (entry != 0 && loca && !loca->empty() && loca->size() % entry == 0)
      font.glyph_count = static_cast<uint32_t>(loca->size() / entry - 1);
  }
  // The last fallback: full metric records plus trailing two-byte entries. With 3 metrics and a
  // 20-byte hmtx this gives 3 + (20 - 12) / 2 = 7 glyphs.
  if (!font.glyph_count && font.number_of_h_metrics && font.hmtx) {
    const uint64_t metrics = *font.number_of_h_metrics;
    const uint64_t length = font.hmtx->size();
    if (length % 2 == 0 && length >= 4 * metrics)
      font.glyph_count = static_cast<uint32_t>(metrics + (length - 4 * metrics) / 2);
  }
  // The cmap is kept only when its header and all its encoding records fit, at 8 bytes each after
  // 4 (3 records need 28 bytes). This lets cmap_record read without checks. A cmap that fails the
  // test stays absent, and every cmap look-up then finds nothing.
  if (auto cmap = font.table("cmap"); cmap && cmap->size() >= 4) {
    const uint64_t records = be16(*cmap, 2);
    if (records == 0 || cmap->size() >= records * 8 + 4) font.cmap = cmap;
  }
  return font;
}

// Scans the 16-byte table records after the 12-byte header. The first record with the tag decides:
// when its table runs past the end, the answer is nothing, even if a later record has the same
// tag. A directory cut short also gives nothing.
std::optional<std::string_view> RawTrueType::table(std::string_view tag) const {
  for (uint64_t i = 0; i < table_count_; ++i) {
    const uint64_t entry = 12 + 16 * i;
    if (!fits(bytes_, entry, 16)) return std::nullopt;
    if (bytes_.substr(entry, 4) != tag) continue;
    const uint64_t offset = be32(bytes_, entry + 8);
    const uint64_t length = be32(bytes_, entry + 12);
    if (!fits(bytes_, offset, length)) return std::nullopt;
    return bytes_.substr(offset, length);
  }
  return std::nullopt;
}

size_t RawTrueType::cmap_record_count() const { return cmap ? be16(*cmap, 2) : 0; }

// Unchecked reads, valid only for index below cmap_record_count, which parse's size test
// guarantees.
CmapRecord RawTrueType::cmap_record(size_t index) const {
  const uint64_t at = 4 + 8 * uint64_t(index);
  return CmapRecord{be16(*cmap, at), be16(*cmap, at + 2), be32(*cmap, at + 4)};
}

// Glyphs at or past number_of_h_metrics share the advance of the last full record. With 3 records,
// gid 10 reads index 2, which is bytes 8 and 9 of hmtx. read16 still guards against an hmtx
// shorter than its count claims.
std::optional<uint16_t> RawTrueType::glyph_hor_advance(uint32_t gid) const {
  if (!glyph_count || gid >= *glyph_count || !number_of_h_metrics || !hmtx) return std::nullopt;
  const uint64_t index = std::min<uint64_t>(gid, *number_of_h_metrics - 1u);
  return read16(*hmtx, 4 * index);
}

bool RawTrueType::glyph_is_present(std::optional<uint32_t> gid) const {
  return gid && glyph_count && *gid < *glyph_count;
}

// Builds the subtable lists anew on each call; TrueTypeGlyphs keeps one list and memoizes the
// answers.
std::optional<uint32_t> RawTrueType::glyph_index(char32_t character) const {
  return CmapSubtables(*this).glyph_index(character);
}

std::optional<uint32_t> RawTrueType::glyph_index_for_symbolic_byte(uint8_t byte) const {
  return CmapSubtables(*this).glyph_index_for_symbolic_byte(byte);
}

// Collects, in record order, the subtables that can map codes, in two lists. One list is tried for
// Unicode characters and the other for symbolic bytes, each capped at kMaxSubtables.
CmapSubtables::CmapSubtables(const RawTrueType& font) {
  if (!font.cmap) return;
  cmap_ = *font.cmap;
  // Formats 8 and 14, and unknown ones, never map a code.
  auto mapping = [&](uint32_t offset) {
    auto format = read16(cmap_, offset);
    return offset != 0 && format &&
           (*format == 0 || *format == 2 || *format == 4 || *format == 6 || *format == 10 || *format == 12 ||
            *format == 13);
  };
  // Records that point at the same subtable are tried once. The symbolic key joins the offset with
  // the (3,0) flag, so one subtable reached both as (3,0) and under another record is listed
  // twice, once with each flag.
  std::unordered_set<uint32_t> unicode_seen;
  std::unordered_set<uint64_t> symbolic_seen;
  for (size_t i = 0; i < font.cmap_record_count(); ++i) {
    const CmapRecord r = font.cmap_record(i);
    if (!mapping(r.offset)) continue;
    const bool symbol = r.platform == 3 && r.encoding == 0;
    if (symbolic_.size() < kMaxSubtables && symbolic_seen.insert(uint64_t(r.offset) << 1 | symbol).second)
      symbolic_.push_back(Symbolic{r.offset, symbol});
    // Platforms 0 and 1, and Windows encodings other than 0, are taken as character-keyed for
    // Unicode look-ups.
    const bool unicode = r.platform == 0 || r.platform == 1 || (r.platform == 3 && r.encoding != 0);
    if (unicode && unicode_.size() < kMaxSubtables && unicode_seen.insert(r.offset).second)
      unicode_.push_back(r.offset);
    // Once both lists are full, the remaining records are not read.
    if (symbolic_.size() == kMaxSubtables && unicode_.size() == kMaxSubtables) break;
  }
}

// The first listed subtable that maps the character wins; later ones are not consulted.
std::optional<uint32_t> CmapSubtables::glyph_index(char32_t character) const {
  for (uint32_t offset : unicode_)
    if (auto gid = cmap_glyph_index(cmap_, offset, static_cast<uint32_t>(character))) return gid;
  return std::nullopt;
}

// A (3,0) subtable is tried first at 0xF000 plus the byte, then at the byte itself: byte 0x41
// tries 0xF041, then 0x41. Other subtables are tried at the byte only.
std::optional<uint32_t> CmapSubtables::glyph_index_for_symbolic_byte(uint8_t byte) const {
  for (const Symbolic& s : symbolic_) {
    if (s.microsoft_symbol)
      if (auto gid = cmap_glyph_index(cmap_, s.offset, 0xF000u + byte)) return gid;
    if (auto gid = cmap_glyph_index(cmap_, s.offset, byte)) return gid;
  }
  return std::nullopt;
}

// The answer, including "no glyph", is cached per character; lookups_ counts only the misses that
// reach the subtables.
std::optional<uint32_t> TrueTypeGlyphs::glyph_index(char32_t character) {
  auto [it, added] = by_character_.try_emplace(character);
  if (added) {
    ++lookups_;
    it->second = subtables_.glyph_index(character);
  }
  return it->second;
}

std::optional<uint32_t> TrueTypeGlyphs::glyph_index_for_symbolic_byte(uint8_t byte) {
  // The 256 slots are allocated on the first symbolic look-up. The outer optional of a slot marks
  // whether the byte was asked, and the inner optional holds the answer, so a byte without a glyph
  // is not looked up again.
  if (!by_symbolic_byte_) by_symbolic_byte_ = std::make_unique<std::array<std::optional<std::optional<uint32_t>>, 256>>();
  auto& slot = (*by_symbolic_byte_)[byte];
  if (!slot) {
    ++lookups_;
    slot = subtables_.glyph_index_for_symbolic_byte(byte);
  }
  return *slot;
}

// `offset` is relative to the start of the cmap table. Glyph 0 counts as unmapped in every format,
// through nonzero, so a code that reaches only glyph 0 gives nothing.
std::optional<uint32_t> cmap_glyph_index(std::string_view cmap, uint32_t offset, uint32_t code) {
  auto format = read16(cmap, offset);
  if (!format) return std::nullopt;
  const uint64_t at = offset;
  auto nonzero = [](std::optional<uint32_t> g) -> std::optional<uint32_t> {
    if (!g || *g == 0) return std::nullopt;
    return g;
  };
  switch (*format) {
    case 0: {
      // A 256-entry byte array after the 6-byte header; codes above 255 never map.
      if (code > 255 || !fits(cmap, at + 6, 256)) return std::nullopt;
      return nonzero(static_cast<uint8_t>(cmap[at + 6 + code]));
    }
    case 2: {
      if (code > 0xFFFF) return std::nullopt;
      // Codes up to 255 use the first subheader, and the key read for them is ignored. A larger
      // code uses its high byte to pick a subheader key at offset 6 + 2 × high; the key is a byte
      // offset into the subheaders, which start after the 256 keys. Code 0x8140 reads its key at
      // offset 6 + 0x102 and looks up low byte 0x40.
      const uint32_t high = code > 255 ? code >> 8 : 0;
      const uint32_t low = code & 0xFF;
      auto key = read16(cmap, at + 6 + 2 * uint64_t(high));
      if (!key) return std::nullopt;
      const uint64_t sub = at + 518 + (code > 255 ? *key : 0);
      if (!fits(cmap, sub, 8)) return std::nullopt;
      const uint32_t first = be16(cmap, sub), count = be16(cmap, sub + 2);
      const int16_t delta = static_cast<int16_t>(be16(cmap, sub + 4));
      const uint32_t range_offset = be16(cmap, sub + 6);
      // The low byte must lie in the subheader's first..first+count range. The glyph array offset
      // counts from the range-offset field itself, at sub + 6. A zero entry stays unmapped; any
      // other entry gets the delta added modulo 65536.
      if (first + count > 0xFFFF || low < first || low >= first + count) return std::nullopt;
      auto entry = read16(cmap, sub + 6 + range_offset + 2 * uint64_t(low - first));
      if (!entry || *entry == 0) return std::nullopt;
      return nonzero(static_cast<uint16_t>(*entry + delta));
    }
    case 4: {
      // The four parallel arrays of 2 × segments bytes follow each other, with a 2-byte pad
      // between end and start codes. One fits test on the last array covers the three before it.
      if (code > 0xFFFF) return std::nullopt;
      auto seg_x2 = read16(cmap, at + 6);
      if (!seg_x2) return std::nullopt;
      const uint64_t segments = *seg_x2 / 2;
      const uint64_t ends = at + 14, starts = ends + 2 * segments + 2, deltas = starts + 2 * segments,
                     ranges = deltas + 2 * segments;
      if (!fits(cmap, ranges, 2 * segments)) return std::nullopt;
      // A binary search for the first segment whose end code is at or above the code; it relies on
      // the end codes being ascending.
      uint64_t lo = 0, hi = segments;
      while (lo < hi) {
        const uint64_t mid = (lo + hi) / 2;
        if (be16(cmap, ends + 2 * mid) < code) lo = mid + 1;
        else hi = mid;
      }
      if (lo == segments) return std::nullopt;
      const uint32_t start = be16(cmap, starts + 2 * lo);
      if (code < start) return std::nullopt;
      const uint16_t delta = be16(cmap, deltas + 2 * lo);
      const uint32_t range_offset = be16(cmap, ranges + 2 * lo);
      // With a zero range offset the glyph is code plus delta modulo 65536. Start 0x20 and delta
      // 0xFFE3 map 0x41 to (0x41 + 0xFFE3) mod 65536 = 0x24.
      if (range_offset == 0) return nonzero(static_cast<uint16_t>(code + delta));
      // Otherwise the glyph array entry is found relative to this segment's own range-offset slot,
      // and delta is added only to a nonzero entry.
      auto glyph = read16(cmap, ranges + 2 * lo + range_offset + 2 * uint64_t(code - start));
      if (!glyph || *glyph == 0) return std::nullopt;
      return nonzero(static_cast<uint16_t>(*glyph + delta));
    }
    case 6: {
      // A dense array of count glyphs for the codes first..first+count-1.
      auto first = read16(cmap, at + 6), count = read16(cmap, at + 8);
      if (!first || !count || code < *first || code - *first >= *count) return std::nullopt;
      auto glyph = read16(cmap, at + 10 + 2 * uint64_t(code - *first));
      return glyph ? nonzero(*glyph) : std::nullopt;
    }
    case 10: {
      // Like format 6 with 32-bit start and count. The whole glyph array must fit, so a count
      // larger than the table fails even for a code near start.
      auto start = read32(cmap, at + 12), count = read32(cmap, at + 16);
      if (!start || !count || code < *start || code - *start >= *count) return std::nullopt;
      if (!fits(cmap, at + 20, 2 * uint64_t(*count))) return std::nullopt;
      return nonzero(be16(cmap, at + 20 + 2 * uint64_t(code - *start)));
    }
    case 12:
    case 13: {
      // Sorted 12-byte groups of start, end and glyph, searched on the end code. Format 12 adds
      // the code's distance from start to the group's glyph, and format 13 gives every code of the
      // group the same glyph. A sum above 32 bits gives nothing.
      auto groups = read32(cmap, at + 12);
      if (!groups || !fits(cmap, at + 16, 12 * uint64_t(*groups))) return std::nullopt;
      uint64_t lo = 0, hi = *groups;
      while (lo < hi) {
        const uint64_t mid = (lo + hi) / 2;
        if (be32(cmap, at + 16 + 12 * mid + 4) < code) lo = mid + 1;
        else hi = mid;
      }
      if (lo == *groups) return std::nullopt;
      const uint64_t g = at + 16 + 12 * lo;
      const uint32_t start = be32(cmap, g), glyph = be32(cmap, g + 8);
      if (code < start) return std::nullopt;
      if (*format == 13) return nonzero(glyph);
      const uint64_t value = uint64_t(glyph) + (code - start);
      if (value > UINT32_MAX) return std::nullopt;
      return nonzero(static_cast<uint32_t>(value));
    }
    default:
      return std::nullopt;
  }
}

// Nothing when the bytes are not a table directory or their cmap failed parse's check. table_count
// counts encoding records, not distinct subtables, and the flags come from the records alone,
// whatever format or offset the subtables have.
std::optional<TrueTypeCmapSummary> truetype_cmap_summary(std::string_view program) {
  auto font = RawTrueType::parse(program);
  if (!font || !font->cmap) return std::nullopt;
  TrueTypeCmapSummary out;
  out.table_count = static_cast<uint16_t>(font->cmap_record_count());
  for (size_t i = 0; i < font->cmap_record_count(); ++i) {
    const CmapRecord r = font->cmap_record(i);
    if (r.platform == 3 && r.encoding == 0) out.has_microsoft_symbol = true;
    if (r.platform == 3 && r.encoding == 1) out.has_microsoft_unicode = true;
    if (r.platform == 1 && r.encoding == 0) out.has_mac_roman = true;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Type 1.

std::string type1_pfb_payload(std::string_view bytes) {
  // Only bytes starting with a PFB marker are unwrapped; anything else is returned whole.
  if (bytes.size() < 2 || static_cast<uint8_t>(bytes[0]) != 0x80 || static_cast<uint8_t>(bytes[1]) != 0x01)
    return std::string(bytes);
  std::string out;
  uint64_t at = 0;
  // Each segment is 0x80, a type byte and a four-byte little-endian length, so length bytes 10 00
  // 00 00 give 16. ASCII and binary payloads are joined in order. A type 3 segment, a byte other
  // than 0x80, fewer than 6 bytes left or a length past the end stops the walk, keeping what was
  // joined.
  while (bytes.size() - at >= 6 && static_cast<uint8_t>(bytes[at]) == 0x80) {
    const uint8_t type = static_cast<uint8_t>(bytes[at + 1]);
    if (type == 3) break;
    const uint64_t length = uint64_t(static_cast<uint8_t>(bytes[at + 2])) |
                            uint64_t(static_cast<uint8_t>(bytes[at + 3])) << 8 |
                            uint64_t(static_cast<uint8_t>(bytes[at + 4])) << 16 |
                            uint64_t(static_cast<uint8_t>(bytes[at + 5])) << 24;
    at += 6;
    if (length > bytes.size() - at) break;
    out.append(bytes.substr(at, length));
    at += length;
  }
  return out;
}

// Leading white space is dropped. The section counts as hex only when its first four non-white
// bytes are hex digits. Hex text is decoded in pairs, skipping white space and stopping at the
// first non-hex byte; an odd last digit is dropped. A section that is not hex is returned as
// binary ciphertext.
std::string type1_eexec_ciphertext(std::string_view section) {
  size_t at = 0;
  while (at < section.size() && is_type1_white(static_cast<unsigned char>(section[at]))) ++at;
  section.remove_prefix(at);
  bool hex = section.size() >= 4;
  for (size_t i = 0, seen = 0; hex && seen < 4; ++i) {
    if (i >= section.size()) {
      hex = false;
      break;
    }
    const unsigned char c = static_cast<unsigned char>(section[i]);
    if (is_type1_white(c)) continue;
    if (hex_value(c) < 0) hex = false;
    ++seen;
  }
  if (!hex) return std::string(section);
  std::string out;
  int pending = -1;
  for (char ch : section) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (is_type1_white(c)) continue;
    const int v = hex_value(c);
    if (v < 0) break;
    if (pending < 0) {
      pending = v;
    } else {
      out.push_back(static_cast<char>(pending << 4 | v));
      pending = -1;
    }
  }
  return out;
}

namespace {

// Each plain byte is the cipher byte XOR the high byte of the running key. The key then advances
// on the cipher byte, not the plain one, so decryption needs no look-ahead. The first `skip` plain
// bytes are dropped; with fewer bytes than that the result is empty.
std::string decrypt(std::string_view cipher, uint16_t key, size_t skip) {
  std::string out;
  out.reserve(cipher.size());
  uint16_t r = key;
  for (char ch : cipher) {
    const uint8_t c = static_cast<uint8_t>(ch);
    out.push_back(static_cast<char>(c ^ (r >> 8)));
    r = static_cast<uint16_t>((c + r) * 52845u + 22719u);
  }
  out.erase(0, std::min(skip, out.size()));
  return out;
}

// The name after a "/" at `at`: up to white space or a delimiter.
std::string_view name_at(std::string_view text, size_t at) {
  size_t end = at;
  while (end < text.size() && !is_type1_white(static_cast<unsigned char>(text[end])) &&
         !is_delimiter(static_cast<unsigned char>(text[end])))
    ++end;
  return text.substr(at, end - at);
}

size_t skip_white(std::string_view text, size_t at) {
  while (at < text.size() && is_type1_white(static_cast<unsigned char>(text[at]))) ++at;
  return at;
}

// Reads "digits" at `at`; the position after them, or npos.
size_t skip_digits(std::string_view text, size_t at, uint64_t* value) {
  size_t start = at;
  uint64_t v = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    if (v < (uint64_t{1} << 40)) v = v * 10 + uint64_t(text[at] - '0');
    ++at;
  }
  if (at == start) return std::string_view::npos;
  if (value) *value = v;
  return at;
}

// A Type 1 or Type 2 charstring number at `at`; advances `at`.
std::optional<double> charstring_number(std::string_view s, size_t& at, bool type1) {
  if (at >= s.size()) return std::nullopt;
  const uint8_t b0 = static_cast<uint8_t>(s[at]);
  auto byte = [&](size_t i) { return static_cast<uint8_t>(s[at + i]); };
  if (b0 >= 32 && b0 <= 246) {
    at += 1;
    return double(int(b0) - 139);
  }
  if (b0 >= 247 && b0 <= 250) {
    if (s.size() - at < 2) return std::nullopt;
    double v = (int(b0) - 247) * 256 + byte(1) + 108;
    at += 2;
    return v;
  }
  if (b0 >= 251 && b0 <= 254) {
    if (s.size() - at < 2) return std::nullopt;
    double v = -(int(b0) - 251) * 256 - byte(1) - 108;
    at += 2;
    return v;
  }
  if (b0 == 28) {
    if (s.size() - at < 3) return std::nullopt;
    double v = static_cast<int16_t>(byte(1) << 8 | byte(2));
    at += 3;
    return v;
  }
  if (b0 == 255 || b0 == 29) {
    if (s.size() - at < 5) return std::nullopt;
    const int32_t v = static_cast<int32_t>(uint32_t(byte(1)) << 24 | uint32_t(byte(2)) << 16 |
                                           uint32_t(byte(3)) << 8 | byte(4));
    at += 5;
    if (b0 == 255 && !type1) return v / 65536.0;
    return double(v);
  }
  return std::nullopt;
}

// The /Subrs of a decrypted Type 1 program, read on first use: each
// "dup <index> <length> RD" (or "-|") entry's charstring, decrypted.
class Type1Subrs {
 public:
  Type1Subrs(std::string_view plain, size_t len_iv) : plain_(plain), len_iv_(len_iv) {}
  // The /Subrs are read on the first get. Negative, NaN or out-of-range indices give nothing, and
  // a subroutine never defined gives nothing.
  std::optional<std::string_view> get(double index) {
    if (!read_) read();
    if (!(index >= 0) || index >= double(UINT32_MAX)) return std::nullopt;
    auto it = subrs_.find(static_cast<uint32_t>(index));
    if (it == subrs_.end()) return std::nullopt;
    return std::string_view(it->second);
  }

 private:
  // Scans only between the first /Subrs and the /CharStrings that follows. It takes "dup index
  // length RD" (or "-|"), then one separator byte, then the charstring bytes. An entry that does
  // not match is skipped by searching on after its "dup". A later entry with the same index
  // overwrites an earlier one. Without /Subrs the position is npos, so nothing is read.
  void read() {
    read_ = true;
    size_t at = plain_.find("/Subrs");
    const size_t end = std::min(plain_.find("/CharStrings"), plain_.size());
    while (at < end && (at = plain_.find("dup", at)) < end) {
      at += 3;
      uint64_t index = 0, length = 0;
      size_t p = skip_digits(plain_, skip_white(plain_, at), &index);
      if (p == std::string_view::npos) continue;
      p = skip_digits(plain_, skip_white(plain_, p), &length);
      if (p == std::string_view::npos) continue;
      p = skip_white(plain_, p);
      const std::string_view marker = plain_.substr(p, 2);
      if ((marker != "RD" && marker != "-|") || p + 3 > plain_.size() || length > plain_.size() - (p + 3)) continue;
      const std::string_view charstring = plain_.substr(p + 3, length);
      if (index <= UINT32_MAX)
        subrs_[static_cast<uint32_t>(index)] =
            len_iv_ == SIZE_MAX ? std::string(charstring) : decrypt(charstring, 4330, len_iv_);
      at = p + 3 + length;
    }
  }

  std::string_view plain_;
  size_t len_iv_;
  bool read_ = false;
  std::unordered_map<uint32_t, std::string> subrs_;
};

// The advance width a Type 1 charstring sets with hsbw (the second operand)
// or sbw (the third), evaluating what may come before them: numbers, div
// and subroutine calls. Nothing for any other operator first, or for a
// charstring that cannot be evaluated.
std::optional<double> type1_charstring_width(std::string_view charstring, Type1Subrs& subrs) {
  // The limits on nesting depth, stack size and steps bound the work of nested or looping
  // subroutine calls; running out of steps gives nothing.
  constexpr size_t kMaxDepth = 10, kMaxStack = 64;
  constexpr uint32_t kMaxSteps = 65536;
  struct Frame {
    std::string_view s;
    size_t at = 0;
  };
  std::vector<Frame> frames{{charstring, 0}};
  std::vector<double> stack;
  for (uint32_t steps = 0; steps < kMaxSteps; ++steps) {
    Frame& f = frames.back();
    if (f.at >= f.s.size()) {  // the end of a subroutine returns
      if (frames.size() == 1) return std::nullopt;
      frames.pop_back();
      continue;
    }
    const uint8_t op = static_cast<uint8_t>(f.s[f.at]);
    // Any byte of 32 or more, or 28, starts a number.
    if (op >= 32 || op == 28) {
      auto n = charstring_number(f.s, f.at, true);
      if (!n || stack.size() >= kMaxStack) return std::nullopt;
      stack.push_back(*n);
      continue;
    }
    ++f.at;
    // The second pushed value is the width: "0 500 hsbw" gives 500.
    if (op == 13) return stack.size() >= 2 ? std::optional<double>(stack[1]) : std::nullopt;  // hsbw
    // The subroutine number is popped from the top of the stack, and evaluation continues inside
    // the subroutine until it returns.
    if (op == 10) {  // callsubr
      if (stack.empty() || frames.size() > kMaxDepth) return std::nullopt;
      auto subr = subrs.get(stack.back());
      stack.pop_back();
      if (!subr) return std::nullopt;
      frames.push_back({*subr, 0});
      continue;
    }
    if (op == 11) {  // return
      if (frames.size() == 1) return std::nullopt;
      frames.pop_back();
      continue;
    }
    // Only the escaped operators continue; any other operator before hsbw or sbw ends the
    // evaluation with no width.
    if (op != 12 || f.at >= f.s.size()) return std::nullopt;
    const uint8_t escape = static_cast<uint8_t>(f.s[f.at++]);
    if (escape == 7) return stack.size() >= 3 ? std::optional<double>(stack[2]) : std::nullopt;  // sbw
    // div replaces a b with a / b, so "1000 2 div" leaves 500; a zero divisor, or fewer than two
    // operands, gives nothing.
    if (escape != 12 || stack.size() < 2 || stack.back() == 0) return std::nullopt;  // div
    const double divisor = stack.back();
    stack.pop_back();
    stack.back() /= divisor;
  }
  return std::nullopt;
}

}  // namespace

// Fewer than 5 bytes would leave nothing once the first four plain bytes are dropped.
std::optional<std::string> type1_decrypt(std::string_view ciphertext) {
  if (ciphertext.size() < 5) return std::nullopt;
  return decrypt(ciphertext, 55665, 4);
}

// A code set by the program's own encoding wins; only then does a StandardEncoding base answer.
std::optional<std::string_view> Type1ProgramEncoding::glyph_name(uint8_t code) const {
  if (auto it = names.find(code); it != names.end()) return std::string_view(it->second);
  if (standard_base) return predefined_glyph(PredefinedEncoding::Standard, code);
  return std::nullopt;
}

// Reads from the first /CharStrings onward. A name counts as defined when it is followed by "{",
// or by digits, white space and RD. The returned names are views into `plain`, sorted and unique
// so that has_char can search them. Text shorter than "/CharStrings" cannot contain it.
std::vector<std::string_view> type1_program_char_names(std::string_view plain) {
  std::vector<std::string_view> names;
  if (plain.size() < 12) return names;
  size_t at = plain.find("/CharStrings");
  if (at == std::string_view::npos) return names;
  at += 1;
  while ((at = plain.find('/', at)) != std::string_view::npos) {
    const std::string_view name = name_at(plain, at + 1);
    size_t p = skip_white(plain, at + 1 + name.size());
    at = at + 1 + name.size();
    bool definition = false;
    if (p < plain.size() && plain[p] == '{') {
      definition = true;
    } else {
      // One "-" before the digits is passed over.
      if (p < plain.size() && plain[p] == '-') ++p;
      uint64_t length = 0;
      size_t q = skip_digits(plain, p, &length);
      if (q != std::string_view::npos) {
        size_t r = skip_white(plain, q);
        if (r > q && plain.substr(r, 2) == "RD") {
          definition = true;
          // Skip the charstring bytes so that a "/" inside them is not read.
          if (r + 3 <= plain.size() && length <= plain.size() - (r + 3)) at = r + 3 + length;
        }
      }
    }
    // Empty names and names that are not valid UTF-8 are dropped.
    if (definition && !name.empty() && is_valid_utf8(name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  names.shrink_to_fit();
  return names;
}

// Reads tokens up to /Encoding, then up to the first "def". Each "dup code /name put" in a sliding
// window of four tokens sets a code, taking codes of up to three digits no higher than 255. A
// later put for the same code wins, and names are stored as lossy UTF-8. Without /Encoding the
// tokens run out and the result is empty.
Type1ProgramEncoding type1_program_encoding(std::string_view clear) {
  Type1ProgramEncoding out;
  PostScriptTokens tokens(clear);
  for (auto t = tokens.next(); t; t = tokens.next())
    if (*t == "/Encoding") break;
  // A window of the last four tokens of the definition.
  std::array<std::string_view, 4> window{};
  size_t seen = 0;
  for (auto t = tokens.next(); t && *t != "def"; t = tokens.next()) {
    if (*t == "StandardEncoding") out.standard_base = true;
    window = {window[1], window[2], window[3], *t};
    ++seen;
    if (seen < 4 || window[0] != "dup" || window[3] != "put") continue;
    const std::string_view code = window[1], name = window[2];
    if (code.empty() || code.size() > 3 || name.size() < 2 || name[0] != '/') continue;
    uint64_t value = 0;
    if (skip_digits(code, 0, &value) != code.size() || value > 255) continue;
    out.names[static_cast<uint8_t>(value)] = utf8_lossy(name.substr(1));
  }
  return out;
}

// lenIV is taken from the first /lenIV, defaults to 4 and is capped at 2^20. Each "/name length RD
// bytes" charstring after /CharStrings is decrypted and evaluated for its width. A name without a
// digit length is skipped, text that is not RD resumes the search after the digits, and a length
// past the end stops the reading. A later definition of a name replaces its width.
std::map<std::string, double> type1_program_charstring_widths(std::string_view plain) {
  std::map<std::string, double> widths;
  size_t len_iv = 4;
  if (size_t p = plain.find("/lenIV"); p != std::string_view::npos) {
    size_t q = skip_white(plain, p + 6);
    bool negative = q < plain.size() && plain[q] == '-';
    if (q < plain.size() && (plain[q] == '-' || plain[q] == '+')) ++q;
    uint64_t value = 0;
    if (skip_digits(plain, q, &value) != std::string_view::npos) {
      // A negative lenIV means charstrings are not encrypted.
      len_iv = negative ? SIZE_MAX : static_cast<size_t>(std::min<uint64_t>(value, 1u << 20));
    }
  }
  size_t at = plain.find("/CharStrings");
  if (at == std::string_view::npos) return widths;
  Type1Subrs subrs(plain, len_iv);
  at += 1;
  while ((at = plain.find('/', at)) != std::string_view::npos) {
    const std::string_view name = name_at(plain, at + 1);
    at += 1 + name.size();
    size_t p = skip_white(plain, at);
    uint64_t length = 0;
    size_t q = skip_digits(plain, p, &length);
    if (q == std::string_view::npos || q == p) {
      if (p < plain.size() && plain[p] == '-') break;  // a negative length stops the reading
      continue;
    }
    size_t r = skip_white(plain, q);
    if (plain.substr(r, 2) != "RD" || r + 3 > plain.size()) {
      at = q;
      continue;
    }
    const size_t data = r + 3;
    if (length > plain.size() - data) break;
    const std::string_view charstring = plain.substr(data, length);
    at = data + length;
    std::string decoded = len_iv == SIZE_MAX ? std::string(charstring) : decrypt(charstring, 4330, len_iv);
    if (auto width = type1_charstring_width(decoded, subrs)) widths[std::string(name)] = *width;
  }
  return widths;
}

// Runs once for all the lazy readers below.
void Type1Program::split() {
  if (split_) return;
  split_ = true;
  // Bytes that are not PFB are their own payload.
  const bool pfb = bytes_.size() >= 2 && static_cast<uint8_t>(bytes_[0]) == 0x80 && static_cast<uint8_t>(bytes_[1]) == 0x01;
  if (pfb) payload_ = type1_pfb_payload(bytes_);
  const std::string_view payload = pfb ? std::string_view(payload_) : bytes_;
  // The clear text is everything before the first "eexec", or the whole payload when there is
  // none; in that case plain_ stays empty and the names and widths are empty. The ciphertext
  // starts after the five letters.
  const size_t eexec = payload.find("eexec");
  clear_ = payload.substr(0, eexec);
  if (eexec != std::string::npos) plain_ = type1_decrypt(type1_eexec_ciphertext(payload.substr(eexec + 5)));
  // Only the clear text is read from the joined segments after this.
  if (pfb) {
    // Resizing and shrink_to_fit may move the buffer, so clear_ is reseated onto payload_
    // afterward; plain_ owns its own string and is unaffected.
    payload_.resize(clear_.size());
    payload_.shrink_to_fit();
    clear_ = payload_;
  }
}

// The names view into *plain_, so they stay valid as long as this Type1Program lives.
const std::vector<std::string_view>& Type1Program::char_names() {
  if (!names_) {
    split();
    names_ = plain_ ? type1_program_char_names(*plain_) : std::vector<std::string_view>();
  }
  return *names_;
}

bool Type1Program::has_char(std::string_view name) {
  const auto& names = char_names();
  return std::binary_search(names.begin(), names.end(), name);
}

const std::map<std::string, double>& Type1Program::charstring_widths() {
  if (!widths_) {
    split();
    widths_ = plain_ ? type1_program_charstring_widths(*plain_) : std::map<std::string, double>();
  }
  return *widths_;
}

// Read from the clear text before eexec, where a program's /Encoding is defined.
const Type1ProgramEncoding& Type1Program::encoding() {
  if (!encoding_) {
    split();
    encoding_ = type1_program_encoding(clear_);
  }
  return *encoding_;
}

// ---------------------------------------------------------------------------
// FreeType.

namespace {

// Frees an FT_Face when it goes out of scope, for the verdict tests that need a face only briefly.
struct Face {
  FT_Face face = nullptr;
  ~Face() {
    if (face) FT_Done_Face(face);
  }
};

// Fails without a FreeType library, on empty bytes, or on sizes that do not fit FT_Long.
// count_face runs before the open, so failed opens are counted too. FreeType reads the bytes in
// place, so they must outlive the face. With a driver name only that module tries the bytes, and a
// module that is not present fails. Face index 0 is always opened.
bool open_face(const FontLibrary& library, std::string_view bytes, const char* driver, Face& out) {
  if (library.handle() == nullptr || bytes.empty() || bytes.size() > LONG_MAX) return false;
  library.count_face();
  FT_Open_Args args{};
  args.flags = FT_OPEN_MEMORY;
  args.memory_base = reinterpret_cast<const FT_Byte*>(bytes.data());
  args.memory_size = static_cast<FT_Long>(bytes.size());
  if (driver != nullptr) {
    FT_Module module = FT_Get_Module(static_cast<FT_Library>(library.handle()), driver);
    if (module == nullptr) return false;
    args.flags |= FT_OPEN_DRIVER;
    args.driver = module;
  }
  return FT_Open_Face(static_cast<FT_Library>(library.handle()), &args, 0, &out.face) == 0;
}

}  // namespace

// The handle stays null when FreeType cannot be initialized; every open_face then fails and each
// verdict is false.
FontLibrary::FontLibrary() {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) == 0) library_ = library;
}

FontLibrary::~FontLibrary() {
  if (library_) FT_Done_FreeType(static_cast<FT_Library>(library_));
}

// Any driver may open the bytes, but the face must be an sfnt container.
bool FontLibrary::accepts_sfnt(std::string_view bytes) const {
  Face face;
  return open_face(*this, bytes, nullptr, face) && FT_IS_SFNT(face.face);
}

// Only the CFF driver may open them, and the face must not be sfnt-wrapped, so OpenType CFF is not
// accepted here.
bool FontLibrary::accepts_cff(std::string_view bytes) const {
  Face face;
  return open_face(*this, bytes, "cff", face) && !FT_IS_SFNT(face.face);
}

FontFace::~FontFace() { close(); }

// Closes its own face before taking the other's; the other is left empty.
FontFace& FontFace::operator=(FontFace&& other) noexcept {
  if (this != &other) {
    close();
    face_ = std::exchange(other.face_, nullptr);
  }
  return *this;
}

void FontFace::close() {
  if (face_) FT_Done_Face(static_cast<FT_Face>(face_));
  face_ = nullptr;
}

// Any previous face is closed even when this open fails. On success ownership leaves the temporary
// Face, so its destructor does not free the face.
bool FontFace::open_cff(const FontLibrary& library, std::string_view bytes) {
  close();
  Face face;
  if (!open_face(library, bytes, "cff", face) || FT_IS_SFNT(face.face)) return false;
  face_ = std::exchange(face.face, nullptr);
  return true;
}

std::optional<std::string_view> ParsedCffProgram::glyph_name(uint32_t gid) const {
  // kNoName marks glyphs for which FreeType gave no name, or gave one that is not valid UTF-8.
  if (gid >= spans_.size() || spans_[gid].length == kNoName) return std::nullopt;
  return name_at(static_cast<uint16_t>(gid));
}

// Binary search over by_name_, which is sorted by name and holds one glyph per name after
// keep_last.
std::optional<uint32_t> ParsedCffProgram::glyph_for_name(std::string_view name) const {
  auto it = std::lower_bound(by_name_.begin(), by_name_.end(), name,
                             [&](uint16_t gid, std::string_view n) { return name_at(gid) < n; });
  if (it == by_name_.end() || name_at(*it) != name) return std::nullopt;
  return *it;
}

// Sorted and unique, as by_name_ is; the views point into names_.
std::vector<std::string_view> ParsedCffProgram::distinct_names() const {
  std::vector<std::string_view> out;
  out.reserve(by_name_.size());
  for (uint16_t gid : by_name_) out.push_back(name_at(gid));
  return out;
}

// A program that is not CID-keyed maps each CID to the same glyph index below its count. A
// CID-keyed program searches the sorted CID pairs, where CIDs above 0xFFFF were never stored.
std::optional<uint32_t> ParsedCffProgram::glyph_for_cid(uint32_t cid) const {
  if (!cid_keyed) return cid < glyph_count_ ? std::optional<uint32_t>(cid) : std::nullopt;
  if (cid > 0xFFFF) return std::nullopt;
  auto it = std::lower_bound(cid_glyphs_.begin(), cid_glyphs_.end(), cid,
                             [](const std::pair<uint16_t, uint16_t>& e, uint32_t c) { return e.first < c; });
  if (it == cid_glyphs_.end() || it->first != cid) return std::nullopt;
  return it->second;
}

// Fills a ParsedCffProgram from an open face.
struct CffProgramBuilder {
  // read_cff_program passes only counts below 65536, so each glyph index fits the 16-bit fields.
  static void build(FT_Face face, uint32_t count, ParsedCffProgram& out) {
    out.glyph_count_ = count;
    if (out.cid_keyed) {
      out.cid_glyphs_.reserve(count);
      for (uint32_t gid = 0; gid < count; ++gid) {
        // A glyph whose CID FreeType cannot give, or whose CID is above 0xFFFF, is left out. A
        // CID-keyed program fills neither the name tables nor by_byte_.
        FT_UInt cid_value = 0;
        if (FT_Get_CID_From_Glyph_Index(face, gid, &cid_value) == 0 && cid_value <= 0xFFFF)
          out.cid_glyphs_.emplace_back(static_cast<uint16_t>(cid_value), static_cast<uint16_t>(gid));
      }
      // A later glyph of the same CID wins.
      std::stable_sort(out.cid_glyphs_.begin(), out.cid_glyphs_.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      keep_last(out.cid_glyphs_, [](const auto& a, const auto& b) { return a.first == b.first; });
      return;
    }
    if (FT_HAS_GLYPH_NAMES(face)) {
      out.spans_.resize(count);
      out.names_.reserve(size_t{count} * 8);
      out.by_name_.reserve(count);
      for (uint32_t gid = 0; gid < count; ++gid) {
        char buffer[256];
        // A glyph FreeType cannot name keeps its unset span; strnlen bounds the name to the buffer
        // even without a terminator.
        if (FT_Get_Glyph_Name(face, gid, buffer, sizeof buffer) != 0) continue;
        const std::string_view name(buffer, strnlen(buffer, sizeof buffer));
        if (!is_valid_utf8(name)) continue;
        // Spans index into one concatenated names_ string rather than a string per glyph.
        out.spans_[gid] = {static_cast<uint32_t>(out.names_.size()), static_cast<uint32_t>(name.size())};
        out.names_.append(name);
        out.by_name_.push_back(static_cast<uint16_t>(gid));
      }
      // The string is shrunk only when its spare capacity exceeds a quarter of its length.
      if (out.names_.capacity() > out.names_.size() + out.names_.size() / 4) out.names_.shrink_to_fit();
      // A later glyph of the same name wins.
      std::stable_sort(out.by_name_.begin(), out.by_name_.end(),
                       [&](uint16_t a, uint16_t b) { return out.name_at(a) < out.name_at(b); });
      keep_last(out.by_name_, [&](uint16_t a, uint16_t b) { return out.name_at(a) == out.name_at(b); });
    }
    // A byte's glyph of its standard-encoding name (each name has one
    // code there): one look-up per named glyph, the last glyph of a name
    // winning as by name.
    for (uint16_t gid : out.by_name_)
      if (auto code = standard_code(out.name_at(gid))) out.by_byte_[*code] = gid;
    // The program's own encoding first.
    for (FT_Encoding e : {FT_ENCODING_ADOBE_CUSTOM, FT_ENCODING_ADOBE_EXPERT, FT_ENCODING_ADOBE_STANDARD})
      if (FT_Select_Charmap(face, e) == 0) {
        // The first of these charmaps that FreeType can select overrides the standard-name
        // entries, for each code it maps to a glyph other than 0 and below count.
        for (int c = 0; c < 256; ++c)
          if (FT_UInt gid = FT_Get_Char_Index(face, static_cast<FT_ULong>(c)); gid != 0 && gid < count)
            out.by_byte_[c] = static_cast<uint16_t>(gid);
        break;
      }
  }

  // Built once: name to code in the Standard table; emplace keeps the first code if a name were
  // listed twice.
  static std::optional<uint8_t> standard_code(std::string_view name) {
    static const std::unordered_map<std::string_view, uint8_t> codes = [] {
      std::unordered_map<std::string_view, uint8_t> out;
      for (int c = 0; c < 256; ++c)
        if (auto n = predefined_glyph(PredefinedEncoding::Standard, static_cast<uint8_t>(c)))
          out.emplace(*n, static_cast<uint8_t>(c));
      return out;
    }();
    auto it = codes.find(name);
    if (it == codes.end()) return std::nullopt;
    return it->second;
  }

  // Of each run of equal elements of a sorted vector, only the last stays.
  template <typename T, typename Equal>
  static void keep_last(std::vector<T>& v, Equal equal) {
    // The input was stable-sorted from glyph order, so the survivor of each run is its highest
    // glyph: [a@2, a@7, b@3] becomes [a@7, b@3].
    size_t kept = 0;
    for (size_t i = 0; i < v.size(); ++i) {
      if (i + 1 < v.size() && equal(v[i], v[i + 1])) continue;
      v[kept++] = v[i];
    }
    v.resize(kept);
    v.shrink_to_fit();
  }
};

std::optional<ParsedCffProgram> parse_cff_program(const FontLibrary& library, std::string_view bytes) {
  return std::move(read_cff_program(library, bytes).program);
}

// `accepted` records FreeType's bare-CFF verdict alone. A glyph count that is negative or 65536 or
// more leaves the program empty and closes the face.
CffProgramReading read_cff_program(const FontLibrary& library, std::string_view bytes) {
  CffProgramReading reading;
  if (!reading.face.open_cff(library, bytes)) return reading;
  reading.accepted = true;
  FT_Face face = static_cast<FT_Face>(reading.face.handle());
  const FT_Long count = face->num_glyphs;
  if (count < 0 || count >= 65536) {
    reading.face.close();
    return reading;
  }
  ParsedCffProgram& out = reading.program.emplace();
  FT_Bool cid = 0;
  // Counts as CID-keyed only when FreeType answers the query and answers yes.
  out.cid_keyed = FT_Get_CID_Is_Internally_CID_Keyed(face, &cid) == 0 && cid;
  CffProgramBuilder::build(face, static_cast<uint32_t>(count), out);
  // The scale comes from reading the FontMatrix directly, not from FreeType.
  out.scale = cff_font_matrix_scale(bytes);
  // Only the widths of a program that is not CID-keyed come from FreeType.
  if (out.cid_keyed) reading.face.close();
  return reading;
}

// Gives one slot per requested glyph. A null face sets `failed` and leaves every slot empty.
// Glyphs past the face's count stay empty without failing. The first FreeType error sets `failed`
// and leaves it and all later slots empty. Advances outside 0..0xFFFF stay empty.
std::vector<std::optional<uint16_t>> cff_face_glyph_widths(const FontFace& font_face, const std::vector<uint32_t>& gids,
                                                            bool* failed) {
  std::vector<std::optional<uint16_t>> out(gids.size());
  FT_Face face = static_cast<FT_Face>(font_face.handle());
  if (face == nullptr) {
    if (failed) *failed = true;
    return out;
  }
  for (size_t i = 0; i < gids.size(); ++i) {
    if (gids[i] >= static_cast<uint64_t>(face->num_glyphs)) continue;
    FT_Fixed advance = 0;
    if (FT_Get_Advance(face, gids[i], FT_LOAD_NO_SCALE, &advance) != 0) {
      if (failed) *failed = true;
      break;
    }
    // FreeType gives the advance in font units, rounded to an integer.
    if (advance >= 0 && advance <= 0xFFFF) out[i] = static_cast<uint16_t>(advance);
  }
  return out;
}

// Opens a fresh face on each call; a failed open leaves a null handle, so every width is empty and
// `failed` is set.
std::vector<std::optional<uint16_t>> cff_type1_glyph_widths(const FontLibrary& library, std::string_view bytes,
                                                             const std::vector<uint32_t>& gids, bool* failed) {
  FontFace face;
  face.open_cff(library, bytes);
  return cff_face_glyph_widths(face, gids, failed);
}

// Binary search; widths_ is kept sorted by glyph.
const CffWidthMemo::Known* CffWidthMemo::find(uint32_t gid) const {
  auto it = std::lower_bound(widths_.begin(), widths_.end(), gid, [](const Known& k, uint32_t g) { return k.gid < g; });
  return it != widths_.end() && it->gid == gid ? &*it : nullptr;
}

// Asking [5, 3, 5] with 3 already known measures only 5. When this program has failed before, or
// failing_programs (shared across programs) has reached its cap, the asked glyphs are recorded as
// −1 without calling FreeType, so they are never asked again. The first failure marks the program
// failed and counts it against the cap.
void CffWidthMemo::measure(const FontFace& face, const std::vector<uint32_t>& gids, uint32_t& failing_programs) {
  // The glyphs not measured yet, once each, in the order asked.
  std::vector<uint32_t> asked;
  std::unordered_set<uint32_t> listed;
  for (uint32_t gid : gids)
    if (find(gid) == nullptr && listed.insert(gid).second) asked.push_back(gid);
  if (asked.empty()) return;
  std::vector<std::optional<uint16_t>> widths(asked.size());
  if (!failed_ && failing_programs < kMaxFailingPrograms) {
    bool failed = false;
    widths = cff_face_glyph_widths(face, asked, &failed);
    evaluations_ += asked.size();
    if (failed) {
      failed_ = true;
      ++failing_programs;
    }
  }
  // Appending and then sorting again keeps the order that find relies on.
  widths_.reserve(widths_.size() + asked.size());
  for (size_t i = 0; i < asked.size(); ++i) widths_.push_back({asked[i], widths[i] ? int32_t{*widths[i]} : -1});
  std::sort(widths_.begin(), widths_.end(), [](const Known& a, const Known& b) { return a.gid < b.gid; });
}

// A face is opened only when measure could use it. A failed open leaves a null face, and measure
// then records the program as failing.
void CffWidthMemo::measure(const FontLibrary& library, std::string_view bytes, const std::vector<uint32_t>& gids,
                           uint32_t& failing_programs) {
  FontFace face;
  if (!failed_ && failing_programs < kMaxFailingPrograms) face.open_cff(library, bytes);
  measure(face, gids, failing_programs);
}

// True exactly when measure would call FreeType: the program has not failed, the cap is not
// reached, and some glyph is not yet known.
bool CffWidthMemo::would_evaluate(const std::vector<uint32_t>& gids, uint32_t failing_programs) const {
  if (failed_ || failing_programs >= kMaxFailingPrograms) return false;
  return std::any_of(gids.begin(), gids.end(), [&](uint32_t gid) { return find(gid) == nullptr; });
}

// −1 marks a glyph that was measured, or skipped, without a usable width.
std::optional<uint16_t> CffWidthMemo::width(uint32_t gid) const {
  const Known* known = find(gid);
  if (known == nullptr || known->width < 0) return std::nullopt;
  return static_cast<uint16_t>(known->width);
}

// ---------------------------------------------------------------------------
// Our CFF reading for CID widths.

std::optional<CffIndex> cff_index(std::string_view bytes, uint64_t position) {
  auto count = read16(bytes, position);
  if (!count) return std::nullopt;
  CffIndex index;
  index.count = *count;
  if (*count == 0) {
    index.end = position + 2;
    return index;
  }
  if (!fits(bytes, position + 2, 1)) return std::nullopt;
  const uint8_t size = static_cast<uint8_t>(bytes[position + 2]);
  if (size < 1 || size > 4) return std::nullopt;
  index.offset_size = size;
  index.offsets = position + 3;
  const uint64_t table = (uint64_t(*count) + 1) * size;
  if (!fits(bytes, index.offsets, table)) return std::nullopt;
  index.data = index.offsets + table - 1;
  auto offset = [&](uint64_t i) {
    uint64_t v = 0;
    for (uint64_t k = 0; k < size; ++k) v = v << 8 | static_cast<uint8_t>(bytes[index.offsets + i * size + k]);
    return v;
  };
  // The last offset must be at least 1 and all the data must fit before the INDEX counts as read.
  const uint64_t last = offset(*count);
  if (last < 1 || !fits(bytes, index.data + 1, last - 1)) return std::nullopt;
  index.end = index.data + last;
  return index;
}

// Offsets are read without checks, since cff_index has checked the whole offset array. A start
// below 1, an end before its start, or an end past the INDEX end gives nothing.
std::optional<std::string_view> CffIndex::element(std::string_view bytes, uint32_t i) const {
  if (i >= count) return std::nullopt;
  auto offset = [&](uint64_t k) {
    uint64_t v = 0;
    for (uint64_t b = 0; b < offset_size; ++b) v = v << 8 | static_cast<uint8_t>(bytes[offsets + k * offset_size + b]);
    return v;
  };
  const uint64_t start = offset(i), end = offset(uint64_t(i) + 1);
  if (start < 1 || end < start || data + end > this->end) return std::nullopt;
  return bytes.substr(data + start, end - start);
}

// Each operator takes the operands pushed since the previous operator, and a later operator with
// the same key replaces an earlier one. Only the last 48 operands are kept, dropping the oldest.
// An escaped operator 12 x is keyed 1200 + x, so 12 7 becomes 1207.
std::map<int, std::vector<double>> cff_dict(std::string_view bytes) {
  std::map<int, std::vector<double>> out;
  std::vector<double> operands;
  size_t at = 0;
  while (at < bytes.size()) {
    const uint8_t b0 = static_cast<uint8_t>(bytes[at]);
    // Nibbles 0–9 are digits, A is ".", B is "E", C is "E-", E is "-", F ends the number, and D
    // adds nothing; bytes 1A 5F read "1.5". More than 64 characters stop the nibble reading. A
    // value strtod cannot read, or one that is not finite, becomes 0.
    if (b0 == 30) {  // real: nibbles up to 0xF
      std::string text;
      ++at;
      bool done = false;
      while (at < bytes.size() && !done) {
        const uint8_t b = static_cast<uint8_t>(bytes[at++]);
        for (int nibble : {b >> 4, b & 0xF}) {
          if (done) break;
          if (nibble <= 9) text.push_back(static_cast<char>('0' + nibble));
          else if (nibble == 0xA) text.push_back('.');
          else if (nibble == 0xB) text.push_back('E');
          else if (nibble == 0xC) text += "E-";
          else if (nibble == 0xE) text.push_back('-');
          else if (nibble == 0xF) done = true;
        }
        if (text.size() > 64) break;
      }
      char* end = nullptr;
      double v = std::strtod(text.c_str(), &end);
      if (!std::isfinite(v)) v = 0;
      operands.push_back(v);
      if (operands.size() > 48) operands.erase(operands.begin());
      continue;
    }
    // Numbers use the CFF reading, where 29 is a 32-bit integer. A number cut short ends the whole
    // reading, keeping the operators read before it.
    if (b0 == 28 || b0 == 29 || (b0 >= 32 && b0 <= 254)) {
      size_t next = at;
      auto n = charstring_number(bytes, next, false);
      if (!n) break;  // an incomplete number ends the reading
      at = next;
      operands.push_back(*n);
      if (operands.size() > 48) operands.erase(operands.begin());
      continue;
    }
    int op = b0;
    ++at;
    if (b0 == 12) {
      if (at >= bytes.size()) break;
      op = 1200 + static_cast<uint8_t>(bytes[at++]);
    }
    out[op] = std::move(operands);
    operands.clear();
  }
  return out;
}

// Format 0 is one fd byte per glyph from position + 1 to the end of the bytes; fd bounds its reads
// by that. Format 3 is a range count, then (first, fd) records, then a sentinel first. The firsts
// must strictly increase, or nothing is read. Other formats give nothing.
std::optional<CffFdSelect> CffFdSelect::read(std::string_view bytes, uint64_t position) {
  if (!fits(bytes, position, 1)) return std::nullopt;
  const uint8_t format = static_cast<uint8_t>(bytes[position]);
  CffFdSelect out;
  if (format == 0) {
    out.fds_ = bytes.substr(position + 1);
    return out;
  }
  if (format != 3) return std::nullopt;
  auto ranges = read16(bytes, position + 1);
  if (!ranges || *ranges == 0 || !fits(bytes, position + 3, uint64_t(*ranges) * 3 + 2)) return std::nullopt;
  out.firsts_.reserve(size_t{*ranges} + 1);
  out.range_fds_.reserve(*ranges);
  for (uint64_t k = 0; k <= *ranges; ++k) {
    const uint64_t at = position + 3 + 3 * k;
    const uint16_t first = be16(bytes, at);
    if (!out.firsts_.empty() && first <= out.firsts_.back()) return std::nullopt;
    out.firsts_.push_back(first);
    if (k < *ranges) out.range_fds_.push_back(static_cast<uint8_t>(bytes[at + 2]));
  }
  return out;
}

// With firsts 0, 10 and sentinel 20 and fds 0 and 1, glyph 15 gives fd 1; glyph 20 or more lies at
// or past the sentinel and gives nothing.
std::optional<uint32_t> CffFdSelect::fd(uint32_t gid) const {
  if (firsts_.empty()) {
    if (gid >= fds_.size()) return std::nullopt;
    return static_cast<uint8_t>(fds_[gid]);
  }
  // The range k with first(k) <= gid < first(k + 1), the sentinel last.
  auto next = std::upper_bound(firsts_.begin(), firsts_.end(), gid,
                               [](uint32_t g, uint16_t first) { return g < first; });
  if (next == firsts_.begin() || next == firsts_.end()) return std::nullopt;
  return range_fds_[static_cast<size_t>(next - firsts_.begin()) - 1];
}

// Parses the FDSelect anew on each call; CffCidWidths keeps one parsed FDSelect instead.
std::optional<uint32_t> cff_fd_select(std::string_view bytes, uint64_t position, uint32_t gid) {
  auto select = CffFdSelect::read(bytes, position);
  return select ? select->fd(gid) : std::nullopt;
}

namespace {

// What a Type 2 charstring holds on its stack at its first operator that is
// neither arithmetic nor a subroutine call or return.
struct Type2Prefix {
  // Operator: stopped at an operator, whose code is in op. NoOperator: the top-level charstring
  // ended without one. Incomplete: a top-level number was cut short. Failed: evaluation could not
  // go on.
  enum class End : uint8_t { Operator, NoOperator, Incomplete, Failed };
  End end = End::Failed;
  uint8_t op = 0;
  std::vector<double> stack;
};

// The bias depends on the subroutine count: with 100 subroutines the operand −107 calls subroutine
// 0.
int32_t subr_bias(uint32_t count) { return count < 1240 ? 107 : count < 33900 ? 1131 : 32768; }

// The limits on depth, stack size and steps bound nested calls and loops. The 32 transient slots
// for put and get start at zero.
Type2Prefix type2_prefix(std::string_view charstring, const CffSubrs& subrs) {
  constexpr size_t kMaxDepth = 10, kMaxStack = 48;
  constexpr uint32_t kMaxSteps = 65536;
  struct Frame {
    std::string_view s;
    size_t at = 0;
  };
  Type2Prefix out;
  std::vector<double>& stack = out.stack;
  std::array<double, 32> transient{};
  std::vector<Frame> frames{{charstring, 0}};
  auto failed = [&out] {
    out.end = Type2Prefix::End::Failed;
    return out;
  };
  for (uint32_t steps = 0; steps < kMaxSteps; ++steps) {
    Frame& f = frames.back();
    if (f.at >= f.s.size()) {  // the end of a subroutine returns
      if (frames.size() == 1) {
        out.end = Type2Prefix::End::NoOperator;
        return out;
      }
      frames.pop_back();
      continue;
    }
    const uint8_t b = static_cast<uint8_t>(f.s[f.at]);
    // A number cut short in the top-level charstring still leaves a usable stack, so the result is
    // Incomplete; inside a subroutine it fails.
    if (b >= 32 || b == 28) {
      auto n = charstring_number(f.s, f.at, false);
      if (!n) {
        out.end = frames.size() == 1 ? Type2Prefix::End::Incomplete : Type2Prefix::End::Failed;
        return out;
      }
      if (stack.size() >= kMaxStack) return failed();
      stack.push_back(*n);
      continue;
    }
    ++f.at;
    // The operand is popped and biased by the count of the chosen INDEX. A missing INDEX, an empty
    // stack, calls nested too deep, or a biased number outside the INDEX fails.
    if (b == 10 || b == 29) {  // callsubr, callgsubr
      const CffIndex* index = b == 10 ? subrs.local : subrs.global;
      if (index == nullptr || stack.empty() || frames.size() > kMaxDepth) return failed();
      const double number = stack.back() + subr_bias(index->count);
      stack.pop_back();
      if (!(number >= 0) || number >= double(index->count)) return failed();
      auto subr = index->element(subrs.bytes, static_cast<uint32_t>(number));
      if (!subr) return failed();
      frames.push_back({*subr, 0});
      continue;
    }
    if (b == 11) {  // return
      if (frames.size() == 1) return failed();
      frames.pop_back();
      continue;
    }
    // Any other single-byte operator ends the prefix with its operands still on the stack.
    if (b != 12) {
      out.end = Type2Prefix::End::Operator;
      out.op = b;
      return out;
    }
    if (f.at >= f.s.size()) return failed();
    const uint8_t escape = static_cast<uint8_t>(f.s[f.at++]);
    auto pop = [&stack]() {
      const double v = stack.back();
      stack.pop_back();
      return v;
    };
    auto needs = [&stack](size_t n) { return stack.size() >= n; };
    switch (escape) {
      case 0: break;  // dotsection: no operands
      case 3: case 4: case 10: case 11: case 12: case 15: case 24: {  // and or add sub div eq mul
        if (!needs(2)) return failed();
        const double b2 = pop(), a = pop();
        double v = 0;
        // and and or leave 1 or 0.
        if (escape == 3) v = (a != 0 && b2 != 0) ? 1 : 0;
        else if (escape == 4) v = (a != 0 || b2 != 0) ? 1 : 0;
        else if (escape == 10) v = a + b2;
        else if (escape == 11) v = a - b2;
        else if (escape == 12) {
          // Division by zero fails, as does any result that is not finite.
          if (b2 == 0) return failed();
          v = a / b2;
        } else if (escape == 15) v = a == b2 ? 1 : 0;
        else v = a * b2;
        if (!std::isfinite(v)) return failed();
        stack.push_back(v);
        break;
      }
      case 5: case 9: case 14: case 26: {  // not abs neg sqrt
        if (!needs(1)) return failed();
        double& a = stack.back();
        // not, abs, neg and sqrt act on the top value in place; sqrt of a negative value fails.
        if (escape == 5) a = a == 0 ? 1 : 0;
        else if (escape == 9) a = std::fabs(a);
        else if (escape == 14) a = -a;
        else if (a < 0) return failed();
        else a = std::sqrt(a);
        break;
      }
      case 18:  // drop
        if (!needs(1)) return failed();
        stack.pop_back();
        break;
      case 20: {  // put: val i
        if (!needs(2)) return failed();
        const double i = pop(), v = pop();
        // put and get accept only slots 0 to 31.
        if (!(i >= 0 && i < 32)) return failed();
        transient[static_cast<size_t>(i)] = v;
        break;
      }
      case 21: {  // get: i
        if (!needs(1)) return failed();
        const double i = pop();
        if (!(i >= 0 && i < 32)) return failed();
        stack.push_back(transient[static_cast<size_t>(i)]);
        break;
      }
      case 22: {  // ifelse: s1 s2 v1 v2
        if (!needs(4)) return failed();
        // Leaves s1 when v1 <= v2, otherwise s2.
        const double v2 = pop(), v1 = pop(), s2 = pop(), s1 = pop();
        stack.push_back(v1 <= v2 ? s1 : s2);
        break;
      }
      case 27:  // dup
        if (!needs(1) || stack.size() >= kMaxStack) return failed();
        stack.push_back(stack.back());
        break;
      case 28:  // exch
        if (!needs(2)) return failed();
        std::swap(stack[stack.size() - 1], stack[stack.size() - 2]);
        break;
      case 29: {  // index
        if (!needs(1)) return failed();
        const double i = pop();
        // i counts down from the top, and a negative i copies the top: a b c with 1 index gives a
        // b c b. An i at or past the stack size fails.
        if (stack.empty() || !(i < double(stack.size()))) return failed();
        const size_t back = i < 0 ? 0 : static_cast<size_t>(i);
        stack.push_back(stack[stack.size() - 1 - back]);
        break;
      }
      case 30: {  // roll: n j
        if (!needs(2)) return failed();
        const double j = pop(), n = pop();
        // Rolls the top n values by j positions: a b c with 3 1 roll gives c a b. A negative j
        // turns the other way, and an n outside 0..size fails.
        if (!(n >= 0 && n <= double(stack.size())) || !std::isfinite(j)) return failed();
        const size_t count = static_cast<size_t>(n);
        if (count > 0) {
          const int64_t shift = static_cast<int64_t>(std::fmod(j, double(count)));
          const size_t right = static_cast<size_t>((shift % int64_t(count) + int64_t(count)) % int64_t(count));
          std::rotate(stack.end() - count, stack.end() - right, stack.end());
        }
        break;
      }
      default:  // random, and the operators that draw
        // random fails, since its value cannot be fixed in advance. Any other escaped operator
        // ends the prefix, reported as 12.
        if (escape == 23) return failed();
        out.end = Type2Prefix::End::Operator;
        out.op = 12;
        return out;
    }
  }
  return failed();
}

}  // namespace

// The width is an optional extra first operand of the first operator that is not arithmetic or a
// call, found by counting operands. hmoveto and vmoveto take one, so 2 means a width; endchar
// takes 0 or 4, so 1 or 5; the others take even counts, so an odd count means a width. With
// nominal 500, "-50 100 hmoveto" gives 450. A failed evaluation, or a charstring with no operator,
// gives nothing rather than the default.
std::optional<double> cff_charstring_width(std::string_view charstring, double nominal, double default_width,
                                           const CffSubrs& subrs) {
  const Type2Prefix prefix = type2_prefix(charstring, subrs);
  const size_t count = prefix.stack.size();
  bool has_width = false;
  switch (prefix.end) {
    case Type2Prefix::End::Failed:
    case Type2Prefix::End::NoOperator: return std::nullopt;
    case Type2Prefix::End::Incomplete: has_width = count % 2 == 1; break;
    case Type2Prefix::End::Operator:
      if (prefix.op == 22 || prefix.op == 4) has_width = count == 2;  // hmoveto, vmoveto
      else if (prefix.op == 14) has_width = count == 1 || count == 5;  // endchar
      else has_width = count % 2 == 1;
      break;
  }
  return has_width ? nominal + prefix.stack.front() : default_width;
}

// The Name INDEX is read at offset 4 and the Top DICT INDEX right after it; the first FontMatrix
// entry of the first Top DICT is the scale. Any failure along the way, or a value that is not
// finite, gives 0.001.
double cff_font_matrix_scale(std::string_view bytes) {
  auto names = cff_index(bytes, 4);
  if (!names) return 0.001;
  auto top = cff_index(bytes, names->end);
  if (!top) return 0.001;
  auto top_bytes = top->element(bytes, 0);
  if (!top_bytes) return 0.001;
  auto dict = cff_dict(*top_bytes);
  if (auto matrix = dict.find(1207); matrix != dict.end() && !matrix->second.empty() &&
                                     std::isfinite(matrix->second.front()))
    return matrix->second.front();
  return 0.001;
}

namespace {

// The bytes of a Private DICT that a DICT's operator 18 (size, offset) names.
std::optional<std::string_view> private_dict_bytes(std::string_view bytes, const std::map<int, std::vector<double>>& dict,
                                                   uint64_t* offset_out = nullptr) {
  // The doubles are checked before any cast, so negative, NaN or huge operands never reach
  // static_cast. offset_out receives the start, since local Subrs are located relative to it.
  auto priv = dict.find(18);
  if (priv == dict.end() || priv->second.size() < 2) return std::nullopt;
  const double size = priv->second[0], offset = priv->second[1];
  if (!(size >= 0 && offset >= 0 && size <= double(bytes.size()) && offset <= double(bytes.size())) ||
      !fits(bytes, static_cast<uint64_t>(offset), static_cast<uint64_t>(size)))
    return std::nullopt;
  if (offset_out) *offset_out = static_cast<uint64_t>(offset);
  return bytes.substr(static_cast<uint64_t>(offset), static_cast<uint64_t>(size));
}

}  // namespace

// CharStrings are required, while Global Subrs are optional. A CID-keyed program (one with an
// FDArray) needs a readable FDArray. Its FDSelect is read at its operand, or at 0 when that is
// absent; an unreadable FDSelect leaves fd_select_ empty, so every width is then unknown. A
// program without an FDArray keeps its top DICT to find its Private DICT. The FontMatrix scale is
// used only when it is finite.
std::optional<CffCidWidths> CffCidWidths::parse(std::string_view bytes) {
  auto names = cff_index(bytes, 4);
  if (!names) return std::nullopt;
  auto top = cff_index(bytes, names->end);
  if (!top) return std::nullopt;
  auto top_bytes = top->element(bytes, 0);
  if (!top_bytes) return std::nullopt;
  auto dict = cff_dict(*top_bytes);
  // The first operand is taken as an offset only when it lies in 0..UINT32_MAX; NaN fails the
  // first test.
  auto offset_of = [&](int op) -> std::optional<uint64_t> {
    auto it = dict.find(op);
    if (it == dict.end() || it->second.empty()) return std::nullopt;
    const double v = it->second.front();
    if (!(v >= 0) || v > double(UINT32_MAX)) return std::nullopt;
    return static_cast<uint64_t>(v);
  };
  CffCidWidths out;
  out.bytes_ = bytes;
  auto charstrings = offset_of(17);
  if (!charstrings) return std::nullopt;
  auto cs = cff_index(bytes, *charstrings);
  if (!cs) return std::nullopt;
  out.charstrings_ = *cs;
  // The Global Subr INDEX follows the String INDEX.
  if (auto strings = cff_index(bytes, top->end))
    if (auto global = cff_index(bytes, strings->end)) out.global_subrs_ = *global;
  if (dict.contains(1236)) {
    auto fd_array = offset_of(1236);
    if (!fd_array) return std::nullopt;
    auto fds = cff_index(bytes, *fd_array);
    if (!fds) return std::nullopt;
    out.fd_array_ = *fds;
    auto fd_select = dict.find(1237);
    double select = fd_select == dict.end() || fd_select->second.empty() ? 0 : fd_select->second.front();
    if (!(select >= 0)) {
      if (select < 0) return std::nullopt;
      select = 0;  // not a number
    }
    out.fd_select_ = CffFdSelect::read(bytes, static_cast<uint64_t>(std::min(select, double(UINT32_MAX))));
  } else {
    out.top_dict_ = *top_bytes;
  }
  if (auto matrix = dict.find(1207); matrix != dict.end() && !matrix->second.empty() &&
                                     std::isfinite(matrix->second.front()))
    out.scale_ = matrix->second.front();
  return out;
}

// Glyphs past the CharStrings count give nothing. Every result, failures included, is memoized per
// glyph.
std::optional<double> CffCidWidths::width(uint32_t gid) {
  if (gid >= charstrings_.count) return std::nullopt;
  if (auto known = widths_.find(gid); known != widths_.end()) return known->second;
  auto measured = measure(gid);
  widths_.emplace(gid, measured);
  return measured;
}

// readable is set only when operator 18 names in-bounds Private DICT bytes. default_width and
// nominal are overwritten only when their operators are present. The local Subrs offset counts
// from the start of the Private DICT.
CffCidWidths::Private CffCidWidths::read_private(std::string_view dict_bytes) const {
  Private p;
  uint64_t offset = 0;
  auto priv = private_dict_bytes(bytes_, cff_dict(dict_bytes), &offset);
  if (!priv) return p;
  auto pd = cff_dict(*priv);
  if (auto d = pd.find(20); d != pd.end() && !d->second.empty()) p.default_width = d->second.front();
  if (auto n = pd.find(21); n != pd.end() && !n->second.empty()) p.nominal = n->second.front();
  // Local subroutines lie at an offset from the Private DICT.
  if (auto subrs = pd.find(19); subrs != pd.end() && !subrs->second.empty()) {
    const double at = subrs->second.front();
    if (at >= 0 && at <= double(bytes_.size())) p.subrs = cff_index(bytes_, offset + static_cast<uint64_t>(at));
  }
  p.readable = true;
  return p;
}

// The Private reading is cached per font DICT, an unreadable one included, so a bad Private DICT
// is read once. charstring_reads_ counts every attempted read, found or not.
std::optional<double> CffCidWidths::measure(uint32_t gid) {
  // The font DICT of the glyph; a program that is not CID-keyed has one,
  // the top DICT.
  uint32_t fd = 0;
  if (fd_array_) {
    auto selected = fd_select_ ? fd_select_->fd(gid) : std::nullopt;
    if (!selected || *selected >= fd_array_->count) return std::nullopt;
    fd = *selected;
  }
  auto [it, added] = privates_.try_emplace(fd);
  Private& p = it->second;
  if (added) {
    if (fd_array_) {
      if (auto font_dict = fd_array_->element(bytes_, fd)) p = read_private(*font_dict);
    } else {
      p = read_private(top_dict_);
    }
  }
  if (!p.readable) return std::nullopt;
  auto charstring = charstrings_.element(bytes_, gid);
  ++charstring_reads_;
  if (!charstring) return std::nullopt;
  const CffSubrs subrs{bytes_, &global_subrs_, p.subrs ? &*p.subrs : nullptr};
  auto width = cff_charstring_width(*charstring, p.nominal, p.default_width, subrs);
  if (!width) return std::nullopt;
  // The width is scaled to a 1000-unit space: 1000 font units with a scale of 0.0005 give 500, and
  // with the default 0.001 a width of 500 stays 500.
  const double scaled = *width * scale_ * 1000;
  if (!std::isfinite(scaled)) return std::nullopt;
  return scaled;
}

// ---------------------------------------------------------------------------
// CIDFont widths and maps.

std::optional<double> CidWidths::width_for(uint32_t cid) const {
  // Groups are tried in /W order, and the first one containing the CID wins. A list entry that was
  // not a number gives no width. After a truncated /W, a CID outside every group is unknown
  // instead of getting /DW. With /W [1 [500 600] 10 20 700], CID 2 gives 600, CID 15 gives 700 and
  // CID 5 gives /DW.
  for (const WGroup& g : groups) {
    if (g.range) {
      if (cid >= g.first && cid <= g.last) return g.width;
    } else if (cid >= g.first && cid - g.first < g.widths.size()) {
      return g.widths[cid - g.first];
    }
  }
  if (truncated) return std::nullopt;
  return default_width;
}

// Gives the same answers as width_for for each CID. Each CID leaves `pending` at the first group
// that holds it, so earlier groups win here too. A range whose last CID is below its first holds
// none.
std::map<uint32_t, std::optional<double>> CidWidths::widths_for(const std::set<uint32_t>& cids) const {
  std::map<uint32_t, std::optional<double>> out;
  std::set<uint32_t> pending = cids;
  for (const WGroup& g : groups) {
    if (pending.empty()) break;
    const uint32_t first = g.first;
    const uint64_t last = g.range ? g.last : uint64_t(g.first) + g.widths.size() - 1;
    if (!g.range && g.widths.empty()) continue;
    for (auto it = pending.lower_bound(first); it != pending.end() && *it <= last;) {
      out[*it] = g.range ? std::optional<double>(g.width) : g.widths[*it - first];
      it = pending.erase(it);
    }
  }
  for (uint32_t cid : pending) out[cid] = truncated ? std::nullopt : default_width;
  return out;
}

// Integers are converted through float, so they carry the same precision as reals, which are
// stored as float. A malformed entry marks the widths truncated and stops the reading; groups read
// before it remain.
PdfResult<CidWidths> parse_cid_widths(const SourceDocument& source, const PdfDictionary& cidfont,
                                      uint64_t depth_limit) {
  CidWidths out;
  auto number = [&](const PdfObject& value) -> PdfResult<std::optional<double>> {
    LORVEX_TRY(r, resolve_optional(source, value, depth_limit));
    if (*r == nullptr) return std::optional<double>();
    if (const int64_t* i = (*r)->as_integer()) return std::optional<double>(static_cast<float>(*i));
    if (const float* f = (*r)->as_real()) return std::optional<double>(*f);
    return std::optional<double>();
  };
  if (const PdfObject* dw = cidfont.get("DW")) {
    LORVEX_TRY(v, number(*dw));
    out.default_width = *v;
  }
  const PdfObject* w = cidfont.get("W");
  if (w == nullptr) return out;
  LORVEX_TRY(resolved, resolve_optional(source, *w, depth_limit));
  const pdf_reader::PdfArray* array = *resolved ? (*resolved)->as_array() : nullptr;
  if (array == nullptr) return out;
  auto cid_at = [&](size_t i) -> PdfResult<std::optional<uint16_t>> {
    LORVEX_TRY(r, resolve_optional(source, (*array)[i], depth_limit));
    const int64_t* v = *r ? (*r)->as_integer() : nullptr;
    if (v == nullptr || *v < 0 || *v > 0xFFFF) return std::optional<uint16_t>();
    return std::optional<uint16_t>(static_cast<uint16_t>(*v));
  };
  size_t i = 0;
  while (i < array->size()) {
    LORVEX_TRY(first, cid_at(i));
    // A start that is not an integer in 0..0xFFFF, or a start with nothing after it, truncates the
    // widths.
    if (!*first || i + 1 >= array->size()) {
      out.truncated = true;
      break;
    }
    LORVEX_TRY(second, resolve_optional(source, (*array)[i + 1], depth_limit));
    if (*second && (*second)->as_array()) {
      const pdf_reader::PdfArray& widths = *(*second)->as_array();
      WGroup g;
      g.first = **first;
      // A list of more than 65536 widths keeps its first 65536 and stops the reading there,
      // without marking the widths truncated.
      const size_t take = std::min<size_t>(widths.size(), 65536);
      g.widths.reserve(take);
      for (size_t k = 0; k < take; ++k) {
        LORVEX_TRY(v, number(widths[k]));
        g.widths.push_back(*v);
      }
      out.groups.push_back(std::move(g));
      if (widths.size() > 65536) break;
      i += 2;
      continue;
    }
    LORVEX_TRY(last, cid_at(i + 1));
    // A range needs an integer last CID and a numeric width, or the widths are truncated.
    if (!*last || i + 2 >= array->size()) {
      out.truncated = true;
      break;
    }
    LORVEX_TRY(width, number((*array)[i + 2]));
    if (!*width) {
      out.truncated = true;
      break;
    }
    WGroup g;
    g.range = true;
    g.first = **first;
    g.last = **last;
    g.width = **width;
    out.groups.push_back(std::move(g));
    i += 3;
  }
  return out;
}

// Identity maps each CID to the same glyph. A table holds two big-endian bytes per CID, so CID 3
// reads bytes 6 and 7; a CID past the table gives nothing.
std::optional<uint32_t> CidToGidMap::glyph_for(uint32_t cid) const {
  switch (kind) {
    case Kind::Identity: return cid;
    case Kind::Table: {
      const std::string_view bytes = table_bytes();
      if (uint64_t(cid) * 2 + 2 <= bytes.size()) return be16(bytes, uint64_t(cid) * 2);
      return std::nullopt;
    }
    case Kind::Unavailable: break;
  }
  return std::nullopt;
}

// Needs a head table long enough to hold its format field, and a loca table. Format 0 uses 2-byte
// entries, format 1 uses 4-byte entries, and other formats give nothing.
std::optional<TrueTypeOutlines> TrueTypeOutlines::of(const RawTrueType& font) {
  auto head = font.table("head");
  auto loca = font.table("loca");
  if (!head || head->size() < 52 || !loca) return std::nullopt;
  const uint16_t format = be16(*head, 50);
  if (format > 1) return std::nullopt;
  TrueTypeOutlines out;
  out.loca_ = *loca;
  out.entry_ = format == 0 ? 2 : 4;
  return out;
}

// A glyph has an outline when the next loca entry is greater than its own; equal entries mark an
// empty glyph. With 2-byte entries, glyph 5 reads bytes 10 to 13. Both entries must fit, or the
// glyph counts as having none.
bool TrueTypeOutlines::has_outline(uint32_t gid) const {
  const uint64_t at = uint64_t(gid) * entry_;
  if (!fits(loca_, at, 2 * uint64_t(entry_))) return false;
  if (entry_ == 2) return be16(loca_, at + 2) > be16(loca_, at);
  return be32(loca_, at + 4) > be32(loca_, at);
}

}  // namespace lorvex
