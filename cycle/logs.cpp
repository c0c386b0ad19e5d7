#include "cycle/logs.h"

#include <algorithm>

namespace kelvo {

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

Subscription Logs::AddView(LogView& view) {
  views_.push_back(&view);
  return Subscription([this, view = &view] {
    views_.erase(std::remove(views_.begin(), views_.end(), view), views_.end());
  });
}

}  // namespace kelvo
