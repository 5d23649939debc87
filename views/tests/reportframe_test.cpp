// The statistics report inside the started viewer: the Report task, a string in the strings view, the report page
// and its "Generate report ..." button, over a generated device whose "dolv.ini" numbers modules per string.
#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QKeyEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "app/tests/qt_test_env.h"
#include "app/frame_strings.h"
#include "app/string_table.h"
#include "app/user_messages.h"
#include "res/resource_ids.h"
#include "res/string_ids.h"
#include "chart/chartserie.h"
#include "views/chartseries.h"
#include "views/chartview.h"
#include "views/register_views.h"
#include "views/reportview.h"
#include <json/json.h>
#include "views/stringsview.h"
#include "views/timerangeview.h"

using namespace dolv;

namespace {

class ReportInFrame : public ViewerFixture {
 protected:
  void SetUp() override {
    ViewerFixture::SetUp();
    RegisterViews();
    CTimeRange::s_lastQuickChoice = 4;
    CTimeRange::s_lastDischarge = 0;
    ASSERT_TRUE(Start());
  }
  void TearDown() override {
    ViewerFixture::TearDown();
    for (int id : {159, 162, CStrings::kWindowId, CTimeRange::kWindowId, CStatistik::kWindowId})
      RegisterViewFactory(id, nullptr);
    CStatistik::SetRenderer({});
    CStatistik::SetOpener({});
  }
  template <class W>
  W* In(int windowId, int id) {
    CDOLVViewBase* view = frame().FindView(windowId);
    return view ? view->findChild<W*>(ResName(id)) : nullptr;
  }
  // The document as Python's json module reads it: "KEYS <path>" and "<path>" -> value as JSON.
  std::map<std::string, std::string> ReadBack(const std::string& path) {
    const std::string cmd = "/usr/bin/python3 " VIEWS_TEST_SCRIPTS "/report_json_dump.py '" + path + "' 2>&1";
    std::map<std::string, std::string> out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    std::string text;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) text.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << text;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("KEYS ", 0) == 0) {
        const size_t sp = line.find(' ', 5);
        out["KEYS " + line.substr(5, sp - 5)] = line.substr(sp + 1);
      } else if (const size_t eq = line.find('='); eq != std::string::npos) {
        out[line.substr(0, eq)] = line.substr(eq + 1);
      }
    }
    return out;
  }
  std::string Document(int run) {
    char name[32];
    std::snprintf(name, sizeof name, "rep%05d/report.json", run);
    return dir_.file(name);
  }
  // A generated device opened in the viewer, all its files read.
  CDolvDevice OpenDevice(const std::string& name, const devgen::DeviceSpec& spec = {}) {
    const CDolvDevice dev = Device(name);
    devgen::WriteDevice(dev.dst, spec);
    EXPECT_EQ(app().LoadDevice(dev), unsigned(spec.days));
    return dev;
  }
  // The renderer where the viewer looks for it first; the PDFs it would show are listed in opened.
  void InstallRenderer() {
    std::filesystem::create_directories(dir_.file("report"));
    std::filesystem::create_symlink(DOLV_REPORT_RENDERER, dir_.file("report/dolvreport"));
    CStatistik::SetOpener([this](const std::string& path) {
      opened.push_back(path);
      return true;
    });
  }
  // The report task's page for a string button of the strings view (10000 all strings, 11000 + n string n + 1),
  // with a period radio chosen.
  CStatistik* ReportPage(int stringButton, int periodRadio) {
    frame().OnSelectView(ID_VIEW_REPORT);
    In<QPushButton>(CStrings::kWindowId, stringButton)->click();
    auto* view = qobject_cast<CStatistik*>(frame().ActiveView());
    if (view) In<QRadioButton>(CStatistik::kWindowId, periodRadio)->click();
    return view;
  }
  QPushButton* Button(int id) { return In<QPushButton>(CStatistik::kWindowId, id); }

  std::vector<std::string> opened;
};

// The object "report" of a document.
Json::Value ReadReport(const std::string& document) {
  Json::Value doc;
  std::ifstream f(document);
  Json::CharReaderBuilder b;
  std::string errors;
  EXPECT_TRUE(Json::parseFromStream(b, f, &doc, &errors)) << errors;
  return doc["report"];
}

// The horizontal resolution of each picture of a PDF, as pdfimages lists them.
std::vector<double> PdfPicturePpi(const std::string& pdf) {
  std::istringstream list(RunCapture("pdfimages -list '" + pdf + "'"));
  std::vector<double> ppi;
  std::string line;
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
    if (f.size() >= 14 && f[2] == "image") ppi.push_back(std::stod(f[12]));
  }
  return ppi;
}

}  // namespace

TEST_F(ReportInFrame, ReportTaskToStringTwoAndGenerate) {
  // Two strings of four modules, three days at 20 minutes, a discharge on the second day.
  const CDolvDevice dev = Device("plant");
  devgen::WriteDevice(dev.dst, {});
  std::ofstream(dev.dst + "/dolv.ini") << "[View]\nEnumerateModulesPerString=1\n"
                                       << "[Info]\nBatteryManufacturer=Gr\xf6\xdf" "e\nBatteryType=OPzV\n";
  ASSERT_EQ(app().LoadDevice(dev), 3u);

  frame().OnSelectView(ID_VIEW_REPORT);
  ASSERT_EQ(frame().ActiveView()->WindowId(), CStrings::kWindowId);
  QPushButton* string2 = In<QPushButton>(CStrings::kWindowId, 11001);
  ASSERT_NE(string2, nullptr);
  string2->click();
  ASSERT_EQ(frame().ActiveView()->WindowId(), CStatistik::kWindowId);
  auto* view = qobject_cast<CStatistik*>(frame().ActiveView());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->ReportFolder(), dev.dst + "/Report");

  // All values of string 2.
  In<QRadioButton>(CStatistik::kWindowId, IDC_TR_ALL_VALUES)->click();
  QPushButton* generate = Button(IDC_REPORT_GENERATE);
  ASSERT_TRUE(generate->isEnabled());
  generate->click();
  // No renderer is installed here: the document stays in its run folder.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Failed to generate REPORT.PDF file!");
  // The status bar no longer says that the run goes on.
  EXPECT_EQ(frame().StatusText().toStdString(), "Ready");
  auto doc = ReadBack(Document(1));
  EXPECT_EQ(doc["KEYS report"],
            "batterysummary,charts,customer,data,days,dolv,duration,durationhours,endTime,language,startTime,states,time,"
            "units");
  EXPECT_EQ(doc["report.dolv.name"], "\"plant\"");
  EXPECT_EQ(doc["report.dolv.manu"], "\"Größe\"");
  EXPECT_EQ(doc["report.dolv.typ"], "\"OPzV\"");
  EXPECT_EQ(doc["report.dolv.strings"], "2");
  EXPECT_EQ(doc["report.dolv.modules"], "8");
  EXPECT_EQ(doc["report.days"], "2");  // the generated days run from the first row to the last one
  ASSERT_EQ(doc["report.data.volt#"], "4");
  // String 2's modules, numbered from 0 within the string as the device's configuration asks.
  for (int m = 0; m < 4; ++m) {
    const std::string entry = doc["report.data.volt[" + std::to_string(m) + "]"];
    EXPECT_NE(entry.find(", 2, " + std::to_string(m) + ", \""), std::string::npos) << entry;
  }
  EXPECT_NE(doc["KEYS report.batterysummary"].find("volt"), std::string::npos);
  EXPECT_EQ(doc["report.batterysummary.states[0].name"], "\"Discharging\"");

  // The discharge of the second day.
  In<QRadioButton>(CStatistik::kWindowId, IDC_TR_DISCHARGE)->click();
  ASSERT_EQ(view->Discharges().size(), 1u);
  view->SetEntrySelected(0, true);
  ASSERT_TRUE(generate->isEnabled());
  generate->click();
  ASSERT_EQ(messages.size(), 2u);
  doc = ReadBack(Document(2));
  EXPECT_EQ(doc["report.startTime"], "\"" + ReportTimeText(view->Discharges()[0].start) + "\"");
  EXPECT_EQ(doc["report.modules.stringsused"], "1");
  EXPECT_EQ(doc["report.modules.values#"], "4");
  EXPECT_EQ(doc["report.modules.values[0].string"], "2");
  EXPECT_EQ(doc["report.modules.values[0].module"], "0");
  EXPECT_EQ(doc["report.strings.values#"], "2");
  // The limits come from the module type's defaults: alarms outside the warnings.
  const double errBottom = std::stod(doc["report.modules.thres.errBottom"]);
  const double warnBottom = std::stod(doc["report.modules.thres.warnBottom"]);
  const double warnTop = std::stod(doc["report.modules.thres.warnTop"]);
  const double errTop = std::stod(doc["report.modules.thres.errTop"]);
  EXPECT_LT(errBottom, warnBottom);
  EXPECT_LT(warnBottom, warnTop);
  EXPECT_LT(warnTop, errTop);

  // The frame's own "Generate report" (from the chart's navigation) runs the same report through the page.
  EXPECT_EQ(frame().OnGenerateReport(), 1);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_TRUE(std::filesystem::exists(Document(3)));
}

// The device's folder deleted by hand while the device is open: the report page does not make it again, and the
// report header has nowhere to be kept, so neither Print Settings nor "Customize report ..." is offered. Both
// follow the folder while the page is shown.
TEST_F(ReportInFrame, ADeviceFolderDeletedByHandOffersNoReportHeader) {
  const CDolvDevice dev = OpenDevice("plant");
  auto* printSettings = frame().findChild<QAction*>(ResName(ID_PRINT_SETTINGS));
  ASSERT_NE(printSettings, nullptr);
  std::filesystem::remove_all(dev.dst);
  ASSERT_NE(ReportPage(11000, IDC_TR_ALL_VALUES), nullptr);
  frame().OnIdleUpdate();
  EXPECT_FALSE(std::filesystem::exists(dev.dst));
  EXPECT_FALSE(Button(IDC_REPORT_CUSTOMIZE)->isEnabled());
  EXPECT_FALSE(printSettings->isEnabled());

  std::filesystem::create_directories(dev.dst);
  frame().OnIdleUpdate();
  EXPECT_TRUE(Button(IDC_REPORT_CUSTOMIZE)->isEnabled());
  EXPECT_TRUE(printSettings->isEnabled());
  std::filesystem::remove_all(dev.dst);
  frame().OnIdleUpdate();
  EXPECT_FALSE(Button(IDC_REPORT_CUSTOMIZE)->isEnabled());
  EXPECT_FALSE(printSettings->isEnabled());
  EXPECT_TRUE(messages.empty());
}

// The device's folder deleted by hand while its report page is shown: a click that comes before the window's
// next idle refresh says which file or folder is missing, then "Generate report ..." and "Show report" are greyed
// until the folder and its report are back; nothing makes the folder again. In both languages.
TEST_F(ReportInFrame, ADeviceFolderDeletedByHandGreysTheReportAndSaysWhatIsMissing) {
  const CDolvDevice dev = OpenDevice("plant");
  const std::string pdf = dev.dst + "/Report/report.pdf";
  CStatistik::SetOpener([this](const std::string& path) {
    opened.push_back(path);
    return true;
  });
  struct Case {
    Language language;
    std::string fileMissing, folderMissing;
  };
  const Case cases[] = {
      {Language::English,
       "The report file\n\n<" + pdf + ">\n\ndoes not exist. It may have been deleted, moved or renamed. Generate "
       "the report again to make a new one.",
       "No report can be made: the device's folder\n\n<" + dev.dst + ">\n\ndoes not exist. It may have been "
       "deleted, moved or renamed. Restore the folder, or download the device's logs again, which makes it anew."},
      {Language::German,
       "Die Berichtsdatei\n\n<" + pdf + ">\n\nexistiert nicht. Sie wurde vielleicht gelöscht, verschoben oder "
       "umbenannt. Erstellen Sie den Bericht erneut, um einen neuen zu erhalten.",
       "Es kann kein Bericht erstellt werden: Der Geräteordner\n\n<" + dev.dst + ">\n\nexistiert nicht. Er wurde "
       "vielleicht gelöscht, verschoben oder umbenannt. Stellen Sie den Ordner wieder her, oder laden Sie die Logs "
       "des Geräts erneut herunter, was ihn neu anlegt."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language == Language::German ? "de" : "en");
    SetLanguage(c.language);
    std::filesystem::create_directories(dev.dst + "/Report");
    std::ofstream(pdf) << "%PDF-1.4\n";
    CStatistik* view = ReportPage(10000, IDC_TR_ALL_VALUES);
    ASSERT_NE(view, nullptr);
    frame().OnIdleUpdate();
    ASSERT_TRUE(Button(IDC_REPORT_GENERATE)->isEnabled());
    ASSERT_TRUE(Button(IDC_REPORT_SHOW)->isEnabled());

    std::filesystem::remove_all(dev.dst);
    messages.clear();
    opened.clear();
    Button(IDC_REPORT_SHOW)->click();
    EXPECT_EQ(messages, std::vector<std::string>{c.fileMissing});
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(Button(IDC_REPORT_SHOW)->isEnabled());
    // The button, and the frame's command (the tasks pane's), alike.
    messages.clear();
    Button(IDC_REPORT_GENERATE)->click();
    EXPECT_EQ(SendUserMessage(view, WM_COMMAND, ID_GENERATE_REPORT, 0), 1);
    EXPECT_EQ(messages, (std::vector<std::string>{c.folderMissing, c.folderMissing}));
    EXPECT_FALSE(std::filesystem::exists(dir_.file("rep00001"))) << "no run folder for a run that cannot report";

    messages.clear();
    frame().OnIdleUpdate();
    EXPECT_FALSE(Button(IDC_REPORT_GENERATE)->isEnabled());
    EXPECT_FALSE(Button(IDC_REPORT_SHOW)->isEnabled());
    EXPECT_FALSE(Button(IDC_REPORT_CUSTOMIZE)->isEnabled());
    // Other pages and their return make nothing either.
    frame().OnSelectView(ID_VIEW_STATUS);
    ASSERT_NE(ReportPage(10000, IDC_TR_ALL_VALUES), nullptr);
    frame().OnIdleUpdate();
    EXPECT_FALSE(std::filesystem::exists(dev.dst));
    EXPECT_FALSE(Button(IDC_REPORT_GENERATE)->isEnabled());
    EXPECT_TRUE(messages.empty());

    // The folder back, without its report: the report can be made, there is none to show.
    std::filesystem::create_directories(dev.dst);
    frame().OnIdleUpdate();
    EXPECT_TRUE(Button(IDC_REPORT_GENERATE)->isEnabled());
    EXPECT_FALSE(Button(IDC_REPORT_SHOW)->isEnabled());
    std::filesystem::create_directories(dev.dst + "/Report");
    std::ofstream(pdf) << "%PDF-1.4\n";
    frame().OnIdleUpdate();
    EXPECT_TRUE(Button(IDC_REPORT_SHOW)->isEnabled());
    Button(IDC_REPORT_SHOW)->click();
    EXPECT_EQ(opened, std::vector<std::string>{pdf});
    EXPECT_TRUE(messages.empty());
  }
  SetLanguage(Language::English);
}

// "The report is in ..." stays in the status bar only while that file is there: deleted by hand, alone or with the
// device's whole folder, it gives way to "Ready", on the report page and on the device page alike; once the file
// is back, so is the text. In both languages.
TEST_F(ReportInFrame, TheStatusBarNamesTheReportOnlyWhileItIsThere) {
  const CDolvDevice dev = OpenDevice("plant");
  const std::string pdf = dev.dst + "/Report/report.pdf";
  // A renderer that makes a small whole PDF at once.
  const std::string renderer = dir_.file("quick-renderer");
  std::ofstream(renderer) << "#!/bin/sh\nprintf '%%PDF-1.4\\n%%%%EOF\\n' > \"$2/report.pdf\"\n";
  std::filesystem::permissions(renderer, std::filesystem::perms::owner_all);
  CStatistik::SetRendererProgram(renderer);
  CStatistik::SetOpener([this](const std::string& path) {
    opened.push_back(path);
    return true;
  });
  for (Language language : {Language::English, Language::German}) {
    SCOPED_TRACE(language == Language::German ? "de" : "en");
    SetLanguage(language);
    const std::string there = TextF(IDS_REPORT_STATUS_DONE, pdf), ready = Text(IDS_STATUS_READY);
    const auto status = [this] {
      frame().OnIdleUpdate();
      return frame().StatusText().toStdString();
    };
    std::filesystem::create_directories(dev.dst);
    ASSERT_NE(ReportPage(10000, IDC_TR_ALL_VALUES), nullptr);
    Button(IDC_REPORT_GENERATE)->click();
    ASSERT_EQ(opened.back(), pdf);
    EXPECT_EQ(status(), there);

    std::filesystem::remove(pdf);
    EXPECT_EQ(status(), ready);
    std::ofstream(pdf) << "%PDF-1.4\n%%EOF\n";
    EXPECT_EQ(status(), there);

    std::filesystem::remove_all(dev.dst);
    frame().OnSelectView(ID_VIEW_DEVICE);
    EXPECT_EQ(status(), ready);
    std::filesystem::create_directories(dev.dst + "/Report");
    std::ofstream(pdf) << "%PDF-1.4\n%%EOF\n";
    EXPECT_EQ(status(), there);

    // Another text in the status bar ends it: the file's return does not bring it back then.
    std::filesystem::remove(pdf);
    frame().SetStatusText(IDS_STATUS_READY);
    std::ofstream(pdf) << "%PDF-1.4\n%%EOF\n";
    EXPECT_EQ(status(), ready);
  }
  CStatistik::SetRendererProgram({});
  EXPECT_TRUE(messages.empty()) << messages.front();
  SetLanguage(Language::English);
}

TEST_F(ReportInFrame, TheDischargeReportEndsWhereTheChartMarksTheEnd) {
  // Without a current sensor the mark of the discharge chart ends the report.
  devgen::DeviceSpec spec;
  spec.currents = false;
  OpenDevice("nosensor", spec);

  // The discharge charted first, as the voltage task shows it.
  frame().OnSelectView(ID_VIEW_VOLTAGE);
  In<QPushButton>(CStrings::kWindowId, 10000)->click();
  In<QRadioButton>(CTimeRange::kWindowId, IDC_TR_DISCHARGE)->click();
  auto* range = qobject_cast<CTimeRange*>(frame().FindView(CTimeRange::kWindowId));
  ASSERT_EQ(range->Discharges().size(), 1u);
  range->SetEntrySelected(0, true);
  In<QPushButton>(CTimeRange::kWindowId, IDC_TR_SHOW_CHART)->click();
  RunEvents(50);
  auto* chart = qobject_cast<CDOLVChartView*>(frame().ActiveView());
  ASSERT_NE(chart, nullptr);
  // The user drops the end-of-discharge cursor an hour into the discharge.
  const TimePeriod discharge = range->Discharges()[0];
  double ole = 0;
  ASSERT_TRUE(RowOleDate(discharge.start + 3600, ole));
  CDOLVChartCtrl& volt = chart->Chart(kChartVoltage);
  const QPoint at = volt.GetSerie(0)->ValueToScreen(ole, 2.0);
  ChartRect r;
  r.left = at.x() - 1;
  r.right = r.left + 1;
  ASSERT_EQ(chart->OnCursorSet(CDOLVChartView::kControlIds[kChartVoltage], &r), 1);
  int64_t mark = 0;
  ASSERT_TRUE(chart->GetCursorTime(mark));
  ASSERT_GE(mark - discharge.start, 30);
  ASSERT_LT(mark, discharge.end);

  CStatistik* view = ReportPage(10000, IDC_TR_DISCHARGE);
  ASSERT_NE(view, nullptr);
  view->SetEntrySelected(0, true);
  ASSERT_TRUE(view->PreparePeriod());
  EXPECT_EQ(view->ReportSelection().rangeStart, discharge.start);
  EXPECT_EQ(view->ReportSelection().rangeEnd, mark);
  EXPECT_TRUE(messages.empty()) << messages.front();
}

namespace {

// Width, height and colour type of a PNG from its header chunk, read without Qt.
struct PngHeader {
  uint32_t width = 0, height = 0;
  int depth = 0, colourType = -1;
};
PngHeader ReadPngHeader(const std::string& path) {
  unsigned char b[26] = {};
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(b), sizeof b);
  PngHeader h;
  if (!in || std::string(reinterpret_cast<char*>(b + 12), 4) != "IHDR") return h;
  h.width = uint32_t(b[16]) << 24 | uint32_t(b[17]) << 16 | uint32_t(b[18]) << 8 | b[19];
  h.height = uint32_t(b[20]) << 24 | uint32_t(b[21]) << 16 | uint32_t(b[22]) << 8 | b[23];
  h.depth = b[24];
  h.colourType = b[25];
  return h;
}

}  // namespace

TEST_F(ReportInFrame, GenerateMakesTheDevicesPdfWithChartsAndGivesTheChartsBack) {
  const CDolvDevice dev = OpenDevice("plant");
  InstallRenderer();

  // The user's charts: string 1's voltages over the whole period, with gaps suppressed.
  app().Settings.GapEnabled = 1;
  frame().OnSelectView(ID_VIEW_VOLTAGE);
  In<QPushButton>(CStrings::kWindowId, 10000)->click();
  In<QRadioButton>(CTimeRange::kWindowId, IDC_TR_ALL_VALUES)->click();
  In<QPushButton>(CTimeRange::kWindowId, IDC_TR_SHOW_CHART)->click();
  RunEvents(50);
  auto* chart = qobject_cast<CDOLVChartView*>(frame().FindView(CDOLVChartView::kWindowId));
  ASSERT_NE(chart, nullptr);
  const CDolvSelection before = chart->Selection();
  ASSERT_NE(before.GetCurSet(), nullptr);

  // A normal report of string 2.
  CStatistik* view = ReportPage(11001, IDC_TR_ALL_VALUES);
  ASSERT_NE(view, nullptr);
  Button(IDC_REPORT_GENERATE)->click();
  EXPECT_TRUE(messages.empty()) << messages.front();
  const std::string pdf = dev.dst + "/Report/report.pdf";
  ASSERT_EQ(opened, std::vector<std::string>{pdf});
  EXPECT_TRUE(Button(IDC_REPORT_SHOW)->isEnabled());
  EXPECT_FALSE(std::filesystem::exists(dir_.file("rep00001")));
  EXPECT_NE(RunCapture("pdfinfo '" + pdf + "'").find("Pages:"), std::string::npos);
  const std::string text = RunCapture("pdftotext -enc UTF-8 '" + pdf + "' -");
  for (const char* t : {"Battery report", "plant", "Module voltages", "Module temperatures", "Module resistances"})
    EXPECT_NE(text.find(t), std::string::npos) << t << "\n" << text;
  // Three pictures: voltages, temperatures, resistances.
  EXPECT_EQ(PdfPicturePpi(pdf).size(), 3u);

  // The charts on screen are the user's again: period, string, series and the gap setting.
  EXPECT_EQ(app().Settings.GapEnabled, 1);
  const CDolvSelection& after = chart->Selection();
  EXPECT_EQ(after.stringIndex, before.stringIndex);
  EXPECT_EQ(after.rangeStart, before.rangeStart);
  EXPECT_EQ(after.rangeEnd, before.rangeEnd);
  for (int i = 0; i < kChartCount; ++i) EXPECT_EQ(after.GetSeriesFlag(i), before.GetSeriesFlag(i)) << i;
  EXPECT_EQ(view->ReportSelection().GetSeriesFlag(kChartResistance), 0);
  EXPECT_TRUE(chart->m_resetCursor);
  EXPECT_TRUE(chart->m_fixedScalingDefault);

  // The discharge report of all strings of the two-string set draws seven pictures, in this order.
  std::vector<std::string> names;
  CStatistik::SetRenderer([&](CStatistik&, const ReportRun& run) {
    const Json::Value report = ReadReport(run.document);
    for (const Json::Value& c : report["charts"]) {
      names.push_back(c["name"].asString());
      EXPECT_EQ(c["val"].asString(), run.folder + "/" + c["name"].asString() + ".png");
      const PngHeader h = ReadPngHeader(c["val"].asString());
      EXPECT_EQ(h.width, 1200u);
      EXPECT_EQ(h.height, 800u);
      EXPECT_EQ(h.depth, 8);
      EXPECT_EQ(h.colourType, 2) << "24-bit RGB";
      // A chart was drawn, not an empty picture.
      const QImage image(QString::fromStdString(c["val"].asString()));
      std::set<QRgb> colours;
      for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7) colours.insert(image.pixel(x, y));
      EXPECT_GE(colours.size(), 4u) << c["name"].asString();
    }
    return false;
  });
  ASSERT_EQ(ReportPage(10000, IDC_TR_DISCHARGE), view);
  ASSERT_EQ(view->Discharges().size(), 1u);
  view->SetEntrySelected(0, true);
  Button(IDC_REPORT_GENERATE)->click();
  EXPECT_EQ(names, (std::vector<std::string>{"voltall", "dischall", "volt1", "disch1", "volt2", "disch2", "temp"}));
  // Not shown: "Show report" offers no older PDF in its place.
  EXPECT_FALSE(Button(IDC_REPORT_SHOW)->isEnabled());
  EXPECT_EQ(chart->Selection().rangeStart, before.rangeStart);
}

namespace {

// Watches the main window while a report runs: the status texts it shows, the progress it gives, and an Escape
// pressed as soon as a chosen text shows.
class RunWatcher : public QObject {
 public:
  RunWatcher(CMainFrame& frame, std::string escapeAt) : m_frame(frame), m_escapeAt(std::move(escapeAt)) {
    m_timer.setInterval(0);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { Look(); });
    m_timer.start();
  }
  std::vector<std::string> texts;
  std::set<int> values;  // progress bar values seen
  bool escaped = false;

 private:
  void Look() {
    const std::string text = m_frame.StatusText().toStdString();
    if (texts.empty() || texts.back() != text) texts.push_back(text);
    if (QProgressBar* bar = m_frame.ProgressBar(); bar && bar->isVisible()) values.insert(bar->value());
    if (!escaped && !m_escapeAt.empty() && text == m_escapeAt) {
      escaped = true;
      QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QCoreApplication::sendEvent(&m_frame, &press);
    }
  }
  CMainFrame& m_frame;
  std::string m_escapeAt;
  QTimer m_timer;
};

}  // namespace

TEST_F(ReportInFrame, TheRunSaysWhatItDoesAndEscapeLeavesTheOlderReport) {
  devgen::DeviceSpec spec;
  spec.days = 6;
  const CDolvDevice dev = OpenDevice("plant", spec);
  InstallRenderer();
  const std::string data = dir_.path();
  CStatistik* view = ReportPage(10000, IDC_TR_ALL_VALUES);
  ASSERT_NE(view, nullptr);
  QPushButton* generate = Button(IDC_REPORT_GENERATE);
  QPushButton* show = Button(IDC_REPORT_SHOW);
  const std::string pdf = dev.dst + "/Report/report.pdf";
  const auto runFolders = [&data] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(data)) {
      const std::string name = e.path().filename().string();
      n += name.size() == 8 && name.rfind("rep", 0) == 0 && name.find_first_not_of("0123456789", 3) == std::string::npos;
    }
    return n;
  };

  // A whole run: what it does, step by step, with a bar that moves, and where the report is at the end.
  {
    RunWatcher watch(frame(), "");
    generate->click();
    EXPECT_TRUE(messages.empty()) << messages.front();
    ASSERT_EQ(opened, std::vector<std::string>{pdf});
    const std::vector<std::string> steps = {Text(IDS_REPORT_STATUS_STATISTICS), Text(IDS_REPORT_STATUS_CHARTS),
                                            Text(IDS_REPORT_STATUS_PDF)};
    std::vector<std::string> seen;
    for (const std::string& t : watch.texts)
      if (std::find(steps.begin(), steps.end(), t) != steps.end()) seen.push_back(t);
    EXPECT_EQ(seen, steps);
    EXPECT_GE(watch.values.size(), 3u);
    EXPECT_EQ(frame().StatusText().toStdString(), "The report is in " + pdf);
    EXPECT_FALSE(frame().ProgressBar()->isVisible());
    EXPECT_TRUE(show->isEnabled());
  }

  // Escape in each step: no report of that run, the older one as it was, nothing left in the data folder. The
  // renderer is one that takes its time, so Escape finds it running.
  std::ofstream(pdf, std::ios::trunc) << "%PDF-1.4\nolder\n%%EOF\n";
  const std::string slow = data + "/slow-renderer";
  std::ofstream(slow) << "#!/bin/sh\nexec sleep 30\n";
  std::filesystem::permissions(slow, std::filesystem::perms::owner_all);
  CStatistik::SetRendererProgram(slow);
  for (unsigned step : {IDS_REPORT_STATUS_STATISTICS, IDS_REPORT_STATUS_CHARTS, IDS_REPORT_STATUS_PDF}) {
    SCOPED_TRACE(Text(step));
    opened.clear();
    RunWatcher watch(frame(), Text(step));
    generate->click();
    EXPECT_TRUE(watch.escaped);
    EXPECT_TRUE(messages.empty()) << messages.front();
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(ReadText(pdf), "%PDF-1.4\nolder\n%%EOF\n");
    EXPECT_EQ(runFolders(), 0);
    EXPECT_EQ(frame().StatusText().toStdString(), Text(IDS_REPORT_STATUS_CANCELLED));
    EXPECT_FALSE(frame().ProgressBar()->isVisible());
    EXPECT_FALSE(view->IsGenerating());
    // The older report is still there to be shown.
    EXPECT_TRUE(show->isEnabled());
  }
  CStatistik::SetRendererProgram({});
}

namespace {

// Height in pixels of the tallest line of text left of a chart picture's value axis (the axis labels): rows with
// dark pixels between the picture's edge and the axis line, counted while they follow each other.
int AxisLabelHeight(const QImage& image) {
  const auto dark = [&image](int x, int y) { return qGray(image.pixel(x, y)) < 110; };
  // The axis line: the column, in the left quarter, with the longest run of dark pixels.
  int axis = -1, longest = 0;
  for (int x = 0; x < image.width() / 4; ++x) {
    int run = 0;
    for (int y = 0; y < image.height(); ++y) {
      run = dark(x, y) ? run + 1 : 0;
      if (run > longest) longest = run, axis = x;
    }
  }
  if (axis < 8 || longest < image.height() / 2) return 0;
  int tallest = 0, run = 0;
  for (int y = 0; y < image.height(); ++y) {
    bool any = false;
    for (int x = 2; x < axis - 6 && !any; ++x) any = dark(x, y);
    run = any ? run + 1 : 0;
    tallest = std::max(tallest, run);
  }
  return tallest;
}

}  // namespace

TEST_F(ReportInFrame, GermanInterfaceAndFahrenheitReachTheReportsFiguresChartsAndPdf) {
  // The user chose German and Fahrenheit.
  app_.reset();
  dolv::AppSettings settings;
  settings.Language = "de";
  settings.TemperatureUnit = 2;
  settings.Save(dir_.path());
  ASSERT_TRUE(Start());
  const CDolvDevice dev = OpenDevice("anlage");  // room temperature: 18.5 .. 25 °C, 65.3 .. 77 °F
  InstallRenderer();
  Json::Value report;
  QImage volt, temp;
  CStatistik::SetRenderer([&](CStatistik& view, const ReportRun& run) {
    report = ReadReport(run.document);
    volt.load(QString::fromStdString(run.folder + "/volt.png"));
    temp.load(QString::fromStdString(run.folder + "/temp.png"));
    return view.RenderAndOpen(run);
  });
  ASSERT_NE(ReportPage(10000, IDC_TR_ALL_VALUES), nullptr);
  Button(IDC_REPORT_GENERATE)->click();
  EXPECT_TRUE(messages.empty()) << messages.front();

  // The figures in Fahrenheit, and named so.
  EXPECT_EQ(report["language"].asString(), "de");
  EXPECT_EQ(report["units"]["temp"].asString(), "°F");
  const Json::Value& t = report["batterysummary"]["temp"];
  ASSERT_EQ(t.size(), 3u);
  EXPECT_GE(t[0].asDouble(), 65.0);
  EXPECT_LE(t[2].asDouble(), 77.5);
  EXPECT_GE(report["data"]["temp"][0][0].asDouble(), 65.0);
  // The temperature chart shows its lines: scale and limits in Fahrenheit too (in Celsius they would lie far
  // above the scale). Module 1's colour is on it.
  ASSERT_FALSE(temp.isNull());
  const QRgb first = SerieColorFromIndex(0, 100).rgb();
  int lines = 0;
  for (int y = 0; y < temp.height(); ++y)
    for (int x = 0; x < temp.width(); ++x) lines += temp.pixel(x, y) == first;
  EXPECT_GT(lines, 300);
  // Axis labels legible on paper: the picture is printed 160 mm wide, and its digits (0.72 of a font's size)
  // stand at least as high as those of 8 pt.
  ASSERT_FALSE(volt.isNull());
  const double pixelsPerPoint = volt.width() / (160.0 / 25.4 * 72.0);
  EXPECT_GE(AxisLabelHeight(volt), int(0.72 * 8.0 * pixelsPerPoint)) << "at " << pixelsPerPoint << " px/pt";

  // The PDF: German texts, the units, the pictures at their print size, and a page drawn with its chart.
  const std::string pdf = dev.dst + "/Report/report.pdf";
  const std::string text = RunCapture("pdftotext -enc UTF-8 '" + pdf + "' -");
  for (const char* s : {"Batteriebericht", "Batterieanlage", "Zeitraum", "Spannung (V)", "Temperatur (°F)",
                        "Widerstand (mOhm)", "Temperatur (°F) je Modul", "Diagramme", "Modultemperaturen", "Seite 1"})
    EXPECT_NE(text.find(s), std::string::npos) << s;
  EXPECT_EQ(text.find("Battery report"), std::string::npos);
  const std::vector<double> ppi = PdfPicturePpi(pdf);
  EXPECT_EQ(ppi.size(), 3u);
  for (double x : ppi) EXPECT_NEAR(x, 190.5, 2.0);  // 1200 pixels over 160 mm
  const std::string page = dir_.file("page");
  ASSERT_EQ(std::system(("pdftoppm -r 40 -png -f 1 -l 1 '" + pdf + "' '" + page + "'").c_str()), 0);
  QImage drawn(QString::fromStdString(page + "-1.png"));
  ASSERT_FALSE(drawn.isNull());
  int coloured = 0;
  for (int y = 0; y < drawn.height(); ++y)
    for (int x = 0; x < drawn.width(); ++x) {
      const QColor c = drawn.pixelColor(x, y);
      coloured += c.saturation() > 80 && c.value() > 60;
    }
  EXPECT_GT(coloured, 200) << "page 1 shows the first chart's lines";
}
