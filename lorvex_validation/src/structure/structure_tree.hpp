// The structure tree walk: the role map, standard structure types, the
// per-element checks, the table and list checks made inside the walk, and
// the tagged marked content that carries a language.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/limits.hpp"
#include "core/rules.hpp"
#include "model/object_resolution.hpp"
#include "structure/pdf2_structure.hpp"

namespace lorvex {

// (page object id, MCID) pairs whose structure element supplies a language.
using TaggedTextLanguage = std::set<std::pair<PdfObjectId, int64_t>>;

// Flag bits telling the document-feature inspector which facts to gather.
struct FeatureDemand {
  static constexpr uint32_t kRoleMap = 0x0001;           // role map, unmapped types, tagged-text language
  static constexpr uint32_t kElementChecks = 0x0002;     // per-element, list and table checks
  static constexpr uint32_t kUnicodeTypes = 0x0004;      // /S names that are not UTF-8
  static constexpr uint32_t kPdfaLanguage = 0x0008;      // element /Lang, PDF/A tag tests
  static constexpr uint32_t kPdfuaLanguage = 0x0010;     // element /Lang, PDF/UA tag test
  static constexpr uint32_t kOptionalContent = 0x0020;
  static constexpr uint32_t kOptionalContentNames = 0x0040;
  static constexpr uint32_t kEmbeddedFilesPdfa1 = 0x0080;
  static constexpr uint32_t kEmbeddedFileNames = 0x0100;
  static constexpr uint32_t kEmbeddedFileScan = 0x0200;
  static constexpr uint32_t kEmbeddedFileKeys = 0x0400;
  static constexpr uint32_t kEmbeddedPdfa12 = 0x0800;
  static constexpr uint32_t kAssociatedFiles = 0x1000;           // /AF associations of embedded files
  static constexpr uint32_t kEmbeddedFileTypes = 0x2000;         // /AFRelationship and MIME /Subtype
  static constexpr uint32_t kNamespaces = 0x4000;                // structure namespaces, PDF 2.0 structure checks
  static constexpr uint32_t kEmbeddedFileDescriptions = 0x8000;  // /Desc of EmbeddedFiles specifications
  static constexpr uint32_t kPrivateUseActualText = 0x10000;     // /ActualText and /Alt strings
  static constexpr uint32_t kPrivateUseTextStrings = 0x20000;    // every human-readable text string
  static constexpr uint32_t kEmbeddedPdfa4 = 0x40000;          // embedded PDFs may also be PDF/A-4

  uint32_t bits = 0;

  constexpr FeatureDemand() = default;
  constexpr FeatureDemand(uint32_t value) : bits(value) {}  // NOLINT: a demand is its bits
  static FeatureDemand for_profile(ValidationProfile profile);
  constexpr bool contains(uint32_t flags) const { return (bits & flags) == flags; }
  constexpr bool needs_structure_names() const { return (bits & (kRoleMap | kElementChecks | kUnicodeTypes)) != 0; }
  friend constexpr bool operator==(FeatureDemand, FeatureDemand) = default;
};

// Membership in the 49 standard structure types (exact bytes).
bool is_standard_structure_type(std::string_view type);

// The role map read once from /RoleMap, every key resolved in one memoized
// pass: per key its standard type and how many mappings lead to it.
class RoleMap {
 public:
  RoleMap() = default;
  RoleMap(RoleMap&&) = default;
  RoleMap& operator=(RoleMap&&) = default;
  RoleMap(const RoleMap&) = delete;
  RoleMap& operator=(const RoleMap&) = delete;
  // `mappings` in stored order (a later entry for the same key wins).
  static RoleMap build(std::vector<std::pair<std::string, std::string>> mappings, uint64_t max_lookups);

  bool has_cycle() const { return has_cycle_; }
  // A key that is a standard type maps it to another type.
  bool has_standard_remap() const { return has_standard_remap_; }
  // Some key is a standard type, whatever it maps to.
  bool has_standard_key() const { return has_standard_key_; }
  bool empty() const { return targets_.empty(); }
  std::optional<std::string_view> mapped(std::string_view type) const;
  // The standard type `type` stands for: itself when standard, else the
  // first standard type its chain of mappings reaches in fewer than
  // `max_steps` steps; nothing with max_steps 0, a dead end or a cycle.
  std::optional<std::string_view> resolved_standard_type(std::string_view type, uint64_t max_steps) const;

 private:
  struct Resolution {
    std::string_view standard;  // empty: the chain reaches no standard type
    uint64_t steps = 0;
  };
  // The entries as read; the maps view them (the vector's buffer moves with
  // the map, its elements never do).
  std::vector<std::pair<std::string, std::string>> storage_;
  std::unordered_map<std::string_view, uint32_t> index_;  // key -> key number
  std::vector<std::string_view> targets_;                  // per key number
  std::vector<Resolution> resolution_;                     // per key number
  bool has_cycle_ = false;
  bool has_standard_remap_ = false;
  bool has_standard_key_ = false;
};

std::optional<std::string_view> resolved_standard_type(std::string_view type, const RoleMap& role_map,
                                                       uint64_t max_steps);
bool resolves_to_standard_type(std::string_view type, const RoleMap& role_map, uint64_t max_steps);

struct StructureTreeSummary {
  std::optional<PdfObjectId> root_object_id;
  bool present = false;
  bool valid = false;
  bool role_map_has_cycle = false;
  bool has_unmapped_type = false;
  bool role_map_has_standard_remap = false;
  bool role_map_has_standard_key = false;

  FindingList structure_elements_missing_parent;
  FindingList form_elements_without_role_with_invalid_children;
  FindingList toci_elements_not_contained_in_toc;
  FindingList tr_elements_not_contained_in_table_section;
  FindingList li_elements_not_contained_in_list;
  FindingList lbody_elements_not_contained_in_li;
  FindingList thead_elements_not_contained_in_table;
  FindingList tbody_elements_not_contained_in_table;
  FindingList tfoot_elements_not_contained_in_table;
  FindingList th_elements_not_contained_in_tr;
  FindingList td_elements_not_contained_in_tr;
  FindingList figure_elements_missing_alternative_text;
  FindingList formula_elements_missing_alternative_text;
  FindingList note_elements_missing_id;
  FindingList note_elements_with_duplicate_id;
  FindingList heading_elements_with_invalid_nesting;
  FindingList structure_elements_with_multiple_h_children;
  FindingList heading_elements_with_h_in_presence_of_hn;
  FindingList actual_text_language_failures;
  FindingList alt_text_language_failures;
  FindingList expansion_text_language_failures;
  // Rare (names that are not UTF-8); a plain list, as the name-encoding rule takes it.
  FindingList invalid_unicode_structure_types;

  FindingList tr_elements_with_invalid_children;
  FindingList toc_elements_with_invalid_children;
  FindingList toc_elements_with_caption_not_first;
  FindingList list_elements_with_caption_not_first;
  FindingList list_elements_with_invalid_children;
  FindingList list_items_with_invalid_children;
  FindingList table_elements_with_invalid_children;
  FindingList thead_elements_with_invalid_children;
  FindingList tbody_elements_with_invalid_children;
  FindingList tfoot_elements_with_invalid_children;
  FindingList table_elements_with_multiple_captions;
  FindingList table_elements_with_caption_not_first_or_last;
  FindingList table_elements_with_multiple_theads;
  FindingList table_elements_with_multiple_tfoots;
  FindingList table_elements_with_tfoot_without_tbody;
  FindingList table_elements_with_thead_without_tbody;
  FindingList table_elements_with_unequal_column_row_spans;
  FindingList table_elements_with_unequal_row_column_spans;
  FindingList table_cells_with_intersections;
  FindingList table_cells_with_undetermined_headers;
  FindingList table_cells_with_undefined_headers;

  // /Lang of structure elements, then of the catalog, by the tag grammar
  // they fail.
  FindingList language_tags_failing_rfc1766;
  FindingList language_tags_failing_rfc3066;
  FindingList language_tags_empty_or_failing_rfc3066;

  // Working state of the walk.
  std::map<std::string, std::optional<PdfObjectId>> note_id_owners;
  std::set<std::string> duplicate_note_ids;
  std::optional<uint8_t> last_heading_level;
  FindingList h_heading_elements;
  bool uses_hn = false;
  std::set<std::string, std::less<>> structure_types;

  TaggedTextLanguage tagged_text_language;

  // PDF 2.0 structure (gathered with FeatureDemand::kNamespaces).
  Pdf2StructureFindings pdf2;
};

namespace document_features {

// Reads /RoleMap of the structure tree root (at most max_object_count entries).
PdfResult<RoleMap> inspect_role_map(const SourceDocument& source, const PdfDictionary& root,
                                    const SafetyLimits& limits);

// Walks the tree under the catalog's /StructTreeRoot.
PdfResult<StructureTreeSummary> inspect_structure_tree(const SourceDocument& source, const PdfDictionary& catalog,
                                                       const SafetyLimits& limits, FeatureDemand demand);

}  // namespace document_features
}  // namespace lorvex
