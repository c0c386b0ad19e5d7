/*
 * Builds the parameterised statements that write a row and takes apart the simple SELECT a record
 * set is opened on. Names go into the SQL text through the engine's own naming function, while
 * values appear only as marks. ShapeOf accepts plain identifiers alone.
 */
#include "boxoffice/statement_shape.h"

#include <algorithm>
#include <cctype>

#include "boxoffice/database.h"

namespace kelvo {

bool IsIdentifier(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Nothing inside the name is escaped, so it must already satisfy IsIdentifier, which admits no
// quote.
std::string QuotedIdentifier(std::string_view identifier) {
  std::string quoted;
  quoted.reserve(identifier.size() + 2);
  quoted.push_back('"');
  quoted.append(identifier);
  quoted.push_back('"');
  return quoted;
}

// With QuotedIdentifier as `name`, table t and columns a and b give INSERT INTO "t" ("a", "b")
// VALUES (?, ?).
std::string InsertStatement(std::string_view table, const ColumnValues& values,
                            NameInStatement name) {
  std::string sql = "INSERT INTO " + name(table);
  if (values.empty()) return sql + " DEFAULT VALUES";
  std::string names, marks;
  for (const auto& [column, value] : values) {
    names += (names.empty() ? "" : ", ") + name(column);
    marks += marks.empty() ? "?" : ", ?";
  }
  return sql + " (" + names + ") VALUES (" + marks + ")";
}

// `values` must not be empty, or the SET list would be. The key is bound after all the values.
std::string UpdateStatement(std::string_view table, const ColumnValues& values,
                            std::string_view key, NameInStatement name) {
  std::string sql = "UPDATE " + name(table) + " SET ";
  for (std::size_t i = 0; i < values.size(); ++i) {
    sql += (i ? ", " : "") + name(values[i].first) + " = ?";
  }
  return sql + " WHERE " + name(key) + " = ?";
}

StatementShape ShapeOf(std::string_view statement) {
  const auto fail = [&]() -> DatabaseError {
    return DatabaseError("record set statement not understood: " + std::string(statement));
  };
  const auto trim = [](std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
  };
  // Only the keywords are sought in this copy. It has the same length as the statement, so
  // positions found here cut the original, whose names keep their case.
  std::string upper(statement);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  const std::size_t select = upper.find("SELECT ");
  const std::size_t from = upper.rfind(" FROM ");
  // SELECT must be the very first word, and a blank must stand on both sides of FROM; a line break
  // there is refused.
  if (select != 0 || from == std::string::npos) throw fail();
  StatementShape shape;
  shape.table = trim(statement.substr(from + 6));
  std::string_view list = statement.substr(7, from - 7);
  while (true) {
    const std::size_t comma = list.find(',');
    shape.columns.emplace_back(trim(list.substr(0, comma)));
    // This also refuses "*", an expression, an alias and the empty name in "a,,b".
    if (!IsIdentifier(shape.columns.back())) throw fail();
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  if (!IsIdentifier(shape.table)) throw fail();
  return shape;
}

}  // namespace kelvo
