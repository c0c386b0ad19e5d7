/*
 * Supplies the box-office tests with a fixed clock, rows to insert and the table of engines they
 * run against. An Engine's kind decides which database Make builds, which opener the transfer gets
 * and how the expected error texts read, so a test can stay the same for both engines.
 * ColumnDeclaration reads the engine's own table text, which keeps altered tables in step with it.
 */
#include "tests/boxoffice/box_office_fixture.h"

#include <cmath>
#include <ostream>

#include "platform/postgres/postgres_box_office.h"
#include "platform/postgres/postgres_schema.h"
#include "platform/sqlite/sqlite_box_office.h"
#include "platform/sqlite/sqlite_schema.h"
#include "tests/support/postgres_server.h"

namespace kelvo::testing {

LocalClock NoonOfMarch15th2030() {
  std::tm now{};
  // tm_year counts from 1900 and tm_mon from 0, so 2 is March.
  now.tm_year = 2030 - 1900;
  now.tm_mon = 2;
  now.tm_mday = 15;
  now.tm_hour = 12;
  // The time is captured by value, as the clock outlives this function.
  return [now] { return std::optional<std::tm>(now); };
}

// Rounded rather than truncated, since many decimal amounts have no exact double and may land just
// below the whole number.
std::int64_t Currency(double amount) { return std::llround(amount * 10000); }

ShowRow Show(std::string title, double date, const std::vector<double>& prices,
             std::int64_t deleted) {
  ShowRow show;
  show.title = std::move(title);
  show.date = date;
  // Prices beyond the last slot are dropped; slots without a price stay 0.
  for (std::size_t i = 0; i < prices.size() && i < show.prices.size(); ++i) {
    show.prices[i] = Currency(prices[i]);
  }
  show.deleted = deleted;
  return show;
}

ReserveRow Reserve(std::int64_t showid, std::string firstname, std::string lastname, double date) {
  ReserveRow row;
  row.showid = showid;
  row.firstname = std::move(firstname);
  row.lastname = std::move(lastname);
  row.date = date;
  return row;
}

std::int64_t BoxOfficeDb::Dirty(std::int64_t showid) const {
  // The show must exist: Scalar gives an empty text for no row, and stoll throws on that.
  return std::stoll(Scalar("SELECT dirty FROM show WHERE showid = " + std::to_string(showid)));
}

const std::vector<Engine>& Engines() {
  // EngineOf picks by position, so SQLite must stay first.
  static const std::vector<Engine> engines = {
      {EngineKind::kSqlite, "sqlite", kBoxOfficeShowTable, kBoxOfficeReserveTable,
       "SELECT count(*) FROM sqlite_master", "database is locked"},
      {EngineKind::kPostgres, "postgres", kPostgresShowTable, kPostgresReserveTable,
       "SELECT set_config('lock_timeout', ?, false)", "canceling statement due to lock timeout"},
  };
  return engines;
}

const Engine& EngineOf(EngineKind kind) { return Engines()[kind == EngineKind::kSqlite ? 0 : 1]; }

// GoogleTest finds this by argument-dependent lookup, so it must stay in Engine's namespace.
void PrintTo(const Engine& engine, std::ostream* out) { *out << engine.name; }

std::unique_ptr<BoxOfficeDb> Engine::Make(bool create_tables) const {
  if (kind == EngineKind::kSqlite) return std::make_unique<BoxOfficeFile>(create_tables);
  // The shared server is asked for only here, so making a SQLite database does not touch it.
  return MakePostgresBoxOffice(PostgresServer::Shared(), create_tables);
}

std::unique_ptr<DatabaseOpener> Engine::Opener(std::chrono::milliseconds lock_wait,
                                               BeforeStatement before_statement) const {
  if (kind == EngineKind::kSqlite) {
    return std::make_unique<SqliteBoxOfficeOpener>(
        SqliteBoxOfficeOptions{lock_wait, std::move(before_statement)});
  }
  return std::make_unique<PostgresBoxOfficeOpener>(
      PostgresBoxOfficeOptions{lock_wait, std::move(before_statement)});
}

std::string Engine::NoSuchColumn(std::string_view column) const {
  if (kind == EngineKind::kSqlite) return "no such column: " + std::string(column);
  return "column \"" + std::string(column) + "\" does not exist";
}

std::string Engine::NoSuchTable(std::string_view table) const {
  if (kind == EngineKind::kSqlite) return "no such table: " + std::string(table);
  return "relation \"" + std::string(table) + "\" does not exist";
}

std::string Engine::ColumnDeclaration(std::string_view table, std::string_view column) const {
  const std::string_view ddl = table == "show" ? show_table : reserve_table;
  // The trailing space stops a match on a longer name that begins with the column's; the check on
  // the character before stops one on a name's tail, as "id " in "showid ".
  const std::string wanted = std::string(column) + " ";
  for (std::size_t at = 0; (at = ddl.find(wanted, at)) != std::string_view::npos; ++at) {
    // At the start of a declaration: after "(", ", " or the line's indentation.
    if (at > 0 && ddl[at - 1] != ' ' && ddl[at - 1] != '(') continue;
    std::size_t end = at;
    // A comma inside parentheses, as in NUMERIC(10, 2), belongs to the declaration. A closing
    // parenthesis at depth 0 is the table's own and ends the last column.
    for (int depth = 0; end < ddl.size(); ++end) {
      if (ddl[end] == '(') ++depth;
      if (ddl[end] == ')' && depth-- == 0) break;
      if (ddl[end] == ',' && depth == 0) break;
    }
    return std::string(ddl.substr(at, end - at));
  }
  // Empty when the table declares no such column.
  return {};
}

}  // namespace kelvo::testing
