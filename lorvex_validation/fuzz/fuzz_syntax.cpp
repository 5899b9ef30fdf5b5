// libFuzzer target for the raw scan index, the cross-reference walk and the
// syntax inspection built on them.
//
//   CC=clang CXX=clang++ cmake -S . -B build-h3-fuzz -G Ninja -DLORVEX_BUILD_FUZZ=ON -DLORVEX_BUILD_TESTS=OFF
//   cmake --build build-h3-fuzz -j2 --target fuzz_syntax
//   ./build-h3-fuzz/lorvex_validation/fuzz_syntax -max_total_time=900 -max_len=65536 -rss_limit_mb=2048 CORPUS_DIR
//
// The first byte picks the limits: default, lifted, or tiny (so that every
// limit path is reached on small inputs).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "syntax/raw_parser.hpp"
#include "syntax/syntax.hpp"

namespace {

lorvex::SafetyLimits limits_for(uint8_t selector) {
  switch (selector % 3) {
    case 0:
      return lorvex::SafetyLimits{};
    case 1:
      return lorvex::SafetyLimits::unlimited();
    default: {
      lorvex::SafetyLimits tiny;
      tiny.max_object_count = 4;
      tiny.max_reference_depth = 3;
      tiny.max_xref_revisions = 3;
      return tiny;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const lorvex::SafetyLimits limits = limits_for(data[0]);
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  {
    // Each value parsed, and scanned without being built: both readings
    // must agree.
    lorvex::RawParser parser(bytes, 0, limits.max_reference_depth, limits.max_object_count);
    while (parser.position < bytes.size()) {
      size_t before = parser.position;
      lorvex::RawParser scanner(bytes, before, limits.max_reference_depth, limits.max_object_count);
      scanner.keep_string_bytes = false;
      auto scanned = scanner.scan_value();
      auto value = parser.parse_value(0);
      if (scanned.has_value() != value.has_value()) __builtin_trap();
      if (value) {
        const lorvex::RawValue* length = value->dictionary_value("Length");
        if (scanned->kind != value->kind() || scanner.position != parser.position ||
            !(scanned->findings == lorvex::raw_value_findings(*value)) ||
            scanned->length != (length ? length->unsigned_integer() : std::nullopt))
          __builtin_trap();
      }
      if (!value || parser.position == before) break;
      parser.nodes = 0;
    }
  }

  auto scan = lorvex::scan_raw_index(bytes, limits);
  if (!scan) return 0;
  (void)scan->enforce_object_limit(limits);

  // Cross-reference entries at the indexed objects and at offsets taken from
  // the input, so that objects the scan did not index are read too.
  lorvex::LoadedCrossReference xref;
  uint32_t number = 1;
  for (const auto& [offset, location] : scan->objects)
    xref.entries.push_back({lorvex::PdfObjectId{number++, 0}, offset, std::nullopt});
  for (size_t i = 0; i + 1 < bytes.size() && xref.entries.size() < 256; i += 7) {
    uint64_t offset = (static_cast<uint8_t>(bytes[i]) << 8 | static_cast<uint8_t>(bytes[i + 1])) % (bytes.size() + 2);
    std::optional<uint64_t> stream_end;
    if (bytes[i] & 1) stream_end = offset + static_cast<uint8_t>(bytes[i + 1]);
    xref.entries.push_back({lorvex::PdfObjectId{number++, 0}, offset, stream_end});
  }
  lorvex::SyntaxSummary summary = lorvex::syntax::inspect(bytes, xref, limits, *scan);
  (void)summary;

  lorvex::UsedStreamStarts used;
  for (size_t i = 0; i < scan->streams.ranges.size() && i < 64; ++i) {
    const auto& range = scan->streams.ranges[i];
    if (!range || range->end > bytes.size() || range->start > range->end) continue;
    std::string_view content = bytes.substr(range->start, range->end - range->start);
    if (auto* found = scan->streams.locate(content, bytes, used)) used.insert(found->data_start);
  }
  return 0;
}
