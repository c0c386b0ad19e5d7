#include "box_office_opener.h"

#include "platform/sqlite_box_office.h"

namespace kelvo {

std::unique_ptr<DatabaseOpener> MakeBoxOfficeOpener() {
  return std::make_unique<SqliteBoxOfficeOpener>();
}

}  // namespace kelvo
