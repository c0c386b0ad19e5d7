#include "boxoffice/leading_number.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace kelvo {
namespace {

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Skips the white space and the sign; true for a minus.
bool SkipToDigits(std::string_view text, std::size_t& i) {
  while (i < text.size() && IsSpace(text[i])) ++i;
  const bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  return negative;
}

}  // namespace

std::int32_t LeadingInteger(std::string_view text) {
  std::size_t i = 0;
  const bool negative = SkipToDigits(text, i);
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t magnitude = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    magnitude = std::min(kLimit, magnitude * 10 + (text[i] - '0'));
  }
  const std::int64_t value = negative ? -magnitude : std::min(magnitude, kLimit - 1);
  return static_cast<std::int32_t>(value);
}

double LeadingNumber(std::string_view text) {
  std::size_t i = 0;
  const bool negative = SkipToDigits(text, i);
  const std::string_view rest = text.substr(i);
  // from_chars would also read "inf" and "nan"; a number starts with a digit or
  // with a point followed by one.
  const bool starts_number =
      !rest.empty() &&
      (IsDigit(rest[0]) || (rest[0] == '.' && rest.size() > 1 && IsDigit(rest[1])));
  if (!starts_number) return 0;
  double value = 0;
  const auto [end, error] =
      std::from_chars(rest.data(), rest.data() + rest.size(), value, std::chars_format::general);
  if (error == std::errc::result_out_of_range) return std::numeric_limits<double>::quiet_NaN();
  if (error != std::errc()) return 0;
  return negative ? -value : value;
}

}  // namespace kelvo
