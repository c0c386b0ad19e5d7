/*
 * Serves record sets with AddNew, Edit and Update on a SQLite file through Qt SQL. OpenDatabase
 * opens a Session, which SqliteBoxOffice and its record sets share and through which their SQL
 * goes. Load reads a table's key and kept columns into memory once; finds and field reads are
 * answered from there, while Edit and Update go back to the file for one row. Session keeps
 * unowned pointers to the open record sets, so that Begin, Commit and Rollback start, drop or undo
 * their row journals along with the SQLite transaction. Closing the session detaches them.
 */
#include "platform/sqlite_box_office.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

#include "boxoffice/dynaset_rows.h"
#include "platform/qt_text.h"

namespace kelvo {
namespace {

// No row at all: the value of current_ when there is no current row, and the `after` that
// FindFirst passes.
constexpr std::size_t kNoRow = static_cast<std::size_t>(-1);

DatabaseError ErrorFrom(const QSqlError& error) {
  // SQLite's own text is preferred; the driver's text stands in when the engine gave none.
  const QString text = error.databaseText().isEmpty() ? error.driverText() : error.databaseText();
  return DatabaseError(ToCp1252(text));
}

// ASCII letters, digits and underscore, not starting with a digit. ShapeOf refuses other names, so
// `*`, expressions, aliases and a trailing WHERE clause all fail there.
bool IsIdentifier(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Does no escaping, so the name must hold no double quote; the names passed here have gone through
// IsIdentifier or match one that has. SQLite may read a quoted name that matches no column as a
// string literal, which is why Load first compiles the statement with its names unquoted.
std::string Quoted(std::string_view identifier) {
  std::string quoted;
  quoted.reserve(identifier.size() + 2);
  quoted.push_back('"');
  quoted.append(identifier);
  quoted.push_back('"');
  return quoted;
}

// ---- Values as the file holds them.

// What a column holds by the conventions of the file, whatever SQLite stored.
enum class ColumnKind { kPlain, kCurrency, kDate, kInt16, kInt32 };

// True for the prefix followed by a slot number from 1 to 14 without leading zero: "price1" and
// "price14" pass, "price", "price0", "price01" and "price15" do not.
bool IsSlotColumn(std::string_view column, std::string_view prefix) {
  if (!column.starts_with(prefix)) return false;
  const std::string_view digits = column.substr(prefix.size());
  if (digits.empty() || digits.size() > 2 || digits[0] == '0') return false;
  int slot = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    // For "14" slot goes 1, then 1 * 10 + 4 = 14. Two digits at most were let through, so it
    // cannot overflow.
    slot = slot * 10 + (c - '0');
  }
  return slot <= 14;
}

// Names are compared with case, so "Date" is a plain column. The order of the two slot tests does
// not matter, as "numberprice3" does not start with "price".
ColumnKind KindOf(std::string_view column) {
  if (IsSlotColumn(column, "price")) return ColumnKind::kCurrency;
  if (IsSlotColumn(column, "numberprice")) return ColumnKind::kInt32;
  if (column == "date") return ColumnKind::kDate;
  if (column == "dirty") return ColumnKind::kInt16;
  return ColumnKind::kPlain;
}

// Rounds to the nearest whole number, halves away from zero: 2.5 gives 3. The bound keeps llround
// inside 64 bits; anything larger, infinite or NaN gives 0, since a comparison with NaN is false.
std::int64_t WholeOf(double d) { return std::fabs(d) < 9.2e18 ? std::llround(d) : 0; }

FieldValue WholeValue(ColumnKind kind, std::int64_t n) {
  switch (kind) {
    case ColumnKind::kCurrency:
      return FieldValue::Currency(n);
    case ColumnKind::kDate:
      return FieldValue::Date(static_cast<double>(n));
    case ColumnKind::kInt16:
      // Keeps the low 16 bits, so a stored 65535 reads as -1.
      return FieldValue::Int16(static_cast<std::int16_t>(n));
    case ColumnKind::kInt32:
      return FieldValue::Int32(static_cast<std::int32_t>(n));
    case ColumnKind::kPlain:
      break;
  }
  return FieldValue::Int64(n);
}

// The storage class is looked at first and the kind second: NULL, text and blobs stay what they
// are even in a price or date column, and only numbers are converted by the kind.
FieldValue FromStorage(ColumnKind kind, const QVariant& stored) {
  if (stored.isNull()) return FieldValue::Null();
  switch (stored.typeId()) {
    case QMetaType::QString:
      return FieldValue::Text(ToCp1252(stored.toString()));
    case QMetaType::QByteArray: {
      const QByteArray bytes = stored.toByteArray();
      return FieldValue::Text(
          std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    }
    case QMetaType::Double: {
      const double d = stored.toDouble();
      // Dates keep their fraction and plain reals stay doubles; the other kinds are whole, so
      // their reals are rounded by WholeOf.
      if (kind == ColumnKind::kDate) return FieldValue::Date(d);
      if (kind == ColumnKind::kPlain) return FieldValue::Double(d);
      return WholeValue(kind, WholeOf(d));
    }
    default:
      // What is left is read as an integer. A date stored as an integer still becomes a Date,
      // through WholeValue.
      return WholeValue(kind, stored.toLongLong());
  }
}

// The way back needs no column kind, because the FieldValue's own kind picks the SQLite type.
// Update sends a value through here and then FromStorage to learn how the column will read it.
QVariant ToStorage(const FieldValue& value) {
  switch (value.kind) {
    case FieldValue::Kind::kNull:
      return QVariant();
    case FieldValue::Kind::kDouble:
    case FieldValue::Kind::kDate:
      return QVariant(value.real);
    case FieldValue::Kind::kText:
      return QVariant(FromCp1252(value.text));
    default:
      return QVariant(static_cast<qlonglong>(value.integer));
  }
}

// ---- The connection.

class SqliteRecordset;

// Taken from the query before it is finished. last_insert_id has a meaning only after an INSERT.
struct RunResult {
  QVariant last_insert_id;
  int rows_affected = 0;
};

// One open file: its Qt connection, prepared statements and open record sets.
class Session {
 public:
  explicit Session(SqliteBoxOfficeOptions options) : options_(std::move(options)) {}
  ~Session() { Close(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // To be called once, before anything else. name_ is set before any step that can fail, so Close,
  // which goes by name_, also cleans up after an Open that threw.
  void Open(const QString& file) {
    static std::atomic<unsigned> opened{0};
    // Qt keeps its connections in a registry by name; the counter gives each session of the
    // process its own, where a repeated name would replace the earlier connection.
    name_ = QStringLiteral("kelvo-box-office-%1").arg(++opened);
    db_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
    if (!db_.isValid()) throw DatabaseError("the SQLite driver of Qt SQL is not available");
    // mode=rw: SQLite must never create a file the box-office program does not have.
    QUrl url = QUrl::fromLocalFile(file);
    url.setQuery(QStringLiteral("mode=rw"));
    // Fully encoded, so that a `?`, `#` or `%` in the file's path is not taken for part of the
    // URI's syntax.
    db_.setDatabaseName(url.toString(QUrl::FullyEncoded));
    db_.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1")
                              .arg(static_cast<qlonglong>(options_.busy_timeout.count())));
    if (!db_.open()) throw ErrorFrom(db_.lastError());
    // Set before the first statement, because Run refuses to work on a session that is not open.
    open_ = true;
    // SQLite opens lazily: a file that is no database is found out here.
    Run("SELECT count(*) FROM sqlite_master", {});
  }

  // Has the engine compile `sql` without running it.
  void Compile(const std::string& sql) {
    CheckOpen();
    // The hook sees the statement before the engine does, here and in Run; if it throws, nothing
    // has been prepared or run.
    if (options_.before_statement) options_.before_statement(sql);
    QSqlQuery query(db_);
    if (!query.prepare(QString::fromUtf8(sql.data(), static_cast<qsizetype>(sql.size())))) {
      throw ErrorFrom(query.lastError());
    }
  }

  // The record sets are closed first; an open transaction is undone by SQLite.
  void Close();

  void CheckOpen() const {
    if (!open_) throw DatabaseError("the database is closed");
  }

  // Runs one statement with bound values; `on_row` sees each row of its result.
  RunResult Run(const std::string& sql, const QVariantList& values,
                const std::function<void(const QSqlQuery&)>& on_row = {}) {
    CheckOpen();
    if (options_.before_statement) options_.before_statement(sql);
    // Statements are cached by their exact text, so values are bound rather than written into the
    // SQL. `on_row` must not run the same text again: it would get the very query being stepped
    // through.
    auto& query = prepared_[sql];
    if (!query) {
      auto fresh = std::make_unique<QSqlQuery>(db_);
      // Rows are only walked forwards, which spares Qt from caching a whole table while Load reads
      // it.
      fresh->setForwardOnly(true);
      if (!fresh->prepare(QString::fromUtf8(sql.data(), static_cast<qsizetype>(sql.size())))) {
        const DatabaseError error = ErrorFrom(fresh->lastError());
        // The lookup above made an empty entry; it goes, so that the cache holds prepared
        // statements only.
        prepared_.erase(sql);
        throw error;
      }
      query = std::move(fresh);
    }
    QSqlQuery& q = *query;
    // Values go by position from 0. The same text has the same number of marks, so a full list
    // replaces what the last run bound.
    for (int i = 0; i < values.size(); ++i) q.bindValue(i, values[i]);
    // A statement left active would keep a lock on the file: finish it on every way out.
    struct Finisher {
      QSqlQuery& q;
      ~Finisher() { q.finish(); }
    } finisher{q};
    if (!q.exec()) throw ErrorFrom(q.lastError());
    if (on_row) {
      while (q.next()) on_row(q);
      // next() returns false at the end and on an error alike; without this check a read broken
      // off half-way would pass for a complete one.
      if (q.lastError().type() != QSqlError::NoError) throw ErrorFrom(q.lastError());
    }
    // The result is built before finisher's destructor runs, so both values are read while the
    // query is still active.
    return {q.lastInsertId(), q.numRowsAffected()};
  }

  void Register(SqliteRecordset* recordset);
  void Unregister(SqliteRecordset* recordset) {
    // Does nothing for a record set not in the list, as when Load throws and the set is destroyed
    // before it was registered.
    recordsets_.erase(std::remove(recordsets_.begin(), recordsets_.end(), recordset),
                      recordsets_.end());
  }

  void Begin();
  void Commit();
  void Rollback();

 private:
  SqliteBoxOfficeOptions options_;
  // Name of the Qt connection; empty means there is none left to remove.
  QString name_;
  QSqlDatabase db_;
  bool open_ = false;
  // True from a successful BEGIN until COMMIT succeeds, Rollback is called or the session closes.
  bool in_transaction_ = false;
  // Must be emptied before the connection is removed, since the queries refer to it.
  std::map<std::string, std::unique_ptr<QSqlQuery>> prepared_;
  // Not owned: a record set takes itself out when closed or destroyed, and Session::Close detaches
  // those that remain.
  std::vector<SqliteRecordset*> recordsets_;
};

// ---- The record set.

struct StatementShape {
  std::vector<std::string> columns;
  std::string table;
};

// "SELECT a,b,c FROM t": the shape of every statement a record set is opened on.
StatementShape ShapeOf(std::string_view statement) {
  const auto fail = [&]() -> DatabaseError {
    return DatabaseError("record set statement not understood: " + std::string(statement));
  };
  const auto trim = [](std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
  };
  // Only the keywords are sought in the upper-case copy. It has the same length, so its positions
  // serve for the original, whose names keep their case.
  std::string upper(statement);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  const std::size_t select = upper.find("SELECT ");
  const std::size_t from = upper.rfind(" FROM ");
  if (select != 0 || from == std::string::npos) throw fail();
  StatementShape shape;
  shape.table = trim(statement.substr(from + 6));
  std::string_view list = statement.substr(7, from - 7);
  while (true) {
    const std::size_t comma = list.find(',');
    shape.columns.emplace_back(trim(list.substr(0, comma)));
    // An empty name fails too, so a doubled or trailing comma is refused.
    if (!IsIdentifier(shape.columns.back())) throw fail();
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  if (!IsIdentifier(shape.table)) throw fail();
  return shape;
}

// Keeps the current row as an index into rows_ and the values set since AddNew or Edit in
// pending_; nothing reaches the file before Update. It shares ownership of the session, so
// session_ stays valid even after the database object is gone.
class SqliteRecordset final : public Recordset {
 public:
  explicit SqliteRecordset(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  ~SqliteRecordset() override { Close(); }

  // Reads the whole table once, with the statement exactly as written.
  void Load(std::string_view statement, const std::vector<std::string>& kept_columns);

  void FindFirst(const Criteria& criteria) override { Find(criteria, kNoRow); }
  // With no current row this starts like FindFirst.
  void FindNext(const Criteria& criteria) override { Find(criteria, current_); }
  bool NoMatch() const override { return no_match_; }
  FieldValue GetField(std::string_view column) const override;
  void SetField(std::string_view column, FieldValue value) override;
  void AddNew() override;
  void Edit() override;
  void Update() override;
  void Close() override {
    // After Detach this returns at once, so a record set closed by its session does not touch the
    // session's list again.
    if (!open_) return;
    session_->Unregister(this);
    Detach();
  }

  // Called by the session.
  void Detach() {
    // current_ and mode_ may be stale from here on; CheckUsable stops the methods that would use
    // them.
    open_ = false;
    rows_.Clear();
  }
  void StartJournal() { rows_.BeginJournal(); }
  void DropJournal() { rows_.DropJournal(); }
  void UndoJournal() {
    rows_.UndoJournal();
    // Rows added in the transaction are gone again. With 10 rows before it and the current row at
    // index 10, the added one, the index is now past the end and is dropped.
    if (current_ != kNoRow && current_ >= rows_.RowCount()) current_ = kNoRow;
    // A half-made AddNew or Edit is given up with the transaction, so a later Update throws rather
    // than write its values.
    mode_ = Mode::kNone;
    pending_.clear();
  }

 private:
  enum class Mode { kNone, kAdding, kEditing };

  void CheckUsable() const {
    if (!open_) throw DatabaseError("the record set is closed");
    session_->CheckOpen();
  }
  int ColumnAt(std::string_view column) const;
  std::size_t KeptCount() const { return kept_columns_.size(); }
  // The range is checked as well as kNoRow, so an index past the end never reaches rows_.
  bool HasCurrentRow() const { return current_ != kNoRow && current_ < rows_.RowCount(); }
  void Find(const Criteria& criteria, std::size_t after);
  // The kept values of the row with that key in the file, or nullopt when it is gone.
  std::optional<std::vector<FieldValue>> Fetch(std::int64_t key);

  std::shared_ptr<Session> session_;
  bool open_ = true;
  std::string table_;
  std::vector<std::string> columns_;  // of the statement
  int key_column_ = -1;               // the table's INTEGER PRIMARY KEY
  std::vector<int> kept_of_column_;   // per column: its place among the kept ones, or -1
  std::vector<int> kept_columns_;     // per kept place: the column
  std::string fetch_sql_;             // the kept columns of one row, by key

  DynasetRows rows_;

  // Index into rows_, not a key; the key comes from rows_.Key(current_).
  std::size_t current_ = kNoRow;
  bool no_match_ = false;
  Mode mode_ = Mode::kNone;
  // At most one entry per column. Their order is that of the marks in the SQL Update builds.
  std::vector<std::pair<int, FieldValue>> pending_;  // columns set since AddNew or Edit
};

void SqliteRecordset::Load(std::string_view statement,
                           const std::vector<std::string>& kept_columns) {
  StatementShape shape = ShapeOf(statement);
  table_ = std::move(shape.table);
  columns_ = std::move(shape.columns);
  // With columns a, b, c and kept c, a, the loop leaves kept_of_column_ as 1, -1, 0 and
  // kept_columns_ as 2, 0.
  kept_of_column_.assign(columns_.size(), -1);
  for (const std::string& name : kept_columns) {
    const int column = ColumnAt(name);
    // A column asked for twice keeps its first place.
    if (kept_of_column_[column] >= 0) continue;
    kept_of_column_[column] = static_cast<int>(kept_columns_.size());
    kept_columns_.push_back(column);
  }

  // The engine compiles the statement exactly as written: a missing table or column
  // fails the open here, with the engine's own text.
  session_->Compile(std::string(statement));

  // The key is the table's INTEGER PRIMARY KEY, the order of the record set.
  std::string key_name;
  int key_parts = 0;
  session_->Run(
      "SELECT name, type, pk FROM pragma_table_info(?)", {QString::fromStdString(table_)},
      [&](const QSqlQuery& q) {
        // pk is 0 outside the key and otherwise the column's place in it, so a key of two columns
        // makes key_parts 2 and is refused below.
        if (q.value(2).toInt() == 0) return;
        ++key_parts;
        // In SQLite a key column declared exactly INTEGER, in any case, is the rowid itself.
        // Update relies on this when it takes the last insert id for the key.
        if (q.value(1).toString().compare(QStringLiteral("INTEGER"), Qt::CaseInsensitive) == 0) {
          key_name = q.value(0).toString().toStdString();
        }
      });
  const auto key = std::find(columns_.begin(), columns_.end(), key_name);
  // A single key of another type leaves key_name empty, and no column has an empty name, so that
  // case ends here too. The key must also be in the statement, spelt with the same case.
  if (key_parts != 1 || key == columns_.end()) {
    throw DatabaseError("table " + table_ + " has no INTEGER PRIMARY KEY among its columns read");
  }
  key_column_ = static_cast<int>(key - columns_.begin());

  // As a dynaset does, the record set holds the key of every row and, here, the
  // columns it was asked for: the table is read once, in key order.
  std::string select = "SELECT " + Quoted(key_name);
  // The key is result column 0 and kept place k is column k + 1, here and in Fetch.
  for (const int column : kept_columns_) select += ", " + Quoted(columns_[column]);
  select += " FROM " + Quoted(table_);
  // Taken from the same select before ORDER BY is added, so Fetch reads its columns in the places
  // Load used.
  fetch_sql_ = select + " WHERE " + Quoted(key_name) + " = ?";
  std::vector<ColumnKind> kinds;
  for (const int column : kept_columns_) kinds.push_back(KindOf(columns_[column]));
  rows_ = DynasetRows(KeptCount());
  // One buffer for the whole read, overwritten row by row.
  std::vector<FieldValue> values(KeptCount());
  session_->Run(select + " ORDER BY " + Quoted(key_name), {}, [&](const QSqlQuery& q) {
    for (std::size_t k = 0; k < kinds.size(); ++k) {
      values[k] = FromStorage(kinds[k], q.value(static_cast<int>(k) + 1));
    }
    rows_.Append(q.value(0).toLongLong(), values);
  });
  // A record set opens on its first row, or on none when the table is empty.
  current_ = rows_.RowCount() == 0 ? kNoRow : 0;
}

// Compares with case and throws for an unknown name, so callers can index with the result
// unchecked.
int SqliteRecordset::ColumnAt(std::string_view column) const {
  const auto at = std::find(columns_.begin(), columns_.end(), column);
  if (at == columns_.end()) {
    throw DatabaseError("no column " + std::string(column) + " in the record set of " + table_);
  }
  return static_cast<int>(at - columns_.begin());
}

// Turns the criteria's column names into kept places and searches the rows in memory, so changes
// made by other programs since the load are not seen. A column of the statement that was not kept
// throws; the key counts as held only if it was asked for.
void SqliteRecordset::Find(const Criteria& criteria, std::size_t after) {
  CheckUsable();
  std::vector<std::size_t> kept;
  std::vector<FieldValue> values;
  for (const Equality& equality : criteria) {
    const int column = ColumnAt(equality.column);
    if (kept_of_column_[column] < 0) {
      throw DatabaseError("column " + equality.column + " is not held by the record set of " +
                          table_);
    }
    kept.push_back(static_cast<std::size_t>(kept_of_column_[column]));
    values.push_back(equality.value);
  }
  const std::size_t found = rows_.Find(kept, values, after);
  no_match_ = found == DynasetRows::kNoRow;
  // A failed search leaves the current row where it was; callers learn of it from NoMatch.
  if (!no_match_) current_ = found;
}

FieldValue SqliteRecordset::GetField(std::string_view column) const {
  CheckUsable();
  const int at = ColumnAt(column);
  // Between AddNew or Edit and Update the values already set come first, so the caller reads back
  // its own changes.
  if (mode_ != Mode::kNone) {
    for (const auto& [set_column, value] : pending_) {
      if (set_column == at) return value;
    }
    // A new row has no stored values yet: what was not set reads as Null, even where the file will
    // supply a default.
    if (mode_ == Mode::kAdding) return FieldValue::Null();
  }
  if (!HasCurrentRow()) throw DatabaseError("No current record.");
  // The key is in rows_ for every row, so it can be read without being among the kept columns.
  if (at == key_column_) return FieldValue::Int64(rows_.Key(current_));
  const int kept = kept_of_column_[at];
  if (kept < 0) {
    throw DatabaseError("column " + std::string(column) + " is not held by the record set of " +
                        table_);
  }
  return rows_.Value(current_, static_cast<std::size_t>(kept));
}

void SqliteRecordset::SetField(std::string_view column, FieldValue value) {
  CheckUsable();
  if (mode_ == Mode::kNone) throw DatabaseError("Update or CancelUpdate without AddNew or Edit.");
  const int at = ColumnAt(column);
  // Update finds the row by its key, so the key must stay fixed during an edit. With AddNew it may
  // be set.
  if (mode_ == Mode::kEditing && at == key_column_) {
    throw DatabaseError("the key column " + std::string(column) + " cannot be changed");
  }
  for (auto& [set_column, set_value] : pending_) {
    // Setting a column again replaces its value, so no column is named twice in the SQL.
    if (set_column == at) {
      set_value = std::move(value);
      return;
    }
  }
  pending_.emplace_back(at, std::move(value));
}

// Needs no current row, and drops what an unfinished AddNew or Edit had set.
void SqliteRecordset::AddNew() {
  CheckUsable();
  mode_ = Mode::kAdding;
  pending_.clear();
}

std::optional<std::vector<FieldValue>> SqliteRecordset::Fetch(std::int64_t key) {
  std::optional<std::vector<FieldValue>> row;
  session_->Run(fetch_sql_, {QVariant(static_cast<qlonglong>(key))}, [&](const QSqlQuery& q) {
    // Made before the values are added, so that a row with no kept columns still differs from a
    // row that is gone, which gives nullopt.
    row.emplace();
    for (std::size_t k = 0; k < KeptCount(); ++k) {
      row->push_back(
          FromStorage(KindOf(columns_[kept_columns_[k]]), q.value(static_cast<int>(k) + 1)));
    }
  });
  return row;
}

void SqliteRecordset::Edit() {
  CheckUsable();
  if (!HasCurrentRow()) throw DatabaseError("No current record.");
  // Afresh from the file: another program may have changed the row since it was read.
  auto fresh = Fetch(rows_.Key(current_));
  // Thrown before anything is changed: the row in memory and the mode stay as they were.
  if (!fresh) throw DatabaseError("the current row of " + table_ + " no longer exists");
  for (std::size_t k = 0; k < KeptCount(); ++k) rows_.Set(current_, k, std::move((*fresh)[k]));
  mode_ = Mode::kEditing;
  pending_.clear();
}

// Writes the pending values and then brings the row in memory into line. If it throws, mode_ and
// pending_ are left as they were.
void SqliteRecordset::Update() {
  CheckUsable();
  if (mode_ == Mode::kNone) throw DatabaseError("Update or CancelUpdate without AddNew or Edit.");
  QVariantList values;
  for (const auto& [column, value] : pending_) values.push_back(ToStorage(value));
  if (mode_ == Mode::kAdding) {
    std::string sql = "INSERT INTO " + Quoted(table_);
    if (pending_.empty()) {
      // SQLite accepts no empty column list, so a row with nothing set needs this form.
      sql += " DEFAULT VALUES";
    } else {
      std::string names, marks;
      for (const auto& [column, value] : pending_) {
        names += (names.empty() ? "" : ", ") + Quoted(columns_[column]);
        marks += marks.empty() ? "?" : ", ?";
      }
      // With a and b set the statement ends in ("a", "b") VALUES (?, ?). The marks follow
      // pending_, as `values` does.
      sql += " (" + names + ") VALUES (" + marks + ")";
    }
    const RunResult result = session_->Run(sql, values);
    const std::int64_t key = result.last_insert_id.toLongLong();
    // Read back: the columns left to the defaults get the values the file gave them.
    auto stored = Fetch(key);
    if (!stored) throw DatabaseError("the row added to " + table_ + " cannot be read back");
    // The row goes to the end of rows_, and the current row does not move to it.
    rows_.Append(key, *stored);
  } else if (!pending_.empty()) {
    std::string sql = "UPDATE " + Quoted(table_) + " SET ";
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      sql += (i ? ", " : "") + Quoted(columns_[pending_[i].first]) + " = ?";
    }
    sql += " WHERE " + Quoted(columns_[key_column_]) + " = ?";
    // Pushed last, for the mark in the WHERE clause that follows those of SET.
    values.push_back(QVariant(static_cast<qlonglong>(rows_.Key(current_))));
    // No row counted means that the key is gone from the file since Edit; rows_ is not touched in
    // that case.
    if (session_->Run(sql, values).rows_affected != 1) {
      throw DatabaseError("the current row of " + table_ + " no longer exists");
    }
    for (auto& [column, value] : pending_) {
      const int kept = kept_of_column_[column];
      const ColumnKind kind = KindOf(columns_[column]);
      // Sent through both conversions, so that it gets the column's kind: an Int64 of 65535 set on
      // `dirty` is held as Int16 -1. Columns not kept were written to the file but have no place
      // in memory.
      if (kept >= 0) rows_.Set(current_, kept, FromStorage(kind, ToStorage(value)));
    }
  }
  mode_ = Mode::kNone;
  pending_.clear();
}

// ---- The session's transactions and record sets.

void Session::Close() {
  // Detach does not call Unregister, which would change the list during this loop; the list is
  // emptied afterwards.
  for (SqliteRecordset* recordset : recordsets_) recordset->Detach();
  recordsets_.clear();
  in_transaction_ = false;  // closing the file undoes it
  prepared_.clear();
  open_ = false;
  // Makes a second Close harmless: the database object closes the session, and the session's
  // destructor does so again.
  if (name_.isEmpty()) return;
  db_.close();
  // Qt wants no query or handle left on a connection when it is removed, hence the order: the
  // prepared queries, then this handle, then the registry entry.
  db_ = QSqlDatabase();
  QSqlDatabase::removeDatabase(name_);
  name_.clear();
}

void Session::Register(SqliteRecordset* recordset) {
  recordsets_.push_back(recordset);
  // Registered after its load, so a set opened inside a transaction journals from the rows it has
  // just read.
  if (in_transaction_) recordset->StartJournal();
}

void Session::Begin() {
  if (in_transaction_) throw DatabaseError("a transaction is already begun");
  // IMMEDIATE: the write lock is taken now, waiting at most the busy time-out,
  // rather than at the first write, half-way through.
  Run("BEGIN IMMEDIATE", {});
  // Set only once BEGIN has succeeded; if the lock is not had in time, Run throws and no journal
  // is started.
  in_transaction_ = true;
  for (SqliteRecordset* recordset : recordsets_) recordset->StartJournal();
}

void Session::Commit() {
  if (!in_transaction_) throw DatabaseError("no transaction is begun");
  // If COMMIT fails, the flag and the journals are still there, so the caller can try again or
  // roll back.
  Run("COMMIT", {});
  in_transaction_ = false;
  for (SqliteRecordset* recordset : recordsets_) recordset->DropJournal();
}

void Session::Rollback() {
  if (!in_transaction_) throw DatabaseError("no transaction is begun");
  // The flag and the rows are put back before the statement runs, so memory is restored even if
  // ROLLBACK throws, for instance because SQLite had already undone the transaction itself.
  in_transaction_ = false;
  for (SqliteRecordset* recordset : recordsets_) recordset->UndoJournal();
  Run("ROLLBACK", {});
}

class SqliteBoxOffice final : public Database {
 public:
  explicit SqliteBoxOffice(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  // Closes the session although record sets may still share it; they are detached, and using them
  // then throws.
  ~SqliteBoxOffice() override { Close(); }

  std::unique_ptr<Recordset> OpenRecordset(std::string_view statement,
                                           const std::vector<std::string>& kept_columns) override {
    session_->CheckOpen();
    auto recordset = std::make_unique<SqliteRecordset>(session_);
    recordset->Load(statement, kept_columns);
    // Only after a load that succeeded, so the session never lists a set that failed to open.
    session_->Register(recordset.get());
    return recordset;
  }
  void BeginTrans() override { session_->Begin(); }
  void CommitTrans() override { session_->Commit(); }
  void Rollback() override { session_->Rollback(); }
  void Close() override { session_->Close(); }

 private:
  std::shared_ptr<Session> session_;
};

}  // namespace

// The file checks come first, to tell a missing path from a folder. If Open throws, the session's
// destructor removes the Qt connection.
std::unique_ptr<Database> SqliteBoxOfficeOpener::OpenDatabase(
    const std::string& path, const std::optional<std::string>& /*password: SQLite has none*/) {
  const QFileInfo file(FromCp1252(path));
  if (!file.exists()) throw DatabaseError("unable to open database file: no such file");
  if (!file.isFile()) throw DatabaseError("unable to open database file: not a file");
  auto session = std::make_shared<Session>(options_);
  // Made absolute, because the path becomes a file URL.
  session->Open(file.absoluteFilePath());
  return std::make_unique<SqliteBoxOffice>(std::move(session));
}

}  // namespace kelvo
