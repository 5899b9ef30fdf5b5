/*
 * Rewrites PDF bytes so a reader can parse them. The passes normalize the header, shift offsets
 * after stripped leading bytes, fix startxref, xref entry line endings and table syntax, repoint
 * xref entries at real object headers, and reduce hex strings to hex digits and white space. Each
 * pass works through a RepairBuffer, which copies the input only on its first changed byte.
 * Same-length edits happen in place and record nothing. Length-changing edits go through
 * apply_splices, whose copied runs form a step that OffsetMap::then folds into the map from
 * repaired offsets back to input offsets.
 */
#include "model/repair.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <map>
#include <unordered_map>

#include <pdf_reader/lexer.hpp>
#include <pdf_reader/parser.hpp>

namespace lorvex {
namespace {

constexpr size_t npos = std::string::npos;

// PDF white space, including NUL.
bool is_white(unsigned char c) { return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
// White space that separates the fields of a cross-reference line (no NUL).
bool is_field_space(unsigned char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_delimiter(unsigned char c) { return pdf_reader::is_pdf_delimiter(c); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Where a keyword may start or end: white space or a PDF delimiter.
bool is_boundary(unsigned char c) { return is_white(c) || is_delimiter(c); }

// One line: content [begin, end), end of line of `eol` bytes (0 at the end of
// the buffer without one), next line at `next`.
struct Line {
  size_t begin = 0;
  size_t end = 0;
  size_t eol = 0;
  size_t next = 0;
};

// The line starting at `pos`, looking no further than `limit`.
Line line_at(std::string_view buf, size_t pos, size_t limit) {
  // The LF search runs first, and the CR search is then confined to the bytes before it, so
  // whichever comes first ends the line. For "ab\r\ncd" at 0: end 2, eol 2, next 4. With no line
  // end before limit, eol stays 0 and next is limit. A CR that is the last byte before limit
  // counts as a one-byte end of line.
  Line l;
  l.begin = pos;
  size_t e = limit;
  if (pos < limit) {
    const char* base = buf.data();
    if (const void* lf = std::memchr(base + pos, '\n', limit - pos)) e = static_cast<const char*>(lf) - base;
    if (const void* cr = std::memchr(base + pos, '\r', e - pos)) e = static_cast<const char*>(cr) - base;
  } else {
    e = pos;
  }
  l.end = e;
  if (e >= limit) {
    l.next = limit;
    return l;
  }
  l.eol = (buf[e] == '\r' && e + 1 < limit && buf[e + 1] == '\n') ? 2 : 1;
  l.next = e + l.eol;
  return l;
}

bool parse_decimal(std::string_view s, uint64_t& out) {
  // Twenty digits could exceed uint64; 19 digits stay below 10^19, so the loop cannot overflow. An
  // empty string or any non-digit gives false.
  if (s.empty() || s.size() > 19) return false;
  uint64_t v = 0;
  for (unsigned char c : s) {
    if (!is_digit(c)) return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

// Never truncates: a value wider than width keeps all its digits, so callers that need a fixed
// width check the length.
std::string zero_padded(uint64_t v, size_t width) {
  std::string s = std::to_string(v);
  if (s.size() < width) s.insert(0, width - s.size(), '0');
  return s;
}

// Splits a line into at most `max_fields` fields and reports how many there are.
size_t split_fields(std::string_view line, std::string_view* fields, size_t max_fields) {
  size_t count = 0;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_field_space(static_cast<unsigned char>(line[i]))) ++i;
    if (i >= line.size()) break;
    size_t s = i;
    while (i < line.size() && !is_field_space(static_cast<unsigned char>(line[i]))) ++i;
    if (count < max_fields) fields[count] = line.substr(s, i - s);
    ++count;
  }
  return count;
}

bool is_entry_type(std::string_view f) { return f.size() == 1 && (f[0] == 'n' || f[0] == 'f'); }

// The number after the final "startxref": its digits [start, end) and value.
struct StartxrefNumber {
  size_t start = 0;
  size_t end = 0;
  uint64_t value = 0;
};

std::optional<StartxrefNumber> last_startxref_number(std::string_view buf) {
  // rfind picks the last "startxref"; 9 is its length. No digits after it, or more than 19, give
  // nullopt.
  size_t k = buf.rfind("startxref");
  if (k == npos) return std::nullopt;
  size_t p = k + 9;
  while (p < buf.size() && is_white(static_cast<unsigned char>(buf[p]))) ++p;
  size_t s = p;
  while (p < buf.size() && is_digit(static_cast<unsigned char>(buf[p]))) ++p;
  StartxrefNumber parts{s, p, 0};
  if (!parse_decimal(buf.substr(s, p - s), parts.value)) return std::nullopt;
  return parts;
}

// Offset of the "xref" keyword the final startxref leads to (white space
// skipped), or npos.
size_t final_xref_table(std::string_view buf, const StartxrefNumber& sx) {
  // An offset at or past the end gives npos. compare also fails when fewer than four bytes remain
  // after the white space.
  if (sx.value >= buf.size()) return npos;
  size_t t = static_cast<size_t>(sx.value);
  while (t < buf.size() && is_white(static_cast<unsigned char>(buf[t]))) ++t;
  return buf.compare(t, 4, "xref") == 0 ? t : npos;
}

// Sorted offsets of every "endstream" that stands alone as a keyword.
std::vector<size_t> bounded_endstreams(std::string_view buf) {
  std::vector<size_t> out;
  constexpr std::string_view kw = "endstream";
  size_t p = buf.find(kw);
  while (p != npos) {
    bool before = p == 0 || is_boundary(static_cast<unsigned char>(buf[p - 1]));
    // The buffer's end counts as a boundary after the keyword. Offsets are pushed in increasing
    // order because the search moves forward, so the result is sorted.
    bool after = p + kw.size() >= buf.size() || is_boundary(static_cast<unsigned char>(buf[p + kw.size()]));
    if (before && after) out.push_back(p);
    p = buf.find(kw, p + kw.size());
  }
  return out;
}

size_t first_at_or_after(const std::vector<size_t>& sorted, size_t pos) {
  // lower_bound, so a keyword starting exactly at pos is returned.
  auto it = std::lower_bound(sorted.begin(), sorted.end(), pos);
  return it == sorted.end() ? npos : *it;
}

// The buffer the passes work on: the input itself until a pass changes a
// byte, then a private copy (most files need no repair and are never copied).
class RepairBuffer {
 public:
  explicit RepairBuffer(std::string_view input) : input_(input) {}
  // Starts out owning the string, so edits go straight into it with no extra copy.
  explicit RepairBuffer(std::string&& owned) : owned_(std::move(owned)), copied_(true) {}
  std::string_view view() const { return copied_ ? std::string_view(owned_) : input_; }
  // Callers take a fresh view() after every edit: the first edit switches the view from the input
  // to owned_, and a splice replaces owned_ entirely, so an older view would no longer show the
  // edited bytes.
  std::string& edit() {
    if (!copied_) {
      owned_.assign(input_);
      copied_ = true;
    }
    return owned_;
  }
  std::string take() {
    // Forces a copy, so the result is owned even when nothing changed; owned_ is left moved from,
    // which makes this the buffer's last use.
    edit();
    return std::move(owned_);
  }

 private:
  std::string_view input_;
  std::string owned_;
  bool copied_ = false;
};

struct Splice {
  size_t pos = 0;
  size_t remove = 0;
  std::string insert;
};

// Applies sorted, non-overlapping splices and records the copied runs.
void apply_splices(std::string& buf, const std::vector<Splice>& splices, std::vector<OffsetSegment>& step) {
  size_t extra = 0;
  for (const auto& s : splices) extra += s.insert.size();
  std::string out;
  out.reserve(buf.size() + extra);
  size_t src = 0;
  auto copy_to = [&](size_t end) {
    if (end > src) {
      step.push_back({out.size(), src, end - src});
      out.append(buf, src, end - src);
    }
  };
  for (const auto& s : splices) {
    copy_to(s.pos);
    out += s.insert;
    src = s.pos + s.remove;
  }
  copy_to(buf.size());
  buf.swap(out);
}

// Replaces [start, end) by `text`: in place when the length matches.
// Returns true when a byte changed.
bool replace_range(RepairBuffer& rb, size_t start, size_t end, const std::string& text,
                   std::vector<OffsetSegment>& step) {
  // Text equal to the range changes nothing and forces no copy. A same-length replacement shifts
  // no offset, so only the splice path records a step.
  if (rb.view().compare(start, end - start, text) == 0) return false;
  if (text.size() == end - start) {
    rb.edit().replace(start, text.size(), text);
    return true;
  }
  apply_splices(rb.edit(), {Splice{start, end - start, text}}, step);
  return true;
}

// A line that starts (after SPACE or TAB) with `n g obj`.
struct HeaderLine {
  size_t line_begin = 0;
  size_t offset = 0;  // first digit of the object number
  size_t after = 0;   // just after "obj"
  uint64_t key = 0;
};

// Callers keep generations at or below 65535, so the generation never spills into the number's
// bits.
uint64_t id_key(uint64_t number, uint64_t generation) { return (number << 16) | generation; }

// Accepts "n g obj" with an object number of at most 10 digits that fits in 32 bits, a generation
// of at most 5 digits up to 65535, and only SPACE or TAB between the parts. "obj" must lie inside
// the line and be followed by a boundary or the line's end, so "12 0 obj<<" matches but "12 0
// object" does not.
bool header_in_line(std::string_view buf, size_t p, size_t end, HeaderLine& out) {
  auto digits = [&](size_t& q, uint64_t& v, size_t max_digits) {
    size_t s = q;
    while (q < end && is_digit(static_cast<unsigned char>(buf[q]))) ++q;
    return q > s && q - s <= max_digits && parse_decimal(buf.substr(s, q - s), v);
  };
  auto spaces = [&](size_t& q) {
    size_t s = q;
    while (q < end && (buf[q] == ' ' || buf[q] == '\t')) ++q;
    return q > s;
  };
  size_t q = p;
  uint64_t num = 0, gen = 0;
  if (!digits(q, num, 10) || num > std::numeric_limits<uint32_t>::max()) return false;
  if (!spaces(q) || !digits(q, gen, 5) || gen > 65535 || !spaces(q)) return false;
  if (buf.compare(q, 3, "obj") != 0 || q + 3 > end) return false;
  q += 3;
  if (q < end && !is_boundary(static_cast<unsigned char>(buf[q]))) return false;
  out.offset = p;
  out.after = q;
  out.key = id_key(num, gen);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// OffsetMap

OffsetMap OffsetMap::identity(size_t size) {
  OffsetMap m;
  // An empty input gets no segments, and to_input then returns offsets unchanged.
  if (size > 0) m.segments_.push_back({0, 0, size});
  return m;
}

size_t OffsetMap::to_input(size_t offset) const {
  if (segments_.empty()) return offset;
  // upper_bound finds the first segment that starts after offset, so the one before it contains or
  // precedes offset. With segments {0,0,2},{4,3,3}, offset 5 maps to 4, and offset 3, which lies
  // in inserted text, maps to 2, the input end of the preceding run. An offset before the first
  // segment maps to that segment's input start.
  auto it = std::upper_bound(segments_.begin(), segments_.end(), offset,
                             [](size_t x, const OffsetSegment& s) { return x < s.repaired; });
  if (it == segments_.begin()) return segments_.front().input;
  const OffsetSegment& s = *std::prev(it);
  if (offset < s.repaired + s.length) return s.input + (offset - s.repaired);
  return s.input + s.length;
}

bool OffsetMap::is_identity() const {
  // A single segment starting at 0 on both sides counts, whatever its length.
  return segments_.empty() || (segments_.size() == 1 && segments_[0].repaired == 0 && segments_[0].input == 0);
}

// Composes the maps: step takes new repaired offsets to this map's repaired offsets, and this map
// takes those back to input offsets. Each step run is intersected with this map's runs, and
// adjacent pieces that are contiguous on both sides are merged. j only moves forward, which relies
// on both lists being sorted. Bytes of a step run that fall in text inserted earlier get no
// segment. Example: this map {0,5,10} and step {0,0,3},{4,3,7} give {0,5,3},{4,8,7}.
OffsetMap OffsetMap::then(const std::vector<OffsetSegment>& step) const {
  OffsetMap out;
  size_t j = 0;
  for (const auto& s : step) {
    const size_t lo = s.input, hi = s.input + s.length;
    while (j < segments_.size() && segments_[j].repaired + segments_[j].length <= lo) ++j;
    for (size_t k = j; k < segments_.size() && segments_[k].repaired < hi; ++k) {
      const OffsetSegment& m = segments_[k];
      size_t a = std::max(lo, m.repaired);
      size_t b = std::min(hi, m.repaired + m.length);
      if (a >= b) continue;
      OffsetSegment seg{s.repaired + (a - lo), m.input + (a - m.repaired), b - a};
      if (!out.segments_.empty()) {
        OffsetSegment& last = out.segments_.back();
        if (last.repaired + last.length == seg.repaired && last.input + last.length == seg.input) {
          last.length += seg.length;
          continue;
        }
      }
      out.segments_.push_back(seg);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Passes

namespace {

bool header_pass(RepairBuffer& rb, std::vector<OffsetSegment>& step) {
  std::string_view buf = rb.view();
  // With no marker nothing changes. Leading bytes are erased, and a single segment maps everything
  // after them back past the removed prefix.
  size_t marker = buf.find("%PDF-");
  if (marker == npos) return false;
  bool changed = false;
  if (marker > 0) {
    step.push_back({0, marker, buf.size() - marker});
    rb.edit().erase(0, marker);
    buf = rb.view();
    changed = true;
  }
  // The search starts at index 5, so the header line's end is found after the marker itself.
  size_t eol = buf.find_first_of("\r\n", 5);
  if (eol == npos) return changed;
  // %PDF-A.4 -> %PDF-1.4 (only within the header line).
  if (eol > 7 && buf[6] == '.' && is_digit(static_cast<unsigned char>(buf[7])) &&
      !is_digit(static_cast<unsigned char>(buf[5]))) {
    rb.edit()[5] = '1';
    buf = rb.view();
    changed = true;
  }
  // Trailing blanks after the version end the line at once.
  if (eol >= 9) {
    bool blanks = true;
    for (size_t i = 8; i < eol && blanks; ++i) blanks = buf[i] == ' ' || buf[i] == '\t';
    if (blanks && buf[8] != '\n') {
      rb.edit()[8] = '\n';
      buf = rb.view();
      changed = true;
    }
  }
  return changed;
}

// h is where the header stood in the input. After header_pass has removed those h bytes, every
// stored offset is h too large. Entries are found by fixed columns: a 10-digit offset, spaces at
// 10 and 16, and n or f at 17. They are rewritten in place with the same width, so "0000000120
// 00000 n" becomes "0000000117" for h 3. Offsets below h are left alone.
bool offsets_for_header_pass(RepairBuffer& rb, size_t h, std::vector<OffsetSegment>& step) {
  std::string_view buf = rb.view();
  if (h == 0) return false;
  bool changed = false;
  bool in_table = false;
  size_t pos = 0;
  while (pos < buf.size()) {
    Line l = line_at(buf, pos, buf.size());
    std::string_view c(buf.data() + l.begin, l.end - l.begin);
    if (c == "xref") {
      in_table = true;
    } else if (c == "trailer") {
      in_table = false;
    } else if (in_table && c.size() >= 18 && c[10] == ' ' && c[16] == ' ' && (c[17] == 'n' || c[17] == 'f')) {
      uint64_t v = 0;
      if (parse_decimal(c.substr(0, 10), v) && v >= h) {
        std::string text = zero_padded(v - h, 10);
        if (c.substr(0, 10) != text) {
          rb.edit().replace(l.begin, 10, text);
          buf = rb.view();
          changed = true;
        }
      }
    }
    // The last line, with no end of line, stops the scan.
    if (l.eol == 0) break;
    pos = l.next;
  }
  size_t k = buf.rfind("startxref");
  if (k != npos) {
    size_t p = k + 9;
    while (p < buf.size() && is_white(static_cast<unsigned char>(buf[p]))) ++p;
    size_t s = p;
    while (p < buf.size() && is_digit(static_cast<unsigned char>(buf[p]))) ++p;
    uint64_t v = 0;
    if (parse_decimal(std::string_view(buf).substr(s, p - s), v) && v >= h)
      changed |= replace_range(rb, s, p, std::to_string(v - h), step);
  }
  return changed;
}

// When the final startxref points at white space that leads to "xref", the number is rewritten to
// the keyword's offset: 1234 becomes 1235 when byte 1234 is LF and "xref" starts at 1235. It is
// rewritten only when the new number has the same digit count, so the edit is in place and needs
// no step; otherwise nothing changes.
bool startxref_pass(RepairBuffer& rb) {
  std::string_view buf = rb.view();
  auto sx = last_startxref_number(buf);
  if (!sx || sx->value >= buf.size()) return false;
  size_t t = static_cast<size_t>(sx->value);
  if (!is_white(static_cast<unsigned char>(buf[t]))) return false;
  while (t < buf.size() && is_white(static_cast<unsigned char>(buf[t]))) ++t;
  if (buf.compare(t, 4, "xref") != 0) return false;
  std::string text = std::to_string(t);
  if (text.size() != sx->end - sx->start) return false;
  rb.edit().replace(sx->start, text.size(), text);
  return true;
}

// Only the table the final startxref leads to is scanned, up to "trailer" or a line with no end of
// line. An entry line (three or more fields, type n or f) that ends in a single end-of-line byte,
// and not in a SPACE, gets a SPACE inserted before its line end. Subsection header lines have two
// fields and are never touched.
bool entry_eols_pass(RepairBuffer& rb, std::vector<OffsetSegment>& step) {
  std::string_view buf = rb.view();
  auto sx = last_startxref_number(buf);
  if (!sx) return false;
  size_t t = final_xref_table(buf, *sx);
  if (t == npos) return false;
  Line keyword = line_at(buf, t + 4, buf.size());
  if (keyword.eol == 0) return false;
  std::vector<Splice> splices;
  size_t pos = keyword.next;
  while (pos < buf.size()) {
    Line l = line_at(buf, pos, buf.size());
    if (l.eol == 0) break;
    std::string_view c(buf.data() + l.begin, l.end - l.begin);
    if (c == "trailer") break;
    std::string_view f[3];
    if (split_fields(c, f, 3) >= 3 && is_entry_type(f[2]) && l.eol == 1 && c.back() != ' ')
      splices.push_back({l.end, 0, " "});
    pos = l.next;
  }
  if (splices.empty()) return false;
  // The table keyword does not move (every insertion follows it); point the
  // final startxref at it exactly when its number stands after the table.
  if (sx->start > t) {
    std::string text = std::to_string(t);
    if (std::string_view(buf).substr(sx->start, sx->end - sx->start) != text)
      splices.push_back({sx->start, sx->end - sx->start, text});
  }
  apply_splices(rb.edit(), splices, step);
  return true;
}

// Walks the final table and then its /Prev chain, up to max(max_xref_revisions, 1) tables. Every
// fix keeps the length: "xref" followed by two LFs becomes "xref" SPACE LF, blanks before a number
// become zeros, and a subsection header's separator becomes one SPACE followed by zeros, so
// "0\t\t5" becomes "0 05". Entry lines are only skipped.
bool xref_syntax_pass(RepairBuffer& rb, uint64_t max_xref_revisions) {
  std::string_view buf = rb.view();
  auto sx = last_startxref_number(buf);
  if (!sx || sx->value >= buf.size()) return false;
  size_t t = static_cast<size_t>(sx->value);
  while (t < buf.size() && is_white(static_cast<unsigned char>(buf[t]))) ++t;
  const uint64_t max_tables = std::max<uint64_t>(max_xref_revisions, 1);
  // Byte ranges already walked, so that tables chained through /Prev never
  // walk the same bytes twice.
  std::map<size_t, size_t> walked;
  bool changed = false;
  for (uint64_t tables = 0; tables < max_tables; ++tables) {
    auto next = walked.upper_bound(t);
    // A start inside, or exactly at the start of, an already walked range means the /Prev chain
    // loops, so the walk ends. stop is the next walked range's start, so a table never reads into
    // bytes walked before.
    if (next != walked.begin() && t < std::prev(next)->second) break;
    if (next != walked.begin() && std::prev(next)->first == t) break;
    const size_t stop = next == walked.end() ? buf.size() : next->first;
    if (t + 4 > stop || buf.compare(t, 4, "xref") != 0) break;
    if (t + 5 < stop && buf[t + 4] == '\n' && buf[t + 5] == '\n') {
      rb.edit()[t + 4] = ' ';
      buf = rb.view();
      changed = true;
    }
    std::string_view view = buf.substr(0, stop);
    Line kl = line_at(view, t + 4, stop);
    size_t pos = kl.next;
    size_t walked_end = pos;
    std::optional<size_t> prev_table;
    bool ended = kl.eol == 0;
    while (!ended) {
      if (pos >= stop) break;
      // Leading blanks before a number become zeros.
      {
        size_t p = pos;
        while (p < stop && (buf[p] == ' ' || buf[p] == '\t' || buf[p] == '\f')) ++p;
        if (p > pos && p < stop && is_digit(static_cast<unsigned char>(buf[p]))) {
          std::fill(rb.edit().begin() + pos, rb.edit().begin() + p, '0');
          buf = rb.view();
          view = buf.substr(0, stop);
          changed = true;
        }
      }
      Line l = line_at(view, pos, stop);
      walked_end = l.next;
      std::string_view c(buf.data() + l.begin, l.end - l.begin);
      // A line with no end of line before stop ends this table.
      if (l.eol == 0) break;
      if (c.empty()) {
        pos = l.next;
        continue;
      }
      // The trailer dictionary is parsed only for /Prev. A /Prev that is a non-negative integer
      // inside the buffer names the next table. A table that ends any other way leaves prev_table
      // empty and ends the chain.
      if (c == "trailer") {
        pdf_reader::Lexer lx(view, l.end);
        auto dict = pdf_reader::parse_object(lx, true);
        walked_end = std::max(walked_end, lx.position());
        if (dict && dict->is_dictionary()) {
          const pdf_reader::PdfObject* prev = dict->as_dictionary()->get("Prev");
          const int64_t* v = prev ? prev->as_integer() : nullptr;
          if (v && *v >= 0 && static_cast<uint64_t>(*v) < buf.size()) prev_table = static_cast<size_t>(*v);
        }
        break;
      }
      // A subsection header: make the separator one SPACE.
      size_t i = 0;
      while (i < c.size() && is_digit(static_cast<unsigned char>(c[i]))) ++i;
      // A line that is not "number, separator, number" ends the table without following /Prev.
      if (i == 0 || i == c.size()) break;
      size_t j = i;
      while (j < c.size() && !is_digit(static_cast<unsigned char>(c[j]))) ++j;
      if (j == c.size()) break;
      if (j - i > 1 || c[i] != ' ') {
        std::string& w = rb.edit();
        w[l.begin + i] = ' ';
        std::fill(w.begin() + l.begin + i + 1, w.begin() + l.begin + j, '0');
        buf = rb.view();
        view = buf.substr(0, stop);
        c = buf.substr(l.begin, l.end - l.begin);
        changed = true;
      }
      // Two numbers separated by one SPACE, optionally followed by blanks.
      size_t k = j;
      while (k < c.size() && is_digit(static_cast<unsigned char>(c[k]))) ++k;
      size_t rest = k;
      while (rest < c.size() && (c[rest] == ' ' || c[rest] == '\t')) ++rest;
      uint64_t first = 0, count = 0;
      if (rest != c.size() || !parse_decimal(c.substr(0, i), first) || !parse_decimal(c.substr(j, k - j), count) ||
          first > std::numeric_limits<uint32_t>::max())
        break;
      pos = l.next;
      // Skip the entry lines; each must end with an end of line.
      for (uint64_t e = 0; e < count; ++e) {
        Line entry = line_at(view, pos, stop);
        if (entry.eol == 0) {
          ended = true;
          break;
        }
        pos = entry.next;
        walked_end = pos;
      }
    }
    // Recorded even for a table that stopped early; at least the keyword's four bytes count as
    // walked.
    walked[t] = std::max(walked_end, t + 4);
    if (!prev_table) break;
    t = *prev_table;
  }
  return changed;
}


// The offset of the last object header for each (number, generation), found
// at line starts outside stream data. Each object's value is parsed only up
// to the next header line, so the whole index costs one pass over the buffer.
std::unordered_map<uint64_t, size_t> index_object_headers(std::string_view buf) {
  // Object headers at line starts, in file order.
  std::vector<HeaderLine> headers;
  // First pass: candidate headers at line starts, possibly after SPACE or TAB, in file order.
  // Headers inside stream data are still collected here and dropped in the second pass.
  for (size_t pos = 0; pos < buf.size();) {
    Line l = line_at(buf, pos, buf.size());
    size_t p = l.begin;
    while (p < l.end && (buf[p] == ' ' || buf[p] == '\t')) ++p;
    HeaderLine h;
    if (p < l.end && is_digit(static_cast<unsigned char>(buf[p])) && header_in_line(buf, p, l.end, h)) {
      h.line_begin = l.begin;
      headers.push_back(h);
    }
    if (l.eol == 0) break;
    pos = l.next;
  }

  // Index them, skipping stream data (headers inside it are not objects).
  // Each object's value is parsed only up to the next header line, so the
  // whole index costs one pass over the buffer.
  const std::vector<size_t> endstreams = bounded_endstreams(buf);
  std::unordered_map<uint64_t, size_t> index;
  index.reserve(headers.size());
  size_t resume = 0;
  for (size_t k = 0; k < headers.size(); ++k) {
    const HeaderLine& h = headers[k];
    // Headers that begin before resume lie inside the stream data of an earlier object. A later
    // header with the same key overwrites, so the index keeps the last one.
    if (h.line_begin < resume) continue;
    index[h.key] = h.offset;
    const size_t window = k + 1 < headers.size() ? headers[k + 1].line_begin : buf.size();
    if (h.after >= window) continue;
    // The value is parsed no further than the next header's line, which bounds the parsing work
    // for every object.
    pdf_reader::Lexer lx(std::string_view(buf.data(), window), h.after);
    auto value = pdf_reader::parse_object(lx, true);
    if (!value || !value->is_dictionary()) continue;
    size_t p = lx.position();
    while (p < buf.size() && is_white(static_cast<unsigned char>(buf[p]))) ++p;
    if (buf.compare(p, 6, "stream") != 0) continue;
    p += 6;
    while (p < buf.size() && (buf[p] == ' ' || buf[p] == '\t')) ++p;
    // "stream" must be followed, after optional blanks, by CR, LF or CRLF; the data starts right
    // after that line end.
    if (p >= buf.size() || (buf[p] != '\r' && buf[p] != '\n')) continue;
    p += (buf[p] == '\r' && p + 1 < buf.size() && buf[p + 1] == '\n') ? 2 : 1;
    const size_t data_start = p;
    size_t end = npos;
    const pdf_reader::PdfObject* length = value->as_dictionary()->get("Length");
    const int64_t* n = length ? length->as_integer() : nullptr;
    // With a direct /Length that fits, the data ends at the first standalone "endstream" at or
    // after data_start + Length: for Length 100 at data_start 500, the first one at or after 600.
    // Otherwise the first one after data_start is used. With none found, resume stays unchanged.
    if (n && *n >= 0 && static_cast<uint64_t>(*n) <= buf.size() - data_start)
      end = first_at_or_after(endstreams, data_start + static_cast<size_t>(*n));
    if (end == npos) end = first_at_or_after(endstreams, data_start);
    // 9 is the length of "endstream".
    if (end != npos) resume = end + 9;
  }

  return index;
}

// An in-use entry whose offset does not hold its object's header.
struct SuspectEntry {
  size_t line_begin = 0;
  uint64_t key = 0;
};


// Tables are lines that are exactly "xref", running to "trailer" or to the next table. A two-field
// line sets the next object number, and each entry line advances it. An n entry whose first 10
// bytes do not give the offset of a matching "number generation obj" header becomes a suspect; an
// unreadable generation is taken as 0. Suspects whose object has a header anywhere get that
// header's offset, written in place over the same 10 bytes.
bool xref_offsets_pass(RepairBuffer& rb) {
  std::string_view buf = rb.view();
  // Tables start at lines that are exactly "xref" and end at a line that is
  // exactly "trailer" (or at the next table). Only their lines are read.
  std::vector<size_t> tables;
  for (size_t p = buf.find("xref"); p != npos; p = buf.find("xref", p + 4)) {
    bool line_start = p == 0 || buf[p - 1] == '\n' || buf[p - 1] == '\r';
    bool line_end = p + 4 == buf.size() || buf[p + 4] == '\n' || buf[p + 4] == '\r';
    if (line_start && line_end) tables.push_back(p);
  }
  std::vector<SuspectEntry> suspects;
  for (size_t t = 0; t < tables.size(); ++t) {
    const size_t limit = t + 1 < tables.size() ? tables[t + 1] : buf.size();
    Line keyword = line_at(buf, tables[t], limit);
    int64_t next = -1;  // the next entry's object number; -1 while unknown
    for (size_t pos = keyword.next; keyword.eol != 0 && pos < limit;) {
      Line l = line_at(buf, pos, limit);
      std::string_view c(buf.data() + l.begin, l.end - l.begin);
      if (c == "trailer") break;
      std::string_view f[3];
      const size_t fields = split_fields(c, f, 3);
      uint64_t a = 0, b = 0;
      if (fields == 2 && parse_decimal(f[0], a) && parse_decimal(f[1], b) &&
          a <= std::numeric_limits<uint32_t>::max() && b <= std::numeric_limits<uint32_t>::max()) {
        next = static_cast<int64_t>(a);
      } else if (fields >= 3 && is_entry_type(f[2]) && next >= 0) {
        if (f[2][0] == 'n' && c.size() >= 10) {
          uint64_t gen = 0;
          if (!parse_decimal(f[1], gen) || gen > 65535) gen = 0;
          uint64_t current = 0;
          pdf_reader::ObjectId found;
          size_t after = 0;
          bool holds = parse_decimal(c.substr(0, 10), current) && current < buf.size() &&
                       pdf_reader::read_object_header(buf, static_cast<size_t>(current), found, after) &&
                       found.object_number == static_cast<uint64_t>(next) && found.generation == gen;
          if (!holds) suspects.push_back({l.begin, id_key(static_cast<uint64_t>(next), gen)});
        }
        // After the largest 32-bit object number, next drops to -1, so following entries go
        // unchecked until the next subsection header.
        next = next == int64_t(std::numeric_limits<uint32_t>::max()) ? -1 : next + 1;
      }
      if (l.eol == 0) break;
      pos = l.next;
    }
  }
  if (suspects.empty()) return false;

  // Rewrite the suspects whose object has a header somewhere.
  const std::unordered_map<uint64_t, size_t> index = index_object_headers(buf);
  bool changed = false;
  for (const SuspectEntry& e : suspects) {
    auto it = index.find(e.key);
    if (it == index.end()) continue;
    std::string text = zero_padded(it->second, 10);
    // An offset of 10^10 or more gives 11 digits and is skipped, so the line keeps its length.
    if (text.size() == 10 && buf.compare(e.line_begin, 10, text) != 0) {
      rb.edit().replace(e.line_begin, 10, text);
      buf = rb.view();
      changed = true;
    }
  }
  return changed;
}

// Scans outside literal strings, comments and stream data, and inside each hex string "<...>"
// turns every byte that is neither white space nor a hex digit into '0', in place: "<12G4>"
// becomes "<1204>". "<<" is stepped over as a dictionary opener.
bool hex_strings_pass(RepairBuffer& rb) {
  std::string_view buf = rb.view();
  const std::vector<size_t> endstreams = bounded_endstreams(buf);
  bool changed = false;
  size_t depth = 0;  // literal string nesting
  size_t i = 0;
  const size_t n = buf.size();
  // The bytes that mean something outside a literal string, and inside one;
  // runs of other bytes are passed over in a tight loop.
  static constexpr auto kOutside = [] {
    std::array<bool, 256> t{};
    t['%'] = t['('] = t['<'] = t['s'] = true;
    return t;
  }();
  static constexpr auto kInside = [] {
    std::array<bool, 256> t{};
    t['\\'] = t['('] = t[')'] = true;
    return t;
  }();
  while (i < n) {
    // Re-read on every iteration, because an edit may have moved the buffer to its private copy.
    const unsigned char* data = reinterpret_cast<const unsigned char*>(buf.data());
    const auto& wanted = depth > 0 ? kInside : kOutside;
    while (i < n && !wanted[data[i]]) ++i;
    if (i >= n) break;
    unsigned char c = static_cast<unsigned char>(buf[i]);
    if (depth > 0) {
      // A backslash skips the byte it escapes, so an escaped parenthesis never changes the nesting
      // depth.
      if (c == '\\') {
        i += 2;
        continue;
      }
      if (c == '(') ++depth;
      if (c == ')') --depth;
      ++i;
      continue;
    }
    if (c == '%') {
      while (i < n && buf[i] != '\r' && buf[i] != '\n') ++i;
      continue;
    }
    if (c == '(') {
      depth = 1;
      ++i;
      continue;
    }
    if (c == '<') {
      if (i + 1 < n && buf[i + 1] == '<') {
        i += 2;
        continue;
      }
      ++i;
      while (i < n && buf[i] != '>') {
        unsigned char h = static_cast<unsigned char>(buf[i]);
        if (!is_white(h) && !is_hex(h)) {
          rb.edit()[i] = '0';
          buf = rb.view();
          changed = true;
        }
        ++i;
      }
      ++i;
      continue;
    }
    // A standalone "stream" keyword jumps past the first standalone "endstream" after it. With no
    // such endstream, the rest of the buffer is treated as stream data and the scan ends.
    if (c == 's' && buf.compare(i, 6, "stream") == 0 && (i == 0 || is_boundary(static_cast<unsigned char>(buf[i - 1]))) &&
        (i + 6 >= n || is_boundary(static_cast<unsigned char>(buf[i + 6])))) {
      size_t e = first_at_or_after(endstreams, i + 6);
      if (e == npos) break;
      i = e + 9;
      continue;
    }
    ++i;
  }
  return changed;
}

}  // namespace

// The buffer is moved in and always moved back out, changed or not, with any edits made directly
// in it. The wrappers below follow the same pattern.
bool repair_header_syntax(std::string& buffer, std::vector<OffsetSegment>& step) {
  RepairBuffer rb(std::move(buffer));
  bool changed = header_pass(rb, step);
  buffer = rb.take();
  return changed;
}

bool repair_offsets_for_header(std::string& buffer, size_t header_offset, std::vector<OffsetSegment>& step) {
  RepairBuffer rb(std::move(buffer));
  bool changed = offsets_for_header_pass(rb, header_offset, step);
  buffer = rb.take();
  return changed;
}

bool repair_startxref_whitespace(std::string& buffer) {
  RepairBuffer rb(std::move(buffer));
  bool changed = startxref_pass(rb);
  buffer = rb.take();
  return changed;
}

bool repair_xref_entry_eols(std::string& buffer, std::vector<OffsetSegment>& step) {
  RepairBuffer rb(std::move(buffer));
  bool changed = entry_eols_pass(rb, step);
  buffer = rb.take();
  return changed;
}

bool repair_xref_syntax(std::string& buffer, uint64_t max_xref_revisions) {
  RepairBuffer rb(std::move(buffer));
  bool changed = xref_syntax_pass(rb, max_xref_revisions);
  buffer = rb.take();
  return changed;
}

bool repair_xref_offsets(std::string& buffer) {
  RepairBuffer rb(std::move(buffer));
  bool changed = xref_offsets_pass(rb);
  buffer = rb.take();
  return changed;
}

bool repair_hex_strings(std::string& buffer) {
  RepairBuffer rb(std::move(buffer));
  bool changed = hex_strings_pass(rb);
  buffer = rb.take();
  return changed;
}

// Returns nullopt when no pass changed a byte, so the caller can keep using the input. Passes
// without a step argument make only same-length edits, so they never alter the map.
std::optional<RepairedBytes> repair_for_reader(std::string_view input, uint64_t max_xref_revisions) {
  // The input is copied only when a pass first changes a byte.
  RepairBuffer rb(input);
  OffsetMap map = OffsetMap::identity(input.size());
  bool changed = false;
  std::vector<OffsetSegment> step;
  // Folds each pass's step into the map right after that pass, since the next pass's offsets are
  // relative to the bytes this one produced.
  auto track = [&](bool pass_changed) {
    changed |= pass_changed;
    if (!step.empty()) {
      map = map.then(step);
      step.clear();
    }
  };
  // Taken from the input because header_pass removes the bytes before the marker. The offset pass
  // runs only when the header did not start at 0.
  const size_t header = input.find("%PDF-");
  track(header_pass(rb, step));
  if (header != npos && header > 0) track(offsets_for_header_pass(rb, header, step));
  track(startxref_pass(rb));
  track(entry_eols_pass(rb, step));
  track(xref_syntax_pass(rb, max_xref_revisions));
  track(xref_offsets_pass(rb));
  track(hex_strings_pass(rb));
  if (!changed) return std::nullopt;
  return RepairedBytes{rb.take(), std::move(map)};
}

}  // namespace lorvex
