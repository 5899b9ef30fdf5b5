/*
 * Reads the CMap programs of PDF fonts and answers questions about them. Code-to-CID CMaps are cut
 * into tokens, and their codespacerange, cidchar, cidrange, notdefchar and notdefrange blocks are
 * read into CmapEntries. A ParsedCmap built from those entries is linked to its usecmap base, a
 * predefined CMap or one from a caller's source, and splits byte strings into codes and codes into
 * CIDs. ToUnicode CMaps take a separate path: their bfchar and bfrange blocks become a UnicodeCmap
 * in which a later entry beats an earlier one for the same code. CmapCache memoizes stream bytes,
 * stream facts, decoders, rendered CID sets and Unicode CMaps per inspection, and draws its
 * document, limits and stream budget from its state.
 */
#include "fonts/cmaps.hpp"

#include <algorithm>
#include <bitset>
#include <mutex>

#include "fonts/predefined_cmaps.hpp"
#include "model/object_resolution.hpp"

namespace lorvex {

using pdf_reader::unexpected;

namespace {

// Only these five count as whitespace; NUL is not among them, and the PDF delimiters are not
// either, so "<01><02>" stays one token.
bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// -1 marks a non-hex character so that each caller can reject the whole token.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A hex string lexeme's bytes (an odd last digit is followed by 0, as in a
// PDF hex string); nothing for any other lexeme.
std::optional<std::string> bf_hex_string(std::string_view lexeme) {
  // Needs at least "<>", which gives an empty string; any character inside that is not a hex
  // digit, a space included, rejects the lexeme. Example: "<414>" gives the bytes 0x41 and 0x40.
  if (lexeme.size() < 2 || lexeme.front() != '<' || lexeme.back() != '>') return std::nullopt;
  std::string out;
  int pending = -1;
  for (char c : lexeme.substr(1, lexeme.size() - 2)) {
    const int h = hex_value(c);
    if (h < 0) return std::nullopt;
    if (pending < 0) {
      pending = h;
    } else {
      out.push_back(static_cast<char>(pending << 4 | h));
      pending = -1;
    }
  }
  if (pending >= 0) out.push_back(static_cast<char>(pending << 4));
  return out;
}

bool is_identity_name(std::string_view name) { return name == "Identity-H" || name == "Identity-V"; }

// Folds the bytes into one value, e.g. "\x81\x40" gives 0x8140; every caller here passes at most
// four bytes, since more would push the first ones out of the 32 bits.
uint32_t big_endian(std::string_view bytes) {
  uint32_t v = 0;
  for (char c : bytes) v = (v << 8) | static_cast<uint8_t>(c);
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// Tokens.

std::vector<std::string_view> cmap_tokens(std::string_view bytes) {
  // Tokens split only at whitespace and at comments; "%" starts a comment that runs to the next CR
  // or LF. Delimiters such as "<", "[" or "/" do not split, so "/Name" and "<8140>" come out
  // whole. The loop runs one step past the end with a pretend newline so that the last token is
  // pushed.
  std::vector<std::string_view> tokens;
  size_t start = std::string_view::npos;
  bool comment = false;
  for (size_t i = 0; i <= bytes.size(); ++i) {
    const bool end = i == bytes.size();
    const char c = end ? '\n' : bytes[i];
    // A line end closes the comment before the cut test and is then itself a cut, as whitespace.
    if (c == '\n' || c == '\r') comment = false;
    // While in a comment every character cuts, so no token can start inside it; "a%b c" yields
    // only "a".
    const bool cut = end || is_white(c) || (!comment && c == '%') || comment;
    if (cut) {
      if (start != std::string_view::npos) tokens.push_back(bytes.substr(start, i - start));
      start = std::string_view::npos;
      if (!end && c == '%') comment = true;
    } else if (start == std::string_view::npos) {
      start = i;
    }
  }
  return tokens;
}

// Unlike cmap_tokens, "%" is not special here, so the words of a comment become tokens too.
std::vector<std::string_view> cmap_whitespace_tokens(std::string_view bytes) {
  std::vector<std::string_view> tokens;
  size_t start = std::string_view::npos;
  for (size_t i = 0; i <= bytes.size(); ++i) {
    if (i == bytes.size() || is_white(bytes[i])) {
      if (start != std::string_view::npos) tokens.push_back(bytes.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
  }
  return tokens;
}

// Only two to eight hex digits in whole bytes are accepted: token sizes 4, 6, 8 and 10 give codes
// of 1 to 4 bytes. Example: "<8140>" has size 6, so it gives length 2 and value 0x8140, while
// "<814>" is refused.
std::optional<CmapCode> parse_cmap_code(std::string_view token) {
  const size_t n = token.size();
  if ((n != 4 && n != 6 && n != 8 && n != 10) || token.front() != '<' || token.back() != '>') return std::nullopt;
  uint32_t value = 0;
  for (size_t i = 1; i + 1 < n; ++i) {
    const int h = hex_value(token[i]);
    if (h < 0) return std::nullopt;
    value = (value << 4) | static_cast<uint32_t>(h);
  }
  return CmapCode{static_cast<uint8_t>((n - 2) / 2), value};
}

// A leading "+" is allowed, but "-" is not. The uint64 accumulator cannot wrap, because the check
// after each digit stops above UINT32_MAX, so "4294967296" gives nothing.
std::optional<uint32_t> parse_cmap_integer(std::string_view token) {
  if (!token.empty() && token.front() == '+') token.remove_prefix(1);
  if (token.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

// Needs at least one whole byte and an even size, so "<>" and an odd digit count such as "<414>"
// are refused here, although bf_hex_string would take them.
std::optional<std::string> parse_cmap_bytes(std::string_view token) {
  if (token.size() < 4 || token.size() % 2 != 0) return std::nullopt;
  return bf_hex_string(token);
}

// The test before each step keeps value * 10 + digit within UINT64_MAX, so an oversized count
// fails instead of wrapping.
std::optional<uint64_t> parse_cmap_block_count(std::string_view token) {
  if (token.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

namespace {

enum class BlockKind : uint8_t { CodeSpace, CidChar, CidRange, NotDefChar, NotDefRange, None };

BlockKind block_kind(std::string_view keyword) {
  if (keyword == "begincodespacerange") return BlockKind::CodeSpace;
  if (keyword == "begincidchar") return BlockKind::CidChar;
  if (keyword == "begincidrange") return BlockKind::CidRange;
  if (keyword == "beginnotdefchar") return BlockKind::NotDefChar;
  if (keyword == "beginnotdefrange") return BlockKind::NotDefRange;
  return BlockKind::None;
}

// A char entry is a code and a CID; a range entry is a low code, a high code and a CID.
size_t entry_width(BlockKind kind) {
  return kind == BlockKind::CidRange || kind == BlockKind::NotDefRange ? 3 : 2;
}

// Walks the blocks of `tokens`: `visit(kind, first entry token index)` for
// each entry; the count of a block is bounded by the tokens that remain.
template <typename Visit>
void walk_cmap_blocks(const std::vector<std::string_view>& tokens, Visit&& visit) {
  // A block is recognised only where a count token is directly followed by a begin keyword; any
  // other token moves the scan on by one. The count, not the end keyword, decides how many entries
  // are read: a count of 5 with width 2 and seven tokens after the keyword gives complete = 3, so
  // 3 entries are visited. Afterwards the end keyword is skipped as an ordinary token, and entries
  // past a short count are scanned as ordinary tokens.
  size_t i = 0;
  while (i + 1 < tokens.size()) {
    const BlockKind kind = block_kind(tokens[i + 1]);
    std::optional<uint64_t> count;
    if (kind != BlockKind::None) count = parse_cmap_block_count(tokens[i]);
    if (!count) {
      ++i;
      continue;
    }
    const size_t width = entry_width(kind);
    // i + 1 < size holds here, so i + 2 <= size and the subtraction cannot wrap.
    const uint64_t complete = (tokens.size() - (i + 2)) / width;
    const uint64_t entries = std::min<uint64_t>(*count, complete);
    size_t at = i + 2;
    for (uint64_t e = 0; e < entries; ++e, at += width) visit(kind, at);
    i = at;
  }
}

}  // namespace

// Each malformed entry is dropped on its own and the rest of its block is kept. The codes in one
// entry must have equal lengths with low <= high, and every CID must fit in 16 bits.
CmapEntries read_cmap_entries(const std::vector<std::string_view>& tokens) {
  CmapEntries out;
  walk_cmap_blocks(tokens, [&](BlockKind kind, size_t at) {
    switch (kind) {
      case BlockKind::CodeSpace: {
        auto low = parse_cmap_code(tokens[at]);
        auto high = parse_cmap_code(tokens[at + 1]);
        if (low && high && low->length == high->length && low->value <= high->value)
          out.code_spaces.push_back({low->length, low->value, high->value});
        break;
      }
      case BlockKind::CidChar:
      case BlockKind::NotDefChar: {
        auto code = parse_cmap_code(tokens[at]);
        auto cid = parse_cmap_integer(tokens[at + 1]);
        if (code && cid && *cid < 65536) {
          CmapCidChar entry{code->length, code->value, static_cast<uint16_t>(*cid)};
          (kind == BlockKind::CidChar ? out.chars : out.notdef_chars).push_back(entry);
        }
        break;
      }
      case BlockKind::CidRange: {
        auto low = parse_cmap_code(tokens[at]);
        auto high = parse_cmap_code(tokens[at + 1]);
        auto cid = parse_cmap_integer(tokens[at + 2]);
        // The range's last CID must fit too: <0000> <00FF> 65280 passes because 255 + 65280 =
        // 65535, while a start CID of 65281 gets the range dropped.
        if (low && high && cid && low->length == high->length && low->value <= high->value &&
            uint64_t{high->value - low->value} + *cid < 65536)
          out.ranges.push_back({low->length, low->value, high->value, static_cast<uint16_t>(*cid)});
        break;
      }
      case BlockKind::NotDefRange: {
        auto low = parse_cmap_code(tokens[at]);
        auto high = parse_cmap_code(tokens[at + 1]);
        auto cid = parse_cmap_integer(tokens[at + 2]);
        // A notdef range maps every code to its one CID, so only that CID is bounded.
        if (low && high && cid && low->length == high->length && low->value <= high->value && *cid < 65536)
          out.notdef_ranges.push_back({low->length, low->value, high->value, static_cast<uint16_t>(*cid)});
        break;
      }
      case BlockKind::None:
        break;
    }
  });
  return out;
}

// ---------------------------------------------------------------------------
// ParsedCmap.

std::vector<ParsedCmap::Piece> ParsedCmap::earliest_wins(
    std::vector<std::pair<Interval, std::pair<uint32_t, uint16_t>>> ranges) {
  // A sweep over the range ends; between two consecutive boundaries the
  // active range that came first in the file owns the codes.
  struct Event {
    uint64_t at;
    bool open;
    uint32_t index;
  };
  // Example: A = [0, 10], first in the file, and B = [5, 20] give the boundaries 0, 5, 11 and 21
  // and the pieces [0, 10] for A, where the cut at 5 is merged back, and [11, 20] for B. The
  // output is disjoint and sorted by start, which find_piece relies on.
  std::vector<Event> events;
  events.reserve(ranges.size() * 2);
  for (uint32_t i = 0; i < ranges.size(); ++i) {
    events.push_back({ranges[i].first.start, true, i});
    // The close event sits at end + 1, computed in 64 bits so that a range ending at 0xFFFFFFFF
    // does not wrap to 0.
    events.push_back({uint64_t{ranges[i].first.end} + 1, false, i});
  }
  // Events at the same position need no order among themselves, because all of them are applied
  // before a piece is cut.
  std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
  std::vector<Piece> pieces;
  // Ordered by index, so begin() is the active range that comes earliest in the file.
  std::set<uint32_t> active;
  size_t e = 0;
  while (e < events.size()) {
    const uint64_t at = events[e].at;
    for (; e < events.size() && events[e].at == at; ++e) {
      if (events[e].open)
        active.insert(events[e].index);
      else
        active.erase(events[e].index);
    }
    // After the last boundary every range has closed, and an empty active set is a gap that gets
    // no piece.
    if (active.empty() || e == events.size()) continue;
    const uint64_t next = events[e].at;  // > at
    const uint32_t winner = *active.begin();
    const auto& payload = ranges[winner].second;
    const uint32_t start = static_cast<uint32_t>(at);
    const uint32_t end = static_cast<uint32_t>(next - 1);
    // A boundary of a range that does not win splits nothing.
    if (!pieces.empty() && pieces.back().origin == payload.first && pieces.back().cid == payload.second &&
        uint64_t{pieces.back().end} + 1 == at) {
      pieces.back().end = end;
      continue;
    }
    pieces.push_back({start, end, payload.first, payload.second});
  }
  return pieces;
}

// The pieces are sorted and disjoint, so the only candidate is the last piece that starts at or
// before value.
const ParsedCmap::Piece* ParsedCmap::find_piece(const std::vector<Piece>& pieces, uint32_t value) {
  auto it = std::upper_bound(pieces.begin(), pieces.end(), value,
                             [](uint32_t v, const Piece& p) { return v < p.start; });
  if (it == pieces.begin()) return nullptr;
  --it;
  return value <= it->end ? &*it : nullptr;
}

// Expects keys that are sorted and unique, as char_index builds them.
std::optional<uint16_t> ParsedCmap::find_char(const std::vector<std::pair<uint64_t, uint16_t>>& chars, uint64_t key) {
  auto it = std::lower_bound(chars.begin(), chars.end(), key,
                             [](const std::pair<uint64_t, uint16_t>& c, uint64_t k) { return c.first < k; });
  if (it == chars.end() || it->first != key) return std::nullopt;
  return it->second;
}

namespace {

// The byte length sits above the code, so the one-byte <41> and the two-byte <0041> never share a
// key.
uint64_t char_key(uint8_t length, uint32_t code) { return uint64_t{length} << 32 | code; }

// File order in, sorted by key out; a later entry for a key replaces an
// earlier one.
std::vector<std::pair<uint64_t, uint16_t>> char_index(const std::vector<CmapCidChar>& chars) {
  std::vector<std::pair<uint64_t, uint16_t>> out;
  out.reserve(chars.size());
  for (const auto& c : chars) out.emplace_back(char_key(c.bytes, c.code), c.cid);
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<uint64_t, uint16_t>> unique;
  unique.reserve(out.size());
  for (size_t i = 0; i < out.size(); ++i)
    if (i + 1 == out.size() || out[i + 1].first != out[i].first) unique.push_back(out[i]);
  return unique;
}

}  // namespace

// spaces_ is indexed by code length 1 to 4, and other lengths are dropped. Each list is sorted,
// then overlapping or touching intervals are merged, e.g. [0x00, 0x7F] and [0x80, 0xFF] become
// [0x00, 0xFF], so code_length needs one binary search per length.
ParsedCmap::ParsedCmap(const CmapEntries& entries) {
  for (const auto& s : entries.code_spaces)
    if (s.bytes >= 1 && s.bytes <= 4) spaces_[s.bytes].push_back({s.start, s.end});
  for (auto& list : spaces_) {
    std::sort(list.begin(), list.end(), [](const Interval& a, const Interval& b) { return a.start < b.start; });
    std::vector<Interval> merged;
    for (const auto& i : list) {
      if (!merged.empty() && uint64_t{merged.back().end} + 1 >= i.start)
        merged.back().end = std::max(merged.back().end, i.end);
      else
        merged.push_back(i);
    }
    list = std::move(merged);
  }
  chars_ = char_index(entries.chars);
  notdef_chars_ = char_index(entries.notdef_chars);
  // Ranges are resolved per code length. A cidrange piece keeps its range start and first CID so
  // that lookup can offset into it, while a notdefrange piece carries its single CID.
  for (uint8_t length = 1; length <= 4; ++length) {
    std::vector<std::pair<Interval, std::pair<uint32_t, uint16_t>>> ranges, notdefs;
    for (const auto& r : entries.ranges)
      if (r.bytes == length) ranges.push_back({{r.start, r.end}, {r.start, r.first_cid}});
    for (const auto& r : entries.notdef_ranges)
      if (r.bytes == length) notdefs.push_back({{r.start, r.end}, {r.start, r.cid}});
    ranges_[length] = earliest_wins(std::move(ranges));
    notdef_ranges_[length] = earliest_wins(std::move(notdefs));
  }
}

// Only the code spaces are copied, merged into this map's own, so code_length never walks the
// chain; the mappings stay in the base and lookup follows base_. The base's spaces already hold
// those of its own bases, because a base is complete before it is passed here. A null base changes
// nothing.
void ParsedCmap::inherit(std::shared_ptr<const ParsedCmap> base) {
  if (!base) return;
  for (uint8_t length = 1; length <= 4; ++length) {
    auto& list = spaces_[length];
    list.insert(list.end(), base->spaces_[length].begin(), base->spaces_[length].end());
    std::sort(list.begin(), list.end(), [](const Interval& a, const Interval& b) { return a.start < b.start; });
    std::vector<Interval> merged;
    for (const auto& i : list) {
      if (!merged.empty() && uint64_t{merged.back().end} + 1 >= i.start)
        merged.back().end = std::max(merged.back().end, i.end);
      else
        merged.push_back(i);
    }
    list = std::move(merged);
  }
  chain_length_ = base->chain_length_ + 1;
  base_ = std::move(base);
}

// Lengths are tried from the shortest up, and the first whose code space holds the leading bytes
// wins; 0 means none does, which is also the result for empty input. Example: with a 1-byte space
// [0x00, 0x80] and a 2-byte space [0x8140, 0xFEFE], the bytes 81 40 give 2, because 0x81 lies
// outside the first and 0x8140 inside the second.
uint8_t ParsedCmap::code_length(std::string_view bytes) const {
  for (uint8_t length = 1; length <= 4 && length <= bytes.size(); ++length) {
    const auto& list = spaces_[length];
    if (list.empty()) continue;
    const uint32_t value = big_endian(bytes.substr(0, length));
    auto it = std::upper_bound(list.begin(), list.end(), value,
                               [](uint32_t v, const Interval& i) { return v < i.start; });
    if (it != list.begin() && value <= std::prev(it)->end) return length;
  }
  return 0;
}

// Four passes in fixed priority, each over the whole chain: cidchar, cidrange, notdefchar,
// notdefrange. A base's cidchar therefore beats this map's cidrange, and within one kind this map
// beats its base. A range gives its first CID plus the code's distance from the range start, e.g.
// 0x8142 in a range starting at 0x8140 with CID 100 gives 102; the checks made when entries are
// read keep this within 16 bits.
std::optional<uint16_t> ParsedCmap::lookup(uint8_t length, uint32_t value) const {
  const uint64_t key = char_key(length, value);
  for (const ParsedCmap* p = this; p != nullptr; p = p->base_.get())
    if (auto cid = find_char(p->chars_, key)) return cid;
  for (const ParsedCmap* p = this; p != nullptr; p = p->base_.get())
    if (const Piece* piece = find_piece(p->ranges_[length], value))
      return static_cast<uint16_t>(piece->cid + (value - piece->origin));
  for (const ParsedCmap* p = this; p != nullptr; p = p->base_.get())
    if (auto cid = find_char(p->notdef_chars_, key)) return cid;
  for (const ParsedCmap* p = this; p != nullptr; p = p->base_.get())
    if (const Piece* piece = find_piece(p->notdef_ranges_[length], value)) return piece->cid;
  return std::nullopt;
}

// Greedy from left to right. A code outside the code spaces, or one with no mapping, fails the
// whole string and leaves a partial result in out; empty bytes succeed with an empty out.
bool ParsedCmap::decode_into(std::string_view bytes, std::vector<uint16_t>& out) const {
  out.clear();
  size_t p = 0;
  while (p < bytes.size()) {
    const uint8_t length = code_length(bytes.substr(p));
    if (length == 0) return false;
    auto cid = lookup(length, big_endian(bytes.substr(p, length)));
    if (!cid) return false;
    out.push_back(*cid);
    p += length;
  }
  return true;
}

std::optional<std::vector<uint16_t>> ParsedCmap::decode(std::string_view bytes) const {
  std::vector<uint16_t> out;
  if (!decode_into(bytes, out)) return std::nullopt;
  return out;
}

// Splits by code space alone, with no mappings needed; the views point into bytes and are good
// only as long as bytes is.
bool ParsedCmap::codes_into(std::string_view bytes, std::vector<std::string_view>& out) const {
  out.clear();
  size_t p = 0;
  while (p < bytes.size()) {
    const uint8_t length = code_length(bytes.substr(p));
    if (length == 0) return false;
    out.push_back(bytes.substr(p, length));
    p += length;
  }
  return true;
}

std::optional<std::vector<std::string_view>> ParsedCmap::codes(std::string_view bytes) const {
  std::vector<std::string_view> out;
  if (!codes_into(bytes, out)) return std::nullopt;
  return out;
}

// Two-byte codes 0 to 0xFFFF, each mapped to the CID of the same value, built once by the static
// initializer and shared by every caller.
std::shared_ptr<const ParsedCmap> identity_parsed_cmap() {
  static const std::shared_ptr<const ParsedCmap> identity = [] {
    CmapEntries entries;
    entries.code_spaces.push_back({2, 0, 0xFFFF});
    entries.ranges.push_back({2, 0, 0xFFFF, 0});
    return std::make_shared<const ParsedCmap>(entries);
  }();
  return identity;
}

// ---------------------------------------------------------------------------
// Parsing with bases.

namespace {

std::shared_ptr<const ParsedCmap> parse_tokens_with_bases(const std::vector<std::string_view>& tokens,
                                                          std::set<std::string>& in_progress, int depth,
                                                          const CmapBaseSource* bases);

// The predefined CMaps parsed with their bases, once per process. A name
// whose parse is running is not in the memo yet; the in-progress set
// catches a cycle before the memo is consulted again.
std::shared_ptr<const ParsedCmap> predefined_parsed(const std::string& name, std::string_view bytes,
                                                    std::set<std::string>& in_progress, int depth) {
  // The lock is held only for access to the memo, not across the parse, so the nested parse of a
  // base can take it again without deadlock. If two threads parse the same name, both finish and
  // emplace keeps whichever was stored first. A null result is stored too.
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const ParsedCmap>, std::less<>> memo;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (auto it = memo.find(name); it != memo.end()) return it->second;
  }
  in_progress.insert(name);
  // With no base source, the bases of a predefined CMap are looked up among the predefined CMaps
  // only.
  auto parsed = parse_tokens_with_bases(cmap_tokens(bytes), in_progress, depth, nullptr);
  in_progress.erase(name);
  // The real data has no cycles and no deep chains, so the answer does not
  // depend on where the name was reached from.
  std::lock_guard<std::mutex> lock(mutex);
  return memo.emplace(name, std::move(parsed)).first->second;
}

std::shared_ptr<const ParsedCmap> parse_tokens_with_bases(const std::vector<std::string_view>& tokens,
                                                          std::set<std::string>& in_progress, int depth,
                                                          const CmapBaseSource* bases) {
  // Depths 0 to 16 are parsed; a longer usecmap chain is unusable.
  if (depth > 16) return nullptr;
  CmapEntries entries;
  // Fewer than two tokens cannot hold a count and a begin keyword.
  if (tokens.size() >= 2) entries = read_cmap_entries(tokens);
  // A CMap with no usable entries gives no map, even when it names a usecmap base.
  if (entries.empty()) return nullptr;
  auto cmap = std::make_shared<ParsedCmap>(entries);
  const auto base_name = cmap_usecmap_name(tokens);
  if (!base_name) return cmap;
  // Identity-H and Identity-V are never looked up by name; the shared identity map becomes the
  // base.
  if (is_identity_name(*base_name)) {
    cmap->inherit(identity_parsed_cmap());
    return cmap;
  }
  // The name is already being parsed higher up this chain, which is a cycle and makes the whole
  // chain unusable.
  if (in_progress.contains(*base_name)) return nullptr;
  // When a base source is given, names resolve only through it; otherwise they resolve only among
  // the predefined CMaps.
  const std::optional<std::string_view> base_bytes = bases ? (*bases)(*base_name) : predefined_cmaps::get(*base_name);
  if (!base_bytes) return cmap;  // an unknown name: no base
  std::shared_ptr<const ParsedCmap> base;
  // Predefined bases go through the process-wide memo, while bases from a caller's source are
  // parsed afresh with their name marked in progress around the parse.
  if (bases == nullptr) {
    base = predefined_parsed(*base_name, *base_bytes, in_progress, depth + 1);
  } else {
    in_progress.insert(*base_name);
    base = parse_tokens_with_bases(cmap_tokens(*base_bytes), in_progress, depth + 1, bases);
    in_progress.erase(*base_name);
  }
  // A base that is itself unusable (a cycle further down, a chain too deep)
  // makes the whole chain unusable.
  if (!base) return nullptr;
  cmap->inherit(std::move(base));
  return cmap;
}

}  // namespace

// Takes the caller's in-progress set and depth so that a parse can continue a chain already under
// way.
std::shared_ptr<const ParsedCmap> parse_cmap_with_bases(std::string_view bytes, std::set<std::string>& in_progress,
                                                        int depth, const CmapBaseSource* bases) {
  return parse_tokens_with_bases(cmap_tokens(bytes), in_progress, depth, bases);
}

// A fresh chain, with an empty in-progress set and depth 0.
std::shared_ptr<const ParsedCmap> parse_cmap(std::string_view bytes, const CmapBaseSource* bases) {
  std::set<std::string> in_progress;
  return parse_cmap_with_bases(bytes, in_progress, 0, bases);
}

// ---------------------------------------------------------------------------
// Decoders.

bool CmapDecoder::decode_into(std::string_view bytes, std::vector<uint16_t>& out) const {
  out.clear();
  switch (kind_) {
    // Identity bytes pairs the bytes big-endian and never fails; an odd last byte becomes a CID of
    // its own value, e.g. 01 02 03 gives 0x0102 and 0x0003.
    case Kind::IdentityBytes:
      out.reserve((bytes.size() + 1) / 2);
      for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        out.push_back(static_cast<uint16_t>(static_cast<uint8_t>(bytes[i]) << 8 | static_cast<uint8_t>(bytes[i + 1])));
      if (bytes.size() % 2 == 1) out.push_back(static_cast<uint8_t>(bytes.back()));
      return true;
    case Kind::Parsed:
      return cmap_->decode_into(bytes, out);
    case Kind::Unavailable:
      return false;
  }
  return false;
}

std::optional<std::vector<uint16_t>> CmapDecoder::decode(std::string_view bytes) const {
  std::vector<uint16_t> out;
  if (!decode_into(bytes, out)) return std::nullopt;
  return out;
}

bool CmapDecoder::codes_into(std::string_view bytes, std::vector<std::string_view>& out) const {
  out.clear();
  switch (kind_) {
    case Kind::IdentityBytes:
      // Here an odd last byte yields no code.
      for (size_t i = 0; i + 1 < bytes.size(); i += 2) out.push_back(bytes.substr(i, 2));
      return true;
    case Kind::Parsed:
      return cmap_->codes_into(bytes, out);
    case Kind::Unavailable:
      return false;
  }
  return false;
}

std::optional<std::vector<std::string_view>> CmapDecoder::codes(std::string_view bytes) const {
  std::vector<std::string_view> out;
  if (!codes_into(bytes, out)) return std::nullopt;
  return out;
}

// ---------------------------------------------------------------------------
// Facts from CMap text.

std::optional<std::string> cmap_usecmap_name(const std::vector<std::string_view>& tokens) {
  // The first "usecmap" preceded by a name token wins, and the slash is cut off: "/Base-H usecmap"
  // gives "Base-H".
  for (size_t i = 1; i < tokens.size(); ++i)
    if (tokens[i] == "usecmap" && tokens[i - 1].starts_with('/')) return std::string(tokens[i - 1].substr(1));
  return std::nullopt;
}

std::optional<std::string> cmap_usecmap_name(std::string_view bytes) { return cmap_usecmap_name(cmap_tokens(bytes)); }

// The first usable value of each key is kept. Registry and Ordering need a literal string held in
// one token, taken without unescaping, so a string with whitespace inside spans tokens and is not
// read. Supplement must be an unsigned integer. All three are needed, or nothing is returned.
std::optional<CidSystemInfo> cmap_bytes_system_info(std::string_view bytes) {
  const auto tokens = cmap_tokens(bytes);
  std::optional<int64_t> supplement;
  std::optional<std::string> registry, ordering;
  auto string_after = [&](size_t i) -> std::optional<std::string> {
    if (i + 1 >= tokens.size()) return std::nullopt;
    const std::string_view next = tokens[i + 1];
    if (next.size() < 2 || next.front() != '(' || next.back() != ')') return std::nullopt;
    return std::string(next.substr(1, next.size() - 2));
  };
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (!supplement && tokens[i] == "/Supplement" && i + 1 < tokens.size())
      if (auto v = parse_cmap_integer(tokens[i + 1])) supplement = *v;
    if (!registry && tokens[i] == "/Registry") registry = string_after(i);
    if (!ordering && tokens[i] == "/Ordering") ordering = string_after(i);
  }
  if (!supplement || !registry || !ordering) return std::nullopt;
  return CidSystemInfo{*registry, *ordering, supplement};
}

// Unlike read_cmap_entries, this does not bound CIDs to 16 bits, so too large CIDs can be found,
// and the codes of char entries are not checked at all. A range offers its first CID plus its
// span, a reversed range a span of 0, and a notdef range its one CID. Example: <00> <FF> 65500
// offers 65755. A CID token above UINT32_MAX does not parse and is not offered.
std::optional<uint32_t> cmap_maximal_cid(const std::vector<std::string_view>& tokens) {
  std::optional<uint32_t> best;
  auto offer = [&](uint64_t v) {
    // A span plus a CID can exceed 32 bits, so the sum is clamped.
    const uint32_t c = static_cast<uint32_t>(std::min<uint64_t>(v, UINT32_MAX));
    if (!best || c > *best) best = c;
  };
  walk_cmap_blocks(tokens, [&](BlockKind kind, size_t at) {
    switch (kind) {
      case BlockKind::CidChar:
      case BlockKind::NotDefChar:
        if (auto cid = parse_cmap_integer(tokens[at + 1])) offer(*cid);
        break;
      case BlockKind::CidRange: {
        auto low = parse_cmap_code(tokens[at]);
        auto high = parse_cmap_code(tokens[at + 1]);
        auto cid = parse_cmap_integer(tokens[at + 2]);
        if (low && high && cid) offer(uint64_t{high->value < low->value ? 0 : high->value - low->value} + *cid);
        break;
      }
      case BlockKind::NotDefRange:
        if (auto cid = parse_cmap_integer(tokens[at + 2])) offer(*cid);
        break;
      default:
        break;
    }
  });
  return best;
}

std::optional<uint32_t> cmap_maximal_cid(std::string_view bytes) {
  return cmap_maximal_cid(cmap_whitespace_tokens(bytes));
}

// Only the first /WMode is read. A missing value, or one that is not an optionally signed decimal
// integer, gives nothing, and no later /WMode is tried.
std::optional<int64_t> cmap_content_wmode(const std::vector<std::string_view>& tokens) {
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i] != "/WMode") continue;
    if (i + 1 >= tokens.size()) return std::nullopt;
    std::string_view t = tokens[i + 1];
    bool negative = false;
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
      negative = t.front() == '-';
      t.remove_prefix(1);
    }
    if (t.empty()) return std::nullopt;
    // Accumulated negatively so that INT64_MIN reads.
    int64_t value = 0;
    for (char c : t) {
      if (c < '0' || c > '9') return std::nullopt;
      const int digit = c - '0';
      // value * 10 - digit stays at or above INT64_MIN exactly when value is at least (INT64_MIN +
      // digit) / 10, so overflow is refused before it happens.
      if (value < (INT64_MIN + digit) / 10) return std::nullopt;
      value = value * 10 - digit;
    }
    if (!negative) {
      // INT64_MIN has no positive counterpart, so an unsigned 9223372036854775808 gives nothing.
      if (value == INT64_MIN) return std::nullopt;
      value = -value;
    }
    return value;
  }
  return std::nullopt;
}

std::optional<int64_t> cmap_content_wmode(std::string_view bytes) {
  return cmap_content_wmode(cmap_whitespace_tokens(bytes));
}

// Follows a UseCMap entry through references. A name gives its bytes, and a dictionary or stream
// gives its CMapName; a missing entry or any other value gives no name. Resolution errors pass up
// to the caller.
PdfResult<std::optional<std::string>> resolved_cmap_reference_name(const SourceDocument& source,
                                                                   const PdfDictionary& dictionary,
                                                                   uint64_t depth_limit) {
  const PdfObject* entry = dictionary.get("UseCMap");
  if (entry == nullptr) return std::optional<std::string>();
  LORVEX_TRY(resolved, resolve_optional(source, *entry, depth_limit));
  if (*resolved == nullptr) return std::optional<std::string>();
  if (const auto* name = (*resolved)->as_name()) return std::optional<std::string>(name->bytes);
  const PdfDictionary* dict = (*resolved)->as_dictionary();
  if (dict == nullptr)
    if (const PdfStream* stream = (*resolved)->as_stream()) dict = &stream->dict;
  if (dict == nullptr) return std::optional<std::string>();
  LORVEX_TRY(cmap_name, resolved_name(source, *dict, "CMapName", depth_limit));
  if (!*cmap_name) return std::optional<std::string>();
  return std::optional<std::string>(std::string(**cmap_name));
}

// ---------------------------------------------------------------------------
// ToUnicode CMaps.

bool valid_unicode_bytes(std::string_view b) {
  // Checks for UTF-16BE: the bytes must be non-empty and whole 16-bit units, each high surrogate
  // must be followed by a low one, and no low surrogate may stand alone. Example: D8 3D DE 00
  // passes, while D8 3D alone or DE 00 alone fails.
  if (b.empty() || b.size() % 2 != 0) return false;
  for (size_t i = 0; i < b.size(); i += 2) {
    const uint16_t u = static_cast<uint16_t>(static_cast<uint8_t>(b[i]) << 8 | static_cast<uint8_t>(b[i + 1]));
    if (u >= 0xD800 && u <= 0xDBFF) {
      // When i + 3 is past the end, there is no room for the low half.
      if (i + 3 >= b.size()) return false;
      const uint16_t next =
          static_cast<uint16_t>(static_cast<uint8_t>(b[i + 2]) << 8 | static_cast<uint8_t>(b[i + 3]));
      if (next < 0xDC00 || next > 0xDFFF) return false;
      i += 2;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

bool unicode_bytes_reserved(std::string_view b) {
  // Checked per 16-bit unit, and an odd trailing byte is ignored; a surrogate half never equals
  // these values, so a pair cannot match by accident.
  if (b.size() < 2) return false;
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    const uint16_t u = static_cast<uint16_t>(static_cast<uint8_t>(b[i]) << 8 | static_cast<uint8_t>(b[i + 1]));
    if (u == 0x0000 || u == 0xFEFF || u == 0xFFFE) return true;
  }
  return false;
}

bool unicode_bytes_private_use(std::string_view b) {
  // Surrogate pairs are combined before the test, which covers the private-use area of the BMP and
  // planes 15 and 16. Example: DB 80 DC 00 gives 0x10000 + (0x380 << 10) = 0xF0000, which is
  // private use. An unpaired high surrogate is tested as it stands and matches nothing.
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    uint32_t u = static_cast<uint16_t>(static_cast<uint8_t>(b[i]) << 8 | static_cast<uint8_t>(b[i + 1]));
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < b.size()) {
      const uint32_t low = static_cast<uint16_t>(static_cast<uint8_t>(b[i + 2]) << 8 | static_cast<uint8_t>(b[i + 3]));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if ((u >= 0xE000 && u <= 0xF8FF) || (u >= 0xF0000 && u <= 0xFFFFD) || (u >= 0x100000 && u <= 0x10FFFD))
      return true;
  }
  return false;
}

namespace {

// Adds one to a big-endian number in place; a carry out of the first byte
// is dropped.
void increment(std::string& number) {
  // Example: "\x00\xFF" becomes "\x01\x00", and all 0xFF bytes wrap to all zeros.
  for (size_t i = number.size(); i-- > 0;) {
    uint8_t& byte = reinterpret_cast<uint8_t&>(number[i]);
    if (++byte != 0) return;
  }
}

// Adds `k` to a big-endian number in place; a carry out of the first byte
// is dropped.
void add_to(std::string& number, uint64_t k) {
  // Works from the last byte and carries the high part of each sum into k. Example: "\x00\xFF"
  // plus 2 gives "\x01\x01".
  for (size_t i = number.size(); i-- > 0 && k != 0;) {
    const uint64_t sum = static_cast<uint8_t>(number[i]) + (k & 0xFF);
    number[i] = static_cast<char>(sum & 0xFF);
    k = (k >> 8) + (sum >> 8);
  }
}

// Calls `each(first, last)` for every part of [low, high] outside the
// disjoint intervals of `covered`, then adds [low, high] to them.
template <typename Each>
void for_each_gap(std::map<uint64_t, uint64_t>& covered, uint64_t low, uint64_t high, Each&& each) {
  // covered maps the first code of each interval to its last. The walk starts past any interval
  // that already holds low, then emits the stretch before each later interval inside [low, high].
  // Example: covered {[5, 9]} with low 0 and high 12 emits [0, 4] and [10, 12] and leaves covered
  // as {[0, 12]}.
  uint64_t at = low;
  auto it = covered.upper_bound(low);
  if (it != covered.begin() && std::prev(it)->second >= low) at = std::prev(it)->second + 1;
  while (at <= high) {
    if (it == covered.end() || it->first > high) {
      each(at, high);
      break;
    }
    if (it->first > at) each(at, it->first - 1);
    at = std::max(at, it->second + 1);
    ++it;
  }
  uint64_t first = low, last = high;
  auto from = covered.upper_bound(low);
  // An interval that ends just before low touches the new one and is merged with it.
  if (from != covered.begin() && std::prev(from)->second + 1 >= low) --from;
  auto to = from;
  // Intervals starting up to high + 1 touch or overlap the new one, so adjacent intervals merge
  // too and the map stays disjoint.
  for (; to != covered.end() && to->first <= high + 1; ++to) {
    first = std::min(first, to->first);
    last = std::max(last, to->second);
  }
  covered.erase(from, to);
  covered.emplace(first, last);
}

// high - low of two equal-length big-endian numbers (low <= high), or
// nothing when the difference is above 65,535.
std::optional<uint32_t> small_difference(std::string_view low, std::string_view high) {
  // Subtracts byte by byte with a borrow, starting from the last byte, and the difference must fit
  // in its last two bytes. Example: 00 00 01 00 to 00 01 00 FF differ by 0xFFFF = 65,535, so a
  // range covers at most 65,536 codes.
  std::string diff(low.size(), '\0');
  int borrow = 0;
  for (size_t i = low.size(); i-- > 0;) {
    int d = static_cast<uint8_t>(high[i]) - static_cast<uint8_t>(low[i]) - borrow;
    borrow = d < 0 ? 1 : 0;
    if (d < 0) d += 256;
    diff[i] = static_cast<char>(d);
  }
  const size_t n = diff.size();
  for (size_t i = 0; i + 2 < n; ++i)
    if (diff[i] != 0) return std::nullopt;
  uint32_t v = 0;
  for (size_t i = n >= 2 ? n - 2 : 0; i < n; ++i) v = (v << 8) | static_cast<uint8_t>(diff[i]);
  return v;
}

// The lexemes of bf blocks: a token of the text is cut further at "<", ">",
// "[" and "]", so "<01><0041>" and "[<0041>" read as written by producers
// that leave out the spaces.
std::vector<std::string_view> bf_lexemes(std::string_view bytes) {
  // A "<" lexeme runs to its ">", or stops unclosed before a second "<". Any other text runs to
  // the next "<", "[" or "]", so keywords stay whole. Examples: "<01><0041>" gives "<01>" and
  // "<0041>", and "[<0041>" gives "[" and "<0041>".
  std::vector<std::string_view> out;
  for (std::string_view token : cmap_tokens(bytes)) {
    size_t at = 0;
    while (at < token.size()) {
      const char c = token[at];
      size_t end = at + 1;
      if (c == '<') {
        while (end < token.size() && token[end] != '>' && token[end] != '<') ++end;
        if (end < token.size() && token[end] == '>') ++end;
      } else if (c != '[' && c != ']') {
        while (end < token.size() && token[end] != '<' && token[end] != '[' && token[end] != ']') ++end;
      }
      out.push_back(token.substr(at, end - at));
      at = end;
    }
  }
  return out;
}

// One bfchar or bfrange entry as written. A destination that is not a
// hex string (a name, a literal string, an array in a bfchar) is kept as
// no bytes: its codes map to nothing usable.
struct BfEntry {
  std::string low, high;  // high: ranges only
  std::vector<std::string> destinations;  // one, or an array's elements (ranges)
  bool array = false;
  // The number of source codes: 1 for a bfchar, high - low + 1 for a range, or the array's length
  // when an array cuts it short.
  uint64_t codes = 1;
  // The source length plus the longest destination, an upper bound on the bytes that one expanded
  // mapping adds to the pool; it is used to charge memory before anything is expanded.
  uint64_t bytes_each = 0;  // what one expanded mapping holds
};

// The entries of every bfchar and bfrange block, in file order. A block
// runs to its end keyword whatever its count says; an entry whose source
// codes cannot be read is left out, the others are kept.
std::vector<BfEntry> read_bf_entries(std::string_view bytes) {
  const std::vector<std::string_view> lexemes = bf_lexemes(bytes);
  std::vector<BfEntry> entries;
  size_t i = 0;
  // The next value: one lexeme, or an array up to its "]" (elements kept
  // in `elements`). False at the end of the block.
  auto value = [&](std::string_view end_keyword, std::string_view& single,
                   std::vector<std::string_view>* elements) -> bool {
    // Stopping at the end keyword without consuming it lets the block loop see the keyword and
    // step past it.
    if (i >= lexemes.size() || lexemes[i] == end_keyword) return false;
    single = lexemes[i++];
    if (single != "[") return true;
    // An array ends at "]" or, when unclosed, at the block's end keyword, which is left for the
    // block loop.
    while (i < lexemes.size() && lexemes[i] != "]" && lexemes[i] != end_keyword) {
      if (elements) elements->push_back(lexemes[i]);
      ++i;
    }
    if (i < lexemes.size() && lexemes[i] == "]") ++i;
    return true;
  };
  while (i < lexemes.size()) {
    const std::string_view keyword = lexemes[i++];
    const bool range = keyword == "beginbfrange";
    if (!range && keyword != "beginbfchar") continue;
    const std::string_view end_keyword = range ? "endbfrange" : "endbfchar";
    for (;;) {
      std::string_view source, high_lexeme, destination;
      std::vector<std::string_view> elements;
      // An entry that lacks any of its parts ends the block.
      if (!value(end_keyword, source, nullptr)) break;
      if (range && !value(end_keyword, high_lexeme, nullptr)) break;
      if (!value(end_keyword, destination, range ? &elements : nullptr)) break;
      BfEntry entry;
      auto low = bf_hex_string(source);
      // The entry's lexemes are already consumed, so skipping a bad source keeps the reading in
      // step with the next entry.
      if (!low || low->empty()) continue;
      entry.low = std::move(*low);
      if (range) {
        auto high = bf_hex_string(high_lexeme);
        // With equal lengths, byte-wise string order is numeric order, so a high code below the
        // low one is refused.
        if (!high || high->size() != entry.low.size() || *high < entry.low) continue;
        const auto span = small_difference(entry.low, *high);
        // A range of more than 65,536 codes is dropped whole.
        if (!span) continue;
        entry.high = std::move(*high);
        entry.codes = uint64_t{*span} + 1;
      }
      if (destination == "[" && range) {
        // One value per code; codes past the array's end have none.
        entry.array = true;
        // Example: <00> <04> [<0041> <0042>] maps only 00 to 0041 and 01 to 0042, and codes is cut
        // to 2. Elements that are not hex strings become empty destinations.
        for (size_t k = 0; k < elements.size() && k < entry.codes; ++k)
          entry.destinations.push_back(bf_hex_string(elements[k]).value_or(std::string()));
        if (entry.destinations.empty()) continue;
        entry.codes = entry.destinations.size();
      } else if (destination == "[") {
        // A bfchar cannot map to an array: its code is mapped, unusably.
        entry.destinations.emplace_back();
      } else {
        entry.destinations.push_back(bf_hex_string(destination).value_or(std::string()));
      }
      size_t widest = 0;
      for (const std::string& d : entry.destinations) widest = std::max(widest, d.size());
      entry.bytes_each = entry.low.size() + widest;
      entries.push_back(std::move(entry));
    }
    if (i < lexemes.size() && lexemes[i] == end_keyword) ++i;
  }
  return entries;
}

}  // namespace

namespace {

// A source code of up to four bytes as one integer: length and value.
std::optional<uint64_t> short_code_key(std::string_view code) {
  // Puts the length above the value, as char_key does; a longer code gives nothing and is kept in
  // long_codes_.
  if (code.size() > 4) return std::nullopt;
  uint64_t value = 0;
  for (char c : code) value = value << 8 | static_cast<uint8_t>(c);
  return uint64_t{code.size()} << 32 | value;
}

}  // namespace

PdfResult<std::optional<UnicodeCmap>> UnicodeCmap::parse(std::string_view bytes, uint64_t limit,
                                                        const std::function<PdfResult<void>(uint64_t)>* charge) {
  // Three phases: all entries are counted and charged, then expanded into source and destination
  // mappings, then sorted so that one mapping per source code is kept and the lookup tables are
  // built.
  const std::vector<BfEntry> entries = read_bf_entries(bytes);
  // Every entry is counted and charged, in file order, before any is
  // expanded: a CMap over the limits fails at once.
  uint64_t count = 0;
  for (const BfEntry& entry : entries) {
    // A saturating sum: with a limit of 100, entries of 60 and 50 codes fail at the second one
    // with 110.
    const uint64_t next = entry.codes > UINT64_MAX - count ? UINT64_MAX : count + entry.codes;
    if (next > limit) return unexpected(PdfError::unicode_cmap_mapping_limit(next, limit));
    count = next;
    // The charge runs only when a callable is present, with codes times bytes_each, saturated at
    // UINT64_MAX.
    if (charge != nullptr && *charge) {
      const uint64_t each = entry.bytes_each;
      LORVEX_TRY(charged, (*charge)(each != 0 && entry.codes > UINT64_MAX / each ? UINT64_MAX : entry.codes * each));
    }
  }
  // The mappings in file order; their bytes lie one after the other in `pool`.
  struct Mapping {
    // Offsets are used rather than views because pool grows, and a reallocation would leave views
    // dangling.
    size_t source = 0, source_length = 0, destination = 0, destination_length = 0;
  };
  std::vector<Mapping> mappings;
  std::string pool;
  auto add = [&](std::string_view source, std::string_view destination) {
    mappings.push_back({pool.size(), source.size(), pool.size() + source.size(), destination.size()});
    pool.append(source);
    pool.append(destination);
  };
  auto source_of = [&](const Mapping& m) { return std::string_view(pool).substr(m.source, m.source_length); };
  auto destination_of = [&](const Mapping& m) {
    return std::string_view(pool).substr(m.destination, m.destination_length);
  };
  // A later entry wins over an earlier one for the same code. The entries
  // are expanded last to first, and a code of up to four bytes that a later
  // entry already mapped is passed over, so overlapping ranges cost only
  // the codes they map.
  std::array<std::map<uint64_t, uint64_t>, 5> covered;  // per code length: disjoint [first, last]
  std::string source, value;
  for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
    const BfEntry& entry = *e;
    auto expand = [&](uint64_t first, uint64_t last) {  // codes low + first .. low + last
      // Starts at low + first and, for a single destination, at destination + first, then steps
      // both by one per code: the range <20> <22> <0041> gives 20→0041, 21→0042 and 22→0043. The
      // destination's carry stops at its first byte.
      source = entry.low;
      add_to(source, first);
      if (!entry.array) {
        value = entry.destinations.front();
        add_to(value, first);
      }
      for (uint64_t k = first; k <= last; ++k) {
        add(source, entry.array ? std::string_view(entry.destinations[k]) : std::string_view(value));
        increment(source);
        if (!entry.array) increment(value);
      }
    };
    // Codes longer than four bytes are not tracked in covered, so all of them are expanded and
    // duplicates are settled by the sort below.
    if (entry.low.size() > 4) {
      expand(0, entry.codes - 1);
      continue;
    }
    const uint64_t low = big_endian(entry.low);
    // low + codes - 1 cannot wrap, since low is below 2^32 and codes is at most 65,536.
    for_each_gap(covered[entry.low.size()], low, low + entry.codes - 1,
                 [&](uint64_t first, uint64_t last) { expand(first - low, last - low); });
  }
  // No mappings, for example text without bf blocks or with only unreadable ones, gives no
  // UnicodeCmap rather than an error.
  if (mappings.empty()) return std::optional<UnicodeCmap>();
  // stable_sort keeps the expansion order among equal sources. Because the entries were expanded
  // last to first, the first mapping of each run comes from the latest entry.
  std::stable_sort(mappings.begin(), mappings.end(),
                   [&](const Mapping& a, const Mapping& b) { return source_of(a) < source_of(b); });
  UnicodeCmap out;
  std::vector<std::pair<uint64_t, size_t>> short_codes;  // key, index into mappings
  size_t destination_bytes = 0;
  for (size_t m = 0; m < mappings.size(); ++m) {
    if (m > 0 && source_of(mappings[m - 1]) == source_of(mappings[m])) continue;  // the first expanded, latest, wins
    destination_bytes += destination_of(mappings[m]).size();
    if (auto key = short_code_key(source_of(mappings[m]))) {
      short_codes.emplace_back(*key, m);
    } else {
      // offset holds the mapping's index for now; the store step below replaces it with the real
      // destination offset.
      out.long_codes_.emplace_back(std::string(source_of(mappings[m])), Entry{m, 0, 0});  // stays sorted
    }
  }
  // The reserve covers every kept destination, so the appends never reallocate.
  out.destinations_.reserve(destination_bytes);
  // Each kept destination's bytes go to the one buffer.
  auto store = [&](size_t m) {
    const std::string_view value = destination_of(mappings[m]);
    Entry e{out.destinations_.size(), value.size(), 0};
    out.destinations_.append(value);
    return e;
  };
  for (auto& [code, e] : out.long_codes_) e = store(e.offset);
  // Sorting by key orders the short codes by length, then by value, which the binary search in
  // entry() expects; short_entries_ is filled parallel to short_codes_.
  std::sort(short_codes.begin(), short_codes.end());
  out.short_codes_.reserve(short_codes.size());
  out.short_entries_.reserve(short_codes.size());
  for (const auto& [key, m] : short_codes) {
    out.short_codes_.push_back(key);
    out.short_entries_.push_back(store(m));
  }
  // A destination that is not UTF-16BE concerns only its own code: the code
  // stays mapped, but to nothing usable.
  auto flag = [&out](Entry& e) {
    const std::string_view destination = std::string_view(out.destinations_).substr(e.offset, e.length);
    // An entry whose destination is not valid UTF-16BE keeps flags 0.
    if (!valid_unicode_bytes(destination)) return;
    e.flags = kMapped;
    if (unicode_bytes_reserved(destination)) {
      e.flags |= kReserved;
      out.has_reserved_values_ = true;
    }
    if (unicode_bytes_private_use(destination)) {
      e.flags |= kPrivateUse;
      out.has_private_use_values_ = true;
    }
  };
  for (Entry& e : out.short_entries_) flag(e);
  for (auto& [code, e] : out.long_codes_) flag(e);
  return std::optional<UnicodeCmap>(std::move(out));
}

const UnicodeCmap::Entry* UnicodeCmap::entry(std::string_view code) const {
  // A code of up to four bytes is searched by key in short_codes_, whose index also finds its slot
  // in short_entries_. Longer codes are searched by bytes in long_codes_. An absent code gives
  // null.
  if (auto key = short_code_key(code)) {
    auto it = std::lower_bound(short_codes_.begin(), short_codes_.end(), *key);
    if (it == short_codes_.end() || *it != *key) return nullptr;
    return &short_entries_[static_cast<size_t>(it - short_codes_.begin())];
  }
  auto it = std::lower_bound(long_codes_.begin(), long_codes_.end(), code,
                             [](const auto& m, std::string_view c) { return std::string_view(m.first) < c; });
  if (it == long_codes_.end() || it->first != code) return nullptr;
  return &it->second;
}

// ---------------------------------------------------------------------------
// The per-inspection memo.

uint64_t CmapCache::key_of(const PdfStream& stream, std::optional<PdfObjectId> id) {
  // A referenced stream is keyed by object number and generation with the top bit set, and a
  // direct stream by its address, so a direct stream's entries are tied to that object's storage.
  if (id) return (uint64_t{1} << 63) | (uint64_t{id->object_number} << 16) | id->generation;
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&stream));
}

PdfResult<std::string_view> CmapCache::stream_bytes(const PdfStream& stream, std::optional<PdfObjectId> id) {
  // The decode goes through the state's stream cache, and a stream over max_decoded_stream_size is
  // a font_decode_limit error. A decoded stream without bytes reads as empty. When there is no
  // decoded form, the raw data is used under the same cap.
  const uint64_t cap = state_->limits().max_decoded_stream_size;
  LORVEX_TRY(decoded, state_->streams().decode(stream, id));
  const DecodedStream& entry = **decoded;
  if (entry.over_cap()) return unexpected(PdfError::font_decode_limit(cap));
  if (entry.decoded()) return entry.bytes ? std::string_view(*entry.bytes) : std::string_view();
  const std::string_view raw = stream.data.view();
  if (exceeds(raw.size(), cap)) return unexpected(PdfError::font_decode_limit(cap));
  return raw;
}

PdfResult<const CmapStreamFacts*> CmapCache::stream_facts(const PdfStream& stream, std::optional<PdfObjectId> id) {
  // Facts are memoized per key. usecmap comes from comment-aware tokens, while maximal CID and
  // WMode share one list of plain whitespace tokens.
  const uint64_t key = key_of(stream, id);
  if (auto it = facts_.find(key); it != facts_.end()) return &it->second;
  LORVEX_TRY(bytes, stream_bytes(stream, id));
  CmapStreamFacts facts;
  facts.usecmap = cmap_usecmap_name(*bytes);
  const auto words = cmap_whitespace_tokens(*bytes);
  facts.maximal_cid = cmap_maximal_cid(words);
  facts.wmode = cmap_content_wmode(words);
  return &facts_.emplace(key, std::move(facts)).first->second;
}

PdfResult<std::shared_ptr<const CmapDecoder>> CmapCache::stream_decoder(const PdfStream& stream,
                                                                        std::optional<PdfObjectId> id) {
  const uint64_t key = key_of(stream, id);
  if (auto it = stream_decoders_.find(key); it != stream_decoders_.end()) return it->second;
  LORVEX_TRY(bytes, stream_bytes(stream, id));
  const auto tokens = cmap_tokens(*bytes);
  bool identity_base = false, has_mappings = false;
  // A CMap that names Identity-H or Identity-V as its usecmap base and has no CID blocks decodes
  // as plain byte pairs, with no parse and no code-space check.
  for (size_t i = 0; i < tokens.size(); ++i) {
    const std::string_view t = tokens[i];
    if (t == "usecmap" && i > 0 && (tokens[i - 1] == "/Identity-H" || tokens[i - 1] == "/Identity-V"))
      identity_base = true;
    if (t == "begincidchar" || t == "begincidrange" || t == "beginnotdefchar" || t == "beginnotdefrange")
      has_mappings = true;
  }
  std::shared_ptr<const CmapDecoder> decoder;
  if (identity_base && !has_mappings) {
    decoder = std::make_shared<const CmapDecoder>(CmapDecoder::identity());
  } else {
    // Otherwise the full chain is parsed with predefined bases only, and the result is stored
    // under the key whatever it is.
    std::set<std::string> in_progress;
    decoder = std::make_shared<const CmapDecoder>(
        CmapDecoder::parsed(parse_tokens_with_bases(tokens, in_progress, 0, nullptr)));
  }
  ++decoders_built_;
  stream_decoders_.emplace(key, decoder);
  return decoder;
}

PdfResult<std::shared_ptr<const CmapDecoder>> CmapCache::decoder_for_encoding(const PdfObject* encoding) {
  // These shared decoders serve every cache. A missing or null Encoding, or a value that is
  // neither a name nor a stream, gets the unavailable one.
  static const auto unavailable = std::make_shared<const CmapDecoder>(CmapDecoder::unavailable());
  static const auto identity = std::make_shared<const CmapDecoder>(CmapDecoder::identity());
  if (encoding == nullptr) return unavailable;
  LORVEX_TRY(resolved, resolve_optional(state_->document(), *encoding, state_->limits().max_reference_depth));
  if (*resolved == nullptr) return unavailable;
  if (const auto* name = (*resolved)->as_name()) {
    const std::string_view n = name->bytes;
    if (is_identity_name(n)) return identity;
    // Memoized per cache by name. Unknown names are stored as unavailable too, and decoders_built_
    // counts only real parses.
    if (auto it = name_decoders_.find(n); it != name_decoders_.end()) return it->second;
    std::shared_ptr<const CmapDecoder> decoder = unavailable;
    if (auto bytes = predefined_cmaps::get(n)) {
      std::set<std::string> in_progress;
      decoder = std::make_shared<const CmapDecoder>(
          CmapDecoder::parsed(predefined_parsed(std::string(n), *bytes, in_progress, 0)));
      ++decoders_built_;
    }
    name_decoders_.emplace(std::string(n), decoder);
    return decoder;
  }
  if (const PdfStream* stream = (*resolved)->as_stream()) {
    std::optional<PdfObjectId> id;
    // When the Encoding entry is a reference, it becomes the stream's cache key.
    if (const PdfObjectId* ref = encoding->as_reference()) id = *ref;
    return stream_decoder(*stream, id);
  }
  return unavailable;
}

PdfResult<std::shared_ptr<const CmapDecoder>> CmapCache::decoder(const PdfDictionary& type0) {
  return decoder_for_encoding(type0.get("Encoding"));
}

PdfResult<const RenderedCids*> CmapCache::rendered_cids(const PdfDictionary& type0, const ::lorvex::FontUse& content) {
  // Memoized by the address of the FontUse. A run that fails to decode marks all_available false,
  // and also visible_available when the run is visible; only runs that decode add CIDs to the
  // sets.
  if (auto it = rendered_.find(&content); it != rendered_.end()) return &it->second;
  LORVEX_TRY(font_decoder, decoder(type0));
  const CmapDecoder& cmap_decoder = **font_decoder;
  RenderedCids out;
  out.visible_available = true;
  out.all_available = true;
  // Bit sets over the 16-bit CID space: each run's CIDs go in without
  // growing anything, the sorted lists come out at the end.
  auto visible = std::make_unique<std::bitset<65536>>();
  auto all = std::make_unique<std::bitset<65536>>();
  std::vector<uint16_t> cids;
  for (const FontTextRun& run : content.runs) {
    if (!run.bytes || run.bytes->empty()) continue;
    if (!cmap_decoder.decode_into(*run.bytes, cids)) {
      out.all_available = false;
      if (run.visible) out.visible_available = false;
      continue;
    }
    for (uint16_t cid : cids) {
      all->set(cid);
      if (run.visible) visible->set(cid);
    }

  }
  // Walking the bits in order gives ascending lists without duplicates.
  auto listed = [](const std::bitset<65536>& bits, std::vector<uint16_t>& list) {
    for (uint32_t c = 0; c < 65536; ++c)
      if (bits.test(c)) list.push_back(static_cast<uint16_t>(c));
  };
  // Taken from the runs that decoded, even when other runs failed.
  out.shows_cid_zero = all->test(0);
  // A list is filled only when every run it covers decoded.
  if (out.visible_available) listed(*visible, out.visible);
  if (out.all_available) listed(*all, out.all);
  return &rendered_.emplace(&content, std::move(out)).first->second;
}

PdfResult<std::shared_ptr<const UnicodeCmap>> CmapCache::unicode_cmap(const PdfObject& value, const PdfStream& stream) {
  // The key is the reference when value is one, else the stream's address. Errors such as too many
  // mappings or a failed charge return before anything is stored. A CMap with no mappings is
  // stored as a null pointer so that it is not parsed again.
  std::optional<PdfObjectId> id;
  if (const PdfObjectId* ref = value.as_reference()) id = *ref;
  const uint64_t key = key_of(stream, id);
  if (auto it = unicode_cmaps_.find(key); it != unicode_cmaps_.end()) return it->second;
  LORVEX_TRY(bytes, stream_bytes(stream, id));
  const std::function<PdfResult<void>(uint64_t)> charge = [this](uint64_t n) { return state_->streams().charge(n); };
  LORVEX_TRY(parsed, UnicodeCmap::parse(*bytes, state_->limits().max_unicode_cmap_mappings, &charge));
  ++unicode_cmaps_parsed_;
  std::shared_ptr<const UnicodeCmap> cmap;
  if (*parsed) cmap = std::make_shared<const UnicodeCmap>(std::move(**parsed));
  unicode_cmaps_.emplace(key, cmap);
  return cmap;
}

const std::optional<CidSystemInfo>* CmapCache::predefined_system_info(std::string_view name) {
  // An unknown name gives null and is not memoized; a known CMap without complete system info is
  // memoized as an empty optional.
  if (auto it = predefined_info_.find(name); it != predefined_info_.end()) return &it->second;
  auto bytes = predefined_cmaps::get(name);
  if (!bytes) return nullptr;
  return &predefined_info_.emplace(std::string(name), cmap_bytes_system_info(*bytes)).first->second;
}

PdfResult<CmapDecoder> resolve_cmap_decoder(CmapCache& cache, const PdfObject* encoding) {
  // Returns a copy of the shared decoder.
  LORVEX_TRY(decoder, cache.decoder_for_encoding(encoding));
  return **decoder;
}

PdfResult<FindingList> inspect_all_embedded_cmap_cids(CmapCache& cache) {
  // Checks every stream in the document that has a CMapName key, whether or not a font uses it.
  // Example: a cidrange that reaches CID 70,000 yields a finding that names the stream's object
  // number and generation.
  FindingList out;
  for (const auto& [id, object] : cache.state().document().objects()) {
    const PdfStream* stream = object.as_stream();
    if (stream == nullptr || stream->dict.get("CMapName") == nullptr) continue;
    LORVEX_TRY(facts, cache.stream_facts(*stream, id));
    if ((*facts)->maximal_cid && *(*facts)->maximal_cid > 65535)
      out.push("embedded CMap stream " + std::to_string(id.object_number) + " " + std::to_string(id.generation) +
                   " contains a CID greater than 65,535",
               id);
  }
  return out;
}

}  // namespace lorvex
