#include "whole_line_reading.h"

#include <QEvent>
#include <QHelpEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QToolTip>

namespace kelvo {
namespace {

// Whether the whole of `line` is in view, without scrolling sideways.
bool FitsInView(QPlainTextEdit& pane, const QString& line) {
  const int margin = static_cast<int>(2 * pane.document()->documentMargin());
  return pane.horizontalScrollBar()->value() == 0 &&
         pane.fontMetrics().horizontalAdvance(line) + margin <= pane.viewport()->width();
}

QString AsWrappedTip(const QString& line) {
  // Rich text, so that the tooltip wraps instead of running off the screen.
  return QStringLiteral("<p style='white-space:pre-wrap'>%1</p>").arg(line.toHtmlEscaped());
}

void ShowWholeLine(QPlainTextEdit& pane, const QString& line) {
  QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(kShowWholeLineText), line,
                  QMessageBox::Close, &pane);
  box.setTextFormat(Qt::PlainText);
  box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  box.exec();
}

class WholeLineReader final : public QObject {
 public:
  explicit WholeLineReader(QPlainTextEdit& pane) : QObject(&pane), pane_(pane) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != pane_.viewport() || event->type() != QEvent::ToolTip) return false;
    auto* help = static_cast<QHelpEvent*>(event);
    const QString line = LineAt(pane_, help->pos());
    if (line.isEmpty() || FitsInView(pane_, line)) {
      QToolTip::hideText();
      event->ignore();
    } else {
      QToolTip::showText(help->globalPos(), AsWrappedTip(line), pane_.viewport());
    }
    return true;
  }

 private:
  QPlainTextEdit& pane_;
};

}  // namespace

QString LineAt(QPlainTextEdit& pane, QPoint point) {
  const QTextCursor cursor = pane.cursorForPosition(point);
  const QTextBlock block = cursor.block();
  if (!block.isValid()) return {};
  // Below the last line the nearest cursor is still on it: only the line's own
  // height counts (a line is one paragraph: the pane does not wrap).
  const QRect bounds = pane.cursorRect(cursor);
  if (point.y() < bounds.top() || point.y() > bounds.bottom()) return {};
  return block.text();
}

QMenu* MakeLogPaneMenu(QPlainTextEdit& pane, QPoint point) {
  QMenu* menu = pane.createStandardContextMenu(point);
  menu->addSeparator();
  QAction* show = menu->addAction(QString::fromUtf8(kShowWholeLineText));
  const QString line = LineAt(pane, point);
  show->setEnabled(!line.isEmpty());
  QObject::connect(show, &QAction::triggered, &pane, [&pane, line] { ShowWholeLine(pane, line); });
  return menu;
}

void AllowReadingWholeLines(QPlainTextEdit& pane) {
  pane.viewport()->installEventFilter(new WholeLineReader(pane));
  pane.setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(&pane, &QPlainTextEdit::customContextMenuRequested, &pane,
                   [&pane](const QPoint& at) {
                     // A scroll area gives the position in its viewport's coordinates.
                     QMenu* menu = MakeLogPaneMenu(pane, at);
                     menu->setAttribute(Qt::WA_DeleteOnClose);
                     menu->popup(pane.viewport()->mapToGlobal(at));
                   });
}

}  // namespace kelvo
