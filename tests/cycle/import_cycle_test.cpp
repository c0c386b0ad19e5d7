#include "cycle/import_cycle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/cp1252.h"
#include "tests/support/memory_settings.h"

namespace kelvo {

// Puts the cycle at a step value that the road never reaches.
class ImportCycleTestPeer {
 public:
  static void SetStep(ImportCycle& cycle, int step) { cycle.step_ = step; }
};

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Events = std::vector<std::string>;

const std::string kHome = "https://portail.test/";
const std::string kList = "https://liste.portail.test/clientliste.htm";
const std::string kLogin = "caisse.orvane";
// Stands for the portal password: it must reach the login form and nothing else.
const std::string kPassword = "p\xE2ss w\xF6rd 42";

std::string Page(int n) { return kList + "?CLpg=" + std::to_string(n); }

// Copied page texts (Windows-1252, CR LF).
std::string ListPage(int n) {
  return "Vos commandes\r\nN\xB0\tTitre\tHeure R\xE9sa \r\n " + std::to_string(7000 + n) +
         " Titre " + std::to_string(n) + "\r\n";
}
const std::string kNoMorePage = "Vos commandes\r\nAucune commande\r\n";
// What every list address shows once the portal has logged the program out.
const std::string kLoginFormPage = "Identifiant\r\nMot de passe\r\nConnexion";

// Expectations are written in UTF-8; the program's texts are Windows-1252.
std::string Activity(std::string_view utf8) { return "activity: " + Utf8ToCp1252(utf8); }
std::string Error(std::string_view utf8) { return "error: " + Utf8ToCp1252(utf8); }
std::string Navigation(const std::string& address) {
  return Activity("navigation vers " + address + ", attente résultats...");
}
const std::string kResultsReceived = Activity("résultats reçus");

std::tm FixedTime() {
  std::tm t{};
  t.tm_hour = 14;
  t.tm_min = 25;
  t.tm_mday = 12;
  t.tm_mon = 2;
  t.tm_year = 110;
  return t;
}
const std::string kStamp = "14:25:00 12/03/2010 : ";

// Every port call, log line and clearing, in the order they happen.
struct Recorder {
  void Add(std::string event) { events.push_back(std::move(event)); }
  Events Take() { return std::exchange(events, {}); }
  Events events;
};

class FakeClipboard final : public PortalClipboard {
 public:
  explicit FakeClipboard(Recorder& recorder) : recorder_(recorder) {}
  void ExpectCopy() override {
    recorder_.Add("expect copy");
    expecting_ = true;
    landed_ = false;
  }
  bool CopyLanded() const override { return landed_; }
  std::optional<std::string> ReadText() override {
    recorder_.Add("read clipboard");
    return text_;
  }
  // The browser's copy reaches the clipboard; nullopt leaves no text on it.
  void Land(std::optional<std::string> text) {
    text_ = std::move(text);
    landed_ = expecting_;
    expecting_ = false;
  }

 private:
  Recorder& recorder_;
  bool expecting_ = false;
  bool landed_ = false;
  std::optional<std::string> text_;
};

class FakeBrowser final : public PortalBrowser {
 public:
  FakeBrowser(Recorder& recorder, FakeClipboard& clipboard)
      : recorder_(recorder), clipboard_(clipboard) {}
  void Navigate(const std::string& address) override {
    NoteStep();
    recorder_.Add("navigate " + address);
    shown_ = address;
  }
  void ExecWB(Command command) override {
    NoteStep();
    switch (command) {
      case Command::kSelectAll:
        recorder_.Add("exec select-all");
        break;
      case Command::kCopy:
        recorder_.Add("exec copy");
        if (copy_lands_at_once) clipboard_.Land(ShownText());
        break;
      case Command::kClearSelection:
        recorder_.Add("exec clear-selection");
        break;
    }
  }
  void PressKey(int virtual_key) override { recorder_.Add("key " + std::to_string(virtual_key)); }
  void TypeText(std::string_view text) override {
    typed.emplace_back(text);
    recorder_.Add(text == kPassword ? "type <mdp>" : "type " + std::string(text));
  }
  // The text a copy of the shown page gives: a blank page gives "".
  std::optional<std::string> ShownText() const {
    const auto it = pages.find(shown_);
    return it == pages.end() ? std::optional<std::string>("") : it->second;
  }

  std::map<std::string, std::optional<std::string>> pages;
  bool copy_lands_at_once = true;
  std::vector<std::string> typed;
  const ImportCycle* cycle = nullptr;
  std::vector<int> steps_at_calls;  // CycleStep when Navigate or ExecWB was called

 private:
  void NoteStep() {
    if (cycle) steps_at_calls.push_back(cycle->CycleStep());
  }
  Recorder& recorder_;
  FakeClipboard& clipboard_;
  std::string shown_;
};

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

class FakeClock final : public MonotonicClock {
 public:
  std::chrono::steady_clock::time_point Now() const override { return now; }
  std::chrono::steady_clock::time_point now{seconds(1000)};
};

class FakeSink final : public ReservationSink {
 public:
  explicit FakeSink(Recorder& recorder) : recorder_(recorder) {}
  void ClearReservationTree() override { recorder_.Add("clear tree"); }
  void ClearReservations() override { recorder_.Add("clear store"); }
  void ExtractReservations(std::string_view text) override {
    recorder_.Add("extract " + std::string(text));
  }

 private:
  Recorder& recorder_;
};

class FakeTransfer final : public ReservationTransfer {
 public:
  explicit FakeTransfer(Recorder& recorder) : recorder_(recorder) {}
  int TransferReservations() override {
    recorder_.Add("transfer");
    return -2;  // a failed open: the cycle must pause all the same
  }

 private:
  Recorder& recorder_;
};

class LogRecorder final : public LogView {
 public:
  explicit LogRecorder(Recorder& recorder) : recorder_(recorder) {}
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
  Rig() {
    settings.plain.values = {{"login", kLogin}, {"accueil", kHome}, {"liste", kList}};
    settings.secrets.values = {{"mdp", kPassword}};
    browser.pages = {{kList, ListPage(1)},
                     {Page(1), ListPage(2)},
                     {Page(2), ListPage(3)},
                     {Page(3), kNoMorePage}};
    browser.cycle = &cycle;
    log_link = logs.AddView(log_view);
  }

  void Tick(milliseconds after = milliseconds(100)) {
    clock.now += after;
    cycle.OnCycleTick();
  }
  void Loaded() { cycle.OnNavigateComplete(); }

  // Plays the road until the cycle is at one of `steps`: each awaited page loads at
  // once, every other step gets a tick 100 ms after the last.
  void RunTo(std::initializer_list<int> steps) {
    auto reached = [&] {
      for (int s : steps) {
        if (cycle.CycleStep() == s) return true;
      }
      return false;
    };
    for (int i = 0; i < 1000 && !reached(); ++i) {
      const int step = cycle.CycleStep();
      if (step == 0 || step == 7 || step == 9) {
        Loaded();
      } else {
        Tick();
      }
    }
    ASSERT_TRUE(reached()) << "stuck at step " << cycle.CycleStep();
  }
  void RunTo(int step) { RunTo({step}); }

  // Starts the cycle, brings it to `step` and forgets what happened on the way.
  void StartAt(int step) {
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
  FakeClipboard clipboard{recorder};
  FakeBrowser browser{recorder, clipboard};
  FakeTimer timer{recorder};
  FakeClock clock;
  FakeSink sink{recorder};
  FakeTransfer transfer{recorder};
  Logs logs{[] { return std::optional<std::tm>(FixedTime()); }};
  LogRecorder log_view{recorder};
  Subscription log_link;
  testing::MemorySettings settings;
  ImportCycle cycle{browser, clipboard, timer, clock, sink, transfer, logs, settings.settings};
};

TEST(ImportCycle, StartLogsNavigatesHomeThenStartsTheTimer) {
  Rig rig;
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
    std::uint32_t counter;  // pageCounter after the tick
    Events calls;
  };
  const std::vector<Case> cases = {
      {0, 0, 0, {}},
      {1, 2, 0, {}},
      {2, 3, 0, {"clear tree", "clear store", "key 9", "key 9", "key 9", "key 9"}},
      {3, 4, 0, {"type " + kLogin}},
      {4, 5, 0, {"key 9"}},
      {5, 6, 0, {"type <mdp>"}},
      {6, 7, 0, {"key 13", Activity("login...")}},
      {7, 7, 0, {}},
      {8, 9, 1, {"navigate " + kList, Navigation(kList)}},
      {9, 9, 1, {}},
      {10, 11, 1, {"expect copy", "exec select-all", "exec copy", "exec clear-selection"}},
      {11, 8, 1, {Activity("extraction des données"), "read clipboard", "extract " + ListPage(1)}},
      {12, 13, 4, {Activity("transfert vers la billeterie..."), "transfer"}},
      {13, 14, 4, {"timer stop", Activity("attente 5 minutes"), "timer start 300000"}},
      {14, 8, 0, {"clear activity", "timer stop", "timer start 100", Activity("redémarrage")}},
      {-1, -1, 0, {}},
      {15, 15, 0, {}},
      {1000, 1000, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("step " + std::to_string(c.step));
    Rig rig;
    rig.StartAt(c.step);
    rig.Tick();
    EXPECT_EQ(rig.recorder.Take(), c.calls);
    EXPECT_EQ(rig.cycle.CycleStep(), c.next);
    EXPECT_EQ(rig.cycle.pageCounter(), c.counter);
  }
}

TEST(ImportCycle, EveryNavigationEventLogsButOnlyTheWaitingStepsMoveOn) {
  for (int step = -1; step <= 15; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    Rig rig;
    rig.StartAt(step);
    const std::uint32_t counter = rig.cycle.pageCounter();
    rig.Loaded();
    EXPECT_EQ(rig.recorder.Take(), Events{kResultsReceived});
    const int expected = step == 0 ? 1 : step == 7 ? 8 : step == 9 ? 10 : step;
    EXPECT_EQ(rig.cycle.CycleStep(), expected);
    EXPECT_EQ(rig.cycle.pageCounter(), counter);
  }
}

// The requests, copy and extraction of one list page, from step 8 back to step 8 or on
// to step 12.
Events PageRoad(const std::string& address, const std::optional<std::string>& extracted) {
  Events road = {"navigate " + address,  Navigation(address),
                 kResultsReceived,       "expect copy",
                 "exec select-all",      "exec copy",
                 "exec clear-selection", Activity("extraction des données"),
                 "read clipboard"};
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
                        "type " + kLogin,
                        "key 9",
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
  EXPECT_EQ(rig.logs.Text(LogPane::kActivity), kStamp + "red\xE9marrage");
  EXPECT_EQ(rig.cycle.CycleStep(), 8);
  EXPECT_EQ(rig.cycle.pageCounter(), 0u);
  rig.recorder.Take();

  rig.Tick();
  EXPECT_EQ(rig.recorder.Take(), (Events{"navigate " + kList, Navigation(kList)}));
  rig.RunTo(14);
  EXPECT_EQ(rig.Count("type " + kLogin) + rig.Count("type <mdp>"), 0);
  EXPECT_EQ(rig.Count("clear tree") + rig.Count("clear store"), 0);
  EXPECT_EQ(rig.Count("transfer"), 1);
  EXPECT_EQ(rig.logs.Text(LogPane::kError), "");

  // The password went to the login form once and nowhere else.
  EXPECT_EQ(rig.browser.typed, (std::vector<std::string>{kLogin, kPassword}));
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
  const std::vector<Case> cases = {
      {"end marker alone", "Aucune commande", 12, false},
      {"end marker after a list", ListPage(1) + "Aucune commande\r\n", 12, false},
      {"end marker in another case", "aucune commande\r\n", 8, true},
      {"list page", ListPage(1), 8, true},
      {"empty text", "", 8, true},
      {"header without its CR", "Heure R\xE9sa \n 7001 Titre\r\n", 8, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.browser.pages[kList] = c.text;
    rig.StartAt(11);
    rig.Tick();
    EXPECT_EQ(rig.cycle.CycleStep(), c.next);
    EXPECT_EQ(rig.Count("extract " + c.text), c.extracted ? 1 : 0);
    EXPECT_EQ(rig.logs.Text(LogPane::kError), "");
  }
}

TEST(ImportCycle, FailedClipboardReadLogsInAgainAndGoesOnWithTheNextPage) {
  Rig rig;
  rig.browser.pages[Page(1)] = std::nullopt;  // the copy leaves no text
  rig.StartAt(8);
  rig.RunTo(11);
  rig.Tick();
  rig.RunTo(11);
  EXPECT_EQ(rig.cycle.pageCounter(), 2u);
  rig.recorder.Take();
  rig.settings.plain.values["login"] = "caisse.deux";  // read afresh at the new login

  rig.Tick();
  EXPECT_EQ(rig.recorder.Take(),
            (Events{Activity("extraction des données"), "read clipboard", "navigate " + kHome}));
  EXPECT_EQ(rig.cycle.CycleStep(), 0);
  EXPECT_EQ(rig.cycle.pageCounter(), 2u);

  rig.Loaded();
  rig.RunTo(8);
  rig.Tick();
  EXPECT_EQ(
      rig.recorder.Take(),
      (Events{kResultsReceived, "clear tree", "clear store", "key 9", "key 9", "key 9", "key 9",
              "type caisse.deux", "key 9", "type <mdp>", "key 13", Activity("login..."),
              kResultsReceived, "navigate " + Page(2), Navigation(Page(2))}));
  EXPECT_EQ(rig.logs.Text(LogPane::kError), "");
}

TEST(ImportCycle, StepIsSetBeforeTheBrowserIsCalled) {
  Rig rig;
  rig.browser.pages[kList] = std::nullopt;
  rig.cycle.StartCycle();
  rig.RunTo(11);
  rig.Tick();  // failed read: recovery
  // Start at 0; list request at 9; the three commands at 11; recovery at 0.
  EXPECT_EQ(rig.browser.steps_at_calls, (std::vector<int>{0, 9, 11, 11, 11, 0}));
}

TEST(ImportCycle, AddressesAreReadAtEveryUseWithTheirDefaults) {
  Rig rig;
  rig.settings.plain.values.erase("accueil");
  rig.settings.plain.values.erase("liste");
  rig.cycle.StartCycle();
  rig.RunTo(9);
  const Events calls = rig.recorder.Take();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "navigate " + std::string(kDefaultHomeAddress)),
            1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "navigate " + std::string(kDefaultListAddress)),
            1);

  rig.settings.plain.values["liste"] = "https://autre.test/clientliste.htm";
  rig.RunTo(8);
  rig.recorder.Take();
  rig.Tick();
  EXPECT_EQ(rig.recorder.Take().front(), "navigate https://autre.test/clientliste.htm?CLpg=1");
}

TEST(ImportCycle, CopyIsReadOnceLandedAndCountsAsFailedAfterTenSeconds) {
  {
    SCOPED_TRACE("lands after 5 s");
    Rig rig;
    rig.browser.copy_lands_at_once = false;
    rig.StartAt(11);
    rig.Tick(milliseconds(4900));
    EXPECT_EQ(rig.recorder.Take(), Events{});
    EXPECT_EQ(rig.cycle.CycleStep(), 11);
    rig.clipboard.Land(ListPage(1));
    rig.Tick();
    EXPECT_EQ(rig.recorder.Take(), (Events{Activity("extraction des données"), "read clipboard",
                                           "extract " + ListPage(1)}));
    EXPECT_EQ(rig.cycle.CycleStep(), 8);
  }
  {
    SCOPED_TRACE("never lands");
    Rig rig;
    rig.browser.copy_lands_at_once = false;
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
  const std::vector<Case> cases = {
      {"logged out after the first page", {ListPage(1), n, n, n}, 0, 4},
      {"logged out from the start", {n, n, n}, 0, 3},
      {"one page without a list", {n, kNoMorePage}, 12, 2},
      {"a list page in between", {n, n, ListPage(3), n, n, kNoMorePage}, 12, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.browser.pages.clear();
    for (std::size_t i = 0; i < c.pages.size(); ++i) {
      rig.browser.pages[i == 0 ? kList : Page(static_cast<int>(i))] = c.pages[i];
    }
    rig.StartAt(8);
    rig.RunTo({0, 12});
    EXPECT_EQ(rig.cycle.CycleStep(), c.end_step);
    EXPECT_EQ(rig.cycle.pageCounter(), c.counter);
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

TEST(ImportCycle, PagesWithoutAListAreCountedAfreshAfterARestartAndAfterARecovery) {
  {
    SCOPED_TRACE("restart");
    Rig rig;
    rig.browser.pages = {
        {kList, kLoginFormPage}, {Page(1), kLoginFormPage}, {Page(2), kNoMorePage}};
    rig.StartAt(14);
    rig.RunTo(8);   // restart
    rig.RunTo(12);  // two more pages without a list
    EXPECT_EQ(rig.logs.Text(LogPane::kError), "");
  }
  {
    SCOPED_TRACE("recovery");
    Rig rig;
    rig.browser.pages = {{kList, kLoginFormPage},
                         {Page(1), kLoginFormPage},
                         {Page(2), std::nullopt},
                         {Page(3), kLoginFormPage},
                         {Page(4), kNoMorePage}};
    rig.StartAt(8);
    rig.RunTo(0);
    rig.RunTo(12);
    EXPECT_EQ(rig.cycle.pageCounter(), 5u);
    EXPECT_EQ(rig.logs.Text(LogPane::kError), "");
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
    const std::uint32_t counter = rig.cycle.pageCounter();
    for (int i = 0; i < 600; ++i) rig.Tick();  // a full minute of ticks
    EXPECT_EQ(rig.recorder.Take(), Events{});
    EXPECT_EQ(rig.cycle.CycleStep(), step);

    rig.Tick();
    EXPECT_EQ(rig.recorder.Take(), (Events{Error(message), "navigate " + kHome}));
    EXPECT_EQ(rig.cycle.CycleStep(), 0);
    EXPECT_EQ(rig.cycle.pageCounter(), counter);

    // The wait for the home page starts anew.
    for (int i = 0; i < 600; ++i) rig.Tick();
    EXPECT_EQ(rig.recorder.Take(), Events{});
    rig.Loaded();
    rig.RunTo(3);
    EXPECT_EQ(rig.Count("clear store"), 1);
  }
}

TEST(ImportCycle, MissingCredentialIsNamedAndNotTyped) {
  struct Case {
    const char* name;
    void (*setup)(testing::MemorySettings&);
    Events calls;  // the ticks at steps 3, 4 and 5
  };
  const std::string no_login = Error("erreur : réglage login absent");
  const std::string no_password = Error("erreur : réglage mdp absent ou trousseau inaccessible");
  const std::vector<Case> cases = {
      {"login absent",
       [](testing::MemorySettings& s) { s.plain.values.erase("login"); },
       {no_login, "key 9", "type <mdp>"}},
      {"password absent",
       [](testing::MemorySettings& s) { s.secrets.values.clear(); },
       {"type " + kLogin, "key 9", no_password}},
      {"keyring unreachable",
       [](testing::MemorySettings& s) { s.secrets.unavailable = true; },
       {"type " + kLogin, "key 9", no_password}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.setup(rig.settings);
    rig.StartAt(3);
    for (int i = 0; i < 3; ++i) rig.Tick();
    EXPECT_EQ(rig.recorder.Take(), c.calls);
    EXPECT_EQ(rig.cycle.CycleStep(), 6);
    rig.RunTo(9);  // the login is submitted and the walk begins all the same
  }
}

}  // namespace
}  // namespace kelvo
