// What each column of the two tables holds by the conventions of the box-office
// database, whatever type an engine stored it with: the price slots are currency,
// the seat counts 32-bit integers, `date` an automation date, `dirty` a 16-bit
// integer. Every engine converts its values by these kinds.
#pragma once

#include <cstdint>
#include <string_view>

#include "boxoffice/field_value.h"

namespace kelvo {

enum class ColumnKind { kPlain, kCurrency, kDate, kInt16, kInt32 };

// True for `prefix` followed by a slot number 1 to 14 written without a leading
// zero: "price3", "numberprice14".
bool IsSlotColumn(std::string_view column, std::string_view prefix);

ColumnKind KindOf(std::string_view column);

// A whole number read from a column of that kind: currency in ten-thousandths, a
// date as whole days, the integer kinds cut to their width.
FieldValue WholeValue(ColumnKind kind, std::int64_t n);

// A double rounded to the nearest whole number; 0 beyond the 64-bit range.
std::int64_t WholeOf(double d);

}  // namespace kelvo
