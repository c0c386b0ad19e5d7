// The main window's place on a screen smaller than its natural size.
#include "shell/window_fit.h"

#include <gtest/gtest.h>

#include <ostream>

namespace kelvo {
namespace {

// The rectangles read x, y, width, height. The frame's margins read left, top, right, bottom: {1,
// 37, 1, 1} is a 37-pixel title bar with thin borders.
struct FitCase {
  const char* label;
  PaneRect wanted;
  FrameMargins frame;
  PaneRect available;
  PaneRect expected;
};

// The expected rectangles exclude the frame, so the available area is reduced by the margins
// before the window is placed. With the top panel, y is 27 + 37 = 64 and the height is 741 - 37 -
// 1 = 703. A window that fits but sticks out keeps its size and moves: x becomes 1366 - 800 = 566.
TEST(FitWindowToScreen, ShrinksOnlyWhatDoesNotFitAndKeepsTheFrameOnTheScreen) {
  const FitCase cases[] = {
      {"a large screen keeps the natural size and place",
       {100, 50, 1290, 828},
       {0, 0, 0, 0},
       {0, 0, 1920, 1080},
       {100, 50, 1290, 828}},
      {"1366x768 without frame: the height shrinks, the window moves up",
       {38, 0, 1290, 828},
       {0, 0, 0, 0},
       {0, 0, 1366, 768},
       {38, 0, 1290, 768}},
      {"1280x800: both sides shrink",
       {-5, -14, 1290, 828},
       {0, 0, 0, 0},
       {0, 0, 1280, 800},
       {0, 0, 1280, 800}},
      {"a title bar and borders are left room for, below a top panel",
       {0, 0, 1290, 828},
       {1, 37, 1, 1},
       {0, 27, 1366, 741},
       {1, 64, 1290, 703}},
      {"a window already inside, smaller than the screen, does not move",
       {200, 100, 800, 500},
       {2, 30, 2, 2},
       {0, 27, 1366, 741},
       {200, 100, 800, 500}},
      {"a window sticking out at the right and bottom moves back in",
       {1000, 600, 800, 500},
       {0, 0, 0, 0},
       {0, 0, 1366, 768},
       {566, 268, 800, 500}},
      {"a second screen to the right: the window stays on it",
       {1400, 0, 1290, 828},
       {0, 0, 0, 0},
       {1366, 0, 1280, 800},
       {1366, 0, 1280, 800}},
      {"a frame larger than the screen leaves an empty window, not a negative one",
       {0, 0, 100, 100},
       {10, 10, 10, 10},
       {0, 0, 15, 15},
       {10, 10, 0, 0}},
  };
  for (const FitCase& c : cases) {
    // Adds the row's label to a failure, since all rows share one expectation.
    SCOPED_TRACE(c.label);
    EXPECT_EQ(FitWindowToScreen(c.wanted, c.frame, c.available), c.expected);
  }
}

}  // namespace

// Lets googletest print a failed rectangle as "566,268 800x500". It stays outside the unnamed
// namespace so that argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& out, const PaneRect& r) {
  return out << r.x << "," << r.y << " " << r.width << "x" << r.height;
}

}  // namespace kelvo
