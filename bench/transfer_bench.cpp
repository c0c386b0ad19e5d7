// The transfer's speed on a box office the size of a busy one: 500 performances and
// 100,000 reservations already stored (1,000,000 for years of them), checked against
// the reservations of the portal, on a SQLite file and on a PostgreSQL server (a
// private one, started by this process on first use). The goals: at most 1 s for
// 10,000 reservations that are all there already, and a cost that grows with the
// reservations, not with reservations x rows. The inserting runs commit each
// reservation on its own: their figure is the disk's flushes.
//   BM_Transfer, BM_Transfer_1M                  SQLite, 100,000 / 1,000,000 rows
//   BM_TransferPostgres, BM_TransferPostgres_1M  PostgreSQL, the same
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "boxoffice/date_value.h"
#include "boxoffice/transfer.h"
#include "platform/box_office_opener.h"
#include "platform/postgres/postgres_schema.h"
#include "platform/sqlite/sqlite_schema.h"
#include "tests/support/memory_settings.h"
#include "tests/support/postgres_server.h"

namespace kelvo {
namespace {

constexpr int kTitles = 100;
constexpr int kPerformancesPerTitle = 5;  // 500 shows
constexpr int kShows = kTitles * kPerformancesPerTitle;
constexpr int kPresentBase = 1'000'000;  // numbers of the reservations already stored
constexpr int kNewBase = 2'000'000;      // numbers the database does not hold
constexpr double kPrices[14] = {10, 12.5, 15, 18.5, 20, 22, 25, 28, 30, 32, 35, 38, 40, 45};
constexpr double kBookedAt = 47500.5;

enum class Engine { kSqlite, kPostgres };

std::string Title(int show) {
  char title[32];
  std::snprintf(title, sizeof title, "Spectacle %d", show / kPerformancesPerTitle);
  return title;
}
int Day(int show) { return 1 + show % kPerformancesPerTitle; }  // in March 2030, at 20:30
double ShowDate(int show) { return DateValue::FromFields(2030, 3, Day(show), 20, 30, 0).value; }

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

// A box office with `stored` reserve rows, that a run reads (`bdd`) and that an
// inserting run leaves as it found it (`restore`, outside the timing).
struct BoxOffice {
  std::string bdd;
  std::optional<std::string> password;
  std::function<void()> restore;
  std::function<std::int64_t()> reserve_rows;
};

// ---- SQLite: a template file per size, copied for the inserting runs.

void Run(QSqlQuery& query, const QString& sql) {
  if (!query.exec(sql)) Fail(query.lastError().text().toStdString());
}

std::int64_t SqliteCount(const std::filesystem::path& file) {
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

BoxOffice SqliteBoxOffice(int stored, bool all_new) {
  const auto folder = std::filesystem::temp_directory_path() / "kelvo2-bench-transfer";
  const auto source = folder / ("template-" + std::to_string(stored) + ".db");
  static std::map<int, bool> built;
  // A template left by an earlier run of the benchmarks is used again: the same
  // data, only slower to build than to check.
  if (!built[stored] && std::filesystem::exists(source) && SqliteCount(source) == stored) {
    built[stored] = true;
  }
  if (!built[stored]) {
    std::filesystem::create_directories(folder);
    std::filesystem::remove(source);
    {
      QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "bench-template");
      db.setDatabaseName(QString::fromStdString(source.string()));
      db.open();
      QSqlQuery q(db);
      Run(q, kBoxOfficeShowTable);
      Run(q, kBoxOfficeReserveTable);
      Run(q, "BEGIN");
      q.prepare(
          "INSERT INTO show (showid, title, date, price1, price2, price3, price4, price5, "
          "price6, price7, price8, price9, price10, price11, price12, price13, price14) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
      for (int show = 0; show < kShows; ++show) {
        q.bindValue(0, show + 1);
        q.bindValue(1, QString::fromStdString(Title(show)));
        q.bindValue(2, ShowDate(show));
        for (int slot = 0; slot < 14; ++slot) {
          q.bindValue(3 + slot, static_cast<qlonglong>(kPrices[slot] * 10000));
        }
        if (!q.exec()) Fail(q.lastError().text().toStdString());
      }
      Run(q, QString::fromStdString(
                 "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " +
                 std::to_string(stored) +
                 ") INSERT INTO reserve (showid, firstname, lastname, date, numberprice1) "
                 "SELECT 1 + i % " +
                 std::to_string(kShows) + ", 'KV (' || (" + std::to_string(kPresentBase) +
                 " + i) || ')', 'CLIENT ' || i, " + std::to_string(kBookedAt) + ", 2 FROM n"));
      Run(q, "COMMIT");
    }
    QSqlDatabase::removeDatabase("bench-template");
    built[stored] = true;
  }
  const auto work = folder / "work.db";
  BoxOffice box_office;
  box_office.bdd = (all_new ? work : source).string();
  box_office.restore = [source, work] {
    std::filesystem::copy_file(source, work, std::filesystem::copy_options::overwrite_existing);
  };
  box_office.reserve_rows = [file = all_new ? work : source] { return SqliteCount(file); };
  return box_office;
}

// ---- PostgreSQL: a schema per size on a private server; an inserting run's rows
// are deleted afterwards.

class Server {
 public:
  static Server& Get() {
    static Server server;
    return server;
  }
  const testing::PostgresServer& server() const { return *server_; }
  std::string Query(const std::string& sql) {
    PGresult* result = PQexec(connection_, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    std::string value;
    if (status == PGRES_TUPLES_OK && PQntuples(result) > 0) value = PQgetvalue(result, 0, 0);
    PQclear(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      Fail(sql.substr(0, 80) + ": " + PQerrorMessage(connection_));
    }
    return value;
  }

 private:
  Server()
      : server_(testing::PostgresServer::Start()),
        connection_(PQconnectdb(server_->Conninfo("-cclient_min_messages=warning").c_str())) {}
  ~Server() { PQfinish(connection_); }
  std::unique_ptr<testing::PostgresServer> server_;
  PGconn* connection_;
};

BoxOffice PostgresBoxOffice(int stored) {
  Server& server = Server::Get();
  const std::string schema = "bench_" + std::to_string(stored);
  static std::map<int, bool> built;
  if (!built[stored]) {
    server.Query("DROP SCHEMA IF EXISTS " + schema + " CASCADE; CREATE SCHEMA " + schema +
                 "; SET search_path = " + schema);
    server.Query(kPostgresShowTable);
    server.Query(kPostgresReserveTable);
    std::string shows = "INSERT INTO show (showid, title, date";
    for (int slot = 1; slot <= 14; ++slot) shows += ", price" + std::to_string(slot);
    shows += ") VALUES ";
    for (int show = 0; show < kShows; ++show) {
      char date[32];
      std::snprintf(date, sizeof date, "%.17g", ShowDate(show));
      shows += (show ? ", (" : "(") + std::to_string(show + 1) + ", '" + Title(show) + "', " + date;
      for (const double price : kPrices) shows += ", " + std::to_string(price);
      shows += ")";
    }
    server.Query(shows);
    server.Query(
        "INSERT INTO reserve (showid, firstname, lastname, date, numberprice1) SELECT 1 + "
        "i % " +
        std::to_string(kShows) + ", 'KV (' || (" + std::to_string(kPresentBase) +
        " + i) || ')', 'CLIENT ' || i, " + std::to_string(kBookedAt) +
        ", 2 FROM generate_series(0, " + std::to_string(stored - 1) + ") i");
    server.Query("SELECT setval(pg_get_serial_sequence('reserve', 'id'), " +
                 std::to_string(stored + 1) + ", false)");
    server.Query("VACUUM ANALYZE show");
    server.Query("VACUUM ANALYZE reserve");
    built[stored] = true;
  }
  BoxOffice box_office;
  box_office.bdd = server.server().Address("options=-csearch_path%3D" + schema);
  box_office.password = server.server().password();
  box_office.restore = [&server, schema, stored] {
    server.Query("SET search_path = " + schema + "; DELETE FROM reserve WHERE id > " +
                 std::to_string(stored) +
                 "; UPDATE show SET dirty = 0; SELECT setval("
                 "pg_get_serial_sequence('reserve', 'id'), " +
                 std::to_string(stored + 1) + ", false)");
  };
  box_office.reserve_rows = [&server, schema] {
    return std::stoll(server.Query("SELECT count(*) FROM " + schema + ".reserve"));
  };
  return box_office;
}

ReservationRecord Reservation(int i, bool is_new) {
  const int show = i % kShows;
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

// Arguments: the number of portal reservations, and 1 when none of them is stored
// yet (each is then inserted, one short transaction apiece).
void TransferBenchmark(benchmark::State& state, Engine engine, int stored) {
  const int count = static_cast<int>(state.range(0));
  const bool all_new = state.range(1) != 0;
  BoxOffice box_office;
  try {
    box_office =
        engine == Engine::kSqlite ? SqliteBoxOffice(stored, all_new) : PostgresBoxOffice(stored);
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return;
  }

  ReservationStore store;
  for (int i = 0; i < count; ++i) store.AppendReservation(Reservation(i, all_new));
  testing::MemorySettings settings;
  settings.plain.values["salle"] = "Orvane";
  settings.plain.values["bdd"] = box_office.bdd;
  if (box_office.password) settings.secrets.values["bddmdp"] = *box_office.password;
  BoxOfficeOpener opener;
  std::tm now{};
  now.tm_year = 2030 - 1900;
  now.tm_mday = 1;
  const LocalClock clock = [now] { return std::optional<std::tm>(now); };

  for (auto _ : state) {
    if (all_new) {
      state.PauseTiming();
      box_office.restore();
      state.ResumeTiming();
    }
    Logs logs(nullptr);
    const TransferResult result =
        TransferReservations(logs, settings.settings, store, opener, clock);
    state.PauseTiming();
    const std::int64_t expected = stored + (all_new ? count : 0);
    if (result != TransferResult::kDone || !logs.Text(LogPane::kError).empty()) {
      state.SkipWithError(("the transfer failed: " + logs.Text(LogPane::kError)).c_str());
    } else if (box_office.reserve_rows() != expected) {
      state.SkipWithError("wrong number of reserve rows");
    }
    state.ResumeTiming();
  }
  if (all_new) box_office.restore();
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_Transfer(benchmark::State& state) { TransferBenchmark(state, Engine::kSqlite, 100'000); }
void BM_Transfer_1M(benchmark::State& state) {
  TransferBenchmark(state, Engine::kSqlite, 1'000'000);
}
void BM_TransferPostgres(benchmark::State& state) {
  TransferBenchmark(state, Engine::kPostgres, 100'000);
}
void BM_TransferPostgres_1M(benchmark::State& state) {
  TransferBenchmark(state, Engine::kPostgres, 1'000'000);
}

// Reservations all stored already: the one read of each table and the look-ups.
#define KELVO_PRESENT_RUNS(benchmark_function) \
  BENCHMARK(benchmark_function)                \
      ->ArgNames({"reservations", "new"})      \
      ->Args({2'500, 0})                       \
      ->Args({5'000, 0})                       \
      ->Args({10'000, 0})                      \
      ->Unit(benchmark::kMillisecond)          \
      ->UseRealTime()
// Every insert is committed on its own, so the disk's flush time dominates.
#define KELVO_INSERTING_RUNS(benchmark_function, ...)                \
  BENCHMARK(benchmark_function)                                      \
      ->ArgNames({"reservations", "new"}) __VA_ARGS__->Iterations(1) \
      ->Unit(benchmark::kMillisecond)                                \
      ->UseRealTime()

KELVO_PRESENT_RUNS(BM_Transfer);
KELVO_INSERTING_RUNS(BM_Transfer, ->Args({1'000, 1})->Args({10'000, 1}));
KELVO_PRESENT_RUNS(BM_TransferPostgres);
KELVO_INSERTING_RUNS(BM_TransferPostgres, ->Args({1'000, 1})->Args({10'000, 1}));
BENCHMARK(BM_Transfer_1M)
    ->ArgNames({"reservations", "new"})
    ->Args({10'000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
KELVO_INSERTING_RUNS(BM_Transfer_1M, ->Args({10'000, 1}));
BENCHMARK(BM_TransferPostgres_1M)
    ->ArgNames({"reservations", "new"})
    ->Args({10'000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
KELVO_INSERTING_RUNS(BM_TransferPostgres_1M, ->Args({10'000, 1}));

}  // namespace
}  // namespace kelvo
