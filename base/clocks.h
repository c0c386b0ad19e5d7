// The program's two clocks. The local clock dates log lines and decides which
// performances are past; the monotonic clock times the cycle's watchdogs and never
// goes backwards. Both are handed in, so that tests set the time by hand.
#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <optional>

namespace kelvo {

// The local time now, or nullopt when it cannot be worked out.
using LocalClock = std::function<std::optional<std::tm>()>;
std::optional<std::tm> SystemLocalTime();

class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual std::chrono::steady_clock::time_point Now() const = 0;
};

class SteadyMonotonicClock final : public MonotonicClock {
 public:
  std::chrono::steady_clock::time_point Now() const override {
    return std::chrono::steady_clock::now();
  }
};

}  // namespace kelvo
