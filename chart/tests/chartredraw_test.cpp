// Redraws after zooms and pans: a chart whose ranges moved shows what a chart drawn afresh at those ranges shows.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "chart_test_util.h"

namespace {

struct SerieData {
  std::vector<double> x, y;
  bool gap = false;
  bool highlighted = false;
};

// Long random walks over 0..100: rows missing (gaps for the series that detect them), values missing, flat
// stretches on one pixel row, steep drops, and a few hundred points to a pixel column at full view.
std::vector<SerieData> MakeSeries(int count, int points, uint32_t seed) {
  auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  std::vector<SerieData> out(static_cast<size_t>(count));
  for (int k = 0; k < count; ++k) {
    SerieData& d = out[size_t(k)];
    double v = 2 + k * 0.8;
    for (int i = 0; i < points; ++i) {
      if (next() % 400 == 0) continue;
      d.x.push_back(100.0 * i / points);
      const uint32_t r = next() % 1000;
      if (r < 3) {
        v = std::clamp(v - 3.0, 0.3, 9.7);  // a drop
      } else if ((i / 3000) % 3 != 1) {
        v = std::clamp(v + (int(next() % 201) - 100) / 2000.0, 0.3, 9.7);
      }  // else: a flat stretch
      d.y.push_back(next() % 900 == 0 ? kChartNoValue : v);
    }
    d.gap = k % 3 == 0;
    d.highlighted = k == 4;
  }
  return out;
}

std::unique_ptr<CChartCtrl> ChartOf(const std::vector<SerieData>& data, double h0, double h1, double v0, double v1) {
  auto chart = MakeChart(640, 400);
  chart->SetRefreshEnabled(false, false);
  chart->GetHorzAxis()->SetMinMax(h0, h1);
  chart->GetVertAxis()->SetMinMax(v0, v1);
  int k = 0;
  for (const SerieData& d : data) {
    CChartLineSerie* s = AddLine(*chart, d.x, d.y);
    s->SetColor(QColor::fromHsv((k++ * 37) % 360, 255, 200));
    // a row is 0.01 of the axis apart, 14.4 minutes in days; a missing one makes 28.8
    if (d.gap) s->SetGapDetection(true, 20);
    if (d.highlighted) s->SetHighlighted(true);
  }
  chart->SetRefreshEnabled(true, true);
  return chart;
}

struct View {
  double h0, h1, v0, v1;
};

// Zooms in and out, pans by fractions of a pixel and by many pixels, narrows the value axis.
const View kViews[] = {{0, 100, 0, 10},       {20, 30, 0, 10},      {20.013, 30.013, 0, 10}, {19.5, 29.5, 0, 10},
                       {0.004, 100.004, 0, 10}, {40, 40.3, 0, 10},   {40.1, 40.4, 2, 6},      {-5, 60, 3, 5},
                       {50, 150, 0, 10},      {0, 100, 0, 10}};

}  // namespace

TEST(ChartRedraw, MovedRangesDrawWhatAFreshChartDrawsThere) {
  const std::vector<SerieData> data = MakeSeries(8, 60000, 4711);
  auto chart = ChartOf(data, 0, 100, 0, 10);
  for (const View& v : kViews) {
    chart->SetRefreshEnabled(false, false);
    chart->GetHorzAxis()->SetMinMax(v.h0, v.h1);
    chart->GetVertAxis()->SetMinMax(v.v0, v.v1);
    chart->SetRefreshEnabled(true, true);
    auto fresh = ChartOf(data, v.h0, v.h1, v.v0, v.v1);
    EXPECT_TRUE(chart->GetMemoryDC() == fresh->GetMemoryDC()) << v.h0 << ".." << v.h1;
    for (int i = 0; i < chart->GetSerieCount(); ++i) {
      auto* moved = static_cast<CChartLineSerie*>(chart->GetSerie(i));
      auto* anew = static_cast<CChartLineSerie*>(fresh->GetSerie(i));
      EXPECT_EQ(moved->GetLastLineCount(), anew->GetLastLineCount()) << v.h0 << ".." << v.h1 << " serie " << i;
      EXPECT_EQ(moved->GetLastEqualPoints(), anew->GetLastEqualPoints()) << v.h0 << ".." << v.h1 << " serie " << i;
    }
  }
}

namespace {

// Draws with one of the reference ways switched on for the life of the object.
struct ReferenceDrawing {
  ReferenceDrawing(bool everyPointPixel, bool painterLines) {
    CChartLineSerie::SetReferenceDrawing(everyPointPixel, painterLines);
  }
  ~ReferenceDrawing() { CChartLineSerie::SetReferenceDrawing(false, false); }
};

}  // namespace

// The lines reduced to pixel columns found by halving, and set straight into the image, against the lines
// reduced from the pixel of every point and drawn one by one through the painter: the same lines and pixels,
// on both axis directions.
TEST(ChartRedraw, ColumnsFoundByHalvingAndDirectPixelsDrawWhatTheReferenceDraws) {
  std::vector<SerieData> data = MakeSeries(8, 60000, 99);
  data[1].x = data[0].x;  // the same times as serie 0 but other values: it takes serie 0's columns
  data[1].y.resize(data[1].x.size(), 5.0);
  data[2].x = data[0].x;  // the same count and first, middle and last time, one other time: its own columns
  data[2].y.resize(data[2].x.size());
  for (size_t i = 0; i < data[2].y.size(); ++i) data[2].y[i] = 4.0 + double(i % 2);
  for (size_t i = 10000; i < 20000; ++i) data[2].x[i] += 0.001;  // within the views of 20..30, still in order
  struct Mode {
    bool everyPointPixel, painterLines;
  } modes[] = {{true, false}, {false, true}};
  for (bool inverted : {false, true}) {
    for (const View& v : kViews) {
      auto chart = ChartOf(data, v.h0, v.h1, v.v0, v.v1);
      if (inverted) {
        chart->GetHorzAxis()->SetInverted(true);
        chart->GetVertAxis()->SetInverted(true);
      }
      const QImage drawn = chart->GetMemoryDC().copy();
      for (const Mode& m : modes) {
        ReferenceDrawing reference(m.everyPointPixel, m.painterLines);
        auto ref = ChartOf(data, v.h0, v.h1, v.v0, v.v1);
        if (inverted) {
          ref->GetHorzAxis()->SetInverted(true);
          ref->GetVertAxis()->SetInverted(true);
        }
        EXPECT_TRUE(drawn == ref->GetMemoryDC())
            << v.h0 << ".." << v.h1 << (inverted ? " inverted" : "") << (m.painterLines ? " painter" : " pixels");
        for (int i = 0; i < chart->GetSerieCount(); ++i) {
          auto* a = static_cast<CChartLineSerie*>(chart->GetSerie(i));
          auto* b = static_cast<CChartLineSerie*>(ref->GetSerie(i));
          EXPECT_EQ(a->GetLastLineCount(), b->GetLastLineCount()) << v.h0 << ".." << v.h1 << " serie " << i;
          EXPECT_EQ(a->GetLastEqualPoints(), b->GetLastEqualPoints()) << v.h0 << ".." << v.h1 << " serie " << i;
        }
      }
    }
  }
}
