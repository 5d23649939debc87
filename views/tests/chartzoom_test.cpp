// Tests of the chart view's zoom, pan and toggles as a service engineer uses them one after another.
#include <gtest/gtest.h>

#include <QImage>

#include "app/user_messages.h"
#include "chart/chartaxis.h"
#include "views/chartview.h"
#include "views/tests/chartview_test_util.h"

using namespace dolv;

namespace {

double OleOf(int64_t t) {
  double d = 0;
  RowOleDate(t, d);
  return d;
}

// Every series flag is set first and the bars are cleared afterwards; in the reverse order the
// loop would switch them on again.
CDolvSelection WholeSet(CDolvData& set, int64_t from, int64_t to) {
  CDolvSelection sel = SelectEverything(set, from, to);
  sel.mode = 1;
  sel.valueType = 1;
  for (int i = 0; i < CDolvSelection::kSeries; ++i) sel.SetSeriesFlag(i, 1);
  sel.SetSeriesFlag(kChartBars, 0);
  return sel;
}

// One day of minute rows of a string of two modules.
struct DayView {
  // By default 1440 rows put last at kMayT0 + 86340 s, one minute short of a full day. Voltages
  // cycle from 2.200 to 2.249 every 50 rows, and every tenth row has a current. With 1 or 2 rows
  // only row 0 gets one.
  explicit DayView(int rows = 24 * 60) : hand(1, 2) {
    EXPECT_TRUE(hand.ok());
    for (int r = 0; r < rows; ++r) hand.AddUniformRow(kMayT0 + 60 * r, HandSet::Sample(2.2 + 0.001 * (r % 50), 20, 1, 0));
    for (int r = 0; r < rows; r += 10) hand.AddCurrent(kMayT0 + 60 * r, {{-10, 1}});
    last = kMayT0 + 60 * (rows - 1);
    sel = WholeSet(hand.set, kMayT0, last);
    view.SetSettings({});
    view.resize(800, 1400);
    view.SetDolvData(nullptr, nullptr, &sel);
  }
  // Declared first so that the application exists before the view, a widget, is constructed. The
  // view is declared last and so destroyed first, while sel and the set it points to are still
  // alive.
  bool app = (ViewsTestApp(), true);
  HandSet hand;
  int64_t last = 0;
  CDolvSelection sel;
  CDOLVChartView view;
};

}  // namespace

TEST(ChartZoom, FixedScalingWhileZoomedKeepsTheWayBackToTheWholePeriod) {
  DayView d;
  CDOLVChartView& v = d.view;
  SendUserMessage(&v, WM_CHART_SETZOOMLEVEL, 3);
  ASSERT_TRUE(v.IsZoomed());
  SendUserMessage(&v, WM_CHART_FIXEDSCALE);
  SendUserMessage(&v, WM_CHART_RESETZOOM);
  double a, z;
  v.Chart(kChartVoltage).GetAxisRange(a, z, true);
  // The axis counts in days, so 1e-9 is under a tenth of a millisecond.
  EXPECT_NEAR(a, OleOf(kMayT0), 1e-9);
  EXPECT_NEAR(z, OleOf(d.last), 1e-9);
}

TEST(ChartZoom, RepeatedZoomInStaysAtTheCentre) {
  DayView d;
  CDOLVChartView& v = d.view;
  double a, z;
  v.Chart(kChartVoltage).GetAxisRange(a, z, true);
  const double centre = (a + z) / 2;
  // Levels are sent one by one so that a small shift per step would add up; the tolerance below is
  // 0.01 day, or 14.4 minutes.
  for (int level = 1; level <= 40; ++level) SendUserMessage(&v, WM_CHART_SETZOOMLEVEL, uintptr_t(level));
  v.Chart(kChartVoltage).GetAxisRange(a, z, true);
  EXPECT_GT(z - a, 0);
  EXPECT_NEAR((a + z) / 2, centre, 0.01) << "drifted " << ((a + z) / 2 - centre) * 1440 << " minutes";
}

TEST(ChartZoom, OneSampleAndTinyWindows) {
  // One row makes a period of zero length (last equals kMayT0), two rows one of 60 seconds.
  for (int rows : {1, 2}) {
    DayView d(rows);
    CDOLVChartView& v = d.view;
    for (QSize s : {QSize(1, 1), QSize(10, 10), QSize(60, 40), QSize(800, 1400)}) {
      v.resize(s);
      for (int c : {kChartVoltage, kChartTemperature, kChartCurrent}) v.Chart(c).RefreshCtrl();
    }
    SendUserMessage(&v, WM_CHART_SETZOOMLEVEL, 5);
    v.PanKey(1078, 37);
    v.PanKey(1078, 39);
    SendUserMessage(&v, WM_CHART_RESETZOOM);
    double a, z;
    v.Chart(kChartVoltage).GetAxisRange(a, z, true);
    // Bounds instead of equality: the axis may reach beyond so short a period but must still
    // contain it.
    EXPECT_LE(a, OleOf(kMayT0)) << rows;
    EXPECT_GE(z, OleOf(d.last)) << rows;
  }
}
