// The chart view inside the started viewer: a time-range choice builds its charts, the busy guard holds requests
// made while they are built, and the discharge figures reach the navigation pane.
#include <gtest/gtest.h>

#include "app/navi_pane.h"
#include "app/tests/qt_test_env.h"
#include "app/time_range_choice.h"
#include "app/user_messages.h"
#include "chart/chartserie.h"
#include "res/resource_ids.h"
#include "views/chartview.h"

using namespace dolv;

namespace {

class ChartViewInFrame : public ViewerFixture {
 protected:
  void SetUp() override {
    ViewerFixture::SetUp();
    RegisterChartViews();
    ASSERT_TRUE(Start());
  }
  void TearDown() override {
    ViewerFixture::TearDown();
    RegisterViewFactory(CDOLVChartView::kWindowId, nullptr);
    RegisterViewFactory(162, nullptr);
  }
};

}  // namespace

TEST_F(ChartViewInFrame, EndValueChoiceBuildsTheChartsAndShowsTheFigures) {
  CDolvDevice dev = Device("plant");
  devgen::DeviceSpec spec;
  spec.strings = 2;
  spec.modules = 8;
  spec.days = 2;
  spec.interval = 600;
  spec.dischargeDay = 1;
  devgen::WriteDevice(dev.dst, spec);
  ASSERT_GT(app().LoadDevice(dev), 0u);
  ASSERT_FALSE(frame().LogSets().empty());
  CDolvData* set = frame().LogSets().front().get();

  auto* view = qobject_cast<CDOLVChartView*>(frame().FindView(CDOLVChartView::kWindowId));
  ASSERT_NE(view, nullptr);
  EXPECT_NE(qobject_cast<QWidget*>(frame().FindView(162)), nullptr);

  CDolvSelection& sel = frame().Selection();
  sel.curSet = set;
  sel.valueType = 1;
  sel.stringIndex = -1;
  for (int m = 0; m < set->Header().modules; ++m) sel.SelectModule(m);
  for (int s = 0; s < set->Header().strings; ++s) sel.SelectString(s);
  TimeRangeChoice choice;
  choice.mode = 2;
  choice.set = set;
  choice.start = set->GetFirstTime(0);
  choice.end = set->GetLastTime(0);
  ASSERT_EQ(frame().OnTimeRangeSelected(ID_VIEW_VOLTAGE, &choice), 1);
  RunEvents(50);

  EXPECT_EQ(frame().ActiveView(), view);
  EXPECT_TRUE(view->Chart(kChartVoltage).m_bBuilt);
  EXPECT_TRUE(view->Chart(kChartBars).m_bBuilt);
  const int n = view->Chart(kChartVoltage).GetSerieCount();
  ASSERT_EQ(n, 8 + 4 + 1);
  EXPECT_TRUE(view->Chart(kChartVoltage).GetSerie(n - 1)->IsMarker());
  // The figures went to the navigation pane: the period's hours.
  const double hours = double(choice.end - choice.start) / 3600.0;
  EXPECT_NEAR(frame().Navi()->DurationText().toDouble(), hours, 1e-3);
  EXPECT_FALSE(frame().Navi()->MeanCurrentText().isEmpty());
  EXPECT_GE(view->ZoomLevelCount(), 2);

  // Switching the temperature chart on from the pane builds it; afterwards nothing is drawing.
  frame().Navi()->SetChecked(IDC_CHECK_TEMPERATURE, true);
  frame().ShowChartKind(kChartTemperature, IDC_CHECK_TEMPERATURE);
  RunEvents(20);
  EXPECT_TRUE(view->Chart(kChartTemperature).m_bBuilt);
  EXPECT_EQ(view->Chart(kChartTemperature).GetSerieCount(), 8 + 4);
  EXPECT_EQ(SendUserMessage(view, WM_CHART_ABORTDRAW), 1);
}

// Fahrenheit chosen for a device without its own configuration: readings, limit lines and the value axis are all
// Fahrenheit, so the fixed axis holds the readings.
TEST_F(ChartViewInFrame, FahrenheitChartHoldsItsReadingsWithinFahrenheitLimits) {
  app_.reset();
  AppSettings settings;
  settings.Language = "en";
  settings.TemperatureUnit = 2;
  settings.Save(dir_.path());
  ASSERT_TRUE(Start());
  CDolvDevice dev = Device("plant");
  devgen::DeviceSpec spec;
  spec.strings = 1;
  spec.modules = 4;
  spec.days = 1;
  spec.interval = 1800;
  spec.dischargeDay = -1;
  devgen::WriteDevice(dev.dst, spec);
  ASSERT_GT(app().LoadDevice(dev), 0u);
  CDolvData* set = frame().LogSets().front().get();

  CDolvSelection& sel = frame().Selection();
  sel.curSet = set;
  sel.valueType = 2;
  sel.stringIndex = -1;
  for (int m = 0; m < set->Header().modules; ++m) sel.SelectModule(m);
  TimeRangeChoice choice;
  choice.mode = 0;
  choice.set = set;
  choice.start = set->GetFirstTime(0);
  choice.end = set->GetLastTime(0);
  ASSERT_EQ(frame().OnTimeRangeSelected(ID_VIEW_TEMPERATURE, &choice), 1);
  RunEvents(20);

  auto* view = qobject_cast<CDOLVChartView*>(frame().FindView(CDOLVChartView::kWindowId));
  ASSERT_NE(view, nullptr);
  CDOLVChartCtrl& temp = view->Chart(kChartTemperature);
  ASSERT_TRUE(temp.m_bBuilt);
  ASSERT_EQ(temp.GetSerieCount(), 4 + 4);
  EXPECT_EQ(temp.GetSerie(0)->GetUnit(), "°F");
  // The library's default limits 5..35 °C, as Fahrenheit.
  EXPECT_EQ(temp.GetSerie(4)->GetName(), "Min. Temp: 41.000");
  EXPECT_EQ(temp.GetSerie(5)->GetName(), "Max. Temp: 95.000");
  double lo = 0, hi = 0;
  temp.GetAxisRange(lo, hi, false);
  EXPECT_GT(temp.m_ValueMin, 50);  // readings of a room around 20 °C
  EXPECT_LE(lo, temp.m_ValueMin);
  EXPECT_GE(hi, temp.m_ValueMax);
  EXPECT_LE(lo, 41);
  EXPECT_GE(hi, 95);
}
