// The shape of the statements a record set is opened on, "SELECT a,b,c FROM t":
// the columns in their order and the table. The engine compiles the statement
// itself; this reading only tells the record set what it names.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "boxoffice/database.h"

namespace kelvo {

struct StatementShape {
  std::vector<std::string> columns;
  std::string table;
};

// Throws a DatabaseError for any other form, or for a name that is not a plain
// identifier (letters, digits and '_', not starting with a digit).
StatementShape ShapeOf(std::string_view statement);

bool IsIdentifier(std::string_view name);

// The identifier in double quotes, as both engines read a quoted name.
std::string QuotedIdentifier(std::string_view identifier);

// Columns set on a row being added or edited, in the order they were set.
using ColumnValues = std::vector<std::pair<std::string, FieldValue>>;

// How an engine writes a table's or a column's name in its statements.
using NameInStatement = std::string (*)(std::string_view name);

// The statements that write a row: one '?' per value of `values`, in their order
// ("DEFAULT VALUES" when there is none), and for an update the key's '?' last. The
// values themselves are always bound, never part of the text.
std::string InsertStatement(std::string_view table, const ColumnValues& values,
                            NameInStatement name);
std::string UpdateStatement(std::string_view table, const ColumnValues& values,
                            std::string_view key, NameInStatement name);

}  // namespace kelvo
