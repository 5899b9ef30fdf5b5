// Fuzz target for the structure tree walk over a loaded document: role-map
// chains, element checks, list and table geometry (spans, intersections,
// headers), for a PDF/A level-a profile and the PDF/UA profile.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_limits.hpp"
#include "model/catalog.hpp"
#include "model/model.hpp"
#include "structure/structure_tree.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  lorvex::SafetyLimits limits = lorvex::fuzz::document_limits();
  limits.max_table_grid_cells = 100000;

  auto loaded = lorvex::load_document_with_origin(bytes, limits);
  if (!loaded) return 0;
  const pdf_reader::SourceDocument& document = loaded->document;
  auto catalog = lorvex::resolve_catalog(document, limits.max_reference_depth);
  if (!catalog || !*catalog) return 0;
  for (lorvex::ValidationProfile profile : {lorvex::ValidationProfile::PdfA2a, lorvex::ValidationProfile::PdfUa1}) {
    (void)lorvex::document_features::inspect_structure_tree(document, *(*catalog)->dictionary, limits,
                                                            lorvex::FeatureDemand::for_profile(profile));
  }
  return 0;
}
