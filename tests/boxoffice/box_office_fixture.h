// A box-office database for one test, on each engine the program writes to: a SQLite
// file in a temporary folder, or a schema of its own on a PostgreSQL server. Each is
// built and inspected with the engine's own client library (sqlite3, libpq) rather
// than through the code under test. Texts here are UTF-8, as the databases hold them.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "boxoffice/database.h"
#include "boxoffice/dynaset.h"
#include "cycle/logs.h"
#include "tests/boxoffice/automation_date.h"

struct sqlite3;

namespace kelvo::testing {

// The transfer's "now" in the tests that do not move it: 15 March 2030, 12:00.
LocalClock NoonOfMarch15th2030();

// Ten-thousandths of a currency amount: 18.5 -> 185000.
std::int64_t Currency(double amount);

struct ShowRow {
  std::string title;
  double date = 0;
  std::array<std::int64_t, 14> prices{};  // ten-thousandths
  std::int64_t dirty = 0;
  std::int64_t deleted = 0;
  std::optional<std::int64_t> showid;  // left to the table when absent
};

// A show row; prices in currency units (18.5), slot 1 first.
ShowRow Show(std::string title, double date, const std::vector<double>& prices = {},
             std::int64_t deleted = 0);

struct ReserveRow {
  std::int64_t id = 0;
  std::int64_t showid = 0;
  std::string firstname;
  std::string lastname;
  std::optional<double> date;
  std::array<std::int64_t, 14> seats{};
  std::optional<std::int64_t> deleted;
};

ReserveRow Reserve(std::int64_t showid, std::string firstname, std::string lastname, double date);

// Another session's lock, held until the object goes.
class LockHolder {
 public:
  virtual ~LockHolder() = default;
};

class BoxOfficeDb {
 public:
  virtual ~BoxOfficeDb() = default;

  // The setting `bdd` that names the database, and `bddmdp` for it.
  virtual const std::string& path() const = 0;
  virtual std::optional<std::string> password() const = 0;
  // A temporary folder of the test's own, removed with the database.
  virtual const std::string& folder() const = 0;

  // Runs SQL on a connection of the fixture's own; fails the test on error.
  virtual void Exec(const std::string& sql) const = 0;
  // The first column of the first row of a query, as text ("" for none or NULL).
  virtual std::string Scalar(const std::string& sql) const = 0;
  // A currency amount in units (18.5) as a literal of a price column.
  virtual std::string Money(double amount) const = 0;

  virtual std::int64_t AddShow(const ShowRow& show) const = 0;
  virtual std::int64_t AddReserve(const ReserveRow& row) const = 0;  // id 0: left to the table
  virtual std::vector<ReserveRow> Reserves() const = 0;              // in id order
  std::int64_t Dirty(std::int64_t showid) const;

  // Every table and column with its declaration, to see that nothing was altered.
  virtual std::string SchemaText() const = 0;
  // Every row of `table` in key order, every column but `skipped`, as text.
  virtual std::string TableText(const std::string& table, const std::string& skipped) const = 0;
  // The engine's own check of its storage: "ok", or what it found.
  virtual std::string Integrity() const = 0;
  // A new database holding the same tables and rows.
  virtual std::unique_ptr<BoxOfficeDb> Copy() const = 0;
  // Another program holding the write lock that a reservation's transaction needs:
  // the file's on SQLite, every `show` row's on a server.
  virtual std::unique_ptr<LockHolder> HoldWriteLock() const = 0;
};

// A SQLite file in a temporary folder of its own.
class BoxOfficeFile final : public BoxOfficeDb {
 public:
  // Creates the folder and the file with the two tables, unless `create_tables` is
  // false (for a file with tables of its own).
  explicit BoxOfficeFile(bool create_tables = true);
  ~BoxOfficeFile() override;
  BoxOfficeFile(const BoxOfficeFile&) = delete;
  BoxOfficeFile& operator=(const BoxOfficeFile&) = delete;

  const std::string& path() const override { return path_; }
  std::optional<std::string> password() const override { return std::nullopt; }
  const std::string& folder() const override { return folder_; }

  void Exec(const std::string& sql) const override;
  std::string Scalar(const std::string& sql) const override;
  std::string Money(double amount) const override;

  std::int64_t AddShow(const ShowRow& show) const override;
  std::int64_t AddReserve(const ReserveRow& row) const override;
  std::vector<ReserveRow> Reserves() const override;

  std::string SchemaText() const override;
  std::string TableText(const std::string& table, const std::string& skipped) const override;
  std::string Integrity() const override;
  std::unique_ptr<BoxOfficeDb> Copy() const override;
  std::unique_ptr<LockHolder> HoldWriteLock() const override;

 private:
  sqlite3* Connect() const;

  std::string folder_;
  std::string path_;
};

// A second program holding the file's write lock (BEGIN IMMEDIATE) until released.
class WriteLockHolder final : public LockHolder {
 public:
  explicit WriteLockHolder(const BoxOfficeDb& file);
  ~WriteLockHolder() override;
  void Release();

 private:
  sqlite3* db_ = nullptr;
};

// The engines, one row of the table that the box-office tests run against.
enum class EngineKind { kSqlite, kPostgres };

struct Engine {
  EngineKind kind;
  const char* name;
  // The two tables as the tests create them.
  const char* show_table;
  const char* reserve_table;
  // How the statement an engine runs first when it opens a database begins.
  const char* open_check;
  // The engine's text for a lock waited for past the time-out.
  const char* lock_timeout_text;

  // A fresh database; with `create_tables` false, without tables.
  std::unique_ptr<BoxOfficeDb> Make(bool create_tables = true) const;
  // The engine's opener, waiting at most `lock_wait` for a lock, with the test seam.
  std::unique_ptr<DatabaseOpener> Opener(
      std::chrono::milliseconds lock_wait = std::chrono::seconds(5),
      BeforeStatement before_statement = {}) const;
  // The engine's text for a column or a table that does not exist.
  std::string NoSuchColumn(std::string_view column) const;
  std::string NoSuchTable(std::string_view table) const;
  // The declaration of `column` in the tables above ("deleted INTEGER NOT NULL
  // DEFAULT 0"), to build tables that differ from them in one column.
  std::string ColumnDeclaration(std::string_view table, std::string_view column) const;
};

// SQLite, then PostgreSQL.
const std::vector<Engine>& Engines();

class PostgresServer;
// A database in a schema of its own on `server` (Engine::Make uses the run's server).
std::unique_ptr<BoxOfficeDb> MakePostgresBoxOffice(const PostgresServer& server,
                                                   bool create_tables);
const Engine& EngineOf(EngineKind kind);

// For the names of parameterised tests.
inline std::string EngineName(const Engine& engine) { return engine.name; }
void PrintTo(const Engine& engine, std::ostream* out);

}  // namespace kelvo::testing
