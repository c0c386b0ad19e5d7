// The demo data set shared by the demo portal and the demo box-office database: the
// reservations the portal lists, page by page, and the performances the box office
// knows. Dates are relative to a given day, so that the upcoming performances are
// always in the future. The same options and day always give the same data.
//
// Besides ordinary reservations that import cleanly, the set holds on purpose one
// case of each kind the importer must handle: a reservation of another venue and one
// for a past performance (both skipped without a word), a 19:45 performance that the
// box office keeps at 21:00, titles with accents and with a double quote, a
// reservation at two prices (each price's seats go to that price's slot), one
// already in the box office, and mismatches for each error message (unknown title,
// unknown performance time, unknown price, also as the second of two prices, a
// reservation whose page gives no seat count).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "extraction/reservation_record.h"

namespace kelvo::demo {

using Day = std::chrono::sys_days;

// What the importer must do with a reservation.
enum class Outcome {
  kImported,         // a new reserve row and one more dirty on its performance
  kAlreadyImported,  // its row is in the box office already: nothing written
  kOtherVenue,       // skipped silently
  kPast,             // skipped silently
  kUnknownTitle,     // error line: the show does not exist
  kUnknownTime,      // error line: no performance at that date and time
  kUnknownPrice,     // error line: some unit price has no price slot
  kNoSeatCount,      // error line: the page gives no "quantity x price" at all
};
const char* OutcomeName(Outcome outcome);

// One "quantity x unit price" as the portal prints it ("2 x 18€50").
struct PriceItem {
  std::uint32_t quantity = 0;
  std::uint32_t cents = 0;  // the unit price in cents
};

struct Reservation {
  std::string number;  // digits
  std::string venue;   // UTF-8, as every text below
  std::string title;
  Day show_day;
  int show_hour = 0;
  int show_minute = 0;
  std::string customer;  // holds no digit: the price text starts at the first one
  std::vector<PriceItem> prices;
  std::string seats_words;         // printed in place of the prices when there is none
  std::vector<std::string> notes;  // lines before the booking line; none ends in a digit
  Day booking_day;
  int booking_hour = 0;
  int booking_minute = 0;
  Outcome outcome = Outcome::kImported;
};

// A performance of the box office: one row of `show`.
struct Performance {
  int showid = 0;
  std::string title;  // UTF-8
  Day day;
  int hour = 0;
  int minute = 0;
  std::array<std::int64_t, 14> prices{};  // ten-thousandths; 0 for an unused slot
  int dirty = 0;
  int deleted = 0;
};

// A row of `reserve` that the box office holds before the import.
struct ExistingReserve {
  int showid = 0;
  std::string firstname;  // UTF-8
  std::string lastname;
  double date = 0;
  std::array<int, 14> counts{};
};

struct DemoOptions {
  int pages = 3;
  int per_page = 8;
  // 0: the demo's own venue. K >= 1: venue K of a group whose venues share one box
  // office: named "Orvane K", every title followed by " (salle K)", reservation
  // numbers and showids of its own range, so that no two venues' data meet.
  int venue = 0;
};

// The venue the demo box office is (the setting `salle`).
inline constexpr const char* kDemoVenue = "Orvane";

struct DemoData {
  std::vector<std::vector<Reservation>> pages;
  std::vector<Performance> performances;  // in showid order
  std::vector<ExistingReserve> existing_reserves;
  std::string venue = kDemoVenue;  // UTF-8
};

// Fails (std::invalid_argument) for fewer than one page or reservation per page.
DemoData MakeDemoData(const DemoOptions& options, Day today);
Day LocalToday();

// The texts the portal prints (UTF-8).
std::string DateText(Day day);                                // dd/mm/yyyy
std::string TimeText(int hour, int minute);                   // hh:mm
std::string PriceText(const std::vector<PriceItem>& prices);  // "2 x 18€50 1 x 12€"
                                                              // "3 x 10€00 1 x 28€"
std::string BookingLine(const Reservation& reservation);      // "Réservée le dd/mm/yyyy hh:mm"
// What the show line prints after the customer: the prices, or the words in their place.
std::string PricesOnPage(const Reservation& reservation);

// The OLE Automation date of a local date and time: whole days since 1899-12-30 plus
// the seconds of the day divided by 86400.0 in one division.
double AutomationDate(Day day, int hour, int minute, int second = 0);

// The record the page parser must make of the reservation (Windows-1252 texts).
ReservationRecord ExpectedRecord(const Reservation& reservation);

// The reserve row the importer must write for a kImported reservation.
struct ExpectedRow {
  int showid = 0;
  std::string firstname;  // "KV (number)", UTF-8 as below
  std::string lastname;
  double date = 0;
  std::array<int, 14> counts{};
};
// nullopt unless the outcome is kImported (or the data set is inconsistent).
std::optional<ExpectedRow> ExpectedReserveRow(const DemoData& data, const Reservation& reservation);

// The error message (UTF-8, without the time stamp) of a mismatch; nullopt for the
// other outcomes.
std::optional<std::string> ExpectedError(const Reservation& reservation);

}  // namespace kelvo::demo
