// Settings kept in memory, for tests of the parts that read settings.
#pragma once

#include <map>
#include <string>

#include "settings/settings.h"

namespace kelvo::testing {

class MemorySettingsBackend final : public SettingsBackend {
 public:
  std::optional<std::string> Read(std::string_view name) override {
    // Counted before the lookup, so a read of a missing name counts too.
    ++reads;
    const auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  bool Write(std::string_view name, std::string_view text) override {
    values[std::string(name)] = std::string(text);
    return true;
  }
  std::map<std::string, std::string> values;
  int reads = 0;
};

class MemorySecretBackend final : public SecretBackend {
 public:
  Lookup Find(std::string_view name) override {
    // Checked before the map, so a stored secret reads as unavailable, not as absent, while the
    // flag is set. The values stay in the map and are found again once it is cleared.
    if (unavailable) return {Status::kUnavailable, {}};
    const auto it = values.find(std::string(name));
    if (it == values.end()) return {Status::kAbsent, {}};
    return {Status::kFound, it->second};
  }
  bool Store(std::string_view name, std::string_view value) override {
    if (unavailable) return false;
    values[std::string(name)] = std::string(value);
    return true;
  }
  std::map<std::string, std::string> values;
  bool unavailable = false;
};

// Settings over the two memory back-ends.
struct MemorySettings {
  // Members are initialised in the order of their declaration: both back-ends must stay above
  // `settings`, which is built from them.
  MemorySettingsBackend plain;
  MemorySecretBackend secrets;
  Settings settings{plain, secrets};
};

}  // namespace kelvo::testing
