// The rows a dynaset holds in memory: the key of every row and the columns it
// keeps. Record-set order is the key's order (then the order rows came in).
// Look-ups are answered from chains of rows with equal values, built on first use
// of each set of columns, so that checking thousands of reservations does not
// walk the table once per reservation. Values are kept compact (16 bytes a value,
// the texts in one buffer), so that a table of a million rows reads quickly and
// fits in a few tens of megabytes. Plain C++: any engine's record set can keep its
// rows here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "boxoffice/field_value.h"

namespace kelvo {

class DynasetRows {
 public:
  static constexpr std::size_t kNoRow = static_cast<std::size_t>(-1);

  explicit DynasetRows(std::size_t columns = 0) : columns_(columns) {}

  std::size_t RowCount() const { return keys_.size(); }
  std::int64_t Key(std::size_t row) const { return keys_[row]; }
  FieldValue Value(std::size_t row, std::size_t column) const {
    return ValueOf(cells_[row * columns_ + column]);
  }

  // A new row; it takes its place in record-set order.
  void Append(std::int64_t key, std::span<const FieldValue> values);
  void Set(std::size_t row, std::size_t column, FieldValue value);

  // The first row in record-set order, after `after` unless that is kNoRow, whose
  // `columns` equal `values`: numbers by value whatever their kind, text byte for
  // byte; a null equals nothing. kNoRow when there is none.
  std::size_t Find(const std::vector<std::size_t>& columns, const std::vector<FieldValue>& values,
                   std::size_t after);

  // Whether a search for `wanted` finds `value`: the comparison of Find.
  static bool Matches(const FieldValue& value, const FieldValue& wanted);

  // From BeginJournal on, changes can be undone by UndoJournal (a rolled-back
  // transaction) or kept by DropJournal.
  void BeginJournal();
  void DropJournal();
  void UndoJournal();

  void Clear();

 private:
  static constexpr std::uint32_t kEnd = static_cast<std::uint32_t>(-1);
  // The chains of an index by the hash of their values: open addressing with linear
  // probing in one array, so that indexing a million rows allocates nothing per row.
  class ChainTable {
   public:
    struct Chain {
      std::uint64_t hash = 0;
      std::uint32_t first = kEnd, last = kEnd;  // first == kEnd: an empty slot
    };
    void Reserve(std::size_t chains);
    const Chain* Find(std::uint64_t hash) const;
    // The chain of `hash`, empty (first == kEnd) when it is new.
    Chain& Get(std::uint64_t hash);

   private:
    std::size_t SlotOf(std::uint64_t hash) const;
    std::vector<Chain> slots_;  // a power of two, at most half full
    std::size_t used_ = 0;
  };

  // The rows whose values in some columns are equal (or share a hash), chained in
  // record-set order.
  struct Index {
    ChainTable chains;                // by the hash of the values
    std::vector<std::uint32_t> next;  // per row: the next of its chain
  };

  // One value: its kind, and the number, the bits of the double or the place of the
  // text in `texts_`.
  struct Cell {
    FieldValue::Kind kind = FieldValue::Kind::kNull;
    std::uint32_t length = 0;  // of a text
    std::uint64_t payload = 0;
  };
  Cell CellOf(const FieldValue& value);
  FieldValue ValueOf(const Cell& cell) const;
  std::string_view TextOf(const Cell& cell) const {
    return std::string_view(texts_).substr(cell.payload, cell.length);
  }

  bool Before(std::uint32_t a, std::uint32_t b) const {
    return keys_[a] != keys_[b] ? keys_[a] < keys_[b] : a < b;
  }
  Index& IndexOn(const std::vector<std::size_t>& columns);
  // The hash of a row's values in `columns`; nullopt when one of them is null.
  std::optional<std::uint64_t> RowHash(std::uint32_t row,
                                       const std::vector<std::size_t>& columns) const;
  void Link(Index& index, std::uint32_t row, std::uint64_t hash) const;

  std::size_t columns_;
  std::vector<std::int64_t> keys_;  // per row, in the order rows came in
  std::vector<Cell> cells_;         // per row, `columns_` values
  std::string texts_;               // only ever appended to: a cell's text stays put
  std::map<std::vector<std::size_t>, Index> indexes_;

  bool journaling_ = false;
  std::size_t rows_at_begin_ = 0;
  std::size_t texts_at_begin_ = 0;
  std::map<std::size_t, std::vector<Cell>> old_rows_;
};

}  // namespace kelvo
