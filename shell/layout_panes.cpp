/*
 * Splits the client area into thirds and converts dialog units to pixels through MulDiv(), keeping
 * no state.
 */
#include "layout_panes.h"

#include <cstdint>

namespace kelvo {
namespace {

// a * b / c rounded to the nearest whole number, halves away from zero, without
// overflow on the way.
int MulDiv(int a, int b, int c) {
  if (c == 0) return 0;
  const std::int64_t product = static_cast<std::int64_t>(a) * b;
  // Half the divisor is added to the magnitude before dividing: 737 * 7 / 4 gives (5159 + 2) / 4 =
  // 1290, and the sign goes back on afterwards.
  const std::int64_t half = (c < 0 ? -c : c) / 2;
  const bool negative = (product < 0) != (c < 0);
  const std::int64_t magnitude = ((product < 0 ? -product : product) + half) / (c < 0 ? -c : c);
  return static_cast<int>(negative ? -magnitude : magnitude);
}

}  // namespace

PaneLayout LayoutPanes(int width, int height) {
  const int third_w = width / 3;
  const int third_h = height / 3;
  PaneLayout layout;
  // At width 800 the left third is 266 and the browser 533 wide, so column 799 stays uncovered.
  layout.browser = {third_w, 0, (2 * width) / 3, height};
  layout.activity = {0, third_h, third_w, third_h};
  layout.error = {0, (2 * height) / 3, third_w, third_h};
  layout.tree = {0, 0, third_w, third_h};
  return layout;
}

int AverageCharWidth(int alphabet_width) { return (alphabet_width / 26 + 1) / 2; }

int DialogUnitsToPixelsX(int dialog_units, const DialogBaseUnits& base) {
  return MulDiv(dialog_units, base.average_char_width, 4);
}

int DialogUnitsToPixelsY(int dialog_units, const DialogBaseUnits& base) {
  return MulDiv(dialog_units, base.char_height, 8);
}

}  // namespace kelvo
