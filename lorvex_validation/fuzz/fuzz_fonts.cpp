// Fuzz target for the font inspector over a loaded document: content
// execution, then every font pass (dictionaries, programs, CMaps, Unicode
// mapping and the glyph checks over shown text), and the font rules of a
// PDF/A and the PDF/UA profile.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_limits.hpp"
#include "content/content_execution.hpp"
#include "driver/rule_registry.hpp"
#include "fonts/font_embedding.hpp"
#include "model/catalog.hpp"
#include "model/model.hpp"
#include "model/page_tree.hpp"
#include "model/shared_state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  lorvex::SafetyLimits limits = lorvex::fuzz::document_limits();

  auto loaded = lorvex::load_document_with_origin(bytes, limits);
  if (!loaded) return 0;
  const pdf_reader::SourceDocument& document = loaded->document;
  auto catalog = lorvex::resolve_catalog(document, limits.max_reference_depth);
  if (!catalog || !*catalog) return 0;
  auto pages = lorvex::collect_pages(document, *(*catalog)->dictionary, limits);
  if (!pages) return 0;
  lorvex::ValidationState state(document, *pages, limits);
  lorvex::DecodedContentCache cache;
  auto content = lorvex::execute_content(state, cache, {});
  if (!content) return 0;
  auto fonts = lorvex::font_embedding::inspect(state, *content, true);
  if (!fonts) return 0;
  lorvex::PdfDocument normalized;
  lorvex::InspectionSummary summary;
  summary.font_embedding = std::move(*fonts);
  lorvex::ValidationFailures failures;
  for (auto profile : {lorvex::ValidationProfile::PdfA2b, lorvex::ValidationProfile::PdfUa1})
    lorvex::run_rule_checks(lorvex::RuleInputs{normalized, summary, profile}, lorvex::InspectionStage::Fonts, false,
                            failures);
  return 0;
}
