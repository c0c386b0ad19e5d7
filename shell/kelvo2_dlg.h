// The main window: the browser pane on the right two thirds, and stacked in the left
// third the reservation tree, the activity log and the error log, below a menu bar
// "Configuration" > "Modifier". Its timer and the browser's navigation event drive
// the import cycle.
#pragma once

#include <QDialog>
#include <QIcon>
#include <memory>

#include "base/subscription.h"
#include "cycle/logs.h"
#include "shell/layout_panes.h"

class QAction;
class QMenuBar;
class QPlainTextEdit;
class QTreeWidget;
class QWidget;

namespace kelvo {

class CExplorer1;
class PaneLogView;
class QtCycleTimer;
class Settings;

// What the main window drives: the import cycle, split where the window's
// initialisation sets its icons.
class CycleHandlers {
 public:
  virtual ~CycleHandlers() = default;
  // The first log line, the navigation to the home page and its log line.
  virtual void BeginCycle() = 0;
  // The timer at its working period.
  virtual void StartTicking() = 0;
  virtual void OnCycleTick() = 0;
  virtual void OnNavigateComplete() = 0;
};

class Ckelvo2Dlg : public QDialog {
  Q_OBJECT

 public:
  // Size of the pane area in dialog units, before the initialisation makes the
  // window one pixel taller.
  static constexpr int kWidthDu = 737;
  static constexpr int kHeightDu = 461;

  // The panes exist from construction; they are attached (laid out, following the
  // logs) by the initialisation.
  Ckelvo2Dlg(Logs& logs, Settings& settings, QWidget* parent = nullptr);
  ~Ckelvo2Dlg() override;

  // The cycle to drive, from before the initialisation until the subscription is
  // destroyed: after that no tick or navigation event reaches it. Not owned.
  [[nodiscard]] Subscription DriveCycle(CycleHandlers& cycle);

  // The window's initialisation, then its modal run; the result of the run.
  int DoModal();

  // The initialisation alone, in this order: panes attached to the logs and to the
  // layout; the cycle's first log line and navigation; the window icon; the timer;
  // the window made one pixel taller, which lays the panes out for the first time;
  // the keyboard focus on the browser. Showing the window centres it on the screen.
  void OnInitDialog();

  // The menu command "Modifier".
  void EditConfiguration();

  // Ends the program's run from outside (a termination signal): a dialog open over
  // the window is cancelled first, so that nothing it holds is saved and its loop
  // returns, then the window closes.
  void CloseForShutdown();

  CExplorer1& Browser() { return *browser_; }
  QTreeWidget& Tree() { return *tree_; }
  QPlainTextEdit& ActivityPane() { return *activity_; }
  QPlainTextEdit& ErrorPane() { return *error_; }
  QtCycleTimer& Timer() { return *timer_; }
  QMenuBar& MenuBar() { return *menu_bar_; }
  QAction& ModifyAction() { return *modify_action_; }
  // The area below the menu bar that the panes share, in window coordinates.
  QRect PaneArea() const;

  // Closing stops the timer: no tick reaches the cycle afterwards.
  void done(int result) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void LayoutPanes();
  int MenuBarHeight(int window_width) const;

  Logs& logs_;
  Settings& settings_;
  CycleHandlers* cycle_ = nullptr;
  bool attached_ = false;

  QMenuBar* menu_bar_ = nullptr;
  QAction* modify_action_ = nullptr;
  QWidget* pane_area_ = nullptr;
  CExplorer1* browser_ = nullptr;
  QTreeWidget* tree_ = nullptr;
  QPlainTextEdit* activity_ = nullptr;
  QPlainTextEdit* error_ = nullptr;
  QtCycleTimer* timer_ = nullptr;
  std::unique_ptr<PaneLogView> activity_view_;
  std::unique_ptr<PaneLogView> error_view_;
  // Declared after the views, so that they are detached before they go.
  Subscription activity_link_;
  Subscription error_link_;
};

// The window icon, every size of it.
QIcon Kelvo2Icon();

}  // namespace kelvo
