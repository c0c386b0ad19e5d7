/*
 * Measures tick lateness between two activity-log lines. The timer runs from construction on, but
 * Tick() updates the worst value only while LineAppended() has a measurement open; outside one it
 * merely refreshes last_tick_. Both use the same unlocked fields, so they must run on one thread.
 */
#include "shell/lateness_probe.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace kelvo {
namespace {

// A line's message, after its time stamp.
std::string_view MessageOf(std::string_view line) {
  const std::size_t at = line.find(" : ");
  return at == std::string_view::npos ? line : line.substr(at + 3);
}

}  // namespace

LatenessProbe::LatenessProbe(std::chrono::milliseconds period, QObject* parent)
    : QObject(parent), period_(period) {
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(static_cast<int>(period.count()));
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
  clock_.start();
  timer_.start();
}

void LatenessProbe::Tick() {
  const qint64 now = clock_.elapsed();
  if (measuring_) {
    // With a period of 50 ms and ticks at 100 and 230, 230 - 100 - 50 records 80 ms; an early tick
    // gives a negative value, which cannot replace worst_ because that starts at 0.
    worst_ = std::max(worst_, now - last_tick_ - static_cast<qint64>(period_.count()));
    ++ticks_;
  }
  last_tick_ = now;
}

void LatenessProbe::LineAppended(LogPane pane, std::string_view line, const std::string&) {
  if (pane != LogPane::kActivity) return;
  const std::string_view message = MessageOf(line);
  if (message == "transfert vers la billeterie...") {
    measuring_ = true;
    started_at_ = last_tick_ = clock_.elapsed();
    worst_ = 0;
    ticks_ = 0;
    return;
  }
  // Once "fait" has closed the measurement, an "attente " line after it prints no second report.
  if (!measuring_ || (message != "fait" && !message.starts_with("attente "))) return;
  measuring_ = false;
  // The time since the last tick counts too: a window held to the end would show it.
  worst_ = std::max(worst_, clock_.elapsed() - last_tick_ - static_cast<qint64>(period_.count()));
  std::fprintf(stderr,
               "sonde : transfert de %lld ms, retard maximal des tops de %lld ms : %lld ms "
               "(%lld tops)\n",
               static_cast<long long>(clock_.elapsed() - started_at_),
               static_cast<long long>(period_.count()), static_cast<long long>(worst_), ticks_);
  std::fflush(stderr);
}

std::optional<std::chrono::milliseconds> ProbePeriodFromVariable(const char* value) {
  if (value == nullptr) return std::nullopt;
  int ms = 0;
  const char* end = value + std::strlen(value);
  const auto [ptr, ec] = std::from_chars(value, end, ms);
  // "50ms" parses as 50 but stops at the m, so ptr != end rejects it.
  if (ec != std::errc() || ptr != end || ms < 1 || ms > 1000) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

}  // namespace kelvo
