// A long log line read whole: as a tooltip where it runs out of view, and through
// the pane's context menu, whose standard actions are in French.
#include "shell/whole_line_reading.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QToolTip>
#include <QtTest/QTest>
#include <memory>

#include "platform/qt_french.h"

namespace kelvo {
namespace {

class WholeLineReadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pane_.setLineWrapMode(QPlainTextEdit::NoWrap);
    pane_.setReadOnly(true);
    pane_.resize(300, 200);
    AllowReadingWholeLines(pane_);
    pane_.appendPlainText(kShort);
    pane_.appendPlainText(long_line_);
    // The caret at the start of the last line and the lines shown from their start,
    // as the log panes keep them.
    QTextCursor caret(pane_.document()->lastBlock());
    pane_.setTextCursor(caret);
    pane_.horizontalScrollBar()->setValue(0);
    pane_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane_));
  }
  void TearDown() override { QToolTip::hideText(); }

  // A point on the given line of the pane's viewport.
  QPoint OnLine(int line) {
    const QTextCursor start(pane_.document()->findBlockByNumber(line));
    return QPoint(20, pane_.cursorRect(start).center().y());
  }
  QString TipAt(QPoint point) {
    QToolTip::hideText();
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 5000));
    QHelpEvent help(QEvent::ToolTip, point, pane_.viewport()->mapToGlobal(point));
    QCoreApplication::sendEvent(pane_.viewport(), &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
  }

  static constexpr char kShort[] = "12:00:00 01/02/2026 : fait";
  const QString long_line_ =
      QString::fromUtf8(
          "12:00:00 01/02/2026 : le spectacle (Une <très> longue & belle "
          "histoire) du 02/04/2026 à 20:30 ne possède pas le tarif (18,50) ") +
      QString(200, QChar('x')) + QStringLiteral(" FIN");
  QPlainTextEdit pane_;
};

TEST_F(WholeLineReadingTest, ALineOutOfViewIsShownWholeAsATooltipAndOnlyThatOne) {
  const QString tip = TipAt(OnLine(1));
  EXPECT_TRUE(tip.contains(long_line_.toHtmlEscaped())) << tip.toStdString();
  EXPECT_TRUE(Qt::mightBeRichText(tip));          // rich text wraps instead of running off screen
  EXPECT_EQ(TipAt(OnLine(0)).toStdString(), "");  // a line that fits needs none
  EXPECT_EQ(TipAt(QPoint(20, pane_.viewport()->height() - 2)), "");  // below the text
}

TEST_F(WholeLineReadingTest, TheContextMenuOffersTheWholeLineBesideTheFrenchStandardActions) {
  ASSERT_TRUE(InstallQtFrenchTranslations()) << "qt6-translations-l10n";
  EXPECT_EQ(LineAt(pane_, OnLine(1)), long_line_);
  EXPECT_EQ(LineAt(pane_, OnLine(0)), kShort);
  struct Case {
    QPoint at;
    bool enabled;
  };
  for (const Case& c :
       {Case{OnLine(1), true}, Case{QPoint(20, pane_.viewport()->height() - 2), false}}) {
    std::unique_ptr<QMenu> menu(MakeLogPaneMenu(pane_, c.at));
    QStringList texts;
    QAction* show = nullptr;
    for (QAction* action : menu->actions()) {
      texts << action->text();
      if (action->text() == QString::fromUtf8(kShowWholeLineText)) show = action;
    }
    ASSERT_NE(show, nullptr) << texts.join('|').toStdString();
    EXPECT_EQ(show->isEnabled(), c.enabled);
    // The toolkit's own actions, translated.
    EXPECT_TRUE(texts.filter(QRegularExpression("^Cop&ier\\t")).size() == 1 &&
                texts.filter(QString::fromUtf8("Tout sélectionner")).size() == 1)
        << texts.join('|').toStdString();
  }
}

}  // namespace
}  // namespace kelvo
