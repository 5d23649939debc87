// The chart view's export, PNG popup and printing inside the started viewer: the frame's menu commands and a right
// click reach the view, and the delimiter comes from the settings.
#include <gtest/gtest.h>

#include <QMenu>
#include <QPrinter>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "app/app_settings.h"
#include "app/tests/qt_test_env.h"
#include "app/time_range_choice.h"
#include "res/resource_ids.h"
#include "views/chartview.h"

using namespace dolv;

namespace {

class ChartExportInFrame : public ViewerFixture {
 protected:
  void SetUp() override {
    ViewerFixture::SetUp();
    AppSettings s;
    s.Language = "en";
    s.Delimiter = ",";
    s.Save(dir_.path());
    RegisterChartViews();
    ASSERT_TRUE(Start());
  }
  void TearDown() override {
    ViewerFixture::TearDown();
    RegisterViewFactory(CDOLVChartView::kWindowId, nullptr);
    RegisterViewFactory(162, nullptr);
  }
};

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

TEST_F(ChartExportInFrame, MenuCommandsAndRightClickReachTheView) {
  CDolvDevice dev = Device("plant");
  devgen::DeviceSpec spec;
  spec.strings = 1;
  spec.modules = 4;
  spec.days = 1;
  spec.interval = 600;
  spec.dischargeDay = 0;
  devgen::WriteDevice(dev.dst, spec);
  ASSERT_GT(app().LoadDevice(dev), 0u);
  ASSERT_FALSE(frame().LogSets().empty());
  CDolvData* set = frame().LogSets().front().get();
  auto* view = qobject_cast<CDOLVChartView*>(frame().FindView(CDOLVChartView::kWindowId));
  ASSERT_NE(view, nullptr);

  CDolvSelection& sel = frame().Selection();
  sel.curSet = set;
  sel.valueType = 1;
  sel.stringIndex = -1;
  for (int m = 0; m < set->Header().modules; ++m) sel.SelectModule(m);
  TimeRangeChoice choice;
  choice.mode = 1;
  choice.set = set;
  choice.start = set->GetFirstTime(0);
  choice.end = set->GetLastTime(0);
  ASSERT_EQ(frame().OnTimeRangeSelected(ID_VIEW_VOLTAGE, &choice), 1);
  RunEvents(50);
  ASSERT_EQ(frame().ActiveView(), view);
  ASSERT_TRUE(view->Chart(kChartVoltage).m_bBuilt);
  int shown = 0;
  for (int i = 0; i < kChartCount; ++i) shown += view->Selection().GetSeriesFlag(i) ? 1 : 0;
  ASSERT_GE(shown, 1);

  frame().UpdateCommandUI();
  for (int id : {int(ID_EXPORT), int(ID_FILE_PRINT), int(ID_FILE_PRINT_PREVIEW)}) {
    ASSERT_NE(frame().Action(id), nullptr);
    EXPECT_TRUE(frame().Action(id)->isEnabled()) << id;
  }

  const std::string out = dir_.file("out");
  std::filesystem::create_directory(out);
  view->SetSavePathChooser([&](const std::string& suffix, const std::string&) { return out + "/x." + suffix; });

  // Export from the menu: the delimiter of the settings.
  frame().OnCommand(ID_EXPORT);
  EXPECT_EQ(FirstLine(out + "/x_volt.csv"), "Date/Time,S1.M1.Volt,S1.M2.Volt,S1.M3.Volt,S1.M4.Volt");
  EXPECT_TRUE(std::filesystem::exists(out + "/x_acampere.csv"));

  // A right click on a chart goes round the frame to the view's popup.
  int asked = 0;
  view->SetMenuChooser([&](QMenu&) {
    ++asked;
    return 32863;
  });
  QWidget& chart = view->Chart(kChartVoltage);
  QTest::mouseClick(&chart, Qt::RightButton, {}, QPoint(chart.width() / 2, chart.height() / 2));
  RunEvents(10);
  EXPECT_EQ(asked, 1);
  QImage img(QString::fromStdString(out + "/x.png"));
  EXPECT_EQ(img.size(), chart.size());

  // Print from the menu: the cover page and one page per shown chart.
  view->SetPrinterSetup([&](QPrinter& printer, bool) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(out + "/x.pdf"));
    return true;
  });
  frame().OnCommand(ID_FILE_PRINT);
  int status = -1;
  FILE* p = popen(("pdfinfo '" + out + "/x.pdf'").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string info;
  char buf[1024];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) info.append(buf, n);
  status = pclose(p);
  EXPECT_EQ(status, 0);
  const size_t at = info.find("Pages:");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(std::atoi(info.c_str() + at + 6), 1 + shown);
  EXPECT_TRUE(messages.empty());
}
