/*
 * Measures a font by the pixel width of its 52 unaccented letters and by its height, then uses
 * these base units to convert rectangles, x and width horizontally, y and height vertically.
 */
#include "dialog_units.h"

#include <QFont>
#include <QFontMetrics>

namespace kelvo {

DialogBaseUnits BaseUnitsOf(const QFont& font) {
  const QFontMetrics metrics(font);
  const int alphabet = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  return {AverageCharWidth(alphabet), metrics.height()};
}

QRect DialogRect(const DialogBaseUnits& base, int x, int y, int width, int height) {
  return QRect(DialogUnitsToPixelsX(x, base), DialogUnitsToPixelsY(y, base),
               DialogUnitsToPixelsX(width, base), DialogUnitsToPixelsY(height, base));
}

}  // namespace kelvo
