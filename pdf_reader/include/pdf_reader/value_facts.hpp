// Facts about how the file wrote a value that its loaded form does not show:
// the reader stores reals as 32-bit floats and reads a malformed hexadecimal
// string leniently, so a checker that needs the written form asks these.
#pragma once

#include <cstdint>

namespace pdf_reader {

class ValueFacts {
 public:
  // A real too large for a float, one that would round to infinity (or an
  // integer that overflowed to such a real): stored as the largest float of
  // its sign.
  static constexpr uint8_t kClampedReal = 1u << 0;
  // A nonzero real too close to zero for a float: stored as 0.
  static constexpr uint8_t kRealFlushedToZero = 1u << 1;
  // An integer literal beyond the 64-bit range: stored as a real of the same
  // magnitude (and then clamped like any real).
  static constexpr uint8_t kOverlongInteger = 1u << 2;
  // A hexadecimal string with an odd number of digits; the last digit is
  // completed with 0.
  static constexpr uint8_t kOddHexDigits = 1u << 3;
  // A hexadecimal string holding a byte that is neither a hexadecimal digit
  // nor white space; the byte counts as the digit 0.
  static constexpr uint8_t kNonHexDigit = 1u << 4;
  static constexpr uint8_t kAll = 0x1F;

  constexpr ValueFacts() = default;
  constexpr explicit ValueFacts(uint8_t bits) : bits_(static_cast<uint8_t>(bits & kAll)) {}

  constexpr uint8_t bits() const { return bits_; }
  constexpr bool any() const { return bits_ != 0; }
  constexpr bool has(uint8_t fact) const { return (bits_ & fact) != 0; }
  constexpr bool clamped_real() const { return has(kClampedReal); }
  constexpr bool real_flushed_to_zero() const { return has(kRealFlushedToZero); }
  constexpr bool overlong_integer() const { return has(kOverlongInteger); }
  constexpr bool odd_hex_digits() const { return has(kOddHexDigits); }
  constexpr bool non_hex_digit() const { return has(kNonHexDigit); }

  constexpr ValueFacts& operator|=(ValueFacts o) {
    bits_ |= o.bits_;
    return *this;
  }
  friend constexpr ValueFacts operator|(ValueFacts a, ValueFacts b) { return a |= b; }
  friend constexpr bool operator==(ValueFacts, ValueFacts) = default;

 private:
  uint8_t bits_ = 0;
};

}  // namespace pdf_reader
