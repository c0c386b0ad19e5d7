// The address of a box-office database on a PostgreSQL server: a libpq connection
// URI, "postgresql://USER@HOST:PORT/DBNAME?param=value" or
// "postgresql:///DBNAME?host=/socket/folder&user=NAME" (the scheme in any letter
// case), read by libpq's own parser so that every libpq parameter (sslmode, options,
// ...) means what libpq says. The password never lives in the address: it is the
// setting `bddmdp`, in the keyring; nor does any other parameter libpq holds secret
// (the client key's passphrase). libpq's key/value form ("host=... dbname=...") is
// refused, with the URI form that says the same. Blanks around a URI are refused too:
// libpq would read it as some other text, yet it is a server's address and is only
// ever shown without its password. libpq's explanations of an address it cannot read
// quote the address: none is ever shown.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo {

using PostgresParameterList = std::vector<std::pair<std::string, std::string>>;

// True for an address in libpq's URI form ("postgresql://" or "postgres://", in any
// letter case), blanks before it included.
bool IsPostgresAddress(std::string_view address);

// True for the parameters that libpq itself marks as secret (password, sslpassword...).
bool IsSecretPostgresParameter(std::string_view keyword);

// True for an address in libpq's key/value form: it begins with a libpq parameter
// name and "=", and libpq reads it.
bool IsKeyValuePostgresAddress(std::string_view address);

// What libpq reads in `address` (either form; a URI without the blanks around it), in
// libpq's order; nullopt when libpq cannot read it. The password, if any, is among
// them.
std::optional<PostgresParameterList> ParsePostgresAddress(std::string_view address);

// The URI form of `parameters` without any secret parameter: how an address is shown.
std::string PostgresUri(const PostgresParameterList& parameters);

// The address as every message, window and listing shows it: libpq's reading of it,
// in URI form, without its password; "(adresse illisible)" when libpq cannot read it.
std::string ShownPostgresAddress(std::string_view address);
inline constexpr std::string_view kUnreadableAddress = "(adresse illisible)";

// Why `address` cannot be the setting `bdd` (French, UTF-8); nullopt when it can or
// when it is no server address. Refused: the key/value form, a URI with blanks around
// it, an address libpq cannot read (the reason in the program's own words, never
// quoting it), an address in which libpq finds a password or another secret.
std::optional<std::string> PostgresAddressRefusal(std::string_view address);

// The address's parameters as libpq reads them, in libpq's order. Throws a
// DatabaseError for an address that PostgresAddressRefusal refuses; the text never
// shows a password.
PostgresParameterList PostgresParameters(std::string_view address);

}  // namespace kelvo
