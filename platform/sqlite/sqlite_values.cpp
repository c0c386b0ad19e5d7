/*
 * Converts single values between Qt's QVariant and FieldValue, the column kind deciding how a
 * stored number is read.
 */
#include "platform/sqlite/sqlite_values.h"

#include <QByteArray>
#include <string>

#include "platform/qt_text.h"

namespace kelvo {

FieldValue FromSqlite(ColumnKind kind, const QVariant& stored) {
  if (stored.isNull()) return FieldValue::Null();
  switch (stored.typeId()) {
    case QMetaType::QString:
      return FieldValue::Text(ToCp1252(stored.toString()));
    case QMetaType::QByteArray: {
      const QByteArray bytes = stored.toByteArray();
      // Blobs are taken byte for byte, whatever the kind; only strings go through ToCp1252.
      return FieldValue::Text(
          std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    }
    case QMetaType::Double: {
      const double d = stored.toDouble();
      if (kind == ColumnKind::kDate) return FieldValue::Date(d);
      if (kind == ColumnKind::kPlain) return FieldValue::Double(d);
      // A real in one of the remaining kinds is made whole by WholeOf first; only dates and plain
      // columns keep a fraction.
      return WholeValue(kind, WholeOf(d));
    }
    default:
      return WholeValue(kind, stored.toLongLong());
  }
}

QVariant ToSqlite(const FieldValue& value) {
  switch (value.kind) {
    case FieldValue::Kind::kNull:
      return QVariant();
    case FieldValue::Kind::kDouble:
    case FieldValue::Kind::kDate:
      return QVariant(value.real);
    case FieldValue::Kind::kText:
      return QVariant(FromCp1252(value.text));
    // The remaining kinds carry their number in `integer`, so SQLite gets a 64-bit integer.
    default:
      return QVariant(static_cast<qlonglong>(value.integer));
  }
}

}  // namespace kelvo
