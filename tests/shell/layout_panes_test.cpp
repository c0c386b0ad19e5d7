// The layout rule of the main window's panes and the dialog-unit conversion:
// integer arithmetic only, no toolkit.
#include "shell/layout_panes.h"

#include <gtest/gtest.h>

#include <ostream>

namespace kelvo {

std::ostream& operator<<(std::ostream& out, const PaneRect& r) {
  return out << r.x << "," << r.y << " " << r.width << "x" << r.height;
}

namespace {

struct LayoutCase {
  int width, height;
  PaneLayout expected;  // browser, activity, error, tree
};

TEST(LayoutPanes, ThirdsOfTheClientArea) {
  const LayoutCase cases[] = {
      // Column 999 stays uncovered (333 + 666 = 999).
      {1000, 600, {{333, 0, 666, 600}, {0, 200, 333, 200}, {0, 400, 333, 200}, {0, 0, 333, 200}}},
      // (2*602)/3 = 401, not 2*200: rows 400 and 601 stay uncovered.
      {1002, 602, {{334, 0, 668, 602}, {0, 200, 334, 200}, {0, 401, 334, 200}, {0, 0, 334, 200}}},
      // The left panes vanish; the browser keeps one column of two.
      {2, 2, {{0, 0, 1, 2}, {0, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 0}}},
      {0, 0, {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    const PaneLayout got = LayoutPanes(c.width, c.height);
    EXPECT_EQ(got.browser, c.expected.browser);
    EXPECT_EQ(got.activity, c.expected.activity);
    EXPECT_EQ(got.error, c.expected.error);
    EXPECT_EQ(got.tree, c.expected.tree);
  }
}

TEST(LayoutPanes, LeftPanesStackWithoutOverlapAndTheBrowserStaysInside) {
  for (int w = 0; w < 40; ++w) {
    for (int h = 0; h < 40; ++h) {
      const PaneLayout l = LayoutPanes(w, h);
      ASSERT_EQ(l.tree.y + l.tree.height, l.activity.y) << w << "x" << h;
      ASSERT_LE(l.activity.y + l.activity.height, l.error.y) << w << "x" << h;
      ASSERT_LE(l.error.y + l.error.height, h) << w << "x" << h;
      ASSERT_EQ(l.browser.x, l.tree.width) << w << "x" << h;
      ASSERT_LE(l.browser.x + l.browser.width, w) << w << "x" << h;
      ASSERT_GE(l.browser.x + l.browser.width, w - 1) << w << "x" << h;
    }
  }
}

TEST(DialogUnits, ConvertWithTheFontsAverageWidthAndHeight) {
  // The alphabet of a font whose letters average 6 pixels, and one of 7.
  EXPECT_EQ(AverageCharWidth(52 * 6), 6);
  EXPECT_EQ(AverageCharWidth(52 * 7 - 20), 7);  // rounds, as the framework does
  EXPECT_EQ(AverageCharWidth(0), 0);

  const DialogBaseUnits shell_dlg{6, 13};                 // an 8-point dialog font at 96 dpi
  EXPECT_EQ(DialogUnitsToPixelsX(737, shell_dlg), 1106);  // 1105.5 rounds up
  EXPECT_EQ(DialogUnitsToPixelsY(461, shell_dlg), 749);   // 749.125 rounds down
  EXPECT_EQ(DialogUnitsToPixelsX(316, shell_dlg), 474);
  EXPECT_EQ(DialogUnitsToPixelsY(183, shell_dlg), 297);  // 297.375
  EXPECT_EQ(DialogUnitsToPixelsX(0, shell_dlg), 0);
  EXPECT_EQ(DialogUnitsToPixelsY(8, DialogBaseUnits{7, 17}), 17);  // 8 units: one line
}

}  // namespace
}  // namespace kelvo
