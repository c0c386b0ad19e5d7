// The real program, started as a user's session starts it: it reads its settings
// under its own executable name, mirrors its log lines to standard error without
// ever showing a password, and ends with status 0 when the session sends SIGTERM or
// SIGINT. Runs in its own settings folder, session bus and keyring.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <thread>

#include "platform/keyring_secret_backend.h"
#include "platform/qt_settings_backend.h"
#include "settings/settings.h"

namespace kelvo {
namespace {

constexpr char kProgram[] = KELVO_BINARY_DIR "/bin/kelvo2";
constexpr char kPortalPassword[] = "m0t-de-passe-Secret";

class HomePage {
 public:
  HomePage() {
    server_.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body><form><input name=a><input name=b></form></body></html>",
                      "text/html; charset=utf-8");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~HomePage() {
    server_.stop();
    thread_.join();
  }
  std::string Address() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// Standard error of `process` once it holds `marker`, or all of it at the deadline.
QString WaitForStderr(QProcess& process, const QString& marker) {
  QString seen;
  QElapsedTimer clock;
  clock.start();
  while (!seen.contains(marker) && clock.elapsed() < 60000 &&
         process.state() == QProcess::Running) {
    process.waitForReadyRead(200);
    seen += QString::fromUtf8(process.readAllStandardError());
  }
  return seen;
}

struct Case {
  const char* label;
  const char* executable;  // the name the program is started under
  int signal;
  std::string expected_home;  // the address of its first navigation
  const char* wait_for;       // the log line after which the signal is sent
};

TEST(Kelvo2Process, ReadsItsOwnSettingsAndEndsCleanlyOnATerminationSignal) {
  ASSERT_NE(qgetenv("XDG_CONFIG_HOME").indexOf("kelvo2-session"), -1)
      << "run through with-private-session";
  HomePage portal;
  ASSERT_TRUE(QtSettingsBackend("kelvo2").Write(kSettingHomeAddress, portal.Address()));
  ASSERT_TRUE(QtSettingsBackend("kelvo2").Write(kSettingLogin, "caisse"));
  ASSERT_TRUE(KeyringSecretBackend("kelvo2").Store(kSettingPortalPassword, kPortalPassword));

  QTemporaryDir copies;
  ASSERT_TRUE(copies.isValid());
  const QString renamed = copies.filePath("kelvo2-copie");
  ASSERT_TRUE(QFile::copy(kProgram, renamed));

  const Case cases[] = {
      // Typed the password (step "login...") before SIGTERM: it never reaches stderr.
      {"SIGTERM after the login", kProgram, SIGTERM, portal.Address(), " : login..."},
      {"SIGINT at the home page", kProgram, SIGINT, portal.Address(), "résultats reçus"},
      // A renamed copy has settings of its own: none here, so the built-in address.
      {"renamed copy", "", SIGTERM, std::string(kDefaultHomeAddress), "attente résultats..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox");
    program.setProcessEnvironment(environment);
    program.start(*c.executable ? QString(c.executable) : renamed, {});
    ASSERT_TRUE(program.waitForStarted(10000));

    QString log = WaitForStderr(program, QString::fromUtf8(c.wait_for));
    EXPECT_TRUE(log.contains(QString::fromUtf8(c.wait_for))) << log.toStdString();
    EXPECT_TRUE(log.contains(
        QString::fromStdString(" : navigation vers " + c.expected_home + ", attente résultats...")))
        << log.toStdString();

    kill(static_cast<pid_t>(program.processId()), c.signal);
    ASSERT_TRUE(program.waitForFinished(30000)) << "still running after the signal";
    log += QString::fromUtf8(program.readAllStandardError());
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_FALSE(log.contains(kPortalPassword));
  }
}

}  // namespace
}  // namespace kelvo
