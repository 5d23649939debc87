// Tests of the axis scroll state: range, page and position from the axis and its series, and scroll requests.
#include "chart/chartscrollbar.h"

#include <gtest/gtest.h>

#include "chart/chartserie.h"
#include "chart_test_util.h"

TEST(ChartScrollBar, PositionFollowsTheRangeAndRequestsMoveItByTenths) {
  auto chart = MakeChart();
  AddLine(*chart, {0, 100}, {0, 10});
  CChartAxis* axis = chart->GetHorzAxis();
  CChartScrollBar* bar = axis->GetScrollBar();
  ASSERT_NE(bar, nullptr);  // created by the first draw
  axis->SetMinMax(20, 40);  // a fifth of the extent 0..100
  EXPECT_EQ(bar->GetMin(), 1);
  EXPECT_EQ(bar->GetMax(), 50);  // ceil(100 / (20 / 10))
  EXPECT_EQ(bar->GetPage(), 10);
  EXPECT_EQ(bar->GetPos(), 10);  // (20 - 0) / 100 * 50
  bar->OnScroll(CChartScrollBar::SB_LINEDOWN, 0);
  double mn, mx;
  axis->GetMinMax(mn, mx);
  EXPECT_DOUBLE_EQ(mn, 22);
  EXPECT_DOUBLE_EQ(mx, 42);
  bar->OnScroll(CChartScrollBar::SB_PAGEUP, 0);
  axis->GetMinMax(mn, mx);
  EXPECT_DOUBLE_EQ(mn, 2);

  // A vertical axis that is not inverted counts its position from the other end.
  CChartAxis* vert = chart->GetVertAxis();
  vert->SetMinMax(0, 2);
  EXPECT_EQ(vert->GetScrollBar()->GetMax(), 50);
  EXPECT_EQ(vert->GetScrollBar()->GetPos(), 50 - 0 - 9);

  // No extent: the bar has nothing to scroll.
  auto empty = MakeChart();
  EXPECT_EQ(empty->GetHorzAxis()->GetScrollBar()->GetMax(), 1);
  EXPECT_EQ(empty->GetHorzAxis()->GetScrollBar()->GetPage(), 1);
}
