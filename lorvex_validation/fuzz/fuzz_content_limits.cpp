// libFuzzer target: the implementation-limit scan of content bytes.
//
// Build and run:
//   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DLORVEX_BUILD_FUZZ=ON -DLORVEX_BUILD_TESTS=OFF
//   cmake --build build-fuzz -j2 --target fuzz_content_limits
//   ./build-fuzz/lorvex_validation/fuzz_content_limits -max_total_time=300 -max_len=65536
//
// The scan of a stream and of the same stream with a space before or after
// it agree (a token boundary at either end changes nothing, and the chunks
// the scan reads start one byte later), and counts of one list never exceed
// the bytes scanned.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "syntax/object_limits.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  lorvex::ContentSyntaxScan scan = lorvex::scan_content_syntax_limits(bytes);
  if (scan.overlong_names.count > size || scan.nonzero_reals_below_float_minimum.count > size ||
      scan.reals_beyond_float_range.count > size || scan.strings_over_32767_bytes.count > size)
    std::abort();
  if (scan.strings_over_65535_bytes.count > scan.strings_over_32767_bytes.count) std::abort();
  lorvex::ContentSyntaxScan spaced = lorvex::scan_content_syntax_limits(std::string(bytes) + " ");
  if (spaced.overlong_names.count != scan.overlong_names.count ||
      spaced.nonzero_reals_below_float_minimum.count != scan.nonzero_reals_below_float_minimum.count ||
      spaced.reals_beyond_float_range.count != scan.reals_beyond_float_range.count)
    std::abort();
  // A leading space shifts every chunk the scan reads by one byte: the
  // digit runs it finds do not depend on where its chunks start.
  lorvex::ContentSyntaxScan shifted = lorvex::scan_content_syntax_limits(" " + std::string(bytes));
  if (shifted.nonzero_reals_below_float_minimum.count != scan.nonzero_reals_below_float_minimum.count ||
      shifted.reals_beyond_float_range.count != scan.reals_beyond_float_range.count)
    std::abort();
  return 0;
}
