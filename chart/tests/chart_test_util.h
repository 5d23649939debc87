// Test support for chart tests: a laid-out chart, pixel probes and a recording progress sink.
#pragma once
#include <QColor>
#include <QImage>
#include <functional>
#include <memory>
#include <vector>

#include "chart/chartaxis.h"
#include "chart/chartctrl.h"
#include "chart/chartlineserie.h"
#include "chart/chartprogress.h"
#include "chart_test_app.h"

// A chart of the given size with a linear bottom axis 0..100 and left axis 0..10, drawn once.
inline std::unique_ptr<CChartCtrl> MakeChart(int width = 400, int height = 300) {
  ChartTestApp();
  auto chart = std::make_unique<CChartCtrl>();
  chart->SetRefreshEnabled(false, false);
  chart->resize(width, height);
  chart->GetHorzAxis()->SetMinMax(0, 100);
  chart->GetVertAxis()->SetMinMax(0, 10);
  chart->SetRefreshEnabled(true, true);
  return chart;
}

inline CChartLineSerie* AddLine(CChartCtrl& chart, const std::vector<double>& x, const std::vector<double>& y) {
  auto* serie = static_cast<CChartLineSerie*>(chart.AddSerie(SERIE_LINE));
  serie->SetPoints(x.data(), y.data(), static_cast<int>(x.size()));
  return serie;
}

inline QColor PixelAt(const QImage& image, int x, int y) { return QColor(image.pixel(x, y)); }

// Records what a draw reports and runs a callback in place of the application's message pump.
class RecordingProgress : public CChartProgress {
 public:
  void SetProgressRange(int range) override { ranges.push_back(range); }
  void StepProgress() override { ++steps; }
  void PumpOneMessage() override {
    ++pumps;
    if (onPump) onPump(pumps);
  }
  bool IsAbortRequested() override { return abort; }

  std::vector<int> ranges;
  int steps = 0;
  int pumps = 0;
  bool abort = false;
  std::function<void(int)> onPump;
};
