// Standard error as a follower of the logs: every line, as UTF-8, prefixed
// "[activité] " or "[erreur] ", so that an unattended installation can be followed
// in the journal. When standard error is the journal (see journal_stream.h), each
// line also starts with the journal's priority, "<6>" (information) for activity
// and "<3>" (error) for errors, so that `journalctl -p err` shows the error pane's
// lines.
//
// Every line written is at most kStderrLineMax bytes, its end included (a longer one
// ends in "..."), far below the journal's own line limit, past which the journal
// would cut it and read the rest as a line of its own, priority prefix included; and
// a control character (C0, DEL, the C1 controls) is written \xHH, so that no text
// drives the terminal that shows it.
#pragma once

#include <string>
#include <string_view>

#include "cycle/logs.h"

namespace kelvo {

inline constexpr std::size_t kStderrLineMax = 4000;

class StderrLogView final : public LogView {
 public:
  explicit StderrLogView(bool journal_priorities = false)
      : journal_priorities_(journal_priorities) {}
  void LineAppended(LogPane pane, std::string_view line, const std::string& text) override;
  void Cleared(LogPane) override {}

 private:
  bool journal_priorities_;
};

// What StderrLogView writes for one line (Windows-1252) of `pane`: one output line per
// line of the message. With journal priorities each carries the priority.
std::string StderrLine(LogPane pane, std::string_view line, bool journal_priorities);

}  // namespace kelvo
