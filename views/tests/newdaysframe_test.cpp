// Days that come into the open device's folder reach its pages without opening the device again: a folder import
// and an archive import started from the device list (loaded again once the list is closed, never under it), the
// auto-sync against the older adapter's FTP peer on 127.0.0.1, and logs copied into the folder by hand, which a
// report asked for meanwhile does not leave out without a word. In both languages.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QDateTimeEdit>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/device_list_dialog.h"
#include "app/dir_dialog.h"
#include "app/frame_strings.h"
#include "app/log_folder_transfer.h"
#include "app/msg_opt_dialog.h"
#include "app/tests/qt_test_env.h"
#include "res/resource_ids.h"
#include "res/string_ids.h"
#include "transfer/autosync_dialog.h"
#include "transfer/device_page.h"
#include "transfer/internet.h"
#include "transfer/tests/peers.h"
#include "transfer/transfer_resource_ids.h"
#include "views/chartseries.h"
#include "views/register_views.h"
#include "views/reportdata.h"
#include "views/reportview.h"
#include "views/stringsview.h"
#include "views/timerangeview.h"
#include <json/json.h>

using namespace dolv;
namespace fs = std::filesystem;

namespace {

constexpr int64_t kJan1 = 1704067200;  // 2024-01-01 00:00 UTC
constexpr int64_t kDay = 86400;

// Hourly rows of one string of four modules, one file a day from the day firstDay on.
devgen::DeviceSpec Days(int64_t firstDay, int days) {
  devgen::DeviceSpec spec;
  spec.strings = 1;
  spec.modules = 4;
  spec.days = days;
  spec.firstDay = firstDay;
  spec.interval = 3600;
  spec.ringFile = false;
  spec.dischargeDay = -1;
  return spec;
}

std::string Date(int64_t t) { return FormatLocalTime(t, "%d.%m.%Y"); }

class NewDaysInFrame : public ViewerFixture {
 protected:
  void SetUp() override {
    ViewerFixture::SetUp();
    RegisterViews();
    RegisterTransferViews();
    CTimeRange::s_lastQuickChoice = 4;  // "Whole period"
    CTimeRange::s_lastDischarge = 0;
    // Every adapter port refuses, but the FTP peer's that a case starts: nothing is asked anywhere else.
    ports_.https = closed_[0].port;
    ports_.http = closed_[1].port;
    ports_.sftp = closed_[2].port;
    ports_.ftp = closed_[3].port;
    SetAdapterPorts(ports_);
    CDirDialog::SetRunner([this](QFileDialog&) { return picked_; });
  }
  void TearDown() override {
    ViewerFixture::TearDown();
    for (int id : {int(IDD_DEVICE), int(IDD_CHART), int(IDD_ADVANCED), CStrings::kWindowId, CTimeRange::kWindowId,
                   int(IDD_STATUS), CStatistik::kWindowId, int(IDD_DOCUMENTS)})
      RegisterViewFactory(id, nullptr);
    SetAutoSyncDialogRunner({});
    SetAdapterPorts(AdapterPorts());
    CDirDialog::SetRunner({});
  }

  // The viewer started in the language with the device "name" stored and open: the days 10 to 29 January in its
  // folder, and the days 1 to 9 January generated into the folder "incoming/name".
  CDolvDevice OpenPlant(const std::string& language, const std::string& name, int ftpPort = 0) {
    app_.reset();
    EXPECT_TRUE(StartIn(language));
    CDolvDevice d = Device(name);
    d.ip = "127.0.0.1";
    d.user = "admin";
    d.pwd = "secret";
    d.devtype = 1;
    d.port = ftpPort ? ftpPort : ports_.ftp;
    d.httpport = ports_.https;
    d.timeout = 30000;
    d.dlrange = 6;
    d.sync = ftpPort ? 1 : 0;
    devgen::WriteDevice(d.dst, Days(kJan1 + 9 * kDay, 20));
    incoming_ = devgen::WriteDevice(dir_.file("incoming/" + name), Days(kJan1, 9)).format2Files;
    EXPECT_TRUE(app().Store.AddDevice(d));
    app().Devices.push_back(d);
    app().OpenDevice(d);
    EXPECT_EQ(FilesRead(frame()), 20u);
    EXPECT_EQ(DevicePageDates(), Span(kJan1 + 9 * kDay));
    return d;
  }
  // The span of dates the pages show, from the first row's day to the last generated row's (29 January, 23:00).
  static std::string Span(int64_t first) { return Date(first) + Text(IDS_TITLE_TO) + Date(kJan1 + 29 * kDay - 3600); }
  CDevConf* Page() { return frame().findChild<CDevConf*>(ResName(IDD_DEVICE)); }
  template <class W>
  W* In(int windowId, int id) {
    CDOLVViewBase* view = frame().FindView(windowId);
    return view ? view->findChild<W*>(ResName(id)) : nullptr;
  }
  std::string DevicePageDates() { return In<QLabel>(IDD_DEVICE, IDC_DEVPAGE_LOG_DATE)->text().toStdString(); }
  // The voltage task's strings page: its configuration's dates (the last line of its description).
  std::string StringsDates() {
    frame().OnSelectView(ID_VIEW_VOLTAGE);
    QLabel* text = In<QLabel>(CStrings::kWindowId, IDC_STRINGS_DESCRIPTION);
    if (!text) return "no configuration";
    const QString whole = text->text();
    return whole.mid(whole.lastIndexOf('\n') + 1).toStdString();
  }
  // The time-range page of all strings of that configuration: "(Available: ... to ...)".
  std::string Available() {
    frame().OnSelectView(ID_VIEW_VOLTAGE);
    QPushButton* all = In<QPushButton>(CStrings::kWindowId, IDC_STRINGS_ALL_FIRST);
    if (!all) return "no configuration";
    all->click();
    return In<QLabel>(CTimeRange::kWindowId, IDC_TR_AVAILABLE)->text().toStdString();
  }
  // Every page shows 1 to 29 January, the device page once the device has been loaded again by itself.
  void ExpectNewDaysOnThePages() {
    const std::string span = Span(kJan1);
    EXPECT_TRUE(RunEventsUntil([&] { return DevicePageDates() == span; })) << DevicePageDates();
    EXPECT_EQ(FilesRead(frame()), 29u);
    EXPECT_EQ(StringsDates(), span);
    EXPECT_EQ(Available(), "(" + Text(IDS_AVAILABLE) + span + ")");
  }
  // While the device list the import was started from is open, the device is not loaded again under it: the load
  // waits for the list to close. Whatever the import asked for of the event loop has run by the time a request made
  // now runs.
  void ExpectNoLoadUnderTheList() {
    bool ran = false;
    QTimer::singleShot(0, &frame(), [&ran] { ran = true; });
    EXPECT_TRUE(RunEventsUntil([&ran] { return ran; }));
    EXPECT_EQ(FilesRead(frame()), 20u) << "the device was loaded again under the open device list";
  }
  // The device list, opened from the device page's "Choose a DOLV ...", with the device's row selected; the
  // device list is closed after act.
  void InDeviceList(const CDolvDevice& d, const std::function<void(CDolvList*)>& act) {
    bool shown = false;
    OnNextModal<CDolvList>([&](CDolvList* list) {
      shown = true;
      for (int row = 0; row < list->List()->topLevelItemCount(); ++row)
        if (list->DeviceOfRow(row) && list->DeviceOfRow(row)->id == d.id) {
          list->List()->clearSelection();
          list->List()->topLevelItem(row)->setSelected(true);
        }
      act(list);
      QTest::mouseClick(list->Button(IDCANCEL_BUTTON), Qt::LeftButton);
    });
    QTest::mouseClick(In<QPushButton>(IDD_DEVICE, IDC_DEVPAGE_CHOOSE), Qt::LeftButton);
    EXPECT_TRUE(shown);
    EXPECT_EQ(app().CurrentDevice.id, d.id) << "Close chooses no other device";
  }

  HeldClosedPort closed_[4];
  AdapterPorts ports_;
  QStringList picked_;
  std::vector<std::string> incoming_;
};

}  // namespace

TEST_F(NewDaysInFrame, ImportsIntoTheOpenDeviceShowTheirDays) {
  for (const char* language : {"en", "de"}) {
    SCOPED_TRACE(language);
    {
      SCOPED_TRACE("folder");
      const CDolvDevice d = OpenPlant(language, std::string("folder-") + language);
      picked_ = {QString::fromStdString(dir_.file("incoming/" + d.name))};
      messages.clear();
      InDeviceList(d, [this](CDolvList* list) {
        OnNextModal<CMsgOpt>([](CMsgOpt* ask) { QTest::mouseClick(ask->OkButton(), Qt::LeftButton); });
        list->OnImportFolder();
        ExpectNoLoadUnderTheList();
      });
      EXPECT_EQ(messages, std::vector<std::string>{FormatStringArgs(IDS_IMPORT_SUMMARY, {"9", "0", "0", "0"})});
      ExpectNewDaysOnThePages();
    }
    {
      SCOPED_TRACE("archive");
      const CDolvDevice d = OpenPlant(language, std::string("archive-") + language);
      const std::string archive = dir_.file(d.name + ".tar.gz");
      std::string command = "/usr/bin/python3 '" DOLV_SOURCE_DIR "/logdata/tests/archives.py' tar '" + archive + "'";
      for (const std::string& f : incoming_) command += " 'logs/" + fs::path(f).filename().string() + "=@" + f + "'";
      int status = -1;
      RunCapture(command, &status);
      ASSERT_EQ(status, 0);
      picked_ = {QString::fromStdString(archive)};
      messages.clear();
      InDeviceList(d, [this](CDolvList* list) {
        OnNextModal<CMsgOpt>([](CMsgOpt* ask) { QTest::mouseClick(ask->OkButton(), Qt::LeftButton); });
        list->OnImportArchive();
        ExpectNoLoadUnderTheList();
      });
      EXPECT_EQ(messages, std::vector<std::string>{FormatStringArgs(IDS_IMPORT_SUMMARY, {"9", "0", "0", "0"})});
      ExpectNewDaysOnThePages();
    }
  }
  SetLanguage(Language::English);
}

// The auto-sync started from the device page fetches the missing days of the open device from its adapter; the
// pages show them once its window is closed with OK.
TEST_F(NewDaysInFrame, TheAutoSyncIntoTheOpenDeviceShowsItsDays) {
  for (const char* language : {"en", "de"}) {
    SCOPED_TRACE(language);
    TempDir ftpRoot;
    fs::create_directories(ftpRoot.file("cflash"));
    fs::create_directories(ftpRoot.file("flash"));
    WriteText(ftpRoot.file("flash/version.txt"), "1.23 build 5\r\n");
    WriteText(ftpRoot.file("flash/dolv.ini"), "[User]\r\n");
    ScriptPeer ftp;
    // The peer serves the adapter's days 1 to 9 January, generated with the device below.
    const std::string name = std::string("sync-") + language;
    app_.reset();
    const std::string gen = dir_.file("served/" + name);
    for (const std::string& f : devgen::WriteDevice(gen, Days(kJan1, 9)).format2Files)
      fs::copy_file(f, ftpRoot.file("cflash/" + fs::path(f).filename().string()));
    ASSERT_TRUE(ftp.Start("ftp_peer.py", {"--root", ftpRoot.path(), "--user", "admin", "--password", "secret"}))
        << ftp.failure;
    const CDolvDevice d = OpenPlant(language, name, ftp.port);

    std::string row;
    OnNextModal<CAutoSyncDlg>([&row](CAutoSyncDlg* dlg) {
      auto* poll = new QTimer(dlg);
      QObject::connect(poll, &QTimer::timeout, [dlg, poll, &row] {
        if (!dlg->Finished()) return;
        poll->stop();
        row = dlg->ResultList()->item(0, 1)->text().toStdString();
        QTest::mouseClick(dlg->findChild<QPushButton*>(ResName(IDC_AUTOSYNC_OK)), Qt::LeftButton);
      });
      poll->start(10);
    });
    frame().OnIdleUpdate();  // the button is offered once a device takes part in the auto-sync
    QTest::mouseClick(In<QPushButton>(IDD_DEVICE, IDC_DEVPAGE_AUTOSYNC), Qt::LeftButton);
    EXPECT_EQ(row, FormatString(IDS_FILES_DOWNLOADED_COUNT, "9"));
    EXPECT_EQ(app().CurrentDevice.id, d.id);
    ExpectNewDaysOnThePages();
    ftp.Stop();
    // The next start would synchronise it by itself.
    Sql(app().DatabasePath, "UPDATE dolv SET sync = 0;");
  }
  SetLanguage(Language::English);
}

namespace {

// The report's run folders in the data folder.
std::vector<std::string> ReportRuns(const std::string& dataFolder) {
  std::vector<std::string> runs;
  for (const auto& e : fs::directory_iterator(dataFolder))
    if (QString::fromStdString(e.path().filename().string()).contains(QRegularExpression("^rep[0-9]+$")))
      runs.push_back(e.path().string());
  return runs;
}

Json::Value ReadReport(const std::string& run) {
  Json::Value doc;
  std::ifstream in(run + "/report.json");
  Json::CharReaderBuilder reader;
  std::string errors;
  EXPECT_TRUE(Json::parseFromStream(reader, in, &doc, &errors)) << errors;
  return doc["report"];
}

}  // namespace

// Logs copied into the open device's folder by hand (or by another program) are not in the loaded data: a report
// of all values asked for meanwhile is not made without them. The user is told which files came, the device is
// loaded again with the strings kept, and the next report covers their days.
TEST_F(NewDaysInFrame, AReportNeverLeavesOutLogsThatCameIntoTheFolder) {
  auto generate = [this] {
    frame().OnSelectView(ID_VIEW_REPORT);
    In<QPushButton>(CStrings::kWindowId, IDC_STRINGS_ALL_FIRST)->click();
    ASSERT_EQ(frame().ActiveView()->WindowId(), CStatistik::kWindowId);
    In<QRadioButton>(CStatistik::kWindowId, IDC_TR_ALL_VALUES)->click();
    In<QPushButton>(CStatistik::kWindowId, IDC_REPORT_GENERATE)->click();
  };
  for (const char* language : {"en", "de"}) {
    SCOPED_TRACE(language);
    for (const std::string& run : ReportRuns(dir_.path())) fs::remove_all(run);
    const CDolvDevice d = OpenPlant(language, std::string("report-") + language);
    std::string names;
    for (const std::string& f : incoming_) {
      fs::copy_file(f, d.dst + "/" + fs::path(f).filename().string());
      names += fs::path(f).filename().string() + "\n";
    }
    messages.clear();
    generate();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], FormatString(IDS_REPORT_LOGS_NOT_LOADED_ALL, d.name, names));
    EXPECT_EQ(ReportRuns(dir_.path()), std::vector<std::string>{}) << "a report was made without the new days";
    ASSERT_TRUE(RunEventsUntil([&] { return FilesRead(frame()) == 29u; }));
    // Back on the report page with the choice kept, the new days in.
    auto* report = qobject_cast<CStatistik*>(frame().FindView(CStatistik::kWindowId));
    ASSERT_EQ(frame().ActiveView(), report);
    EXPECT_TRUE(In<QRadioButton>(CStatistik::kWindowId, IDC_TR_ALL_VALUES)->isChecked());
    EXPECT_EQ(In<QLabel>(CStatistik::kWindowId, IDC_TR_AVAILABLE)->text().toStdString(),
              "(" + Text(IDS_AVAILABLE) + Span(kJan1) + ")");

    // Now the report covers the folder's days: no renderer is installed, so its document stays in its run folder.
    messages.clear();
    In<QPushButton>(CStatistik::kWindowId, IDC_REPORT_GENERATE)->click();
    EXPECT_EQ(messages, std::vector<std::string>{Text(IDS_FAILED_REPORT_PDF)});
    const std::vector<std::string> runs = ReportRuns(dir_.path());
    ASSERT_EQ(runs.size(), 1u);
    const Json::Value doc = ReadReport(runs[0]);
    EXPECT_EQ(doc["startTime"].asString(), ReportTimeText(kJan1));
    EXPECT_EQ(doc["endTime"].asString(), ReportTimeText(kJan1 + 29 * kDay - 3600));
  }
  SetLanguage(Language::English);
}

// Logs that come into the folder after the load stop a report only where they hold data of its period or
// discharge: a day two months away changes nothing in it, and the report is made at once. One with rows of the
// period is named, and the device is loaded again with the chosen string and period (or discharge) kept on the
// report page, so that the next click makes the report with its data. In both languages.
TEST_F(NewDaysInFrame, AReportStopsOnlyForLogsOfItsPeriodAndKeepsTheChoices) {
  // Two strings of four modules, hourly rows 10 to 29 January, a discharge on 12 January 10:00 to 13:00. The day
  // of 15 January is missing (a download that failed), as are later days of March and May.
  devgen::DeviceSpec spec = Days(kJan1 + 9 * kDay, 20);
  spec.strings = 2;
  spec.modules = 8;
  spec.dischargeDay = 2;
  const int64_t dischargeStart = kJan1 + 11 * kDay + 10 * 3600;
  const int64_t periodStart = kJan1 + 11 * kDay, periodEnd = kJan1 + 20 * kDay - 3600;  // 12 to 20 January
  auto later = [this](const std::string& folder, int64_t day, uint32_t seed) {
    devgen::DeviceSpec one = Days(day, 1);
    one.strings = 2;
    one.modules = 8;
    one.seed = seed;
    one.dischargeDay = day == kJan1 + 11 * kDay ? 0 : -1;
    return devgen::WriteDevice(dir_.file(folder), one).format2Files.at(0);
  };
  auto generate = [this] {
    messages.clear();
    In<QPushButton>(CStatistik::kWindowId, IDC_REPORT_GENERATE)->click();
  };
  auto pickers = [this] {
    return std::pair{In<QDateTimeEdit>(CStatistik::kWindowId, IDC_TR_START_DATE)->dateTime().toSecsSinceEpoch(),
                     In<QDateTimeEdit>(CStatistik::kWindowId, IDC_TR_END_DATE)->dateTime().toSecsSinceEpoch()};
  };
  auto report = [this] { return qobject_cast<CStatistik*>(frame().FindView(CStatistik::kWindowId)); };
  // The one run folder a report made, its document read and the folder removed.
  auto madeReport = [this] {
    EXPECT_EQ(messages, std::vector<std::string>{Text(IDS_FAILED_REPORT_PDF)}) << "a report is made";
    const std::vector<std::string> runs = ReportRuns(dir_.path());
    if (runs.size() != 1u) {
      ADD_FAILURE() << runs.size() << " run folders";
      return Json::Value();
    }
    const Json::Value doc = ReadReport(runs[0]);
    fs::remove_all(runs[0]);
    return doc;
  };
  // Every voltage line of the report's data belongs to the string.
  auto onlyString = [](const Json::Value& doc, int string) {
    EXPECT_EQ(doc["data"]["volt"].size(), 4u);
    for (const Json::Value& line : doc["data"]["volt"]) EXPECT_EQ(line[3].asInt(), string);
  };
  auto refused = [this](unsigned textId, const CDolvDevice& d, const std::string& file, size_t filesAfter) {
    EXPECT_EQ(messages, std::vector<std::string>{FormatString(textId, d.name, fs::path(file).filename().string() + "\n")});
    EXPECT_EQ(ReportRuns(dir_.path()), std::vector<std::string>{}) << "a report was made without the new day";
    EXPECT_TRUE(RunEventsUntil([&] { return FilesRead(frame()) == filesAfter; })) << FilesRead(frame());
    EXPECT_TRUE(RunEventsUntil([&] { return !frame().IsBusy(); }));
  };

  for (const char* language : {"en", "de"}) {
    SCOPED_TRACE(language);
    app_.reset();
    ASSERT_TRUE(StartIn(language));
    const CDolvDevice d = Device(std::string("period-") + language);
    const std::vector<std::string> days = devgen::WriteDevice(dir_.file("all-" + d.name), spec).format2Files;
    fs::create_directories(d.dst);
    std::string fifteenth;
    for (const std::string& f : days) {
      if (f.find("20240115") != std::string::npos) fifteenth = f;
      else fs::copy_file(f, d.dst + "/" + fs::path(f).filename().string());
    }
    ASSERT_FALSE(fifteenth.empty());
    ASSERT_TRUE(app().Store.AddDevice(d));
    app().Devices.push_back(d);
    app().OpenDevice(d);
    ASSERT_EQ(FilesRead(frame()), 19u);

    {
      SCOPED_TRACE("time range of string 2");
      frame().OnSelectView(ID_VIEW_REPORT);
      In<QPushButton>(CStrings::kWindowId, IDC_STRINGS_ONE_FIRST + 1)->click();
      ASSERT_EQ(frame().ActiveView(), report());
      In<QDateTimeEdit>(CStatistik::kWindowId, IDC_TR_START_DATE)->setDateTime(QDateTime::fromSecsSinceEpoch(periodStart));
      In<QDateTimeEdit>(CStatistik::kWindowId, IDC_TR_END_DATE)->setDateTime(QDateTime::fromSecsSinceEpoch(periodEnd));
      ASSERT_TRUE(In<QRadioButton>(CStatistik::kWindowId, IDC_TR_TIME_RANGE)->isChecked());

      // A day two months after the period: the report is made, of the period and the string chosen.
      const std::string march = later("march-" + d.name, kJan1 + 79 * kDay, 1);
      fs::copy_file(march, d.dst + "/" + fs::path(march).filename().string());
      generate();
      Json::Value doc = madeReport();
      EXPECT_EQ(doc["startTime"].asString(), ReportTimeText(periodStart));
      EXPECT_EQ(doc["endTime"].asString(), ReportTimeText(periodEnd));
      onlyString(doc, 2);
      EXPECT_EQ(FilesRead(frame()), 19u) << "nothing was loaded again";

      // The missing day within the period comes: it is named (the March day is not), the device is loaded again
      // and the page keeps the string and the period.
      fs::copy_file(fifteenth, d.dst + "/" + fs::path(fifteenth).filename().string());
      generate();
      refused(IDS_REPORT_LOGS_NOT_LOADED, d, fifteenth, 21u);
      ASSERT_EQ(frame().ActiveView(), report());
      EXPECT_TRUE(In<QRadioButton>(CStatistik::kWindowId, IDC_TR_TIME_RANGE)->isChecked());
      EXPECT_EQ(pickers(), (std::pair<qint64, qint64>(periodStart, periodEnd)));
      EXPECT_EQ(report()->ViewDescription().stringIndex, 1);
      generate();
      doc = madeReport();
      EXPECT_EQ(doc["startTime"].asString(), ReportTimeText(periodStart));
      EXPECT_EQ(doc["endTime"].asString(), ReportTimeText(periodEnd));
      onlyString(doc, 2);
    }
    {
      SCOPED_TRACE("discharge of string 1");
      frame().OnSelectView(ID_VIEW_REPORT);
      In<QPushButton>(CStrings::kWindowId, IDC_STRINGS_ONE_FIRST)->click();
      ASSERT_EQ(frame().ActiveView(), report());
      In<QRadioButton>(CStatistik::kWindowId, IDC_TR_DISCHARGE)->click();
      ASSERT_EQ(report()->Discharges().size(), 1u);
      report()->SetEntrySelected(0, true);
      ASSERT_EQ(report()->Discharges()[0].start, dischargeStart);

      // A day four months after the discharge: the report is made.
      const std::string may = later("may-" + d.name, kJan1 + 130 * kDay, 1);
      fs::copy_file(may, d.dst + "/" + fs::path(may).filename().string());
      generate();
      Json::Value doc = madeReport();
      EXPECT_EQ(doc["startTime"].asString(), ReportTimeText(dischargeStart));
      EXPECT_EQ(FilesRead(frame()), 21u) << "nothing was loaded again";

      // The discharge's day comes again with other readings (fetched anew): it is named, and the discharge stays
      // chosen after the load.
      const std::string twelfth = later("again-" + d.name, kJan1 + 11 * kDay, 7);
      fs::copy_file(twelfth, d.dst + "/" + fs::path(twelfth).filename().string(), fs::copy_options::overwrite_existing);
      generate();
      refused(IDS_REPORT_LOGS_NOT_LOADED_DISCHARGE, d, twelfth, 22u);
      ASSERT_EQ(frame().ActiveView(), report());
      EXPECT_TRUE(In<QRadioButton>(CStatistik::kWindowId, IDC_TR_DISCHARGE)->isChecked());
      ASSERT_EQ(report()->SelectedEntries(), std::vector<int>{0});
      EXPECT_EQ(report()->Discharges()[0].start, dischargeStart);
      EXPECT_EQ(report()->ViewDescription().stringIndex, 0);
      generate();
      doc = madeReport();
      EXPECT_EQ(doc["startTime"].asString(), ReportTimeText(dischargeStart));
    }
  }
  SetLanguage(Language::English);
}
