// The command line of kelvo2. The program needs no argument: with none it starts as
// it always has. --help and --version print and end without opening anything; any
// other argument is a usage error. Parsed before the toolkit starts, so neither
// needs a display.
#pragma once

#include <optional>
#include <ostream>

namespace kelvo {

// Exit statuses of kelvo2 (documented in its manual page).
inline constexpr int kExitDone = 0;
inline constexpr int kExitFatal = 1;
inline constexpr int kExitUsage = 2;

// nullopt: run the program. Otherwise the command line was answered (help, version)
// or refused (a message on `err`), and this is the exit status.
std::optional<int> HandleKelvo2CommandLine(int argc, char** argv, std::ostream& out,
                                           std::ostream& err);

}  // namespace kelvo
