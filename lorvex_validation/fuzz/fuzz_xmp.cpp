// libFuzzer target for the XMP packet parser, the schema checks and the
// date parsers.
//
//   CC=clang CXX=clang++ cmake -S . -B build-h4-fuzz -G Ninja -DLORVEX_BUILD_FUZZ=ON -DLORVEX_BUILD_TESTS=OFF
//   cmake --build build-h4-fuzz -j2 --target fuzz_xmp
//   ./build-h4-fuzz/lorvex_validation/fuzz_xmp -max_len=8192 -timeout=5 -max_total_time=900 corpus/
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "metadata/metadata.hpp"
#include "metadata/xmp_schemas.hpp"
#include "model/xmp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto xmp = lorvex::parse_xmp(bytes);
  if (xmp) {
    (void)lorvex::inspect_xmp_schemas(*xmp);
    for (const auto& date : xmp->create_dates) (void)lorvex::dates_equivalent("D:20240102030405Z", date);
    for (const auto& title : xmp->title_x_default) (void)lorvex::ParsedDate::from_pdf(title);
  }
  // The date grammars see the raw bytes too.
  if (auto pdf = lorvex::ParsedDate::from_pdf(bytes)) (void)pdf->instant_millis();
  if (auto x = lorvex::ParsedDate::from_xmp(bytes)) (void)x->instant_millis();
  return 0;
}
