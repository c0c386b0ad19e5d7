#include "qt_cycle_timer.h"

namespace kelvo {

QtCycleTimer::QtCycleTimer(QObject* parent) : QObject(parent) {
  // A coarse timer may fire up to 5 % early: the five-minute pause must not.
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &QtCycleTimer::Tick);
}

void QtCycleTimer::Start(std::chrono::milliseconds period) { timer_.start(period); }

void QtCycleTimer::Stop() { timer_.stop(); }

}  // namespace kelvo
