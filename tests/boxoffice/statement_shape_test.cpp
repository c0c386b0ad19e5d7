// What a record set reads from its statement and from a column's name, without any
// engine.
#include <gtest/gtest.h>

#include "boxoffice/column_kind.h"
#include "boxoffice/database.h"
#include "boxoffice/statement_shape.h"

namespace kelvo {
namespace {

// Checks the text and type rules shared by the record sets, with no database involved. ShapeOf
// splits a SELECT into its table and columns, KindOf picks a type from a column's name alone, and
// WholeValue fits a stored number to that type. The statement builders go the other way, from
// columns and values to SQL with placeholders.
TEST(StatementShape, TheTwoStatementsNameTheirTablesAndEveryColumnInOrder) {
  const StatementShape show = ShapeOf(kShowStatement);
  EXPECT_EQ(show.table, "show");
  ASSERT_EQ(show.columns.size(), 53u);
  EXPECT_EQ(show.columns.front(), "showid");
  EXPECT_EQ(show.columns[17], "date");
  EXPECT_EQ(show.columns.back(), "pname14");
  const StatementShape reserve = ShapeOf(kReserveStatement);
  EXPECT_EQ(reserve.table, "reserve");
  EXPECT_EQ(reserve.columns.size(), 29u);
  // Keywords in lower case, repeated spaces and a trailing space are accepted; the next test shows
  // that a leading space is not.
  EXPECT_EQ(ShapeOf("select  a , b  from  t ").columns, (std::vector<std::string>{"a", "b"}));
}

TEST(StatementShape, AnythingButPlainColumnsOfOneTableIsRefused) {
  // Each entry breaks the accepted form in its own way, such as a missing table, an empty last
  // column, a second table or a quoted name.
  for (const char* statement :
       {"", "SELECT", "SELECT a", "UPDATE t SET a = 1", " SELECT a FROM t", "SELECT a, FROM t",
        "SELECT * FROM t", "SELECT a FROM t WHERE b = 1", "SELECT a FROM t, u",
        "SELECT \"a\" FROM t", "SELECT 1a FROM t", "SELECT a FROM t; DROP TABLE t"}) {
    EXPECT_THROW(ShapeOf(statement), DatabaseError) << statement;
  }
}

// Both ends of the range are tried from either side: 1 and 14 are slots, 0 and 15 are not. A name
// that fails the pattern falls back to the plain kind instead of raising an error.
TEST(ColumnKind, SlotColumnsAreOneToFourteenWithoutLeadingZero) {
  const struct {
    const char* column;
    ColumnKind kind;
  } cases[] = {
      {"price1", ColumnKind::kCurrency},   {"price14", ColumnKind::kCurrency},
      {"price0", ColumnKind::kPlain},      {"price15", ColumnKind::kPlain},
      {"price01", ColumnKind::kPlain},     {"price", ColumnKind::kPlain},
      {"price1x", ColumnKind::kPlain},     {"numberprice7", ColumnKind::kInt32},
      {"numberprice", ColumnKind::kPlain}, {"date", ColumnKind::kDate},
      {"dirty", ColumnKind::kInt16},       {"showid", ColumnKind::kPlain},
  };
  for (const auto& c : cases) EXPECT_EQ(KindOf(c.column), c.kind) << c.column;
}

TEST(ColumnKind, WholeNumbersTakeTheWidthOfTheirKind) {
  EXPECT_EQ(WholeValue(ColumnKind::kInt16, 40000), FieldValue::Int16(40000 - 65536));
  // Only the low 32 bits are kept: 2^32 + 5 becomes 5.
  EXPECT_EQ(WholeValue(ColumnKind::kInt32, 0x1'0000'0005), FieldValue::Int32(5));
  EXPECT_EQ(WholeValue(ColumnKind::kCurrency, 185000), FieldValue::Currency(185000));
  EXPECT_EQ(WholeValue(ColumnKind::kDate, 47500), FieldValue::Date(47500));
  EXPECT_EQ(WholeValue(ColumnKind::kPlain, -7), FieldValue::Int64(-7));
  // Halves round away from zero on both sides.
  EXPECT_EQ(WholeOf(2.5), 3);
  EXPECT_EQ(WholeOf(-2.5), -3);
  // Beyond the largest 64-bit integer, about 9.22e18, the result is 0.
  EXPECT_EQ(WholeOf(1e19), 0);
}

// The statements that write a row name each column once, in the order given, and
// hold a '?' for every value: no value ever becomes part of the text.
TEST(StatementShape, WritingStatementsBindEveryValue) {
  const ColumnValues values = {{"firstname", FieldValue::Text("KV (1)'; --")},
                               {"dirty", FieldValue::Int16(3)}};
  EXPECT_EQ(InsertStatement("reserve", values, QuotedIdentifier),
            R"(INSERT INTO "reserve" ("firstname", "dirty") VALUES (?, ?))");
  // SQLite has no INSERT with an empty column list, so a row without values needs this form.
  EXPECT_EQ(InsertStatement("reserve", {}, QuotedIdentifier),
            R"(INSERT INTO "reserve" DEFAULT VALUES)");
  // The key's placeholder comes last: with two values they are parameters 1 and 2, and the key is
  // 3.
  EXPECT_EQ(UpdateStatement("show", values, "showid", QuotedIdentifier),
            R"(UPDATE "show" SET "firstname" = ?, "dirty" = ? WHERE "showid" = ?)");
}

}  // namespace
}  // namespace kelvo
