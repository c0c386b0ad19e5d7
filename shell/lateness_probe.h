// For measurements only (KELVO_PROBE_TIMER_MS=N): a timer of the window's thread that
// should fire every N ms, and how late its ticks come while a transfer runs, from the
// line "transfert vers la billeterie..." to the end of the transfer ("fait", or the
// pause that follows whatever the result). At each end one line on standard error:
//   "sonde : transfert de D ms, retard maximal des tops de N ms : L ms (T tops)"
// It tells whether the window kept answering. Unset, nothing of it exists.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <optional>

#include "cycle/logs.h"

namespace kelvo {

inline constexpr char kProbeTimerVariable[] = "KELVO_PROBE_TIMER_MS";

class LatenessProbe final : public QObject, public LogView {
 public:
  LatenessProbe(std::chrono::milliseconds period, QObject* parent = nullptr);

  void LineAppended(LogPane pane, std::string_view line, const std::string& text) override;
  void Cleared(LogPane) override {}

 private:
  void Tick();

  std::chrono::milliseconds period_;
  QTimer timer_;
  QElapsedTimer clock_;
  bool measuring_ = false;
  qint64 started_at_ = 0;
  qint64 last_tick_ = 0;
  qint64 worst_ = 0;
  long long ticks_ = 0;
};

// The period KELVO_PROBE_TIMER_MS asks for (1 to 1000 ms); nullopt when unset or wrong.
std::optional<std::chrono::milliseconds> ProbePeriodFromVariable(const char* value);

}  // namespace kelvo
