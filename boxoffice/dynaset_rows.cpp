#include "boxoffice/dynaset_rows.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>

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

// nullopt for null (and NaN), which equals nothing.
std::optional<SearchValue> Searchable(const FieldValue& value) {
  switch (value.kind) {
    case FieldValue::Kind::kNull:
      return std::nullopt;
    case FieldValue::Kind::kText:
      return SearchValue{SearchValue::Tag::kText, 0, 0, value.text};
    case FieldValue::Kind::kDouble:
    case FieldValue::Kind::kDate: {
      const double d = value.real;
      if (std::isnan(d)) return std::nullopt;
      if (d == std::trunc(d) && std::fabs(d) < 9.2e18) {
        return SearchValue{SearchValue::Tag::kInteger, static_cast<std::int64_t>(d), 0, {}};
      }
      return SearchValue{SearchValue::Tag::kReal, 0, d, {}};
    }
    default:
      return SearchValue{SearchValue::Tag::kInteger, value.integer, 0, {}};
  }
}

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

void DynasetRows::Append(std::int64_t key, std::span<FieldValue> values) {
  const auto row = static_cast<std::uint32_t>(keys_.size());
  keys_.push_back(key);
  for (std::size_t column = 0; column < columns_; ++column) {
    values_.push_back(column < values.size() ? std::move(values[column]) : FieldValue());
  }
  for (auto& [columns, index] : indexes_) {
    index.next.push_back(kEnd);
    if (const auto hash = RowHash(row, columns)) Link(index, row, *hash);
  }
}

void DynasetRows::Set(std::size_t row, std::size_t column, FieldValue value) {
  FieldValue& slot = values_[row * columns_ + column];
  if (slot == value) return;
  if (journaling_ && row < rows_at_begin_ && !old_rows_.contains(row)) {
    const auto first = values_.begin() + static_cast<std::ptrdiff_t>(row * columns_);
    old_rows_.emplace(
        row, std::vector<FieldValue>(first, first + static_cast<std::ptrdiff_t>(columns_)));
  }
  slot = std::move(value);
  // An index on that column no longer holds; it is built again when next used.
  std::erase_if(indexes_, [column](const auto& entry) {
    return std::find(entry.first.begin(), entry.first.end(), column) != entry.first.end();
  });
}

std::optional<std::uint64_t> DynasetRows::RowHash(std::uint32_t row,
                                                  const std::vector<std::size_t>& columns) const {
  std::uint64_t hash = 0;
  for (const std::size_t column : columns) {
    const auto value = Searchable(Value(row, column));
    if (!value) return std::nullopt;
    hash = Combine(hash, *value);
  }
  return hash;
}

void DynasetRows::Link(Index& index, std::uint32_t row, std::uint64_t hash) const {
  const auto [found, fresh] = index.chains.try_emplace(hash, Index::Chain{row, row});
  if (fresh) return;
  Index::Chain& chain = found->second;
  if (Before(chain.last, row)) {  // the usual case: rows come in record-set order
    index.next[chain.last] = row;
    chain.last = row;
  } else if (Before(row, chain.first)) {
    index.next[row] = chain.first;
    chain.first = row;
  } else {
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
  index.chains.reserve(keys_.size());
  index.next.assign(keys_.size(), kEnd);
  for (std::uint32_t row = 0; row < keys_.size(); ++row) {
    if (const auto hash = RowHash(row, columns)) Link(index, row, *hash);
  }
  return index;
}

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
  const auto chain = index.chains.find(hash);
  if (chain == index.chains.end()) return kNoRow;
  const bool from_start = after == kNoRow || after >= keys_.size();
  for (std::uint32_t row = chain->second.first; row != kEnd; row = index.next[row]) {
    if (!from_start && !Before(static_cast<std::uint32_t>(after), row)) continue;
    bool equal = true;
    for (std::size_t i = 0; i < columns.size() && equal; ++i) {
      const auto value = Searchable(Value(row, columns[i]));
      equal = value && *value == wanted[i];
    }
    if (equal) return row;
  }
  return kNoRow;
}

void DynasetRows::BeginJournal() {
  journaling_ = true;
  rows_at_begin_ = keys_.size();
  old_rows_.clear();
}

void DynasetRows::DropJournal() {
  journaling_ = false;
  old_rows_.clear();
}

void DynasetRows::UndoJournal() {
  if (!journaling_) return;
  for (auto& [row, values] : old_rows_) {
    std::move(values.begin(), values.end(),
              values_.begin() + static_cast<std::ptrdiff_t>(row * columns_));
  }
  keys_.resize(rows_at_begin_);
  values_.resize(rows_at_begin_ * columns_);
  indexes_.clear();
  DropJournal();
}

void DynasetRows::Clear() {
  keys_ = {};
  values_ = {};
  indexes_.clear();
  DropJournal();
}

}  // namespace kelvo
