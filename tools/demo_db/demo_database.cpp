/*
 * Builds a SQLite file under a temporary name, fills its two tables in one transaction and then
 * moves it to the requested path. Database wraps the connection and throws on any SQLite error;
 * CreateDemoDatabase catches that, deletes the temporary file and returns the error as text. The
 * connection is closed before the move, because the Database object lives only inside the try
 * block.
 */
#include "tools/demo_db/demo_database.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "platform/sqlite/sqlite_schema.h"

namespace kelvo::demo {
namespace {

// The names of the four tariffs the demo shows use.
constexpr const char* kTariffNames[] = {"Plein tarif", "Tarif réduit", "Moins de 26 ans", "Enfant"};

// Owns the connection, so it cannot be copied: two owners would close the same handle twice. When
// an insert throws, the destructor closes the handle during unwinding, before the catch block
// deletes the file.
class Database {
 public:
  explicit Database(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
      // SQLite normally hands back a handle even when opening fails, and it is null only when
      // memory runs out. The message belongs to the handle, so it is copied before the close. The
      // close must happen here, since the destructor does not run for a constructor that throws.
      const std::string message = db_ ? sqlite3_errmsg(db_) : "mémoire insuffisante";
      sqlite3_close(db_);
      throw std::runtime_error(message);
    }
  }
  ~Database() { sqlite3_close(db_); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  void Exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      // The message is allocated by SQLite: it is copied first, then released with sqlite3_free
      // before the throw.
      const std::string message = error ? error : sqlite3_errmsg(db_);
      sqlite3_free(error);
      throw std::runtime_error(message);
    }
  }

  // Runs one statement with its values bound in order (int, double or text).
  template <typename... Values>
  void Run(const std::string& sql, const Values&... values) {
    // Stays null if the prepare fails, so there is nothing to finalize when Check throws.
    sqlite3_stmt* statement = nullptr;
    Check(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr));
    int index = 0;
    auto bind = [&](const auto& value) {
      // SQLite numbers its parameters from 1, so the index is raised before each bind.
      ++index;
      using T = std::decay_t<decltype(value)>;
      if constexpr (std::is_same_v<T, std::string>) {
        // SQLITE_TRANSIENT makes SQLite take its own copy of the text. The length -1 means that it
        // reads up to the first null byte.
        return sqlite3_bind_text(statement, index, value.c_str(), -1, SQLITE_TRANSIENT);
      } else if constexpr (std::is_floating_point_v<T>) {
        return sqlite3_bind_double(statement, index, value);
      } else {
        return sqlite3_bind_int64(statement, index, static_cast<sqlite3_int64>(value));
      }
    };
    // The fold binds from left to right, so the arguments must follow the order of the
    // placeholders. After a first failure the remaining binds are skipped and that status is kept.
    int status = SQLITE_OK;
    ((status = status == SQLITE_OK ? bind(values) : status), ...);
    // Only SQLITE_DONE counts as success, so a statement that returns a row would be reported as
    // an error.
    if (status == SQLITE_OK)
      status = sqlite3_step(statement) == SQLITE_DONE ? SQLITE_OK : SQLITE_ERROR;
    // Finalized before Check, which may throw and would otherwise leak the statement.
    sqlite3_finalize(statement);
    Check(status);
  }

 private:
  void Check(int status) {
    if (status != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
  }
  sqlite3* db_ = nullptr;
};

// Starts with a comma so that it can follow other column names: "price" gives ",price1,price2" and
// so on to ",price14". Columns count from 1 and the arrays from 0, so prices[0] goes to price1.
std::string Columns(const char* prefix) {
  std::string out;
  for (int slot = 1; slot <= 14; ++slot) out += std::string(",") + prefix + std::to_string(slot);
  return out;
}

std::string Placeholders(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += i == 0 ? "?" : ",?";
  return out;
}

// The 34 placeholders are the six leading columns, then 14 prices, then 14 names. The arguments of
// Run must keep exactly that order.
void InsertShow(Database& db, const Performance& p) {
  const std::string prices = Columns("price");
  const std::string names = Columns("pname");
  const std::string sql = "INSERT INTO show (showid,title,capacity,date,dirty,deleted" + prices +
                          names + ") VALUES (" + Placeholders(6 + 28) + ")";
  // A tariff name goes only to a slot with a price; the test against 4 also keeps the index inside
  // kTariffNames. The result is a std::string because Run binds only that type as text.
  auto name = [&](std::size_t slot) {
    return std::string(p.prices[slot] != 0 && slot < 4 ? kTariffNames[slot] : "");
  };
  // Stored as an integer in ten-thousandths: 18.50 is written as 185000.
  auto price = [&](std::size_t slot) { return p.prices[slot]; };
  db.Run(sql, p.showid, p.title, 250, AutomationDate(p.day, p.hour, p.minute), p.dirty, p.deleted,
         price(0), price(1), price(2), price(3), price(4), price(5), price(6), price(7), price(8),
         price(9), price(10), price(11), price(12), price(13), name(0), name(1), name(2), name(3),
         name(4), name(5), name(6), name(7), name(8), name(9), name(10), name(11), name(12),
         name(13));
}

void InsertReserve(Database& db, const ExistingReserve& r) {
  const std::string sql = "INSERT INTO reserve (showid,firstname,lastname,date" +
                          Columns("numberprice") + ") VALUES (" + Placeholders(4 + 14) + ")";
  const auto& c = r.counts;
  db.Run(sql, r.showid, r.firstname, r.lastname, r.date, c[0], c[1], c[2], c[3], c[4], c[5], c[6],
         c[7], c[8], c[9], c[10], c[11], c[12], c[13]);
}

}  // namespace

std::string CreateDemoDatabase(const std::string& path, const DemoData& data, bool replace) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Spares the work when the file is already there. A file that appears later is still caught by
  // link() below.
  if (!replace && fs::exists(path, ec)) {
    return path + " existe déjà (--force pour le remplacer)";
  }
  // The temporary file sits in the same directory because neither link() nor rename() can cross
  // file systems. The process id keeps two simultaneous runs apart, and a leftover of the same
  // name is removed so that it is not opened as an existing database.
  const std::string temporary = path + ".tmp-" + std::to_string(::getpid());
  fs::remove(temporary, ec);
  try {
    Database db(temporary);
    db.Exec(kBoxOfficeShowTable);
    db.Exec(kBoxOfficeReserveTable);
    // One transaction for all rows, so that SQLite does not sync the file after every insert.
    db.Exec("BEGIN");
    for (const Performance& p : data.performances) InsertShow(db, p);
    for (const ExistingReserve& r : data.existing_reserves) InsertReserve(db, r);
    db.Exec("COMMIT");
  } catch (const std::exception& e) {
    fs::remove(temporary, ec);
    return "création de " + path + " impossible : " + e.what();
  }
  // Into place: link() refuses an existing file, rename() replaces it. A journal
  // left beside the replaced file would be played back into the new one.
  if (replace) {
    for (const char* suffix : {"-journal", "-wal", "-shm"}) fs::remove(path + suffix, ec);
  }
  const int moved = replace ? std::rename(temporary.c_str(), path.c_str())
                            : ::link(temporary.c_str(), path.c_str());
  // Saved at once, because the removal below may change errno.
  const int saved_errno = errno;
  // After link() both names point to the same file, so this drops only the temporary one. After
  // rename() the name is already gone and the call does nothing; after a failure it discards the
  // unused file.
  fs::remove(temporary, ec);
  if (moved != 0) {
    if (saved_errno == EEXIST) return path + " existe déjà (--force pour le remplacer)";
    return "création de " + path + " impossible : " + std::strerror(saved_errno);
  }
  return {};
}

}  // namespace kelvo::demo
