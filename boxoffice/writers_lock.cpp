#include "boxoffice/writers_lock.h"

namespace kelvo {

std::uint64_t WritersLockKey(std::string_view venue) {
  // Prefixed, so that the key of a venue is not the bare hash of its name that
  // another program might lock for something else.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  const auto add = [&hash](std::string_view bytes) {
    for (const char c : bytes) {
      hash ^= static_cast<unsigned char>(c);
      hash *= 0x100000001b3ULL;
    }
  };
  add("kelvo2 reserve writers\n");
  add(venue);
  return hash;
}

}  // namespace kelvo
