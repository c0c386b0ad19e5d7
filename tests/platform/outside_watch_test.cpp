// What monitors outside the window see of the program, for real: files in a state
// folder of the test's own, sd_notify datagrams on a socket the test owns, requests
// to a monitor's address on an HTTP server on 127.0.0.1.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/service_notifier.h"
#include "platform/state_folder.h"
#include "platform/surveillance_ping.h"
#include "tests/support/memory_settings.h"

namespace kelvo {
namespace {

// XDG_STATE_HOME in a folder of the test's own, for the test's life.
struct OwnStateHome {
  OwnStateHome() {
    // `dir` already exists when the body runs, as members are built first.
    saved = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", dir.path().toLocal8Bit());
  }
  // The variable is restored before the temporary folder is removed, since members are destroyed
  // after this body.
  ~OwnStateHome() { qputenv("XDG_STATE_HOME", saved); }
  QTemporaryDir dir;
  QByteArray saved;
};

int ModeOf(const QString& path) {
  struct stat info {};
  // -1 matches no real mode, so a missing file fails a comparison instead of looking like mode 0.
  if (::stat(QFile::encodeName(path).constData(), &info) != 0) return -1;
  return static_cast<int>(info.st_mode & 0777);
}

std::string ReadAll(const QString& path) {
  QFile file(path);
  // The marker sets a file that can't be opened apart from one that is empty.
  if (!file.open(QIODevice::ReadOnly)) return "<absent>";
  return file.readAll().toStdString();
}

TEST(StateFolder, KeepsTheLastTenUnreadablePagesAsReceivedTheUsersAlone) {
  OwnStateHome home;
  ASSERT_TRUE(home.dir.isValid());
  StatePageKeeper keeper("kelvo2");
  const std::string text = "Vos commandes\r\nHeure R\xE9sa \r\nCommande n\xB0 7001\r\n";
  // Twelve pages for ten places: 0 and 1 are gone after the loop, and 2 to 11 remain.
  for (std::uint32_t page = 0; page < 12; ++page) {
    const auto path = keeper.KeepPage(page, text + std::to_string(page));
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(
        *path,
        (home.dir.path() + "/kelvo2/kelvo2-page-" + QString::number(page) + ".txt").toStdString());
    // The oldest page is the one that gives way, so the files need ages that can be told apart.
    QTest::qWait(20);  // files of distinct ages
  }
  // Page 3 again: its text replaced, and it is the newest now; a new page then takes
  // the place of the oldest, page 2.
  keeper.KeepPage(3, text + "nouveau");
  QTest::qWait(20);
  keeper.KeepPage(12, text + "12");
  const QString folder = home.dir.path() + "/kelvo2";
  EXPECT_EQ(ModeOf(folder), 0700);
  // Sorted by name as text, so 10, 11 and 12 come before 3.
  const QStringList names = QDir(folder).entryList({"kelvo2-page-*.txt"}, QDir::Files, QDir::Name);
  EXPECT_EQ(names, (QStringList{"kelvo2-page-10.txt", "kelvo2-page-11.txt", "kelvo2-page-12.txt",
                                "kelvo2-page-3.txt", "kelvo2-page-4.txt", "kelvo2-page-5.txt",
                                "kelvo2-page-6.txt", "kelvo2-page-7.txt", "kelvo2-page-8.txt",
                                "kelvo2-page-9.txt"}));
  EXPECT_EQ(ReadAll(folder + "/kelvo2-page-3.txt"), text + "nouveau");
  EXPECT_EQ(ReadAll(folder + "/kelvo2-page-11.txt"), text + "11");
  for (const QString& name : names) EXPECT_EQ(ModeOf(folder + "/" + name), 0600);
  // Another program's name keeps its own pages.
  StatePageKeeper("autre").KeepPage(0, "x");
  // The page written under the other name neither counts among these ten nor pushes one of them
  // out.
  EXPECT_EQ(QDir(folder).entryList({"kelvo2-page-*.txt"}, QDir::Files).size(),
            StatePageKeeper::kKept);
}

TEST(StateFolder, TheHealthFileIsReplacedWholeAndAFailureIsToldOnce) {
  OwnStateHome home;
  Logs logs;
  HealthFile file("kelvo2", logs);
  file.Publish("{\"a\": 1}\n");
  const QString path = home.dir.path() + "/kelvo2/kelvo2.json";
  EXPECT_EQ(ReadAll(path), "{\"a\": 1}\n");
  EXPECT_EQ(ModeOf(path), 0600);
  file.Publish("{}\n");
  EXPECT_EQ(ReadAll(path), "{}\n");
  // The folder holds the health file alone, so replacing it leaves no temporary file behind.
  EXPECT_EQ(QDir(home.dir.path() + "/kelvo2").entryList(QDir::Files), QStringList{"kelvo2.json"});

  // A state folder that cannot be made: one error line, until it is written again.
  qputenv("XDG_STATE_HOME", (home.dir.path() + "/kelvo2/kelvo2.json/x").toLocal8Bit());
  // The state folder now lies below kelvo2.json, a regular file, so no directory can be made
  // there, whatever the user's rights. The new value takes effect only if Publish looks the folder
  // up again.
  file.Publish("{\"b\": 2}\n");
  file.Publish("{\"b\": 3}\n");
  EXPECT_EQ(std::count(logs.Text(LogPane::kError).begin(), logs.Text(LogPane::kError).end(), '\n'),
            0);
  EXPECT_NE(logs.Text(LogPane::kError)
                .find("erreur : fichier de sant\xE9 non \xE9"
                      "crit"),
            std::string::npos);
}

// A datagram socket standing for the service manager's.
class NotifySocket {
 public:
  NotifySocket() {
    path_ = dir_.path() + "/notify";
    // Non-blocking, so that Take() ends when the queue is empty instead of waiting for another
    // message.
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path_);
    std::memcpy(address.sun_path, name.constData(), name.size());
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  ~NotifySocket() { ::close(fd_); }
  QByteArray Path() const { return QFile::encodeName(path_); }
  std::vector<std::string> Take() {
    std::vector<std::string> messages;
    char buffer[4096];
    // Each recv takes one whole datagram, and the loop ends when it returns -1 on an empty queue.
    // A call therefore returns the messages sent since the previous one.
    for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;)
      messages.emplace_back(buffer, n);
    return messages;
  }

 private:
  QTemporaryDir dir_;
  QString path_;
  int fd_ = -1;
};

TEST(ServiceNotifier, ReadyStatusAndWatchdogOnlyWhileTheCycleMovesOn) {
  NotifySocket socket;
  qputenv("NOTIFY_SOCKET", socket.Path());
  qputenv("WATCHDOG_USEC", "600000");  // checked every 200 ms
  // The watchdog settings are meant for the process named here, so it must be the test's own
  // number.
  qputenv("WATCHDOG_PID", QByteArray::number(::getpid()));
  bool progressing = true;
  {
    ServiceNotifier notifier([&progressing] { return progressing; });
    ASSERT_TRUE(notifier.Enabled());
    // A clock without a time leaves the part before " : " empty, which makes the expected STATUS
    // texts fixed strings.
    Logs logs([] { return std::optional<std::tm>(); });
    const Subscription link = logs.AddView(notifier);
    logs.LogActivity("avant le d\xE9marrage");
    notifier.CycleStarted();
    logs.LogActivity("navigation vers http://x/, attente r\xE9sultats...");
    logs.LogError("erreur : rien");
    // The line logged before the start is sent at once, ahead of READY=1. The first WATCHDOG=1
    // follows READY=1 without waiting for a period, the texts arrive as UTF-8, and the error line
    // gives no STATUS.
    EXPECT_EQ(socket.Take(), (std::vector<std::string>{
                                 "STATUS= : avant le d\xC3\xA9marrage", "READY=1", "WATCHDOG=1",
                                 "STATUS= : navigation vers http://x/, attente "
                                 "r\xC3\xA9sultats..."}));
    // At 200 ms a check, 700 ms hold three beats; asking for two leaves room for a slow machine.
    QTest::qWait(700);
    const std::vector<std::string> alive = socket.Take();
    EXPECT_GE(alive.size(), 2u);
    for (const std::string& message : alive) EXPECT_EQ(message, "WATCHDOG=1");
    progressing = false;
    // More than one 200 ms check, so a beat sent just before the change is taken out by the next
    // Take(). The 700 ms after it are then silent, longer than the 600 ms the watchdog allows.
    QTest::qWait(300);
    socket.Take();
    QTest::qWait(700);
    EXPECT_EQ(socket.Take(), std::vector<std::string>{});
    notifier.Stopping();
    EXPECT_EQ(socket.Take(), std::vector<std::string>{"STOPPING=1"});
  }
  // Without NOTIFY_SOCKET nothing is sent, and nothing runs.
  qunsetenv("NOTIFY_SOCKET");
  ServiceNotifier silent([] { return true; });
  EXPECT_FALSE(silent.Enabled());
  silent.CycleStarted();
  silent.Stopping();
  // Longer than the 200 ms check, so a watchdog timer started by mistake would have had time to
  // fire.
  QTest::qWait(300);
  EXPECT_EQ(socket.Take(), std::vector<std::string>{});
  // The environment belongs to the whole process, so later tests would otherwise inherit these
  // values.
  qunsetenv("WATCHDOG_USEC");
  qunsetenv("WATCHDOG_PID");
}

// A hosted cron monitor's stand-in: the requests it gets.
class MonitorServer {
 public:
  MonitorServer() {
    // Accepts any path and notes a Cookie or Authorization header as a suffix, so comparing plain
    // paths also proves that neither was sent. The reply sets a cookie to give the client one it
    // could send back.
    server_.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      requests_.push_back(req.path + (req.has_header("Cookie") ? " cookie" : "") +
                          (req.has_header("Authorization") ? " authorization" : ""));
      res.set_header("Set-Cookie", "suivi=1");
      res.set_content("OK", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~MonitorServer() {
    server_.stop();
    thread_.join();
  }
  std::string Address(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<std::string> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

// Time moves only when the test changes `now`, so minutes pass without waiting.
struct ManualClock final : MonotonicClock {
  std::chrono::steady_clock::time_point Now() const override { return now; }
  std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
};

TEST(SurveillancePing, AfterEachWalkAtMostOnceAMinuteWithFailWhileAProblemIsOn) {
  MonitorServer monitor;
  testing::MemorySettings settings;
  Logs logs;
  ManualClock clock;
  bool problem = false;
  SurveillancePing ping(settings.settings, logs, clock, [&problem] { return problem; });
  QSignalSpy answered(&ping, &SurveillancePing::Answered);
  // The clock moves first, so `later` is the time between the previous walk and this one.
  const auto walk = [&](std::chrono::seconds later) {
    clock.now += later;
    ping.TransferEnded({});
  };

  walk(std::chrono::seconds(0));  // no setting: nothing is requested
  settings.plain.values["surveillance"] = monitor.Address("/ping/abc");
  walk(std::chrono::seconds(300));
  // Waiting for each answer before the next walk keeps the requests in a known order on the
  // server.
  ASSERT_TRUE(answered.wait(10000));
  walk(std::chrono::seconds(30));  // within the minute: skipped
  problem = true;
  // 61 seconds after the last request but 31 after the skipped walk: the minute counts from the
  // last request, and a skipped walk does not restart it.
  walk(std::chrono::seconds(31));
  ASSERT_TRUE(answered.wait(10000));
  settings.plain.values["surveillance"] = monitor.Address("/ping/abc/");
  // With a slash at the end of the setting, "fail" must be added without a second slash.
  walk(std::chrono::seconds(60));
  ASSERT_TRUE(answered.wait(10000));
  problem = false;
  walk(std::chrono::seconds(60));
  ASSERT_TRUE(answered.wait(10000));
  // Four requests for six walks: the one without a setting and the one within the minute left no
  // trace.
  EXPECT_EQ(monitor.Requests(), (std::vector<std::string>{"/ping/abc", "/ping/abc/fail",
                                                          "/ping/abc/fail", "/ping/abc/"}));
  EXPECT_EQ(logs.Text(LogPane::kActivity), "");

  // A monitor that does not answer: one activity line, the address shown without query.
  settings.plain.values["surveillance"] = "http://127.0.0.1:9/ping?cle=secrete";
  walk(std::chrono::seconds(60));
  // Answered is also emitted when the request fails, so the same wait works for a monitor that
  // gives no reply.
  ASSERT_TRUE(answered.wait(20000));
  EXPECT_NE(logs.Text(LogPane::kActivity)
                .find("surveillance : pas de r\xE9ponse de "
                      "http://127.0.0.1:9/ping ("),
            std::string::npos);
  // Searches the whole activity text, so the query must not turn up in any line, not just the one
  // checked above.
  EXPECT_EQ(logs.Text(LogPane::kActivity).find("secrete"), std::string::npos);
}

}  // namespace
}  // namespace kelvo
