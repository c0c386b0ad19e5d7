// The real program with its standard error connected as a service manager connects
// it to the journal (JOURNAL_STREAM naming that very file): every line carries the
// journal's priority. The same program writing to a file that JOURNAL_STREAM does
// not name writes its lines as before. Runs in its own settings folder, bus and
// keyring.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <csignal>

#include "platform/qt_settings_backend.h"
#include "settings/settings.h"

namespace kelvo {
namespace {

QString JournalStreamOf(const QString& path) {
  struct stat status {};
  if (stat(path.toLocal8Bit().constData(), &status) != 0) return {};
  return QStringLiteral("%1:%2").arg(status.st_dev).arg(status.st_ino);
}

// What kelvo2 writes to standard error (a file) until its first navigation is
// announced, then SIGTERM.
QString RunUntilFirstNavigation(const QString& stderr_file, const QString& journal_stream) {
  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  environment.insert("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox");
  environment.insert("JOURNAL_STREAM", journal_stream);
  program.setProcessEnvironment(environment);
  program.setStandardErrorFile(stderr_file, QIODevice::Append);
  program.start(QStringLiteral(KELVO_BINARY_DIR "/bin/kelvo2"), {});
  EXPECT_TRUE(program.waitForStarted(10000));
  QFile file(stderr_file);
  QString seen;
  QElapsedTimer clock;
  clock.start();
  while (!seen.contains("attente résultats...") && clock.elapsed() < 60000) {
    QTest::qWait(100);
    if (file.open(QIODevice::ReadOnly)) {
      seen = QString::fromUtf8(file.readAll());
      file.close();
    }
  }
  kill(static_cast<pid_t>(program.processId()), SIGTERM);
  EXPECT_TRUE(program.waitForFinished(30000));
  return seen;
}

TEST(Kelvo2Journal, PrioritiesOnlyWhenStandardErrorIsTheJournal) {
  ASSERT_NE(qgetenv("XDG_CONFIG_HOME").indexOf("kelvo2-session"), -1)
      << "run through with-private-session";
  // A home address that refuses at once: the program only has to announce it.
  ASSERT_TRUE(QtSettingsBackend("kelvo2").Write(kSettingHomeAddress, "http://127.0.0.1:9/"));
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());

  const QString journal = folder.filePath("journal");
  ASSERT_TRUE(QFile(journal).open(QIODevice::WriteOnly));
  const QString in_journal = RunUntilFirstNavigation(journal, JournalStreamOf(journal));
  // The toolkit's own messages may come first; the logs' lines carry the priority.
  EXPECT_TRUE(in_journal.contains("\n<6>[activité] ") || in_journal.startsWith("<6>[activité] "))
      << in_journal.toStdString();
  // Every line, not only the first.
  EXPECT_TRUE(in_journal.contains(" : navigation vers http://127.0.0.1:9/, attente résultats..."))
      << in_journal.toStdString();
  for (const QString& line : in_journal.split('\n', Qt::SkipEmptyParts)) {
    if (line.contains("[activité]") || line.contains("[erreur]")) {
      EXPECT_TRUE(line.startsWith("<6>[activité] ") || line.startsWith("<3>[erreur] "))
          << line.toStdString();
    }
  }

  const QString plain_file = folder.filePath("fichier");
  ASSERT_TRUE(QFile(plain_file).open(QIODevice::WriteOnly));
  const QString plain = RunUntilFirstNavigation(plain_file, JournalStreamOf(journal));
  EXPECT_TRUE(plain.contains("\n[activité] ") || plain.startsWith("[activité] "))
      << plain.toStdString();
  EXPECT_FALSE(plain.contains("<6>") || plain.contains("<3>")) << plain.toStdString();
}

}  // namespace
}  // namespace kelvo
