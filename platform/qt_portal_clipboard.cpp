#include "qt_portal_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "platform/qt_text.h"

namespace kelvo {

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
    : QObject(parent), clipboard_(QGuiApplication::clipboard()) {
  if (clipboard_ == nullptr) return;
  connect(clipboard_, &QClipboard::dataChanged, this, [this] {
    if (expecting_) landed_ = true;
  });
}

void QtPortalClipboard::ExpectCopy() {
  expecting_ = true;
  landed_ = false;
}

bool QtPortalClipboard::CopyLanded() const { return landed_; }

std::optional<std::string> QtPortalClipboard::ReadText() {
  if (clipboard_ == nullptr) return std::nullopt;
  const QMimeData* data = clipboard_->mimeData(QClipboard::Clipboard);
  if (data == nullptr || !data->hasText()) return std::nullopt;
  return ToClipboardText(data->text());
}

}  // namespace kelvo
