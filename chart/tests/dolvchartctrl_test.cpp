// Tests of the program's chart control: zoom levels, value ranges, refresh suspension, bulk visibility, colours.
#include "chart/dolvchartctrl.h"

#include <gtest/gtest.h>

#include "chart/chartserie.h"
#include "chart/charttitle.h"
#include "chart_test_app.h"

namespace {
// ChartTestApp is called first because Qt needs an application object before a widget is
// constructed. The caller owns the returned control.
std::unique_ptr<CDOLVChartCtrl> MakeDolvChart() {
  ChartTestApp();
  auto chart = std::make_unique<CDOLVChartCtrl>();
  chart->resize(400, 300);
  return chart;
}
}  // namespace

// Level 0 is the full range, and each further level halves the span while it is still above 60
// seconds. So 100 s gives 100 and 50, two levels, while exactly 60 s gives one. An empty or
// reversed time range still yields one level.
TEST(DOLVChartCtrl, ZoomLevelsHalveTheSpanDownToAMinute) {
  struct Case {
    uint32_t ta, tb;
    size_t levels;
  } cases[] = {{1000, 1100, 2},
               {1000, 1060, 1},
               {1000, 1000, 1},
               {0xFFFFFFFFu, 0, 1},
               {0, 3600, 7}};  // 3600 s: 1800, 900, 450, 225, 112, 56
  for (const Case& c : cases) {
    auto chart = MakeDolvChart();
    chart->m_TimeMin = c.ta;
    chart->m_TimeMax = c.tb;
    chart->SetValueRange(2.0, 3.0);
    EXPECT_EQ(chart->BuildZoomLevels(), static_cast<int>(c.levels)) << c.ta << ".." << c.tb;
    const auto& levels = chart->GetZoomLevels();
    // This must stop the test on a mismatch, since the next lines index into the levels.
    ASSERT_EQ(levels.size(), c.levels);
    EXPECT_EQ(levels[0].timeEnd, c.tb);
    EXPECT_EQ(levels[0].valueEnd, 3.0);
  }
  auto chart = MakeDolvChart();
  chart->m_TimeMin = 1000;
  chart->m_TimeMax = 1100;
  chart->SetValueRange(2.0, 3.0);
  chart->BuildZoomLevels();
  // Halving keeps the start and applies to both axes: 1000 + 100 / 2 is 1050, and 2.0 + 1.0 / 2 is
  // 2.5.
  EXPECT_EQ(chart->GetZoomLevels()[1].timeEnd, 1050u);
  EXPECT_DOUBLE_EQ(chart->GetZoomLevels()[1].valueEnd, 2.5);
}

TEST(DOLVChartCtrl, AutoValueRange) {
  auto chart = MakeDolvChart();
  chart->SetValueRange(1, 2);
  chart->AutoValueRange(false);  // no data: minimum 1e9 above maximum -1e9, the axis keeps its range
  double mn, mx;
  chart->GetAxisRange(mn, mx, false);
  EXPECT_EQ(mn, 1);
  EXPECT_EQ(mx, 2);
  // With true the fixed range is used and widened by 1.5 on each side: 2.0 - 1.5 is 0.5 and 2.3 +
  // 1.5 is 3.8.
  chart->SetFixedValueRange(2.0, 2.3);
  chart->AutoValueRange(true);
  chart->GetAxisRange(mn, mx, false);
  EXPECT_DOUBLE_EQ(mn, 0.5);
  EXPECT_DOUBLE_EQ(mx, 3.8);
  chart->m_ValueMin = 10;
  chart->m_ValueMax = 15;
  // The fixed range is still set, but false selects the data range 10..15, which gets a margin of
  // 1 on each side.
  chart->AutoValueRange(false);
  chart->GetAxisRange(mn, mx, false);
  EXPECT_DOUBLE_EQ(mn, 9);
  EXPECT_DOUBLE_EQ(mx, 16);
  // The current minimum holds the widened 9, not the data minimum 10.
  EXPECT_DOUBLE_EQ(chart->m_CurValueMin, 9);
}

TEST(DOLVChartCtrl, SuspendAndResumeRefresh) {
  struct Case {
    bool startOn, force;
    bool endOn;
    int draws;
  } cases[] = {{true, false, true, 1}, {false, false, false, 0}, {false, true, true, 1}};
  for (const Case& c : cases) {
    auto chart = MakeDolvChart();
    chart->SetRefreshEnabled(c.startOn, false);
    chart->SuspendRefresh();
    // Counted after suspending, so that draws made during the set-up do not enter the difference.
    const int draws = chart->GetDrawCount();
    chart->GetTitle()->AddString("a");
    chart->GetTitle()->AddString("b");
    // Two title changes end in a single draw. A chart whose refresh was off beforehand stays off
    // and undrawn unless the resume is forced.
    chart->ResumeRefresh(c.force);
    EXPECT_EQ(chart->IsRefreshEnabled(), c.endOn) << c.startOn << c.force;
    EXPECT_EQ(chart->GetDrawCount() - draws, c.draws) << c.startOn << c.force;
  }
}

TEST(DOLVChartCtrl, BulkVisibilityLeavesFixedSeriesAlone) {
  auto a = MakeDolvChart();
  auto b = MakeDolvChart();
  for (int i = 0; i < 4; ++i) {
    a->AddSerie(SERIE_LINE);
    b->AddSerie(SERIE_LINE);
  }
  // Both charts hold the same four series, so an index means the same serie in each when
  // visibility is copied.
  a->GetSerie(3)->SetFixed(true);
  b->GetSerie(3)->SetFixed(true);
  a->GetSerie(1)->SetHighlighted(true);
  a->HideAllSeries();
  EXPECT_FALSE(a->GetSerie(0)->IsVisible());
  EXPECT_TRUE(a->GetSerie(1)->IsVisible());  // highlighted
  EXPECT_TRUE(a->GetSerie(3)->IsVisible());  // fixed

  b->CopySerieVisibility(*a, true);
  EXPECT_FALSE(b->GetSerie(0)->IsVisible());
  EXPECT_TRUE(b->GetSerie(1)->IsHighlighted());
  EXPECT_TRUE(b->GetSerie(3)->IsVisible());

  const int draws = a->GetDrawCount();
  a->ClearHighlights();
  EXPECT_FALSE(a->GetSerie(1)->IsHighlighted());
  EXPECT_EQ(a->GetDrawCount(), draws + 1);
  a->ClearHighlights();  // nothing changed: no redraw
  EXPECT_EQ(a->GetDrawCount(), draws + 1);
  a->ShowAllSeries();
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(a->GetSerie(i)->IsVisible());

  a->ResetChart();
  EXPECT_EQ(a->GetSerieCount(), 0);
  // After a reset the minimum time is the largest 32-bit value and the maximum value is -1e9,
  // limits that any ordinary data will replace.
  EXPECT_EQ(a->m_TimeMin, 0xFFFFFFFFu);
  EXPECT_EQ(a->m_ValueMax, -1e9);
}

TEST(DOLVChartCtrl, CopyAxisRangesAndTimeAxis) {
  auto a = MakeDolvChart();
  auto b = MakeDolvChart();
  a->InitTimeAxis();
  a->SetTimeRange(45000, 45010);
  a->SetValueRange(1, 3);
  // The flag picks the axis, true for horizontal and false for vertical, as it does in
  // GetAxisRange. One call therefore copies one axis only.
  b->CopyAxisRanges(*a, true);
  double mn, mx;
  b->GetAxisRange(mn, mx, true);
  EXPECT_EQ(mn, 45000);
  EXPECT_EQ(mx, 45010);
  b->GetAxisRange(mn, mx, false);
  EXPECT_EQ(mn, 0);  // vertical untouched
  b->CopyAxisRanges(*a, false);
  b->GetAxisRange(mn, mx, false);
  EXPECT_EQ(mx, 3);
  EXPECT_EQ(a->GetHorzAxis()->GetAxisType(), AXIS_DATETIME);
  a->MoveToRect(QRect(10, 20, 300, 200));
  EXPECT_EQ(a->geometry(), QRect(10, 20, 300, 200));
}

TEST(DOLVChartCtrl, SerieColorFromIndex) {
  struct Case {
    int a, b;
    QColor color;
  } cases[] = {
      {0, 0, QColor(128, 38, 38)},
      {1, 100, QColor(77, 24, 243)},  // hue in floating point: 254.5 degrees
      {3, 0, QColor(143, 166, 49)},   // sector 1, V 0.65, S 0.7
      {5, 7, QColor(200, 48, 243)},   // sector 4, V 0.95, S 0.8
  };
  // The expected channels fit a value scaled by 256 and cut to a whole number. For 3,0 the value
  // 0.65 gives 166.4, so 166, and the lowest channel is 166.4 * (1 - 0.7) = 49.92, so 49. Rounding
  // instead of cutting would make that 50 and fail the case.
  for (const Case& c : cases) EXPECT_EQ(SerieColorFromIndex(c.a, c.b), c.color) << c.a << "," << c.b;
}
