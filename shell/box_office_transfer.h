// The box-office transfer as the cycle runs it: on a thread of its own, so that the
// window repaints and answers (the close box, the configuration dialog, a second
// copy's hand-over) however long a first import takes. The settings are read on the
// cycle's thread when it starts and handed over; the database connection is made,
// used and closed on the transfer's thread; the store is only read there, and the
// cycle leaves it alone until Ended() says so. The log lines come back to the cycle's
// thread and reach the logs there, in order, at each Ended().
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "base/clocks.h"
#include "base/interruption.h"
#include "boxoffice/database.h"
#include "boxoffice/transfer.h"
#include "cycle/cycle_ports.h"
#include "cycle/logs.h"
#include "extraction/reservation_store.h"
#include "settings/settings.h"

namespace kelvo {

class BoxOfficeTransfer final : public ReservationTransfer {
 public:
  // Every collaborator must outlive this object. `log` is written on the thread that
  // calls StartTransfer, Ended and Stop.
  BoxOfficeTransfer(LogTarget& log, const Settings& settings, const ReservationStore& store,
                    DatabaseOpener& opener, LocalClock clock = SystemLocalTime);
  // Stop().
  ~BoxOfficeTransfer() override;
  BoxOfficeTransfer(const BoxOfficeTransfer&) = delete;
  BoxOfficeTransfer& operator=(const BoxOfficeTransfer&) = delete;

  void StartTransfer() override;
  // Passes the lines written since on to the logs (a few hundred at most, so that a
  // burst of mismatch lines does not hold the window either); true once the transfer
  // has ended and every line of it is in the logs.
  bool Ended() override;
  // While a transfer runs: its counts so far, result 0.
  TransferOutcome LastOutcome() const override;

  // For the program's end: interrupts a running transfer (it stops after the
  // reservation being written; a wait for a lock or for the server ends at once and
  // undoes its reservation), waits for it and passes its last lines on.
  void Stop();

 private:
  // The log of the transfer's thread: lines wait here for the cycle's thread.
  class LineQueue final : public LogTarget {
   public:
    explicit LineQueue(BoxOfficeTransfer& owner) : owner_(owner) {}

   protected:
    void AppendLine(LogPane pane, std::string_view message) override;
    void ClearPane(LogPane) override {}  // the transfer never clears a pane

   private:
    BoxOfficeTransfer& owner_;
  };

  void Run(TransferSettings settings);
  // Passes at most `at_most` waiting lines on to the logs; true when none is left.
  bool PassLinesOn(std::size_t at_most);

  LogTarget& log_;
  const Settings& settings_;
  const ReservationStore& store_;
  DatabaseOpener& opener_;
  LocalClock clock_;

  std::thread worker_;
  std::unique_ptr<Interruption> interruption_;  // a new one for each transfer
  LineQueue queue_{*this};

  mutable std::mutex mutex_;  // guards what follows
  std::deque<std::pair<LogPane, std::string>> lines_;
  TransferOutcome outcome_;
  bool running_ = false;   // from StartTransfer until its end has been passed on
  bool finished_ = false;  // the transfer's thread is done
};

}  // namespace kelvo
