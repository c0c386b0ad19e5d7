// The numbers at the start of a text, read as the C run time's atoi and atof read
// them, whatever the process locale: leading white space (blanks, tabs, line
// breaks) skipped, an optional sign, then digits up to the first other character.
#pragma once

#include <cstdint>
#include <string_view>

namespace kelvo {

// 0 when there are no digits; beyond the 32-bit range, the nearest bound.
std::int32_t LeadingInteger(std::string_view text);

// Digits with "." as the decimal point and an optional exponent; 0 when there is no
// number. No hexadecimal, infinity or NaN is read. A number beyond the range of a
// double gives NaN, which equals nothing.
double LeadingNumber(std::string_view text);

}  // namespace kelvo
