// The address of a server database as libpq reads it, as every message shows it, and
// the addresses refused; the rule that asks for an encrypted link.
#include "platform/postgres/postgres_address.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "boxoffice/database.h"
#include "platform/box_office_opener.h"
#include "platform/postgres/postgres_tls.h"

namespace kelvo {
namespace {

// Every secret below holds this; no piece of one may be shown.
constexpr std::string_view kSecret = "Zq9";

struct AddressCase {
  const char* address;
  const char* shown;    // as every message shows it
  const char* refused;  // a part of the refusal; nullptr: accepted
};

// Every form a password can take, and addresses without one.
const AddressCase kAddresses[] = {
    // libpq reads the user part up to the '@', '?' included.
    {"postgresql://caisse:se?cretZq9secret@db/b", "postgresql://caisse@db/b", "mot de passe"},
    {"host=db dbname=b user=caisse password=Zq9secret", "postgresql://caisse@db/b",
     "forme clé=valeur"},
    {"POSTGRESQL://caisse:Zq9secret@db/b", "postgresql://caisse@db/b", "mot de passe"},
    {"postgresql://caisse@db/b?password=Pw%40Zq9secret", "postgresql://caisse@db/b",
     "mot de passe"},
    {"postgres://caisse@db/b?pass%77ord=Zq9secret", "postgresql://caisse@db/b", "mot de passe"},
    {"  host = db  port=6543 dbname=b", "postgresql://db:6543/b", "postgresql://db:6543/b"},
    // libpq's own explanation quotes the address, a '"' of the password included: the
    // reason is given in the program's words.
    {"postgresql://caisse:Zq9a\"Zq9b%zzZq9c@db/b", "(adresse illisible)",
     "illisible (un « % » n'y est pas suivi de deux chiffres hexadécimaux)"},
    {"postgresql://caisse@db/b?password=Zq9a\"Zq9b%zz", "(adresse illisible)",
     "illisible (un « % » n'y est pas suivi de deux chiffres hexadécimaux)"},
    {"postgresql://caisse:Zq9a%00@db/b", "(adresse illisible)", "illisible (« %00 »"},
    {"postgresql://db/b?nosuch=Zq9secret", "(adresse illisible)",
     "illisible (un paramètre n'est pas de ceux que libpq connaît)"},
    {"postgresql://db/b?Zq9secret", "(adresse illisible)", "illisible (un paramètre n'y a pas"},
    {"postgresql://caisse:Zq9secret@[::1/b", "(adresse illisible)", "illisible (un « [ »"},
    {"host=db password='Zq9", "(adresse illisible)", "illisible (libpq ne la lit pas)"},
    // Every parameter libpq holds secret, as the password is.
    {"postgresql://caisse@db/b?sslpassword=Zq9KeyPass", "postgresql://caisse@db/b",
     "phrase secrète de la clé du client (sslpassword)"},
    {"postgresql://caisse:Zq9a@db/b?sslpassword=Zq9b&sslmode=verify-full",
     "postgresql://caisse@db/b?sslmode=verify-full", "mot de passe"},
    // Blanks around a URI: a server's address still, refused and shown without them.
    {" postgresql://caisse:Zq9secret@db/b", "postgresql://caisse@db/b",
     "commence ou finit par un blanc (espace, tabulation, fin de ligne) : l'écrire sans "
     "(postgresql://caisse@db/b) ; l'adresse porte un mot de passe"},
    {"\tPOSTGRES://caisse@db/b", "postgresql://caisse@db/b", "commence ou finit par un blanc"},
    {"postgresql://caisse@db/b?sslmode=disable \n", "postgresql://caisse@db/b?sslmode=disable",
     "commence ou finit par un blanc"},
    {" postgresql://caisse:Zq9a\"Zq9b%zz@db/b", "(adresse illisible)",
     "illisible (un « % » n'y est pas suivi de deux chiffres hexadécimaux) ; forme attendue : "
     "postgresql://UTILISATEUR@HÔTE:PORT/BASE ; l'adresse commence ou finit par un blanc"},
    {"postgresql://caisse@db.example:6543/billetterie?sslmode=verify-full&application_name="
     "caisse%201",
     "postgresql://caisse@db.example:6543/billetterie?application_name=caisse%201&sslmode=verify-"
     "full",
     nullptr},
    {"Postgres://caisse@db/b", "postgresql://caisse@db/b", nullptr},
    {"postgresql:///kelvo?host=/run/pg&user=kelvo", "postgresql://kelvo@/kelvo?host=/run/pg",
     nullptr},
    {"postgresql://h1:5432,h2:5433/b", "postgresql:///b?host=h1,h2&port=5432,5433", nullptr},
    {"postgres://[::1]:5433/b", "postgresql://[::1]:5433/b", nullptr},
    {"postgresql://caf%C3%A9@db/b", "postgresql://caf%C3%A9@db/b", nullptr},
};

TEST(PostgresAddress, IsShownAsLibpqReadsItWithoutPasswordAndRefusedWhereItCarriesOne) {
  const BoxOfficeOpener opener;
  for (const AddressCase& c : kAddresses) {
    SCOPED_TRACE(c.address);
    EXPECT_TRUE(IsServerAddress(c.address));
    EXPECT_EQ(ShownPostgresAddress(c.address), c.shown);
    // The opener has to show a server address exactly as the address code does.
    EXPECT_EQ(opener.ShownPath(c.address), c.shown);
    const std::optional<std::string> refusal = PostgresAddressRefusal(c.address);
    // This has to stop the test on a mismatch: with an unexpected refusal c.refused is null, and
    // the search for it below would be undefined.
    ASSERT_EQ(refusal.has_value(), c.refused != nullptr) << refusal.value_or("");
    if (!refusal) {
      // The shown form is itself an address that libpq reads the same.
      EXPECT_EQ(ParsePostgresAddress(c.shown), ParsePostgresAddress(c.address));
      EXPECT_NO_THROW(PostgresParameters(c.address));
      continue;
    }
    EXPECT_NE(refusal->find(c.refused), std::string::npos) << *refusal;
    EXPECT_EQ(refusal->find(kSecret), std::string::npos) << *refusal;
    // The program refuses it at open too, with the same text.
    try {
      // Opening has to throw for each refused address; reaching the next line is the failure.
      PostgresParameters(c.address);
      ADD_FAILURE() << "opened";
    } catch (const DatabaseError& error) {
      EXPECT_EQ(std::string(error.what()).find(kSecret), std::string::npos) << error.what();
    }
  }
}

// These paths hold pieces of an address, such as a single slash after the scheme, a ':' with an
// '@', or an '=', yet they name files. A file path is shown unchanged and never refused, even
// where part of it looks like a password.
TEST(PostgresAddress, OnlyLibpqAddressesNameAServer) {
  for (const char* path : {"/srv/billetterie.db", "c:\\ticket\\tickets.mdb", "postgresql:/d", "",
                           "tickets.db", "/srv/caisse:Zq9secret@billetterie.db", "/srv/a=b.db"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(IsServerAddress(path));
    EXPECT_EQ(PostgresAddressRefusal(path), std::nullopt);
    EXPECT_EQ(BoxOfficeOpener().ShownPath(path), path);
  }
}

// Escapes are decoded on the way: %20 becomes a space and %3D an '='. Comparing whole maps ignores
// the order but fails on a missing or an added parameter.
TEST(PostgresAddress, EveryLibpqParameterIsPassedOn) {
  const auto parameters = PostgresParameters(
      "postgresql://caisse@db.example:6543/billetterie?sslmode=require&application_name=caisse%201"
      "&options=-csearch_path%3Dbox");
  const std::map<std::string, std::string> got(parameters.begin(), parameters.end());
  EXPECT_EQ(got, (std::map<std::string, std::string>{{"host", "db.example"},
                                                     {"port", "6543"},
                                                     {"dbname", "billetterie"},
                                                     {"user", "caisse"},
                                                     {"sslmode", "require"},
                                                     {"application_name", "caisse 1"},
                                                     {"options", "-csearch_path=box"}}));
}

TEST(PostgresTls, EncryptionIsAskedForAServerOnTheNetworkWhenNothingSaysWhatToDo) {
  const std::string services =
      (std::filesystem::temp_directory_path() / "kelvo2-pg-service-test.conf").string();
  {
    std::ofstream out(services);
    out << "# services\n[chiffre]\nhost=db.example\nsslmode=verify-full\n\n"
           "[reseau]\nhost = db.example\n[local]\nhost=/run/postgresql\n";
  }
  struct Case {
    const char* address;
    PostgresEnvironment environment;
    bool asks;
  };
  const PostgresEnvironment none;
  PostgresEnvironment with_files;
  with_files.service_files = {"/nulle-part/pg_service.conf", services};
  const Case cases[] = {
      {"postgresql://caisse@db.example/b", none, true},
      {"postgresql://caisse@10.0.0.7/b", none, true},
      {"postgresql://caisse@db.example/b?sslmode=disable", none, false},
      {"postgresql://caisse@db.example/b?sslmode=prefer", none, false},
      {"postgresql://caisse@localhost/b", none, false},
      {"postgresql://caisse@127.0.0.1:5433/b", none, false},
      {"postgresql://caisse@[::1]/b", none, false},
      {"postgresql:///b?host=/run/postgresql", none, false},
      {"postgresql:///b", none, false},  // libpq's default socket
      // One host on the network among several is enough.
      {"postgresql://localhost,db.example/b", none, true},
      // hostaddr is where libpq connects, each paired with the host at its place.
      {"postgresql://db.example/b?hostaddr=127.0.0.1", none, false},
      {"postgresql://localhost/b?hostaddr=10.0.0.7", none, true},
      {"postgresql://localhost/b?hostaddr=::ffff:10.0.0.7", none, true},
      {"postgresql:///b?hostaddr=::1", none, false},
      {"postgresql://db.example,localhost/b?hostaddr=127.0.0.1,", none, false},
      {"postgresql://localhost,db.example/b?hostaddr=,127.0.0.2", none, false},
      {"postgresql://localhost,localhost/b?hostaddr=127.0.0.1,10.0.0.7", none, true},
      // The environment.
      {"postgresql://db.example/b", PostgresEnvironment{"verify-full", {}, {}, {}, {}}, false},
      {"postgresql:///b", PostgresEnvironment{{}, "db.example", {}, {}, {}}, true},
      {"postgresql:///b", PostgresEnvironment{{}, "/run/postgresql", {}, {}, {}}, false},
      {"postgresql://localhost/b", PostgresEnvironment{{}, {}, "10.0.0.7", {}, {}}, true},
      {"postgresql://db.example/b", PostgresEnvironment{{}, {}, "127.0.0.1", {}, {}}, false},
      // A service file.
      {"postgresql:///b?service=chiffre", with_files, false},
      {"postgresql:///b?service=reseau", with_files, true},
      {"postgresql:///b?service=local", with_files, false},
      {"postgresql://localhost/b?service=reseau", with_files, false},
      {"postgresql:///b?service=inconnu", with_files, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(AsksForEncryption(PostgresParameters(c.address), c.environment), c.asks);
  }
  // What `check` calls a link on this machine: a host address, when there is one, says
  // where the link goes, whatever the host's name.
  const struct {
    const char* host;
    const char* hostaddr;
    bool loopback;
  } links[] = {
      {"localhost", "", true},           {"localhost", "10.0.0.7", false},
      {"db.example", "127.0.0.1", true}, {"db.example", "", false},
      {"/run/postgresql", "", true},     {"", "::1", true},
      {"localhost", "localhost", false},  // no address: libpq would refuse it
  };
  for (const auto& l : links) {
    EXPECT_EQ(IsLoopbackLink(l.host, l.hostaddr), l.loopback) << l.host << " " << l.hostaddr;
  }
  EXPECT_TRUE(ReachesTheNetwork(
      PostgresParameters("postgresql://localhost/b?hostaddr=10.0.0.7&sslmode=disable"), none));
  PostgresEnvironment from_environment = with_files;
  from_environment.service = "reseau";
  EXPECT_TRUE(AsksForEncryption(PostgresParameters("postgresql:///b"), from_environment));
  std::filesystem::remove(services);
}

}  // namespace
}  // namespace kelvo
