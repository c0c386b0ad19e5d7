// Dialog units of a widget's font, as the dialog framework measures them.
#pragma once

#include <QRect>

#include "shell/layout_panes.h"

class QFont;

namespace kelvo {

DialogBaseUnits BaseUnitsOf(const QFont& font);

// A rectangle given in dialog units, in pixels.
QRect DialogRect(const DialogBaseUnits& base, int x, int y, int width, int height);

}  // namespace kelvo
