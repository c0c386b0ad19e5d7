// The browser pane of the main window: a web view with a profile of its own that
// keeps nothing on disk (cookies, cache and history live as long as the program).
// The import cycle drives it through PortalBrowser.
#pragma once

#include <QWebEngineView>

#include "cycle/cycle_ports.h"
#include "cycle/logs.h"

class QKeyEvent;
class QWebEngineProfile;
class QWebEnginePage;

namespace kelvo {

class PortalPage;

// The Qt key that a virtual-key byte 1..30 is posted as (Tab, Return, Backspace,
// Escape; any other control byte is an unknown key).
int QtKeyForVirtualKey(int virtual_key);

// Marks the keys the program posts to the page (in their native modifiers, which
// the engine carries through but does not read), so that a person's keys and the
// program's are told apart wherever they end up.
inline constexpr quint32 kPostedKeyMark = 0x4B000000;
bool IsPostedKey(const QKeyEvent& event);

class CExplorer1 : public QWebEngineView, public PortalBrowser {
  Q_OBJECT

 public:
  explicit CExplorer1(QWidget* parent = nullptr);
  ~CExplorer1() override;

  // The address is Windows-1252 text.
  void Navigate(const std::string& address) override;

  // Each key is posted, press then release, to the widget that takes the view's
  // keyboard input, looked up anew for every key; before the first page has loaded
  // there is none and the key is dropped.
  void PressKey(int virtual_key) override;
  // Bytes 1..30 go as PressKey, 31..255 as one character each (the Windows-1252
  // character). A NUL byte ends the text.
  void TypeText(std::string_view text) override;

  // As the engine reported the end of the last main-frame navigation: an HTTP error
  // status (400 or more) and a refused certificate count as failures. A certificate
  // that is not valid is never accepted.
  PageLoad LastLoad() const override { return last_load_; }
  // The question runs as a script in a world of its own, after the keys already
  // posted; its answer comes back on a later turn of the event loop.
  void AskFocusedField() override;
  std::optional<FocusedField> FocusedFieldAnswer() const override { return field_answer_; }

  // Through the engine's navigation request: a navigation refused never starts.
  // Until the main frame leaves for a page of the portal, a navigation of one of the
  // page's frames to another origin is refused as well (a form sent into a frame).
  void GuardLogin(const std::string& home) override;
  void LiftLoginGuard() override;
  // Only the origin of the address refused ("https://host:port"), never its path,
  // query, fragment or user part: they may carry what was typed into the form.
  std::optional<std::string> RefusedNavigation() const override;

  QWebEngineProfile* Profile() const { return profile_; }

  // Where the page's dialogs are told: alert and prompt are dismissed (a prompt as
  // cancelled), confirm is answered no, the question before leaving a page "leave",
  // a file chooser is cancelled; each writes one activity line quoting at most 200
  // characters of the page's text. Nothing modal ever opens. None: not told.
  void SetDialogLog(LogTarget* log);

 signals:
  // Every main-frame navigation that ends, successful or not.
  void NavigateComplete2(bool ok);

 protected:
  // Drops the posted keys that the page left unused on their way out of the view.
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Keeps the focus in the pane when the page gives it up after a posted TAB.
  bool focusNextPrevChild(bool next) override;

 private:
  void PostKey(int qt_key, const QString& text);
  void NoteLoad(const class QWebEngineLoadingInfo& info);
  // Asks until the page has seen `keys_before` keys, then keeps its answer.
  void AskFocusedFieldAgain(unsigned question, unsigned keys_before);

  QWebEngineProfile* profile_ = nullptr;
  QWebEnginePage* page_ = nullptr;
  PortalPage* portal_page_ = nullptr;  // the same page, with the login guard
  PageLoad last_load_;
  std::optional<FocusedField> field_answer_;
  // Which question an answer belongs to: a navigation or a new question forgets the
  // one before.
  unsigned field_question_ = 0;
  // Keys posted to the page since its document was created.
  unsigned keys_posted_ = 0;
  // Whether the last key handed to the page was posted by the program.
  bool last_key_in_was_posted_ = false;
};

}  // namespace kelvo
