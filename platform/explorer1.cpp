#include "explorer1.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>

#include "base/cp1252.h"
#include "platform/qt_text.h"

namespace kelvo {
namespace {

// Takes the focus away from whatever element of the page holds it, so that
// select-all selects the whole document.
constexpr char kBlurFocusedElement[] =
    "(function () {"
    "  var e = document.activeElement;"
    "  if (e && e !== document.body && typeof e.blur === 'function') e.blur();"
    "  return true;"
    "})()";

// How long the select-all waits for the blur script at most; a page too busy to
// answer by then gets the select-all all the same.
constexpr int kBlurWaitMs = 3000;

QWebEnginePage::WebAction ActionFor(PortalBrowser::Command command) {
  switch (command) {
    case PortalBrowser::Command::kSelectAll:
      return QWebEnginePage::SelectAll;
    case PortalBrowser::Command::kCopy:
      return QWebEnginePage::Copy;
    case PortalBrowser::Command::kClearSelection:
      return QWebEnginePage::Unselect;
  }
  return QWebEnginePage::NoWebAction;
}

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

// The portal's page. Its scripts' console messages are the portal's business, not
// the program's: they are kept out of the program's standard error, which carries
// its log lines.
class PortalPage final : public QWebEnginePage {
 public:
  PortalPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

 protected:
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int,
                                const QString&) override {}
};

}  // namespace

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
  page_ = new PortalPage(profile_, this);
  setPage(page_);
  connect(page_, &QWebEnginePage::loadFinished, this, &CExplorer1::NavigateComplete2);
}

CExplorer1::~CExplorer1() {
  // A blur answer that arrives while the page goes away must find nothing to do.
  blur_pending_ = false;
  queued_.clear();
  // The page must go before its profile.
  delete page_;
  page_ = nullptr;
  delete profile_;
  profile_ = nullptr;
}

void CExplorer1::Navigate(const std::string& address) {
  // Commands still held back belonged to the page being left.
  blur_pending_ = false;
  queued_.clear();
  page_->load(AddressToUrl(address));
}

void CExplorer1::ExecWB(Command command) {
  if (blur_pending_) {
    queued_.push_back(command);
    return;
  }
  if (command != Command::kSelectAll) {
    RunCommand(command);
    return;
  }
  blur_pending_ = true;
  queued_.push_back(command);
  const unsigned generation = ++blur_generation_;
  QPointer<CExplorer1> self(this);
  const auto finish = [self, generation](const QVariant&) {
    if (!self || !self->blur_pending_ || generation != self->blur_generation_) return;
    self->RunQueuedCommands();
  };
  page_->runJavaScript(QString::fromLatin1(kBlurFocusedElement), QWebEngineScript::ApplicationWorld,
                       finish);
  QTimer::singleShot(kBlurWaitMs, this, [finish] { finish(QVariant()); });
}

void CExplorer1::RunQueuedCommands() {
  blur_pending_ = false;
  std::deque<Command> held;
  held.swap(queued_);
  // The first one is the select-all the blur was for; any later select-all blurs
  // again, and the commands after it wait behind it.
  RunCommand(held.front());
  held.pop_front();
  for (const Command command : held) ExecWB(command);
}

void CExplorer1::RunCommand(Command command) { page_->triggerAction(ActionFor(command)); }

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
  QCoreApplication::postEvent(target,
                              new QKeyEvent(QEvent::KeyPress, qt_key, Qt::NoModifier, text));
  QCoreApplication::postEvent(target,
                              new QKeyEvent(QEvent::KeyRelease, qt_key, Qt::NoModifier, text));
}

}  // namespace kelvo
