// The application: selects the settings store under the program's name, builds the
// cycle and its collaborators around the main window, runs the window modally and
// ends when it closes. SIGTERM and SIGINT close the window, so the program ends the
// normal way, with status 0. Every end leaves its line and its status
// (shell/exit_reason.h); a second copy under the same name in the same session hands
// over to the running one. Run headless (a service), the window lives on the
// toolkit's offscreen platform and nothing is shown on a desktop.
#pragma once

#include <QApplication>

#include "shell/command_line.h"

class QSocketNotifier;

namespace kelvo {

class Ckelvo2Dlg;

class Ckelvo2App : public QApplication {
  Q_OBJECT

 public:
  // What the toolkit needs before the application object exists: the browser engine
  // shares its graphics contexts; headless, the offscreen platform and the engine's
  // switches for a run without a screen.
  static void PrepareToolkit(const RunOptions& options);
  // Whether the log lines carry the journal's priorities: headless (a service), or
  // when standard error is the journal.
  static bool LinesCarryJournalPriorities(const RunOptions& options);

  // `argc` and `argv` are the toolkit's (they must outlive the application); the
  // program's own options come apart.
  Ckelvo2App(int& argc, char** argv, RunOptions options);
  ~Ckelvo2App() override;

  // The start-up and the whole run; the process's exit status.
  int InitInstance();

 private:
  // Closes the configuration dialog if it is open, then the main window.
  void CloseWindows();

  RunOptions options_;
  QSocketNotifier* signal_notifier_ = nullptr;
  // The termination signal that closed the window; 0 when none came.
  int termination_signal_ = 0;
  Ckelvo2Dlg* main_window_ = nullptr;
};

}  // namespace kelvo
