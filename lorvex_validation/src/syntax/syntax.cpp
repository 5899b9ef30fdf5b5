/*
 * Reads the input as raw bytes to judge its file-level syntax. This covers the final startxref,
 * the chain of cross-reference sections reached from it, the header line and binary comment, any
 * data after %%EOF, linearization, and the framing of each indirect object that the loaded
 * cross-reference points at. inspect_revisions follows Prev and XRefStm links through one
 * XrefWalk, whose byte budget bounds the total work of the walk. syntax::inspect takes the
 * revisions from the RawScanIndex, reuses the scan's object locations, rereads objects the scan
 * did not index, and merges every flag and count into one SyntaxSummary. Broken input mostly ends
 * a walk or sets a flag rather than failing.
 */
#include "syntax/syntax.hpp"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>


namespace lorvex {

namespace {

// Clamps at UINT64_MAX instead of wrapping, so budgets and counts built from it never shrink on
// overflow.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// A position past the end counts as not a digit, so the digit loops stop at the end of the input.
bool is_digit_at(std::string_view bytes, size_t pos) {
  return pos < bytes.size() && is_decimal_digit(static_cast<unsigned char>(bytes[pos]));
}

// End of the line that starts at `pos` (the first CR or LF), or npos.
size_t find_eol(std::string_view bytes, size_t pos) {
  const size_t n = bytes.size();
  const char* data = bytes.data();
  for (size_t i = pos; i < n; ++i)
    if (data[i] == '\r' || data[i] == '\n') return i;
  return std::string_view::npos;
}

}  // namespace

// ---------------------------------------------------------------------------
// Final startxref.

std::optional<StartxrefParts> final_startxref_parts(std::string_view bytes) {
  // Uses the last %%EOF. It must sit at offset 9 or later so that a whole "startxref" keyword can
  // come before it.
  size_t eof = bytes.rfind("%%EOF");
  if (eof == std::string_view::npos || eof < 9) return std::nullopt;
  // Searching back from eof - 9 requires the keyword's nine letters to end before %%EOF. For
  // example, in "startxref\n0\n%%EOF", eof is 12, the search starts at 3, and the keyword is found
  // at 0.
  size_t keyword = bytes.rfind("startxref", eof - 9);
  if (keyword == std::string_view::npos) return std::nullopt;
  size_t p = keyword + 9;
  while (p < bytes.size() && is_pdf_whitespace(static_cast<unsigned char>(bytes[p]))) ++p;
  if (p < bytes.size() && bytes[p] == '+') ++p;
  size_t start = p;
  uint64_t value = 0;
  while (is_digit_at(bytes, p)) {
    uint64_t d = static_cast<uint64_t>(bytes[p] - '0');
    // The overflow check comes before the multiply, so an over-long number gives nothing instead
    // of a wrapped value.
    if (value > (UINT64_MAX - d) / 10) return std::nullopt;
    value = value * 10 + d;
    ++p;
  }
  // An empty digit run, e.g. "startxref\n%%EOF", gives nothing.
  if (p == start) return std::nullopt;
  return StartxrefParts{start, p, value};
}

std::optional<uint64_t> final_startxref(std::string_view bytes) {
  auto parts = final_startxref_parts(bytes);
  if (!parts) return std::nullopt;
  return parts->value;
}

// ---------------------------------------------------------------------------
// Cross-reference sections.

std::optional<SubsectionHeader> parse_subsection_header(std::string_view line) {
  // Reads "first count" as a digit run, a non-digit gap, and a count that must run to the end of
  // the line. The first number is only checked to be digits. For example, "0 6" gives count 6 and
  // is compliant, "0  6" gives count 6 but is not compliant, and "0 6 " gives nothing.
  size_t p = 0;
  while (p < line.size() && is_decimal_digit(static_cast<unsigned char>(line[p]))) ++p;
  if (p == 0) return std::nullopt;
  size_t gap_start = p;
  while (p < line.size() && !is_decimal_digit(static_cast<unsigned char>(line[p]))) ++p;
  if (p == gap_start || p == line.size()) return std::nullopt;
  std::string_view gap = line.substr(gap_start, p - gap_start);
  uint64_t count = 0;
  for (; p < line.size(); ++p) {
    if (!is_decimal_digit(static_cast<unsigned char>(line[p]))) return std::nullopt;
    uint64_t d = static_cast<uint64_t>(line[p] - '0');
    if (count > (UINT64_MAX - d) / 10) return std::nullopt;
    count = count * 10 + d;
  }
  return SubsectionHeader{count, gap == " "};
}

// Only the third field matters, and it must be exactly "n". For example, "0000000017 00000 n" is
// true, while an "f" entry, or a line with fewer than three fields, is false.
bool xref_entry_is_normal(std::string_view line) {
  auto separator = [](char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; };
  size_t p = 0;
  for (int field = 0; field < 3; ++field) {
    while (p < line.size() && separator(line[p])) ++p;
    if (p >= line.size()) return false;
    size_t start = p;
    while (p < line.size() && !separator(line[p])) ++p;
    if (field == 2) return line.substr(start, p - start) == "n";
  }
  return false;
}

// Concatenates the string elements of ID and skips anything else. An ID array with no strings
// gives an empty string rather than nothing.
std::optional<std::string> trailer_id(const RawValue& trailer) {
  const RawValue* id = trailer.dictionary_value("ID");
  if (!id) return std::nullopt;
  const RawArray* items = id->array();
  if (!items) return std::nullopt;
  std::string out;
  for (const RawValue& item : *items)
    if (const RawString* s = item.string()) out += s->bytes;
  return out;
}

namespace {

// Reads the sections of one walk. Sections that do not overlap read each
// byte once; `budget` caps the total bytes read over the walk, so sections
// nested inside each other's lines cannot multiply the work.
class XrefWalk {
 public:
  // The budget is twice the input size plus a fixed allowance. nodes_ is the larger of 1024 and
  // max_object_count, and it is handed to every RawParser of the walk.
  XrefWalk(std::string_view bytes, const SafetyLimits& limits)
      : bytes_(bytes),
        limits_(limits),
        budget_(saturating_add(saturating_add(bytes.size(), bytes.size()), 65536)),
        nodes_(std::max<uint64_t>(1024, limits.max_object_count)) {}

  // One revision at `offset`; nothing when a broken section ends the walk.
  std::optional<Revision> read(uint64_t offset) {
    // Only a literal "xref" at the offset selects a classic table. Anything else is tried as an "N
    // G obj" stream dictionary.
    if (offset < bytes_.size() && bytes_.compare(offset, 4, "xref") == 0) return read_classic(offset);
    return read_xref_stream(offset);
  }

 private:
  // Overspending empties the budget, so every later nonzero charge fails as well, and the walk
  // stops.
  bool charge(uint64_t amount) {
    if (amount > budget_) {
      budget_ = 0;
      return false;
    }
    budget_ -= amount;
    return true;
  }

  // The input as far as the remaining budget reaches from `from`.
  std::string_view budgeted_view(size_t from) const {
    // The parser sees at most budget_ bytes past from, so no trailer or stream parse can read more
    // than the walk can still pay for.
    uint64_t end = saturating_add(from, budget_);
    return bytes_.substr(0, static_cast<size_t>(std::min<uint64_t>(end, bytes_.size())));
  }

  void read_trailer_dictionary(const RawValue& value, Revision& revision) {
    revision.has_trailer = true;
    revision.trailer_id = trailer_id(value);
    revision.trailer_findings = raw_value_findings(value);
    // A Prev that is not an unsigned integer leaves previous empty, so the chain ends at this
    // revision.
    if (const RawValue* prev = value.dictionary_value("Prev")) revision.previous = prev->unsigned_integer();
  }

  std::optional<Revision> read_classic(size_t offset) {
    const size_t n = bytes_.size();
    Revision revision;
    revision.offset = offset;
    size_t p = offset + 4;
    size_t eols = 0;
    // Counts the end-of-line markers after "xref". The section is eol_compliant only with exactly
    // one marker and no NUL, tab, form feed or space after it. For example, "xref" followed by two
    // LFs is not compliant.
    while (size_t len = eol_marker_length(bytes_, p)) {
      ++eols;
      p += len;
    }
    size_t skipped = p;
    while (p < n && (bytes_[p] == '\0' || bytes_[p] == '\t' || bytes_[p] == '\f' || bytes_[p] == ' ')) ++p;
    revision.eol_compliant = eols == 1 && p == skipped;
    if (!charge(p - offset)) return std::nullopt;
    while (true) {
      if (p >= n) return std::nullopt;
      // "trailer" is recognised only at the start of a line the loop has reached. It ends the
      // section, and the value after it is parsed within the budget.
      if (bytes_.compare(p, 7, "trailer") == 0) {
        RawParser parser(budgeted_view(p + 7), p + 7, limits_.max_reference_depth, nodes_);
        auto value = parser.parse_value(0);
        if (!charge(parser.position - p)) return std::nullopt;
        // A trailer that does not parse still yields the revision, with has_trailer false and no
        // links to follow.
        if (value) {
          read_trailer_dictionary(*value, revision);
          if (const RawValue* stm = value->dictionary_value("XRefStm")) revision.xref_stream = stm->unsigned_integer();
        }
        return revision;
      }
      size_t eol = find_eol(bytes_, p);
      // A line with no end-of-line marker ends the walk.
      if (eol == std::string_view::npos) return std::nullopt;
      size_t next = eol + eol_marker_length(bytes_, eol);
      if (!charge(next - p)) return std::nullopt;
      std::string_view line = bytes_.substr(p, eol - p);
      p = next;
      // Blank lines between subsections are skipped.
      if (line.empty()) continue;
      auto header = parse_subsection_header(line);
      // Any line that is neither a subsection header nor "trailer" ends the walk.
      if (!header) return std::nullopt;
      revision.spacing_compliant = revision.spacing_compliant && header->spacing_compliant;
      // entry_count comes from the file and may be huge. The loop also stops at the end of the
      // input or when the budget runs out. Only in-use "n" entries add to object_count.
      for (uint64_t k = 0; k < header->entry_count; ++k) {
        if (p >= n) return std::nullopt;
        size_t entry_eol = find_eol(bytes_, p);
        if (entry_eol == std::string_view::npos) return std::nullopt;
        size_t entry_next = entry_eol + eol_marker_length(bytes_, entry_eol);
        if (!charge(entry_next - p)) return std::nullopt;
        if (xref_entry_is_normal(bytes_.substr(p, entry_eol - p)))
          revision.object_count = saturating_add(revision.object_count, 1);
        p = entry_next;
      }
    }
  }

  // Sums the counts of the Index pairs, and subtracts one when any pair starts at object 0. For
  // example, Index [0 5 10 3] gives 8 - 1 = 7. Without Index, Size 6 gives 5. An Index with fewer
  // than two items gives 0, and pairs that are not unsigned integers are skipped.
  static uint64_t xref_stream_object_count(const RawValue& dict) {
    if (const RawValue* index = dict.dictionary_value("Index")) {
      const RawArray* items = index->array();
      if (!items || items->size() < 2) return 0;
      uint64_t sum = 0;
      bool starts_at_zero = false;
      for (size_t i = 0; i + 1 < items->size(); i += 2) {
        auto first = (*items)[i].unsigned_integer();
        auto count = (*items)[i + 1].unsigned_integer();
        if (!first || !count) continue;
        sum = saturating_add(sum, *count);
        if (*first == 0) starts_at_zero = true;
      }
      if (starts_at_zero && sum > 0) --sum;
      return sum;
    }
    if (const RawValue* size = dict.dictionary_value("Size")) {
      if (auto s = size->unsigned_integer()) return *s == 0 ? 0 : *s - 1;
    }
    return 0;
  }

  std::optional<Revision> read_xref_stream(uint64_t offset) {
    Revision revision;
    revision.offset = offset;
    // An offset past the end yields an empty revision, not nothing. The walk records it and has no
    // links to follow from it.
    if (offset >= bytes_.size()) return revision;
    size_t start = static_cast<size_t>(offset);
    RawParser parser(budgeted_view(start), start, limits_.max_reference_depth, nodes_);
    std::string_view view = parser.bytes();
    auto digits = [&] {
      size_t from = parser.position;
      while (is_digit_at(view, parser.position)) ++parser.position;
      return parser.position > from;
    };
    // Expects "N G obj": two digit runs separated by white space or comments, then the keyword.
    bool header = digits();
    if (header) {
      parser.skip_space_and_comments();
      header = digits();
    }
    if (header) {
      parser.skip_space_and_comments();
      header = parser.consume_keyword("obj");
    }
    std::optional<RawValue> value;
    if (header) value = parser.parse_value(0);
    // The bytes read are charged even when the header did not match.
    if (!charge(parser.position - start)) return std::nullopt;
    if (value && value->dictionary()) {
      const RawValue* type = value->dictionary_value("Type");
      // Only a dictionary with Type XRef serves as this revision's trailer. Otherwise the revision
      // has no trailer and no Prev, so the walk ends there.
      if (type && type->name() && *type->name() == "XRef") {
        read_trailer_dictionary(*value, revision);
        revision.object_count = xref_stream_object_count(*value);
      }
    }
    return revision;
  }

  std::string_view bytes_;
  const SafetyLimits& limits_;
  uint64_t budget_;
  uint64_t nodes_;
};

}  // namespace

PdfResult<std::vector<Revision>> inspect_revisions(std::string_view bytes, const SafetyLimits& limits) {
  std::vector<Revision> revisions;
  auto startxref = final_startxref(bytes);
  // No final startxref means no revisions, which is not an error.
  if (!startxref) return revisions;
  // A zero revision limit fails at once, before any section is read.
  if (limits.max_xref_revisions == 0) return unexpected(PdfError::reference_depth(0));
  uint64_t first = *startxref;
  while (first < bytes.size() && is_pdf_whitespace(static_cast<unsigned char>(bytes[first]))) ++first;
  XrefWalk walk(bytes, limits);
  // pending is a stack. XRefStm is pushed after Prev, so the hybrid stream section is read before
  // the previous revision.
  std::vector<uint64_t> pending{first};
  std::unordered_set<uint64_t> read;
  while (!pending.empty()) {
    uint64_t offset = pending.back();
    pending.pop_back();
    // Reaching an offset a second time ends the whole walk, which stops loops of Prev links.
    if (!read.insert(offset).second) break;
    auto revision = walk.read(offset);
    // A broken section ends the walk, and the revisions read so far are kept.
    if (!revision) break;
    if (revision->previous) pending.push_back(*revision->previous);
    if (revision->xref_stream) pending.push_back(*revision->xref_stream);
    revisions.push_back(std::move(*revision));
    // Stopping when no link is left comes before the limit test. With a limit of 2, a chain of
    // exactly two revisions succeeds, while a second revision that still links onward fails.
    if (pending.empty()) break;
    if (revisions.size() == limits.max_xref_revisions)
      return unexpected(PdfError::reference_depth(limits.max_xref_revisions));
  }
  return revisions;
}

// ---------------------------------------------------------------------------
// Header, end of file and linearization.

namespace {

// A missing %%EOF counts as trailing data. After the last %%EOF, only nothing, or a single CR, LF
// or CR LF, is allowed.
bool has_post_eof_data(std::string_view bytes) {
  size_t eof = bytes.rfind("%%EOF");
  if (eof == std::string_view::npos) return true;
  std::string_view tail = bytes.substr(eof + 5);
  return !(tail.empty() || tail == "\n" || tail == "\r" || tail == "\r\n");
}

// Finds the first indirect object after the header line (candidate starts
// below 1024) and tells whether it is a linearization dictionary for this
// input. White-space runs and digit runs are each read once, however many
// candidate starts fall inside them.
bool first_object_is_linearization_dictionary(std::string_view bytes, size_t from) {
  // Only candidate starts below min(1024, n) are tried.
  const size_t n = bytes.size();
  const size_t limit = std::min<size_t>(1024, n);
  std::unordered_map<size_t, size_t> skipped;  // start -> end of a white-space/comment run
  // Memoizes each start's white-space and comment run, so repeated candidates inside one run do
  // not rescan it.
  auto skip = [&](size_t p) {
    auto it = skipped.find(p);
    if (it != skipped.end()) return it->second;
    // A parser built with zero limits, used here only to skip white space and comments.
    RawParser parser(bytes, p, 0, 0);
    parser.skip_space_and_comments();
    skipped.emplace(p, parser.position);
    return parser.position;
  };
  // run_start > run_end marks the cache as empty.
  size_t run_start = 1, run_end = 0;  // the last digit run read
  // A candidate inside the last digit run reuses that run's end. For example, in "12345 9 x",
  // candidate 0 reads [0, 5), and candidate 1 then gets 5 without scanning again.
  auto digits_end = [&](size_t p) {
    if (p >= run_start && p < run_end) return run_end;
    size_t q = p;
    while (is_digit_at(bytes, q)) ++q;
    run_start = p;
    run_end = q;
    return q;
  };
  size_t candidate = from;
  while (true) {
    candidate = skip(candidate);
    // Any candidate that, after skipping, is not a digit below the limit ends the search with
    // false.
    if (candidate >= limit || !is_digit_at(bytes, candidate)) return false;
    size_t p = digits_end(candidate);
    p = skip(p);
    size_t g = p;
    p = is_digit_at(bytes, p) ? digits_end(p) : p;
    bool found = false;
    if (p > g) {
      p = skip(p);
      // The dictionary is parsed with its own fixed depth and node limits.
      RawParser parser(bytes, p, 128, 32768);
      if (parser.consume_keyword("obj")) {
        found = true;
        auto value = parser.parse_value(0);
        if (!value || !value->dictionary()) return false;
        const RawValue* linearized = value->dictionary_value("Linearized");
        // Linearized must be present and not null.
        if (!linearized || linearized->kind() == RawValue::Kind::Null) return false;
        const RawValue* length = value->dictionary_value("L");
        auto l = length ? length->integer() : std::nullopt;
        // L must equal the input length exactly. The 128-bit comparison avoids any sign or width
        // mismatch.
        return l && *l == static_cast<__int128>(n);
      }
    }
    // Reached only when no "N G obj" begins at this candidate, so the search moves on by one byte.
    if (!found) ++candidate;
  }
}

}  // namespace

// Takes the first "%PDF-" anywhere for offset. has_valid_header further requires it at offset 0
// and a line of exactly eight bytes, digit '.' digit. For example, "%PDF-1.7" is valid and within
// 1.0 to 1.7, "%PDF-2.0" sets the version 2 flag, and "%PDF-1.7 " is invalid.
HeaderSummary inspect_header(std::string_view bytes, const std::vector<Revision>& revisions) {
  HeaderSummary header;
  header.has_post_eof_data = has_post_eof_data(bytes);
  size_t offset = bytes.find("%PDF-");
  if (offset == std::string_view::npos) return header;
  header.offset = offset;
  size_t eol = find_eol(bytes, offset);
  if (eol == std::string_view::npos) return header;
  std::string_view line = bytes.substr(offset, eol - offset);
  auto digit = [](char c) { return is_decimal_digit(static_cast<unsigned char>(c)); };
  header.has_valid_header = offset == 0 && line.size() == 8 && digit(line[5]) && line[6] == '.' && digit(line[7]);
  header.has_version_1_0_to_1_7_header = header.has_valid_header && line[5] == '1' && line[7] >= '0' && line[7] <= '7';
  header.has_version_2_header = header.has_valid_header && line[5] == '2';
  size_t next = eol + eol_marker_length(bytes, eol);
  // The binary comment must start the line after the header: a '%' followed by four bytes of value
  // 128 or more.
  header.has_binary_comment = next + 5 <= bytes.size() && bytes[next] == '%' &&
                              std::all_of(bytes.begin() + next + 1, bytes.begin() + next + 5,
                                          [](char c) { return static_cast<unsigned char>(c) >= 128; });
  header.is_linearized = first_object_is_linearization_dictionary(bytes, next);

  const Revision* last = nullptr;
  const Revision* first = nullptr;
  // last and first are chosen by file offset, not by walk order. The highest offset supplies the
  // last trailer ID, and the lowest supplies the linearized one.
  for (const Revision& r : revisions) {
    if (!last || r.offset > last->offset) last = &r;
    if (!first || r.offset < first->offset) first = &r;
  }
  if (last && last->has_trailer) header.last_trailer_id = last->trailer_id;
  if (header.is_linearized && first && first->has_trailer) header.first_linearized_trailer_id = first->trailer_id;
  header.has_first_linearized_trailer_id = header.first_linearized_trailer_id.has_value();
  return header;
}

// ---------------------------------------------------------------------------
// Object inspection.

void collect_value_findings(const RawValueFindings& findings, PdfObjectId id, SyntaxSummary& summary) {
  // Flags are combined with OR, so a finding from any object stays set.
  add_object_limit_counts(findings, id, summary.object_limits);
  summary.has_odd_hex_string = summary.has_odd_hex_string || findings.has_odd_hex_string;
  summary.has_non_hex_character = summary.has_non_hex_character || findings.has_non_hex_character;
}

namespace {

// An object read at an offset the scan did not index.
struct RereadObject {
  // True only when the object number starts a line, exactly one byte separates each part of "N G
  // obj", and an end-of-line byte directly follows obj.
  bool header_valid = false;
  // Absent when the header did not match or the value could not be scanned.
  std::optional<RawValueFindings> findings;
  // Where the search for endobj starts.
  size_t end_of_value = 0;
};

RereadObject reread_object(std::string_view bytes, size_t offset, size_t bound, const SafetyLimits& limits) {
  RereadObject out;
  // The view ends at bound, so a damaged object cannot run into the next one. String bytes are not
  // kept, because only findings are needed.
  RawParser parser(bytes.substr(0, bound), offset, limits.max_reference_depth, limits.max_object_count);
  parser.keep_string_bytes = false;
  std::string_view view = parser.bytes();
  parser.skip_space_and_comments();
  size_t first_digit = parser.position;
  auto digits = [&] {
    size_t from = parser.position;
    while (is_digit_at(view, parser.position)) ++parser.position;
    return parser.position > from;
  };
  bool ok = digits();
  size_t gap1 = 0, gap2 = 0;
  if (ok) {
    size_t from = parser.position;
    parser.skip_space_and_comments();
    gap1 = parser.position - from;
    ok = digits();
  }
  if (ok) {
    size_t from = parser.position;
    parser.skip_space_and_comments();
    gap2 = parser.position - from;
    ok = parser.consume_keyword("obj");
  }
  if (ok) {
    // For example, "12 0 obj\n" at a line start is valid, while "12  0 obj" or "12 0 obj 1" is
    // not.
    out.header_valid = is_line_start(bytes, first_digit) && gap1 == 1 && gap2 == 1 &&
                       parser.position < bytes.size() && is_eol_byte(static_cast<unsigned char>(bytes[parser.position]));
    parser.skip_space_and_comments();
    size_t value_start = parser.position;
    auto value = parser.scan_value();
    if (value) {
      out.findings = value->findings;
      out.end_of_value = parser.position;
    } else {
      // If the value fails to scan, the endobj search starts where the value would have begun.
      out.end_of_value = value_start;
    }
  } else {
    out.end_of_value = parser.position;
  }
  return out;
}

}  // namespace

namespace syntax {

// Combines header, object and revision findings into one summary. raw_scan must come from the same
// bytes, because its offsets index into them.
SyntaxSummary inspect(std::string_view bytes, const LoadedCrossReference& cross_reference,
                      const SafetyLimits& limits, const RawScanIndex& raw_scan) {
  SyntaxSummary summary;
  summary.header = inspect_header(bytes, raw_scan.revisions);
  const uint64_t n = bytes.size();

  // Offsets of all in-use entries, for bounding the objects read again.
  std::vector<uint64_t> offsets;
  offsets.reserve(cross_reference.entries.size());
  for (const LoadedXrefEntry& entry : cross_reference.entries)
    if (entry.offset) offsets.push_back(*entry.offset);
  // Sorted and deduplicated so that upper_bound finds the next entry strictly after a given
  // offset.
  std::sort(offsets.begin(), offsets.end());
  offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());

  // The data start is the reader's data end minus the data size. For example, an end of 500 and a
  // size of 120 give 380. When the size exceeds the end, nothing is recorded, so the subtraction
  // cannot wrap.
  auto record_loaded_stream_start = [&](const LoadedXrefEntry& entry) {
    if (!entry.stream_data_end || !cross_reference.store) return;
    const pdf_reader::PdfObject* object = cross_reference.store->get(entry.id);
    const pdf_reader::PdfStream* stream = object ? object->as_stream() : nullptr;
    if (stream && stream->data.size() <= *entry.stream_data_end)
      summary.loaded_stream_data_starts[entry.id] = *entry.stream_data_end - stream->data.size();
  };

  // Each distinct offset the scan did not index is read once.
  std::unordered_map<uint64_t, RereadObject> rereads;

  for (const LoadedXrefEntry& entry : cross_reference.entries) {
    if (!entry.offset) continue;
    uint64_t offset = *entry.offset;
    // An offset at or past the end of the input produces no findings at all, including no endobj
    // finding.
    if (offset >= n) continue;
    std::optional<uint64_t> endobj;
    if (const RawObjectLocation* indexed = raw_scan.object_at(offset)) {
      if (!indexed->header_valid) summary.has_invalid_indirect_object_syntax = true;
      // A stream location from the scan takes priority. The reader's data end is recorded only
      // when the scan has none.
      if (indexed->stream)
        summary.raw_stream_locations[entry.id] = *indexed->stream;
      else
        record_loaded_stream_start(entry);
      if (auto findings = raw_scan.findings_of(*indexed)) collect_value_findings(*findings, entry.id, summary);
      endobj = indexed->endobj;
    } else {
      // Entries that share an offset read the object once and then reuse the cached result.
      auto cached = rereads.find(offset);
      if (cached == rereads.end()) {
        auto next_offset = std::upper_bound(offsets.begin(), offsets.end(), offset);
        // An entry may point at white-space before the header line; the
        // object runs to the header line after its own.
        uint64_t start = offset;
        while (start < n && is_pdf_whitespace(static_cast<unsigned char>(bytes[start]))) ++start;
        // The reread stops at whichever comes first: the next header line or the next entry
        // offset.
        uint64_t bound = raw_scan.next_header_line_after(start, n);
        if (next_offset != offsets.end()) bound = std::min(bound, *next_offset);
        cached = rereads.emplace(offset, reread_object(bytes, offset, static_cast<size_t>(bound), limits)).first;
      }
      record_loaded_stream_start(entry);
      const RereadObject& object = cached->second;
      if (!object.header_valid) summary.has_invalid_indirect_object_syntax = true;
      if (object.findings) collect_value_findings(*object.findings, entry.id, summary);
      // Searching from the end of the stream data keeps an "endobj" inside the data from being
      // taken as the object's end.
      uint64_t from = entry.stream_data_end ? *entry.stream_data_end : object.end_of_value;
      endobj = raw_scan.keyword_positions.next_endobj(static_cast<size_t>(std::min(from, n)));
    }
    bool spaced = false;
    if (endobj) {
      size_t at = static_cast<size_t>(*endobj);
      // "endobj" must be preceded by an end-of-line byte (or sit at offset 0) and followed by one.
      // Because at + 6 < n is required, an endobj that ends the file with nothing after it is not
      // spaced.
      bool before = at == 0 || is_eol_byte(static_cast<unsigned char>(bytes[at - 1]));
      bool after = at + 6 < n && is_eol_byte(static_cast<unsigned char>(bytes[at + 6]));
      spaced = before && after;
    }
    // A missing endobj is also flagged.
    if (!spaced) summary.has_invalid_indirect_object_syntax = true;
  }

  // Objects without an entry at an offset (those of object streams) are
  // checked as loaded: one merge of the store with the entries, both
  // ordered by id.
  if (cross_reference.store) {
    const auto& entries = cross_reference.entries;
    size_t e = 0;
    for (const auto& [id, value] : cross_reference.store->objects()) {
      while (e < entries.size() && entries[e].id < id) ++e;
      // Entries and store objects are walked together in id order. An object with an offset entry
      // was already judged from its bytes above and is skipped here.
      if (e < entries.size() && entries[e].id == id && entries[e].offset) continue;
      collect_reader_value_findings(value, id, summary.object_limits);
    }
  }

  summary.object_limits.too_many_indirect_objects = cross_reference.object_count >= 8388608;

  for (const Revision& revision : raw_scan.revisions) {
    if (!revision.spacing_compliant) summary.has_invalid_xref_subsection_spacing = true;
    if (!revision.eol_compliant) summary.has_invalid_xref_eol = true;
    // Trailer findings are counted under object id {0, 0}, since a trailer is no indirect object.
    if (revision.has_trailer) collect_value_findings(revision.trailer_findings, PdfObjectId{0, 0}, summary);
  }
  return summary;
}

}  // namespace syntax

}  // namespace lorvex
