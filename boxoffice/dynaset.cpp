/*
 * Serves record sets from memory over a database connection. Opening one reads the rows of a table
 * that lie in a search scope; searches and field reads then use those rows, while edits and
 * inserts go to the database first and to the rows afterwards. A session, shared by the database
 * object and its record sets, owns the connection and the transaction state. It tells each
 * registered record set when a transaction begins, commits or rolls back, so that the rows in
 * memory follow the database. Writing takes AddNew or Edit, then SetField, then Update.
 */
#include "boxoffice/dynaset.h"

#include <algorithm>
#include <unordered_set>

#include "boxoffice/dynaset_rows.h"

namespace kelvo {
namespace {

// Stands for "no current row" and is also what FindFirst passes as the row to search after.
// FindNext without a current row is therefore the same search as FindFirst.
constexpr std::size_t kNoRow = static_cast<std::size_t>(-1);

// Session holds pointers to record sets, and its methods that call them are defined after the full
// class.
class DynasetRecordset;

// One open connection with its record sets and its transaction.
class Session {
 public:
  explicit Session(std::unique_ptr<DynasetConnection> connection)
      : connection_(std::move(connection)) {}
  ~Session() { Close(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  DynasetConnection& Connection() { return *connection_; }

  // The connection object lives as long as the session, even once closed, so a record set that
  // outlives the database gets this error and not a dangling pointer.
  void CheckOpen() const {
    if (!connection_->IsOpen()) throw DatabaseError("the database is closed");
  }

  void Register(DynasetRecordset* recordset);
  // Does nothing for a record set that is not listed, which happens when Load throws before the
  // registration.
  void Unregister(DynasetRecordset* recordset) {
    recordsets_.erase(std::remove(recordsets_.begin(), recordsets_.end(), recordset),
                      recordsets_.end());
  }

  void Begin();
  void Commit();
  void Rollback();
  // The record sets are closed first; an open transaction is undone by the engine.
  void Close();

 private:
  std::unique_ptr<DynasetConnection> connection_;
  bool in_transaction_ = false;
  // Not owned. A record set takes itself out in Close, and its shared pointer keeps the session
  // alive until then.
  std::vector<DynasetRecordset*> recordsets_;
};

// A cursor over rows held in memory. SetField only collects values in pending_; the database and
// the rows change in Update.
class DynasetRecordset final : public Recordset {
 public:
  explicit DynasetRecordset(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  ~DynasetRecordset() override { Close(); }

  // Reads the whole table once, after the engine compiled the statement as written.
  void Load(std::string_view statement, const std::vector<std::string>& kept_columns,
            const SearchScope& scope);

  void FindFirst(const Criteria& criteria) override { Find(criteria, kNoRow); }
  void FindNext(const Criteria& criteria) override { Find(criteria, current_); }
  bool NoMatch() const override { return no_match_; }
  FieldValue GetField(std::string_view column) const override;
  void SetField(std::string_view column, FieldValue value) override;
  void AddNew() override;
  void Edit() override;
  void Update() override;
  void Close() override {
    // Makes a second Close harmless, as when the destructor runs after an explicit Close or after
    // the session has detached the record set.
    if (!open_) return;
    session_->Unregister(this);
    Detach();
  }

  // Called by the session.
  void Detach() {
    open_ = false;
    rows_.Clear();
    table_.reset();
  }
  void StartJournal() { rows_.BeginJournal(); }
  void DropJournal() { rows_.DropJournal(); }
  void UndoJournal() {
    rows_.UndoJournal();
    // Rows appended during the transaction are gone after the undo, so a current row beyond the
    // new end is given up.
    if (current_ != kNoRow && current_ >= rows_.RowCount()) current_ = kNoRow;
    // An AddNew or Edit still in progress is dropped together with its values.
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
  // Whether a row read (its kept values, then those of the scope's equal columns)
  // can meet the scope.
  bool InScope(std::span<const FieldValue> read) const;
  // Null and other values that are not text never match, and the comparison distinguishes case.
  bool HasPrefix(const FieldValue& value) const {
    return value.kind == FieldValue::Kind::kText && value.text.starts_with(scope_.prefix);
  }
  bool IsOneOf(const FieldValue& value) const {
    return value.kind == FieldValue::Kind::kText && one_of_.contains(value.text);
  }
  // Appends a row read, when it is in scope.
  void Hold(std::int64_t key, std::span<const FieldValue> read) {
    // The row read carries the scope's equal columns at its end. They serve the check only, and
    // first() cuts them off before the row is stored.
    if (InScope(read)) rows_.Append(key, read.first(KeptCount()));
  }
  bool HasCurrentRow() const { return current_ != kNoRow && current_ < rows_.RowCount(); }
  void Find(const Criteria& criteria, std::size_t after);

  std::shared_ptr<Session> session_;
  bool open_ = true;
  std::string table_name_;
  std::vector<std::string> columns_;  // of the statement
  int key_column_ = -1;               // the table's integer primary key
  // Per column: its place among the kept ones, kScopeColumn for a column of the
  // scope's equalities (never held), or -1.
  static constexpr int kScopeColumn = -2;
  std::vector<int> kept_of_column_;
  // The inverse of kept_of_column_ for the columns held.
  std::vector<int> kept_columns_;  // per kept place: the column
  SearchScope scope_;
  // Stays -1 when the scope has no prefix, and InScope then skips that test; the next field works
  // alike.
  int prefix_kept_ = -1;  // the kept place of the scope's prefix column
  int one_of_kept_ = -1;  // the kept place of the scope's one-of column
  std::unordered_set<std::string> one_of_;
  // Released in Detach, so that it is gone before the session closes the connection.
  std::unique_ptr<DynasetTable> table_;

  DynasetRows rows_;

  std::size_t current_ = kNoRow;
  bool no_match_ = false;
  Mode mode_ = Mode::kNone;
  std::vector<std::pair<int, FieldValue>> pending_;  // columns set since AddNew or Edit
};

void DynasetRecordset::Load(std::string_view statement,
                            const std::vector<std::string>& kept_columns,
                            const SearchScope& scope) {
  StatementShape shape = ShapeOf(statement);
  table_name_ = shape.table;
  // Must be set before the first ColumnAt, which looks names up here.
  columns_ = shape.columns;
  scope_ = scope;
  // Example: columns A, B, C, D with an equality on B and D, C to keep give {-1, -2, 1, 0} here,
  // {3, 2} in kept_columns_, and D, C, B as the order of reading.
  kept_of_column_.assign(columns_.size(), -1);
  for (const Equality& equality : scope_.equal)
    kept_of_column_[ColumnAt(equality.column)] = kScopeColumn;
  std::vector<std::string> read;
  const auto keep = [&](const std::string& name) {
    const int column = ColumnAt(name);
    // Skips a name given twice and also a column of the equalities, marked above, whose value is
    // known without storing it.
    if (kept_of_column_[column] != -1) return;
    kept_of_column_[column] = static_cast<int>(kept_columns_.size());
    kept_columns_.push_back(column);
    read.push_back(name);
  };
  for (const std::string& name : kept_columns) keep(name);
  // The text columns of the scope are held, to check each row read.
  const auto keep_scope_column = [&](const std::string& name, int& place) {
    if (name.empty()) return;
    keep(name);
    place = kept_of_column_[ColumnAt(name)];
    // keep() gave the column no place because it is already an equality, so there would be no held
    // value to test the prefix or the list against.
    if (place < 0) throw DatabaseError("the scope's column " + name + " is one of its equalities");
  };
  keep_scope_column(scope_.prefix_column, prefix_kept_);
  keep_scope_column(scope_.one_of_column, one_of_kept_);
  // Filled before the rows are read, since Hold tests each of them against it.
  one_of_.insert(scope_.one_of.begin(), scope_.one_of.end());
  // The scope's equal columns are read after the kept ones, to check each row.
  for (const Equality& equality : scope_.equal) read.push_back(equality.column);

  // The order of `read` is what InScope and Hold count on: kept columns first, then one column per
  // equality in the scope's order.
  table_ = session_->Connection().OpenTable(statement, shape, read, scope_);
  // Throws when the statement does not select the table's key column.
  key_column_ = ColumnAt(table_->KeyColumn());

  // As a dynaset does, the record set holds the key of every row and, here, the
  // columns it was asked for: the table is read once, in key order.
  rows_ = DynasetRows(KeptCount());
  // Each row is tested again by Hold, so a row outside the scope is not held even if the table
  // delivers it.
  table_->ReadAll([this](std::int64_t key, std::span<FieldValue> values) { Hold(key, values); });
  // The first row is current after opening; an empty record set has none.
  current_ = rows_.RowCount() == 0 ? kNoRow : 0;
}

bool DynasetRecordset::InScope(std::span<const FieldValue> read) const {
  for (std::size_t i = 0; i < scope_.equal.size(); ++i) {
    // With two kept columns, the value for the first equality is read[2].
    if (!DynasetRows::Matches(read[KeptCount() + i], scope_.equal[i].value)) return false;
  }
  const auto text_at = [&read](int place) -> const FieldValue& {
    return read[static_cast<std::size_t>(place)];
  };
  if (prefix_kept_ >= 0 && !HasPrefix(text_at(prefix_kept_))) return false;
  if (one_of_kept_ >= 0 && !IsOneOf(text_at(one_of_kept_))) return false;
  return true;
}

// Names must match exactly, case included. An unknown name throws, so callers may use the result
// as an index without a test.
int DynasetRecordset::ColumnAt(std::string_view column) const {
  const auto at = std::find(columns_.begin(), columns_.end(), column);
  if (at == columns_.end()) {
    throw DatabaseError("no column " + std::string(column) + " in the record set of " +
                        table_name_);
  }
  return static_cast<int>(at - columns_.begin());
}

void DynasetRecordset::Find(const Criteria& criteria, std::size_t after) {
  CheckUsable();
  // Runs parallel to `values`: the place of a held column and the value wanted there.
  std::vector<std::size_t> kept;
  std::vector<FieldValue> values;
  for (const Equality& equality : criteria) {
    const int column = ColumnAt(equality.column);
    if (kept_of_column_[column] == kScopeColumn) continue;  // every row held meets it
    // This includes the key column unless it was asked for, although GetField can read it without
    // that.
    if (kept_of_column_[column] < 0) {
      throw DatabaseError("column " + equality.column + " is not held by the record set of " +
                          table_name_);
    }
    kept.push_back(static_cast<std::size_t>(kept_of_column_[column]));
    values.push_back(equality.value);
  }
  // Rows outside the scope are not held: a search that could find one is refused.
  const auto asks = [&criteria](const std::string& column, const auto& accepts) {
    // The criteria must name the scope's column themselves. With the scope A = 5, a search for B =
    // 2 alone is refused, since a match might lie among rows not held; A = 5 and B = 2 is
    // accepted.
    return std::any_of(criteria.begin(), criteria.end(), [&](const Equality& equality) {
      return equality.column == column && accepts(equality.value);
    });
  };
  bool within = std::all_of(scope_.equal.begin(), scope_.equal.end(), [&](const Equality& fixed) {
    return asks(fixed.column,
                [&](const FieldValue& v) { return DynasetRows::Matches(v, fixed.value); });
  });
  within = within && (scope_.prefix_column.empty() ||
                      asks(scope_.prefix_column, [this](const auto& v) { return HasPrefix(v); }));
  within = within && (scope_.one_of_column.empty() ||
                      asks(scope_.one_of_column, [this](const auto& v) { return IsOneOf(v); }));
  if (!within)
    throw DatabaseError("a search of " + table_name_ + " outside the record set's scope");
  const std::size_t found = rows_.Find(kept, values, after);
  no_match_ = found == DynasetRows::kNoRow;
  // A search without a match leaves the current row where it was.
  if (!no_match_) current_ = found;
}

FieldValue DynasetRecordset::GetField(std::string_view column) const {
  CheckUsable();
  const int at = ColumnAt(column);
  if (mode_ != Mode::kNone) {
    // Values set since AddNew or Edit take precedence over those of the row.
    for (const auto& [set_column, value] : pending_) {
      if (set_column == at) return value;
    }
    // The new row does not exist yet, so a column not set reads as null, even if the database will
    // fill in a default on Update.
    if (mode_ == Mode::kAdding) return FieldValue::Null();
  }
  if (!HasCurrentRow()) throw DatabaseError("No current record.");
  // The key is stored with every row, so it can be read without being among the kept columns.
  if (at == key_column_) return FieldValue::Int64(rows_.Key(current_));
  const int kept = kept_of_column_[at];
  if (kept == kScopeColumn) {
    for (const Equality& fixed : scope_.equal) {
      // Rows held have passed the scope check, so the scope's own value answers for the column.
      if (fixed.column == column) return fixed.value;
    }
  }
  if (kept < 0) {
    throw DatabaseError("column " + std::string(column) + " is not held by the record set of " +
                        table_name_);
  }
  return rows_.Value(current_, static_cast<std::size_t>(kept));
}

void DynasetRecordset::SetField(std::string_view column, FieldValue value) {
  CheckUsable();
  if (mode_ == Mode::kNone) throw DatabaseError("Update or CancelUpdate without AddNew or Edit.");
  const int at = ColumnAt(column);
  // Only an edit is refused; a new row may be given its key.
  if (mode_ == Mode::kEditing && at == key_column_) {
    throw DatabaseError("the key column " + std::string(column) + " cannot be changed");
  }
  // A change could move the row out of the scope while it is still held. A new row may set the
  // column, and Hold then decides whether it is kept.
  if (mode_ == Mode::kEditing && kept_of_column_[at] == kScopeColumn) {
    throw DatabaseError("the column " + std::string(column) +
                        " of the record set's scope cannot be changed");
  }
  // A column set again replaces its earlier value, so Update passes each column once.
  for (auto& [set_column, set_value] : pending_) {
    if (set_column == at) {
      set_value = std::move(value);
      return;
    }
  }
  pending_.emplace_back(at, std::move(value));
}

void DynasetRecordset::AddNew() {
  CheckUsable();
  // The current row stays as it is; values from an unfinished AddNew or Edit are discarded.
  mode_ = Mode::kAdding;
  pending_.clear();
}

void DynasetRecordset::Edit() {
  CheckUsable();
  if (!HasCurrentRow()) throw DatabaseError("No current record.");
  // Afresh from the database: another program may have changed the row since it was
  // read.
  auto fresh = table_->ReadForEdit(rows_.Key(current_));
  if (!fresh) throw DatabaseError("the current row of " + table_name_ + " no longer exists");
  // The held copy is refreshed too, so GetField shows the values just read even if nothing is set
  // afterwards.
  for (std::size_t k = 0; k < KeptCount(); ++k) rows_.Set(current_, k, std::move((*fresh)[k]));
  mode_ = Mode::kEditing;
  pending_.clear();
}

void DynasetRecordset::Update() {
  CheckUsable();
  if (mode_ == Mode::kNone) throw DatabaseError("Update or CancelUpdate without AddNew or Edit.");
  ColumnValues values;
  // pending_ holds column numbers, while the table is addressed by name.
  for (const auto& [column, value] : pending_) values.emplace_back(columns_[column], value);
  if (mode_ == Mode::kAdding) {
    // The columns left to the defaults come back with the values the database gave
    // them; a row outside the scope could never be found, and is not held.
    auto [key, stored] = table_->Insert(values);
    // The new row is added to those held, but the current row does not move to it.
    Hold(key, stored);
  } else if (!pending_.empty()) {
    // The database is written before the held row. If this fails or throws, the row in memory is
    // unchanged and the edit stays open with its values. An edit that set nothing writes nothing.
    if (!table_->Update(rows_.Key(current_), values)) {
      throw DatabaseError("the current row of " + table_name_ + " no longer exists");
    }
    for (const auto& [column, value] : pending_) {
      const int kept = kept_of_column_[column];
      // A column that is not held may still be written; it just has no copy to bring up to date.
      // The copy takes the table's stored form of the value, not the value as it was set.
      if (kept >= 0) rows_.Set(current_, kept, table_->AsStored(columns_[column], value));
    }
  }
  mode_ = Mode::kNone;
  pending_.clear();
}

void Session::Register(DynasetRecordset* recordset) {
  recordsets_.push_back(recordset);
  // A record set opened during a transaction must be able to undo its later changes as well.
  if (in_transaction_) recordset->StartJournal();
}

void Session::Begin() {
  if (in_transaction_) throw DatabaseError("a transaction is already begun");
  // Comes first, so that if it throws, no transaction is marked as begun and no journal is
  // started.
  connection_->Begin();
  in_transaction_ = true;
  for (DynasetRecordset* recordset : recordsets_) recordset->StartJournal();
}

void Session::Commit() {
  if (!in_transaction_) throw DatabaseError("no transaction is begun");
  // If this throws, the flag and the journals remain, and Rollback can still undo the rows held.
  connection_->Commit();
  in_transaction_ = false;
  for (DynasetRecordset* recordset : recordsets_) recordset->DropJournal();
}

void Session::Rollback() {
  if (!in_transaction_) throw DatabaseError("no transaction is begun");
  in_transaction_ = false;
  // The rows are restored before the engine is asked, so they are back to their earlier state even
  // when the call below throws.
  for (DynasetRecordset* recordset : recordsets_) recordset->UndoJournal();
  connection_->Rollback();
}

void Session::Close() {
  // Detaching releases the tables while the connection is still open. Record sets that callers
  // still own stay valid objects but refuse further use.
  for (DynasetRecordset* recordset : recordsets_) recordset->Detach();
  recordsets_.clear();
  in_transaction_ = false;  // closing the connection undoes it
  // Reached more than once when an explicit Close is followed by the destructors, so the
  // connection must accept being closed again.
  connection_->Close();
}

class DynasetDatabase final : public Database {
 public:
  explicit DynasetDatabase(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  // Closes the session even while record sets still share it; they do not keep the database open.
  ~DynasetDatabase() override { Close(); }

  std::unique_ptr<Recordset> OpenRecordset(std::string_view statement,
                                           const std::vector<std::string>& kept_columns,
                                           const SearchScope& scope) override {
    session_->CheckOpen();
    auto recordset = std::make_unique<DynasetRecordset>(session_);
    recordset->Load(statement, kept_columns, scope);
    // Registered only when loaded: the initial rows do not enter a journal, and a record set whose
    // Load throws is destroyed without ever being listed.
    session_->Register(recordset.get());
    return recordset;
  }
  void BeginTrans() override { session_->Begin(); }
  bool LockWriters(const std::string& venue) override {
    session_->CheckOpen();
    return session_->Connection().LockWriters(venue);
  }
  void CommitTrans() override { session_->Commit(); }
  void Rollback() override { session_->Rollback(); }
  void Close() override { session_->Close(); }

 private:
  std::shared_ptr<Session> session_;
};

}  // namespace

std::unique_ptr<Database> OpenDynasetDatabase(std::unique_ptr<DynasetConnection> connection) {
  return std::make_unique<DynasetDatabase>(std::make_shared<Session>(std::move(connection)));
}

}  // namespace kelvo
