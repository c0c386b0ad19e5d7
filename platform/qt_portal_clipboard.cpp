#include "qt_portal_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QStringList>
#include <utility>

#include "platform/qt_text.h"

namespace kelvo {
namespace {

// Platforms whose clipboard is the toolkit's own, inside the process: no other program
// shares it, and the toolkit never reports the process as its owner.
bool HasProcessLocalClipboard() {
  static const QStringList local = {"offscreen", "minimal", "minimalegl",
                                    "vnc",       "linuxfb", "eglfs"};
  return local.contains(QGuiApplication::platformName());
}

// The targets of the X11 selection protocol itself, which the toolkit lists among the
// formats of another program's data: the toolkit answers them for its own data.
bool IsProtocolTarget(const QString& format) {
  static const QStringList targets = {"TARGETS", "MULTIPLE", "TIMESTAMP",        "SAVE_TARGETS",
                                      "DELETE",  "INCR",     "INSERT_SELECTION", "INSERT_PROPERTY"};
  return targets.contains(format);
}

// Every format of `data`, copied; null when there is none. Reading another program's
// data asks that program for each format.
std::unique_ptr<QMimeData> CopyOf(const QMimeData* data) {
  if (data == nullptr) return nullptr;
  auto copy = std::make_unique<QMimeData>();
  for (const QString& format : data->formats()) {
    if (!IsProtocolTarget(format)) copy->setData(format, data->data(format));
  }
  if (copy->formats().isEmpty()) return nullptr;
  return copy;
}

// Data the program built itself, as opposed to the toolkit's view of another program's
// data, which is all the toolkit returns once another program has taken the clipboard
// (even while it still reports the program as the owner, until it hears of the change).
bool IsOwnData(const QMimeData* data) {
  return data != nullptr && !data->inherits("QInternalMimeData");
}

}  // namespace

std::string ToClipboardText(const QString& text) {
  QString cut = text;
  const qsizetype nul = cut.indexOf(QChar(u'\0'));
  if (nul >= 0) cut.truncate(nul);
  const std::string bytes = ToCp1252(cut);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 16);
  char previous = '\0';
  for (const char c : bytes) {
    if (c == '\n' && previous != '\r') out.push_back('\r');
    out.push_back(c);
    previous = c;
  }
  return out;
}

QtPortalClipboard::QtPortalClipboard(QObject* parent)
    : QObject(parent),
      clipboard_(QGuiApplication::clipboard()),
      process_local_(HasProcessLocalClipboard()) {
  slots_[0].mode = QClipboard::Clipboard;
  slots_[1].mode = QClipboard::Selection;
  if (clipboard_ == nullptr) return;
  connect(clipboard_, &QClipboard::changed, this, &QtPortalClipboard::OnChanged);
}

QtPortalClipboard::~QtPortalClipboard() {
  // A copy not read yet still holds the staff's clipboard.
  if (clipboard_ != nullptr) GiveBack();
}

bool QtPortalClipboard::Supports(QClipboard::Mode mode) const {
  return mode == QClipboard::Clipboard ||
         (mode == QClipboard::Selection && clipboard_->supportsSelection());
}

bool QtPortalClipboard::Owns(QClipboard::Mode mode) const {
  if (process_local_) return true;
  return mode == QClipboard::Clipboard ? clipboard_->ownsClipboard() : clipboard_->ownsSelection();
}

void QtPortalClipboard::ExpectCopy() {
  if (clipboard_ == nullptr) return;
  // A copy that landed after the wait for it gave up was never read: it is given back
  // first, so that its text is never saved as what the clipboard held.
  GiveBack();
  for (Slot& slot : slots_) {
    if (!Supports(slot.mode)) continue;
    const QMimeData* now = clipboard_->mimeData(slot.mode);
    // Still what was given back after the last copy: what was saved then is current,
    // and reading it again would only cost time.
    if (slot.saved && slot.given_back != nullptr && now == slot.given_back) continue;
    slot.before = CopyOf(now);
    slot.saved = true;
    slot.given_back = nullptr;
  }
  text_.reset();
  landed_ = false;
  expecting_ = true;
  copy_pending_ = true;
}

void QtPortalClipboard::OnChanged(QClipboard::Mode mode) {
  if (giving_back_ || !copy_pending_ || !Supports(mode)) return;
  // Another program's data: the wait for the page copy goes on.
  if (!Owns(mode)) return;
  const QMimeData* data = clipboard_->mimeData(mode);
  if (!IsOwnData(data) && !process_local_) return;
  // The program's own change while its copy is under way: the select-all's selection,
  // the copy's clipboard, then its selection.
  slots_[mode == QClipboard::Clipboard ? 0 : 1].copied = data;
  if (mode != QClipboard::Clipboard || !expecting_) return;
  expecting_ = false;
  landed_ = true;
  if (data != nullptr && data->hasText()) text_ = ToClipboardText(data->text());
}

bool QtPortalClipboard::CopyLanded() const { return landed_; }

std::optional<std::string> QtPortalClipboard::ReadText() {
  std::optional<std::string> text = std::move(text_);
  text_.reset();
  GiveBack();
  return text;
}

void QtPortalClipboard::GiveBack() {
  if (!copy_pending_) return;
  copy_pending_ = false;
  expecting_ = false;
  giving_back_ = true;
  for (Slot& slot : slots_) {
    const QPointer<const QMimeData> copied = std::exchange(slot.copied, nullptr);
    // Only what still holds the page copy: whatever replaced it is newer, and another
    // program's newer copy is never overwritten.
    if (copied == nullptr || !slot.saved) continue;
    if (clipboard_->mimeData(slot.mode) != copied || !Owns(slot.mode)) continue;
    if (slot.before == nullptr) {
      clipboard_->clear(slot.mode);
      slot.given_back = nullptr;
      continue;
    }
    std::unique_ptr<QMimeData> data = CopyOf(slot.before.get());
    slot.given_back = data.get();
    clipboard_->setMimeData(data.release(), slot.mode);  // the clipboard owns it now
  }
  giving_back_ = false;
}

}  // namespace kelvo
