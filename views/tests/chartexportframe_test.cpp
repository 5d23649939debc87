// The chart view's export, PNG popup and printing inside the started viewer: the frame's menu commands and a right
// click reach the view, and the delimiter comes from the settings.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QMenu>
#include <QPageSetupDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QImage>
#include <QPageLayout>
#include <QPrinter>
#include <QTest>

#include <ctime>
#include <regex>
#include <set>
#include <filesystem>
#include <fstream>

#include "app/navi_pane.h"
#include "app/report_header.h"
#include "chart/chartserie.h"
#include "views/tests/chartframe_fixture.h"

using namespace dolv;

namespace {

class ChartExportInFrame : public ChartsInFrame {
 protected:
  AppSettings StartSettings() const override {
    AppSettings s = ChartsInFrame::StartSettings();
    s.Delimiter = ",";
    return s;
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
  CDOLVChartView* view = ChartWholePeriod(LoadPlant(Spec(1, 4, 1, 600, 0)), ID_VIEW_VOLTAGE, 1, 1, false);
  ASSERT_NE(view, nullptr);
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
  EXPECT_EQ(FirstLine(out + "/x_volt.csv"), "Date/Time,S1.M1.Volt [V],S1.M2.Volt [V],S1.M3.Volt [V],S1.M4.Volt [V]");
  EXPECT_TRUE(std::filesystem::exists(out + "/x_acampere.csv"));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("The data were written to these files in " + out + ":\nx_volt.csv\n", 0), 0u);
  messages.clear();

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
  const std::string info = RunCapture("pdfinfo '" + out + "/x.pdf'", &status);
  EXPECT_EQ(status, 0);
  const size_t at = info.find("Pages:");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(std::atoi(info.c_str() + at + 6), 1 + shown);
  EXPECT_TRUE(messages.empty());
}

// A printed legend of 256 modules begins with the first module and goes on in columns as far as the page has
// room; its last line says how many entries it leaves out.
TEST_F(ChartExportInFrame, PrintedLegendOf256ModulesStartsAtTheFirstAndCountsTheRest) {
  const CDolvDevice dev = Device("plant");
  ReportHeader header;
  header.showlegend = 1;
  std::filesystem::create_directories(dev.dst);
  ASSERT_TRUE(SaveReportSettings(dev.dst, header));
  CDOLVChartView* view = ChartWholePeriod(LoadPlant(Spec(16, 256, 1, 3600, -1)), ID_VIEW_VOLTAGE, 1, 0, false);
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(view->Header().showlegend, 1);
  int entries = 0;
  CDOLVChartCtrl& volt = view->Chart(kChartVoltage);
  for (int i = 0; i < volt.GetSerieCount(); ++i)
    entries += volt.GetSerie(i)->IsVisible() && !volt.GetSerie(i)->GetName().isEmpty() ? 1 : 0;
  ASSERT_GE(entries, 256);

  const std::string pdf = dir_.file("legend.pdf");
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(pdf));
  printer.setPageOrientation(QPageLayout::Landscape);
  ASSERT_TRUE(view->PrintDocument(printer));
  const std::string page = RunCapture("pdftotext -f 2 -l 2 '" + pdf + "' - 2>&1");
  std::set<int> modules;
  const std::regex module("module (\\d+)");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), module); it != std::sregex_iterator(); ++it)
    modules.insert(std::stoi((*it)[1]));
  ASSERT_FALSE(modules.empty()) << page;
  // From the first module on, none skipped.
  EXPECT_EQ(*modules.begin(), 1);
  EXPECT_EQ(*modules.rbegin(), int(modules.size()));
  EXPECT_GT(modules.size(), 60u);  // several columns
  std::smatch more;
  ASSERT_TRUE(std::regex_search(page, more, std::regex("\\.\\.\\. and (\\d+) more"))) << page;
  EXPECT_EQ(std::stoi(more[1]), entries - int(modules.size()));
}

// "Save all charts as one PNG" shows the charts as the screen does: every plot area starts at the same x.
TEST_F(ChartExportInFrame, AllChartsAsOnePngLineUpThePlotAreasAsOnScreen) {
  CDolvData* set = LoadPlant(Spec(2, 16, 2, 1200, 1));
  frame().resize(1280, 900);
  frame().show();
  CDOLVChartView* view = ChartWholePeriod(set, ID_VIEW_RESISTANCE, 4, 0, true);
  ASSERT_NE(view, nullptr);
  for (auto [kind, box] : {std::pair{kChartVoltage, IDC_CHECK_VOLTAGE}, {kChartTemperature, IDC_CHECK_TEMPERATURE},
                           {kChartCurrent, IDC_CHECK_CURRENT}, {kChartEqualising, IDC_CHECK_EQUALISING}}) {
    frame().Navi()->SetChecked(box, true);
    frame().ShowChartKind(kind, box);
  }
  RunEvents(50);
  const std::string png = dir_.file("all.png");
  ASSERT_TRUE(view->SaveChartAsPNG(png, 1078, true));
  const QImage img(QString::fromStdString(png));
  ASSERT_EQ(img.size(), view->size());
  std::set<int> lefts;
  for (int c : {kChartVoltage, kChartTemperature, kChartCurrent, kChartResistance, kChartEqualising}) {
    SCOPED_TRACE(c);
    CDOLVChartCtrl& ch = view->Chart(c);
    ASSERT_TRUE(ch.isVisible());
    const ChartRect plot = ch.GetPlotRect();
    const int left = ch.x() + plot.left;
    // The picture has the value axis line where the screen has it.
    int axis = 0;
    for (int y = ch.y() + plot.top + 1; y < ch.y() + plot.bottom; ++y) axis += qGray(img.pixel(left - 1, y)) < 160;
    EXPECT_EQ(axis, plot.bottom - plot.top - 1);
    lefts.insert(left);
  }
  EXPECT_EQ(lefts.size(), 1u);
}

// An export from a zoomed view writes the rows the charts show and leaves the zoom as it was.
TEST_F(ChartExportInFrame, ZoomedExportWritesTheVisibleRowsAndKeepsTheZoom) {
  CDolvData* set = LoadPlant(Spec(1, 4, 2, 600, -1));
  frame().resize(1200, 800);
  frame().show();
  CDOLVChartView* view = ChartWholePeriod(set, ID_VIEW_VOLTAGE, 1, 0, false);
  ASSERT_NE(view, nullptr);

  // Two zoom steps from the tools pane, then Export from the menu.
  frame().OnCommand(ID_ZOOM_IN);
  frame().OnCommand(ID_ZOOM_IN);
  RunEvents(30);
  CDOLVChartCtrl& volt = view->Chart(kChartVoltage);
  double a = 0, b = 0;
  volt.GetAxisRange(a, b, true);
  const int level = frame().Navi()->GetZoomLevel();
  ASSERT_GT(level, 0);
  // The rows whose points lie on the zoomed time axis, and not all of them.
  std::vector<int64_t> visible;
  for (const CDolvRecord& row : set->Samples()) {
    double x = 0;
    if (RowOleDate(row.time, x) && x >= a && x <= b) visible.push_back(row.time);
  }
  ASSERT_GT(visible.size(), 2u);
  ASSERT_LT(visible.size(), set->Samples().size());

  const std::string out = dir_.file("out");
  std::filesystem::create_directory(out);
  view->SetSavePathChooser([&](const std::string& suffix, const std::string&) { return out + "/z." + suffix; });
  frame().OnCommand(ID_EXPORT);
  RunEvents(30);

  std::ifstream in(out + "/z_volt.csv");
  std::string line;
  std::vector<std::string> times;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) times.push_back(line.substr(0, 19));
  ASSERT_EQ(times.size(), visible.size());
  auto text = [](int64_t t) {
    const std::time_t tt = std::time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%d.%m.%Y %H:%M:%S", &tm);
    return std::string(buf);
  };
  EXPECT_EQ(times.front(), text(visible.front()));
  EXPECT_EQ(times.back(), text(visible.back()));

  double a2 = 0, b2 = 0;
  volt.GetAxisRange(a2, b2, true);
  EXPECT_DOUBLE_EQ(a2, a);
  EXPECT_DOUBLE_EQ(b2, b);
  EXPECT_EQ(frame().Navi()->GetZoomLevel(), level);
  EXPECT_EQ(view->CurrentZoomLevel(), level);
}

// File > Print Setup sets up the program's printer, and printing and print preview use that printer: a page size
// and orientation chosen in the page setup dialog reach the printed PDF.
TEST_F(ChartExportInFrame, PrintSetupChoosesThePrinterThatPrintsAndPreviews) {
  CDOLVChartView* view = ChartWholePeriod(LoadPlant(Spec(1, 4, 1, 600, 1)), ID_VIEW_VOLTAGE, 1, 0, false);
  ASSERT_NE(view, nullptr);

  // The page setup dialog, driven through its controls: it starts in landscape; portrait and A5 are chosen.
  bool shown = false;
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [&, timer] {
    auto* dlg = qobject_cast<QPageSetupDialog*>(QApplication::activeModalWidget());
    if (!dlg || !dlg->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    shown = true;
    auto* landscape = dlg->findChild<QRadioButton*>("landscape");
    auto* portrait = dlg->findChild<QRadioButton*>("portrait");
    auto* size = dlg->findChild<QComboBox*>("pageSizeCombo");
    auto* buttons = dlg->findChild<QDialogButtonBox*>();
    if (!landscape || !portrait || !size || !buttons) {
      ADD_FAILURE() << "page setup controls not found";
      dlg->reject();
      return;
    }
    EXPECT_TRUE(landscape->isChecked());
    portrait->click();
    const int a5 = size->findText("A5", Qt::MatchStartsWith);
    EXPECT_GE(a5, 0);
    size->setCurrentIndex(a5);
    buttons->button(QDialogButtonBox::Ok)->click();
  });
  timer->start();
  frame().OnCommand(ID_FILE_PRINT_SETUP);
  ASSERT_TRUE(shown);
  EXPECT_EQ(app().Printer().pageLayout().orientation(), QPageLayout::Portrait);

  // Print and print preview are handed that printer; the print goes to a PDF in its page size.
  const std::string out = dir_.file("setup.pdf");
  std::vector<QPrinter*> handed;
  view->SetPrinterSetup([&](QPrinter& printer, bool) {
    handed.push_back(&printer);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(out));
    return true;
  });
  frame().OnCommand(ID_FILE_PRINT_PREVIEW);
  frame().OnCommand(ID_FILE_PRINT);
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(handed[0], &app().Printer());
  EXPECT_EQ(handed[1], &app().Printer());
  int status = -1;
  const std::string info = RunCapture("pdfinfo '" + out + "'", &status);
  EXPECT_EQ(status, 0);
  // "Page size: 420 x 595 pts (A5)": portrait, narrower than high.
  const size_t at = info.find("Page size:");
  ASSERT_NE(at, std::string::npos) << info;
  double w = 0, h = 0;
  ASSERT_EQ(std::sscanf(info.c_str() + at, "Page size: %lf x %lf", &w, &h), 2) << info;
  EXPECT_NEAR(w, 419.5, 1);
  EXPECT_NEAR(h, 595.3, 1);
  EXPECT_NE(info.find("(A5)", at), std::string::npos) << info;
  EXPECT_TRUE(messages.empty());
}
