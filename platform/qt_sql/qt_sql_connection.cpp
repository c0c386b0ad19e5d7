/*
 * Runs SQL over one named Qt SQL connection and reports failures as DatabaseError. A caller
 * constructs it, sets the database through Handle() and then calls Open(); before that, and after
 * Close(), the statement methods throw. Run keeps its prepared queries in a map keyed by the exact
 * SQL text, while Compile and Execute use a query of their own that ends with the call.
 */
#include "platform/qt_sql/qt_sql_connection.h"

#include <QSqlError>
#include <atomic>

#include "platform/qt_text.h"

namespace kelvo {

std::string PlainErrorText(const QSqlError& error) {
  return ToCp1252(error.databaseText().isEmpty() ? error.driverText() : error.databaseText());
}

DatabaseError QtSqlConnection::ErrorFrom(const QSqlError& error) const {
  return DatabaseError(error_text_(error), error.nativeErrorCode().toStdString());
}

QtSqlConnection::QtSqlConnection(const QString& driver, BeforeStatement before_statement,
                                 ErrorText error_text)
    : before_statement_(std::move(before_statement)), error_text_(error_text) {
  // Qt keeps connections in a registry by name, and adding a name already there replaces its
  // connection. The counter makes each name new: the first ends in 1.
  static std::atomic<unsigned> opened{0};
  name_ = QStringLiteral("kelvo-box-office-%1").arg(++opened);
  db_ = QSqlDatabase::addDatabase(driver, name_);
  // A constructor that throws gets no destructor call, so Close() must unregister the name here.
  if (!db_.isValid()) {
    Close();
    throw DatabaseError("the " + driver.toStdString() + " driver of Qt SQL is not available");
  }
}

void QtSqlConnection::Open() {
  if (!db_.open()) throw ErrorFrom(db_.lastError());
  open_ = true;
}

void QtSqlConnection::Compile(const std::string& sql) {
  CheckOpen();
  if (before_statement_) before_statement_(sql);
  QSqlQuery query(db_);
  if (!query.prepare(QString::fromUtf8(sql.data(), static_cast<qsizetype>(sql.size())))) {
    throw ErrorFrom(query.lastError());
  }
}

QtSqlConnection::RunResult QtSqlConnection::Run(const std::string& sql, const QVariantList& values,
                                                const std::function<void(const QSqlQuery&)>& on_row,
                                                InsertId insert_id) {
  CheckOpen();
  if (before_statement_) before_statement_(sql);
  // New text gets a null entry, filled only once prepare succeeds; on failure the entry is erased.
  auto& query = prepared_[sql];
  if (!query) {
    auto fresh = std::make_unique<QSqlQuery>(db_);
    fresh->setForwardOnly(true);
    if (!fresh->prepare(QString::fromUtf8(sql.data(), static_cast<qsizetype>(sql.size())))) {
      const DatabaseError error = ErrorFrom(fresh->lastError());
      prepared_.erase(sql);
      throw error;
    }
    query = std::move(fresh);
  }
  QSqlQuery& q = *query;
  for (int i = 0; i < values.size(); ++i) q.bindValue(i, values[i]);
  // A statement left active would keep a lock: finish it on every way out.
  struct Finisher {
    QSqlQuery& q;
    ~Finisher() { q.finish(); }
  } finisher{q};
  if (!q.exec()) throw ErrorFrom(q.lastError());
  if (on_row) {
    while (q.next()) on_row(q);
    // next() returns false both after the last row and on an error, so only lastError() tells a
    // complete result from a broken one.
    if (q.lastError().type() != QSqlError::NoError) throw ErrorFrom(q.lastError());
  }
  // These values are read before the finisher's destructor resets the query.
  return {insert_id == InsertId::kWanted ? q.lastInsertId() : QVariant(), q.numRowsAffected()};
}

void QtSqlConnection::Execute(const std::string& sql) {
  CheckOpen();
  if (before_statement_) before_statement_(sql);
  QSqlQuery query(db_);
  if (!query.exec(QString::fromUtf8(sql.data(), static_cast<qsizetype>(sql.size())))) {
    throw ErrorFrom(query.lastError());
  }
}

void QtSqlConnection::Commit() {
  CheckOpen();
  if (before_statement_) before_statement_("COMMIT");
  if (!db_.commit()) throw ErrorFrom(db_.lastError());
}

void QtSqlConnection::Close() {
  // Queries and db_ must let go of the connection before removeDatabase, which otherwise finds it
  // still in use. The emptied name marks it as closed.
  prepared_.clear();
  open_ = false;
  if (name_.isEmpty()) return;
  db_.close();
  db_ = QSqlDatabase();
  QSqlDatabase::removeDatabase(name_);
  name_.clear();
}

}  // namespace kelvo
