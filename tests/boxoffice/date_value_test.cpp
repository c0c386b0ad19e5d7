/*
 * Checks how calendar fields, variants, typed text and the clock become a date number with a
 * status, and how two such dates compare. The number counts days from 30 December 1899, with the
 * time of day in the fraction. Expected values are literals or come from AutomationDate, and they
 * are compared exactly. The tests that read text in the user's date order first set LC_ALL,
 * because that order comes from the environment.
 */
#include "boxoffice/date_value.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "tests/boxoffice/automation_date.h"

namespace kelvo {
namespace {

using testing::AutomationDate;
using Status = DateValue::Status;

struct FieldsCase {
  int year, month, day, hour, minute, second;
  std::optional<double> value;  // nullopt: invalid
};

// The fraction counts away from zero even for negative days: 29 December 1899 is day -1 and 06:00
// is 0.25, giving -(1 + 0.25) = -1.25. Years run from 100 to 9999 after the year is cut to 16
// bits, so 2030 + 65536 = 67566 comes back as 2030 and is valid. Days must exist in their month:
// 29 February is accepted in 2028 and refused in 2029.
TEST(DateValue, FromFieldsIsValidOnlyForRealDatesAndTimes) {
  const FieldsCase cases[] = {
      {1899, 12, 30, 0, 0, 0, 0.0},
      {1899, 12, 29, 6, 0, 0, -1.25},  // days backwards, time forwards
      {1900, 1, 1, 12, 0, 0, 2.5},
      {2030, 3, 20, 21, 0, 0, AutomationDate(2030, 3, 20, 21, 0, 0)},
      {2028, 2, 29, 0, 0, 0, AutomationDate(2028, 2, 29)},
      {100, 1, 1, 0, 0, 0, -657434.0},
      {9999, 12, 31, 23, 59, 59, AutomationDate(9999, 12, 31, 23, 59, 59)},
      {2030, 2, 31, 20, 0, 0, std::nullopt},
      {2030, 4, 31, 20, 0, 0, std::nullopt},
      {2029, 2, 29, 20, 0, 0, std::nullopt},
      {2030, 13, 1, 20, 0, 0, std::nullopt},
      {2030, 0, 1, 20, 0, 0, std::nullopt},
      {2030, 3, 0, 20, 0, 0, std::nullopt},
      {2030, 3, 20, 24, 0, 0, std::nullopt},
      {2030, 3, 20, 20, 60, 0, std::nullopt},
      {2030, 3, 20, 20, 0, 60, std::nullopt},
      {0, 3, 20, 20, 0, 0, std::nullopt},
      {30, 3, 20, 20, 0, 0, std::nullopt},  // would come back as 1930
      {99, 1, 1, 0, 0, 0, std::nullopt},
      {10000, 1, 1, 0, 0, 0, std::nullopt},
      {2030, 3, 20, -1, 0, 0, std::nullopt},  // 65535 as a 16-bit field
      {2030 + 65536, 3, 20, 21, 0, 0, AutomationDate(2030, 3, 20, 21, 0, 0)},  // 16 bits kept
  };
  for (const auto& c : cases) {
    const DateValue date =
        DateValue::FromFields(c.year, c.month, c.day, c.hour, c.minute, c.second);
    // Every case runs through the same two branches, so the trace is what tells which row failed.
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" +
                 std::to_string(c.day) + " " + std::to_string(c.hour) + ":" +
                 std::to_string(c.minute) + ":" + std::to_string(c.second));
    if (c.value) {
      EXPECT_EQ(date.status, Status::kValid);
      EXPECT_EQ(date.value, *c.value);  // exactly: every writer writes the same double
    } else {
      EXPECT_EQ(date.status, Status::kInvalid);
    }
  }
}

// Comparing the raw numbers would put -1.5 before -1.25, although 12:00 comes after 06:00 on that
// day. On the continuous scale the fraction is added to the whole day: -1.25 becomes -1 + 0.25 =
// -0.75 and -1.5 becomes -0.5, which restores the order.
TEST(DateValue, IsBeforeUsesTheContinuousScaleAndNeedsTwoValidDates) {
  const DateValue valid_a{-1.25, Status::kValid};  // 29 Dec 1899 06:00
  const DateValue valid_b{-1.5, Status::kValid};   // 29 Dec 1899 12:00
  EXPECT_TRUE(IsBefore(valid_a, valid_b));
  EXPECT_FALSE(IsBefore(valid_b, valid_a));
  // On the continuous scale -1.0 stays -1.0 and -2.75 becomes -2 + 0.75 = -1.25, so both fall
  // before -0.75.
  EXPECT_TRUE(IsBefore({-1.0, Status::kValid}, valid_a));   // midnight before 06:00
  EXPECT_TRUE(IsBefore({-2.75, Status::kValid}, valid_a));  // the day before, late
  EXPECT_TRUE(IsBefore(valid_b, {0.0, Status::kValid}));
  EXPECT_TRUE(IsBefore({10.25, Status::kValid}, {10.5, Status::kValid}));
  EXPECT_FALSE(IsBefore({10.5, Status::kValid}, {10.5, Status::kValid}));

  const auto now = DateValue::FromFields(2030, 3, 15, 12, 0, 0);
  EXPECT_TRUE(IsBefore(DateValue::FromFields(2030, 3, 15, 11, 59, 59), now));
  EXPECT_FALSE(IsBefore(DateValue::FromFields(2030, 3, 15, 12, 0, 0), now));
  // The numbers alone would make these three true, since 1.0 lies long before 2030 and 1e9 long
  // after it. Only the status makes them false.
  EXPECT_FALSE(IsBefore({1.0, Status::kInvalid}, now));
  EXPECT_FALSE(IsBefore(now, {1e9, Status::kInvalid}));
  EXPECT_FALSE(IsBefore({1.0, Status::kNull}, now));
}

TEST(DateValue, EqualsNeedsTheSameStatusAndExactlyTheSameValue) {
  const auto nine_pm = DateValue::FromFields(2030, 3, 20, 21, 0, 0);
  EXPECT_TRUE(Equals(nine_pm, DateValue{AutomationDate(2030, 3, 20, 21), Status::kValid}));
  EXPECT_FALSE(Equals(nine_pm, DateValue::FromFields(2030, 3, 20, 21, 0, 1)));
  // Two invalid dates differ even with the same number, while two null dates are equal whatever
  // numbers they carry.
  EXPECT_FALSE(Equals({5.0, Status::kInvalid}, {5.0, Status::kInvalid}));
  EXPECT_TRUE(Equals({1.0, Status::kNull}, {2.0, Status::kNull}));
  EXPECT_FALSE(Equals({5.0, Status::kValid}, {5.0, Status::kNull}));
  // A null variant becomes an invalid date, not a null one, and so equals no valid date.
  EXPECT_FALSE(Equals(DateValue::FromVariant(FieldValue::Null()),
                      DateValue::FromFields(2030, 3, 20, 21, 0, 0)));
}

// Only the Date kind skips the range check: -1e9 passes as a date, while a double must lie between
// 1 January 100 (-657434) and the end of 31 December 9999 (day 2958465). Currency counts
// ten-thousandths, so 25000 is 2.5. The text row needs the day-first order of the French locale,
// because month-first would take 20 as the month.
TEST(DateValue, FromVariantTakesDatesNumbersAndTextAndRefusesNull) {
  const double nine_pm = AutomationDate(2030, 3, 20, 21);
  struct Case {
    FieldValue field;
    Status status;
    double value;
  } const cases[] = {
      {FieldValue::Date(nine_pm), Status::kValid, nine_pm},
      {FieldValue::Date(-1e9), Status::kValid, -1e9},  // a date is taken unchanged
      {FieldValue::Double(nine_pm), Status::kValid, nine_pm},
      {FieldValue::Double(2958466.5), Status::kInvalid, 0},  // after 31 December 9999
      {FieldValue::Double(-657435.0), Status::kInvalid, 0},  // before 1 January 100
      {FieldValue::Double(std::nan("")), Status::kInvalid, 0},
      {FieldValue::Int32(2), Status::kValid, 2.0},
      {FieldValue::Currency(25000), Status::kValid, 2.5},
      {FieldValue::Text("20/03/2030 21:00"), Status::kValid, nine_pm},
      {FieldValue::Text("demain"), Status::kInvalid, 0},
      {FieldValue::Null(), Status::kInvalid, 0},
  };
  ::setenv("LC_ALL", "fr_FR.UTF-8", 1);
  for (const auto& c : cases) {
    const DateValue date = DateValue::FromVariant(c.field);
    EXPECT_EQ(date.status, c.status) << c.field.real << " " << c.field.text;
    // The number of a refused value is not checked; the 0 in those rows only fills the field.
    if (c.status == Status::kValid) {
      EXPECT_EQ(date.value, c.value);
    }
  }
  // The way back keeps the number and drops the status, so even an invalid date turns into a date
  // variant.
  EXPECT_EQ(ToVariant({42.5, Status::kInvalid}), FieldValue::Date(42.5));
}

// Text without the shape of a date fails with 0.0, and text with the shape but no such date or
// time fails with -1.0. Both numbers are also real dates (30 and 29 December 1899), so the status
// has to be read before the value. Two-digit years fall in two centuries: 29 gives 2029 and 45
// gives 1945.
TEST(DateValue, ParseLocalFollowsTheDateOrderAndTellsTheTwoFailures) {
  struct Case {
    const char* text;
    DateOrder order;
    std::optional<double> value;  // valid with that value, else the failure value below
    double failure = 0;
  } const cases[] = {
      {"12/03/2030 14:25", DateOrder::kDayMonthYear, AutomationDate(2030, 3, 12, 14, 25)},
      {"12/03/2030  14:25", DateOrder::kDayMonthYear, AutomationDate(2030, 3, 12, 14, 25)},
      {" 12/03/2030 14:25:09 ", DateOrder::kDayMonthYear, AutomationDate(2030, 3, 12, 14, 25, 9)},
      {"12/03/2030", DateOrder::kDayMonthYear, AutomationDate(2030, 3, 12)},
      {"12/03/2030 ", DateOrder::kDayMonthYear, AutomationDate(2030, 3, 12)},
      {"12-03-2030 9:05", DateOrder::kDayMonthYear, AutomationDate(2030, 3, 12, 9, 5)},
      {"12.03.29", DateOrder::kDayMonthYear, AutomationDate(2029, 3, 12)},
      {"12/03/45", DateOrder::kDayMonthYear, AutomationDate(1945, 3, 12)},
      {"12/03/2030 14:25", DateOrder::kMonthDayYear, AutomationDate(2030, 12, 3, 14, 25)},
      {"2030-03-12 14:25", DateOrder::kYearMonthDay, AutomationDate(2030, 3, 12, 14, 25)},
      {"30/12/1899 06:00", DateOrder::kDayMonthYear, 0.25},
      {"", DateOrder::kDayMonthYear, std::nullopt, 0.0},
      {" ", DateOrder::kDayMonthYear, std::nullopt, 0.0},
      {"demain", DateOrder::kDayMonthYear, std::nullopt, 0.0},
      {"12/03", DateOrder::kDayMonthYear, std::nullopt, 0.0},
      {"12/03/2030 14", DateOrder::kDayMonthYear, std::nullopt, 0.0},
      {"12/03/2030 14:25 h", DateOrder::kDayMonthYear, std::nullopt, 0.0},
      {"14:25", DateOrder::kDayMonthYear, std::nullopt, 0.0},
      {"31/02/2030 10:00", DateOrder::kDayMonthYear, std::nullopt, -1.0},
      {"12/13/2030", DateOrder::kDayMonthYear, std::nullopt, -1.0},
      {"12/03/2030 24:00", DateOrder::kDayMonthYear, std::nullopt, -1.0},
      {"12/03/99999", DateOrder::kDayMonthYear, std::nullopt, -1.0},
  };
  for (const auto& c : cases) {
    // The order is passed in, so these results do not depend on LC_ALL: 12/03 is 12 March
    // day-first and 3 December month-first.
    const DateValue date = DateValue::ParseLocal(c.text, c.order);
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    if (c.value) {
      EXPECT_EQ(date.status, Status::kValid);
      EXPECT_EQ(date.value, *c.value);
    } else {
      EXPECT_EQ(date.status, Status::kInvalid);
      EXPECT_EQ(date.value, c.failure);
    }
  }
}

// The order has to be worked out on each call, because LC_ALL changes several times within this
// one process.
TEST(DateValue, UserDateOrderComesFromTheEnvironmentsTimeLocale) {
  const char* saved = std::getenv("LC_ALL");
  // The text is copied before the first setenv, which may invalidate the pointer from getenv.
  // After that, the pointer only tells whether the variable was set.
  const std::string restore = saved ? saved : "";
  ::setenv("LC_ALL", "fr_FR.UTF-8", 1);
  EXPECT_EQ(UserDateOrder(), DateOrder::kDayMonthYear);
  EXPECT_EQ(DateValue::ParseLocal("12/03/2030").value, AutomationDate(2030, 3, 12));
  for (const char* month_first : {"C", "C.UTF-8", "en_US.UTF-8"}) {
    ::setenv("LC_ALL", month_first, 1);
    EXPECT_EQ(UserDateOrder(), DateOrder::kMonthDayYear) << month_first;
    EXPECT_EQ(DateValue::ParseLocal("12/03/2030").value, AutomationDate(2030, 12, 3));
  }
  ::setenv("LC_ALL", "xx_NOWHERE.UTF-8", 1);  // not installed: the C locale's order
  EXPECT_EQ(UserDateOrder(), DateOrder::kMonthDayYear);
  // A variable that was not set is removed again, since an empty one is not the same as none.
  if (saved) {
    ::setenv("LC_ALL", restore.c_str(), 1);
  } else {
    ::unsetenv("LC_ALL");
  }
}

TEST(DateValue, CurrentLocalIsTheClocksTimeInWholeSeconds) {
  std::tm now{};
  // tm_year counts from 1900 and tm_mon from 0, so month 2 is March.
  now.tm_year = 2030 - 1900;
  now.tm_mon = 2;
  now.tm_mday = 15;
  now.tm_hour = 12;
  const DateValue date = DateValue::CurrentLocal([now] { return std::optional<std::tm>(now); });
  EXPECT_TRUE(date.IsValid());
  EXPECT_EQ(date.value, AutomationDate(2030, 3, 15, 12));
  // A clock that gives no time yields a date that is not valid.
  EXPECT_FALSE(DateValue::CurrentLocal([] { return std::optional<std::tm>(); }).IsValid());
  EXPECT_TRUE(DateValue::CurrentLocal().IsValid());  // the machine's own clock
}

}  // namespace
}  // namespace kelvo
