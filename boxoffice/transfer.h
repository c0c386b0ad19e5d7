// The reservation transfer: writes each stored reservation of the configured venue
// whose performance is not past, that matches a performance and its prices in the
// box-office database and is not there yet, as a new `reserve` row, and increments
// that performance's `dirty` counter so that the box-office program sees the change.
#pragma once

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

// One run. Reads `bdd`, `salle` and `bddmdp` afresh, opens the database through
// `opener`, closes it on every way out and reports through `log` only. `clock`
// gives the local time that decides which performances are past.
TransferResult TransferReservations(LogTarget& log, const Settings& settings,
                                    const ReservationStore& store, DatabaseOpener& opener,
                                    const LocalClock& clock = SystemLocalTime);

}  // namespace kelvo
