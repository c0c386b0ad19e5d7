// The main window on a screen smaller than its natural size: it takes at most the
// screen's available area (without panels and docks), its frame included, and stays
// inside that area. On a screen large enough the natural size holds unchanged.
// Plain integer arithmetic, tested without a display.
#pragma once

#include "shell/layout_panes.h"

namespace kelvo {

// What the window manager adds around the window's own area (title bar, borders).
struct FrameMargins {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// The window's own area (without its frame) for a window that wants `wanted`
// (x, y of its current place, width, height), framed by `frame`, on a screen whose
// available area is `available`. Each side shrinks only if it does not fit; the
// window moves only if it would stick out of the available area.
PaneRect FitWindowToScreen(const PaneRect& wanted, const FrameMargins& frame,
                           const PaneRect& available);

}  // namespace kelvo
