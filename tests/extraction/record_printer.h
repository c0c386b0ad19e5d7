// Lets test failures show a record field by field, with its bytes escaped.
#pragma once

#include <ostream>
#include <string>

#include "extraction/reservation_record.h"
#include "extraction/reservation_store.h"

namespace kelvo {

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ReservationRecord.
inline void PrintTo(const ReservationRecord& r, std::ostream* out) {
  // The order must follow ReservationColumn, because the index k also picks the label.
  const std::string* fields[] = {&r.reservationNumber, &r.venue,      &r.showTitle,
                                 &r.showDate,          &r.showTime,   &r.customerName,
                                 &r.quantities,        &r.unitPrices, &r.bookingDate,
                                 &r.bookingTime};
  *out << "{";
  for (std::size_t k = 0; k < std::size(fields); ++k) {
    *out << (k == 0 ? "" : ", ") << ReservationColumnName(static_cast<ReservationColumn>(k))
         << "=\"";
    for (const char c : *fields[k]) {
      // Where char is signed, 0xE9 would be negative and index before kHex. As unsigned it gives
      // digits 14 and 9, printed \xE9.
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\') {
        static constexpr char kHex[] = "0123456789ABCDEF";
        *out << "\\x" << kHex[byte >> 4] << kHex[byte & 0xF];
      } else {
        *out << c;
      }
    }
    *out << '"';
  }
  *out << "}";
}

}  // namespace kelvo
