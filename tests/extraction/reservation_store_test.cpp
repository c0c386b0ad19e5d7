/*
 * Checks the reservation store through its public calls: rows go in with AppendReservation and
 * come back whole through Row, cell by cell through At, or by number through
 * ContainsReservationNumber. Rows mostly come from one helper that fixes nine fields and varies
 * the number, so an expected row can be built again instead of kept. The number lookup is also
 * compared with a plain scan of the number column, over random numbers from a fixed seed.
 */
#include "extraction/reservation_store.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

namespace kelvo {
namespace {

ReservationRecord Record(std::string number) {
  ReservationRecord r;
  r.reservationNumber = std::move(number);
  r.venue = "Orvane";
  r.showTitle = "Titre";
  r.showDate = "20/03/2030";
  r.showTime = "20:30";
  r.customerName = "DUPONT Claire";
  r.quantities = "2";
  r.unitPrices = "18.5";
  // The trailing blank is deliberate: comparing a row with this record also shows that the store
  // does not trim texts.
  r.bookingDate = "12/03/2030 ";
  r.bookingTime = "14:25";
  return r;
}

TEST(ReservationStore, AppendKeepsRowsAlignedAndInOrder) {
  ReservationStore store;
  EXPECT_EQ(store.ReservationCount(), 0u);
  EXPECT_FALSE(store.ContainsReservationNumber("1"));
  // Two empty cells between filled ones: if they were skipped rather than stored, the cells after
  // them in row 1 would shift.
  auto no_prices = Record("2");
  no_prices.quantities.clear();
  no_prices.unitPrices.clear();
  ASSERT_TRUE(store.AppendReservation(Record("1")));
  ASSERT_TRUE(store.AppendReservation(no_prices));
  ASSERT_EQ(store.ReservationCount(), 2u);
  EXPECT_EQ(store.Row(0), Record("1"));
  EXPECT_EQ(store.Row(1), no_prices);
  EXPECT_EQ(store.At(ReservationColumn::kUnitPrices, 1), "");
  EXPECT_EQ(store.At(ReservationColumn::kVenue, 1), "Orvane");
}

TEST(ReservationStore, EmptyTextsTakeNothingFromTheirNeighbours) {
  // The texts of all rows lie end to end: an empty one first or last in its row, or a
  // row of empty texts, must leave the texts around it whole.
  ReservationStore store;
  const ReservationRecord empty;
  auto last_empty = Record("1");
  last_empty.bookingTime.clear();
  // Row 1 ends in an empty text right before the number "2" of row 2, so a boundary off by one
  // cell shows in the last two checks.
  for (const ReservationRecord& r : {empty, last_empty, Record("2"), empty}) {
    ASSERT_TRUE(store.AppendReservation(r));
  }
  EXPECT_EQ(store.Row(0), empty);
  EXPECT_EQ(store.Row(1), last_empty);
  EXPECT_EQ(store.Row(2), Record("2"));
  EXPECT_EQ(store.Row(3), empty);
  EXPECT_EQ(store.At(ReservationColumn::kBookingTime, 1), "");
  EXPECT_EQ(store.At(ReservationColumn::kReservationNumber, 2), "2");
}

TEST(ReservationStore, NumbersMatchByExactBytesOnly) {
  ReservationStore store;
  store.AppendReservation(Record("48213"));
  EXPECT_TRUE(store.ContainsReservationNumber("48213"));
  // A comparison by value would accept "048213", a trimming one the two with blanks, and a prefix
  // match "4821" or "482130".
  for (const char* other : {"048213", "48213 ", " 48213", "4821", "482130", ""}) {
    EXPECT_FALSE(store.ContainsReservationNumber(other)) << other;
  }
  store.AppendReservation(Record(""));
  EXPECT_TRUE(store.ContainsReservationNumber(""));
  // The length 3 keeps the text from ending at the zero byte, and the split literal keeps the 2
  // out of the octal escape.
  store.AppendReservation(Record(std::string("1\0" "2", 3)));
  EXPECT_TRUE(store.ContainsReservationNumber(std::string("1\0" "2", 3)));
  EXPECT_FALSE(store.ContainsReservationNumber("1"));
}

TEST(ReservationStore, TheNumberIndexAnswersAsAScanOfTheColumnWould) {
  // Short numbers over three bytes: many equal ones (appended directly, the store takes
  // them), empty ones, prefixes of others, and growth of the index along the way.
  std::mt19937 random(48213);
  // Lengths 0 to 6 over three characters give 1093 possible numbers, so 3000 appends are certain
  // to repeat some.
  auto random_number = [&] {
    std::string number(random() % 7, '0');
    for (char& c : number) c = "01 "[random() % 3];
    return number;
  };
  ReservationStore store;
  for (int round = 0; round < 3000; ++round) {
    store.AppendReservation(Record(random_number()));
    const std::string probe = random_number();
    bool scanned = false;
    for (std::size_t row = 0; row < store.ReservationCount() && !scanned; ++row) {
      scanned = store.At(ReservationColumn::kReservationNumber, row) == probe;
    }
    ASSERT_EQ(store.ContainsReservationNumber(probe), scanned) << '"' << probe << '"';
  }
}

TEST(ReservationStore, ClearingForgetsEverything) {
  ReservationStore store;
  store.ClearReservations();  // clearing an empty store leaves it empty
  EXPECT_EQ(store.ReservationCount(), 0u);
  store.AppendReservation(Record("7"));
  store.ClearReservations();
  EXPECT_EQ(store.ReservationCount(), 0u);
  EXPECT_FALSE(store.ContainsReservationNumber("7"));
  EXPECT_THROW(store.At(ReservationColumn::kReservationNumber, 0), std::invalid_argument);
  store.AppendReservation(Record("7"));  // a number stored before is new again
  EXPECT_EQ(store.ReservationCount(), 1u);
}

TEST(ReservationStore, AccessBeyondTheLastRowIsAnInvalidArgument) {
  ReservationStore store;
  store.AppendReservation(Record("1"));
  // Row 0 is the last row here; row 1, equal to the count, is the first one refused.
  EXPECT_NO_THROW(store.At(ReservationColumn::kBookingTime, 0));
  EXPECT_THROW(store.At(ReservationColumn::kBookingTime, 1), std::invalid_argument);
  EXPECT_THROW(store.Row(5), std::invalid_argument);
}

TEST(ReservationStore, ColumnNames) {
  EXPECT_EQ(ReservationColumnName(ReservationColumn::kReservationNumber), "reservationNumber");
  EXPECT_EQ(ReservationColumnName(ReservationColumn::kBookingTime), "bookingTime");
}

}  // namespace
}  // namespace kelvo
