// The system clipboard as the page copy reaches it. The copy goes through the
// clipboard the staff use too, and on X11 the select-all and the copy also take the
// primary selection; both are given back afterwards.
//
// Only the program's own copy counts: a change of the clipboard is the page copy
// when the program owns the clipboard after it (another program's copy leaves it to
// that program). The copy's text is taken at that moment, so a copy made by another
// program before the read is never read instead.
//
// Once the text is read, each of the clipboard and the selection that still holds
// what the page copy put there gets back what it held before ExpectCopy(), in all its
// formats (or nothing, if it held nothing); one that another program has taken since
// is left to it.
#pragma once

#include <QClipboard>
#include <QObject>
#include <QPointer>
#include <array>
#include <memory>

#include "cycle/cycle_ports.h"

class QMimeData;

namespace kelvo {

class QtPortalClipboard final : public QObject, public PortalClipboard {
  Q_OBJECT

 public:
  // Follows the application's clipboard; a QGuiApplication must exist.
  explicit QtPortalClipboard(QObject* parent = nullptr);
  ~QtPortalClipboard() override;

  void ExpectCopy() override;
  bool CopyLanded() const override;
  // The text of the copy that landed, as CF_TEXT holds it: Windows-1252 bytes ('?' for a
  // character outside it), every line feed that has no carriage return before it
  // preceded by one, cut at the first NUL. Read once: nullopt afterwards, or when no
  // copy landed or it held no text. Then gives the clipboard and the selection back.
  std::optional<std::string> ReadText() override;

 private:
  static constexpr std::size_t kModes = 2;  // the clipboard, the X11 primary selection

  // What one of them held before the copy, and what the copy and the giving back put
  // there (followed so that a later change by anyone else is told apart).
  struct Slot {
    QClipboard::Mode mode = QClipboard::Clipboard;
    bool saved = false;
    std::unique_ptr<QMimeData> before;  // null: it held nothing
    QPointer<const QMimeData> copied;   // the page copy's data
    QPointer<const QMimeData> given_back;
  };

  void OnChanged(QClipboard::Mode mode);
  bool Supports(QClipboard::Mode mode) const;
  bool Owns(QClipboard::Mode mode) const;
  void GiveBack();

  QClipboard* clipboard_ = nullptr;
  // On the offscreen and similar platforms the clipboard belongs to the process
  // alone: every change of it is the program's own.
  bool process_local_ = false;
  bool expecting_ = false;  // from ExpectCopy() until the copy lands
  bool landed_ = false;
  bool copy_pending_ = false;  // from ExpectCopy() until the giving back
  bool giving_back_ = false;
  std::optional<std::string> text_;
  std::array<Slot, kModes> slots_;
};

// The conversion ReadText applies, on its own.
std::string ToClipboardText(const QString& text);

}  // namespace kelvo
