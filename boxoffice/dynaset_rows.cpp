/*
 * Stores rows in flat arrays and answers equality searches through chains of rows with the same
 * hash. A row keeps the number it got on arrival; only the chains follow record-set order. A
 * search hashes the wanted values just as stored cells are hashed, follows the one chain of that
 * hash and compares each candidate in full. Appending extends the indexes already built, changing
 * a value drops those on its column, and undoing a journal drops them all, so the next search
 * rebuilds what it needs.
 */
#include "boxoffice/dynaset_rows.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

namespace kelvo {
namespace {

// A value as look-ups compare it: a whole double is its integer; never a number
// with a text.
struct SearchValue {
  enum class Tag : std::uint8_t { kInteger, kReal, kText };
  Tag tag = Tag::kInteger;
  std::int64_t integer = 0;
  double real = 0;
  std::string_view text;
  bool operator==(const SearchValue&) const = default;
};

// nullopt for null (and NaN), which equals nothing. `text` is the value's text.
std::optional<SearchValue> Searchable(FieldValue::Kind kind, std::int64_t integer, double real,
                                      std::string_view text) {
  switch (kind) {
    case FieldValue::Kind::kNull:
      return std::nullopt;
    case FieldValue::Kind::kText:
      return SearchValue{SearchValue::Tag::kText, 0, 0, text};
    case FieldValue::Kind::kDouble:
    case FieldValue::Kind::kDate: {
      const double d = real;
      if (std::isnan(d)) return std::nullopt;
      // The bound lies below 2^63 (about 9.223e18), so the cast cannot overflow. A double 3.0
      // becomes the integer 3 and equals a stored Int32 3, while 2.5 stays real.
      if (d == std::trunc(d) && std::fabs(d) < 9.2e18) {
        return SearchValue{SearchValue::Tag::kInteger, static_cast<std::int64_t>(d), 0, {}};
      }
      return SearchValue{SearchValue::Tag::kReal, 0, d, {}};
    }
    // Currency goes by its raw count: 5 units are 50000 here and equal the whole number 50000, not
    // 5.
    default:
      return SearchValue{SearchValue::Tag::kInteger, integer, 0, {}};
  }
}

std::optional<SearchValue> Searchable(const FieldValue& value) {
  return Searchable(value.kind, value.integer, value.real, value.text);
}

bool IsReal(FieldValue::Kind kind) {
  return kind == FieldValue::Kind::kDouble || kind == FieldValue::Kind::kDate;
}

// A kept value as look-ups compare it, from its kind and payload.
std::optional<SearchValue> FromCell(FieldValue::Kind kind, std::uint64_t payload,
                                    std::string_view text) {
  // The payload is read both ways and Searchable uses the reading that fits the kind. For a text
  // it uses neither, since the payload is then an offset.
  double real = 0;
  std::memcpy(&real, &payload, sizeof real);
  return Searchable(kind, static_cast<std::int64_t>(payload), real, text);
}

// Folds one value into a running hash, so column order counts. Values that compare equal must hash
// alike or Find would follow the wrong chain; this holds because Searchable has already reduced
// equal numbers to one form.
std::uint64_t Combine(std::uint64_t hash, const SearchValue& value) {
  std::uint64_t h = 0;
  switch (value.tag) {
    case SearchValue::Tag::kText:
      h = std::hash<std::string_view>{}(value.text);
      break;
    case SearchValue::Tag::kInteger:
      h = static_cast<std::uint64_t>(value.integer);
      break;
    case SearchValue::Tag::kReal:
      std::memcpy(&h, &value.real, sizeof h);
      break;
  }
  h = (h ^ (h >> 31)) * 0x9E3779B97F4A7C15ULL + static_cast<std::uint64_t>(value.tag);
  return (hash ^ h) * 0x100000001B3ULL;
}

}  // namespace

DynasetRows::Cell DynasetRows::CellOf(const FieldValue& value) {
  Cell cell;
  cell.kind = value.kind;
  if (value.kind == FieldValue::Kind::kText) {
    // An offset rather than a pointer, so the cell stays valid when texts_ moves as it grows.
    cell.payload = texts_.size();
    cell.length = static_cast<std::uint32_t>(value.text.size());
    texts_.append(value.text);
  } else if (IsReal(value.kind)) {
    std::memcpy(&cell.payload, &value.real, sizeof value.real);
  } else {
    cell.payload = static_cast<std::uint64_t>(value.integer);
  }
  return cell;
}

FieldValue DynasetRows::ValueOf(const Cell& cell) const {
  FieldValue value;
  value.kind = cell.kind;
  if (cell.kind == FieldValue::Kind::kText) {
    value.text = TextOf(cell);
  } else if (IsReal(cell.kind)) {
    std::memcpy(&value.real, &cell.payload, sizeof value.real);
  } else {
    value.integer = static_cast<std::int64_t>(cell.payload);
  }
  return value;
}

void DynasetRows::Append(std::int64_t key, std::span<const FieldValue> values) {
  const auto row = static_cast<std::uint32_t>(keys_.size());
  keys_.push_back(key);
  for (std::size_t column = 0; column < columns_; ++column) {
    // Columns without a given value become null, so that each row fills exactly columns_ cells.
    cells_.push_back(column < values.size() ? CellOf(values[column]) : Cell());
  }
  for (auto& [columns, index] : indexes_) {
    // Needed even for a row with a null, which joins no chain: next is indexed by row number, and
    // Link relies on a new entry being kEnd.
    index.next.push_back(kEnd);
    if (const auto hash = RowHash(row, columns)) Link(index, row, *hash);
  }
}

void DynasetRows::Set(std::size_t row, std::size_t column, FieldValue value) {
  // This comparison includes the kind: replacing Int64 5 by Int32 5 is a change, though a search
  // treats them alike.
  if (Value(row, column) == value) return;
  // The whole row is saved before its first change only, so a second change cannot replace the
  // original. Rows added since BeginJournal need no copy, because UndoJournal cuts them off.
  if (journaling_ && row < rows_at_begin_ && !old_rows_.contains(row)) {
    const auto first = cells_.begin() + static_cast<std::ptrdiff_t>(row * columns_);
    old_rows_.emplace(row, std::vector<Cell>(first, first + static_cast<std::ptrdiff_t>(columns_)));
  }
  cells_[row * columns_ + column] = CellOf(value);
  // An index on that column no longer holds; it is built again when next used.
  std::erase_if(indexes_, [column](const auto& entry) {
    return std::find(entry.first.begin(), entry.first.end(), column) != entry.first.end();
  });
}

std::optional<std::uint64_t> DynasetRows::RowHash(std::uint32_t row,
                                                  const std::vector<std::size_t>& columns) const {
  std::uint64_t hash = 0;
  for (const std::size_t column : columns) {
    const Cell& cell = cells_[row * columns_ + column];
    const auto value =
        FromCell(cell.kind, cell.payload,
                 cell.kind == FieldValue::Kind::kText ? TextOf(cell) : std::string_view());
    if (!value) return std::nullopt;
    hash = Combine(hash, *value);
  }
  return hash;
}

std::size_t DynasetRows::ChainTable::SlotOf(std::uint64_t hash) const {
  // The mask works as a modulo only because the size is a power of two; slots_ must not be empty.
  return static_cast<std::size_t>((hash ^ (hash >> 29)) * 0xBF58476D1CE4E5B9ULL >> 7) &
         (slots_.size() - 1);
}

void DynasetRows::ChainTable::Reserve(std::size_t chains) {
  // For 1000 chains the size doubles from 16 to 2048, the first power of two that is at least
  // 2000.
  std::size_t size = 16;
  while (size < 2 * chains) size *= 2;
  if (size <= slots_.size()) return;
  std::vector<Chain> old = std::exchange(slots_, std::vector<Chain>(size));
  // A chain's slot depends on the table size, so each one is placed anew.
  for (const Chain& chain : old) {
    if (chain.first == kEnd) continue;
    std::size_t at = SlotOf(chain.hash);
    while (slots_[at].first != kEnd) at = (at + 1) & (slots_.size() - 1);
    slots_[at] = chain;
  }
}

const DynasetRows::ChainTable::Chain* DynasetRows::ChainTable::Find(std::uint64_t hash) const {
  if (slots_.empty()) return nullptr;
  // The probing ends because at least half the slots are empty.
  for (std::size_t at = SlotOf(hash);; at = (at + 1) & (slots_.size() - 1)) {
    if (slots_[at].first == kEnd) return nullptr;
    if (slots_[at].hash == hash) return &slots_[at];
  }
}

DynasetRows::ChainTable::Chain& DynasetRows::ChainTable::Get(std::uint64_t hash) {
  // With 16 slots the ninth chain gives 18 > 16 and doubles the table. Growing moves the chains,
  // so a reference returned earlier is no longer valid.
  if (2 * (used_ + 1) > slots_.size()) Reserve(used_ + 1);
  std::size_t at = SlotOf(hash);
  while (slots_[at].first != kEnd && slots_[at].hash != hash) at = (at + 1) & (slots_.size() - 1);
  if (slots_[at].first == kEnd) {
    // The slot still reads as empty until the caller sets first, which Link does at once.
    slots_[at].hash = hash;
    ++used_;
  }
  return slots_[at];
}

void DynasetRows::Link(Index& index, std::uint32_t row, std::uint64_t hash) const {
  ChainTable::Chain& chain = index.chains.Get(hash);
  if (chain.first == kEnd) {
    chain.first = chain.last = row;
    return;
  }
  if (Before(chain.last, row)) {  // the usual case: rows come in record-set order
    index.next[chain.last] = row;
    chain.last = row;
  } else if (Before(row, chain.first)) {
    index.next[row] = chain.first;
    chain.first = row;
  } else {
    // The row belongs strictly between first and last, so the walk stops at last at the latest and
    // never compares kEnd. With keys 10 and 30 chained, key 20 goes in after 10.
    std::uint32_t at = chain.first;
    while (Before(index.next[at], row)) at = index.next[at];
    index.next[row] = index.next[at];
    index.next[at] = row;
  }
}

DynasetRows::Index& DynasetRows::IndexOn(const std::vector<std::size_t>& columns) {
  const auto found = indexes_.find(columns);
  if (found != indexes_.end()) return found->second;
  Index& index = indexes_[columns];
  // Room for the worst case, a chain per row, so the table does not grow while the loop fills it.
  index.chains.Reserve(keys_.size());
  index.next.assign(keys_.size(), kEnd);
  for (std::uint32_t row = 0; row < keys_.size(); ++row) {
    if (const auto hash = RowHash(row, columns)) Link(index, row, *hash);
  }
  return index;
}

// `values` needs one entry per entry of `columns`, in the same order.
std::size_t DynasetRows::Find(const std::vector<std::size_t>& columns,
                              const std::vector<FieldValue>& values, std::size_t after) {
  std::vector<SearchValue> wanted;
  std::uint64_t hash = 0;
  for (const FieldValue& value : values) {
    const auto searchable = Searchable(value);
    if (!searchable) return kNoRow;
    wanted.push_back(*searchable);
    hash = Combine(hash, *searchable);
  }
  const Index& index = IndexOn(columns);
  const ChainTable::Chain* chain = index.chains.Find(hash);
  if (chain == nullptr) return kNoRow;
  // A row number past the end, such as one left from before an undo, also starts the search from
  // the beginning.
  const bool from_start = after == kNoRow || after >= keys_.size();
  for (std::uint32_t row = chain->first; row != kEnd; row = index.next[row]) {
    // `after` is compared by its place in record-set order, so it need not belong to this chain.
    if (!from_start && !Before(static_cast<std::uint32_t>(after), row)) continue;
    // Different values can share a hash, so being in the chain proves nothing yet.
    bool equal = true;
    for (std::size_t i = 0; i < columns.size() && equal; ++i) {
      const Cell& cell = cells_[row * columns_ + columns[i]];
      const auto value =
          FromCell(cell.kind, cell.payload,
                   cell.kind == FieldValue::Kind::kText ? TextOf(cell) : std::string_view());
      equal = value && *value == wanted[i];
    }
    if (equal) return row;
  }
  return kNoRow;
}

bool DynasetRows::Matches(const FieldValue& value, const FieldValue& wanted) {
  const auto a = Searchable(value);
  const auto b = Searchable(wanted);
  return a && b && *a == *b;
}

void DynasetRows::BeginJournal() {
  journaling_ = true;
  rows_at_begin_ = keys_.size();
  texts_at_begin_ = texts_.size();
  old_rows_.clear();
}

void DynasetRows::DropJournal() {
  journaling_ = false;
  old_rows_.clear();
}

void DynasetRows::UndoJournal() {
  // Without a journal the recorded sizes mean nothing, and resizing to them could discard rows.
  if (!journaling_) return;
  // The old cells' texts lie before the journal began: they are still there.
  for (auto& [row, cells] : old_rows_) {
    std::copy(cells.begin(), cells.end(),
              cells_.begin() + static_cast<std::ptrdiff_t>(row * columns_));
  }
  keys_.resize(rows_at_begin_);
  cells_.resize(rows_at_begin_ * columns_);
  texts_.resize(texts_at_begin_);
  // The chains may still name rows just removed or reflect values just reverted.
  indexes_.clear();
  DropJournal();
}

void DynasetRows::Clear() {
  keys_ = {};
  cells_ = {};
  texts_ = {};
  indexes_.clear();
  DropJournal();
}

}  // namespace kelvo
