// A log pane does not wrap its lines, so a long error line runs out of view. Here a
// person can still read it whole: hovering a line that does not fit shows it whole
// as a tooltip (wrapped), and the pane's context menu gains "Afficher la ligne
// entière", which shows the line under the pointer in a window of its own.
#pragma once

#include <QPoint>
#include <QString>

class QMenu;
class QPlainTextEdit;

namespace kelvo {

void AllowReadingWholeLines(QPlainTextEdit& pane);

// The text of the line at `point` of the pane's viewport; empty below the last line.
QString LineAt(QPlainTextEdit& pane, QPoint point);

// The pane's context menu at `point`: the standard one and the action above. The
// caller owns the menu.
QMenu* MakeLogPaneMenu(QPlainTextEdit& pane, QPoint point);

inline constexpr char kShowWholeLineText[] = "Afficher la ligne entière";

}  // namespace kelvo
