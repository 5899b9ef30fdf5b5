/*
 * Turns decoded content-stream bytes into operations. Operands build up in one shared vector until
 * a keyword that is not true, false or null arrives. The sink then gets that operator with the
 * index and count of its operands in the vector. After BI, a side routine reads the inline image
 * and pushes its parameter dictionary and its data string as two operands. FlatOperations records
 * the sink calls into a ContentOperations, and parse_content copies those into self-contained
 * ContentOperation values. On any error the operand vector is cut back to the end of the last
 * finished operation.
 */
#include "pdf_reader/content.hpp"

#include "pdf_reader/lexer.hpp"
#include "pdf_reader/parser.hpp"

namespace pdf_reader {
namespace {

// Always ErrorKind::Syntax, with the message ending in the offset, e.g. "inline image without EI
// at offset 12 of content".
Unexpected<Error> content_error(std::string what, size_t offset) {
  return make_error(ErrorKind::Syntax, std::move(what) + " at offset " + std::to_string(offset) + " of content");
}

// Used so that "EI" counts only as a whole token: "EIx" is rejected, while "EI Q", "EI/" or EI at
// the very end of the data are accepted.
bool ends_token(std::string_view d, size_t p) {
  return p >= d.size() || is_pdf_whitespace(static_cast<unsigned char>(d[p])) ||
         is_pdf_delimiter(static_cast<unsigned char>(d[p]));
}

// Reads an inline image after BI: parameters up to ID, then the data up to EI,
// appended to `out` as operation "BI" with its two operands. When no
// `key value ... ID` follows, the BI is a bare operator: it gets no operands
// and the lexer stands right after BI.
ReaderResult<void> read_inline_image(Lexer& lx, size_t bi_offset, std::vector<PdfObject>& operands,
                                     ContentOperationSink& sink) {
  static constexpr std::string_view kBI = "BI";
  const size_t after_bi = lx.position();
  // The caller has already trimmed `operands` to the current operation's start, so a bare BI is
  // reported with that index and zero operands, and lexing resumes right after BI.
  auto bare = [&]() -> ReaderResult<void> {
    lx.seek(after_bi);
    sink.operation(kBI, operands.size(), 0);
    return {};
  };
  std::vector<PdfDictionary::Entry> params;
  Token t;
  for (;;) {
    lx.next(t);
    if (t.type == TokenType::Keyword && t.raw == "ID") break;
    if (t.type != TokenType::Name) return bare();
    std::string key = std::move(t.text);
    lx.next(t);
    // Any keyword other than a literal value ends the parameter list without ID, so BI is treated
    // as bare. Values are parsed with references off and depth 1 because they sit inside the image
    // dictionary.
    if (t.type == TokenType::Keyword && t.raw != "true" && t.raw != "false" && t.raw != "null") return bare();
    auto value = parse_object_from(lx, t, false, 1);
    if (!value) return bare();
    params.push_back({PdfKey(std::move(key)), std::move(*value)});
  }
  std::string_view d = lx.data();
  size_t start = lx.position();
  // Exactly one white-space byte after ID is skipped, since the binary data itself may start with
  // a byte that looks like white space.
  if (start < d.size() && is_pdf_whitespace(static_cast<unsigned char>(d[start]))) ++start;
  PdfDictionary dict = PdfDictionary::from_entries(std::move(params));

  size_t data_end = std::string_view::npos, resume = 0;
  // A declared length (/L or /Length) is used when EI follows it.
  const PdfObject* len = dict.get("L");
  if (!len) len = dict.get("Length");
  // The length is used only if it is a nonnegative integer that fits in the remaining bytes. For
  // example, with start 100, data size 150 and /L 40, EI is looked for at or after offset 140.
  if (const int64_t* n = len ? len->as_integer() : nullptr; n && *n >= 0 && uint64_t(*n) <= d.size() - start) {
    Lexer after(d, start + size_t(*n));
    after.skip_whitespace();
    size_t k = after.position();
    if (d.substr(k, 2) == "EI" && ends_token(d, k + 2)) {
      data_end = start + size_t(*n);
      resume = k + 2;
    }
  }
  if (data_end == std::string_view::npos) {
    // Otherwise the first EI that stands as a token of its own.
    size_t k = start;
    for (;;) {
      k = d.find("EI", k);
      if (k == std::string_view::npos) return content_error("inline image without EI", bi_offset);
      if ((k == start || is_pdf_whitespace(static_cast<unsigned char>(d[k - 1]))) && ends_token(d, k + 2)) break;
      ++k;
    }
    resume = k + 2;
    // The white-space byte before EI separates the data from EI and is left out of the data. EI
    // directly at the start gives empty data.
    if (k > start && is_pdf_whitespace(static_cast<unsigned char>(d[k - 1]))) --k;
    data_end = k;
  }
  lx.seek(resume);
  const size_t first = operands.size();
  operands.push_back(PdfObject::dictionary(std::move(dict)));
  operands.push_back(PdfObject::string(d.substr(start, data_end - start), false));
  sink.operation(kBI, first, 2);
  return {};
}

// Keeps the operations in a ContentOperations.
class FlatOperations final : public ContentOperationSink {
 public:
  explicit FlatOperations(ContentOperations& out) : out_(out) {}
  void operation(std::string_view op, size_t first_operand, size_t operand_count) override {
    out_.operations.push_back({op, first_operand, operand_count});
  }

 private:
  ContentOperations& out_;
};

}  // namespace

ReaderResult<void> parse_content_into(std::string_view decoded, std::vector<PdfObject>& operands,
                                      ContentOperationSink& sink) {
  // Indices given to the sink refer to this vector, so it starts empty for each call.
  operands.clear();
  // Operands of the operation being read start here; operands left without
  // an operator at the end are dropped.
  size_t first = 0;
  Lexer lx(decoded);
  Token t;
  for (;;) {
    lx.next(t);
    switch (t.type) {
      case TokenType::End:
        operands.resize(first);
        return {};
      case TokenType::Keyword:
        // Literal keywords break out to parse_object_from below and become operands, not
        // operators.
        if (t.raw == "true" || t.raw == "false" || t.raw == "null") break;  // operands, below
        if (t.raw == "BI") {
          // Operands written before BI are discarded, since the inline image supplies its own two.
          operands.resize(first);
          auto image = read_inline_image(lx, t.offset, operands, sink);
          if (!image) {
            operands.resize(first);
            return image;
          }
        } else {
          // Every other keyword is reported as an operator, known or not, together with all
          // operands gathered since `first`.
          sink.operation(t.raw, first, operands.size() - first);
        }
        first = operands.size();
        continue;
      case TokenType::Error:
        operands.resize(first);
        return content_error(t.text, t.offset);
      // Closers and braces reached here have no matching opener in the operand grammar, so the
      // stream is rejected.
      case TokenType::ArrayEnd:
      case TokenType::DictEnd:
      case TokenType::BraceBegin:
      case TokenType::BraceEnd:
        operands.resize(first);
        return content_error("unexpected '" + std::string(t.raw) + "'", t.offset);
      case TokenType::Integer:
        // Numbers, most operands, need no parser.
        operands.push_back(PdfObject::integer(t.integer));
        continue;
      case TokenType::Real:
        operands.push_back(PdfObject::real(t.real, t.facts));
        continue;
      // Names, strings, and array or dictionary openers are parsed with references off, so "1 0 R"
      // stays two integers followed by the operator R.
      default:
        break;
    }
    auto obj = parse_object_from(lx, t, false, 0);
    if (!obj) {
      operands.resize(first);
      return unexpected(std::move(obj).error());
    }
    operands.push_back(std::move(*obj));
  }
}

ReaderResult<void> parse_content_into(std::string_view decoded, ContentOperations& out) {
  // The inner overload clears `out.operands` itself.
  out.operations.clear();
  FlatOperations sink(out);
  return parse_content_into(decoded, out.operands, sink);
}

// Same as parse_content_into, except that each operation owns a copy of its operator name and
// operands.
ReaderResult<std::vector<ContentOperation>> parse_content(std::string_view decoded) {
  ContentOperations flat;
  LORVEX_TRY(parsed, parse_content_into(decoded, flat));
  std::vector<ContentOperation> ops;
  ops.reserve(flat.operations.size());
  for (const ContentOperations::Operation& o : flat.operations) {
    auto operands = flat.operands_of(o);
    ops.push_back(ContentOperation{std::string(o.op), std::vector<PdfObject>(operands.begin(), operands.end())});
  }
  return ops;
}

}  // namespace pdf_reader
