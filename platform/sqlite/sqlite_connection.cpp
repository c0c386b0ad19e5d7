#include "platform/sqlite/sqlite_connection.h"

#include <QUrl>
#include <algorithm>

#include "boxoffice/column_kind.h"
#include "platform/sqlite/sqlite_values.h"

namespace kelvo {
namespace {

class SqliteTable final : public DynasetTable {
 public:
  SqliteTable(std::shared_ptr<QtSqlConnection> sql, std::string table, std::string key,
              const std::vector<std::string>& kept)
      : sql_(std::move(sql)), table_(std::move(table)), key_(std::move(key)), kept_(kept) {
    std::string select = "SELECT " + QuotedIdentifier(key_);
    for (const std::string& column : kept_) {
      select += ", " + QuotedIdentifier(column);
      kinds_.push_back(KindOf(column));
    }
    select += " FROM " + QuotedIdentifier(table_);
    read_all_sql_ = select + " ORDER BY " + QuotedIdentifier(key_);
    fetch_sql_ = select + " WHERE " + QuotedIdentifier(key_) + " = ?";
  }

  const std::string& KeyColumn() const override { return key_; }

  void ReadAll(const std::function<void(std::int64_t, std::span<FieldValue>)>& on_row) override {
    std::vector<FieldValue> values(kept_.size());
    sql_->Run(read_all_sql_, {}, [&](const QSqlQuery& q) {
      for (std::size_t k = 0; k < kinds_.size(); ++k) {
        values[k] = FromSqlite(kinds_[k], q.value(static_cast<int>(k) + 1));
      }
      on_row(q.value(0).toLongLong(), values);
    });
  }

  // The write lock is the file's, taken at BEGIN: a plain read is enough.
  std::optional<std::vector<FieldValue>> ReadForEdit(std::int64_t key) override {
    return Fetch(key);
  }

  std::pair<std::int64_t, std::vector<FieldValue>> Insert(const ColumnValues& values) override {
    std::string sql = "INSERT INTO " + QuotedIdentifier(table_);
    QVariantList bound;
    if (values.empty()) {
      sql += " DEFAULT VALUES";
    } else {
      std::string names, marks;
      for (const auto& [column, value] : values) {
        names += (names.empty() ? "" : ", ") + QuotedIdentifier(column);
        marks += marks.empty() ? "?" : ", ?";
        bound.push_back(ToSqlite(value));
      }
      sql += " (" + names + ") VALUES (" + marks + ")";
    }
    const std::int64_t key =
        sql_->Run(sql, bound, {}, QtSqlConnection::InsertId::kWanted).last_insert_id.toLongLong();
    // Read back: the columns left to the defaults get the values the file gave them.
    auto stored = Fetch(key);
    if (!stored) throw DatabaseError("the row added to " + table_ + " cannot be read back");
    return {key, std::move(*stored)};
  }

  bool Update(std::int64_t key, const ColumnValues& values) override {
    std::string sql = "UPDATE " + QuotedIdentifier(table_) + " SET ";
    QVariantList bound;
    for (std::size_t i = 0; i < values.size(); ++i) {
      sql += (i ? ", " : "") + QuotedIdentifier(values[i].first) + " = ?";
      bound.push_back(ToSqlite(values[i].second));
    }
    sql += " WHERE " + QuotedIdentifier(key_) + " = ?";
    bound.push_back(QVariant(static_cast<qlonglong>(key)));
    return sql_->Run(sql, bound).rows_affected == 1;
  }

  FieldValue AsStored(std::string_view column, const FieldValue& value) const override {
    return FromSqlite(KindOf(column), ToSqlite(value));
  }

 private:
  std::optional<std::vector<FieldValue>> Fetch(std::int64_t key) {
    std::optional<std::vector<FieldValue>> row;
    sql_->Run(fetch_sql_, {QVariant(static_cast<qlonglong>(key))}, [&](const QSqlQuery& q) {
      row.emplace();
      for (std::size_t k = 0; k < kinds_.size(); ++k) {
        row->push_back(FromSqlite(kinds_[k], q.value(static_cast<int>(k) + 1)));
      }
    });
    return row;
  }

  std::shared_ptr<QtSqlConnection> sql_;
  std::string table_;
  std::string key_;
  std::vector<std::string> kept_;
  std::vector<ColumnKind> kinds_;
  std::string read_all_sql_;
  std::string fetch_sql_;
};

}  // namespace

SqliteConnection::SqliteConnection(const QString& file, std::chrono::milliseconds busy_timeout,
                                   BeforeStatement before_statement)
    : sql_(std::make_shared<QtSqlConnection>(QStringLiteral("QSQLITE"),
                                             std::move(before_statement))) {
  // mode=rw: SQLite must never create a file the box-office program does not have.
  QUrl url = QUrl::fromLocalFile(file);
  url.setQuery(QStringLiteral("mode=rw"));
  sql_->Handle().setDatabaseName(url.toString(QUrl::FullyEncoded));
  sql_->Handle().setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1")
                                       .arg(static_cast<qlonglong>(busy_timeout.count())));
  sql_->Open();
  // SQLite opens lazily: a file that is no database is found out here.
  sql_->Run("SELECT count(*) FROM sqlite_master", {});
}

std::unique_ptr<DynasetTable> SqliteConnection::OpenTable(std::string_view statement,
                                                          const StatementShape& shape,
                                                          const std::vector<std::string>& kept) {
  // The engine compiles the statement exactly as written: a missing table or column
  // fails the open here, with the engine's own text.
  sql_->Compile(std::string(statement));

  // The key is the table's INTEGER PRIMARY KEY, the order of the record set.
  std::string key_name;
  int key_parts = 0;
  sql_->Run(
      "SELECT name, type, pk FROM pragma_table_info(?)", {QString::fromStdString(shape.table)},
      [&](const QSqlQuery& q) {
        if (q.value(2).toInt() == 0) return;
        ++key_parts;
        if (q.value(1).toString().compare(QStringLiteral("INTEGER"), Qt::CaseInsensitive) == 0) {
          key_name = q.value(0).toString().toStdString();
        }
      });
  if (key_parts != 1 ||
      std::find(shape.columns.begin(), shape.columns.end(), key_name) == shape.columns.end()) {
    throw DatabaseError("table " + shape.table +
                        " has no INTEGER PRIMARY KEY among its columns read");
  }
  return std::make_unique<SqliteTable>(sql_, shape.table, key_name, kept);
}

void SqliteConnection::Begin() {
  // IMMEDIATE: the write lock is taken now, waiting at most the busy time-out,
  // rather than at the first write, half-way through.
  sql_->Run("BEGIN IMMEDIATE", {});
}

void SqliteConnection::Commit() { sql_->Run("COMMIT", {}); }

void SqliteConnection::Rollback() { sql_->Run("ROLLBACK", {}); }

}  // namespace kelvo
