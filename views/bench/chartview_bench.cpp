// Benchmark: from opening the log-set benchmark's generated device to a drawn voltage chart of all modules,
// split into loading, series building and drawing.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "logdata/dolvDeviceLoader.h"
#include "logdata/tests/devgen.h"
#include "views/chartview.h"

namespace {

namespace fs = std::filesystem;

// The same device as the log-set benchmark: 16 strings x 32 modules, a year of daily files at 20 minutes.
// DOLV_BENCH_DIR keeps it between runs.
struct BenchDevice {
  std::string folder;
  bool temporary = false;
  BenchDevice() {
    const char* env = std::getenv("DOLV_BENCH_DIR");
    folder = env ? env : (fs::temp_directory_path() / ("views-bench-" + std::to_string(::getpid()))).string();
    temporary = !env;
    if (!fs::exists(fs::path(folder) / "dolvlog.ini")) devgen::WriteDevice(folder, devgen::BenchmarkDeviceSpec());
  }
  ~BenchDevice() {
    std::error_code ec;
    if (temporary) fs::remove_all(folder, ec);
  }
};

BenchDevice& Device() {
  static BenchDevice d;
  return d;
}

std::vector<std::unique_ptr<CDolvData>> Load() {
  std::vector<std::unique_ptr<CDolvData>> sets;
  CDolvDeviceLoader loader;
  loader.LoadFiles(Device().folder, "*.*", 0, sets);
  return sets;
}

CDolvSelection VoltageOfAll(CDolvData& set) {
  CDolvSelection sel;
  sel.curSet = &set;
  sel.SetRange(set.GetFirstTime(0), set.GetLastTime(0));
  sel.valueType = 1;
  sel.mode = 0;
  for (int m = 0; m < set.Header().modules; ++m) sel.SelectModule(m);
  sel.SetSeriesFlag(dolv::kChartVoltage, 1);
  return sel;
}

void BM_Load(benchmark::State& state) {
  Device();
  for (auto _ : state) {
    auto sets = Load();
    benchmark::DoNotOptimize(sets.data());
  }
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->Iterations(3);

// Series building with drawing held off; arg: fast drawing on (1) or off (0).
void BM_BuildSeries(benchmark::State& state) {
  auto sets = Load();
  CDolvSelection sel = VoltageOfAll(*sets.front());
  dolv::ChartViewSettings s;
  s.fastDraw = state.range(0) != 0;
  for (auto _ : state) {
    dolv::CDOLVChartView view;
    view.SetSettings(s);
    view.SetDeviceConfig({});
    view.resize(1600, 900);
    view.SetDrawEnabled(false);
    view.SetDolvData(nullptr, nullptr, &sel);
    benchmark::DoNotOptimize(view.Chart(0).GetSerieCount());
    state.PauseTiming();
    view.Chart(0).RemoveAllSeries();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BuildSeries)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);

// Drawing the built voltage chart into its back buffer (1600 x 900) after a new layout; arg as above.
void BM_Draw(benchmark::State& state) {
  auto sets = Load();
  CDolvSelection sel = VoltageOfAll(*sets.front());
  dolv::ChartViewSettings s;
  s.fastDraw = state.range(0) != 0;
  dolv::CDOLVChartView view;
  view.SetSettings(s);
  view.SetDeviceConfig({});
  view.resize(1600, 900);
  view.SetDrawEnabled(false);
  view.SetDolvData(nullptr, nullptr, &sel);
  view.SetDrawEnabled(true);
  int flip = 0;
  for (auto _ : state) {
    // A one-pixel change of width makes every line be mapped again, as after a new layout or zoom.
    state.PauseTiming();
    view.Chart(0).SetRefreshEnabled(false, false);
    view.Chart(0).MoveToRect(QRect(0, 0, 1600 + (flip ^= 1), 900));
    view.Chart(0).SetRefreshEnabled(true, false);
    state.ResumeTiming();
    view.Chart(0).RefreshCtrl();
    benchmark::DoNotOptimize(view.Chart(0).GetMemoryDC().bits());
  }
}
BENCHMARK(BM_Draw)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5);

class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  benchmark::Initialize(&argc, argv);
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Building the voltage series of every module against loading the device they come from, with fast
  // drawing off (the setting's default) and on; the goal for the default is 1 or less.
  const double load = reporter.times["BM_Load/iterations:3"];
  const double plain = reporter.times["BM_BuildSeries/0/iterations:3"];
  const double fast = reporter.times["BM_BuildSeries/1/iterations:3"];
  if (load > 0 && plain > 0) std::printf("series / load: %.2f\n", plain / load);
  if (load > 0 && fast > 0) std::printf("series with fast drawing / load: %.2f\n", fast / load);
  benchmark::Shutdown();
  return 0;
}
