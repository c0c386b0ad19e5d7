#include "platform/stderr_log_view.h"

#include <cstdio>

#include "base/cp1252.h"

namespace kelvo {

void StderrLogView::LineAppended(LogPane pane, std::string_view line, const std::string&) {
  const char* prefix = pane == LogPane::kActivity ? "[activité] " : "[erreur] ";
  std::string out = prefix;
  out += Cp1252ToUtf8(line);
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

}  // namespace kelvo
