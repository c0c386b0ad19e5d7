/*
 * Sends notifications over the session bus and turns the service's signals back into Activated.
 * The constructor subscribes to the signals and asks what the service reads; Notify then escapes
 * the body according to that answer, and the id in each valid reply joins shown_. OnActionInvoked
 * consults that set and OnClosed shrinks it.
 */
#include "desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QVariantMap>

namespace kelvo {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// The action that a click on the notification itself invokes.
const QString kDefaultAction = QStringLiteral("default");

QDBusMessage Call(const QString& method) {
  return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

}  // namespace

DesktopNotifier::DesktopNotifier(QString application, QString icon, QString desktop_entry,
                                 QObject* parent)
    : QObject(parent),
      application_(std::move(application)),
      icon_(std::move(icon)),
      desktop_entry_(std::move(desktop_entry)) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  // Without a bus nothing is subscribed or asked; Notify makes the same test and returns.
  if (!bus.isConnected()) return;
  bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
              SLOT(OnActionInvoked(uint, QString)));
  bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
              SLOT(OnClosed(uint, uint)));
  // Another service may take the name (a desktop restarted, another notification
  // daemon): what it reads is asked anew.
  auto* owner =
      new QDBusServiceWatcher(kService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
  connect(owner, &QDBusServiceWatcher::serviceOwnerChanged, this,
          &DesktopNotifier::AskCapabilities);
  AskCapabilities();
}

void DesktopNotifier::AskCapabilities() {
  // Until the service says it reads no markup, the body is escaped as markup: a text
  // from the portal never becomes a link or a picture.
  body_markup_ = true;
  // Numbers the question so that only the latest answer counts: if the owner changes while
  // question 1 is open, question 2 is asked, and a late answer to 1 no longer matches.
  const unsigned question = ++capabilities_question_;
  QDBusConnection bus = QDBusConnection::sessionBus();
  auto* watcher =
      new QDBusPendingCallWatcher(bus.asyncCall(Call(QStringLiteral("GetCapabilities"))), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, question](QDBusPendingCallWatcher* w) {
            const QDBusPendingReply<QStringList> reply = *w;
            // An error reply leaves body_markup_ true, so a service that cannot answer still gets
            // an escaped body.
            if (reply.isValid() && question == capabilities_question_) {
              body_markup_ = reply.value().contains(QStringLiteral("body-markup"));
            }
            w->deleteLater();
          });
}

void DesktopNotifier::Notify(const QString& summary, const QString& body) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage call = Call(QStringLiteral("Notify"));
  const QVariantMap hints{{QStringLiteral("desktop-entry"), desktop_entry_},
                          {QStringLiteral("urgency"), QVariant::fromValue<uchar>(1)}};
  // The arguments follow the order of the service's Notify method: 0 replaces no earlier
  // notification, actions come as pairs of key and label, and -1 leaves the expiry to the service.
  // The explicit types matter, as they make up the D-Bus signature of the call.
  call << application_ << uint(0) << icon_ << summary
       << (body_markup_ ? body.toHtmlEscaped() : body)
       << QStringList{kDefaultAction, QStringLiteral("Afficher la fenêtre")} << hints << int(-1);
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    const QDBusPendingReply<uint> reply = *w;
    if (reply.isValid()) {
      shown_.insert(reply.value());
      ++accepted_;
    }
    w->deleteLater();
  });
}

void DesktopNotifier::OnActionInvoked(uint id, const QString& action) {
  // The service may signal notifications of other programs too, so an id not in shown_ is ignored.
  if (shown_.contains(id) && action == kDefaultAction) emit Activated();
}

void DesktopNotifier::OnClosed(uint id, uint) { shown_.remove(id); }

}  // namespace kelvo
