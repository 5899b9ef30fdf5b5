// Tokenizer for PDF object syntax and content streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pdf_reader/value_facts.hpp"

namespace pdf_reader {

// Byte classes of the PDF syntax, one table lookup each: the lexer asks
// them of every byte it reads.
namespace detail {
inline constexpr uint8_t kWhitespaceClass = 1;
inline constexpr uint8_t kDelimiterClass = 2;
struct ByteClassTable {
  uint8_t classes[256] = {};
  constexpr ByteClassTable() {
    for (unsigned char c : {'\0', '\t', '\n', '\f', '\r', ' '}) classes[c] = kWhitespaceClass;
    for (unsigned char c : {'(', ')', '<', '>', '[', ']', '{', '}', '/', '%'}) classes[c] = kDelimiterClass;
  }
};
inline constexpr ByteClassTable kByteClasses;
}  // namespace detail
inline constexpr bool is_pdf_whitespace(unsigned char c) {
  return detail::kByteClasses.classes[c] == detail::kWhitespaceClass;
}
inline constexpr bool is_pdf_delimiter(unsigned char c) {
  return detail::kByteClasses.classes[c] == detail::kDelimiterClass;
}
inline constexpr bool is_pdf_regular(unsigned char c) { return detail::kByteClasses.classes[c] == 0; }
// The value of a hexadecimal digit, or -1.
inline constexpr int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

enum class TokenType : uint8_t {
  End,            // no more input
  Integer,        // `integer`
  Real,           // `real`; an integer beyond 64 bits reads as a real too
  Name,           // `text` holds the name bytes, #xx resolved
  LiteralString,  // `text` holds the string bytes, escapes resolved
  HexString,      // `text` holds the string bytes; an odd last digit is completed
                  // with 0, a byte that is not a digit or white space counts as 0
  ArrayBegin,     // [
  ArrayEnd,       // ]
  DictBegin,      // <<
  DictEnd,        // >>
  BraceBegin,     // {
  BraceEnd,       // }
  Keyword,        // any other run of regular characters; see `raw`
  Error,          // malformed token; `text` holds the reason
};

struct Token {
  TokenType type = TokenType::End;
  int64_t integer = 0;
  float real = 0;
  ValueFacts facts;      // what the value of a Real or HexString lost (see ValueFacts)
  std::string text;      // decoded bytes of names and strings, or an error text
  std::string_view raw;  // the token's bytes in the input
  size_t offset = 0;     // offset of the token's first byte in the input
};

// Reads tokens from a byte range. Never reads outside it; every token is at
// least one byte long, so a loop over next() always ends.
class Lexer {
 public:
  explicit Lexer(std::string_view data, size_t pos = 0) : data_(data), pos_(pos > data.size() ? data.size() : pos) {}

  // Reads the next token into `tok` (reusing its buffers).
  void next(Token& tok);
  Token next() {
    Token t;
    next(t);
    return t;
  }

  // Skips white space and comments.
  void skip_whitespace();

  size_t position() const { return pos_; }
  void seek(size_t pos) { pos_ = pos > data_.size() ? data_.size() : pos; }
  std::string_view data() const { return data_; }
  bool at_end() const { return pos_ >= data_.size(); }

 private:
  void lex_literal_string(Token& tok);
  void lex_hex_string(Token& tok);
  void lex_name(Token& tok);
  void lex_regular(Token& tok);

  std::string_view data_;
  size_t pos_ = 0;
};

// Parses an unsigned decimal integer of at most 19 digits from `s`; false when
// `s` is empty, too long or holds a non-digit.
bool parse_unsigned_decimal(std::string_view s, uint64_t& out);

}  // namespace pdf_reader
