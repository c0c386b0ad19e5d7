/*
 * Reads the window's inner and frame rectangles, lets FitWindowToScreen() compute the new inner
 * one, and applies only what differs.
 */
#include "screen_fit.h"

#include <QScreen>
#include <QWidget>

#include "shell/window_fit.h"

namespace kelvo {

void FitToAvailableScreen(QWidget& window) {
  const QScreen* screen = window.screen();
  if (screen == nullptr) return;
  const QRect available = screen->availableGeometry();
  const QRect inner = window.geometry();
  const QRect outer = window.frameGeometry();
  // QRect's right() and bottom() are inclusive, but that one-pixel offset cancels out in the
  // subtraction.
  const FrameMargins frame{inner.left() - outer.left(), inner.top() - outer.top(),
                           outer.right() - inner.right(), outer.bottom() - inner.bottom()};
  const PaneRect fitted =
      FitWindowToScreen({inner.x(), inner.y(), inner.width(), inner.height()}, frame,
                        {available.x(), available.y(), available.width(), available.height()});
  if (fitted.width != inner.width() || fitted.height != inner.height()) {
    window.resize(fitted.width, fitted.height);
  }
  if (window.isVisible() && (fitted.x != inner.x() || fitted.y != inner.y())) {
    // move() places the frame's corner while fitted is the inner area: fitted.x 10 with a left
    // frame of 4 moves to 6.
    window.move(fitted.x - frame.left, fitted.y - frame.top);
  }
}

}  // namespace kelvo
