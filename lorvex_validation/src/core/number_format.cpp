/*
 * Formats a double or float as plain decimal text with no exponent. NaN and the infinities are
 * spelled out first. Any other value goes through std::to_chars in scientific form, which gives
 * the shortest digits that read back as the value. Those digits are then stripped of sign, point
 * and trailing zeros and laid out again around a decimal point placed by the exponent.
 */
#include "core/number_format.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace lorvex {

namespace {

template <typename T>
std::string format_plain(T value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The shortest digits that read back as the value, then written out
  // without an exponent.
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (result.ec != std::errc()) return "nan";
  std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
  std::string out;
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  const size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exponent = 0;
  // std::from_chars does not accept a leading '+', so it is skipped here; a '-' is parsed as part
  // of the exponent.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // Zero comes out as "0e+00", so digits is "0"; negative zero keeps its sign and yields "-0".
  if (digits == "0") return out + "0";
  // The value is 0.d1d2d3... * 10^(exponent + 1).
  const int point = exponent + 1;  // digits before the decimal point
  // 1e-40 is "1e-40", so point is -39: "0.", then 39 zeros, then "1". 40000.0 is "4e+04", so point
  // 5 exceeds one digit and four zeros are appended. 12.5 is "1.25e+01", so the point splits "125"
  // into "12.5".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(point));
    out += '.';
    out += digits.substr(static_cast<size_t>(point));
  }
  return out;
}

}  // namespace

std::string plain_decimal(double value) { return format_plain(value); }
std::string plain_decimal(float value) { return format_plain(value); }

}  // namespace lorvex
