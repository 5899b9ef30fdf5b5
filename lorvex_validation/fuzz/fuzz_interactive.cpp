// Fuzz target for the actions, forms and annotations inspectors over a
// loaded document (outline and field walks, parent-tree index, role-map
// chains, rendition trees, XFA), for a PDF/A and the PDF/UA profile; the
// XFA test also sees the raw bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "driver/rule_registry.hpp"
#include "fuzz_limits.hpp"
#include "interactive/actions.hpp"
#include "interactive/annotations.hpp"
#include "interactive/forms.hpp"
#include "interactive/structure_lookup.hpp"
#include "model/catalog.hpp"
#include "model/model.hpp"
#include "model/page_tree.hpp"
#include "model/shared_state.hpp"

// Runs the raw input through the XFA dynamic-form test before any loading, so those bytes are
// exercised even when the document fails to load. It then loads the document under the shared fuzz
// limits, resolves the catalog and collects the pages, returning 0 at the first of these that
// fails. For each of the two profiles it builds a fresh ValidationState and StructureLookup, so
// nothing carries over from one profile to the next. The forms and annotations inspectors take
// needs derived from that profile and share the one lookup. Each result that succeeds is moved
// into the summary, and the rule checks for the three stages then run over an empty PdfDocument;
// their failures are never read.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)lorvex::forms::xfa_bytes_are_dynamic(bytes);
  lorvex::SafetyLimits limits = lorvex::fuzz::document_limits();

  auto loaded = lorvex::load_document_with_origin(bytes, limits);
  if (!loaded) return 0;
  const pdf_reader::SourceDocument& document = loaded->document;
  auto catalog = lorvex::resolve_catalog(document, limits.max_reference_depth);
  if (!catalog || !*catalog) return 0;
  auto pages = lorvex::collect_pages(document, *(*catalog)->dictionary, limits);
  if (!pages) return 0;
  for (lorvex::ValidationProfile profile : {lorvex::ValidationProfile::PdfA1b, lorvex::ValidationProfile::PdfUa1}) {
    lorvex::ValidationState state(document, *pages, limits);
    lorvex::StructureLookup lookup(document, (*catalog)->dictionary, limits);
    auto actions = lorvex::actions::inspect(state, *catalog);
    auto forms = lorvex::forms::inspect(state, *catalog, lorvex::FormNeeds::for_profile(profile), false, lookup);
    auto annotations = lorvex::annotations::inspect(state, lorvex::AnnotationNeeds::for_profile(profile), false, lookup);
    lorvex::InspectionSummary summary;
    if (actions) summary.actions = std::move(*actions);
    if (forms) summary.forms = std::move(*forms);
    if (annotations) summary.annotations = std::move(*annotations);
    const lorvex::PdfDocument facts;
    const lorvex::RuleInputs inputs{facts, summary, profile};
    lorvex::ValidationFailures failures;
    for (lorvex::InspectionStage stage :
         {lorvex::InspectionStage::Actions, lorvex::InspectionStage::Forms, lorvex::InspectionStage::Annotations})
      lorvex::run_rule_checks(inputs, stage, false, failures);
  }
  return 0;
}
