// libFuzzer target for the JPEG2000 readers: JP2 boxes and the codestream's
// SIZ segment. Every fact read must lie inside the input; the scan must end
// however the boxes nest.
//
//   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DLORVEX_BUILD_FUZZ=ON -DLORVEX_BUILD_TESTS=OFF
//   cmake --build build-fuzz -j2 --target fuzz_jpeg2000
//   ./build-fuzz/lorvex_validation/fuzz_jpeg2000 -max_len=65536 -timeout=5 -max_total_time=300
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "content/xobject.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  lorvex::Jpeg2000Facts boxes;
  lorvex::parse_jp2_boxes(bytes, boxes);
  // Each ihdr adds one depth and each colr box one method; both need at least 11 bytes.
  if (boxes.bit_depths.size() > size / 11 + 1 || boxes.methods.size() > size / 11 + 1) std::abort();
  for (uint32_t depth : boxes.bit_depths)
    if (depth < 1 || depth > 128) std::abort();

  lorvex::Jpeg2000Facts siz;
  lorvex::parse_j2k_siz(bytes, siz);
  if (!siz.channels && !siz.bit_depths.empty()) std::abort();
  if (siz.channels && siz.bit_depths.size() != *siz.channels) std::abort();
  return 0;
}
