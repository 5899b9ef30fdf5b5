// The checks on the children of lists, list items, tables of contents,
// tables, table sections and rows, and on the geometry of tables, made
// inside the structure tree walk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "core/limits.hpp"
#include "core/rules.hpp"
#include "model/object_resolution.hpp"
#include "structure/structure_namespaces.hpp"
#include "structure/structure_tree.hpp"

namespace lorvex {

// A kid of a structure element that is itself a structure element (a
// dictionary with a direct /S name).
struct StructureKid {
  std::optional<std::string_view> type;  // resolved standard type; nothing when /S does not resolve
  const PdfDictionary* dictionary = nullptr;
  std::optional<PdfObjectId> object_id;  // when the kid was an indirect reference
};

// A kid whose type resolves to a standard type other than TH or TD.
bool table_row_contains_invalid_child(const std::vector<StructureKid>& kids);

class TableChecks {
 public:
  // With `namespaces`, kid types resolve through the structure namespaces.
  TableChecks(const SourceDocument& source, const SafetyLimits& limits, const RoleMap& role_map,
              NamespaceRoleMaps* namespaces = nullptr)
      : source_(source), limits_(limits), role_map_(role_map), namespaces_(namespaces) {}

  // The structure kids of `element`, in order, with the kids of a NonStruct
  // kid in its place (at most max_object_count kids looked at).
  PdfResult<void> structure_kids(const PdfDictionary& element, std::vector<StructureKid>& out) const;

  // The checks of an element of type L, LI, Table, THead, TBody, TFoot or
  // TOC (other types: nothing), given its structure kids. A Table met again
  // appends the findings it gave the first time.
  PdfResult<void> inspect(const PdfDictionary& element, std::optional<PdfObjectId> id, std::string_view type,
                          const std::vector<StructureKid>& kids, StructureTreeSummary& summary);

 private:
  struct Cell {
    const PdfDictionary* dictionary = nullptr;
    std::optional<PdfObjectId> object_id;
    bool header = false;  // TH, else TD
    uint64_t row_span = 1, column_span = 1;
  };
  struct Spans {
    uint64_t rows = 1, columns = 1;
  };
  struct Metadata {
    std::vector<std::string> headers;
    std::optional<std::string> scope;
  };
  struct Finding {
    FindingList StructureTreeSummary::*list;
    RuleFailure failure;
  };
  using Findings = std::vector<Finding>;

  PdfResult<void> table_checks(std::optional<PdfObjectId> id,
                               const std::vector<StructureKid>& kids, Findings& out);
  PdfResult<Spans> cell_spans(const PdfDictionary& cell);
  PdfResult<const Metadata*> cell_metadata(const PdfDictionary& cell);
  PdfResult<void> table_attribute_dictionaries(const PdfDictionary& cell,
                                               std::vector<const PdfDictionary*>& out) const;
  PdfError grid_limit(uint64_t rows, uint64_t columns) const;
  PdfResult<void> ensure_grid_dimensions(uint64_t rows, uint64_t columns) const;
  PdfResult<void> grid_spans(std::vector<std::vector<Cell>>& rows, bool& unequal_column_row_spans,
                             bool& unequal_row_column_spans);
  PdfResult<void> intersection_failures(const std::vector<std::vector<Cell>>& rows, Findings& out);
  PdfResult<void> header_failures(const std::vector<std::vector<Cell>>& rows, Findings& out);

  const SourceDocument& source_;
  const SafetyLimits& limits_;
  const RoleMap& role_map_;
  NamespaceRoleMaps* namespaces_;
  // Spans and metadata per /A value (by address), shared by every cell
  // that carries the same attributes.
  std::unordered_map<const PdfObject*, Spans> spans_;
  std::unordered_map<const PdfObject*, Metadata> metadata_;
  // Findings per Table dictionary and id already inspected.
  struct TableKey {
    const PdfDictionary* dictionary;
    std::optional<PdfObjectId> id;
    friend bool operator==(const TableKey&, const TableKey&) = default;
  };
  struct TableKeyHash {
    size_t operator()(const TableKey& k) const {
      size_t h = std::hash<const void*>{}(k.dictionary);
      if (k.id) h ^= (uint64_t(k.id->object_number) << 16 | k.id->generation) * 0x9E3779B97F4A7C15ull;
      return h;
    }
  };
  std::unordered_map<TableKey, Findings, TableKeyHash> tables_;
};

}  // namespace lorvex
