// The statistics report view on its own: its buttons per mode and list, the run that writes the report document
// into a folder of its own, the end of discharge the chart marks, showing the PDF and editing the header.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/app_messages.h"
#include "app/report_header.h"
#include "app/tests/app_test_util.h"
#include "app/user_messages.h"
#include "support/dirwalk.h"
#include "res/resource_ids.h"
#include "views/reportrun.h"
#include "views/reportview.h"
#include "views/tests/chartview_test_util.h"

using namespace dolv;
namespace fs = std::filesystem;

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Records what the view sends to the frame.
class FrameStub : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() != CUserMessageEvent::EventType()) return QObject::event(e);
    auto* m = static_cast<CUserMessageEvent*>(e);
    messages.push_back(m->message);
    m->handled = true;
    m->result = 1;
    return true;
  }
  std::vector<uint32_t> messages;
};

constexpr int64_t kStep = 600;
int64_t T(int row) { return kT0 + kStep * row; }

struct ReportViewFixture : ::testing::Test {
  bool app = (ViewsTestApp(), true);
  ViewsTempDir dir;
  std::unique_ptr<EnvGuard> data;
  FrameStub frame;
  CStatistik view;
  HandSet hand{2, 8};
  CDolvSelection sel;
  CDolvDevice device;
  std::vector<std::string> messages;

  void SetUp() override {
    ASSERT_TRUE(hand.ok());
    data = std::make_unique<EnvGuard>("DOLV_DATA_DIR", dir.file("data").c_str());
    SetMessageSink([this](MessageIcon, const std::string& text) { messages.push_back(text); });
    CTimeRange::s_lastQuickChoice = 4;
    CTimeRange::s_lastDischarge = 0;
    // Rows 0..9, 10 minutes apart; rows 5..9 are a discharge; 2 V per module, -40 A per string.
    for (int r = 0; r < 10; ++r) {
      CDolvRecord row;
      row.time = T(r);
      row.flags = r >= 5 ? DOLV_ROW_DISCHARGE : 0;
      row.values.assign(8, HandSet::Sample(2.0, 20.0, 3.0, 0));
      hand.set.Samples().InsertByTime(std::move(row));
      hand.AddCurrent(T(r), {{-40.0, 0.0}, {-40.0, 0.0}});
    }
    hand.set.CacheTimes();
    device.name = "plant";
    device.fwver = "4.2";
    device.dst = dir.file("plant");
    fs::create_directories(device.dst);
    sel.curSet = &hand.set;
    sel.mode = 0;
    sel.wholeHistory = 0;
    sel.stringIndex = -1;
    for (int m = 0; m < 8; ++m) sel.SelectModule(m);
    sel.SelectString(0);
    sel.SelectString(1);
    ReportDeviceSetup setup;
    setup.limits = ReportThresholds{1.9, 2.3, 1.8, 2.4};
    setup.manu = "Maker";
    view.SetDeviceSetupOverride(setup);
    view.SetDischargeEndSource([](int64_t&) { return false; });
    view.SetFrameTarget(&frame);
    // No renderer program unless a test gives one.
    CStatistik::SetRendererProgram(dir.file("no-renderer"));
  }
  void TearDown() override {
    SetMessageSink({});
    CStatistik::SetRenderer({});
    CStatistik::SetRendererProgram({});
    CStatistik::SetRendererTimeout(kReportRendererTimeoutMs);
    CStatistik::SetOpener({});
    SetPrintSettingsEditor({});
  }
  void Show() {
    view.SetCommandIds(ID_VIEW_STATISTICS, ID_VIEW_REPORT);
    view.SetDolvData(&device, nullptr, &sel);
  }
  template <class W>
  W* Child(int id) {
    return view.findChild<W*>(ResName(id));
  }
  QPushButton* Button(int id) { return Child<QPushButton>(id); }
  QRadioButton* Radio(int id) { return Child<QRadioButton>(id); }
  QTreeWidget* List() { return Child<QTreeWidget>(IDC_TR_DISCHARGE_LIST); }
  std::string Run(int n) {
    char name[16];
    std::snprintf(name, sizeof name, "rep%05d", n);
    return dir.file("data") + "/" + name;
  }
  Json::Value ReadDocument(const std::string& path) {
    std::ifstream f(path);
    Json::Value doc;
    Json::CharReaderBuilder b;
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(b, f, &doc, &errors)) << errors;
    return doc["report"];
  }
};

}  // namespace

TEST_F(ReportViewFixture, ButtonsFollowTheModeAndTheList) {
  Show();
  // The report's own form: its prompt and buttons, no discharge figures and no chart button.
  EXPECT_FALSE(Button(IDC_TR_SHOW_CHART)->isVisibleTo(&view));
  EXPECT_FALSE(Child<QWidget>(IDC_TR_GROUP1)->isVisibleTo(&view));
  EXPECT_EQ(Button(IDC_REPORT_GENERATE)->text().toStdString(), "&Generate report ...");
  ASSERT_EQ(List()->topLevelItemCount(), 1);
  EXPECT_TRUE(Radio(IDC_TR_DISCHARGE)->isEnabled());
  EXPECT_TRUE(Button(IDC_REPORT_GENERATE)->isEnabled());

  // Discharge mode needs a picked discharge; the other modes never do.
  view.SetEntrySelected(0, false);
  Radio(IDC_TR_DISCHARGE)->click();
  EXPECT_FALSE(Button(IDC_REPORT_GENERATE)->isEnabled());
  Radio(IDC_TR_ALL_VALUES)->click();
  EXPECT_TRUE(Button(IDC_REPORT_GENERATE)->isEnabled());
  Radio(IDC_TR_DISCHARGE)->click();
  view.SetEntrySelected(0, true);
  EXPECT_TRUE(Radio(IDC_TR_DISCHARGE)->isChecked());
  EXPECT_TRUE(Button(IDC_REPORT_GENERATE)->isEnabled());
  // A double click on a discharge charts nothing from here.
  emit List()->itemDoubleClicked(List()->topLevelItem(0), 0);
  EXPECT_TRUE(frame.messages.empty());

  // "Show report" follows the PDF in the device's report folder, which the view makes.
  const std::string folder = device.dst + "/Report";
  EXPECT_EQ(view.ReportFolder(), folder);
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_FALSE(Button(IDC_REPORT_SHOW)->isEnabled());
  std::ofstream(folder + "/report.pdf") << "%PDF-1.4\n";
  Show();
  EXPECT_TRUE(Button(IDC_REPORT_SHOW)->isEnabled());

  // The report header is edited and kept in the device's folder.
  EXPECT_TRUE(Button(IDC_REPORT_CUSTOMIZE)->isEnabled());
  EXPECT_TRUE(view.IsCommandEnabled(ID_PRINT_SETTINGS));

  // Without a device folder nothing is made anywhere, and the header has nowhere to be kept.
  device.dst.clear();
  Show();
  EXPECT_EQ(view.ReportFolder(), "");
  EXPECT_FALSE(Button(IDC_REPORT_SHOW)->isEnabled());
  EXPECT_FALSE(Button(IDC_REPORT_CUSTOMIZE)->isEnabled());
  EXPECT_FALSE(view.IsCommandEnabled(ID_PRINT_SETTINGS));
}

TEST_F(ReportViewFixture, EachRunWritesItsDocumentIntoAFolderOfItsOwn) {
  Show();
  ReportHeader header;
  header.custname = "Utility";
  header.technician = "Ann";
  // The header is read again at each run.
  ASSERT_TRUE(SaveReportSettings(device.dst, header));
  Radio(IDC_TR_ALL_VALUES)->click();
  Button(IDC_REPORT_GENERATE)->click();
  const std::string first = Run(1) + "/report.json";
  // Without a renderer program the run stops after the document, which stays for a look.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Failed to generate REPORT.PDF file!");
  ASSERT_TRUE(fs::exists(first));
  EXPECT_FALSE(Button(IDC_REPORT_SHOW)->isEnabled());
  Json::Value report = ReadDocument(first);
  EXPECT_EQ(report["customer"]["name"].asString(), "Utility");
  EXPECT_EQ(report["customer"]["tech"].asString(), "Ann");
  EXPECT_EQ(report["dolv"]["name"].asString(), "plant");
  EXPECT_EQ(report["dolv"]["fw"].asString(), "4.2");
  EXPECT_EQ(report["dolv"]["manu"].asString(), "Maker");
  EXPECT_EQ(report["startTime"].asString(), ReportTimeText(T(0)));
  EXPECT_EQ(report["endTime"].asString(), ReportTimeText(T(9)));
  EXPECT_TRUE(report.isMember("batterysummary"));
  EXPECT_FALSE(report.isMember("modules"));

  // The discharge form, through the frame's command, with a renderer that makes the PDF.
  std::vector<ReportRun> runs;
  CStatistik::SetRenderer([&runs](CStatistik&, const ReportRun& run) {
    runs.push_back(run);
    std::ofstream(run.reportFolder + "/report.pdf") << "%PDF-1.4\n";
    return true;
  });
  Radio(IDC_TR_DISCHARGE)->click();
  view.SetEntrySelected(0, true);
  EXPECT_EQ(SendUserMessage(&view, WM_COMMAND, ID_GENERATE_REPORT, 0), 1);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_TRUE(runs[0].discharge);
  EXPECT_EQ(runs[0].folder, Run(2));
  EXPECT_EQ(runs[0].document, Run(2) + "/report.json");
  EXPECT_EQ(runs[0].reportFolder, device.dst + "/Report");
  EXPECT_EQ(view.TempFolder(), Run(2));
  EXPECT_TRUE(Button(IDC_REPORT_SHOW)->isEnabled());
  report = ReadDocument(runs[0].document);
  EXPECT_EQ(report["startTime"].asString(), ReportTimeText(T(5)));
  EXPECT_EQ(report["modules"]["thres"]["errTop"].asDouble(), 2.4);
  EXPECT_EQ(report["modules"]["values"][0]["volt"].size(), 5u);
  EXPECT_EQ(report["strings"]["values"][1]["avgcurr"].asDouble(), 40.0);
  EXPECT_EQ(view.ReportSelection().showOldData, 1);
  EXPECT_EQ(view.ReportSelection().discharges.size(), 1u);
}

TEST_F(ReportViewFixture, TheRenderersAnswerDecidesWhatTheUserSeesAndWhatStays) {
  // The run folders below the data folder are the viewer's to remove.
  ASSERT_TRUE(qwin::DirAddOwnedRoot(dir.file("data")));
  struct RootGuard {
    std::string root;
    ~RootGuard() { qwin::DirRemoveOwnedRoot(root); }
  } guard{dir.file("data")};
  const std::string renderer = dir.file("renderer");
  const std::string pdf = device.dst + "/Report/report.pdf";
  std::vector<std::string> opened;
  bool openerAnswer = true;
  CStatistik::SetOpener([&](const std::string& path) {
    opened.push_back(path);
    return openerAnswer;
  });
  CStatistik::SetRendererProgram(renderer);
  Show();
  std::ofstream(pdf) << "%PDF-1.4\nold\n%%EOF\n";
  struct Case {
    const char* what;
    const char* script;
    bool opens;
    std::string message;  // empty: none
    bool fresh;           // the device's PDF is this run's
    bool shown;           // "Show report" offered afterwards
  };
  const Case cases[] = {
      {"fails", "printf '%%PDF-1.4\\nnew\\n%%%%EOF\\n' > \"$2/report.pdf\"; exit 2", true,
       "Failed to generate REPORT.PDF file!", false, false},
      {"writes nothing", "exit 0", true, "Failed to generate REPORT.PDF file!", false, false},
      {"hangs", "exec sleep 60", true, "Failed to generate REPORT.PDF file!", false, false},
      // The fresh report is offered: a viewer installed later shows it.
      {"succeeds, no PDF viewer", "printf '%%PDF-1.4\\nnew\\n%%%%EOF\\n' > \"$2/report.pdf\"", false,
       "Failed to show the report " + pdf + "!\nPlease install and/or configure an application to view PDF files.",
       true, true},
      {"succeeds", "printf '%%PDF-1.4\\nnewer\\n%%%%EOF\\n' > \"$2/report.pdf\"", true, "", true, true},
  };
  int kept = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    messages.clear();
    opened.clear();
    openerAnswer = c.opens;
    std::ofstream(renderer) << "#!/bin/sh\n" << c.script << "\n";
    // A short bound only where the renderer hangs: a loaded machine may start a shell slowly.
    CStatistik::SetRendererTimeout(std::string(c.what) == "hangs" ? 300 : 30000);
    fs::permissions(renderer, fs::perms::owner_all);
    const std::string before = ReadAll(pdf);
    view.OnGenerateReport();
    // Each run has a folder of its own, the first free number; a failed one keeps it, with its document, for a
    // look, and the next run takes the next number.
    EXPECT_EQ(view.TempFolder(), Run(kept + 1));
    EXPECT_EQ(fs::exists(Run(kept + 1) + "/report.json"), !c.fresh);
    if (!c.fresh) ++kept;
    if (!c.message.empty()) {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0], c.message);
    } else {
      EXPECT_TRUE(messages.empty());
    }
    if (c.fresh) {
      EXPECT_NE(ReadAll(pdf), before);
      EXPECT_EQ(opened, std::vector<std::string>{pdf});
    } else {
      EXPECT_EQ(ReadAll(pdf), before);
      EXPECT_TRUE(opened.empty());
    }
    EXPECT_EQ(Button(IDC_REPORT_SHOW)->isEnabled(), c.shown);
  }
}

TEST(ReportChartPlan, EachFormDrawsItsPicturesInItsOrder) {
  struct Case {
    const char* what;
    bool discharge;
    int stringIndex;
    std::vector<std::string> files;  // file:name:chart:string
  };
  const Case cases[] = {
      {"normal, string 2", false, 1, {"volt.png:volt:0:1", "temp.png:temp:1:1", "ri.png:resist:3:1"}},
      {"discharge, string 3", true, 2, {"volt3.png:volt3:0:2", "disch3.png:disch3:5:2", "temp.png:temp:1:2"}},
      {"discharge, all of two strings", true, -1,
       {"voltall.png:voltall:0:-1", "dischall.png:dischall:5:-1", "volt1.png:volt1:0:0", "disch1.png:disch1:5:0",
        "volt2.png:volt2:0:1", "disch2.png:disch2:5:1", "temp.png:temp:1:-1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> got;
    for (const ReportChartImage& im : ReportChartPlan(c.discharge, c.stringIndex, 2))
      got.push_back(im.file + ":" + im.name + ":" + std::to_string(im.chart) + ":" + std::to_string(im.stringIndex));
    EXPECT_EQ(got, c.files);
  }
}

TEST_F(ReportViewFixture, RunsThatCannotReportSayWhyAndLeaveNoFolder) {
  Show();
  // Discharge mode without a picked discharge (the frame's command does not look at the button).
  view.SetEntrySelected(0, false);
  Radio(IDC_TR_DISCHARGE)->click();
  view.OnGenerateReport();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "There is no data to display!");
  EXPECT_FALSE(fs::exists(Run(1)));

  // No folder can be made where the data folder should be.
  messages.clear();
  std::ofstream(dir.file("file")) << "x";
  EnvGuard blocked("DOLV_DATA_DIR", dir.file("file").c_str());
  Radio(IDC_TR_ALL_VALUES)->click();
  view.OnGenerateReport();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Failed to generate REPORT.JSON file!");
}

TEST_F(ReportViewFixture, TheChartsEndOfDischargeShortensTheReport) {
  struct Case {
    const char* what;
    bool marked;
    int64_t mark;        // from the discharge's start
    int32_t currents;    // valid currents of the set
    int64_t end;         // the report's end, from the start
  };
  const int64_t length = T(9) - T(5);
  const Case cases[] = {
      {"no mark", false, 0, 0, length},
      {"mark in the first half minute", true, 10, 0, 30},
      {"mark at the start", true, 0, 0, 30},
      {"mark later, no currents", true, 1200, 0, 1200},
      {"mark later, with currents", true, 1200, 5, length},
      {"mark of another discharge", true, -86400, 0, length},
      {"mark after this discharge", true, length + 600, 0, length},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hand.set.validCurrents = c.currents;
    view.SetDischargeEndSource([&c](int64_t& end) {
      end = T(5) + c.mark;
      return c.marked;
    });
    Show();
    Radio(IDC_TR_DISCHARGE)->click();
    view.SetEntrySelected(0, true);
    ASSERT_TRUE(view.PreparePeriod());
    EXPECT_EQ(view.ReportSelection().rangeStart, T(5));
    EXPECT_EQ(view.ReportSelection().rangeEnd, T(5) + c.end);
    EXPECT_EQ(view.ReportSelection().mode, 2);
  }
  // The other modes take the period as chosen, without data before 2004.
  Radio(IDC_TR_ALL_VALUES)->click();
  ASSERT_TRUE(view.PreparePeriod());
  EXPECT_EQ(view.ReportSelection().rangeEnd, T(9));
  EXPECT_EQ(view.ReportSelection().showOldData, 0);
}

TEST_F(ReportViewFixture, ShowReportOpensThePdfAndCustomizeEditsTheHeader) {
  std::vector<std::string> opened;
  bool answer = false;
  CStatistik::SetOpener([&](const std::string& path) {
    opened.push_back(path);
    return answer;
  });
  Show();
  view.OnShowReport();  // no PDF yet: nothing to open, and the user learns which file is missing
  EXPECT_TRUE(opened.empty());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "The report file\n\n<" + device.dst +
                             "/Report/report.pdf>\n\ndoes not exist. It may have been deleted, moved or renamed. "
                             "Generate the report again to make a new one.");
  messages.clear();
  std::ofstream(device.dst + "/Report/report.pdf") << "%PDF-1.4\n";
  Show();
  Button(IDC_REPORT_SHOW)->click();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], device.dst + "/Report/report.pdf");
  ASSERT_EQ(messages.size(), 1u);
  // The failure names the file, so the user can open it another way.
  EXPECT_EQ(messages[0], "Failed to show the report " + device.dst +
                             "/Report/report.pdf!\nPlease install and/or configure an application to view PDF files.");
  answer = true;
  Button(IDC_REPORT_SHOW)->click();
  EXPECT_EQ(messages.size(), 1u);

  // The header editor without figures and print options; OK saves to the device's "dolvdev.ini".
  std::vector<std::pair<bool, bool>> calls;
  SetPrintSettingsEditor([&calls](ReportHeader& h, bool figures, bool options, QWidget*) {
    calls.emplace_back(figures, options);
    h.custname = "Edited";
    return true;
  });
  Button(IDC_REPORT_CUSTOMIZE)->click();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], std::make_pair(false, false));
  ReportHeader saved;
  ASSERT_TRUE(ReadReportSettings(device.dst, &saved));
  EXPECT_EQ(saved.custname, "Edited");
}
