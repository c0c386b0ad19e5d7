// One reservation of the portal, as ten Windows-1252 texts.
#pragma once

#include <string>

namespace kelvo {

struct ReservationRecord {
  std::string reservationNumber;
  std::string venue;
  std::string showTitle;
  std::string showDate;
  std::string showTime;
  std::string customerName;
  std::string quantities;
  std::string unitPrices;
  std::string bookingDate;
  std::string bookingTime;

  bool operator==(const ReservationRecord&) const = default;
};

}  // namespace kelvo
