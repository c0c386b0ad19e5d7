/*
 * Checks the two readers that take a number from the start of a text, ignore what follows it and
 * give 0 when none is there.
 */
#include "boxoffice/leading_number.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelvo {
namespace {

// Values beyond 32 bits stop at the nearest limit, and a second sign or a space after the sign
// gives 0.
TEST(LeadingNumber, ReadsTheIntegerAtTheStartAsAtoiDoes) {
  const struct {
    const char* text;
    std::int32_t value;
  } cases[] = {
      {"2", 2},
      {"2;1", 2},
      {" \t\r\n 12x", 12},
      {"+7", 7},
      {"-3", -3},
      {"", 0},
      {";2", 0},
      {"x2", 0},
      {"+-2", 0},
      {"- 2", 0},
      {"2147483647", 2147483647},
      {"99999999999", 2147483647},
      {"-99999999999", -2147483647 - 1},
  };
  for (const auto& c : cases) EXPECT_EQ(LeadingInteger(c.text), c.value) << '"' << c.text << '"';
}

// Only decimal notation counts: "0x1A" stops at the x and gives 0.
TEST(LeadingNumber, ReadsTheDecimalNumberAtTheStartAsAtofDoesInTheCLocale) {
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"18.5", 18.5}, {"25;18", 25.0}, {" 12.30;9", 12.3}, {"-2.5", -2.5}, {"+.5", 0.5},
      {"1e2", 100.0}, {"3.", 3.0},     {"18,5", 18.0},     {"", 0.0},      {";18", 0.0},
      {".", 0.0},     {"inf", 0.0},    {"nan", 0.0},       {"0x1A", 0.0},
  };
  for (const auto& c : cases) EXPECT_EQ(LeadingNumber(c.text), c.value) << '"' << c.text << '"';
  // An overflow gives NaN, which compares unequal even to itself.
  EXPECT_TRUE(std::isnan(LeadingNumber("1e999")));  // equals no price
}

}  // namespace
}  // namespace kelvo
