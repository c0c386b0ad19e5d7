/*
 * Builds timestamped log lines, holds each pane's text as one string, and tells the registered
 * views of every change. Offsets of the entries are kept beside the text, so an append can trim
 * the oldest ones without parsing it; a single note then stands at the top in their place.
 */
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
  const std::string time = FormatLogTime(clock_ ? clock_() : std::nullopt);
  std::string line = time;
  line += " : ";
  line += message;

  // Appending in place gives the same text as rewriting the whole pane, at a cost
  // that does not grow with what the pane already holds.
  PaneText& pane_text = Texts(pane);
  std::string& text = pane_text.text;
  if (!text.empty()) text += "\r\n";
  pane_text.starts.push_back(text.size());
  text += line;
  // Waiting for a whole batch means the remaining text is shifted once per kDropBatch entries, not
  // at each append.
  if (pane_text.starts.size() >= kMaxLines + kDropBatch) {
    DropOldestLines(pane, pane_text.starts.size() - kMaxLines, time);
  }
  for (LogView* view : views_) view->LineAppended(pane, line, text);
}

void Logs::DropOldestLines(LogPane pane, std::size_t count, const std::string& time) {
  PaneText& pane_text = Texts(pane);
  std::string& text = pane_text.text;
  const std::size_t from = pane_text.starts[0];
  const std::size_t to = pane_text.starts[count];  // past the last one's "\r\n"
  // A message may itself contain line breaks, so views get text lines, not entries: "a\r\nb\r\n"
  // counts 2, its final break being excluded.
  std::size_t text_lines = 1;
  for (std::size_t at = text.find("\r\n", from); at != std::string::npos && at + 2 < to;
       at = text.find("\r\n", at + 2)) {
    ++text_lines;
  }
  std::string note;
  if (pane_text.note == 0) {
    note = time + " : " + std::string(kDroppedNote);
    text.replace(from, to - from, note + "\r\n");
    pane_text.note = note.size() + 2;
  } else {
    text.erase(from, to - from);
  }
  pane_text.starts.erase(pane_text.starts.begin(),
                         pane_text.starts.begin() + static_cast<std::ptrdiff_t>(count));
  // Holds for both branches: with a 30-byte note and `to` at 100, the first kept entry moves to
  // 30.
  const std::size_t moved_back = to - pane_text.note;
  for (std::size_t& start : pane_text.starts) start -= moved_back;
  for (LogView* view : views_) view->OldestLinesDropped(pane, text_lines, note);
}

void Logs::ClearPane(LogPane pane) {
  PaneText& pane_text = Texts(pane);
  // The swap gives up the buffer, which clear() could keep allocated.
  std::string().swap(pane_text.text);
  pane_text.starts.clear();
  pane_text.note = 0;
  for (LogView* view : views_) view->Cleared(pane);
}

Subscription Logs::AddView(LogView& view) {
  views_.push_back(&view);
  return Subscription([this, view = &view] {
    // Removes every registration of this view, even if added twice.
    views_.erase(std::remove(views_.begin(), views_.end(), view), views_.end());
  });
}

}  // namespace kelvo
