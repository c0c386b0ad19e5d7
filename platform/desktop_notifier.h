// Desktop notifications through the freedesktop notification service
// (org.freedesktop.Notifications on the session bus), which desktops show with or
// without a tray. Every call is asynchronous: the event loop never waits on the bus.
// Without a session bus or a notification service, notifications are dropped
// without a word: they add to the panes, which stay the record.
#pragma once

#include <QObject>
#include <QSet>
#include <QString>

class QDBusPendingCallWatcher;

namespace kelvo {

class DesktopNotifier final : public QObject {
  Q_OBJECT

 public:
  // `icon` names an icon of the desktop's theme; `desktop_entry` the launcher's
  // file name without ".desktop".
  DesktopNotifier(QString application, QString icon, QString desktop_entry,
                  QObject* parent = nullptr);

  // Plain text. The body is escaped as markup unless the service has said that it
  // reads none (a service that has not answered yet may read it).
  void Notify(const QString& summary, const QString& body);

  // How many notifications the service has accepted (for the tests).
  int Accepted() const { return accepted_; }

 signals:
  // The person activated one of this program's notifications.
  void Activated();

 private slots:
  void OnActionInvoked(uint id, const QString& action);
  void OnClosed(uint id, uint reason);
  // Asks the service what it reads; again whenever another program owns its name.
  void AskCapabilities();

 private:
  QString application_;
  QString icon_;
  QString desktop_entry_;
  bool body_markup_ = true;
  unsigned capabilities_question_ = 0;
  QSet<uint> shown_;
  int accepted_ = 0;
};

}  // namespace kelvo
