// The optional setting `surveillance`: an http(s) address that a hosted cron monitor
// gives, requested after each completed walk (GET, 10 s at most), with "/fail"
// appended to its path while a problem is on, and at most once a minute. The request
// carries nothing of the program's: no cookie, no password, no header of its own.
// Without the setting nothing is requested. A request that fails is told in the
// activity log.
#pragma once

#include <QObject>
#include <chrono>
#include <functional>
#include <optional>

#include "base/clocks.h"
#include "cycle/cycle_observer.h"
#include "cycle/logs.h"
#include "settings/settings.h"

class QNetworkAccessManager;

namespace kelvo {

class SurveillancePing final : public QObject, public CycleObserver {
  Q_OBJECT

 public:
  static constexpr std::chrono::seconds kTimeout{10};
  static constexpr std::chrono::seconds kMinimumInterval{60};

  // `problem_on` tells whether a problem is on when a walk has completed.
  SurveillancePing(const Settings& settings, LogTarget& log, const MonotonicClock& clock,
                   std::function<bool()> problem_on, QObject* parent = nullptr);

  // After the walk, once its transfer has ended.
  void TransferEnded(const TransferOutcome&) override;

 signals:
  // A request has ended (for tests): its address as requested, and whether it was
  // answered with a status below 400.
  void Answered(const QString& address, bool ok);

 private:
  const Settings& settings_;
  LogTarget& log_;
  const MonotonicClock& clock_;
  std::function<bool()> problem_on_;
  QNetworkAccessManager* network_;
  std::optional<std::chrono::steady_clock::time_point> last_request_;
};

}  // namespace kelvo
