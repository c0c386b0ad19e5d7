// The main window kept within its screen's available area (see window_fit.h).
#pragma once

class QWidget;

namespace kelvo {

// Before the window is shown only its size changes, so that showing it still
// centres it; once shown, its frame is known and it also moves back inside the
// available area if it sticks out.
void FitToAvailableScreen(QWidget& window);

}  // namespace kelvo
