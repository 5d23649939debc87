// The status view inside the started viewer: reached by its navigation command, listing the discharge of a
// generated device and numbering alarm modules as the device's configuration says.
#include <gtest/gtest.h>

#include <QTreeWidget>

#include <fstream>

#include "app/tests/qt_test_env.h"
#include "res/resource_ids.h"
#include "views/chartseries.h"
#include "views/register_views.h"
#include "views/statusview.h"

using namespace dolv;

namespace {

class StatusInFrame : public ViewerFixture {
 protected:
  void SetUp() override {
    ViewerFixture::SetUp();
    RegisterViews();
    ASSERT_TRUE(Start());
  }
  void TearDown() override {
    ViewerFixture::TearDown();
    RegisterViewFactory(CStatus::kWindowId, nullptr);
  }
};

}  // namespace

TEST_F(StatusInFrame, TheDischargeAndAlarmsOfTheDeviceAreListed) {
  for (const bool perString : {false, true}) {
    SCOPED_TRACE(perString);
    // Two strings of four modules, three days at 20 minutes, a discharge on the second day.
    devgen::DeviceSpec spec;
    spec.days = 3;
    CDolvDevice dev = Device(perString ? "within" : "overall");
    devgen::WriteDevice(dev.dst, spec);
    std::ofstream(dev.dst + "/dolv.ini") << "[View]\nEnumerateModulesPerString=" << (perString ? 1 : 0) << "\n";
    ASSERT_EQ(app().LoadDevice(dev), 3u);
    ASSERT_EQ(frame().LogSets().size(), 1u);

    // A row after the last one in which module 2 of each string reports a high temperature.
    CDolvData& set = *frame().LogSets()[0];
    CDolvRecord row;
    row.time = set.GetLastTime(0) + spec.interval;
    row.values.assign(8, CDolvSample::Missing());
    for (CDolvSample& s : row.values) s.alarm = 0;
    row.values[1].alarm = row.values[5].alarm = 16;
    set.Samples().InsertByTime(std::move(row));

    frame().OnSelectView(ID_VIEW_STATUS);
    auto* view = qobject_cast<CStatus*>(frame().ActiveView());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->WindowId(), 160);
    QTreeWidget* list = view->findChild<QTreeWidget*>(ResName(IDC_STATUS_LIST));
    ASSERT_EQ(list, view->List());
    // Newest first: the alarm, the end of the discharge (the first row after it), its start.
    ASSERT_EQ(list->topLevelItemCount(), 3);
    EXPECT_EQ(list->topLevelItem(0)->text(0), "1");
    EXPECT_EQ(list->topLevelItem(0)->text(2).toStdString(),
              perString ? "Temperature high alarm: 2s1, 2s2" : "Temperature high alarm: 2s1, 6s2");
    const int64_t discharge = spec.firstDay + spec.dischargeDay * 86400 + spec.dischargeStart;
    int64_t after = discharge;
    while (devgen::InDischarge(spec, after)) after += spec.interval;
    EXPECT_EQ(list->topLevelItem(1)->text(1).toStdString(), FormatTime(after));
    EXPECT_EQ(list->topLevelItem(1)->text(2), "End of: Discharging");
    EXPECT_EQ(list->topLevelItem(2)->text(1).toStdString(), FormatTime(discharge));
    EXPECT_EQ(list->topLevelItem(2)->text(2), "Discharging");
    EXPECT_TRUE(messages.empty());
  }
}
