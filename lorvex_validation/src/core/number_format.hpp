// Numbers in messages: plain decimal, never an exponent, with the fewest
// digits that read back as the same value.
#pragma once

#include <string>

namespace lorvex {

// 1e-40 gives "0.0000000000000000000000000000000000000001"; 40000.0 gives
// "40000"; infinities and NaN give "inf", "-inf" and "nan".
std::string plain_decimal(double value);
// The same with the digits a 32-bit float needs (0.1f gives "0.1").
std::string plain_decimal(float value);

}  // namespace lorvex
