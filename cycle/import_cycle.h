// The import cycle: one numbered step moved on by the ticks of the main window's timer
// and by the browser's navigation event. Each handler does one short piece of work and
// returns; a step that waits for a page does nothing on a tick.
//
//   0  waiting for the portal home page     8  request the next list page
//   1  one tick's delay                     9  waiting for the list page
//   2  reset, four TABs to the login field  10 ask the browser for the page's text
//   3  type the login name                  11 take that text and extract
//   4  TAB to the password field            12 transfer
//   5  type the password                    13 begin the five-minute pause
//   6  Enter, "login..."                    14 restart, without logging in again
//                                           (13 waits for the transfer to end first)
//   7  waiting for the page after the login
//
// Beyond the bare road, the cycle keeps itself going unattended for weeks:
// - Watchdogs: a navigation awaited for more than 60 s, a page text that has not come
//   within 10 s, three list pages in a row without a reservation list: each leads to
//   a new login. A page text over 64 MiB is not read: an error line, then as for an
//   unreadable page.
// - The login is typed only into the portal's own login form: the home page must
//   have loaded (no error page, no HTTP error status), from the origin of the home
//   address, over https (or http on this machine), and the focused element must be a
//   text field before the login name is typed and a password field before the
//   password is. Otherwise nothing is typed. From that check to the page after the
//   login, the browser refuses to take the page to another origin; a refused
//   navigation ends the login, which is tried again after the back-off.
// - A login that fails (no login form, or a first page after it that is no list: the
//   portal refused it) is tried again only after a back-off of 1, 2, 5, 10, then 30
//   minutes, started afresh once a list has been read: a refused password never
//   hammers the portal. Only the first page of the list tells whether a login was
//   taken: after a recovery's login in the middle of the walk, the page asked is a
//   page like any other.
// - A first page after the pause that is no list means the portal dropped the
//   session: the cycle logs in again at once.
// - The first of these recoveries in a cycle mends the walk: it walks again from the
//   first page (the newest reservations), or, after an unreadable page, goes on with
//   the page after it. A further one ends the walk, whose transfer takes what was
//   read; only a page that never came is passed over once more, unless it was the
//   first one after the new login (cycle/walk_watch.h, WalkMends).
// - A recovery's login keeps what the walk has read: the store and the tree are
//   emptied at a login only when nothing was read since the last transfer, so the
//   transfer gets every reservation read in the cycle, whatever recoveries it took.
// - The first page after a login is a refused login only when it is a page of the
//   portal that loaded; an error page, an HTTP error or another site's page there is
//   a portal that does not answer. Both back off alike.
// - Every walk ends and transfers what it read: at the end marker, at a repeated page,
//   or after 1,000 pages (cycle/walk_watch.h). A list that the parser cannot read any
//   more is told, and its page text kept.
// - Those who watch from outside (health file, service manager, problem watch) follow
//   it as CycleObservers; Progressing() tells a watchdog whether it is moving on.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cycle/cycle_observer.h"
#include "cycle/cycle_ports.h"
#include "cycle/cycle_timings.h"
#include "cycle/logs.h"
#include "cycle/walk_watch.h"
#include "settings/settings.h"

namespace kelvo {

class ImportCycle {
 public:
  // How long a navigation may be awaited at step 0, 7 or 9 before a new login.
  static constexpr std::chrono::seconds kNavigationTimeout{60};
  // How long the browser may take to give the page's text.
  static constexpr std::chrono::seconds kPageTextTimeout{10};
  // How long the page may take to say which element has the focus.
  static constexpr std::chrono::seconds kFieldAnswerTimeout{10};
  static constexpr std::chrono::milliseconds kWorkPeriod{100};
  static constexpr std::chrono::milliseconds kPausePeriod{300000};
  // How long the cycle may go without moving on before Progressing() says it is
  // stuck: above the navigation watchdog, the longest wait of a working cycle.
  static constexpr std::chrono::seconds kStallLimit{90};

  // Every port must outlive the cycle.
  ImportCycle(PortalBrowser& browser, PortalPageText& page_text, CycleTimer& timer,
              const MonotonicClock& clock, ReservationSink& reservations,
              ReservationTransfer& transfer, LogTarget& log, const Settings& settings,
              CycleTimings timings = {});

  ImportCycle(const ImportCycle&) = delete;
  ImportCycle& operator=(const ImportCycle&) = delete;

  // Called once, with the browser ready: BeginCycle() then StartTicking(). The main
  // window calls the two halves itself, to set its icons between them.
  void StartCycle();
  // "Initialisation", navigation to the home address and its log line.
  void BeginCycle();
  // Timer at 100 ms.
  void StartTicking();

  // The timer's tick: runs the action of the current step.
  void OnCycleTick();
  // The browser finished a navigation, whatever frame or page it reports.
  void OnNavigateComplete();

  int CycleStep() const { return step_; }
  std::uint32_t pageCounter() const { return page_counter_; }
  // True while a failed login waits out its back-off (at step 0, nothing requested).
  bool WaitingToLogIn() const { return retry_at_.has_value(); }
  // True while the cycle moves on: a step moved, or a transfer committed a row, within
  // kStallLimit; or the pause or a login back-off runs and is not overdue by more.
  bool Progressing() const;

  // Observers are not owned and must outlive the cycle.
  void AddObserver(CycleObserver& observer) { observers_.push_back(&observer); }
  // Where the texts of unreadable list pages are kept; none: they are not kept.
  void SetPageKeeper(PageKeeper* keeper) { page_keeper_ = keeper; }

 private:
  friend class ImportCycleTestPeer;

  void SetStep(int step);
  void TickWaitingForPage();
  void TickWaitingToLogIn();
  // Step 2: the home page is checked before the TABs; false when it is no login page.
  bool CheckHomePage();
  // Steps 3 and 5: asks the page for its focused element, then types `setting` into
  // it only when it is of `kind`.
  void TypeIntoField(FocusedField::Kind kind, std::string_view setting, int next_step);
  void RequestListPage();
  void RequestPageText();
  void ReadPageText();
  void StartTransfer();
  // The walk has ended: on to the transfer.
  void EndWalk();
  // Once the cycle has asked WalkWatch::kMaxPages pages: its line and the walk's end,
  // then true. No page is asked past it, whatever the last one gave.
  bool EndWalkAtPageCap();
  void BeginPause();
  void Restart();
  // Back to step 0 and the home page: the next load leads to a new login.
  void Recover();
  // Carries out `mend`; when it ends the walk, `given_up` is its error line.
  void Mend(WalkMends::Mend mend, const std::string& given_up);
  // The first page after a login was no list: `message` says why.
  void LoginFailedAtFirstPage(const std::string& message);
  // Tells a list page that the parser could not read, and keeps its text.
  void ReportUnreadablePage(std::uint32_t page, const std::string& text);
  // An error line of the cycle, told to the observers as a problem.
  void Trouble(const std::string& message);
  // A problem told in the error log the first time, then in the activity log.
  void Recurring(RecurringProblem& problem, std::string message);
  void Over(RecurringProblem& problem);
  // Steps 3 to 7: true, after an error line and the back-off, when the page tried to
  // navigate to another origin (which the browser refused).
  bool LoginCarriedAway();
  // Logs `message` with the back-off appended and waits it out before the next login.
  void BackOff(const std::string& message);
  // Navigates and logs "navigation vers %s, attente résultats...".
  void NavigateAndLog(const std::string& address);

  std::string HomeAddress() const;
  std::string ListAddress() const;

  PortalBrowser& browser_;
  PortalPageText& page_text_;
  CycleTimer& timer_;
  const MonotonicClock& clock_;
  ReservationSink& reservations_;
  ReservationTransfer& transfer_;
  LogTarget& log_;
  const Settings& settings_;

  int step_ = 0;
  std::uint32_t page_counter_ = 0;
  // When the current step was entered; the navigation watchdog measures from it.
  std::chrono::steady_clock::time_point step_entered_at_;
  // When step 10 asked for the page's text; step 11 waits for it until kPageTextTimeout.
  std::chrono::steady_clock::time_point text_requested_at_;
  // The address of the last navigation, named by the watchdog's error line.
  std::string awaited_address_;

  CycleTimings timings_;
  // Failed logins since a list was last read, and when the next login may start.
  int failed_logins_ = 0;
  std::optional<std::chrono::steady_clock::time_point> retry_at_;
  // Steps 3 and 5: when the question about the focused element was asked.
  std::optional<std::chrono::steady_clock::time_point> field_asked_at_;
  // What the next page read follows: a login, or the pause.
  bool first_page_after_login_ = false;
  bool first_page_after_pause_ = false;
  // Whether a page gave reservations since the last transfer began: a login then
  // keeps the store and the tree.
  bool read_since_transfer_ = false;
  // When the cycle last moved on; the committed rows of the running transfer.
  std::chrono::steady_clock::time_point progress_at_;
  std::size_t rows_seen_ = 0;

  WalkWatch walk_;
  WalkMends mends_;
  // The walk's problems, each told in the error log once while it lasts.
  RecurringProblem repeated_;         // a repeated page ended the walk
  RecurringProblem unreadable_;       // a list page that the parser cannot read
  RecurringProblem unreadable_walk_;  // a walk that read nothing
  RecurringProblem no_list_;          // three pages without a list: a new login
  RecurringProblem too_large_;        // a page text over the limit
  RecurringProblem given_up_;         // the walk ended after a new login
  std::vector<CycleObserver*> observers_;
  PageKeeper* page_keeper_ = nullptr;
};

}  // namespace kelvo
