/*
 * Turns one reservation record into a single JSON object by walking a fixed table that pairs each
 * column with the record's field. The table sets the order of the keys, and every value is written
 * as a string, dates and prices included.
 */
#include "tools/extract/record_json.h"

#include <array>
#include <cstddef>

#include "base/cp1252.h"
#include "extraction/reservation_store.h"

namespace kelvo {
namespace {

void AppendJsonString(std::string& out, const std::string& cp1252) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char c : Cp1252ToUtf8(cp1252)) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control bytes.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20) {
      out.append("\\u00");
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

}  // namespace

std::string ReservationToJson(const ReservationRecord& record) {
  using C = ReservationColumn;
  // Holds pointers into `record`, so no text is copied. A new column needs its row here: an entry
  // left out would be a null pointer, dereferenced in the loop below.
  const std::array<std::pair<C, const std::string*>, kReservationColumnCount> fields = {{
      {C::kReservationNumber, &record.reservationNumber},
      {C::kVenue, &record.venue},
      {C::kShowTitle, &record.showTitle},
      {C::kShowDate, &record.showDate},
      {C::kShowTime, &record.showTime},
      {C::kCustomerName, &record.customerName},
      {C::kQuantities, &record.quantities},
      {C::kUnitPrices, &record.unitPrices},
      {C::kBookingDate, &record.bookingDate},
      {C::kBookingTime, &record.bookingTime},
  }};
  std::string out = "{";
  for (std::size_t k = 0; k < fields.size(); ++k) {
    if (k > 0) out.push_back(',');
    out.push_back('"');
    // Column names are written without escaping, so they must hold no quote or backslash.
    out.append(ReservationColumnName(fields[k].first));
    out.append("\":");
    AppendJsonString(out, *fields[k].second);
  }
  out.push_back('}');
  return out;
}

}  // namespace kelvo
