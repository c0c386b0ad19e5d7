// The core libraries as the import cycle sees them: each adapter implements one of
// the cycle's ports with the library that does the work. The composition root binds
// them; the libraries themselves know nothing of each other's interfaces.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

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

}  // namespace kelvo
