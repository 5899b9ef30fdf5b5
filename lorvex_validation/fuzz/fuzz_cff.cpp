// Fuzz target: CFF programs, through FreeType (open, names, charmaps,
// advances) and through our own INDEX/DICT reading for CID widths. Every
// glyph of the program is asked, so per-glyph costs show.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fonts/font_programs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lorvex;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  static FontLibrary library;
  if (auto parsed = parse_cff_program(library, bytes)) {
    std::vector<uint32_t> gids;
    for (uint32_t g = 0; g < parsed->glyph_count(); ++g) gids.push_back(g);
    (void)cff_type1_glyph_widths(library, bytes, gids);
    // The per-program memo, asked twice.
    uint32_t failing = 0;
    CffWidthMemo memo;
    memo.measure(library, bytes, gids, failing);
    memo.measure(library, bytes, gids, failing);
    for (uint32_t g : gids) (void)memo.width(g);
    for (uint32_t g : gids) {
      if (auto name = parsed->glyph_name(g)) (void)parsed->glyph_for_name(*name);
      (void)parsed->glyph_for_cid(g);
    }
    (void)parsed->distinct_names();
    // The reading's own face, kept open for the widths.
    CffProgramReading reading = read_cff_program(library, bytes);
    CffWidthMemo kept;
    kept.measure(reading.face, gids, failing);
  }
  (void)cff_font_matrix_scale(bytes);
  if (auto widths = CffCidWidths::parse(bytes)) {
    for (uint32_t g = 0; g < widths->glyph_count(); ++g) (void)widths->width(g);
  }
  (void)cff_dict(bytes);
  (void)cff_charstring_width(bytes, 0, 0);
  for (uint32_t gid : {0u, 5u, 65535u}) (void)cff_fd_select(bytes, 0, gid);
  return 0;
}
