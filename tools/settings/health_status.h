// `kelvo2-settings status`: the health file that the running program keeps in its
// state folder, in French, and whether the program is importing: a command any
// monitor can run.
#pragma once

#include <QString>
#include <chrono>
#include <ostream>

namespace kelvo {

// Reads the health file of program `app`, writes it out (UTF-8) and gives the exit
// status: done when the last completed walk (before the first one, the start) is
// younger than three pauses at `now`; not fresh when older, when the program has
// stopped or when the file cannot be read; no health file when there is none.
int ShowHealthStatus(const QString& app, std::chrono::system_clock::time_point now,
                     std::ostream& out);

}  // namespace kelvo
