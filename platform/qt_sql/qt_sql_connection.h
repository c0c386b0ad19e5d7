// One connection of Qt SQL to the box-office database, shared by the engines that
// Qt SQL drives: a connection of its own name, statements prepared once and run
// with bound values, the engine's error text carried by a DatabaseError, and a test
// seam that sees every statement before it runs.
#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "boxoffice/database.h"
#include "boxoffice/dynaset.h"

class QSqlError;

namespace kelvo {

// The engine's own text of a Qt SQL error, in Windows-1252.
using ErrorText = std::string (*)(const QSqlError& error);
// The database's text of the error, or the driver's when there is none.
std::string PlainErrorText(const QSqlError& error);

class QtSqlConnection {
 public:
  struct RunResult {
    QVariant last_insert_id;  // only when asked for
    int rows_affected = 0;
  };
  // Asking for the key of an inserted row costs a statement on some engines (one
  // that fails inside a transaction when no key was generated): only on request.
  enum class InsertId { kNone, kWanted };

  // `driver`: the Qt SQL driver's name ("QSQLITE", "QPSQL"); throws when Qt SQL has
  // no such driver. `error_text` reads the engine's text out of a Qt SQL error.
  QtSqlConnection(const QString& driver, BeforeStatement before_statement,
                  ErrorText error_text = PlainErrorText);
  ~QtSqlConnection() { Close(); }
  QtSqlConnection(const QtSqlConnection&) = delete;
  QtSqlConnection& operator=(const QtSqlConnection&) = delete;

  // To set the database name and options before Open.
  QSqlDatabase& Handle() { return db_; }
  void Open();
  bool IsOpen() const { return open_; }
  void CheckOpen() const {
    if (!open_) throw DatabaseError("the database is closed");
  }

  // Has the engine compile `sql` without running it.
  void Compile(const std::string& sql);

  // For a statement that the engine runs through its own library: the test seam sees
  // it first, as it sees every other.
  void Announce(const std::string& sql) {
    CheckOpen();
    if (before_statement_) before_statement_(sql);
  }

  // Runs one statement with bound values; `on_row` sees each row of its result.
  RunResult Run(const std::string& sql, const QVariantList& values,
                const std::function<void(const QSqlQuery&)>& on_row = {},
                InsertId insert_id = InsertId::kNone);

  // Runs one statement as it is, unprepared: for the statements an engine cannot
  // prepare (a server's BEGIN and ROLLBACK).
  void Execute(const std::string& sql);

  // COMMIT through the driver, which fails it when the engine rolled back instead.
  void Commit();

  // Closes the connection; the engine undoes an open transaction. Closing twice is
  // harmless.
  void Close();

 private:
  DatabaseError ErrorFrom(const QSqlError& error) const;

  BeforeStatement before_statement_;
  ErrorText error_text_;
  QString name_;
  QSqlDatabase db_;
  bool open_ = false;
  std::map<std::string, std::unique_ptr<QSqlQuery>> prepared_;
};

}  // namespace kelvo
