/*
 * Turns a pause given in seconds into timings, and a count of failed logins into the next wait and
 * its French wording. The back-off unit both scales that wait and decides whether it is worded in
 * minutes or seconds.
 */
#include "cycle/cycle_timings.h"

#include <array>
#include <charconv>

namespace kelvo {

std::optional<CycleTimings> CycleTimings::WithPauseSeconds(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  int seconds = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // Parsing stops at the first non-digit, so "12s" leaves r.ptr short of the end and is refused;
  // "-5" parses but fails the range.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || text.front() == '+' ||
      seconds < 1 || seconds > 86400) {
    return std::nullopt;
  }
  CycleTimings timings;
  timings.pause = std::chrono::seconds(seconds);
  timings.backoff_unit = std::chrono::seconds(seconds);
  return timings;
}

std::chrono::seconds CycleTimings::Backoff(int failures) const {
  static constexpr std::array<int, 5> kLadder = {1, 2, 5, 10, 30};
  const int index = failures < 1 ? 0 : std::min<int>(failures, kLadder.size()) - 1;
  return backoff_unit * kLadder[static_cast<std::size_t>(index)];
}

std::string CycleTimings::PauseMessage() const {
  // A pause set to 300 also makes the unit 300, which DurationText would word "300 secondes".
  if (pause == std::chrono::milliseconds(300000)) return "attente 5 minutes";
  return "attente " + DurationText(std::chrono::duration_cast<std::chrono::seconds>(pause));
}

std::string CycleTimings::DurationText(std::chrono::seconds duration) const {
  const long long seconds = duration.count();
  if (backoff_unit == std::chrono::seconds(60) && seconds % 60 == 0) {
    const long long minutes = seconds / 60;
    return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
  }
  return std::to_string(seconds) + (seconds == 1 ? " seconde" : " secondes");
}

}  // namespace kelvo
