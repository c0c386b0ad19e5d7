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
  enum class Command { kSelectAll = 17, kCopy = 12, kClearSelection = 18 };

  virtual ~PortalBrowser() = default;
  // Opens `address` (Windows-1252 text); completion comes back as a navigation event.
  virtual void Navigate(const std::string& address) = 0;
  virtual void ExecWB(Command command) = 0;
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
};

// The clipboard, as the page copy reaches it. The copy ordered by the browser is
// asynchronous: the cycle reads only once the copy has landed. The clipboard is the
// staff's too: what it held before the copy, it holds again after the read.
class PortalClipboard {
 public:
  virtual ~PortalClipboard() = default;
  // Called before the page copy begins (before its select-all): the program's next
  // copy is the page's, and what the clipboard holds now is what it gets back.
  virtual void ExpectCopy() = 0;
  // True once the program's own copy has landed since ExpectCopy(); a copy made by
  // another program meanwhile does not count.
  virtual bool CopyLanded() const = 0;
  // The text of that copy as CF_TEXT holds it: Windows-1252 bytes (a character outside
  // it is '?'), lines ending in CR LF. nullopt when there is no text or it cannot be
  // read. Ends the copy: the clipboard gets back what it held, where no other program
  // has replaced the page copy since.
  virtual std::optional<std::string> ReadText() = 0;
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
