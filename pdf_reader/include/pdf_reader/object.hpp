// The PDF object model as the file writes it: dictionaries keep file order,
// strings remember their literal or hexadecimal form, references stay
// references until a caller resolves them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "pdf_reader/object_id.hpp"

namespace pdf_reader {

class PdfObject;
class PdfDictionary;
struct PdfStream;

using PdfArray = std::vector<PdfObject>;

// A string object: its bytes and whether the file wrote it as <hex>.
struct PdfString {
  std::string bytes;
  bool hexadecimal = false;
  friend bool operator==(const PdfString&, const PdfString&) = default;
};

// A name object: bytes without the leading slash, #xx escapes resolved.
struct PdfName {
  std::string bytes;
  friend bool operator==(const PdfName&, const PdfName&) = default;
};

// One PDF value. Arrays, dictionaries and streams are held through shared
// pointers, so copying a PdfObject is cheap and shares the (immutable after
// loading) contents. Code that needs a modified dictionary copies it first.
class PdfObject {
 public:
  enum class Kind : uint8_t { Null, Boolean, Integer, Real, Name, String, Array, Dictionary, Stream, Reference };

  PdfObject() = default;
  static PdfObject null() { return PdfObject(); }
  static PdfObject boolean(bool v) { return PdfObject(Storage(std::in_place_index<1>, v)); }
  static PdfObject integer(int64_t v) { return PdfObject(Storage(std::in_place_index<2>, v)); }
  static PdfObject real(float v) { return PdfObject(Storage(std::in_place_index<3>, v)); }
  static PdfObject name(std::string bytes) { return name(std::make_shared<const PdfName>(PdfName{std::move(bytes)})); }
  static PdfObject string(std::string bytes, bool hexadecimal) {
    return PdfObject(Storage(std::in_place_index<5>, std::make_shared<const PdfString>(PdfString{std::move(bytes), hexadecimal})));
  }
  // A name sharing its bytes with other values (the parser shares repeated names).
  static PdfObject name(std::shared_ptr<const PdfName> n) { return PdfObject(Storage(std::in_place_index<4>, std::move(n))); }
  static PdfObject array(PdfArray items);
  static PdfObject dictionary(PdfDictionary dict);
  static PdfObject stream(PdfStream stream);
  static PdfObject array(std::shared_ptr<const PdfArray> items) { return PdfObject(Storage(std::in_place_index<6>, std::move(items))); }
  static PdfObject dictionary(std::shared_ptr<const PdfDictionary> d) { return PdfObject(Storage(std::in_place_index<7>, std::move(d))); }
  static PdfObject stream(std::shared_ptr<const PdfStream> s) { return PdfObject(Storage(std::in_place_index<8>, std::move(s))); }
  static PdfObject reference(ObjectId id) { return PdfObject(Storage(std::in_place_index<9>, id)); }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Boolean; }
  bool is_integer() const { return kind() == Kind::Integer; }
  bool is_real() const { return kind() == Kind::Real; }
  bool is_number() const { return is_integer() || is_real(); }
  bool is_name() const { return kind() == Kind::Name; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_dictionary() const { return kind() == Kind::Dictionary; }
  bool is_stream() const { return kind() == Kind::Stream; }
  bool is_reference() const { return kind() == Kind::Reference; }

  // Accessors return nullptr (or nothing) when the kind does not match.
  const bool* as_bool() const { return std::get_if<1>(&v_); }
  const int64_t* as_integer() const { return std::get_if<2>(&v_); }
  const float* as_real() const { return std::get_if<3>(&v_); }
  // Integer or real as a double; nullopt-like false when not a number.
  bool as_number(double& out) const {
    if (auto* i = as_integer()) { out = static_cast<double>(*i); return true; }
    if (auto* r = as_real()) { out = static_cast<double>(*r); return true; }
    return false;
  }
  const PdfName* as_name() const { auto* p = std::get_if<4>(&v_); return p ? p->get() : nullptr; }
  const PdfString* as_string() const { auto* p = std::get_if<5>(&v_); return p ? p->get() : nullptr; }
  const PdfArray* as_array() const { auto* p = std::get_if<6>(&v_); return p ? p->get() : nullptr; }
  const PdfDictionary* as_dictionary() const { auto* p = std::get_if<7>(&v_); return p ? p->get() : nullptr; }
  const PdfStream* as_stream() const { auto* p = std::get_if<8>(&v_); return p ? p->get() : nullptr; }
  const ObjectId* as_reference() const { return std::get_if<9>(&v_); }

  // True when this is a name equal to `n`.
  bool is_name(std::string_view n) const { auto* p = as_name(); return p && p->bytes == n; }

  // Shared handles, for callers that keep a dictionary or stream alive cheaply.
  std::shared_ptr<const PdfArray> shared_array() const { auto* p = std::get_if<6>(&v_); return p ? *p : nullptr; }
  std::shared_ptr<const PdfDictionary> shared_dictionary() const { auto* p = std::get_if<7>(&v_); return p ? *p : nullptr; }
  std::shared_ptr<const PdfStream> shared_stream() const { auto* p = std::get_if<8>(&v_); return p ? *p : nullptr; }

  // Structural equality: same kind and equal contents (references compare by id).
  friend bool operator==(const PdfObject& a, const PdfObject& b);

 private:
  // Names and strings are boxed like the containers, so a value is 24 bytes
  // (a shared pointer and the index) rather than the 40 an inline string takes.
  using Storage = std::variant<std::monostate, bool, int64_t, float, std::shared_ptr<const PdfName>,
                               std::shared_ptr<const PdfString>,
                               std::shared_ptr<const PdfArray>, std::shared_ptr<const PdfDictionary>,
                               std::shared_ptr<const PdfStream>, ObjectId>;
  explicit PdfObject(Storage v) : v_(std::move(v)) {}
  Storage v_;
};

// Map from name bytes to values, iterated in file order. A key written twice
// keeps the position of its first occurrence and the value of its last.
class PdfDictionary {
 public:
  using Entry = std::pair<std::string, PdfObject>;

  const PdfObject* get(std::string_view key) const {
    for (const auto& e : entries_)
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

  void set(std::string key, PdfObject value) {
    for (auto& e : entries_)
      if (e.first == key) { e.second = std::move(value); return; }
    entries_.emplace_back(std::move(key), std::move(value));
  }
  bool remove(std::string_view key) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->first == key) { entries_.erase(it); return true; }
    return false;
  }

  // Builds a dictionary from entries in file order: a repeated key keeps the
  // position of its first occurrence and the value of its last. Linear in the
  // number of entries (unlike repeated set()).
  static PdfDictionary from_entries(std::vector<Entry> entries);

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  const std::vector<Entry>& entries() const { return entries_; }

  friend bool operator==(const PdfDictionary& a, const PdfDictionary& b) { return a.entries_ == b.entries_; }

 private:
  std::vector<Entry> entries_;
};

// A stream: its dictionary and its stored bytes, still encoded by its
// filters (but already decrypted when the file was decrypted).
struct PdfStream {
  PdfDictionary dict;
  std::string data;
  friend bool operator==(const PdfStream&, const PdfStream&) = default;
};

inline PdfObject PdfObject::array(PdfArray items) { return array(std::make_shared<const PdfArray>(std::move(items))); }
inline PdfObject PdfObject::dictionary(PdfDictionary d) {
  return dictionary(std::make_shared<const PdfDictionary>(std::move(d)));
}
inline PdfObject PdfObject::stream(PdfStream s) { return stream(std::make_shared<const PdfStream>(std::move(s))); }

inline bool operator==(const PdfObject& a, const PdfObject& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case PdfObject::Kind::Array: return *a.as_array() == *b.as_array();
    case PdfObject::Kind::Dictionary: return *a.as_dictionary() == *b.as_dictionary();
    case PdfObject::Kind::Stream: return *a.as_stream() == *b.as_stream();
    case PdfObject::Kind::Name: return *a.as_name() == *b.as_name();
    case PdfObject::Kind::String: return *a.as_string() == *b.as_string();
    default: return a.v_ == b.v_;
  }
}

}  // namespace pdf_reader
