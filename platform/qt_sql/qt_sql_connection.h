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

class QSqlError;

namespace kelvo {

// For tests: called with each SQL statement's text right before it runs; may throw a
// DatabaseError to make that statement fail.
using BeforeStatement = std::function<void(std::string_view sql)>;

// The engine's own text of a Qt SQL error, in Windows-1252.
DatabaseError ErrorFrom(const QSqlError& error);

class QtSqlConnection {
 public:
  struct RunResult {
    QVariant last_insert_id;
    int rows_affected = 0;
  };

  // `driver`: the Qt SQL driver's name ("QSQLITE", "QPSQL"); throws when Qt SQL has
  // no such driver.
  QtSqlConnection(const QString& driver, BeforeStatement before_statement);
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

  // Runs one statement with bound values; `on_row` sees each row of its result.
  RunResult Run(const std::string& sql, const QVariantList& values,
                const std::function<void(const QSqlQuery&)>& on_row = {});

  // Closes the connection; the engine undoes an open transaction. Closing twice is
  // harmless.
  void Close();

 private:
  BeforeStatement before_statement_;
  QString name_;
  QSqlDatabase db_;
  bool open_ = false;
  std::map<std::string, std::unique_ptr<QSqlQuery>> prepared_;
};

}  // namespace kelvo
