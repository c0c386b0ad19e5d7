/*
 * Drives a live page through blur, select all and copy, then turns the clipboard's text into
 * bytes. The engine answers asynchronously, so each wait runs the Qt event loop until a callback
 * or signal sets a flag. The timeout applies to each of the two waits separately, so a call can
 * last about twice as long.
 */
#include "page_copy.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QWebEnginePage>
#include <functional>

#include "platform/qt_text.h"

namespace kelvo::testing {
namespace {

// The condition is tested before the deadline, so one that already holds succeeds even with a
// timeout of 0.
bool WaitFor(const std::function<bool()>& done, int timeout_ms) {
  QDeadlineTimer deadline(timeout_ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

}  // namespace

std::string ClipboardTextBytes(const QString& text) {
  QString cut = text;
  const qsizetype nul = cut.indexOf(QChar(u'\0'));
  if (nul >= 0) cut.truncate(nul);
  const std::string bytes = ToCp1252(cut);
  std::string out;
  char previous = '\0';
  for (const char c : bytes) {
    // "a\nb" becomes "a\r\nb", while "a\r\nb" passes unchanged because `previous` is then a CR.
    if (c == '\n' && previous != '\r') out.push_back('\r');
    out.push_back(c);
    previous = c;
  }
  return out;
}

std::optional<std::string> CopyPageText(QWebEnginePage& page, int timeout_ms) {
  bool blurred = false;
  page.runJavaScript(
      "(function () { var e = document.activeElement;"
      " if (e && e !== document.body && e.blur) e.blur(); return 1; })()",
      [&blurred](const QVariant&) { blurred = true; });
  if (!WaitFor([&] { return blurred; }, timeout_ms)) return std::nullopt;
  QClipboard* clipboard = QGuiApplication::clipboard();
  // Cleared before the signal is connected, so that a change reported by the clear itself is not
  // taken for the copy's.
  clipboard->clear();
  bool changed = false;
  const auto connection =
      QObject::connect(clipboard, &QClipboard::dataChanged, [&changed] { changed = true; });
  page.triggerAction(QWebEnginePage::SelectAll);
  page.triggerAction(QWebEnginePage::Copy);
  page.triggerAction(QWebEnginePage::Unselect);
  const bool landed = WaitFor([&changed] { return changed; }, timeout_ms);
  // The slot writes to the local `changed`, so it must not outlive this call.
  QObject::disconnect(connection);
  if (!landed) return std::nullopt;
  return ClipboardTextBytes(clipboard->text());
}

}  // namespace kelvo::testing
