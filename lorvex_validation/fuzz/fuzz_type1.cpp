// Fuzz target: the Type 1 reader (PFB segments, eexec, charstrings, built-in
// encoding) and Type 3 glyph widths.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fonts/font_programs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lorvex;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Type1Program program(bytes);
  for (std::string_view name : program.char_names()) (void)program.has_char(name);
  (void)program.charstring_widths();
  for (int code = 0; code < 256; ++code) (void)program.encoding().glyph_name(static_cast<uint8_t>(code));
  // The bytes as already decrypted text too.
  (void)type1_program_char_names(bytes);
  (void)type1_program_charstring_widths(bytes);
  (void)type3_charproc_width(bytes);
  return 0;
}
