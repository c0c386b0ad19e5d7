#include "cycle/import_cycle.h"

#include <optional>

namespace kelvo {
namespace {

// Texts are Windows-1252 bytes. A byte escape is closed before a letter that would
// read as a further hex digit ("donn\xE9" "es").
constexpr const char* kInitialisation = "Initialisation";
constexpr const char* kResultsReceived = "r\xE9sultats re\xE7us";
constexpr const char* kLoggingIn = "login...";
constexpr const char* kExtracting =
    "extraction des donn\xE9"
    "es";
constexpr const char* kTransferring = "transfert vers la billeterie...";
constexpr const char* kPausing = "attente 5 minutes";
constexpr const char* kRestarting = "red\xE9marrage";
constexpr const char* kLoginMissing = "erreur : r\xE9glage login absent";
constexpr const char* kPasswordMissing = "erreur : r\xE9glage mdp absent ou trousseau inaccessible";
constexpr const char* kEndlessWalk =
    "erreur : 3 pages de suite sans liste de r\xE9servations, nouvelle connexion";

// The copied page holds this when the list has no (more) reservations.
constexpr std::string_view kEndOfList = "Aucune commande";
// The end of the list's column header line, CR included: a page holding it is a list.
constexpr std::string_view kListHeader = "Heure R\xE9sa \r";

std::string NavigationMessage(const std::string& address) {
  return "navigation vers " + address + ", attente r\xE9sultats...";
}

std::string NoAnswerMessage(int step, const std::string& address) {
  // At step 7 the awaited page is the answer to the login form, posted from `address`.
  const std::string_view after_login = step == 7 ? " au login" : "";
  return "erreur : le portail ne r\xE9pond pas" + std::string(after_login) + " (" + address +
         "), nouvelle tentative";
}

bool Holds(const std::string& text, std::string_view marker) {
  return text.find(marker) != std::string::npos;
}

}  // namespace

ImportCycle::ImportCycle(PortalBrowser& browser, PortalClipboard& clipboard, CycleTimer& timer,
                         const MonotonicClock& clock, ReservationSink& reservations,
                         ReservationTransfer& transfer, LogTarget& log, const Settings& settings)
    : browser_(browser),
      clipboard_(clipboard),
      timer_(timer),
      clock_(clock),
      reservations_(reservations),
      transfer_(transfer),
      log_(log),
      settings_(settings),
      step_entered_at_(clock.Now()),
      copy_ordered_at_(step_entered_at_) {}

void ImportCycle::StartCycle() {
  BeginCycle();
  StartTicking();
}

void ImportCycle::BeginCycle() {
  log_.LogActivity(kInitialisation);
  const std::string home = HomeAddress();
  // The wait for the home page starts with its navigation.
  step_entered_at_ = clock_.Now();
  awaited_address_ = home;
  browser_.Navigate(home);
  log_.LogActivity(NavigationMessage(home));
}

void ImportCycle::StartTicking() { timer_.Start(kWorkPeriod); }

void ImportCycle::OnCycleTick() {
  switch (step_) {
    case 0:
    case 7:
    case 9:
      TickWaitingForPage();
      break;
    case 1:
      SetStep(2);
      break;
    case 2:
      reservations_.ClearReservationTree();
      reservations_.ClearReservations();
      SetStep(3);
      // From a freshly loaded home page, four TABs reach the login-name field.
      for (int i = 0; i < 4; ++i) browser_.PressKey(kVkTab);
      break;
    case 3:
      TypeLogin();
      break;
    case 4:
      browser_.PressKey(kVkTab);
      SetStep(5);
      break;
    case 5:
      TypePassword();
      break;
    case 6:
      // The page submits the form when it handles the key, after this tick.
      browser_.PressKey(kVkReturn);
      log_.LogActivity(kLoggingIn);
      SetStep(7);
      break;
    case 8:
      RequestListPage();
      break;
    case 10:
      CopyPage();
      break;
    case 11:
      ReadCopiedPage();
      break;
    case 12:
      StartTransfer();
      break;
    case 13:
      BeginPause();
      break;
    case 14:
      Restart();
      break;
    default:
      break;
  }
}

void ImportCycle::OnNavigateComplete() {
  log_.LogActivity(kResultsReceived);
  if (step_ == 0) {
    SetStep(1);
  } else if (step_ == 7) {
    SetStep(8);
  } else if (step_ == 9) {
    SetStep(10);
  }
}

void ImportCycle::SetStep(int step) {
  step_ = step;
  step_entered_at_ = clock_.Now();
}

void ImportCycle::TickWaitingForPage() {
  // A navigation whose completion never comes would otherwise hold the cycle here for
  // good (server down, connection refused without an error page, a lost event).
  if (clock_.Now() - step_entered_at_ <= kNavigationTimeout) return;
  log_.LogError(NoAnswerMessage(step_, awaited_address_));
  Recover();
}

void ImportCycle::TypeLogin() {
  // Read afresh at every login. An absent setting types nothing rather than a made-up
  // name; the portal then refuses the login and the walk finds no list.
  if (const std::optional<std::string> login = settings_.LookupSetting(kSettingLogin)) {
    browser_.TypeText(*login);
  } else {
    log_.LogError(kLoginMissing);
  }
  SetStep(4);
}

void ImportCycle::TypePassword() {
  // The value goes to the page only: never into a log line, whatever happens.
  if (const std::optional<std::string> password = settings_.LookupSetting(kSettingPortalPassword)) {
    browser_.TypeText(*password);
  } else {
    log_.LogError(kPasswordMissing);
  }
  SetStep(6);
}

void ImportCycle::RequestListPage() {
  SetStep(9);
  std::string address = ListAddress();
  if (page_counter_ == 0) {
    page_counter_ = 1;
  } else {
    address += "?CLpg=" + std::to_string(page_counter_);
    ++page_counter_;
  }
  awaited_address_ = address;
  browser_.Navigate(address);
  log_.LogActivity(NavigationMessage(address));
}

void ImportCycle::CopyPage() {
  SetStep(11);
  // Before the select-all, which already takes the X11 primary selection: what the
  // clipboard and the selection hold now is what they get back after the read.
  clipboard_.ExpectCopy();
  browser_.ExecWB(PortalBrowser::Command::kSelectAll);
  copy_ordered_at_ = clock_.Now();
  browser_.ExecWB(PortalBrowser::Command::kCopy);
  browser_.ExecWB(PortalBrowser::Command::kClearSelection);
}

void ImportCycle::ReadCopiedPage() {
  // The copy lands on the clipboard some milliseconds after the command: until then
  // a tick waits, up to kCopyTimeout, after which the read counts as failed.
  const bool landed = clipboard_.CopyLanded();
  if (!landed && clock_.Now() - copy_ordered_at_ < kCopyTimeout) return;

  log_.LogActivity(kExtracting);
  const std::optional<std::string> text =
      landed ? clipboard_.ReadText() : std::optional<std::string>();
  if (!text) {
    Recover();
    return;
  }

  if (Holds(*text, kEndOfList)) {
    SetStep(12);
    return;
  }
  reservations_.ExtractReservations(*text);

  // A page without the list header is no list: once logged out, or on an error page,
  // every page number gives such a page and the walk would never end.
  if (Holds(*text, kListHeader)) {
    pages_without_list_ = 0;
  } else if (++pages_without_list_ >= kMaxPagesWithoutList) {
    log_.LogError(kEndlessWalk);
    Recover();
    return;
  }
  SetStep(8);
}

void ImportCycle::StartTransfer() {
  log_.LogActivity(kTransferring);
  SetStep(13);
  // The transfer reports its own failures; the cycle pauses whatever it returns.
  static_cast<void>(transfer_.TransferReservations());
}

void ImportCycle::BeginPause() {
  // Stopping first discards a tick already due, so the pause is never cut short.
  timer_.Stop();
  log_.LogActivity(kPausing);
  timer_.Start(kPausePeriod);
  SetStep(14);
}

void ImportCycle::Restart() {
  log_.ClearActivityLog();
  timer_.Stop();
  timer_.Start(kWorkPeriod);
  log_.LogActivity(kRestarting);
  page_counter_ = 0;
  pages_without_list_ = 0;
  // No new login: the portal keeps the one of the first pass.
  SetStep(8);
}

void ImportCycle::Recover() {
  // pageCounter is kept: after the new login the walk goes on with the next page. The
  // tree and the store are emptied again at step 2.
  SetStep(0);
  pages_without_list_ = 0;
  awaited_address_ = HomeAddress();
  browser_.Navigate(awaited_address_);
}

std::string ImportCycle::HomeAddress() const {
  return settings_.ReadSetting(kSettingHomeAddress, kDefaultHomeAddress);
}

std::string ImportCycle::ListAddress() const {
  return settings_.ReadSetting(kSettingListAddress, kDefaultListAddress);
}

}  // namespace kelvo
