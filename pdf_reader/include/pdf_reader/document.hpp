// A loaded PDF document: header version, trailer, and the store of every
// indirect object (those of object streams included), decrypted when the
// file is encrypted with an empty user password.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf_reader/error.hpp"
#include "pdf_reader/object.hpp"
#include "pdf_reader/object_id.hpp"

namespace pdf_reader {

struct LoadOptions {
  // Strict: the cross-reference data must lead to every object; an object
  // that is not where it says (or a section that is not where startxref or
  // /Prev say) is ErrorKind::InvalidIndirectObject. Lenient: the strict path
  // first, then, when it fails, a reconstruction that scans the bytes for
  // `n g obj` headers and takes the last trailer (or cross-reference stream
  // dictionary). Lenient accepts every file that strict accepts.
  bool strict = true;
  // Cap on the decoded size of each object or cross-reference stream that
  // loading decodes (ErrorKind::DecodeOutputLimit beyond it).
  uint64_t max_decoded_stream_size = UINT64_MAX;
  // Loading stops with ErrorKind::LimitExceeded once more objects than this
  // are stored ...
  uint64_t max_object_count = UINT64_MAX;
  // ... or once object and cross-reference streams decode to more bytes than
  // this in total.
  uint64_t max_total_decoded_size = UINT64_MAX;
  // Bytes already counted toward max_total_decoded_size before this load
  // (by an enclosing document that shares the total).
  uint64_t already_decoded = 0;
};

// Kept after a successful decryption.
struct EncryptionState {
  uint64_t permissions = 0;                // /P as its 64-bit two's complement bits
  std::optional<ObjectId> dictionary_id;  // the encryption dictionary, when it was indirect
};

// Where the loader found one object written directly in the file.
struct ObjectLocation {
  ObjectId id;
  uint64_t offset = 0;                      // of its `n g obj` header
  std::optional<uint64_t> stream_data_end;  // a stream's data start plus its data length
};

// One cross-reference section that loading read.
struct XrefSection {
  uint64_t offset = 0;  // of its `xref` keyword, or of the stream's `n g obj` header
  // A cross-reference stream (otherwise a table) ...
  bool stream = false;
  // ... named by the /XRefStm entry of a table's trailer (a hybrid file);
  // the table is the section listed just before it.
  bool from_xref_stm = false;
  friend bool operator==(const XrefSection&, const XrefSection&) = default;
};

class SourceDocument {
 public:
  using Entry = std::pair<ObjectId, PdfObject>;

  // Loads a document from `bytes` (which need not outlive the result: stream
  // data is copied). Errors are values; see LoadOptions for the two modes.
  static ReaderResult<SourceDocument> load(std::string_view bytes, const LoadOptions& options = {});
  // The same, sharing `bytes` instead of copying: the streams read directly
  // from the file keep the buffer alive and view their data in it.
  static ReaderResult<SourceDocument> load(std::shared_ptr<const std::string> bytes, const LoadOptions& options = {});
  // The same for bytes that `owner` keeps alive (copied as by the first form
  // when `owner` is null). A caller that itself keeps `bytes` alive for as
  // long as the document and every stream taken from it may pass a pointer
  // that owns nothing (std::shared_ptr's aliasing constructor).
  static ReaderResult<SourceDocument> load(std::string_view bytes, std::shared_ptr<const void> owner,
                                           const LoadOptions& options = {});

  // Version text after "%PDF-" in the header, e.g. "1.7" (empty when a
  // lenient load found no header).
  const std::string& version() const { return version_; }
  const PdfDictionary& trailer() const { return trailer_; }

  // The object with this id, or nullptr when the store has none (a missing
  // object, as opposed to a stored null object).
  const PdfObject* get(ObjectId id) const;
  // One dereference: the object named by a reference (nullptr when missing),
  // or `object` itself when it is not a reference.
  const PdfObject* resolve(const PdfObject& object) const;

  // The store, ordered by object number, then generation.
  const std::vector<Entry>& objects() const { return objects_; }
  auto begin() const { return objects_.begin(); }
  auto end() const { return objects_.end(); }
  size_t object_count() const { return objects_.size(); }

  // Where each stored object written directly in the file was read, ordered
  // like the store. Objects taken from object streams have no location.
  const std::vector<ObjectLocation>& locations() const { return locations_; }

  // The cross-reference sections the store was built from, newest first (as
  // startxref, /XRefStm and /Prev lead to them). Empty when the store was
  // reconstructed by scanning the bytes.
  const std::vector<XrefSection>& xref_sections() const { return xref_sections_; }
  // True when the cross-reference data failed and a lenient load rebuilt the
  // store by scanning the bytes for objects.
  bool reconstructed() const { return reconstructed_; }
  // Bytes that loading decoded from object and cross-reference streams.
  uint64_t loaded_stream_bytes() const { return loaded_stream_bytes_; }

  // Present when the file was encrypted and has been decrypted.
  const std::optional<EncryptionState>& encryption() const { return encryption_; }
  // The dictionary named by the trailer's /Encrypt entry (resolved through
  // the store); an error when there is none. After a successful decryption
  // /Encrypt is gone from the trailer, so this is an error then too.
  ReaderResult<const PdfDictionary*> encryption_dictionary() const;

  // The stream's data with its /Filter stages undone (/Filter and
  // /DecodeParms resolved through the store). Output over `cap` bytes is
  // ErrorKind::DecodeOutputLimit.
  ReaderResult<std::string> decode_stream(const PdfStream& stream, uint64_t cap = UINT64_MAX) const;

  // Used by the loader.
  struct Parts;
  explicit SourceDocument(Parts&& parts);

 private:
  std::string version_;
  PdfDictionary trailer_;
  std::vector<Entry> objects_;
  std::vector<ObjectLocation> locations_;
  std::vector<XrefSection> xref_sections_;
  bool reconstructed_ = false;
  uint64_t loaded_stream_bytes_ = 0;
  std::optional<EncryptionState> encryption_;
};

struct SourceDocument::Parts {
  std::string version;
  PdfDictionary trailer;
  std::vector<Entry> objects;  // sorted by id, unique
  std::vector<ObjectLocation> locations;
  std::vector<XrefSection> xref_sections;
  bool reconstructed = false;
  uint64_t loaded_stream_bytes = 0;
  std::optional<EncryptionState> encryption;
};

}  // namespace pdf_reader
