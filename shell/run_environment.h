// What the program's start-up reads of its environment for demonstrations and tests:
// KELVO_PAUSE_SECONDS, a pause of that many seconds instead of five minutes (and a
// login back-off in steps of that many seconds instead of minutes). Unset, the
// program behaves as without it. And what a headless run adds to the browser
// engine's switches.
#pragma once

#include <optional>
#include <string>

#include "cycle/cycle_timings.h"

namespace kelvo {

inline constexpr char kPauseSecondsVariable[] = "KELVO_PAUSE_SECONDS";

struct RunTimings {
  CycleTimings timings;
  // The error line when the variable is set to something else than a number of
  // seconds from 1 to 86400 (the program then pauses five minutes).
  std::optional<std::string> error;
};

// From the value of KELVO_PAUSE_SECONDS (nullptr when unset).
RunTimings TimingsFromPauseVariable(const char* value);

// The browser engine's switches, as the engine reads them from its environment.
inline constexpr char kEngineFlagsVariable[] = "QTWEBENGINE_CHROMIUM_FLAGS";

// The engine's switches of a headless run: `existing` (the variable's value, nullptr
// when unset) and, after it, those that spare memory where nothing is ever shown on a
// screen, less any that `existing` gives already (its value stays). None of them
// touches the engine's sandbox.
std::string WithHeadlessEngineSwitches(const char* existing);

}  // namespace kelvo
