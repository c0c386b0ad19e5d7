// A transfer killed outright half-way (SIGKILL: no handler, no close, no rollback)
// leaves a sound database, on each engine, in which every reservation is whole: its
// row and its show's `dirty` increment, or neither. The next transfer then imports
// what was missed, each reservation once.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/cp1252.h"
#include "boxoffice/transfer.h"
#include "extraction/reservation_parser.h"
#include "tests/boxoffice/box_office_fixture.h"
#include "tests/extraction/generated_page.h"
#include "tests/support/memory_settings.h"

extern char** environ;

namespace kelvo {
namespace {

using Clock = std::chrono::steady_clock;
using testing::AutomationDate;
using testing::BoxOfficeDb;
using testing::Engine;
using testing::EngineKind;

constexpr int kReservations = 3000;
// No wait of this test lasts longer; the whole transfer takes a few seconds.
constexpr auto kPatience = std::chrono::seconds(120);

class NoDisplay final : public ReservationDisplay {
 public:
  void AddReservationToTree(const ReservationRecord&) override {}
};

// The child transfer, its standard output read line by line with a deadline.
class ChildTransfer {
 public:
  ChildTransfer(const BoxOfficeDb& db, long hold_at) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    const std::string count = std::to_string(kReservations);
    const std::string hold = std::to_string(hold_at);
    std::vector<char*> argv = {
        const_cast<char*>(KELVO_CRASH_CHILD), const_cast<char*>(db.path().c_str()),
        const_cast<char*>(count.c_str()), const_cast<char*>(hold.c_str()), nullptr};
    // The database's password reaches the child in its environment only.
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
      environment.emplace_back(*variable);
    }
    if (db.password()) environment.push_back("KELVO_CRASH_CHILD_PASSWORD=" + *db.password());
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    const int rc =
        posix_spawn(&pid_, KELVO_CRASH_CHILD, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
    if (rc != 0) {
      pid_ = -1;
      throw std::runtime_error("cannot start " + std::string(KELVO_CRASH_CHILD));
    }
  }
  ~ChildTransfer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    ::close(out_);
  }

  // The next line of output; nullopt at the end of the output or at the deadline.
  std::optional<std::string> ReadLine(Clock::time_point deadline) {
    for (;;) {
      const std::size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  void Kill() { ::kill(pid_, SIGKILL); }

  // The wait status, waiting at most kPatience; nullopt when the child outlived it.
  std::optional<int> Wait() {
    const auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// Where the child is killed. With `hold` it stops inside the transaction of
// reservation `at` (its row inserted, its show not yet counted; on a server, the show
// row locked) and is killed there; otherwise it is killed on the fly as soon as it
// has reported `at` commits. A SQLite file is in the journal mode given.
struct KillPoint {
  const char* name;
  EngineKind engine;
  const char* journal_mode;  // SQLite only
  long at;
  bool hold;
};
void PrintTo(const KillPoint& point, std::ostream* out) { *out << point.name; }
constexpr KillPoint kKillPoints[] = {
    {"early_inside_a_transaction", EngineKind::kSqlite, "delete", 300, true},
    {"late_on_the_fly", EngineKind::kSqlite, "delete", 2500, false},
    {"early_inside_a_transaction_wal", EngineKind::kSqlite, "wal", 300, true},
    {"late_on_the_fly_wal", EngineKind::kSqlite, "wal", 2500, false},
    {"postgres_early_inside_a_transaction", EngineKind::kPostgres, nullptr, 300, true},
    {"postgres_late_on_the_fly", EngineKind::kPostgres, nullptr, 2500, false},
};

class TransferKillTest : public ::testing::TestWithParam<KillPoint> {
 protected:
  TransferKillTest() : page_(GeneratePage(kReservations)) {
    ::setenv("LC_ALL", "fr_FR.UTF-8", 1);  // booking dates are day/month/year
    // Every performance of the generated page, prices 18.5, 12 and 22 in slots 1-3.
    for (const ReservationRecord& r : page_.records) {
      const std::string key = PerformanceOf(r);
      if (shows_.contains(key)) continue;
      const int day = std::stoi(r.showDate.substr(0, 2));
      const int hour = std::stoi(r.showTime.substr(0, 2));
      const int minute = std::stoi(r.showTime.substr(3, 2));
      testing::ShowRow show = testing::Show(
          Cp1252ToUtf8(r.showTitle), AutomationDate(2030, 4, day, hour, minute), {18.5, 12, 22});
      show.dirty = static_cast<std::int64_t>(shows_.size()) * 7 - 100;
      shows_[key] = {db_->AddShow(show), show.dirty};
    }
  }

  static std::string PerformanceOf(const ReservationRecord& r) {
    return r.showTitle + "|" + r.showDate + "|" + r.showTime;
  }

  // The database is sound, and holds only whole reservations, each at most once;
  // returns how many.
  std::size_t ExpectWholeReservations() const {
    EXPECT_EQ(db_->Integrity(), "ok");
    std::map<std::string, const ReservationRecord*> by_marker;
    for (const ReservationRecord& r : page_.records)
      by_marker["KV (" + r.reservationNumber + ")"] = &r;
    std::map<std::string, int> rows_per_show;
    std::map<std::string, int> rows_per_marker;
    const auto rows = db_->Reserves();
    for (const testing::ReserveRow& row : rows) {
      const auto found = by_marker.find(row.firstname);
      if (found == by_marker.end()) {
        ADD_FAILURE() << "a row nobody asked for: " << row.firstname;
        continue;
      }
      const ReservationRecord& r = *found->second;
      const std::string key = PerformanceOf(r);
      ++rows_per_show[key];
      ++rows_per_marker[row.firstname];
      EXPECT_EQ(row.showid, shows_.at(key).id) << row.firstname;
      EXPECT_EQ(row.lastname, Cp1252ToUtf8(r.customerName)) << row.firstname;
      const bool two_items = r.unitPrices == "18.5;12";
      EXPECT_EQ(row.seats, (two_items ? std::array<std::int64_t, 14>{2, 1}
                                      : std::array<std::int64_t, 14>{0, 0, 1}))
          << row.firstname;
      EXPECT_EQ(row.deleted, 0) << row.firstname;
    }
    for (const auto& [marker, count] : rows_per_marker) EXPECT_EQ(count, 1) << marker;
    for (const auto& [key, show] : shows_) {
      EXPECT_EQ(db_->Dirty(show.id) - show.dirty, rows_per_show[key]) << key;
    }
    return rows.size();
  }

  TransferResult TransferInProcess(Logs& logs) {
    ReservationStore store;
    NoDisplay display;
    ExtractReservations(page_.text, store, display);
    EXPECT_EQ(store.ReservationCount(), static_cast<std::size_t>(kReservations));
    testing::MemorySettings settings;
    settings.plain.values["bdd"] = db_->path();
    settings.plain.values["salle"] = "Orvane";
    if (db_->password()) settings.secrets.values["bddmdp"] = *db_->password();
    const auto opener = testing::EngineOf(GetParam().engine).Opener();
    return TransferReservations(logs, settings.settings, store, *opener,
                                testing::NoonOfMarch15th2030());
  }

  struct ShowState {
    std::int64_t id;
    std::int64_t dirty;  // before any transfer
  };

  GeneratedPage page_;
  std::unique_ptr<BoxOfficeDb> db_ = testing::EngineOf(GetParam().engine).Make();
  std::map<std::string, ShowState> shows_;
};

TEST_P(TransferKillTest, AKilledTransferLeavesWholeReservationsAndTheNextOneCompletes) {
  const KillPoint* const point = &GetParam();
  if (point->journal_mode) db_->Exec(std::string("PRAGMA journal_mode = ") + point->journal_mode);

  long committed = 0;
  {
    ChildTransfer child(*db_, point->hold ? point->at : 0);
    const auto deadline = Clock::now() + kPatience;
    const std::string stop_line = point->hold ? "holding " + std::to_string(point->at) : "";
    bool stopped = false;
    while (const auto line = child.ReadLine(deadline)) {
      if (line->starts_with("committed ")) committed = std::stol(line->substr(10));
      if (line == stop_line || (!point->hold && committed >= point->at)) {
        child.Kill();
        stopped = true;
        break;
      }
      ASSERT_FALSE(line->starts_with("result")) << "the transfer ended before its kill: " << *line;
    }
    ASSERT_TRUE(stopped) << "no kill point within " << kPatience.count() << " s, at " << committed
                         << " commits";
    const auto status = child.Wait();
    ASSERT_TRUE(status) << "the killed child did not end";
    ASSERT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << *status;
  }
  if (point->hold) {
    EXPECT_EQ(committed, point->at - 1);
  }
  if (point->hold && point->journal_mode) {
    // Killed with a write under way: its journal is left behind, to be rolled back.
    const char* journal = std::string(point->journal_mode) == "wal" ? "-wal" : "-journal";
    EXPECT_TRUE(std::filesystem::exists(db_->path() + journal));
  }

  // Every reported commit is in the file, nothing is half there, the end was not
  // reached.
  const std::size_t rows = ExpectWholeReservations();
  EXPECT_GE(rows, static_cast<std::size_t>(committed));
  if (point->hold) {
    EXPECT_EQ(rows, static_cast<std::size_t>(committed));
  }
  EXPECT_LT(rows, static_cast<std::size_t>(kReservations));
  if (point->journal_mode) {
    EXPECT_EQ(db_->Scalar("PRAGMA journal_mode"), point->journal_mode);
  }

  Logs logs([] { return std::optional<std::tm>(); });
  EXPECT_EQ(TransferInProcess(logs), TransferResult::kDone) << logs.Text(LogPane::kError);
  EXPECT_EQ(logs.Text(LogPane::kActivity), " : fait");
  EXPECT_EQ(ExpectWholeReservations(), static_cast<std::size_t>(kReservations));
}

INSTANTIATE_TEST_SUITE_P(KillPoints, TransferKillTest, ::testing::ValuesIn(kKillPoints),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvo
