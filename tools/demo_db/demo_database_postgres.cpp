/*
 * Writes the demo tables to a PostgreSQL server through libpq. CreateDemoDatabaseOnServer checks
 * the address, connects, and decides from the tables it finds whether to create, replace, extend
 * or refuse. Table changes and inserts share one transaction, so a failed statement leaves the
 * tables and their rows as they were. Run turns a rejected statement into a Failure, which the
 * main function catches to roll back and return an error text.
 */
#include "tools/demo_db/demo_database_postgres.h"

#include <libpq-fe.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "platform/postgres/postgres_schema.h"

namespace kelvo::demo {
namespace {

// The names of the four tariffs the demo shows use.
constexpr const char* kTariffNames[] = {"Plein tarif", "Tarif réduit", "Moins de 26 ans", "Enfant"};

using Connection = std::unique_ptr<PGconn, void (*)(PGconn*)>;

// A type of its own, so that the catch below handles only rejected statements. Other exceptions
// pass through, and closing the connection then makes the server drop the open transaction.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// libpq ends its messages with a newline, which is trimmed so that the text can close a sentence.
// The message belongs to the connection and is therefore copied.
std::string LastError(PGconn* connection) {
  std::string text = PQerrorMessage(connection);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Runs one statement with its values bound as text (nullopt: NULL).
void Run(PGconn* connection, const std::string& sql,
         const std::vector<std::optional<std::string>>& values = {}) {
  // Holds pointers into `values`, which outlives the call; a null pointer is sent as NULL.
  std::vector<const char*> texts;
  for (const auto& value : values) texts.push_back(value ? value->c_str() : nullptr);
  // With no parameter types given, the server infers each from the column it goes into. Text
  // parameters need no lengths, and the final 0 asks for results as text.
  PGresult* result = PQexecParams(connection, sql.c_str(), static_cast<int>(texts.size()), nullptr,
                                  texts.data(), nullptr, nullptr, 0);
  const ExecStatusType status = PQresultStatus(result);
  // Cleared before the possible throw so that the result does not leak. The error text stays
  // available, since LastError reads it from the connection.
  PQclear(result);
  // Inserts and table changes report PGRES_COMMAND_OK; the setval queries return a row and report
  // PGRES_TUPLES_OK.
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw Failure(LastError(connection));
}

// to_regclass yields NULL for an unknown table instead of raising an error, which would abort the
// open transaction. The name is looked up along the connection's search path. A query that fails
// also counts as "does not exist".
bool TableExists(PGconn* connection, const char* table) {
  PGresult* result = PQexecParams(connection, "SELECT to_regclass($1) IS NOT NULL", 1, nullptr,
                                  &table, nullptr, nullptr, 0);
  const bool exists = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1 &&
                      std::string(PQgetvalue(result, 0, 0)) == "t";
  PQclear(result);
  return exists;
}

// Seventeen significant digits are enough for any double to be read back unchanged, so the stored
// date equals the computed one.
std::string Exact(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// Ten-thousandths as the amount in units that a numeric(19,4) column holds.
std::string Units(std::int64_t ten_thousandths) {
  // Integer arithmetic avoids rounding: 185000 becomes "18.5000" and 50 becomes "0.0050". The
  // amount must not be negative, as the remainder would carry a sign of its own.
  char text[40];
  std::snprintf(text, sizeof text, "%lld.%04lld", static_cast<long long>(ten_thousandths / 10000),
                static_cast<long long>(ten_thousandths % 10000));
  return text;
}

// PostgreSQL parameters are numbered: Placeholders(1, 3) gives "$1,$2,$3".
std::string Placeholders(int first, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += (i == 0 ? "$" : ",$") + std::to_string(first + i);
  return out;
}

std::string Columns(const char* prefix) {
  std::string out;
  for (int slot = 1; slot <= 14; ++slot) out += std::string(",") + prefix + std::to_string(slot);
  return out;
}

// The values are pushed in the order of the column list: six leading columns, 14 prices, 14 names.
void InsertShow(PGconn* connection, const Performance& p) {
  const std::string sql = "INSERT INTO show (showid,title,capacity,date,dirty,deleted" +
                          Columns("price") + Columns("pname") + ") VALUES (" +
                          Placeholders(1, 6 + 28) + ")";
  std::vector<std::optional<std::string>> values = {std::to_string(p.showid),
                                                    p.title,
                                                    "250",
                                                    Exact(AutomationDate(p.day, p.hour, p.minute)),
                                                    std::to_string(p.dirty),
                                                    std::to_string(p.deleted)};
  for (std::size_t slot = 0; slot < 14; ++slot) values.emplace_back(Units(p.prices[slot]));
  for (std::size_t slot = 0; slot < 14; ++slot) {
    // A slot without a price, or beyond the four named tariffs, gets an empty text rather than
    // NULL.
    values.emplace_back(p.prices[slot] != 0 && slot < 4 ? kTariffNames[slot] : "");
  }
  Run(connection, sql, values);
}

void InsertReserve(PGconn* connection, const ExistingReserve& r) {
  const std::string sql = "INSERT INTO reserve (showid,firstname,lastname,date" +
                          Columns("numberprice") + ") VALUES (" + Placeholders(1, 4 + 14) + ")";
  std::vector<std::optional<std::string>> values = {std::to_string(r.showid), r.firstname,
                                                    r.lastname, Exact(r.date)};
  for (const int count : r.counts) values.emplace_back(std::to_string(count));
  Run(connection, sql, values);
}

}  // namespace

// Accepts only the two URI forms, in lower case; a "host=... dbname=..." string gives false.
bool IsServerAddress(const std::string& address) {
  return address.starts_with("postgresql://") || address.starts_with("postgres://");
}

std::string CreateDemoDatabaseOnServer(const std::string& address,
                                       const std::optional<std::string>& password,
                                       const DemoData& data, bool replace, bool add) {
  // A password on a command line would show in the process list.
  char* error = nullptr;
  // Parsing finds a password wherever the address carries it, in the user part or as a parameter.
  // Only options written in the address have a value here, so a password set in the environment
  // does not count.
  if (PQconninfoOption* options = PQconninfoParse(address.c_str(), &error)) {
    bool has_password = false;
    for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
      has_password |= std::string(o->keyword) == "password" && o->val != nullptr;
    }
    PQconninfoFree(options);
    if (has_password) return "l'adresse contient un mot de passe : donnez-le par --password-stdin";
  } else {
    const std::string text = error != nullptr ? error : "";
    PQfreemem(error);
    return "adresse illisible : " + text;
  }
  // libpq reads the address itself (expand_dbname); the password comes apart.
  const char* keywords[] = {"dbname", "password", "client_encoding", nullptr};
  // A null password is ignored by libpq, which then falls back on its own sources, such as the
  // environment or the password file. UTF8 matches the encoding of the demo texts.
  const char* values[] = {address.c_str(), password ? password->c_str() : nullptr, "UTF8", nullptr};
  // Owned before the status is checked, because a failed connection must also be released with
  // PQfinish.
  const Connection connection(PQconnectdbParams(keywords, values, 1), PQfinish);
  if (PQstatus(connection.get()) != CONNECTION_OK) {
    return "connexion à la base impossible : " + LastError(connection.get());
  }
  try {
    // Silences notices, such as the one DROP TABLE IF EXISTS sends for a missing table, which
    // libpq would print on stderr.
    Run(connection.get(), "SET client_min_messages = warning");
    Run(connection.get(), "BEGIN");
    const bool show = TableExists(connection.get(), "show");
    const bool reserve = TableExists(connection.get(), "reserve");
    // Rows are added only when both tables exist, and then `add` wins over `replace`. With just
    // one of them, `add` has no effect and `replace` decides; with neither, the tables are
    // created.
    const bool keep = add && show && reserve;
    if ((show || reserve) && !keep) {
      if (!replace) {
        Run(connection.get(), "ROLLBACK");
        return "les tables show et reserve existent déjà (--force pour les remplacer, --add "
               "pour y ajouter)";
      }
      // IF EXISTS is needed because possibly only one of the two is there.
      Run(connection.get(), "DROP TABLE IF EXISTS show, reserve");
    }
    if (!keep) {
      Run(connection.get(), kPostgresShowTable);
      Run(connection.get(), kPostgresReserveTable);
    }
    for (const Performance& p : data.performances) InsertShow(connection.get(), p);
    for (const ExistingReserve& r : data.existing_reserves) InsertReserve(connection.get(), r);
    // The keys the server generates next follow the demo's own.
    Run(connection.get(),
        "SELECT setval(pg_get_serial_sequence('show', 'showid'), "
        "COALESCE((SELECT max(showid) FROM show), 0) + 1, false)");
    // With false as the last argument, the next key is exactly the number given: a highest id of 7
    // makes it 8, and an empty table makes it 1. The show sequence needs this because rows
    // inserted with their own showid do not advance it.
    Run(connection.get(),
        "SELECT setval(pg_get_serial_sequence('reserve', 'id'), "
        "COALESCE((SELECT max(id) FROM reserve), 0) + 1, false)");
    Run(connection.get(), "COMMIT");
  } catch (const Failure& failure) {
    // Sent directly instead of through Run, which could throw again from inside the handler and
    // lose the first error.
    PQclear(PQexec(connection.get(), "ROLLBACK"));
    return std::string("création des tables impossible : ") + failure.what();
  }
  return {};
}

}  // namespace kelvo::demo
