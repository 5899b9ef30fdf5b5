// File specifications that embed a file (/EF), as met in the EmbeddedFiles
// name tree or behind an action's /F.
#pragma once

#include <optional>
#include <string_view>

#include "core/error.hpp"
#include "core/rules.hpp"
#include "model/object_resolution.hpp"

namespace lorvex::file_spec {

// "{target} contains an EF entry" when `value` resolves to a dictionary (or
// a stream's dictionary) with /EF not directly null; the finding carries the
// value's id when it is a reference. Otherwise nothing.
PdfResult<std::optional<RuleFailure>> inspect(const SourceDocument& source, uint64_t depth_limit,
                                              const PdfObject& value, std::string_view target);

}  // namespace lorvex::file_spec
