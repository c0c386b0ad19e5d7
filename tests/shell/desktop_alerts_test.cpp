// Desktop notifications for real: a notification server (dunst) on an X display
// (Xvfb) and a private session bus. A new problem is notified once, a problem seen
// before is not notified again, and activating the notification brings the window
// forward and counts as having looked.
#include "shell/desktop_alerts.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QWidget>
#include <QtTest/QTest>
#include <chrono>

#include "platform/desktop_notifier.h"
#include "platform/qt_cycle_timer.h"

namespace kelvo {
namespace {

int RunTool(const QString& program, const QStringList& arguments, QString* output = nullptr) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(10000)) return -1;
  if (output != nullptr) *output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
  return process.exitCode();
}

int Displayed() {
  QString count;
  return RunTool("dunstctl", {"count", "displayed"}, &count) == 0 ? count.toInt() : -1;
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
  // The wait before a new login is a wait too, though the timer keeps its period.
  bool waiting_to_log_in = true;
  const Subscription login_waits = alerts.FollowLoginWaits([&] { return waiting_to_log_in; });
  logs.LogActivity("navigation vers https://portail.example/, attente r\xE9sultats...");
  EXPECT_TRUE(QTest::qWaitFor([&] { return alerts.Status() == WatchStatus::kWaiting; }, 5000));
  waiting_to_log_in = false;
  logs.LogActivity("login...");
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
  ASSERT_EQ(RunTool("dunstctl", {"action", "0"}), 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isMinimized(); }, 10000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return alerts.Status() != WatchStatus::kProblem; }, 10000));

  logs.LogError("erreur : une autre panne");
  EXPECT_TRUE(QTest::qWaitFor([&] { return alerts.Notifier().Accepted() == 2; }, 10000));
}

// The tray icon in a real tray: it is shown, its tooltip follows the status, and
// activating it brings the minimised window forward and counts as having looked.
TEST(DesktopAlertsTray, TheIconTellsTheStatusAndActivatingItBringsTheWindowForward) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under Xvfb";
  ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000))
      << "run through with-tray-host";
  QWidget window;
  window.resize(320, 200);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QtCycleTimer timer;
  Logs logs;
  DesktopAlerts alerts(window, timer);
  const Subscription link = logs.AddView(alerts);
  QSystemTrayIcon* tray = alerts.Tray();
  ASSERT_NE(tray, nullptr);
  EXPECT_TRUE(tray->isVisible());
  EXPECT_EQ(tray->toolTip(), "Kelvo 2 : import en cours");

  timer.Start(std::chrono::minutes(5));
  logs.LogActivity("attente 5 minutes");
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return tray->toolTip() == "Kelvo 2 : en attente du prochain passage"; }, 5000));
  logs.LogError("erreur : la base ne r\xE9pond pas");
  EXPECT_TRUE(QTest::qWaitFor([&] { return tray->toolTip().contains("nouveau problème"); }, 5000));

  window.showMinimized();
  ASSERT_TRUE(window.isMinimized());
  // The tray reports a click on the icon as its activation. (A pointer click
  // synthesised under Xvfb does not reach an icon embedded in this tray, so the test
  // gives the tray's own signal.)
  emit tray->activated(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isMinimized(); }, 10000));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return tray->toolTip() == "Kelvo 2 : en attente du prochain passage"; }, 5000));
}

}  // namespace
}  // namespace kelvo
