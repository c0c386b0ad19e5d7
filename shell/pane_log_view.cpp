#include "pane_log_view.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>

#include "platform/qt_text.h"

namespace kelvo {

void PaneLogView::LineAppended(LogPane pane, std::string_view line, const std::string&) {
  if (pane != pane_) return;
  // The log joins its lines with CR LF; the pane holds one paragraph per line. A
  // message that carries CR LF itself spans several paragraphs, as it would in the
  // log's text.
  QString paragraph = FromCp1252(line);
  paragraph.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  // Appending costs the same whatever the pane already holds, unlike rewriting the
  // whole text, so the error pane can grow for the life of the program.
  edit_.appendPlainText(paragraph);
  // The pane's caret would otherwise ride along at the end of the text, and the pane
  // scrolls to the caret when it is shown or resized: a long last line would leave
  // it scrolled sideways. The caret goes to the start of the last line instead.
  QTextCursor caret = edit_.textCursor();
  caret.movePosition(QTextCursor::End);
  caret.movePosition(QTextCursor::StartOfBlock);
  edit_.setTextCursor(caret);
  // The end of the text in view, the lines shown from their start.
  QScrollBar* down = edit_.verticalScrollBar();
  down->setValue(down->maximum());
  QScrollBar* across = edit_.horizontalScrollBar();
  across->setValue(across->minimum());
}

void PaneLogView::OldestLinesDropped(LogPane pane, std::size_t text_lines, std::string_view note) {
  if (pane != pane_) return;
  // The pane holds what the log holds: the note first, then the lines kept.
  QTextCursor cursor(edit_.document());
  cursor.movePosition(QTextCursor::Start);
  if (note.empty()) cursor.movePosition(QTextCursor::NextBlock);
  cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor,
                      static_cast<int>(text_lines));
  if (note.empty()) {
    cursor.removeSelectedText();
  } else {
    cursor.insertText(FromCp1252(note) + QChar(QChar::ParagraphSeparator));
  }
}

void PaneLogView::Cleared(LogPane pane) {
  if (pane == pane_) edit_.clear();
}

}  // namespace kelvo
