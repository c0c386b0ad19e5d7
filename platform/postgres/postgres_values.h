// Values as a PostgreSQL box-office database holds them, converted by the kinds of
// the box-office conventions and by the column's SQL type: currency is a bigint
// count of ten-thousandths, or an amount in units in a numeric (numeric(19,4)) or
// floating column; dates are double precision automation dates; `dirty` a
// smallint; text UTF-8. Qt SQL gives a numeric as its exact decimal text.
#pragma once

#include <QVariant>
#include <string_view>

#include "boxoffice/column_kind.h"
#include "boxoffice/field_value.h"

namespace kelvo {

enum class PostgresType { kInteger, kNumeric, kFloat, kBoolean, kText };

// The type of a column by its SQL type name (as regtype writes it: "smallint",
// "numeric", "double precision", "boolean", ...); text for any other.
PostgresType PostgresTypeOf(std::string_view type_name);

FieldValue FromPostgres(ColumnKind kind, PostgresType type, const QVariant& stored);
QVariant ToPostgres(const FieldValue& value, PostgresType type);

}  // namespace kelvo
