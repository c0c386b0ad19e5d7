// Writes the demo box office into a database on a PostgreSQL server: the tables
// `show` and `reserve` as the box-office program keeps them there (the server
// conventions of platform/postgres/postgres_box_office.h), holding the same demo
// performances and reservations as the SQLite demo file.
#pragma once

#include <optional>
#include <string>

#include "tools/demo/demo_data.h"

namespace kelvo::demo {

// Creates the two tables at `address` (a libpq URI without a password; `password`
// comes apart), whole or not at all: in one transaction. Tables already there are
// replaced only with `replace`, or, with `add`, kept and given this data set's rows
// too (another venue of a group, DemoOptions::venue). Returns an error text
// (French), empty on success.
std::string CreateDemoDatabaseOnServer(const std::string& address,
                                       const std::optional<std::string>& password,
                                       const DemoData& data, bool replace, bool add = false);

// True for an address in libpq's URI form.
bool IsServerAddress(const std::string& address);

}  // namespace kelvo::demo
