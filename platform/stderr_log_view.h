// Standard error as a follower of the logs: every line, as UTF-8, prefixed
// "[activité] " or "[erreur] ", so that an unattended installation can be followed
// in the journal.
#pragma once

#include "cycle/logs.h"

namespace kelvo {

class StderrLogView final : public LogView {
 public:
  void LineAppended(LogPane pane, std::string_view line, const std::string& text) override;
  void Cleared(LogPane) override {}
};

}  // namespace kelvo
