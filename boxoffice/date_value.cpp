/*
 * Turns calendar fields, written text, database field values and the local clock into automation
 * dates, and compares them. Fields and text both end in ToAutomationDate, which checks the ranges
 * and the calendar and computes the double, so the same date and time gives the same bits by
 * either way. Text is first split into numbers by a small cursor reader, in an order taken from
 * the caller or from the user's locale. Failure is reported in the status of the result, not by an
 * exception.
 */
#include "boxoffice/date_value.h"

#include <langinfo.h>
#include <locale.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>

namespace kelvo {
namespace {

using std::chrono::days;
using std::chrono::December;
using std::chrono::sys_days;

// Day zero gives the value 0, so 1 January 1900 is 2.
constexpr sys_days kDayZero{std::chrono::year{1899} / December / 30};

// The range of automation dates: 1 January 100 to 31 December 9999.
constexpr double kFirstDay = -657434.0;
// Both limits are whole days. FromVariant widens them by one day, exclusive, to admit the time of
// day: 2958465.75 passes, 2958466.0 does not.
constexpr double kLastDay = 2958465.0;

// The automation date of six fields, or nullopt when they denote no real date and
// time (they would not convert back to themselves).
std::optional<double> ToAutomationDate(std::int64_t y, std::int64_t mo, std::int64_t d,
                                       std::int64_t h, std::int64_t mi, std::int64_t s) {
  // The ranges are checked on the 64-bit values before the casts below narrow them; otherwise a
  // huge number could wrap round into a plausible year or month.
  if (y < 100 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31) return std::nullopt;
  if (h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{static_cast<int>(y)},
                                         std::chrono::month{static_cast<unsigned>(mo)},
                                         std::chrono::day{static_cast<unsigned>(d)}};
  // Catches what the plain ranges let through, such as 31 April or 29 February 2023.
  if (!date.ok()) return std::nullopt;
  const auto whole_days = static_cast<double>((sys_days{date} - kDayZero).count());
  // At most 86399 / 86400, so the time never carries into the next day. For 29 December 1899 06:00
  // the whole part is -1 and the time 21600 / 86400 = 0.25, which gives -1.25.
  const double time_of_day = static_cast<double>(h * 3600 + mi * 60 + s) / 86400.0;
  // Before day zero the whole part counts backwards, the time still forwards.
  return whole_days < 0 ? whole_days - time_of_day : whole_days + time_of_day;
}

DateValue Invalid(double value) { return {value, DateValue::Status::kInvalid}; }

// The day scale on which later is greater: -1.25 (29 Dec 06:00) becomes -0.75.
double Continuous(double value) {
  // From day zero on, the stored value already rises with time.
  if (value >= 0) return value;
  // Rounding towards zero recovers the day: ceil(-1.25) is -1, the rest is -0.25, and subtracting
  // that rest gives -0.75. Noon of the same day, -1.5, becomes -0.5 and so sorts later.
  const double whole = std::ceil(value);
  return whole - (value - whole);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the text the way a date is written; every step either advances or fails.
class DateTextReader {
 public:
  // Only a view is kept, so the text must outlive the reader.
  explicit DateTextReader(std::string_view text) : text_(text) {}

  void SkipBlanks() {
    while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
  }
  bool AtEnd() const { return pos_ == text_.size(); }
  // Consumes one character when it is among those given; otherwise, and at the end of the text,
  // the position stays put.
  bool Next(std::string_view among) {
    if (pos_ < text_.size() && among.find(text_[pos_]) != std::string_view::npos) {
      ++pos_;
      return true;
    }
    return false;
  }
  // Decimal digits; the count of digits goes to `digits`. Large numbers saturate,
  // which is out of every field's range.
  std::optional<std::int64_t> Number(int* digits = nullptr) {
    const std::size_t start = pos_;
    std::int64_t n = 0;
    while (pos_ < text_.size() && IsDigit(text_[pos_])) {
      // Once n has reached 1,000,000,000 further digits are consumed but not added, so n stays
      // below 10,000,000,000 and cannot overflow however long the run is.
      if (n < 1'000'000'000) n = n * 10 + (text_[pos_] - '0');
      ++pos_;
    }
    // Leading zeros count as digits, which lets ParseLocal tell the year "30" from "0030".
    if (digits) *digits = static_cast<int>(pos_ - start);
    if (pos_ == start) return std::nullopt;
    return n;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

DateOrder UserDateOrder() {
  // A separate locale object is used, so the global locale of the process is left alone.
  const locale_t locale = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) return DateOrder::kMonthDayYear;
  // The view points into data of the locale object and must not be used after freelocale; the
  // order is therefore collected in a string of its own.
  const std::string_view format = nl_langinfo_l(D_FMT, locale);
  std::string order;  // the letters d, m, y in the order the format writes them
  for (std::size_t i = 0; i + 1 < format.size() && order.size() < 3; ++i) {
    if (format[i] != '%') continue;
    std::size_t k = i + 1;
    // Flags and modifiers between the percent sign and the conversion letter are skipped, so "%-d"
    // and "%Ey" count like "%d" and "%y".
    while (k < format.size() &&
           std::string_view("EO-_0^#").find(format[k]) != std::string_view::npos) {
      ++k;
    }
    if (k == format.size()) break;
    switch (format[k]) {
      case 'd':
      case 'e':
        order += 'd';
        break;
      case 'm':
      case 'b':
      case 'B':
      case 'h':
        order += 'm';
        break;
      case 'y':
      case 'Y':
      case 'G':
      case 'g':
        order += 'y';
        break;
      case 'D':
        order += "mdy";
        break;
      case 'F':
        order += "ymd";
        break;
      default:
        break;
    }
    // Continues after the conversion letter, so the second sign of "%%" does not start a
    // conversion.
    i = k;
  }
  freelocale(locale);
  // "%d.%m.%Y" gives "dmy" and matches here. An order that fits neither test, an empty one
  // included, falls back to month first.
  if (order.starts_with("dm")) return DateOrder::kDayMonthYear;
  if (order.starts_with("y")) return DateOrder::kYearMonthDay;
  return DateOrder::kMonthDayYear;
}

DateValue DateValue::FromFields(int year, int month, int day, int hour, int minute, int second) {
  // A negative field becomes a large one and fails the range check: -1 turns into 65535. A field
  // above 65535 wraps: 65537 is taken as 1.
  const auto u16 = [](int v) { return static_cast<std::int64_t>(static_cast<std::uint16_t>(v)); };
  const auto value =
      ToAutomationDate(u16(year), u16(month), u16(day), u16(hour), u16(minute), u16(second));
  if (!value) return Invalid(0);
  return {*value, Status::kValid};
}

DateValue DateValue::CurrentLocal(const LocalClock& clock) {
  const std::optional<std::tm> now = clock ? clock() : std::nullopt;
  if (!now) return Invalid(0);
  // std::tm counts years from 1900 and months from 0.
  return FromFields(now->tm_year + 1900, now->tm_mon + 1, now->tm_mday, now->tm_hour, now->tm_min,
                    now->tm_sec);
}

DateValue DateValue::FromVariant(const FieldValue& field) {
  double number = 0;
  switch (field.kind) {
    case FieldValue::Kind::kDate:
      // Taken without the range check that numbers go through below.
      return {field.real, Status::kValid};
    case FieldValue::Kind::kText: {
      DateValue parsed = ParseLocal(field.text);
      // Clears the -1.0 that ParseLocal gives for an impossible date, so failed text has the value
      // 0 like the other failures here.
      if (!parsed.IsValid()) parsed.value = 0;
      return parsed;
    }
    case FieldValue::Kind::kNull:
      return Invalid(0);
    case FieldValue::Kind::kDouble:
      number = field.real;
      break;
    case FieldValue::Kind::kCurrency:
      // Currency is held as a whole number of ten-thousandths: 438310000 is 43831.0, 1 January
      // 2020.
      number = static_cast<double>(field.integer) / 10000.0;
      break;
    case FieldValue::Kind::kInt16:
    case FieldValue::Kind::kInt32:
    case FieldValue::Kind::kInt64:
      number = static_cast<double>(field.integer);
      break;
  }
  // Within the first and the last day, whatever the time (NaN is not).
  if (!(number > kFirstDay - 1.0 && number < kLastDay + 1.0)) return Invalid(0);
  return {number, Status::kValid};
}

DateValue DateValue::ParseLocal(std::string_view text) { return ParseLocal(text, UserDateOrder()); }

DateValue DateValue::ParseLocal(std::string_view text, DateOrder order) {
  constexpr double kNotADate = 0.0;
  constexpr double kNoSuchDate = -1.0;
  DateTextReader reader(text);
  reader.SkipBlanks();
  std::array<std::int64_t, 3> parts{};
  std::array<int, 3> digits{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Each separator is matched by itself, so the two may differ, and no blank is accepted next to
    // them.
    if (i > 0 && !reader.Next("/-.")) return Invalid(kNotADate);
    const auto n = reader.Number(&digits[i]);
    if (!n) return Invalid(kNotADate);
    parts[i] = *n;
  }
  std::array<std::int64_t, 3> time{};  // hour, minute, second
  reader.SkipBlanks();
  // Without a time the three zeros stand, which is midnight. No check for a blank is needed: the
  // year has taken every digit, so a time written straight after it cannot begin with a number.
  if (!reader.AtEnd()) {
    for (std::size_t i = 0; i < time.size(); ++i) {
      if (i > 0 && !reader.Next(":")) {
        // Leaving the loop here does not accept the rest of the text; the end check below still
        // refuses "10:30x".
        if (i == 2) break;  // h:mm without seconds
        return Invalid(kNotADate);
      }
      const auto n = reader.Number();
      if (!n) return Invalid(kNotADate);
      time[i] = *n;
    }
    reader.SkipBlanks();
    if (!reader.AtEnd()) return Invalid(kNotADate);
  }

  std::size_t d = 0, m = 1, y = 2;
  if (order == DateOrder::kMonthDayYear) d = 1, m = 0;
  if (order == DateOrder::kYearMonthDay) y = 0, m = 1, d = 2;
  std::int64_t year = parts[y];
  // Decided by the digits written, not by the value: "29" becomes 2029 and "30" becomes 1930,
  // while "030" stays 30 and is refused as a year below 100.
  if (digits[y] <= 2) year += year < 30 ? 2000 : 1900;

  const auto value = ToAutomationDate(year, parts[m], parts[d], time[0], time[1], time[2]);
  if (!value) return Invalid(kNoSuchDate);
  return {*value, Status::kValid};
}

bool IsBefore(const DateValue& a, const DateValue& b) {
  if (!a.IsValid() || !b.IsValid()) return false;
  return Continuous(a.value) < Continuous(b.value);
}

bool Equals(const DateValue& a, const DateValue& b) {
  if (a.status != b.status) return false;
  if (a.status == DateValue::Status::kNull) return true;
  // The statuses are equal here, so testing one is enough; two invalid dates come out unequal.
  return a.IsValid() && a.value == b.value;
}

FieldValue ToVariant(const DateValue& date) { return FieldValue::Date(date.value); }

}  // namespace kelvo
