// Notifications against a notification service on a session bus of the test's own
// (tests/support/with-private-session): what the body becomes, as the service said
// it reads markup or not, and again once another service owns the name.
#include "platform/desktop_notifier.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <QTest>
#include <QVariantMap>
#include <memory>

namespace kelvo {
namespace {

constexpr int kTimeoutMs = 30000;
const QString kName = QStringLiteral("org.freedesktop.Notifications");

// A notification service as a desktop runs one, reading markup or not, on a
// connection of its own to the bus.
class NotificationService : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  NotificationService(const QString& connection, QStringList capabilities)
      : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connection)),
        capabilities_(std::move(capabilities)) {
    bus_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                        QDBusConnection::ExportAllSlots);
    EXPECT_TRUE(bus_.registerService(kName));
  }
  ~NotificationService() override {
    bus_.unregisterService(kName);
    bus_.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    QDBusConnection::disconnectFromBus(bus_.name());
  }

  QStringList bodies;
  int questions = 0;

 public slots:
  QStringList GetCapabilities() {
    ++questions;
    return capabilities_;
  }
  uint Notify(const QString&, uint, const QString&, const QString&, const QString& body,
              const QStringList&, const QVariantMap&, int) {
    bodies << body;
    return static_cast<uint>(bodies.size());
  }

 private:
  QDBusConnection bus_;
  QStringList capabilities_;
};

TEST(DesktopNotifier, TheBodyIsEscapedUnlessTheServiceSaysItReadsNoMarkup) {
  ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run through with-private-session";
  const QString portal_text = QStringLiteral("<a href=\"https://ailleurs\">Tartuffe</a> & <img>");
  const QString escaped = portal_text.toHtmlEscaped();

  auto plain = std::make_unique<NotificationService>("plain", QStringList{"body", "actions"});
  DesktopNotifier notifier("Kelvo 2", "kelvo2", "kelvo2");
  ASSERT_TRUE(QTest::qWaitFor([&] { return plain->questions >= 1; }, kTimeoutMs));
  QTest::qWait(100);  // the answer on its way back
  notifier.Notify("Kelvo 2", portal_text);
  ASSERT_TRUE(QTest::qWaitFor([&] { return plain->bodies.size() == 1; }, kTimeoutMs));
  EXPECT_EQ(plain->bodies.first(), portal_text);

  // Another service takes the name: asked again, and until it answers, escaped.
  plain.reset();
  NotificationService markup("markup", {"body", "body-markup"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return markup.questions >= 1; }, kTimeoutMs));
  notifier.Notify("Kelvo 2", portal_text);
  ASSERT_TRUE(QTest::qWaitFor([&] { return markup.bodies.size() == 1; }, kTimeoutMs));
  EXPECT_EQ(markup.bodies.first(), escaped);
  EXPECT_TRUE(QTest::qWaitFor([&] { return notifier.Accepted() == 2; }, kTimeoutMs));
}

}  // namespace
}  // namespace kelvo

#include "desktop_notifier_test.moc"
