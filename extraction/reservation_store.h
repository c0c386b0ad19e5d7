// Every reservation read from the portal since the last login, in ten parallel
// columns of equal length. Row i of every column is one reservation.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "extraction/reservation_record.h"

namespace kelvo {

// The columns, in the order the store declares them.
enum class ReservationColumn {
  kReservationNumber,
  kVenue,
  kShowTitle,
  kShowDate,
  kShowTime,
  kCustomerName,
  kQuantities,
  kUnitPrices,
  kBookingDate,
  kBookingTime,
};
inline constexpr std::size_t kReservationColumnCount = 10;

// The names the columns go by outside the program (diagnosis output, tests).
std::string_view ReservationColumnName(ReservationColumn column);

class ReservationStore {
 public:
  // Empties every column and releases their storage.
  void ClearReservations();

  // True when some row's reservationNumber is byte-for-byte equal to `number`.
  bool ContainsReservationNumber(std::string_view number) const;

  // Appends the record as a new last row. When memory runs out the row is dropped
  // whole (the columns stay of equal length) and false is returned.
  bool AppendReservation(const ReservationRecord& record);

  std::size_t ReservationCount() const { return columns_[0].size(); }

  // The entry of `column` at `row`; throws std::invalid_argument when `row` is not
  // below ReservationCount().
  const std::string& At(ReservationColumn column, std::size_t row) const;

  // The whole row as a record (same bounds rule).
  ReservationRecord Row(std::size_t row) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct Equal {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a == b; }
  };

  std::array<std::vector<std::string>, kReservationColumnCount> columns_;
  // Index of the reservation numbers, with exactly the answers of a scan of the
  // reservationNumber column.
  std::unordered_set<std::string, Hash, Equal> numbers_;
};

}  // namespace kelvo
