// The started viewer with its chart view and tools pane, and the road from a generated device to its charts as
// the time-range view hands a choice over; and the viewer with every page of the window in a chosen language.
#pragma once
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRect>
#include <QWidget>

#include <string>
#include <utility>
#include <vector>

#include "app/device_docs.h"
#include "app/dolv_app.h"
#include "app/tests/qt_test_env.h"
#include "app/time_range_choice.h"
#include "res/resource_ids.h"
#include "transfer/device_page.h"
#include "transfer/internet.h"
#include "views/chartview.h"
#include "views/register_views.h"
#include "views/reportview.h"
#include "views/statusview.h"
#include "views/stringsview.h"
#include "views/timerangeview.h"

class ChartsInFrame : public ViewerFixture {
 protected:
  void SetUp() override {
    ViewerFixture::SetUp();
    dolv::RegisterChartViews();
    ASSERT_TRUE(Restart(StartSettings()));
  }
  void TearDown() override {
    ViewerFixture::TearDown();
    dolv::RegisterViewFactory(dolv::CDOLVChartView::kWindowId, nullptr);
    dolv::RegisterViewFactory(162, nullptr);
  }
  // The settings the viewer starts with.
  virtual dolv::AppSettings StartSettings() const {
    dolv::AppSettings s;
    s.Language = "en";
    return s;
  }
  // Starts the viewer again over the same data folder with other settings.
  bool Restart(const dolv::AppSettings& settings) {
    app_.reset();
    settings.Save(dir_.path());
    return Start();
  }

  static devgen::DeviceSpec Spec(uint16_t strings, uint16_t modules, int days, int interval, int dischargeDay) {
    devgen::DeviceSpec spec;
    spec.strings = strings;
    spec.modules = modules;
    spec.days = days;
    spec.interval = interval;
    spec.dischargeDay = dischargeDay;
    return spec;
  }
  // Writes the device "plant" and opens it; its first log set (null, and the test failed, when none was read).
  CDolvData* LoadPlant(const devgen::DeviceSpec& spec) {
    const CDolvDevice dev = Device("plant");
    devgen::WriteDevice(dev.dst, spec);
    EXPECT_GT(app().LoadDevice(dev), 0u);
    return frame().LogSets().empty() ? nullptr : frame().LogSets().front().get();
  }
  // Every module of the set (with strings, also every string's current) over its whole period, as a task
  // (viewCommand, valueType) and a period choice (mode: 0 all values, 1 a period, 2 a discharge's end) give
  // them; the chart view once it has built its charts.
  dolv::CDOLVChartView* ChartWholePeriod(CDolvData* set, int viewCommand, int valueType, int mode, bool strings) {
    if (!set) return nullptr;
    CDolvSelection& sel = frame().Selection();
    sel.curSet = set;
    sel.valueType = valueType;
    sel.stringIndex = -1;
    for (int m = 0; m < set->Header().modules; ++m) sel.SelectModule(m);
    if (strings)
      for (int s = 0; s < set->Header().strings; ++s) sel.SelectString(s);
    dolv::TimeRangeChoice choice;
    choice.mode = mode;
    choice.set = set;
    choice.start = set->GetFirstTime(0);
    choice.end = set->GetLastTime(0);
    EXPECT_EQ(frame().OnTimeRangeSelected(viewCommand, &choice), 1);
    RunEvents(30);
    return qobject_cast<dolv::CDOLVChartView*>(frame().FindView(dolv::CDOLVChartView::kWindowId));
  }
};

// The started viewer with every page the window has (the device page among them), in the language language_ names
// when a test starts it again; the time-range page starts with its quick choice "All" and no discharge.
class AllPagesInFrame : public ChartsInFrame {
 protected:
  void SetUp() override {
    dolv::RegisterViews();
    dolv::RegisterTransferViews();
    dolv::CTimeRange::s_lastQuickChoice = 4;
    dolv::CTimeRange::s_lastDischarge = 0;
    ChartsInFrame::SetUp();
  }
  void TearDown() override {
    ChartsInFrame::TearDown();
    for (int id : {int(dolv::IDD_DEVICE), dolv::CStrings::kWindowId, dolv::CTimeRange::kWindowId,
                   dolv::CStatus::kWindowId, dolv::CStatistik::kWindowId, dolv::CDocs::kWindowId})
      dolv::RegisterViewFactory(id, nullptr);
    dolv::SetAutoSyncDialogRunner({});
    dolv::SetLanguage(dolv::Language::English);
  }
  dolv::AppSettings StartSettings() const override {
    dolv::AppSettings s;
    s.Language = language_;
    return s;
  }
  // Lets the window lay out what changed. A layout tells the widget around it by an event of its own, one level
  // per pass: passes until no widget moves (a cap, should layouts never agree).
  void Settle() {
    auto shape = [this] {
      std::vector<QRect> at;
      for (QWidget* w : frame().findChildren<QWidget*>()) at.push_back(w->geometry());
      return at;
    };
    std::vector<QRect> before = shape();
    for (int pass = 0; pass < 100; ++pass) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
      std::vector<QRect> after = shape();
      if (after == before) return;
      before = std::move(after);
    }
    ADD_FAILURE() << "the window's layout never settles";
  }
  std::string language_ = "en";
};
