// The SQLite file of the box-office tests, through SQLite's own library.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>

#include "platform/sqlite/sqlite_schema.h"
#include "tests/boxoffice/box_office_fixture.h"

namespace kelvo::testing {
namespace {

// Builds a throwaway SQLite database for a test, then fills, reads and compares it directly
// through SQLite's C library, independently of the record sets under test. Each helper that
// touches the database opens its own connection and closes it before returning, so no lock
// outlives a call; only WriteLockHolder keeps a connection, and with it the write lock, until its
// Release. The SQL text is put together from column names, while row values go in through bound
// parameters. The temporary folder made by the constructor goes away with the object.
void Check(sqlite3* db, int rc, const std::string& what) {
  ASSERT_EQ(rc, SQLITE_OK) << what << ": " << sqlite3_errmsg(db);
}

// A prepared statement, finalized on every way out.
class Statement {
 public:
  // A statement that fails to compile is recorded as a test failure and leaves stmt_ null, which
  // sqlite3_finalize accepts as a no-op.
  Statement(sqlite3* db, const std::string& sql) : db_(db) {
    const int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr);
    EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << sqlite3_errmsg(db);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  sqlite3_stmt* get() const { return stmt_; }
  void Bind(int i, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the string need not live until Step.
    // Parameters count from 1, whereas result columns count from 0.
    sqlite3_bind_text(stmt_, i, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void Bind(int i, std::int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
  void Bind(int i, double v) { sqlite3_bind_double(stmt_, i, v); }
  int Step() { return sqlite3_step(stmt_); }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Copies the text, because SQLite's pointer dies at the next step or finalize. SQL NULL comes out
// as an empty string, so callers that must tell the two apart check the column type.
std::string Text(sqlite3_stmt* stmt, int column) {
  const auto* text = sqlite3_column_text(stmt, column);
  return text ? reinterpret_cast<const char*>(text) : "";
}

}  // namespace

BoxOfficeFile::BoxOfficeFile(bool create_tables) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "kelvo-boxoffice-XXXXXX").string();
  // mkdtemp overwrites the six X's in place, so the string must be writable and afterwards holds
  // the real folder name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  folder_ = pattern;
  path_ = folder_ + "/tickets.db";
  // Stopping here leaves no file on disk, since SQLite has not been opened yet. Copy needs that:
  // copy_file refuses a target that exists.
  if (!create_tables) return;
  Exec(kBoxOfficeShowTable);
  Exec(kBoxOfficeReserveTable);
}

BoxOfficeFile::~BoxOfficeFile() {
  // With an error code, a failed removal is reported there instead of being thrown out of a
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

sqlite3* BoxOfficeFile::Connect() const {
  sqlite3* db = nullptr;
  if (sqlite3_open(path_.c_str(), &db) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << path_;
  }
  return db;
}

void BoxOfficeFile::Exec(const std::string& sql) const {
  sqlite3* db = Connect();
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (error ? error : "");
  // The message belongs to SQLite's allocator; it is null after a success, and freeing null does
  // nothing.
  sqlite3_free(error);
  sqlite3_close(db);
}

std::string BoxOfficeFile::Scalar(const std::string& sql) const {
  sqlite3* db = Connect();
  std::string value;
  {
    // The inner scope finalizes the statement first: sqlite3_close refuses to close a connection
    // that still has one.
    Statement q(db, sql);
    // Only the first column of the first row counts; no row and a NULL both give an empty string.
    if (q.Step() == SQLITE_ROW) value = Text(q.get(), 0);
  }
  sqlite3_close(db);
  return value;
}

std::string BoxOfficeFile::Money(double amount) const { return std::to_string(Currency(amount)); }

std::int64_t BoxOfficeFile::AddShow(const ShowRow& show) const {
  sqlite3* db = Connect();
  std::string sql = "INSERT INTO show (showid, title, date, dirty, deleted";
  for (int i = 1; i <= 14; ++i) sql += ", price" + std::to_string(i);
  sql += ") VALUES (?, ?, ?, ?, ?";
  for (int i = 1; i <= 14; ++i) sql += ", ?";
  sql += ")";
  std::int64_t id = 0;
  {
    Statement q(db, sql);
    // An unbound parameter is NULL, and for an integer primary key SQLite then picks the id, which
    // is read back below.
    if (show.showid) q.Bind(1, *show.showid);
    q.Bind(2, show.title);
    q.Bind(3, show.date);
    q.Bind(4, show.dirty);
    q.Bind(5, show.deleted);
    // Prices follow the five leading columns: slot 0 is parameter 6, slot 13 is parameter 19.
    for (int i = 0; i < 14; ++i) q.Bind(6 + i, show.prices[i]);
    EXPECT_EQ(q.Step(), SQLITE_DONE) << sqlite3_errmsg(db);
    id = sqlite3_last_insert_rowid(db);
  }
  sqlite3_close(db);
  return id;
}

std::int64_t BoxOfficeFile::AddReserve(const ReserveRow& row) const {
  sqlite3* db = Connect();
  std::string sql = "INSERT INTO reserve (id, showid, firstname, lastname, date";
  for (int i = 1; i <= 14; ++i) sql += ", numberprice" + std::to_string(i);
  // The deleted column is named only when the row gives a value. Otherwise the table's default
  // applies, which binding NULL would override.
  sql += row.deleted ? ", deleted) VALUES (?, ?, ?, ?, ?" : ") VALUES (?, ?, ?, ?, ?";
  for (int i = 0; i < 14 + (row.deleted ? 1 : 0); ++i) sql += ", ?";
  sql += ")";
  std::int64_t id = 0;
  {
    Statement q(db, sql);
    if (row.id != 0) q.Bind(1, row.id);
    q.Bind(2, row.showid);
    q.Bind(3, row.firstname);
    q.Bind(4, row.lastname);
    if (row.date) q.Bind(5, *row.date);
    for (int i = 0; i < 14; ++i) q.Bind(6 + i, row.seats[i]);
    // Parameter 20 comes after 5 leading values and 14 seat counts, matching the column's place at
    // the end of the list.
    if (row.deleted) q.Bind(20, *row.deleted);
    EXPECT_EQ(q.Step(), SQLITE_DONE) << sqlite3_errmsg(db);
    id = sqlite3_last_insert_rowid(db);
  }
  sqlite3_close(db);
  return id;
}

std::vector<ReserveRow> BoxOfficeFile::Reserves() const {
  sqlite3* db = Connect();
  std::vector<ReserveRow> rows;
  {
    std::string sql = "SELECT id, showid, firstname, lastname, date, deleted";
    for (int i = 1; i <= 14; ++i) sql += ", numberprice" + std::to_string(i);
    Statement q(db, sql + " FROM reserve ORDER BY id");
    while (q.Step() == SQLITE_ROW) {
      ReserveRow row;
      row.id = sqlite3_column_int64(q.get(), 0);
      row.showid = sqlite3_column_int64(q.get(), 1);
      row.firstname = Text(q.get(), 2);
      row.lastname = Text(q.get(), 3);
      // sqlite3_column_double turns NULL into 0.0, so the type is tested first to keep an absent
      // date unset.
      if (sqlite3_column_type(q.get(), 4) != SQLITE_NULL)
        row.date = sqlite3_column_double(q.get(), 4);
      if (sqlite3_column_type(q.get(), 5) != SQLITE_NULL)
        row.deleted = sqlite3_column_int64(q.get(), 5);
      for (int i = 0; i < 14; ++i) row.seats[i] = sqlite3_column_int64(q.get(), 6 + i);
      rows.push_back(row);
    }
  }
  sqlite3_close(db);
  return rows;
}

std::string BoxOfficeFile::SchemaText() const {
  return Scalar("SELECT group_concat(type || name || sql, ';') FROM sqlite_master");
}

// Every column of every row of `table` except `skipped`, as SQLite quotes them.
std::string BoxOfficeFile::TableText(const std::string& table, const std::string& skipped) const {
  // The first query writes the expression for the second, such as quote("a") || '|' || quote("b").
  // quote() spells NULL as a word; a bare NULL would turn the whole line into NULL and drop it
  // from the result.
  const std::string columns = Scalar(
      "SELECT group_concat('quote(\"' || name || '\")', ' || ''|'' || ') FROM pragma_table_info('" +
      table + "') WHERE name <> '" + skipped + "'");
  return Scalar("SELECT group_concat(line, char(10)) FROM (SELECT " + columns + " AS line FROM \"" +
                table + "\" ORDER BY rowid)");
}

std::string BoxOfficeFile::Integrity() const { return Scalar("PRAGMA integrity_check"); }

std::unique_ptr<BoxOfficeDb> BoxOfficeFile::Copy() const {
  auto file = std::make_unique<BoxOfficeFile>(false);
  std::filesystem::copy_file(path_, file->path());
  return file;
}

std::unique_ptr<LockHolder> BoxOfficeFile::HoldWriteLock() const {
  return std::make_unique<WriteLockHolder>(*this);
}

WriteLockHolder::WriteLockHolder(const BoxOfficeDb& file) {
  Check(nullptr, sqlite3_open(file.path().c_str(), &db_), "open");
  char* error = nullptr;
  // IMMEDIATE takes the write lock at once, though nothing is written; a plain BEGIN would wait
  // for the first write.
  const int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, &error);
  EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
}

WriteLockHolder::~WriteLockHolder() { Release(); }

void WriteLockHolder::Release() {
  // Lets a test release early and the destructor call this again without effect.
  if (db_ == nullptr) return;
  sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db_);
  db_ = nullptr;
}

}  // namespace kelvo::testing
