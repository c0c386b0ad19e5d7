// The main window, offscreen: its initialisation order, the layout of its panes, the
// log panes, its menu, its closing keys, and the cycle going on behind the
// configuration dialog. The cycle itself is a recorder here.
#include "shell/kelvo2_dlg.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTreeWidget>
#include <QtTest/QTest>
#include <cstdlib>

#include "platform/explorer1.h"
#include "platform/qt_cycle_timer.h"
#include "shell/cconf.h"
#include "tests/shell/modal_helpers.h"
#include "tests/support/memory_settings.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;
using testing::WhenModal;

// Stands for the import cycle: records what the window asks of it and what the
// window looked like at that moment.
class RecordingCycle final : public CycleHandlers {
 public:
  // The recorder keeps references only, so the window and the logs must outlive it. Each test
  // declares it after the window, and the logs belong to the fixture.
  RecordingCycle(Ckelvo2Dlg& window, Logs& logs) : window_(window), logs_(logs) {}

  // The line is logged first and the pane read straight after it, so `pane_at_begin` holds the
  // text only if the pane already follows the log at this point.
  void BeginCycle() override {
    events.push_back("begin");
    logs_.LogActivity("Initialisation");
    pane_at_begin = window_.ActivityPane().toPlainText();
    icon_at_begin = !window_.windowIcon().isNull();
    timer_at_begin = window_.Timer().IsActive();
    height_at_begin = window_.height();
  }
  // Taken just before the timer starts, these values are compared with those from BeginCycle to
  // tell what the window did between the two calls. The 20 ms period gives the tests their ticks
  // quickly.
  void StartTicking() override {
    events.push_back("ticking");
    icon_at_ticking = !window_.windowIcon().isNull();
    height_at_ticking = window_.height();
    window_.Timer().Start(20ms);
  }
  void OnCycleTick() override { ++ticks; }
  void OnNavigateComplete() override { ++navigations; }

  std::vector<std::string> events;
  QString pane_at_begin;
  // Each flag starts at the opposite of what the initialisation test expects, so a callback that
  // never ran fails the checks instead of passing by default.
  bool icon_at_begin = true, timer_at_begin = true, icon_at_ticking = false;
  int height_at_begin = 0, height_at_ticking = 0;
  int ticks = 0, navigations = 0;

 private:
  Ckelvo2Dlg& window_;
  Logs& logs_;
};

// GoogleTest builds a fresh fixture for each test, so no log text or setting carries over. Both
// members outlive the windows, which are locals of the test bodies.
class MainWindowTest : public ::testing::Test {
 protected:
  Logs logs_{[] { return std::optional<std::tm>(); }};  // lines start with " : "
  kelvo::testing::MemorySettings settings_;
};

// A widget's own geometry is relative to its parent, whatever the nesting. Mapping the pane's
// origin to the window puts every pane in the same coordinates as PaneArea().
QRect InWindow(QWidget& pane, Ckelvo2Dlg& window) {
  return QRect(pane.mapTo(&window, QPoint(0, 0)), pane.size());
}

TEST_F(MainWindowTest, CaptionAndMenu) {
  Ckelvo2Dlg window(logs_, settings_.settings);
  EXPECT_EQ(window.windowTitle(), "Kelvo 1.002");
  const QList<QAction*> top = window.MenuBar().actions();
  // Asserted rather than expected, because the lines below index the list and follow the menu
  // pointer.
  ASSERT_EQ(top.size(), 1);
  EXPECT_EQ(top[0]->text(), "Configuration");
  ASSERT_NE(top[0]->menu(), nullptr);
  const QList<QAction*> items = top[0]->menu()->actions();
  ASSERT_EQ(items.size(), 1);
  EXPECT_EQ(items[0]->text(), "Modifier");
  EXPECT_EQ(items[0], &window.ModifyAction());
}

TEST_F(MainWindowTest, InitialisationRunsInOrderAndEndsLaidOutOnePixelTaller) {
  Ckelvo2Dlg window(logs_, settings_.settings);
  RecordingCycle cycle(window, logs_);
  // Declared after the window and the recorder, the link is destroyed before either of them.
  const Subscription link = window.DriveCycle(cycle);
  // Must be read before OnInitDialog(), which changes the height.
  const QSize template_size = window.size();
  window.OnInitDialog();

  EXPECT_EQ(cycle.events, (std::vector<std::string>{"begin", "ticking"}));
  // The panes were attached before the first log line; icon and timer came after it.
  EXPECT_EQ(cycle.pane_at_begin, " : Initialisation");
  EXPECT_FALSE(cycle.icon_at_begin);
  EXPECT_FALSE(cycle.timer_at_begin);
  EXPECT_TRUE(cycle.icon_at_ticking);
  // Both callbacks still see the starting height, so the extra pixel checked below is added only
  // after StartTicking() has returned.
  EXPECT_EQ(cycle.height_at_begin, template_size.height());
  EXPECT_EQ(cycle.height_at_ticking, template_size.height());
  EXPECT_EQ(window.size(), QSize(template_size.width(), template_size.height() + 1));
  EXPECT_TRUE(window.Timer().IsActive());

  // Laid out already, before it is shown, below the menu bar.
  const QRect area = window.PaneArea();
  EXPECT_GE(area.top(), window.MenuBar().sizeHint().height());
  EXPECT_EQ(area.height(), window.height() - area.top());
  const PaneLayout expected = LayoutPanes(area.width(), area.height());
  // LayoutPanes() counts from the top of the pane area, so y is moved down by the height above it.
  // With a top of 20, a pane at y = 200 is expected at 220 in the window. The area starts at the
  // left edge, so x stays as it is.
  const auto at = [&](const PaneRect& r) {
    return QRect(r.x, r.y + area.top(), r.width, r.height);
  };
  EXPECT_EQ(InWindow(window.Browser(), window), at(expected.browser));
  EXPECT_EQ(InWindow(window.Tree(), window), at(expected.tree));
  EXPECT_EQ(InWindow(window.ActivityPane(), window), at(expected.activity));
  EXPECT_EQ(InWindow(window.ErrorPane(), window), at(expected.error));

  // Shown: the keyboard focus is in the browser pane.
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // QWidget::focusWidget() names the child that holds or would get the focus even if the window is
  // not the active one. The browser may pass the focus to a widget inside it, hence the ancestor
  // test.
  QWidget* focus = window.focusWidget();
  EXPECT_TRUE(focus == &window.Browser() || window.Browser().isAncestorOf(focus));
  // The timer's ticks reach the cycle.
  EXPECT_TRUE(QTest::qWaitFor([&] { return cycle.ticks >= 2; }, 10000));
  window.reject();
  const int ticks_at_close = cycle.ticks;
  // 100 ms is five periods of the 20 ms timer, long enough for one left running to show up in the
  // count.
  QTest::qWait(100);
  EXPECT_EQ(cycle.ticks, ticks_at_close) << "a tick reached the cycle after closing";
}

TEST_F(MainWindowTest, PanesFollowEveryResizeInThirdsOfTheAreaBelowTheMenu) {
  Ckelvo2Dlg window(logs_, settings_.settings);
  window.OnInitDialog();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const int menu = window.PaneArea().top();
  // Adding the menu's height leaves exactly 1000 by 600 for the panes: 1000 / 3 = 333 columns on
  // the left, twice that for the browser, and rows of 600 / 3 = 200.
  window.resize(1000, menu + 600);
  ASSERT_EQ(window.PaneArea(), QRect(0, menu, 1000, 600));
  EXPECT_EQ(InWindow(window.Browser(), window), QRect(333, menu, 666, 600));
  EXPECT_EQ(InWindow(window.ActivityPane(), window), QRect(0, menu + 200, 333, 200));
  EXPECT_EQ(InWindow(window.ErrorPane(), window), QRect(0, menu + 400, 333, 200));
  EXPECT_EQ(InWindow(window.Tree(), window), QRect(0, menu, 333, 200));
  // QRect::bottom() is the last row inside the rectangle, so a bar that ends right above the panes
  // has its bottom at `menu - 1`.
  EXPECT_LE(window.MenuBar().geometry().bottom(), menu - 1);
}

TEST_F(MainWindowTest, LogPanesAreReadOnlyUnwrappedAndOnlyTheErrorPaneIsDarkRed) {
  Ckelvo2Dlg window(logs_, settings_.settings);
  for (QPlainTextEdit* pane : {&window.ActivityPane(), &window.ErrorPane()}) {
    EXPECT_TRUE(pane->isReadOnly());
    EXPECT_EQ(pane->lineWrapMode(), QPlainTextEdit::NoWrap);
  }
  const QColor dark_red(128, 0, 0);
  // Qt picks the colour group by whether the window is active, so the red has to be set in both or
  // it would change as the window loses the focus.
  for (const auto group : {QPalette::Active, QPalette::Inactive}) {
    EXPECT_EQ(window.ErrorPane().palette().color(group, QPalette::Text), dark_red);
    EXPECT_NE(window.ActivityPane().palette().color(group, QPalette::Text), dark_red);
    EXPECT_EQ(window.ActivityPane().palette().color(group, QPalette::Text),
              QApplication::palette(&window.ActivityPane()).color(group, QPalette::Text));
  }
}

TEST_F(MainWindowTest, LogPanesShowTheLogsTextScrolledToTheEnd) {
  Ckelvo2Dlg window(logs_, settings_.settings);
  // Before the initialisation the panes follow nothing.
  logs_.LogActivity("avant");
  EXPECT_EQ(window.ActivityPane().toPlainText(), "");
  // The initialisation writes its lines before the first layout: a long one must
  // not leave the pane scrolled sideways.
  struct LongFirstLine final : CycleHandlers {
    explicit LongFirstLine(Logs& logs) : logs(logs) {}
    void BeginCycle() override {
      logs.LogActivity("Initialisation");
      logs.LogActivity("navigation vers http://127.0.0.1/" + std::string(400, 'x'));
    }
    void StartTicking() override {}
    void OnCycleTick() override {}
    void OnNavigateComplete() override {}
    Logs& logs;
  } cycle(logs_);
  const Subscription link = window.DriveCycle(cycle);
  window.OnInitDialog();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Shows that the long line really overflows the pane. Without a scrolling range, the value below
  // would be 0 whatever the window did.
  EXPECT_GT(window.ActivityPane().horizontalScrollBar()->maximum(), 0);
  EXPECT_EQ(window.ActivityPane().horizontalScrollBar()->value(), 0);
  // Empties the pane so that the exact comparison below sees only the lines logged after this
  // point.
  logs_.ClearActivityLog();

  // The log holds Latin-1 bytes with "\r\n" between lines, while toPlainText() gives Unicode with
  // "\n". This brings the first to the form of the second.
  const auto pane_text = [](const std::string& log_text) {
    return QString::fromLatin1(log_text.data(), static_cast<qsizetype>(log_text.size()))
        .replace("\r\n", "\n");
  };
  logs_.LogActivity("r\xE9sultats re\xE7us");
  logs_.LogError("erreur : salle introuvable");
  logs_.LogActivity("fait");
  EXPECT_EQ(window.ActivityPane().toPlainText(), QString::fromUtf8(" : résultats reçus\n : fait"));
  EXPECT_EQ(window.ErrorPane().toPlainText(), pane_text(logs_.Text(LogPane::kError)));

  for (int i = 0; i < 300; ++i) {
    logs_.LogError("erreur : ligne " + std::to_string(i) + std::string(i % 7 ? 0 : 400, '-'));
  }
  // The last line in view, from its start.
  QScrollBar* down = window.ErrorPane().verticalScrollBar();
  EXPECT_GT(down->maximum(), 0);
  EXPECT_EQ(down->value(), down->maximum());
  QScrollBar* across = window.ErrorPane().horizontalScrollBar();
  EXPECT_GT(across->maximum(), 0);
  EXPECT_EQ(across->value(), 0);
  EXPECT_EQ(window.ErrorPane().toPlainText(), pane_text(logs_.Text(LogPane::kError)));

  logs_.ClearActivityLog();
  EXPECT_EQ(window.ActivityPane().toPlainText(), "");
  logs_.LogActivity("red\xE9marrage");
  EXPECT_EQ(window.ActivityPane().toPlainText(), QString::fromUtf8(" : redémarrage"));
  // One error line from above plus the 300 of the loop: clearing the activity log left the error
  // pane alone.
  EXPECT_EQ(window.ErrorPane().blockCount(), 301);
}

TEST_F(MainWindowTest, EscapeOrEnterOnTheTreeClosesTheWindow) {
  struct Case {
    Qt::Key key;
    int result;
  };
  for (const Case c :
       {Case{Qt::Key_Escape, QDialog::Rejected}, Case{Qt::Key_Return, QDialog::Accepted}}) {
    SCOPED_TRACE(c.key);
    Ckelvo2Dlg window(logs_, settings_.settings);
    // Queued before DoModal(), which returns only when the window closes; the action then runs
    // from inside that loop. The key is sent to the tree, not to the window, so it has to take
    // effect from a pane that holds the focus.
    WhenModal<Ckelvo2Dlg>([&c](Ckelvo2Dlg& shown) {
      shown.Tree().setFocus();
      QTest::keyClick(&shown.Tree(), c.key);
    });
    EXPECT_EQ(window.DoModal(), c.result);
    EXPECT_FALSE(window.Timer().IsActive());
  }
}

TEST_F(MainWindowTest, TheCycleGoesOnWhileTheConfigurationDialogIsOpen) {
  Ckelvo2Dlg window(logs_, settings_.settings);
  RecordingCycle cycle(window, logs_);
  const Subscription link = window.DriveCycle(cycle);
  // Starts at zero, as the flag below starts false, so the final checks fail if the dialog never
  // comes up.
  int ticks_while_open = 0;
  bool was_modal_over_window = false;
  WhenModal<Ckelvo2Dlg>([&](Ckelvo2Dlg& shown) {
    // The inner action has to be queued before trigger(), which stays in the dialog's loop until
    // `dialog.reject()`. Only then does `shown.reject()` end the outer loop.
    WhenModal<cconf>([&](cconf& dialog) {
      was_modal_over_window = dialog.parentWidget() == &shown && dialog.isModal();
      // Ticks counted before the dialog opened are left out: from 5, for instance, the wait lasts
      // until 8.
      const int before = cycle.ticks;
      EXPECT_TRUE(QTest::qWaitFor([&] { return cycle.ticks >= before + 3; }, 10000));
      ticks_while_open = cycle.ticks - before;
      dialog.reject();
    });
    shown.ModifyAction().trigger();
    shown.reject();
  });
  window.DoModal();
  EXPECT_GE(ticks_while_open, 3);
  EXPECT_TRUE(was_modal_over_window);
}

TEST_F(MainWindowTest, ShutdownCancelsAnOpenConfigurationDialogThenCloses) {
  Ckelvo2Dlg window(logs_, settings_.settings);
  bool dialog_was_open = false;
  WhenModal<Ckelvo2Dlg>([&](Ckelvo2Dlg& shown) {
    WhenModal<cconf>([&](cconf& dialog) {
      dialog_was_open = true;
      // Gives the dialog a changed text, so that saving on the way out would leave an entry in the
      // settings checked at the end.
      dialog.DatabasePathEdit().setText("/jamais/enregistre.db");
      // Called from within the dialog's loop, with both windows open. Neither may still be modal
      // when it returns, before either loop has unwound.
      shown.CloseForShutdown();
      EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "a window is still open";
      // Should one stay open, end it so that the test ends.
      QTimer::singleShot(0, [] {
        if (auto* left = QApplication::activeModalWidget()) left->close();
      });
    });
    shown.ModifyAction().trigger();
  });
  EXPECT_EQ(window.DoModal(), QDialog::Rejected);
  EXPECT_TRUE(dialog_was_open);
  EXPECT_TRUE(settings_.plain.values.empty()) << "the open dialog's texts were saved";
}

TEST_F(MainWindowTest, OpensCentredOnTheScreen) {
  // A small font, so that the window fits the offscreen screen.
  const QFont saved = QApplication::font();
  QFont small = saved;
  small.setPixelSize(5);
  QApplication::setFont(small);
  {
    // Built after the font is set, since its size follows from the font.
    Ckelvo2Dlg window(logs_, settings_.settings);
    QRect frame, screen;
    WhenModal<Ckelvo2Dlg>([&](Ckelvo2Dlg& shown) {
      // Read inside the modal loop, when the window has been shown and placed. The frame includes
      // the title bar and borders, if there are any.
      frame = shown.frameGeometry();
      screen = shown.screen()->availableGeometry();
      shown.reject();
    });
    window.DoModal();
    ASSERT_TRUE(screen.contains(frame)) << "the window does not fit the screen";
    // One pixel of slack covers halves that cannot be split: a frame 101 wide on a screen of 800
    // would start at 349.5, and starting at 350 puts its centre at 400 against 399.
    EXPECT_LE(std::abs(frame.center().x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(frame.center().y() - screen.center().y()), 1);
  }
  QApplication::setFont(saved);
}

}  // namespace
}  // namespace kelvo
