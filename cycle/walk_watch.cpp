/*
 * Judges page by page whether a walk of the list is over and which pages could not be read, and
 * words the log lines for these outcomes. PageAsked counts a page, then PageRead or EndMarkerRead
 * takes what came back. An unreadable page waits in pending_ until the next page, or
 * TakeUnreadable at the walk's end, settles whether it is told. The state has three lifetimes: the
 * memory of numbers restarts at page 0, the counters and flags at CycleBegins, and
 * previous_walk_read_ outlasts both.
 */
#include "cycle/walk_watch.h"

#include <algorithm>
#include <utility>

namespace kelvo {
namespace {

// The end of the list's column header line, CR included.
constexpr std::string_view kListHeader = "Heure R\xE9sa \r";

}  // namespace

std::string RepeatedPageMessage(std::uint32_t page) {
  // The literal is cut after \xE9 because a hex escape takes in every hex digit that follows: the
  // "c" and "d" would become part of the escape.
  return "erreur : la page " + std::to_string(page) +
         " de la liste r\xE9p\xE8te la pr\xE9"
         "c\xE9"
         "dente, fin du parcours sans "
         "\xAB Aucune commande \xBB";
}

std::string ListMovedMessage(std::uint32_t page) {
  return "la page " + std::to_string(page) +
         " de la liste ne montre que des r\xE9servations d\xE9j\xE0 lues (la liste a grandi "
         "pendant le parcours), fin du parcours";
}

std::string PageCapMessage() {
  return "erreur : " + std::to_string(WalkWatch::kMaxPages) +
         " pages de liste parcourues sans fin de liste, transfert de ce qui a \xE9t\xE9 lu";
}

std::string UnreadablePageMessage(std::uint32_t page, std::string_view kept_in) {
  std::string message = "erreur : la page " + std::to_string(page) +
                        " de la liste ne donne aucune r\xE9servation lisible, le portail a "
                        "peut-\xEAtre chang\xE9 de pr\xE9sentation";
  if (!kept_in.empty()) {
    message += ", texte gard\xE9 dans ";
    message += kept_in;
  }
  return message;
}

std::string UnreadableWalkMessage() {
  return "erreur : le parcours de la liste ne donne aucune r\xE9servation lisible, le portail "
         "a peut-\xEAtre chang\xE9 de pr\xE9sentation";
}

// The 3 is written out in the text, so it has to be kept in step with
// WalkMends::kMaxPagesWithoutList by hand.
std::string NoListAfterLoginMessage() {
  return "erreur : 3 pages de suite sans liste de r\xE9servations apr\xE8s une nouvelle connexion, "
         "transfert de ce qui a \xE9t\xE9 lu";
}

std::string UnreadableAfterLoginMessage(std::uint32_t page) {
  return "erreur : la page " + std::to_string(page) +
         " de la liste n'a pas pu \xEAtre lue apr\xE8s une nouvelle connexion, transfert de ce qui "
         "a \xE9t\xE9 lu";
}

bool HoldsUnreadableList(std::string_view text, std::size_t records_read) {
  if (records_read > 0) return false;
  const std::size_t header = text.find(kListHeader);
  if (header == std::string_view::npos) return false;
  const std::string_view rest = text.substr(header + kListHeader.size());
  return rest.find_first_not_of(" \t\r\n") != std::string_view::npos;
}

void WalkWatch::CycleBegins() {
  pending_.reset();
  pages_in_cycle_ = 0;
  read_in_cycle_ = 0;
  first_page_empty_ = false;
  seen_first_page_ = false;
  unreadable_in_cycle_ = false;
}

// Counts before the early return, so pages asked again after a restart from page 0 still add up
// towards kMaxPages.
void WalkWatch::PageAsked(std::uint32_t page) {
  ++pages_in_cycle_;
  if (page != 0) return;
  walk_numbers_.clear();
  previous_numbers_.clear();
  walk_order_.clear();
}

void WalkWatch::EndMarkerRead(std::uint32_t page) {
  // Only the first page that came back in the cycle can mark the list as empty; an end marker met
  // later leaves the flag alone.
  if (!seen_first_page_) first_page_empty_ = page == 0;
  seen_first_page_ = true;
}

std::optional<WalkWatch::UnreadablePage> WalkWatch::Tell(std::optional<UnreadablePage> page) {
  if (page) unreadable_in_cycle_ = true;
  return page;
}

WalkWatch::Verdict WalkWatch::PageRead(std::string_view text, bool is_list,
                                       const std::vector<std::string>& numbers,
                                       std::uint32_t page) {
  Verdict verdict;
  seen_first_page_ = true;
  read_in_cycle_ += numbers.size();
  std::size_t added = 0;
  for (const std::string& number : numbers) added += walk_numbers_.insert(number).second ? 1 : 0;

  const bool unreadable = is_list && HoldsUnreadableList(text, numbers.size());
  // Compared before the exchange below empties pending_. When the texts match, the held page is
  // dropped without being told.
  const bool repeats_pending = pending_ && pending_->text == text;
  std::optional<UnreadablePage> before = std::exchange(pending_, std::nullopt);
  if (!repeats_pending) verdict.unreadable = Tell(std::move(before));

  if (is_list && page > 0) {
    // An unreadable page tells nothing of the list's end unless it is the page before
    // again; an empty list, or only reservations read already, end the walk.
    const bool adds_nothing = added == 0 && (!unreadable || repeats_pending);
    const bool same_as_before = numbers.empty() || numbers == previous_numbers_;
    // The size test comes first, as it keeps the iterator subtraction within walk_order_. Example
    // with three numbers a page: after 5 4 3 and 2 1, two new reservations push the list down and
    // page 2 shows only 1. That differs from 2 1 but matches the tail, so the list moved.
    const bool last_ones_read =
        numbers.size() <= walk_order_.size() &&
        std::equal(numbers.begin(), numbers.end(), walk_order_.end() - numbers.size());
    verdict.list_moved = adds_nothing && !same_as_before && last_ones_read;
    verdict.repeated = adds_nothing && !verdict.list_moved;
  }
  // Stored only after the comparisons above, or the page would match itself.
  previous_numbers_ = numbers;
  walk_order_.insert(walk_order_.end(), numbers.begin(), numbers.end());
  // A page is far shorter than this: only the last numbers are ever compared.
  constexpr std::size_t kKept = 4096;
  // Trimming from 8192 down to 4096 spares an erase at every page.
  if (walk_order_.size() > 2 * kKept)
    walk_order_.erase(walk_order_.begin(), walk_order_.end() - kKept);
  if (unreadable && !verdict.repeated) pending_ = UnreadablePage{page, std::string(text)};
  return verdict;
}

std::optional<WalkWatch::UnreadablePage> WalkWatch::TakeUnreadable() {
  return Tell(std::exchange(pending_, std::nullopt));
}

bool WalkWatch::WalkEndsUnreadable() {
  const bool read_some = read_in_cycle_ > 0;
  const bool unreadable =
      !read_some && previous_walk_read_ && !first_page_empty_ && !unreadable_in_cycle_;
  // Updated on every call, so a second empty walk in a row returns false. TakeUnreadable has to
  // come before, since it may set unreadable_in_cycle_.
  previous_walk_read_ = read_some;
  return unreadable;
}

}  // namespace kelvo
