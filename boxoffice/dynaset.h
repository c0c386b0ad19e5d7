// The record sets and transactions of the box-office database over any engine: the
// record set reads its table once, in key order, keeps the key of every row and the
// columns it was asked for, answers FindFirst/FindNext in memory (DynasetRows), and
// writes through its engine. An engine gives the few statements this needs, on one
// connection: DynasetConnection and DynasetTable.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "boxoffice/database.h"
#include "boxoffice/statement_shape.h"

namespace kelvo {

// For tests: called with each SQL statement's text right before an engine runs it;
// may throw a DatabaseError to make that statement fail.
using BeforeStatement = std::function<void(std::string_view sql)>;

// One table as a record set reads and writes it: its integer key and the columns
// the record set keeps (`kept`, in that order). Every failure throws a DatabaseError
// with the engine's text.
class DynasetTable {
 public:
  virtual ~DynasetTable() = default;

  // The table's integer primary key, one of the statement's columns.
  virtual const std::string& KeyColumn() const = 0;

  // Every row in key order: its key and its kept values (which may be moved from).
  virtual void ReadAll(
      const std::function<void(std::int64_t key, std::span<FieldValue> kept)>& on_row) = 0;

  // The kept values of one row read afresh for an edit, under the engine's write
  // lock on that row; nullopt when the row is gone.
  virtual std::optional<std::vector<FieldValue>> ReadForEdit(std::int64_t key) = 0;

  // Stores a new row with `values` set (none: every column left to its default) and
  // returns its key and its kept values as stored.
  virtual std::pair<std::int64_t, std::vector<FieldValue>> Insert(const ColumnValues& values) = 0;

  // Sets `values` on the row with that key; false when the row is gone.
  virtual bool Update(std::int64_t key, const ColumnValues& values) = 0;

  // `value` as the engine gives it back once stored in `column`.
  virtual FieldValue AsStored(std::string_view column, const FieldValue& value) const = 0;
};

// One open connection of an engine.
class DynasetConnection {
 public:
  virtual ~DynasetConnection() = default;

  virtual bool IsOpen() const = 0;

  // Has the engine compile `statement` exactly as written (a missing table or column
  // fails here, with the engine's text), finds the table's integer key among the
  // statement's columns, and gives the table's reads and writes for `kept`. ReadAll
  // may leave out rows that cannot meet `scope`, where the engine can tell exactly
  // (the record set checks every row it is given all the same).
  virtual std::unique_ptr<DynasetTable> OpenTable(std::string_view statement,
                                                  const StatementShape& shape,
                                                  const std::vector<std::string>& kept,
                                                  const SearchScope& scope) = 0;

  // A transaction from Begin on holds the engine's write lock as early as the engine
  // allows, so that a reservation waits for it before anything is written.
  virtual void Begin() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;

  // The writers' lock of `venue` (Database::LockWriters), held until Close().
  virtual bool LockWriters(const std::string& venue) = 0;

  // Closes the connection; an open transaction is undone by the engine. Closing
  // twice is harmless.
  virtual void Close() = 0;
};

// The database over an open connection: record sets, transactions and close, with
// the semantics that `Database` and `Recordset` state.
std::unique_ptr<Database> OpenDynasetDatabase(std::unique_ptr<DynasetConnection> connection);

}  // namespace kelvo
