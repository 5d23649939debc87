// The main road inside the started viewer: the strings view, the time-range view and the chart view, driven by
// their controls from a generated device folder.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateTimeEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include "app/tests/qt_test_env.h"
#include "chart/chartserie.h"
#include "res/resource_ids.h"
#include "views/chartview.h"
#include "views/register_views.h"
#include "views/stringsview.h"
#include "views/timerangeview.h"

using namespace dolv;

namespace {

// Starts the viewer and drives it through its own widgets: pick a kind of value, click a string,
// choose a period on the time-range page, then ask for the chart. Load writes and loads the device
// files, and In finds the controls by window and resource id. The checks follow the selection from
// the frame to the chart view and its series. A period without enough data has to leave the page
// in front and add one entry to messages.
class RangeInFrame : public ViewerFixture {
 protected:
  void SetUp() override {
    ViewerFixture::SetUp();
    RegisterViews();
    // Static members outlive a single test, so both remembered choices are set before Start and no
    // test inherits the previous one's.
    CTimeRange::s_lastQuickChoice = 4;
    CTimeRange::s_lastDischarge = 0;
    ASSERT_TRUE(Start());
  }
  // The factories are cleared only after the base teardown has run; SetUp registers them anew for
  // the next test.
  void TearDown() override {
    ViewerFixture::TearDown();
    for (int id : {CDOLVChartView::kWindowId, 162, CStrings::kWindowId, CTimeRange::kWindowId})
      RegisterViewFactory(id, nullptr);
  }
  // Loads a generated device: 2 strings of 4 modules, two weeks at 20 minutes, a discharge on day 10.
  devgen::DeviceSpec Load() {
    // The 8 modules are the total over both strings, so string 2 holds modules 5 to 8. 14 days at
    // 1200 s make 72 rows a day, 1008 in all.
    devgen::DeviceSpec spec;
    spec.strings = 2;
    spec.modules = 8;
    spec.days = 14;
    spec.interval = 1200;
    spec.dischargeDay = 10;
    CDolvDevice dev = Device("plant");
    devgen::WriteDevice(dev.dst, spec);
    EXPECT_EQ(app().LoadDevice(dev), 14u);
    return spec;
  }
  // Gives null when the view does not exist or has no such child of type W. SetPicker and
  // ShowChart use the result unchecked, so the time-range view must be there before they are
  // called.
  template <class W>
  W* In(int windowId, int id) {
    CDOLVViewBase* view = frame().FindView(windowId);
    return view ? view->findChild<W*>(ResName(id)) : nullptr;
  }
  void SetPicker(int id, int64_t t) {
    In<QDateTimeEdit>(CTimeRange::kWindowId, id)->setDateTime(QDateTime::fromSecsSinceEpoch(t));
  }
  void ShowChart() { In<QPushButton>(CTimeRange::kWindowId, IDC_TR_SHOW_CHART)->click(); }
};

// Converts a row time to the chart's x scale, so that it can be compared with what GetXMinMax
// gives.
double Ole(int64_t t) {
  double d = 0;
  RowOleDate(t, d);
  return d;
}

}  // namespace

TEST_F(RangeInFrame, StringTwoOverTheLastWeekReachesTheVoltageChart) {
  const devgen::DeviceSpec spec = Load();
  ASSERT_EQ(frame().LogSets().size(), 1u);
  CDolvData* set = frame().LogSets()[0].get();
  // The last row lies one interval before the end of day 14: 1209600 - 1200 = 1208400 s after the
  // first.
  const int64_t last = spec.firstDay + 14 * 86400 - spec.interval;
  ASSERT_EQ(set->GetLastTime(0), last);

  frame().OnSelectView(ID_VIEW_VOLTAGE);
  ASSERT_EQ(frame().ActiveView()->WindowId(), CStrings::kWindowId);
  QPushButton* string2 = In<QPushButton>(CStrings::kWindowId, 11001);
  ASSERT_NE(string2, nullptr);
  EXPECT_EQ(string2->text(), "String 2");
  string2->click();
  ASSERT_EQ(frame().ActiveView()->WindowId(), CTimeRange::kWindowId);
  EXPECT_EQ(frame().Selection().stringIndex, 1);

  auto* combo = In<QComboBox>(CTimeRange::kWindowId, IDC_TR_QUICK_CHOICE);
  combo->setCurrentIndex(1);  // "Last 7 days"
  // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the test
  // sends it itself.
  emit combo->activated(1);
  ShowChart();
  RunEvents(50);
  ASSERT_TRUE(messages.empty()) << messages.front();
  auto* chart = qobject_cast<CDOLVChartView*>(frame().ActiveView());
  ASSERT_NE(chart, nullptr);

  // The week: the first row at or after a week before the last one, up to the last.
  const int64_t weekStart = last - 604800;
  EXPECT_EQ(frame().Selection().rangeStart, weekStart);
  EXPECT_EQ(frame().Selection().rangeEnd, last);
  EXPECT_EQ(frame().Selection().mode, 1);
  // The chart view got the frame's description.
  EXPECT_EQ(chart->Selection().rangeStart, weekStart);
  EXPECT_EQ(chart->Selection().rangeEnd, last);
  EXPECT_EQ(chart->Selection().stringIndex, 1);
  EXPECT_EQ(chart->Selection().GetCurSet(), set);
  ASSERT_EQ(chart->Selection().discharges.size(), 1u);
  EXPECT_EQ(chart->Selection().discharges[0].start, weekStart);

  CDOLVChartCtrl& volt = chart->Chart(kChartVoltage);
  ASSERT_TRUE(volt.m_bBuilt);
  std::vector<std::string> modules;
  for (int i = 0; i < volt.GetSerieCount(); ++i) {
    CChartSerie* s = volt.GetSerie(i);
    const std::string name = s->GetName().toStdString();
    // Only a name that begins with the prefix counts; rfind from position 0 looks nowhere else.
    if (name.rfind("Voltage string", 0) != 0) continue;  // limit lines
    modules.push_back(name);
    double lo = 0, hi = 0;
    ASSERT_TRUE(s->GetXMinMax(lo, hi)) << name;
    // OLE dates count in days, so 1e-6 is about 0.09 s, far less than the 1200 s between rows.
    EXPECT_NEAR(lo, Ole(weekStart), 1e-6) << name;
    EXPECT_NEAR(hi, Ole(last), 1e-6) << name;
    // Both ends of the week are rows: 604800 / 1200 + 1 = 505 points.
    EXPECT_EQ(s->GetPointsCount(), 604800 / spec.interval + 1) << name;
  }
  EXPECT_EQ(modules, (std::vector<std::string>{"Voltage string 2, module 5", "Voltage string 2, module 6",
                                               "Voltage string 2, module 7", "Voltage string 2, module 8"}));
}

TEST_F(RangeInFrame, TooLittleDataIsRefusedAndTheViewStays) {
  const devgen::DeviceSpec spec = Load();
  frame().OnSelectView(ID_VIEW_VOLTAGE);
  In<QPushButton>(CStrings::kWindowId, 10000)->click();
  ASSERT_EQ(frame().ActiveView()->WindowId(), CTimeRange::kWindowId);

  // Both pickers on one row: the period is a single instant.
  const int64_t t = spec.firstDay + 3 * 86400;
  SetPicker(IDC_TR_START_DATE, t);
  SetPicker(IDC_TR_END_DATE, t);
  ShowChart();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "There is no data to display!");
  EXPECT_EQ(frame().ActiveView()->WindowId(), CTimeRange::kWindowId);

  // The discharge of day 10, in the end-value mode.
  In<QRadioButton>(CTimeRange::kWindowId, IDC_TR_DISCHARGE)->click();
  auto* view = qobject_cast<CTimeRange*>(frame().FindView(CTimeRange::kWindowId));
  // Must hold before entry 0 is selected here and read again below.
  ASSERT_EQ(view->Discharges().size(), 1u);
  view->SetEntrySelected(0, true);
  ShowChart();
  RunEvents(50);
  // Still the one message from the refusal above: the second attempt added none.
  EXPECT_EQ(messages.size(), 1u);
  auto* chart = qobject_cast<CDOLVChartView*>(frame().ActiveView());
  ASSERT_NE(chart, nullptr);
  EXPECT_EQ(chart->Selection().mode, 2);
  EXPECT_EQ(chart->Selection().rangeStart, view->Discharges()[0].start);
  EXPECT_EQ(chart->Selection().GetSeriesFlag(5), 1);
  EXPECT_TRUE(chart->Chart(kChartBars).m_bBuilt);
}

// Resistance offers no discharges: the page keeps its controls together at the top, without the discharge list
// and its figures; another kind shows both again.
TEST_F(RangeInFrame, ResistanceOfOneStringKeepsThePageTogether) {
  Load();
  frame().resize(1280, 900);
  // Children of a window that is not shown report isVisible as false, so without this the hidden
  // checks would prove nothing and the later visible ones would fail.
  frame().show();
  frame().OnSelectView(ID_VIEW_RESISTANCE);
  In<QPushButton>(CStrings::kWindowId, 11001)->click();
  RunEvents(20);
  auto* view = qobject_cast<CTimeRange*>(frame().ActiveView());
  ASSERT_NE(view, nullptr);
  auto* all = In<QRadioButton>(CTimeRange::kWindowId, IDC_TR_ALL_VALUES);
  auto* range = In<QRadioButton>(CTimeRange::kWindowId, IDC_TR_TIME_RANGE);
  // These pointers are used again after the switch to voltage, which relies on the view keeping
  // its widgets.
  auto* list = In<QWidget>(CTimeRange::kWindowId, IDC_TR_DISCHARGE_LIST);
  auto* group = In<QWidget>(CTimeRange::kWindowId, IDC_TR_GROUP1);
  EXPECT_FALSE(list->isVisible());
  EXPECT_FALSE(group->isVisible());
  EXPECT_FALSE(In<QRadioButton>(CTimeRange::kWindowId, IDC_TR_DISCHARGE)->isVisible());
  // One row below the other, near the top of a tall page.
  ASSERT_GT(view->height(), 600);
  EXPECT_LT(range->y() - all->y(), 2 * all->height());
  EXPECT_LT(all->y(), 100);
  // A picture is saved only when the variable names a folder; the test does not depend on it.
  if (const char* dir = std::getenv("DOLV_SCREENSHOT_DIR"); dir && *dir) view->grab().save(QString(dir) + "/range_ri.png");

  frame().OnSelectView(ID_VIEW_VOLTAGE);
  In<QPushButton>(CStrings::kWindowId, 11001)->click();
  RunEvents(20);
  EXPECT_TRUE(list->isVisible());
  EXPECT_TRUE(group->isVisible());
  // The single entry is the generated discharge of day 10.
  EXPECT_EQ(qobject_cast<QTreeWidget*>(list)->topLevelItemCount(), 1);
}
