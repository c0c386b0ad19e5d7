// A link from an observed object to an observer, undone when the subscription is
// destroyed: whoever attaches a view or a handler keeps the subscription beside it,
// and nothing has to be detached by hand at teardown. The observed object must
// outlive its subscriptions.
#pragma once

#include <functional>
#include <utility>

namespace kelvo {

class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> detach) : detach_(std::move(detach)) {}
  ~Subscription() { Reset(); }

  Subscription(Subscription&& other) noexcept : detach_(std::exchange(other.detach_, {})) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      Reset();
      detach_ = std::exchange(other.detach_, {});
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

  // Detaches now; a second call does nothing.
  void Reset() {
    if (auto detach = std::exchange(detach_, {})) detach();
  }
  bool Active() const { return static_cast<bool>(detach_); }

 private:
  std::function<void()> detach_;
};

}  // namespace kelvo
