// Offscreen render tests of the chart control: pixels of series, breaks, gaps, title, legend, grid, layout.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QPainter>

#include "chart/chartaxislabel.h"
#include "chart/chartgrid.h"
#include "chart/chartlegend.h"
#include "chart/charttitle.h"
#include "chart/oledate.h"
#include "chart_test_util.h"
#include "support/xdbg.h"

namespace {

std::vector<double> Range(double from, double to, double step) {
  std::vector<double> v;
  for (double x = from; x <= to + 1e-9; x += step) v.push_back(x);
  return v;
}

bool HasColorInRect(const QImage& img, const ChartRect& r, const QColor& c) {
  for (int y = std::max(0, r.top); y < std::min(img.height(), r.bottom); ++y)
    for (int x = std::max(0, r.left); x < std::min(img.width(), r.right); ++x)
      if (PixelAt(img, x, y) == c) return true;
  return false;
}

bool HasDarkPixel(const QImage& img, const ChartRect& r) {
  for (int y = std::max(0, r.top); y < std::min(img.height(), r.bottom); ++y)
    for (int x = std::max(0, r.left); x < std::min(img.width(), r.right); ++x)
      if (qGray(img.pixel(x, y)) < 100) return true;
  return false;
}

const QColor kRed(255, 0, 0);

}  // namespace

TEST(ChartRender, LineLandsOnTheValueToScreenPixelsInTheSerieColour) {
  auto chart = MakeChart();
  const auto x = Range(0, 100, 1);
  auto* flat = AddLine(*chart, x, std::vector<double>(x.size(), 5.0));
  std::vector<double> slope;
  for (double v : x) slope.push_back(2 + v * 0.05);  // crosses the flat line at 60
  auto* sloped = AddLine(*chart, x, slope);
  chart->RefreshCtrl();
  const QImage& img = chart->GetMemoryDC();
  ASSERT_EQ(img.size(), QSize(400, 300));
  EXPECT_EQ(flat->GetColor(), kRed);
  for (double v : {10.0, 33.0, 50.0, 77.0, 99.0}) {
    const QPoint p = flat->ValueToScreen(v, 5);
    EXPECT_EQ(PixelAt(img, p.x(), p.y()), kRed) << v;
    EXPECT_NE(PixelAt(img, p.x(), p.y() - 2), kRed) << v;  // one pixel wide
    EXPECT_NE(PixelAt(img, p.x(), p.y() + 2), kRed) << v;
    const QPoint q = sloped->ValueToScreen(v, 2 + v * 0.05);
    EXPECT_EQ(PixelAt(img, q.x(), q.y()), sloped->GetColor()) << v;
  }
  EXPECT_EQ(sloped->GetColor(), QColor(0, 150, 0));
  // Nothing of the serie outside the plot.
  const ChartRect plot = chart->GetPlotRect();
  EXPECT_FALSE(HasColorInRect(img, {0, 0, plot.left - 1, 300}, kRed));
}

TEST(ChartRender, NoValueBreaksTheLine) {
  auto chart = MakeChart();
  const auto x = Range(0, 100, 1);
  std::vector<double> y(x.size(), 5.0);
  for (int i = 40; i <= 45; ++i) y[i] = -9999;
  auto* serie = AddLine(*chart, x, y);
  chart->RefreshCtrl();
  const QImage& img = chart->GetMemoryDC();
  const QPoint before = serie->ValueToScreen(39, 5), after = serie->ValueToScreen(46, 5);
  EXPECT_EQ(PixelAt(img, before.x(), before.y()), kRed);
  EXPECT_EQ(PixelAt(img, after.x(), after.y()), kRed);
  const ChartRect plot = chart->GetPlotRect();
  // No line along the row and none down to the no-value points, anywhere between the two ends.
  EXPECT_FALSE(HasColorInRect(img, {before.x() + 1, plot.top, after.x(), plot.bottom + 1}, kRed));
}

TEST(ChartRender, GapDetectionJoinsSixtyMinutesButNotSixtyOne) {
  auto chart = MakeChart(600, 300);
  const double t0 = OleDateFromFields(2025, 6, 1, 8, 0, 0);
  chart->GetHorzAxis()->SetAxisType(AXIS_DATETIME);
  chart->GetHorzAxis()->SetMinMax(t0, t0 + 3.0 / 24);
  const std::vector<double> x{t0, t0 + 60.0 / 1440, t0 + 121.0 / 1440};
  auto* serie = AddLine(*chart, x, {5, 5, 5});
  serie->SetGapDetection(true, 60);
  const QImage& img = chart->GetMemoryDC();
  const QPoint a = serie->ValueToScreen(x[0], 5), b = serie->ValueToScreen(x[1], 5), c = serie->ValueToScreen(x[2], 5);
  EXPECT_EQ(PixelAt(img, (a.x() + b.x()) / 2, a.y()), kRed);
  EXPECT_NE(PixelAt(img, (b.x() + c.x()) / 2, a.y()), kRed);
  serie->SetGapDetection(false, 60);
  EXPECT_EQ(PixelAt(chart->GetMemoryDC(), (b.x() + c.x()) / 2, a.y()), kRed);
}

TEST(ChartRender, LinesMappedAheadOnThreadsDrawWhatTheDrawItselfMaps) {
  // Enough points for the threads: random walks with values missing, rows missing and runs on one pixel.
  auto draw = [](int threads, std::vector<int>& lines) {
    CChartCtrl::SetDrawThreads(threads);
    auto chart = MakeChart(500, 300);
    chart->SetRefreshEnabled(false, false);
    uint32_t seed = 12345;
    auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    for (int k = 0; k < 24; ++k) {
      std::vector<double> x, y;
      double v = 5;
      for (int i = 0; i < 10000; ++i) {
        if (next() % 500 == 0) continue;  // a row missing: a gap for the series that detect them
        x.push_back(i / 100.0);
        v = std::clamp(v + (int(next() % 201) - 100) / 400.0, 0.5, 9.5);
        y.push_back(next() % 700 == 0 ? kChartNoValue : v);
      }
      CChartLineSerie* s = AddLine(*chart, x, y);
      s->SetColor(QColor::fromHsv(k * 15, 255, 200));
      if (k % 3 == 0) s->SetGapDetection(true, 20);  // a row is 14.4 minutes on, a missing one makes 28.8
    }
    chart->SetRefreshEnabled(true, true);
    lines.clear();
    for (int i = 0; i < chart->GetSerieCount(); ++i)
      lines.push_back(static_cast<CChartLineSerie*>(chart->GetSerie(i))->GetLastLineCount());
    QImage img = chart->GetMemoryDC().copy();
    CChartCtrl::SetDrawThreads(0);
    return img;
  };
  std::vector<int> linesInDraw, linesAhead;
  const QImage inDraw = draw(1, linesInDraw);
  const QImage ahead = draw(4, linesAhead);
  EXPECT_EQ(linesAhead, linesInDraw);
  EXPECT_GT(linesInDraw.front(), 100);
  EXPECT_TRUE(ahead == inDraw);
}

TEST(ChartRender, TitleBandSizeAndTextComeFromTheFontMetrics) {
  auto chart = MakeChart();
  const int tickHeight = QFontMetrics(chart->GetVertAxis()->GetFont()).height();
  EXPECT_EQ(chart->GetPlotRect().top, 3 + 3 + tickHeight / 2);  // no title: no band

  chart->GetTitle()->AddString("Voltage");
  chart->GetTitle()->AddString("Module 1 to 32");
  const QFontMetrics fm(chart->GetTitle()->GetFont());
  const int band = 4 + 2 * (fm.height() + 2);
  EXPECT_EQ(chart->GetTitle()->GetSize().height(), band);
  EXPECT_EQ(chart->GetPlotRect().top, 3 + band + 3 + tickHeight / 2);
  const QImage& img = chart->GetMemoryDC();
  const int w = fm.horizontalAdvance("Voltage");
  const int left = 3 + (400 - 6) / 2 - w / 2;
  EXPECT_TRUE(HasDarkPixel(img, {left, 3 + 4, left + w, 3 + 4 + fm.height()}));
  const int widest = fm.horizontalAdvance("Module 1 to 32");
  const int leftmost = 3 + (400 - 6) / 2 - widest / 2;
  EXPECT_TRUE(HasDarkPixel(img, {leftmost, 3 + 4 + fm.height() + 2, leftmost + widest, 3 + band}));
  EXPECT_FALSE(HasDarkPixel(img, {10, 3 + 4, leftmost - 3, 3 + band}));  // centred: nothing far left
}

TEST(ChartRender, LegendDockedRightListsNamedVisibleSeries) {
  auto chart = MakeChart();
  const auto x = Range(0, 100, 10);
  const std::vector<double> y(x.size(), 5.0);
  const char* names[] = {"Module 1", "Module 22 long name", "M3"};
  for (const char* n : names) AddLine(*chart, x, y)->SetName(n);
  AddLine(*chart, x, y);  // unnamed: not listed
  auto* hidden = AddLine(*chart, x, y);
  hidden->SetName("Hidden one with the longest name of all");
  hidden->SetVisible(false);  // hidden: not listed
  const ChartRect plotBefore = chart->GetPlotRect();
  chart->GetLegend()->SetVisible(true);

  const QFontMetrics fm(chart->GetLegend()->GetFont());
  int widest = 0, height = 6;
  for (const char* n : names) {
    widest = std::max(widest, fm.horizontalAdvance(n));
    height += std::max(16, fm.height()) + 2;
  }
  const int width = widest + 16 + 12;
  const ChartRect& r = chart->GetLegend()->GetRect();
  EXPECT_EQ(r.right, 400 - 3 - 6);
  EXPECT_EQ(r.Width(), width);
  EXPECT_EQ(r.Height(), height);
  EXPECT_EQ(r.top, (300 - 3 - 3) / 2 - (height + 2) / 2);

  const QFontMetrics axisFm(chart->GetHorzAxis()->GetFont());
  const int lastLabel = axisFm.horizontalAdvance(ChartFormatNumber(100, chart->GetHorzAxis()->GetDecimals()));
  EXPECT_EQ(chart->GetPlotRect().right, r.left + 2 - lastLabel / 2 - 3);
  EXPECT_LT(chart->GetPlotRect().right, plotBefore.right);

  const QImage& img = chart->GetMemoryDC();
  EXPECT_EQ(PixelAt(img, r.right - 3, r.bottom - 3), QColor(Qt::white));       // box
  EXPECT_EQ(PixelAt(img, r.left, r.top + r.Height() / 2), QColor(Qt::black));  // outline
  EXPECT_EQ(PixelAt(img, r.right + 1, r.bottom + 1), QColor(150, 150, 150));   // shadow
  // First symbol: a line in the first serie's colour at the symbol's middle.
  EXPECT_TRUE(HasColorInRect(img, {r.left + 2, r.top + 5, r.left + 18, r.top + 5 + 17 + fm.height()}, kRed));
}

// A legend taller than its chart starts with the first entry at the top and goes on in further columns; what
// no column can hold (more than half the chart's width would be needed) is counted in its last line.
TEST(ChartRender, TallLegendTakesColumnsFromTheFirstEntryAndCountsTheRest) {
  struct Case {
    int series, width, height;
    bool allShown;
  } cases[] = {{60, 1000, 700, true}, {256, 1000, 700, false}, {256, 1000, 120, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.series << " in " << c.width << "x" << c.height);
    auto chart = MakeChart(c.width, c.height);
    const auto x = Range(0, 10, 1);
    for (int i = 0; i < c.series; ++i) {
      auto* serie = AddLine(*chart, x, std::vector<double>(x.size(), 5.0));
      serie->SetName(QString("string %1, module %2").arg(i / 16 + 1).arg(i + 1));
    }
    int told = -1;
    chart->GetLegend()->SetMoreText([&](int n) {
      told = n;
      return QString("... and %1 more").arg(n);
    });
    chart->GetLegend()->SetVisible(true);
    chart->RefreshCtrl();
    const CChartLegend& lg = *chart->GetLegend();
    const ChartRect& r = lg.GetRect();
    EXPECT_GE(r.top, 0);
    EXPECT_LE(r.bottom, c.height);
    EXPECT_LE(r.Width(), c.width / 2);
    EXPECT_GE(lg.GetColumnCount(), 2);
    EXPECT_EQ(lg.GetShownCount() + lg.GetMoreCount(), c.series);
    EXPECT_EQ(lg.GetMoreCount() == 0, c.allShown);
    if (!c.allShown) {
      EXPECT_EQ(told, lg.GetMoreCount());
    }
    // The first entry stands in the first row: its symbol in the first serie's colour and its text beside it.
    const QImage& img = chart->GetMemoryDC();
    const QFontMetrics fm(lg.GetFont());
    EXPECT_TRUE(HasColorInRect(img, {r.left + 2, r.top + 5, r.left + 18, r.top + 5 + 17}, kRed));
    EXPECT_TRUE(HasDarkPixel(img, {r.left + 22, r.top + 5, r.left + 22 + fm.horizontalAdvance("string 1, module 1"),
                                   r.top + 5 + fm.height()}));
    // The plot keeps the other half.
    EXPECT_GT(chart->GetPlotRect().Width(), c.width / 3);
  }
}

TEST(ChartRender, GridIsDashedThreeOnThreeOffAtTheTicks) {
  auto chart = MakeChart();
  const QColor grey(128, 128, 128), back = chart->GetBackColor();
  chart->GetVertAxis()->GetGrid()->SetVisible(false);
  const QImage img = chart->GetMemoryDC().copy();
  const ChartRect plot = chart->GetPlotRect();
  const int x = chart->GetHorzAxis()->ValueToScreen(50);
  const auto& ticks = chart->GetHorzAxis()->GetGrid()->GetTicks();
  ASSERT_NE(std::find(ticks.begin(), ticks.end(), x), ticks.end());
  for (int k = 0; k < 18; ++k) EXPECT_EQ(PixelAt(img, x, plot.bottom - 1 - k), k % 6 < 3 ? grey : back) << k;

  chart->GetVertAxis()->GetGrid()->SetVisible(true);
  chart->GetHorzAxis()->GetGrid()->SetVisible(false);
  const QImage img2 = chart->GetMemoryDC().copy();
  const int y = chart->GetVertAxis()->ValueToScreen(chart->GetVertAxis()->GetFirstTickValue() +
                                                    chart->GetVertAxis()->GetTickIncrement());
  for (int k = 6; k < 24; ++k) EXPECT_EQ(PixelAt(img2, plot.left + k, y), k % 6 < 3 ? grey : back) << k;
}

TEST(ChartRender, BottomAxisTicksAndLabelsUnderThePlot) {
  auto chart = MakeChart();
  const QImage& img = chart->GetMemoryDC();
  const ChartRect plot = chart->GetPlotRect();
  const int x = chart->GetHorzAxis()->ValueToScreen(50);
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(PixelAt(img, x, plot.bottom + k), QColor(Qt::black)) << k;
  const QFontMetrics fm(chart->GetHorzAxis()->GetFont());
  const int w = fm.horizontalAdvance("50");
  EXPECT_TRUE(HasDarkPixel(img, {x - w / 2, plot.bottom + 5, x + w / 2 + 1, plot.bottom + 5 + fm.height()}));
  // The value axis: its unit caption is written above it even though the caption object is hidden.
  chart->GetVertAxis()->GetLabel()->SetText("V");
  chart->GetVertAxis()->GetLabel()->SetVisible(false);
  EXPECT_TRUE(HasDarkPixel(chart->GetMemoryDC(), {0, 0, plot.left, plot.top - 3}));
}

TEST(ChartRender, TheFirstBottomLabelFitsLeftOfThePlotBesideNarrowValueLabels) {
  // One-digit values beside wide bottom labels in a large font (as charts printed small carry them): the label
  // centred on the plot's left edge stays inside the chart, numbers and dates alike, also when the widest
  // number is the lowest one.
  struct Case {
    const char* what;
    bool dates;
    double min, max;
  };
  for (const Case& c : {Case{"numbers", false, 1000000, 9000000}, Case{"negative numbers", false, -9000000, 5},
                        Case{"dates", true, 45292, 45657}}) {  // dates: the year 2024
    SCOPED_TRACE(c.what);
    auto chart = MakeChart(1200, 800);
    CChartAxis* axis = chart->GetHorzAxis();
    if (c.dates) {
      axis->SetAxisType(AXIS_DATETIME);
      axis->SetDateTimeTicks(true, tuSecond, 1);
      axis->SetDateTimeFormat(true, "%H:%M:%S");
    }
    axis->SetMinMax(c.min, c.max);
    chart->GetVertAxis()->SetMinMax(0, 9);
    for (int a = 0; a < 2; ++a) chart->GetAxis(a)->SetFont(240, "Arial");
    chart->RefreshCtrl();
    const QString first = axis->GetTickLabel(axis->GetFirstTickValue());
    const int width = QFontMetrics(axis->GetFont()).horizontalAdvance(first);
    EXPECT_GE(axis->ValueToScreen(axis->GetFirstTickValue()) - width / 2, 0) << first.toStdString();
  }
}

TEST(ChartRender, TinyAndNarrowChartsDrawWithoutDividingByZero) {
  struct Case {
    int w, h;
  } cases[] = {{0, 0}, {1, 1}, {5, 300}, {300, 5}, {20, 20}, {30, 300}, {300, 30}, {60, 60}};
  for (const Case& c : cases) {
    auto chart = MakeChart(c.w, c.h);
    AddLine(*chart, Range(0, 100, 1), std::vector<double>(101, 5.0));
    chart->GetLegend()->SetVisible(true);
    chart->GetTitle()->AddString("Title");
    chart->RefreshCtrl();
    const QImage& img = chart->GetMemoryDC();
    if (c.w == 0) {
      EXPECT_TRUE(img.isNull());
      continue;
    }
    ASSERT_EQ(img.size(), QSize(c.w, c.h));
    if (c.w < 8 || c.h < 8) {
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) ASSERT_EQ(PixelAt(img, x, y), chart->GetBackColor()) << c.w << "x" << c.h;
    }
  }
}

TEST(ChartRender, ProgressStepsEveryTenthSerieAndAbortLeavesTheRestUndrawn) {
  auto chart = MakeChart();
  chart->GetVertAxis()->SetMinMax(0, 30);
  const auto x = Range(0, 100, 5);
  for (int i = 0; i < 25; ++i) {
    auto* s = AddLine(*chart, x, std::vector<double>(x.size(), i + 1.0));
    s->SetName(QString("S%1").arg(i));
  }
  chart->GetLegend()->SetVisible(true);
  RecordingProgress progress;
  progress.onPump = [&](int n) {
    if (n == 2) chart->SetAbortDraw(true);  // the owner aborts while the 11th serie is next
  };
  chart->SetProgress(&progress);
  chart->RefreshCtrl();
  EXPECT_EQ(progress.ranges, (std::vector<int>{2, -1}));
  EXPECT_EQ(progress.steps, 2);
  const QImage& img = chart->GetMemoryDC();
  const int column = chart->GetHorzAxis()->ValueToScreen(42);
  for (int i = 0; i < 25; ++i) {
    const int row = chart->GetVertAxis()->ValueToScreen(i + 1.0);
    if (i < 10)
      EXPECT_EQ(PixelAt(img, column, row), CChartCtrl::DefaultSerieColor(i)) << i;
    else
      EXPECT_NE(PixelAt(img, column, row), CChartCtrl::DefaultSerieColor(i)) << i;
  }
  const ChartRect& legend = chart->GetLegend()->GetRect();
  ASSERT_FALSE(legend.IsEmpty());
  EXPECT_EQ(PixelAt(img, legend.left, legend.top + legend.Height() / 2), QColor(Qt::black));
}

TEST(ChartRender, ChartWithoutSeriesSetsNoProgress) {
  auto chart = MakeChart();
  RecordingProgress progress;
  chart->SetProgress(&progress);
  chart->RefreshCtrl();
  EXPECT_TRUE(progress.ranges.empty());
  EXPECT_EQ(progress.pumps, 0);
}

TEST(ChartRender, HandlersRunByThePumpNeverFreeSeriesUnderTheDraw) {
  struct Case {
    const char* name;
    std::function<void(CChartCtrl&)> handler;
    int seriesAfter;
  } cases[] = {
      {"remove all and refresh",
       [](CChartCtrl& c) {
         c.RemoveAllSeries();
         c.RefreshCtrl();
       },
       0},
      {"remove the first", [](CChartCtrl& c) { c.RemoveSerieAt(0); }, 24},
      {"add one", [](CChartCtrl& c) { c.AddSerie(SERIE_LINE); }, 26},
      {"resize", [](CChartCtrl& c) { c.resize(320, 240); }, 25},
  };
  for (const Case& c : cases) {
    auto chart = MakeChart();
    chart->show();  // a hidden widget gets its resize event only when shown
    chart->GetVertAxis()->SetMinMax(0, 30);
    const auto x = Range(0, 100, 5);
    for (int i = 0; i < 25; ++i) AddLine(*chart, x, std::vector<double>(x.size(), i + 1.0));
    RecordingProgress progress;
    progress.onPump = [&](int n) {
      if (n == 2) c.handler(*chart);
    };
    chart->SetProgress(&progress);
    const int draws = chart->GetDrawCount();
    chart->RefreshCtrl();
    EXPECT_EQ(chart->GetSerieCount(), c.seriesAfter) << c.name;
    EXPECT_EQ(chart->GetDrawCount(), draws + 2) << c.name;  // the running draw, then one more
    EXPECT_EQ(chart->GetMemoryDC().size(), chart->size()) << c.name;
    if (c.seriesAfter == 0) {
      const int row = chart->GetVertAxis()->ValueToScreen(1.0);
      EXPECT_NE(PixelAt(chart->GetMemoryDC(), chart->GetHorzAxis()->ValueToScreen(42), row), kRed) << c.name;
    }
  }
}

TEST(ChartRender, RefreshHeldOffDrawsOnceWhenSwitchedOn) {
  auto chart = MakeChart();
  auto* serie = AddLine(*chart, {0, 100}, {5, 5});
  const int draws = chart->GetDrawCount();
  EXPECT_TRUE(chart->SetRefreshEnabled(false, false));
  serie->SetColor(Qt::blue);
  chart->GetHorzAxis()->SetMinMax(0, 50);
  chart->GetTitle()->AddString("x");
  chart->SetBackColor(Qt::white);
  EXPECT_TRUE(chart->IsRefreshPending());
  EXPECT_EQ(chart->GetDrawCount(), draws);
  EXPECT_FALSE(chart->SetRefreshEnabled(true, true));
  EXPECT_EQ(chart->GetDrawCount(), draws + 1);
  EXPECT_FALSE(chart->IsRefreshPending());

  chart->SetRefreshEnabled(false, false);
  serie->SetColor(Qt::red);
  chart->SetRefreshEnabled(true, false);
  EXPECT_EQ(chart->GetDrawCount(), draws + 1);
  EXPECT_FALSE(chart->IsRefreshPending());
}

TEST(ChartRender, DefaultColoursRepeatEveryTenSeriesAndResizeRedraws) {
  auto chart = MakeChart();
  for (int i = 0; i < 11; ++i) chart->AddSerie(SERIE_LINE);
  EXPECT_EQ(chart->GetSerie(0)->GetColor(), kRed);
  EXPECT_EQ(chart->GetSerie(1)->GetColor(), QColor(0, 150, 0));
  EXPECT_EQ(chart->GetSerie(9)->GetColor(), QColor(64, 128, 128));
  EXPECT_EQ(chart->GetSerie(10)->GetColor(), kRed);
  EXPECT_EQ(chart->AddSerie(7), nullptr);
  EXPECT_EQ(chart->GetSerieCount(), 11);
  chart->show();
  chart->resize(500, 250);
  EXPECT_EQ(chart->GetMemoryDC().size(), QSize(500, 250));
  EXPECT_GT(chart->GetPlotRect().right, 400);
}

TEST(ChartRender, SkippingAndEveryPointDrawTheSamePictureOfFlatData) {
  auto chart = MakeChart(300, 200);
  const auto x = Range(0, 100, 0.01);  // about 30 points per pixel column
  std::vector<double> y(x.size(), 5.0);
  for (size_t i = 5000; i < 5500; ++i) y[i] = 7.0;  // one step up and back
  auto* serie = AddLine(*chart, x, y);
  chart->RefreshCtrl();
  const QImage skipped = chart->GetMemoryDC().copy();
  EXPECT_GT(serie->GetLastEqualPoints(), 9000);
  EXPECT_LT(serie->GetLastLineCount(), 10);  // runs along one row are drawn as one line
  CChartLineSerie::SetDrawEveryPoint(true);
  chart->RefreshCtrl();
  CChartLineSerie::SetDrawEveryPoint(false);
  // Inside the plot the pictures agree; a polyline through repeated points may leave out its very
  // last pixel, on the plot's right edge.
  const QImage& every = chart->GetMemoryDC();
  const ChartRect plot = chart->GetPlotRect();
  EXPECT_EQ(every.copy(0, 0, plot.right, every.height()), skipped.copy(0, 0, plot.right, every.height()));
}

TEST(ChartRender, OneRendererForScreenAndHighResolutionTargets) {
  auto chart = MakeChart();
  auto* serie = AddLine(*chart, Range(0, 100, 1), std::vector<double>(101, 5.0));
  chart->RefreshCtrl();
  const ChartRect plot = chart->GetPlotRect();
  const QPoint p = serie->ValueToScreen(50, 5);
  QImage print(800, 600, QImage::Format_RGB32);
  print.fill(Qt::black);
  {
    QPainter painter(&print);
    chart->SetPrintMode(true);
    chart->DrawOnDC(painter, QRect(0, 0, 800, 600), false, 192);
    chart->SetPrintMode(false);
  }
  // Twice the resolution: the same chart at twice the size, the line twice as wide again in print mode.
  EXPECT_EQ(PixelAt(print, 2 * p.x(), 2 * p.y()), kRed);
  EXPECT_EQ(PixelAt(print, 799, 599).rgb() != QColor(Qt::black).rgb(), true);
  EXPECT_EQ(chart->GetPlotRect(), plot);  // the screen's layout is kept
  EXPECT_EQ(serie->ValueToScreen(50, 5), p);
  EXPECT_EQ(chart->GetMemoryDC().size(), QSize(400, 300));
}

TEST(ChartRender, HighlightAndPrintModeWidenTheLine) {
  auto chart = MakeChart();
  auto* serie = AddLine(*chart, {0, 100}, {5, 5});
  EXPECT_EQ(serie->GetDrawWidth(), 1);
  serie->SetHighlighted(true);
  EXPECT_EQ(serie->GetDrawWidth(), 3);
  chart->SetPrintMode(true);
  EXPECT_EQ(serie->GetDrawWidth(), 6);
  chart->SetPrintMode(false);
  const QPoint p = serie->ValueToScreen(50, 5);
  EXPECT_EQ(PixelAt(chart->GetMemoryDC(), p.x(), p.y() - 1), kRed);
  EXPECT_EQ(PixelAt(chart->GetMemoryDC(), p.x(), p.y() + 1), kRed);
  serie->SetWidth(0);
  EXPECT_EQ(serie->GetWidth(), 1);
}

TEST(ChartRender, GradientBackgroundModes) {
  struct Case {
    int mode;
    QPoint light, dark;  // where colour 1 (white) and colour 2 (black) lie
  } cases[] = {
      {0, {4, 150}, {395, 150}}, {1, {200, 4}, {200, 295}}, {2, {4, 150}, {199, 150}}, {3, {200, 4}, {200, 149}}};
  for (const Case& c : cases) {
    auto chart = MakeChart(401, 300);  // odd width: mode 2 leaves the last column to neither half
    chart->SetEdgeType(EDGE_NONE);
    chart->SetBackGradient(Qt::white, Qt::black, c.mode);
    const QImage& img = chart->GetMemoryDC();
    EXPECT_GT(qGray(img.pixel(c.light)), 240) << c.mode;
    EXPECT_LT(qGray(img.pixel(c.dark)), 20) << c.mode;
  }
}

namespace {
std::string* g_trace = nullptr;
int CaptureTrace(int, int, char* text, int64_t) {
  if (g_trace) *g_trace += text;
  return 0;  // keep it off the console
}
}  // namespace

TEST(ChartRender, TraceCountsTheSkippedPairsAndTimesTheDraw) {
  auto chart = MakeChart(300, 200);
  std::vector<double> x, y;
  for (int i = 0; i < 10000; ++i) {
    x.push_back(i / 100.0);
    y.push_back(5.0);
  }
  auto* serie = AddLine(*chart, x, y);
  std::string trace;
  g_trace = &trace;
  const int old = XDbgSetFlags(XDBG_INFO, XDBG_OUT_DEBUG);
  XDbgSetOutputHook(CaptureTrace);
  chart->RefreshCtrl();
  XDbgSetOutputHook(nullptr);
  XDbgSetFlags(XDBG_INFO, old);
  g_trace = nullptr;
  // Every pair on one pixel is counted: all pairs but the ones that move one column on.
  int columns = 0;
  for (int i = 1; i < 10000; ++i)
    if (serie->ValueToScreen(x[i], 5) != serie->ValueToScreen(x[i - 1], 5)) ++columns;
  EXPECT_EQ(serie->GetLastEqualPoints(), 9999 - columns);
  EXPECT_NE(trace.find("DrawAll: " + std::to_string(9999 - columns) + " Equal points ignored\n"), std::string::npos);
  EXPECT_NE(trace.find("CChartCtrl::RefreshCtrl: ENTER\n"), std::string::npos);
  EXPECT_NE(trace.find("DrawOnDC took "), std::string::npos);
  EXPECT_NE(trace.find("CChartCtrl::RefreshCtrl: LEAVE\n"), std::string::npos);
}

// Tick labels never touch: drawn at many widths (on the screen's and a printer's resolution), the label
// rectangles each axis placed keep at least the axis's gap, and the labels kept are every tick, or every 2nd,
// 5th, 10th ... multiple of the step, the first of those whose labels have room.
TEST(ChartRender, TickLabelsKeepTheirDistanceAtEveryWidth) {
  struct Case {
    const char* what;
    bool horizontal;  // the axis looked at: bottom, else left
    int type;
    double mn, mx;
    double step;  // 0: automatic
  } cases[] = {
      {"256 bars, every module", true, AXIS_LINEAR, 0, 257, 1},
      {"256 bars, every 10th module", true, AXIS_LINEAR, 0, 257, 10},
      {"48 bars of string 3", true, AXIS_LINEAR, 96, 145, 5},
      {"wide numbers", true, AXIS_LINEAR, 0, 2000000, 0},
      {"three days", true, AXIS_DATETIME, OleDateFromFields(2025, 3, 7), OleDateFromFields(2025, 3, 10), 0},
      {"volts on a narrow chart", false, AXIS_LINEAR, 1.7, 2.4, 0},
  };
  auto chart = MakeChart();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CChartAxis* axis = c.horizontal ? chart->GetHorzAxis() : chart->GetVertAxis();
    chart->GetHorzAxis()->SetAxisType(AXIS_LINEAR);
    chart->GetHorzAxis()->SetMinMax(0, 100);
    chart->GetHorzAxis()->SetTickIncrement(true, 0);
    chart->GetVertAxis()->SetMinMax(0, 10);
    axis->SetAxisType(c.type);
    axis->SetMinMax(c.mn, c.mx);
    if (c.type != AXIS_DATETIME) axis->SetTickIncrement(c.step == 0, c.step);
    int thinned = 0;
    for (double dpi : {96.0, 600.0}) {
      const double scale = dpi / 96.0;
      // Every few pixels on the screen; a printer's page, far larger in pixels, at a few sizes.
      for (int size = 120; size <= 1600; size += dpi == 96.0 ? 7 : 370) {
        // Horizontal axes across the width; the vertical one down a chart whose narrow plot asks for many ticks.
        const QSize logical = c.horizontal ? QSize(size, 260) : QSize(260, size);
        QImage img(logical * scale, QImage::Format_RGB32);
        {
          QPainter painter(&img);
          chart->DrawOnDC(painter, img.rect(), false, dpi);
        }
        SCOPED_TRACE(std::to_string(size) + " px at " + std::to_string(int(dpi)) + " dpi");
        const std::vector<CChartAxis::TickMark>& marks = axis->GetTickMarks();
        ASSERT_GE(marks.size(), 2u);
        std::vector<QRect> kept;
        std::vector<size_t> keptAt;
        for (size_t i = 0; i < marks.size(); ++i)
          if (marks[i].labelled) {
            kept.push_back(marks[i].label);
            keptAt.push_back(i);
          }
        ASSERT_FALSE(kept.empty());
        for (size_t i = 1; i < kept.size(); ++i) {
          const QRect& a = kept[i - 1];
          const QRect& b = kept[i];
          EXPECT_FALSE(a.intersects(b)) << marks[keptAt[i]].text.toStdString();
          // Ticks run up the vertical axis: its next label stands above.
          const int room = c.horizontal ? b.left() - a.right() - 1 : a.top() - b.bottom() - 1;
          EXPECT_GE(room, c.horizontal ? CChartAxis::kLabelGapX : CChartAxis::kLabelGapY)
              << marks[keptAt[i - 1]].text.toStdString() << " | " << marks[keptAt[i]].text.toStdString();
        }
        // Every k-th tick for k in 1, 2, 5, 10, 20, ...: the same k between every two labels kept.
        const size_t k = keptAt.size() > 1 ? keptAt[1] - keptAt[0] : 1;
        for (size_t i = 1; i < keptAt.size(); ++i) EXPECT_EQ(keptAt[i] - keptAt[i - 1], k);
        size_t decade = 1;
        while (decade * 10 <= k) decade *= 10;
        EXPECT_TRUE(k == decade || k == 2 * decade || k == 5 * decade) << k;
        if (c.type == AXIS_LINEAR && keptAt.size() > 1) {
          // The step as drawn (the control keeps its screen layout once a draw into another target is done).
          const double step = marks[1].value - marks[0].value;
          const double kept0 = marks[keptAt[0]].value / (double(k) * step);
          EXPECT_NEAR(kept0, std::round(kept0), 1e-6) << "labels on multiples of the step";
        }
        thinned += k > 1;
      }
    }
    EXPECT_GT(thinned, 0) << "no width needed fewer labels";
  }
}
