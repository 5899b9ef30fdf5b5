// Content-stream parsing: decoded content bytes to a list of operations.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pdf_reader/error.hpp"
#include "pdf_reader/object.hpp"

namespace pdf_reader {

// One operator with the operands that preceded it, in order.
//
// An inline image `BI <key value ...> ID <data> EI` is one operation with op
// "BI" and exactly two operands: a dictionary of the parameters as written
// (abbreviated keys and values such as /W, /F /AHx stay as they are) and a
// literal (non-hexadecimal) string holding the raw, still encoded data bytes
// between ID and EI. A BI that is not followed by `key value ... ID` (such as
// the bare BI left where a caller cut an inline image out) is an operation
// "BI" without operands.
struct ContentOperation {
  std::string op;
  std::vector<PdfObject> operands;
};

// Parses decoded content. Operands are direct objects (`1 0 R` is read as two
// integers and the operator R). Operands left without an operator at the end
// are dropped. Malformed syntax (an unbalanced ']' or '>>', an unterminated
// string, array or dictionary, an inline image with ID but without EI, nesting deeper than
// kMaxNestingDepth) is an error value.
ReaderResult<std::vector<ContentOperation>> parse_content(std::string_view decoded);

}  // namespace pdf_reader
