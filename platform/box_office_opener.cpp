/*
 * Hands each call to the PostgreSQL or the SQLite opener, both held from construction, after
 * testing the path with IsPostgresAddress. No choice is kept between calls: opening and showing
 * apply the same test to the path.
 */
#include "platform/box_office_opener.h"

#include "platform/postgres/postgres_address.h"

namespace kelvo {

std::unique_ptr<Database> BoxOfficeOpener::OpenDatabase(const std::string& path,
                                                        const std::optional<std::string>& password,
                                                        Interruption* interruption) {
  if (IsPostgresAddress(path)) return postgres_.OpenDatabase(path, password, interruption);
  return sqlite_.OpenDatabase(path, password, interruption);
}

std::string BoxOfficeOpener::ShownPath(const std::string& path) const {
  return IsPostgresAddress(path) ? postgres_.ShownPath(path) : sqlite_.ShownPath(path);
}

std::unique_ptr<DatabaseOpener> MakeBoxOfficeOpener() {
  return std::make_unique<BoxOfficeOpener>();
}

}  // namespace kelvo
