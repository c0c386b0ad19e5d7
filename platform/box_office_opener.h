// The box-office database that the setting `bdd` names: a libpq connection URI
// ("postgresql://...") opens a database on a PostgreSQL server, anything else is the
// path of a SQLite file. The program and the settings tool share it, so that
// `kelvo2-settings check` opens the database exactly as a transfer will.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "boxoffice/database.h"
#include "platform/postgres/postgres_box_office.h"
#include "platform/sqlite/sqlite_box_office.h"

namespace kelvo {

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
