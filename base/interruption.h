// Lets one thread stop work that runs on another. The work asks Requested() between
// its steps; whatever waits inside a step (for a lock, for a server) registers how to
// break that wait, and the request breaks it at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "base/subscription.h"

namespace kelvo {

class Interruption {
 public:
  Interruption() = default;
  Interruption(const Interruption&) = delete;
  Interruption& operator=(const Interruption&) = delete;

  // From any thread: marks the work as to be stopped and runs every breaker, on the
  // calling thread. A second request does nothing more.
  void Request();
  // From any thread.
  bool Requested() const { return requested_.load(std::memory_order_acquire); }

  // `breaker` runs at Request(), or at once when the request came already. It must be
  // quick, must not block and may run on any thread. Once the subscription is reset,
  // the breaker is not running and will not run: what it touches may then go.
  [[nodiscard]] Subscription OnRequest(std::function<void()> breaker);

 private:
  std::atomic<bool> requested_{false};
  std::mutex mutex_;  // held while a breaker runs, and while one is added or removed
  std::uint64_t next_id_ = 0;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> breakers_;
};

}  // namespace kelvo
