// The extraction subsystem's speed: the parser against the cost of merely finding
// every line end, the store's duplicate test and append, and the tree on a widget.
#include <benchmark/benchmark.h>

#include <QTreeWidget>
#include <cstring>
#include <map>

#include "extraction/reservation_parser.h"
#include "extraction/reservation_store.h"
#include "extraction/reservation_tree.h"
#include "platform/qt_tree_control.h"
#include "tests/extraction/generated_page.h"

namespace kelvo {
namespace {

const GeneratedPage& Page(benchmark::State& state) {
  static std::map<int, GeneratedPage> pages;
  const int count = static_cast<int>(state.range(0));
  auto found = pages.find(count);
  if (found == pages.end()) found = pages.emplace(count, GeneratePage(count)).first;
  return found->second;
}

// The parser and the store on their own: the tree has benchmarks of its own below.
class CountingDisplay : public ReservationDisplay {
 public:
  void AddReservationToTree(const ReservationRecord&) override { ++shown; }
  std::size_t shown = 0;
};

void BM_Extract(benchmark::State& state) {
  const GeneratedPage& page = Page(state);
  ReservationStore store;
  CountingDisplay display;
  for (auto _ : state) {
    ExtractReservations(page.text, store, display);
    state.PauseTiming();
    if (store.ReservationCount() != page.records.size()) state.SkipWithError("records lost");
    store.ClearReservations();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.text.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * page.records.size()));
}
BENCHMARK(BM_Extract)->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The floor: one memchr for every CR of the same texts.
void BM_ScanBaseline(benchmark::State& state) {
  const std::string& text = Page(state).text;
  for (auto _ : state) {
    std::size_t lines = 0;
    const char* p = text.data();
    const char* const end = p + text.size();
    while ((p = static_cast<const char*>(
                std::memchr(p, '\r', static_cast<std::size_t>(end - p)))) != nullptr) {
      ++lines;
      ++p;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ScanBaseline)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);

// What the parser asks of the store for each record: the duplicate test, then the append.
void BM_StoreAppend(benchmark::State& state) {
  const std::vector<ReservationRecord>& records = Page(state).records;
  ReservationStore store;
  for (auto _ : state) {
    for (const ReservationRecord& record : records) {
      if (!store.ContainsReservationNumber(record.reservationNumber))
        store.AppendReservation(record);
    }
    state.PauseTiming();
    store.ClearReservations();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * records.size()));
}
BENCHMARK(BM_StoreAppend)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

// Reservations into the pane's widget, shown offscreen so that every leaf paints.
void BM_TreeAdd(benchmark::State& state) {
  const std::vector<ReservationRecord>& records = Page(state).records;
  QTreeWidget widget;
  ConfigureReservationTreeWidget(&widget);
  widget.resize(320, 400);
  widget.show();
  QtTreeControl control(&widget);
  ReservationTree tree(control);
  for (auto _ : state) {
    for (const ReservationRecord& record : records) tree.AddReservationToTree(record);
    state.PauseTiming();
    tree.ClearReservationTree();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * records.size()));
}
BENCHMARK(BM_TreeAdd)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvo
