/*
 * Runs the registered breakers on the first request; a single mutex orders request, registration
 * and removal.
 */
#include "base/interruption.h"

#include <algorithm>

namespace kelvo {

void Interruption::Request() {
  const std::lock_guard lock(mutex_);
  if (requested_.exchange(true, std::memory_order_acq_rel)) return;
  // The mutex is held and not recursive: a breaker must not register or reset a subscription of
  // this object.
  for (const auto& [id, breaker] : breakers_) breaker();
}

Subscription Interruption::OnRequest(std::function<void()> breaker) {
  const std::lock_guard lock(mutex_);
  if (Requested()) breaker();
  const std::uint64_t id = next_id_++;
  breakers_.emplace_back(id, std::move(breaker));
  return Subscription([this, id] {
    const std::lock_guard lock(mutex_);
    std::erase_if(breakers_, [id](const auto& entry) { return entry.first == id; });
  });
}

}  // namespace kelvo
