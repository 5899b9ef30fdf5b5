// The predefined CMaps a composite font may name as its /Encoding, or an
// embedded CMap may name with "usecmap": 82 Adobe CMap files carried in the
// program (predefined_cmap_data.cpp, compressed), inflated on first use and
// kept for the life of the process.
#pragma once

#include <optional>
#include <string_view>

namespace lorvex::predefined_cmaps {

// The bytes of the CMap file with exactly this name (case-sensitive), or
// nothing for a name outside the 82. The bytes stay valid for the life of
// the process. Thread-safe.
std::optional<std::string_view> get(std::string_view name);

// One of the 61 names PDF/A-2 and PDF/A-3 allow (Identity-H and Identity-V
// included); exact comparison.
bool is_pdfa_2_3_predefined_cmap(std::string_view name);

}  // namespace lorvex::predefined_cmaps
