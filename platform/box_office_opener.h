// The box-office database that the setting `bdd` names: a libpq connection URI
// ("postgresql://...") opens a database on a PostgreSQL server, anything else is the
// path of a SQLite file.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/postgres/postgres_box_office.h"
#include "platform/sqlite/sqlite_box_office.h"

namespace kelvo {

class BoxOfficeOpener final : public DatabaseOpener {
 public:
  explicit BoxOfficeOpener(SqliteBoxOfficeOptions sqlite = {},
                           PostgresBoxOfficeOptions postgres = {})
      : sqlite_(std::move(sqlite)), postgres_(std::move(postgres)) {}

  std::unique_ptr<Database> OpenDatabase(const std::string& path,
                                         const std::optional<std::string>& password) override;
  std::string ShownPath(const std::string& path) const override;

 private:
  SqliteBoxOfficeOpener sqlite_;
  PostgresBoxOfficeOpener postgres_;
};

}  // namespace kelvo
