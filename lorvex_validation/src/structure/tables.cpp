/*
 * Checks lists, TOCs, table sections and tables met during the structure tree walk, and lays each
 * table's cells on a grid to test spans, overlaps and whether headers can be found. inspect
 * dispatches on the resolved type; for a Table, table_checks gathers rows from TR kids and from
 * the TR kids of THead/TBody/TFoot (structure_kids flattens NonStruct), reads spans and header
 * metadata from /A attribute dictionaries owned by Table, then runs grid_spans,
 * intersection_failures and header_failures in that order. A table's findings are stored per table
 * key and pushed into the summary through member pointers each time the table is met. A table that
 * breaks a SafetyLimits grid or span limit returns an error instead of findings. ColumnRuns keeps
 * column occupancy as runs, so a span stated in the file never sizes a loop or an allocation.
 */
#include "structure/tables.hpp"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <unordered_set>

#include "core/report.hpp"

namespace lorvex {

namespace {

// A kid with no resolved type never matches, as an empty optional compares unequal to any name.
bool type_is(const StructureKid& kid, std::string_view name) { return kid.type == name; }
// Also false for an untyped kid, so a caller that negates it treats an untyped kid as outside the
// list.
bool type_in(const StructureKid& kid, std::initializer_list<std::string_view> names) {
  if (!kid.type) return false;
  for (std::string_view n : names)
    if (*kid.type == n) return true;
  return false;
}

// Overflow saturates to kUnlimited, so the limit tests that follow still fail instead of seeing a
// wrapped small value.
uint64_t saturating_sum(uint64_t a, uint64_t b) {
  uint64_t out;
  return __builtin_add_overflow(a, b, &out) ? kUnlimited : out;
}
// a × b > limit; an overflowing product exceeds every limit.
bool product_exceeds(uint64_t a, uint64_t b, uint64_t limit) {
  uint64_t out;
  return __builtin_mul_overflow(a, b, &out) || out > limit;
}

// Per column, the row below the lowest cell placed in it so far and that
// cell, kept as runs of neighbouring columns alike: placing a cell costs the
// runs its span crosses, not the span, so a span stated in the file sizes
// neither an allocation nor a loop.
template <typename Owner>
class ColumnRuns {
 public:
  // end_row is the row just below the lowest cell placed in these columns (0 when none); owner is
  // that cell.
  struct Run {
    uint64_t end_row = 0;
    Owner owner{};
  };
  // One run from column 0 with end 0 makes every column free. The run at 0 is never erased, so
  // at() always finds a run; the last run starts at or after the end of every assigned range and
  // keeps end 0, so first_free stops there at the latest.
  ColumnRuns() { runs_.emplace(0, Run{}); }

  // The run holding `column`, and the first column after it.
  std::pair<const Run&, uint64_t> at(uint64_t column) const {
    // upper_bound finds the first run starting after `column`, and the one before it holds
    // `column`. Example: runs at 0, 3 and 7: at(5) is the run at 3 with next 7; at(9) is the run
    // at 7 with next kUnlimited.
    auto it = std::prev(runs_.upper_bound(column));
    auto next = std::next(it);
    return {it->second, next == runs_.end() ? kUnlimited : next->first};
  }
  // The first column from `column` on whose end lies at or above `row`.
  uint64_t first_free(uint64_t column, uint64_t row) const {
    for (;;) {
      auto [run, next] = at(column);
      // Skips a whole run at a time: a run's columns share one end, so when its first tested
      // column is taken, all of them are.
      if (run.end_row <= row) return column;
      column = next;
    }
  }
  // The first column of [from, to) whose end lies below `row`, with its run.
  std::optional<std::pair<uint64_t, const Run*>> first_taken(uint64_t from, uint64_t to, uint64_t row) const {
    for (uint64_t column = from; column < to;) {
      auto [run, next] = at(column);
      // end_row > row means a cell from an earlier row still covers `row` in this column.
      if (run.end_row > row) return std::make_pair(column, &run);
      column = next;
    }
    return std::nullopt;
  }
  // Columns [from, to) take `run`.
  void assign(uint64_t from, uint64_t to, Run run) {
    // Splitting at `to` before erasing keeps the columns from `to` on with their old run. Example:
    // runs {0: end 0}; assign(2, 5, {3, c}) gives {0: end 0, 2: end 3 owned by c, 5: end 0}.
    if (from >= to) return;
    split(to);
    split(from);
    auto first = runs_.find(from);
    runs_.erase(std::next(first), runs_.lower_bound(to));
    first->second = run;
  }
  // Whether every column of [0, to) has the same end.
  bool same_ends(uint64_t to) const {
    for (uint64_t column = 0; column < to;) {
      auto [run, next] = at(column);
      if (run.end_row != runs_.begin()->second.end_row) return false;
      column = next;
    }
    return true;
  }

 private:
  void split(uint64_t column) {
    auto it = std::prev(runs_.upper_bound(column));
    // Inserts a copy of the containing run that starts at `column`, unless a run already starts
    // there; no column's cover changes.
    if (it->first != column) runs_.emplace_hint(std::next(it), column, it->second);
  }
  std::map<uint64_t, Run> runs_;  // by first column; the last run is unbounded
};

// Counts kids whose resolved type is exactly `name`; untyped kids never count.
size_t count_type(const std::vector<StructureKid>& kids, std::string_view name) {
  size_t n = 0;
  for (const StructureKid& kid : kids) n += type_is(kid, name);
  return n;
}

// Visits the entry `key` of `dictionary` when it holds one value or an array
// of values: `visit` gets each array element as written (at most
// `max_items` of them), or the entry itself when it is not an array.
template <typename Visit>
PdfResult<void> for_each_entry_item(const SourceDocument& source, const PdfDictionary& dictionary,
                                    std::string_view key, const SafetyLimits& limits, Visit&& visit) {
  // A missing entry, or one that resolves to null, visits nothing. Array items reach `visit`
  // unresolved, so it resolves each one itself; the first failing visit ends the loop and its
  // error is returned.
  const PdfObject* entry = dictionary.get(key);
  if (entry == nullptr) return {};
  LORVEX_TRY(value, resolve_optional(source, *entry, limits.max_reference_depth));
  if (*value == nullptr) return {};
  if (const PdfArray* array = (*value)->as_array()) {
    uint64_t seen = 0;
    for (const PdfObject& item : *array) {
      if (seen++ >= limits.max_object_count) break;
      auto done = visit(item);
      if (!done) return done;
    }
    return {};
  }
  return visit(*entry);
}

}  // namespace

// Only kids with a resolved type are judged; one that resolves to neither TH nor TD makes the row
// invalid.
bool table_row_contains_invalid_child(const std::vector<StructureKid>& kids) {
  for (const StructureKid& kid : kids)
    if (kid.type && !type_in(kid, {"TH", "TD"})) return true;
  return false;
}

// Clears `out`, then lists the element's kids in /K order. Items that are not dictionaries with a
// /S name are skipped; a kid's type comes from the namespaces when they are set, else from the
// role map.
PdfResult<void> TableChecks::structure_kids(const PdfDictionary& element, std::vector<StructureKid>& out) const {
  out.clear();
  const uint64_t depth_limit = limits_.max_reference_depth;
  // One level per /K being listed: the element's, then that of each
  // NonStruct kid met, whose kids stand in its place. A NonStruct already
  // being listed, or one past the depth limit, stays a kid itself.
  struct Level {
    const PdfArray* array = nullptr;  // nullptr: the single value `single`
    const PdfObject* single = nullptr;
    size_t next = 0;
    std::optional<PdfObjectId> grouping_id;
  };
  std::vector<Level> levels;
  auto open = [&](const PdfDictionary& owner, std::optional<PdfObjectId> id) -> PdfResult<void> {
    const PdfObject* entry = owner.get("K");
    if (entry == nullptr) return {};
    LORVEX_TRY(value, resolve_optional(source_, *entry, depth_limit));
    if (*value == nullptr) return {};
    // An array /K opens a level over its items; any other value is kept as written and resolved
    // again when its turn comes.
    if (const PdfArray* array = (*value)->as_array()) levels.push_back(Level{array, nullptr, 0, id});
    else levels.push_back(Level{nullptr, entry, 0, id});
    return {};
  };
  auto opened = open(element, std::nullopt);
  if (!opened) return opened;
  uint64_t seen = 0;
  while (!levels.empty()) {
    Level& level = levels.back();
    // A single-value level has exactly one item.
    const size_t size = level.array ? level.array->size() : 1;
    if (level.next >= size) {
      levels.pop_back();
      continue;
    }
    const PdfObject& item = level.array ? (*level.array)[level.next] : *level.single;
    // Advanced before `open` below may push a level, since push_back can move the vector and leave
    // `level` dangling.
    ++level.next;
    // `seen` counts items across all levels, so a wide or deep /K stops after max_object_count
    // items and keeps the kids gathered so far, with no error.
    if (seen++ >= limits_.max_object_count) break;
    LORVEX_TRY(kid, resolve_optional(source_, item, depth_limit));
    const PdfDictionary* dict = *kid ? (*kid)->as_dictionary() : nullptr;
    if (dict == nullptr) continue;
    const PdfObject* s = dict->get("S");
    const auto* name = s ? s->as_name() : nullptr;
    if (name == nullptr) continue;
    StructureKid entry;
    if (namespaces_ != nullptr) {
      // A name the namespaces cannot resolve leaves the kid in the list, untyped.
      LORVEX_TRY(resolved, namespaces_->element_type(*dict, name->bytes));
      if (*resolved) entry.type = (*resolved)->name;
    } else {
      // Resolution is bounded by max_object_count mapping steps; a chain that reaches no standard
      // type leaves the kid untyped.
      entry.type = role_map_.resolved_standard_type(name->bytes, limits_.max_object_count);
    }
    entry.dictionary = dict;
    // Only a kid reached through a reference gets an object id; a direct dictionary has none.
    if (const auto* reference = item.as_reference()) entry.object_id = *reference;
    if (entry.type == std::string_view("NonStruct") && levels.size() <= depth_limit) {
      // A NonStruct whose id is already the grouping id of an open level leads back to itself, so
      // it stays a kid instead of being opened again. A direct NonStruct has no id and is always
      // opened.
      const bool listing = entry.object_id && std::any_of(levels.begin(), levels.end(), [&](const Level& l) {
                             return l.grouping_id == entry.object_id;
                           });
      if (!listing) {
        // The NonStruct is not listed; its own /K takes its place, in order.
        auto inner = open(*dict, entry.object_id);
        if (!inner) return inner;
        continue;
      }
    }
    out.push_back(entry);
  }
  return {};
}

// The error carries the offending size and all three grid limits.
PdfError TableChecks::grid_limit(uint64_t rows, uint64_t columns) const {
  return PdfError::table_grid_limit(rows, columns, limits_.max_table_grid_rows, limits_.max_table_grid_columns,
                                    limits_.max_table_grid_cells);
}

// Example: 100 rows by 50 columns with max cells 4000 fails on the product, 5000 > 4000, even when
// both sides are within their own limits.
PdfResult<void> TableChecks::ensure_grid_dimensions(uint64_t rows, uint64_t columns) const {
  if (rows > limits_.max_table_grid_rows || columns > limits_.max_table_grid_columns ||
      product_exceeds(rows, columns, limits_.max_table_grid_cells))
    return unexpected(grid_limit(rows, columns));
  return {};
}

// `type` is the element's resolved type and `kids` its listed kids. Unlike
// table_row_contains_invalid_child, the child tests here count an untyped kid as invalid, since
// type_in and type_is are false for it.
PdfResult<void> TableChecks::inspect(const PdfDictionary& element, std::optional<PdfObjectId> id,
                                     std::string_view type, const std::vector<StructureKid>& kids,
                                     StructureTreeSummary& summary) {
  auto any_kid = [&](auto wrong) {
    for (const StructureKid& kid : kids)
      if (wrong(kid)) return true;
    return false;
  };
  // True for a Caption at index 1 or later; a Caption first, or none at all, passes.
  auto caption_not_first = [&] {
    for (size_t i = 1; i < kids.size(); ++i)
      if (type_is(kids[i], "Caption")) return true;
    return false;
  };
  if (type == "L") {
    if (caption_not_first())
      summary.list_elements_with_caption_not_first.push(
          "an L structure element contains a Caption child after its first child", id);
    if (any_kid([](const StructureKid& k) { return !type_in(k, {"LI", "L", "Caption"}); }))
      summary.list_elements_with_invalid_children.push(
          "an L structure element contains a child other than L, LI, or Caption", id);
  } else if (type == "LI") {
    if (any_kid([](const StructureKid& k) { return !type_in(k, {"Lbl", "LBody"}); }))
      summary.list_items_with_invalid_children.push("an LI structure element contains a child other than Lbl or LBody",
                                                    id);
  } else if (type == "TOC") {
    if (caption_not_first())
      summary.toc_elements_with_caption_not_first.push(
          "a TOC structure element contains a Caption child after its first child", id);
  } else if (type == "THead" || type == "TBody" || type == "TFoot") {
    if (any_kid([](const StructureKid& k) { return !type_is(k, "TR"); })) {
      if (type == "THead")
        summary.thead_elements_with_invalid_children.push("a THead structure element contains a child other than TR",
                                                          id);
      else if (type == "TBody")
        summary.tbody_elements_with_invalid_children.push("a TBody structure element contains a child other than TR",
                                                          id);
      else
        summary.tfoot_elements_with_invalid_children.push("a TFoot structure element contains a child other than TR",
                                                          id);
    }
  } else if (type == "Table") {
    // Results are stored per element and id; an error returns before anything is stored, so a
    // later visit runs the checks again.
    TableKey key{&element, id};
    auto cached = tables_.find(key);
    if (cached == tables_.end()) {
      Findings findings;
      auto checked = table_checks(id, kids, findings);
      if (!checked) return checked;
      cached = tables_.emplace(key, std::move(findings)).first;
    }
    // Each call pushes the stored findings again, so a table met twice yields its findings twice.
    for (const Finding& f : cached->second) (summary.*(f.list)).push(f.failure);
  }
  return {};
}

// Findings go to `out` instead of the summary so inspect can store them. The child and count tests
// use all kids; caption placement and row gathering use typed kids only.
PdfResult<void> TableChecks::table_checks(std::optional<PdfObjectId> id,
                                          const std::vector<StructureKid>& kids, Findings& out) {
  using S = StructureTreeSummary;
  auto add = [&](FindingList S::*list, std::string text) { out.push_back(Finding{list, RuleFailure{std::move(text), id}}); };
  // One finding per table, at the first kid that is untyped or of another type.
  for (const StructureKid& kid : kids) {
    if (!type_in(kid, {"TR", "THead", "TBody", "TFoot", "Caption"})) {
      add(&S::table_elements_with_invalid_children,
          "a Table structure element contains a child other than TR, THead, TBody, TFoot, or Caption");
      break;
    }
  }
  if (count_type(kids, "Caption") > 1)
    add(&S::table_elements_with_multiple_captions, "a Table structure element contains more than one Caption child");
  // The kids whose type resolves; more of them than a grid may have rows
  // is a limit error.
  std::vector<const StructureKid*> resolved;
  // Example: with max_table_grid_rows 2, a third typed kid fails with rows 3, columns 1.
  for (const StructureKid& kid : kids) {
    if (!kid.type) continue;
    if (resolved.size() >= limits_.max_table_grid_rows)
      return unexpected(grid_limit(saturating_sum(resolved.size(), 1), 1));
    resolved.push_back(&kid);
  }
  // With fewer than three typed kids, every Caption is first or last.
  if (resolved.size() >= 3) {
    for (size_t i = 1; i + 1 < resolved.size(); ++i) {
      if (type_is(*resolved[i], "Caption")) {
        add(&S::table_elements_with_caption_not_first_or_last,
            "a Table structure element contains a Caption child that is neither first nor last");
        break;
      }
    }
  }
  if (count_type(kids, "THead") > 1)
    add(&S::table_elements_with_multiple_theads, "a Table structure element contains more than one THead child");
  if (count_type(kids, "TFoot") > 1)
    add(&S::table_elements_with_multiple_tfoots, "a Table structure element contains more than one TFoot child");
  bool has_tbody = count_type(kids, "TBody") > 0;
  if (!has_tbody && count_type(kids, "TFoot") > 0)
    add(&S::table_elements_with_tfoot_without_tbody, "a Table structure element contains a TFoot child but no TBody child");
  if (!has_tbody && count_type(kids, "THead") > 0)
    add(&S::table_elements_with_thead_without_tbody, "a Table structure element contains a THead child but no TBody child");

  // Rows: TR kids, and the TR kids of the sections, each section's
  // resolved kids under the same limit.
  std::vector<const PdfDictionary*> row_dictionaries;
  std::vector<StructureKid> section_kids;
  for (const StructureKid* kid : resolved) {
    if (type_is(*kid, "TR")) {
      if (row_dictionaries.size() >= limits_.max_table_grid_rows)
        return unexpected(grid_limit(saturating_sum(row_dictionaries.size(), 1), 1));
      row_dictionaries.push_back(kid->dictionary);
    } else if (type_in(*kid, {"THead", "TBody", "TFoot"})) {
      // NonStruct kids of a section are flattened too, so a TR under a NonStruct in a TBody counts
      // as a row.
      auto listed = structure_kids(*kid->dictionary, section_kids);
      if (!listed) return listed;
      uint64_t kept = 0;
      for (const StructureKid& row : section_kids) {
        if (!row.type) continue;
        // Every typed kid of a section counts toward the limit, TR or not; the error reports one
        // past the limit.
        if (++kept > limits_.max_table_grid_rows) return unexpected(grid_limit(saturating_sum(limits_.max_table_grid_rows, 1), 1));
        if (!type_is(row, "TR")) continue;
        if (row_dictionaries.size() >= limits_.max_table_grid_rows)
          return unexpected(grid_limit(saturating_sum(row_dictionaries.size(), 1), 1));
        row_dictionaries.push_back(row.dictionary);
      }
    }
  }
  uint64_t n = row_dictionaries.size();
  // Each row needs at least one column, so n rows break the cell limit once n exceeds it.
  if (n > limits_.max_table_grid_rows || n > limits_.max_table_grid_cells || limits_.max_table_grid_columns == 0)
    return unexpected(grid_limit(n, 1));

  // Cells of each row, with their spans, in order.
  std::vector<std::vector<Cell>> rows(row_dictionaries.size());
  std::vector<StructureKid> row_kids;
  bool unequal_column_row_spans = false, unequal_row_column_spans = false;
  {
    // The span check reads rows and spans in order; errors come in that order.
    for (size_t r = 0; r < row_dictionaries.size(); ++r) {
      auto listed = structure_kids(*row_dictionaries[r], row_kids);
      if (!listed) return listed;
      uint64_t kept = 0;
      for (const StructureKid& cell : row_kids) {
        if (!cell.type) continue;
        if (++kept > limits_.max_table_grid_rows) return unexpected(grid_limit(saturating_sum(limits_.max_table_grid_rows, 1), 1));
        if (!type_in(cell, {"TH", "TD"})) continue;
        // Only TH and TD become cells, TH marked as header; spans start at 1 until grid_spans
        // reads them from /A. Other typed kids are passed over but still counted.
        rows[r].push_back(Cell{cell.dictionary, cell.object_id, type_is(cell, "TH"), 1, 1});
      }
    }
  }
  // grid_spans must run first: it writes each cell's spans, which intersection_failures and
  // header_failures read.
  auto spans = grid_spans(rows, unequal_column_row_spans, unequal_row_column_spans);
  if (!spans) return spans;
  if (unequal_column_row_spans)
    add(&S::table_elements_with_unequal_column_row_spans,
        "a Table structure element has columns spanning different numbers of rows");
  if (unequal_row_column_spans)
    add(&S::table_elements_with_unequal_row_column_spans,
        "a Table structure element has rows spanning different numbers of columns");
  // A limit error in either pass returns the error, and none of this table's findings are kept.
  auto intersections = intersection_failures(rows, out);
  if (!intersections) return intersections;
  return header_failures(rows, out);
}

// Keeps the /A items that resolve to dictionaries whose /O is the name Table; non-dictionaries and
// other owners are dropped with no error.
PdfResult<void> TableChecks::table_attribute_dictionaries(const PdfDictionary& cell,
                                                          std::vector<const PdfDictionary*>& out) const {
  out.clear();
  const uint64_t depth_limit = limits_.max_reference_depth;
  return for_each_entry_item(source_, cell, "A", limits_, [&](const PdfObject& item) -> PdfResult<void> {
    LORVEX_TRY(resolved, resolve_optional(source_, item, depth_limit));
    const PdfDictionary* dict = *resolved ? (*resolved)->as_dictionary() : nullptr;
    if (dict == nullptr) return {};
    LORVEX_TRY(owner, resolved_name(source_, *dict, "O", depth_limit));
    if (*owner == std::string_view("Table")) out.push_back(dict);
    return {};
  });
}

// Results are stored per resolved /A object, so cells sharing one attribute object are read once.
// Only positive values count, and a later Table dictionary overrides an earlier one. Example:
// RowSpan -2 keeps the prior value; RowSpan 5 with max_table_span 4 is an error.
PdfResult<TableChecks::Spans> TableChecks::cell_spans(const PdfDictionary& cell) {
  const PdfObject* a = cell.get("A");
  if (a == nullptr) return Spans{};
  LORVEX_TRY(value, resolve_optional(source_, *a, limits_.max_reference_depth));
  if (*value == nullptr) return Spans{};
  if (auto memo = spans_.find(*value); memo != spans_.end()) return memo->second;
  std::vector<const PdfDictionary*> attributes;
  LORVEX_TRY(listed, table_attribute_dictionaries(cell, attributes));
  Spans spans;
  for (const PdfDictionary* dict : attributes) {
    for (auto [key, target] : {std::pair<std::string_view, uint64_t*>{"RowSpan", &spans.rows}, {"ColSpan", &spans.columns}}) {
      LORVEX_TRY(span, resolved_integer(source_, *dict, key, limits_.max_reference_depth));
      if (!*span || **span <= 0) continue;
      uint64_t v = static_cast<uint64_t>(**span);
      if (v > limits_.max_table_span) return unexpected(PdfError::table_span_limit(v, limits_.max_table_span));
      *target = v;
    }
  }
  spans_.emplace(*value, spans);
  return spans;
}

// A cell with no /A, or one that resolves to null, gets a shared empty Metadata. Headers from
// every Table dictionary's /Headers array are appended in order, non-string items skipped; Scope
// comes from the first dictionary that has a name there.
PdfResult<const TableChecks::Metadata*> TableChecks::cell_metadata(const PdfDictionary& cell) {
  static const Metadata kNone;
  const PdfObject* a = cell.get("A");
  if (a == nullptr) return &kNone;
  LORVEX_TRY(value, resolve_optional(source_, *a, limits_.max_reference_depth));
  if (*value == nullptr) return &kNone;
  if (auto memo = metadata_.find(*value); memo != metadata_.end()) return &memo->second;
  std::vector<const PdfDictionary*> attributes;
  LORVEX_TRY(listed, table_attribute_dictionaries(cell, attributes));
  Metadata metadata;
  const uint64_t depth_limit = limits_.max_reference_depth;
  for (const PdfDictionary* dict : attributes) {
    if (const PdfObject* headers = dict->get("Headers")) {
      LORVEX_TRY(list, resolve_optional(source_, *headers, depth_limit));
      if (*list && (*list)->as_array()) {
        uint64_t seen = 0;
        for (const PdfObject& item : *(*list)->as_array()) {
          if (seen++ >= limits_.max_object_count) break;
          LORVEX_TRY(entry, resolve_optional(source_, item, depth_limit));
          if (*entry && (*entry)->as_string()) metadata.headers.emplace_back((*entry)->as_string()->bytes);
        }
      }
    }
    if (!metadata.scope) {
      LORVEX_TRY(scope, resolved_name(source_, *dict, "Scope", depth_limit));
      if (*scope) metadata.scope = std::string(**scope);
    }
  }
  return &metadata_.emplace(*value, std::move(metadata)).first->second;
}

// Places cells row by row by first fit: each cell takes the leftmost start in its row where all
// its columns are free at row r. A row's width is the rightmost edge of its own cells and of cells
// reaching into it from above; a width unlike the first row's sets unequal_row_column_spans. At
// the end, differing bottoms among columns [0, placed_width) set unequal_column_row_spans.
PdfResult<void> TableChecks::grid_spans(std::vector<std::vector<Cell>>& rows, bool& unequal_column_row_spans,
                                        bool& unequal_row_column_spans) {
  const uint64_t max_columns = limits_.max_table_grid_columns;
  const uint64_t max_cells = limits_.max_table_grid_cells;
  ColumnRuns<const Cell*> columns;
  uint64_t placed_width = 0;  // the columns any cell has reached
  // The cells that reach below the current row: by the row below them, with
  // their right edges.
  std::multimap<uint64_t, uint64_t> reaching;
  std::multiset<uint64_t> reaching_edges;
  std::optional<uint64_t> first_width;
  for (uint64_t r = 0; r < rows.size(); ++r) {
    // Drops the cells that end at or above row r; the rest still reach into it.
    while (!reaching.empty() && reaching.begin()->first <= r) {
      reaching_edges.erase(reaching_edges.find(reaching.begin()->second));
      reaching.erase(reaching.begin());
    }
    // Up to the last column a cell of a row above reaches into.
    uint64_t width = reaching_edges.empty() ? 0 : *reaching_edges.rbegin();
    // Only moves right within a row: columns left of it were already taken, and placing cells only
    // takes more.
    uint64_t first_free = 0;  // no free column lies left of it in this row
    for (Cell& cell : rows[r]) {
      LORVEX_TRY(spans, cell_spans(*cell.dictionary));
      cell.row_span = spans->rows;
      cell.column_span = spans->columns;
      const uint64_t cs = spans->columns;
      const uint64_t end_row = saturating_sum(r, spans->rows);
      if (end_row > limits_.max_table_grid_rows) {
        if (cs > max_columns || product_exceeds(r, cs, max_cells)) return unexpected(grid_limit(r, cs));
        return unexpected(grid_limit(end_row, cs));
      }
      // The first start whose end breaks a limit: end > max_columns or
      // end_row × end > max_cells (r × end ≤ end_row × end).
      uint64_t end_by_columns = saturating_sum(max_columns, 1);
      // Example: max_columns 10, max_cells 100, end_row 20, cs 3 give end_by_columns 11,
      // end_by_cells 6, limit_end 6, limit_start 3; start 2 ends at 5 (20 × 5 = 100, within),
      // start 3 ends at 6 (120 > 100).
      uint64_t end_by_cells = saturating_sum(max_cells / end_row, 1);
      // Taking at least cs keeps limit_start from wrapping when cs alone breaks a limit;
      // limit_start is then 0 and the cell fails at once.
      uint64_t limit_end = std::max(cs, std::min(end_by_columns, end_by_cells));
      uint64_t limit_start = limit_end - cs;
      // First fit, from the first free column on.
      first_free = columns.first_free(first_free, r);
      uint64_t start = first_free;
      while (start < limit_start) {
        // A blocked window jumps past its first taken column to the next free one, as any start up
        // to that column would include it.
        auto blocked = columns.first_taken(start, start + cs, r);
        if (!blocked) break;
        start = columns.first_free(blocked->first + 1, r);
      }
      if (start >= limit_start) {
        // No start before the first limit-breaking one fits; the limit
        // tests of that start come before its fit test.
        if (limit_end > max_columns || product_exceeds(r, limit_end, max_cells))
          return unexpected(grid_limit(r, limit_end));
        return unexpected(grid_limit(end_row, limit_end));
      }
      const uint64_t end = start + cs;
      placed_width = std::max(placed_width, end);
      width = std::max(width, end);
      // The cell's columns now end at end_row and name it as owner, for later fits and for
      // same_ends.
      columns.assign(start, end, {end_row, &cell});
      // Keyed by the row below the cell, holding its right edge, to widen the later rows it still
      // covers.
      reaching.emplace(end_row, end);
      reaching_edges.insert(end);
    }
    // Example: row 0 has cells of ColSpan 1 and 2 (width 3); row 1 has one cell of ColSpan 2 and
    // nothing reaching in (width 2), so row spans differ.
    if (!first_width) first_width = width;
    else if (*first_width != width) unequal_row_column_spans = true;
  }
  // Example: in a one-row table, a RowSpan 2 cell beside a RowSpan 1 cell leaves bottoms 2 and 1.
  if (!columns.same_ends(placed_width)) unequal_column_row_spans = true;
  return {};
}

// Unlike grid_spans, each cell goes to the first free column at or after the previous cell's end,
// with no search for a fit, within the first row's width. A cell running past that width ends the
// check with no finding; the first overlap reports both cells and also ends it.
PdfResult<void> TableChecks::intersection_failures(const std::vector<std::vector<Cell>>& rows, Findings& out) {
  if (rows.empty()) return {};
  const uint64_t n = rows.size();
  uint64_t width = 0;
  // The width is the sum of the first row's column spans, checked after each addition so an
  // oversized sum fails before it is used.
  for (const Cell& cell : rows[0]) {
    width = saturating_sum(width, cell.column_span);
    auto ok = ensure_grid_dimensions(n, width);
    if (!ok) return ok;
  }
  // A first row with no cells gives width 0 and nothing to check.
  if (width == 0) return {};
  uint64_t height = n;
  for (uint64_t r = 0; r < n; ++r) {
    for (const Cell& cell : rows[r]) {
      // Each cell's bottom, not just the row count, must fit the grid limits.
      uint64_t bottom = saturating_sum(r, cell.row_span);
      auto ok = ensure_grid_dimensions(bottom, width);
      if (!ok) return ok;
      height = std::max(height, bottom);
    }
  }
  auto ok = ensure_grid_dimensions(height, width);
  if (!ok) return ok;
  // Each column keeps the row below its lowest cell and that cell: rows are
  // placed in order, so a slot (r, c) is taken exactly when the column's end
  // lies below r, and then by the column's last cell.
  ColumnRuns<const Cell*> columns;
  for (uint64_t r = 0; r < n; ++r) {
    uint64_t c = 0;
    for (const Cell& cell : rows[r]) {
      // Clamped so that a row whose free columns all lie past the width fails the end > width test
      // below.
      c = std::min(columns.first_free(c, r), width);
      const uint64_t end = saturating_sum(c, cell.column_span);
      if (end > width) return {};
      if (auto taken = columns.first_taken(c, end, r)) {
        // Example: row 0 holds A, B (RowSpan 2) and C, width 3; row 1's D (ColSpan 2) starts at
        // column 0 and its second column is still B's, so D and B are reported. Sorting and unique
        // turn two equal ids, two missing ids included, into one finding.
        std::vector<std::optional<PdfObjectId>> ids{cell.object_id, taken->second->owner->object_id};
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        for (const auto& cell_id : ids)
          out.push_back(Finding{&StructureTreeSummary::table_cells_with_intersections,
                                RuleFailure{"a table cell has an intersection with another table cell", cell_id}});
        return {};
      }
      columns.assign(c, end, {saturating_sum(r, cell.row_span), &cell});
      c = end;
    }
  }
  return {};
}

// Places cells as intersection_failures does, but gives up with no finding on any cell past the
// width or the last row, or overlapping another. When some TH lacks a Scope, each TD other than
// the one at (0, 0) is reported when no header can be found by scanning up or left from it and it
// either has no /Headers or names an id that no TH carries.
PdfResult<void> TableChecks::header_failures(const std::vector<std::vector<Cell>>& rows, Findings& out) {
  if (rows.empty()) return {};
  const uint64_t n = rows.size();
  uint64_t width = 0;
  for (const Cell& cell : rows[0]) {
    width = saturating_sum(width, cell.column_span);
    auto ok = ensure_grid_dimensions(n, width);
    if (!ok) return ok;
  }
  auto ok = ensure_grid_dimensions(n, width);
  if (!ok) return ok;
  struct Placed {
    const Cell* cell;
    uint64_t row, column;
    const Metadata* metadata;
    std::optional<std::string> id;
  };
  std::vector<Placed> placed;
  ColumnRuns<const Cell*> columns;
  for (uint64_t r = 0; r < n; ++r) {
    uint64_t c = 0;
    for (const Cell& cell : rows[r]) {
      Placed p{&cell, r, 0, nullptr, std::nullopt};
      // The cell's /ID as a string; any other type leaves it unset.
      if (const PdfObject* id = cell.dictionary->get("ID")) {
        LORVEX_TRY(value, resolve_optional(source_, *id, limits_.max_reference_depth));
        if (*value && (*value)->as_string()) p.id = std::string((*value)->as_string()->bytes);
      }
      LORVEX_TRY(metadata, cell_metadata(*cell.dictionary));
      p.metadata = *metadata;
      c = std::min(columns.first_free(c, r), width);
      const uint64_t end = saturating_sum(c, cell.column_span);
      // Tested as row_span > n - r rather than r + row_span > n, which cannot overflow; r < n, so
      // n - r cannot wrap.
      if (end > width || cell.row_span > n - r) return {};
      if (columns.first_taken(c, end, r)) return {};
      columns.assign(c, end, {r + cell.row_span, &cell});
      p.column = c;
      placed.push_back(std::move(p));
      c = end;
    }
  }
  std::unordered_set<std::string> header_ids;
  bool every_header_scoped = true;
  for (const Placed& p : placed) {
    if (!p.cell->header) continue;
    // Empty ids are never collected, so an empty string in /Headers is always undefined.
    if (p.id && !p.id->empty()) header_ids.insert(*p.id);
    if (!p.metadata->scope) every_header_scoped = false;
  }
  // Also returns when the table has no TH at all.
  if (every_header_scoped) return {};

  // The grid of slots (cell index + 1, 0 when empty), and per slot whether
  // a scan upward (leftward) from it, inclusive, finds a connected header,
  // starting outside or inside a run of headers. Its columns are the bands
  // between the cells' edges: the columns of one band hold the same cells in
  // every row, and a scan that crosses several of them answers as for one,
  // so the grid is sized by the cells, not by their spans.
  std::vector<uint64_t> edges{0, width};
  // Example: width 4 and cells covering [0, 1) and [1, 4) give edges 0, 1, 4 and two bands.
  for (const Placed& p : placed) {
    edges.push_back(p.column);
    edges.push_back(p.column + p.cell->column_span);
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  // Maps an edge column to its index, so a cell covers bands [band(start), band(end)).
  auto band = [&](uint64_t column) -> uint64_t {
    return static_cast<uint64_t>(std::lower_bound(edges.begin(), edges.end(), column) - edges.begin());
  };
  const uint64_t bands = edges.size() - 1;
  std::vector<uint32_t> slots(n * bands, 0);
  for (size_t i = 0; i < placed.size(); ++i) {
    const uint64_t first = band(placed[i].column), last = band(placed[i].column + placed[i].cell->column_span);
    for (uint64_t r = placed[i].row; r < placed[i].row + placed[i].cell->row_span; ++r)
      for (uint64_t b = first; b < last; ++b) slots[r * bands + b] = static_cast<uint32_t>(i + 1);
  }
  // kFromOutside: a scan from this slot, started on a non-header, finds a header scoped for its
  // direction; kFromRun: the same for a scan started inside a run of headers.
  enum : uint8_t { kFromOutside = 1, kFromRun = 2 };
  std::vector<uint8_t> up(n * bands, 0), left(n * bands, 0);
  auto scope_is = [](const Placed& p, std::string_view a) {
    return p.metadata->scope && (*p.metadata->scope == a || *p.metadata->scope == "Both");
  };
  // Example, upward through one column from the top: TH Scope Column, TH without Scope, TD give
  // both flags, both flags (carried by kFromRun), kFromOutside, so a TD below is connected; with a
  // TD on top instead, all three give 0.
  auto step = [&](uint32_t slot, uint8_t previous, std::string_view direction) -> uint8_t {
    // An empty slot passes the state on unchanged, so a gap neither ends a run nor starts one.
    if (slot == 0) return previous;
    const Placed& p = placed[slot - 1];
    if (p.cell->header) {
      if (scope_is(p, direction)) return kFromOutside | kFromRun;
      uint8_t in_run = (previous & kFromRun) ? 1 : 0;
      return in_run ? (kFromOutside | kFromRun) : 0;
    }
    // A TD: ends a run; passed over outside one.
    return (previous & kFromOutside) ? kFromOutside : 0;
  };
  for (uint64_t r = 0; r < n; ++r) {
    for (uint64_t b = 0; b < bands; ++b) {
      uint32_t slot = slots[r * bands + b];
      // Rows are filled top to bottom and bands left to right, so the slot above and the slot to
      // the left are always set first.
      up[r * bands + b] = step(slot, r > 0 ? up[(r - 1) * bands + b] : 0, "Column");
      left[r * bands + b] = step(slot, b > 0 ? left[r * bands + b - 1] : 0, "Row");
    }
  }
  // Tests the slots just above the cell across its bands and just left of it across its rows; a
  // cell in the top row or first band has no neighbour on that side.
  auto connected = [&](const Placed& p) {
    const uint64_t first = band(p.column), last = band(p.column + p.cell->column_span);
    if (p.row > 0)
      for (uint64_t b = first; b < last; ++b)
        if (up[(p.row - 1) * bands + b] & kFromOutside) return true;
    if (first > 0)
      for (uint64_t r = p.row; r < p.row + p.cell->row_span; ++r)
        if (left[r * bands + first - 1] & kFromOutside) return true;
    return false;
  };
  for (const Placed& p : placed) {
    // TH cells are not judged, nor the cell at the top-left corner.
    if (p.cell->header || (p.row == 0 && p.column == 0)) continue;
    const std::vector<std::string>& headers = p.metadata->headers;
    if (!headers.empty()) {
      std::string undefined;
      for (const std::string& h : headers) {
        if (header_ids.count(h)) continue;
        if (!undefined.empty()) undefined += ", ";
        // utf8_lossy lets the message show an id whose bytes are not valid UTF-8.
        undefined += utf8_lossy(h);
      }
      // Undefined ids alone are not enough: a header the scan can reach still lets the headers be
      // determined.
      if (!undefined.empty() && !connected(p))
        out.push_back(Finding{&StructureTreeSummary::table_cells_with_undefined_headers,
                              RuleFailure{"a TD references undefined header(s) " + undefined +
                                              " and its headers cannot be determined algorithmically",
                                          p.cell->object_id}});
    } else if (!connected(p)) {
      out.push_back(Finding{&StructureTreeSummary::table_cells_with_undetermined_headers,
                            RuleFailure{"a TD has no /Headers attribute and its headers cannot be determined "
                                        "algorithmically",
                                        p.cell->object_id}});
    }
  }
  return {};
}

}  // namespace lorvex
