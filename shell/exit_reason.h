// Why the program ends, the line it leaves in the logs (the activity pane and
// standard error) and the exit status that says the same:
//   0  the window was closed by a person, a termination request came (SIGTERM,
//      SIGINT), or a second copy handed over to the one already running;
//   1  a fatal error: the window or the browser engine cannot start, an
//      unexpected exception.
// (Status 2, a command-line usage error, belongs to the command line's parsing.)
#pragma once

#include <string>

#include "shell/command_line.h"

namespace kelvo {

enum class ExitReason { kClosedByUser, kTerminationSignal, kHandedOver, kFatalError };

int ExitStatus(ExitReason reason);

// The line that says why the program stops (Windows-1252). `detail` names the
// signal (kTerminationSignal) or the error (kFatalError); it is unused otherwise.
std::string ExitMessage(ExitReason reason, const std::string& detail = {});
// The second copy's line: the running copy's name, and whether it answered the call
// to bring its window forward.
std::string HandOverMessage(const std::string& name, bool answered);

// The name of a termination signal ("SIGTERM", "SIGINT"), or its number.
std::string SignalName(int signal_number);

// From here on, a fatal message of the toolkit (no display, no platform plugin, a
// browser engine that cannot start) writes its error line to standard error and ends
// the process with status 1, instead of aborting without a word. Other messages
// keep their usual way. With `journal_priorities` the line carries the journal's
// error priority, as the other log lines of that run do, so that the one line that
// explains a failed start is among the journal's errors.
void InstallFatalMessageLine(bool journal_priorities);

}  // namespace kelvo
