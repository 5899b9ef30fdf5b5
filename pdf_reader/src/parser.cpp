#include "pdf_reader/parser.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>

namespace pdf_reader {
namespace {

bool is_keyword(const Token& t, std::string_view k) { return t.type == TokenType::Keyword && t.raw == k; }

Unexpected<Error> syntax_error(const Token& t, std::string_view what) {
  std::string msg(what);
  msg += " at offset ";
  msg += std::to_string(t.offset);
  if (t.type == TokenType::Error) {
    msg += ": ";
    msg += t.text;
  }
  return make_error(ErrorKind::Syntax, std::move(msg));
}

// After an integer token, checks for `g R` and consumes it when present.
bool try_reference(Lexer& lx, int64_t number, ObjectId& id) {
  if (number < 0 || number > int64_t(std::numeric_limits<uint32_t>::max())) return false;
  const size_t save = lx.position();
  // Quick reject without allocating tokens: the next token must start with a digit.
  lx.skip_whitespace();
  std::string_view d = lx.data();
  size_t p = lx.position();
  if (p >= d.size() || d[p] < '0' || d[p] > '9') {
    lx.seek(save);
    return false;
  }
  Token gen;
  lx.next(gen);
  if (gen.type == TokenType::Integer && gen.integer >= 0 && gen.integer <= 65535) {
    lx.skip_whitespace();
    p = lx.position();
    if (p < d.size() && d[p] == 'R' && (p + 1 == d.size() || !is_pdf_regular(static_cast<unsigned char>(d[p + 1])))) {
      lx.seek(p + 1);
      id.object_number = static_cast<uint32_t>(number);
      id.generation = static_cast<uint16_t>(gen.integer);
      return true;
    }
  }
  lx.seek(save);
  return false;
}

// Shares the block of a name the parser has met recently: documents repeat a
// few hundred names (/Type, /Annot, /GoTo, ...) across many thousand objects,
// as values and as dictionary keys. Short names only, and a bounded table
// that is emptied when full, so the memory it keeps is small whatever the
// input.
class NameTable {
 public:
  PdfKey make(std::string&& bytes) {
    if (bytes.size() > kMaxNameLength) return PdfKey(std::move(bytes));
    const uint64_t h = hash(bytes);
    size_t at = static_cast<size_t>(h) & (kSlots - 1);
    for (;; at = (at + 1) & (kSlots - 1)) {
      Slot& slot = slots_[at];
      if (!slot.used) break;
      if (slot.hash == h && slot.key.bytes() == bytes) return slot.key;
    }
    if (count_ >= kMaxNames) {
      for (Slot& slot : slots_) slot = Slot{};
      count_ = 0;
      at = static_cast<size_t>(h) & (kSlots - 1);
    }
    Slot& slot = slots_[at];
    slot.key = PdfKey(std::move(bytes));
    slot.hash = h;
    slot.used = true;
    ++count_;
    return slot.key;
  }

 private:
  static constexpr size_t kMaxNameLength = 32;
  static constexpr size_t kMaxNames = 1024;
  static constexpr size_t kSlots = 2 * kMaxNames;  // open addressing, at most half full

  struct Slot {
    PdfKey key;
    uint64_t hash = 0;
    bool used = false;  // the empty name is a name too
  };

  // Eight bytes at a time, multiplied and folded; names are short.
  static uint64_t hash(std::string_view bytes) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ bytes.size();
    size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
      uint64_t word;
      std::memcpy(&word, bytes.data() + i, 8);
      h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
      h ^= h >> 31;
    }
    // The last bytes one by one: a short copy into a word and a load of the
    // whole word would stall on store forwarding.
    uint64_t tail = 0;
    for (size_t k = bytes.size(); k > i; --k) tail = tail << 8 | static_cast<unsigned char>(bytes[k - 1]);
    h ^= tail;
    // Final mix, so the low bits that pick the slot depend on every byte.
    h = (h ^ (h >> 33)) * 0xFF51AFD7ED558CCDull;
    h = (h ^ (h >> 33)) * 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 33);
  }

  std::vector<Slot> slots_ = std::vector<Slot>(kSlots);
  size_t count_ = 0;
};

PdfKey shared_key(std::string&& bytes) {
  thread_local NameTable table;
  return table.make(std::move(bytes));
}

// Shares short arrays of numbers, names, booleans and nulls that the parser
// has met recently: annotations and pages repeat the same /Border, /C and
// /MediaBox arrays thousands of times. Same bounds as the name table.
class ArrayTable {
 public:
  PdfObject make(std::span<PdfObject> items) {
    if (items.empty() || items.size() > kMaxItems || !key_of(items)) return PdfObject::array(PdfArray::take(items));
    if (auto it = arrays_.find(key_); it != arrays_.end()) return it->second;
    if (arrays_.size() >= kMaxArrays) arrays_.clear();
    PdfObject array = PdfObject::array(PdfArray::take(items));
    arrays_.emplace(key_, array);
    return array;
  }

 private:
  static constexpr size_t kMaxItems = 8;
  static constexpr size_t kMaxArrays = 1024;

  // The kind, facts and value of every item, in a reused buffer; false when
  // an item is not a plain value.
  bool key_of(std::span<const PdfObject> items) {
    key_.clear();
    for (const PdfObject& o : items) {
      key_.push_back(static_cast<char>(o.kind()));
      key_.push_back(static_cast<char>(o.facts().bits()));
      if (const int64_t* i = o.as_integer()) {
        key_.append(reinterpret_cast<const char*>(i), sizeof *i);
      } else if (const float* r = o.as_real()) {
        key_.append(reinterpret_cast<const char*>(r), sizeof *r);
      } else if (const bool* b = o.as_bool()) {
        key_.push_back(*b ? '1' : '0');
      } else if (const PdfName* n = o.as_name()) {
        if (n->bytes.size() > 32) return false;
        key_.push_back(static_cast<char>(n->bytes.size()));
        key_ += n->bytes;
      } else if (!o.is_null()) {
        return false;
      }
    }
    return true;
  }

  std::string key_;
  std::unordered_map<std::string, PdfObject> arrays_;
};

PdfObject shared_array(std::span<PdfObject> items) {
  thread_local ArrayTable table;
  return table.make(items);
}

// Items and entries of the arrays and dictionaries being parsed, one stack
// per thread: each container pushes its items above those of the containers
// that enclose it and moves them into its own block when it ends, so parsing
// allocates nothing but the blocks themselves.
struct Scratch {
  std::vector<PdfObject> items;
  std::vector<PdfDictionary::Entry> entries;
};

Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

// Truncates a scratch stack to its size at construction, on every way out.
template <class V>
class ScratchFrame {
 public:
  explicit ScratchFrame(V& v) : v_(v), base_(v.size()) {}
  ~ScratchFrame() {
    v_.resize(base_);
    // A huge object should not pin its scratch space for the thread's life.
    if (base_ == 0 && v_.capacity() > kKeptCapacity) V().swap(v_);
  }
  std::span<typename V::value_type> mine() { return {v_.data() + base_, v_.size() - base_}; }

 private:
  static constexpr size_t kKeptCapacity = 1 << 16;
  V& v_;
  size_t base_;
};

}  // namespace

ReaderResult<PdfObject> parse_object_from(Lexer& lx, Token& tok, bool allow_refs, int depth) {
  switch (tok.type) {
    case TokenType::Integer: {
      ObjectId id;
      if (allow_refs && try_reference(lx, tok.integer, id)) return PdfObject::reference(id);
      return PdfObject::integer(tok.integer);
    }
    case TokenType::Real:
      return PdfObject::real(tok.real, tok.facts);
    case TokenType::Name:
      return PdfObject::name(shared_key(std::move(tok.text)));
    case TokenType::LiteralString:
      return PdfObject::string(std::move(tok.text), false);
    case TokenType::HexString:
      return PdfObject::string(std::move(tok.text), true, tok.facts);
    case TokenType::Keyword:
      if (tok.raw == "null") return PdfObject::null();
      if (tok.raw == "true") return PdfObject::boolean(true);
      if (tok.raw == "false") return PdfObject::boolean(false);
      return syntax_error(tok, "unexpected keyword '" + std::string(tok.raw.substr(0, 32)) + "'");
    case TokenType::ArrayBegin: {
      if (depth >= kMaxNestingDepth)
        return make_error(ErrorKind::LimitExceeded, "objects nested deeper than " + std::to_string(kMaxNestingDepth) +
                                                        " levels at offset " + std::to_string(tok.offset));
      std::vector<PdfObject>& items = scratch().items;
      ScratchFrame frame(items);
      Token t;
      for (;;) {
        lx.next(t);
        if (t.type == TokenType::ArrayEnd) break;
        if (t.type == TokenType::End) return syntax_error(t, "unterminated array");
        LORVEX_TRY(item, parse_object_from(lx, t, allow_refs, depth + 1));
        items.push_back(std::move(*item));
      }
      if (allow_refs) return shared_array(frame.mine());
      return PdfObject::array(PdfArray::take(frame.mine()));
    }
    case TokenType::DictBegin: {
      if (depth >= kMaxNestingDepth)
        return make_error(ErrorKind::LimitExceeded, "objects nested deeper than " + std::to_string(kMaxNestingDepth) +
                                                        " levels at offset " + std::to_string(tok.offset));
      std::vector<PdfDictionary::Entry>& entries = scratch().entries;
      ScratchFrame frame(entries);
      Token t;
      for (;;) {
        lx.next(t);
        if (t.type == TokenType::DictEnd) break;
        if (t.type != TokenType::Name) {
          if (t.type == TokenType::End) return syntax_error(t, "unterminated dictionary");
          return syntax_error(t, "dictionary key is not a name");
        }
        PdfKey key = shared_key(std::move(t.text));
        lx.next(t);
        if (t.type == TokenType::DictEnd) {
          // A key without a value at the end reads as null.
          entries.push_back({std::move(key), PdfObject::null()});
          break;
        }
        if (t.type == TokenType::End) return syntax_error(t, "unterminated dictionary");
        LORVEX_TRY(value, parse_object_from(lx, t, allow_refs, depth + 1));
        entries.push_back({std::move(key), std::move(*value)});
      }
      return PdfObject::dictionary(PdfDictionary::from_entries(frame.mine()));
    }
    case TokenType::End:
      return syntax_error(tok, "unexpected end of data");
    default:
      return syntax_error(tok, "unexpected token");
  }
}

ReaderResult<PdfObject> parse_object(Lexer& lx, bool allow_references) {
  Token t;
  lx.next(t);
  return parse_object_from(lx, t, allow_references, 0);
}

size_t EndstreamIndex::find_from(size_t pos) {
  if (!built_) {
    built_ = true;
    static constexpr std::string_view kw = "endstream";
    const char* base = data_.data();
    size_t at = 0;
    while (at + kw.size() <= data_.size()) {
      const void* hit = memmem(base + at, data_.size() - at, kw.data(), kw.size());
      if (!hit) break;
      size_t off = static_cast<size_t>(static_cast<const char*>(hit) - base);
      positions_.push_back(off);
      at = off + kw.size();
    }
  }
  auto it = std::lower_bound(positions_.begin(), positions_.end(), pos);
  return it == positions_.end() ? std::string_view::npos : *it;
}

namespace {

// Skips white space and comments from `p`; never scans a token body.
size_t skip_space(std::string_view d, size_t p) {
  while (p < d.size()) {
    unsigned char c = static_cast<unsigned char>(d[p]);
    if (is_pdf_whitespace(c)) {
      ++p;
    } else if (c == '%') {
      while (p < d.size() && d[p] != '\n' && d[p] != '\r') ++p;
    } else {
      break;
    }
  }
  return p;
}

// Reads up to `max_digits` decimal digits ending at a non-regular byte.
bool read_digits(std::string_view d, size_t& p, size_t max_digits, uint64_t& value) {
  size_t start = p;
  value = 0;
  while (p < d.size() && d[p] >= '0' && d[p] <= '9' && p - start < max_digits) value = value * 10 + unsigned(d[p++] - '0');
  return p > start && (p == d.size() || !is_pdf_regular(static_cast<unsigned char>(d[p])));
}

}  // namespace

bool read_object_header(std::string_view file, size_t offset, ObjectId& id, size_t& after) {
  uint64_t num = 0, gen = 0;
  size_t p = skip_space(file, offset);
  if (!read_digits(file, p, 10, num) || num > UINT32_MAX) return false;
  p = skip_space(file, p);
  if (!read_digits(file, p, 5, gen) || gen > 65535) return false;
  p = skip_space(file, p);
  if (file.substr(p, 3) != "obj" || (p + 3 < file.size() && is_pdf_regular(static_cast<unsigned char>(file[p + 3]))))
    return false;
  id.object_number = static_cast<uint32_t>(num);
  id.generation = static_cast<uint16_t>(gen);
  after = p + 3;
  return true;
}

std::optional<int64_t> integer_object_at(std::string_view file, size_t offset) {
  ObjectId id;
  size_t p = 0;
  if (offset >= file.size() || !read_object_header(file, offset, id, p)) return std::nullopt;
  p = skip_space(file, p);
  bool negative = p < file.size() && file[p] == '-';
  if (p < file.size() && (file[p] == '-' || file[p] == '+')) ++p;
  uint64_t v = 0;
  if (!read_digits(file, p, 18, v)) return std::nullopt;
  return negative ? -int64_t(v) : int64_t(v);
}

ReaderResult<IndirectObject> parse_indirect_object(std::string_view full, size_t offset, const LengthLookup& lookup,
                                                   EndstreamIndex& endstreams, size_t limit, bool data_crosses_limit,
                                                   const std::shared_ptr<const void>& input_owner) {
  IndirectObject result;
  // The header and the value are read within `limit`; stream data too unless
  // it may cross it.
  const std::string_view file = full.substr(0, limit);
  const std::string_view data_file = data_crosses_limit ? full : file;
  size_t pos = 0;
  if (offset >= file.size() || !read_object_header(file, offset, result.id, pos))
    return make_error(ErrorKind::Syntax, "no object header 'n g obj' at offset " + std::to_string(offset));
  Lexer lx(file, pos);
  Token t;
  lx.next(t);
  if (is_keyword(t, "endobj")) {
    // An empty object body reads as null.
    result.object = PdfObject::null();
    result.end_offset = lx.position();
    return result;
  }
  LORVEX_TRY(obj, parse_object_from(lx, t, true, 0));
  const size_t after_object = lx.position();
  lx.next(t);
  if (is_keyword(t, "stream") && obj->is_dictionary()) {
    // Data begins after the end of line that follows the keyword.
    size_t p = lx.position();
    while (p < data_file.size() && (data_file[p] == ' ' || data_file[p] == '\t')) ++p;
    if (p < data_file.size() && data_file[p] == '\r') ++p;
    if (p < data_file.size() && data_file[p] == '\n') ++p;
    const size_t data_start = p;
    const PdfDictionary& dict = *obj->as_dictionary();
    std::optional<int64_t> length;
    if (const PdfObject* l = dict.get("Length")) {
      if (const int64_t* v = l->as_integer()) length = *v;
      else if (const ObjectId* r = l->as_reference(); r && lookup) length = lookup(*r);
    }
    size_t data_end = std::string_view::npos;
    size_t after_data = 0;
    if (length && *length >= 0 && data_start <= data_file.size() && uint64_t(*length) <= data_file.size() - data_start) {
      size_t e = data_start + size_t(*length);
      size_t k = skip_space(data_file, e);
      if (data_file.substr(k, 9) == "endstream") {
        data_end = e;
        after_data = k + 9;
      }
    }
    if (data_end == std::string_view::npos) {
      size_t k = endstreams.find_from(data_start);
      if (k == std::string_view::npos || k + 9 > data_file.size())
        return make_error(ErrorKind::Syntax,
                          "stream at offset " + std::to_string(data_start) + " has no 'endstream' keyword");
      after_data = k + 9;
      // The end of line before the keyword is not part of the data.
      if (k > data_start && data_file[k - 1] == '\n') --k;
      if (k > data_start && data_file[k - 1] == '\r') --k;
      data_end = k;
    }
    PdfStream stream;
    stream.dict = dict;
    const std::string_view data = data_file.substr(data_start, data_end - data_start);
    stream.data = input_owner ? StreamData(input_owner, data) : StreamData(std::string(data));
    result.object = PdfObject::stream(std::move(stream));
    result.stream_data_end = data_end;
    size_t k = skip_space(data_file, after_data);
    result.end_offset = data_file.substr(k, 6) == "endobj" ? k + 6 : after_data;
    return result;
  }
  result.object = std::move(*obj);
  // A missing endobj is tolerated: the object ends where its value ends.
  result.end_offset = is_keyword(t, "endobj") ? lx.position() : after_object;
  return result;
}

}  // namespace pdf_reader
