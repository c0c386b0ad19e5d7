// The key of a venue's writers' lock (Database::LockWriters), the same on every
// machine and in every copy of the program, whatever the engine: FNV-1a over the
// venue's Windows-1252 bytes. Two venues whose keys collide only take turns; they
// never share rows.
#pragma once

#include <cstdint>
#include <string_view>

namespace kelvo {

std::uint64_t WritersLockKey(std::string_view venue);

}  // namespace kelvo
