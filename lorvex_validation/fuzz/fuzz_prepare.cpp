// Fuzz target for the byte repairs, loading with its fallbacks, catalog and
// page-tree resolution, and normalization. Checks that the offset map of a
// repaired copy stays within the input and never runs backwards.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_limits.hpp"
#include "model/catalog.hpp"
#include "model/model.hpp"
#include "model/page_tree.hpp"
#include "model/repair.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  lorvex::SafetyLimits limits = lorvex::fuzz::document_limits();

  if (auto repaired = lorvex::repair_for_reader(bytes, limits.max_xref_revisions)) {
    size_t previous = 0;
    for (size_t i = 0; i <= repaired->bytes.size(); ++i) {
      const size_t mapped = repaired->offsets.to_input(i);
      if (mapped > size || mapped < previous) __builtin_trap();
      previous = mapped;
    }
  }

  auto loaded = lorvex::load_document_with_origin(bytes, limits);
  if (!loaded) return 0;
  const pdf_reader::SourceDocument& document = loaded->document;
  std::optional<size_t> pages;
  if (auto catalog = lorvex::resolve_catalog(document, limits.max_reference_depth); catalog && *catalog) {
    auto collected = lorvex::collect_pages(document, *(*catalog)->dictionary, limits);
    if (collected) {
      pages = collected->size();
      for (const auto& page : *collected)
        if (page.resolve(document) == nullptr) __builtin_trap();
    }
  }
  auto normalized = lorvex::normalize(document, limits, pages, true);
  if (normalized) {
    for (const auto& [key, value] : normalized->info.values) (void)value.size();
  }
  return 0;
}
