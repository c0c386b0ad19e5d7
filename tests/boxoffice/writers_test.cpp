// Several writers on one box-office database, on each engine: two copies of the
// program importing the same venue at the same moment, the box office's own program
// holding locks or changing a show meanwhile, and the program's end during a wait.
// Each case checks what the box office is left with: every reservation exactly once,
// each show's `dirty` raised once per row written.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/cp1252.h"
#include "base/interruption.h"
#include "boxoffice/transfer.h"
#include "shell/box_office_transfer.h"
#include "tests/boxoffice/box_office_fixture.h"
#include "tests/support/memory_settings.h"

namespace kelvo {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::AutomationDate;
using testing::Engine;

// Bounds a wait that should end at once, so that a fault fails the test instead of
// hanging it; never a measure of speed.
constexpr seconds kPatience(60);

ReservationRecord Reservation(const std::string& number, const std::string& venue = "Orvane") {
  ReservationRecord r;
  r.reservationNumber = number;
  r.venue = venue;
  r.showTitle = "Le Misanthrope";
  r.showDate = "20/03/2030";
  r.showTime = "21:00";
  r.customerName = "DUPONT Claire " + number;
  r.quantities = "2";
  r.unitPrices = "18.5";
  r.bookingDate = "12/03/2030";
  r.bookingTime = "14:25";
  return r;
}

// One copy of the program: its settings, its store, its logs, its opener.
struct Copy {
  Copy(const testing::BoxOfficeDb& db, const Engine& engine,
       const std::vector<std::string>& numbers, milliseconds lock_wait = seconds(5),
       BeforeStatement before_statement = {}, const std::string& venue = "Orvane")
      : opener(engine.Opener(lock_wait, std::move(before_statement))) {
    settings.plain.values["bdd"] = db.path();
    settings.plain.values["salle"] = venue;
    if (db.password()) settings.secrets.values["bddmdp"] = *db.password();
    for (const std::string& number : numbers) {
      EXPECT_TRUE(store.AppendReservation(Reservation(number, venue)));
    }
  }

  TransferResult Run(Interruption* interruption = nullptr) {
    TransferControl control;
    control.interruption = interruption;
    return TransferReservations(logs, ReadTransferSettings(settings.settings), store, *opener,
                                testing::NoonOfMarch15th2030(), control);
  }

  std::string Activity() const { return Cp1252ToUtf8(logs.Text(LogPane::kActivity)); }
  std::string Errors() const { return Cp1252ToUtf8(logs.Text(LogPane::kError)); }

  testing::MemorySettings settings;
  ReservationStore store;
  Logs logs{[] { return std::optional<std::tm>(); }};
  std::unique_ptr<DatabaseOpener> opener;
};

// A one-shot signal between threads.
class Flag {
 public:
  void Raise() {
    const std::lock_guard lock(mutex_);
    raised_ = true;
    changed_.notify_all();
  }
  bool WaitFor(seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return raised_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool raised_ = false;
};

class WritersTest : public ::testing::TestWithParam<Engine> {
 protected:
  WritersTest() {
    ::setenv("LC_ALL", "fr_FR.UTF-8", 1);
    show_ = db_->AddShow(
        testing::Show("Le Misanthrope", AutomationDate(2030, 3, 20, 21), {25, 18.5, 12}));
  }

  // Every number once in `reserve`, nothing else, and `dirty` raised once per row.
  void ExpectExactlyOnce(const std::vector<std::string>& numbers) const {
    std::map<std::string, int> rows;
    for (const auto& row : db_->Reserves()) ++rows[row.firstname];
    std::map<std::string, int> expected;
    for (const std::string& number : numbers) expected["KV (" + number + ")"] = 1;
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(db_->Dirty(show_), static_cast<std::int64_t>(numbers.size()));
  }

  std::unique_ptr<testing::BoxOfficeDb> db_ = GetParam().Make();
  std::int64_t show_ = 0;
};

TEST_P(WritersTest, AReservationWrittenByAnotherCopyDuringThisTransferIsWrittenOnce) {
  // Copy B imports reservation 2 at the moment copy A has read `reserve` and is about
  // to write reservation 1; A reaches reservation 2 afterwards.
  Copy b(*db_, GetParam(), {"2"}, seconds(1));
  std::optional<TransferResult> b_first;
  bool started = false;
  Copy a(*db_, GetParam(), {"1", "2", "3"}, seconds(5), [&](std::string_view sql) {
    if (started || !sql.starts_with("INSERT")) return;
    started = true;
    b_first = std::async(std::launch::async, [&] { return b.Run(); }).get();
  });
  EXPECT_EQ(a.Run(), TransferResult::kDone) << a.Errors();
  ASSERT_TRUE(b_first);
  // Whoever had to wait tries again at its next cycle.
  const TransferResult b_next = b.Run();
  EXPECT_EQ(b_next, TransferResult::kDone) << b.Errors();
  EXPECT_EQ(a.Errors() + b.Errors(), "");
  ExpectExactlyOnce({"1", "2", "3"});
}

TEST_P(WritersTest, ACopyThatFindsTheLockTakenWaitsItsTurnAndSeesWhatTheOtherWrote) {
  // B holds the writers' lock for a while, then writes reservation 2; A starts in the
  // meantime with 1, 2 and 3.
  Flag b_holds;
  Flag a_started;
  std::atomic<bool> b_committed{false};
  Copy b(*db_, GetParam(), {"2"}, seconds(5), [&](std::string_view sql) {
    if (sql == "COMMIT") b_committed = true;
    if (!sql.starts_with("INSERT")) return;
    b_holds.Raise();
    ASSERT_TRUE(a_started.WaitFor(kPatience));
    std::this_thread::sleep_for(milliseconds(300));  // A is waiting for the lock now
  });
  auto b_run = std::async(std::launch::async, [&] { return b.Run(); });
  ASSERT_TRUE(b_holds.WaitFor(kPatience));
  Copy a(*db_, GetParam(), {"1", "2", "3"}, seconds(30), [&](std::string_view sql) {
    // A writes only once B has committed.
    if (sql.starts_with("INSERT")) {
      EXPECT_TRUE(b_committed.load());
    }
  });
  auto a_run = std::async(std::launch::async, [&] { return a.Run(); });
  a_started.Raise();
  EXPECT_EQ(b_run.get(), TransferResult::kDone) << b.Errors();
  EXPECT_EQ(a_run.get(), TransferResult::kDone) << a.Errors();
  ExpectExactlyOnce({"1", "2", "3"});
}

TEST_P(WritersTest, ACopyThatWaitsPastTheTimeOutLeavesThisCycleWithAnActivityLine) {
  Flag a_holds;
  Flag b_ended;
  Copy a(*db_, GetParam(), {"1"}, seconds(5), [&](std::string_view sql) {
    if (!sql.starts_with("INSERT")) return;
    a_holds.Raise();
    ASSERT_TRUE(b_ended.WaitFor(kPatience));
  });
  auto a_run = std::async(std::launch::async, [&] { return a.Run(); });
  ASSERT_TRUE(a_holds.WaitFor(kPatience));
  Copy b(*db_, GetParam(), {"1", "2"}, milliseconds(300));
  EXPECT_EQ(b.Run(), TransferResult::kOtherCopyImporting);
  b_ended.Raise();
  EXPECT_EQ(b.Activity(),
            " : transfert remis au cycle suivant : une autre copie du programme importe déjà les "
            "réservations de cette salle dans cette base");
  EXPECT_EQ(b.Errors(), "");
  EXPECT_EQ(a_run.get(), TransferResult::kDone);
  ExpectExactlyOnce({"1"});
  EXPECT_EQ(b.Run(), TransferResult::kDone);
  ExpectExactlyOnce({"1", "2"});
}

TEST_P(WritersTest, CopiesOfAnotherVenueNeverWait) {
  db_->AddShow(testing::Show("Le Misanthrope", AutomationDate(2030, 3, 20, 21), {18.5}));
  Flag orvane_holds;
  Flag lyon_ended;
  // Orvane's copy holds its writers' lock, between two reservations.
  Copy orvane(*db_, GetParam(), {"1"}, seconds(5), [&](std::string_view sql) {
    if (!sql.starts_with("BEGIN")) return;
    orvane_holds.Raise();
    ASSERT_TRUE(lyon_ended.WaitFor(kPatience));
  });
  auto orvane_run = std::async(std::launch::async, [&] { return orvane.Run(); });
  ASSERT_TRUE(orvane_holds.WaitFor(kPatience));
  // Lyon's copy runs to its end while Orvane's holds its lock.
  Copy lyon(*db_, GetParam(), {"L1"}, milliseconds(300), {}, "Lyon");
  EXPECT_EQ(lyon.Run(), TransferResult::kDone) << lyon.Errors() << lyon.Activity();
  lyon_ended.Raise();
  EXPECT_EQ(orvane_run.get(), TransferResult::kDone);
  EXPECT_EQ(db_->Reserves().size(), 2u);
}

TEST_P(WritersTest, ALockOfTheBoxOfficeReleasedWithinTheTimeOutIsWaitedFor) {
  // The box-office program holds what a reservation's transaction needs (the file's
  // write lock, or every show row) and lets go after a third of the time-out.
  Copy a(*db_, GetParam(), {"1", "2"}, seconds(3));
  auto holder = db_->HoldWriteLock();
  auto release = std::async(std::launch::async, [&holder] {
    std::this_thread::sleep_for(seconds(1));
    holder.reset();
  });
  EXPECT_EQ(a.Run(), TransferResult::kDone) << a.Errors();
  release.get();
  EXPECT_EQ(a.Activity(), " : fait");
  ExpectExactlyOnce({"1", "2"});
}

TEST_P(WritersTest, TheBoxOfficeChangingDirtyDuringTheTransferKeepsItsChange) {
  // After the record sets were read, before the show's row is locked for the count.
  bool changed = false;
  Copy a(*db_, GetParam(), {"1"}, seconds(5), [&](std::string_view sql) {
    if (changed || !sql.starts_with("BEGIN")) return;
    changed = true;
    db_->Exec("UPDATE show SET dirty = 40 WHERE showid = " + std::to_string(show_));
  });
  EXPECT_EQ(a.Run(), TransferResult::kDone) << a.Errors();
  EXPECT_TRUE(changed);
  EXPECT_EQ(db_->Dirty(show_), 41);
}

TEST_P(WritersTest, TheProgramsEndBreaksAWaitUndoesThatReservationAndKeepsTheOthers) {
  // Reservation 1 is written; then the box office holds the lock that reservation 2
  // needs, far longer than the time-out allows, and the program is asked to end.
  std::unique_ptr<testing::LockHolder> holder;
  Flag waiting;
  int begins = 0;
  testing::MemorySettings settings;
  settings.plain.values["bdd"] = db_->path();
  settings.plain.values["salle"] = "Orvane";
  if (db_->password()) settings.secrets.values["bddmdp"] = *db_->password();
  const auto opener = GetParam().Opener(seconds(600), [&](std::string_view sql) {
    if (!sql.starts_with("BEGIN") || ++begins != 2) return;
    holder = db_->HoldWriteLock();
    waiting.Raise();
  });
  ReservationStore store;
  for (const char* number : {"1", "2", "3"}) store.AppendReservation(Reservation(number));
  Logs logs([] { return std::optional<std::tm>(); });
  BoxOfficeTransfer transfer(logs, settings.settings, store, *opener,
                             testing::NoonOfMarch15th2030());
  transfer.StartTransfer();
  ASSERT_TRUE(waiting.WaitFor(kPatience));
  std::this_thread::sleep_for(milliseconds(200));  // inside the wait by now
  EXPECT_FALSE(transfer.Ended());
  auto stop = std::async(std::launch::async, [&transfer] { transfer.Stop(); });
  ASSERT_EQ(stop.wait_for(kPatience), std::future_status::ready) << "the wait was not broken";
  holder.reset();
  EXPECT_TRUE(transfer.Ended());
  EXPECT_EQ(transfer.LastOutcome().result, static_cast<int>(TransferResult::kInterrupted));
  EXPECT_EQ(transfer.LastOutcome().rows_written, 1u);
  EXPECT_EQ(Cp1252ToUtf8(logs.Text(LogPane::kActivity)),
            " : transfert interrompu par l'arrêt du programme, la suite au prochain démarrage");
  EXPECT_EQ(logs.Text(LogPane::kError), "");
  ExpectExactlyOnce({"1"});

  // The next start imports the rest.
  Copy next(*db_, GetParam(), {"1", "2", "3"});
  EXPECT_EQ(next.Run(), TransferResult::kDone) << next.Errors();
  ExpectExactlyOnce({"1", "2", "3"});
}

INSTANTIATE_TEST_SUITE_P(Engines, WritersTest, ::testing::ValuesIn(testing::Engines()),
                         [](const auto& info) { return testing::EngineName(info.param); });

}  // namespace
}  // namespace kelvo
