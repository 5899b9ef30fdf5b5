// Loading: cross-reference tables and streams, /Prev chains, object streams,
// reconstruction by scanning, decryption; and the SourceDocument accessors.
#include "pdf_reader/document.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "decrypt.hpp"
#include "pdf_reader/filters.hpp"
#include "pdf_reader/lexer.hpp"
#include "pdf_reader/parser.hpp"

namespace pdf_reader {
namespace {

// Bounds on structures read from the file.
constexpr size_t kMaxXrefSections = 4096;      // sections followed through /Prev and /XRefStm
constexpr size_t kHeaderSearchWindow = 1024;   // strict: "%PDF-" must start within this
// load_strict looks for "startxref" in this many trailing bytes first, and scans the whole file
// only when it is not found there.
constexpr size_t kStartxrefSearchWindow = 4096;
// Caps how far a /Extends chain is followed, so a cycle of streams that extend each other still
// ends.
constexpr int kMaxExtendsDepth = 64;
// Bounds how many earlier "trailer" keywords reconstruction tries when a later one does not parse
// to a dictionary.
constexpr int kMaxTrailerAttempts = 16;
// Bounds the second, unbounded parse attempts, so that many failing candidates cannot each rescan
// to the end of the file.
constexpr int kMaxUnboundedRetries = 16;

enum class EntryType : uint8_t { Free, InFile, Compressed };

// One cross-reference entry. Entries are collected newest section first; the
// first entry for an object number wins.
struct XrefEntry {
  uint32_t number = 0;
  EntryType type = EntryType::Free;
  uint16_t generation = 0;
  // For table entries the generation is clamped to 65535. Stream entries with a larger field 3 are
  // skipped instead.
  uint64_t location = 0;  // file offset (InFile) or object stream number (Compressed)
  uint32_t index = 0;     // index inside the object stream (Compressed)
};

Unexpected<Error> invalid(std::string msg) { return make_error(ErrorKind::InvalidIndirectObject, std::move(msg)); }

// Limit errors propagate unchanged. load_with returns them without trying reconstruction, and
// loaders never skip an object stream that hit one.
bool is_limit_error(const Error& e) {
  return e.kind == ErrorKind::LimitExceeded || e.kind == ErrorKind::DecodeOutputLimit ||
         e.kind == ErrorKind::ObjectCountLimit || e.kind == ErrorKind::TotalDecodedLimit;
}

// Version text after "%PDF-" (regular characters only, bounded).
std::string header_version(std::string_view file, size_t marker) {
  // Skips the five bytes of "%PDF-" and takes at most 32 regular characters, so "%PDF-1.7\r\n"
  // gives "1.7".
  size_t p = marker + 5;
  size_t e = p;
  while (e < file.size() && e - p < 32 && is_pdf_regular(static_cast<unsigned char>(file[e]))) ++e;
  return std::string(file.substr(p, e - p));
}

int compare_id(const SourceDocument::Entry& e, ObjectId id) {
  return e.first < id ? -1 : (id < e.first ? 1 : 0);
}

// Looks `id` up among the first `count` entries of `v` (sorted by id).
const PdfObject* find_in(const std::vector<SourceDocument::Entry>& v, ObjectId id, size_t count = SIZE_MAX) {
  // With `count`, only a sorted prefix is searched. load_strict uses this while unsorted
  // object-stream objects are being appended after the direct ones.
  const auto end = v.begin() + std::min(count, v.size());
  auto it = std::lower_bound(v.begin(), end, id, [](const SourceDocument::Entry& e, ObjectId k) { return e.first < k; });
  if (it == end || compare_id(*it, id) != 0) return nullptr;
  return &it->second;
}

// Each Loader is used for one load. load_with builds a fresh one for the reconstruction attempt,
// so no state from a failed strict load carries over.
class Loader {
 public:
  // `owner`, when set, keeps `file` alive; stream data then views it.
  Loader(std::string_view file, const LoadOptions& options, std::shared_ptr<const void> owner = nullptr)
      : file_(file), owner_(std::move(owner)), opt_(options), endstreams_(file), total_decoded_(options.already_decoded) {}

  ReaderResult<SourceDocument> load_strict();
  ReaderResult<SourceDocument> load_reconstructed();

 private:
  // Cross-reference reading.
  ReaderResult<void> read_xref_chain(uint64_t start);
  ReaderResult<PdfDictionary> read_xref_table(size_t offset, std::vector<XrefEntry>& free_entries);
  ReaderResult<PdfDictionary> read_xref_stream(size_t offset);
  std::vector<XrefEntry> finalize_entries();

  // Decodes an object or cross-reference stream under both caps.
  ReaderResult<std::string> decode_counted(const PdfStream& stream, const Resolver& resolve);

  // Objects of one object stream: (object number, object), in stream order.
  ReaderResult<std::vector<std::pair<uint32_t, PdfObject>>> read_object_stream(const PdfStream& stream,
                                                                              const Resolver& resolve);

  ReaderResult<void> check_count(size_t count) const {
    if (count > opt_.max_object_count)
      return make_error(ErrorKind::ObjectCountLimit,
                        "object count exceeds configured limit of " + std::to_string(opt_.max_object_count));
    return {};
  }

  // Decrypts the stored objects when the trailer names an encryption
  // dictionary and the handler can be set up.
  void decrypt(std::vector<SourceDocument::Entry>& objects);

  std::string_view file_;
  // Null when the caller gave no owner; parse_indirect_object then copies stream data instead of
  // slicing it.
  std::shared_ptr<const void> owner_;
  // A reference, so the options must outlive the Loader.
  const LoadOptions& opt_;
  EndstreamIndex endstreams_;
  // Starts at already_decoded so the total cap also covers decoding done before this load; finish
  // reports only the difference.
  uint64_t total_decoded_;  // from LoadOptions::already_decoded
  std::string version_;
  PdfDictionary trailer_;
  bool have_trailer_ = false;
  std::vector<XrefEntry> entries_;
  std::unordered_set<uint64_t> visited_sections_;
  std::optional<EncryptionState> encryption_;
  bool undecryptable_ = false;  // encrypted, but decryption could not be set up
  // Where the objects written directly in the file were read.
  std::vector<ObjectLocation> direct_locations_;
  std::vector<XrefSection> sections_;
  bool reconstructed_ = false;

  // The parts of a loaded document; `objects` sorted by id and unique.
  SourceDocument finish(std::vector<SourceDocument::Entry>&& objects);
};

// The cap is the smaller of the per-stream limit and what remains of the total. For example, a
// total limit of 100 with 70 already used leaves a budget of 30; if the per-stream limit is 50, a
// stream that outgrows 30 is reported as TotalDecodedLimit, because the total cap was the one that
// bound.
ReaderResult<std::string> Loader::decode_counted(const PdfStream& stream, const Resolver& resolve) {
  const uint64_t limit = opt_.max_total_decoded_size;
  uint64_t budget = limit == UINT64_MAX ? UINT64_MAX : total_decoded_ >= limit ? 0 : limit - total_decoded_;
  uint64_t cap = std::min(opt_.max_decoded_stream_size, budget);
  auto out = decode_filters(stream.data, stream.dict, cap, resolve);
  if (!out) {
    if (out.error().kind == ErrorKind::DecodeOutputLimit && budget < opt_.max_decoded_stream_size)
      return make_error(ErrorKind::TotalDecodedLimit, "decoded object and cross-reference streams exceed configured limit of " +
                                                      std::to_string(opt_.max_total_decoded_size) + " bytes in total");
    return out;
  }
  // Only output that decoded without error counts toward the total.
  total_decoded_ += out->size();
  return out;
}

ReaderResult<PdfDictionary> Loader::read_xref_table(size_t offset, std::vector<XrefEntry>& free_entries) {
  Lexer lx(file_, offset);
  Token t;
  lx.next(t);  // "xref", checked by the caller
  for (;;) {
    lx.next(t);
    // "trailer" ends the subsection list, and the trailer dictionary is parsed right after it.
    if (t.type == TokenType::Keyword && t.raw == "trailer") break;
    if (t.type != TokenType::Integer || t.integer < 0)
      return invalid("malformed cross-reference subsection at offset " + std::to_string(t.offset));
    int64_t start = t.integer;
    lx.next(t);
    if (t.type != TokenType::Integer || t.integer < 0)
      return invalid("malformed cross-reference subsection at offset " + std::to_string(t.offset));
    int64_t count = t.integer;
    // Every entry takes at least 6 bytes ("0 0 n" and a separator).
    if (uint64_t(count) > (file_.size() - lx.position()) / 6 || start > int64_t(UINT32_MAX) ||
        start + count > int64_t(UINT32_MAX) + 1)
      return invalid("cross-reference subsection count " + std::to_string(count) + " at offset " +
                     std::to_string(t.offset) + " exceeds the file");
    for (int64_t i = 0; i < count; ++i) {
      Token off, gen, kind;
      lx.next(off);
      lx.next(gen);
      lx.next(kind);
      if (off.type != TokenType::Integer || gen.type != TokenType::Integer || kind.type != TokenType::Keyword ||
          (kind.raw != "n" && kind.raw != "f") || off.integer < 0 || gen.integer < 0)
        return invalid("malformed cross-reference entry at offset " + std::to_string(off.offset));
      XrefEntry e;
      e.number = static_cast<uint32_t>(start + i);
      e.generation = static_cast<uint16_t>(std::min<int64_t>(gen.integer, 65535));
      if (kind.raw == "n") {
        // Such entries are dropped instead of being stored as InFile.
        if (off.integer == 0) continue;  // an in-use entry at offset 0 names nothing
        e.type = EntryType::InFile;
        e.location = uint64_t(off.integer);
        entries_.push_back(e);
      } else {
        // Free entries are kept apart so read_xref_chain can place them after any /XRefStm
        // entries.
        free_entries.push_back(e);
      }
    }
  }
  auto dict = parse_object(lx);
  if (!dict || !dict->is_dictionary())
    return invalid("cross-reference table at offset " + std::to_string(offset) + " has no trailer dictionary");
  return *dict->as_dictionary();
}

ReaderResult<PdfDictionary> Loader::read_xref_stream(size_t offset) {
  // No length lookup is given, so an indirect /Length cannot be resolved here, and the data runs
  // to the next endstream.
  auto obj = parse_indirect_object(file_, offset, nullptr, endstreams_, std::string_view::npos, false, owner_);
  if (!obj) return invalid("no cross-reference section at offset " + std::to_string(offset) + ": " + obj.error().text());
  const PdfStream* s = obj->object.as_stream();
  if (!s) return invalid("object at offset " + std::to_string(offset) + " is not a cross-reference stream");
  const PdfDictionary& d = s->dict;
  const PdfArray* w = d.get("W") ? d.get("W")->as_array() : nullptr;
  if (!w || w->size() != 3) return invalid("cross-reference stream at offset " + std::to_string(offset) + " lacks /W");
  size_t width[3];
  for (int i = 0; i < 3; ++i) {
    const int64_t* v = (*w)[i].as_integer();
    // Widths of at most 8 bytes keep every field within 64 bits.
    if (!v || *v < 0 || *v > 8) return invalid("cross-reference stream /W entry out of range");
    width[i] = size_t(*v);
  }
  const size_t entry_size = width[0] + width[1] + width[2];
  // With all widths 0, no entry would consume any data, so a large /Index count would loop without
  // ever reaching the data bound.
  if (entry_size == 0) return invalid("cross-reference stream /W gives empty entries");
  Resolver direct = [](const PdfObject& o) -> const PdfObject* { return o.is_reference() ? nullptr : &o; };
  auto data = decode_counted(*s, direct);
  if (!data) {
    if (is_limit_error(data.error())) return unexpected(std::move(data).error());
    return invalid("cross-reference stream at offset " + std::to_string(offset) + ": " + data.error().text());
  }
  // Subsections: /Index pairs, or [0 /Size].
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  if (const PdfObject* idx = d.get("Index"); idx && idx->as_array()) {
    const PdfArray& a = *idx->as_array();
    // Values are read in start/count pairs, and a trailing odd element is ignored.
    for (size_t i = 0; i + 1 < a.size(); i += 2) {
      const int64_t* st = a[i].as_integer();
      const int64_t* ct = a[i + 1].as_integer();
      if (!st || !ct || *st < 0 || *ct < 0) return invalid("malformed cross-reference stream /Index");
      ranges.emplace_back(uint64_t(*st), uint64_t(*ct));
    }
  } else {
    const PdfObject* size = d.get("Size");
    const int64_t* n = size ? size->as_integer() : nullptr;
    if (!n || *n < 0) return invalid("cross-reference stream lacks /Size");
    ranges.emplace_back(0, uint64_t(*n));
  }
  const std::string& bytes = *data;
  size_t pos = 0;
  // Reads a big-endian field. Width 0 yields the default, so type defaults to 1. With /W [1 2 1],
  // the bytes 01 00 1A 00 give type 1, offset 26 and generation 0.
  auto field = [&](size_t w, uint64_t dflt) {
    if (w == 0) return dflt;
    uint64_t v = 0;
    for (size_t k = 0; k < w; ++k) v = (v << 8) | static_cast<unsigned char>(bytes[pos + k]);
    pos += w;
    return v;
  };
  for (auto [start, count] : ranges) {
    // Entries past the end of the data are not there; the loop is bounded by the data.
    for (uint64_t i = 0; i < count && pos + entry_size <= bytes.size(); ++i) {
      uint64_t type = field(width[0], 1);
      uint64_t f2 = field(width[1], 0);
      uint64_t f3 = field(width[2], 0);
      uint64_t number = start + i;
      // Object numbers beyond 32 bits end the current subsection.
      if (number > UINT32_MAX) break;
      XrefEntry e;
      e.number = static_cast<uint32_t>(number);
      if (type == 0) {
        e.type = EntryType::Free;
      } else if (type == 1) {
        // Entries with offset 0 or a generation that does not fit 16 bits are skipped.
        if (f3 > 65535 || f2 == 0) continue;
        e.type = EntryType::InFile;
        e.location = f2;
        e.generation = static_cast<uint16_t>(f3);
      } else if (type == 2) {
        if (f2 > UINT32_MAX || f3 > UINT32_MAX) continue;
        e.type = EntryType::Compressed;
        e.location = f2;
        e.index = static_cast<uint32_t>(f3);
      } else {
        continue;  // unknown types read as references to the null object
      }
      entries_.push_back(e);
    }
  }
  return d;
}

// The first section read, the newest one, supplies the trailer. Later sections only add entries
// and give the next /Prev. Every offset visited, /XRefStm ones included, counts toward
// kMaxXrefSections.
ReaderResult<void> Loader::read_xref_chain(uint64_t offset) {
  bool newest = true;
  for (;;) {
    if (visited_sections_.size() >= kMaxXrefSections)
      return make_error(ErrorKind::LimitExceeded, "more than " + std::to_string(kMaxXrefSections) +
                                                      " cross-reference sections");
    // A revisited offset ends the chain without error, so a /Prev cycle loads what was read so
    // far.
    if (!visited_sections_.insert(offset).second) return {};  // a /Prev loop: every section is read
    if (offset >= file_.size())
      return invalid("cross-reference offset " + std::to_string(offset) + " lies beyond the end of the file");
    Lexer lx(file_, offset);
    Token t;
    lx.next(t);
    PdfDictionary dict;
    if (t.type == TokenType::Keyword && t.raw == "xref") {
      std::vector<XrefEntry> free_entries;
      LORVEX_TRY(d, read_xref_table(offset, free_entries));
      dict = std::move(*d);
      sections_.push_back({offset, false, false});
      // Hybrid file: the stream's entries come after the table's in-use
      // entries and before its free ones, which mark the objects the stream
      // holds.
      if (const PdfObject* xs = dict.get("XRefStm"); xs && xs->as_integer() && *xs->as_integer() > 0) {
        uint64_t xo = uint64_t(*xs->as_integer());
        if (visited_sections_.insert(xo).second) {
          if (xo >= file_.size()) return invalid("/XRefStm offset lies beyond the end of the file");
          LORVEX_TRY(sd, read_xref_stream(size_t(xo)));
          sections_.push_back({xo, true, true});
        }
      }
      entries_.insert(entries_.end(), free_entries.begin(), free_entries.end());
    } else {
      LORVEX_TRY(d, read_xref_stream(size_t(offset)));
      dict = std::move(*d);
      sections_.push_back({offset, true, false});
    }
    const PdfObject* prev = dict.get("Prev");
    if (newest) {
      trailer_ = dict;
      have_trailer_ = true;
      newest = false;
    }
    // A missing, non-integer or negative /Prev ends the chain.
    if (!prev || !prev->as_integer() || *prev->as_integer() < 0) return {};
    offset = uint64_t(*prev->as_integer());
  }
}

// The stable sort keeps the newest-first order among equal numbers, so the first entry of each
// number is the winner. A winning free entry removes the number entirely: if the newest section
// marks object 5 free and an older one has it at offset 900, object 5 is not loaded. Object 0 is
// always dropped.
std::vector<XrefEntry> Loader::finalize_entries() {
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const XrefEntry& a, const XrefEntry& b) { return a.number < b.number; });
  std::vector<XrefEntry> out;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (i > 0 && entries_[i].number == entries_[i - 1].number) continue;
    if (entries_[i].type != EntryType::Free && entries_[i].number != 0) out.push_back(entries_[i]);
  }
  entries_.clear();
  entries_.shrink_to_fit();
  return out;
}

ReaderResult<std::vector<std::pair<uint32_t, PdfObject>>> Loader::read_object_stream(const PdfStream& stream,
                                                                                    const Resolver& resolve) {
  const PdfObject* n_obj = stream.dict.get("N");
  const PdfObject* first_obj = stream.dict.get("First");
  const int64_t* n = n_obj ? n_obj->as_integer() : nullptr;
  const int64_t* first = first_obj ? first_obj->as_integer() : nullptr;
  // The stream is decoded only after /N and /First are checked.
  if (!n || !first || *n < 0 || *first < 0) return make_error(ErrorKind::Syntax, "object stream lacks /N or /First");
  LORVEX_TRY(decoded, decode_counted(stream, resolve));
  const std::string& data = *decoded;
  if (uint64_t(*first) > data.size()) return make_error(ErrorKind::Syntax, "object stream /First lies beyond its data");
  // Each pair of the header takes at least 4 bytes.
  if (uint64_t(*n) > uint64_t(*first) / 2 + 1)
    return make_error(ErrorKind::Syntax, "object stream /N does not fit its header");
  std::string_view view(data);
  // Pairs are lexed only within the first /First bytes, so header tokens never run into the object
  // data.
  Lexer header(view.substr(0, size_t(*first)));
  std::vector<std::pair<uint32_t, size_t>> pairs;
  pairs.reserve(size_t(*n));
  Token a, b;
  for (int64_t i = 0; i < *n; ++i) {
    header.next(a);
    header.next(b);
    if (a.type != TokenType::Integer || b.type != TokenType::Integer || a.integer < 0 || b.integer < 0 ||
        a.integer > int64_t(UINT32_MAX))
      return make_error(ErrorKind::Syntax, "malformed object stream header");
    // Offsets in the header count from /First. An offset at or past the end of the data is
    // rejected.
    uint64_t at = uint64_t(*first) + uint64_t(b.integer);
    if (at >= data.size()) return make_error(ErrorKind::Syntax, "object stream offset lies beyond its data");
    pairs.emplace_back(static_cast<uint32_t>(a.integer), size_t(at));
  }
  // Each object is read within the bytes before the next object's offset, so
  // the objects together are never larger than the data. Objects do not
  // share offsets: only the first entry naming an offset gets its object.
  std::vector<size_t> starts;
  starts.reserve(pairs.size());
  for (const auto& p : pairs) starts.push_back(p.second);
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  std::vector<bool> taken(starts.size(), false);
  std::vector<std::pair<uint32_t, PdfObject>> out;
  out.reserve(starts.size());
  for (const auto& [number, at] : pairs) {
    size_t k = size_t(std::lower_bound(starts.begin(), starts.end(), at) - starts.begin());
    if (taken[k]) continue;
    taken[k] = true;
    // Each object is lexed within the bytes before the next distinct offset; the one at the
    // largest offset sees the rest of the data.
    Lexer body(k + 1 == starts.size() ? view : view.substr(0, starts[k + 1]), at);
    // One unparsable object fails the whole stream.
    LORVEX_TRY(obj, parse_object(body));
    out.emplace_back(number, std::move(*obj));
  }
  return out;
}

ReaderResult<SourceDocument> Loader::load_strict() {
  // The window plus five bytes lets a marker starting at offset 1024 still be matched whole.
  const size_t marker = file_.substr(0, kHeaderSearchWindow + 5).find("%PDF-");
  if (marker == std::string_view::npos) return make_error(ErrorKind::Syntax, "no %PDF- header");
  version_ = header_version(file_, marker);

  const size_t window = std::min(file_.size(), kStartxrefSearchWindow);
  // The match found in the tail window is shifted back to a whole-file offset; the full search
  // already returns one.
  size_t sx = file_.substr(file_.size() - window).rfind("startxref");
  if (sx == std::string_view::npos) sx = file_.rfind("startxref");
  else sx += file_.size() - window;
  if (sx == std::string_view::npos) return invalid("no startxref");
  // Skips the nine bytes of "startxref" to reach the offset token.
  Lexer lx(file_, sx + 9);
  Token t;
  lx.next(t);
  if (t.type != TokenType::Integer || t.integer < 0) return invalid("startxref is not followed by an offset");
  if (auto r = read_xref_chain(uint64_t(t.integer)); !r) return unexpected(std::move(r).error());

  std::vector<XrefEntry> entries = finalize_entries();
  // Objects stored in the file itself.
  std::vector<SourceDocument::Entry> objects;
  // Matches the object number only and reads an integer object at that entry's offset. Compressed
  // entries and offsets past the file give nullopt.
  LengthLookup lookup = [&](ObjectId id) -> std::optional<int64_t> {
    auto it = std::lower_bound(entries.begin(), entries.end(), id.object_number,
                               [](const XrefEntry& e, uint32_t n) { return e.number < n; });
    if (it == entries.end() || it->number != id.object_number || it->type != EntryType::InFile) return std::nullopt;
    if (it->location >= file_.size()) return std::nullopt;
    return integer_object_at(file_, size_t(it->location));
  };
  // Objects do not overlap: each is read within the bytes before the next
  // object's offset.
  std::vector<uint64_t> offsets;
  size_t compressed_count = 0;
  for (const XrefEntry& e : entries) {
    if (e.type == EntryType::InFile) offsets.push_back(e.location);
    else compressed_count += e.type == EntryType::Compressed;
  }
  std::sort(offsets.begin(), offsets.end());
  // The store is built in place: objects written directly, then those of
  // object streams appended after them, so it is never copied or regrown.
  objects.reserve(offsets.size() + compressed_count);
  for (const XrefEntry& e : entries) {
    if (e.type != EntryType::InFile) continue;
    // The limit is the next strictly larger offset. With offsets 10, 50 and 90, the object at 50
    // must end before 90, and the one at 90 is unbounded.
    auto next = std::upper_bound(offsets.begin(), offsets.end(), e.location);
    const size_t limit = next == offsets.end() ? std::string_view::npos : size_t(*next);
    if (e.location >= file_.size())
      return invalid("object " + std::to_string(e.number) + " " + std::to_string(e.generation) + " has offset " +
                     std::to_string(e.location) + " beyond the end of the file");
    ObjectId at_offset;
    size_t after_header = 0;
    // The header at the offset must name exactly this number and generation; any other mismatch
    // fails the strict load.
    if (!read_object_header(file_, size_t(e.location), at_offset, after_header) || at_offset.object_number != e.number ||
        at_offset.generation != e.generation)
      return invalid("object " + std::to_string(e.number) + " " + std::to_string(e.generation) +
                     " is not at offset " + std::to_string(e.location));
    auto obj = parse_indirect_object(file_, size_t(e.location), lookup, endstreams_, limit, false, owner_);
    if (!obj)
      return invalid("object " + std::to_string(e.number) + " " + std::to_string(e.generation) + " at offset " +
                     std::to_string(e.location) + ": " + obj.error().text());
    // The entries are unique and sorted by number, so this front part of the store is sorted by
    // id.
    objects.emplace_back(ObjectId{e.number, e.generation}, std::move(obj->object));
    direct_locations_.push_back({ObjectId{e.number, e.generation}, e.location, obj->stream_data_end});
    if (auto r = check_count(objects.size()); !r) return unexpected(std::move(r).error());
  }

  // Decryption runs before object streams are read, so their contents are decoded from decrypted
  // data and are not decrypted again.
  decrypt(objects);

  // Objects of object streams, one stream at a time.
  offsets = std::vector<uint64_t>();
  std::vector<XrefEntry> compressed;
  compressed.reserve(compressed_count);
  for (const XrefEntry& e : entries)
    if (e.type == EntryType::Compressed) compressed.push_back(e);
  entries = std::vector<XrefEntry>();
  // Grouping by stream number lets each object stream be decoded once for all of its entries.
  std::sort(compressed.begin(), compressed.end(), [](const XrefEntry& a, const XrefEntry& b) {
    return a.location != b.location ? a.location < b.location : a.index < b.index;
  });
  // Object streams resolve their /Length and /Filter among the objects
  // written directly (the sorted front of the store).
  const size_t direct = objects.size();
  // Only the sorted direct prefix can be binary-searched, because extracted objects are appended
  // unsorted after it.
  Resolver resolve = [&objects, direct](const PdfObject& o) -> const PdfObject* {
    const ObjectId* r = o.as_reference();
    return r ? find_in(objects, *r, direct) : &o;
  };
  for (size_t i = 0; i < compressed.size();) {
    size_t j = i;
    while (j < compressed.size() && compressed[j].location == compressed[i].location) ++j;
    const uint64_t stream_number = compressed[i].location;
    // A holder is looked up as generation 0 among the direct objects only; an object stream stored
    // inside another object stream is not found.
    const PdfObject* holder =
        stream_number <= UINT32_MAX ? find_in(objects, ObjectId{uint32_t(stream_number), 0}, direct) : nullptr;
    if (!holder || !holder->as_stream())
      return invalid("object " + std::to_string(compressed[i].number) + " is in object stream " +
                     std::to_string(stream_number) + ", which is not a stream in the file");
    auto items = read_object_stream(*holder->as_stream(), resolve);
    if (!items) {
      if (is_limit_error(items.error())) return unexpected(std::move(items).error());
      // Only when decryption could not be set up is a failing stream skipped; otherwise any
      // non-limit failure fails the load.
      if (undecryptable_) {  // encrypted data we cannot read: its objects stay missing
        i = j;
        continue;
      }
      return invalid("object stream " + std::to_string(stream_number) + ": " + items.error().text());
    }
    // (number, position) of the stream's objects, for entries whose index is off.
    std::vector<std::pair<uint32_t, size_t>> by_number;
    for (size_t k = i; k < j; ++k) {
      const XrefEntry& e = compressed[k];
      size_t at = e.index;
      if (at >= items->size() || (*items)[at].first != e.number) {
        // The number-to-position table is built once per stream, on the first entry whose /Index
        // does not point at its object.
        if (by_number.empty()) {
          for (size_t m = 0; m < items->size(); ++m) by_number.emplace_back((*items)[m].first, m);
          std::sort(by_number.begin(), by_number.end());
        }
        auto it = std::lower_bound(by_number.begin(), by_number.end(), std::make_pair(e.number, size_t(0)));
        at = it != by_number.end() && it->first == e.number ? it->second : items->size();
      }
      if (at >= items->size())
        return invalid("object " + std::to_string(e.number) + " is not in object stream " +
                       std::to_string(stream_number));
      // Entry numbers are unique, so each object of the stream is taken once.
      objects.emplace_back(ObjectId{e.number, 0}, std::move((*items)[at].second));
      if (auto r = check_count(objects.size()); !r) return unexpected(std::move(r).error());
    }
    i = j;
  }
  // Numbers are unique across entries, so after this sort the store is sorted and holds no
  // duplicates.
  if (objects.size() > direct)
    std::sort(objects.begin(), objects.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return finish(std::move(objects));
}

// True when the three bytes before `p` spell "end" (so "obj" is "endobj").
bool preceded_by_end(std::string_view f, size_t p) { return p >= 3 && f.substr(p - 3, 3) == "end"; }

ReaderResult<SourceDocument> Loader::load_reconstructed() {
  reconstructed_ = true;
  // The version is taken from the first "%PDF-" anywhere in the file and stays empty when there is
  // none.
  if (size_t m = file_.find("%PDF-"); m != std::string_view::npos) version_ = header_version(file_, m);

  // 1. Candidate headers `n g obj`, found from each "obj" backwards.
  struct Candidate {
    ObjectId id;
    size_t offset;
  };
  std::vector<Candidate> candidates;
  const char* base = file_.data();
  size_t at = 0;
  // Each "obj" that is not part of "endobj" or a longer word is checked backwards for white space,
  // 1 to 6 generation digits, white space, and 1 to 11 number digits. In "\n12 0 obj", q ends on
  // the '1'. read_object_header then confirms the header.
  while (at + 3 <= file_.size()) {
    const void* hit = memmem(base + at, file_.size() - at, "obj", 3);
    if (!hit) break;
    size_t p = static_cast<size_t>(static_cast<const char*>(hit) - base);
    at = p + 3;
    if (preceded_by_end(file_, p)) continue;
    if (p + 3 < file_.size() && is_pdf_regular(static_cast<unsigned char>(file_[p + 3]))) continue;
    size_t q = p;
    size_t ws = 0;
    while (q > 0 && is_pdf_whitespace(static_cast<unsigned char>(file_[q - 1]))) --q, ++ws;
    if (ws == 0) continue;
    size_t digits = 0;
    while (q > 0 && digits < 6 && file_[q - 1] >= '0' && file_[q - 1] <= '9') --q, ++digits;
    if (digits == 0) continue;
    ws = 0;
    while (q > 0 && ws < 64 && is_pdf_whitespace(static_cast<unsigned char>(file_[q - 1]))) --q, ++ws;
    if (ws == 0) continue;
    digits = 0;
    while (q > 0 && digits < 11 && file_[q - 1] >= '0' && file_[q - 1] <= '9') --q, ++digits;
    if (digits == 0) continue;
    // A regular byte before the number, as in "a12 0 obj", means the digits belong to a longer
    // token.
    if (q > 0 && is_pdf_regular(static_cast<unsigned char>(file_[q - 1]))) continue;
    ObjectId id;
    size_t after = 0;
    if (read_object_header(file_, q, id, after)) candidates.push_back({id, q});
  }
  // Latest header per id, for indirect /Length.
  std::vector<Candidate> by_id = candidates;
  std::stable_sort(by_id.begin(), by_id.end(), [](const Candidate& a, const Candidate& b) { return a.id < b.id; });
  LengthLookup lookup = [&](ObjectId id) -> std::optional<int64_t> {
    auto it = std::upper_bound(by_id.begin(), by_id.end(), id, [](ObjectId k, const Candidate& c) { return k < c.id; });
    if (it == by_id.begin() || (it - 1)->id != id) return std::nullopt;
    return integer_object_at(file_, (it - 1)->offset);
  };

  // 2. Parse in file order; headers inside an object already read are skipped.
  struct Found {
    ObjectId id;
    size_t offset;
    PdfObject object;
    std::optional<size_t> stream_data_end;
  };
  std::vector<Found> found;
  size_t skip_until = 0;
  // Each value is read within the bytes before the next header (stream data
  // may run past it); a few failures get a second, unbounded try, for
  // strings that happen to hold text like "1 0 obj".
  int unbounded_retries = kMaxUnboundedRetries;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& c = candidates[i];
    // Headers inside an object already parsed, such as text in its stream data, are not read as
    // objects.
    if (c.offset < skip_until) continue;
    const size_t limit = i + 1 < candidates.size() ? candidates[i + 1].offset : std::string_view::npos;
    // data_crosses_limit is true because stream data may contain text that looks like a header,
    // which would otherwise cut the stream short.
    auto obj = parse_indirect_object(file_, c.offset, lookup, endstreams_, limit, true, owner_);
    if (!obj && limit != std::string_view::npos && unbounded_retries > 0) {
      --unbounded_retries;
      obj = parse_indirect_object(file_, c.offset, lookup, endstreams_, std::string_view::npos, false, owner_);
    }
    // A candidate that still fails is dropped without error.
    if (!obj) continue;
    skip_until = obj->end_offset;
    found.push_back({obj->id, c.offset, std::move(obj->object), obj->stream_data_end});
  }
  candidates.clear();
  by_id.clear();
  // A later definition of an id replaces an earlier one.
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.id < b.id; });
  std::vector<SourceDocument::Entry> objects;
  size_t xref_stream_offset = 0;
  const PdfDictionary* xref_stream_dict = nullptr;
  for (size_t i = 0; i < found.size(); ++i) {
    // After the stable sort, the last entry of each id is the latest in the file, so earlier
    // definitions are skipped.
    if (i + 1 < found.size() && found[i + 1].id == found[i].id) continue;
    // The cross-reference stream at the largest offset wins, since it is the most likely trailer.
    if (const PdfStream* s = found[i].object.as_stream(); s && s->dict.type() == "XRef" && found[i].offset >= xref_stream_offset) {
      xref_stream_offset = found[i].offset;
      xref_stream_dict = &s->dict;
    }
    direct_locations_.push_back({found[i].id, found[i].offset, found[i].stream_data_end});
    objects.emplace_back(found[i].id, std::move(found[i].object));
  }
  found.clear();
  found.shrink_to_fit();
  if (auto r = check_count(objects.size()); !r) return unexpected(std::move(r).error());

  // 3. The trailer: the last `trailer` dictionary, or the last cross-reference
  // stream's dictionary when that stands later in the file.
  size_t trailer_offset = 0;
  size_t search_end = file_.size();
  // Searches backwards, taking the last "trailer" that is followed by a dictionary, and moves
  // before each one that is not.
  for (int attempt = 0; attempt < kMaxTrailerAttempts; ++attempt) {
    size_t k = file_.substr(0, search_end).rfind("trailer");
    if (k == std::string_view::npos) break;
    Lexer lx(file_, k + 7);
    auto d = parse_object(lx);
    if (d && d->is_dictionary()) {
      trailer_ = *d->as_dictionary();
      have_trailer_ = true;
      trailer_offset = k;
      break;
    }
    search_end = k;
  }
  // The stream's dictionary replaces the trailer when no trailer was found or when it lies later
  // than the trailer.
  if (xref_stream_dict && (!have_trailer_ || xref_stream_offset > trailer_offset)) {
    trailer_ = *xref_stream_dict;
    have_trailer_ = true;
  }
  if (!have_trailer_ && objects.empty()) return make_error(ErrorKind::Syntax, "no objects and no trailer found");
  // The store is sorted by id, so the catalog with the highest id becomes /Root.
  if (!trailer_.get("Root")) {
    // Without /Root, the last catalog in the store stands in.
    for (auto it = objects.rbegin(); it != objects.rend(); ++it) {
      const PdfDictionary* d = it->second.as_dictionary();
      if (d && d->type() == "Catalog") {
        trailer_.set("Root", PdfObject::reference(it->first));
        break;
      }
    }
  }

  // As in load_strict, decryption comes before object streams, so their data is read decrypted.
  decrypt(objects);

  // 4. Object streams. A stream that /Extends another takes precedence over
  // it; objects written directly in the file take precedence over both.
  struct Holder {
    ObjectId id;
    int depth;
  };
  std::vector<Holder> holders;
  auto lookup_obj = [&objects](ObjectId id) { return find_in(objects, id); };
  for (const auto& [id, obj] : objects) {
    const PdfStream* s = obj.as_stream();
    if (!s || s->dict.type() != "ObjStm") continue;
    int depth = 0;
    const PdfStream* cur = s;
    // Depth counts how many /Extends links resolve to streams, up to kMaxExtendsDepth.
    while (depth < kMaxExtendsDepth) {
      const PdfObject* ext = cur->dict.get("Extends");
      const ObjectId* r = ext ? ext->as_reference() : nullptr;
      const PdfObject* next = r ? lookup_obj(*r) : nullptr;
      if (!next || !next->as_stream()) break;
      cur = next->as_stream();
      ++depth;
    }
    holders.push_back({id, depth});
  }
  // Deeper streams are read first. If A extends B, A has depth 1 and B depth 0, so an object held
  // by both comes from A.
  std::stable_sort(holders.begin(), holders.end(), [](const Holder& a, const Holder& b) { return a.depth > b.depth; });
  Resolver resolve = [&objects](const PdfObject& o) -> const PdfObject* {
    const ObjectId* r = o.as_reference();
    return r ? find_in(objects, *r) : &o;
  };
  std::vector<SourceDocument::Entry> extracted;
  for (const Holder& h : holders) {
    // Every holder id was taken from `objects`, so the lookup and the stream cast succeed.
    auto items = read_object_stream(*find_in(objects, h.id)->as_stream(), resolve);
    if (!items) {
      if (is_limit_error(items.error())) return unexpected(std::move(items).error());
      // Unreadable object streams are skipped, except for limit errors.
      continue;
    }
    for (auto& [number, obj] : *items) {
      extracted.emplace_back(ObjectId{number, 0}, std::move(obj));
      if (auto r = check_count(objects.size() + extracted.size()); !r) return unexpected(std::move(r).error());
    }
  }
  if (!extracted.empty()) {
    // First occurrence wins among streams (they were read in precedence order).
    std::stable_sort(extracted.begin(), extracted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<SourceDocument::Entry> merged;
    merged.reserve(objects.size() + extracted.size());
    size_t i = 0;
    for (size_t k = 0; k < extracted.size(); ++k) {
      if (k > 0 && extracted[k].first == extracted[k - 1].first) continue;
      while (i < objects.size() && objects[i].first < extracted[k].first) merged.push_back(std::move(objects[i++]));
      // A direct object with the same id wins. One with the same number but a nonzero generation
      // does not match, so both are kept.
      if (i < objects.size() && objects[i].first == extracted[k].first) continue;
      merged.push_back(std::move(extracted[k]));
    }
    while (i < objects.size()) merged.push_back(std::move(objects[i++]));
    objects = std::move(merged);
    if (auto r = check_count(objects.size()); !r) return unexpected(std::move(r).error());
  }

  return finish(std::move(objects));
}

// For each stored object that has locations, the last one with its id is taken. In reconstruction
// this is the later definition, the one kept in the store. Objects from object streams get no
// location.
SourceDocument Loader::finish(std::vector<SourceDocument::Entry>&& objects) {
  // One location per stored object written directly (objects written
  // directly win over those of object streams); of an id defined twice, the
  // later definition is the one stored.
  std::stable_sort(direct_locations_.begin(), direct_locations_.end(),
                   [](const ObjectLocation& a, const ObjectLocation& b) { return a.id < b.id; });
  std::vector<ObjectLocation> locations;
  locations.reserve(direct_locations_.size());
  auto direct = direct_locations_.begin();
  for (const auto& entry : objects) {
    while (direct != direct_locations_.end() && direct->id < entry.first) ++direct;
    // Locations are sorted like the objects, so once they run out, no later object can match.
    if (direct == direct_locations_.end()) break;
    if (direct->id != entry.first) continue;
    auto last = direct;
    while (last + 1 != direct_locations_.end() && (last + 1)->id == entry.first) ++last;
    locations.push_back(*last);
    direct = last + 1;
  }
  direct_locations_ = std::vector<ObjectLocation>();
  SourceDocument::Parts parts;
  parts.version = std::move(version_);
  parts.trailer = std::move(trailer_);
  parts.objects = std::move(objects);
  parts.locations = std::move(locations);
  parts.xref_sections = std::move(sections_);
  parts.reconstructed = reconstructed_;
  // Counts only the object- and cross-reference-stream decoding done by this load.
  parts.loaded_stream_bytes = total_decoded_ - opt_.already_decoded;
  parts.encryption = encryption_;
  return SourceDocument(std::move(parts));
}

void Loader::decrypt(std::vector<SourceDocument::Entry>& objects) {
  const PdfObject* enc = trailer_.get("Encrypt");
  // A null /Encrypt is treated as no encryption.
  if (!enc || enc->is_null()) return;
  auto state = decrypt_objects(trailer_, objects);
  if (!state) {
    // On failure the objects and /Encrypt stay as stored, and object streams that cannot be read
    // are later skipped.
    undecryptable_ = true;
    return;
  }
  encryption_ = *state;
  // Once decrypted, the trailer no longer names the encryption dictionary; its id remains in the
  // encryption state.
  trailer_.remove("Encrypt");
}

}  // namespace

SourceDocument::SourceDocument(Parts&& parts)
    : version_(std::move(parts.version)),
      trailer_(std::move(parts.trailer)),
      objects_(std::move(parts.objects)),
      locations_(std::move(parts.locations)),
      xref_sections_(std::move(parts.xref_sections)),
      reconstructed_(parts.reconstructed),
      loaded_stream_bytes_(parts.loaded_stream_bytes),
      encryption_(std::move(parts.encryption)) {}

namespace {

ReaderResult<SourceDocument> load_with(std::string_view bytes, const LoadOptions& options,
                                       const std::shared_ptr<const void>& owner) {
  auto strict = Loader(bytes, options, owner).load_strict();
  // Reconstruction is tried only after a strict failure that is not a limit error, and only when
  // options.strict is off.
  if (strict || options.strict || is_limit_error(strict.error())) return strict;
  return Loader(bytes, options, owner).load_reconstructed();
}

}  // namespace

ReaderResult<SourceDocument> SourceDocument::load(std::string_view bytes, const LoadOptions& options) {
  return load_with(bytes, options, nullptr);
}

ReaderResult<SourceDocument> SourceDocument::load(std::string_view bytes, std::shared_ptr<const void> owner,
                                                  const LoadOptions& options) {
  return load_with(bytes, options, owner);
}

ReaderResult<SourceDocument> SourceDocument::load(std::shared_ptr<const std::string> bytes, const LoadOptions& options) {
  // A null pointer is loaded as empty input, which fails both the strict load and reconstruction.
  if (!bytes) return load_with(std::string_view(), options, nullptr);
  const std::string_view view = *bytes;
  // The view is taken before the pointer is moved into the owner, which keeps the string alive for
  // stream slices.
  return load_with(view, options, std::move(bytes));
}

const PdfObject* SourceDocument::get(ObjectId id) const { return find_in(objects_, id); }

// Non-references resolve to themselves; references to ids not in the store give nullptr.
const PdfObject* SourceDocument::resolve(const PdfObject& object) const {
  const ObjectId* r = object.as_reference();
  return r ? get(*r) : &object;
}

// After a successful decryption the loader has removed /Encrypt from the trailer, so this finds it
// only when decryption was not set up. A stream target yields its dictionary.
ReaderResult<const PdfDictionary*> SourceDocument::encryption_dictionary() const {
  const PdfObject* e = trailer_.get("Encrypt");
  if (!e || e->is_null()) return make_error(ErrorKind::Encryption, "the trailer has no /Encrypt entry");
  const PdfObject* target = resolve(*e);
  if (target) {
    if (const PdfDictionary* d = target->as_dictionary()) return d;
    if (const PdfStream* s = target->as_stream()) return &s->dict;
  }
  return make_error(ErrorKind::Encryption, "the trailer /Encrypt entry does not name a dictionary");
}

// References in /Filter or /DecodeParms resolve through the store. The output is not added to
// loaded_stream_bytes.
ReaderResult<std::string> SourceDocument::decode_stream(const PdfStream& stream, uint64_t cap) const {
  Resolver resolver = [this](const PdfObject& o) { return resolve(o); };
  return decode_filters(stream.data, stream.dict, cap, resolver);
}

}  // namespace pdf_reader
