/*
 * Converts column values between Qt SQL's QVariant and the program's FieldValue, in both
 * directions. PostgresTypeOf first turns the catalog's type name into a PostgresType, which then
 * steers FromPostgres on reading and ToPostgres on writing. Currency is the delicate case: an
 * integer column holds the count itself, while a numeric or floating column holds units and needs
 * scaling by ten thousand. For numeric columns that scaling is done on decimal text, by
 * TenThousandths and DecimalUnits, so that amounts don't pass through binary floating point.
 */
#include "platform/postgres/postgres_values.h"

#include <QString>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/qt_text.h"

namespace kelvo {
namespace {

constexpr std::int64_t kTenThousand = 10000;

// A decimal text ("-18.5000", "12") as ten-thousandths, rounded half away from zero
// past the fourth decimal; nullopt for anything else (NaN, out of range).
std::optional<std::int64_t> TenThousandths(const std::string& text) {
  std::string_view digits = text;
  const bool negative = digits.starts_with('-');
  if (negative || digits.starts_with('+')) digits.remove_prefix(1);
  const std::size_t point = digits.find('.');
  const std::string_view whole = digits.substr(0, point);
  std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : digits.substr(point + 1);
  std::int64_t units = 0;
  if (!whole.empty()) {
    const auto [end, error] = std::from_chars(whole.data(), whole.data() + whole.size(), units);
    if (error != std::errc() || end != whole.data() + whole.size()) return std::nullopt;
  }
  // Leaves room for the multiplication and for a fraction that rounds up to a full 10000, so the
  // sum below cannot overflow.
  if (units > INT64_MAX / kTenThousand - 1) return std::nullopt;
  std::int64_t small = 0;
  // Missing decimals count as zeros: "18.5" gives 5000, hence 185000.
  for (std::size_t i = 0; i < 4; ++i) {
    const char c = i < fraction.size() ? fraction[i] : '0';
    if (c < '0' || c > '9') return std::nullopt;
    small = small * 10 + (c - '0');
  }
  for (std::size_t i = 4; i < fraction.size(); ++i) {
    if (fraction[i] < '0' || fraction[i] > '9') return std::nullopt;
  }
  // The fifth decimal alone settles the rounding: "1.23456" gives 12346. A carry needs no special
  // care, since "0.99995" makes small 10000, which adds one whole unit. The sign is applied
  // afterwards, so negative amounts round away from zero as well.
  if (fraction.size() > 4 && fraction[4] >= '5') ++small;
  const std::int64_t count = units * kTenThousand + small;
  return negative ? -count : count;
}

// The inverse of TenThousandths: -185000 gives "-18.5000". The sign is written separately because
// the whole part can be zero, as in -5, "-0.0005". Negating as unsigned keeps the lowest int64
// value defined.
std::string DecimalUnits(std::int64_t ten_thousandths) {
  const bool negative = ten_thousandths < 0;
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(ten_thousandths)
                                           : static_cast<std::uint64_t>(ten_thousandths);
  char text[32];
  std::snprintf(text, sizeof text, "%s%llu.%04llu", negative ? "-" : "",
                static_cast<unsigned long long>(magnitude / kTenThousand),
                static_cast<unsigned long long>(magnitude % kTenThousand));
  return text;
}

}  // namespace

// The match is exact, so the name must come without a modifier: "numeric(19,4)" would be taken as
// text.
PostgresType PostgresTypeOf(std::string_view type_name) {
  if (type_name == "smallint" || type_name == "integer" || type_name == "bigint") {
    return PostgresType::kInteger;
  }
  if (type_name == "numeric") return PostgresType::kNumeric;
  if (type_name == "double precision" || type_name == "real") return PostgresType::kFloat;
  if (type_name == "boolean") return PostgresType::kBoolean;
  return PostgresType::kText;
}

FieldValue FromPostgres(ColumnKind kind, PostgresType type, const QVariant& stored) {
  if (stored.isNull()) return FieldValue::Null();
  switch (type) {
    case PostgresType::kInteger:
      return WholeValue(kind, stored.toLongLong());
    case PostgresType::kBoolean:
      return WholeValue(kind, stored.toBool() ? 1 : 0);
    case PostgresType::kNumeric:
    case PostgresType::kFloat: {
      // An amount in units: currency is counted in ten-thousandths of it.
      if (kind == ColumnKind::kCurrency) {
        // Read as text to keep the decimals exact; a text that does not parse, such as NaN,
        // becomes null.
        if (type == PostgresType::kNumeric) {
          const auto count = TenThousandths(stored.toString().toStdString());
          return count ? FieldValue::Currency(*count) : FieldValue::Null();
        }
        // Tested after scaling, so an infinity, a NaN or a product too large for a double becomes
        // null instead of reaching the integer conversion.
        const double amount = stored.toDouble() * kTenThousand;
        return std::isfinite(amount) ? FieldValue::Currency(WholeOf(amount)) : FieldValue::Null();
      }
      const double d = stored.toDouble();
      if (kind == ColumnKind::kDate) return FieldValue::Date(d);
      if (kind == ColumnKind::kPlain) return FieldValue::Double(d);
      return WholeValue(kind, WholeOf(d));
    }
    case PostgresType::kText:
      break;
  }
  return FieldValue::Text(ToCp1252(stored.toString()));
}

QVariant ToPostgres(const FieldValue& value, PostgresType type) {
  switch (value.kind) {
    case FieldValue::Kind::kNull:
      return QVariant();
    case FieldValue::Kind::kDouble:
    case FieldValue::Kind::kDate:
      return QVariant(value.real);
    case FieldValue::Kind::kText:
      return QVariant(FromCp1252(value.text));
    case FieldValue::Kind::kCurrency:
      // The column decides the form of an amount: 185000 is sent as the text "18.5000" to a
      // numeric or floating column, but leaves the switch and goes out as the count 185000 to an
      // integer one.
      if (type == PostgresType::kNumeric || type == PostgresType::kFloat) {
        return QVariant(QString::fromStdString(DecimalUnits(value.integer)));
      }
      break;
    default:
      break;
  }
  // The kinds that leave the switch carry their value in `integer`; for a boolean column anything
  // but zero is true.
  if (type == PostgresType::kBoolean) return QVariant(value.integer != 0);
  return QVariant(static_cast<qlonglong>(value.integer));
}

}  // namespace kelvo
