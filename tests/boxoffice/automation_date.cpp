/*
 * Turns a civil date and time into an Automation date by subtracting two day counts from 1970 and
 * adding the time as a fraction.
 */
#include "tests/boxoffice/automation_date.h"

#include <cstdint>

namespace kelvo::testing {
namespace {

// Days from 1 January 1970 of a civil date (the well-known era-based algorithm).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count with the year before, so a leap day comes last.
  y -= m <= 2;
  // Division truncates towards zero; the shift by 399 makes it round down for negative years.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

double AutomationDate(int year, int month, int day, int hour, int minute, int second) {
  const std::int64_t days =
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
      DaysFromCivil(1899, 12, 30);
  const double fraction = (hour * 3600 + minute * 60 + second) / 86400.0;
  // 29 December 1899 at 06:00 is day -1 and gives -1.25, not -0.75.
  return days < 0 ? static_cast<double>(days) - fraction : static_cast<double>(days) + fraction;
}

}  // namespace kelvo::testing
