// Trouble seen without watching the window. Follows the error log: an error message
// not seen before in this run is a new problem, whatever its wording (a mismatch, a
// database failure, a refused login, a portal that does not answer). The message is
// the line without its time text, so the same mismatch coming back every cycle is
// one problem, announced once; one outage is one problem whatever the addresses and
// page numbers its lines name. A problem that the cycle says is over is forgotten,
// so that it is announced again when it comes back. The watch holds at most kMaxBytes
// of texts. New problems are gathered and announced together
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

#include "cycle/cycle_observer.h"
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

// What makes two error messages the same problem: the message without the delay of
// its next attempt (", nouvel essai dans 2 minutes"), which grows at every refused
// login while the problem stays the same, without the file that keeps a page text,
// with every address in parentheses as "(...)" and every list page number as "N".
std::string ProblemOf(std::string_view message);

class ProblemWatch final : public LogView, public CycleObserver {
 public:
  // How many distinct messages are remembered, and how many bytes of texts the watch
  // holds; past either, the memory starts afresh, so that weeks of changing messages
  // do not grow it without end. A message is held up to kMaxMessageBytes.
  static constexpr std::size_t kRemembered = 10000;
  static constexpr std::size_t kMaxBytes = 1 << 20;
  static constexpr std::size_t kMaxMessageBytes = 2048;

  explicit ProblemWatch(ProblemAlerts& alerts) : alerts_(alerts) {}

  void LineAppended(LogPane pane, std::string_view line, const std::string& text) override;
  void Cleared(LogPane) override {}
  // The cycle says the problem is over: it is announced again if it comes back.
  void ProblemOver(std::string_view message) override;

  // Whether the cycle is waiting (its pause, or a wait before it tries again).
  void SetWaiting(bool waiting) { waiting_ = waiting; }
  // Announces the problems gathered since the last call, in one go, then shows the
  // status if it changed.
  void Flush();
  // The person looked at the window: no problem is left unseen.
  void Looked();

  WatchStatus Status() const;
  bool HasPending() const { return !pending_.empty() || unlisted_ > 0; }
  // The bytes of texts held.
  std::size_t HeldBytes() const { return seen_bytes_ + pending_bytes_; }

 private:
  ProblemAlerts& alerts_;
  std::unordered_set<std::string> seen_;
  std::size_t seen_bytes_ = 0;
  std::vector<std::string> pending_;
  std::size_t pending_bytes_ = 0;
  // New problems past what pending_ may hold, announced by their count.
  std::size_t unlisted_ = 0;
  bool waiting_ = false;
  bool unseen_problem_ = false;
  std::optional<WatchStatus> shown_;
};

}  // namespace kelvo
