// The address of a box-office database on a PostgreSQL server: a libpq connection
// URI, "postgresql://USER@HOST:PORT/DBNAME?param=value" or
// "postgresql:///DBNAME?host=/socket/folder&user=NAME", read by libpq's own parser so
// that every libpq parameter (sslmode, options, ...) means what libpq says. The
// password never lives in the address: it is the setting `bddmdp`, in the keyring.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo {

// True for an address in libpq's URI form ("postgresql://" or "postgres://").
bool IsPostgresAddress(std::string_view address);

// The address's parameters as libpq reads them, in libpq's order. Throws a
// DatabaseError with libpq's text for an address libpq refuses, and for one that
// carries a password; the text never shows that password.
std::vector<std::pair<std::string, std::string>> PostgresParameters(std::string_view address);

// The address as messages show it: a password it carries, in its user part or as a
// `password` parameter, is replaced by "***".
std::string AddressWithoutPassword(std::string_view address);

}  // namespace kelvo
