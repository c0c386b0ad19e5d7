/*
 * Gathers new problems from the error log, to be announced together, and keeps the status to show.
 * An error line loses its time text and its changing parts, and what is left is the key looked up
 * among the problems already seen. A key not found there is remembered and its message queued.
 * Nothing reaches the alerts until Flush() runs, alone or through Looked().
 */
#include "problem_watch.h"

#include <utility>

namespace kelvo {
namespace {

constexpr std::size_t kMessagesInBody = 3;
constexpr std::string_view kNextAttempt = ", nouvel essai dans ";
constexpr std::string_view kKeptIn = ", texte gard\xE9 dans ";
constexpr std::string_view kPageNumber = "la page ";

}  // namespace

// Splits at the first " : ", so a message keeps its own: "T : erreur : x" gives "erreur : x". A
// line without one is taken whole.
std::string_view MessageOfLine(std::string_view line) {
  const std::size_t separator = line.find(" : ");
  if (separator == std::string_view::npos) return line;
  return line.substr(separator + 3);
}

std::string ProblemOf(std::string_view message) {
  for (const std::string_view tail : {kNextAttempt, kKeptIn}) {
    const std::size_t at = message.rfind(tail);
    if (at != std::string_view::npos) message = message.substr(0, at);
  }
  std::string problem;
  problem.reserve(message.size());
  while (!message.empty()) {
    const std::size_t open = message.find('(');
    const std::size_t page = message.find(kPageNumber);
    // npos is the largest value, so a page number with no parenthesis in the text comes here too;
    // with neither found, the loop breaks below.
    if (page < open) {
      // "la page 12 de la liste": the page number goes.
      const std::size_t digits = page + kPageNumber.size();
      std::size_t end = digits;
      while (end < message.size() && message[end] >= '0' && message[end] <= '9') ++end;
      problem += message.substr(0, digits);
      if (end > digits) problem += 'N';
      message.remove_prefix(end);
      continue;
    }
    const std::size_t close = open == std::string_view::npos ? open : message.find(')', open);
    // A parenthesis that never closes stops the rewriting, and the rest is kept as it stands.
    if (close == std::string_view::npos) break;
    const std::string_view inside = message.substr(open + 1, close - open - 1);
    problem += message.substr(0, open + 1);
    problem += inside.find("://") != std::string_view::npos ? "..." : inside;
    problem += ')';
    message.remove_prefix(close + 1);
  }
  problem += message;
  return problem;
}

ProblemNotice NoticeFor(const std::vector<std::string>& messages) {
  ProblemNotice notice;
  notice.summary = messages.size() == 1
                       ? "Kelvo 2 : nouveau probl\xE8me"
                       : "Kelvo 2 : " + std::to_string(messages.size()) + " nouveaux probl\xE8mes";
  for (std::size_t k = 0; k < messages.size() && k < kMessagesInBody; ++k) {
    if (k > 0) notice.body += '\n';
    notice.body += messages[k];
  }
  // Five messages give three lines, then "et 2 autres" after an ellipsis (\x85 in Windows-1252).
  if (messages.size() > kMessagesInBody) {
    const std::size_t more = messages.size() - kMessagesInBody;
    notice.body += "\n\x85 et " + std::to_string(more) + (more == 1 ? " autre" : " autres");
  }
  return notice;
}

void ProblemWatch::LineAppended(LogPane pane, std::string_view line, const std::string&) {
  if (pane != LogPane::kError) return;
  const std::string_view message = MessageOfLine(line).substr(0, kMaxMessageBytes);
  std::string problem = ProblemOf(message);
  if (seen_.count(problem) != 0) return;
  // Only the seen keys are dropped: queued messages must still be announced, and they fill at most
  // half the room. A problem that lasts then counts as new at its next line.
  if (seen_.size() >= kRemembered || HeldBytes() + problem.size() + message.size() > kMaxBytes) {
    seen_.clear();
    seen_bytes_ = 0;
  }
  seen_bytes_ += problem.size();
  seen_.insert(std::move(problem));
  // Announcements come at every turn of the event loop; a burst that outgrows half
  // the room is announced by its count past what fits.
  if (pending_bytes_ + message.size() <= kMaxBytes / 2) {
    pending_bytes_ += message.size();
    pending_.emplace_back(message);
  } else {
    ++unlisted_;
  }
  // A repeat of a seen problem returns above, so it does not bring the status back after Looked().
  unseen_problem_ = true;
}

void ProblemWatch::ProblemOver(std::string_view message) {
  // The cut and the key must match those of LineAppended(), or a long message would not be found.
  // A message already queued is still announced.
  const auto it = seen_.find(ProblemOf(message.substr(0, kMaxMessageBytes)));
  if (it == seen_.end()) return;
  seen_bytes_ -= it->size();
  seen_.erase(it);
}

void ProblemWatch::Flush() {
  if (!pending_.empty() || unlisted_ > 0) {
    std::vector<std::string> announced;
    // The queue is emptied before the call, so that a problem logged during it waits for the next
    // Flush().
    announced.swap(pending_);
    pending_bytes_ = 0;
    if (unlisted_ > 0) {
      announced.push_back(std::to_string(std::exchange(unlisted_, 0)) +
                          " autres nouveaux probl\xE8mes (voir le journal des erreurs)");
    }
    alerts_.AnnounceProblems(announced);
  }
  const WatchStatus status = Status();
  // shown_ starts empty, which differs from every status, so the first Flush() shows one.
  if (shown_ != status) {
    shown_ = status;
    alerts_.ShowStatus(status);
  }
}

void ProblemWatch::Looked() {
  unseen_problem_ = false;
  Flush();
}

WatchStatus ProblemWatch::Status() const {
  if (unseen_problem_) return WatchStatus::kProblem;
  return waiting_ ? WatchStatus::kWaiting : WatchStatus::kWorking;
}

}  // namespace kelvo
