// A log pane of the main window following one of the two logs: each new line is
// appended at the end and brought into view; clearing the log empties the pane.
#pragma once

#include "cycle/logs.h"

class QPlainTextEdit;

namespace kelvo {

class PaneLogView final : public LogView {
 public:
  PaneLogView(LogPane pane, QPlainTextEdit& edit) : pane_(pane), edit_(edit) {}

  void LineAppended(LogPane pane, std::string_view line, const std::string& text) override;
  void Cleared(LogPane pane) override;
  void OldestLinesDropped(LogPane pane, std::size_t text_lines, std::string_view note) override;

 private:
  LogPane pane_;
  QPlainTextEdit& edit_;
};

}  // namespace kelvo
