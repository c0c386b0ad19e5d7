// What the import cycle sees of the rest of the program. Each port is small so that
// the cycle's logic is tested with fakes, without a window or a browser.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clocks.h"

namespace kelvo {

inline constexpr int kVkTab = 9;
inline constexpr int kVkReturn = 13;

// How the engine reported the end of the last main-frame navigation.
struct PageLoad {
  enum class Outcome {
    kLoaded,               // the page arrived (whatever its content)
    kFailed,               // no page: refused, unknown host, HTTP error... (an error page)
    kCertificateRejected,  // the server's certificate is not valid: refused
  };
  Outcome outcome = Outcome::kLoaded;
  int http_status = 0;  // the HTTP status where the engine reports one, else 0
  std::string address;  // the address shown (Windows-1252); an error page keeps the request's
};

// The element of the page that holds the keyboard focus, as the page described it.
struct FocusedField {
  enum class Kind { kText, kPassword, kOther };  // kText: a text or e-mail input
  Kind kind = Kind::kOther;
  std::string address;  // the page's address when it answered (Windows-1252)
};

// The embedded browser pane.
class PortalBrowser {
 public:
  virtual ~PortalBrowser() = default;
  // Opens `address` (Windows-1252 text); completion comes back as a navigation event.
  virtual void Navigate(const std::string& address) = 0;
  // Posts a key press and release to the page (a virtual-key code).
  virtual void PressKey(int virtual_key) = 0;
  // Posts each byte: 1 to 30 as a key press, 31 to 255 as a character.
  virtual void TypeText(std::string_view text) = 0;

  // The end of the last navigation; before any, a loaded page at an empty address.
  virtual PageLoad LastLoad() const = 0;
  // Asks the page which element has the focus. The page answers on a later turn of
  // the event loop, after the keys posted before the question; a navigation
  // forgets an unanswered question.
  virtual void AskFocusedField() = 0;
  // The answer to the last question; nullopt until it has come.
  virtual std::optional<FocusedField> FocusedFieldAnswer() const = 0;

  // From the check of the login page until LiftLoginGuard() (or Navigate()), every
  // navigation of the main frame to an origin that is not the portal's (whose home is
  // `home`) is refused, whoever asks for it: the page's scripts, a link, the login
  // form's post; so is a navigation of one of its frames to another origin while the
  // page typed into is shown, and a dialog of that page is told without its text.
  // Navigations to the portal go through.
  virtual void GuardLogin(const std::string& home) = 0;
  virtual void LiftLoginGuard() = 0;
  // The origin (scheme, host and port: never the path or query, which may hold the
  // fields typed) of the first navigation refused since GuardLogin(); nullopt if none.
  virtual std::optional<std::string> RefusedNavigation() const = 0;
};

// The largest page text read, in bytes as the cycle holds it (Windows-1252, CR LF):
// a page beyond it is not taken out of the browser engine.
inline constexpr std::size_t kMaxPageTextBytes = std::size_t{64} * 1024 * 1024;

// The text of a page as the engine gave it.
struct PageText {
  enum class Outcome {
    kRead,        // `text` holds it
    kTooLarge,    // over kMaxPageTextBytes: nothing of it was taken
    kUnreadable,  // no answer, or no text
  };
  Outcome outcome = Outcome::kUnreadable;
  // What a copy of the whole page to the clipboard would give as CF_TEXT: Windows-1252
  // bytes (a character outside it is '?'), lines ending in CR LF, up to a first NUL.
  std::string text;
};

// The text of the page shown, taken inside the browser engine: never through the
// system clipboard or the primary selection, which belong to the staff and which
// every program on the desktop can read.
class PortalPageText {
 public:
  virtual ~PortalPageText() = default;
  // Asks for the text of the page shown now; the answer comes on a later turn of the
  // event loop. A new request, or a navigation, forgets one not yet answered.
  virtual void RequestPageText() = 0;
  // True once the answer to the last request has come.
  virtual bool PageTextArrived() const = 0;
  // That answer, once: kUnreadable afterwards and before it has come.
  virtual PageText TakePageText() = 0;
};

// Timer 1 of the main window. Ticks never pile up; Stop() discards a pending one.
class CycleTimer {
 public:
  virtual ~CycleTimer() = default;
  virtual void Start(std::chrono::milliseconds period) = 0;
  virtual void Stop() = 0;
};

// The extraction subsystem: the reservation tree, the store and the parser.
class ReservationSink {
 public:
  virtual ~ReservationSink() = default;
  virtual void ClearReservationTree() = 0;
  virtual void ClearReservations() = 0;
  // Parses one page text into the store and the tree. The numbers of the records it
  // read, in text order, those the store held already included: what the page listed.
  virtual std::vector<std::string> ExtractReservations(std::string_view text) = 0;
};

// What the last transfer did, for the program's health: its result code and what
// it counted. Read on the cycle's thread.
struct TransferOutcome {
  int result = 0;                // the run's result code (0 done, negative a failure)
  std::size_t reservations = 0;  // reservations in the store when it started
  std::size_t rows_written = 0;  // `reserve` rows committed
  std::size_t mismatches = 0;    // mismatch lines written to the error log
};

// The box-office transfer. It may run on a thread of its own: from StartTransfer()
// until Ended() says so, the store must not change. The cycle does not look at the
// result to decide anything; it waits for the end before the pause.
class ReservationTransfer {
 public:
  virtual ~ReservationTransfer() = default;
  // Starts one transfer of what the store holds.
  virtual void StartTransfer() = 0;
  // True once the transfer last started has ended and its log lines have reached the
  // logs (true before any). Called on each tick while the cycle waits for it.
  virtual bool Ended() = 0;
  // What the last transfer that ended did.
  virtual TransferOutcome LastOutcome() const = 0;
};

}  // namespace kelvo
