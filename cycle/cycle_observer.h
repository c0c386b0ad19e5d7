// What the cycle tells those who watch it from outside the window (the health file,
// the service manager, the problem watch), and where it keeps the page texts that
// the parser could not read. Every call comes on the cycle's thread and returns at
// once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cycle/cycle_ports.h"

namespace kelvo {

class CycleObserver {
 public:
  virtual ~CycleObserver() = default;
  // The cycle has begun: the home page asked for, the timer ticking.
  virtual void CycleStarted() {}
  // A walk of the list has ended (end marker, repeated page, page cap): its transfer
  // starts.
  virtual void WalkCompleted() {}
  // The transfer after a walk has ended.
  virtual void TransferEnded(const TransferOutcome&) {}
  // A cycle ended without a walk: a failed login waits out its back-off.
  virtual void WalkMissed() {}
  // A problem of the cycle, as its log line says it (Windows-1252). Told again each
  // time it strikes, also where the line goes to the activity log because the error
  // log has it already.
  virtual void ProblemOn(std::string_view) {}
  // The problem that `message` stands for is over.
  virtual void ProblemOver(std::string_view) {}
};

// Keeps the text of a list page that the parser could not read, for the person who
// will mend the parser.
class PageKeeper {
 public:
  virtual ~PageKeeper() = default;
  // Keeps `text` (as the parser received it) as list page `page`. The file's path
  // (Windows-1252), or nullopt when it could not be written.
  virtual std::optional<std::string> KeepPage(std::uint32_t page, std::string_view text) = 0;
};

}  // namespace kelvo
