// The box-office database that the setting `bdd` names: a libpq connection URI
// ("postgresql://...", in any letter case) opens a database on a PostgreSQL server
// (libpq's key/value form is refused with its URI form), anything else is the path of
// a SQLite file. The program and the settings tool share it, so that
// `kelvo2-settings check` opens the database exactly as a transfer will.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "boxoffice/database.h"
#include "platform/postgres/postgres_box_office.h"
#include "platform/sqlite/sqlite_box_office.h"

namespace kelvo {

// True when `path` names a server database (a libpq address, either form).
bool IsServerAddress(std::string_view path);

class BoxOfficeOpener final : public DatabaseOpener {
 public:
  explicit BoxOfficeOpener(SqliteBoxOfficeOptions sqlite = {},
                           PostgresBoxOfficeOptions postgres = {})
      : sqlite_(std::move(sqlite)), postgres_(std::move(postgres)) {}

  std::unique_ptr<Database> OpenDatabase(const std::string& path,
                                         const std::optional<std::string>& password,
                                         Interruption* interruption = nullptr) override;
  std::string ShownPath(const std::string& path) const override;

 private:
  SqliteBoxOfficeOpener sqlite_;
  PostgresBoxOfficeOpener postgres_;
};

// The opener with the engines' usual waits (5 s for a lock).
std::unique_ptr<DatabaseOpener> MakeBoxOfficeOpener();

}  // namespace kelvo
