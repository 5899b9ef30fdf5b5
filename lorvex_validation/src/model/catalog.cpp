/*
 * Follows the trailer's /Root reference to the catalog dictionary. It returns an empty optional
 * when /Root is not a reference, resolves to nothing, or names a dictionary whose /Type is not
 * Catalog; a failed resolution comes back as an error.
 */
#include "model/catalog.hpp"

namespace lorvex {

PdfResult<std::optional<Catalog>> resolve_catalog(const SourceDocument& source, uint64_t depth_limit) {
  const PdfObject* root = source.trailer().get("Root");
  const PdfObjectId* id = root ? root->as_reference() : nullptr;
  // A direct dictionary under /Root is not accepted; only a reference reaches resolution.
  if (id == nullptr) return std::optional<Catalog>();
  auto resolved = resolve_optional(source, *root, depth_limit);
  if (!resolved) return pdf_reader::unexpected(std::move(resolved).error());
  const PdfDictionary* dict = *resolved ? (*resolved)->as_dictionary() : nullptr;
  if (dict == nullptr || dict->type() != "Catalog") return std::optional<Catalog>();
  return std::optional<Catalog>(Catalog{dict, *id});
}

}  // namespace lorvex
