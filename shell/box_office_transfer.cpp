#include "shell/box_office_transfer.h"

#include <optional>

#include "settings/secret_text.h"

namespace kelvo {
namespace {

constexpr std::size_t kLinesPerTick = 200;

TransferOutcome OutcomeOf(int result, const TransferCounts& counts) {
  return {result, counts.reservations, counts.rows_written, counts.mismatches};
}

}  // namespace

BoxOfficeTransfer::BoxOfficeTransfer(LogTarget& log, const Settings& settings,
                                     const ReservationStore& store, DatabaseOpener& opener,
                                     LocalClock clock)
    : log_(log), settings_(settings), store_(store), opener_(opener), clock_(std::move(clock)) {}

// A std::thread destroyed while joinable terminates the program, and the worker uses this object's
// members until it is joined.
BoxOfficeTransfer::~BoxOfficeTransfer() { Stop(); }

void BoxOfficeTransfer::LineQueue::AppendLine(LogPane pane, std::string_view message) {
  const std::lock_guard lock(owner_.mutex_);
  owner_.lines_.emplace_back(pane, std::string(message));
}

void BoxOfficeTransfer::StartTransfer() {
  if (worker_.joinable()) Stop();  // never two at once
  // Read here, on the cycle's thread, as every setting is read afresh at its use.
  TransferSettings settings = ReadTransferSettings(settings_);
  // The password crosses to the transfer's thread in a holder, which the thread's state
  // wipes whatever becomes of it; the run gets it back as the text it takes.
  std::optional<SecretText> password;
  if (settings.password) password.emplace(*settings.password);
  WipeSecret(settings.password);
  interruption_ = std::make_unique<Interruption>();
  {
    const std::lock_guard lock(mutex_);
    running_ = true;
    finished_ = false;
    outcome_ = OutcomeOf(0, {store_.ReservationCount(), 0, 0});
  }
  worker_ =
      std::thread([this, settings = std::move(settings), password = std::move(password)]() mutable {
        if (password) settings.password = std::move(*password).Release();
        Run(std::move(settings));
      });
}

void BoxOfficeTransfer::Run(TransferSettings settings) {
  TransferCounts counts;
  TransferControl control;
  control.counts = &counts;
  control.interruption = interruption_.get();
  control.on_row_written = [this](const TransferCounts& so_far) {
    const std::lock_guard lock(mutex_);
    outcome_ = OutcomeOf(0, so_far);
  };
  TransferResult result = TransferResult::kReadFailed;
  // An exception leaving a thread's function would end the program; when one is caught, the result
  // stays kReadFailed.
  try {
    result = TransferReservations(queue_, std::move(settings), store_, opener_, clock_, control);
  } catch (const std::exception& error) {
    // The run catches what the database throws; this is what is left (no memory).
    queue_.LogError(std::string("erreur : transfert arr\xEAt\xE9 : ") + error.what());
  }
  const std::lock_guard lock(mutex_);
  outcome_ = OutcomeOf(static_cast<int>(result), counts);
  finished_ = true;
}

bool BoxOfficeTransfer::PassLinesOn(std::size_t at_most) {
  for (std::size_t passed = 0; passed < at_most; ++passed) {
    std::pair<LogPane, std::string> line;
    {
      // Held only while a line is taken out, so the worker can go on queueing while the logs are
      // written.
      const std::lock_guard lock(mutex_);
      if (lines_.empty()) return true;
      line = std::move(lines_.front());
      lines_.pop_front();
    }
    if (line.first == LogPane::kActivity) {
      log_.LogActivity(line.second);
    } else {
      log_.LogError(line.second);
    }
  }
  const std::lock_guard lock(mutex_);
  return lines_.empty();
}

bool BoxOfficeTransfer::Ended() {
  {
    const std::lock_guard lock(mutex_);
    if (!running_) return true;
  }
  // With 450 lines waiting and none added, two calls pass on 200 each and return false; the third
  // passes the last 50.
  if (!PassLinesOn(kLinesPerTick)) return false;
  {
    const std::lock_guard lock(mutex_);
    // The last line is queued before the thread says it is done.
    if (!finished_ || !lines_.empty()) return false;
    running_ = false;
  }
  worker_.join();
  return true;
}

TransferOutcome BoxOfficeTransfer::LastOutcome() const {
  const std::lock_guard lock(mutex_);
  return outcome_;
}

void BoxOfficeTransfer::Stop() {
  if (!worker_.joinable()) return;
  interruption_->Request();
  // Joined before the final drain, so that no line can arrive after it; the mutex is not held, as
  // the worker needs it to finish.
  worker_.join();
  PassLinesOn(static_cast<std::size_t>(-1));
  const std::lock_guard lock(mutex_);
  running_ = false;
}

}  // namespace kelvo
