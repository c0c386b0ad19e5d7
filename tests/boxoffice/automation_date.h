// Automation dates computed independently of DateValue, for the tests.
#pragma once

namespace kelvo::testing {

// Whole days since 30 December 1899 plus the seconds of the day / 86400.0 (counted
// forwards also before that day).
double AutomationDate(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

}  // namespace kelvo::testing
