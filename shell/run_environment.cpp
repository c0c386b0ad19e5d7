#include "shell/run_environment.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "base/cp1252.h"

namespace kelvo {
namespace {

// Chosen by measuring one venue's memory with and without each (docs/PERFORMANCE.md,
// "The browser engine's switches"); each spares a venue's own memory, none touches
// the sandbox:
// - no second zygote, the one without a sandbox that helper processes would be
//   started from (none is, the network service runs in the program): one process
//   and about 8 MB less;
// - the engine's settings for small machines (smaller caches and tiles): about 2 MB.
// The script engine keeps its compilers: without them (--js-flags=--lite-mode) it
// also turns WebAssembly off, so a portal's page could behave otherwise than on a
// desktop, for about 2 MB.
constexpr std::array kHeadlessEngineSwitches = {"--no-unsandboxed-zygote",
                                                "--enable-low-end-device-mode"};

// The switch's name: what comes before its '='.
std::string_view SwitchName(std::string_view flag) { return flag.substr(0, flag.find('=')); }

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
  std::vector<std::string_view> given;
  for (std::size_t at = 0; at < flags.size();) {
    const std::size_t end = std::min(flags.find(' ', at), flags.size());
    if (end > at) given.push_back(SwitchName(std::string_view(flags).substr(at, end - at)));
    at = end + 1;
  }
  std::string added;
  for (const char* flag : kHeadlessEngineSwitches) {
    // A switch the environment gives already is its own: the engine would keep only
    // the last of the two.
    if (std::find(given.begin(), given.end(), SwitchName(flag)) != given.end()) continue;
    added += ' ';
    added += flag;
  }
  return flags.empty() ? added.substr(std::min<std::size_t>(1, added.size())) : flags + added;
}

}  // namespace kelvo
