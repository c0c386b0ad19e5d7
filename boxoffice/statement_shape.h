// The shape of the statements a record set is opened on, "SELECT a,b,c FROM t":
// the columns in their order and the table. The engine compiles the statement
// itself; this reading only tells the record set what it names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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

}  // namespace kelvo
