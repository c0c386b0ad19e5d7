// How a walk of the reservation list ends besides the end marker, and how a portal
// that changed its presentation shows. A portal that answers every page number past
// its last page with its last page again (many web applications clamp the page
// number), or that words its end differently, never shows the end marker; one that
// words its reservations differently lists pages from which nothing can be read.
// Either would leave the program running and importing nothing while all looks fine.
//
// - A list page (one with the list header) that adds no reservation number which the
//   walk has not read since it last asked for its first page ends the walk there, and
//   its transfer takes what was read. It is a repeated page when it lists the very
//   numbers of the page before, or reads nothing: nothing but blank space after its
//   header (an empty list), or the text of the page before, or any other page of
//   numbers read already, but for one: when it lists the very last numbers the walk
//   read, in their order, the list moved under the walk. Reservations that came in at
//   its top pushed the ones read last onto this page, which is no fault of the portal
//   (the walk after the pause reads the new ones). The first page of a walk never
//   ends it.
// - After kMaxPages pages asked in one cycle the walk ends all the same, whatever the
//   last of them gave: pages that could not be read, or were no list, count too.
// - A list page whose header is followed by text from which no reservation can be
//   read is unreadable: the portal may have changed its presentation. It is told once
//   the next page is read (or the walk ends) and differs from it: a page that the
//   next one repeats word for word is how the portal words the end of its list.
// - A walk that reads no reservation at all, when the one before read some and its
//   first page did not hold the end marker, is unreadable as a whole (the list may
//   have lost its header too), unless one of its pages was told unreadable already.
//   It stays told while the walks read nothing, until one reads again.
//
// How the walk gets over pages that it cannot read (WalkMends): a run of three pages
// without the list header (logged out, an error page), a page whose text could not be
// taken (no text, over 64 MiB), a page that never came. The first of them in a cycle
// is mended by a new login; one that strikes again after it ends the walk, and its
// transfer takes what was read. A portal whose pages past the last one are no list
// pages (an end worded otherwise without the header, a 404, a redirect to the home
// page) or cannot be read would otherwise have the program log in for ever.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kelvo {

// The log lines of the walk's ends and of an unreadable list (Windows-1252). Page
// numbers are those sent to the portal: the first page is 0.
std::string RepeatedPageMessage(std::uint32_t page);
std::string ListMovedMessage(std::uint32_t page);
std::string PageCapMessage();
// `kept_in`: the file that holds the page's text, or empty when none could be written.
std::string UnreadablePageMessage(std::uint32_t page, std::string_view kept_in);
std::string UnreadableWalkMessage();
// The walk ends after a new login in its cycle: three pages without a list again, a
// page whose text could not be read again. `page` as sent.
std::string NoListAfterLoginMessage();
std::string UnreadableAfterLoginMessage(std::uint32_t page);

// True when `text` holds the list header followed by something else than blank space
// (spaces, tabs, line ends) while no reservation could be read from it.
bool HoldsUnreadableList(std::string_view text, std::size_t records_read);

// A problem told once in the error log, then in the activity log while it lasts, so
// that a fault that strikes at every cycle neither floods the error log nor goes
// unseen.
class RecurringProblem {
 public:
  // It strikes (again): true the first time, when its line goes to the error log.
  bool Strikes(std::string message) {
    message_ = std::move(message);
    struck_in_walk_ = true;
    return !std::exchange(on_, true);
  }
  // It is over: true when it was on.
  bool Ends() {
    struck_in_walk_ = false;
    return std::exchange(on_, false);
  }
  // A walk has ended: the problem is over when it did not strike since the walk
  // before ended. True when it was on and is over now.
  bool EndsUnlessStruckInWalk() {
    if (std::exchange(struck_in_walk_, false)) return false;
    return Ends();
  }
  bool On() const { return on_; }
  const std::string& Message() const { return message_; }

 private:
  bool on_ = false;
  bool struck_in_walk_ = false;
  std::string message_;
};

// What mends a page that the walk cannot read (see above). Pages without a list are
// counted here; a page of the list resets the count, and so does a new login.
class WalkMends {
 public:
  // List pages in a row without a reservation list that call for a mend.
  static constexpr int kMaxPagesWithoutList = 3;

  enum class Mend {
    kWalkAgain,  // a new login, then the walk from the first page (the newest reservations)
    kGoOn,       // a new login, then the page after the one that failed
    kEndWalk,    // the walk ends: on to the transfer
  };

  // A cycle begins: no mend made yet.
  void CycleBegins() {
    mended_ = false;
    without_list_ = 0;
  }
  // A login begins (a mend's, or a failed login's next try): pages are counted afresh.
  void LoggingIn() { without_list_ = 0; }
  // A page of the list was read.
  void ListRead() { without_list_ = 0; }
  // A page without a list was read: true when it is the kMaxPagesWithoutList-th in a
  // row, which calls for MendPagesWithoutList().
  bool PageWithoutList() { return ++without_list_ >= kMaxPagesWithoutList; }

  // Pages without a list, or the session lost during the pause: walk again from the
  // first page, as the session may have been lost anywhere before.
  Mend MendPagesWithoutList() { return Mended(Mend::kWalkAgain); }
  // A page whose text could not be taken: the pages before it were read.
  Mend MendUnreadablePage() { return Mended(Mend::kGoOn); }
  // A page that never came. Unlike a broken page, a hang may strike once here and once
  // there in a walk: after the first mend the walk goes on after the page, unless the
  // page was the first one asked after a new login in the middle of the walk, which
  // tells that the portal no longer answers.
  Mend MendNoAnswer(bool first_after_login_in_walk) {
    if (!mended_) return Mended(Mend::kWalkAgain);
    return first_after_login_in_walk ? Mend::kEndWalk : Mend::kGoOn;
  }

 private:
  Mend Mended(Mend first) { return std::exchange(mended_, true) ? Mend::kEndWalk : first; }

  bool mended_ = false;
  int without_list_ = 0;
};

class WalkWatch {
 public:
  static constexpr std::uint32_t kMaxPages = 1000;

  // A page whose list holds no readable reservation: its number as sent, its text.
  struct UnreadablePage {
    std::uint32_t page = 0;
    std::string text;
  };

  struct Verdict {
    std::optional<UnreadablePage> unreadable;  // a page to tell now (the page before)
    bool repeated = false;                     // the page repeats the list: the walk ends
    bool list_moved = false;                   // only numbers read already: it ends too
  };

  // A cycle begins: the program's start, the restart after the pause.
  void CycleBegins();
  // A list page is asked for (`page` as sent); the first page starts the walk's
  // memory of numbers afresh.
  void PageAsked(std::uint32_t page);
  // True once kMaxPages pages were asked in this cycle: the walk ends with the page
  // asked last, whatever it gave, and no further page is asked.
  bool AtPageCap() const { return pages_in_cycle_ >= kMaxPages; }
  // A page holding the end marker was read: it ends the walk. `page` as sent.
  void EndMarkerRead(std::uint32_t page);
  // A page without the end marker was parsed: its text, whether it holds the list
  // header, the numbers read from it (Windows-1252), its number as sent.
  Verdict PageRead(std::string_view text, bool is_list, const std::vector<std::string>& numbers,
                   std::uint32_t page);
  // The walk has ended: the unreadable page still to tell, if any.
  std::optional<UnreadablePage> TakeUnreadable();
  // The walk has ended: true when it read nothing where the walk before read some
  // (see above). Call once per walk, after TakeUnreadable().
  bool WalkEndsUnreadable();
  // Whether the walk read a reservation, or found an empty list on its first page: the
  // list reads.
  bool WalkReadTheList() const { return read_in_cycle_ > 0 || first_page_empty_; }
  // Whether a page of this cycle was unreadable.
  bool UnreadableInCycle() const { return unreadable_in_cycle_; }

 private:
  std::optional<UnreadablePage> Tell(std::optional<UnreadablePage> page);

  std::unordered_set<std::string> walk_numbers_;
  std::vector<std::string> previous_numbers_;  // of the page read last, in this walk
  std::vector<std::string>
      walk_order_;  // the numbers the walk read, page after page (the last ones)
  // The last page read, when it was unreadable and is not told yet.
  std::optional<UnreadablePage> pending_;
  std::uint32_t pages_in_cycle_ = 0;  // pages asked
  std::size_t read_in_cycle_ = 0;
  bool first_page_empty_ = false;
  bool seen_first_page_ = false;
  bool unreadable_in_cycle_ = false;
  bool previous_walk_read_ = false;
};

}  // namespace kelvo
