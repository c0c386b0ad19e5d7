// kelvo2-bench: the program's speed goals, measured with Google Benchmark.
// The tree benchmarks paint real widgets, so a QApplication runs first.
#include <benchmark/benchmark.h>

#include <QApplication>

int main(int argc, char** argv) {
  // Offscreen unless told otherwise: benchmarks run on machines without a display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
