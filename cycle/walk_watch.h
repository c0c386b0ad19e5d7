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
// - After kMaxPages pages in one cycle the walk ends all the same.
// - A list page whose header is followed by text from which no reservation can be
//   read is unreadable: the portal may have changed its presentation. It is told once
//   the next page is read (or the walk ends) and differs from it: a page that the
//   next one repeats word for word is how the portal words the end of its list.
// - A walk that reads no reservation at all, when the one before read some and its
//   first page did not hold the end marker, is unreadable as a whole (the list may
//   have lost its header too), unless one of its pages was told unreadable already.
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
    return !std::exchange(on_, true);
  }
  // It is over: true when it was on.
  bool Ends() { return std::exchange(on_, false); }
  bool On() const { return on_; }
  const std::string& Message() const { return message_; }

 private:
  bool on_ = false;
  std::string message_;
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
    bool page_cap = false;                     // the cycle's kMaxPages-th page: it ends
  };

  // A cycle begins: the program's start, the restart after the pause.
  void CycleBegins();
  // The list's first page is asked for: the walk's memory of numbers starts afresh.
  void FirstPageAsked();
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
  std::uint32_t pages_in_cycle_ = 0;
  std::size_t read_in_cycle_ = 0;
  bool first_page_empty_ = false;
  bool seen_first_page_ = false;
  bool unreadable_in_cycle_ = false;
  bool previous_walk_read_ = false;
};

}  // namespace kelvo
