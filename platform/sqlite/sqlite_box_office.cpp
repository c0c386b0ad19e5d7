#include "platform/sqlite/sqlite_box_office.h"

#include <QFileInfo>

#include "boxoffice/dynaset.h"
#include "platform/qt_text.h"
#include "platform/sqlite/sqlite_connection.h"

namespace kelvo {

std::unique_ptr<Database> SqliteBoxOfficeOpener::OpenDatabase(
    const std::string& path, const std::optional<std::string>& /*password: SQLite has none*/,
    Interruption* interruption) {
  const QFileInfo file(FromCp1252(path));
  if (!file.exists()) throw DatabaseError("unable to open database file: no such file");
  if (!file.isFile()) throw DatabaseError("unable to open database file: not a file");
  // The file as every copy sees it, links resolved: the writers' lock lies beside it.
  return OpenDynasetDatabase(std::make_unique<SqliteConnection>(
      file.canonicalFilePath(), options_.busy_timeout, options_.before_statement, interruption));
}

}  // namespace kelvo
