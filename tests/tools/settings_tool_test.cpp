// kelvo2-settings show and check against a configuration that is ready and one
// where everything is wrong, with a real settings file, a real keyring, real SQLite
// files and a real HTTP server; with a keyring that cannot be reached; inside a
// service, with its credentials folder; and `credential` through systemd-creds.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <thread>

#include <sys/stat.h>

#include "platform/keyring_secret_backend.h"
#include "platform/qt_settings_backend.h"
#include "platform/sqlite/sqlite_schema.h"
#include "tests/boxoffice/box_office_fixture.h"
#include "tests/support/postgres_server.h"
#include "tests/tools/program_run.h"

namespace kelvo {
namespace {

using testing::RunProgram;

constexpr char kPortalPassword[] = "Mot-De-Passe-Portail-42";
constexpr char kDatabasePassword[] = "87654321";

// A portal home page that answers with the given status.
class Portal {
 public:
  explicit Portal(int status) {
    server_.Get("/", [status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content("<html><body><form><input name=a></form></body></html>", "text/html");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Portal() {
    server_.stop();
    thread_.join();
  }
  QString Home() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// A SQLite box-office file made of the given statements.
void MakeDatabase(const QString& path, const QStringList& statements) {
  {
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "maker");
    db.setDatabaseName(path);
    ASSERT_TRUE(db.open());
    for (const QString& statement : statements) {
      QSqlQuery query(db);
      ASSERT_TRUE(query.exec(statement)) << query.lastError().text().toStdString();
    }
    db.close();
  }
  QSqlDatabase::removeDatabase("maker");
}

class SettingsToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qEnvironmentVariable("XDG_CONFIG_HOME").contains("kelvo2-session"))
        << "run through with-private-session";
    ASSERT_TRUE(folder_.isValid());
  }
  // A fresh application name, so that each case starts with no settings.
  QString App() { return QStringLiteral("kelvo2-outil-%1").arg(++count_); }
  testing::ProgramRun Tool(const QString& app, const QStringList& command,
                           const std::map<QString, QString>& environment = {},
                           const QByteArray& input = {}) {
    return RunProgram("kelvo2-settings", QStringList{"--app", app} + command, environment, input);
  }

  QTemporaryDir folder_;
  int count_ = 0;
};

TEST_F(SettingsToolTest, AReadyConfigurationIsShownAndPassesEveryCheck) {
  Portal portal(200);
  const QString database = folder_.filePath("billetterie.db");
  MakeDatabase(database, {kBoxOfficeShowTable, kBoxOfficeReserveTable});
  const QString app = App();
  for (const QStringList& set : {QStringList{"bdd", database},
                                 {"login", "caisse"},
                                 {"accueil", portal.Home()},
                                 {"salle", "Théâtre d'Orvane"}}) {
    ASSERT_EQ(Tool(app, QStringList{"set"} + set).exit_code, 0) << set.join(' ').toStdString();
  }
  KeyringSecretBackend keyring(app.toStdString());
  ASSERT_TRUE(keyring.Store("mdp", kPortalPassword));
  ASSERT_TRUE(keyring.Store("bddmdp", kDatabasePassword));

  const auto show = Tool(app, {"show"});
  EXPECT_EQ(show.exit_code, 0) << show.err.toStdString();
  for (const QString& line : {
           QStringLiteral("bdd      défini  \"%1\"").arg(database),
           QStringLiteral("salle    défini  \"Théâtre d'Orvane\""),
           QStringLiteral("login    défini  \"caisse\""),
           QStringLiteral("mdp      défini\n"),
           QStringLiteral("bddmdp   défini\n"),
           QStringLiteral("accueil  défini  \"%1\"").arg(portal.Home()),
           QStringLiteral(
               "liste    absent  \"https://pro.example.com/clientliste.htm\" (valeur par défaut)"),
       }) {
    EXPECT_TRUE(show.out.contains(line)) << line.toStdString() << "\n" << show.out.toStdString();
  }

  const auto check = Tool(app, {"check"});
  EXPECT_EQ(check.exit_code, 0) << check.out.toStdString();
  EXPECT_FALSE(check.out.contains(QString::fromUtf8("à corriger"))) << check.out.toStdString();
  EXPECT_TRUE(check.out.contains("s'ouvre ; les tables show et reserve ont toutes leurs colonnes"))
      << check.out.toStdString();
  EXPECT_TRUE(
      check.out.contains(QStringLiteral("le portail (%1) répond HTTP 200").arg(portal.Home())))
      << check.out.toStdString();
  for (const auto& run : {show, check}) {
    EXPECT_FALSE(run.out.contains(kPortalPassword) || run.err.contains(kPortalPassword));
    EXPECT_FALSE(run.out.contains(kDatabasePassword) || run.err.contains(kDatabasePassword));
  }
}

TEST_F(SettingsToolTest, ABrokenConfigurationSaysWhatToPutRight) {
  Portal portal(503);
  struct Case {
    const char* label;
    QStringList database;  // statements; empty: no file at all
    const char* database_says;
    const char* address = nullptr;  // `bdd` when it is no file
  };
  const Case cases[] = {
      {"a show table without a column the program reads",
       {"CREATE TABLE show (showid INTEGER PRIMARY KEY, title TEXT, date REAL)",
        kBoxOfficeReserveTable},
       "la table show ne se lit pas comme le programme la lit"},
      {"no reserve table", {kBoxOfficeShowTable}, "la table reserve ne se lit pas"},
      {"no file", {}, "ne s'ouvre pas"},
      {"a server that is not there",
       {},
       "(postgresql://kelvo@/kelvo?host=/nulle-part) ne s'ouvre pas",
       "postgresql://kelvo@/kelvo?host=/nulle-part"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const QString app = App();
    const QString database =
        c.address ? QString::fromUtf8(c.address) : folder_.filePath(app + ".db");
    if (!c.database.isEmpty()) MakeDatabase(database, c.database);
    ASSERT_EQ(Tool(app, {"set", "bdd", database}).exit_code, 0);
    ASSERT_EQ(Tool(app, {"set", "salle", ""}).exit_code, 0);
    ASSERT_EQ(Tool(app, {"set", "accueil", portal.Home()}).exit_code, 0);

    const auto show = Tool(app, {"show"});
    EXPECT_EQ(show.exit_code, 0);
    EXPECT_TRUE(show.out.contains("login    absent  (aucune valeur par défaut)"));
    EXPECT_TRUE(show.out.contains("mdp      absent\n"));
    EXPECT_TRUE(show.out.contains("salle    défini  \"\"\n"));

    const auto check = Tool(app, {"check"});
    EXPECT_EQ(check.exit_code, 1);
    for (const char* wrong : {
             "à corriger : le mot de passe du portail (mdp) n'est pas défini",
             "à corriger : l'identifiant du portail (login) n'est pas défini",
             "à corriger : le nom de la salle (salle) est vide",
             c.database_says,
             "répond HTTP 503",
         }) {
      EXPECT_TRUE(check.out.contains(QString::fromUtf8(wrong))) << wrong << "\n"
                                                                << check.out.toStdString();
    }
  }
}

// Every form in which an address can carry a password: `set` refuses it and nothing
// of it reaches the settings file; placed there by hand, `get`, `show` and `check`
// show the address as libpq reads it, without the password, and `check` says why it
// is refused.
TEST_F(SettingsToolTest, NoAddressKeepsOrShowsAPassword) {
  const struct {
    const char* address;
    const char* shown;
    const char* why;
  } cases[] = {
      {"postgresql://caisse:se?cretZq9@db.invalid/b", "postgresql://caisse@db.invalid/b",
       "mot de passe"},
      {"host=db.invalid dbname=b user=caisse password=Zq9", "postgresql://caisse@db.invalid/b",
       "forme clé=valeur"},
      {"POSTGRESQL://caisse:Zq9@db.invalid/b", "postgresql://caisse@db.invalid/b", "mot de passe"},
      {"postgresql://caisse@db.invalid/b?password=Pw%40Zq9", "postgresql://caisse@db.invalid/b",
       "mot de passe"},
      {"postgresql://caisse:Zq9@[::1/b", "(adresse illisible)", "illisible"},
      // libpq's explanation would quote the password around its '"'.
      {"postgresql://caisse:Zq9a\"Zq9b%zzZq9c@db.invalid/b", "(adresse illisible)",
       "illisible (un « % »"},
      {"postgresql://caisse@db.invalid/b?password=Zq9a\"Zq9b%zz", "(adresse illisible)",
       "illisible (un « % »"},
      {"postgresql://caisse@db.invalid/b?sslpassword=Zq9KeyPass",
       "postgresql://caisse@db.invalid/b", "(sslpassword)"},
      // Blanks around it would make it a SQLite path, shown whole.
      {" postgresql://caisse:Zq9@db.invalid/b", "postgresql://caisse@db.invalid/b",
       "commence ou finit par un blanc"},
      {"\tpostgresql://caisse:Zq9@db.invalid/b", "postgresql://caisse@db.invalid/b",
       "commence ou finit par un blanc"},
      {"postgresql://caisse:Zq9@db.invalid/b ", "postgresql://caisse@db.invalid/b",
       "commence ou finit par un blanc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const QString app = App();
    const auto set = Tool(app, {"set", "bdd", QString::fromUtf8(c.address)});
    EXPECT_EQ(set.exit_code, 2);
    EXPECT_TRUE(set.err.contains(QString::fromUtf8(c.why))) << set.err.toStdString();
    QFile file(QtSettingsBackend(app).FilePath());
    EXPECT_FALSE(file.exists() && file.open(QIODevice::ReadOnly) && file.readAll().contains("Zq9"));

    ASSERT_TRUE(QtSettingsBackend(app).Write("bdd", c.address));  // by hand
    const auto get = Tool(app, {"get", "bdd"});
    EXPECT_EQ(get.out, QString::fromUtf8(c.shown) + "\n");
    const auto show = Tool(app, {"show"});
    EXPECT_TRUE(show.out.contains(QStringLiteral("bdd      défini  \"%1\"").arg(c.shown)))
        << show.out.toStdString();
    const auto check = Tool(app, {"check"});
    EXPECT_TRUE(check.out.contains(QStringLiteral("(%1) ne s'ouvre pas : bdd : ").arg(c.shown)))
        << check.out.toStdString();
    EXPECT_TRUE(check.out.contains(QString::fromUtf8(c.why))) << check.out.toStdString();
    for (const auto* run : {&set, &get, &show, &check}) {
      EXPECT_FALSE(run->out.contains("Zq9") || run->err.contains("Zq9"))
          << run->out.toStdString() << run->err.toStdString();
    }
  }
}

// `check` tells how the link to a box-office server is secured, against a private
// server with TLS on a port of its own and a certificate made for the test.
TEST_F(SettingsToolTest, CheckSaysWhetherTheServerLinkIsEncryptedAndItsCertificateVerified) {
  const testing::Certificates certificates;
  const int port = testing::FreePort("127.0.0.1");
  const auto server =
      testing::PostgresServer::StartOnNetwork("127.0.0.1", port, certificates.folder());
  const auto db = testing::MakePostgresBoxOffice(*server, true);
  const std::string schema = db->path().substr(db->path().find("options="));
  const std::string tcp = "postgresql://kelvo@localhost:" + std::to_string(port) + "/kelvo?" +
                          schema + "&sslrootcert=" + certificates.File("ca.crt");
  const struct {
    std::string address;
    const char* says;
  } cases[] = {
      {tcp + "&sslmode=verify-full",
       "ok : la liaison avec le serveur est chiffrée (TLSv1.3) ; le certificat du serveur et son "
       "nom sont vérifiés (sslmode=verify-full)"},
      {tcp + "&sslmode=require",
       "ok : la liaison avec le serveur est chiffrée (TLSv1.3) ; le certificat du serveur n'est "
       "pas vérifié (sslmode=require) : sslmode=verify-full est recommandé"},
      {db->path(),
       "ok : la liaison avec le serveur n'est pas chiffrée ; le serveur est sur cette machine"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const QString app = App();
    ASSERT_EQ(Tool(app, {"set", "bdd", QString::fromStdString(c.address)}).exit_code, 0);
    ASSERT_TRUE(KeyringSecretBackend(app.toStdString()).Store("bddmdp", server->password()));
    const auto check = Tool(app, {"check"});
    EXPECT_TRUE(check.out.contains(QString::fromUtf8(c.says))) << check.out.toStdString();
    EXPECT_FALSE(check.out.contains(QString::fromStdString(server->password())));
  }
}

// A host address is where libpq connects: a link in clear to an address on the
// network is no link on this machine, whatever the host's name says.
TEST_F(SettingsToolTest, CheckCallsALinkInClearToANetworkAddressUnencryptedWhateverTheHostName) {
  const std::string address = testing::NetworkAddress();
  if (address.empty()) GTEST_SKIP() << "no network address on this machine";
  const int port = testing::FreePort(address);
  const auto server = testing::PostgresServer::StartOnNetwork(address, port, "");
  const auto db = testing::MakePostgresBoxOffice(*server, true);
  const std::string schema = db->path().substr(db->path().find("options="));
  const std::string clear = "postgresql://kelvo@localhost:" + std::to_string(port) +
                            "/kelvo?hostaddr=" + address + "&sslmode=disable&" + schema;
  const QString app = App();
  ASSERT_EQ(Tool(app, {"set", "bdd", QString::fromStdString(clear)}).exit_code, 0);
  ASSERT_TRUE(KeyringSecretBackend(app.toStdString()).Store("bddmdp", server->password()));
  const auto check = Tool(app, {"check"});
  EXPECT_TRUE(check.out.contains("s'ouvre ; les tables")) << check.out.toStdString();
  EXPECT_TRUE(check.out.contains(QString::fromUtf8(
      "à corriger : la liaison avec le serveur n'est pas chiffrée : le mot de passe de la base "
      "et les réservations passent en clair sur le réseau (sslmode=disable)")))
      << check.out.toStdString();
}

// The portal's password is typed into the home page: an http address is for this
// machine only.
TEST_F(SettingsToolTest, AnHttpPortalOnTheNetworkIsRefusedAndCheckSaysWhy) {
  const QString app = App();
  for (const char* name : {"accueil", "liste"}) {
    const auto set = Tool(app, {"set", name, "http://portail.example/clientliste.htm"});
    EXPECT_EQ(set.exit_code, 2) << name;
    EXPECT_TRUE(set.err.contains("https://")) << set.err.toStdString();
  }
  EXPECT_EQ(Tool(app, {"set", "accueil", "http://localhost:8080/"}).exit_code, 0);
  ASSERT_TRUE(QtSettingsBackend(app).Write("accueil", "http://portail.example/"));
  const auto check = Tool(app, {"check"});
  EXPECT_TRUE(check.out.contains(QString::fromUtf8(
      "à corriger : accueil doit être une adresse https:// : le mot de passe du portail ne passe "
      "jamais en clair sur le réseau")))
      << check.out.toStdString();
}

TEST_F(SettingsToolTest, AHandEditedAddressIsReportedAndAnUnreachableKeyringIsAStoreFailure) {
  const QString app = App();
  // Written past the tool, as a hand edit would.
  ASSERT_TRUE(QtSettingsBackend(app).Write("liste", "https://portail.example/liste.htm"));
  ASSERT_TRUE(QtSettingsBackend(app).Write("accueil", "http://127.0.0.1:9/"));
  const auto check = Tool(app, {"check"});
  EXPECT_EQ(check.exit_code, 1);
  EXPECT_TRUE(check.out.contains(
      QString::fromUtf8("à corriger : liste doit se terminer par /clientliste.htm")))
      << check.out.toStdString();
  EXPECT_TRUE(
      check.out.contains(QString::fromUtf8("le portail (http://127.0.0.1:9/) ne répond pas")))
      << check.out.toStdString();

  const std::map<QString, QString> no_bus{
      {"DBUS_SESSION_BUS_ADDRESS", folder_.filePath("aucun-bus").prepend("unix:path=")}};
  for (const char* command : {"show", "check"}) {
    const auto run = Tool(app, {command}, no_bus);
    EXPECT_EQ(run.exit_code, 3) << command << "\n" << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("trousseau")) << run.out.toStdString();
  }
  const auto store = Tool(app, {"set-secret", "mdp"}, no_bus, "secret\n");
  EXPECT_EQ(store.exit_code, 3) << store.err.toStdString();
}

// Inside a service the passwords are the files of its credentials folder: the keyring
// is not asked (here there is no bus to ask it on), and what is missing is said, by
// show, check and status alike.
TEST_F(SettingsToolTest, InsideAServiceThePasswordsComeFromItsCredentialsFolder) {
  Portal portal(200);
  const QString database = folder_.filePath("service.db");
  MakeDatabase(database, {kBoxOfficeShowTable, kBoxOfficeReserveTable});
  const QString app = App();
  for (const QStringList& set :
       {QStringList{"bdd", database}, {"login", "caisse"}, {"accueil", portal.Home()}}) {
    ASSERT_EQ(Tool(app, QStringList{"set"} + set).exit_code, 0);
  }
  const QString credentials = folder_.filePath("credentials");
  ASSERT_TRUE(QDir().mkpath(credentials));
  for (const auto& [name, value] :
       {std::pair{"mdp", kPortalPassword}, {"bddmdp", kDatabasePassword}}) {
    QFile file(credentials + "/" + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(value) + "\n");
  }
  const std::map<QString, QString> service{
      {"CREDENTIALS_DIRECTORY", credentials},
      {"DBUS_SESSION_BUS_ADDRESS", folder_.filePath("aucun-bus").prepend("unix:path=")}};
  const QString source =
      QStringLiteral(
          "Mots de passe lus dans les identifiants du service (CREDENTIALS_DIRECTORY=%1)")
          .arg(credentials);

  const auto show = Tool(app, {"show"}, service);
  EXPECT_EQ(show.exit_code, 0) << show.out.toStdString();
  EXPECT_TRUE(show.out.contains("mdp      défini\n") && show.out.contains("bddmdp   défini\n") &&
              show.out.contains(source))
      << show.out.toStdString();
  const auto check = Tool(app, {"check"}, service);
  EXPECT_EQ(check.exit_code, 0) << check.out.toStdString();
  EXPECT_TRUE(check.out.contains(
      QStringLiteral(
          "ok : le mot de passe du portail (mdp) est dans les identifiants du service (%1)")
          .arg(credentials)))
      << check.out.toStdString();
  EXPECT_TRUE(check.out.contains("s'ouvre ; les tables")) << check.out.toStdString();

  ASSERT_TRUE(QFile::remove(credentials + "/mdp"));
  const auto missing = Tool(app, {"check"}, service);
  EXPECT_EQ(missing.exit_code, 1) << missing.out.toStdString();
  EXPECT_TRUE(missing.out.contains(
      QStringLiteral(
          "à corriger : le mot de passe du portail (mdp) manque dans les identifiants du "
          "service (%1) : kelvo2-settings credential mdp")
          .arg(credentials)))
      << missing.out.toStdString();
  EXPECT_TRUE(Tool(app, {"show"}, service).out.contains("mdp      absent\n"));
  // status as well: the missing password in the program's own words, where the
  // passwords are read, and its exit status still the health file's alone (none here).
  const QString missing_line =
      QStringLiteral(
          "erreur : identifiants du service (CREDENTIALS_DIRECTORY %1) : mdp absent ; le "
          "trousseau n'est pas consulté\n")
          .arg(credentials);
  const auto status_missing = Tool(app, {"status"}, service);
  EXPECT_EQ(status_missing.exit_code, 4) << status_missing.out.toStdString();
  EXPECT_TRUE(status_missing.out.contains("aucun fichier de santé") &&
              status_missing.out.contains(missing_line) && status_missing.out.contains(source))
      << status_missing.out.toStdString();
  QFile restored(credentials + "/mdp");
  ASSERT_TRUE(restored.open(QIODevice::WriteOnly));
  restored.write(QByteArray(kPortalPassword) + "\n");
  restored.close();
  const auto status = Tool(app, {"status"}, service);
  EXPECT_EQ(status.exit_code, 4) << status.out.toStdString();
  EXPECT_TRUE(status.out.contains(source) && !status.out.contains("absent ;"))
      << status.out.toStdString();

  // Outside a service: the keyring, and a word on what cannot be seen from here.
  const auto outside = Tool(app, {"show"});
  const QString unseen =
      "ceux d'un service (ses identifiants systemd) ne se voient que depuis le service lui-même";
  EXPECT_TRUE(outside.out.contains(unseen)) << outside.out.toStdString();
  const auto status_outside = Tool(app, {"status"});
  EXPECT_EQ(status_outside.exit_code, 4) << status_outside.out.toStdString();
  EXPECT_TRUE(status_outside.out.contains(unseen) && !status_outside.out.contains(credentials))
      << status_outside.out.toStdString();
  for (const auto& run : {show, check, missing, outside, status_missing, status, status_outside}) {
    EXPECT_FALSE(run.out.contains(kPortalPassword) || run.err.contains(kPortalPassword));
    EXPECT_FALSE(run.out.contains(kDatabasePassword) || run.err.contains(kDatabasePassword));
  }
}

// A FIFO under a secret's name answers at once (it used to hold `show` for ever), and
// an empty file is said, since every login would type nothing.
TEST_F(SettingsToolTest, ACredentialThatIsNoPlainFileOrIsEmptyIsSaidAtOnce) {
  const QString app = App();
  const QString credentials = folder_.filePath("identifiants-faux");
  ASSERT_TRUE(QDir().mkpath(credentials));
  ASSERT_EQ(::mkfifo(QFile::encodeName(credentials + "/mdp").constData(), 0600), 0);
  const std::map<QString, QString> service{
      {"CREDENTIALS_DIRECTORY", credentials},
      {"DBUS_SESSION_BUS_ADDRESS", folder_.filePath("aucun-bus").prepend("unix:path=")}};
  const auto fifo_show = Tool(app, {"show"}, service);
  ASSERT_TRUE(fifo_show.finished);
  EXPECT_EQ(fifo_show.exit_code, 3);
  EXPECT_TRUE(fifo_show.out.contains(
      QString::fromUtf8("mdp      inconnu : illisible (mdp n'est pas un fichier)\n")))
      << fifo_show.out.toStdString();
  const auto fifo_check = Tool(app, {"check"}, service);
  ASSERT_TRUE(fifo_check.finished);
  EXPECT_EQ(fifo_check.exit_code, 3);
  EXPECT_TRUE(fifo_check.out.contains(
      QStringLiteral("à corriger : les identifiants du service (%1) ne se lisent pas : mdp "
                     "n'est pas un fichier")
          .arg(credentials)))
      << fifo_check.out.toStdString();

  ASSERT_TRUE(QFile::remove(credentials + "/mdp"));
  for (const char* name : {"mdp", "bddmdp"}) {
    QFile empty(credentials + "/" + name);
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
  }
  // A server's login would send it empty too (a SQLite file needs none).
  ASSERT_EQ(Tool(app, {"set", "bdd", "postgresql://caisse@db.invalid/b"}).exit_code, 0);
  const auto empty_show = Tool(app, {"show"}, service);
  EXPECT_TRUE(empty_show.out.contains("mdp      vide\n") &&
              empty_show.out.contains("bddmdp   vide\n"))
      << empty_show.out.toStdString();
  const auto empty_check = Tool(app, {"check"}, service);
  EXPECT_EQ(empty_check.exit_code, 1);
  for (const QString& line :
       {QStringLiteral("à corriger : le mot de passe du portail (mdp) est vide dans les "
                       "identifiants du service (%1) : kelvo2-settings credential mdp"),
        QStringLiteral("à corriger : le mot de passe de la base (bddmdp) est vide dans les "
                       "identifiants du service (%1) : kelvo2-settings credential bddmdp")}) {
    EXPECT_TRUE(empty_check.out.contains(line.arg(credentials))) << empty_check.out.toStdString();
  }
}

// `credential` encrypts with systemd-creds, under a host key the test makes (the
// machine's own is root's, and CI runs no service manager): what it prints decrypts
// to the secret typed, and the secret itself is never printed.
TEST_F(SettingsToolTest, ACredentialIsEncryptedForAUnitAndDecryptsToTheSecretTyped) {
  const QString key = folder_.filePath("cle/credential.secret");
  const auto creds = [&](const QStringList& arguments, const QByteArray& input = {}) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("SYSTEMD_CREDENTIAL_SECRET", key);
    process.setProcessEnvironment(environment);
    process.start("systemd-creds", arguments);
    process.write(input);
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
  };
  creds({"setup"});
  ASSERT_TRUE(QFile::exists(key));
  const QString secret = QString::fromUtf8("clé du portail 42");

  const auto run = Tool(App(), {"credential", "mdp"}, {{"SYSTEMD_CREDENTIAL_SECRET", key}},
                        secret.toUtf8() + "\n");
  ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
  EXPECT_TRUE(run.out.startsWith("SetCredentialEncrypted=mdp: \\\n")) << run.out.toStdString();
  EXPECT_FALSE(run.out.contains(secret) || run.err.contains(secret));
  QString encrypted = run.out.mid(run.out.indexOf('\n') + 1);
  encrypted.remove(' ').remove('\\').remove('\n');
  const QString file = folder_.filePath("mdp.cred");
  {
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(encrypted.toLatin1());
  }
  // Exactly what was typed, without the line's end.
  EXPECT_EQ(QString::fromUtf8(creds({"decrypt", "--name=mdp", file, "-"})), secret);

  // A host key systemd-creds cannot use: its complaint, and the status of a store failure.
  const QString bad_key = folder_.filePath("mauvaise-cle");
  {
    QFile out(bad_key);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("pas une clé");
  }
  const auto refused =
      Tool(App(), {"credential", "bddmdp"}, {{"SYSTEMD_CREDENTIAL_SECRET", bad_key}}, "12345678\n");
  EXPECT_EQ(refused.exit_code, 3);
  EXPECT_TRUE(refused.err.contains("systemd-creds encrypt a échoué : "))
      << refused.err.toStdString();
  EXPECT_FALSE(refused.err.contains("12345678"));
}

}  // namespace
}  // namespace kelvo
