// Benchmark: a full-year chart of a 16 x 32 installation redrawn from its pixel columns and point by point.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "chart/chartaxis.h"
#include "chart/chartlineserie.h"
#include "chart/dolvchartctrl.h"
#include "chart/oledate.h"
#include "support/xdbg.h"

namespace {

constexpr int kSeries = 16 * 32;
constexpr int kPoints = 365 * 72;  // one row every 20 minutes for a year
constexpr double kStart = 45658.0;  // 1 January 2025
// Days 100 to 130 hold exactly the float voltage: the stretch whose picture both modes must draw alike.
constexpr double kFlatFrom = kStart + 100, kFlatTo = kStart + 130;

std::unique_ptr<CDOLVChartCtrl> g_chart;

void BuildChart() {
  g_chart = std::make_unique<CDOLVChartCtrl>();
  CDOLVChartCtrl& chart = *g_chart;
  chart.SuspendRefresh();
  chart.resize(1200, 800);
  chart.InitTimeAxis();
  chart.SetTimeRange(kStart, kStart + 365);
  chart.SetValueRange(11.0, 14.5);
  chart.AddTitleLine("Voltage");
  std::vector<double> x(kPoints), y(kPoints);
  for (int s = 0; s < kSeries; ++s) {
    CChartSerie* serie = chart.AddSerie(SERIE_LINE);
    serie->SetColor(SerieColorFromIndex(s, 0));
    const double base = 13.5 + (s % 32) * 0.004;
    for (int i = 0; i < kPoints; ++i) {
      const double t = kStart + i / 72.0;
      double v = base;
      if (t < kFlatFrom || t >= kFlatTo) {
        // float charge: a slow drift of a few millivolts with the weather, logged in millivolts
        v += 0.006 * std::sin(2 * M_PI * (t - kStart) / 9.0 + s);
        // a six-hour discharge every quarter
        const double q = std::fmod(t - kStart, 91.0);
        if (q >= 45.0 && q < 45.25) v = base - 2.0 * (q - 45.0) / 0.25;
        if (s % 64 == 7 && i % 5000 == 42) v = -9999;  // a few rows without a value
      }
      x[i] = t;
      y[i] = std::round(v * 1000) / 1000;
    }
    serie->SetPoints(x.data(), y.data(), kPoints);
  }
  chart.SaveZoomLimits();
  chart.ResumeRefresh(true);
}

// pan: shift the time range by a minute on every refresh, as panning does, so no cached line survives.
void Refresh(benchmark::State& state, bool everyPoint, bool pan) {
  CChartLineSerie::SetDrawEveryPoint(everyPoint);
  g_chart->RefreshCtrl();  // warm-up: the back buffer exists
  int n = 0;
  for (auto _ : state) {
    if (pan) {
      const double shift = (++n % 2) / 1440.0;
      g_chart->SetRefreshEnabled(false, false);
      g_chart->SetTimeRange(kStart + shift, kStart + 365 + shift);
      g_chart->SetRefreshEnabled(true, true);  // the one pending refresh
    } else {
      g_chart->RefreshCtrl();
    }
    benchmark::DoNotOptimize(g_chart->GetMemoryDC().constBits());
  }
  CChartLineSerie::SetDrawEveryPoint(false);
  g_chart->SetTimeRange(kStart, kStart + 365);
  state.counters["points"] = static_cast<double>(kSeries) * kPoints;
}

void BM_RefreshSkipEqualPixels(benchmark::State& state) { Refresh(state, false, false); }
void BM_RefreshSkipEqualPixelsPanning(benchmark::State& state) { Refresh(state, false, true); }
void BM_RefreshEveryPointPolyline(benchmark::State& state) { Refresh(state, true, true); }

// What lining stacked charts up costs a redraw: one small chart (a day at 20 minutes) drawn alone, and drawn as
// one of seven charts whose axes it measures to take the widest. Arg: 1 in the group, 0 alone.
void BM_RefreshSmallChartInGroup(benchmark::State& state) {
  std::vector<std::unique_ptr<CDOLVChartCtrl>> charts;
  auto group = std::make_shared<CChartCtrl::AlignGroup>();
  std::vector<double> x(72), y(72);
  for (int i = 0; i < 7; ++i) {
    auto c = std::make_unique<CDOLVChartCtrl>();
    c->SuspendRefresh();
    c->resize(1200, 200);
    c->InitTimeAxis();
    c->SetTimeRange(kStart, kStart + 1);
    c->SetValueRange(-0.5 - i, 50.5 + 100 * i);
    c->AddTitleLine("Chart");
    for (int k = 0; k < 72; ++k) {
      x[size_t(k)] = kStart + k / 72.0;
      y[size_t(k)] = 13.5 + 0.01 * k;
    }
    c->AddSerie(SERIE_LINE)->SetPoints(x.data(), y.data(), 72);
    if (state.range(0)) c->SetAlignGroup(group);
    c->show();  // only shown members count
    c->ResumeRefresh(true);
    charts.push_back(std::move(c));
  }
  for (auto _ : state) {
    charts[0]->RefreshCtrl();
    benchmark::DoNotOptimize(charts[0]->GetMemoryDC().constBits());
  }
}
BENCHMARK(BM_RefreshSmallChartInGroup)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Iterations(200);

BENCHMARK(BM_RefreshSkipEqualPixels)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_RefreshSkipEqualPixelsPanning)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_RefreshEveryPointPolyline)->Unit(benchmark::kMillisecond)->Iterations(4);

class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

// Pixels that differ between the two modes inside the columns of the flat stretch (and in the whole picture).
void ComparePictures() {
  CChartLineSerie::SetDrawEveryPoint(false);
  g_chart->RefreshCtrl();
  const QImage skip = g_chart->GetMemoryDC().copy();
  CChartLineSerie::SetDrawEveryPoint(true);
  g_chart->RefreshCtrl();
  const QImage every = g_chart->GetMemoryDC().copy();
  CChartLineSerie::SetDrawEveryPoint(false);
  const CChartAxis* axis = g_chart->GetHorzAxis();
  const int x0 = axis->ValueToScreen(kFlatFrom) + 2, x1 = axis->ValueToScreen(kFlatTo) - 2;
  long flatDiff = 0, allDiff = 0;
  for (int y = 0; y < skip.height(); ++y)
    for (int x = 0; x < skip.width(); ++x)
      if (skip.pixel(x, y) != every.pixel(x, y)) {
        ++allDiff;
        if (x >= x0 && x <= x1) ++flatDiff;
      }
  std::printf("flat stretch columns %d..%d: %ld differing pixels (%s); whole picture: %ld differing pixels\n", x0, x1,
              flatDiff, flatDiff == 0 ? "identical" : "NOT identical", allDiff);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  XDbgSetFlags(XDBG_INFO, 0);  // the per-draw traces would dominate the output
  benchmark::Initialize(&argc, argv);
  BuildChart();
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double skip = reporter.times["BM_RefreshSkipEqualPixels/iterations:10"];
  const double cold = reporter.times["BM_RefreshSkipEqualPixelsPanning/iterations:6"];
  const double every = reporter.times["BM_RefreshEveryPointPolyline/iterations:4"];
  std::printf("1200x800, %d line series x %d points\n", kSeries, kPoints);
  {
    g_chart->RefreshCtrl();
    long lines = 0, equal = 0;
    for (int i = 0; i < g_chart->GetSerieCount(); ++i) {
      auto* serie = static_cast<CChartLineSerie*>(g_chart->GetSerie(i));
      lines += serie->GetLastLineCount();
      equal += serie->GetLastEqualPoints();
    }
    std::printf("lines drawn per refresh: %ld (%.0f per serie); point pairs on one pixel skipped: %ld\n", lines,
                static_cast<double>(lines) / kSeries, equal);
  }
  std::printf("refresh, equal-pixel skipping, same ranges (lines kept): %8.1f ms\n", skip);
  std::printf("refresh, equal-pixel skipping, range moved each time:    %8.1f ms\n", cold);
  std::printf("refresh, every point as a polyline, range moved:        %8.1f ms\n", every);
  // How many times faster than a polyline through every point a redraw is: with the ranges as they were (the
  // lines kept), and after the ranges moved (the lines made again). The goal for the moved one is 20 or more.
  if (skip > 0 && cold > 0) {
    std::printf("redraw same ranges / all points: %.1f\n", every / skip);
    std::printf("redraw moved / all points: %.1f\n", every / cold);
  }
  ComparePictures();
  g_chart.reset();
  benchmark::Shutdown();
  return 0;
}
