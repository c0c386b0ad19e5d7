#include "shell/exit_reason.h"

#include <QtGlobal>
#include <csignal>
#include <cstdlib>

#include "cycle/logs.h"
#include "platform/qt_text.h"
#include "platform/stderr_log_view.h"

namespace kelvo {
namespace {

QtMessageHandler g_previous_handler = nullptr;
bool g_journal_priorities = false;

void WriteFatalLineAndExit(QtMsgType type, const QMessageLogContext& context,
                           const QString& message) {
  if (type != QtFatalMsg) {
    if (g_previous_handler != nullptr) g_previous_handler(type, context, message);
    return;
  }
  // The panes may not exist yet: the line goes to standard error, as every log line.
  Logs logs;
  StderrLogView stderr_view(g_journal_priorities);
  const Subscription stderr_link = logs.AddView(stderr_view);
  logs.LogError(ExitMessage(ExitReason::kFatalError, ToCp1252(message.simplified())));
  std::_Exit(ExitStatus(ExitReason::kFatalError));
}

}  // namespace

int ExitStatus(ExitReason reason) {
  return reason == ExitReason::kFatalError ? kExitFatal : kExitDone;
}

std::string ExitMessage(ExitReason reason, const std::string& detail) {
  switch (reason) {
    case ExitReason::kClosedByUser:
      // The literal is split because a hex escape takes in the hex digits after it: the final "e"
      // would become part of the E9 escape.
      return "arr\xEAt : fen\xEAtre ferm\xE9"
             "e par l'utilisateur";
    case ExitReason::kTerminationSignal:
      return "arr\xEAt : demande de fin re\xE7ue (" + detail + ")";
    // Here detail is the running copy's name.
    case ExitReason::kHandedOver:
      return HandOverMessage(detail, true);
    case ExitReason::kFatalError:
      return "erreur : arr\xEAt sur une erreur fatale : " + detail;
  }
  return {};
}

std::string HandOverMessage(const std::string& name, bool answered) {
  return "arr\xEAt : " + name + " tourne d\xE9j\xE0 dans cette session" +
         (answered ? ", sa fen\xEAtre est mise au premier plan"
                   : ", sa fen\xEAtre n'a pas r\xE9pondu");
}

std::string SignalName(int signal_number) {
  switch (signal_number) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    default:
      return "signal " + std::to_string(signal_number);
  }
}

void InstallFatalMessageLine(bool journal_priorities) {
  g_journal_priorities = journal_priorities;
  g_previous_handler = qInstallMessageHandler(WriteFatalLineAndExit);
}

}  // namespace kelvo
