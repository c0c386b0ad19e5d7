// The SQLite file as the dynasets use it: the table's INTEGER PRIMARY KEY from the
// file's own schema, each table read once in key order, rows written with bound
// values, and transactions that take the file's write lock at BEGIN.
#pragma once

#include <QString>
#include <chrono>
#include <memory>

#include "boxoffice/dynaset.h"
#include "platform/qt_sql/qt_sql_connection.h"

namespace kelvo {

class SqliteConnection final : public DynasetConnection {
 public:
  // Opens the existing file at `file` (an absolute path) read-write, never creating
  // it; a file that is no database fails here.
  SqliteConnection(const QString& file, std::chrono::milliseconds busy_timeout,
                   BeforeStatement before_statement);

  bool IsOpen() const override { return sql_->IsOpen(); }
  std::unique_ptr<DynasetTable> OpenTable(std::string_view statement, const StatementShape& shape,
                                          const std::vector<std::string>& kept,
                                          const SearchScope& scope) override;
  void Begin() override;
  void Commit() override;
  void Rollback() override;
  void Close() override { sql_->Close(); }

 private:
  std::shared_ptr<QtSqlConnection> sql_;
};

}  // namespace kelvo
