// libFuzzer target: the DER reader of signature contents.
//
// Build and run:
//   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DLORVEX_BUILD_FUZZ=ON -DLORVEX_BUILD_TESTS=OFF
//   cmake --build build-fuzz -j2 --target fuzz_der
//   ./build-fuzz/lorvex_validation/fuzz_der -max_total_time=300 -max_len=4096
//
// Every element read lies within the input; children fill their parent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "syntax/stream_safety.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)lorvex::parse_pkcs7_signed_data(bytes);
  if (auto element = lorvex::der_tlv(bytes, 0)) {
    if (element->end > size || element->content_start > element->end) std::abort();
    if (auto children = lorvex::der_children(bytes, element->content_start, element->end)) {
      size_t at = element->content_start;
      for (const auto& child : *children) {
        if (child.start != at || child.end > element->end) std::abort();
        at = child.end;
      }
      if (at != element->end) std::abort();
    }
  }
  return 0;
}
