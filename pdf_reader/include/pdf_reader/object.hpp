// The PDF object model as the file writes it: dictionaries keep file order,
// strings remember their literal or hexadecimal form, references stay
// references until a caller resolves them.
//
// Memory layout. A document holds millions of values, so the layout is
// compact: a PdfObject is 16 bytes (a kind, a byte of ValueFacts and an
// 8-byte payload); names, strings, arrays, dictionaries and streams live in
// reference-counted heap blocks that copies share. An array block holds its
// items and a dictionary block its entries inline (one allocation each), and
// a dictionary entry is 24 bytes: a shared name (PdfKey) and a value. Blocks
// are immutable while shared; a PdfArray or PdfDictionary handle that is
// modified copies its block first when others hold it (copy on write).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf_reader/object_id.hpp"
#include "pdf_reader/value_facts.hpp"

namespace pdf_reader {

class PdfObject;
class PdfArray;
class PdfDictionary;
struct PdfStream;

// A string object: its bytes and whether the file wrote it as <hex>. The
// bytes are held by the string's shared block (stored right after it).
struct PdfString {
  std::string_view bytes;
  bool hexadecimal = false;
  friend bool operator==(const PdfString&, const PdfString&) = default;
};

// A name object: bytes without the leading slash, #xx escapes resolved.
struct PdfName {
  std::string bytes;
  friend bool operator==(const PdfName&, const PdfName&) = default;
};

namespace detail {

// Reference count at the head of every heap block. Counts are atomic, so
// blocks may be shared by objects that different threads hold.
struct Counted {
  mutable std::atomic<uint32_t> refs{1};
  void retain() const { refs.fetch_add(1, std::memory_order_relaxed); }
  // True when the caller dropped the last reference.
  bool release() const { return refs.fetch_sub(1, std::memory_order_acq_rel) == 1; }
  bool shared() const { return refs.load(std::memory_order_acquire) != 1; }
};

struct NameBlock : Counted {
  PdfName name;
};
struct StringBlock : Counted {
  PdfString string;  // views the bytes stored after the block
  static StringBlock* allocate(std::string_view bytes, bool hexadecimal);
};
struct StreamBlock;
struct ArrayBlock;
struct DictBlock;

void release_name(const NameBlock* b);
void release_string(const StringBlock* b);
void release_array(const ArrayBlock* b);
void release_dict(const DictBlock* b);
void release_stream(const StreamBlock* b);

}  // namespace detail

// A shared name, used as a dictionary key (and by name objects). Copies share
// the bytes. Converts to the bytes as a std::string or std::string_view.
class PdfKey {
 public:
  PdfKey() = default;
  explicit PdfKey(std::string_view bytes) : b_(new detail::NameBlock) { b_->name.bytes.assign(bytes); }
  explicit PdfKey(std::string&& bytes) : b_(new detail::NameBlock) { b_->name.bytes = std::move(bytes); }
  explicit PdfKey(const char* bytes) : PdfKey(std::string_view(bytes)) {}
  PdfKey(const PdfKey& o) : b_(o.b_) { if (b_) b_->retain(); }
  PdfKey(PdfKey&& o) noexcept : b_(std::exchange(o.b_, nullptr)) {}
  PdfKey& operator=(PdfKey o) noexcept { std::swap(b_, o.b_); return *this; }
  ~PdfKey() { if (b_) detail::release_name(b_); }

  const std::string& bytes() const { return b_ ? b_->name.bytes : empty_bytes(); }
  operator const std::string&() const { return bytes(); }
  operator std::string_view() const { return bytes(); }
  size_t size() const { return bytes().size(); }
  bool empty() const { return bytes().empty(); }
  const char* data() const { return bytes().data(); }

  friend bool operator==(const PdfKey& a, const PdfKey& b) { return a.b_ == b.b_ || a.bytes() == b.bytes(); }
  friend bool operator==(const PdfKey& a, std::string_view b) { return std::string_view(a.bytes()) == b; }
  friend bool operator==(const PdfKey& a, const char* b) { return std::string_view(a.bytes()) == b; }

 private:
  friend class PdfObject;
  static const std::string& empty_bytes();
  detail::NameBlock* b_ = nullptr;
};

// One PDF value, 16 bytes. Copying shares the heap block of a name, string,
// array, dictionary or stream.
//
// Each value carries the ValueFacts of itself and of every value inside it
// (array items, dictionary values, a stream's dictionary; references are not
// followed), gathered when the value is made. So `facts()` of an object from
// the store tells at once whether anything in it was a clamped real, an
// overlong integer or a malformed hexadecimal string, whether it was written
// directly or inside an object stream. Facts are not part of equality.
class PdfObject {
 public:
  enum class Kind : uint8_t { Null, Boolean, Integer, Real, Name, String, Array, Dictionary, Stream, Reference };

  PdfObject() : i_(0) {}
  PdfObject(const PdfObject& o) : kind_(o.kind_), facts_(o.facts_), i_(o.i_) { retain(); }
  PdfObject(PdfObject&& o) noexcept : kind_(o.kind_), facts_(o.facts_), i_(o.i_) {
    o.kind_ = Kind::Null;
    o.facts_ = 0;
    o.i_ = 0;
  }
  PdfObject& operator=(const PdfObject& o) {
    if (this != &o) { PdfObject copy(o); swap(copy); }
    return *this;
  }
  PdfObject& operator=(PdfObject&& o) noexcept {
    if (this != &o) { PdfObject moved(std::move(o)); swap(moved); }
    return *this;
  }
  ~PdfObject() { release(); }
  void swap(PdfObject& o) noexcept {
    std::swap(kind_, o.kind_);
    std::swap(facts_, o.facts_);
    std::swap(i_, o.i_);
  }

  static PdfObject null() { return PdfObject(); }
  static PdfObject boolean(bool v) { PdfObject o(Kind::Boolean); o.b_ = v; return o; }
  static PdfObject integer(int64_t v) { PdfObject o(Kind::Integer); o.i_ = v; return o; }
  // `facts` says what the file's value lost in `v` (ValueFacts).
  static PdfObject real(float v, ValueFacts facts = {}) {
    PdfObject o(Kind::Real);
    o.r_ = v;
    o.facts_ = facts.bits();
    return o;
  }
  static PdfObject name(std::string_view bytes) { return name(PdfKey(bytes)); }
  static PdfObject name(std::string&& bytes) { return name(PdfKey(std::move(bytes))); }
  static PdfObject name(const char* bytes) { return name(PdfKey(bytes)); }
  // A name sharing its bytes with `key` (the parser shares repeated names).
  static PdfObject name(PdfKey key);
  // `facts`: how a hexadecimal string was malformed (ValueFacts).
  static PdfObject string(std::string_view bytes, bool hexadecimal, ValueFacts facts = {});
  static PdfObject array(PdfArray items);
  static PdfObject dictionary(PdfDictionary dict);
  static PdfObject stream(PdfStream stream);
  static PdfObject reference(ObjectId id) { PdfObject o(Kind::Reference); o.id_ = id; return o; }

  Kind kind() const { return kind_; }
  // The facts of this value and of every value inside it.
  ValueFacts facts() const { return ValueFacts(facts_); }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_bool() const { return kind_ == Kind::Boolean; }
  bool is_integer() const { return kind_ == Kind::Integer; }
  bool is_real() const { return kind_ == Kind::Real; }
  bool is_number() const { return is_integer() || is_real(); }
  bool is_name() const { return kind_ == Kind::Name; }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool is_dictionary() const { return kind_ == Kind::Dictionary; }
  bool is_stream() const { return kind_ == Kind::Stream; }
  bool is_reference() const { return kind_ == Kind::Reference; }

  // Accessors return nullptr when the kind does not match. The pointers of
  // names, strings, arrays, dictionaries and streams point into the shared
  // block, valid while any value holds it.
  const bool* as_bool() const { return kind_ == Kind::Boolean ? &b_ : nullptr; }
  const int64_t* as_integer() const { return kind_ == Kind::Integer ? &i_ : nullptr; }
  const float* as_real() const { return kind_ == Kind::Real ? &r_ : nullptr; }
  // Integer or real as a double; false when not a number.
  bool as_number(double& out) const {
    if (auto* i = as_integer()) { out = static_cast<double>(*i); return true; }
    if (auto* r = as_real()) { out = static_cast<double>(*r); return true; }
    return false;
  }
  const PdfName* as_name() const { return kind_ == Kind::Name ? &name_->name : nullptr; }
  const PdfString* as_string() const { return kind_ == Kind::String ? &string_->string : nullptr; }
  const PdfArray* as_array() const;
  const PdfDictionary* as_dictionary() const;
  const PdfStream* as_stream() const;
  const ObjectId* as_reference() const { return kind_ == Kind::Reference ? &id_ : nullptr; }
  // The name as a shared key (an empty key when this is not a name).
  PdfKey as_key() const;

  // True when this is a name equal to `n`.
  bool is_name(std::string_view n) const { return kind_ == Kind::Name && name_->name.bytes == n; }

  // Structural equality: same kind and equal contents (references compare by id).
  friend bool operator==(const PdfObject& a, const PdfObject& b);

 private:
  explicit PdfObject(Kind k) : kind_(k), i_(0) {}
  void retain() const {
    switch (kind_) {
      case Kind::Name: case Kind::String: case Kind::Array: case Kind::Dictionary: case Kind::Stream:
        counted_->retain();
        break;
      default:
        break;
    }
  }
  void release();

  Kind kind_ = Kind::Null;
  uint8_t facts_ = 0;  // ValueFacts bits, in what would be padding
  union {
    bool b_;
    int64_t i_;
    float r_;
    ObjectId id_;
    const detail::Counted* counted_;
    const detail::NameBlock* name_;
    const detail::StringBlock* string_;
    const detail::ArrayBlock* array_;
    const detail::DictBlock* dict_;
    const detail::StreamBlock* stream_;
  };
};

// An array handle: shares its block with copies; modifying a shared array
// copies it first.
class PdfArray {
 public:
  using value_type = PdfObject;
  using const_iterator = const PdfObject*;
  using iterator = const PdfObject*;

  PdfArray() = default;
  PdfArray(std::initializer_list<PdfObject> items) : PdfArray(items.begin(), items.size()) {}
  PdfArray(size_t count, const PdfObject& value);
  explicit PdfArray(std::vector<PdfObject>&& items);
  // Copies `count` items starting at `items`.
  PdfArray(const PdfObject* items, size_t count);
  // Moves the items out of `items`.
  static PdfArray take(std::span<PdfObject> items);
  PdfArray(const PdfArray& o);
  PdfArray(PdfArray&& o) noexcept : b_(std::exchange(o.b_, nullptr)) {}
  PdfArray& operator=(PdfArray o) noexcept { std::swap(b_, o.b_); return *this; }
  ~PdfArray();

  size_t size() const;
  bool empty() const { return size() == 0; }
  const PdfObject* data() const;
  const PdfObject* begin() const { return data(); }
  const PdfObject* end() const { return data() + size(); }
  const PdfObject& operator[](size_t i) const { return data()[i]; }
  const PdfObject& front() const { return data()[0]; }
  const PdfObject& back() const { return data()[size() - 1]; }

  void push_back(PdfObject item);
  // Replaces item `i` (which must exist).
  void set(size_t i, PdfObject item);

  friend bool operator==(const PdfArray& a, const PdfArray& b);

 private:
  friend class PdfObject;
  friend struct detail::ArrayBlock;
  struct Adopt {};
  PdfArray(Adopt, detail::ArrayBlock* b) : b_(b) {}
  detail::ArrayBlock* unshare(size_t min_capacity);
  detail::ArrayBlock* b_ = nullptr;
};

// Map from name bytes to values, iterated in file order. A key written twice
// keeps the position of its first occurrence and the value of its last.
// A handle like PdfArray: copies share; modifying a shared one copies it.
//
// Lookup. A dictionary of at most kIndexedSize entries is scanned. A larger
// one is looked up through an index built on its first lookup: its entry
// positions sorted by key, searched by bisection, so a loop over the keys of
// a big role map or resource dictionary is not quadratic, and no choice of
// keys can make it so (as colliding keys could for a hash table). The index
// belongs to the shared block and is built at most once per block; lookups
// from several threads are safe. Adding or removing a key drops it (the next
// lookup rebuilds it); replacing a value keeps it.
class PdfDictionary {
 public:
  struct Entry {
    PdfKey first;
    PdfObject second;
    friend bool operator==(const Entry& a, const Entry& b) { return a.first == b.first && a.second == b.second; }
  };

  PdfDictionary() = default;
  PdfDictionary(const PdfDictionary& o);
  PdfDictionary(PdfDictionary&& o) noexcept : b_(std::exchange(o.b_, nullptr)) {}
  PdfDictionary& operator=(PdfDictionary o) noexcept { std::swap(b_, o.b_); return *this; }
  ~PdfDictionary();

  // Dictionaries larger than this get an index.
  static constexpr size_t kIndexedSize = 32;

  // The value stored under `key`, or nullptr. Were a key stored twice, the
  // first entry would answer, indexed or not.
  const PdfObject* get(std::string_view key) const {
    if (size() > kIndexedSize) return find_indexed(key);
    for (const Entry& e : *this)
      if (e.first == key) return &e.second;
    return nullptr;
  }
  bool contains(std::string_view key) const { return get(key) != nullptr; }
  // The name stored directly under /Type, or empty when there is none.
  std::string_view type() const {
    const PdfObject* t = get("Type");
    const PdfName* n = t ? t->as_name() : nullptr;
    return n ? std::string_view(n->bytes) : std::string_view();
  }

  void set(std::string_view key, PdfObject value);
  void set(PdfKey key, PdfObject value);
  bool remove(std::string_view key);

  // Builds a dictionary from entries in file order: a repeated key keeps the
  // position of its first occurrence and the value of its last. Linear in the
  // number of entries (unlike repeated set()). The entries are moved from.
  static PdfDictionary from_entries(std::span<Entry> entries);
  static PdfDictionary from_entries(std::vector<Entry> entries) { return from_entries(std::span<Entry>(entries)); }

  size_t size() const;
  bool empty() const { return size() == 0; }
  const Entry* begin() const;
  const Entry* end() const { return begin() + size(); }
  std::span<const Entry> entries() const { return {begin(), size()}; }

  friend bool operator==(const PdfDictionary& a, const PdfDictionary& b);

 private:
  friend class PdfObject;
  friend struct detail::DictBlock;
  struct Adopt {};
  PdfDictionary(Adopt, detail::DictBlock* b) : b_(b) {}
  detail::DictBlock* unshare(size_t min_capacity);
  const PdfObject* find_indexed(std::string_view key) const;
  detail::DictBlock* b_ = nullptr;
};

// The stored bytes of a stream: its own copy, or a slice of a buffer that
// it keeps alive (a document loaded from a shared input copies no stream
// data). Reads like a std::string_view.
class StreamData {
 public:
  StreamData() = default;
  StreamData(std::string bytes);  // NOLINT: a stream's data is assigned from strings
  StreamData(const char* bytes) : StreamData(std::string(bytes)) {}  // NOLINT
  StreamData(std::shared_ptr<const void> owner, std::string_view slice)
      : owner_(std::move(owner)), bytes_(slice) {}

  std::string_view view() const { return bytes_; }
  operator std::string_view() const { return bytes_; }  // NOLINT
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  const char* data() const { return bytes_.data(); }
  const char* begin() const { return bytes_.data(); }
  const char* end() const { return bytes_.data() + bytes_.size(); }

  friend bool operator==(const StreamData& a, const StreamData& b) { return a.bytes_ == b.bytes_; }
  friend bool operator==(const StreamData& a, std::string_view b) { return a.bytes_ == b; }
  friend bool operator==(const StreamData& a, const char* b) { return a.bytes_ == b; }

 private:
  std::shared_ptr<const void> owner_;
  std::string_view bytes_;
};

// A stream: its dictionary and its stored bytes, still encoded by its
// filters (but already decrypted when the file was decrypted).
struct PdfStream {
  PdfDictionary dict;
  StreamData data;
  friend bool operator==(const PdfStream&, const PdfStream&) = default;
};

namespace detail {

// Header of array and dictionary blocks: the reference count and the item
// count, 8 bytes. A block the parser built is exactly as large as its count;
// one that grew through push_back or set has room for its count rounded up
// to a power of two (at least 4), and says so with the top bit of `bits`.
// The next bit marks a dictionary block allocated with room for more than
// kIndexedSize entries: an index slot (DictIndexSlot) stands in front of it.
// Since growable capacities are powers of two and kIndexedSize is one too,
// a block only grows past kIndexedSize entries by being allocated anew, so
// every dictionary larger than that has the slot.
struct SizedBlock : Counted {
  static constexpr uint32_t kGrowable = 0x80000000u;
  static constexpr uint32_t kIndexSlot = 0x40000000u;
  static constexpr uint32_t kFlags = kGrowable | kIndexSlot;
  static constexpr uint32_t kMaxSize = ~kFlags;
  uint32_t bits = 0;
  uint32_t size() const { return bits & kMaxSize; }
  void set_size(size_t n) { bits = (bits & kFlags) | static_cast<uint32_t>(n); }
  // Slots the block surely has (a grown block may have more).
  size_t capacity() const;
};

// An array block: the header, the handle that PdfObject::as_array() points
// at (`self`, which owns no reference), then the items.
struct ArrayBlock : SizedBlock {
  using Item = PdfObject;
  PdfArray self;
  Item* items() { return reinterpret_cast<Item*>(this + 1); }
  const Item* items() const { return reinterpret_cast<const Item*>(this + 1); }
  void bind_self(ArrayBlock* b) { self.b_ = b; }
};

// The lookup index of a large dictionary block, in the 8 bytes in front of
// it: null until the first lookup, then an array of the entry count followed
// by the entry positions sorted by key (equal keys by position).
using DictIndexSlot = std::atomic<const uint32_t*>;
static_assert(sizeof(DictIndexSlot) == 8 && DictIndexSlot::is_always_lock_free);

// A dictionary block: the header, `self` as above, then the entries.
struct DictBlock : SizedBlock {
  using Item = PdfDictionary::Entry;
  PdfDictionary self;
  Item* items() { return reinterpret_cast<Item*>(this + 1); }
  const Item* items() const { return reinterpret_cast<const Item*>(this + 1); }
  void bind_self(DictBlock* b) { self.b_ = b; }
  // The index slot, or nullptr when the block has none.
  DictIndexSlot* index_slot() const {
    if (!(bits & kIndexSlot)) return nullptr;
    return reinterpret_cast<DictIndexSlot*>(reinterpret_cast<char*>(const_cast<DictBlock*>(this)) -
                                            sizeof(DictIndexSlot));
  }
  // Frees the index, for a block about to change its keys (held by one
  // handle only).
  void drop_index();
};

struct StreamBlock : Counted {
  PdfStream stream;
};

static_assert(sizeof(PdfObject) == 16);
static_assert(PdfDictionary::kIndexedSize >= 4 && (PdfDictionary::kIndexedSize & (PdfDictionary::kIndexedSize - 1)) == 0,
              "growable capacities must cross kIndexedSize by reallocating");
static_assert(sizeof(PdfDictionary::Entry) == 24);
static_assert(sizeof(ArrayBlock) == 16 && sizeof(DictBlock) == 16);
static_assert(sizeof(ArrayBlock) % alignof(PdfObject) == 0);
static_assert(sizeof(DictBlock) % alignof(PdfDictionary::Entry) == 0);

}  // namespace detail

inline size_t PdfArray::size() const { return b_ ? b_->size() : 0; }
inline const PdfObject* PdfArray::data() const { return b_ ? b_->items() : nullptr; }
inline size_t PdfDictionary::size() const { return b_ ? b_->size() : 0; }
inline const PdfDictionary::Entry* PdfDictionary::begin() const { return b_ ? b_->items() : nullptr; }

inline const PdfArray* PdfObject::as_array() const { return kind_ == Kind::Array ? &array_->self : nullptr; }
inline const PdfDictionary* PdfObject::as_dictionary() const {
  return kind_ == Kind::Dictionary ? &dict_->self : nullptr;
}
inline const PdfStream* PdfObject::as_stream() const { return kind_ == Kind::Stream ? &stream_->stream : nullptr; }

inline void PdfObject::release() {
  switch (kind_) {
    case Kind::Name: detail::release_name(name_); break;
    case Kind::String: detail::release_string(string_); break;
    case Kind::Array: detail::release_array(array_); break;
    case Kind::Dictionary: detail::release_dict(dict_); break;
    case Kind::Stream: detail::release_stream(stream_); break;
    default: break;
  }
}

bool operator==(const PdfObject& a, const PdfObject& b);

}  // namespace pdf_reader
