// Parser of PDF objects: direct objects from a token stream, and indirect
// objects (`n g obj ... endobj`, streams included) at a file offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "pdf_reader/error.hpp"
#include "pdf_reader/lexer.hpp"
#include "pdf_reader/object.hpp"

namespace pdf_reader {

// Deepest nesting of arrays and dictionaries that the parser accepts; deeper
// input is ErrorKind::LimitExceeded (never a stack overflow).
inline constexpr int kMaxNestingDepth = 512;

// Parses one direct object at the lexer's position. With `allow_references`,
// `n g R` reads as a reference (object syntax); without it (content streams)
// the integers stay integers and `R` is a keyword. Stream keywords are not
// consumed here. Errors: Syntax, or LimitExceeded for nesting.
ReaderResult<PdfObject> parse_object(Lexer& lexer, bool allow_references = true);

// Parses one direct object whose first token has already been read.
ReaderResult<PdfObject> parse_object_from(Lexer& lexer, Token& first, bool allow_references, int depth = 0);

// Offsets of every "endstream" keyword in a buffer, found by one scan on first
// use; lookups are then logarithmic, so recovering many streams whose /Length
// lies stays linear overall.
class EndstreamIndex {
 public:
  explicit EndstreamIndex(std::string_view data) : data_(data) {}
  // Offset of the first "endstream" at or after `pos`, or npos.
  size_t find_from(size_t pos);

 private:
  std::string_view data_;
  bool built_ = false;
  std::vector<size_t> positions_;
};

// An indirect object as read from the file.
struct IndirectObject {
  ObjectId id;
  PdfObject object;
  size_t end_offset = 0;  // just after `endobj` (or after the object when it is missing)
  std::optional<size_t> stream_data_end;  // a stream's data start plus its data length
};

// Value of an indirect /Length, nullopt when it cannot be found.
using LengthLookup = std::function<std::optional<int64_t>(ObjectId)>;

// Reads the header `n g obj` at `offset`; false when there is none.
bool read_object_header(std::string_view file, size_t offset, ObjectId& id, size_t& after_header);

// Reads `n g obj <integer>` at `offset` (an indirect /Length).
std::optional<int64_t> integer_object_at(std::string_view file, size_t offset);

// Parses the indirect object starting at `offset` (its header included).
// Stream data is copied, unless `input_owner` is set: it then keeps the
// buffer that `file` lies in alive, and the data is a slice of it.
// Stream data is taken by /Length (direct, or indirect through `lookup`) when
// `endstream` follows it; otherwise up to the next `endstream`.
// The object must end before `limit`; with `data_crosses_limit`, only its
// header and value must (stream data may run past it). Callers bound each
// object by the next one's offset, so hostile overlapping objects cannot make
// loading quadratic.
ReaderResult<IndirectObject> parse_indirect_object(std::string_view file, size_t offset, const LengthLookup& lookup,
                                                   EndstreamIndex& endstreams, size_t limit = std::string_view::npos,
                                                   bool data_crosses_limit = false,
                                                   const std::shared_ptr<const void>& input_owner = nullptr);

}  // namespace pdf_reader
