#include "window_fit.h"

#include <algorithm>

namespace kelvo {
namespace {

// The start of a span of `length` (frame included) placed at `start` and kept
// inside [low, low + room) when it fits; at `low` when it does not.
int KeepInside(int start, int length, int low, int room) {
  if (start + length > low + room) start = low + room - length;
  return std::max(start, low);
}

}  // namespace

PaneRect FitWindowToScreen(const PaneRect& wanted, const FrameMargins& frame,
                           const PaneRect& available) {
  const int frame_width = frame.left + frame.right;
  const int frame_height = frame.top + frame.bottom;
  PaneRect fitted = wanted;
  fitted.width = std::max(0, std::min(wanted.width, available.width - frame_width));
  fitted.height = std::max(0, std::min(wanted.height, available.height - frame_height));
  fitted.x =
      KeepInside(wanted.x - frame.left, fitted.width + frame_width, available.x, available.width) +
      frame.left;
  fitted.y = KeepInside(wanted.y - frame.top, fitted.height + frame_height, available.y,
                        available.height) +
             frame.top;
  return fitted;
}

}  // namespace kelvo
