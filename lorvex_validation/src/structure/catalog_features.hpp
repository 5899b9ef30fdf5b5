// Catalog-level features of the document-feature inspector: optional-content
// configurations, page boundary boxes and page transitions, the catalog
// entries PDF/A forbids or restricts, the EmbeddedFiles name tree, file
// specifications with embedded files (found by a scan of the store), the
// /AF associations and the check of embedded PDF documents.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/limits.hpp"
#include "core/rules.hpp"
#include "model/object_resolution.hpp"
#include "model/shared_state.hpp"
#include "structure/structure_tree.hpp"

namespace lorvex {

// The facts these inspections gather; DocumentFeatureSummary carries them.
struct CatalogFeatureFindings {
  // Optional content, pages and catalog entries.
  bool contains_optional_content = false;
  FindingList optional_content_missing_names;
  // /OCProperties /Configs is a non-empty array.
  bool optional_content_has_configs = false;
  // Configurations with no /Name key at all (an empty name is one).
  FindingList optional_content_without_name_entries;
  FindingList optional_content_duplicate_names;
  FindingList optional_content_invalid_orders;
  FindingList optional_content_as_entries;
  FindingList invalid_page_boundaries;
  FindingList pages_with_pres_steps;
  FindingList catalog_with_requirements;
  FindingList catalog_with_alternate_presentations;
  FindingList catalog_with_needs_rendering;
  FindingList permissions_with_invalid_keys;
  FindingList acro_forms_with_xfa;
  FindingList signature_refs_with_digest_keys;
  // Embedded and associated files.
  bool contains_embedded_files_name = false;
  FindingList file_specs_with_embedded_files;
  FindingList file_specs_missing_f_or_uf;
  FindingList file_specs_missing_or_empty_f_or_uf;
  FindingList file_specs_missing_af_relationship;
  // File specifications of the EmbeddedFiles name tree without /Desc.
  FindingList embedded_file_specs_missing_desc;
  FindingList file_specs_not_associated;
  FindingList embedded_files_with_invalid_mime;
  FindingList embedded_files_not_pdfa;
  // Nested validations run for embedded PDF documents.
  uint64_t embedded_pdf_validations = 0;
};

// Judges the decoded bytes of an embedded PDF document: true when they
// conform to PDF/A-1b or PDF/A-2b. An error ends the outer inspection (the
// judge passes on only safety-limit errors). Supplied by the driver.
using EmbeddedPdfJudge = std::function<PdfResult<bool>(std::string_view bytes)>;

// How many documents deep embedded PDFs are validated below the outermost.
inline constexpr size_t kMaxEmbeddedPdfNesting = 3;

namespace catalog_features {

// Optional content, pages and catalog entries.
PdfResult<void> inspect_catalog(ValidationState& state, const PdfDictionary& catalog, FeatureDemand demand,
                                CatalogFeatureFindings& out);
// The name tree, the associated set, the object scan and embedded PDFs.
PdfResult<void> inspect_files(ValidationState& state, const PdfDictionary& catalog, FeatureDemand demand,
                              const EmbeddedPdfJudge& judge, CatalogFeatureFindings& out);

// Helpers, exposed for tests.
bool is_mime_type(std::string_view bytes);
// Width or height of a box value outside [3, 14400], or not four numbers.
bool page_boundary_size_invalid(const PdfObject& value);
// Every reference anywhere in `order`, descending into nested arrays (also
// those reached by reference, each once); more than `max_count` elements
// visited is TooManyObjects.
PdfResult<std::set<PdfObjectId>> collect_object_references(const SourceDocument& source, const PdfArray& order,
                                                           uint64_t depth_limit, uint64_t max_count);

// Runs `judge` on `bytes` unless the nesting of `budget` is already
// kMaxEmbeddedPdfNesting deep or the same bytes are being judged further up
// (both: not conforming). Identical bytes already judged at the same depth
// keep their verdict without a second run.
PdfResult<bool> judge_nested(WorkBudget& budget, std::string_view bytes, const EmbeddedPdfJudge& judge);

}  // namespace catalog_features

}  // namespace lorvex
