// Trouble seen without watching the window. Follows the error log: an error message
// not seen before in this run is a new problem, whatever its wording (a mismatch, a
// database failure, a refused login, a portal that does not answer). The message is
// the line without its time text, so the same mismatch coming back every cycle is
// one problem, announced once. New problems are gathered and announced together
// (one transfer can report several at once). The status that a tray icon shows says
// whether the program is working, waiting for its next pass, or has met a problem
// since the person last looked at the window.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "cycle/logs.h"

namespace kelvo {

enum class WatchStatus { kWorking, kWaiting, kProblem };

// Where the watch reports: desktop notifications and a tray icon.
class ProblemAlerts {
 public:
  virtual ~ProblemAlerts() = default;
  // The new problems (messages, Windows-1252) in the order they came; never empty.
  virtual void AnnounceProblems(const std::vector<std::string>& messages) = 0;
  virtual void ShowStatus(WatchStatus status) = 0;
};

// A notification's texts for some new problems (Windows-1252): the count in the
// summary, the first few messages in the body, one per line.
struct ProblemNotice {
  std::string summary;
  std::string body;
};
ProblemNotice NoticeFor(const std::vector<std::string>& messages);

// The message of a log line: what follows the time text and " : " (the time text
// never holds " : ").
std::string_view MessageOfLine(std::string_view line);

// What makes two error messages the same problem: the message without the delay
// of its next attempt (", nouvel essai dans 2 minutes"), which grows at every
// refused login while the problem stays the same.
std::string_view ProblemOf(std::string_view message);

class ProblemWatch final : public LogView {
 public:
  // How many distinct messages are remembered; past that the memory starts afresh,
  // so that weeks of changing messages do not grow it without end.
  static constexpr std::size_t kRemembered = 10000;

  explicit ProblemWatch(ProblemAlerts& alerts) : alerts_(alerts) {}

  void LineAppended(LogPane pane, std::string_view line, const std::string& text) override;
  void Cleared(LogPane) override {}

  // Whether the cycle is waiting (its pause, or a wait before it tries again).
  void SetWaiting(bool waiting) { waiting_ = waiting; }
  // Announces the problems gathered since the last call, in one go, then shows the
  // status if it changed.
  void Flush();
  // The person looked at the window: no problem is left unseen.
  void Looked();

  WatchStatus Status() const;
  bool HasPending() const { return !pending_.empty(); }

 private:
  ProblemAlerts& alerts_;
  std::unordered_set<std::string> seen_;
  std::vector<std::string> pending_;
  bool waiting_ = false;
  bool unseen_problem_ = false;
  std::optional<WatchStatus> shown_;
};

}  // namespace kelvo
