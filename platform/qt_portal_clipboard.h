// The system clipboard as the page copy reaches it.
#pragma once

#include <QObject>

#include "cycle/cycle_ports.h"

class QClipboard;

namespace kelvo {

class QtPortalClipboard final : public QObject, public PortalClipboard {
  Q_OBJECT

 public:
  // Follows the application's clipboard; a QGuiApplication must exist.
  explicit QtPortalClipboard(QObject* parent = nullptr);

  void ExpectCopy() override;
  bool CopyLanded() const override;
  // The text as CF_TEXT holds it: Windows-1252 bytes ('?' for a character outside
  // it), every line feed that has no carriage return before it preceded by one, cut
  // at the first NUL. nullopt when the clipboard holds no text.
  std::optional<std::string> ReadText() override;

 private:
  QClipboard* clipboard_ = nullptr;
  bool expecting_ = false;
  bool landed_ = false;
};

// The conversion ReadText applies, on its own.
std::string ToClipboardText(const QString& text);

}  // namespace kelvo
