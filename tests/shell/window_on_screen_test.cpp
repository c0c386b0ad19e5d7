// The main window on a real X display (Xvfb) of a given size: on a screen smaller
// than its natural size it takes at most the available area and keeps the layout of
// its panes; on a larger screen it keeps its natural size. The screen's size comes
// from the test's Xvfb; KELVO_SCREEN_SMALLER says which of the two cases it is.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QScreen>
#include <QTreeWidget>
#include <QtTest/QTest>

#include "platform/explorer1.h"
#include "shell/kelvo2_dlg.h"
#include "tests/support/memory_settings.h"

namespace kelvo {
namespace {

QRect InWindow(QWidget& pane, Ckelvo2Dlg& window) {
  return QRect(pane.mapTo(&window, QPoint(0, 0)), pane.size());
}

TEST(WindowOnScreen, FitsTheAvailableAreaAndKeepsThePaneLayout) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under Xvfb";
  const bool smaller = qgetenv("KELVO_SCREEN_SMALLER") == "1";
  Logs logs{[] { return std::optional<std::tm>(); }};
  kelvo::testing::MemorySettings settings;

  QSize natural;
  {
    Ckelvo2Dlg probe(logs, settings.settings);
    natural = probe.size() + QSize(0, 1);  // the initialisation's extra pixel
  }
  Ckelvo2Dlg window(logs, settings.settings);
  window.OnInitDialog();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QTest::qWait(200);  // the fit that follows the first show

  const QRect available = window.screen()->availableGeometry();
  SCOPED_TRACE(::testing::Message() << "screen " << available.width() << "x" << available.height()
                                    << ", natural " << natural.width() << "x" << natural.height());
  EXPECT_EQ(natural.width() > available.width() || natural.height() > available.height(), smaller);
  EXPECT_TRUE(available.contains(window.frameGeometry()));
  EXPECT_EQ(window.size(), natural.boundedTo(available.size()));

  // The panes in thirds of the area below the menu bar, as at any size.
  const QRect area = window.PaneArea();
  EXPECT_EQ(area.height(), window.height() - area.top());
  const PaneLayout expected = LayoutPanes(area.width(), area.height());
  const auto at = [&](const PaneRect& r) {
    return QRect(r.x, r.y + area.top(), r.width, r.height);
  };
  EXPECT_EQ(InWindow(window.Browser(), window), at(expected.browser));
  EXPECT_EQ(InWindow(window.Tree(), window), at(expected.tree));
  EXPECT_EQ(InWindow(window.ActivityPane(), window), at(expected.activity));
  EXPECT_EQ(InWindow(window.ErrorPane(), window), at(expected.error));
  window.reject();
}

}  // namespace
}  // namespace kelvo
