#pragma once

#include <string>

#include "pdf_reader/result.hpp"

namespace pdf_reader {

// Kinds of reader failure that callers tell apart. Everything else is
// `Syntax` or `Decode` with a readable message.
enum class ErrorKind {
  Syntax,                 // malformed file structure or object syntax
  InvalidIndirectObject,  // an object is not where the cross-reference data says
  DecodeOutputLimit,      // decoded output would exceed the caller's cap
  Decode,                 // a corrupt or undecodable stream
  UnsupportedFilter,      // a filter the reader does not decode (DCT, JPX, CCITT, JBIG2)
  Encryption,             // the security handler could not be set up
  LimitExceeded,          // a structural bound of the reader was hit (nesting, counts)
  ObjectCountLimit,       // loading stored more objects than LoadOptions::max_object_count
  TotalDecodedLimit,      // object and cross-reference streams decoded past max_total_decoded_size
};

struct Error {
  ErrorKind kind = ErrorKind::Syntax;
  std::string message;

  // Human-readable text of the error.
  const std::string& text() const { return message; }
};

inline Unexpected<Error> make_error(ErrorKind kind, std::string message) {
  return Unexpected<Error>{Error{kind, std::move(message)}};
}

template <typename T>
using ReaderResult = Result<T, Error>;

}  // namespace pdf_reader
