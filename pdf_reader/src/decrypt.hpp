// Decryption of a loaded object store (internal to the loader).
#pragma once

#include <vector>

#include "pdf_reader/document.hpp"

namespace pdf_reader {

// Decrypts every string and stream of `objects` in place with the standard
// security handler named by the trailer's /Encrypt entry, using the empty user
// password. Left alone: the encryption dictionary itself, cross-reference
// streams, and /Type /Metadata streams when /EncryptMetadata is false.
// `objects` must be sorted by id and hold only objects written directly in
// the file (objects of object streams are decrypted with their stream).
// An error means decryption could not be set up; `objects` is then unchanged.
ReaderResult<EncryptionState> decrypt_objects(const PdfDictionary& trailer,
                                              std::vector<SourceDocument::Entry>& objects);

}  // namespace pdf_reader
