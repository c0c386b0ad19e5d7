#include "platform/sqlite/sqlite_box_office.h"

#include <QFileInfo>

#include "boxoffice/dynaset.h"
#include "platform/qt_text.h"
#include "platform/sqlite/sqlite_connection.h"

namespace kelvo {

std::unique_ptr<Database> SqliteBoxOfficeOpener::OpenDatabase(
    const std::string& path, const std::optional<std::string>& /*password: SQLite has none*/) {
  const QFileInfo file(FromCp1252(path));
  if (!file.exists()) throw DatabaseError("unable to open database file: no such file");
  if (!file.isFile()) throw DatabaseError("unable to open database file: not a file");
  return OpenDynasetDatabase(std::make_unique<SqliteConnection>(
      file.absoluteFilePath(), options_.busy_timeout, options_.before_statement));
}

}  // namespace kelvo
