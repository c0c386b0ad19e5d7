// The real program, started as a user's session starts it: it reads its settings
// under its own name (the name it was started by, a link's included, or --name),
// mirrors its log lines to standard error without ever showing a password, and ends
// with status 0 when the session sends SIGTERM or SIGINT. Runs in its own settings
// folder, session bus and keyring.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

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
      // Four TABs reach the login field, the fifth the password field.
      res.set_content(
          "<html><body><a href=/a>a</a> <a href=/b>b</a> <a href=/c>c</a><form>"
          "<input name=login><input type=password name=mdp></form></body></html>",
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
    // Its last line says why it stopped.
    const QString name = c.signal == SIGTERM ? "SIGTERM" : "SIGINT";
    EXPECT_TRUE(log.trimmed().endsWith(" : arrêt : demande de fin reçue (" + name + ")"))
        << log.toStdString();
  }
}

// The program started under `executable` with `arguments`, offscreen, in `runtime`
// as its session's runtime folder (empty: the private session's own).
class Started {
 public:
  explicit Started(const QString& executable, const QString& runtime = {},
                   const QString& platform = "offscreen", const QStringList& arguments = {},
                   const QStringList& wrapper = {}) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", platform);
    environment.insert("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox");
    if (!runtime.isEmpty()) environment.insert("XDG_RUNTIME_DIR", runtime);
    process.setProcessEnvironment(environment);
    if (wrapper.isEmpty()) {
      process.start(executable, arguments);
    } else {
      process.start(wrapper.first(), wrapper.mid(1) + QStringList{executable} + arguments);
    }
    started = process.waitForStarted(10000);
  }
  ~Started() {
    if (process.state() != QProcess::NotRunning) {
      process.kill();
      process.waitForFinished(10000);
    }
  }
  // Waits for `marker` on standard error; everything read so far.
  QString WaitFor(const QString& marker) {
    const QString more = WaitForStderr(process, marker);
    log += more;
    return log;
  }
  // Ends it with SIGTERM; its exit status.
  int Stop() {
    kill(static_cast<pid_t>(process.processId()), SIGTERM);
    EXPECT_TRUE(process.waitForFinished(30000));
    log += QString::fromUtf8(process.readAllStandardError());
    return process.exitCode();
  }
  QProcess process;
  QString log;
  bool started = false;
};

TEST(Kelvo2Process, OneRunningCopyPerNameAndSessionAndAKilledOneNeverBlocksTheNext) {
  ASSERT_NE(qgetenv("XDG_CONFIG_HOME").indexOf("kelvo2-session"), -1)
      << "run through with-private-session";
  HomePage portal;
  ASSERT_TRUE(QtSettingsBackend("kelvo2").Write(kSettingHomeAddress, portal.Address()));
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  const QString renamed = scratch.filePath("kelvo2-caisse2");
  ASSERT_TRUE(QFile::copy(kProgram, renamed));
  const QString other_session = scratch.filePath("autre-session");
  ASSERT_TRUE(QDir().mkpath(other_session));
  QFile::setPermissions(other_session,
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  const QString started_line = "attente résultats...";

  auto first = std::make_unique<Started>(kProgram);
  ASSERT_TRUE(first->started);
  first->WaitFor(started_line);

  {
    SCOPED_TRACE("a second copy under the same name hands over and ends with 0");
    Started second(kProgram);
    ASSERT_TRUE(second.process.waitForFinished(30000)) << "the second copy kept running";
    const QString log = QString::fromUtf8(second.process.readAllStandardError());
    EXPECT_EQ(second.process.exitCode(), 0);
    EXPECT_TRUE(
        log.contains(" : arrêt : kelvo2 tourne déjà dans cette session, sa fenêtre est "
                     "mise au premier plan"))
        << log.toStdString();
    EXPECT_FALSE(log.contains("Initialisation")) << "the second copy started a cycle";
    EXPECT_TRUE(
        first->WaitFor("premier plan")
            .contains(" : fenêtre mise au premier plan à la demande d'une copie lancée à nouveau"));
    EXPECT_EQ(first->process.state(), QProcess::Running);
  }
  {
    SCOPED_TRACE("another name, and another session, run beside it");
    Started other_name(renamed);
    Started same_name_other_session(kProgram, other_session);
    EXPECT_TRUE(other_name.WaitFor(started_line).contains(started_line));
    EXPECT_TRUE(same_name_other_session.WaitFor(started_line).contains(started_line));
    EXPECT_EQ(other_name.Stop(), 0);
    EXPECT_EQ(same_name_other_session.Stop(), 0);
  }
  {
    SCOPED_TRACE("a copy killed with SIGKILL leaves the way free");
    kill(static_cast<pid_t>(first->process.processId()), SIGKILL);
    ASSERT_TRUE(first->process.waitForFinished(30000));
    first.reset();
    Started next(kProgram);
    EXPECT_TRUE(next.WaitFor(started_line).contains(started_line)) << next.log.toStdString();
    EXPECT_EQ(next.Stop(), 0);
  }
}

// A runtime folder that another user owns, or can write in: that user could take the
// lock first or answer for the running copy. The program writes one line and ends
// with status 1, before any window or cycle.
TEST(Kelvo2Process, ARuntimeFolderThatIsNotTheUsersOwnIsRefused) {
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  struct Case {
    const char* name;
    mode_t mode;
    uid_t owner;
    const char* says;
  };
  std::vector<Case> cases = {{"open-to-others", 0755, ::geteuid(), "en mode 0755 au lieu de 0700"},
                             {"group-writable", 0770, ::geteuid(), "en mode 0770 au lieu de 0700"}};
  if (::geteuid() == 0) {
    cases.push_back({"another-user", 0700, 65534, "appartient à un autre utilisateur (UID 65534)"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString folder = scratch.filePath(c.name);
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), c.mode), 0);
    ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), c.owner, static_cast<gid_t>(-1)), 0);
    Started program(kProgram, folder);
    ASSERT_TRUE(program.started);
    ASSERT_TRUE(program.process.waitForFinished(30000));
    const QString log = QString::fromUtf8(program.process.readAllStandardError());
    EXPECT_EQ(program.process.exitCode(), 1) << log.toStdString();
    const QStringList lines = log.split('\n', Qt::SkipEmptyParts).filter("[");
    ASSERT_EQ(lines.size(), 1) << log.toStdString();
    EXPECT_TRUE(lines[0].startsWith("[erreur] ")) << lines[0].toStdString();
    EXPECT_TRUE(
        lines[0].contains(" : erreur : arrêt sur une erreur fatale : le dossier "
                          "d'exécution " +
                          folder))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(QString::fromUtf8(c.says))) << lines[0].toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder + "/kelvo2-instances"));
  }
}

// The name of the program that process `pid` runs now.
QString ProgramOf(pid_t pid) {
  QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
  if (!comm.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(comm.readAll()).trimmed();
}

// Whether a process of the same user, without any privilege, can read the memory of
// `pid` (here its environment, through /proc): so could a core dump or a debugger.
bool ReadableByTheSameUser(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/environ";
  const pid_t child = fork();
  if (child == 0) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[2] = {};
    if (syscall(SYS_capset, &header, none) != 0) _exit(2);
    const int fd = open(path.c_str(), O_RDONLY);
    _exit(fd >= 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "capabilities not dropped";
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(Kelvo2Process, NoOtherProcessOfTheUserCanReadItsMemory) {
  ASSERT_NE(qgetenv("XDG_CONFIG_HOME").indexOf("kelvo2-session"), -1)
      << "run through with-private-session";
  HomePage portal;
  ASSERT_TRUE(QtSettingsBackend("kelvo2").Write(kSettingHomeAddress, portal.Address()));
  // As root, the processes run without any capability, as a user's do: the reader is
  // then held by the same rules as another program of that user.
  QStringList plain_user;
  if (::geteuid() == 0) {
    plain_user = {"setpriv", "--inh-caps=-all", "--ambient-caps=-all", "--bounding-set=-all",
                  "--securebits=+noroot,+noroot_locked,+no_setuid_fixup,+no_setuid_fixup_locked"};
  }
  {
    QProcess sleeper;  // the same user's ordinary program: readable
    const QStringList command = plain_user + QStringList{"sleep", "30"};
    sleeper.start(command.first(), command.mid(1));
    ASSERT_TRUE(sleeper.waitForStarted(10000));
    const pid_t pid = static_cast<pid_t>(sleeper.processId());
    QElapsedTimer clock;
    clock.start();
    while (ProgramOf(pid) != "sleep" && clock.elapsed() < 10000) QThread::msleep(10);
    EXPECT_TRUE(ReadableByTheSameUser(pid));
    sleeper.kill();
    sleeper.waitForFinished(10000);
  }

  Started program(kProgram, {}, "offscreen", {}, plain_user);
  ASSERT_TRUE(program.started);
  EXPECT_TRUE(program.WaitFor("attente résultats...").contains("attente résultats..."));
  EXPECT_FALSE(ReadableByTheSameUser(static_cast<pid_t>(program.process.processId())));
  EXPECT_EQ(program.Stop(), 0);
}

TEST(Kelvo2Process, ALinkedCopyAndANamedOneHaveTheirOwnSettingsAndLockBesideKelvo2) {
  ASSERT_NE(qgetenv("XDG_CONFIG_HOME").indexOf("kelvo2-session"), -1)
      << "run through with-private-session";
  HomePage portal;
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  ASSERT_FALSE(runtime.isEmpty());
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  // A link, as a box office makes one per venue: the name it is started by counts.
  const QString link = scratch.filePath("kelvo2-lyon");
  ASSERT_TRUE(QFile::link(kProgram, link));

  struct Copy {
    const char* label;
    QString executable;
    QStringList arguments;
    QString name;  // what keys its settings and its lock
  };
  const Copy copies[] = {
      {"kelvo2 itself", kProgram, {}, "kelvo2"},
      {"through a link", link, {}, "kelvo2-lyon"},
      {"with --name", kProgram, {"--name", "nantes_2"}, "nantes_2"},
      {"a link given --name", link, {"--name=brest"}, "brest"},
  };
  // Each its own home address: the first navigation shows whose settings it read.
  for (const Copy& copy : copies) {
    const std::string home = portal.Address() + "?copie=" + copy.name.toStdString();
    ASSERT_TRUE(QtSettingsBackend(copy.name).Write(kSettingHomeAddress, home));
  }
  std::vector<std::unique_ptr<Started>> running;
  for (const Copy& copy : copies) {
    running.push_back(
        std::make_unique<Started>(copy.executable, QString(), "offscreen", copy.arguments));
    ASSERT_TRUE(running.back()->started) << copy.label;
  }
  for (std::size_t k = 0; k < running.size(); ++k) {
    SCOPED_TRACE(copies[k].label);
    const QString expected =
        QString::fromStdString(" : navigation vers " + portal.Address() +
                               "?copie=" + copies[k].name.toStdString() + ", attente résultats...");
    EXPECT_TRUE(running[k]->WaitFor(expected).contains(expected)) << running[k]->log.toStdString();
    EXPECT_TRUE(QFile::exists(runtime + "/kelvo2-instances/" + copies[k].name + ".lock"));
  }
  // All four at once, each holding its own lock: started again under the same name, a
  // copy hands over to the one that runs.
  for (const auto& [executable, arguments, name] :
       {std::tuple{link, QStringList{}, QString("kelvo2-lyon")},
        std::tuple{QString(kProgram), QStringList{"--name", "nantes_2"}, QString("nantes_2")}}) {
    SCOPED_TRACE(name.toStdString());
    Started again(executable, QString(), "offscreen", arguments);
    ASSERT_TRUE(again.process.waitForFinished(30000)) << "the second copy kept running";
    EXPECT_EQ(again.process.exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(again.process.readAllStandardError())
                    .contains(" : arrêt : " + name + " tourne déjà dans cette session"));
  }
  for (std::size_t k = 0; k < running.size(); ++k) {
    SCOPED_TRACE(copies[k].label);
    EXPECT_EQ(running[k]->process.state(), QProcess::Running);
    EXPECT_EQ(running[k]->Stop(), 0);
  }
}

// The device and inode of `path`, as a service manager names its journal stream.
QString JournalStreamOf(const QString& path) {
  struct stat status {};
  if (stat(path.toLocal8Bit().constData(), &status) != 0) return {};
  return QStringLiteral("%1:%2").arg(status.st_dev).arg(status.st_ino);
}

// A fatal error before the window exists (no display the toolkit can use, no platform
// plug-in at all) ends the program with its line and status 1; the line carries the
// journal's error priority whenever the other lines would: headless, or standard
// error the journal.
TEST(Kelvo2Process, AFatalErrorAtStartLeavesItsLineAndStatusOne) {
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  // A copy beside a qt.conf that puts the toolkit's plug-ins where there are none:
  // even the offscreen platform of --headless cannot be loaded.
  const QString stranded = scratch.filePath("sans-greffons/kelvo2");
  ASSERT_TRUE(QDir().mkpath(QFileInfo(stranded).path()));
  ASSERT_TRUE(QFile::copy(kProgram, stranded));
  QFile qt_conf(QFileInfo(stranded).path() + "/qt.conf");
  ASSERT_TRUE(qt_conf.open(QIODevice::WriteOnly));
  qt_conf.write("[Paths]\nPlugins=" + scratch.filePath("aucun").toLocal8Bit() + "\n");
  qt_conf.close();

  struct Case {
    const char* label;
    QString executable;
    QStringList arguments;
    const char* platform;
    bool journal;             // standard error is the journal
    const char* line_starts;  // how the fatal line begins
  };
  const Case cases[] = {
      {"a platform the toolkit does not know", kProgram, {}, "aucun-affichage", false, "[erreur] "},
      {"X11 without a display", kProgram, {}, "xcb", false, "[erreur] "},
      {"X11 without a display, standard error the journal",
       kProgram,
       {},
       "xcb",
       true,
       "<3>[erreur] "},
      {"headless without its platform plug-in",
       stranded,
       {"--headless"},
       "xcb",
       false,
       "<3>[erreur] "},
      {"headless without its platform plug-in, the journal",
       stranded,
       {"--headless"},
       "xcb",
       true,
       "<3>[erreur] "},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const QString stderr_file = scratch.filePath(QStringLiteral("erreurs-%1").arg(++k));
    ASSERT_TRUE(QFile(stderr_file).open(QIODevice::WriteOnly));
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", c.platform);
    environment.insert("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox");
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    environment.remove("JOURNAL_STREAM");
    if (c.journal) environment.insert("JOURNAL_STREAM", JournalStreamOf(stderr_file));
    program.setProcessEnvironment(environment);
    program.setStandardErrorFile(stderr_file, QIODevice::Append);
    program.start(c.executable, c.arguments);
    ASSERT_TRUE(program.waitForStarted(10000));
    ASSERT_TRUE(program.waitForFinished(30000)) << "still running";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1);
    QFile written(stderr_file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QString log = QString::fromUtf8(written.readAll());
    QStringList fatal;
    for (const QString& line : log.split('\n')) {
      if (line.contains(" : erreur : arrêt sur une erreur fatale : ")) fatal << line;
    }
    ASSERT_EQ(fatal.size(), 1) << log.toStdString();
    EXPECT_TRUE(fatal.first().startsWith(QString::fromUtf8(c.line_starts))) << log.toStdString();
  }
}

}  // namespace
}  // namespace kelvo
