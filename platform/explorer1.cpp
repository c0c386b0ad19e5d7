#include "explorer1.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include "base/cp1252.h"
#include "base/portal_text.h"
#include "cycle/portal_origin.h"
#include "platform/qt_text.h"

namespace kelvo {
namespace {

// Counts the key presses that reach the document, from its creation on, in the
// program's own script world: a question about the focused element is answered only
// once every key posted before it has been seen.
constexpr char kCountKeys[] =
    "window.addEventListener('keydown', function () {"
    "  window.kelvoKeysSeen = (window.kelvoKeysSeen || 0) + 1;"
    "}, true);";

// Which kind of element holds the focus, the page's address and the keys seen: a
// text (or e-mail) input, a password input, or anything else (a link, a button, a
// frame, the body).
constexpr char kDescribeFocusedElement[] =
    "(function () {"
    "  var e = document.activeElement, kind = 'other';"
    "  if (e && e.tagName === 'INPUT') {"
    "    var t = (e.type || 'text').toLowerCase();"
    "    if (t === 'text' || t === 'email') kind = 'text';"
    "    else if (t === 'password') kind = 'password';"
    "  }"
    "  return [kind, document.location.href, window.kelvoKeysSeen || 0];"
    "})()";

// How soon a question is asked again while posted keys are still on their way.
constexpr int kFieldRetryMs = 20;

// The Qt key of a typed character: the upper-case letter's key for letters, as a
// keyboard gives it; the text carries the character itself.
int QtKeyForCharacter(char32_t code_point) {
  const char32_t upper = QChar::toUpper(code_point);
  return static_cast<int>(upper);
}

// An address without a scheme ("portail.example.fr/") is taken as a web address.
QUrl AddressToUrl(const std::string& address) {
  const QString text = FromCp1252(address);
  QUrl url(text, QUrl::TolerantMode);
  if (url.isRelative()) url = QUrl::fromUserInput(text);
  return url;
}

// The origin of a refused address (its scheme, host and port), as it is told: the
// address itself may carry the login form's fields (in its query when the form is
// sent with GET, or anywhere a script put them), and so may its user part.
std::string OriginShown(const QUrl& url) {
  QUrl origin;
  origin.setScheme(url.scheme());
  origin.setHost(url.host(QUrl::FullyEncoded), QUrl::StrictMode);
  origin.setPort(url.port());
  return ToCp1252(origin.toString(QUrl::FullyEncoded));
}

// The text of a page's dialog on one line, in guillemets, as portal text is quoted
// in a message (at most 200 characters, no control character).
std::string Quoted(const QString& text) {
  return " : \xAB " + PortalText(ToCp1252(text.simplified())) + " \xBB";
}

}  // namespace

// The portal's page. Its scripts' console messages are the portal's business, not
// the program's: they are kept out of the program's standard error, which carries
// its log lines. No page waits for a person: every dialog it opens is answered at
// once, in the way that leaves the portal as it is, and told in one activity line.
class PortalPage final : public QWebEnginePage {
 public:
  PortalPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

  LogTarget* log = nullptr;

  // The login guard (see PortalBrowser::GuardLogin).
  void GuardLogin(std::string home) {
    guard_home_ = std::move(home);
    typed_page_shown_ = true;
    refused_.reset();
  }
  void LiftLoginGuard() {
    guard_home_.reset();
    typed_page_shown_ = false;
  }
  const std::optional<std::string>& Refused() const { return refused_; }
  // Whether the main frame's last navigation was refused: the engine still reports its
  // end, as a failed load of the address refused, which is not told.
  bool MainNavigationRefused() const { return main_refused_; }

 protected:
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int,
                                const QString&) override {}

  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) override {
    if (!guard_home_ || !CarriesTheLoginAway(url, main_frame)) {
      if (main_frame) {
        main_refused_ = false;
        // The page typed into is being left for a page of the portal.
        typed_page_shown_ = false;
      }
      return QWebEnginePage::acceptNavigationRequest(url, type, main_frame);
    }
    if (!refused_) refused_ = OriginShown(url);
    if (main_frame) main_refused_ = true;
    return false;
  }

  void javaScriptAlert(const QUrl&, const QString& message) override {
    Tell(
        "le portail affiche une alerte, ferm\xE9"
        "e" +
        Shown(message));
  }
  bool javaScriptConfirm(const QUrl&, const QString& message) override {
    // The engine asks the question of a page's beforeunload handler through here,
    // with its own fixed text: the answer is "leave", so that the cycle's next
    // navigation goes through.
    if (message == QCoreApplication::translate("QWebEnginePage", kLeaveQuestion) ||
        message == QLatin1String(kLeaveQuestion)) {
      Tell("le portail demande s'il faut quitter sa page, r\xE9ponse : quitter");
      return true;
    }
    Tell("le portail demande une confirmation, r\xE9ponse : non" + Shown(message));
    return false;
  }
  bool javaScriptPrompt(const QUrl&, const QString& message, const QString&, QString*) override {
    Tell(
        "le portail demande une saisie, annul\xE9"
        "e" +
        Shown(message));
    return false;
  }
  QStringList chooseFiles(FileSelectionMode, const QStringList&, const QStringList&) override {
    Tell("le portail demande un fichier, choix annul\xE9");
    return {};
  }

 private:
  // The engine's own question before a page with a beforeunload handler is left.
  static constexpr char kLeaveQuestion[] =
      "Are you sure you want to leave this page? Changes that you made may not be saved.";

  void Tell(const std::string& message) {
    if (log != nullptr) log->LogActivity(message);
  }

  // A dialog's text, quoted, except while the page typed into is shown: its scripts
  // could put the fields typed (the password) into it.
  std::string Shown(const QString& message) const {
    if (typed_page_shown_) return " (texte non repris pendant la connexion)";
    return Quoted(message);
  }

  // During the login the page goes to no other origin. Nor do its frames while the
  // page typed into is shown: a form sent into a frame (a form's target, or a
  // button's formtarget, naming it) is a navigation of that frame, which the engine
  // tells from the frame's own loading only when the frame already holds a page.
  // Once the main frame leaves for a page of the portal (the form's own post), the
  // fields typed are gone with the page, and the next page's frames load as they
  // please. A frame's own blank page or inline document goes nowhere.
  bool CarriesTheLoginAway(const QUrl& url, bool main_frame) const {
    if (!main_frame) {
      if (!typed_page_shown_) return false;
      if (url.scheme() == QLatin1String("about")) return false;
    }
    return !IsPortalPage(ToCp1252(url.toString()), *guard_home_);
  }

  std::optional<std::string> guard_home_;
  std::optional<std::string> refused_;
  bool main_refused_ = false;
  // From GuardLogin() until the main frame goes to a page of the portal.
  bool typed_page_shown_ = false;
};

int QtKeyForVirtualKey(int virtual_key) {
  switch (virtual_key) {
    case 8:
      return Qt::Key_Backspace;
    case kVkTab:
      return Qt::Key_Tab;
    case kVkReturn:
      return Qt::Key_Return;
    case 27:
      return Qt::Key_Escape;
    default:
      return Qt::Key_unknown;
  }
}

CExplorer1::CExplorer1(QWidget* parent) : QWebEngineView(parent) {
  // No storage name: an off-the-record profile, nothing written to disk.
  profile_ = new QWebEngineProfile(this);
  portal_page_ = new PortalPage(profile_, this);
  page_ = portal_page_;
  setPage(page_);
  QWebEngineScript count_keys;
  count_keys.setSourceCode(QString::fromLatin1(kCountKeys));
  count_keys.setInjectionPoint(QWebEngineScript::DocumentCreation);
  count_keys.setWorldId(QWebEngineScript::ApplicationWorld);
  count_keys.setRunsOnSubFrames(false);
  page_->scripts().insert(count_keys);
  // Every new document starts counting afresh, and so does the program; a question
  // about the page being left is never answered.
  connect(page_, &QWebEnginePage::loadStarted, this, [this] {
    keys_posted_ = 0;
    ++field_question_;
    field_answer_.reset();
  });
  // The load's outcome is noted before the navigation event is passed on.
  connect(page_, &QWebEnginePage::loadingChanged, this, &CExplorer1::NoteLoad);
  // A navigation refused never started: no event, and the last load stays the page's
  // (its address, which may hold what was typed, is never handed on).
  connect(page_, &QWebEnginePage::loadFinished, this, [this](bool ok) {
    if (ok || !portal_page_->MainNavigationRefused()) emit NavigateComplete2(ok);
  });
  // Keys come back from the engine to the view's parent widgets by direct sending:
  // only a filter of the application sees them before those widgets act on them.
  qApp->installEventFilter(this);
}

CExplorer1::~CExplorer1() {
  // The page must go before its profile.
  delete page_;
  page_ = nullptr;
  delete profile_;
  profile_ = nullptr;
}

void CExplorer1::SetDialogLog(LogTarget* log) { static_cast<PortalPage*>(page_)->log = log; }

void CExplorer1::Navigate(const std::string& address) {
  // The program's own navigation ends a login, and its guard.
  portal_page_->LiftLoginGuard();
  // A question about the focused element belonged to the page being left.
  ++field_question_;
  field_answer_.reset();
  page_->load(AddressToUrl(address));
}

void CExplorer1::NoteLoad(const QWebEngineLoadingInfo& info) {
  PageLoad load;
  load.address = ToCp1252(info.url().toString());
  switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
      return;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
      load.outcome = PageLoad::Outcome::kLoaded;
      break;
    case QWebEngineLoadingInfo::LoadStoppedStatus:
    case QWebEngineLoadingInfo::LoadFailedStatus:
      if (portal_page_->MainNavigationRefused()) return;
      load.outcome = info.errorDomain() == QWebEngineLoadingInfo::CertificateErrorDomain
                         ? PageLoad::Outcome::kCertificateRejected
                         : PageLoad::Outcome::kFailed;
      if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain) {
        load.http_status = info.errorCode();
      }
      break;
  }
  last_load_ = std::move(load);
}

void CExplorer1::AskFocusedField() {
  const unsigned question = ++field_question_;
  field_answer_.reset();
  AskFocusedFieldAgain(question, keys_posted_);
}

void CExplorer1::AskFocusedFieldAgain(unsigned question, unsigned keys_before) {
  QPointer<CExplorer1> self(this);
  page_->runJavaScript(
      QString::fromLatin1(kDescribeFocusedElement), QWebEngineScript::ApplicationWorld,
      [self, question, keys_before](const QVariant& value) {
        if (!self || question != self->field_question_) return;
        const QVariantList answer = value.toList();
        // Keys and scripts reach the page by different ways: until it has seen every
        // key posted before the question, its answer may describe an earlier focus.
        if (answer.value(2).toUInt() < keys_before) {
          QTimer::singleShot(kFieldRetryMs, self, [self, question, keys_before] {
            if (self && question == self->field_question_) {
              self->AskFocusedFieldAgain(question, keys_before);
            }
          });
          return;
        }
        FocusedField field;
        const QString kind = answer.value(0).toString();
        if (kind == QLatin1String("text")) field.kind = FocusedField::Kind::kText;
        if (kind == QLatin1String("password")) field.kind = FocusedField::Kind::kPassword;
        const QString address = answer.value(1).toString();
        field.address = ToCp1252(address.isEmpty() ? self->url().toString() : address);
        self->field_answer_ = std::move(field);
      });
}

void CExplorer1::PressKey(int virtual_key) {
  QString text;
  const int key = QtKeyForVirtualKey(virtual_key);
  if (key != Qt::Key_unknown) text = QChar(static_cast<char16_t>(virtual_key));
  PostKey(key, text);
}

void CExplorer1::TypeText(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0) break;
    if (byte <= 30) {
      PressKey(byte);
      continue;
    }
    const char32_t code_point = Cp1252ToCodePoint(byte);
    PostKey(QtKeyForCharacter(code_point), QString(QChar(static_cast<char16_t>(code_point))));
  }
}

void CExplorer1::PostKey(int qt_key, const QString& text) {
  // The widget that takes the keys changes with the page: ask for it every time.
  QWidget* target = focusProxy();
  if (target == nullptr) return;
  ++keys_posted_;
  for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
    QCoreApplication::postEvent(
        target, new QKeyEvent(type, qt_key, Qt::NoModifier, 0, 0, kPostedKeyMark, text));
  }
}

void CExplorer1::GuardLogin(const std::string& home) { portal_page_->GuardLogin(home); }

void CExplorer1::LiftLoginGuard() { portal_page_->LiftLoginGuard(); }

std::optional<std::string> CExplorer1::RefusedNavigation() const { return portal_page_->Refused(); }

bool IsPostedKey(const QKeyEvent& event) {
  return (event.nativeModifiers() & kPostedKeyMark) == kPostedKeyMark;
}

bool CExplorer1::eventFilter(QObject* watched, QEvent* event) {
  // The engine hands a key that the page did not use to the widgets around the view
  // (the view's parent, then up to the window), where a TAB moves the focus to the
  // next pane and an Enter or an Escape closes the window. A key posted here ends
  // where the page leaves it: only a person's keys go on to the window.
  const QEvent::Type type = event->type();
  if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride) {
    return false;
  }
  if (!watched->isWidgetType()) return false;
  const bool posted = IsPostedKey(*static_cast<QKeyEvent*>(event));
  auto* widget = static_cast<QWidget*>(watched);
  if (type == QEvent::KeyPress && isAncestorOf(widget)) {
    // On its way into the page: the engine's answer to it may come later.
    last_key_in_was_posted_ = posted;
    return false;
  }
  return posted && (widget == this || widget->isAncestorOf(this));
}

bool CExplorer1::focusNextPrevChild(bool next) {
  // The engine passes the focus on to the next pane when a TAB leaves the page's last
  // field (or a page without any). A TAB the program posted keeps it in the pane.
  if (last_key_in_was_posted_) return false;
  return QWebEngineView::focusNextPrevChild(next);
}

}  // namespace kelvo
