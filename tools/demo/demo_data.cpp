/*
 * Builds a small theatre's programme, reservations and box-office rows, and works out what
 * importing them must give. MakeDemoData drives it: it creates the performances, mixes special and
 * ordinary reservations over the pages, renames everything for a numbered venue, and last adds the
 * rows already booked. Variety comes from index arithmetic, and the clock is read only in
 * LocalToday. The text functions print a reservation for the page, while ExpectedRecord,
 * ExpectedReserveRow and ExpectedError derive the matching results from the same fields. Texts
 * stay UTF-8 until ExpectedRecord converts them.
 */
#include "tools/demo/demo_data.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "base/cp1252.h"

namespace kelvo::demo {
namespace {

using std::chrono::days;

// A start time relative to the day the data is made for: with 10 May as that day, {2, 20, 30}
// means 12 May at 20:30. A negative offset lies in the past.
struct Slot {
  int day_offset;
  int hour;
  int minute;
};

struct ShowPlan {
  const char* title;
  // Index i becomes price slot i of the performance, so the order decides which count the seats go
  // to. Ordinary reads p[0] to p[2], so a show needs at least three prices; Performance has room
  // for 14.
  std::vector<std::uint32_t> prices;  // cents, slot 1 first
  std::array<Slot, 3> upcoming;
};

// The venue's programme. Titles carry accents (including œ, which Windows-1252 holds
// at 0x9C), a double quote and a digit; prices include 8.05, whose cents the portal
// prints with a leading zero.
const std::vector<ShowPlan>& Programme() {
  // MakeSpecial picks shows by index and repeats some prices and days as literals, so a change
  // here must be carried over there. kUnknownTime, for one, needs show 2 to play on day 11 but not
  // at 17:30.
  static const std::vector<ShowPlan> shows = {
      {"Les Âmes sœurs à l'été", {2500, 1850, 1200, 805}, {{{2, 20, 30}, {9, 15, 0}, {16, 21, 0}}}},
      {"Le \"Grand\" Soir", {3000, 2200, 1500}, {{{3, 20, 45}, {10, 20, 30}, {17, 16, 0}}}},
      {"Cyrano en apesanteur", {2800, 1950, 1000}, {{{4, 20, 30}, {11, 21, 0}, {18, 20, 30}}}},
      {"La Nuit des lucioles", {2200, 1600, 805}, {{{5, 19, 0}, {12, 20, 30}, {19, 15, 30}}}},
      {"Huis clos au 7e étage", {2400, 1750, 1100}, {{{6, 20, 30}, {13, 21, 0}, {20, 18, 0}}}},
  };
  return shows;
}

constexpr Slot kPastSlot{-3, 20, 30};  // of show 2, already played
constexpr const char* kOtherVenue = "Théâtre des Capucines";
constexpr const char* kUnknownTitle = "Le Bal des oubliés";

const std::vector<const char*>& Customers() {
  static const std::vector<const char*> names = {
      "DUPONT Claire",    "LEFÈVRE Hélène",   "MARTIN Jean-Loup", "GARÇON Zoé",
      "N'DIAYE Aïssatou", "BERNARD Éloïse",   "ROUSSEAU Théo",    "MÜLLER Anaïs",
      "FAURE Noël",       "O'CONNOR Siobhán", "PETIT Œdipe",      "LAMBERT Cécile"};
  return names;
}

// The special cases, most telling first: a small data set keeps the first ones.
enum class Special {
  kUnknownTitle,
  kUnknownTime,
  kUnknownPrice,
  kOtherVenue,
  kPast,
  kLateShow,  // printed 19:45, kept at 21:00
  kAccents,
  kQuote,
  kTwoPrices,
  kAlreadyImported,
  kSecondPriceUnknown,  // two prices, the second one missing from the performance
  kNoSeatCount,         // "2 places", without any "quantity x price"
};
// Must equal the number of Special enumerators, because MakeDemoData casts 0 to kSpecialCount - 1
// to Special.
constexpr int kSpecialCount = 12;

// Converts cents to the ten-thousandths of the box office, so 805 becomes 80500; slots beyond the
// show's prices stay 0. The caller sets dirty and deleted where they differ from 0.
Performance MakePerformance(int showid, const ShowPlan& plan, Day today, Slot slot) {
  Performance p;
  p.showid = showid;
  p.title = plan.title;
  p.day = today + days{slot.day_offset};
  p.hour = slot.hour;
  p.minute = slot.minute;
  for (std::size_t i = 0; i < plan.prices.size(); ++i) p.prices[i] = plan.prices[i] * 100LL;
  return p;
}

// Fills in only venue, title and show time. Prices stay empty and the outcome stays kImported, so
// each caller adds prices or words, and an outcome if the import must not succeed.
Reservation Base(const ShowPlan& plan, Day today, Slot slot) {
  Reservation r;
  r.venue = kDemoVenue;
  r.title = plan.title;
  r.show_day = today + days{slot.day_offset};
  r.show_hour = slot.hour;
  r.show_minute = slot.minute;
  return r;
}

// An ordinary reservation that imports cleanly; `k` counts the ordinary ones.
Reservation Ordinary(int k, Day today) {
  const auto& shows = Programme();
  const ShowPlan& plan = shows[k % shows.size()];
  // The show changes with each k and the slot after every full round of shows. With five shows, k
  // = 7 gives show 2 and slot (7 / 5) % 3 = 1, which is day 11 at 21:00.
  Reservation r = Base(plan, today, plan.upcoming[(k / shows.size()) % 3]);
  const auto& p = plan.prices;
  switch (k % 4) {
    case 0:
      r.prices = {{2, p[0]}};
      break;
    case 1:
      r.prices = {{1, p[1]}};
      break;
    case 2:
      // Lists the cheaper price first, so the printed order differs from the slot order and seats
      // must be placed by price, not by position.
      r.prices = {{3, p[2]}, {1, p[0]}};
      break;
    default:
      r.prices = {{4, p.back()}};
      break;
  }
  return r;
}

Reservation MakeSpecial(Special special, Day today) {
  const auto& shows = Programme();
  Reservation r;
  switch (special) {
    case Special::kUnknownTitle:
      r = Base(shows[0], today, {7, 20, 30});
      r.title = kUnknownTitle;
      r.prices = {{2, 2000}};
      r.outcome = Outcome::kUnknownTitle;
      break;
    case Special::kUnknownTime:
      r = Base(shows[2], today, {11, 17, 30});  // that day the show plays at 21:00
      r.prices = {{2, 2800}};
      r.outcome = Outcome::kUnknownTime;
      break;
    case Special::kUnknownPrice:
      r = Base(shows[3], today, shows[3].upcoming[0]);
      // No show has a price of 9.99, while title, day and time do match, so the price is the only
      // thing that fails.
      r.prices = {{1, 999}};
      r.outcome = Outcome::kUnknownPrice;
      break;
    case Special::kOtherVenue:
      // Show, time and price all exist in the box office, so the venue name alone sets this
      // reservation apart.
      r = Base(shows[0], today, shows[0].upcoming[0]);
      r.venue = kOtherVenue;
      r.prices = {{2, 2500}};
      r.outcome = Outcome::kOtherVenue;
      break;
    case Special::kPast:
      r = Base(shows[2], today, kPastSlot);
      r.prices = {{2, 2800}};
      r.outcome = Outcome::kPast;
      break;
    case Special::kLateShow:
      r = Base(shows[2], today, shows[2].upcoming[1]);
      // Replaces the slot's 21:00 with the printed time; ExpectedReserveRow turns it back to find
      // the performance. The outcome stays kImported.
      r.show_hour = 19;
      r.show_minute = 45;
      r.prices = {{2, 1950}};
      break;
    case Special::kAccents:
      r = Base(shows[0], today, shows[0].upcoming[1]);
      r.prices = {{1, 1850}};
      break;
    case Special::kQuote:
      r = Base(shows[1], today, shows[1].upcoming[0]);
      r.prices = {{3, 1500}};
      break;
    case Special::kTwoPrices:
      r = Base(shows[0], today, shows[0].upcoming[2]);
      r.prices = {{2, 1850}, {1, 1200}};
      break;
    case Special::kAlreadyImported:
      r = Base(shows[4], today, shows[4].upcoming[0]);
      r.prices = {{2, 2400}};
      r.outcome = Outcome::kAlreadyImported;
      break;
    case Special::kSecondPriceUnknown:
      r = Base(shows[1], today, shows[1].upcoming[1]);
      // The first item matches slot 1 and the second matches none. The whole reservation is then
      // refused, rather than written with two seats.
      r.prices = {{2, 3000}, {1, 999}};
      r.outcome = Outcome::kUnknownPrice;
      break;
    case Special::kNoSeatCount:
      r = Base(shows[4], today, shows[4].upcoming[1]);
      // With prices left empty, PricesOnPage prints these words, and ExpectedRecord gives empty
      // quantities and unit prices.
      r.seats_words = "2 places";
      r.outcome = Outcome::kNoSeatCount;
      break;
  }
  return r;
}

// The values pass through C varargs, so each must have the type its conversion names; hence the
// casts in DateText. A negative result from snprintf gives an empty string.
std::string Format(const char* format, auto... values) {
  char buffer[256];
  const int n = std::snprintf(buffer, sizeof buffer, format, values...);
  return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

// A unit price as the parser prints it: "%g" of the value that "%u.%2.2u" reads back.
std::string UnitPriceText(std::uint32_t cents) {
  const double value = static_cast<double>(cents) / 100.0;
  char buffer[64];
  // General format with six significant digits drops trailing zeros: 1850 gives "18.5", 805 gives
  // "8.05" and 3000 gives "30". Unlike printf, to_chars ignores the locale, so the separator is a
  // point everywhere.
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
  return std::string(buffer, result.ptr);
}

// Keeps the order of the items, as JoinedUnitPrices does, so the nth quantity belongs to the nth
// price: 3 at 15.00 and 1 at 30.00 give "3;1" and "15;30".
std::string JoinedQuantities(const std::vector<PriceItem>& prices) {
  std::string out;
  for (const auto& item : prices) {
    if (!out.empty()) out += ';';
    out += std::to_string(item.quantity);
  }
  return out;
}

std::string JoinedUnitPrices(const std::vector<PriceItem>& prices) {
  std::string out;
  for (std::size_t i = 0; i < prices.size(); ++i) {
    if (i > 0) out += ';';
    out += UnitPriceText(prices[i].cents);
  }
  return out;
}

}  // namespace

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kImported:
      return "imported";
    case Outcome::kAlreadyImported:
      return "already-imported";
    case Outcome::kOtherVenue:
      return "other-venue";
    case Outcome::kPast:
      return "past";
    case Outcome::kUnknownTitle:
      return "unknown-title";
    case Outcome::kUnknownTime:
      return "unknown-time";
    case Outcome::kUnknownPrice:
      return "unknown-price";
    case Outcome::kNoSeatCount:
      return "no-seat-count";
  }
  // Reached only by a value outside the enumerators. Without a default case, compilers can warn
  // when a new outcome is not handled above.
  return "?";
}

DemoData MakeDemoData(const DemoOptions& options, Day today) {
  // Also keeps total and specials at 1 or more, so the divisions by specials and per_page below
  // never divide by zero.
  if (options.pages < 1 || options.per_page < 1) {
    throw std::invalid_argument("at least one page of at least one reservation");
  }
  if (options.venue < 0 || options.venue > 200) {
    throw std::invalid_argument("a venue of a group is numbered 1 to 200");
  }
  const auto& shows = Programme();
  DemoData data;

  // The performances. Show 0's first performance was first entered twice; the older
  // row is cancelled (deleted) and comes first, so a lookup must pass over it.
  int showid = 1 + 1000 * options.venue;
  {
    Performance cancelled = MakePerformance(showid++, shows[0], today, shows[0].upcoming[0]);
    cancelled.deleted = 1;
    data.performances.push_back(cancelled);
  }
  for (std::size_t s = 0; s < shows.size(); ++s) {
    for (std::size_t k = 0; k < shows[s].upcoming.size(); ++k) {
      Performance p = MakePerformance(showid++, shows[s], today, shows[s].upcoming[k]);
      // Starts the counters at varied values from 0 to 3, so an increase must be measured against
      // the old value: s = 1, k = 2 gives 5 % 4 = 1.
      p.dirty = static_cast<int>((s * 3 + k) % 4);
      data.performances.push_back(p);
    }
    // Pushed right after show 2's upcoming performances to keep the list in showid order. The
    // kPast reservation thus names a performance that exists, and only its date rules it out.
    if (s == 2) data.performances.push_back(MakePerformance(showid++, shows[s], today, kPastSlot));
  }

  // The reservations, the special cases spread evenly over the pages.
  const long total = static_cast<long>(options.pages) * options.per_page;
  const long specials = std::min<long>(total, kSpecialCount);
  std::vector<Reservation> all;
  all.reserve(static_cast<std::size_t>(total));
  long next_special = 0;
  int ordinary = 0;
  for (long i = 0; i < total; ++i) {
    Reservation r;
    // Special n goes to position n * total / specials, rounded down. With 30 reservations and 12
    // specials that is 0, 2, 5, 7, 10 and so on. As total is never below specials, no two share a
    // position and all are placed.
    if (next_special < specials && i == next_special * total / specials) {
      r = MakeSpecial(static_cast<Special>(next_special), today);
      ++next_special;
    } else {
      r = Ordinary(ordinary++, today);
    }
    // Numbers fall by 3 from one reservation to the next, and each venue starts 10,000,000 higher.
    // With 24 reservations in venue 2, the first is 731000 + 72 + 20,000,000 = 20731072.
    r.number = std::to_string(731000 + 3 * (total - i) + 10'000'000L * options.venue);
    const auto& names = Customers();
    r.customer = names[static_cast<std::size_t>(i) % names.size()];
    if (i % 3 == 1) r.notes = {"Paiement en ligne"};
    if (i % 3 == 2) r.notes = {"Paiement en ligne", "E-billet envoyé"};
    // The past show played three days ago, so its booking is put ten days back to come before it.
    // The others were booked 1 to 12 days ago.
    const int booked_before = r.outcome == Outcome::kPast ? 10 : 1 + static_cast<int>(i % 12);
    r.booking_day = today - days{booked_before};
    r.booking_hour = 8 + static_cast<int>((i * 5) % 14);
    r.booking_minute = static_cast<int>((i * 17) % 60);
    all.push_back(std::move(r));
  }
  data.pages.resize(static_cast<std::size_t>(options.pages));
  for (long i = 0; i < total; ++i) {
    // Pages receive copies, so a later change to a reservation must be made both here and in all.
    data.pages[static_cast<std::size_t>(i / options.per_page)].push_back(all[i]);
  }

  if (options.venue > 0) {
    // Performances and reservations must get the same suffix, since ExpectedReserveRow compares
    // whole titles.
    const std::string suffix = " (salle " + std::to_string(options.venue) + ")";
    data.venue = std::string(kDemoVenue) + " " + std::to_string(options.venue);
    for (Performance& p : data.performances) p.title += suffix;
    for (Reservation& r : all) {
      r.title += suffix;
      // Leaves the kOtherVenue reservation with its foreign name, so it is still skipped.
      if (r.venue == kDemoVenue) r.venue = data.venue;
    }
    for (auto& page : data.pages) {
      for (Reservation& r : page) {
        r.title += suffix;
        if (r.venue == kDemoVenue) r.venue = data.venue;
      }
    }
  }

  // The box office's own bookings, and the row of the reservation imported earlier.
  for (int k = 0; k < 3; ++k) {
    ExistingReserve own;
    // Indexes 1, 4 and 7 are the first upcoming performances of shows 0, 1 and 2; index 0 is the
    // cancelled row.
    own.showid = data.performances[1 + 3 * k].showid;
    own.firstname = k == 0 ? "Cécile" : "Marc";
    own.lastname = k == 0 ? "LAMBERT" : "VIDAL";
    own.date = AutomationDate(today - days{20 + k}, 10, 0);
    own.counts[0] = 2;
    data.existing_reserves.push_back(own);
  }
  for (const auto& r : all) {
    if (r.outcome != Outcome::kAlreadyImported) continue;
    // ExpectedReserveRow answers only for kImported, so a copy with that outcome yields the row an
    // earlier import would have written. This has to follow the renaming above, or the titles
    // would not be the final ones.
    Reservation as_new = r;
    as_new.outcome = Outcome::kImported;
    if (auto row = ExpectedReserveRow(data, as_new)) {
      data.existing_reserves.push_back(
          {row->showid, row->firstname, row->lastname, row->date, row->counts});
    }
  }
  return data;
}

// Uses the local calendar day, not the UTC one. Two calls around midnight can differ, so one
// result should serve a whole data set.
Day LocalToday() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return std::chrono::year{local.tm_year + 1900} / (local.tm_mon + 1) / local.tm_mday;
}

std::string DateText(Day day) {
  const std::chrono::year_month_day ymd{day};
  return Format("%02u/%02u/%04d", static_cast<unsigned>(ymd.day()),
                static_cast<unsigned>(ymd.month()), static_cast<int>(ymd.year()));
}

std::string TimeText(int hour, int minute) { return Format("%02d:%02d", hour, minute); }

// Two at 1850 and one at 805 cents give "2 x 18€50 1 x 8€05"; an empty list gives an empty string.
std::string PriceText(const std::vector<PriceItem>& prices) {
  std::string out;
  for (std::size_t i = 0; i < prices.size(); ++i) {
    const PriceItem& item = prices[i];
    if (i > 0) out += ' ';
    out += Format("%u x %u€", item.quantity, item.cents / 100);
    // The cents after the euro sign are read across blanks, so a whole price followed
    // by another item shows its zero cents: "10€ 1 x" would read as 10.01.
    if (item.cents % 100 != 0 || i + 1 < prices.size()) out += Format("%02u", item.cents % 100);
  }
  return out;
}

std::string PricesOnPage(const Reservation& r) {
  return r.prices.empty() ? r.seats_words : PriceText(r.prices);
}

std::string BookingLine(const Reservation& r) {
  return "Réservée le " + DateText(r.booking_day) + " " +
         TimeText(r.booking_hour, r.booking_minute);
}

double AutomationDate(Day day, int hour, int minute, int second) {
  constexpr Day kEpoch = std::chrono::year{1899} / 12 / 30;
  // The seconds are summed as integers and divided once, because adding separate fractions for
  // hours and minutes could round to a different double. For 20:30 the fraction is 73800 / 86400,
  // about 0.854.
  const auto whole_days = static_cast<double>((day - kEpoch).count());
  return whole_days + static_cast<double>(hour * 3600 + minute * 60 + second) / 86400.0;
}

ReservationRecord ExpectedRecord(const Reservation& r) {
  ReservationRecord record;
  record.reservationNumber = r.number;
  record.venue = Utf8ToCp1252(r.venue);
  record.showTitle = Utf8ToCp1252(r.title);
  record.showDate = DateText(r.show_day);
  // The time stays as printed, so the late show reads 19:45 here; only ExpectedReserveRow turns it
  // into 21:00.
  record.showTime = TimeText(r.show_hour, r.show_minute);
  record.customerName = Utf8ToCp1252(r.customer);
  record.quantities = JoinedQuantities(r.prices);
  record.unitPrices = JoinedUnitPrices(r.prices);
  // The blank that BookingLine prints between date and time stays at the end of the date.
  record.bookingDate = DateText(r.booking_day) + " ";
  record.bookingTime = TimeText(r.booking_hour, r.booking_minute);
  return record;
}

std::optional<ExpectedRow> ExpectedReserveRow(const DemoData& data, const Reservation& r) {
  if (r.outcome != Outcome::kImported || r.prices.empty()) return std::nullopt;
  // Applies to any show printed at 19:45, whatever its title.
  const bool late = r.show_hour == 19 && r.show_minute == 45;
  const int hour = late ? 21 : r.show_hour;
  const int minute = late ? 0 : r.show_minute;
  for (const auto& p : data.performances) {
    if (p.deleted != 0 || p.title != r.title) continue;
    if (p.day != r.show_day || p.hour != hour || p.minute != minute) continue;
    // Only the first performance that matches counts. Every price item takes the
    // first slot at its unit price; without one, nothing is written.
    ExpectedRow row;
    for (const PriceItem& item : r.prices) {
      if (item.quantity == 0) continue;  // no seat: it takes no part in the matching
      std::size_t slot = 0;
      while (slot < p.prices.size() && p.prices[slot] != item.cents * 100LL) ++slot;
      // Drops the counts gathered so far and does not try later performances.
      if (slot == p.prices.size()) return std::nullopt;
      // Adds rather than assigns, so two items at the same price share one slot. Two at 18.50 and
      // one at 12.00 for show 0 give counts 0, 2, 1.
      row.counts[slot] += static_cast<int>(item.quantity);
    }
    row.showid = p.showid;
    row.firstname = "KV (" + r.number + ")";
    row.lastname = r.customer;
    row.date = AutomationDate(r.booking_day, r.booking_hour, r.booking_minute);
    return row;
  }
  return std::nullopt;
}

std::optional<std::string> ExpectedError(const Reservation& r) {
  const std::string date = DateText(r.show_day);
  const std::string time = TimeText(r.show_hour, r.show_minute);
  switch (r.outcome) {
    case Outcome::kUnknownTitle:
      return "le spectacle (" + r.title + ") n'existe pas dans le logiciel de billeterie";
    case Outcome::kUnknownTime:
      return "le spectacle (" + r.title + ") n'existe pas le " + date + " à " + time +
             " dans le logiciel de billeterie";
    case Outcome::kUnknownPrice:
      // Lists all the unit prices, not just the missing one: the kSecondPriceUnknown case shows
      // "30;9.99".
      return "le spectacle (" + r.title + ") du " + date + " à " + time +
             " ne possède pas le tarif (" + JoinedUnitPrices(r.prices) +
             ") dans le logiciel de billeterie";
    case Outcome::kNoSeatCount:
      return "le spectacle (" + r.title + ") du " + date + " à " + time + " : la réservation " +
             r.number + " n'indique aucun tarif, elle n'est pas transférée";
    default:
      return std::nullopt;
  }
}

}  // namespace kelvo::demo
