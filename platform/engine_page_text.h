// The text of the page shown in the browser pane, taken inside the browser engine by
// a script of the program's own world (the page's scripts neither see nor change its
// functions). Neither the system clipboard nor the primary selection is ever touched:
// the reservation list, customers' names included, never leaves the program.
//
// The text is the one a select-all and copy of the page would put on the clipboard,
// byte for byte: the engine's text of a selection of the whole document, with what
// the copy does beyond it done here as well: a non-breaking space gives a space, an
// image gives its alternative text (its title without one), the content that cannot
// be selected (user-select: none) is left out, a text field gives its text (its
// placeholder when empty, one bullet per character for a password) on a line of its
// own, and a list box its choice after a line feed of its own. For the time of the
// read the script hides the content that cannot be selected and puts the text of
// images and fields beside them, then puts everything back as it was, the page's own
// selection included. Known differences: a date or time field gives nothing (the copy
// gives the date as shown); and the page's handlers that the engine calls at once on a
// change of the document (the old mutation events, a custom element's attribute
// callback) run during the read, and what they change is in the text and stays.
//
// A page whose text would exceed the limit is not taken out of the engine at all.
#pragma once

#include <QObject>
#include <QString>
#include <optional>

#include "cycle/cycle_ports.h"

class QWebEnginePage;

namespace kelvo {

class EnginePageText final : public QObject, public PortalPageText {
  Q_OBJECT

 public:
  // Reads the pages of `page`, which must outlive this object. `max_bytes` is the
  // limit of a text as the cycle holds it (kMaxPageTextBytes but in the tests).
  explicit EnginePageText(QWebEnginePage* page, std::size_t max_bytes = kMaxPageTextBytes,
                          QObject* parent = nullptr);

  void RequestPageText() override;
  bool PageTextArrived() const override { return answer_.has_value(); }
  PageText TakePageText() override;

 private:
  QWebEnginePage* page_;
  std::size_t max_bytes_;
  // Which request an answer belongs to: a navigation or a new request forgets the one
  // before.
  unsigned request_ = 0;
  std::optional<PageText> answer_;
};

// The bytes that `text` gives as CF_TEXT holds it: Windows-1252 ('?' for a character
// outside it), a CR before every LF that has none, cut at the first NUL; nullopt when
// they would exceed `max_bytes`, counted before anything is converted.
std::optional<std::string> PageTextBytes(const QString& text, std::size_t max_bytes);

}  // namespace kelvo
