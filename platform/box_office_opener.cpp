#include "platform/box_office_opener.h"

#include "platform/postgres/postgres_address.h"

namespace kelvo {

bool IsServerAddress(std::string_view path) {
  return IsPostgresAddress(path) || IsKeyValuePostgresAddress(path);
}

std::unique_ptr<Database> BoxOfficeOpener::OpenDatabase(const std::string& path,
                                                        const std::optional<std::string>& password,
                                                        Interruption* interruption) {
  if (IsServerAddress(path)) return postgres_.OpenDatabase(path, password, interruption);
  return sqlite_.OpenDatabase(path, password, interruption);
}

std::string BoxOfficeOpener::ShownPath(const std::string& path) const {
  return IsServerAddress(path) ? postgres_.ShownPath(path) : sqlite_.ShownPath(path);
}

std::unique_ptr<DatabaseOpener> MakeBoxOfficeOpener() {
  return std::make_unique<BoxOfficeOpener>();
}

}  // namespace kelvo
