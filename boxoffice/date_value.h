// Dates of the box-office database: OLE Automation dates, a double counting days
// from 30 December 1899 00:00 whose fraction is the time of day. Before that day
// the whole part counts days backwards while the fraction still counts the time
// forwards: -1.25 is 29 December 1899 06:00.
#pragma once

#include <string_view>

#include "base/clocks.h"
#include "boxoffice/field_value.h"

namespace kelvo {

// The order of day, month and year in a written date.
enum class DateOrder { kDayMonthYear, kMonthDayYear, kYearMonthDay };

// The date order of the user's locale: LC_TIME of the environment (LC_ALL, LC_TIME,
// LANG), read at each call. The C locale's month/day/year when that locale cannot
// be loaded.
DateOrder UserDateOrder();

struct DateValue {
  enum class Status { kValid, kInvalid, kNull };

  double value = 0;
  Status status = Status::kValid;

  bool IsValid() const { return status == Status::kValid; }

  // Each field is taken as an unsigned 16-bit number. Valid only when the fields
  // denote a real date and time that converts back to the same six fields: year
  // 100 to 9999 (a one- or two-digit year would come back as 19xx or 20xx), a day
  // that the month has, hour below 24, minute and second below 60. The value is the
  // whole days plus the seconds of the day / 86400.0, so that every writer of a
  // given date and time writes the same double.
  static DateValue FromFields(int year, int month, int day, int hour, int minute, int second);

  // The local time in whole seconds; invalid when it cannot be obtained or converted.
  static DateValue CurrentLocal(const LocalClock& clock = SystemLocalTime);

  // A date is taken unchanged. A number (whole, double, currency) is a date when it
  // lies within 1 January 100 .. 31 December 9999; a text is read as ParseLocal
  // reads it. Anything else (a null value) is invalid.
  static DateValue FromVariant(const FieldValue& field);

  // A date in the locale's order with "/", "-" or "." between its three numbers,
  // alone or followed by a time h:mm or h:mm:ss; blanks around and between the two.
  // A one- or two-digit year is 2000-2029 below 30, 1930-1999 from 30 on.
  // Failure: invalid, with the value 0 for a text that is not shaped like a date,
  // and -1.0 for a date-shaped text whose numbers denote no real date or time
  // (31/02/2030, month 13, 24:00).
  static DateValue ParseLocal(std::string_view text);
  static DateValue ParseLocal(std::string_view text, DateOrder order);
};

// True when a is earlier than b; false when either is not valid. Compared on a
// continuous day scale, where -1.25 (29 Dec 06:00) is earlier than -1.5 (12:00).
bool IsBefore(const DateValue& a, const DateValue& b);

// Both valid with exactly the same value, or both null. Two invalid dates differ.
bool Equals(const DateValue& a, const DateValue& b);

// A date field value holding the value, whatever the status.
FieldValue ToVariant(const DateValue& date);

}  // namespace kelvo
