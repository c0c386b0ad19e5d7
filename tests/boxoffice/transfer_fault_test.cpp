// A database failure at every statement of a transfer, on each engine, once and for
// good: each reservation lands whole or not at all, the failure is reported with the
// engine's text, and the next transfer completes the work without doubling anything.
// The same for a real failure of the file engine: another program's read lock that
// keeps a COMMIT from getting the file.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cp1252.h"
#include "boxoffice/transfer.h"
#include "tests/boxoffice/box_office_fixture.h"
#include "tests/support/memory_settings.h"

namespace kelvo {
namespace {

using testing::AutomationDate;
using testing::BoxOfficeDb;
using testing::Engine;
using testing::EngineKind;
using Seats = std::array<std::int64_t, 14>;

// What a reservation of the store must become in the file.
struct Expected {
  ReservationRecord record;
  std::string show;  // key of kShows
  Seats seats{};
  double booked = 0;
};

struct ShowSetup {
  std::string title;  // UTF-8, as the file holds it
  double date;
  std::vector<double> prices;
  std::int64_t dirty;
};

const std::map<std::string, ShowSetup> kShows = {
    {"misanthrope", {"Le Misanthrope", AutomationDate(2030, 3, 20, 21), {25, 18.5, 12}, 7}},
    {"phedre", {"Phèdre", AutomationDate(2030, 3, 22, 21), {30, 15}, -3}},
};

Expected Reservation(std::string number, std::string show, std::string prices,
                     std::string quantities, Seats seats, int booking_day) {
  Expected e;
  ReservationRecord& r = e.record;
  r.reservationNumber = std::move(number);
  r.venue = "Orvane";
  if (show == "misanthrope") {
    r.showTitle = "Le Misanthrope";
    r.showDate = "20/03/2030";
    r.showTime = "21:00";
  } else {
    r.showTitle =
        "Ph\xE8"
        "dre";  // Windows-1252
    r.showDate = "22/03/2030";
    r.showTime = "19:45";  // sold as 19:45, played at 21:00
  }
  r.customerName =
      "M\xC9NARD Z\xF6"
      "e " +
      r.reservationNumber;
  r.quantities = std::move(quantities);
  r.unitPrices = std::move(prices);
  r.bookingDate = std::to_string(booking_day) + "/03/2030 ";
  r.bookingTime = "14:25";
  e.show = std::move(show);
  e.seats = seats;
  e.booked = AutomationDate(2030, 3, booking_day, 14, 25);
  return e;
}

// Five new reservations over two shows, one of them with two prices, and one that an
// earlier run stored already.
const std::vector<Expected>& Reservations() {
  static const std::vector<Expected> all = {
      Reservation("101", "misanthrope", "18.5", "2", {0, 2}, 1),
      Reservation("102", "phedre", "30", "1", {1}, 2),
      Reservation("103", "misanthrope", "25;18.5", "2;1", {2, 1}, 3),
      Reservation("104", "phedre", "15", "4", {0, 4}, 4),
      Reservation("900", "misanthrope", "12", "1", {0, 0, 1}, 5),  // already in the file
      Reservation("105", "misanthrope", "12", "3", {0, 0, 3}, 6),
  };
  return all;
}
constexpr std::size_t kNewReservations = 5;

std::string Marker(const ReservationRecord& r) { return "KV (" + r.reservationNumber + ")"; }

class TransferFaultTest : public ::testing::TestWithParam<Engine> {
 protected:
  TransferFaultTest() {
    ::setenv("LC_ALL", "fr_FR.UTF-8", 1);  // booking dates are day/month/year
    for (const auto& [key, setup] : kShows) {
      testing::ShowRow show = testing::Show(setup.title, setup.date, setup.prices);
      show.dirty = setup.dirty;
      show_ids_[key] = template_->AddShow(show);
    }
    testing::ReserveRow earlier = testing::Reserve(show_ids_["misanthrope"], "KV (900)", "EARLIER",
                                                   AutomationDate(2030, 3, 5, 9));
    earlier.seats[2] = 1;
    template_->AddReserve(earlier);
    for (const Expected& e : Reservations()) {
      EXPECT_TRUE(store_.AppendReservation(e.record));
    }
  }

  // A fresh copy of the template database.
  std::unique_ptr<BoxOfficeDb> FreshCopy() const { return template_->Copy(); }

  TransferResult Run(const BoxOfficeDb& db, Logs& logs,
                     std::chrono::milliseconds lock_wait = std::chrono::seconds(5),
                     BeforeStatement before_statement = {}) const {
    testing::MemorySettings settings;
    settings.plain.values["bdd"] = db.path();
    settings.plain.values["salle"] = "Orvane";
    if (db.password()) settings.secrets.values["bddmdp"] = *db.password();
    const auto opener = GetParam().Opener(lock_wait, std::move(before_statement));
    return TransferReservations(logs, settings.settings, store_, *opener,
                                testing::NoonOfMarch15th2030());
  }

  // The lines of a pane, without their time stamps (the logs' clock gives none).
  static std::vector<std::string> Lines(const Logs& logs, LogPane pane) {
    std::vector<std::string> lines;
    const std::string& text = logs.Text(pane);
    if (text.empty()) return lines;
    for (std::size_t start = 0;;) {
      const std::size_t end = text.find("\r\n", start);
      lines.push_back(text.substr(start + 3, end - start - 3));  // after " : "
      if (end == std::string::npos) break;
      start = end + 2;
    }
    return lines;
  }

  // The database holds, besides what the template held, exactly the reservations
  // named in `present`, each once and whole, and each show counts the rows added for it.
  void ExpectExactly(const BoxOfficeDb& file, const std::vector<std::string>& present) const {
    EXPECT_EQ(file.TableText("show", "dirty"), template_->TableText("show", "dirty"));
    EXPECT_EQ(file.Integrity(), "ok");

    const auto rows = file.Reserves();
    const auto template_rows = template_->Reserves();
    ASSERT_GE(rows.size(), template_rows.size());
    // The earlier row is untouched, and stays first.
    const std::string earlier = template_->TableText("reserve", "");
    EXPECT_EQ(file.TableText("reserve", "").substr(0, earlier.size()), earlier);

    std::map<std::string, int> added_per_show;
    std::map<std::string, int> rows_per_marker;
    for (std::size_t i = template_rows.size(); i < rows.size(); ++i) {
      const testing::ReserveRow& row = rows[i];
      ++rows_per_marker[row.firstname];
      const Expected* expected = nullptr;
      for (const Expected& e : Reservations()) {
        if (Marker(e.record) == row.firstname) expected = &e;
      }
      ASSERT_NE(expected, nullptr) << "a row nobody asked for: " << row.firstname;
      SCOPED_TRACE(row.firstname);
      ++added_per_show[expected->show];
      EXPECT_EQ(row.showid, show_ids_.at(expected->show));
      EXPECT_EQ(row.lastname, Cp1252ToUtf8(expected->record.customerName));
      EXPECT_EQ(row.seats, expected->seats);
      EXPECT_EQ(row.date, expected->booked);
      EXPECT_EQ(row.deleted, 0);
      // The columns the transfer leaves alone hold the database's defaults.
      EXPECT_EQ(file.Scalar("SELECT location || '|' || payed || '|' || numberdisable || '|' || "
                            "printed || '|' || nprinted || '|' || dontmove || '|' || printedlist "
                            "|| '|' || paydlist || '|' || prepaydlist FROM reserve WHERE id = " +
                            std::to_string(row.id)),
                "|0|0|0|0|0|||");
    }
    std::map<std::string, int> expected_markers;
    for (const std::string& number : present) expected_markers["KV (" + number + ")"] = 1;
    EXPECT_EQ(rows_per_marker, expected_markers);
    for (const auto& [key, setup] : kShows) {
      EXPECT_EQ(file.Dirty(show_ids_.at(key)) - setup.dirty, added_per_show[key]) << key;
    }
  }

  static std::vector<std::string> AllNewNumbers() {
    std::vector<std::string> numbers;
    for (const Expected& e : Reservations()) {
      if (e.record.reservationNumber != "900") numbers.push_back(e.record.reservationNumber);
    }
    return numbers;
  }

  // The statements of a whole transfer, counted on a copy of the file; notes where
  // each reservation becomes durable, at its COMMIT.
  std::vector<std::string> CountStatements() {
    std::vector<std::string> statements;
    const auto file = FreshCopy();
    Logs logs([] { return std::optional<std::tm>(); });
    EXPECT_EQ(Run(*file, logs, std::chrono::seconds(5),
                  [&](std::string_view sql) { statements.emplace_back(sql); }),
              TransferResult::kDone);
    ExpectExactly(*file, AllNewNumbers());
    commit_at_.clear();
    bool inserted = false;  // a COMMIT that follows no INSERT stores no reservation
    for (std::size_t i = 0; i < statements.size(); ++i) {
      if (statements[i].starts_with("INSERT")) inserted = true;
      if (statements[i] == "COMMIT" && std::exchange(inserted, false)) commit_at_.push_back(i + 1);
    }
    EXPECT_EQ(commit_at_.size(), kNewReservations);
    return statements;
  }

  // The reservations whose COMMIT comes before statement k (counting from 1).
  std::vector<std::string> CommittedBefore(std::size_t k) const {
    const std::vector<std::string> numbers = AllNewNumbers();
    std::vector<std::string> committed;
    for (std::size_t r = 0; r < commit_at_.size() && r < numbers.size(); ++r) {
      if (commit_at_[r] < k) committed.push_back(numbers[r]);
    }
    return committed;
  }

  void ExpectANormalRunCompletes(const BoxOfficeDb& file) const {
    Logs logs([] { return std::optional<std::tm>(); });
    EXPECT_EQ(Run(file, logs), TransferResult::kDone);
    EXPECT_EQ(Lines(logs, LogPane::kActivity), std::vector<std::string>{"fait"});
    EXPECT_TRUE(logs.Text(LogPane::kError).empty()) << logs.Text(LogPane::kError);
    ExpectExactly(file, AllNewNumbers());
  }

  std::unique_ptr<BoxOfficeDb> template_ = GetParam().Make();
  std::map<std::string, std::int64_t> show_ids_;
  ReservationStore store_;
  std::vector<std::size_t> commit_at_;  // statement numbers, in store order
};

std::string Injected(std::size_t statement) {
  return "disk I/O error (statement " + std::to_string(statement) + ")";
}

TEST_P(TransferFaultTest, AFailureAtAnyStatementLosesNoReservationAndHalfWritesNone) {
  const std::vector<std::string> statements = CountStatements();
  ASSERT_FALSE(statements.empty());
  ASSERT_TRUE(statements.front().starts_with(GetParam().open_check)) << statements.front();

  const std::size_t n = statements.size();
  for (const bool for_good : {false, true}) {
    for (std::size_t k = 1; k <= n; ++k) {
      SCOPED_TRACE((for_good ? "failing from statement " : "failing once at statement ") +
                   std::to_string(k) + ": " + statements[k - 1].substr(0, 60));
      const auto file = FreshCopy();
      Logs logs([] { return std::optional<std::tm>(); });
      std::size_t seen = 0;
      const TransferResult result =
          Run(*file, logs, std::chrono::seconds(5), [&seen, k, for_good](std::string_view) {
            ++seen;
            if (seen == k || (for_good && seen > k)) throw DatabaseError(Injected(seen));
          });

      // The open check fails the open; any later statement fails the work on the
      // record sets. Either way the line carries the first failure's text.
      const bool open = k == 1;
      EXPECT_EQ(result, open ? TransferResult::kOpenFailed : TransferResult::kReadFailed);
      const std::string line = (open ? "erreur : impossible d'ouvrir la base de donn\xE9"
                                       "es locale ("
                                     : "erreur : impossible de lire la base de donn\xE9"
                                       "es (") +
                               file->path() + ") : " + Injected(k);
      EXPECT_EQ(Lines(logs, LogPane::kError), std::vector<std::string>{line});
      EXPECT_EQ(logs.Text(LogPane::kActivity).find("fait"), std::string::npos);

      // Exactly the reservations committed before the failure are there, whole,
      // and the next transfer imports the rest, each once.
      ExpectExactly(*file, CommittedBefore(k));
      ExpectANormalRunCompletes(*file);
      if (::testing::Test::HasFailure()) return;  // one broken point is enough to read
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, TransferFaultTest, ::testing::ValuesIn(testing::Engines()),
                         [](const auto& info) { return testing::EngineName(info.param); });

// The box-office program reading the file from statement k on: in the file's
// rollback-journal mode its read lock keeps the next COMMIT from getting the file.
// The engine's own failure undoes the reservation of that COMMIT, the run ends there
// (-4) and every later reservation waits for the next run.
class ReadLockHolder {
 public:
  explicit ReadLockHolder(const BoxOfficeDb& file) {
    EXPECT_EQ(sqlite3_open(file.path().c_str(), &db_), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db_, "BEGIN; SELECT count(*) FROM show;", nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db_);
  }
  ~ReadLockHolder() {
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
  }
  ReadLockHolder(const ReadLockHolder&) = delete;
  ReadLockHolder& operator=(const ReadLockHolder&) = delete;

 private:
  sqlite3* db_ = nullptr;
};

class SqliteTransferFaultTest : public TransferFaultTest {};

TEST_P(SqliteTransferFaultTest,
       AReaderFromAnyStatementOnEndsTheRunAtTheNextCommitWithWholeReservations) {
  const std::vector<std::string> statements = CountStatements();
  ASSERT_EQ(template_->Scalar("PRAGMA journal_mode"), "delete");
  for (std::size_t k = 1; k <= statements.size(); ++k) {
    SCOPED_TRACE("reader from statement " + std::to_string(k) + ": " +
                 statements[k - 1].substr(0, 60));
    const auto file = FreshCopy();
    Logs logs([] { return std::optional<std::tm>(); });
    std::optional<ReadLockHolder> reader;
    std::size_t seen = 0;
    EXPECT_EQ(Run(*file, logs, std::chrono::milliseconds(20),
                  [&](std::string_view) {
                    if (++seen == k) reader.emplace(*file);
                  }),
              TransferResult::kReadFailed);
    reader.reset();
    EXPECT_EQ(Lines(logs, LogPane::kError),
              std::vector<std::string>{"erreur : impossible de lire la base de donn\xE9"
                                       "es (" +
                                       file->path() + ") : database is locked"});
    EXPECT_EQ(logs.Text(LogPane::kActivity).find("fait"), std::string::npos);
    ExpectExactly(*file, CommittedBefore(k));
    ExpectANormalRunCompletes(*file);
    if (::testing::Test::HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Sqlite, SqliteTransferFaultTest,
                         ::testing::Values(testing::EngineOf(EngineKind::kSqlite)),
                         [](const auto& info) { return testing::EngineName(info.param); });

}  // namespace
}  // namespace kelvo
