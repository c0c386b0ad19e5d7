// Desktop notifications for real: a notification server (dunst) on an X display
// (Xvfb) and a private session bus. A new problem is notified once, a problem seen
// before is not notified again, and activating the notification brings the window
// forward and counts as having looked.
#include "shell/desktop_alerts.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QWidget>
#include <QtTest/QTest>
#include <chrono>

#include "platform/desktop_notifier.h"
#include "platform/qt_cycle_timer.h"

namespace kelvo {
namespace {

int Dunstctl(const QStringList& arguments, QString* output = nullptr) {
  QProcess process;
  process.start(QStringLiteral("dunstctl"), arguments);
  if (!process.waitForFinished(10000)) return -1;
  if (output != nullptr) *output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
  return process.exitCode();
}

int Displayed() {
  QString count;
  return Dunstctl({"count", "displayed"}, &count) == 0 ? count.toInt() : -1;
}

TEST(DesktopAlerts, ANewProblemIsNotifiedOnceAndItsNotificationBringsTheWindowForward) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under Xvfb";
  ASSERT_TRUE(QDBusConnection::sessionBus().interface()->isServiceRegistered(
      QStringLiteral("org.freedesktop.Notifications")))
      << "run through with-notification-server";

  QWidget window;
  window.resize(320, 200);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QtCycleTimer timer;
  Logs logs;
  DesktopAlerts alerts(window, timer);
  const Subscription link = logs.AddView(alerts);

  // The cycle's timer tells working from waiting, once the step that logs has ended.
  EXPECT_EQ(alerts.Status(), WatchStatus::kWorking);
  timer.Start(std::chrono::minutes(5));
  logs.LogActivity("attente 5 minutes");
  EXPECT_TRUE(QTest::qWaitFor([&] { return alerts.Status() == WatchStatus::kWaiting; }, 5000));
  timer.Start(std::chrono::milliseconds(100));
  logs.ClearActivityLog();
  logs.LogActivity("red\xE9marrage");
  EXPECT_TRUE(QTest::qWaitFor([&] { return alerts.Status() == WatchStatus::kWorking; }, 5000));

  const std::string mismatch = "le spectacle (Cyrano & <Roxane>) n'existe pas";
  logs.LogError(mismatch);
  ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.Notifier().Accepted() == 1; }, 10000));
  EXPECT_EQ(alerts.Status(), WatchStatus::kProblem);
  EXPECT_TRUE(QTest::qWaitFor([] { return Displayed() == 1; }, 10000)) << Displayed();

  // The same line at the next cycles: no second notification.
  logs.LogError(mismatch);
  logs.LogActivity("fait");
  QTest::qWait(500);
  EXPECT_EQ(alerts.Notifier().Accepted(), 1);
  EXPECT_EQ(Displayed(), 1);

  // The staff have the window minimised; they click the notification.
  window.showMinimized();
  ASSERT_TRUE(window.isMinimized());
  ASSERT_EQ(Dunstctl({"action", "0"}), 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isMinimized(); }, 10000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return alerts.Status() != WatchStatus::kProblem; }, 10000));

  logs.LogError("erreur : une autre panne");
  EXPECT_TRUE(QTest::qWaitFor([&] { return alerts.Notifier().Accepted() == 2; }, 10000));
}

}  // namespace
}  // namespace kelvo
