// The core libraries as the import cycle sees them: each adapter implements one of
// the cycle's ports with the library that does the work. The composition root binds
// them; the libraries themselves know nothing of each other's interfaces.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "base/clocks.h"
#include "boxoffice/database.h"
#include "boxoffice/transfer.h"
#include "cycle/cycle_ports.h"
#include "cycle/logs.h"
#include "extraction/reservation_parser.h"
#include "extraction/reservation_store.h"
#include "extraction/reservation_tree.h"
#include "settings/settings.h"

namespace kelvo {

// The extraction: the reservation tree, the store and the page parser.
class ExtractionSink final : public ReservationSink {
 public:
  ExtractionSink(ReservationStore& store, ReservationTree& tree) : store_(store), tree_(tree) {}
  void ClearReservationTree() override { tree_.ClearReservationTree(); }
  void ClearReservations() override { store_.ClearReservations(); }
  std::vector<std::string> ExtractReservations(std::string_view text) override {
    std::vector<std::string> numbers;
    kelvo::ExtractReservations(text, store_, tree_, &numbers);
    return numbers;
  }

 private:
  ReservationStore& store_;
  ReservationTree& tree_;
};

// The box-office transfer with its collaborators bound. The cycle does not look at
// the result; it is kept, with the run's counts, as the last outcome.
class BoxOfficeTransfer final : public ReservationTransfer {
 public:
  BoxOfficeTransfer(LogTarget& log, const Settings& settings, const ReservationStore& store,
                    DatabaseOpener& opener, LocalClock clock = SystemLocalTime)
      : log_(log), settings_(settings), store_(store), opener_(opener), clock_(std::move(clock)) {}

  void StartTransfer() override {
    TransferCounts counts;
    const TransferResult result =
        kelvo::TransferReservations(log_, settings_, store_, opener_, clock_, &counts);
    outcome_ = {static_cast<int>(result), counts.reservations, counts.rows_written,
                counts.mismatches};
  }
  bool Ended() override { return true; }
  TransferOutcome LastOutcome() const override { return outcome_; }

 private:
  LogTarget& log_;
  const Settings& settings_;
  const ReservationStore& store_;
  DatabaseOpener& opener_;
  LocalClock clock_;
  TransferOutcome outcome_;
};

}  // namespace kelvo
