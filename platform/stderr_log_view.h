// Standard error as a follower of the logs: every line, as UTF-8, prefixed
// "[activité] " or "[erreur] ", so that an unattended installation can be followed
// in the journal. When standard error is the journal (see journal_stream.h), each
// line also starts with the journal's priority, "<6>" (information) for activity
// and "<3>" (error) for errors, so that `journalctl -p err` shows the error pane's
// lines.
#pragma once

#include <string>
#include <string_view>

#include "cycle/logs.h"

namespace kelvo {

class StderrLogView final : public LogView {
 public:
  explicit StderrLogView(bool journal_priorities = false)
      : journal_priorities_(journal_priorities) {}
  void LineAppended(LogPane pane, std::string_view line, const std::string& text) override;
  void Cleared(LogPane) override {}

 private:
  bool journal_priorities_;
};

// What StderrLogView writes for one line (Windows-1252) of `pane`. With journal
// priorities, a message that spans several lines carries the priority on each.
std::string StderrLine(LogPane pane, std::string_view line, bool journal_priorities);

}  // namespace kelvo
