// Several writers on one box-office database, on each engine: two copies of the
// program importing the same venue at the same moment, the box office's own program
// holding locks or changing a show meanwhile, and the program's end during a wait.
// Each case checks what the box office is left with: every reservation exactly once,
// each show's `dirty` raised once per row written.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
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
#include "platform/sqlite/sqlite_writers_lock.h"
#include "shell/box_office_transfer.h"
#include "tests/boxoffice/box_office_fixture.h"
#include "tests/support/memory_settings.h"

namespace kelvo {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::AutomationDate;
using testing::Engine;
using testing::EngineKind;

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

// Tells, statement by statement, which of a transfer's reservation transactions a
// BEGIN opens: those after its read of `reserve` (1 for the first), not a transaction
// an engine may run before it.
class ReservationBegins {
 public:
  // The number of the reservation transaction that `sql` begins; 0 for any other.
  int Of(std::string_view sql) {
    if (sql.find("FROM \"reserve\"") != std::string_view::npos) reserve_read_ = true;
    return reserve_read_ && sql.starts_with("BEGIN") ? ++begins_ : 0;
  }

 private:
  bool reserve_read_ = false;
  int begins_ = 0;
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
  // Copy B imports reservation 2 once copy A has read `reserve`, before A's first
  // reservation transaction: A holds no lock of the engine's there, so with nothing
  // else to keep them apart B commits. A reaches reservation 2 afterwards.
  Copy b(*db_, GetParam(), {"2"}, seconds(1));
  std::optional<TransferResult> b_first;
  ReservationBegins begins;
  Copy a(*db_, GetParam(), {"1", "2", "3"}, seconds(5), [&](std::string_view sql) {
    if (begins.Of(sql) != 1) return;
    b_first = std::async(std::launch::async, [&] { return b.Run(); }).get();
  });
  EXPECT_EQ(a.Run(), TransferResult::kDone) << a.Errors();
  ASSERT_TRUE(b_first);
  // B wrote its reservation, or left it to its next cycle while A held the turn.
  EXPECT_TRUE(*b_first == TransferResult::kDone || *b_first == TransferResult::kOtherCopyImporting)
      << static_cast<int>(*b_first) << " " << b.Errors();
  EXPECT_EQ(a.Errors() + b.Errors(), "");
  ExpectExactlyOnce({"1", "2", "3"});
  EXPECT_EQ(b.Run(), TransferResult::kDone) << b.Errors();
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
  // Orvane's copy holds its writers' lock, before its reservation.
  ReservationBegins begins;
  Copy orvane(*db_, GetParam(), {"1"}, seconds(5), [&](std::string_view sql) {
    if (begins.Of(sql) != 1) return;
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
  ReservationBegins begins;
  Copy a(*db_, GetParam(), {"1"}, seconds(5), [&](std::string_view sql) {
    if (begins.Of(sql) != 1) return;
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
  ReservationBegins begins;
  testing::MemorySettings settings;
  settings.plain.values["bdd"] = db_->path();
  settings.plain.values["salle"] = "Orvane";
  if (db_->password()) settings.secrets.values["bddmdp"] = *db_->password();
  const auto opener = GetParam().Opener(seconds(600), [&](std::string_view sql) {
    if (begins.Of(sql) != 2) return;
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

// What keeps a transfer's open waiting: another program's exclusive lock of the file
// (SQLite's first read waits for it), or a server that takes the connection and never
// answers (a listening socket of the test's own, which accepts nothing).
class OpenThatWaits {
 public:
  OpenThatWaits(const testing::BoxOfficeDb& db, const Engine& engine) {
    if (engine.kind == EngineKind::kSqlite) {
      EXPECT_EQ(sqlite3_open(db.path().c_str(), &exclusive_), SQLITE_OK);
      EXPECT_EQ(sqlite3_exec(exclusive_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
      bdd_ = db.path();
      return;
    }
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::listen(listener_, 4), 0);
    EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size), 0);
    // libpq's shortest time-out, so that the test is short.
    bdd_ = "postgresql://kelvo@127.0.0.1:" + std::to_string(ntohs(address.sin_port)) +
           "/kelvo?connect_timeout=2";
  }
  ~OpenThatWaits() {
    if (exclusive_ != nullptr) sqlite3_close(exclusive_);  // undoes the transaction
    if (listener_ >= 0) ::close(listener_);
  }
  OpenThatWaits(const OpenThatWaits&) = delete;
  OpenThatWaits& operator=(const OpenThatWaits&) = delete;

  const std::string& bdd() const { return bdd_; }
  // Whether the program's connection waits in the socket's queue.
  bool Connected() const {
    pollfd ready{listener_, POLLIN, 0};
    return ::poll(&ready, 1, static_cast<int>(milliseconds(kPatience).count())) == 1;
  }

 private:
  sqlite3* exclusive_ = nullptr;
  int listener_ = -1;
  std::string bdd_;
};

TEST_P(WritersTest, TheProgramsEndWhileTheDatabaseOpensEndsTheRunWithTheInterruptedLine) {
  // A wait for the file's lock ends at once; a connect to a server is not cut, and
  // ends at its connect_timeout.
  const OpenThatWaits open(*db_, GetParam());
  testing::MemorySettings settings;
  settings.plain.values["bdd"] = open.bdd();
  settings.plain.values["salle"] = "Orvane";
  settings.secrets.values["bddmdp"] = "mot de passe";
  Flag first_read;
  const auto opener = GetParam().Opener(seconds(600), [&](std::string_view sql) {
    if (sql.starts_with(GetParam().open_check)) first_read.Raise();
  });
  ReservationStore store;
  store.AppendReservation(Reservation("1"));
  Logs logs([] { return std::optional<std::tm>(); });
  BoxOfficeTransfer transfer(logs, settings.settings, store, *opener,
                             testing::NoonOfMarch15th2030());
  transfer.StartTransfer();
  if (GetParam().kind == EngineKind::kSqlite) {
    ASSERT_TRUE(first_read.WaitFor(kPatience));
  } else {
    ASSERT_TRUE(open.Connected());
  }
  std::this_thread::sleep_for(milliseconds(200));  // inside the wait by now
  EXPECT_FALSE(transfer.Ended());
  auto stop = std::async(std::launch::async, [&transfer] { transfer.Stop(); });
  ASSERT_EQ(stop.wait_for(kPatience), std::future_status::ready) << "the open never ended";
  EXPECT_EQ(transfer.LastOutcome().result, static_cast<int>(TransferResult::kInterrupted));
  EXPECT_EQ(Cp1252ToUtf8(logs.Text(LogPane::kActivity)),
            " : transfert interrompu par l'arrêt du programme, la suite au prochain démarrage");
  EXPECT_EQ(logs.Text(LogPane::kError), "");
}

INSTANTIATE_TEST_SUITE_P(Engines, WritersTest, ::testing::ValuesIn(testing::Engines()),
                         [](const auto& info) { return testing::EngineName(info.param); });

// The lock file of a SQLite file removed while a copy holds it: the next copy makes a
// new one and takes the turn, and the first copy finds out at its next reservation.
class SqliteWritersTest : public WritersTest {
 protected:
  std::string LockFile() const {
    return SqliteWritersLock::LockFilePath(std::filesystem::canonical(db_->path()), "Orvane");
  }
};

TEST_P(SqliteWritersTest, ACopyWhoseLockFileWasRemovedStopsAndNoReservationIsWrittenTwice) {
  // Copy A has read `reserve` when its lock file goes and copy B imports 1 and 2: A
  // stands before its first reservation's transaction, or in the middle of it.
  for (const bool in_the_middle : {false, true}) {
    SCOPED_TRACE(in_the_middle ? "in the middle of a reservation" : "between two reservations");
    db_ = GetParam().Make();
    show_ = db_->AddShow(
        testing::Show("Le Misanthrope", AutomationDate(2030, 3, 20, 21), {25, 18.5, 12}));
    Flag b_begun;
    Copy b(*db_, GetParam(), {"1", "2"}, seconds(30), [&](std::string_view sql) {
      if (sql.starts_with("BEGIN")) b_begun.Raise();
    });
    std::future<TransferResult> b_run;
    ReservationBegins begins;
    Copy a(*db_, GetParam(), {"1", "2", "3"}, seconds(30), [&](std::string_view sql) {
      const bool here = in_the_middle ? sql.starts_with("INSERT") : begins.Of(sql) == 1;
      if (!here || b_run.valid()) return;
      ASSERT_TRUE(std::filesystem::remove(LockFile()));
      b_run = std::async(std::launch::async, [&] { return b.Run(); });
      // B has its turn through a new lock file, and waits for A's transaction, if any.
      ASSERT_TRUE(b_begun.WaitFor(kPatience));
      std::this_thread::sleep_for(milliseconds(200));
    });
    EXPECT_EQ(a.Run(), TransferResult::kReadFailed);
    ASSERT_TRUE(b_run.valid());
    EXPECT_EQ(b_run.get(), TransferResult::kDone) << b.Errors();
    EXPECT_NE(a.Errors().find("was removed or replaced during the transfer"), std::string::npos)
        << a.Errors();
    EXPECT_EQ(b.Errors(), "");
    ExpectExactlyOnce({"1", "2"});
    // A's next cycle imports the rest.
    const std::string errors = a.Errors();
    EXPECT_EQ(a.Run(), TransferResult::kDone);
    EXPECT_EQ(a.Errors(), errors);
    ExpectExactlyOnce({"1", "2", "3"});
  }
}

TEST_P(SqliteWritersTest, ACopyWaitingOnALockFileSinceReplacedWaitsForTheNewOne) {
  // A holds the file that B waits on; the file is removed and C takes the turn through
  // a new one. When A lets go, B's turn comes only once C lets go of the new file.
  const std::string file = LockFile();
  SqliteWritersLock a;
  ASSERT_TRUE(a.Acquire(file, milliseconds(0), nullptr));
  SqliteWritersLock b;
  auto b_turn = std::async(std::launch::async, [&] { return b.Acquire(file, kPatience, nullptr); });
  std::this_thread::sleep_for(milliseconds(100));  // B waits on A's file by now
  ASSERT_TRUE(std::filesystem::remove(file));
  EXPECT_THROW(a.CheckStillNamed(), DatabaseError);
  SqliteWritersLock c;
  ASSERT_TRUE(c.Acquire(file, milliseconds(0), nullptr));
  a.Release();
  EXPECT_EQ(b_turn.wait_for(milliseconds(300)), std::future_status::timeout)
      << "B took the turn of a file no name leads to";
  c.Release();
  ASSERT_EQ(b_turn.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(b_turn.get());
  EXPECT_NO_THROW(b.CheckStillNamed());
}

INSTANTIATE_TEST_SUITE_P(Sqlite, SqliteWritersTest,
                         ::testing::Values(testing::EngineOf(EngineKind::kSqlite)),
                         [](const auto& info) { return testing::EngineName(info.param); });

}  // namespace
}  // namespace kelvo
