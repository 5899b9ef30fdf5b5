/*
 * Derives a file key from a /Standard encryption dictionary and decrypts strings and streams with
 * it. create reads /V, /R, /P, /CF and the password entries through a resolver. It picks RC4 or
 * AES methods for strings, streams and embedded files, checks the empty user password, and keeps
 * the key; any mismatch or unsupported value ends in an Encryption error. decrypt builds a
 * per-object key for RC4 and AES-128, or uses the file key directly for AES-256, while
 * decrypt_string and decrypt_stream only choose which method applies.
 */
#include "pdf_reader/security.hpp"

#include <nettle/aes.h>
#include <nettle/arcfour.h>
#include <nettle/cbc.h>
#include <nettle/md5.h>
#include <nettle/sha2.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace pdf_reader {
namespace {

using Method = SecurityHandler::Method;

// The 32-byte pad used for revisions 2 to 4: it is the start of the key input at 261, and /U is
// checked against it at 275 and 277.
const unsigned char kPadding[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                    0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                    0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

Unexpected<Error> encryption_error(std::string text) { return make_error(ErrorKind::Encryption, std::move(text)); }

// Lets the byte string be passed to Nettle, which takes unsigned byte pointers.
const uint8_t* u8(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::string md5(std::string_view data) {
  md5_ctx ctx;
  md5_init(&ctx);
  md5_update(&ctx, data.size(), u8(data));
  std::string out(MD5_DIGEST_SIZE, '\0');
  md5_digest(&ctx, out.size(), reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

std::string sha256(std::string_view data) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, data.size(), u8(data));
  std::string out(SHA256_DIGEST_SIZE, '\0');
  sha256_digest(&ctx, out.size(), reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

std::string sha384(std::string_view data) {
  sha384_ctx ctx;
  sha384_init(&ctx);
  sha384_update(&ctx, data.size(), u8(data));
  std::string out(SHA384_DIGEST_SIZE, '\0');
  sha384_digest(&ctx, out.size(), reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

std::string sha512(std::string_view data) {
  sha512_ctx ctx;
  sha512_init(&ctx);
  sha512_update(&ctx, data.size(), u8(data));
  std::string out(SHA512_DIGEST_SIZE, '\0');
  sha512_digest(&ctx, out.size(), reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

std::string rc4(std::string_view key, std::string_view data) {
  arcfour_ctx ctx;
  arcfour_set_key(&ctx, key.size(), u8(key));
  std::string out(data.size(), '\0');
  // Empty input skips the Nettle call and returns an empty string.
  if (!data.empty()) arcfour_crypt(&ctx, data.size(), reinterpret_cast<uint8_t*>(out.data()), u8(data));
  return out;
}

// Adapters with exactly the block-function type that Nettle's CBC mode calls.
void aes128_encrypt_block(const void* ctx, size_t n, uint8_t* dst, const uint8_t* src) {
  aes128_encrypt(static_cast<const aes128_ctx*>(ctx), n, dst, src);
}
void aes128_decrypt_block(const void* ctx, size_t n, uint8_t* dst, const uint8_t* src) {
  aes128_decrypt(static_cast<const aes128_ctx*>(ctx), n, dst, src);
}
void aes256_decrypt_block(const void* ctx, size_t n, uint8_t* dst, const uint8_t* src) {
  aes256_decrypt(static_cast<const aes256_ctx*>(ctx), n, dst, src);
}

// AES-CBC decryption of whole blocks with an explicit IV; `data` must be a
// multiple of 16 bytes and `key` 16 or 32 bytes.
std::string aes_cbc_decrypt(std::string_view key, const uint8_t* iv_in, std::string_view data) {
  // The IV is copied because Nettle's CBC functions overwrite the IV buffer as they go, and
  // callers pass constant IVs such as zero_iv.
  uint8_t iv[16];
  std::memcpy(iv, iv_in, 16);
  std::string out(data.size(), '\0');
  if (data.empty()) return out;
  // Any key that is not 16 bytes takes the AES-256 branch; decrypt checks key sizes before it gets
  // here.
  if (key.size() == 16) {
    aes128_ctx ctx;
    aes128_set_decrypt_key(&ctx, u8(key));
    cbc_decrypt(&ctx, aes128_decrypt_block, 16, iv, data.size(), reinterpret_cast<uint8_t*>(out.data()), u8(data));
  } else {
    aes256_ctx ctx;
    aes256_set_decrypt_key(&ctx, u8(key));
    cbc_decrypt(&ctx, aes256_decrypt_block, 16, iv, data.size(), reinterpret_cast<uint8_t*>(out.data()), u8(data));
  }
  return out;
}

std::string aes128_cbc_encrypt(std::string_view key, const uint8_t* iv_in, std::string_view data) {
  uint8_t iv[16];
  std::memcpy(iv, iv_in, 16);
  std::string out(data.size(), '\0');
  aes128_ctx ctx;
  aes128_set_encrypt_key(&ctx, u8(key));
  cbc_encrypt(&ctx, aes128_encrypt_block, 16, iv, data.size(), reinterpret_cast<uint8_t*>(out.data()), u8(data));
  return out;
}

// Hash of revision 6 (the iterated SHA-2/AES construction); revision 5 uses
// the single SHA-256 round that starts it.
std::string hash_r6(std::string_view password, std::string_view salt, std::string_view udata) {
  // Revision 5 stops after this first SHA-256 of password, salt and udata; at 242 and 244 the
  // password and udata are empty, so that hash is sha256(salt) alone.
  std::string k = sha256(std::string(password) + std::string(salt) + std::string(udata));
  int round = 0;
  for (;;) {
    ++round;
    std::string k1;
    std::string unit = std::string(password) + k + std::string(udata);
    // The unit is 64 copies of password + K + udata, so K1's length is always a multiple of 64 and
    // CBC needs no padding. With an empty password and udata and a 32-byte K, K1 is 2048 bytes.
    k1.reserve(unit.size() * 64);
    for (int i = 0; i < 64; ++i) k1 += unit;
    // The first 16 bytes of K are the AES-128 key and the next 16 the IV; K is always at least 32
    // bytes.
    std::string e = aes128_cbc_encrypt(std::string_view(k).substr(0, 16), u8(k) + 16, k1);
    unsigned sum = 0;
    // Since 256 mod 3 is 1, the byte sum mod 3 equals the first 16 bytes of E, read as a
    // big-endian 128-bit number, mod 3.
    for (int i = 0; i < 16; ++i) sum += static_cast<unsigned char>(e[i]);
    switch (sum % 3) {
      case 0: k = sha256(e); break;
      case 1: k = sha384(e); break;
      default: k = sha512(e); break;
    }
    // At least 64 rounds run; after that the loop stops once E's last byte is at most round − 32.
    // For example, at round 64 it stops if the byte is 32 or less.
    if (round >= 64 && static_cast<unsigned char>(e.back()) <= static_cast<unsigned>(round - 32)) break;
  }
  return k.substr(0, 32);
}

// Resolves only one level: a reference with no resolver, an unresolved reference, or one that
// resolves to another reference all give nullptr.
const PdfObject* deref(const PdfObject* obj, const Resolver& resolve) {
  if (!obj) return nullptr;
  if (!obj->is_reference()) return obj;
  if (!resolve) return nullptr;
  const PdfObject* r = resolve(*obj);
  return r && !r->is_reference() ? r : nullptr;
}

// An explicit null value counts as an absent key.
const PdfObject* entry(const PdfDictionary& d, std::string_view key, const Resolver& resolve) {
  const PdfObject* v = deref(d.get(key), resolve);
  return v && !v->is_null() ? v : nullptr;
}

// Leaves `out` unchanged when the key is absent or not an integer. create relies on this for the
// defaults of /V (0) and /Length.
bool integer_entry(const PdfDictionary& d, std::string_view key, const Resolver& resolve, int64_t& out) {
  const PdfObject* v = entry(d, key, resolve);
  if (!v) return false;
  if (auto* i = v->as_integer()) {
    out = *i;
    return true;
  }
  return false;
}

// An absent or non-string value gives an empty string, which the length checks in create then
// reject.
std::string string_entry(const PdfDictionary& d, std::string_view key, const Resolver& resolve) {
  const PdfObject* v = entry(d, key, resolve);
  const PdfString* s = v ? v->as_string() : nullptr;
  return s ? std::string(s->bytes) : std::string();
}

// The method of a crypt filter dictionary (/CFM).
ReaderResult<Method> crypt_filter_method(const PdfDictionary& cf, const Resolver& resolve) {
  const PdfObject* cfm = entry(cf, "CFM", resolve);
  const PdfName* n = cfm ? cfm->as_name() : nullptr;
  // A missing or non-name /CFM, or /None, means no encryption.
  if (!n || n->bytes == "None") return Method::Identity;
  if (n->bytes == "V2") return Method::Rc4;
  if (n->bytes == "AESV2") return Method::AesV2;
  if (n->bytes == "AESV3") return Method::AesV3;
  return encryption_error("unsupported crypt filter method /" + n->bytes);
}

}  // namespace

// Only the empty user password is tried; a document that needs a real password is rejected, not
// prompted for.
ReaderResult<SecurityHandler> SecurityHandler::create(const PdfDictionary& encrypt, std::string_view first_id_string,
                                                      const Resolver& resolve) {
  const PdfObject* filter = entry(encrypt, "Filter", resolve);
  if (!filter || !filter->is_name("Standard"))
    return encryption_error("unsupported security handler (only /Standard is supported)");

  SecurityHandler h;
  int64_t v = 0, r = 0, p = 0;
  // A missing /V leaves v at 0, which the check at 188 rejects.
  integer_entry(encrypt, "V", resolve, v);
  if (!integer_entry(encrypt, "R", resolve, r)) return encryption_error("encryption dictionary has no /R");
  if (!integer_entry(encrypt, "P", resolve, p)) return encryption_error("encryption dictionary has no /P");
  if (v != 1 && v != 2 && v != 4 && v != 5) return encryption_error("unsupported encryption /V " + std::to_string(v));
  if (r < 2 || r > 6) return encryption_error("unsupported standard security handler revision " + std::to_string(r));
  // /V 5 must pair with /R 5 or 6, and /V 1, 2 or 4 with /R 2 to 4.
  if ((v == 5) != (r >= 5)) return encryption_error("inconsistent encryption /V and /R");
  h.version_ = static_cast<int>(v);
  h.revision_ = static_cast<int>(r);
  // A negative /P sign-extends: -4 is stored as 0xFFFFFFFFFFFFFFFC.
  h.permissions_ = static_cast<uint64_t>(p);
  if (const PdfObject* em = entry(encrypt, "EncryptMetadata", resolve))
    if (auto* b = em->as_bool()) h.encrypt_metadata_ = *b;

  // Methods: RC4 throughout for /V 1 and 2, crypt filters for /V 4 and 5.
  if (v <= 2) {
    h.string_method_ = h.stream_method_ = h.embedded_file_method_ = Method::Rc4;
  } else {
    if (const PdfObject* cf = entry(encrypt, "CF", resolve)) {
      if (const PdfDictionary* filters = cf->as_dictionary()) {
        for (const auto& [name, value] : *filters) {
          const PdfObject* fv = deref(&value, resolve);
          const PdfDictionary* fd = fv ? fv->as_dictionary() : nullptr;
          // Filters that are not dictionaries are skipped and can't be named by /StmF, /StrF or
          // /EFF.
          if (!fd) continue;
          LORVEX_TRY(m, crypt_filter_method(*fd, resolve));
          h.crypt_filters_[name] = *m;
        }
      }
    }
    // Identity is always available, and it replaces any /CF entry with that name.
    h.crypt_filters_["Identity"] = Method::Identity;
    // An absent key gives the fallback; a present key must be a name defined in crypt_filters_.
    auto pick = [&](std::string_view key, Method fallback) -> ReaderResult<Method> {
      const PdfObject* n = entry(encrypt, key, resolve);
      if (!n) return fallback;
      const PdfName* name = n->as_name();
      if (!name) return encryption_error("invalid /" + std::string(key) + " in the encryption dictionary");
      auto it = h.crypt_filters_.find(name->bytes);
      if (it == h.crypt_filters_.end())
        return encryption_error("crypt filter /" + name->bytes + " is not defined in /CF");
      return it->second;
    };
    LORVEX_TRY(stm, pick("StmF", Method::Identity));
    LORVEX_TRY(str, pick("StrF", Method::Identity));
    // /EFF defaults to the stream method, not to Identity.
    LORVEX_TRY(eff, pick("EFF", *stm));
    h.stream_method_ = *stm;
    h.string_method_ = *str;
    h.embedded_file_method_ = *eff;
    // AESV3 filters are allowed only with /V 5, and /V 5 allows only AESV3 or Identity, so /V 4
    // with AESV3, or /V 5 with V2, fails.
    for (const auto& [name, m] : h.crypt_filters_)
      if ((m == Method::AesV3) != (v == 5) && m != Method::Identity)
        return encryption_error("crypt filter /" + name + " does not fit encryption /V " + std::to_string(v));
  }

  std::string o = string_entry(encrypt, "O", resolve);
  std::string u = string_entry(encrypt, "U", resolve);

  if (r >= 5) {
    std::string ue = string_entry(encrypt, "UE", resolve);
    if (u.size() < 48 || ue.size() < 32) return encryption_error("encryption dictionary /U or /UE is too short");
    std::string_view uv(u);
    // /U holds a 32-byte hash, an 8-byte validation salt and an 8-byte key salt.
    std::string_view validation_salt = uv.substr(32, 8), key_salt = uv.substr(40, 8);
    std::string check = r == 5 ? sha256(validation_salt) : hash_r6("", validation_salt, "");
    if (check != uv.substr(0, 32)) return encryption_error("the document needs a user password");
    std::string intermediate = r == 5 ? sha256(key_salt) : hash_r6("", key_salt, "");
    const uint8_t zero_iv[16] = {};
    // /UE is decrypted with a zero IV and no padding; its first 32 bytes give the 32-byte AES-256
    // file key.
    h.key_ = aes_cbc_decrypt(intermediate, zero_iv, std::string_view(ue).substr(0, 32));
    return h;
  }

  // Revisions 2 to 4: the key from the padded (empty) password, /O, /P and
  // the first /ID string.
  if (o.size() < 32 || u.size() < 32) return encryption_error("encryption dictionary /O or /U is too short");
  // Revision 2 always uses a 5-byte key; revisions 3 and 4 take /Length in bits, defaulting to 128
  // for /V 4 and 40 otherwise. For example, /Length 128 gives 16 bytes.
  size_t key_length = 5;
  if (r >= 3) {
    int64_t bits = v == 4 ? 128 : 40;
    integer_entry(encrypt, "Length", resolve, bits);
    if (bits < 40 || bits > 128 || bits % 8 != 0)
      return encryption_error("unsupported encryption key length " + std::to_string(bits));
    key_length = static_cast<size_t>(bits / 8);
  }
  std::string input(reinterpret_cast<const char*>(kPadding), 32);
  input.append(o, 0, 32);
  uint32_t p32 = static_cast<uint32_t>(p);
  // /P goes in as 4 little-endian bytes: -4 becomes FC FF FF FF.
  for (int i = 0; i < 4; ++i) input.push_back(static_cast<char>((p32 >> (8 * i)) & 0xFF));
  input.append(first_id_string);
  // Unencrypted metadata adds four 0xFF bytes, so it yields a different key than encrypted
  // metadata.
  if (r >= 4 && !h.encrypt_metadata_) input.append("\xFF\xFF\xFF\xFF", 4);
  std::string key = md5(input);
  if (r >= 3)
    for (int i = 0; i < 50; ++i) key = md5(std::string_view(key).substr(0, key_length));
  key.resize(key_length);

  // Authenticate the empty user password against /U.
  bool ok;
  if (r == 2) {
    ok = rc4(key, std::string_view(reinterpret_cast<const char*>(kPadding), 32)) == std::string_view(u).substr(0, 32);
  } else {
    // RC4 of MD5(pad + ID) with the key, then 19 more passes with the key XORed by 1 to 19; only
    // the first 16 bytes of /U are compared.
    std::string x = rc4(key, md5(std::string(reinterpret_cast<const char*>(kPadding), 32) + std::string(first_id_string)));
    for (int i = 1; i <= 19; ++i) {
      std::string k2 = key;
      for (char& c : k2) c = static_cast<char>(c ^ i);
      x = rc4(k2, x);
    }
    ok = x == std::string_view(u).substr(0, 16);
  }
  if (!ok) return encryption_error("the document needs a user password");
  h.key_ = std::move(key);
  return h;
}

// Identity returns the data unchanged; the other methods may fail with a Decode error on bad key
// size, length or padding.
ReaderResult<std::string> SecurityHandler::decrypt(std::string_view data, ObjectId id, Method method) const {
  if (method == Method::Identity) return std::string(data);
  std::string key = key_;
  // RC4 and AES-128 get a per-object key: the file key, 3 little-endian bytes of the object
  // number, 2 of the generation, and "sAlT" for AES. That is hashed with MD5 and cut to the file
  // key's length + 5, capped at 16. A 5-byte key gives 10 bytes; a 16-byte key gives 16.
  if (method != Method::AesV3) {
    std::string k = key_;
    uint32_t n = id.object_number;
    k.push_back(static_cast<char>(n & 0xFF));
    k.push_back(static_cast<char>((n >> 8) & 0xFF));
    k.push_back(static_cast<char>((n >> 16) & 0xFF));
    k.push_back(static_cast<char>(id.generation & 0xFF));
    k.push_back(static_cast<char>((id.generation >> 8) & 0xFF));
    if (method == Method::AesV2) k.append("sAlT");
    key = md5(k).substr(0, std::min<size_t>(key_.size() + 5, 16));
  }
  if (method == Method::Rc4) return rc4(key, data);
  if (method == Method::AesV3 && key.size() != 32) return make_error(ErrorKind::Decode, "AES-256 key is not 32 bytes");
  if (method == Method::AesV2 && key.size() != 16) return make_error(ErrorKind::Decode, "AES-128 key is not 16 bytes");
  // AES: a 16-byte initialisation vector, then whole blocks with padding.
  if (data.empty()) return std::string();
  // The first 16 bytes are the IV. For example, 48 bytes give 32 bytes of ciphertext; exactly 16
  // bytes decrypt to an empty string.
  if (data.size() < 16 || data.size() % 16 != 0)
    return make_error(ErrorKind::Decode, "AES-encrypted data of " + std::to_string(data.size()) +
                                             " bytes is not a whole number of blocks");
  std::string plain = aes_cbc_decrypt(key, u8(data), data.substr(16));
  if (plain.empty()) return plain;
  // The final plaintext byte gives the pad length, from 1 to 16, which is cut from the end.
  unsigned pad = static_cast<unsigned char>(plain.back());
  if (pad < 1 || pad > 16 || pad > plain.size()) return make_error(ErrorKind::Decode, "invalid AES padding");
  plain.resize(plain.size() - pad);
  return plain;
}

ReaderResult<std::string> SecurityHandler::decrypt_string(std::string_view data, ObjectId id) const {
  return decrypt(data, id, string_method_);
}

ReaderResult<std::string> SecurityHandler::decrypt_stream(std::string_view data, ObjectId id,
                                                          const PdfDictionary& stream_dict) const {
  std::string_view type = stream_dict.type();
  // Cross-reference streams are returned unchanged.
  if (type == "XRef") return std::string(data);
  // Metadata streams stay unencrypted when /EncryptMetadata is false.
  if (type == "Metadata" && !encrypt_metadata_) return std::string(data);
  Method method = type == "EmbeddedFile" ? embedded_file_method_ : stream_method_;
  // A /Crypt first filter names the crypt filter of this stream (only direct
  // values are honoured here: the handler has no resolver at this point).
  const PdfObject* filter = stream_dict.get("Filter");
  const PdfObject* first = nullptr;
  const PdfObject* parms = stream_dict.get("DecodeParms");
  const PdfObject* first_parms = parms;
  // A single /Filter name is its own first filter. With a filter array, the first /DecodeParms
  // entry goes with it when /DecodeParms is an array, and the whole /DecodeParms is used
  // otherwise.
  if (filter && filter->is_array() && !filter->as_array()->empty()) {
    first = &filter->as_array()->front();
    if (parms && parms->is_array()) first_parms = parms->as_array()->empty() ? nullptr : &parms->as_array()->front();
  } else {
    first = filter;
  }
  if (first && first->is_name("Crypt")) {
    // A /Crypt filter without a /Name parameter means Identity.
    std::string name = "Identity";
    const PdfDictionary* pd = first_parms ? first_parms->as_dictionary() : nullptr;
    if (pd)
      if (const PdfObject* n = pd->get("Name"))
        if (auto* nm = n->as_name()) name = nm->bytes;
    auto it = crypt_filters_.find(name);
    if (it == crypt_filters_.end()) {
      // Identity is allowed even when crypt_filters_ lacks it, as for /V 1 and 2.
      if (name != "Identity") return make_error(ErrorKind::Decode, "crypt filter /" + name + " is not defined");
      method = Method::Identity;
    } else {
      method = it->second;
    }
  }
  return decrypt(data, id, method);
}

}  // namespace pdf_reader
