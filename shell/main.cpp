// kelvo2: imports the portal's online reservations into the box-office database.
#include "shell/exit_reason.h"
#include "shell/kelvo2_app.h"

int main(int argc, char** argv) {
  kelvo::InstallFatalMessageLine();
  kelvo::Ckelvo2App::PrepareToolkit();
  kelvo::Ckelvo2App app(argc, argv);
  return app.InitInstance();
}
