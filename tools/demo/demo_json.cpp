/*
 * Builds the whole JSON document by appending to one string: first the reservations page by page,
 * then the performances, then the existing reserve rows. The order matters, because the
 * reservation loop counts the expected new rows per showid and the performance loop adds those
 * counts to each `dirty`. What the importer should produce comes from ExpectedRecord,
 * ExpectedReserveRow and ExpectedError; the helpers here only turn values into JSON text.
 */
#include "tools/demo/demo_json.h"

#include <charconv>
#include <cstdio>
#include <map>

namespace kelvo::demo {
namespace {

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Without a precision argument, to_chars writes the shortest text that reads back as the same
// double, whatever the locale. It adds no terminating null, hence the length taken from r.ptr. The
// value must be finite, since JSON has no infinity or NaN.
std::string Number(double value) {
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, r.ptr);
}

template <typename Array>
std::string List(const Array& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(values[i]);
  }
  return out + "]";
}

std::string Row(int showid, std::string_view firstname, std::string_view lastname, double date,
                const std::array<int, 14>& counts) {
  return "{\"showid\":" + std::to_string(showid) + ",\"firstname\":" + Quote(firstname) +
         ",\"lastname\":" + Quote(lastname) + ",\"date\":" + Number(date) +
         ",\"counts\":" + List(counts) + "}";
}

std::string DayText(Day day) {
  const std::chrono::year_month_day ymd{day};
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buffer;
}

}  // namespace

std::string DemoDataJson(const DemoData& data, Day today) {
  std::map<int, int> imported_per_show;
  // per_page is the size of the first page, or 0 when there are no pages.
  std::string out = "{\"today\":" + Quote(DayText(today)) + ",\"venue\":" + Quote(data.venue) +
                    ",\"pages\":" + std::to_string(data.pages.size()) + ",\"per_page\":" +
                    std::to_string(data.pages.empty() ? 0 : data.pages.front().size()) +
                    ",\n\"reservations\":[";
  bool first = true;
  for (std::size_t page = 0; page < data.pages.size(); ++page) {
    for (const Reservation& r : data.pages[page]) {
      const ReservationRecord record = ExpectedRecord(r);
      const auto row = ExpectedReserveRow(data, r);
      const auto error = ExpectedError(r);
      if (row) ++imported_per_show[row->showid];
      // The separator goes before each object except the very first. The flag lives outside both
      // loops because the inner one restarts on every page.
      out += first ? "\n" : ",\n";
      first = false;
      out +=
          "{\"number\":" + Quote(record.reservationNumber) + ",\"page\":" + std::to_string(page) +
          ",\"venue\":" + Quote(r.venue) + ",\"title\":" + Quote(r.title) +
          ",\"show_date\":" + Quote(record.showDate) + ",\"show_time\":" + Quote(record.showTime) +
          ",\"customer\":" + Quote(r.customer) + ",\"quantities\":" + Quote(record.quantities) +
          ",\"unit_prices\":" + Quote(record.unitPrices) +
          ",\"booking_date\":" + Quote(record.bookingDate) +
          ",\"booking_time\":" + Quote(record.bookingTime) +
          ",\"outcome\":" + Quote(OutcomeName(r.outcome)) +
          ",\"error\":" + (error ? Quote(*error) : "null") + ",\"row\":" +
          (row ? Row(row->showid, row->firstname, row->lastname, row->date, row->counts) : "null") +
          "}";
    }
  }
  out += "],\n\"shows\":[";
  for (std::size_t i = 0; i < data.performances.size(); ++i) {
    const Performance& p = data.performances[i];
    // The map's operator[] yields 0 for a performance that gets no new row. The sum is narrowed to
    // 16 bits and wraps: a dirty of 32767 plus one import gives -32768.
    const auto after = static_cast<std::int16_t>(p.dirty + imported_per_show[p.showid]);
    out += (i > 0 ? ",\n" : "\n");
    out += "{\"showid\":" + std::to_string(p.showid) + ",\"title\":" + Quote(p.title) +
           ",\"date\":" + Number(AutomationDate(p.day, p.hour, p.minute)) +
           ",\"deleted\":" + std::to_string(p.deleted) + ",\"dirty\":" + std::to_string(p.dirty) +
           ",\"dirty_after\":" + std::to_string(after) + "}";
  }
  out += "],\n\"existing_reserves\":[";
  for (std::size_t i = 0; i < data.existing_reserves.size(); ++i) {
    const ExistingReserve& e = data.existing_reserves[i];
    out += (i > 0 ? ",\n" : "\n");
    out += Row(e.showid, e.firstname, e.lastname, e.date, e.counts);
  }
  out += "]}\n";
  return out;
}

}  // namespace kelvo::demo
