/*
 * Connects the single-instance object to the window and the log: one function serves requests in
 * the running copy, the other two log a line and return an exit status.
 */
#include "shell/single_run.h"

#include <QWidget>

#include "cycle/logs.h"
#include "platform/qt_text.h"
#include "platform/single_instance.h"
#include "shell/exit_reason.h"

namespace kelvo {

void BringForwardOnRequest(SingleInstance& instance, QWidget& window, LogTarget& log) {
  // With the window as context, the connection ends when it is destroyed; log is captured by
  // reference and must outlive the connection.
  QObject::connect(&instance, &SingleInstance::ShowRequested, &window, [&window, &log] {
    log.LogActivity(
        "fen\xEAtre mise au premier plan \xE0 la demande d'une copie lanc\xE9"
        "e \xE0 nouveau");
    if (window.isMinimized()) window.showNormal();
    window.raise();
    window.activateWindow();
  });
}

int RefuseUnsafeRuntimeFolder(const SingleInstance& instance, LogTarget& log) {
  log.LogError(ExitMessage(ExitReason::kFatalError, ToCp1252(instance.Error())));
  return ExitStatus(ExitReason::kFatalError);
}

int HandOverToRunningCopy(const SingleInstance& instance, const QString& name, LogTarget& log) {
  // Answered or not, the exit status is the same; the reply only goes into the message.
  const bool answered = instance.AskRunningCopyToShow();
  log.LogActivity(HandOverMessage(ToCp1252(name), answered));
  return ExitStatus(ExitReason::kHandedOver);
}

}  // namespace kelvo
