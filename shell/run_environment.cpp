#include "shell/run_environment.h"

#include "base/cp1252.h"

namespace kelvo {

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

}  // namespace kelvo
