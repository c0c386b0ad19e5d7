// The program's side of "one running copy per name and session" (SingleInstance):
// the running copy brings its window forward when asked, a second copy asks and ends.
#pragma once

#include <QString>

class QWidget;

namespace kelvo {

class LogTarget;
class SingleInstance;

// Whenever another copy asks, `window` comes forward (restored if minimised), with
// an activity line saying why.
void BringForwardOnRequest(SingleInstance& instance, QWidget& window, LogTarget& log);

// A runtime folder that is not the user's own (SingleInstance::Claim::kUnsafeFolder):
// writes the one line that says so and gives the exit status (1); the program does
// not run.
int RefuseUnsafeRuntimeFolder(const SingleInstance& instance, LogTarget& log);

// The second copy: asks the running one to bring its window forward, writes its
// line and gives the exit status (0: the running copy goes on, nothing to restart).
int HandOverToRunningCopy(const SingleInstance& instance, const QString& name, LogTarget& log);

}  // namespace kelvo
