// The box-office database on SQLite, through Qt SQL. The box-office program owns
// the file and may use it while we write: the file is never created, its journal
// mode and schema are never changed, a busy time-out lets short locks pass, and
// every write is one short transaction.
//
// Conventions of the file: `show.showid` and `reserve.id` are INTEGER PRIMARY KEY
// (record-set order); price1..price14 INTEGER ten-thousandths (currency); `date`
// REAL automation dates; `dirty` a 16-bit INTEGER; numberprice1..14 32-bit
// INTEGER; text UTF-8, converted from and to Windows-1252 here. SQLite has no
// password: `bddmdp` is ignored.
//
// A record set has the engine compile its statement exactly as written (a missing
// column fails the open), then reads its table once, in key order, keeping the key
// and the columns asked for, and answers FindFirst/FindNext from an index built on
// first use of each set of search columns (boxoffice/dynaset.h), so that a run
// checking thousands of reservations does not scan the table for each one.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "boxoffice/database.h"
#include "boxoffice/dynaset.h"

namespace kelvo {

struct SqliteBoxOfficeOptions {
  // How long a statement waits for a lock held by another program.
  std::chrono::milliseconds busy_timeout{5000};
  // For tests: sees each SQL statement right before it runs, and may fail it.
  BeforeStatement before_statement;
};

class SqliteBoxOfficeOpener final : public DatabaseOpener {
 public:
  explicit SqliteBoxOfficeOpener(SqliteBoxOfficeOptions options = {})
      : options_(std::move(options)) {}

  // Fails for a path that names no existing file, or a file that is no database.
  std::unique_ptr<Database> OpenDatabase(const std::string& path,
                                         const std::optional<std::string>& password,
                                         Interruption* interruption = nullptr) override;

 private:
  SqliteBoxOfficeOptions options_;
};

}  // namespace kelvo
