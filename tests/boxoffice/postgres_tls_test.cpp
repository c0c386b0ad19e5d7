// The link to a box-office server over the network, for real: private servers
// listening on TCP ports of their own, one with TLS and a certificate made here by a
// certificate authority of the test's own, one without TLS.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/cp1252.h"
#include "boxoffice/transfer.h"
#include "platform/box_office_opener.h"
#include "platform/postgres/postgres_box_office.h"
#include "tests/boxoffice/box_office_fixture.h"
#include "tests/support/memory_settings.h"
#include "tests/support/postgres_server.h"

namespace kelvo {
namespace {

using testing::AutomationDate;

constexpr char kOpenFailed[] = "erreur : impossible d'ouvrir la base de données locale (";

// The schema parameter of a test database's address ("options=...").
std::string SchemaOption(const std::string& path) {
  // Keeps everything from "options=" to the end of the address, so a parameter standing after it
  // would come along too. An address without one gives an empty string.
  const std::size_t at = path.find("options=");
  return at == std::string::npos ? std::string() : path.substr(at);
}

// The store and the logs live as long as one test: reservations and error lines pile up over its
// successive calls of Run.
class PostgresTlsTest : public ::testing::Test {
 protected:
  TransferResult Run(const std::string& bdd, const std::optional<std::string>& password) {
    settings_.plain.values["bdd"] = bdd;
    settings_.plain.values["salle"] = "Orvane";
    // Erased first, so that a run given no password cannot pick up the one of the run before.
    settings_.secrets.values.erase("bddmdp");
    if (password) settings_.secrets.values["bddmdp"] = *password;
    BoxOfficeOpener opener;
    return TransferReservations(logs_, settings_.settings, store_, opener,
                                testing::NoonOfMarch15th2030());
  }
  // The newest line of the error pane, in UTF-8. Lines are parted by "\r\n" and each message
  // follows three leading characters: with a break at index 4, the last message starts at 4 + 2 +
  // 3 = 9. The pane must hold a line already, since substr throws when the start lies past the
  // end.
  std::string LastError() const {
    const std::string& text = logs_.Text(LogPane::kError);
    const std::size_t start = text.rfind("\r\n");
    return Cp1252ToUtf8(text.substr(start == std::string::npos ? 3 : start + 5));
  }
  // Only the number varies. Title, date, time and price agree with the show that each test adds
  // first, so that the transfer has a row to match.
  void AddReservation(const std::string& number) {
    store_.AppendReservation(ReservationRecord{number, "Orvane", "Le Misanthrope", "20/03/2030",
                                               "21:00", "DUPONT Claire", "2", "18.5", "12/03/2030 ",
                                               "14:25"});
  }

  testing::MemorySettings settings_;
  ReservationStore store_;
  // This clock gives no time, which keeps what precedes each message at the fixed length that
  // LastError skips.
  Logs logs_{[] { return std::optional<std::tm>(); }};
};

TEST_F(PostgresTlsTest, TheLinkIsEncryptedAndTheCertificateVerifiedAsTheAddressAsks) {
  // Locals are destroyed in reverse order, so the certificate files outlive the server started on
  // them, and the server outlives the database made on it.
  const testing::Certificates certificates;
  const int port = testing::FreePort("127.0.0.1");
  const auto server =
      testing::PostgresServer::StartOnNetwork("127.0.0.1", port, certificates.folder());
  const auto db = testing::MakePostgresBoxOffice(*server, true);
  db->AddShow(testing::Show("Le Misanthrope", AutomationDate(2030, 3, 20, 21), {18.5}));
  const std::string tcp = "postgresql://kelvo@localhost:" + std::to_string(port) + "/kelvo?" +
                          SchemaOption(db->path()) + "&";
  const std::string ca = "sslrootcert=" + certificates.File("ca.crt");
  const struct {
    std::string address;
    bool opens;
    bool verified;
    const char* sslmode;
  } cases[] = {
      {tcp + "sslmode=verify-full&" + ca, true, true, "verify-full"},
      {tcp + "sslmode=verify-ca&" + ca, true, true, "verify-ca"},
      {tcp + "sslmode=require", true, false, "require"},
      // On this machine, libpq's default: encrypted since the server offers it.
      {tcp.substr(0, tcp.size() - 1), true, false, "prefer"},
      {tcp + "sslmode=verify-full&sslrootcert=" + certificates.File("other-ca.crt"), false, false,
       ""},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    AddReservation(std::to_string(++number));
    const TransferResult result = Run(c.address, server->password());
    if (!c.opens) {
      EXPECT_EQ(result, TransferResult::kOpenFailed);
      EXPECT_NE(LastError().find("certificate verify failed"), std::string::npos) << LastError();
      // The description makes a connection of its own, so the wrong authority must stop it as well
      // as the transfer.
      EXPECT_THROW(DescribePostgresLink(c.address, server->password()), DatabaseError);
      continue;
    }
    EXPECT_EQ(result, TransferResult::kDone) << LastError();
    const PostgresLink link = DescribePostgresLink(c.address, server->password());
    EXPECT_TRUE(link.encrypted);
    EXPECT_FALSE(link.protocol.empty());
    EXPECT_EQ(link.certificate_verified, c.verified);
    // verify-ca checks who signed the certificate but not the name in it, so only verify-full may
    // report the name as verified.
    EXPECT_EQ(link.host_name_verified, std::string(c.sslmode) == "verify-full");
    EXPECT_EQ(link.sslmode, c.sslmode);
    EXPECT_TRUE(link.local);
  }
  // One row for each of the four cases that open. The fifth reservation stays out, and no later
  // run may import an earlier one twice.
  EXPECT_EQ(db->Reserves().size(), 4u);
  EXPECT_EQ(logs_.Text(LogPane::kError).find(server->password()), std::string::npos);
}

TEST_F(PostgresTlsTest, AServerOnTheNetworkIsAskedForEncryptionAndARefusalNamesTheFix) {
  const std::string address = testing::NetworkAddress();
  if (address.empty()) GTEST_SKIP() << "no network address on this machine";
  const int port = testing::FreePort(address);
  const auto server = testing::PostgresServer::StartOnNetwork(address, port, "");
  const auto db = testing::MakePostgresBoxOffice(*server, true);
  db->AddShow(testing::Show("Le Misanthrope", AutomationDate(2030, 3, 20, 21), {18.5}));
  // No sslmode here: with a host on the network, that silence is what makes the program ask for
  // encryption, which this server cannot give.
  const std::string tcp = "postgresql://kelvo@" + address + ":" + std::to_string(port) + "/kelvo?" +
                          SchemaOption(db->path());
  AddReservation("1");

  EXPECT_EQ(Run(tcp, server->password()), TransferResult::kOpenFailed);
  const std::string line = LastError();
  EXPECT_TRUE(line.starts_with(kOpenFailed + tcp + ") : ")) << line;
  for (const char* part : {"SSL", "sslmode=require", "sslmode=disable", "sslmode=verify-full"}) {
    EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;
  }
  EXPECT_TRUE(db->Reserves().empty());

  // Said in the address, a link in clear is what it says; the check calls it one.
  const std::string clear = tcp + "&sslmode=disable";
  EXPECT_EQ(Run(clear, server->password()), TransferResult::kDone) << LastError();
  // The reservation added before the refused run is the one imported now, as a failed opening
  // leaves it in the store.
  EXPECT_EQ(db->Reserves().size(), 1u);
  const PostgresLink link = DescribePostgresLink(clear, server->password());
  EXPECT_FALSE(link.encrypted);
  // The server runs on this very machine, but the link goes to its network address and not to
  // loopback, so it does not count as local.
  EXPECT_FALSE(link.local);
  EXPECT_EQ(link.sslmode, "disable");
}

}  // namespace
}  // namespace kelvo
