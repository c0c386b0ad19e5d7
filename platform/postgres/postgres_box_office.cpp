/*
 * Opens a box-office database by joining the parsed address, the password and the opener's options
 * in a PostgresConnection, whose ownership passes to OpenDynasetDatabase.
 */
#include "platform/postgres/postgres_box_office.h"

#include "boxoffice/dynaset.h"
#include "platform/postgres/postgres_address.h"
#include "platform/postgres/postgres_connection.h"

namespace kelvo {

std::unique_ptr<Database> PostgresBoxOfficeOpener::OpenDatabase(
    const std::string& address, const std::optional<std::string>& password,
    Interruption* interruption) {
  // PostgresParameters throws for a refused address before the connection is built, so no server
  // is contacted.
  return OpenDynasetDatabase(std::make_unique<PostgresConnection>(
      PostgresParameters(address), password, options_.lock_timeout, options_.before_statement,
      interruption));
}

std::string PostgresBoxOfficeOpener::ShownPath(const std::string& address) const {
  return AddressWithoutPassword(address);
}

}  // namespace kelvo
