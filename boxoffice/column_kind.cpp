/*
 * Derives a column's kind from its name alone, then wraps whole numbers in the field type of that
 * kind.
 */
#include "boxoffice/column_kind.h"

#include <cmath>

namespace kelvo {

bool IsSlotColumn(std::string_view column, std::string_view prefix) {
  if (!column.starts_with(prefix)) return false;
  const std::string_view digits = column.substr(prefix.size());
  // Two digits at most keep `slot` from overflowing; "price03" stops here, "price15" only at the
  // final range test.
  if (digits.empty() || digits.size() > 2 || digits[0] == '0') return false;
  int slot = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    slot = slot * 10 + (c - '0');
  }
  return slot <= 14;
}

ColumnKind KindOf(std::string_view column) {
  if (IsSlotColumn(column, "price")) return ColumnKind::kCurrency;
  if (IsSlotColumn(column, "numberprice")) return ColumnKind::kInt32;
  if (column == "date") return ColumnKind::kDate;
  if (column == "dirty") return ColumnKind::kInt16;
  return ColumnKind::kPlain;
}

// The bound lies just under 2^63, about 9.22e18, so llround stays in range; NaN fails the
// comparison and gives 0.
std::int64_t WholeOf(double d) { return std::fabs(d) < 9.2e18 ? std::llround(d) : 0; }

FieldValue WholeValue(ColumnKind kind, std::int64_t n) {
  switch (kind) {
    case ColumnKind::kCurrency:
      return FieldValue::Currency(n);
    case ColumnKind::kDate:
      return FieldValue::Date(static_cast<double>(n));
    case ColumnKind::kInt16:
      // Only the low 16 bits survive: 65537 becomes 1.
      return FieldValue::Int16(static_cast<std::int16_t>(n));
    case ColumnKind::kInt32:
      return FieldValue::Int32(static_cast<std::int32_t>(n));
    case ColumnKind::kPlain:
      break;
  }
  return FieldValue::Int64(n);
}

}  // namespace kelvo
