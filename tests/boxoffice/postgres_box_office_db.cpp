// The box-office database of a test on the PostgreSQL server, in a schema of its
// own, through libpq: the program reaches the schema through the `options` parameter
// of its address, as any libpq parameter is passed on.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "platform/postgres/postgres_schema.h"
#include "tests/boxoffice/box_office_fixture.h"
#include "tests/support/postgres_server.h"

namespace kelvo::testing {
namespace {

// A result, cleared on every way out.
class Result {
 public:
  // Takes ownership of the result. Copying is deleted because two owners would clear it twice; a
  // null result is fine, as PQclear ignores it.
  explicit Result(PGresult* result) : result_(result) {}
  ~Result() { PQclear(result_); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  PGresult* get() const { return result_; }
  // A statement without rows and one with rows report different success codes, so both count. A
  // null result reads as a fatal error and therefore as a failure.
  bool ok() const {
    const ExecStatusType status = PQresultStatus(result_);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
  }
  int rows() const { return PQntuples(result_); }
  bool null(int row, int column) const { return PQgetisnull(result_, row, column) != 0; }
  // A null field comes back as empty text, so callers that must tell the two apart ask null()
  // first.
  std::string text(int row, int column) const { return PQgetvalue(result_, row, column); }

 private:
  PGresult* result_;
};

// Seventeen significant digits are enough to read the same double back, which the exact
// comparisons of dates need: 0.1 is written as 0.10000000000000001.
std::string Exact(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// Works on integers, so no amount is rounded: 25000 gives 2.5000. The sign is written separately
// because the whole part can be zero: -5000 has 0 before the point and would otherwise lose its
// minus, instead of giving -0.5000.
std::string Units(std::int64_t ten_thousandths) {
  char text[40];
  std::snprintf(text, sizeof text, "%s%lld.%04lld", ten_thousandths < 0 ? "-" : "",
                std::llabs(ten_thousandths) / 10000LL, std::llabs(ten_thousandths) % 10000LL);
  return text;
}

// Locks every row of show on a connection of its own until it is destroyed. Other connections can
// still read those rows, but updating or deleting them has to wait. An empty table leaves nothing
// locked.
class RowLockHolder final : public LockHolder {
 public:
  RowLockHolder(const std::string& conninfo) : connection_(PQconnectdb(conninfo.c_str())) {
    // The transaction is left open on purpose, since the row locks last only as long as it does.
    Result result(PQexec(connection_, "BEGIN; SELECT 1 FROM show FOR UPDATE"));
    EXPECT_TRUE(result.ok()) << PQerrorMessage(connection_);
  }
  ~RowLockHolder() override {
    // A result does not depend on its connection, so it may be cleared after PQfinish, as happens
    // here at the end of the scope.
    Result result(PQexec(connection_, "ROLLBACK"));
    PQfinish(connection_);
  }

 private:
  PGconn* connection_;
};

// Each object owns a schema, a temporary folder and one connection, and its destructor removes all
// three. Tables are named without a schema in most statements, so the search path set by
// Conninfo() is what keeps tests apart.
class PostgresBoxOffice final : public BoxOfficeDb {
 public:
  PostgresBoxOffice(const PostgresServer& server, bool create_tables) : server_(server) {
    static std::atomic<int> made{0};
    // The process id separates test programs running at once and the counter separates objects
    // within one of them: the first in process 4321 gets t4321_1.
    schema_ = "t" + std::to_string(::getpid()) + "_" + std::to_string(++made);
    // mkdtemp replaces the XXXXXX in place, so it needs a buffer it may write to.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kelvo-boxoffice-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    // The '=' of the option is written %3D because it stands inside a URL parameter value. The
    // schema name must be set before this line and before Conninfo() is called.
    path_ = server.Address("options=-csearch_path%3D" + schema_);
    connection_ = PQconnectdb(Conninfo().c_str());
    if (PQstatus(connection_) != CONNECTION_OK) {
      ADD_FAILURE() << "cannot reach the test server: " << PQerrorMessage(connection_);
    }
    // The connection already names this schema in its search path; PostgreSQL accepts a missing
    // one there and finds it once it exists.
    Exec("CREATE SCHEMA " + schema_);
    if (!create_tables) return;
    Exec(kPostgresShowTable);
    Exec(kPostgresReserveTable);
  }

  ~PostgresBoxOffice() override {
    // CASCADE takes the tables along with the schema. This has to run before the connection is
    // closed.
    Result dropped(PQexec(connection_, ("DROP SCHEMA " + schema_ + " CASCADE").c_str()));
    PQfinish(connection_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  const std::string& path() const override { return path_; }
  std::optional<std::string> password() const override { return server_.password(); }
  const std::string& folder() const override { return folder_; }

  // The statement may have added rows with explicit keys, so the sequences are moved on
  // afterwards. The error text is read first, because the next query on the connection replaces
  // it.
  void Exec(const std::string& sql) const override {
    Result result(Query(sql));
    EXPECT_TRUE(result.ok()) << sql << ": " << PQerrorMessage(connection_);
    SyncKeys();
  }

  // Gives empty text for a failure, no rows, no columns or a null, so a caller cannot tell these
  // from an empty value.
  std::string Scalar(const std::string& sql) const override {
    Result result(Query(sql));
    EXPECT_TRUE(result.ok()) << sql << ": " << PQerrorMessage(connection_);
    if (!result.ok() || result.rows() == 0 || PQnfields(result.get()) == 0 || result.null(0, 0)) {
      return "";
    }
    return result.text(0, 0);
  }

  std::string Money(double amount) const override { return Units(Currency(amount)); }

  std::int64_t AddShow(const ShowRow& show) const override {
    std::string sql = "INSERT INTO show (showid, title, date, dirty, deleted";
    for (int i = 1; i <= 14; ++i) sql += ", price" + std::to_string(i);
    // Left to the table, a key follows the highest one, as SQLite gives it.
    sql +=
        ") VALUES (COALESCE($1::integer, (SELECT COALESCE(max(showid), 0) + 1 FROM show)), $2, "
        "$3, $4, $5";
    // Five values come before the prices, so the fourteen prices are $6 to $19. The list of values
    // below has to keep the same order.
    for (int i = 1; i <= 14; ++i) sql += ", $" + std::to_string(5 + i);
    sql += ") RETURNING showid";
    std::vector<std::optional<std::string>> values = {
        show.showid ? std::optional(std::to_string(*show.showid)) : std::nullopt, show.title,
        Exact(show.date), std::to_string(show.dirty), std::to_string(show.deleted)};
    for (const std::int64_t price : show.prices) values.emplace_back(Units(price));
    return std::stoll(Run(sql, values));
  }

  // An id of 0 means that none was given, and the row gets the highest id plus one. A missing
  // deleted flag is stored as 0, while a missing date stays null.
  std::int64_t AddReserve(const ReserveRow& row) const override {
    std::string sql = "INSERT INTO reserve (id, showid, firstname, lastname, date, deleted";
    for (int i = 1; i <= 14; ++i) sql += ", numberprice" + std::to_string(i);
    sql +=
        ") VALUES (COALESCE($1::integer, (SELECT COALESCE(max(id), 0) + 1 FROM reserve)), $2, "
        "$3, $4, $5, COALESCE($6::smallint, 0)";
    // Six values come first here, so the seats are $7 to $20.
    for (int i = 1; i <= 14; ++i) sql += ", $" + std::to_string(6 + i);
    sql += ") RETURNING id";
    std::vector<std::optional<std::string>> values = {
        row.id != 0 ? std::optional(std::to_string(row.id)) : std::nullopt,
        std::to_string(row.showid),
        row.firstname,
        row.lastname,
        row.date ? std::optional(Exact(*row.date)) : std::nullopt,
        row.deleted ? std::optional(std::to_string(*row.deleted)) : std::nullopt};
    for (const std::int64_t seats : row.seats) values.emplace_back(std::to_string(seats));
    return std::stoll(Run(sql, values));
  }

  std::vector<ReserveRow> Reserves() const override {
    std::string sql = "SELECT id, showid, firstname, lastname, date, deleted";
    for (int i = 1; i <= 14; ++i) sql += ", numberprice" + std::to_string(i);
    Result result(Query(sql + " FROM reserve ORDER BY id"));
    EXPECT_TRUE(result.ok()) << PQerrorMessage(connection_);
    std::vector<ReserveRow> rows;
    for (int r = 0; r < result.rows(); ++r) {
      ReserveRow row;
      row.id = std::stoll(result.text(r, 0));
      // A null showid reads as 0, whereas a null date or deleted flag stays without a value.
      row.showid = result.null(r, 1) ? 0 : std::stoll(result.text(r, 1));
      row.firstname = result.text(r, 2);
      row.lastname = result.text(r, 3);
      if (!result.null(r, 4)) row.date = std::stod(result.text(r, 4));
      if (!result.null(r, 5)) row.deleted = std::stoll(result.text(r, 5));
      // Columns 0 to 5 are the fields above, so the seats start at 6. They must not be null, since
      // stoll throws on empty text.
      for (int i = 0; i < 14; ++i) row.seats[i] = std::stoll(result.text(r, 6 + i));
      rows.push_back(row);
    }
    return rows;
  }

  // Puts every column of the schema in one text, in a fixed order, so two texts can be compared
  // directly. Indexes are not part of it.
  std::string SchemaText() const override {
    return Scalar(
        "SELECT string_agg(table_name || '.' || column_name || ' ' || data_type || ' ' || "
        "is_nullable || ' ' || COALESCE(column_default, '') || ' ' || is_identity, ';' ORDER BY "
        "table_name, ordinal_position) FROM information_schema.columns WHERE table_schema = "
        "current_schema()");
  }

  // Rows are ordered by their first column to make the text repeatable. Values are quoted and
  // nulls are not, so the word NULL stored as text stays distinct: a row 3, null reads '3'|NULL|.
  std::string TableText(const std::string& table, const std::string& skipped) const override {
    Result result(Query("SELECT * FROM " + table + " ORDER BY 1"));
    EXPECT_TRUE(result.ok()) << PQerrorMessage(connection_);
    std::string text;
    for (int r = 0; r < result.rows(); ++r) {
      if (r > 0) text += "\n";
      for (int c = 0; c < PQnfields(result.get()); ++c) {
        if (PQfname(result.get(), c) == skipped) continue;
        text += result.null(r, c) ? "NULL" : "'" + result.text(r, c) + "'";
        text += "|";
      }
    }
    return text;
  }

  // The server's own check of every index of the schema (amcheck).
  std::string Integrity() const override {
    // bt_index_check raises an error on a damaged index, so the status of the query is the answer.
    // The true argument also looks for table rows that have no index entry.
    Result result(
        Query("SELECT public.bt_index_check(i.indexrelid, true) FROM pg_index i JOIN pg_class c ON "
              "c.oid = i.indrelid WHERE c.relnamespace = current_schema()::regnamespace"));
    return result.ok() ? "ok" : PQerrorMessage(connection_);
  }

  // Starts from an empty schema on the same server, then builds each table from this one. Both
  // schemas are spelled out because the copy's search path finds its own tables first.
  std::unique_ptr<BoxOfficeDb> Copy() const override {
    auto copy = std::make_unique<PostgresBoxOffice>(server_, false);
    for (const char* table : {"show", "reserve"}) {
      copy->Exec("CREATE TABLE " + copy->schema_ + "." + table + " (LIKE " + schema_ + "." + table +
                 " INCLUDING ALL); INSERT INTO " + copy->schema_ + "." + table + " SELECT * FROM " +
                 schema_ + "." + table);
    }
    copy->SyncKeys();
    return copy;
  }

  // Needs a second connection: a transaction never waits for its own locks, and this one must stay
  // usable meanwhile.
  std::unique_ptr<LockHolder> HoldWriteLock() const override {
    return std::make_unique<RowLockHolder>(Conninfo());
  }

 private:
  // A query on the fixture's connection, connecting anew once if the server went away
  // (a test that restarts it).
  PGresult* Query(const std::string& sql) const {
    PGresult* result = PQexec(connection_, sql.c_str());
    // PQreset connects again with the same parameters, so the search path is set as before. The
    // first result is cleared here; the caller owns the one returned.
    if (PQstatus(connection_) == CONNECTION_BAD) {
      PQclear(result);
      PQreset(connection_);
      result = PQexec(connection_, sql.c_str());
    }
    return result;
  }

  std::string Conninfo() const {
    // The test's schema comes before public, so its tables win while functions installed in public
    // are still found. The message level silences notices, such as those of DROP ... CASCADE.
    return server_.Conninfo("-csearch_path=" + schema_ + ",public -cclient_min_messages=warning");
  }

  // The first column of the one row a statement gives back, with text parameters.
  std::string Run(const std::string& sql,
                  const std::vector<std::optional<std::string>>& values) const {
    std::vector<const char*> texts;
    // The pointers lead into the strings of values, which must stay unchanged until the call is
    // done. A null pointer is sent as an SQL null.
    for (const auto& value : values) texts.push_back(value ? value->c_str() : nullptr);
    Result result(PQexecParams(connection_, sql.c_str(), static_cast<int>(texts.size()), nullptr,
                               texts.data(), nullptr, nullptr, 0));
    EXPECT_TRUE(result.ok()) << sql << ": " << PQerrorMessage(connection_);
    SyncKeys();
    // "0" keeps stoll in the callers from throwing after a failure that has already been reported.
    return result.ok() && result.rows() > 0 ? result.text(0, 0) : "0";
  }

  // The keys the server generates follow the highest key present, so that rows added
  // here with keys of their own never collide with the program's.
  void SyncKeys() const {
    // With false as the last argument, the next key is the given number itself: a highest key of 7
    // sets 8 and the next row gets 8, while an empty table starts at 1. The result is not checked,
    // because the statement fails while the tables do not exist yet.
    for (const auto& [table, key] : {std::pair{"show", "showid"}, std::pair{"reserve", "id"}}) {
      const std::string sql = std::string("SELECT setval(pg_get_serial_sequence('") + table +
                              "', '" + key + "'), COALESCE((SELECT max(" + key + ") FROM " + table +
                              "), 0) + 1, false) WHERE to_regclass('" + table + "') IS NOT NULL";
      Result ignored(PQexec(connection_, sql.c_str()));
    }
  }

  // Held by reference, so the server object must outlive this one and every copy made from it.
  const PostgresServer& server_;
  std::string schema_;
  std::string folder_;
  std::string path_;
  PGconn* connection_ = nullptr;
};

}  // namespace

std::unique_ptr<BoxOfficeDb> MakePostgresBoxOffice(const PostgresServer& server,
                                                   bool create_tables) {
  return std::make_unique<PostgresBoxOffice>(server, create_tables);
}

}  // namespace kelvo::testing
