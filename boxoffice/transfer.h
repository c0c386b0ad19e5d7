// The reservation transfer: writes each stored reservation of the configured venue
// whose performance is not past, that matches a performance and its prices in the
// box-office database and is not there yet, as a new `reserve` row, and increments
// that performance's `dirty` counter so that the box-office program sees the change.
#pragma once

#include "boxoffice/database.h"
#include "cycle/cycle_ports.h"
#include "cycle/logs.h"
#include "extraction/reservation_store.h"
#include "settings/settings.h"

namespace kelvo {

// Results of a transfer.
inline constexpr int kTransferDone = 0;
inline constexpr int kTransferNoSetting = -1;
inline constexpr int kTransferOpenFailed = -2;
inline constexpr int kTransferCloseFailed = -3;
inline constexpr int kTransferReadFailed = -4;

// One run. Reads `bdd`, `salle` and `bddmdp` afresh, opens the database through
// `opener`, closes it on every way out and reports through `log` only. `clock`
// gives the local time that decides which performances are past.
int TransferReservations(LogTarget& log, const Settings& settings, const ReservationStore& store,
                         DatabaseOpener& opener, const LocalClock& clock = SystemLocalTime);

// The transfer as the import cycle calls it, with its collaborators bound.
class BoxOfficeTransfer final : public ReservationTransfer {
 public:
  BoxOfficeTransfer(LogTarget& log, const Settings& settings, const ReservationStore& store,
                    DatabaseOpener& opener, LocalClock clock = SystemLocalTime)
      : log_(log), settings_(settings), store_(store), opener_(opener), clock_(std::move(clock)) {}

  int TransferReservations() override {
    return kelvo::TransferReservations(log_, settings_, store_, opener_, clock_);
  }

 private:
  LogTarget& log_;
  const Settings& settings_;
  const ReservationStore& store_;
  DatabaseOpener& opener_;
  LocalClock clock_;
};

}  // namespace kelvo
