/*
 * Turns a byte view into PDF tokens one at a time. next skips white space and comments, records
 * where the token starts, hands off to a reader chosen by the first byte, and finally sets raw to
 * every byte consumed. Each reader advances pos_ past what it read. Numbers go through
 * lex_regular's single-pass fast path, or else through classify_regular, and both end in
 * real_from_digits for reals. Names and strings are decoded into tok.text, and anything the
 * conversion lost or patched is recorded in tok.facts.
 */
#include "pdf_reader/lexer.hpp"

#include <cmath>
#include <limits>

namespace pdf_reader {
namespace {

void real_from_digits(uint64_t mant, int exp10, bool negative, Token& tok);

// Classifies a run of regular characters as an integer, a real or a keyword.
void classify_regular(std::string_view s, Token& tok) {
  size_t i = 0;
  bool negative = false;
  // s must not be empty, since s[0] is read unchecked; lex_regular always passes at least one
  // byte.
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    i = 1;
  }
  size_t int_digits = 0, frac_digits = 0;
  bool dot = false;
  // Only digits and at most one dot make a number; "1.2.3", "1e5" or a sign after the first byte
  // make a keyword.
  for (size_t j = i; j < s.size(); ++j) {
    char c = s[j];
    if (c >= '0' && c <= '9') {
      (dot ? frac_digits : int_digits)++;
    } else if (c == '.' && !dot) {
      dot = true;
    } else {
      tok.type = TokenType::Keyword;
      return;
    }
  }
  // A sign or dot with no digits, such as "+", "-" or ".", is a keyword too.
  if (int_digits + frac_digits == 0) {
    tok.type = TokenType::Keyword;
    return;
  }
  if (!dot) {
    // Integer; a value beyond 64 bits becomes a real of the same magnitude.
    uint64_t v = 0;
    bool overflow = false;
    // A negative value may reach 2^63, the magnitude of the int64 minimum.
    const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                    : uint64_t(std::numeric_limits<int64_t>::max());
    for (size_t j = i; j < s.size(); ++j) {
      unsigned d = unsigned(s[j] - '0');
      // This tests v * 10 + d > limit without overflowing. For "9223372036854775808", v =
      // 922337203685477580 and d = 8. Positive, the bound is 922337203685477579, so it overflows;
      // negative, it is 922337203685477580, so it fits and becomes INT64_MIN.
      if (v > (limit - d) / 10) {
        overflow = true;
        break;
      }
      v = v * 10 + d;
    }
    if (!overflow) {
      tok.type = TokenType::Integer;
      tok.integer = negative ? int64_t(0 - v) : int64_t(v);
      return;
    }
    // An overlong integer has no dot, so it falls through to the real path below.
    tok.facts |= ValueFacts(ValueFacts::kOverlongInteger);
  }
  // Real: accumulate up to 19 significant digits and scale.
  uint64_t mant = 0;
  int sig = 0;
  int exp10 = 0;
  bool after_dot = false;
  // Leading zeros add no significant digit but still lower exp10 after the dot. "0.0012" gives
  // mant 12 and exp10 -4. Past 19 digits, integer digits raise exp10 and fraction digits are
  // dropped, so "12345678901234567890" gives mant 1234567890123456789 and exp10 1. Nineteen nines
  // still fit in 64 bits.
  for (size_t j = i; j < s.size(); ++j) {
    char c = s[j];
    if (c == '.') {
      after_dot = true;
      continue;
    }
    unsigned d = unsigned(c - '0');
    if (sig < 19) {
      if (mant != 0 || d != 0) ++sig;
      mant = mant * 10 + d;
      if (after_dot) --exp10;
    } else if (!after_dot) {
      ++exp10;
    }
  }
  real_from_digits(mant, exp10, negative, tok);
}

// A real of value (-)mant x 10^exp10 into `tok`, with the facts of what the
// float lost.
void real_from_digits(uint64_t mant, int exp10, bool negative, Token& tok) {
  static constexpr double kInversePowers[] = {1.0,   1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,  1e-8,  1e-9,
                                              1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15, 1e-16, 1e-17, 1e-18, 1e-19};
  double value = static_cast<double>(mant);
  // Exponents -1 to -19 use the table; all others go through std::pow.
  if (exp10 < 0 && exp10 > -20) value *= kInversePowers[-exp10];
  else if (exp10 != 0) value *= std::pow(10.0, exp10);
  if (negative) value = -value;
  tok.type = TokenType::Real;
  // Magnitudes from here on round to infinity as floats; below, they round
  // to at most the largest float.
  constexpr double kOverflow = 0x1.ffffffp127;
  if (value >= kOverflow || value <= -kOverflow) {
    constexpr float kLargest = std::numeric_limits<float>::max();
    tok.real = value > 0 ? kLargest : -kLargest;
    tok.facts |= ValueFacts(ValueFacts::kClampedReal);
    return;
  }
  // For example, mant 1 with exp10 -50 gives 1e-50, which rounds to 0 as a float, so the flush
  // fact below is set.
  tok.real = static_cast<float>(value);
  // `mant` holds the first significant digit, so it is zero only for zero.
  if (tok.real == 0 && mant != 0) tok.facts |= ValueFacts(ValueFacts::kRealFlushedToZero);
}

}  // namespace

// At most 19 digits, so the largest result, 9999999999999999999, cannot overflow; on failure `out`
// is left unchanged.
bool parse_unsigned_decimal(std::string_view s, uint64_t& out) {
  if (s.empty() || s.size() > 19) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + unsigned(c - '0');
  }
  out = v;
  return true;
}

// A comment stops before its CR or LF, which the next turn of the loop skips as white space.
void Lexer::skip_whitespace() {
  const size_t n = data_.size();
  while (pos_ < n) {
    unsigned char c = static_cast<unsigned char>(data_[pos_]);
    if (is_pdf_whitespace(c)) {
      ++pos_;
    } else if (c == '%') {
      while (pos_ < n && data_[pos_] != '\n' && data_[pos_] != '\r') ++pos_;
    } else {
      break;
    }
  }
}

void Lexer::next(Token& tok) {
  skip_whitespace();
  // Text and facts are reset so that a reused Token keeps nothing from the previous call.
  tok.text.clear();
  tok.facts = ValueFacts();
  tok.offset = pos_;
  if (pos_ >= data_.size()) {
    tok.type = TokenType::End;
    tok.raw = {};
    return;
  }
  const size_t start = pos_;
  unsigned char c = static_cast<unsigned char>(data_[pos_]);
  switch (c) {
    case '(':
      lex_literal_string(tok);
      break;
    case '<':
      // "<<" opens a dictionary; a single '<' starts a hex string.
      if (pos_ + 1 < data_.size() && data_[pos_ + 1] == '<') {
        pos_ += 2;
        tok.type = TokenType::DictBegin;
      } else {
        lex_hex_string(tok);
      }
      break;
    case '>':
      if (pos_ + 1 < data_.size() && data_[pos_ + 1] == '>') {
        pos_ += 2;
        tok.type = TokenType::DictEnd;
      } else {
        // A stray '>' or ')' consumes its byte, so a caller that goes on reading still makes
        // progress.
        ++pos_;
        tok.type = TokenType::Error;
        tok.text = "unexpected '>'";
      }
      break;
    case '[': ++pos_; tok.type = TokenType::ArrayBegin; break;
    case ']': ++pos_; tok.type = TokenType::ArrayEnd; break;
    case '{': ++pos_; tok.type = TokenType::BraceBegin; break;
    case '}': ++pos_; tok.type = TokenType::BraceEnd; break;
    case ')':
      ++pos_;
      tok.type = TokenType::Error;
      tok.text = "unexpected ')'";
      break;
    case '/':
      lex_name(tok);
      break;
    default:
      lex_regular(tok);
      break;
  }
  // raw covers every consumed byte, delimiters included, as a view into data_.
  tok.raw = data_.substr(start, pos_ - start);
}

void Lexer::lex_regular(Token& tok) {
  const size_t start = pos_;
  const size_t n = data_.size();
  const char* d = data_.data();
  // Numbers of up to 18 digits, nearly every number a file holds, are read
  // in the same pass that finds the token's end; the rest is classified
  // afterwards.
  size_t p = start;
  bool negative = false;
  if (d[p] == '+' || d[p] == '-') {
    negative = d[p] == '-';
    ++p;
  }
  uint64_t mant = 0;
  int digits = 0, fraction = 0;
  bool dot = false;
  for (; p < n; ++p) {
    // The unsigned subtraction wraps for bytes below '0', so one comparison checks both bounds.
    const unsigned digit = static_cast<unsigned char>(d[p]) - unsigned('0');
    if (digit < 10) {
      mant = mant * 10 + digit;
      ++digits;
      fraction += dot;
    } else if (d[p] == '.' && !dot) {
      dot = true;
    } else {
      break;
    }
  }
  size_t end = p;
  while (end < n && is_pdf_regular(static_cast<unsigned char>(d[end]))) ++end;
  pos_ = end;
  // The fast path needs the numeric scan to have reached the token's end and at most 18 digits, so
  // mant cannot have wrapped and negating it is in range. "12.5" gives mant 125 with exponent -1;
  // "12a" or "-" go to classify_regular.
  if (end == p && digits > 0 && digits <= 18) {
    if (!dot) {
      tok.type = TokenType::Integer;
      tok.integer = negative ? -static_cast<int64_t>(mant) : static_cast<int64_t>(mant);
    } else {
      tok.type = TokenType::Real;
      real_from_digits(mant, -fraction, negative, tok);
    }
    return;
  }
  classify_regular(data_.substr(start, end - start), tok);
}

void Lexer::lex_name(Token& tok) {
  ++pos_;  // '/'
  const size_t n = data_.size();
  tok.type = TokenType::Name;
  // Most names have no #xx escape: their bytes are copied at once.
  size_t end = pos_;
  while (end < n && is_pdf_regular(static_cast<unsigned char>(data_[end])) && data_[end] != '#') ++end;
  tok.text.assign(data_.data() + pos_, end - pos_);
  pos_ = end;
  while (pos_ < n) {
    unsigned char c = static_cast<unsigned char>(data_[pos_]);
    if (!is_pdf_regular(c)) break;
    // '#' is decoded only with two hex digits after it. Otherwise it is kept as is, so "/A#zz"
    // reads as "A#zz".
    if (c == '#' && pos_ + 2 < n) {
      int hi = hex_value(static_cast<unsigned char>(data_[pos_ + 1]));
      int lo = hex_value(static_cast<unsigned char>(data_[pos_ + 2]));
      if (hi >= 0 && lo >= 0) {
        tok.text.push_back(static_cast<char>(hi * 16 + lo));
        pos_ += 3;
        continue;
      }
    }
    tok.text.push_back(static_cast<char>(c));
    ++pos_;
  }
}

void Lexer::lex_literal_string(Token& tok) {
  ++pos_;  // '('
  const size_t n = data_.size();
  // depth counts unescaped parentheses; balanced inner pairs stay in the text.
  size_t depth = 1;
  std::string& out = tok.text;
  while (pos_ < n) {
    char c = data_[pos_++];
    switch (c) {
      case '(':
        ++depth;
        out.push_back(c);
        break;
      case ')':
        if (--depth == 0) {
          tok.type = TokenType::LiteralString;
          return;
        }
        out.push_back(c);
        break;
      // A lone LF falls to the default case and is kept unchanged.
      case '\r':
        // An unescaped end of line (CR, LF or CR LF) reads as LF.
        if (pos_ < n && data_[pos_] == '\n') ++pos_;
        out.push_back('\n');
        break;
      case '\\': {
        // A backslash at the very end adds nothing, and the loop then ends in the error below.
        if (pos_ >= n) break;
        char e = data_[pos_++];
        switch (e) {
          case 'n': out.push_back('\n'); break;
          case 'r': out.push_back('\r'); break;
          case 't': out.push_back('\t'); break;
          case 'b': out.push_back('\b'); break;
          case 'f': out.push_back('\f'); break;
          // A backslash before an end of line joins the lines and adds no byte.
          case '\r':
            if (pos_ < n && data_[pos_] == '\n') ++pos_;
            break;
          case '\n':
            break;
          default:
            if (e >= '0' && e <= '7') {
              unsigned v = unsigned(e - '0');
              // There are at most three octal digits in all, and the result is cut to a byte, so
              // "\777" (511) yields 0xFF.
              for (int k = 0; k < 2 && pos_ < n && data_[pos_] >= '0' && data_[pos_] <= '7'; ++k)
                v = v * 8 + unsigned(data_[pos_++] - '0');
              out.push_back(static_cast<char>(v & 0xFF));
            } else {
              // \( \) \\ and unknown escapes: the character itself.
              out.push_back(e);
            }
        }
        break;
      }
      default:
        out.push_back(c);
    }
  }
  // The decoded bytes are replaced by the message, and pos_ is left at the end of the data.
  tok.type = TokenType::Error;
  tok.text = "unterminated literal string";
}

void Lexer::lex_hex_string(Token& tok) {
  ++pos_;  // '<'
  const size_t n = data_.size();
  // pending holds the high digit of a byte still waiting for its low digit, or -1 when there is
  // none.
  int pending = -1;
  std::string& out = tok.text;
  while (pos_ < n) {
    unsigned char c = static_cast<unsigned char>(data_[pos_++]);
    if (c == '>') {
      if (pending >= 0) {
        // An odd digit count pads with zero, so "<ABC>" reads as 0xAB 0xC0.
        out.push_back(static_cast<char>(pending << 4));
        tok.facts |= ValueFacts(ValueFacts::kOddHexDigits);
      }
      tok.type = TokenType::HexString;
      return;
    }
    if (is_pdf_whitespace(c)) continue;
    int v = hex_value(c);
    // A byte that is not a hex digit counts as 0, so "<AG>" reads as 0xA0, and the fact is
    // recorded.
    if (v < 0) {
      v = 0;
      tok.facts |= ValueFacts(ValueFacts::kNonHexDigit);
    }
    if (pending < 0) {
      pending = v;
    } else {
      out.push_back(static_cast<char>(pending * 16 + v));
      pending = -1;
    }
  }
  tok.type = TokenType::Error;
  tok.text = "unterminated hexadecimal string";
}

}  // namespace pdf_reader
