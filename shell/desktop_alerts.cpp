/*
 * Feeds log lines to the problem watch and passes what the watch reports on to the desktop. An
 * appended line is handed over at once, but the watch is flushed later, from a zero-delay timer
 * that gathers a burst of lines into one update. That update first tells the watch whether the
 * cycle is waiting, then flushes it; the watch answers through AnnounceProblems and ShowStatus.
 * The window and the timer are held by reference and must outlive this object.
 */
#include "desktop_alerts.h"

#include <QEvent>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <chrono>

#include "platform/desktop_notifier.h"
#include "platform/qt_cycle_timer.h"
#include "platform/qt_text.h"
#include "shell/kelvo2_dlg.h"

namespace kelvo {
namespace {

// A timer period this long or longer is a wait, not work (which ticks at 100 ms).
constexpr std::chrono::milliseconds kWaitingPeriod{1000};

// The program's icon with a coloured dot in its lower right corner.
QIcon BadgedIcon(const QColor& colour) {
  // The dot covers 34 to 62 in a 64-pixel square; half of the 3-pixel outline adds 1.5 and reaches
  // 63.5, so the ring is not cut off.
  QPixmap pixmap = Kelvo2Icon().pixmap(64, 64);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Qt::white, 3));
  painter.setBrush(colour);
  painter.drawEllipse(QRectF(34, 34, 28, 28));
  painter.end();
  return QIcon(pixmap);
}

QString TrayToolTip(WatchStatus status) {
  switch (status) {
    case WatchStatus::kWorking:
      return QStringLiteral("Kelvo 2 : import en cours");
    case WatchStatus::kWaiting:
      return QStringLiteral("Kelvo 2 : en attente du prochain passage");
    case WatchStatus::kProblem:
      return QStringLiteral("Kelvo 2 : nouveau problème, voir le panneau des erreurs");
  }
  return {};
}

}  // namespace

DesktopAlerts::DesktopAlerts(QWidget& window, const QtCycleTimer& timer)
    : window_(window), timer_(timer) {
  notifier_ = new DesktopNotifier(QStringLiteral("Kelvo 2"), QStringLiteral("kelvo2"),
                                  QStringLiteral("kelvo2"), this);
  connect(notifier_, &DesktopNotifier::Activated, this, &DesktopAlerts::BringWindowForward);
  window_.installEventFilter(this);
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    tray_icons_ = {{WatchStatus::kWorking, BadgedIcon(QColor(46, 125, 50))},
                   {WatchStatus::kWaiting, BadgedIcon(QColor(117, 117, 117))},
                   {WatchStatus::kProblem, BadgedIcon(QColor(198, 40, 40))}};
    tray_ = new QSystemTrayIcon(this);
    // setContextMenu does not take ownership, so the window, as parent, deletes the menu.
    auto* menu = new QMenu(&window_);
    connect(menu->addAction(QStringLiteral("Afficher la fenêtre")), &QAction::triggered, this,
            &DesktopAlerts::BringWindowForward);
    tray_->setContextMenu(menu);
    connect(tray_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason why) {
              if (why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::DoubleClick) {
                BringWindowForward();
              }
            });
  }
  // Runs after the icons are filled in and before show(), so a status reported here is already on
  // the icon when it appears.
  Update();
  if (tray_ != nullptr) tray_->show();
}

DesktopAlerts::~DesktopAlerts() { window_.removeEventFilter(this); }

void DesktopAlerts::LineAppended(LogPane pane, std::string_view line, const std::string& text) {
  watch_.LineAppended(pane, line, text);
  ScheduleUpdate();
}

void DesktopAlerts::Cleared(LogPane) { ScheduleUpdate(); }

void DesktopAlerts::ScheduleUpdate() {
  // Once the step that writes the lines has ended: a transfer's lines make one
  // announcement, and the timer already holds the period the step gave it.
  if (update_scheduled_) return;
  update_scheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    // Cleared before Update, so a line logged during the update can schedule another one.
    update_scheduled_ = false;
    Update();
  });
}

Subscription DesktopAlerts::FollowLoginWaits(std::function<bool()> waiting_to_log_in) {
  waiting_to_log_in_ = std::move(waiting_to_log_in);
  // The callback goes with the subscription, so Update cannot call into a cycle that has ended.
  return Subscription([this] { waiting_to_log_in_ = nullptr; });
}

void DesktopAlerts::Update() {
  // An active timer at 100 ms counts as work, one at 300000 ms (5 minutes) as waiting. A login
  // wait keeps the short period, so only the callback reveals it.
  const bool pausing = timer_.IsActive() && timer_.Period() >= kWaitingPeriod;
  watch_.SetWaiting(pausing || (waiting_to_log_in_ && waiting_to_log_in_()));
  watch_.Flush();
}

void DesktopAlerts::AnnounceProblems(const std::vector<std::string>& messages) {
  const ProblemNotice notice = NoticeFor(messages);
  notifier_->Notify(FromCp1252(notice.summary), FromCp1252(notice.body));
}

void DesktopAlerts::ShowStatus(WatchStatus status) {
  if (tray_ == nullptr) return;
  tray_->setIcon(tray_icons_[status]);
  tray_->setToolTip(TrayToolTip(status));
}

void DesktopAlerts::BringWindowForward() {
  if (window_.isMinimized()) {
    window_.showNormal();
  } else {
    window_.show();
  }
  window_.raise();
  window_.activateWindow();
  // Told directly, since a window that is already active gets no new WindowActivate event.
  watch_.Looked();
}

bool DesktopAlerts::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &window_ && event->type() == QEvent::WindowActivate) watch_.Looked();
  // False lets the window handle the event as usual.
  return false;
}

}  // namespace kelvo
