// The program as a service of systemd's (Type=notify), through sd_notify: READY=1
// once the cycle has started, STATUS= with the activity log's last line, WATCHDOG=1
// as long as the cycle moves on (checked a few times per watchdog period: a step
// moved, the pause or a login back-off running, a transfer committing rows), and
// STOPPING=1 at the end. Started without NOTIFY_SOCKET, it does nothing at all.
#pragma once

#include <QObject>
#include <functional>
#include <string>

#include "cycle/cycle_observer.h"
#include "cycle/logs.h"

class QTimer;

namespace kelvo {

class ServiceNotifier final : public QObject, public LogView, public CycleObserver {
  Q_OBJECT

 public:
  // `progressing` tells whether the cycle moves on.
  explicit ServiceNotifier(std::function<bool()> progressing, QObject* parent = nullptr);

  // True when the service manager listens (NOTIFY_SOCKET was set at start).
  bool Enabled() const { return enabled_; }

  void CycleStarted() override;
  void LineAppended(LogPane pane, std::string_view line, const std::string& text) override;
  void Cleared(LogPane) override {}
  // The program is ending.
  void Stopping();

 private:
  void Send(const std::string& state);
  void CheckProgress();

  std::function<bool()> progressing_;
  bool enabled_ = false;
  bool ready_ = false;
  QTimer* watchdog_ = nullptr;
};

}  // namespace kelvo
