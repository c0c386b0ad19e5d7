// kelvo2: imports the portal's online reservations into the box-office database.
#include <iostream>

#include "shell/command_line.h"
#include "shell/exit_reason.h"
#include "shell/kelvo2_app.h"

int main(int argc, char** argv) {
  const kelvo::CommandLine command_line =
      kelvo::HandleKelvo2CommandLine(argc, argv, std::cout, std::cerr);
  if (command_line.exit_status) return *command_line.exit_status;
  kelvo::InstallFatalMessageLine(
      kelvo::Ckelvo2App::LinesCarryJournalPriorities(command_line.options));
  kelvo::Ckelvo2App::PrepareToolkit(command_line.options);
  // The toolkit sees the program's path only: the options are the program's own,
  // and none of them may be taken for one of the toolkit's.
  static int toolkit_argc = 1;
  kelvo::Ckelvo2App app(toolkit_argc, argv, command_line.options);
  return app.InitInstance();
}
