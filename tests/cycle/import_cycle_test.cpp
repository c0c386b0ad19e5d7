#include "cycle/import_cycle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/cp1252.h"
#include "cycle/portal_origin.h"
#include "cycle/problem_watch.h"
#include "tests/support/memory_settings.h"

namespace kelvo {

// Puts the cycle at a step value that the road never reaches.
class ImportCycleTestPeer {
 public:
  // Writes step_ and nothing else, so counters and deadlines stay as StartCycle left them. StartAt
  // uses it for -1, 15 and 1000, which playing the road could not reach.
  static void SetStep(ImportCycle& cycle, int step) { cycle.step_ = step; }
};

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Events = std::vector<std::string>;

// The home page and the list are on different hosts. A check of a list page's origin against the
// home host alone would take every list page for a foreign one.
const std::string kHome = "https://portail.test/";
const std::string kList = "https://liste.portail.test/clientliste.htm";
const std::string kLogin = "caisse.orvane";
// Stands for the portal password: it must reach the login form and nothing else.
const std::string kPassword = "p\xE2ss w\xF6rd 42";

// Pages are numbered from 0 and page 0 is kList without a parameter. Page(1) is therefore the
// second page of a walk, and in the default rig its text is ListPage(2), holding reservation 7002.
std::string Page(int n) { return kList + "?CLpg=" + std::to_string(n); }

// Copied page texts (Windows-1252, CR LF).
std::string ListPage(int n) {
  // The header line ends in a space before its CR LF, the very bytes that NumbersOn searches for.
  // ListPage(2) lists the single reservation 7002.
  return "Vos commandes\r\nN\xB0\tTitre\tHeure R\xE9sa \r\n " + std::to_string(7000 + n) +
         " Titre " + std::to_string(n) + "\r\n";
}
// Carries the end marker and no list header: the cycle stops the walk on it without calling the
// sink.
const std::string kNoMorePage = "Vos commandes\r\nAucune commande\r\n";
// What every list address shows once the portal has logged the program out.
const std::string kLoginFormPage = "Identifiant\r\nMot de passe\r\nConnexion";

// Expectations are written in UTF-8; the program's texts are Windows-1252.
std::string Activity(std::string_view utf8) { return "activity: " + Utf8ToCp1252(utf8); }
// Activity and Error build the event just as LogRecorder adds it, pane name first and time stamp
// already cut off, so expected lines carry no stamp.
std::string Error(std::string_view utf8) { return "error: " + Utf8ToCp1252(utf8); }
std::string Navigation(const std::string& address) {
  return Activity("navigation vers " + address + ", attente résultats...");
}
const std::string kResultsReceived = Activity("résultats reçus");

// std::tm counts months from 0 and years from 1900, so 2 and 110 mean March 2010 and the stamp
// reads 14:25:00 12/03/2010, day first.
std::tm FixedTime() {
  std::tm t{};
  t.tm_hour = 14;
  t.tm_min = 25;
  t.tm_mday = 12;
  t.tm_mon = 2;
  t.tm_year = 110;
  return t;
}
// LogRecorder cuts exactly this many characters off each line, so it must change together with
// FixedTime.
const std::string kStamp = "14:25:00 12/03/2010 : ";

// Every port call, log line and clearing, in the order they happen.
struct Recorder {
  void Add(std::string event) { events.push_back(std::move(event)); }
  // Leaves an empty list behind, so two calls in a row give the events and then nothing.
  // Navigations, ErrorLines and Count read without emptying and therefore cover everything since
  // the last Take().
  Events Take() { return std::exchange(events, {}); }
  Events events;
};

// The portal's pages as the browser shows them. Its home page has the login field at
// the fourth TAB and the password field at the fifth; once the session is dropped
// (`logged_out`), every list address shows the login form until a login is accepted.
class FakeBrowser final : public PortalBrowser {
 public:
  explicit FakeBrowser(Recorder& recorder) : recorder_(recorder) {}
  void Navigate(const std::string& address) override {
    NoteStep();
    guarded_home.reset();
    recorder_.Add("navigate " + address);
    shown_ = address;
    tabs_ = 0;
    answer_.reset();
    asked_ = false;
  }
  void PressKey(int virtual_key) override {
    recorder_.Add("key " + std::to_string(virtual_key));
    if (virtual_key == kVkTab) ++tabs_;
    // The form is posted: the portal accepts the login, or refuses it.
    if (virtual_key == kVkReturn) logged_out = refuse_logins;
  }
  void TypeText(std::string_view text) override {
    typed.emplace_back(text);
    recorder_.Add(text == kPassword ? "type <mdp>" : "type " + std::string(text));
  }
  PageLoad LastLoad() const override {
    const auto it = loads.find(shown_);
    return it != loads.end() ? it->second : PageLoad{PageLoad::Outcome::kLoaded, 0, shown_};
  }
  void AskFocusedField() override {
    recorder_.Add("ask field");
    asked_ = true;
    answer_.reset();
    if (answers_at_once) Answer();
  }
  std::optional<FocusedField> FocusedFieldAnswer() const override { return answer_; }
  void GuardLogin(const std::string& home) override {
    guarded_home = home;
    refused.reset();
  }
  void LiftLoginGuard() override { guarded_home.reset(); }
  std::optional<std::string> RefusedNavigation() const override { return refused; }
  // The page asks to go to `address` by itself: refused while the login is guarded and
  // it is not the portal's; else it goes there (its load comes as an event).
  bool PageNavigatesTo(const std::string& address) {
    if (guarded_home && !IsPortalPage(address, *guarded_home)) {
      if (!refused) refused = address;
      return false;
    }
    shown_ = address;
    return true;
  }
  // The page answers the last question.
  void Answer() {
    if (!asked_) return;
    const auto it = fields.find(tabs_);
    answer_ = FocusedField{it != fields.end() ? it->second : FocusedField::Kind::kOther,
                           field_address.value_or(LastLoad().address)};
  }
  // The text of the shown page: a blank page gives "", nullopt none.
  std::optional<std::string> ShownText() const {
    if (logged_out && shown_.find("clientliste.htm") != std::string::npos) return kLoginFormPage;
    const auto it = pages.find(shown_);
    return it == pages.end() ? std::optional<std::string>("") : it->second;
  }
  // True when the shown page is one whose load never comes (for the next `hangs` times).
  bool Hangs() {
    const auto it = hangs.find(shown_);
    if (it == hangs.end() || it->second == 0) return false;
    --it->second;
    return true;
  }
  const std::string& Shown() const { return shown_; }

  std::map<std::string, std::optional<std::string>> pages;
  std::map<std::string, PageLoad> loads;  // the load of an address, when not a plain success
  std::map<int, FocusedField::Kind> fields = {{4, FocusedField::Kind::kText},
                                              {5, FocusedField::Kind::kPassword}};
  std::optional<std::string> field_address;  // where the page says it is, when elsewhere
  bool answers_at_once = true;
  std::map<std::string, int> hangs;  // address: how many of its loads never come
  bool logged_out = false;
  bool refuse_logins = false;
  std::optional<std::string> guarded_home;  // the login guard, while it is on
  std::optional<std::string> refused;
  std::vector<std::string> typed;
  const ImportCycle* cycle = nullptr;
  std::vector<int> steps_at_calls;  // CycleStep when the browser was asked for something

  void NoteStep() {
    if (cycle) steps_at_calls.push_back(cycle->CycleStep());
  }

 private:
  Recorder& recorder_;
  std::string shown_;
  int tabs_ = 0;
  bool asked_ = false;
  std::optional<FocusedField> answer_;
};

// The text of the page the browser shows, as the engine gives it.
class FakePageText final : public PortalPageText {
 public:
  FakePageText(Recorder& recorder, FakeBrowser& browser) : recorder_(recorder), browser_(browser) {}
  void RequestPageText() override {
    browser_.NoteStep();
    recorder_.Add("ask page text");
    answer_.reset();
    if (answers_at_once) Answer();
  }
  bool PageTextArrived() const override { return answer_.has_value(); }
  PageText TakePageText() override {
    recorder_.Add("take page text");
    PageText page = answer_.value_or(PageText{});
    answer_.reset();
    return page;
  }
  // The engine answers with the shown page's text (nullopt: no text).
  void Answer() {
    PageText page;
    if (too_large.contains(browser_.Shown())) {
      page.outcome = PageText::Outcome::kTooLarge;
    } else if (const std::optional<std::string> text = browser_.ShownText()) {
      page = {PageText::Outcome::kRead, *text};
    }
    answer_ = page;
  }

  bool answers_at_once = true;
  std::set<std::string> too_large;  // addresses whose text is over the limit

 private:
  Recorder& recorder_;
  FakeBrowser& browser_;
  std::optional<PageText> answer_;
};

// Records the periods and never fires. A tick delivered by a test acts at once whatever period was
// started last, so the pause lasts only as long as the clock is moved by the test.
class FakeTimer final : public CycleTimer {
 public:
  explicit FakeTimer(Recorder& recorder) : recorder_(recorder) {}
  void Start(milliseconds period) override {
    recorder_.Add("timer start " + std::to_string(period.count()));
  }
  void Stop() override { recorder_.Add("timer stop"); }

 private:
  Recorder& recorder_;
};

// Time stands still between a test's own additions to `now`, so a limit such as the ten seconds
// for a copy can be tried to the millisecond.
class FakeClock final : public MonotonicClock {
 public:
  std::chrono::steady_clock::time_point Now() const override { return now; }
  std::chrono::steady_clock::time_point now{seconds(1000)};
};

// The numbers that a page lists: under the list header, every line whose first word
// is a number, up to the first line that is not.
std::vector<std::string> NumbersOn(std::string_view text) {
  std::vector<std::string> numbers;
  // Without the exact header, its space and CR LF included, the page counts as having no list and
  // no numbers are read, even if lines below start with one.
  const std::size_t header = text.find("Heure R\xE9sa \r\n");
  if (header == std::string_view::npos) return numbers;
  // 13 is the length of the header text just found, CR LF included.
  std::string_view rest = text.substr(header + 13);
  while (!rest.empty()) {
    const std::string_view line = rest.substr(0, rest.find("\r\n"));
    const std::size_t start = line.find_first_not_of(' ');
    // In " 7001 Titre 1" the first character that is not a space is at 1 and the digits end at 5,
    // giving "7001". On a blank line start is npos, and on a line that begins with a word end
    // equals start; both stop the reading.
    const std::size_t end = line.find_first_not_of("0123456789", start);
    if (start == std::string_view::npos || end == start) break;
    numbers.emplace_back(line.substr(start, end - start));
    // Skips the line and its CR LF. The minimum is for a last line without CR LF, where two more
    // characters would reach past the end of the view.
    rest.remove_prefix(std::min(rest.size(), line.size() + 2));
  }
  return numbers;
}

// The store and the tree: the numbers kept, without duplicates, in the order read.
class FakeSink final : public ReservationSink {
 public:
  explicit FakeSink(Recorder& recorder) : recorder_(recorder) {}
  void ClearReservationTree() override { recorder_.Add("clear tree"); }
  void ClearReservations() override {
    recorder_.Add("clear store");
    store.clear();
  }
  // Returns every number on the page, including those already stored, while the store takes only
  // new ones. After 4, 5 and 6 a page with 5 and 6 returns two numbers and leaves the store as it
  // was, which lets the cycle tell an empty page from one that was read before.
  std::vector<std::string> ExtractReservations(std::string_view text) override {
    recorder_.Add("extract " + std::string(text));
    std::vector<std::string> numbers = NumbersOn(text);
    for (const std::string& number : numbers) {
      if (std::find(store.begin(), store.end(), number) == store.end()) store.push_back(number);
    }
    return numbers;
  }
  std::vector<std::string> store;

 private:
  Recorder& recorder_;
};

// Keeps what the store held at each transfer.
class FakeTransfer final : public ReservationTransfer {
 public:
  FakeTransfer(Recorder& recorder, const FakeSink& sink) : recorder_(recorder), sink_(sink) {}
  // Copies the store, so later pages or clearings do not alter what this transfer is seen to have
  // received. The entry is added at the start of the transfer, not at its end.
  void StartTransfer() override {
    recorder_.Add("transfer");
    transferred.push_back(sink_.store);
    ended_ = ends_at_once;
  }
  bool Ended() override { return ended_; }
  // Reads `outcome` live, so a test can raise rows_written while the transfer runs and the cycle
  // sees it at its next look.
  TransferOutcome LastOutcome() const override { return outcome; }
  std::vector<std::vector<std::string>> transferred;
  TransferOutcome outcome{-2};  // a failed open: the cycle must pause all the same
  // The transfer runs on until End().
  void End() { ended_ = true; }
  // Read when the transfer starts: set it to false beforehand, then call End() to let the cycle
  // leave step 13.
  bool ends_at_once = true;

 private:
  Recorder& recorder_;
  const FakeSink& sink_;
  bool ended_ = true;
};

class LogRecorder final : public LogView {
 public:
  explicit LogRecorder(Recorder& recorder) : recorder_(recorder) {}
  // EXPECT_EQ does not stop on a mismatch, so a line shorter than the stamp would still reach the
  // cut; the minimum keeps remove_prefix within the line.
  void LineAppended(LogPane pane, std::string_view line, const std::string&) override {
    EXPECT_EQ(line.substr(0, kStamp.size()), kStamp);
    line.remove_prefix(std::min(line.size(), kStamp.size()));
    recorder_.Add((pane == LogPane::kActivity ? "activity: " : "error: ") + std::string(line));
  }
  void Cleared(LogPane pane) override {
    recorder_.Add(pane == LogPane::kActivity ? "clear activity" : "clear error");
  }

 private:
  Recorder& recorder_;
};

// The cycle over fakes of every port, real logs and in-memory settings.
struct Rig {
  // The settings are filled after the cycle member has been built. This works because the cycle
  // reads logins and addresses when it uses them, and it is also why tests may change them
  // halfway.
  explicit Rig(CycleTimings cycle_timings = {}) : timings(cycle_timings) {
    settings.plain.values = {{"login", kLogin}, {"accueil", kHome}, {"liste", kList}};
    settings.secrets.values = {{"mdp", kPassword}};
    // Three list pages and an end page, so a full walk makes four requests and leaves pageCounter
    // at 4 with 7001, 7002 and 7003 in the store.
    browser.pages = {{kList, ListPage(1)},
                     {Page(1), ListPage(2)},
                     {Page(2), ListPage(3)},
                     {Page(3), kNoMorePage}};
    browser.cycle = &cycle;
    log_link = logs.AddView(log_view);
  }

  // The clock moves before the tick, so the cycle judges its deadlines at the new time: Tick(1 ms)
  // after 9,999 ms is seen as ten seconds.
  void Tick(milliseconds after = milliseconds(100)) {
    clock.now += after;
    cycle.OnCycleTick();
  }
  void Loaded() { cycle.OnNavigateComplete(); }

  // Plays the road until the cycle is at one of `steps`: each awaited page loads at
  // once, every other step gets a tick 100 ms after the last.
  void RunTo(std::initializer_list<int> steps) {
    // Returns at once when the cycle already stands at one of the steps. To reach the same step
    // again in the next cycle, a test must first give the tick that leaves it.
    auto reached = [&] {
      for (int s : steps) {
        if (cycle.CycleStep() == s) return true;
      }
      return false;
    };
    for (int i = 0; i < 1000 && !reached(); ++i) Play();
    // A fatal assertion in a helper ends only the helper: the calling test runs on, so later
    // failures may merely follow from this one.
    ASSERT_TRUE(reached()) << "stuck at step " << cycle.CycleStep();
  }
  void RunTo(int step) { RunTo({step}); }

  // One move of the road: an awaited page loads at once (or, if it hangs, a tick comes
  // after the watchdog's time); any other step, and a back-off, gets a tick 100 ms on.
  void Play() {
    const int step = cycle.CycleStep();
    // Steps 0, 7 and 9 wait for a page. Step 0 is also where the cycle sits out a back-off, and
    // then it needs ticks: a load event would change nothing and the play would go round without
    // moving the clock.
    const bool awaiting = (step == 0 && !cycle.WaitingToLogIn()) || step == 7 || step == 9;
    if (!awaiting) {
      Tick();
    } else if (browser.Hangs()) {
      // One tick past the timeout makes the cycle give the page up, so each hang costs a little
      // more than the timeout on the clock.
      Tick(ImportCycle::kNavigationTimeout + seconds(1));
    } else {
      Loaded();
    }
  }
  // Plays the road for `duration` of the clock.
  void PlayFor(milliseconds duration) {
    // Page loads take no clock time, so the duration is spent on ticks. The last move may
    // overshoot the end, by 100 ms or by a whole navigation timeout if the page hangs.
    const auto end = clock.now + duration;
    while (clock.now < end) Play();
  }
  // Plays until the cycle reaches step `step`, for at most `limit` of the clock.
  void PlayUntil(int step, milliseconds limit) {
    // Bounds the play by clock time and not by the number of moves as RunTo does, which suits
    // roads with back-offs or hundreds of pages.
    const auto end = clock.now + limit;
    while (cycle.CycleStep() != step && clock.now < end) Play();
    ASSERT_EQ(cycle.CycleStep(), step) << "not reached within " << limit.count() << " ms";
  }

  // The addresses requested, in order, since the last Take().
  std::vector<std::string> Navigations() const {
    // Counts what the browser was asked for, not the log lines, which begin with "activity: ". The
    // 9 characters cut off are "navigate ".
    std::vector<std::string> out;
    for (const std::string& event : recorder.events) {
      if (event.starts_with("navigate ")) out.push_back(event.substr(9));
    }
    return out;
  }
  std::vector<std::string> ErrorLines() const {
    std::vector<std::string> out;
    for (const std::string& event : recorder.events) {
      if (event.starts_with("error: ")) out.push_back(event);
    }
    return out;
  }

  // Starts the cycle, brings it to `step` and forgets what happened on the way.
  void StartAt(int step) {
    // Steps 0 to 14 are reached by really playing the road, so the rest of the state fits the
    // step: at 12 the counter is 4, and at 11 the first page's copy has been asked for. Flags that
    // change the road, such as copy_lands_at_once, have to be set before this call.
    cycle.StartCycle();
    if (step >= 0 && step <= 14) {
      RunTo(step);
    } else {
      ImportCycleTestPeer::SetStep(cycle, step);
    }
    recorder.Take();
  }

  int Count(const std::string& event) const {
    return static_cast<int>(std::count(recorder.events.begin(), recorder.events.end(), event));
  }

  Recorder recorder;
  FakeBrowser browser{recorder};
  FakePageText page_text{recorder, browser};
  FakeTimer timer{recorder};
  FakeClock clock;
  FakeSink sink{recorder};
  FakeTransfer transfer{recorder, sink};
  Logs logs{[] { return std::optional<std::tm>(FixedTime()); }};
  LogRecorder log_view{recorder};
  Subscription log_link;
  testing::MemorySettings settings;
  CycleTimings timings;
  ImportCycle cycle{browser, page_text,         timer,  clock, sink, transfer,
                    logs,    settings.settings, timings};
};

TEST(ImportCycle, StartLogsNavigatesHomeThenStartsTheTimer) {
  Rig rig;
  // StartCycle does both halves in this order. The home page is requested before the timer starts,
  // so no tick can come before there is a step 0 to wait in.
  rig.cycle.BeginCycle();
  EXPECT_EQ(rig.recorder.Take(),
            (Events{Activity("Initialisation"), "navigate " + kHome, Navigation(kHome)}));
  rig.cycle.StartTicking();
  EXPECT_EQ(rig.recorder.Take(), Events{"timer start 100"});
  EXPECT_EQ(rig.cycle.CycleStep(), 0);
  EXPECT_EQ(rig.cycle.pageCounter(), 0u);
}

TEST(ImportCycle, EachStepOnATick) {
  struct Case {
    int step;
    int next;
    std::uint32_t counter;  // pageCounter after the ticks
    Events calls;
    int ticks = 1;
  };
  const std::vector<Case> cases = {
      {0, 0, 0, {}},
      {1, 2, 0, {}},
      {2, 3, 0, {"clear tree", "clear store", "key 9", "key 9", "key 9", "key 9"}},
      // The page is asked which element has the focus; the answer is used on the next tick.
      {3, 3, 0, {"ask field"}},
      {3, 4, 0, {"ask field", "type " + kLogin}, 2},
      {4, 5, 0, {"key 9"}},
      {5, 5, 0, {"ask field"}},
      {5, 6, 0, {"ask field", "type <mdp>"}, 2},
      {6, 7, 0, {"key 13", Activity("login...")}},
      {7, 7, 0, {}},
      {8, 9, 1, {"navigate " + kList, Navigation(kList)}},
      {9, 9, 1, {}},
      {10, 11, 1, {"ask page text"}},
      {11, 8, 1, {Activity("extraction des données"), "take page text", "extract " + ListPage(1)}},
      {12, 13, 4, {Activity("transfert vers la billeterie..."), "transfer"}},
      {13, 14, 4, {"timer stop", Activity("attente 5 minutes"), "timer start 300000"}},
      {14, 8, 0, {"clear activity", "timer stop", "timer start 100", Activity("redémarrage")}},
      {-1, -1, 0, {}},
      {15, 15, 0, {}},
      {1000, 1000, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("step " + std::to_string(c.step) + ", " + std::to_string(c.ticks) + " ticks");
    Rig rig;
    rig.StartAt(c.step);
    for (int i = 0; i < c.ticks; ++i) rig.Tick();
    EXPECT_EQ(rig.recorder.Take(), c.calls);
    EXPECT_EQ(rig.cycle.CycleStep(), c.next);
    EXPECT_EQ(rig.cycle.pageCounter(), c.counter);
  }
}

TEST(ImportCycle, ThePauseBeginsOnlyOnceTheTransferHasEnded) {
  Rig rig;
  // Must be set before the tick at step 12, which starts the transfer and reads the flag. The 50
  // ticks of 10 s then add up to 500 s, far beyond the wait allowed for a page, to show that step
  // 13 has no such limit.
  rig.transfer.ends_at_once = false;
  rig.StartAt(12);
  rig.Tick();
  EXPECT_EQ(rig.recorder.Take(), (Events{Activity("transfert vers la billeterie..."), "transfer"}));
  // However long the transfer takes, the ticks and a navigation event leave step 13.
  for (int i = 0; i < 50; ++i) rig.Tick(seconds(10));
  rig.Loaded();
  EXPECT_EQ(rig.recorder.Take(), Events{kResultsReceived});
  EXPECT_EQ(rig.cycle.CycleStep(), 13);
  rig.transfer.End();
  rig.Tick();
  EXPECT_EQ(rig.recorder.Take(),
            (Events{"timer stop", Activity("attente 5 minutes"), "timer start 300000"}));
  EXPECT_EQ(rig.cycle.CycleStep(), 14);
}

TEST(ImportCycle, EveryNavigationEventLogsButOnlyTheWaitingStepsMoveOn) {
  for (int step = -1; step <= 15; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    Rig rig;
    rig.StartAt(step);
    const std::uint32_t counter = rig.cycle.pageCounter();
    rig.Loaded();
    EXPECT_EQ(rig.recorder.Take(), Events{kResultsReceived});
    // A load moves 0 to 1, 7 to 8 and 9 to 10. At other steps it leaves one log line and nothing
    // else, so a late or doubled page event cannot skip a step. The counter stays, since pages are
    // counted when requested.
    const int expected = step == 0 ? 1 : step == 7 ? 8 : step == 9 ? 10 : step;
    EXPECT_EQ(rig.cycle.CycleStep(), expected);
    EXPECT_EQ(rig.cycle.pageCounter(), counter);
  }
}

// The request, the text and the extraction of one list page, from step 8 back to step 8
// or on to step 12.
Events PageRoad(const std::string& address, const std::optional<std::string>& extracted) {
  Events road = {"navigate " + address,
                 Navigation(address),
                 kResultsReceived,
                 "ask page text",
                 Activity("extraction des données"),
                 "take page text"};
  if (extracted) road.push_back("extract " + *extracted);
  return road;
}

Events Concat(std::initializer_list<Events> parts) {
  Events all;
  for (const Events& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(ImportCycle, FirstCycleLogsInWalksThePagesTransfersAndPausesThenRestartsWithoutLogin) {
  Rig rig;
  rig.cycle.StartCycle();
  // These ticks must leave no trace in the expected events: the login keys wait for the home page
  // to load.
  for (int i = 0; i < 3; ++i) rig.Tick();  // ticks before the home page has loaded
  rig.Loaded();
  rig.RunTo(14);
  const Events login = {Activity("Initialisation"),
                        "navigate " + kHome,
                        Navigation(kHome),
                        "timer start 100",
                        kResultsReceived,
                        "clear tree",
                        "clear store",
                        "key 9",
                        "key 9",
                        "key 9",
                        "key 9",
                        "ask field",
                        "type " + kLogin,
                        "key 9",
                        "ask field",
                        "type <mdp>",
                        "key 13",
                        Activity("login..."),
                        kResultsReceived};
  const Events end = {Activity("transfert vers la billeterie..."), "transfer", "timer stop",
                      Activity("attente 5 minutes"), "timer start 300000"};
  EXPECT_EQ(rig.recorder.Take(),
            Concat({login, PageRoad(kList, ListPage(1)), PageRoad(Page(1), ListPage(2)),
                    PageRoad(Page(2), ListPage(3)), PageRoad(Page(3), std::nullopt), end}));
  EXPECT_EQ(rig.cycle.pageCounter(), 4u);

  // The pause's one tick is the restart.
  rig.Tick(ImportCycle::kPausePeriod);
  // The restart empties the activity pane before it writes, so its own line is the whole text. The
  // counter goes back to 0 and the cycle to step 8, past the login.
  EXPECT_EQ(rig.logs.Text(LogPane::kActivity), kStamp + "red\xE9marrage");
  EXPECT_EQ(rig.cycle.CycleStep(), 8);
  EXPECT_EQ(rig.cycle.pageCounter(), 0u);
  rig.recorder.Take();

  rig.Tick();
  EXPECT_EQ(rig.recorder.Take(), (Events{"navigate " + kList, Navigation(kList)}));
  rig.RunTo(14);
  EXPECT_EQ(rig.Count("type " + kLogin) + rig.Count("type <mdp>"), 0);
  // Without a login there is no clearing either, so the store carries over from cycle to cycle and
  // a later transfer also holds what earlier walks read.
  EXPECT_EQ(rig.Count("clear tree") + rig.Count("clear store"), 0);
  EXPECT_EQ(rig.Count("transfer"), 1);
  EXPECT_EQ(rig.logs.Text(LogPane::kError), "");

  // The password went to the login form once and nowhere else.
  EXPECT_EQ(rig.browser.typed, (std::vector<std::string>{kLogin, kPassword}));
  // The recorder shows the password as <mdp> when it is typed, so finding the raw text here would
  // mean that it came in by another way, such as a log line or an address.
  for (const std::string& event : rig.recorder.events) {
    EXPECT_EQ(event.find(kPassword), std::string::npos) << event;
  }
  EXPECT_EQ(rig.logs.Text(LogPane::kActivity).find(kPassword), std::string::npos);
}

TEST(ImportCycle, PageTextDecidesBetweenEndOfWalkAndNextPage) {
  struct Case {
    const char* name;
    std::string text;
    int next;
    bool extracted;
  };
  // The end marker is looked for anywhere in the text, with its exact case, and wins over a list
  // on the same page. Everything else is extracted and the walk goes on, an empty text included,
  // since a single page without a list is no error yet.
  const std::vector<Case> cases = {
      {"end marker alone", "Aucune commande", 12, false},
      {"end marker after a list", ListPage(1) + "Aucune commande\r\n", 12, false},
      {"end marker in another case", "aucune commande\r\n", 8, true},
      {"list page", ListPage(2), 8, true},
      {"empty text", "", 8, true},
      {"header without its CR", "Heure R\xE9sa \n 7001 Titre\r\n", 8, true},
  };
  // The second page of the walk: the first one after a login must be a list.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    // The first tick at step 11 deals with the first page, a proper list, and RunTo(11) then
    // brings the second page's copy, which holds the text under test.
    rig.browser.pages[Page(1)] = c.text;
    rig.StartAt(11);
    rig.Tick();
    rig.RunTo(11);
    rig.recorder.Take();
    rig.Tick();
    EXPECT_EQ(rig.cycle.CycleStep(), c.next);
    EXPECT_EQ(rig.Count("extract " + c.text), c.extracted ? 1 : 0);
    EXPECT_EQ(rig.logs.Text(LogPane::kError), "");
  }
}

TEST(ImportCycle, FailedPageReadLogsInAgainAndGoesOnWithTheNextPage) {
  Rig rig;
  rig.browser.pages[Page(1)] = std::nullopt;  // the engine gives no text
  rig.StartAt(8);
  rig.RunTo(11);
  rig.Tick();
  rig.RunTo(11);
  EXPECT_EQ(rig.cycle.pageCounter(), 2u);
  rig.recorder.Take();
  rig.settings.plain.values["login"] = "caisse.deux";  // read afresh at the new login

  rig.Tick();
  EXPECT_EQ(rig.recorder.Take(),
            (Events{Activity("extraction des données"), "take page text", "navigate " + kHome}));
  EXPECT_EQ(rig.cycle.CycleStep(), 0);
  EXPECT_EQ(rig.cycle.pageCounter(), 2u);

  rig.Loaded();
  rig.RunTo(8);
  rig.Tick();
  EXPECT_EQ(
      rig.recorder.Take(),
      (Events{kResultsReceived, "key 9", "key 9", "key 9", "key 9", "ask field", "type caisse.deux",
              "key 9", "ask field", "type <mdp>", "key 13", Activity("login..."), kResultsReceived,
              "navigate " + Page(2), Navigation(Page(2))}));
  EXPECT_EQ(rig.logs.Text(LogPane::kError), "");
  // The login kept what the walk had read: the transfer gets the first page too.
  rig.RunTo(13);
  EXPECT_EQ(rig.transfer.transferred, (std::vector<std::vector<std::string>>{{"7001", "7003"}}));
}

TEST(ImportCycle, APageTextOverTheLimitIsNotReadAndNamesThePageSentToThePortal) {
  const struct {
    std::string address;
    const char* number;
    std::vector<std::string> requested;  // list pages until the transfer
  } cases[] = {
      {kList, "0", {kList, Page(1), Page(2), Page(3)}},
      {Page(2), "2", {kList, Page(1), Page(2), Page(3)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    Rig rig;
    rig.page_text.too_large.insert(c.address);
    rig.StartAt(8);
    rig.PlayUntil(12, std::chrono::minutes(10));
    EXPECT_EQ(rig.ErrorLines(),
              std::vector<std::string>{Error(std::string("erreur : la page ") + c.number +
                                             " de la liste dépasse 64 Mio, elle n'est pas lue")});
    EXPECT_EQ(rig.Count("navigate " + kHome), 1) << "logs in again, as after an unreadable page";
    std::vector<std::string> requested;
    for (const std::string& address : rig.Navigations()) {
      if (address != kHome) requested.push_back(address);
    }
    EXPECT_EQ(requested, c.requested);
    EXPECT_EQ(rig.Count("extract " + ListPage(1)), c.address == kList ? 0 : 1);
  }
}

TEST(ImportCycle, StepIsSetBeforeTheBrowserIsCalled) {
  Rig rig;
  rig.browser.pages[kList] = std::nullopt;
  rig.cycle.StartCycle();
  rig.RunTo(11);
  rig.Tick();  // failed read: recovery
  // Start at 0; list request at 9; the text asked for at 11; recovery at 0.
  EXPECT_EQ(rig.browser.steps_at_calls, (std::vector<int>{0, 9, 11, 0}));
}

TEST(ImportCycle, AddressesAreReadAtEveryUseWithTheirDefaults) {
  Rig rig;
  rig.settings.plain.values.erase("accueil");
  rig.settings.plain.values.erase("liste");
  // Gives the default address a real list. An unknown address shows an empty text, and the first
  // page after a login must be a list or the login counts as refused.
  rig.browser.pages[std::string(kDefaultListAddress)] = ListPage(1);
  rig.cycle.StartCycle();
  rig.RunTo(9);
  const Events calls = rig.recorder.Take();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "navigate " + std::string(kDefaultHomeAddress)),
            1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "navigate " + std::string(kDefaultListAddress)),
            1);

  // Changed in the middle of a walk: the next request joins the new address with the running page
  // number, here ?CLpg=1.
  rig.settings.plain.values["liste"] = "https://autre.test/clientliste.htm";
  rig.RunTo(8);
  rig.recorder.Take();
  rig.Tick();
  EXPECT_EQ(rig.recorder.Take().front(), "navigate https://autre.test/clientliste.htm?CLpg=1");
}

TEST(ImportCycle, PageTextIsReadOnceComeAndCountsAsFailedAfterTenSeconds) {
  {
    SCOPED_TRACE("comes after 5 s");
    Rig rig;
    rig.page_text.answers_at_once = false;
    rig.StartAt(11);
    rig.Tick(milliseconds(4900));
    EXPECT_EQ(rig.recorder.Take(), Events{});
    EXPECT_EQ(rig.cycle.CycleStep(), 11);
    rig.page_text.Answer();
    rig.Tick();
    EXPECT_EQ(rig.recorder.Take(), (Events{Activity("extraction des données"), "take page text",
                                           "extract " + ListPage(1)}));
    EXPECT_EQ(rig.cycle.CycleStep(), 8);
  }
  {
    SCOPED_TRACE("never comes");
    Rig rig;
    rig.page_text.answers_at_once = false;
    rig.StartAt(11);
    rig.Tick(milliseconds(9999));
    EXPECT_EQ(rig.recorder.Take(), Events{});
    rig.Tick(milliseconds(1));
    EXPECT_EQ(rig.recorder.Take(),
              (Events{Activity("extraction des données"), "navigate " + kHome}));
    EXPECT_EQ(rig.cycle.CycleStep(), 0);
    EXPECT_EQ(rig.cycle.pageCounter(), 1u);
  }
}

TEST(ImportCycle, ThreeListPagesInARowWithoutAListLogInAgain) {
  const std::string& n = kLoginFormPage;
  struct Case {
    const char* name;
    std::vector<std::string> pages;  // the list address, then ?CLpg=1, 2...
    int end_step;                    // 0: gave up and logs in again; 12: the walk ended
    std::uint32_t counter;
  };
  // The pages without a list must follow each other. In the last case the count goes 1, 2, back to
  // 0 at ListPage(3), then 1, 2, so the walk reaches its end marker after seven requests.
  const std::vector<Case> cases = {
      // The first recovery of a cycle walks from the first page again.
      {"logged out after the first page", {ListPage(1), n, n, n}, 0, 0},
      {"one page without a list", {ListPage(1), n, kNoMorePage}, 12, 3},
      {"a list page in between", {ListPage(1), n, n, ListPage(3), n, n, kNoMorePage}, 12, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.browser.pages.clear();
    for (std::size_t i = 0; i < c.pages.size(); ++i) {
      rig.browser.pages[i == 0 ? kList : Page(static_cast<int>(i))] = c.pages[i];
    }
    rig.StartAt(8);
    // Started at step 8, the cycle comes back to step 0 only by giving up, so the step that it
    // stops at tells which of the two endings took place.
    rig.RunTo({0, 12});
    EXPECT_EQ(rig.cycle.CycleStep(), c.end_step);
    EXPECT_EQ(rig.cycle.pageCounter(), c.counter);
    // Pages without a list are still handed to the sink, including the third one that triggers the
    // new login.
    EXPECT_EQ(rig.Count("extract " + n),
              static_cast<int>(std::count(c.pages.begin(), c.pages.end(), n)));
    if (c.end_step == 0) {
      EXPECT_EQ(rig.recorder.events.back(), "navigate " + kHome);
      EXPECT_EQ(rig.logs.Text(LogPane::kError),
                kStamp + Utf8ToCp1252("erreur : 3 pages de suite sans liste de réservations, "
                                      "nouvelle connexion"));
    } else {
      EXPECT_EQ(rig.logs.Text(LogPane::kError), "");
    }
  }
}

TEST(ImportCycle, NavigationAwaitedForMoreThanAMinuteIsRetriedFromTheHomePage) {
  const std::string list_error =
      "erreur : le portail ne répond pas (" + kList + "), nouvelle tentative";
  const std::string home_error =
      "erreur : le portail ne répond pas (" + kHome + "), nouvelle tentative";
  const std::string login_error =
      "erreur : le portail ne répond pas au login (" + kHome + "), nouvelle tentative";
  const std::vector<std::pair<int, std::string>> cases = {
      {0, home_error}, {7, login_error}, {9, list_error}};
  for (const auto& [step, message] : cases) {
    SCOPED_TRACE("step " + std::to_string(step));
    Rig rig;
    rig.StartAt(step);  // the step was entered at the last tick, or by the start
    // 600 ticks of 100 ms make exactly 60 s, which is still allowed; the tick at 60.1 s gives up.
    // The same limit then applies afresh to the home page that was asked for.
    for (int i = 0; i < 600; ++i) rig.Tick();  // a full minute of ticks
    EXPECT_EQ(rig.recorder.Take(), Events{});
    EXPECT_EQ(rig.cycle.CycleStep(), step);

    rig.Tick();
    EXPECT_EQ(rig.recorder.Take(), (Events{Error(message), "navigate " + kHome}));
    EXPECT_EQ(rig.cycle.CycleStep(), 0);
    // The first recovery of the cycle: the walk starts again from the first page.
    EXPECT_EQ(rig.cycle.pageCounter(), 0u);

    // The wait for the home page starts anew.
    for (int i = 0; i < 600; ++i) rig.Tick();
    EXPECT_EQ(rig.recorder.Take(), Events{});
    rig.Loaded();
    rig.RunTo(3);
    // In these cases no list page had been read yet, so the recovery's login clears the store as a
    // first login does. After a page has been read the clearing is left out.
    EXPECT_EQ(rig.Count("clear store"), 1);
  }
}

TEST(ImportCycle, MissingCredentialIsNamedAndNotTyped) {
  struct Case {
    const char* name;
    // A plain function pointer, so the setups must be lambdas that capture nothing; kLogin is
    // usable in them because it lives at namespace scope.
    void (*setup)(testing::MemorySettings&);
    Events calls;  // the ticks at steps 3 (two), 4 and 5 (two)
  };
  const std::string no_login = Error("erreur : réglage login absent");
  const std::string no_password = Error("erreur : réglage mdp absent ou trousseau inaccessible");
  const std::vector<Case> cases = {
      {"login absent",
       [](testing::MemorySettings& s) { s.plain.values.erase("login"); },
       {"ask field", no_login, "key 9", "ask field", "type <mdp>"}},
      {"password absent",
       [](testing::MemorySettings& s) { s.secrets.values.clear(); },
       {"ask field", "type " + kLogin, "key 9", "ask field", no_password}},
      {"keyring unreachable",
       [](testing::MemorySettings& s) { s.secrets.unavailable = true; },
       {"ask field", "type " + kLogin, "key 9", "ask field", no_password}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.setup(rig.settings);
    rig.StartAt(3);
    // The five ticks are ask, type, TAB, ask, type. An absent credential replaces its typing with
    // an error line and the road goes on, so the other field is still filled and the form is still
    // sent. An absent password and an unreachable keyring give the same message.
    for (int i = 0; i < 5; ++i) rig.Tick();
    EXPECT_EQ(rig.recorder.Take(), c.calls);
    EXPECT_EQ(rig.cycle.CycleStep(), 6);
    rig.RunTo(9);  // the login is submitted and the walk begins all the same
  }
}

TEST(ImportCycle, TypesNothingOutsideThePortalsLoginFormAndTriesAgainAfterTheBackOff) {
  using Outcome = PageLoad::Outcome;
  using Kind = FocusedField::Kind;
  const std::string retry = ", nouvel essai dans 1 minute";
  const std::string not_loaded = "erreur : la page d'accueil du portail n'a pas pu être chargée (";
  const std::string foreign = "erreur : la page affichée n'est pas celle du portail (";
  const std::string no_login_field = "erreur : pas de champ identifiant à l'endroit attendu (";
  struct Case {
    const char* name;
    std::function<void(Rig&)> setup;
    std::string error;  // UTF-8; empty: the login goes through
    std::vector<std::string> typed;
  };
  const std::vector<std::string> both = {kLogin, kPassword};
  const std::vector<Case> cases = {
      {"refused address or unknown host",
       [](Rig& r) {
         r.browser.loads[kHome] = {Outcome::kFailed, 0, kHome};
       },
       not_loaded + kHome + ")" + retry,
       {}},
      {"HTTP error status",
       [](Rig& r) {
         r.browser.loads[kHome] = {Outcome::kFailed, 503, kHome};
       },
       "erreur : le portail a répondu 503 au lieu de sa page d'accueil (" + kHome + ")" + retry,
       {}},
      {"HTTP error status on a page the engine calls loaded",
       [](Rig& r) {
         r.browser.loads[kHome] = {Outcome::kLoaded, 401, kHome};
       },
       "erreur : le portail a répondu 401 au lieu de sa page d'accueil (" + kHome + ")" + retry,
       {}},
      {"certificate not valid",
       [](Rig& r) {
         r.browser.loads[kHome] = {Outcome::kCertificateRejected, 0, kHome};
       },
       "erreur : le certificat du portail n'est pas valide (" + kHome + "), connexion refusée" +
           retry,
       {}},
      {"redirected to another host",
       [](Rig& r) {
         r.browser.loads[kHome] = {Outcome::kLoaded, 0, "https://portail.test.example/"};
       },
       foreign + "https://portail.test.example/), rien n'a été saisi" + retry,
       {}},
      {"redirected to a crafted address: kept to 200 characters, its controls shown",
       [](Rig& r) {
         r.browser.loads[kHome] = {Outcome::kLoaded, 0,
                                   "https://a.example/\x1B[2J\n<0>" + std::string(400, 'x')};
       },
       foreign + "https://a.example/\\x1B[2J\\x0A<0>" + std::string(200 - 35, 'x') +
           "...), rien n'a été saisi" + retry,
       {}},
      {"another port of the same host",
       [](Rig& r) {
         r.browser.loads[kHome] = {Outcome::kLoaded, 0, "https://portail.test:8443/"};
       },
       foreign + "https://portail.test:8443/), rien n'a été saisi" + retry,
       {}},
      {"an https portal's page over http",
       [](Rig& r) {
         r.browser.loads[kHome] = {Outcome::kLoaded, 0, "http://portail.test/"};
       },
       foreign + "http://portail.test/), rien n'a été saisi" + retry,
       {}},
      {"an http portal that moves to https",
       [](Rig& r) {
         r.settings.plain.values["accueil"] = "http://portail.test/";
         r.browser.loads["http://portail.test/"] = {Outcome::kLoaded, 0, kHome};
       },
       "", both},
      {"an http portal on the network: the credentials would cross it in clear",
       [](Rig& r) { r.settings.plain.values["accueil"] = "http://portail.test/"; },
       "erreur : la page de connexion n'est pas chiffrée (http://portail.test/), rien n'a été "
       "saisi" +
           retry,
       {}},
      {"an http portal on this machine (the demo)",
       [](Rig& r) { r.settings.plain.values["accueil"] = "http://127.0.0.1:8080/"; }, "", both},
      {"no field at the fourth TAB",
       [](Rig& r) {
         r.browser.fields = {{5, Kind::kText}};
       },
       no_login_field + kHome + "), rien n'a été saisi" + retry,
       {}},
      {"a password field where the login goes",
       [](Rig& r) {
         r.browser.fields = {{4, Kind::kPassword}, {5, Kind::kPassword}};
       },
       no_login_field + kHome + "), rien n'a été saisi" + retry,
       {}},
      {"no password field after the login",
       [](Rig& r) {
         r.browser.fields = {{4, Kind::kText}, {5, Kind::kText}};
       },
       "erreur : pas de champ mot de passe après l'identifiant (" + kHome +
           "), mot de passe non saisi" + retry,
       {kLogin}},
      {"the page went elsewhere after its load",
       [](Rig& r) { r.browser.field_address = "https://ailleurs.example/connexion"; },
       foreign + "https://ailleurs.example/connexion), rien n'a été saisi" + retry,
       {}},
      {"the page never says where the focus is",
       [](Rig& r) { r.browser.answers_at_once = false; },
       no_login_field + kHome + "), rien n'a été saisi" + retry,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.setup(rig);
    rig.cycle.StartCycle();
    for (int i = 0; i < 1000 && rig.cycle.CycleStep() != 7 && !rig.cycle.WaitingToLogIn(); ++i) {
      rig.Play();
    }
    EXPECT_EQ(rig.browser.typed, c.typed);
    if (c.error.empty()) {
      EXPECT_EQ(rig.ErrorLines(), std::vector<std::string>{});
      continue;
    }
    EXPECT_EQ(rig.ErrorLines(), std::vector<std::string>{Error(c.error)});
    EXPECT_EQ(rig.Count("key 13"), 0) << "the form was submitted";
    ASSERT_TRUE(rig.cycle.WaitingToLogIn());
    EXPECT_EQ(rig.cycle.CycleStep(), 0);

    // A page event while waiting changes nothing; the home page is asked for again only
    // once the back-off is over.
    rig.Loaded();
    rig.recorder.Take();
    rig.PlayFor(std::chrono::seconds(58));
    EXPECT_EQ(rig.Navigations(), std::vector<std::string>{});
    rig.PlayFor(std::chrono::seconds(2));
    EXPECT_EQ(rig.Navigations(), std::vector<std::string>{rig.browser.Shown()});
    EXPECT_EQ(rig.Count(Navigation(rig.browser.Shown())), 1);
  }
}

// A login page that sends itself elsewhere once it has been checked: the browser refuses
// it at every step up to the page after the login, the login stops there and is tried
// again after the back-off. The form's own post to the portal goes through.
TEST(ImportCycle, ALoginPageThatNavigatesToAnotherOriginIsRefusedAndTheLoginBacksOff) {
  const std::string evil = "https://ailleurs.example/vol?\x1B";
  for (const int step : {3, 4, 5, 6, 7}) {
    SCOPED_TRACE("at step " + std::to_string(step));
    Rig rig;
    rig.cycle.StartCycle();
    rig.RunTo(step);
    ASSERT_EQ(rig.browser.guarded_home, kHome);
    EXPECT_FALSE(rig.browser.PageNavigatesTo(evil));
    EXPECT_TRUE(rig.browser.PageNavigatesTo(kHome + "connexion"));  // the portal's own
    rig.Tick();
    EXPECT_EQ(rig.ErrorLines(),
              std::vector<std::string>{
                  Error("erreur : navigation vers une autre origine refusée pendant la connexion "
                        "(https://ailleurs.example/vol?\\x1B), nouvel essai dans 1 minute")});
    EXPECT_TRUE(rig.cycle.WaitingToLogIn());
    EXPECT_EQ(rig.browser.guarded_home, std::nullopt);
    EXPECT_EQ(rig.Count("key 13"), step == 7 ? 1 : 0);
    const std::size_t typed = step <= 3 ? 0 : step <= 5 ? 1 : 2;
    EXPECT_EQ(rig.browser.typed.size(), typed);
  }
  // Without such a page, the guard ends with the page after the login.
  Rig rig;
  rig.cycle.StartCycle();
  rig.RunTo(8);
  EXPECT_EQ(rig.browser.guarded_home, std::nullopt);
  EXPECT_EQ(rig.ErrorLines(), std::vector<std::string>{});
}

TEST(ImportCycle, RefusedLoginBacksOffOneTwoFiveTenThenThirtyMinutesUntilAListIsRead) {
  Rig rig;
  rig.browser.refuse_logins = true;
  rig.cycle.StartCycle();
  const auto start = rig.clock.now;
  std::vector<double> login_minutes;
  int logins_seen = 0;
  while (rig.clock.now - start < std::chrono::minutes(60)) {
    rig.Play();
    // A Return is counted once, in the move that pressed it, and the clock at that moment is the
    // time of the login.
    if (rig.Count("key 13") > logins_seen) {
      ++logins_seen;
      login_minutes.push_back(std::chrono::duration<double>(rig.clock.now - start).count() / 60);
    }
  }
  // Logins at about 0, 1, 3, 8, 18 and 48 minutes: five in the first twenty.
  ASSERT_EQ(login_minutes.size(), 6u);
  // Sums of the waits 1, 2, 5, 10 and 30 minutes. The quarter of a minute allowed each way covers
  // the ticks that the logins themselves take.
  const double expected[] = {0, 1, 3, 8, 18, 48};
  for (std::size_t i = 0; i < login_minutes.size(); ++i) {
    EXPECT_NEAR(login_minutes[i], expected[i], 0.25) << "login " << i + 1;
  }
  const std::string refused =
      "erreur : le portail n'a pas accepté la connexion (identifiant ou mot de passe ?), "
      "nouvel essai dans ";
  EXPECT_EQ(rig.ErrorLines(), (std::vector<std::string>{
                                  Error(refused + "1 minute"), Error(refused + "2 minutes"),
                                  Error(refused + "5 minutes"), Error(refused + "10 minutes"),
                                  Error(refused + "30 minutes"), Error(refused + "30 minutes")}));
  // Each new login asks for the first page again.
  for (const std::string& address : rig.Navigations()) {
    EXPECT_TRUE(address == kHome || address == kList) << address;
  }
  EXPECT_EQ(rig.Count("transfer"), 0);

  // The password is put right: the next login reads the lists, the walk ends with the
  // transfer, and the back-off starts afresh.
  rig.browser.refuse_logins = false;
  rig.recorder.Take();
  // The last refusal was at about 48 minutes and the next login is due at about 78; the play so
  // far stops at 60, so 31 more minutes are enough.
  rig.PlayUntil(14, std::chrono::minutes(31));
  EXPECT_EQ(rig.Navigations(), (std::vector<std::string>{kHome, kList, Page(1), Page(2), Page(3)}));
  EXPECT_EQ(rig.Count("transfer"), 1);
  rig.browser.refuse_logins = true;
  rig.browser.logged_out = true;
  rig.recorder.Take();
  // Thirty seconds suffice although the cycle is in its pause: a played tick at step 14 restarts
  // it at once. The wait of 1 minute shows that reading a list has put the back-off to its start.
  rig.PlayFor(std::chrono::seconds(30));
  EXPECT_EQ(rig.ErrorLines(), (std::vector<std::string>{Error(refused + "1 minute")}));
}

TEST(ImportCycle, SessionLostDuringThePauseLogsInAtOnceAndWalksFromTheFirstPage) {
  Rig rig;
  rig.cycle.StartCycle();
  rig.RunTo(14);
  rig.browser.logged_out = true;  // the portal ends the session during the pause
  rig.recorder.Take();
  rig.Tick(ImportCycle::kPausePeriod);
  rig.RunTo(14);

  EXPECT_EQ(rig.Navigations(),
            (std::vector<std::string>{kList, kHome, kList, Page(1), Page(2), Page(3)}));
  // A login form on the first page after a pause is told as activity and not as an error, is not
  // extracted, and causes one new login without any back-off.
  EXPECT_EQ(rig.Count(Activity("session du portail perdue pendant la pause, nouvelle connexion")),
            1);
  EXPECT_EQ(rig.Count("key 13"), 1);
  EXPECT_EQ(rig.Count("extract " + kLoginFormPage), 0);
  EXPECT_EQ(rig.Count("transfer"), 1);
  EXPECT_EQ(rig.ErrorLines(), std::vector<std::string>{});

  // A session that stays: the next cycle logs in no more.
  rig.recorder.Take();
  rig.Tick(ImportCycle::kPausePeriod);
  rig.RunTo(14);
  EXPECT_EQ(rig.Count("key 13"), 0);
  EXPECT_EQ(rig.Navigations(), (std::vector<std::string>{kList, Page(1), Page(2), Page(3)}));
}

TEST(ImportCycle, FirstMendOfACycleWalksFromTheFirstPageALaterOneGoesOnAfterTheFailedPage) {
  const std::string n = kLoginFormPage;
  struct Case {
    const char* name;
    std::function<void(Rig&)> fault;
    std::vector<std::string> requested;  // list pages, in order, until the transfer
    std::vector<std::string> transferred = {"7001", "7002", "7003"};
  };
  const std::vector<Case> cases = {
      {"a page that hangs once",
       [](Rig& r) { r.browser.hangs[Page(2)] = 1; },
       {kList, Page(1), Page(2), kList, Page(1), Page(2), Page(3)}},
      {"a page that hangs twice: the second time the walk goes on after it",
       [](Rig& r) { r.browser.hangs[Page(2)] = 2; },
       {kList, Page(1), Page(2), kList, Page(1), Page(2), Page(3)},
       {"7001", "7002"}},
      {"a page that hangs three times",
       [](Rig& r) { r.browser.hangs[Page(1)] = 3; },
       {kList, Page(1), kList, Page(1), Page(2), Page(3)},
       {"7001", "7003"}},
      {"an unreadable page goes on after the failed page, even as the first recovery",
       [](Rig& r) { r.browser.pages[Page(1)] = std::nullopt; },
       {kList, Page(1), Page(2), Page(3)},
       {"7001", "7003"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.StartAt(8);
    c.fault(rig);
    rig.PlayUntil(12, std::chrono::minutes(10));
    std::vector<std::string> requested;
    for (const std::string& address : rig.Navigations()) {
      if (address != kHome) requested.push_back(address);
    }
    EXPECT_EQ(requested, c.requested);
    // What the walk read before a recovery's login reaches the transfer.
    rig.RunTo(13);
    EXPECT_EQ(rig.transfer.transferred, std::vector<std::vector<std::string>>{c.transferred});
  }

  // A new cycle starts with a clean slate: its first mend walks from the first page.
  Rig rig;
  rig.cycle.StartCycle();
  rig.browser.hangs[Page(2)] = 1;
  rig.RunTo(14);
  rig.browser.hangs[Page(2)] = 1;
  rig.recorder.Take();
  rig.Tick(ImportCycle::kPausePeriod);
  rig.RunTo(14);
  EXPECT_EQ(rig.Navigations(), (std::vector<std::string>{kList, Page(1), Page(2), kHome, kList,
                                                         Page(1), Page(2), Page(3)}));
}

// A list page of several reservations, by their numbers less 7000.
std::string ListOf(std::initializer_list<int> numbers) {
  // An empty list of numbers gives the header alone: a list page with no rows, which is neither
  // the end marker nor a page without a list.
  std::string page = "Vos commandes\r\nN\xB0\tTitre\tHeure R\xE9sa \r\n";
  for (int n : numbers) {
    page += " " + std::to_string(7000 + n) + " Titre " + std::to_string(n) + "\r\n";
  }
  return page;
}

// The numbers of `from` to `to`, as the store keeps them.
std::vector<std::string> Numbers(int from, int to) {
  // Both ends are included: Numbers(1, 5) is 7001 to 7005.
  std::vector<std::string> out;
  for (int n = from; n <= to; ++n) out.push_back(std::to_string(7000 + n));
  return out;
}

const std::string kEndlessWalk =
    "erreur : 3 pages de suite sans liste de réservations, nouvelle connexion";
const std::string kNoListAfterLogin =
    "erreur : 3 pages de suite sans liste de réservations après une nouvelle connexion, "
    "transfert de ce qui a été lu";

TEST(ImportCycle, PagesThatStayBrokenInTheMiddleNeverMakeTheWalkEndless) {
  const std::string n = "Maintenance\r\nMerci de revenir plus tard.\r\n";
  Rig rig;
  rig.browser.pages = {{kList, ListPage(1)},   {Page(1), ListPage(2)}, {Page(2), n},
                       {Page(3), n},           {Page(4), n},           {Page(5), n},
                       {Page(6), ListPage(7)}, {Page(7), kNoMorePage}};
  rig.cycle.StartCycle();
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle + 1));
    // Three broken pages: a new login and the walk again from the first page; three
    // again: the walk ends there, and its transfer takes the pages before them. No
    // broken page is taken for a refused password.
    rig.PlayUntil(13, std::chrono::minutes(5));
    EXPECT_EQ(rig.Count("transfer"), 1);
    EXPECT_EQ(rig.transfer.transferred.back(), (std::vector<std::string>{"7001", "7002"}));
    EXPECT_EQ(rig.Count("key 13"), cycle == 0 ? 2 : 1);
    EXPECT_FALSE(rig.cycle.WaitingToLogIn());
    // Told in the error log once; while they last, in the activity log.
    const std::vector<std::string> lines = {kEndlessWalk, kNoListAfterLogin};
    for (const std::string& line : lines) {
      EXPECT_EQ(rig.Count(cycle == 0 ? Error(line) : Activity(line)), 1) << line;
    }
    EXPECT_EQ(rig.ErrorLines().size(), cycle == 0 ? 2u : 0u);
    rig.recorder.Take();
    rig.Tick();
    rig.Tick(ImportCycle::kPausePeriod);
  }
  // The pages mended: the walk reads to the end, and the problems are over.
  for (int k = 2; k <= 5; ++k) rig.browser.pages[Page(k)] = ListPage(k + 1);
  rig.PlayUntil(13, std::chrono::minutes(5));
  EXPECT_EQ(rig.transfer.transferred.back(), Numbers(1, 7));
  rig.RunTo(14);
  rig.recorder.Take();
  rig.browser.pages[Page(2)] = n;
  rig.browser.pages[Page(3)] = n;
  rig.browser.pages[Page(4)] = n;
  rig.Tick(ImportCycle::kPausePeriod);
  rig.PlayUntil(13, std::chrono::minutes(5));
  EXPECT_EQ(rig.ErrorLines(),
            (std::vector<std::string>{Error(kEndlessWalk), Error(kNoListAfterLogin)}));
}

const std::string kRepeated =
    "erreur : la page 3 de la liste répète la précédente, fin du parcours sans « Aucune commande »";

TEST(ImportCycle, ARepeatedPageEndsTheWalkToldOnceUntilTheEndMarkerComesBack) {
  // A portal that answers every page number past its last page with its last page.
  Rig rig;
  rig.browser.pages = {{kList, ListOf({1, 2})}, {Page(1), ListOf({3, 4})}, {Page(2), ListOf({5})}};
  // Pages 3 to 19 all repeat page 2, so a cycle that failed to notice would keep finding lists and
  // walk on well past page 3.
  const auto clamp = [&rig] {
    for (int n = 3; n < 20; ++n) rig.browser.pages[Page(n)] = ListOf({5});
  };
  clamp();
  rig.cycle.StartCycle();
  rig.RunTo(13);
  EXPECT_EQ(rig.Navigations(), (std::vector<std::string>{kHome, kList, Page(1), Page(2), Page(3)}));
  EXPECT_EQ(rig.transfer.transferred.back(), Numbers(1, 5));
  EXPECT_EQ(rig.ErrorLines(), std::vector<std::string>{Error(kRepeated)});

  struct Walk {
    const char* name;
    std::function<void()> portal;
    Events lines;  // the walk's lines that tell its end
  };
  // The three walks share one rig and depend on their order. The error has been told before the
  // first of them, which therefore tells it as activity; the end marker in the second clears that
  // memory, and the third is an error again.
  const std::vector<Walk> walks = {
      {"the same again: told as activity", [] {}, {Activity(kRepeated)}},
      {"the end marker again", [&rig] { rig.browser.pages[Page(3)] = kNoMorePage; }, {}},
      {"repeated again: an error once more", clamp, {Error(kRepeated)}},
  };
  for (const Walk& walk : walks) {
    SCOPED_TRACE(walk.name);
    walk.portal();
    rig.RunTo(14);
    rig.recorder.Take();
    rig.Tick(ImportCycle::kPausePeriod);
    rig.RunTo(13);
    Events lines;
    for (const std::string& event : rig.recorder.events) {
      if (event.find(Utf8ToCp1252("répète")) != std::string::npos) lines.push_back(event);
    }
    EXPECT_EQ(lines, walk.lines);
    EXPECT_EQ(rig.transfer.transferred.back(), Numbers(1, 5));
  }
}

TEST(ImportCycle, AListThatGrowsDuringTheWalkEndsItWithoutAFalseAlarm) {
  // Two reservations came in at the top while pages 0 and 1 were read: page 2 shows
  // the two read last again (they were pushed down), so it adds nothing new, but it
  // is no repetition of the page before.
  Rig rig;
  // Page 2 holds 7005 and 7006 after a page of 7004 to 7006: not the same page, yet nothing new.
  // The walk ends there with an activity line, so Page(3) is not requested.
  rig.browser.pages = {{kList, ListOf({1, 2, 3})},
                       {Page(1), ListOf({4, 5, 6})},
                       {Page(2), ListOf({5, 6})},
                       {Page(3), kNoMorePage}};
  rig.cycle.StartCycle();
  rig.RunTo(13);
  EXPECT_EQ(rig.Navigations(), (std::vector<std::string>{kHome, kList, Page(1), Page(2)}));
  EXPECT_EQ(rig.transfer.transferred.back(), Numbers(1, 6));
  EXPECT_EQ(rig.ErrorLines(), std::vector<std::string>{});
  EXPECT_EQ(rig.Count(Activity("la page 2 de la liste ne montre que des réservations déjà lues "
                               "(la liste a grandi pendant le parcours), fin du parcours")),
            1);
}

TEST(ImportCycle, EveryWalkEndsAndTransfersWhatItRead) {
  const std::string header = "Vos commandes\r\nN\xB0\tTitre\tHeure R\xE9sa \r\n";
  struct Case {
    const char* name;
    std::function<std::optional<std::string>(int)> page;  // the text of page n
    std::vector<std::string> transferred;
    std::vector<std::string> errors;  // UTF-8
    std::size_t pages;                // list pages requested
  };
  const std::vector<Case> cases = {
      {"the end worded otherwise under the list header",
       [&](int n) { return n < 3 ? ListOf({n}) : header + "Aucune r\xE9servation\r\n"; },
       Numbers(0, 2),
       {"erreur : la page 4 de la liste répète la précédente, fin du parcours sans « Aucune "
        "commande »"},
       5},
      {"an empty list under its header past the last page",
       [&](int n) { return n < 3 ? ListOf({n}) : header + "\r\n  \r\n"; },
       Numbers(0, 2),
       {kRepeated},
       4},
      {"the first pages again past the last page",
       [&](int n) { return ListOf({n % 3}); },
       Numbers(0, 2),
       {kRepeated},
       4},
      {"a thousand pages that never end",
       [&](int n) { return ListOf({n}); },
       Numbers(0, 999),
       {"erreur : 1000 pages de liste parcourues sans fin de liste, transfert de ce qui a été lu"},
       1000},
      {"the thousandth page is the third in a row without a list: no new login",
       [&](int n) { return n < 997 ? ListOf({n}) : kLoginFormPage; },
       Numbers(0, 996),
       {"erreur : 1000 pages de liste parcourues sans fin de liste, transfert de ce qui a été lu"},
       1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.browser.pages.clear();
    for (int n = 0; n < 1100; ++n) rig.browser.pages[n == 0 ? kList : Page(n)] = c.page(n);
    rig.StartAt(8);
    rig.PlayUntil(13, std::chrono::minutes(30));
    EXPECT_EQ(rig.Navigations().size(), c.pages);
    EXPECT_EQ(rig.transfer.transferred, std::vector<std::vector<std::string>>{c.transferred});
    std::vector<std::string> errors;
    for (const std::string& e : c.errors) errors.push_back(Error(e));
    EXPECT_EQ(rig.ErrorLines(), errors);
  }
}

// A portal of five pages whose pages past the last one are no list pages, or cannot
// be read: every cycle ends its walk after at most one new login (two for a page that
// never comes) and transfers the five pages.
TEST(ImportCycle, EveryWalkEndsWhateverThePagesPastTheLastOneGive) {
  using Outcome = PageLoad::Outcome;
  const auto unreadable = [](int page) {
    return "erreur : la page " + std::to_string(page) +
           " de la liste n'a pas pu être lue après une nouvelle connexion, transfert de ce qui a "
           "été lu";
  };
  const auto no_answer = [](int page) {
    return "erreur : le portail ne répond pas (" + Page(page) + "), nouvelle tentative";
  };
  const auto error_page = [](int status) {
    return [status](Rig& r, int n) {
      r.browser.pages[Page(n)] = std::to_string(status) + " Erreur\r\n";
      r.browser.loads[Page(n)] = {Outcome::kFailed, status, Page(n)};
    };
  };
  struct Case {
    const char* name;
    std::function<void(Rig&, int)> past;    // what page n, past the last one, gives
    std::vector<std::string> errors;        // of the first cycle (UTF-8)
    std::vector<std::string> later_errors;  // of each later cycle (the rest: activity)
    int logins = 1;                         // in each later cycle
  };
  const std::vector<Case> cases = {
      {"an end worded otherwise, without the list header",
       [](Rig& r, int n) { r.browser.pages[Page(n)] = Utf8ToCp1252("Aucune réservation\r\n"); },
       {kEndlessWalk, kNoListAfterLogin},
       {}},
      {"a 404", error_page(404), {kEndlessWalk, kNoListAfterLogin}, {}},
      {"a 500", error_page(500), {kEndlessWalk, kNoListAfterLogin}, {}},
      {"a redirect to the home page",
       [](Rig& r, int n) {
         r.browser.pages[Page(n)] = kLoginFormPage;
         r.browser.loads[Page(n)] = {Outcome::kLoaded, 200, kHome};
       },
       {kEndlessWalk, kNoListAfterLogin},
       {}},
      {"an unreadable copy",
       [](Rig& r, int n) { r.browser.pages[Page(n)] = std::nullopt; },
       {unreadable(6)},
       {}},
      {"a text over 64 MiB",
       [](Rig& r, int n) { r.page_text.too_large.insert(Page(n)); },
       {"erreur : la page 5 de la liste dépasse 64 Mio, elle n'est pas lue", unreadable(6)},
       {}},
      {"a page that never comes",
       [](Rig& r, int n) { r.browser.hangs[Page(n)] = 1000; },
       {no_answer(5), no_answer(5),
        "erreur : le portail ne répond pas (" + Page(6) +
            ") après une nouvelle connexion, transfert de ce qui a été lu"},
       {no_answer(5), no_answer(5)},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.browser.pages.clear();
    for (int n = 0; n < 5; ++n) rig.browser.pages[n == 0 ? kList : Page(n)] = ListOf({n});
    for (int n = 5; n < 1100; ++n) c.past(rig, n);
    rig.cycle.StartCycle();
    for (int cycle = 0; cycle < 3; ++cycle) {
      SCOPED_TRACE("cycle " + std::to_string(cycle + 1));
      rig.PlayUntil(13, std::chrono::minutes(30));
      EXPECT_EQ(rig.transfer.transferred.back(), Numbers(0, 4));
      EXPECT_EQ(rig.Count("key 13"), c.logins + (cycle == 0 ? 1 : 0));
      EXPECT_LE(rig.Navigations().size(), 20u);
      std::vector<std::string> errors;
      for (const std::string& e : cycle == 0 ? c.errors : c.later_errors)
        errors.push_back(Error(e));
      EXPECT_EQ(rig.ErrorLines(), errors);
      rig.RunTo(14);
      rig.recorder.Take();
      rig.Tick(ImportCycle::kPausePeriod);
    }
    EXPECT_EQ(rig.transfer.transferred.size(), 3u);
  }
}

// Keeps the texts of unreadable pages in memory, as files named after their page.
class FakeKeeper final : public PageKeeper {
 public:
  // The returned path goes into the cycle's message. A page kept again under the same number
  // replaces its earlier text, so two walks leave one entry for each page.
  std::optional<std::string> KeepPage(std::uint32_t page, std::string_view text) override {
    const std::string path = "/etat/kelvo2-page-" + std::to_string(page) + ".txt";
    kept[path] = std::string(text);
    return path;
  }
  std::map<std::string, std::string> kept;
};

// Records what the cycle tells those who watch it.
class ObserverRecorder final : public CycleObserver {
 public:
  void CycleStarted() override { events.push_back("started"); }
  void WalkCompleted() override { events.push_back("walk completed"); }
  void TransferEnded(const TransferOutcome& outcome) override {
    events.push_back("transfer ended " + std::to_string(outcome.result));
  }
  void WalkMissed() override { events.push_back("walk missed"); }
  void ProblemOn(std::string_view message) override {
    events.push_back("problem " + std::string(message));
  }
  void ProblemOver(std::string_view message) override {
    events.push_back("over " + std::string(message));
  }
  std::vector<std::string> events;
};

TEST(ImportCycle, AListThatNoLongerReadsIsToldItsPagesKeptUntilAWalkReadsAgain) {
  // After a walk that read, the portal words every reservation otherwise.
  const std::string reworded =
      "Vos commandes\r\nN\xB0\tTitre\tHeure R\xE9sa \r\nCommande n\xB0 7001 : Titre 1\r\n";
  const std::string reworded_2 =
      "Vos commandes\r\nN\xB0\tTitre\tHeure R\xE9sa \r\nCommande n\xB0 7002 : Titre 2\r\n";
  Rig rig;
  FakeKeeper keeper;
  ObserverRecorder observer;
  rig.cycle.SetPageKeeper(&keeper);
  rig.cycle.AddObserver(observer);
  rig.cycle.StartCycle();
  rig.RunTo(14);
  rig.browser.pages[kList] = reworded;
  rig.browser.pages[Page(1)] = reworded_2;
  rig.browser.pages[Page(2)] = kNoMorePage;
  const std::string unreadable =
      "la page %u de la liste ne donne aucune réservation lisible, le portail a peut-être changé "
      "de présentation, texte gardé dans /etat/kelvo2-page-%u.txt";
  const auto line = [&](int page) {
    std::string out = unreadable;
    // Puts the page number in place of both marks. The digits put in contain no mark, so the loop
    // ends.
    for (std::size_t at; (at = out.find("%u")) != std::string::npos;) {
      out.replace(at, 2, std::to_string(page));
    }
    return out;
  };
  for (int cycle = 0; cycle < 2; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle + 2));
    rig.recorder.Take();
    observer.events.clear();
    rig.Tick(ImportCycle::kPausePeriod);
    rig.RunTo(14);
    // The first page is told in the error log once; the rest, and later walks, in the
    // activity log. Each page's text is kept as the parser received it.
    const std::string first =
        cycle == 0 ? Error("erreur : " + line(0)) : Activity("erreur : " + line(0));
    EXPECT_EQ(rig.Count(first), 1);
    EXPECT_EQ(rig.Count(Activity("erreur : " + line(1))), 1);
    EXPECT_EQ(rig.ErrorLines().size(), cycle == 0 ? 1u : 0u);
    EXPECT_EQ(keeper.kept,
              (std::map<std::string, std::string>{{"/etat/kelvo2-page-0.txt", reworded},
                                                  {"/etat/kelvo2-page-1.txt", reworded_2}}));
    EXPECT_EQ(std::count(observer.events.begin(), observer.events.end(),
                         "problem " + Utf8ToCp1252("erreur : " + line(0))),
              1);
    // The store still holds 7001 to 7003 from the first walk, and pages that cannot be read take
    // nothing away from it.
    EXPECT_EQ(rig.transfer.transferred.back(), Numbers(1, 3));  // nothing new
  }
  // The list reads again: the problem is over once a whole walk read it.
  rig.browser.pages[kList] = ListPage(1);
  rig.browser.pages[Page(1)] = ListPage(2);
  observer.events.clear();
  rig.recorder.Take();
  rig.Tick(ImportCycle::kPausePeriod);
  rig.RunTo(14);
  EXPECT_EQ(rig.ErrorLines(), std::vector<std::string>{});
  // The problem called over is the one told last, that of page 1, and it is lifted before the walk
  // is reported complete. The -2 is the fake transfer's default result and has no bearing on the
  // list.
  EXPECT_EQ(observer.events,
            (std::vector<std::string>{"over " + Utf8ToCp1252("erreur : " + line(1)),
                                      "walk completed", "transfer ended -2"}));
}

TEST(ImportCycle, AWalkThatReadsNothingAfterOneThatReadIsTold) {
  const std::string told =
      "erreur : le parcours de la liste ne donne aucune réservation lisible, le portail a "
      "peut-être changé de présentation";
  struct Case {
    const char* name;
    std::map<std::string, std::optional<std::string>> pages;  // of the second walk
    std::vector<std::string> errors;
  };
  // A walk whose pages have the list header but no rows, after one that did read, is told as an
  // error on top of the repetition that ended it. The end marker on the first page is an ordinary
  // empty list and tells nothing.
  const std::vector<Case> cases = {
      // The rows are no longer in the copied text: the header alone, page after page.
      {"the list's header without its rows",
       {{kList, ListOf({})}, {Page(1), ListOf({})}},
       {"erreur : la page 1 de la liste répète la précédente, fin du parcours sans « Aucune "
        "commande »",
        told}},
      {"an empty list on the first page", {{kList, kNoMorePage}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.cycle.StartCycle();
    rig.RunTo(14);
    rig.browser.pages = c.pages;
    rig.recorder.Take();
    rig.Tick(ImportCycle::kPausePeriod);
    rig.RunTo(14);
    std::vector<std::string> errors;
    for (const std::string& e : c.errors) errors.push_back(Error(e));
    EXPECT_EQ(rig.ErrorLines(), errors);
    // A third walk like the second: the walk before read nothing, nothing is told.
    rig.recorder.Take();
    rig.Tick(ImportCycle::kPausePeriod);
    rig.RunTo(14);
    // The repetition has been told already and goes to the activity log now, and the walk before
    // this one read nothing, so there is no change left to tell.
    EXPECT_EQ(rig.ErrorLines(), std::vector<std::string>{});
  }
}

// The problem watch's announcements, one message after the other.
class AnnouncedProblems final : public ProblemAlerts {
 public:
  void AnnounceProblems(const std::vector<std::string>& messages) override {
    announced.insert(announced.end(), messages.begin(), messages.end());
  }
  void ShowStatus(WatchStatus) override {}
  std::vector<std::string> announced;
};

TEST(ImportCycle, AWalkThatReadsNothingIsToldWhileItLastsAndAnnouncedAgainWhenItComesBack) {
  const std::string told = Utf8ToCp1252(
      "erreur : le parcours de la liste ne donne aucune réservation lisible, le portail a "
      "peut-être changé de présentation");
  AnnouncedProblems alerts;
  ProblemWatch watch(alerts);
  Rig rig;
  const Subscription link = rig.logs.AddView(watch);
  rig.cycle.AddObserver(watch);
  ObserverRecorder observer;
  rig.cycle.AddObserver(observer);
  const auto reading = rig.browser.pages;
  const decltype(reading) nothing = {{kList, ListOf({})}, {Page(1), ListOf({})}};
  enum class Told { kNot, kError, kActivity };
  const struct {
    const char* name;
    const decltype(reading)& pages;
    Told told;
    bool over;  // the problem is over at this walk's end
  } walks[] = {
      {"a walk that reads", reading, Told::kNot, false},
      {"nothing read: told", nothing, Told::kError, false},
      {"nothing read again: told as activity", nothing, Told::kActivity, false},
      {"the list reads again: over", reading, Told::kNot, true},
      {"nothing read once more: told and announced again", nothing, Told::kError, false},
  };
  rig.cycle.StartCycle();
  for (const auto& walk : walks) {
    SCOPED_TRACE(walk.name);
    rig.browser.pages = walk.pages;
    rig.recorder.Take();
    alerts.announced.clear();
    observer.events.clear();
    if (rig.cycle.CycleStep() == 14) rig.Tick(ImportCycle::kPausePeriod);
    rig.RunTo(14);
    watch.Flush();
    EXPECT_EQ(rig.Count("error: " + told), walk.told == Told::kError ? 1 : 0);
    EXPECT_EQ(rig.Count("activity: " + told), walk.told == Told::kActivity ? 1 : 0);
    EXPECT_EQ(std::count(alerts.announced.begin(), alerts.announced.end(), told),
              walk.told == Told::kError ? 1 : 0);
    EXPECT_EQ(std::count(observer.events.begin(), observer.events.end(), "problem " + told),
              walk.told == Told::kNot ? 0 : 1);
    EXPECT_EQ(std::count(observer.events.begin(), observer.events.end(), "over " + told),
              walk.over ? 1 : 0);
  }
}

TEST(ImportCycle, RecoveriesInOneCycleNeverLoseWhatTheWalkRead) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> fault;
  };
  const std::vector<Case> cases = {
      {"two pages that hang",
       [](Rig& r) {
         r.browser.hangs = {{Page(2), 1}, {Page(4), 1}};
       }},
      {"three pages that hang",
       [](Rig& r) {
         r.browser.hangs = {{Page(1), 1}, {Page(3), 1}, {Page(6), 1}};
       }},
      {"a page that hangs twice",
       [](Rig& r) {
         r.browser.hangs = {{Page(3), 2}};
       }},
      {"an unreadable copy, then a hang",
       [](Rig& r) {
         r.browser.pages[Page(1)] = std::nullopt;
         r.browser.hangs = {{Page(4), 1}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.browser.pages.clear();
    // Page n holds 7000 + 2n and 7001 + 2n, so a number absent from the transfer points to its
    // page.
    for (int n = 0; n < 10; ++n)
      rig.browser.pages[n == 0 ? kList : Page(n)] = ListOf({2 * n, 2 * n + 1});
    rig.browser.pages[Page(10)] = kNoMorePage;
    c.fault(rig);
    rig.StartAt(8);
    rig.PlayUntil(13, std::chrono::minutes(30));
    // Every reservation of a page that was read once reaches the transfer.
    std::vector<std::string> read;
    for (int n = 0; n < 10; ++n) {
      const auto& text = rig.browser.pages[n == 0 ? kList : Page(n)];
      // The expected numbers come from the extractions that really took place, so a page passed
      // over after a recovery is left out and a page read twice is added once.
      if (!text || rig.Count("extract " + *text) == 0) continue;
      read.push_back(std::to_string(7000 + 2 * n));
      read.push_back(std::to_string(7001 + 2 * n));
    }
    std::vector<std::string> transferred = rig.transfer.transferred.back();
    // All numbers have four digits, so sorting them as text sorts them by value, the order in
    // which `read` was built.
    std::sort(transferred.begin(), transferred.end());
    EXPECT_EQ(transferred, read);
    // At least eight of the ten pages must have been read. The case of three hangs reaches exactly
    // that: the first hang restarts the walk, and the other two cost pages 3 and 6.
    EXPECT_GE(read.size(), 16u);
    EXPECT_EQ(rig.Count("clear store"), 0);
  }
}

TEST(ImportCycle, AnUnreadableCopyOfTheSamePageEveryCycleLosesNothingElse) {
  Rig rig;
  rig.browser.pages[Page(1)] = std::nullopt;
  rig.cycle.StartCycle();
  for (int cycle = 0; cycle < 3; ++cycle) {
    rig.RunTo(13);
    EXPECT_EQ(rig.transfer.transferred.back(), (std::vector<std::string>{"7001", "7003"}));
    rig.RunTo(14);
    rig.Tick(ImportCycle::kPausePeriod);
  }
  // The recorder is not emptied in this test, so the count runs from the very first login: 1 + 3.
  EXPECT_EQ(rig.Count("key 13"), 4);  // the first login, then one in each cycle
  EXPECT_EQ(rig.logs.Text(LogPane::kError), "");
}

TEST(ImportCycle, AnErrorPageAfterALoginIsAPortalNotAnsweringNotARefusedLogin) {
  using Outcome = PageLoad::Outcome;
  struct Case {
    const char* name;
    std::function<PageLoad(const std::string&)> load;  // of the page asked, by its address
    std::function<std::string(const std::string&)> error;
  };
  const std::vector<Case> cases = {
      {"a maintenance page with status 503",
       [](const std::string& at) {
         return PageLoad{Outcome::kFailed, 503, at};
       },
       [](const std::string& at) {
         return "erreur : le portail a répondu 503 au lieu de la liste des réservations (" + at +
                ")";
       }},
      {"an engine's error page",
       [](const std::string& at) {
         return PageLoad{Outcome::kFailed, 0, at};
       },
       [](const std::string& at) {
         return "erreur : la liste des réservations n'a pas pu être chargée (" + at + ")";
       }},
      {"another site's page",
       [](const std::string&) {
         return PageLoad{Outcome::kLoaded, 0, "https://ailleurs.example/travaux"};
       },
       [](const std::string&) {
         return std::string(
             "erreur : la page affichée n'est pas celle du portail "
             "(https://ailleurs.example/travaux)");
       }},
      {"a page of the portal: a refused login",
       [](const std::string& at) {
         return PageLoad{Outcome::kLoaded, 200, at};
       },
       [](const std::string&) {
         return std::string(
             "erreur : le portail n'a pas accepté la connexion (identifiant ou mot de passe ?)");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      SCOPED_TRACE("the list's first page, after the login");
      Rig rig;
      rig.browser.pages[kList] = "Maintenance\r\n";
      rig.browser.loads[kList] = c.load(kList);
      rig.cycle.StartCycle();
      for (int i = 0; i < 10000 && !rig.cycle.WaitingToLogIn(); ++i) rig.Play();
      EXPECT_EQ(rig.ErrorLines(),
                std::vector<std::string>{Error(c.error(kList) + ", nouvel essai dans 1 minute")});
      // The fault over, the next login walks the whole list.
      rig.browser.loads.erase(kList);
      rig.browser.pages[kList] = ListPage(1);
      rig.PlayUntil(13, std::chrono::minutes(5));
      EXPECT_EQ(rig.transfer.transferred.back(), Numbers(1, 3));
    }
    {
      // An unreadable copy of page 1: a new login, then page 2. Only the first page
      // tells whether a login was taken: page 2 is one more broken page, passed over.
      SCOPED_TRACE("a page in the middle, first after a recovery's login");
      Rig rig;
      rig.browser.pages[Page(1)] = std::nullopt;
      rig.browser.pages[Page(2)] = "Maintenance\r\n";
      rig.browser.loads[Page(2)] = c.load(Page(2));
      rig.browser.pages[Page(3)] = ListPage(4);
      rig.browser.pages[Page(4)] = kNoMorePage;
      rig.cycle.StartCycle();
      rig.PlayUntil(13, std::chrono::minutes(5));
      EXPECT_EQ(rig.ErrorLines(), std::vector<std::string>{});
      EXPECT_EQ(rig.Count("key 13"), 2);
      EXPECT_EQ(rig.transfer.transferred.back(), (std::vector<std::string>{"7001", "7004"}));
    }
  }
}

TEST(ImportCycle, EveryKindOfFailedLoginGrowsTheBackOff) {
  using Outcome = PageLoad::Outcome;
  struct Case {
    const char* name;
    std::function<void(Rig&)> fault;
  };
  const std::vector<Case> cases = {
      {"a 503 home page",
       [](Rig& r) {
         r.browser.loads[kHome] = {Outcome::kFailed, 503, kHome};
       }},
      {"another origin",
       [](Rig& r) {
         r.browser.loads[kHome] = {Outcome::kLoaded, 0, "https://autre.example/"};
       }},
      {"no login field", [](Rig& r) { r.browser.fields.clear(); }},
      {"a refused password", [](Rig& r) { r.browser.refuse_logins = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.fault(rig);
    rig.cycle.StartCycle();
    // The first failure comes within seconds and the second after the one-minute wait, so 90 s
    // hold two of them. The second must announce 2 minutes whichever check failed, since all of
    // them advance the same ladder.
    rig.PlayFor(std::chrono::seconds(90));
    const std::vector<std::string> errors = rig.ErrorLines();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_TRUE(errors[0].ends_with(", nouvel essai dans 1 minute")) << errors[0];
    EXPECT_TRUE(errors[1].ends_with(", nouvel essai dans 2 minutes")) << errors[1];
  }
}

TEST(ImportCycle, ObserversFollowTheCycleAndItsProgress) {
  Rig rig;
  ObserverRecorder observer;
  rig.cycle.AddObserver(observer);
  rig.transfer.ends_at_once = false;
  rig.transfer.outcome = {0, 3, 0, 0};
  rig.cycle.StartCycle();
  rig.RunTo(13);
  EXPECT_TRUE(rig.cycle.Progressing());
  // A long transfer: progress while it commits rows, none once it stops committing.
  for (int rows = 1; rows <= 5; ++rows) {
    // The rows written so far are the sign of life of a running transfer. Each tick finds one more
    // than the last, so even minutes at step 13 count as progress.
    rig.transfer.outcome.rows_written = static_cast<std::size_t>(rows);
    rig.Tick(seconds(60));
    EXPECT_TRUE(rig.cycle.Progressing()) << rows;
  }
  rig.Tick(seconds(60));
  // 91 s since the last new row is too long, although a gap of 60 s was still accepted in the loop
  // above.
  rig.Tick(seconds(31));
  EXPECT_FALSE(rig.cycle.Progressing());
  rig.transfer.End();
  rig.Tick();
  EXPECT_EQ(observer.events,
            (std::vector<std::string>{"started", "walk completed", "transfer ended 0"}));
  // The pause is progress until it is overdue.
  rig.clock.now += ImportCycle::kPausePeriod + seconds(80);
  EXPECT_TRUE(rig.cycle.Progressing());
  rig.clock.now += seconds(20);
  EXPECT_FALSE(rig.cycle.Progressing());
  rig.Tick();
  EXPECT_TRUE(rig.cycle.Progressing());

  // A refused login: a missed walk, a problem, and the back-off is progress.
  observer.events.clear();
  rig.browser.logged_out = true;
  rig.browser.refuse_logins = true;
  rig.PlayFor(seconds(30));
  ASSERT_TRUE(rig.cycle.WaitingToLogIn());
  // The problem is told before the missed walk, so a watcher already has the reason when the
  // failure is counted. There is no second "started": that notice belongs to StartCycle, not to
  // the restart after a pause.
  EXPECT_EQ(observer.events,
            (std::vector<std::string>{
                "problem " + Utf8ToCp1252("erreur : le portail n'a pas accepté la connexion "
                                          "(identifiant ou mot de passe ?), nouvel essai dans 1 "
                                          "minute"),
                "walk missed"}));
  // The one-minute back-off is by now more than a minute overdue without a tick, which still lies
  // within the margin that the pause has.
  rig.clock.now += seconds(100);
  EXPECT_TRUE(rig.cycle.Progressing());
}

TEST(ImportCycle, DemoTimingsShortenThePauseAndTheBackOffToSeconds) {
  // With a pause of 3 s the ladder is counted in pauses, 1, 2, 5 and 10 times 3 s, and the
  // messages speak of seconds. The waits of 3, 6 and 15 s lead to the fourth refusal, whose 30 s
  // run past the 50 s played.
  const std::optional<CycleTimings> timings = CycleTimings::WithPauseSeconds("3");
  ASSERT_TRUE(timings.has_value());
  Rig rig(*timings);
  rig.StartAt(13);
  rig.Tick();
  EXPECT_EQ(rig.recorder.Take(),
            (Events{"timer stop", Activity("attente 3 secondes"), "timer start 3000"}));
  rig.browser.logged_out = true;
  rig.browser.refuse_logins = true;
  rig.Tick(milliseconds(3000));
  rig.PlayFor(std::chrono::seconds(50));
  const std::string refused =
      "erreur : le portail n'a pas accepté la connexion (identifiant ou mot de passe ?), "
      "nouvel essai dans ";
  EXPECT_EQ(rig.ErrorLines(), (std::vector<std::string>{
                                  Error(refused + "3 secondes"), Error(refused + "6 secondes"),
                                  Error(refused + "15 secondes"), Error(refused + "30 secondes")}));
}

TEST(CycleTimings, PauseSecondsAreAWholeNumberFromOneToADay) {
  // Digits alone are accepted: no sign, space, unit or decimal point. The range has both its ends,
  // 1 and 86400, and the last case is a number far too large, which must be refused and not
  // wrapped round.
  const std::pair<const char*, std::optional<long long>> cases[] = {
      {"1", 1},
      {"5", 5},
      {"86400", 86400},
      {"0", std::nullopt},
      {"-5", std::nullopt},
      {"+5", std::nullopt},
      {" 5", std::nullopt},
      {"5s", std::nullopt},
      {"", std::nullopt},
      {"86401", std::nullopt},
      {"1.5", std::nullopt},
      {"99999999999", std::nullopt},
  };
  for (const auto& [text, seconds] : cases) {
    SCOPED_TRACE(text);
    const std::optional<CycleTimings> timings = CycleTimings::WithPauseSeconds(text);
    ASSERT_EQ(timings.has_value(), seconds.has_value());
    if (!timings) continue;
    EXPECT_EQ(timings->pause, std::chrono::seconds(*seconds));
    EXPECT_EQ(timings->Backoff(4), std::chrono::seconds(*seconds * 10));
  }
  const CycleTimings program;
  EXPECT_EQ(program.pause, ImportCycle::kPausePeriod);
  EXPECT_EQ(program.PauseMessage(), "attente 5 minutes");
  // Indexed by the failures so far. 0 and 1 both give one minute, and from the fifth on the wait
  // stays at 30. The program's own timings count this ladder in minutes, not in multiples of its
  // five-minute pause.
  const long long ladder[] = {1, 1, 2, 5, 10, 30, 30};
  for (int failures = 0; failures < 7; ++failures) {
    EXPECT_EQ(program.Backoff(failures), std::chrono::minutes(ladder[failures]));
  }
}

}  // namespace
}  // namespace kelvo
