// Every reservation read from the portal since the last login, in ten parallel
// columns of equal length. Row i of every column is one reservation.
#pragma once

#include <array>
#include <bit>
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

  // Appends the record as a new last row. When memory runs out, or the store already
  // holds 2^32 - 2 rows, the row is dropped whole (the columns stay of equal length)
  // and false is returned.
  bool AppendReservation(const ReservationRecord& record);

  std::size_t ReservationCount() const { return columns_[0].size(); }

  // The entry of `column` at `row`; throws std::invalid_argument when `row` is not
  // below ReservationCount().
  const std::string& At(ReservationColumn column, std::size_t row) const;

  // The whole row as a record (same bounds rule).
  ReservationRecord Row(std::size_t row) const;

 private:
  // One column. Its texts lie in blocks that never move, so that an append never moves
  // the rows already there; each block is as large as all the ones before it, so a
  // column of n rows took about log2(n) allocations. A text is constructed in its
  // block when its row is appended, which writes each slot once.
  class TextColumn {
   public:
    TextColumn() = default;
    TextColumn(const TextColumn&) = delete;
    TextColumn& operator=(const TextColumn&) = delete;
    ~TextColumn() { clear(); }

    std::size_t size() const { return size_; }
    const std::string& operator[](std::size_t row) const { return *Slot(row); }
    // May throw std::bad_alloc, which leaves the column unchanged.
    void push_back(const std::string& text);
    void pop_back();
    void clear();

   private:
    static constexpr std::size_t kFirstBlockRows = 16;
    // Blocks of 16, 16, 32, 64... rows: block b > 0 starts at row 16 * 2^(b-1).
    static std::size_t BlockOf(std::size_t row) {
      return static_cast<std::size_t>(std::bit_width(row / kFirstBlockRows));
    }
    static std::size_t BlockStart(std::size_t block) {
      return block == 0 ? 0 : kFirstBlockRows << (block - 1);
    }
    std::string* Slot(std::size_t row) const {
      const std::size_t block = BlockOf(row);
      return blocks_[block] + (row - BlockStart(block));
    }

    std::vector<std::string*> blocks_;  // raw room; rows below size_ hold a text
    std::size_t size_ = 0;
  };

  // The rows of the reservationNumber column by the hash of their number: open
  // addressing with linear probing, at most half full, so that the duplicate test of
  // every record costs about one comparison however long the page. It gives exactly
  // the answers of a scan of the column.
  class NumberIndex {
   public:
    bool Contains(const TextColumn& numbers, std::string_view number) const;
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

  std::array<TextColumn, kReservationColumnCount> columns_;
  NumberIndex numbers_;
};

}  // namespace kelvo
