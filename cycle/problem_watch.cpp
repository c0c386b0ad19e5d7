#include "problem_watch.h"

namespace kelvo {
namespace {

constexpr std::size_t kMessagesInBody = 3;
constexpr std::string_view kNextAttempt = ", nouvel essai dans ";

}  // namespace

std::string_view MessageOfLine(std::string_view line) {
  const std::size_t separator = line.find(" : ");
  if (separator == std::string_view::npos) return line;
  return line.substr(separator + 3);
}

std::string_view ProblemOf(std::string_view message) {
  const std::size_t next_attempt = message.rfind(kNextAttempt);
  return next_attempt == std::string_view::npos ? message : message.substr(0, next_attempt);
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
  if (messages.size() > kMessagesInBody) {
    const std::size_t more = messages.size() - kMessagesInBody;
    notice.body += "\n\x85 et " + std::to_string(more) + (more == 1 ? " autre" : " autres");
  }
  return notice;
}

void ProblemWatch::LineAppended(LogPane pane, std::string_view line, const std::string&) {
  if (pane != LogPane::kError) return;
  const std::string_view message = MessageOfLine(line);
  std::string problem(ProblemOf(message));
  if (seen_.count(problem) != 0) return;
  if (seen_.size() >= kRemembered) seen_.clear();
  seen_.insert(std::move(problem));
  pending_.emplace_back(message);
  unseen_problem_ = true;
}

void ProblemWatch::Flush() {
  if (!pending_.empty()) {
    std::vector<std::string> announced;
    announced.swap(pending_);
    alerts_.AnnounceProblems(announced);
  }
  const WatchStatus status = Status();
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
