// The cycle's watchdog clock in the running program.
#pragma once

#include <chrono>

#include "cycle/cycle_ports.h"

namespace kelvo {

class SteadyMonotonicClock final : public MonotonicClock {
 public:
  std::chrono::steady_clock::time_point Now() const override {
    return std::chrono::steady_clock::now();
  }
};

}  // namespace kelvo
