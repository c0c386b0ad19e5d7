#include "shell/run_environment.h"

#include <array>

#include "base/cp1252.h"

namespace kelvo {
namespace {

// Chosen by measuring one venue's memory with and without each (docs/PERFORMANCE.md).
constexpr std::array<const char*, 0> kHeadlessEngineSwitches{};

}  // namespace

RunTimings TimingsFromPauseVariable(const char* value) {
  if (value == nullptr) return {};
  if (const std::optional<CycleTimings> timings = CycleTimings::WithPauseSeconds(value)) {
    return {*timings, std::nullopt};
  }
  return {CycleTimings{}, "erreur : " + std::string(kPauseSecondsVariable) + " invalide (" +
                              Utf8ToCp1252(value) +
                              ") : un nombre de secondes de 1 \xE0 86400 est attendu, "
                              "pause de 5 minutes"};
}

std::string WithHeadlessEngineSwitches(const char* existing) {
  std::string flags = existing != nullptr ? existing : "";
  for (const char* flag : kHeadlessEngineSwitches) {
    if (!flags.empty()) flags += ' ';
    flags += flag;
  }
  return flags;
}

}  // namespace kelvo
