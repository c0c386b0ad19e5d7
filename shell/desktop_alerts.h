// Trouble seen without watching the window: the problem watch follows the logs; its
// announcements become desktop notifications and its status a tray icon, where the
// desktop has a tray ("working", "waiting", "a problem since the last look").
// Activating a notification or the tray icon brings the window forward; activating
// the window counts as having looked. The panes' lines do not change.
#pragma once

#include <QIcon>
#include <QObject>
#include <functional>
#include <map>

#include "base/subscription.h"
#include "cycle/problem_watch.h"

class QSystemTrayIcon;
class QWidget;

namespace kelvo {

class DesktopNotifier;
class QtCycleTimer;

class DesktopAlerts final : public QObject, public LogView, private ProblemAlerts {
  Q_OBJECT

 public:
  // `timer` is the cycle's: a long period means the cycle is waiting.
  DesktopAlerts(QWidget& window, const QtCycleTimer& timer);
  ~DesktopAlerts() override;

  void LineAppended(LogPane pane, std::string_view line, const std::string& text) override;
  void Cleared(LogPane pane) override;

  // `waiting_to_log_in` tells whether the cycle is waiting before it tries to log in
  // again (its timer then keeps its working period). Followed until the
  // subscription goes.
  [[nodiscard]] Subscription FollowLoginWaits(std::function<bool()> waiting_to_log_in);

  // Shows the window, restored if minimised, raised and active.
  void BringWindowForward();

  WatchStatus Status() const { return watch_.Status(); }
  // The watch, for the cycle to tell it which problems are over.
  ProblemWatch& Watch() { return watch_; }
  DesktopNotifier& Notifier() { return *notifier_; }
  // Null where the desktop has no tray.
  QSystemTrayIcon* Tray() { return tray_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ScheduleUpdate();
  void Update();
  void AnnounceProblems(const std::vector<std::string>& messages) override;
  void ShowStatus(WatchStatus status) override;

  QWidget& window_;
  const QtCycleTimer& timer_;
  std::function<bool()> waiting_to_log_in_;
  ProblemWatch watch_{*this};
  DesktopNotifier* notifier_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
  std::map<WatchStatus, QIcon> tray_icons_;
  bool update_scheduled_ = false;
};

}  // namespace kelvo
