// Values as the SQLite file holds them, converted by the kinds of the box-office
// conventions: whatever SQLite stored, a price slot reads as currency, `date` as an
// automation date, `dirty` as its 16 bits. Text is UTF-8 in the file.
#pragma once

#include <QVariant>

#include "boxoffice/column_kind.h"
#include "boxoffice/field_value.h"

namespace kelvo {

FieldValue FromSqlite(ColumnKind kind, const QVariant& stored);
QVariant ToSqlite(const FieldValue& value);

}  // namespace kelvo
