// The address of a server database as libpq reads it, and as messages show it.
#include "platform/postgres/postgres_address.h"

#include <gtest/gtest.h>

#include <map>

#include "boxoffice/database.h"

namespace kelvo {
namespace {

TEST(PostgresAddress, OnlyLibpqUrisNameAServer) {
  for (const char* address : {"postgresql://h/d", "postgres://h/d", "postgresql:///d?host=/tmp"}) {
    EXPECT_TRUE(IsPostgresAddress(address)) << address;
  }
  for (const char* address : {"/srv/billetterie.db", "c:\\ticket\\tickets.mdb", "postgresql:/d",
                              "POSTGRESQL://h/d", "host=h dbname=d", "", "tickets.db"}) {
    EXPECT_FALSE(IsPostgresAddress(address)) << address;
  }
}

TEST(PostgresAddress, MessagesShowEveryPasswordMasked) {
  const struct {
    const char* address;
    const char* shown;
  } cases[] = {
      {"postgresql://caisse:Zq9%40secret@db.example:5432/billetterie",
       "postgresql://caisse:***@db.example:5432/billetterie"},
      {"postgresql:///billetterie?host=/run/pg&password=Zq9secret&sslmode=require",
       "postgresql:///billetterie?host=/run/pg&password=***&sslmode=require"},
      {"postgres://caisse@db/b?pass%77ord=Zq9secret", "postgres://caisse@db/b?pass%77ord=***"},
      {"postgresql://caisse@db/billetterie?sslmode=require",
       "postgresql://caisse@db/billetterie?sslmode=require"},
      {"/srv/caisse:Zq9secret@billetterie.db", "/srv/caisse:Zq9secret@billetterie.db"},
  };
  for (const auto& c : cases) EXPECT_EQ(AddressWithoutPassword(c.address), c.shown) << c.address;
}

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
  using Parameters = std::map<std::string, std::string>;
  const auto socket = PostgresParameters("postgresql:///billetterie?host=/run/postgresql");
  EXPECT_EQ(Parameters(socket.begin(), socket.end()),
            (Parameters{{"host", "/run/postgresql"}, {"dbname", "billetterie"}}));
}

TEST(PostgresAddress, AnAddressWithAPasswordOrThatLibpqRefusesFailsWithoutShowingThePassword) {
  const struct {
    const char* address;
    const char* text;  // a part of the error text
  } cases[] = {
      {"postgresql://caisse:Zq9secret@db/billetterie", "password"},
      {"postgresql://db/billetterie?password=Zq9secret", "password"},
      {"postgresql://caisse:Zq9secret@[::1/billetterie", "IPv6"},
      {"postgresql://db/billetterie?nosuch=Zq9secret", "nosuch"},
  };
  for (const auto& c : cases) {
    try {
      PostgresParameters(c.address);
      ADD_FAILURE() << c.address << " was accepted";
    } catch (const DatabaseError& error) {
      EXPECT_NE(std::string(error.what()).find(c.text), std::string::npos) << error.what();
      EXPECT_EQ(std::string(error.what()).find("Zq9secret"), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace kelvo
