#include "platform/stderr_log_view.h"

#include <cstdio>

#include "base/cp1252.h"

namespace kelvo {

std::string StderrLine(LogPane pane, std::string_view line, bool journal_priorities) {
  const std::string utf8 = Cp1252ToUtf8(line);
  std::string out = pane == LogPane::kActivity ? "[activité] " : "[erreur] ";
  if (!journal_priorities) {
    out += utf8;
    out += '\n';
    return out;
  }
  const std::string_view priority = pane == LogPane::kActivity ? "<6>" : "<3>";
  out.insert(0, priority);
  std::string_view rest = utf8;
  for (;;) {
    const std::size_t end = rest.find('\n');
    std::string_view piece = rest.substr(0, end);
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    out += piece;
    out += '\n';
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
    out += priority;
  }
  return out;
}

void StderrLogView::LineAppended(LogPane pane, std::string_view line, const std::string&) {
  const std::string out = StderrLine(pane, line, journal_priorities_);
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

}  // namespace kelvo
