#include "reservation_store.h"

#include <new>
#include <stdexcept>

namespace kelvo {
namespace {

constexpr std::array<std::string_view, kReservationColumnCount> kColumnNames = {
    "reservationNumber", "venue",      "showTitle",  "showDate",    "showTime",
    "customerName",      "quantities", "unitPrices", "bookingDate", "bookingTime"};

std::array<const std::string*, kReservationColumnCount> Fields(const ReservationRecord& r) {
  return {&r.reservationNumber, &r.venue,      &r.showTitle,  &r.showDate,    &r.showTime,
          &r.customerName,      &r.quantities, &r.unitPrices, &r.bookingDate, &r.bookingTime};
}

}  // namespace

std::string_view ReservationColumnName(ReservationColumn column) {
  return kColumnNames[static_cast<std::size_t>(column)];
}

void ReservationStore::ClearReservations() {
  for (auto& column : columns_) std::vector<std::string>().swap(column);
  decltype(numbers_)().swap(numbers_);
}

bool ReservationStore::ContainsReservationNumber(std::string_view number) const {
  return numbers_.find(number) != numbers_.end();
}

bool ReservationStore::AppendReservation(const ReservationRecord& record) {
  const auto fields = Fields(record);
  const std::size_t count = ReservationCount();
  try {
    // Make room first: once every column has the capacity, the appends below only
    // copy the texts, and a failure there is rolled back column by column. The room
    // doubles, as push_back's would: one more row at a time would move every column
    // on every append.
    for (auto& column : columns_) {
      if (column.capacity() == count) column.reserve(count < 8 ? 16 : 2 * count);
    }
    std::size_t grown = 0;
    try {
      for (; grown < kReservationColumnCount; ++grown) columns_[grown].push_back(*fields[grown]);
      // A failed insert leaves the index as it was.
      numbers_.insert(record.reservationNumber);
    } catch (...) {
      for (std::size_t k = 0; k < grown; ++k) columns_[k].pop_back();
      throw;
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

const std::string& ReservationStore::At(ReservationColumn column, std::size_t row) const {
  const auto& entries = columns_[static_cast<std::size_t>(column)];
  if (row >= entries.size()) {
    throw std::invalid_argument("argument invalide : index de reservation hors limites");
  }
  return entries[row];
}

ReservationRecord ReservationStore::Row(std::size_t row) const {
  using C = ReservationColumn;
  return {At(C::kReservationNumber, row), At(C::kVenue, row),      At(C::kShowTitle, row),
          At(C::kShowDate, row),          At(C::kShowTime, row),   At(C::kCustomerName, row),
          At(C::kQuantities, row),        At(C::kUnitPrices, row), At(C::kBookingDate, row),
          At(C::kBookingTime, row)};
}

}  // namespace kelvo
