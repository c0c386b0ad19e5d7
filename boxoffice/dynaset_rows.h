// The rows a dynaset holds in memory: the key of every row and the columns it
// keeps. Record-set order is the key's order (then the order rows came in).
// Look-ups are answered from chains of rows with equal values, built on first use
// of each set of columns, so that checking thousands of reservations does not
// walk the table once per reservation. Plain C++: any engine's record set can
// keep its rows here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "boxoffice/field_value.h"

namespace kelvo {

class DynasetRows {
 public:
  static constexpr std::size_t kNoRow = static_cast<std::size_t>(-1);

  explicit DynasetRows(std::size_t columns = 0) : columns_(columns) {}

  std::size_t RowCount() const { return keys_.size(); }
  std::int64_t Key(std::size_t row) const { return keys_[row]; }
  const FieldValue& Value(std::size_t row, std::size_t column) const {
    return values_[row * columns_ + column];
  }

  // A new row (its values are moved from); it takes its place in record-set order.
  void Append(std::int64_t key, std::span<FieldValue> values);
  void Set(std::size_t row, std::size_t column, FieldValue value);

  // The first row in record-set order, after `after` unless that is kNoRow, whose
  // `columns` equal `values`: numbers by value whatever their kind, text byte for
  // byte; a null equals nothing. kNoRow when there is none.
  std::size_t Find(const std::vector<std::size_t>& columns, const std::vector<FieldValue>& values,
                   std::size_t after);

  // From BeginJournal on, changes can be undone by UndoJournal (a rolled-back
  // transaction) or kept by DropJournal.
  void BeginJournal();
  void DropJournal();
  void UndoJournal();

  void Clear();

 private:
  static constexpr std::uint32_t kEnd = static_cast<std::uint32_t>(-1);
  // The rows whose values in some columns are equal (or share a hash), chained in
  // record-set order.
  struct Index {
    struct Chain {
      std::uint32_t first, last;
    };
    std::unordered_map<std::uint64_t, Chain> chains;  // by the hash of the values
    std::vector<std::uint32_t> next;                  // per row: the next of its chain
  };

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
  std::vector<FieldValue> values_;  // per row, `columns_` values
  std::map<std::vector<std::size_t>, Index> indexes_;

  bool journaling_ = false;
  std::size_t rows_at_begin_ = 0;
  std::map<std::size_t, std::vector<FieldValue>> old_rows_;
};

}  // namespace kelvo
