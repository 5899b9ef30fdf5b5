// Fuzz target: the CMap reader (tokens, code spaces, CID chars and ranges,
// usecmap bases from the built-in table), decoding with the parsed CMap, the
// text facts read from a CMap stream, and ToUnicode CMaps under a small
// mapping limit. The first input byte splits the rest into CMap text and
// shown bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fonts/cmaps.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lorvex;
  if (size == 0) return 0;
  const std::string_view all(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t split = all.size() * data[0] / 256;
  const std::string_view text = all.substr(0, all.size() - split);
  const std::string_view shown = all.substr(all.size() - split);

  if (auto cmap = parse_cmap(text)) {
    std::vector<uint16_t> cids;
    std::vector<std::string_view> codes;
    (void)cmap->decode_into(shown, cids);
    (void)cmap->codes_into(shown, codes);
  }
  (void)cmap_usecmap_name(text);
  (void)cmap_bytes_system_info(text);
  (void)cmap_maximal_cid(text);
  (void)cmap_content_wmode(text);

  uint64_t charged = 0;
  const std::function<PdfResult<void>(uint64_t)> charge = [&charged](uint64_t bytes) -> PdfResult<void> {
    charged += bytes;
    return {};
  };
  auto unicode = UnicodeCmap::parse(text, 4096, &charge);
  if (unicode && *unicode) {
    (void)(*unicode)->find(shown);
    (void)(*unicode)->maps_usable(shown);
    (void)(*unicode)->maps_pua(shown);
    (void)(*unicode)->maps_reserved(shown);
  }
  return 0;
}
