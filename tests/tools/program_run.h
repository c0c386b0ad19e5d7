// Runs one of the built programs as a person would from a terminal, and keeps what
// it printed.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <map>

namespace kelvo::testing {

struct ProgramRun {
  int exit_code = -1;
  bool finished = false;
  QString out;
  QString err;
};

// `environment`: variables to set, or to remove when the value is null.
inline ProgramRun RunProgram(const QString& program, const QStringList& arguments,
                             const std::map<QString, QString>& environment = {},
                             const QByteArray& input = {}, int time_limit_ms = 60000) {
  QProcess process;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const auto& [name, value] : environment) {
    if (value.isNull()) {
      env.remove(name);
    } else {
      env.insert(name, value);
    }
  }
  process.setProcessEnvironment(env);
  process.start(QStringLiteral(KELVO_BINARY_DIR "/bin/") + program, arguments);
  ProgramRun run;
  if (!process.waitForStarted(10000)) return run;
  process.write(input);
  process.closeWriteChannel();
  run.finished = process.waitForFinished(time_limit_ms);
  if (!run.finished) {
    process.kill();
    process.waitForFinished(10000);
  }
  run.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  run.out = QString::fromUtf8(process.readAllStandardOutput());
  run.err = QString::fromUtf8(process.readAllStandardError());
  return run;
}

}  // namespace kelvo::testing
