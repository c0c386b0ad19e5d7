// The activity and error logs. Each log is the text of one pane of the main window:
// time-stamped lines joined by "\r\n", none after the last. The texts are kept
// here, so that the cycle and the transfer are tested without widgets; the panes
// (and standard error) follow them as LogViews. Each log keeps its last kMaxLines
// lines, under one line that says older ones were dropped: whatever happens for
// months, the program's memory stays bounded. The oldest lines go kDropBatch at a
// time, once the log holds kMaxLines + kDropBatch, so that a line costs the same
// however full the log is.
#pragma once

#include <cstddef>
#include <ctime>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clocks.h"
#include "base/subscription.h"

namespace kelvo {

enum class LogPane { kActivity, kError };

// What the cycle and the transfer write to.
class LogTarget {
 public:
  virtual ~LogTarget() = default;

  void LogActivity(std::string_view message) { AppendLine(LogPane::kActivity, message); }
  void LogActivity(const char* message) { LogActivity(OrEmpty(message)); }
  void LogError(std::string_view message) { AppendLine(LogPane::kError, message); }
  void LogError(const char* message) { LogError(OrEmpty(message)); }
  void ClearActivityLog() { ClearPane(LogPane::kActivity); }

 protected:
  virtual void AppendLine(LogPane pane, std::string_view message) = 0;
  virtual void ClearPane(LogPane pane) = 0;

 private:
  // A null message counts as an empty one.
  static std::string_view OrEmpty(const char* message) {
    return message ? std::string_view(message) : std::string_view();
  }
};

// Follows the texts of the logs: a pane widget, standard error.
class LogView {
 public:
  virtual ~LogView() = default;
  // `line` is the new line without separator; `text` the pane's whole text after it.
  virtual void LineAppended(LogPane pane, std::string_view line, const std::string& text) = 0;
  virtual void Cleared(LogPane pane) = 0;
  // The oldest lines went: `text_lines` lines of their text (a message may hold CR
  // LF). `note` is the line saying that older lines were dropped when it has just been
  // put first, before the lines kept; empty once it is there.
  virtual void OldestLinesDropped(LogPane, std::size_t /*text_lines*/, std::string_view /*note*/) {}
};

// "%H:%M:%S %d/%m/%Y", formatted into a buffer of 128 bytes; empty when the time is
// unknown or cannot be formatted.
std::string FormatLogTime(const std::optional<std::tm>& time);

class Logs final : public LogTarget {
 public:
  // How many lines each log keeps, besides the line saying older ones were dropped.
  static constexpr std::size_t kMaxLines = 10000;
  // Dropped at once when a log holds kMaxLines + kDropBatch: each drop moves the
  // lines kept, so a line costs about kMaxLines / kDropBatch line moves more once the
  // log is full; as many as are kept makes that one.
  static constexpr std::size_t kDropBatch = 10000;
  // That line's message.
  static constexpr std::string_view kDroppedNote =
      "lignes plus anciennes retir\xE9"
      "es, les 10000 derni\xE8res au moins sont gard\xE9"
      "es";

  explicit Logs(LocalClock clock = SystemLocalTime) : clock_(std::move(clock)) {}

  const std::string& Text(LogPane pane) const { return Pane(pane); }
  // The view follows the logs until the subscription is destroyed. Views are not
  // owned; a view must outlive its subscription, and the logs must outlive both.
  [[nodiscard]] Subscription AddView(LogView& view);

 protected:
  void AppendLine(LogPane pane, std::string_view message) override;
  void ClearPane(LogPane pane) override;

 private:
  struct PaneText {
    std::string text;
    // Where each line kept starts in the text.
    std::deque<std::size_t> starts;
    // The bytes of the dropped-lines note and its "\r\n" at the front; 0 without it.
    std::size_t note = 0;
  };
  std::string& Pane(LogPane pane) { return Texts(pane).text; }
  const std::string& Pane(LogPane pane) const {
    return pane == LogPane::kActivity ? activity_.text : error_.text;
  }
  PaneText& Texts(LogPane pane) { return pane == LogPane::kActivity ? activity_ : error_; }
  void DropOldestLines(LogPane pane, std::size_t count, const std::string& time);

  LocalClock clock_;
  PaneText activity_;
  PaneText error_;
  std::vector<LogView*> views_;
};

}  // namespace kelvo
