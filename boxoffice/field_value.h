// One field value of a box-office record set: the few kinds of value the transfer
// reads and writes. Text is Windows-1252, as everywhere inside the program.
#pragma once

#include <cstdint>
#include <string>

namespace kelvo {

struct FieldValue {
  enum class Kind {
    kNull,
    kInt16,  // `dirty`
    kInt32,  // `numberprice1` ... `numberprice14`
    kInt64,  // other whole numbers, such as the primary keys
    kDouble,
    kDate,      // an automation date in `real`
    kCurrency,  // a count of ten-thousandths of the unit in `integer`
    kText,
  };

  Kind kind = Kind::kNull;
  std::int64_t integer = 0;  // the whole-number kinds and kCurrency
  double real = 0;           // kDouble and kDate
  std::string text;          // kText

  static FieldValue Null() { return {}; }
  static FieldValue Int16(std::int16_t v) { return {Kind::kInt16, v, 0, {}}; }
  static FieldValue Int32(std::int32_t v) { return {Kind::kInt32, v, 0, {}}; }
  static FieldValue Int64(std::int64_t v) { return {Kind::kInt64, v, 0, {}}; }
  static FieldValue Double(double v) { return {Kind::kDouble, 0, v, {}}; }
  static FieldValue Date(double v) { return {Kind::kDate, 0, v, {}}; }
  static FieldValue Currency(std::int64_t ten_thousandths) {
    return {Kind::kCurrency, ten_thousandths, 0, {}};
  }
  static FieldValue Text(std::string v) { return {Kind::kText, 0, 0, std::move(v)}; }

  bool IsNull() const { return kind == Kind::kNull; }
  bool IsWholeNumber() const {
    return kind == Kind::kInt16 || kind == Kind::kInt32 || kind == Kind::kInt64;
  }

  bool operator==(const FieldValue&) const = default;
};

}  // namespace kelvo
