/*
 * Decrypts a loaded object store with a SecurityHandler. decrypt_objects locates the encryption
 * dictionary through the trailer, takes the first /ID string and builds the handler. It then
 * rewrites objects through Decryptor, which rebuilds strings, arrays, dictionaries and streams
 * recursively, using the id of the containing indirect object for every nested value. Lookups rely
 * on the store being sorted by id.
 */
#include "decrypt.hpp"

#include <algorithm>

#include "pdf_reader/security.hpp"

namespace pdf_reader {
namespace {

// Binary search that requires `objects` to be sorted by id; returns nullptr when the id is absent.
const PdfObject* lookup(const std::vector<SourceDocument::Entry>& objects, ObjectId id) {
  auto it = std::lower_bound(objects.begin(), objects.end(), id,
                             [](const SourceDocument::Entry& e, ObjectId k) { return e.first < k; });
  return it != objects.end() && it->first == id ? &it->second : nullptr;
}

class Decryptor {
 public:
  Decryptor(const SecurityHandler& handler, ObjectId id) : handler_(handler), id_(id) {}

  // Returns a rebuilt copy; all kinds other than strings and containers, references included, come
  // back unchanged.
  PdfObject apply(const PdfObject& obj) const {
    switch (obj.kind()) {
      case PdfObject::Kind::String: {
        const PdfString& s = *obj.as_string();
        auto plain = handler_.decrypt_string(s.bytes, id_);
        // A string that cannot be decrypted keeps its stored bytes.
        return plain ? PdfObject::string(std::move(*plain), s.hexadecimal, obj.facts()) : obj;
      }
      case PdfObject::Kind::Array: {
        std::vector<PdfObject> items;
        items.reserve(obj.as_array()->size());
        for (const PdfObject& item : *obj.as_array()) items.push_back(apply(item));
        return PdfObject::array(PdfArray(std::move(items)));
      }
      case PdfObject::Kind::Dictionary:
        return PdfObject::dictionary(apply_dict(*obj.as_dictionary()));
      case PdfObject::Kind::Stream: {
        const PdfStream& s = *obj.as_stream();
        PdfStream out;
        out.dict = apply_dict(s.dict);
        // The data is decrypted using the stream's stored dictionary, while `out.dict` holds the
        // dictionary with its strings decrypted. Data that fails to decrypt keeps its stored
        // bytes.
        auto plain = handler_.decrypt_stream(s.data, id_, s.dict);
        out.data = plain ? std::move(*plain) : s.data;
        return PdfObject::stream(std::move(out));
      }
      default:
        return obj;
    }
  }

 private:
  PdfDictionary apply_dict(const PdfDictionary& d) const {
    std::vector<PdfDictionary::Entry> entries;
    entries.reserve(d.size());
    for (const auto& [key, value] : d) entries.push_back({key, apply(value)});
    return PdfDictionary::from_entries(std::move(entries));
  }

  // Held by reference, so a Decryptor must not outlive the handler it was given.
  const SecurityHandler& handler_;
  ObjectId id_;
};

}  // namespace

ReaderResult<EncryptionState> decrypt_objects(const PdfDictionary& trailer, std::vector<SourceDocument::Entry>& objects) {
  const PdfObject* enc = trailer.get("Encrypt");
  if (!enc) return make_error(ErrorKind::Encryption, "the trailer has no /Encrypt entry");
  std::optional<ObjectId> enc_id;
  // A referenced dictionary's id is remembered so that the loop below skips that object; a direct
  // dictionary leaves enc_id empty.
  if (const ObjectId* r = enc->as_reference()) {
    enc_id = *r;
    enc = lookup(objects, *r);
  }
  const PdfDictionary* enc_dict = enc ? enc->as_dictionary() : nullptr;
  if (!enc_dict) return make_error(ErrorKind::Encryption, "the trailer /Encrypt entry does not name a dictionary");

  // References that are not in the store resolve to nullptr, and direct objects resolve to
  // themselves.
  Resolver resolve = [&objects](const PdfObject& o) -> const PdfObject* {
    const ObjectId* r = o.as_reference();
    return r ? lookup(objects, *r) : &o;
  };
  // Stays empty when /ID is missing, is not an array, is empty, or its first element is not a
  // string.
  std::string first_id;
  if (const PdfObject* id = trailer.get("ID")) {
    const PdfObject* arr = resolve(*id);
    const PdfArray* a = arr ? arr->as_array() : nullptr;
    if (a && !a->empty()) {
      const PdfObject* s = resolve((*a)[0]);
      if (s && s->as_string()) first_id = s->as_string()->bytes;
    }
  }
  // Returns here when the handler cannot be built, before the loop, so no object has been changed
  // yet.
  LORVEX_TRY(handler, SecurityHandler::create(*enc_dict, first_id, resolve));

  for (auto& [id, obj] : objects) {
    if (enc_id && id == *enc_id) continue;
    if (const PdfStream* s = obj.as_stream()) {
      std::string_view type = s->dict.type();
      if (type == "XRef") continue;
      if (type == "Metadata" && !handler->encrypt_metadata()) continue;
    }
    // Only strings and containers can hold encrypted data, so numbers, names, null and references
    // are left untouched.
    if (obj.is_string() || obj.is_array() || obj.is_dictionary() || obj.is_stream())
      obj = Decryptor(*handler, id).apply(obj);
  }
  EncryptionState state;
  state.permissions = handler->permissions();
  state.dictionary_id = enc_id;
  return state;
}

}  // namespace pdf_reader
