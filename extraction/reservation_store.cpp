/*
 * Packs reservations into one shared text buffer, with an offset table to cut it back into fields
 * and a hash index to find a row by its number. An append checks the limits, makes room in all
 * three, then writes the texts and offsets, and last the index entry. A look-up goes the other
 * way: from hash to slot, from slot to row, and from row to the stored text, which settles the
 * match. Appending does not test for duplicates, so a caller that wants unique numbers asks
 * ContainsReservationNumber first.
 */
#include "reservation_store.h"

#include <algorithm>
#include <functional>
#include <new>
#include <stdexcept>

namespace kelvo {
namespace {

constexpr std::array<std::string_view, kReservationColumnCount> kColumnNames = {
    "reservationNumber", "venue",      "showTitle",  "showDate",    "showTime",
    "customerName",      "quantities", "unitPrices", "bookingDate", "bookingTime"};

// The views borrow the record's strings, so they must not outlive it. Their order must match
// ReservationColumn, because a column's enum value is its position within a row's ten offsets.
std::array<std::string_view, kReservationColumnCount> Fields(const ReservationRecord& r) {
  return {r.reservationNumber, r.venue,      r.showTitle,  r.showDate,    r.showTime,
          r.customerName,      r.quantities, r.unitPrices, r.bookingDate, r.bookingTime};
}

// Rows are counted in 32 bits by the number index, whose row 0 means "no row".
constexpr std::size_t kMaxRows = 0xFFFFFFFEu;

// Room for `size` elements in all. The room at least doubles when it grows, so that a
// container filled a little at a time took a number of allocations logarithmic in its
// size. May throw std::bad_alloc, which leaves the container unchanged.
template <typename Container>
void Grow(Container& container, std::size_t size) {
  // With a capacity of 100, asking for 101 reserves 200, while asking for 350 reserves 350.
  if (size > container.capacity()) container.reserve(std::max(size, 2 * container.capacity()));
}

}  // namespace

std::string_view ReservationColumnName(ReservationColumn column) {
  return kColumnNames[static_cast<std::size_t>(column)];
}

void ReservationStore::ClearReservations() {
  // Swapping with an empty temporary gives the memory back; clear() would normally keep the
  // capacity.
  std::string().swap(text_);
  std::vector<std::uint32_t>().swap(starts_);
  numbers_.Clear();
}

bool ReservationStore::ContainsReservationNumber(std::string_view number) const {
  return numbers_.Contains(*this, number);
}

bool ReservationStore::AppendReservation(const ReservationRecord& record) {
  const auto fields = Fields(record);
  const std::size_t count = ReservationCount();
  if (count >= kMaxRows) return false;
  std::size_t length = 0;
  for (const std::string_view field : fields) {
    // Written as a subtraction so that it cannot wrap: the stored texts plus the fields accepted
    // so far never exceed kMaxTextSize.
    if (field.size() > kMaxTextSize - text_.size() - length) return false;
    length += field.size();
  }
  try {
    // Every allocation comes before the first write, so a failure leaves all as it was.
    numbers_.Reserve(count + 1);
    Grow(starts_, starts_.size() + kReservationColumnCount);
    Grow(text_, text_.size() + length);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (const std::string_view field : fields) {
    // The start is taken before the text is added. An empty field thus shares its start with the
    // next one and reads back with length 0.
    starts_.push_back(static_cast<std::uint32_t>(text_.size()));
    text_.append(field);
  }
  numbers_.Insert(count, record.reservationNumber);
  return true;
}

void ReservationStore::ReserveRoom(std::size_t text_bytes, std::size_t rows) {
  rows = std::min(rows, kMaxRows - ReservationCount());
  // Each buffer on its own: what one gets stays useful when a later one fails.
  try {
    Grow(text_, text_.size() + std::min(text_bytes, kMaxTextSize - text_.size()));
  } catch (const std::bad_alloc&) {
  }
  try {
    Grow(starts_, starts_.size() + rows * kReservationColumnCount);
  } catch (const std::bad_alloc&) {
  }
  try {
    numbers_.Reserve(ReservationCount() + rows);
  } catch (const std::bad_alloc&) {
  }
}

std::uint32_t ReservationStore::NumberIndex::Hash(std::string_view number) {
  return static_cast<std::uint32_t>(std::hash<std::string_view>{}(number));
}

bool ReservationStore::NumberIndex::Contains(const ReservationStore& store,
                                             std::string_view number) const {
  // An empty table must leave here: its size minus one would wrap and give a useless mask.
  if (slots_.empty()) return false;
  const std::uint32_t hash = Hash(number);
  const std::size_t mask = slots_.size() - 1;
  // The probe ends because at least half the slots are empty. The hash comparison spares most
  // reads of the text, but different numbers can share a hash, so the text decides.
  for (std::size_t k = hash & mask;; k = (k + 1) & mask) {
    const Slot& slot = slots_[k];
    if (slot.row_plus_one == 0) return false;
    if (slot.hash == hash && store.Text(slot.row_plus_one - 1, 0) == number) return true;
  }
}

void ReservationStore::NumberIndex::Prefetch(std::string_view number) const {
  if (slots_.empty()) return;
  __builtin_prefetch(&slots_[Hash(number) & (slots_.size() - 1)]);
}

void ReservationStore::NumberIndex::Reserve(std::size_t rows) {
  // Eight rows fit in 16 slots; a ninth needs 18, so the table doubles to 32.
  if (2 * rows <= slots_.size()) return;
  std::size_t size = slots_.empty() ? 16 : slots_.size();
  while (2 * rows > size) size *= 2;
  std::vector<Slot> grown(size);
  // The stored hashes suffice to place the slots again, without reading any number's text.
  // Positions must be recomputed since the wider mask uses more bits of the hash.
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

std::string_view ReservationStore::At(ReservationColumn column, std::size_t row) const {
  if (row >= ReservationCount()) {
    throw std::invalid_argument("argument invalide : index de reservation hors limites");
  }
  return Text(row, static_cast<std::size_t>(column));
}

ReservationRecord ReservationStore::Row(std::size_t row) const {
  using C = ReservationColumn;
  // At checks the row on each call, so a bad row throws at the first field.
  const auto text = [&](C column) { return std::string(At(column, row)); };
  return {text(C::kReservationNumber), text(C::kVenue),      text(C::kShowTitle),
          text(C::kShowDate),          text(C::kShowTime),   text(C::kCustomerName),
          text(C::kQuantities),        text(C::kUnitPrices), text(C::kBookingDate),
          text(C::kBookingTime)};
}

}  // namespace kelvo
