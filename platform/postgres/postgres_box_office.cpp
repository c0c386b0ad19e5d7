#include "platform/postgres/postgres_box_office.h"

#include "boxoffice/dynaset.h"
#include "platform/postgres/postgres_address.h"
#include "platform/postgres/postgres_connection.h"
#include "platform/postgres/postgres_tls.h"

namespace kelvo {

namespace {

// The connection a transfer makes: the address's parameters, and sslmode=require for a
// server on the network when nothing says what to do. A refusal of encryption by the
// server names the fix.
std::unique_ptr<PostgresConnection> Connect(const std::string& address,
                                            const std::optional<std::string>& password,
                                            const PostgresBoxOfficeOptions& options,
                                            Interruption* interruption = nullptr) {
  PostgresParameterList parameters = PostgresParameters(address);
  const bool asked = AsksForEncryption(parameters, PostgresEnvironment::OfProcess());
  if (asked) parameters.emplace_back("sslmode", "require");
  try {
    return std::make_unique<PostgresConnection>(parameters, password, options.lock_timeout,
                                                options.before_statement, interruption);
  } catch (const DatabaseError& error) {
    const std::string text = error.what();
    if (!asked || text.find("SSL") == std::string::npos) throw;
    throw DatabaseError(text + EncryptionRefusedHint());
  }
}

}  // namespace

std::unique_ptr<Database> PostgresBoxOfficeOpener::OpenDatabase(
    const std::string& address, const std::optional<std::string>& password,
    Interruption* interruption) {
  return OpenDynasetDatabase(Connect(address, password, options_, interruption));
}

PostgresLink DescribePostgresLink(const std::string& address,
                                  const std::optional<std::string>& password) {
  const std::unique_ptr<PostgresConnection> connection = Connect(address, password, {});
  const PostgresConnection::LinkSecurity security = connection->Security();
  connection->Close();
  PostgresLink link;
  link.encrypted = security.encrypted;
  link.sslmode = security.sslmode;
  link.protocol = security.protocol;
  link.certificate_verified =
      security.encrypted && (security.sslmode == "verify-ca" || security.sslmode == "verify-full");
  link.host_name_verified = security.encrypted && security.sslmode == "verify-full";
  link.local = IsLocalHost(security.host);
  return link;
}

std::string PostgresBoxOfficeOpener::ShownPath(const std::string& address) const {
  return ShownPostgresAddress(address);
}

}  // namespace kelvo
