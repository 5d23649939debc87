// Tests of the chart series: ordered insertion, extent, hit test with gaps, tooltips, bars and points.
#include <gtest/gtest.h>

#include <QPainter>

#include "chart/chartbarserie.h"
#include "chart/chartpointsserie.h"
#include "chart/chartsurfaceserie.h"
#include "chart/oledate.h"
#include "chart_test_util.h"

namespace {
// Copies the x values out in stored order, so one comparison with a literal vector checks both the
// order and the number of points.
std::vector<double> Xs(const CChartSerie& s) {
  std::vector<double> out;
  for (const ChartPoint& p : s.GetPoints()) out.push_back(p.x);
  return out;
}
}  // namespace

// AddPoint sorts on insertion: a new point goes before the first stored one whose x is not
// smaller, which is why the later y 9 ends up ahead of the 2 that shares its x.
TEST(ChartSerie, AddPointKeepsTheOrderingAndTheExtent) {
  auto chart = MakeChart();
  struct Case {
    const char* name;
    std::vector<ChartPoint> added;
    std::vector<double> xs;  // resulting x order
    std::vector<double> ys;  // resulting y order (tells equal x values apart)
  } cases[] = {
      {"increasing appends", {{1, 1}, {2, 2}, {3, 3}}, {1, 2, 3}, {1, 2, 3}},
      {"equal x goes before its twin", {{1, 1}, {2, 2}, {2, 9}}, {1, 2, 2}, {1, 9, 2}},
      {"decreasing inserts", {{3, 3}, {1, 1}, {2, 2}}, {1, 2, 3}, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    // Each case gets its own serie on the shared chart, so points from an earlier case cannot show
    // up in Xs.
    CChartSerie* s = chart->AddSerie(SERIE_LINE);
    for (const ChartPoint& p : c.added) s->AddPoint(p.x, p.y);
    EXPECT_EQ(Xs(*s), c.xs) << c.name;
    std::vector<double> ys;
    for (const ChartPoint& p : s->GetPoints()) ys.push_back(p.y);
    EXPECT_EQ(ys, c.ys) << c.name;
    double mn, mx;
    ASSERT_TRUE(s->GetXMinMax(mn, mx));
    // The expected x values are sorted, so their first and last elements are also the expected
    // extent.
    EXPECT_EQ(mn, c.xs.front());
    EXPECT_EQ(mx, c.xs.back());
  }
  CChartSerie* none = chart->AddSerie(SERIE_LINE);
  // The ordering is switched off before the first point arrives; 3 and 1 then stay in the order
  // they were added.
  none->SetOrdering(ORDER_NONE);
  none->AddPoint(3, 0);
  none->AddPoint(1, 0);
  EXPECT_EQ(Xs(*none), (std::vector<double>{3, 1}));
}

// An empty serie must report failure rather than a zero range. If it counted as 0..0, the
// automatic axis shared with the full serie would start at 0 instead of 10.
TEST(ChartSerie, EmptySerieHasNoExtentAndLeavesAutomaticRangesAlone) {
  auto chart = MakeChart();
  CChartSerie* full = chart->AddSerie(SERIE_LINE);
  full->AddPoint(10, 2);
  full->AddPoint(20, 4);
  CChartSerie* empty = chart->AddSerie(SERIE_LINE);
  double mn, mx;
  EXPECT_FALSE(empty->GetXMinMax(mn, mx));
  EXPECT_FALSE(empty->GetYMinMax(mn, mx));
  chart->GetHorzAxis()->SetAutomatic(true);
  chart->GetHorzAxis()->GetMinMax(mn, mx);
  EXPECT_EQ(mn, 10);
  EXPECT_EQ(mx, 20);
  full->SetVisible(false);  // hidden series do not count on horizontal axes
  EXPECT_FALSE(full->GetXMinMax(mn, mx));
  // Hiding affects only the horizontal extent; the vertical one is still reported, so a hidden
  // serie is not treated like an empty one.
  EXPECT_TRUE(full->GetYMinMax(mn, mx));
}

TEST(ChartSerie, BulkChangesRecomputeTheExtent) {
  auto chart = MakeChart();
  CChartSerie* s = chart->AddSerie(SERIE_LINE);
  // The x value 3 occurs twice with different y values, so the checks can tell which twin comes
  // first.
  const double x[] = {5, 1, 3, 3}, y[] = {50, 10, 30, 31};
  // Point sets handed over whole end as copied points do, whether prepared for the serie's ordering, for
  // another or not at all.
  for (int prepared : {-1, int(ORDER_X), int(ORDER_Y)}) {
    CChartSerie* whole = chart->AddSerie(SERIE_LINE);
    ChartPointSet set{{{5, 50}, {1, 10}, {3, 30}, {3, 31}}};
    // A value of -1 skips Prepare, so that pass hands over the points unsorted. The set is built
    // anew in each pass because SetPoints takes it by move.
    if (prepared >= 0) set.Prepare(prepared);
    whole->SetPoints(std::move(set));
    EXPECT_EQ(Xs(*whole), (std::vector<double>{1, 3, 3, 5})) << prepared;
    EXPECT_EQ(whole->GetYPointValue(2), 31) << prepared;
    double wmn, wmx;
    ASSERT_TRUE(whole->GetYMinMax(wmn, wmx));
    EXPECT_EQ(wmn, 10) << prepared;
    EXPECT_EQ(wmx, 50) << prepared;
    ASSERT_TRUE(whole->GetXMinMax(wmn, wmx));
    EXPECT_EQ(wmn, 1) << prepared;
    EXPECT_EQ(wmx, 5) << prepared;
  }
  s->SetPoints(x, y, 4);
  EXPECT_EQ(Xs(*s), (std::vector<double>{1, 3, 3, 5}));
  // Bulk loading is stable, unlike AddPoint, which puts a newer twin first: 30 was given before 31
  // and stays at index 1.
  EXPECT_EQ(s->GetYPointValue(1), 30);  // equal x keep their order
  EXPECT_EQ(s->GetYPointValue(2), 31);
  // An index past the end yields 0 instead of failing.
  EXPECT_EQ(s->GetYPointValue(99), 0);
  // After sorting, index 0 is the point with x 1 and y 10. Overwriting that minimum with -5 must
  // move the extent too, without reloading the points.
  s->SetYPointValue(0, -5);
  double mn, mx;
  s->GetYMinMax(mn, mx);
  EXPECT_EQ(mn, -5);
  s->RemovePointsFromBegin(1);
  s->RemovePointsFromEnd(1);
  EXPECT_EQ(Xs(*s), (std::vector<double>{3, 3}));
  // The count is limited to the two points left, and the emptied serie then has no extent, just
  // like one that never had points.
  s->RemovePointsFromEnd(10);  // more than there are
  EXPECT_EQ(s->GetPointsCount(), 0);
  EXPECT_FALSE(s->GetXMinMax(mn, mx));
}

// HitTest returns the index of the point that ends the segment hit, -1 for a miss and -2 for a
// gap. A y of -9999 marks a row without a value, so x 40 to 45 forms a gap inside the line.
TEST(ChartSerie, HitTestFindsSegmentsGapsAndStopsAtTheEnd) {
  auto chart = MakeChart();
  std::vector<double> x, y;
  for (int i = 0; i <= 100; ++i) {
    x.push_back(i);
    y.push_back(i >= 40 && i <= 45 ? -9999 : 5);
  }
  CChartLineSerie* s = AddLine(*chart, x, y);
  // 20.5 lies between points 20 and 21, so the hit is reported as 21.
  const QPoint on = s->ValueToScreen(20.5, 5);
  EXPECT_EQ(s->HitTest(on), 21);
  EXPECT_EQ(s->HitTest(on + QPoint(0, 30)), -1);
  EXPECT_EQ(s->HitTest(s->ValueToScreen(42.5, 5)), -2);  // across the rows without a value
  QString tip;
  ASSERT_TRUE(s->GetTooltipText(s->ValueToScreen(42.5, 5), tip));
  EXPECT_EQ(tip, "No communication");

  // A serie that ends in rows without a value: the hit test stops at its end.
  std::vector<double> tail(y.begin(), y.end());
  // No point with a value follows x 90 to 100, so nothing closes this gap and the result at 95 is
  // -1, not -2. The segment from 85 to 86 is still found.
  for (int i = 90; i <= 100; ++i) tail[i] = -9999;
  CChartLineSerie* t = AddLine(*chart, x, tail);
  EXPECT_EQ(t->HitTest(t->ValueToScreen(95, 5)), -1);
  EXPECT_EQ(t->HitTest(t->ValueToScreen(85.5, 5)), 86);
}

TEST(ChartSerie, TooltipTextsOfNormalMarkerAndFixedSeries) {
  auto chart = MakeChart(600, 300);
  const double t0 = OleDateFromFields(2025, 6, 1, 8, 0, 0);
  chart->GetHorzAxis()->SetAxisType(AXIS_DATETIME);
  // OLE dates count in days, so adding 1 makes the axis span 24 hours.
  chart->GetHorzAxis()->SetMinMax(t0, t0 + 1);
  chart->GetVertAxis()->SetMinMax(0, 20);
  const std::vector<double> x{t0, t0 + 0.5, t0 + 1};
  CChartLineSerie* s = AddLine(*chart, x, {12.25, 12.25, 12.25});
  s->SetName("S1.M3");
  s->SetUnit("V");
  // The position is a quarter of a day after 08:00, which is 14:00, yet the tooltip shows 20:00:
  // it describes the end point of the segment, at t0 + 0.5.
  const QPoint middle = s->ValueToScreen(t0 + 0.25, 12.25);
  QString tip;
  ASSERT_TRUE(s->GetTooltipText(middle, tip));
  EXPECT_EQ(tip, "01.06.2025 20:00:00\r\n12.250 V\r\nS1.M3");
  // A marker drops the value line but keeps the time; a fixed serie, checked next, keeps only its
  // name.
  s->SetMarker(true);
  ASSERT_TRUE(s->GetTooltipText(middle, tip));
  EXPECT_EQ(tip, "01.06.2025 20:00:00\r\nS1.M3");
  s->SetMarker(false);
  s->SetFixed(true);
  ASSERT_TRUE(s->GetTooltipText(middle, tip));
  EXPECT_EQ(tip, "S1.M3");
  s->SetVisible(false);
  EXPECT_FALSE(s->GetTooltipText(middle, tip));
}

TEST(ChartSerie, HitToleranceGrowsForMarkersAndHighlights) {
  auto chart = MakeChart();
  CChartLineSerie* s = AddLine(*chart, {0, 100}, {5, 5});
  // The line is horizontal, so a vertical pixel offset from p equals the distance to the line.
  const QPoint p = s->ValueToScreen(50, 5);
  // Tolerance 2 normally (one pixel each side), 4 for a marker, 6 when highlighted.
  EXPECT_EQ(s->HitTest(p), 1);
  // Half the tolerance applies on each side: 1 pixel normally, 2 for a marker and 3 when
  // highlighted. The offsets below fall on either side of those limits.
  EXPECT_EQ(s->HitTest(p + QPoint(0, 2)), -1);
  s->SetMarker(true);
  EXPECT_EQ(s->HitTest(p + QPoint(0, 1)), 1);
  EXPECT_EQ(s->HitTest(p + QPoint(0, 3)), -1);
  // The marker flag is cleared first so that the next two checks measure the highlight alone.
  s->SetMarker(false);
  s->SetHighlighted(true);
  EXPECT_EQ(s->HitTest(p + QPoint(0, 2)), 1);
  EXPECT_EQ(s->HitTest(p + QPoint(0, 4)), -1);
}

TEST(ChartSerie, BarsStandOnTheBottomEdgeWithBorderAndShadow) {
  auto chart = MakeChart();
  // AddSerie returns the base type, and this cast is not checked at run time, so the serie
  // constant and the class must match.
  auto* bar = static_cast<CChartBarSerie*>(chart->AddSerie(SERIE_BAR));
  bar->SetColor(QColor(0, 0, 255));
  // With a gradient the fill would vary across the bar, and the exact colour comparison below
  // would not hold.
  bar->ShowGradient(false);
  bar->SetBarWidth(10);
  bar->SetName("M1");
  bar->SetUnit("V");
  bar->AddPoint(50, 5);  // adding points alone does not redraw
  chart->RefreshCtrl();
  const ChartRect plot = chart->GetPlotRect();
  const ChartRect r = bar->GetBarRect(0);
  const QPoint p = bar->ValueToScreen(50, 5);
  // The bar is centred on its x value: a width of 10 puts the left edge 5 pixels before the point.
  EXPECT_EQ(r.left, p.x() - 5);
  EXPECT_EQ(r.Width(), 10);
  EXPECT_EQ(r.top, p.y());
  EXPECT_EQ(r.bottom, plot.bottom + 1);
  const QImage& img = chart->GetMemoryDC();
  EXPECT_EQ(PixelAt(img, p.x(), p.y() + 5), QColor(0, 0, 255));
  EXPECT_EQ(PixelAt(img, r.left, p.y() + 5), QColor(Qt::black));            // border
  EXPECT_EQ(PixelAt(img, r.right + 1, p.y() + 5), QColor(150, 150, 150));  // shadow, 3 px
  QString tip;
  ASSERT_TRUE(bar->GetTooltipText(QPoint(p.x(), p.y() + 5), tip));
  EXPECT_EQ(tip, "5.000 V\r\nM1");
  EXPECT_EQ(bar->HitTest(QPoint(p.x(), p.y() - 5)), -1);
}

TEST(ChartSerie, PointsAndSurfacesDrawInTheirColour) {
  auto chart = MakeChart();
  auto* points = static_cast<CChartPointsSerie*>(chart->AddSerie(SERIE_POINTS));
  points->SetColor(QColor(0, 0, 255));
  points->SetPointType(mtRectangle);
  points->AddPoint(30, 8);
  auto* surface = static_cast<CChartSurfaceSerie*>(chart->AddSerie(SERIE_SURFACE));
  surface->SetColor(QColor(0, 200, 0));
  surface->SetFillStyle(0);
  surface->AddPoint(60, 4);
  surface->AddPoint(90, 4);
  // The pixels are read from the memory image, which shows the new points only after this redraw.
  chart->RefreshCtrl();
  const QImage& img = chart->GetMemoryDC();
  const QPoint p = points->ValueToScreen(30, 8);
  EXPECT_EQ(PixelAt(img, p.x(), p.y()), QColor(0, 0, 255));
  // The second pixel, off the centre, shows that the mark is a filled area and not a single dot.
  EXPECT_EQ(PixelAt(img, p.x() + 2, p.y() + 2), QColor(0, 0, 255));
  const QPoint s = surface->ValueToScreen(75, 2);  // below the surface's line
  EXPECT_EQ(PixelAt(img, s.x(), s.y()), QColor(0, 200, 0));
  // The surface runs at value 4 from x 60 to 90. At x 75, value 2 lies inside the fill and value 6
  // lies above it.
  const QPoint above = surface->ValueToScreen(75, 6);
  EXPECT_NE(PixelAt(img, above.x(), above.y()), QColor(0, 200, 0));
}
