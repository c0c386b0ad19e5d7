// The reservation transfer: writes each stored reservation of the configured venue
// whose performance is not past, that matches a performance and its prices in the
// box-office database and is not there yet, as a new `reserve` row, and increments
// that performance's `dirty` counter so that the box-office program sees the change.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "base/clocks.h"
#include "base/interruption.h"
#include "boxoffice/database.h"
#include "cycle/logs.h"
#include "extraction/reservation_store.h"
#include "settings/settings.h"

namespace kelvo {

// How a transfer ended. The values are the run's result codes.
enum class TransferResult {
  kDone = 0,
  kNoSetting = -1,    // `bdd` or `salle` empty; nothing opened
  kOpenFailed = -2,   // the database did not open; nothing written
  kCloseFailed = -3,  // closing the database failed; what was stored stays
  kReadFailed = -4,   // a failure on the record sets; what was stored before stays
  // Not failures: nothing more was written this time, the next transfer goes on.
  kOtherCopyImporting = 1,  // another copy held the venue's writers' lock past the time-out
  kInterrupted = 2,         // stopped by the program's end, after whole reservations only
};

// What a run counted, whatever its result.
struct TransferCounts {
  std::size_t reservations = 0;  // in the store when the run started
  std::size_t rows_written = 0;  // `reserve` rows committed
  std::size_t mismatches = 0;    // mismatch lines (no show, performance, price or seats)
};

// The settings a run reads: `bdd`, `salle` and `bddmdp`.
struct TransferSettings {
  std::string path;
  std::string venue;
  std::optional<std::string> password;  // wiped by the run once the database is open
};
TransferSettings ReadTransferSettings(const Settings& settings);

// What else a run may be given.
struct TransferControl {
  // Receives what the run counted, as it goes and at its end.
  TransferCounts* counts = nullptr;
  // Called after each reservation committed, with the counts so far.
  std::function<void(const TransferCounts&)> on_row_written = {};
  // Its request stops the run after the reservation being written, and breaks any
  // wait of the database at once (that reservation is then undone).
  Interruption* interruption = nullptr;
};

// One run with `settings` read beforehand. Opens the database through `opener`, holds
// the venue's writers' lock for the whole run (see Database::LockWriters), closes the
// database on every way out and reports through `log` only. `clock` gives the local
// time that decides which performances are past.
TransferResult TransferReservations(LogTarget& log, TransferSettings settings,
                                    const ReservationStore& store, DatabaseOpener& opener,
                                    const LocalClock& clock, const TransferControl& control = {});

// One run that reads its settings afresh.
TransferResult TransferReservations(LogTarget& log, const Settings& settings,
                                    const ReservationStore& store, DatabaseOpener& opener,
                                    const LocalClock& clock = SystemLocalTime,
                                    TransferCounts* counts = nullptr);

}  // namespace kelvo
