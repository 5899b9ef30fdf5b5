#include "pdf_reader/object.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <unordered_map>

namespace pdf_reader {
namespace detail {

namespace {

// Small string and array blocks that a thread frees are kept, up to a bound,
// for its next allocations of the same size class. Parsing content makes and
// drops millions of short strings and kerning arrays; a free list is several
// times cheaper than the general allocator for that. A block may be freed by
// another thread than the one that made it: it then joins that thread's
// lists. The lists are plain thread-local data, so they stay usable while
// thread-local and static objects are destroyed; once the thread's reaper
// has emptied them, blocks go straight back to the allocator.
struct BlockPool {
  static constexpr size_t kGranule = 16;
  static constexpr size_t kClasses = 16;  // blocks of up to 256 bytes
  static constexpr size_t kMaxKeptBytes = size_t(1) << 20;
  struct FreeBlock {
    FreeBlock* next;
  };
  FreeBlock* heads[kClasses];
  size_t kept_bytes;
  bool started;  // the reaper is registered
  bool closed;   // the reaper has run: keep nothing more

  void drain() {
    for (FreeBlock*& head : heads) {
      while (head) {
        FreeBlock* next = head->next;
        ::operator delete(head);
        head = next;
      }
    }
    kept_bytes = 0;
  }
};

constinit thread_local BlockPool tls_pool{};

struct BlockPoolReaper {
  ~BlockPoolReaper() {
    tls_pool.closed = true;
    tls_pool.drain();
  }
};

constexpr size_t pool_class(size_t bytes) { return (bytes - 1) / BlockPool::kGranule; }

void* allocate_small(size_t bytes) {
  if (bytes == 0 || bytes > BlockPool::kClasses * BlockPool::kGranule) return ::operator new(bytes);
  BlockPool& pool = tls_pool;
  const size_t c = pool_class(bytes);
  if (BlockPool::FreeBlock* block = pool.heads[c]) {
    pool.heads[c] = block->next;
    pool.kept_bytes -= (c + 1) * BlockPool::kGranule;
    return block;
  }
  if (!pool.started && !pool.closed) {
    pool.started = true;
    thread_local BlockPoolReaper reaper;
    (void)reaper;
  }
  return ::operator new((c + 1) * BlockPool::kGranule);
}

// `bytes` is the size asked of allocate_small for this block.
void free_small(void* p, size_t bytes) {
  if (bytes == 0 || bytes > BlockPool::kClasses * BlockPool::kGranule) {
    ::operator delete(p);
    return;
  }
  BlockPool& pool = tls_pool;
  const size_t c = pool_class(bytes);
  const size_t size = (c + 1) * BlockPool::kGranule;
  if (pool.closed || !pool.started || pool.kept_bytes + size > BlockPool::kMaxKeptBytes) {
    ::operator delete(p);
    return;
  }
  auto* block = static_cast<BlockPool::FreeBlock*>(p);
  block->next = pool.heads[c];
  pool.heads[c] = block;
  pool.kept_bytes += size;
}

}  // namespace

void release_name(const NameBlock* b) {
  if (b->release()) delete b;
}
void release_string(const StringBlock* b) {
  if (b->release()) {
    const size_t bytes = sizeof(StringBlock) + b->string.bytes.size();
    b->~StringBlock();
    free_small(const_cast<StringBlock*>(b), bytes);
  }
}

StringBlock* StringBlock::allocate(std::string_view bytes, bool hexadecimal) {
  void* mem = allocate_small(sizeof(StringBlock) + bytes.size());
  auto* b = new (mem) StringBlock;
  char* stored = reinterpret_cast<char*>(b + 1);
  if (!bytes.empty()) std::memcpy(stored, bytes.data(), bytes.size());
  b->string.bytes = std::string_view(stored, bytes.size());
  b->string.hexadecimal = hexadecimal;
  return b;
}

void release_stream(const StreamBlock* b) {
  if (b->release()) delete b;
}

namespace {

// Counts are 31-bit; more items than that cannot come from a file that the
// validator accepts (each item takes at least a byte), so it is an
// allocation failure like any other.
size_t checked_count(size_t n) {
  if (n > SizedBlock::kMaxSize) throw std::bad_alloc();
  return n;
}

// Slots allocated for `n` items in a growable block.
size_t growable_capacity(size_t n) { return std::max<size_t>(4, std::bit_ceil(n)); }

}  // namespace

size_t SizedBlock::capacity() const {
  return (bits & kGrowable) ? growable_capacity(size()) : size();
}

// Bytes in front of a block: a dictionary block with room for more than
// kIndexedSize entries has its index slot there.
template <class Block>
size_t prefix_bytes(size_t slots) {
  if constexpr (std::is_same_v<Block, DictBlock>) {
    if (slots > PdfDictionary::kIndexedSize) return sizeof(DictIndexSlot);
  }
  return 0;
}

template <class Block>
constexpr bool pooled_block(bool growable) {
  return std::is_same_v<Block, ArrayBlock> && !growable;
}

// A block with one reference and no items yet, with room for exactly
// `capacity` items or, when `growable`, for `capacity` rounded up.
template <class Block>
Block* allocate_block(size_t capacity, bool growable = false) {
  const size_t slots = growable ? growable_capacity(checked_count(capacity)) : checked_count(capacity);
  const size_t prefix = prefix_bytes<Block>(slots);
  const size_t bytes = prefix + sizeof(Block) + slots * sizeof(typename Block::Item);
  // Exact array blocks (the parser's) come from the small-block lists; a
  // growable block's size is not known exactly when it is freed.
  char* mem = static_cast<char*>(pooled_block<Block>(growable) ? allocate_small(bytes) : ::operator new(bytes));
  auto* b = new (mem + prefix) Block;
  b->bind_self(b);
  if (growable) b->bits |= SizedBlock::kGrowable;
  if (prefix) {
    new (mem) DictIndexSlot(nullptr);
    b->bits |= SizedBlock::kIndexSlot;
  }
  return b;
}

// Destroys the items and frees the block.
template <class Block>
void destroy_block(Block* b) {
  std::destroy_n(b->items(), b->size());
  b->bind_self(nullptr);
  void* mem = b;
  if constexpr (std::is_same_v<Block, DictBlock>) {
    if (DictIndexSlot* slot = b->index_slot()) {
      b->drop_index();
      slot->~DictIndexSlot();
      mem = slot;
    }
  }
  const bool pooled = pooled_block<Block>(b->bits & SizedBlock::kGrowable);
  const size_t bytes = sizeof(Block) + b->capacity() * sizeof(typename Block::Item);
  b->~Block();
  if (pooled)
    free_small(mem, bytes);
  else
    ::operator delete(mem);
}

template <class Block>
void release_block(const Block* b) {
  if (b->release()) destroy_block(const_cast<Block*>(b));
}

// A block that only the caller holds, with room for `min_capacity` items and
// the items of `b` (which may be null): `b` itself when it is such a block,
// otherwise a growable copy, and `b` is released.
template <class Block>
Block* unshared_block(Block* b, size_t min_capacity) {
  if (b && !b->shared() && b->capacity() >= min_capacity) return b;
  const size_t n = b ? b->size() : 0;
  Block* fresh = allocate_block<Block>(min_capacity, true);
  if (b && !b->shared()) std::uninitialized_move_n(b->items(), n, fresh->items());
  else if (b) std::uninitialized_copy_n(b->items(), n, fresh->items());
  fresh->set_size(n);
  if (b) release_block(b);
  return fresh;
}

// The block a value keeps: `b` without the slack that growing left (an empty
// block for null).
template <class Block>
Block* exact_block(Block* b) {
  if (!b) return allocate_block<Block>(0);
  if (b->capacity() == b->size() || b->shared()) return b;
  Block* exact = allocate_block<Block>(b->size());
  std::uninitialized_move_n(b->items(), b->size(), exact->items());
  exact->set_size(b->size());
  release_block(b);
  return exact;
}

void release_array(const ArrayBlock* b) { release_block(b); }
void release_dict(const DictBlock* b) { release_block(b); }

void DictBlock::drop_index() {
  if (DictIndexSlot* slot = index_slot()) delete[] slot->exchange(nullptr, std::memory_order_acq_rel);
}

namespace {

// The index of `b` (see DictIndexSlot): the entry count, then the positions
// sorted by key, equal keys by position.
const uint32_t* build_index(const DictBlock* b) {
  const uint32_t n = b->size();
  auto* index = new uint32_t[size_t(n) + 1];
  index[0] = n;
  uint32_t* positions = index + 1;
  for (uint32_t i = 0; i < n; ++i) positions[i] = i;
  const DictBlock::Item* items = b->items();
  std::sort(positions, positions + n, [items](uint32_t x, uint32_t y) {
    const int c = std::string_view(items[x].first).compare(std::string_view(items[y].first));
    return c != 0 ? c < 0 : x < y;
  });
  return index;
}

}  // namespace

}  // namespace detail

using detail::ArrayBlock;
using detail::DictBlock;

const std::string& PdfKey::empty_bytes() {
  static const std::string empty;
  return empty;
}

StreamData::StreamData(std::string bytes) {
  if (bytes.empty()) return;
  auto owned = std::make_shared<const std::string>(std::move(bytes));
  bytes_ = *owned;
  owner_ = std::move(owned);
}

// ---- PdfObject

PdfObject PdfObject::name(PdfKey key) {
  if (!key.b_) key = PdfKey(std::string_view());
  PdfObject o(Kind::Name);
  o.name_ = std::exchange(key.b_, nullptr);
  return o;
}

PdfObject PdfObject::string(std::string_view bytes, bool hexadecimal, ValueFacts facts) {
  PdfObject o(Kind::String);
  o.string_ = detail::StringBlock::allocate(bytes, hexadecimal);
  o.facts_ = facts.bits();
  return o;
}

namespace {

uint8_t facts_of(const PdfObject* items, size_t n) {
  uint8_t bits = 0;
  for (size_t i = 0; i < n; ++i) bits |= items[i].facts().bits();
  return bits;
}

uint8_t facts_of(const PdfDictionary& d) {
  uint8_t bits = 0;
  for (const PdfDictionary::Entry& e : d) bits |= e.second.facts().bits();
  return bits;
}

}  // namespace

PdfObject PdfObject::array(PdfArray items) {
  PdfObject o(Kind::Array);
  o.array_ = detail::exact_block(std::exchange(items.b_, nullptr));
  o.facts_ = facts_of(o.array_->items(), o.array_->size());
  return o;
}

PdfObject PdfObject::dictionary(PdfDictionary dict) {
  PdfObject o(Kind::Dictionary);
  o.dict_ = detail::exact_block(std::exchange(dict.b_, nullptr));
  o.facts_ = facts_of(o.dict_->self);
  return o;
}

PdfObject PdfObject::stream(PdfStream stream) {
  auto* b = new detail::StreamBlock;
  b->stream = std::move(stream);
  PdfObject o(Kind::Stream);
  o.stream_ = b;
  o.facts_ = facts_of(b->stream.dict);
  return o;
}

PdfKey PdfObject::as_key() const {
  PdfKey k;
  if (kind_ == Kind::Name) {
    name_->retain();
    k.b_ = const_cast<detail::NameBlock*>(name_);
  }
  return k;
}

bool operator==(const PdfObject& a, const PdfObject& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case PdfObject::Kind::Null: return true;
    case PdfObject::Kind::Boolean: return *a.as_bool() == *b.as_bool();
    case PdfObject::Kind::Integer: return *a.as_integer() == *b.as_integer();
    case PdfObject::Kind::Real: return *a.as_real() == *b.as_real();
    case PdfObject::Kind::Name: return a.as_name() == b.as_name() || *a.as_name() == *b.as_name();
    case PdfObject::Kind::String: return *a.as_string() == *b.as_string();
    case PdfObject::Kind::Array: return *a.as_array() == *b.as_array();
    case PdfObject::Kind::Dictionary: return *a.as_dictionary() == *b.as_dictionary();
    case PdfObject::Kind::Stream: return *a.as_stream() == *b.as_stream();
    case PdfObject::Kind::Reference: return *a.as_reference() == *b.as_reference();
  }
  return false;
}

// ---- PdfArray

PdfArray::PdfArray(const PdfObject* items, size_t count) {
  if (count == 0) return;
  b_ = detail::allocate_block<ArrayBlock>(count);
  std::uninitialized_copy_n(items, count, b_->items());
  b_->set_size(count);
}

PdfArray::PdfArray(size_t count, const PdfObject& value) {
  if (count == 0) return;
  b_ = detail::allocate_block<ArrayBlock>(count);
  std::uninitialized_fill_n(b_->items(), count, value);
  b_->set_size(count);
}

PdfArray::PdfArray(std::vector<PdfObject>&& items) {
  if (items.empty()) return;
  b_ = detail::allocate_block<ArrayBlock>(items.size());
  std::uninitialized_move_n(items.begin(), items.size(), b_->items());
  b_->set_size(items.size());
  items.clear();
}

PdfArray PdfArray::take(std::span<PdfObject> items) {
  PdfArray a;
  if (items.empty()) return a;
  a.b_ = detail::allocate_block<ArrayBlock>(items.size());
  std::uninitialized_move_n(items.begin(), items.size(), a.b_->items());
  a.b_->set_size(items.size());
  return a;
}

PdfArray::PdfArray(const PdfArray& o) : b_(o.b_) {
  if (b_) b_->retain();
}

PdfArray::~PdfArray() {
  if (b_) detail::release_array(b_);
}

ArrayBlock* PdfArray::unshare(size_t min_capacity) { return b_ = detail::unshared_block(b_, min_capacity); }

void PdfArray::push_back(PdfObject item) {
  ArrayBlock* b = unshare(size() + 1);
  new (b->items() + b->size()) PdfObject(std::move(item));
  b->set_size(b->size() + 1);
}

void PdfArray::set(size_t i, PdfObject item) {
  ArrayBlock* b = unshare(size());
  b->items()[i] = std::move(item);
}

bool operator==(const PdfArray& a, const PdfArray& b) {
  return a.b_ == b.b_ || std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// ---- PdfDictionary

PdfDictionary::PdfDictionary(const PdfDictionary& o) : b_(o.b_) {
  if (b_) b_->retain();
}

PdfDictionary::~PdfDictionary() {
  if (b_) detail::release_dict(b_);
}

DictBlock* PdfDictionary::unshare(size_t min_capacity) { return b_ = detail::unshared_block(b_, min_capacity); }

const PdfObject* PdfDictionary::find_indexed(std::string_view key) const {
  detail::DictIndexSlot* slot = b_->index_slot();
  if (!slot) {  // not expected for a dictionary this large; scan
    for (const Entry& e : *this)
      if (e.first == key) return &e.second;
    return nullptr;
  }
  const uint32_t* index = slot->load(std::memory_order_acquire);
  if (!index) {
    // Readers on other threads may build it at the same time; one index wins.
    const uint32_t* built = detail::build_index(b_);
    if (slot->compare_exchange_strong(index, built, std::memory_order_acq_rel, std::memory_order_acquire)) {
      index = built;
    } else {
      delete[] built;
    }
  }
  const Entry* items = begin();
  const uint32_t* first = index + 1;
  const uint32_t* last = first + index[0];
  const uint32_t* at = std::lower_bound(
      first, last, key, [items](uint32_t p, std::string_view k) { return std::string_view(items[p].first) < k; });
  return at != last && items[*at].first == key ? &items[*at].second : nullptr;
}

void PdfDictionary::set(std::string_view key, PdfObject value) {
  for (size_t i = 0; i < size(); ++i) {
    if (begin()[i].first == key) {
      unshare(size())->items()[i].second = std::move(value);  // keys unchanged: the index stays
      return;
    }
  }
  DictBlock* b = unshare(size() + 1);
  b->drop_index();
  new (b->items() + b->size()) Entry{PdfKey(key), std::move(value)};
  b->set_size(b->size() + 1);
}

void PdfDictionary::set(PdfKey key, PdfObject value) {
  for (size_t i = 0; i < size(); ++i) {
    if (begin()[i].first == key) {
      unshare(size())->items()[i].second = std::move(value);
      return;
    }
  }
  DictBlock* b = unshare(size() + 1);
  b->drop_index();
  new (b->items() + b->size()) Entry{std::move(key), std::move(value)};
  b->set_size(b->size() + 1);
}

bool PdfDictionary::remove(std::string_view key) {
  for (size_t i = 0; i < size(); ++i) {
    if (begin()[i].first != key) continue;
    DictBlock* b = unshare(size());
    b->drop_index();
    Entry* e = b->items();
    std::move(e + i + 1, e + b->size(), e + i);
    std::destroy_at(e + b->size() - 1);
    b->set_size(b->size() - 1);
    return true;
  }
  return false;
}

PdfDictionary PdfDictionary::from_entries(std::span<Entry> entries) {
  const size_t n = entries.size();
  if (n == 0) return PdfDictionary();
  // target[i]: the index in the result that entry i writes to. First
  // occurrences get 0, 1, 2, ... in file order.
  uint32_t small[16];
  std::vector<uint32_t> large;
  uint32_t* target = small;
  if (n > std::size(small)) {
    large.resize(n);
    target = large.data();
  }
  uint32_t unique = 0;
  if (n <= 16) {
    for (size_t i = 0; i < n; ++i) {
      uint32_t t = unique;
      for (size_t j = 0; j < i; ++j)
        if (entries[j].first == entries[i].first) { t = target[j]; break; }
      target[i] = t;
      if (t == unique) ++unique;
    }
  } else {
    std::unordered_map<std::string_view, uint32_t> seen;
    seen.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      auto [it, inserted] = seen.emplace(std::string_view(entries[i].first), unique);
      target[i] = it->second;
      if (inserted) ++unique;
    }
  }
  DictBlock* b = detail::allocate_block<DictBlock>(unique);
  Entry* out = b->items();
  for (size_t i = 0; i < n; ++i) {
    if (target[i] == b->size()) {
      new (out + b->size()) Entry(std::move(entries[i]));
      b->set_size(b->size() + 1);
    } else {
      out[target[i]].second = std::move(entries[i].second);
    }
  }
  return PdfDictionary(Adopt{}, b);
}

bool operator==(const PdfDictionary& a, const PdfDictionary& b) {
  return a.b_ == b.b_ || std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace pdf_reader
