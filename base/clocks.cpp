/*
 * Reads the system clock and splits it into local time; a failure of either step gives nullopt.
 */
#include "base/clocks.h"

namespace kelvo {

std::optional<std::tm> SystemLocalTime() {
  const std::time_t now = std::time(nullptr);
  if (now == static_cast<std::time_t>(-1)) return std::nullopt;
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return std::nullopt;
  return local;
}

}  // namespace kelvo
