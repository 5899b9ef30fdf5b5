// Content-stream parsing: decoded content bytes to a list of operations.
#pragma once

#include <span>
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

// The same operations in a flat form, for callers that walk large content:
// every operand in one vector, each operation a range of it. Parsing
// allocates for name, string, array and dictionary operands only, never per
// operation. An operator views the parsed bytes (or a static "BI"), so the
// bytes must outlive the views. On an error `out` holds the operations
// before it.
struct ContentOperations {
  struct Operation {
    std::string_view op;
    size_t first_operand = 0;
    size_t operand_count = 0;
  };
  std::vector<Operation> operations;
  std::vector<PdfObject> operands;
  std::span<const PdfObject> operands_of(const Operation& o) const {
    return {operands.data() + o.first_operand, o.operand_count};
  }
};
ReaderResult<void> parse_content_into(std::string_view decoded, ContentOperations& out);

// Receives each operation as it is read: its operator (viewing the parsed
// bytes, or a static "BI") and the range of its operands, which end the
// operand list. The sink may drop operands it has no use for by shrinking
// the list, never below `first_operand`; the next operation's operands
// follow whatever it kept.
class ContentOperationSink {
 public:
  virtual void operation(std::string_view op, size_t first_operand, size_t operand_count) = 0;

 protected:
  ~ContentOperationSink() = default;
};

// The same again, for callers that keep operations in a form of their own:
// only the operands are stored, in `operands`; each operation goes to `sink`.
// On an error `operands` holds the operands of the operations passed so far.
ReaderResult<void> parse_content_into(std::string_view decoded, std::vector<PdfObject>& operands,
                                      ContentOperationSink& sink);

}  // namespace pdf_reader
