// The program's health for monitors outside the window: whether it is alive and
// importing. The health monitor follows the cycle and keeps one record, written as
// JSON wherever the program publishes it (a file of its state folder), each time it
// changes:
//   program, pid, pause_seconds (the pause in force), started (the program's start),
//   last_walk (the end of the last completed walk, or null), last_transfer (result
//   code, reservations read, rows written, mismatch lines; or null), failed_cycles
//   (cycles in a row that ended without a completed walk and a transfer that did not
//   fail), problem (the current problem's log line, or null), stopped (the time and
//   the exit line once the program has ended, or null).
// Times are UTC, "YYYY-MM-DDTHH:MM:SSZ"; texts UTF-8.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cycle/cycle_observer.h"

namespace kelvo {

using WallTime = std::chrono::system_clock::time_point;
using WallClock = std::function<WallTime()>;

struct HealthRecord {
  std::string program;  // UTF-8
  long long pid = 0;
  std::chrono::seconds pause{300};
  WallTime started;
  std::optional<WallTime> last_walk;
  std::optional<TransferOutcome> last_transfer;
  int failed_cycles = 0;
  std::optional<std::string> problem;  // Windows-1252
  std::optional<WallTime> stopped_at;
  std::string exit_line;  // Windows-1252; meaningful once stopped
};

// "YYYY-MM-DDTHH:MM:SSZ".
std::string UtcText(WallTime time);
std::string HealthJson(const HealthRecord& record);

// Where the record goes: the whole JSON text, each time it changes.
class HealthSink {
 public:
  virtual ~HealthSink() = default;
  virtual void Publish(const std::string& json) = 0;
};

class HealthMonitor final : public CycleObserver {
 public:
  HealthMonitor(HealthSink& sink, std::string program, long long pid,
                std::chrono::milliseconds pause, WallClock clock);

  void CycleStarted() override;
  void WalkCompleted() override;
  void TransferEnded(const TransferOutcome& outcome) override;
  void WalkMissed() override;
  void ProblemOn(std::string_view message) override;
  void ProblemOver(std::string_view message) override;
  // The program ends with `exit_line` (Windows-1252).
  void Stopped(std::string_view exit_line);

  const HealthRecord& Record() const { return record_; }
  bool ProblemIsOn() const { return record_.problem.has_value(); }

 private:
  void Publish();
  void CycleEnded(bool good);

  HealthSink& sink_;
  WallClock clock_;
  HealthRecord record_;
  // Whether a problem struck during the cycle under way.
  bool troubled_ = false;
  std::string published_;
};

}  // namespace kelvo
