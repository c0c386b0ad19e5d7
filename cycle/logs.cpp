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

void StderrLogView::LineAppended(LogPane pane, std::string_view line, const std::string&) {
  const std::string utf8 = Cp1252ToUtf8(line);
  const char* prefix = pane == LogPane::kActivity ? "[activité] " : "[erreur] ";
  std::string out = prefix;
  out += utf8;
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

}  // namespace kelvo
