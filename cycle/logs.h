// The activity and error logs. Each log is the text of one pane of the main window:
// time-stamped lines joined by "\r\n", none after the last. The texts are kept
// here, so that the cycle and the transfer are tested without widgets; the panes
// (and standard error) follow them as LogViews.
#pragma once

#include <ctime>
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
};

// "%H:%M:%S %d/%m/%Y", formatted into a buffer of 128 bytes; empty when the time is
// unknown or cannot be formatted.
std::string FormatLogTime(const std::optional<std::tm>& time);

class Logs final : public LogTarget {
 public:
  explicit Logs(LocalClock clock = SystemLocalTime) : clock_(std::move(clock)) {}

  const std::string& Text(LogPane pane) const { return Pane(pane); }
  // The view follows the logs until the subscription is destroyed. Views are not
  // owned; a view must outlive its subscription, and the logs must outlive both.
  [[nodiscard]] Subscription AddView(LogView& view);

 protected:
  void AppendLine(LogPane pane, std::string_view message) override;
  void ClearPane(LogPane pane) override;

 private:
  std::string& Pane(LogPane pane) { return pane == LogPane::kActivity ? activity_ : error_; }
  const std::string& Pane(LogPane pane) const {
    return pane == LogPane::kActivity ? activity_ : error_;
  }

  LocalClock clock_;
  std::string activity_;
  std::string error_;
  std::vector<LogView*> views_;
};

}  // namespace kelvo
