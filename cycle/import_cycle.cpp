#include "cycle/import_cycle.h"

#include <initializer_list>
#include <optional>
#include <utility>

#include "base/portal_text.h"
#include "cycle/portal_origin.h"
#include "settings/setting_rules.h"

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
constexpr const char* kRestarting = "red\xE9marrage";
constexpr const char* kLoginMissing = "erreur : r\xE9glage login absent";
constexpr const char* kPasswordMissing = "erreur : r\xE9glage mdp absent ou trousseau inaccessible";
constexpr const char* kEndlessWalk =
    "erreur : 3 pages de suite sans liste de r\xE9servations, nouvelle connexion";
constexpr const char* kSessionLost =
    "session du portail perdue pendant la pause, nouvelle connexion";
constexpr const char* kLoginRefused =
    "erreur : le portail n'a pas accept\xE9 la connexion (identifiant ou mot de passe ?)";

std::string TooLargeMessage(std::uint32_t page) {
  return "erreur : la page " + std::to_string(page) +
         " de la liste d\xE9passe 64 Mio, elle n'est pas lue";
}

// The page's text holds this when the list has no (more) reservations.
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

// A page that never came, first after a recovery's login: the walk ends there.
std::string NoAnswerAfterLoginMessage(const std::string& address) {
  return "erreur : le portail ne r\xE9pond pas (" + address +
         ") apr\xE8s une nouvelle connexion, transfert de ce qui a \xE9t\xE9 lu";
}

bool Holds(const std::string& text, std::string_view marker) {
  return text.find(marker) != std::string::npos;
}

// The messages of a login page that is not the portal's, or not loaded, or without
// the field awaited. Each names the address shown.
constexpr std::string_view kNothingTyped = ", rien n'a \xE9t\xE9 saisi";

constexpr std::string_view kForeignPage =
    "erreur : la page affich\xE9"
    "e n'est pas celle du portail (";

std::string ForeignPageMessage(const std::string& address) {
  return std::string(kForeignPage) + PortalText(address) + ")";
}

// What is wrong with a page shown: empty when it is a page of the portal (an origin
// of `portal`), loaded. `expected` names what should have been shown; `not_loaded`
// says that it could not be loaded.
std::string PageProblem(const PageLoad& load, std::initializer_list<std::string> portal,
                        std::string_view expected, std::string_view not_loaded) {
  const std::string where = " (" + PortalText(load.address) + ")";
  switch (load.outcome) {
    case PageLoad::Outcome::kCertificateRejected:
      return "erreur : le certificat du portail n'est pas valide" + where +
             ", connexion refus\xE9"
             "e";
    case PageLoad::Outcome::kFailed:
      if (load.http_status >= 400) break;
      return "erreur : " + std::string(not_loaded) + where;
    case PageLoad::Outcome::kLoaded:
      break;
  }
  if (load.http_status >= 400) {
    return "erreur : le portail a r\xE9pondu " + std::to_string(load.http_status) + " au lieu de " +
           std::string(expected) + where;
  }
  for (const std::string& address : portal) {
    if (IsPortalPage(load.address, address)) return {};
  }
  return ForeignPageMessage(load.address);
}

// What is wrong with the page shown at step 2 for a login; empty when it is the
// portal's home page, loaded.
std::string HomePageProblem(const PageLoad& load, const std::string& home) {
  std::string problem = PageProblem(load, {home}, "sa page d'accueil",
                                    "la page d'accueil du portail n'a pas pu \xEA"
                                    "tre charg\xE9"
                                    "e");
  if (problem.starts_with(kForeignPage)) problem += kNothingTyped;
  return problem;
}

// What is wrong with the first list page after a login, which is no list; empty when
// it is a page of the portal (of the home's or the list's origin) that loaded: the
// portal refused the login.
std::string FirstPageProblem(const PageLoad& load, const std::string& home,
                             const std::string& list) {
  return PageProblem(load, {home, list}, "la liste des r\xE9servations",
                     "la liste des r\xE9servations n'a pas pu \xEA"
                     "tre charg\xE9"
                     "e");
}

// An https page, or an http page of this machine (a loopback address).
bool IsEncryptedOrLocal(const std::string& address) {
  const std::optional<Origin> origin = OriginOf(address);
  return origin && (origin->scheme == "https" || IsLoopbackAuthority(origin->host));
}

std::string UnencryptedPageMessage(const std::string& address) {
  return "erreur : la page de connexion n'est pas chiffr\xE9"
         "e (" +
         PortalText(address) + ")" + std::string(kNothingTyped);
}

std::string CarriedAwayMessage(const std::string& address) {
  return "erreur : navigation vers une autre origine refus\xE9"
         "e pendant la connexion (" +
         PortalText(address) + ")";
}

std::string MissingFieldMessage(FocusedField::Kind kind, const std::string& address) {
  if (kind == FocusedField::Kind::kPassword) {
    return "erreur : pas de champ mot de passe apr\xE8s l'identifiant (" + PortalText(address) +
           "), mot de passe non saisi";
  }
  return "erreur : pas de champ identifiant \xE0 l'endroit attendu (" + PortalText(address) + ")" +
         std::string(kNothingTyped);
}

}  // namespace

ImportCycle::ImportCycle(PortalBrowser& browser, PortalPageText& page_text, CycleTimer& timer,
                         const MonotonicClock& clock, ReservationSink& reservations,
                         ReservationTransfer& transfer, LogTarget& log, const Settings& settings,
                         CycleTimings timings)
    : browser_(browser),
      page_text_(page_text),
      timer_(timer),
      clock_(clock),
      reservations_(reservations),
      transfer_(transfer),
      log_(log),
      settings_(settings),
      step_entered_at_(clock.Now()),
      text_requested_at_(step_entered_at_),
      timings_(timings),
      progress_at_(step_entered_at_) {}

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

void ImportCycle::StartTicking() {
  timer_.Start(kWorkPeriod);
  walk_.CycleBegins();
  mends_.CycleBegins();
  for (CycleObserver* observer : observers_) observer->CycleStarted();
}

void ImportCycle::OnCycleTick() {
  switch (step_) {
    case 0:
      if (retry_at_) {
        TickWaitingToLogIn();
      } else {
        TickWaitingForPage();
      }
      break;
    case 7:
      if (LoginCarriedAway()) break;
      TickWaitingForPage();
      break;
    case 9:
      TickWaitingForPage();
      break;
    case 1:
      SetStep(2);
      break;
    case 2:
      if (!CheckHomePage()) break;
      // From here to the page after the login, the page cannot be carried elsewhere.
      browser_.GuardLogin(HomeAddress());
      // The login that starts a cycle empties them; a recovery's login in the middle
      // of a walk keeps what the walk read, and what it reads again is a duplicate.
      if (!read_since_transfer_) {
        reservations_.ClearReservationTree();
        reservations_.ClearReservations();
      }
      SetStep(3);
      // From a freshly loaded home page, four TABs reach the login-name field.
      for (int i = 0; i < 4; ++i) browser_.PressKey(kVkTab);
      break;
    case 3:
      if (LoginCarriedAway()) break;
      TypeIntoField(FocusedField::Kind::kText, kSettingLogin, 4);
      break;
    case 4:
      if (LoginCarriedAway()) break;
      browser_.PressKey(kVkTab);
      SetStep(5);
      break;
    case 5:
      if (LoginCarriedAway()) break;
      TypeIntoField(FocusedField::Kind::kPassword, kSettingPortalPassword, 6);
      break;
    case 6:
      if (LoginCarriedAway()) break;
      // The page submits the form when it handles the key, after this tick.
      browser_.PressKey(kVkReturn);
      log_.LogActivity(kLoggingIn);
      first_page_after_login_ = true;
      first_page_after_pause_ = false;
      SetStep(7);
      break;
    case 8:
      RequestListPage();
      break;
    case 10:
      RequestPageText();
      break;
    case 11:
      ReadPageText();
      break;
    case 12:
      StartTransfer();
      break;
    case 13: {
      // The transfer may run on a thread of its own: the pause begins once it has
      // ended and its lines are in the logs. Each row it commits is progress.
      const bool ended = transfer_.Ended();
      const TransferOutcome outcome = transfer_.LastOutcome();
      if (outcome.rows_written != rows_seen_) {
        rows_seen_ = outcome.rows_written;
        progress_at_ = clock_.Now();
      }
      if (!ended) break;
      for (CycleObserver* observer : observers_) observer->TransferEnded(outcome);
      BeginPause();
      break;
    }
    case 14:
      Restart();
      break;
    default:
      break;
  }
}

void ImportCycle::OnNavigateComplete() {
  log_.LogActivity(kResultsReceived);
  // While a failed login waits out its back-off, no page is awaited.
  if (step_ == 0 && !retry_at_) {
    SetStep(1);
  } else if (step_ == 7) {
    // The page after the login has come: the portal's own (the guard let through no
    // other).
    browser_.LiftLoginGuard();
    SetStep(8);
  } else if (step_ == 9) {
    SetStep(10);
  }
}

void ImportCycle::SetStep(int step) {
  step_ = step;
  step_entered_at_ = clock_.Now();
  progress_at_ = step_entered_at_;
}

bool ImportCycle::Progressing() const {
  const auto now = clock_.Now();
  if (step_ == 14) return now - step_entered_at_ <= timings_.pause + kStallLimit;
  if (retry_at_) return now <= *retry_at_ + kStallLimit;
  return now - progress_at_ <= kStallLimit;
}

void ImportCycle::Trouble(const std::string& message) {
  log_.LogError(message);
  for (CycleObserver* observer : observers_) observer->ProblemOn(message);
}

void ImportCycle::Recurring(RecurringProblem& problem, std::string message) {
  if (problem.Strikes(std::move(message))) {
    log_.LogError(problem.Message());
  } else {
    log_.LogActivity(problem.Message());
  }
  for (CycleObserver* observer : observers_) observer->ProblemOn(problem.Message());
}

void ImportCycle::Over(RecurringProblem& problem) {
  if (!problem.Ends()) return;
  for (CycleObserver* observer : observers_) observer->ProblemOver(problem.Message());
}

void ImportCycle::TickWaitingForPage() {
  // A navigation whose completion never comes would otherwise hold the cycle here for
  // good (server down, connection refused without an error page, a lost event).
  if (clock_.Now() - step_entered_at_ <= kNavigationTimeout) return;
  // The first list page asked after a recovery's login in the middle of the walk.
  const bool after_login_in_walk = step_ == 9 && first_page_after_login_ && page_counter_ > 1;
  const WalkMends::Mend mend = mends_.MendNoAnswer(after_login_in_walk);
  if (mend != WalkMends::Mend::kEndWalk) Trouble(NoAnswerMessage(step_, awaited_address_));
  Mend(mend, NoAnswerAfterLoginMessage(awaited_address_));
}

void ImportCycle::TickWaitingToLogIn() {
  if (clock_.Now() < *retry_at_) return;
  retry_at_.reset();
  Recover();
  log_.LogActivity(NavigationMessage(awaited_address_));
}

bool ImportCycle::CheckHomePage() {
  const std::string problem = HomePageProblem(browser_.LastLoad(), HomeAddress());
  if (problem.empty()) return true;
  BackOff(problem);
  return false;
}

void ImportCycle::TypeIntoField(FocusedField::Kind kind, std::string_view setting, int next_step) {
  // The TABs and characters posted on the last ticks reach the page before this
  // question; its answer comes on a later tick.
  if (!field_asked_at_) {
    field_asked_at_ = clock_.Now();
    browser_.AskFocusedField();
    return;
  }
  const std::optional<FocusedField> field = browser_.FocusedFieldAnswer();
  if (!field && clock_.Now() - *field_asked_at_ < kFieldAnswerTimeout) return;
  field_asked_at_.reset();

  const std::string address = field ? field->address : browser_.LastLoad().address;
  if (field && !IsPortalPage(field->address, HomeAddress())) {
    // The page went elsewhere after the check of its load.
    BackOff(ForeignPageMessage(address) + std::string(kNothingTyped));
    return;
  }
  if (!field || field->kind != kind) {
    BackOff(MissingFieldMessage(kind, address));
    return;
  }
  if (!IsEncryptedOrLocal(field->address)) {
    // The login and the password would cross the network in clear.
    BackOff(UnencryptedPageMessage(field->address));
    return;
  }
  // Read afresh at every login. An absent setting types nothing rather than a made-up
  // value; the portal then refuses the login. The password goes to the page only:
  // never into a log line, whatever happens.
  if (std::optional<std::string> value = settings_.LookupSetting(setting)) {
    browser_.TypeText(*value);
    WipeSecret(value);
  } else {
    Trouble(setting == kSettingLogin ? kLoginMissing : kPasswordMissing);
  }
  SetStep(next_step);
}

void ImportCycle::RequestListPage() {
  if (EndWalkAtPageCap()) return;
  SetStep(9);
  std::string address = ListAddress();
  walk_.PageAsked(page_counter_);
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

void ImportCycle::RequestPageText() {
  SetStep(11);
  text_requested_at_ = clock_.Now();
  page_text_.RequestPageText();
}

void ImportCycle::ReadPageText() {
  // The text comes some milliseconds after the request: until then a tick waits, up
  // to kPageTextTimeout, after which the read counts as failed.
  const bool arrived = page_text_.PageTextArrived();
  if (!arrived && clock_.Now() - text_requested_at_ < kPageTextTimeout) return;

  log_.LogActivity(kExtracting);
  const PageText taken = arrived ? page_text_.TakePageText() : PageText{};
  // The number sent to the portal for the page asked last: the first page is 0.
  const std::uint32_t page = page_counter_ - 1;
  const bool after_login = std::exchange(first_page_after_login_, false);
  const bool after_pause = std::exchange(first_page_after_pause_, false);
  if (taken.outcome == PageText::Outcome::kTooLarge) Recurring(too_large_, TooLargeMessage(page));
  if (taken.outcome != PageText::Outcome::kRead) {
    if (EndWalkAtPageCap()) return;
    Mend(mends_.MendUnreadablePage(), UnreadableAfterLoginMessage(page));
    return;
  }
  const std::string& text = taken.text;

  // A list is a page with the list header or the end marker.
  const bool has_header = Holds(text, kListHeader);
  const bool is_list = has_header || Holds(text, kEndOfList);
  // Only the list's first page tells whether a login was taken: after a recovery's
  // login in the middle of the walk, a page without a list is one more broken page.
  if (!is_list && after_login && page == 0) {
    LoginFailedAtFirstPage(FirstPageProblem(browser_.LastLoad(), HomeAddress(), ListAddress()));
    return;
  }
  if (!is_list && after_pause) {
    log_.LogActivity(kSessionLost);
    Mend(mends_.MendPagesWithoutList(), {});
    return;
  }
  if (is_list) failed_logins_ = 0;

  if (Holds(text, kEndOfList)) {
    walk_.EndMarkerRead(page);
    Over(repeated_);
    EndWalk();
    return;
  }
  const std::vector<std::string> numbers = reservations_.ExtractReservations(text);
  if (!numbers.empty()) read_since_transfer_ = true;
  WalkWatch::Verdict verdict = walk_.PageRead(text, has_header, numbers, page);
  if (verdict.unreadable) ReportUnreadablePage(verdict.unreadable->page, verdict.unreadable->text);
  if (EndWalkAtPageCap()) return;

  // A page without the list header is no list: once logged out, or on an error page,
  // every page number gives such a page and the walk would never end.
  if (is_list) {
    mends_.ListRead();
  } else if (mends_.PageWithoutList()) {
    const WalkMends::Mend mend = mends_.MendPagesWithoutList();
    if (mend != WalkMends::Mend::kEndWalk) Recurring(no_list_, kEndlessWalk);
    Mend(mend, NoListAfterLoginMessage());
    return;
  }
  if (verdict.repeated) {
    Recurring(repeated_, RepeatedPageMessage(page));
    EndWalk();
    return;
  }
  if (verdict.list_moved) {
    log_.LogActivity(ListMovedMessage(page));
    EndWalk();
    return;
  }
  SetStep(8);
}

void ImportCycle::ReportUnreadablePage(std::uint32_t page, const std::string& text) {
  std::optional<std::string> kept;
  if (page_keeper_ != nullptr) kept = page_keeper_->KeepPage(page, text);
  Recurring(unreadable_, UnreadablePageMessage(page, kept.value_or(std::string())));
}

void ImportCycle::EndWalk() {
  if (auto page = walk_.TakeUnreadable()) ReportUnreadablePage(page->page, page->text);
  // Told when it begins, then at every walk that reads nothing, until one reads.
  if (walk_.WalkEndsUnreadable() || (unreadable_walk_.On() && !walk_.WalkReadTheList())) {
    Recurring(unreadable_walk_, UnreadableWalkMessage());
  } else if (walk_.WalkReadTheList()) {
    Over(unreadable_walk_);
  }
  // The list reads again once a whole walk went without an unreadable page.
  if (!walk_.UnreadableInCycle()) Over(unreadable_);
  // These are over once a walk has ended without them.
  for (RecurringProblem* problem : {&no_list_, &too_large_, &given_up_}) {
    if (problem->EndsUnlessStruckInWalk()) {
      for (CycleObserver* observer : observers_) observer->ProblemOver(problem->Message());
    }
  }
  for (CycleObserver* observer : observers_) observer->WalkCompleted();
  SetStep(12);
}

bool ImportCycle::EndWalkAtPageCap() {
  if (!walk_.AtPageCap()) return false;
  Trouble(PageCapMessage());
  EndWalk();
  return true;
}

void ImportCycle::StartTransfer() {
  log_.LogActivity(kTransferring);
  SetStep(13);
  read_since_transfer_ = false;
  rows_seen_ = 0;
  // The transfer reports its own failures; the cycle pauses whatever it returns.
  transfer_.StartTransfer();
}

void ImportCycle::BeginPause() {
  // Stopping first discards a tick already due, so the pause is never cut short.
  timer_.Stop();
  log_.LogActivity(timings_.PauseMessage());
  timer_.Start(timings_.pause);
  SetStep(14);
}

void ImportCycle::Restart() {
  log_.ClearActivityLog();
  timer_.Stop();
  timer_.Start(kWorkPeriod);
  log_.LogActivity(kRestarting);
  page_counter_ = 0;
  walk_.CycleBegins();
  mends_.CycleBegins();
  // No new login: the portal keeps the one of the first pass, unless it dropped the
  // session during the pause, which the first page tells.
  first_page_after_pause_ = true;
  first_page_after_login_ = false;
  SetStep(8);
}

void ImportCycle::Recover() {
  // pageCounter is kept: after the new login the walk goes on with the next page. The
  // tree and the store are emptied again at step 2.
  SetStep(0);
  mends_.LoggingIn();
  field_asked_at_.reset();
  first_page_after_login_ = false;
  first_page_after_pause_ = false;
  awaited_address_ = HomeAddress();
  browser_.Navigate(awaited_address_);
}

void ImportCycle::Mend(WalkMends::Mend mend, const std::string& given_up) {
  switch (mend) {
    case WalkMends::Mend::kWalkAgain:
      page_counter_ = 0;
      Recover();
      return;
    case WalkMends::Mend::kGoOn:
      Recover();
      return;
    case WalkMends::Mend::kEndWalk:
      // The fault outlasted a new login: the transfer takes what was read, and the next
      // cycle tries again.
      Recurring(given_up_, given_up);
      EndWalk();
      return;
  }
}

void ImportCycle::LoginFailedAtFirstPage(const std::string& message) {
  // No list was read: the first page is asked for again after the next login.
  page_counter_ = 0;
  BackOff(message.empty() ? std::string(kLoginRefused) : message);
}

void ImportCycle::BackOff(const std::string& message) {
  browser_.LiftLoginGuard();
  ++failed_logins_;
  const std::chrono::seconds wait = timings_.Backoff(failed_logins_);
  Trouble(message + ", nouvel essai dans " + timings_.DurationText(wait));
  for (CycleObserver* observer : observers_) observer->WalkMissed();
  SetStep(0);
  mends_.LoggingIn();
  field_asked_at_.reset();
  first_page_after_login_ = false;
  first_page_after_pause_ = false;
  retry_at_ = clock_.Now() + wait;
}

bool ImportCycle::LoginCarriedAway() {
  const std::optional<std::string> refused = browser_.RefusedNavigation();
  if (!refused) return false;
  BackOff(CarriedAwayMessage(*refused));
  return true;
}

std::string ImportCycle::HomeAddress() const {
  return settings_.ReadSetting(kSettingHomeAddress, kDefaultHomeAddress);
}

std::string ImportCycle::ListAddress() const {
  return settings_.ReadSetting(kSettingListAddress, kDefaultListAddress);
}

}  // namespace kelvo
