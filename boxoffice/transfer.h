// The reservation transfer: writes each stored reservation of the configured venue
// whose performance is not past, that matches a performance and its prices in the
// box-office database and is not there yet, as a new `reserve` row, and increments
// that performance's `dirty` counter so that the box-office program sees the change.
#pragma once

#include <cstddef>

#include "base/clocks.h"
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
};

// What a run counted, whatever its result.
struct TransferCounts {
  std::size_t reservations = 0;  // in the store when the run started
  std::size_t rows_written = 0;  // `reserve` rows committed
  std::size_t mismatches = 0;    // mismatch lines (no show, performance, price or seats)
};

// One run. Reads `bdd`, `salle` and `bddmdp` afresh, opens the database through
// `opener`, closes it on every way out and reports through `log` only. `clock`
// gives the local time that decides which performances are past. `counts`, when
// given, receives what the run counted.
TransferResult TransferReservations(LogTarget& log, const Settings& settings,
                                    const ReservationStore& store, DatabaseOpener& opener,
                                    const LocalClock& clock = SystemLocalTime,
                                    TransferCounts* counts = nullptr);

}  // namespace kelvo
