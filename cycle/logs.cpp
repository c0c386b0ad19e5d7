#include "logs.h"

#include <algorithm>
#include <cstdio>

#include "platform/text/cp1252.h"

namespace kelvo {

std::optional<std::tm> SystemLocalTime() {
  const std::time_t now = std::time(nullptr);
  if (now == static_cast<std::time_t>(-1)) return std::nullopt;
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return std::nullopt;
  return local;
}

std::string FormatLogTime(const std::optional<std::tm>& time) {
  if (!time) return {};
  char buffer[128];
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%H:%M:%S %d/%m/%Y", &*time);
  return std::string(buffer, n);  // n is 0 when formatting failed
}

void Logs::AppendLine(LogPane pane, std::string_view message) {
  std::string line = FormatLogTime(clock_ ? clock_() : std::nullopt);
  line += " : ";
  line += message;

  // Appending in place gives the same text as rewriting the whole pane, at a cost
  // that does not grow with what the pane already holds.
  std::string& text = Pane(pane);
  if (!text.empty()) text += "\r\n";
  text += line;
  for (LogView* view : views_) view->LineAppended(pane, line, text);
}

void Logs::ClearPane(LogPane pane) {
  std::string().swap(Pane(pane));
  for (LogView* view : views_) view->Cleared(pane);
}

void Logs::RemoveView(LogView* view) {
  views_.erase(std::remove(views_.begin(), views_.end(), view), views_.end());
}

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
