#include "reservation_store.h"

#include <memory>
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

// Rows are counted in 32 bits by the number index, whose row 0 means "no row".
constexpr std::size_t kMaxRows = 0xFFFFFFFEu;

}  // namespace

std::string_view ReservationColumnName(ReservationColumn column) {
  return kColumnNames[static_cast<std::size_t>(column)];
}

void ReservationStore::ClearReservations() {
  for (auto& column : columns_) column.clear();
  numbers_.Clear();
}

bool ReservationStore::ContainsReservationNumber(std::string_view number) const {
  return numbers_.Contains(columns_[0], number);
}

bool ReservationStore::AppendReservation(const ReservationRecord& record) {
  const auto fields = Fields(record);
  const std::size_t count = ReservationCount();
  if (count >= kMaxRows) return false;
  std::size_t grown = 0;
  try {
    // The index makes room first, and a column that fails to grow is left as it was:
    // the columns that grew before it are shrunk back.
    numbers_.Reserve(count + 1);
    for (; grown < kReservationColumnCount; ++grown) columns_[grown].push_back(*fields[grown]);
  } catch (const std::bad_alloc&) {
    for (std::size_t k = 0; k < grown; ++k) columns_[k].pop_back();
    return false;
  }
  numbers_.Insert(count, record.reservationNumber);
  return true;
}

void ReservationStore::TextColumn::push_back(const std::string& text) {
  const std::size_t blocks = blocks_.size();
  if (size_ == BlockStart(blocks)) {  // every block is full
    blocks_.reserve(blocks + 1);
    const std::size_t rows = blocks == 0 ? kFirstBlockRows : BlockStart(blocks);
    blocks_.push_back(static_cast<std::string*>(::operator new(rows * sizeof(std::string))));
  }
  new (Slot(size_)) std::string(text);
  ++size_;
}

void ReservationStore::TextColumn::pop_back() {
  --size_;
  std::destroy_at(Slot(size_));
}

void ReservationStore::TextColumn::clear() {
  for (std::size_t row = 0; row < size_; ++row) std::destroy_at(Slot(row));
  for (std::string* block : blocks_) ::operator delete(block);
  std::vector<std::string*>().swap(blocks_);
  size_ = 0;
}

std::uint32_t ReservationStore::NumberIndex::Hash(std::string_view number) {
  return static_cast<std::uint32_t>(std::hash<std::string_view>{}(number));
}

bool ReservationStore::NumberIndex::Contains(const TextColumn& numbers,
                                             std::string_view number) const {
  if (slots_.empty()) return false;
  const std::uint32_t hash = Hash(number);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t k = hash & mask;; k = (k + 1) & mask) {
    const Slot& slot = slots_[k];
    if (slot.row_plus_one == 0) return false;
    if (slot.hash == hash && numbers[slot.row_plus_one - 1] == number) return true;
  }
}

void ReservationStore::NumberIndex::Reserve(std::size_t rows) {
  if (2 * rows <= slots_.size()) return;
  std::size_t size = slots_.empty() ? 16 : slots_.size();
  while (2 * rows > size) size *= 2;
  std::vector<Slot> grown(size);
  for (const Slot& slot : slots_) {
    if (slot.row_plus_one == 0) continue;
    std::size_t k = slot.hash & (size - 1);
    while (grown[k].row_plus_one != 0) k = (k + 1) & (size - 1);
    grown[k] = slot;
  }
  slots_.swap(grown);
}

void ReservationStore::NumberIndex::Insert(std::size_t row, std::string_view number) {
  const std::uint32_t hash = Hash(number);
  const std::size_t mask = slots_.size() - 1;
  std::size_t k = hash & mask;
  while (slots_[k].row_plus_one != 0) k = (k + 1) & mask;
  slots_[k] = Slot{static_cast<std::uint32_t>(row + 1), hash};
}

void ReservationStore::NumberIndex::Clear() { std::vector<Slot>().swap(slots_); }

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
