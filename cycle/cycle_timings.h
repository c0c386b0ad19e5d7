// How long the cycle pauses between two walks, and how long it waits before logging
// in again after a login that failed. The program pauses five minutes and backs off
// 1, 2, 5, 10, then 30 minutes; demonstrations and tests may shorten the pause to a
// number of seconds (the environment variable KELVO_PAUSE_SECONDS, read by the
// program's start-up), and the back-off steps then count that many seconds instead
// of minutes.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo {

struct CycleTimings {
  std::chrono::milliseconds pause{300000};
  // One step of the back-off ladder counts this many times its number.
  std::chrono::seconds backoff_unit{60};

  // The timings of a pause of `seconds`; nullopt unless `text` is a whole number of
  // seconds from 1 to 86400, digits only.
  static std::optional<CycleTimings> WithPauseSeconds(std::string_view text);

  // The wait before the next login after `failures` failed ones in a row (1 or more):
  // 1, 2, 5, 10, then 30 units.
  std::chrono::seconds Backoff(int failures) const;

  // "attente 5 minutes" for the program's own pause, else "attente N secondes".
  std::string PauseMessage() const;
  // A back-off as the error lines say it: "1 minute", "10 minutes", "2 secondes".
  std::string DurationText(std::chrono::seconds duration) const;
};

}  // namespace kelvo
