// The error pane grows for the life of the program: a line must cost the same
// whatever the pane already holds.
#include <benchmark/benchmark.h>

#include "cycle/logs.h"

namespace kelvo {
namespace {

void BM_LogAppend(benchmark::State& state) {
  const auto lines = static_cast<int>(state.range(0));
  std::tm fixed{};
  fixed.tm_year = 126;
  fixed.tm_mday = 15;
  fixed.tm_mon = 11;
  const std::string message =
      "le spectacle (Exemple de spectacle) n'existe pas le 20/03/2030 \xE0 20:30 dans le "
      "logiciel de billeterie";
  for (auto _ : state) {
    Logs logs([fixed] { return std::optional<std::tm>(fixed); });
    for (int i = 0; i < lines; ++i) logs.LogError(message);
    benchmark::DoNotOptimize(logs.Text(LogPane::kError).size());
  }
  state.SetItemsProcessed(state.iterations() * lines);
  state.SetComplexityN(lines);
}
BENCHMARK(BM_LogAppend)->Arg(1000)->Arg(10000)->Arg(100000)->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvo
