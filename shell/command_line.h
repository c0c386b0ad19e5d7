// The command line of kelvo2. With no argument it starts as it always has, under the
// name it was started by. --name gives it another name, --headless runs it without a
// screen (a service); --help and --version print and end without opening anything;
// any other argument is a usage error. Parsed before the toolkit starts, so none of
// this needs a display.
#pragma once

#include <QString>
#include <optional>
#include <ostream>

namespace kelvo {

// Exit statuses of kelvo2 (documented in its manual page).
inline constexpr int kExitDone = 0;
inline constexpr int kExitFatal = 1;
inline constexpr int kExitUsage = 2;

// How the program runs.
struct RunOptions {
  // The program's name, which keys its settings, its keyring entries, its single-copy
  // lock and its state files: the base name of argv[0] as the program was started (a
  // symbolic link is a copy under the link's name), or the value of --name as given.
  QString name;
  // --headless: the toolkit's offscreen platform, no tray and no notifications, log
  // lines with the journal's priorities.
  bool headless = false;
};

struct CommandLine {
  // Set when the command line was answered (help, version) or refused (a message on
  // `err`): the exit status. The program does not run then.
  std::optional<int> exit_status;
  RunOptions options;
};

CommandLine HandleKelvo2CommandLine(int argc, char** argv, std::ostream& out, std::ostream& err);

// Whether --name accepts `name`: 1 to 64 ASCII letters, digits, '-' and '_', the
// first a letter or a digit (usable as a file name and as a service instance).
bool IsValidProgramName(const QString& name);

// The name of a program started as `argv0`: its file name without directory and
// extension. Without one (an empty argv[0]), the running executable's.
QString ProgramNameFromArgv0(const char* argv0);

}  // namespace kelvo
