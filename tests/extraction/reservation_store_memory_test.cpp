// The store under memory pressure: this binary replaces the global allocation
// functions so that it can count allocations and make a chosen one fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "extraction/memory_tree_control.h"
#include "extraction/reservation_store.h"
#include "extraction/reservation_tree.h"
#include "tests/extraction/tree_dump.h"

namespace {

bool g_counting = false;
long g_allocations = 0;
long g_fail_at = -1;  // index of the counted allocation that throws; -1 for none
long g_live = 0;      // allocations not freed yet, counted or not

}  // namespace

void* operator new(std::size_t size) {
  if (g_counting) {
    if (g_allocations == g_fail_at) {
      g_fail_at = -1;
      throw std::bad_alloc();
    }
    ++g_allocations;
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    ++g_live;
    return p;
  }
  throw std::bad_alloc();
}
// These pair with the operator new above, which takes its memory from malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
  if (p != nullptr) --g_live;
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
#pragma GCC diagnostic pop

namespace kelvo {
namespace {

// Long texts, so that appends often outgrow the room the store has for texts.
ReservationRecord LongRecord(int number) {
  const std::string pad(40, '.');
  ReservationRecord r;
  r.reservationNumber = std::to_string(number) + pad;
  for (std::string* field : {&r.venue, &r.showTitle, &r.showDate, &r.showTime, &r.customerName,
                             &r.quantities, &r.unitPrices, &r.bookingDate, &r.bookingTime}) {
    *field = pad + std::to_string(number);
  }
  return r;
}

// Through the public interface only: every column has exactly `rows` entries.
void ExpectColumnsOfLength(const ReservationStore& store, std::size_t rows) {
  ASSERT_EQ(store.ReservationCount(), rows);
  for (std::size_t c = 0; c < kReservationColumnCount; ++c) {
    const auto column = static_cast<ReservationColumn>(c);
    if (rows > 0) {
      EXPECT_NO_THROW(store.At(column, rows - 1)) << ReservationColumnName(column);
    }
    EXPECT_THROW(store.At(column, rows), std::invalid_argument) << ReservationColumnName(column);
  }
}

TEST(ReservationStoreMemory, AnAppendThatRunsOutOfMemoryDropsTheWholeRow) {
  // Appends to stores of every size up to 40 rows: most copy the ten fields into room
  // the store has, some also grow the number index, the texts' offsets or the texts.
  long most_allocations = 0;
  for (int rows = 0; rows <= 40; ++rows) {
    // Fail each allocation of one append in turn, until the append makes no more
    // allocations than the ones already made to fail.
    for (long fail_at = 0;; ++fail_at) {
      ReservationStore store;
      for (int k = 0; k < rows; ++k) ASSERT_TRUE(store.AppendReservation(LongRecord(k)));
      const ReservationRecord extra = LongRecord(99);
      g_allocations = 0;
      g_fail_at = fail_at;
      g_counting = true;
      const bool appended = store.AppendReservation(extra);
      g_counting = false;
      const bool failure_was_hit = g_fail_at == -1;
      g_fail_at = -1;

      SCOPED_TRACE(std::to_string(rows) + " rows, allocation " + std::to_string(fail_at) +
                   " failed");
      const auto count = static_cast<std::size_t>(rows);
      if (!failure_was_hit) {
        ASSERT_TRUE(appended);
        most_allocations = std::max(most_allocations, fail_at);
        break;
      }
      EXPECT_FALSE(appended);
      ExpectColumnsOfLength(store, count);
      EXPECT_FALSE(store.ContainsReservationNumber(extra.reservationNumber));
      // The rows share their room, so a failed growth must leave every one of them intact.
      for (int k = 0; k < rows; ++k) {
        EXPECT_EQ(store.Row(static_cast<std::size_t>(k)), LongRecord(k)) << "row " << k;
        EXPECT_TRUE(store.ContainsReservationNumber(LongRecord(k).reservationNumber));
      }
      // The store still works after the failure.
      ASSERT_TRUE(store.AppendReservation(extra));
      ExpectColumnsOfLength(store, count + 1);
      EXPECT_EQ(store.Row(count), extra);
      EXPECT_TRUE(store.ContainsReservationNumber(extra.reservationNumber));
    }
  }
  // The index, the offsets and the texts: some append grew all three, and each of its
  // allocations was made to fail in turn.
  EXPECT_GE(most_allocations, 3) << "no append grew the store";
}

TEST(ReservationStoreMemory, AReservationThatRunsOutOfMemoryChangesNothing) {
  ReservationStore store;
  ASSERT_TRUE(store.AppendReservation(LongRecord(1)));
  g_allocations = 0;
  g_fail_at = 0;
  g_counting = true;
  EXPECT_NO_THROW(store.ReserveRoom(1 << 20, 1 << 14));
  g_counting = false;
  EXPECT_EQ(g_fail_at, -1) << "the reservation did not allocate";
  g_fail_at = -1;
  ExpectColumnsOfLength(store, 1);
  EXPECT_EQ(store.Row(0), LongRecord(1));
  // The appends make their room themselves.
  ASSERT_TRUE(store.AppendReservation(LongRecord(2)));
  EXPECT_EQ(store.Row(0), LongRecord(1));
  EXPECT_EQ(store.Row(1), LongRecord(2));
}

TEST(ReservationStoreMemory, ClearingReleasesEverythingTheStoreHeld) {
  std::vector<ReservationRecord> records;
  for (int k = 0; k < 300; ++k) records.push_back(LongRecord(k));
  ReservationStore store;
  for (int round = 0; round < 2; ++round) {
    const long before = g_live;
    store.ReserveRoom(1 << 16, 200);  // a page's worth, as the parser reserves it
    for (const ReservationRecord& record : records) ASSERT_TRUE(store.AppendReservation(record));
    EXPECT_GT(g_live, before);
    store.ClearReservations();
    EXPECT_EQ(g_live, before) << "round " << round;
  }
}

TEST(ReservationStoreMemory, ColumnsGrowGeometrically) {
  // Short texts stay inside the strings: what allocates is the growth of the columns and
  // of the number index. Growing by one row at a time would reallocate all ten columns
  // on every append, which makes a page of many records cost quadratic time.
  constexpr int kRows = 20000;
  ReservationStore store;
  ReservationRecord r;
  g_allocations = 0;
  g_counting = true;
  for (int k = 0; k < kRows; ++k) {
    r.reservationNumber = std::to_string(k);
    store.AppendReservation(r);
  }
  g_counting = false;
  EXPECT_EQ(store.ReservationCount(), static_cast<std::size_t>(kRows));
  // Room comes in blocks of rows: fewer allocations than rows.
  EXPECT_LT(g_allocations, kRows);
}

TEST(ReservationTreeMemory, ASearchWhoseIndexRunsOutOfMemoryStillFindsOrAddsOnce) {
  // Fail each allocation of one search in turn: the child is found or added exactly
  // once, and later searches find that same child.
  for (long fail_at = 0;; ++fail_at) {
    MemoryTreeControl control;
    ReservationTree tree(control);
    const std::string long_text(40, 'b');  // beyond a short string's own room
    const std::string first = long_text + "1";
    const std::string second = long_text + "2";
    const TreeItem a = tree.FindOrAddTreeChild(TreeItem::kRoot, "A");
    const TreeItem existing = tree.FindOrAddTreeChild(TreeItem::kRoot, first);
    g_allocations = 0;
    g_fail_at = fail_at;
    g_counting = true;
    TreeItem found = TreeItem::kNone;
    TreeItem added = TreeItem::kNone;
    try {
      found = tree.FindOrAddTreeChild(TreeItem::kRoot, first);
      added = tree.FindOrAddTreeChild(TreeItem::kRoot, second);
    } catch (const std::bad_alloc&) {
      ADD_FAILURE() << "a search let out of memory through, allocation " << fail_at;
    }
    g_counting = false;
    const bool failure_was_hit = g_fail_at == -1;
    g_fail_at = -1;
    SCOPED_TRACE("allocation " + std::to_string(fail_at) + " failed");
    EXPECT_EQ(found, existing);
    if (added != TreeItem::kNone) {
      EXPECT_EQ(tree.FindOrAddTreeChild(TreeItem::kRoot, second), added);
    }
    EXPECT_EQ(tree.FindOrAddTreeChild(TreeItem::kRoot, "A"), a);
    if (!failure_was_hit) break;
    const std::string dump = DumpTree(control);
    EXPECT_TRUE(dump == "A\n" + first + "\n" + second + "\n" ||
                dump == "A\n" + first + "\n")  // the control itself refused it
        << dump;
  }
}

}  // namespace
}  // namespace kelvo
