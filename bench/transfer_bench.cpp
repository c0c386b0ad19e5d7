// The transfer's speed on a SQLite file the size of a busy box office: 500
// performances and 100,000 reservations already stored, checked against the
// reservations of the portal. The goal: at most 1 s for 10,000 reservations that
// are all there already, and a cost that grows with the reservations, not with
// reservations x rows.
#include <benchmark/benchmark.h>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <cstdio>
#include <filesystem>
#include <string>

#include "boxoffice/date_value.h"
#include "boxoffice/transfer.h"
#include "platform/boxoffice_schema.h"
#include "platform/sqlite_box_office.h"
#include "tests/support/memory_settings.h"

namespace kelvo {
namespace {

constexpr int kTitles = 100;
constexpr int kPerformancesPerTitle = 5;  // 500 shows
constexpr int kStoredReservations = 100'000;
constexpr int kPresentBase = 1'000'000;  // numbers of the reservations already stored
constexpr int kNewBase = 2'000'000;      // numbers the file does not hold
constexpr double kPrices[14] = {10, 12.5, 15, 18.5, 20, 22, 25, 28, 30, 32, 35, 38, 40, 45};

std::string Title(int show) {
  char title[32];
  std::snprintf(title, sizeof title, "Spectacle %d", show / kPerformancesPerTitle);
  return title;
}
int Day(int show) { return 1 + show % kPerformancesPerTitle; }  // in March 2030, at 20:30

void Run(QSqlQuery& query, const QString& sql) {
  if (!query.exec(sql)) throw std::runtime_error(query.lastError().text().toStdString());
}

// The file every run starts from, built once per process.
const std::filesystem::path& TemplateFile() {
  static const std::filesystem::path file = [] {
    const auto folder = std::filesystem::temp_directory_path() / "kelvo2-bench-transfer";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const auto path = folder / "template.db";
    {
      QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "bench-template");
      db.setDatabaseName(QString::fromStdString(path.string()));
      db.open();
      QSqlQuery q(db);
      Run(q, kBoxOfficeShowTable);
      Run(q, kBoxOfficeReserveTable);
      Run(q, "BEGIN");
      q.prepare(
          "INSERT INTO show (showid, title, date, price1, price2, price3, price4, price5, "
          "price6, price7, price8, price9, price10, price11, price12, price13, price14) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
      for (int show = 0; show < kTitles * kPerformancesPerTitle; ++show) {
        q.bindValue(0, show + 1);
        q.bindValue(1, QString::fromStdString(Title(show)));
        q.bindValue(2, DateValue::FromFields(2030, 3, Day(show), 20, 30, 0).value);
        for (int slot = 0; slot < 14; ++slot) {
          q.bindValue(3 + slot, static_cast<qlonglong>(kPrices[slot] * 10000));
        }
        if (!q.exec()) throw std::runtime_error(q.lastError().text().toStdString());
      }
      q.prepare(
          "INSERT INTO reserve (showid, firstname, lastname, date, numberprice1) "
          "VALUES (?, ?, ?, ?, 2)");
      for (int i = 0; i < kStoredReservations; ++i) {
        q.bindValue(0, 1 + i % (kTitles * kPerformancesPerTitle));
        q.bindValue(1, QStringLiteral("KV (%1)").arg(kPresentBase + i));
        q.bindValue(2, QStringLiteral("CLIENT %1").arg(i));
        q.bindValue(3, 47500.5);
        if (!q.exec()) throw std::runtime_error(q.lastError().text().toStdString());
      }
      Run(q, "COMMIT");
    }
    QSqlDatabase::removeDatabase("bench-template");
    return path;
  }();
  return file;
}

ReservationRecord Reservation(int i, bool is_new) {
  const int show = i % (kTitles * kPerformancesPerTitle);
  char date[16], customer[32], price[16];
  std::snprintf(date, sizeof date, "%02d/03/2030", Day(show));
  std::snprintf(customer, sizeof customer, "CLIENT %d", i);
  std::snprintf(price, sizeof price, "%g", kPrices[i % 14]);
  // Built whole: assigning short literals member by member trips a false warning
  // of GCC 12 (-Wrestrict) at -O3.
  return ReservationRecord{std::to_string((is_new ? kNewBase : kPresentBase) + i),
                           std::string("Orvane"),
                           Title(show),
                           std::string(date),
                           std::string("20:30"),
                           std::string(customer),
                           std::string("2"),
                           std::string(price),
                           std::string("01/03/2030 "),
                           std::string("12:00")};
}

std::int64_t ReserveRows(const std::filesystem::path& file) {
  std::int64_t rows = -1;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "bench-count");
    db.setDatabaseName(QString::fromStdString(file.string()));
    if (db.open()) {
      QSqlQuery q(db);
      if (q.exec("SELECT count(*) FROM reserve") && q.next()) rows = q.value(0).toLongLong();
    }
  }
  QSqlDatabase::removeDatabase("bench-count");
  return rows;
}

// Arguments: the number of portal reservations, and 1 when none of them is stored
// yet (each is then inserted, one short transaction apiece).
void BM_Transfer(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const bool all_new = state.range(1) != 0;
  const std::filesystem::path& source = TemplateFile();
  const auto work = source.parent_path() / "work.db";

  ReservationStore store;
  for (int i = 0; i < count; ++i) store.AppendReservation(Reservation(i, all_new));
  testing::MemorySettings settings;
  settings.plain.values["salle"] = "Orvane";
  settings.plain.values["bdd"] = (all_new ? work : source).string();
  SqliteBoxOfficeOpener opener;
  std::tm now{};
  now.tm_year = 2030 - 1900;
  now.tm_mday = 1;
  const LocalClock clock = [now] { return std::optional<std::tm>(now); };

  for (auto _ : state) {
    if (all_new) {
      state.PauseTiming();
      std::filesystem::copy_file(source, work, std::filesystem::copy_options::overwrite_existing);
      state.ResumeTiming();
    }
    Logs logs(nullptr);
    const TransferResult result =
        TransferReservations(logs, settings.settings, store, opener, clock);
    state.PauseTiming();
    const std::int64_t expected = kStoredReservations + (all_new ? count : 0);
    if (result != TransferResult::kDone || !logs.Text(LogPane::kError).empty()) {
      state.SkipWithError("the transfer failed");
    } else if (ReserveRows(all_new ? work : source) != expected) {
      state.SkipWithError("wrong number of reserve rows");
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_Transfer)
    ->ArgNames({"reservations", "new"})
    ->Args({2'500, 0})
    ->Args({5'000, 0})
    ->Args({10'000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Every insert is committed on its own, so the disk's flush time dominates.
BENCHMARK(BM_Transfer)
    ->ArgNames({"reservations", "new"})
    ->Args({1'000, 1})
    ->Args({10'000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace kelvo
