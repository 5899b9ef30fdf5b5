// The standard security handler (revisions 2 to 6: RC4 of 40 to 128 bits,
// AESV2, AESV3; /V 1, 2, 4 and 5 with crypt filters), for files whose user
// password is empty.
//
// The loader decrypts every string and stream of the file except those of the
// encryption dictionary itself (the caller skips that object); decrypt_stream
// leaves cross-reference streams alone, and /Metadata streams when
// /EncryptMetadata is false.
//
// Ciphertext that cannot be valid (AES data that is not a whole number of
// blocks, bad padding) gives ErrorKind::Decode; nothing reads past the data.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "pdf_reader/error.hpp"
#include "pdf_reader/filters.hpp"
#include "pdf_reader/object.hpp"
#include "pdf_reader/object_id.hpp"

namespace pdf_reader {

class SecurityHandler {
 public:
  enum class Method : uint8_t { Identity, Rc4, AesV2, AesV3 };

  // ErrorKind::Encryption when the dictionary is not the standard handler, a
  // combination is unsupported, or the empty user password does not
  // authenticate.
  static ReaderResult<SecurityHandler> create(const PdfDictionary& encrypt, std::string_view first_id_string,
                                              const Resolver& resolve);

  ReaderResult<std::string> decrypt_string(std::string_view data, ObjectId id) const;
  // Honours a /Crypt first filter naming a crypt filter (/Identity or one of
  // /CF), and /EFF for embedded-file streams.
  ReaderResult<std::string> decrypt_stream(std::string_view data, ObjectId id, const PdfDictionary& stream_dict) const;

  uint64_t permissions() const { return permissions_; }      // /P as 64-bit two's complement bits
  bool encrypt_metadata() const { return encrypt_metadata_; }  // /EncryptMetadata (default true)
  int revision() const { return revision_; }
  int version() const { return version_; }
  // The file encryption key (for tests and diagnostics).
  const std::string& file_key() const { return key_; }
  Method string_method() const { return string_method_; }
  Method stream_method() const { return stream_method_; }

 private:
  SecurityHandler() = default;
  ReaderResult<std::string> decrypt(std::string_view data, ObjectId id, Method method) const;

  int version_ = 0;
  int revision_ = 0;
  uint64_t permissions_ = 0;
  bool encrypt_metadata_ = true;
  std::string key_;
  Method string_method_ = Method::Identity;
  Method stream_method_ = Method::Identity;
  Method embedded_file_method_ = Method::Identity;
  std::map<std::string, Method, std::less<>> crypt_filters_;
};

}  // namespace pdf_reader
