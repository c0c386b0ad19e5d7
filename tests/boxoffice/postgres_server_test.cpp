// The box-office database on a PostgreSQL server, where the server itself matters:
// the setting `bdd` choosing the engine, logins that fail, a server that is down or
// restarts in the middle of a transfer, and the two forms of currency.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QSqlDatabase>
#include <QStringList>
#include <string>
#include <vector>

#include "base/cp1252.h"
#include "boxoffice/transfer.h"
#include "platform/box_office_opener.h"
#include "platform/postgres/postgres_box_office.h"
#include "platform/postgres/postgres_connection.h"
#include "platform/postgres/postgres_tls.h"
#include "tests/boxoffice/box_office_fixture.h"
#include "tests/support/memory_settings.h"
#include "tests/support/postgres_server.h"

namespace kelvo {
namespace {

using testing::AutomationDate;
using testing::BoxOfficeDb;
using testing::EngineKind;

constexpr char kOpenFailed[] = "erreur : impossible d'ouvrir la base de données locale (";
constexpr char kReadFailed[] = "erreur : impossible de lire la base de données (";

ReservationRecord Reservation(std::string number) {
  return ReservationRecord{std::move(number), "Orvane", "Le Misanthrope", "20/03/2030",  "21:00",
                           "DUPONT Claire",   "2",      "18.5",           "12/03/2030 ", "14:25"};
}

class PostgresServerTest : public ::testing::Test {
 protected:
  PostgresServerTest() { ::setenv("LC_ALL", "fr_FR.UTF-8", 1); }

  // One transfer through the program's own opener, which picks the engine by `bdd`.
  TransferResult Run(const std::string& bdd, const std::optional<std::string>& password,
                     BeforeStatement before_statement = {}) {
    settings_.plain.values["bdd"] = bdd;
    settings_.plain.values["salle"] = "Orvane";
    settings_.secrets.values.erase("bddmdp");
    if (password) settings_.secrets.values["bddmdp"] = *password;
    BoxOfficeOpener opener({std::chrono::seconds(5), before_statement},
                           {std::chrono::seconds(5), before_statement});
    return TransferReservations(logs_, settings_.settings, store_, opener,
                                testing::NoonOfMarch15th2030());
  }

  // The lines of the error pane, in UTF-8, without their time stamp.
  std::vector<std::string> Errors() const {
    std::vector<std::string> lines;
    const std::string& text = logs_.Text(LogPane::kError);
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = text.find("\r\n", start);
      if (end == std::string::npos) end = text.size();
      lines.push_back(Cp1252ToUtf8(text.substr(start + 3, end - start - 3)));
      start = end + 2;
    }
    return lines;
  }
  bool Shows(std::string_view secret) const {
    return logs_.Text(LogPane::kError).find(secret) != std::string::npos ||
           logs_.Text(LogPane::kActivity).find(secret) != std::string::npos;
  }

  testing::MemorySettings settings_;
  ReservationStore store_;
  Logs logs_{[] { return std::optional<std::tm>(); }};
};

TEST_F(PostgresServerTest, TheSettingBddChoosesTheEngine) {
  for (const EngineKind kind : {EngineKind::kSqlite, EngineKind::kPostgres}) {
    const auto db = testing::EngineOf(kind).Make();
    const std::int64_t show =
        db->AddShow(testing::Show("Le Misanthrope", AutomationDate(2030, 3, 20, 21), {18.5}));
    store_.ClearReservations();
    store_.AppendReservation(Reservation("1"));
    EXPECT_EQ(Run(db->path(), db->password()), TransferResult::kDone) << db->path();
    ASSERT_EQ(db->Reserves().size(), 1u) << db->path();
    EXPECT_EQ(db->Reserves()[0].seats[0], 2);
    EXPECT_EQ(db->Dirty(show), 1);
  }
}

// A login that fails, or a server that is not there: the open-failure line with the
// server's own text, -2, and the password in no line.
TEST_F(PostgresServerTest, ALoginThatFailsIsAnOpenFailureThatNeverShowsThePassword) {
  const auto& server = testing::PostgresServer::Shared();
  const auto stopped = testing::PostgresServer::Start();
  stopped->Stop();
  const struct {
    std::string address;
    std::optional<std::string> password;
    std::string text;  // the server's or libpq's text, as the line ends
  } cases[] = {
      {server.Address(), "Zq9-" + server.password(),
       "FATAL:  password authentication failed for user \"kelvo\""},
      {server.Address(), std::nullopt, "fe_sendauth: no password supplied"},
      {stopped->Address(), server.password(), "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    store_.AppendReservation(Reservation("1"));
    EXPECT_EQ(Run(c.address, c.password), TransferResult::kOpenFailed);
    ASSERT_FALSE(Errors().empty());
    const std::string line = Errors().back();
    EXPECT_TRUE(line.starts_with(kOpenFailed + c.address + ") : ")) << line;
    EXPECT_TRUE(line.ends_with(c.text)) << line;
    EXPECT_FALSE(Shows(server.password()));
    EXPECT_TRUE(logs_.Text(LogPane::kActivity).empty());
  }
  EXPECT_EQ(Errors().size(), std::size(cases));
}

// A password in the address would live in the plain settings file: refused, and the
// line shows the address as libpq reads it, without the password.
TEST_F(PostgresServerTest, AnAddressCarryingAPasswordIsRefusedAndNeverShown) {
  const auto& server = testing::PostgresServer::Shared();
  const std::string password = server.password();
  const std::string shown = server.Address();
  for (const std::string& address :
       {"postgresql://kelvo:" + password + "@/kelvo?host=" + server.folder(),
        "POSTGRES://kelvo:" + password + "@/kelvo?host=" + server.folder(),
        server.Address("password=" + password),
        "host=" + server.folder() + " user=kelvo dbname=kelvo password=" + password,
        server.Address("sslpassword=" + password),
        // Blanks around it: a server's address still, never a SQLite path shown whole.
        " postgresql://kelvo:" + password + "@/kelvo?host=" + server.folder(),
        "postgresql://kelvo:" + password + "@/kelvo?host=" + server.folder() + "\t"}) {
    EXPECT_EQ(Run(address, std::nullopt), TransferResult::kOpenFailed);
    EXPECT_TRUE(Errors().back().starts_with(kOpenFailed + shown + ") : bdd : ")) << Errors().back();
  }
  // One that libpq cannot read: its explanation, which quotes the address, is not shown.
  for (const std::string& address :
       {"postgresql://kelvo:" + password + "\"" + password + "%zz@/kelvo",
        server.Address("password=" + password + "\"" + password + "%zz")}) {
    EXPECT_EQ(Run(address, std::nullopt), TransferResult::kOpenFailed);
    EXPECT_TRUE(Errors().back().starts_with(
        kOpenFailed + std::string("(adresse illisible)) : bdd : adresse PostgreSQL illisible (")))
        << Errors().back();
  }
  EXPECT_FALSE(Shows(password));
  // Its pieces neither.
  for (std::size_t at = 0; at + 6 <= password.size(); at += 6) {
    EXPECT_FALSE(Shows(password.substr(at, 6))) << Errors().back();
  }
}

// The server restarts in the middle of a transfer, once two reservations are
// committed: the connection is lost, the run ends at -4 with whole reservations only,
// and the next run connects anew and imports the rest.
TEST_F(PostgresServerTest, AServerRestartedMidTransferEndsTheRunAndTheNextRunImportsTheRest) {
  const auto server = testing::PostgresServer::Start();
  const auto db = testing::MakePostgresBoxOffice(*server, true);
  const std::int64_t show =
      db->AddShow(testing::Show("Le Misanthrope", AutomationDate(2030, 3, 20, 21), {18.5}));
  for (int i = 1; i <= 5; ++i) store_.AppendReservation(Reservation(std::to_string(i)));
  int commits = 0;
  bool restarted = false;
  EXPECT_EQ(Run(db->path(), db->password(),
                [&](std::string_view sql) {
                  if (commits == 2 && !restarted) {
                    restarted = true;
                    server->Restart();
                  }
                  if (sql == "COMMIT") ++commits;
                }),
            TransferResult::kReadFailed);
  EXPECT_TRUE(restarted);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_TRUE(Errors()[0].starts_with(kReadFailed + db->path() + ") : ")) << Errors()[0];
  EXPECT_TRUE(logs_.Text(LogPane::kActivity).empty());
  const auto rows = db->Reserves();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(db->Dirty(show), 2);
  EXPECT_EQ(db->Integrity(), "ok");

  EXPECT_EQ(Run(db->path(), db->password()), TransferResult::kDone);
  EXPECT_EQ(db->Reserves().size(), 5u);
  EXPECT_EQ(db->Dirty(show), 5);
  EXPECT_EQ(Errors().size(), 1u);
}

// Currency as a bigint count of ten-thousandths or as numeric units: the same amount.
TEST_F(PostgresServerTest, PricesAsBigintTenThousandthsOrNumericUnitsMatchAlike) {
  const auto& engine = testing::EngineOf(EngineKind::kPostgres);
  for (const bool bigint : {false, true}) {
    SCOPED_TRACE(bigint ? "bigint" : "numeric(19,4)");
    const auto db = engine.Make(false);
    std::string show = engine.show_table;
    if (bigint) {
      for (std::size_t at; (at = show.find("numeric(19,4)")) != std::string::npos;) {
        show.replace(at, 13, "bigint");
      }
    }
    db->Exec(show);
    db->Exec(engine.reserve_table);
    const std::string date = std::to_string(AutomationDate(2030, 3, 20, 21));
    db->Exec(
        "INSERT INTO show (showid, title, date, price1, price2) VALUES (1, 'Le Misanthrope', " +
        date + (bigint ? ", 250000, 185000)" : ", 25.0001, 18.5)"));
    store_.ClearReservations();
    store_.AppendReservation(Reservation("1"));
    EXPECT_EQ(Run(db->path(), db->password()), TransferResult::kDone);
    ASSERT_EQ(db->Reserves().size(), 1u);
    EXPECT_EQ(db->Reserves()[0].seats, (std::array<std::int64_t, 14>{0, 2}));  // 18.5: slot 2
  }
}

// Qt SQL needs the password only to connect: the open connection keeps none, and works.
TEST_F(PostgresServerTest, AnOpenConnectionKeepsNoPassword) {
  const auto db = testing::EngineOf(EngineKind::kPostgres).Make();
  ASSERT_TRUE(db->password());
  PostgresBoxOfficeOpener opener;
  const std::unique_ptr<Database> database = opener.OpenDatabase(db->path(), db->password());
  int connections = 0;
  for (const QString& name : QSqlDatabase::connectionNames()) {
    if (!name.startsWith(QStringLiteral("kelvo-box-office-"))) continue;
    ++connections;
    EXPECT_TRUE(QSqlDatabase::database(name, false).password().isEmpty());
  }
  EXPECT_EQ(connections, 1);
  EXPECT_TRUE(database->LockWriters("Orvane"));
  database->Close();
}

// Whether `check` calls the link local: by the address libpq reached (a host name
// resolved, or the address's hostaddr, which libpq connects to whatever the host name
// says), else by the host name or socket folder.
TEST_F(PostgresServerTest, TheLinkIsLocalByTheAddressItReached) {
  const struct {
    const char* host;
    const char* hostaddr;
    bool local;
  } cases[] = {
      {"localhost", "10.0.0.7", false},
      {"db.example", "127.0.0.1", true},
      {"db.example", "192.0.2.1", false},
      {"db.example", "::1", true},
      {"localhost", "", true},
      {"localhost", nullptr, true},
      {"/run/postgresql", "", true},
      {"db.example", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " " + (c.hostaddr ? c.hostaddr : "(none)"));
    EXPECT_EQ(IsLocalHost(ConnectedHost(c.host, c.hostaddr)), c.local);
  }

  // A server without TLS on a port of this machine, reached by its name and address.
  const int port = testing::FreePort("127.0.0.1");
  const auto server = testing::PostgresServer::StartOnNetwork("127.0.0.1", port, "");
  const PostgresLink link =
      DescribePostgresLink("postgresql://kelvo@localhost:" + std::to_string(port) +
                               "/kelvo?hostaddr=127.0.0.1&sslmode=disable",
                           server->password());
  EXPECT_TRUE(link.local);
  EXPECT_FALSE(link.encrypted);
}

}  // namespace
}  // namespace kelvo
