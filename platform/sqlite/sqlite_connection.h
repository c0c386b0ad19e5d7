// The SQLite file as the dynasets use it: the table's INTEGER PRIMARY KEY from the
// file's own schema, each table read once in key order, rows written with bound
// values, and transactions that take the file's write lock at BEGIN.
#pragma once

#include <QString>
#include <chrono>
#include <memory>

#include "base/interruption.h"
#include "boxoffice/dynaset.h"
#include "platform/qt_sql/qt_sql_connection.h"
#include "platform/sqlite/sqlite_writers_lock.h"

namespace kelvo {

class SqliteConnection final : public DynasetConnection {
 public:
  // Opens the existing file at `file` (an absolute path) read-write, never creating
  // it; a file that is no database fails here. A lock held by another program is
  // waited for at most `busy_timeout`; a request of `interruption` ends the wait.
  SqliteConnection(const QString& file, std::chrono::milliseconds busy_timeout,
                   BeforeStatement before_statement, Interruption* interruption = nullptr);
  ~SqliteConnection() override { Close(); }

  bool IsOpen() const override { return sql_->IsOpen(); }
  std::unique_ptr<DynasetTable> OpenTable(std::string_view statement, const StatementShape& shape,
                                          const std::vector<std::string>& kept,
                                          const SearchScope& scope) override;
  void Begin() override;
  void Commit() override;
  void Rollback() override;
  bool LockWriters(const std::string& venue) override;
  void Close() override;

  // How a wait for another program's lock goes on: SQLite asks after each try.
  struct BusyWait {
    std::chrono::milliseconds timeout;
    const Interruption* interruption = nullptr;
    std::chrono::steady_clock::time_point started;
  };

 private:
  std::shared_ptr<QtSqlConnection> sql_;
  std::string file_;  // the database file as the writers' lock names it (UTF-8)
  std::chrono::milliseconds busy_timeout_;
  Interruption* interruption_;
  BusyWait busy_wait_;
  SqliteWritersLock writers_lock_;
};

}  // namespace kelvo
