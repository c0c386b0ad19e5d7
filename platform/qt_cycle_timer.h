// Timer 1 of the main window: one QTimer. A QTimer never piles ticks up (one that
// fell due while the event loop was busy is delivered once) and stop() discards a
// tick that is due, so a pause is never cut short by an earlier tick.
#pragma once

#include <QObject>
#include <QTimer>

#include "cycle/cycle_ports.h"

namespace kelvo {

class QtCycleTimer final : public QObject, public CycleTimer {
  Q_OBJECT

 public:
  explicit QtCycleTimer(QObject* parent = nullptr);

  // Starts, or restarts from now, with the given period.
  void Start(std::chrono::milliseconds period) override;
  void Stop() override;

  bool IsActive() const { return timer_.isActive(); }
  std::chrono::milliseconds Period() const { return timer_.intervalAsDuration(); }

 signals:
  void Tick();

 private:
  QTimer timer_;
};

}  // namespace kelvo
