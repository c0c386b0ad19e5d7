// The box-office database as the transfer sees it: the operations of a DAO dynaset
// over the two tables of the box-office program. Every operation that fails throws
// a DatabaseError carrying the engine's text; none reports failure by its result.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/interruption.h"
#include "boxoffice/field_value.h"

namespace kelvo {

// The two record sets, opened on these statements exactly as written: a column
// missing from the table makes the open fail.
inline constexpr std::string_view kShowStatement =
    "SELECT showid,title,capacity,price1,price2,price3,price4,price5,price6,price7,price8,"
    "price9,price10,price11,price12,price13,price14,date,rclosed,sn,dirty,deleted,dontmap,"
    "extrabitmapname,cna,cco,cad,ccp,cvi,cem,cte,cre,cot,cst,z,zx1,zx2,zy1,zy2,pname1,pname2,"
    "pname3,pname4,pname5,pname6,pname7,pname8,pname9,pname10,pname11,pname12,pname13,"
    "pname14 FROM show";
inline constexpr std::string_view kReserveStatement =
    "SELECT id,showid,firstname,lastname,date,location,payed,numberprice1,numberprice2,"
    "numberprice3,numberprice4,numberprice5,numberprice6,numberprice7,numberprice8,"
    "numberprice9,numberprice10,numberprice11,numberprice12,numberprice13,numberprice14,"
    "numberdisable,printed,nprinted,dontmove,deleted,printedlist,paydlist,prepaydlist "
    "FROM reserve";

// A failed database operation. what() is the engine's text, Windows-1252; code() the
// engine's code for it where it gives one (PostgreSQL's SQLSTATE), else empty.
class DatabaseError : public std::runtime_error {
 public:
  explicit DatabaseError(const std::string& text, std::string code = {})
      : std::runtime_error(text), code_(std::move(code)) {}
  const std::string& code() const { return code_; }

 private:
  std::string code_;
};

// A search: every column equal to its value. Values are compared as values (bound,
// never spliced into a statement): a text holding quotes or SQL words is just text.
// Numbers compare by value whatever their kind; text compares byte for byte; a
// null value matches nothing.
struct Equality {
  std::string column;
  FieldValue value;
};
using Criteria = std::vector<Equality>;

// What every search of a record set asks at least: each column of `equal` equal to
// its value; when `prefix_column` is named, that column a text starting with
// `prefix`; when `one_of_column` is named, that column a text equal, byte for byte,
// to one of `one_of` (none: no row can meet the scope). The record set then keeps
// only the rows that can meet it: its table is still read once, but rows outside
// the scope are neither held nor indexed, and the columns of `equal` are not held
// (they read as their scope's value). A search that does not ask the whole scope is
// refused, so that no row left out is ever missed.
struct SearchScope {
  Criteria equal = {};
  std::string prefix_column = {};
  std::string prefix = {};  // Windows-1252
  std::string one_of_column = {};
  std::vector<std::string> one_of = {};  // Windows-1252
};

// A dynaset: every row of its table (of its scope), in the order of the table's
// integer primary key, updatable.
class Recordset {
 public:
  virtual ~Recordset() = default;

  // The first row, or the next one after the current row, that meets `criteria`; a
  // found row becomes the current row. NoMatch() tells whether one was found.
  virtual void FindFirst(const Criteria& criteria) = 0;
  virtual void FindNext(const Criteria& criteria) = 0;
  virtual bool NoMatch() const = 0;

  // A column of the current row, or of the row being added or edited.
  virtual FieldValue GetField(std::string_view column) const = 0;
  // Sets a column of the row being added or edited.
  virtual void SetField(std::string_view column, FieldValue value) = 0;

  // Begins a new row; the current row does not change.
  virtual void AddNew() = 0;
  // Begins editing the current row, whose values are read afresh from the file.
  virtual void Edit() = 0;
  // Stores the row begun by AddNew or Edit.
  virtual void Update() = 0;
  // A row begun and not stored is dropped. Closing twice is harmless.
  virtual void Close() = 0;
};

class Database {
 public:
  virtual ~Database() = default;

  // `kept_columns`: the columns of the statement the caller will search or read;
  // the others are checked to exist and written when set, but not held in memory.
  // `scope`: what every search will ask (none: every row is held).
  virtual std::unique_ptr<Recordset> OpenRecordset(std::string_view statement,
                                                   const std::vector<std::string>& kept_columns,
                                                   const SearchScope& scope = {}) = 0;

  // A transaction holds the file's write lock from BeginTrans on, so that what is
  // stored between BeginTrans and CommitTrans lands whole or not at all. Rollback
  // undoes it, in the file and in the open record sets.
  virtual void BeginTrans() = 0;
  virtual void CommitTrans() = 0;
  virtual void Rollback() = 0;

  // The writers' lock of `venue` (the setting `salle`) in this database: copies of the
  // program that import the same venue into the same database take turns, so that
  // what one reads of `reserve` holds until it is done; copies of other venues never
  // wait for it. Waits at most the engine's lock time-out: false when another copy
  // still holds it then. Held until Close(), and freed at once when the process ends.
  virtual bool LockWriters(const std::string& venue) = 0;

  // Closes the record sets still open, then the file. Closing twice is harmless.
  virtual void Close() = 0;
};

// Workspace.OpenDatabase: the database at `path` (the setting `bdd`), shared and
// writable. `password` is the setting `bddmdp` (absent when it is not set); an engine
// without passwords ignores it. `interruption`, when given, must outlive the database:
// its request breaks any wait of the database for a lock or for the server (the
// statement waiting fails, and with it the transaction it belongs to).
class DatabaseOpener {
 public:
  virtual ~DatabaseOpener() = default;
  virtual std::unique_ptr<Database> OpenDatabase(const std::string& path,
                                                 const std::optional<std::string>& password,
                                                 Interruption* interruption = nullptr) = 0;
  // `path` as messages show it: a password that an address carries is masked.
  virtual std::string ShownPath(const std::string& path) const { return path; }
};

}  // namespace kelvo
