#include "structure/document_features.hpp"

namespace lorvex::document_features {

PdfResult<DocumentFeatureSummary> inspect(const SourceDocument& source, const PdfDictionary* catalog,
                                          const SafetyLimits& limits, FeatureDemand demand) {
  (void)source;
  (void)limits;
  (void)demand;
  DocumentFeatureSummary summary;
  if (catalog == nullptr) return summary;
  summary.catalog_contains_lang = contains_key(*catalog, "Lang");
  summary.catalog_has_acro_form = contains_key(*catalog, "AcroForm");
  for (std::string_view key : {"AA", "OpenAction", "Outlines", "AcroForm"}) {
    if (contains_key(*catalog, key)) {
      summary.catalog_has_action_candidates = true;
      break;
    }
  }
  return summary;
}

}  // namespace lorvex::document_features
