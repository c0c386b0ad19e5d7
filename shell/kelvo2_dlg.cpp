#include "kelvo2_dlg.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTimer>
#include <QTreeWidget>

#include "platform/explorer1.h"
#include "platform/qt_cycle_timer.h"
#include "platform/qt_tree_control.h"
#include "shell/cconf.h"
#include "shell/dialog_units.h"
#include "shell/pane_log_view.h"
#include "shell/screen_fit.h"
#include "shell/whole_line_reading.h"

// The compiled-in icon images live in a static library: register them by name.
static void InitKelvo2Resources() { Q_INIT_RESOURCE(kelvo2); }

namespace kelvo {
namespace {

const QColor kErrorText(128, 0, 0);

QPlainTextEdit* MakeLogPane(QWidget* parent) {
  auto* pane = new QPlainTextEdit(parent);
  pane->setReadOnly(true);
  pane->setLineWrapMode(QPlainTextEdit::NoWrap);
  pane->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  pane->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  AllowReadingWholeLines(*pane);
  return pane;
}

void Place(QWidget* widget, const PaneRect& rect) {
  widget->setGeometry(rect.x, rect.y, rect.width, rect.height);
}

}  // namespace

QIcon Kelvo2Icon() {
  InitKelvo2Resources();
  QIcon icon;
  for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
    icon.addFile(QStringLiteral(":/kelvo2/icons/kelvo2-%1.png").arg(size), QSize(size, size));
  }
  return icon;
}

Ckelvo2Dlg::Ckelvo2Dlg(Logs& logs, Settings& settings, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      logs_(logs),
      settings_(settings) {
  setObjectName(QStringLiteral("Ckelvo2Dlg"));
  setWindowTitle(QStringLiteral("Kelvo 1.002"));
  setSizeGripEnabled(false);

  menu_bar_ = new QMenuBar(this);
  // The menu stays in the window, whatever the desktop offers.
  menu_bar_->setNativeMenuBar(false);
  QMenu* configuration = menu_bar_->addMenu(QStringLiteral("Configuration"));
  modify_action_ = configuration->addAction(QStringLiteral("Modifier"));
  connect(modify_action_, &QAction::triggered, this, &Ckelvo2Dlg::EditConfiguration);

  // The panes, in tab order: browser, tree, activity log, error log.
  pane_area_ = new QWidget(this);
  browser_ = new CExplorer1(pane_area_);
  tree_ = new QTreeWidget(pane_area_);
  ConfigureReservationTreeWidget(tree_);
  activity_ = MakeLogPane(pane_area_);
  error_ = MakeLogPane(pane_area_);
  QPalette palette = error_->palette();
  for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::Text, kErrorText);
  }
  error_->setPalette(palette);

  activity_view_ = std::make_unique<PaneLogView>(LogPane::kActivity, *activity_);
  error_view_ = std::make_unique<PaneLogView>(LogPane::kError, *error_);

  timer_ = new QtCycleTimer(this);
  connect(timer_, &QtCycleTimer::Tick, this, [this] {
    if (cycle_ != nullptr) cycle_->OnCycleTick();
  });
  connect(browser_, &CExplorer1::NavigateComplete2, this, [this] {
    if (cycle_ != nullptr) cycle_->OnNavigateComplete();
  });

  // The window's size before its initialisation: the pane area measures the dialog
  // units of the window's font, and the menu bar sits above it.
  const DialogBaseUnits base = BaseUnitsOf(font());
  const int width = DialogUnitsToPixelsX(kWidthDu, base);
  const int height = DialogUnitsToPixelsY(kHeightDu, base);
  resize(width, MenuBarHeight(width) + height);
}

Ckelvo2Dlg::~Ckelvo2Dlg() { timer_->Stop(); }

Subscription Ckelvo2Dlg::DriveCycle(CycleHandlers& cycle) {
  cycle_ = &cycle;
  return Subscription([this] { cycle_ = nullptr; });
}

int Ckelvo2Dlg::DoModal() {
  OnInitDialog();
  return exec();
}

void Ckelvo2Dlg::OnInitDialog() {
  // 1. The panes attached: they follow the logs and the window's size from now on.
  activity_link_ = logs_.AddView(*activity_view_);
  error_link_ = logs_.AddView(*error_view_);
  attached_ = true;
  // 2. "Initialisation", the navigation to the home page and its log line.
  if (cycle_ != nullptr) cycle_->BeginCycle();
  // 3. The icon.
  setWindowIcon(Kelvo2Icon());
  // 4. The timer at its working period.
  if (cycle_ != nullptr) cycle_->StartTicking();
  // 5. One pixel taller: the first layout. A hidden window gets its resize event
  //    only when shown, so the panes are laid out here at once.
  resize(width(), height() + 1);
  //    On a screen smaller than that, the window takes the screen's available area.
  FitToAvailableScreen(*this);
  LayoutPanes();
  // 6. The keyboard focus on the browser pane.
  browser_->setFocus(Qt::OtherFocusReason);
}

int Ckelvo2Dlg::MenuBarHeight(int window_width) const {
  const int height = menu_bar_->heightForWidth(window_width);
  return height > 0 ? height : menu_bar_->sizeHint().height();
}

QRect Ckelvo2Dlg::PaneArea() const {
  const int menu_height = MenuBarHeight(width());
  return QRect(0, menu_height, width(), std::max(0, height() - menu_height));
}

void Ckelvo2Dlg::LayoutPanes() {
  const QRect area = PaneArea();
  menu_bar_->setGeometry(0, 0, width(), area.top());
  pane_area_->setGeometry(area);
  const PaneLayout layout = kelvo::LayoutPanes(area.width(), area.height());
  Place(browser_, layout.browser);
  Place(activity_, layout.activity);
  Place(error_, layout.error);
  Place(tree_, layout.tree);
}

void Ckelvo2Dlg::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  if (!attached_) return;
  LayoutPanes();
}

void Ckelvo2Dlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The window manager's frame is known once the window is mapped.
  QTimer::singleShot(0, this, [this] { FitToAvailableScreen(*this); });
}

void Ckelvo2Dlg::keyPressEvent(QKeyEvent* event) {
  // Enter closes the window like Escape, except when it comes back unused from the
  // browser pane: the keys the cycle posts to the page must never close it.
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && event->modifiers() == Qt::NoModifier) {
    QWidget* focus = focusWidget();
    const bool from_browser = focus == browser_ || (focus && browser_->isAncestorOf(focus));
    if (!from_browser) {
      accept();
      return;
    }
    event->ignore();
    return;
  }
  QDialog::keyPressEvent(event);
}

void Ckelvo2Dlg::done(int result) {
  timer_->Stop();
  QDialog::done(result);
}

void Ckelvo2Dlg::EditConfiguration() { kelvo::EditConfiguration(settings_, this); }

void Ckelvo2Dlg::CloseForShutdown() {
  // Each modal dialog runs a loop nested in this window's: the window's own run can
  // return only once they have ended. Hiding one takes it off the modal stack at once.
  for (int open = 0; open < 8; ++open) {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || modal == this) break;
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
      dialog->reject();
    } else {
      modal->close();
    }
  }
  reject();
}

}  // namespace kelvo
