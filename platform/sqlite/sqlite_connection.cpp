#include "platform/sqlite/sqlite_connection.h"

#include <sqlite3.h>
#include <QSqlDriver>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>

#include "base/cp1252.h"
#include "boxoffice/column_kind.h"
#include "boxoffice/statement_shape.h"
#include "platform/qt_text.h"
#include "platform/sqlite/sqlite_values.h"

namespace kelvo {
namespace {

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Whether a text of the file equals `text` exactly when the record set reads it as
// `text`. Text is read through SQLite's UTF-16, which turns malformed UTF-8 into
// other characters, never into ASCII ones: a text reads as an ASCII text only when
// its bytes are that text. A character outside Windows-1252 reads as '?', and NUL
// cannot pass through the list of values.
bool ComparesExactly(std::string_view text) {
  return IsAscii(text) && text.find('?') == std::string_view::npos &&
         text.find('\0') == std::string_view::npos;
}

// The texts as a JSON array, for json_each: one bound value however many they are.
// Only texts that ComparesExactly are given.
std::string JsonArray(const std::vector<std::string>& texts) {
  std::string json = "[";
  for (const std::string& text : texts) {
    json += json.size() == 1 ? "\"" : ",\"";
    for (const char c : text) {
      if (c == '"' || c == '\\') {
        json += '\\';
        json += c;
      } else if (static_cast<unsigned char>(c) < 0x20) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
        json += escaped;
      } else {
        json += c;
      }
    }
    json += '"';
  }
  return json + "]";
}

// The part of a scope that SQLite compares exactly as the record set does: numbers
// by value (the file's INTEGER and REAL alike; text, blobs and NULL never equal a
// number), an ASCII prefix of the text (a blob read as text, as the record set
// reads it), and a list of texts when every one of them compares exactly (a number
// never reads as a text; a blob, read byte for byte, is left to the record set).
// The equalities applied land in `applied`.
std::string ScopeCondition(const SearchScope& scope, QVariantList& values,
                           std::map<std::string, FieldValue>& applied) {
  std::string where;
  const auto add = [&where](const std::string& condition) {
    where += (where.empty() ? " WHERE " : " AND ") + condition;
  };
  for (const Equality& equality : scope.equal) {
    const FieldValue::Kind kind = equality.value.kind;
    if (kind == FieldValue::Kind::kText || kind == FieldValue::Kind::kNull) continue;
    add(QuotedIdentifier(equality.column) + " = ?");
    values.push_back(ToSqlite(equality.value));
    applied.emplace(equality.column, equality.value);
  }
  if (!scope.prefix_column.empty() && IsAscii(scope.prefix)) {
    add("CAST(substr(" + QuotedIdentifier(scope.prefix_column) + ", 1, ?) AS TEXT) = ?");
    values.push_back(static_cast<qlonglong>(scope.prefix.size()));
    values.push_back(QString::fromStdString(scope.prefix));
  }
  if (!scope.one_of_column.empty() &&
      std::all_of(scope.one_of.begin(), scope.one_of.end(), ComparesExactly)) {
    // `+column`: the column's affinity must not turn a value into a number.
    const std::string column = QuotedIdentifier(scope.one_of_column);
    add("(typeof(" + column + ") = 'blob' OR +" + column + " IN (SELECT value FROM json_each(?)))");
    values.push_back(QString::fromStdString(JsonArray(scope.one_of)));
  }
  return where;
}

// The file's own connection under Qt SQL's, for the one read of a whole table: a
// million rows go through SQLite's library directly rather than a QVariant apiece.
sqlite3* NativeHandle(QSqlDatabase& db) {
  const QVariant handle = db.driver()->handle();
  if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0) return nullptr;
  return *static_cast<sqlite3* const*>(handle.data());
}

// A column of the current row as FromSqlite reads the QVariant that Qt SQL makes of
// it: the same storage classes, text through the same UTF-16.
FieldValue ColumnValue(ColumnKind kind, sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_NULL:
      return FieldValue::Null();
    case SQLITE_INTEGER:
      return FromSqlite(kind,
                        QVariant(static_cast<qlonglong>(sqlite3_column_int64(statement, column))));
    case SQLITE_FLOAT:
      return FromSqlite(kind, QVariant(sqlite3_column_double(statement, column)));
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
      const int size = sqlite3_column_bytes(statement, column);
      return FieldValue::Text(bytes ? std::string(bytes, static_cast<std::size_t>(size)) : "");
    }
    default: {
      const auto* text = static_cast<const QChar*>(sqlite3_column_text16(statement, column));
      const int bytes = sqlite3_column_bytes16(statement, column);
      return FieldValue::Text(ToCp1252(QString::fromRawData(text, bytes / 2)));
    }
  }
}

class SqliteTable final : public DynasetTable {
 public:
  SqliteTable(std::shared_ptr<QtSqlConnection> sql, std::string table, std::string key,
              const std::vector<std::string>& kept, const SearchScope& scope)
      : sql_(std::move(sql)), table_(std::move(table)), key_(std::move(key)), kept_(kept) {
    std::string select = "SELECT " + QuotedIdentifier(key_);
    for (const std::string& column : kept_) {
      select += ", " + QuotedIdentifier(column);
      kinds_.push_back(KindOf(column));
    }
    select += " FROM " + QuotedIdentifier(table_);
    fetch_sql_ = select + " WHERE " + QuotedIdentifier(key_) + " = ?";

    // The one read of the table leaves out the rows outside the scope where SQLite
    // can tell; a column whose equality it applied is not read again, every row
    // read holds the scope's value there.
    std::map<std::string, FieldValue> applied;
    const std::string where = ScopeCondition(scope, read_all_values_, applied);
    std::string read_all = "SELECT " + QuotedIdentifier(key_);
    read_all_fixed_.resize(kept_.size());
    for (std::size_t k = 0; k < kept_.size(); ++k) {
      const auto fixed = applied.find(kept_[k]);
      if (fixed != applied.end()) {
        read_all_fixed_[k] = fixed->second;
        read_all_place_.push_back(-1);
      } else {
        read_all += ", " + QuotedIdentifier(kept_[k]);
        read_all_place_.push_back(static_cast<int>(++read_all_columns_));
      }
    }
    read_all_sql_ = read_all + " FROM " + QuotedIdentifier(table_) + where + " ORDER BY " +
                    QuotedIdentifier(key_);
  }

  const std::string& KeyColumn() const override { return key_; }

  void ReadAll(const std::function<void(std::int64_t, std::span<FieldValue>)>& on_row) override {
    std::vector<FieldValue> values = read_all_fixed_;
    if (sqlite3* db = NativeHandle(sql_->Handle())) {
      ReadAllNative(db, values, on_row);
      return;
    }
    sql_->Run(read_all_sql_, read_all_values_, [&](const QSqlQuery& q) {
      for (std::size_t k = 0; k < kinds_.size(); ++k) {
        if (read_all_place_[k] < 0) continue;
        values[k] = FromSqlite(kinds_[k], q.value(read_all_place_[k]));
      }
      on_row(q.value(0).toLongLong(), values);
    });
  }

  // The write lock is the file's, taken at BEGIN: a plain read is enough.
  std::optional<std::vector<FieldValue>> ReadForEdit(std::int64_t key) override {
    return Fetch(key);
  }

  std::pair<std::int64_t, std::vector<FieldValue>> Insert(const ColumnValues& values) override {
    const std::string sql = InsertStatement(table_, values, QuotedIdentifier);
    QVariantList bound;
    for (const auto& [column, value] : values) bound.push_back(ToSqlite(value));
    const std::int64_t key =
        sql_->Run(sql, bound, {}, QtSqlConnection::InsertId::kWanted).last_insert_id.toLongLong();
    // Read back: the columns left to the defaults get the values the file gave them.
    auto stored = Fetch(key);
    if (!stored) throw DatabaseError("the row added to " + table_ + " cannot be read back");
    return {key, std::move(*stored)};
  }

  bool Update(std::int64_t key, const ColumnValues& values) override {
    const std::string sql = UpdateStatement(table_, values, key_, QuotedIdentifier);
    QVariantList bound;
    for (const auto& [column, value] : values) bound.push_back(ToSqlite(value));
    bound.push_back(QVariant(static_cast<qlonglong>(key)));
    return sql_->Run(sql, bound).rows_affected == 1;
  }

  FieldValue AsStored(std::string_view column, const FieldValue& value) const override {
    return FromSqlite(KindOf(column), ToSqlite(value));
  }

 private:
  void ReadAllNative(sqlite3* db, std::vector<FieldValue>& values,
                     const std::function<void(std::int64_t, std::span<FieldValue>)>& on_row) {
    sql_->Announce(read_all_sql_);
    const auto fail = [db] { return DatabaseError(Utf8ToCp1252(sqlite3_errmsg(db))); };
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, read_all_sql_.c_str(), -1, &raw, nullptr) != SQLITE_OK) throw fail();
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
    for (int i = 0; i < read_all_values_.size(); ++i) {
      const QVariant& value = read_all_values_[i];
      int rc = SQLITE_OK;
      if (value.typeId() == QMetaType::QString) {
        const QByteArray utf8 = value.toString().toUtf8();
        rc = sqlite3_bind_text(raw, i + 1, utf8.constData(), static_cast<int>(utf8.size()),
                               SQLITE_TRANSIENT);
      } else if (value.typeId() == QMetaType::Double) {
        rc = sqlite3_bind_double(raw, i + 1, value.toDouble());
      } else {
        rc = sqlite3_bind_int64(raw, i + 1, value.toLongLong());
      }
      if (rc != SQLITE_OK) throw fail();
    }
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
      for (std::size_t k = 0; k < kinds_.size(); ++k) {
        if (read_all_place_[k] >= 0) values[k] = ColumnValue(kinds_[k], raw, read_all_place_[k]);
      }
      on_row(sqlite3_column_int64(raw, 0), values);
    }
    if (rc != SQLITE_DONE) throw fail();
  }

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
  QVariantList read_all_values_;
  std::vector<int> read_all_place_;         // per kept column: its place in a row read, or -1
  std::vector<FieldValue> read_all_fixed_;  // per kept column: the scope's value, for -1
  int read_all_columns_ = 0;
  std::string fetch_sql_;
};

// SQLite's busy handler: another try after a short sleep, until the time-out or an
// interruption. Short sleeps at first, so that a lock released is taken at once.
int WaitWhileBusy(void* context, int tries) {
  auto& wait = *static_cast<SqliteConnection::BusyWait*>(context);
  const auto now = std::chrono::steady_clock::now();
  if (tries == 0) wait.started = now;
  if (wait.interruption != nullptr && wait.interruption->Requested()) return 0;
  const auto left = wait.started + wait.timeout - now;
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  const std::chrono::milliseconds step(tries < 4 ? 1 << tries : 20);
  std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(step, left));
  return 1;
}

}  // namespace

SqliteConnection::SqliteConnection(const QString& file, std::chrono::milliseconds busy_timeout,
                                   BeforeStatement before_statement, Interruption* interruption)
    : sql_(std::make_shared<QtSqlConnection>(QStringLiteral("QSQLITE"),
                                             std::move(before_statement))),
      file_(file.toStdString()),
      busy_timeout_(busy_timeout),
      interruption_(interruption),
      busy_wait_{busy_timeout, interruption, {}} {
  // mode=rw: SQLite must never create a file the box-office program does not have.
  QUrl url = QUrl::fromLocalFile(file);
  url.setQuery(QStringLiteral("mode=rw"));
  sql_->Handle().setDatabaseName(url.toString(QUrl::FullyEncoded));
  sql_->Handle().setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1")
                                       .arg(static_cast<qlonglong>(busy_timeout.count())));
  sql_->Open();
  // The waits for another program's lock end at the time-out or at an interruption.
  if (sqlite3* db = NativeHandle(sql_->Handle()))
    sqlite3_busy_handler(db, WaitWhileBusy, &busy_wait_);
  // SQLite opens lazily: a file that is no database is found out here.
  sql_->Run("SELECT count(*) FROM sqlite_master", {});
}

bool SqliteConnection::LockWriters(const std::string& venue) {
  sql_->CheckOpen();
  if (!writers_lock_.Acquire(SqliteWritersLock::LockFilePath(file_, venue), busy_timeout_,
                             interruption_)) {
    return false;
  }
  // A copy whose lock file was removed or replaced may still be in the middle of a
  // reservation, and it finds out only at its next one (see Begin). One write
  // transaction, empty, waits for the file's write lock, so that such a reservation is
  // in the file before this copy reads `reserve`.
  Begin();
  Commit();
  return true;
}

void SqliteConnection::Close() {
  sql_->Close();
  writers_lock_.Release();
}

std::unique_ptr<DynasetTable> SqliteConnection::OpenTable(std::string_view statement,
                                                          const StatementShape& shape,
                                                          const std::vector<std::string>& kept,
                                                          const SearchScope& scope) {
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
  return std::make_unique<SqliteTable>(sql_, shape.table, key_name, kept, scope);
}

void SqliteConnection::Begin() {
  // IMMEDIATE: the write lock is taken now, waiting at most the busy time-out,
  // rather than at the first write, half-way through.
  sql_->Run("BEGIN IMMEDIATE", {});
  if (!writers_lock_.Held()) return;
  // Under the file's write lock, whose holders follow one another: a copy that took
  // the turn through a new lock file did so before this point, or waits for this
  // transaction's end before it reads `reserve`.
  try {
    writers_lock_.CheckStillNamed();
  } catch (const DatabaseError&) {
    try {
      Rollback();
    } catch (const DatabaseError&) {
      // Closing the file undoes the transaction all the same.
    }
    throw;
  }
}

void SqliteConnection::Commit() { sql_->Run("COMMIT", {}); }

void SqliteConnection::Rollback() { sql_->Run("ROLLBACK", {}); }

}  // namespace kelvo
