// Every reservation read from the portal since the last login, in ten parallel
// columns of equal length. Row i of every column is one reservation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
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
  // Starts fetching from memory what ContainsReservationNumber(number) will look at
  // first, so that a caller who knows the next number early does not wait for it.
  void PrefetchNumber(std::string_view number) const { numbers_.Prefetch(number); }

  // Appends the record as a new last row. When memory runs out, or the store already
  // holds 2^32 - 2 rows, or its texts would take more than 2^32 - 1 bytes together,
  // the row is dropped whole (the columns stay of equal length) and false is returned.
  bool AppendReservation(const ReservationRecord& record);

  // Room for `rows` more rows whose texts take `text_bytes` more bytes together, so
  // that the appends that fill it need no allocation of their own: each buffer is then
  // sized once instead of being grown and copied step by step. Only a hint: when memory
  // runs out, or the rows come to more, the appends make their room as they go.
  void ReserveRoom(std::size_t text_bytes, std::size_t rows);

  std::size_t ReservationCount() const { return starts_.size() / kReservationColumnCount; }

  // The entry of `column` at `row`; throws std::invalid_argument when `row` is not
  // below ReservationCount(). The view is valid until the next append, reservation or
  // clear.
  std::string_view At(ReservationColumn column, std::size_t row) const;

  // The whole row as a record (same bounds rule).
  ReservationRecord Row(std::size_t row) const;

 private:
  // The bytes the texts may take together: they are located by 32-bit offsets.
  static constexpr std::size_t kMaxTextSize = 0xFFFFFFFFu;

  // The text of `column` in `row`, without the bounds check.
  std::string_view Text(std::size_t row, std::size_t column) const {
    const std::size_t k = row * kReservationColumnCount + column;
    const std::size_t end = k + 1 < starts_.size() ? starts_[k + 1] : text_.size();
    return std::string_view(text_.data() + starts_[k], end - starts_[k]);
  }

  // The rows of the reservationNumber column by the hash of their number: open
  // addressing with linear probing, at most half full, so that the duplicate test of
  // every record costs about one comparison however long the page. It gives exactly
  // the answers of a scan of the column.
  class NumberIndex {
   public:
    bool Contains(const ReservationStore& store, std::string_view number) const;
    void Prefetch(std::string_view number) const;
    // Room for `rows` rows. May throw std::bad_alloc, which leaves the index unchanged.
    void Reserve(std::size_t rows);
    // Adds a row whose number is already in the column; Reserve(row + 1) came first.
    void Insert(std::size_t row, std::string_view number);
    void Clear();

   private:
    struct Slot {
      std::uint32_t row_plus_one = 0;  // 0: an empty slot
      std::uint32_t hash = 0;
    };
    static std::uint32_t Hash(std::string_view number);

    std::vector<Slot> slots_;  // empty, or a power of two in size
  };

  // Every text of every row, end to end: row by row, and within a row column by column.
  std::string text_;
  // Where each of those texts starts in text_: ten entries a row. A text ends where
  // the next one starts, the last one at the end of text_.
  std::vector<std::uint32_t> starts_;
  NumberIndex numbers_;
};

}  // namespace kelvo
