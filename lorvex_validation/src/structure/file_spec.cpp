/*
 * Reports whether a file-specification value embeds a file through /EF. The value's object id is
 * read before resolution, because only the unresolved value can still be a reference. Any error
 * from resolution is passed on, and no finding is made.
 */
#include "structure/file_spec.hpp"

#include <string>

namespace lorvex::file_spec {

PdfResult<std::optional<RuleFailure>> inspect(const SourceDocument& source, uint64_t depth_limit,
                                              const PdfObject& value, std::string_view target) {
  std::optional<PdfObjectId> id;
  if (const PdfObjectId* ref = value.as_reference()) id = *ref;
  auto resolved = resolve_optional(source, value, depth_limit);
  if (!resolved) return pdf_reader::unexpected(std::move(resolved).error());
  const PdfDictionary* dict = *resolved ? dictionary_based(**resolved) : nullptr;
  // A value that resolves to null or to something other than a dictionary gives no finding.
  if (dict == nullptr || !contains_key(*dict, "EF")) return std::optional<RuleFailure>();
  return std::optional<RuleFailure>(RuleFailure{std::string(target) + " contains an EF entry", id});
}

}  // namespace lorvex::file_spec
