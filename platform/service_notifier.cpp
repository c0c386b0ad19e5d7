#include "platform/service_notifier.h"

#include <systemd/sd-daemon.h>

#include <QTimer>
#include <chrono>
#include <cstdlib>

#include "base/cp1252.h"

namespace kelvo {
namespace {

// How often progress is checked when the service has no watchdog of its own.
constexpr std::chrono::seconds kDefaultCheck{30};

}  // namespace

ServiceNotifier::ServiceNotifier(std::function<bool()> progressing, QObject* parent)
    : QObject(parent), progressing_(std::move(progressing)) {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  enabled_ = socket != nullptr && socket[0] != '\0';
  if (!enabled_) return;
  // Checked three times per watchdog period, so that one late check is no miss.
  std::uint64_t usec = 0;
  std::chrono::milliseconds period = kDefaultCheck;
  if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
    period = std::chrono::milliseconds(std::max<std::uint64_t>(usec / 3000, 100));
  }
  watchdog_ = new QTimer(this);
  watchdog_->setInterval(period);
  connect(watchdog_, &QTimer::timeout, this, &ServiceNotifier::CheckProgress);
}

void ServiceNotifier::Send(const std::string& state) {
  if (enabled_) sd_notify(0, state.c_str());
}

void ServiceNotifier::CycleStarted() {
  if (!enabled_ || ready_) return;
  ready_ = true;
  Send("READY=1");
  Send("WATCHDOG=1");
  watchdog_->start();
}

void ServiceNotifier::LineAppended(LogPane pane, std::string_view line, const std::string&) {
  if (!enabled_ || pane != LogPane::kActivity) return;
  // One line of text: the service manager shows the status as it is.
  std::string status = Cp1252ToUtf8(line);
  for (char& c : status) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  Send("STATUS=" + status);
}

void ServiceNotifier::CheckProgress() {
  if (progressing_ && progressing_()) Send("WATCHDOG=1");
}

void ServiceNotifier::Stopping() {
  if (!enabled_) return;
  if (watchdog_ != nullptr) watchdog_->stop();
  Send("STOPPING=1");
}

}  // namespace kelvo
