// Fuzz target: the TrueType view, its cmap lookups and the FreeType sfnt open.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fonts/font_programs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lorvex;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  static FontLibrary library;
  (void)library.accepts_sfnt(bytes);
  (void)truetype_cmap_summary(bytes);
  if (auto font = RawTrueType::parse(bytes)) {
    for (uint32_t gid : {0u, 1u, 7u, 65535u}) (void)font->glyph_hor_advance(gid);
    for (char32_t c : {U' ', U'A', U'\u20AC', U'\U0001F600'}) (void)font->glyph_is_present(font->glyph_index(c));
    for (int b : {0, 0x41, 0xFF}) (void)font->glyph_index_for_symbolic_byte(static_cast<uint8_t>(b));
    // The memoized lookups answer as the view does.
    TrueTypeGlyphs glyphs(*font);
    for (char32_t c : {U'A', U'A', U'\u20AC'})
      if (glyphs.glyph_index(c) != font->glyph_index(c)) __builtin_trap();
    for (int b : {0x41, 0x41})
      if (glyphs.glyph_index_for_symbolic_byte(static_cast<uint8_t>(b)) !=
          font->glyph_index_for_symbolic_byte(static_cast<uint8_t>(b)))
        __builtin_trap();
  }
  // The bytes as one cmap subtable.
  for (uint32_t code : {0u, 0x41u, 0xFFFFu, 0x10000u, 0xFFFFFFFFu}) (void)cmap_glyph_index(bytes, 0, code);
  return 0;
}
