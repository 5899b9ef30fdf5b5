// Fuzz target: the TrueType view, its cmap lookups and the FreeType sfnt open.
// Every byte and a spread of characters are looked up, so per-code costs
// show; the lookups through the program's subtable list must answer as a
// walk of the encoding records does.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <string_view>

#include "fonts/font_programs.hpp"

namespace {

using lorvex::CmapRecord;
using lorvex::RawTrueType;

bool maps_codes(std::string_view cmap, uint32_t offset) {
  if (offset == 0 || uint64_t{offset} + 2 > cmap.size()) return false;
  const uint16_t format = uint16_t(uint8_t(cmap[offset]) << 8 | uint8_t(cmap[offset + 1]));
  return format == 0 || format == 2 || format == 4 || format == 6 || format == 10 || format == 12 || format == 13;
}

// The subtables a walk of the records meets that can map a code, with
// whether the record is (3,0); the program's list tries at most
// CmapSubtables::kMaxSubtables of them.
size_t distinct_mapping_subtables(const RawTrueType& font) {
  std::set<std::pair<uint32_t, bool>> seen;
  for (size_t i = 0; i < font.cmap_record_count(); ++i)
    if (const CmapRecord r = font.cmap_record(i); maps_codes(*font.cmap, r.offset))
      seen.emplace(r.offset, r.platform == 3 && r.encoding == 0);
  return seen.size();
}

std::optional<uint32_t> walk_character(const RawTrueType& font, char32_t character) {
  for (size_t i = 0; i < font.cmap_record_count(); ++i) {
    const CmapRecord r = font.cmap_record(i);
    if (!(r.platform == 0 || r.platform == 1 || (r.platform == 3 && r.encoding != 0))) continue;
    if (r.offset == 0 || r.offset >= font.cmap->size()) continue;
    if (auto gid = lorvex::cmap_glyph_index(*font.cmap, r.offset, static_cast<uint32_t>(character))) return gid;
  }
  return std::nullopt;
}

std::optional<uint32_t> walk_symbolic_byte(const RawTrueType& font, uint8_t byte) {
  for (size_t i = 0; i < font.cmap_record_count(); ++i) {
    const CmapRecord r = font.cmap_record(i);
    if (r.offset == 0 || r.offset >= font.cmap->size()) continue;
    if (r.platform == 3 && r.encoding == 0)
      if (auto gid = lorvex::cmap_glyph_index(*font.cmap, r.offset, 0xF000u + byte)) return gid;
    if (auto gid = lorvex::cmap_glyph_index(*font.cmap, r.offset, byte)) return gid;
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lorvex;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  static FontLibrary library;
  (void)library.accepts_sfnt(bytes);
  (void)truetype_cmap_summary(bytes);
  if (auto font = RawTrueType::parse(bytes)) {
    for (uint32_t gid = 0; gid <= 0xFFFF; gid += gid < 512 ? 1 : 251) (void)font->glyph_hor_advance(gid);
    // Each code twice: the second answer comes from the memo.
    TrueTypeGlyphs glyphs(*font);
    // The walk costs a pass over the records per code: compared on tables
    // of up to 1,024 records, so large tables still run fast.
    const bool comparable = font->cmap && font->cmap_record_count() <= 1024 &&
                            distinct_mapping_subtables(*font) <= CmapSubtables::kMaxSubtables;
    for (int pass = 0; pass < 2; ++pass) {
      auto check = [&](std::optional<uint32_t> got, auto&& walked) {
        if (pass == 0 && comparable && got != walked()) __builtin_trap();
      };
      for (char32_t c = 0; c < 0x3000; c += c < 0x180 ? 1 : 97) {
        auto gid = glyphs.glyph_index(c);
        (void)font->glyph_is_present(gid);
        check(gid, [&] { return walk_character(*font, c); });
      }
      for (char32_t c : {U'\uF041', U'\uFFFF', U'\U0001F600', U'\U0010FFFF'})
        check(glyphs.glyph_index(c), [&] { return walk_character(*font, c); });
      for (int b = 0; b < 256; ++b)
        check(glyphs.glyph_index_for_symbolic_byte(static_cast<uint8_t>(b)),
              [&] { return walk_symbolic_byte(*font, static_cast<uint8_t>(b)); });
    }
  }
  // The bytes as one cmap subtable.
  for (uint32_t code : {0u, 0x41u, 0xFFFFu, 0x10000u, 0xFFFFFFFFu}) (void)cmap_glyph_index(bytes, 0, code);
  return 0;
}
