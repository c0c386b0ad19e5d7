// A page of the reservation list with any number of records, and the records the
// parser must read from it: for the benchmarks and for a test at scale. One venue,
// three shows, 28 dates, two times a day, a customer of its own for every record.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "extraction/reservation_record.h"

namespace kelvo {

struct GeneratedPage {
  std::string text;
  std::vector<ReservationRecord> records;
};

inline GeneratedPage GeneratePage(int count) {
  static const char* const kTitles[] = {"Le Misanthrope", "Cyrano de Bergerac",
                                        "Les Fourberies de Scapin"};
  GeneratedPage page;
  page.text =
      "R\xE9servations en ligne\r\nN\xB0\tSpectacle\tSalle\tDate\tHeure\tClient\tPrix\t"
      "Heure R\xE9sa \r\n\t";
  page.records.reserve(static_cast<std::size_t>(count));
  char line[160];
  for (int i = 0; i < count; ++i) {
    ReservationRecord r;
    r.reservationNumber = std::to_string(100000 + i);
    r.venue = "Orvane";
    r.showTitle = kTitles[i % 3];
    std::snprintf(line, sizeof line, "%02d/04/2030", 1 + (i / 6) % 28);
    r.showDate = line;
    r.showTime = i % 2 == 0 ? "20:30" : "15:00";
    // Letters only: the first digit of the show line starts the prices.
    r.customerName = "CLIENT";
    for (int rest = i; rest > 0; rest /= 26)
      r.customerName.push_back(static_cast<char>('A' + rest % 26));
    r.customerName += " Fran\xE7oise";
    const bool two_items = i % 3 != 0;
    r.quantities = two_items ? "2;1" : "1";
    r.unitPrices = two_items ? "18.5;12" : "22";
    r.bookingDate = "12/03/2030 ";
    std::snprintf(line, sizeof line, "%02d:%02d", 8 + i % 12, i % 60);
    r.bookingTime = line;

    page.text += r.reservationNumber + " " + r.showTitle + "  \r\n" + r.venue + "\r\n";
    page.text += r.showDate + " " + r.showTime + " " + r.customerName +
                 (two_items ? " 2 x 18\x80"
                              "50 1 x 12\x80\r\n"
                            : " 1 x 22\x80\r\n");
    page.text += "Paiement en ligne\r\nDate : " + r.bookingDate + r.bookingTime + "\r\n";
    page.records.push_back(std::move(r));
  }
  page.text += "Page 1\r\n";
  return page;
}

}  // namespace kelvo
