// The device page, the delete-logs dialog, the auto-sync dialog and the command line's after-start actions, in
// a started viewer against the adapter peers on 127.0.0.1.
#include <json/json.h>

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <mutex>
#include <thread>

#include "app/busy_guard.h"
#include "app/device_conf_dialog.h"
#include "app/device_list_dialog.h"
#include "app/dolv_app.h"
#include "app/main_frame.h"
#include "app/string_table.h"
#include "app/tests/next_modal.h"
#include "res/string_ids.h"
#include "logdata/tests/devgen.h"
#include "transfer/autosync_dialog.h"
#include "transfer/device_page.h"
#include "transfer/progress_dialog.h"
#include "transfer/tests/adapter_fixture.h"
#include "transfer/transfer_resource_ids.h"

namespace {

using namespace dolv;
using namespace adapter_test;

QString Label(QWidget* w, int id) { return w->findChild<QLabel*>(ResName(id))->text(); }

class DevicePageTest : public AdapterTest {
 protected:
  void SetUp() override {
    AdapterTest::SetUp();
    SetLanguage(Language::English);
    data_ = dir_.file("data");
    fs::create_directories(data_);
    dataEnv_ = std::make_unique<EnvGuard>("DOLV_DATA_DIR", data_.c_str());
    AppSettings english;
    english.Language = "en";
    english.Save(data_);
    RegisterTransferViews();
  }
  void TearDown() override {
    app_.reset();
    AdapterTest::TearDown();
  }
  // Devices stored by a first run, then the viewer started with the arguments.
  bool StartApp(const std::vector<CDolvDevice>& stored = {}, const QStringList& args = {"dolvview"}) {
    if (!stored.empty()) {
      CDOLVViewApp first;
      first.showMessageBoxes = false;
      first.showMainWindow = false;
      first.autoSyncRunner = [](CDolvDeviceList&, bool, bool, CDolvDevice&) { return 2; };
      if (!first.InitInstance({"dolvview"})) return false;
      for (const CDolvDevice& d : stored) first.Store.AddDevice(d);
      first.ExitInstance();
    }
    app_ = std::make_unique<CDOLVViewApp>();
    app_->showMessageBoxes = false;
    app_->showMainWindow = false;
    app_->askYesNo = [this](const std::string& text) {
      appQuestions_.push_back(text);
      return answerYes_;
    };
    app_->autoSyncRunner = [this](CDolvDeviceList& devices, bool noEdit, bool hidden, CDolvDevice& chosen) {
      SyncRun run{noEdit, hidden, {}};
      for (const CDolvDevice& d : devices)
        if (d.sync) run.marked.push_back(d.ip);
      syncRuns_.push_back(run);
      return 2;
    };
    return app_->InitInstance(args);
  }
  // The viewer started anew in a language ("en", "de").
  bool StartAppIn(const char* language, const QStringList& args = {"dolvview"}) {
    AppSettings settings;
    settings.Language = language;
    settings.Save(data_);
    return StartApp({}, args);
  }
  CDevConf* Page() { return app_->MainFrame()->findChild<CDevConf*>(ResName(IDD_DEVICE)); }
  // Real log files of three days, served by the older adapter; named by their date alone unless a prefix is
  // given.
  void ServeLogs(int days = 3, const std::string& fileBase = "") {
    devgen::DeviceSpec spec;
    spec.strings = 1;
    spec.modules = 2;
    spec.days = days;
    spec.interval = 3600;
    spec.ringFile = false;
    spec.fileBase = fileBase;
    spec.firstDay = (std::time(nullptr) / 86400 - days) * 86400;
    const devgen::Device gen = devgen::WriteDevice(dir_.file("gen"), spec);
    fs::create_directories(ftpRoot_ + "/cflash");
    for (const std::string& f : gen.format2Files)
      fs::copy_file(f, ftpRoot_ + "/cflash/" + fs::path(f).filename().string());
    served_ = gen.format2Files.size();
    fs::create_directories(ftpRoot_ + "/flash");
    WriteText(ftpRoot_ + "/flash/version.txt", "1.23 build 5\r\n");
    WriteText(ftpRoot_ + "/flash/dolv.ini", "[User]\r\n");
  }
  size_t RemoteLogs() const {
    size_t n = 0;
    for (auto& e : fs::directory_iterator(ftpRoot_ + "/cflash")) n += e.is_regular_file();
    return n;
  }
  size_t Count(const std::string& text) const { return size_t(std::count(messages_.begin(), messages_.end(), text)); }
  // Until the page has the answer of its device's adapter, and every worker asking one has ended.
  static void WaitForAdapter(CDevConf* page) {
    QElapsedTimer t;
    t.start();
    while ((page->ProbeRunning() || page->ProbeThreads() > 0) && t.elapsed() < 30000) QTest::qWait(10);
  }

  struct SyncRun {
    bool noEdit;
    bool hidden;
    std::vector<std::string> marked;
  };
  std::string data_;
  std::unique_ptr<EnvGuard> dataEnv_;
  std::unique_ptr<CDOLVViewApp> app_;
  std::vector<std::string> appQuestions_;
  std::vector<SyncRun> syncRuns_;
  bool answerYes_ = true;
  size_t served_ = 0;
};

TEST_F(DevicePageTest, DownloadFromThePageReloadsTheDeviceAndShowsItsVersions) {
  ServeLogs();
  ASSERT_TRUE(StartFtp());
  ASSERT_TRUE(StartApp());
  CDolvDevice d = Device();
  d.dlrange = 0;  // a new device's range: all files
  app_->OpenDevice(d);
  CDevConf* page = Page();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(app_->MainFrame()->ActiveView(), page);
  EXPECT_FALSE(page->NewGeneration());
  EXPECT_EQ(Label(page, IDC_DEVPAGE_VERSION), "Firmware: Unknown");
  EXPECT_EQ(Label(page, IDC_DEVPAGE_NAME), "test");
  EXPECT_EQ(Label(page, IDC_DEVPAGE_LOG_DATE), "n/a");

  std::vector<std::string> questions;
  page->askYesNo = [&](const std::string& text) {
    questions.push_back(text);
    return true;
  };
  // A device switch asked for while the download runs waits for its end.
  CDolvDevice other = Device();
  other.id = "{OTHER}";
  other.ip = "";
  bool switchedWhileBusy = false;
  QTimer::singleShot(0, [&] {
    switchedWhileBusy = CBusyGuard::Active();
    app_->LoadDevice(other);
  });
  page->OnSyncUpdate(0);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0], "Start downloading all files from location\n\n<127.0.0.1>?");
  EXPECT_TRUE(switchedWhileBusy);
  EXPECT_EQ(app_->CurrentDevice.id, "{TEST}");
  size_t read = 0;
  for (auto& s : app_->MainFrame()->LogSets()) read += s->FileNames().size();
  EXPECT_EQ(read, served_);
  EXPECT_EQ(app_->MainFrame()->StatusText().toStdString(), std::to_string(served_) + " file(s) downloaded.");
  EXPECT_EQ(Label(page, IDC_DEVPAGE_VERSION), "Firmware: 1.23 build 5");
  EXPECT_NE(Label(page, IDC_DEVPAGE_LOG_DATE), "n/a");
  EXPECT_TRUE(page->Context().progress == nullptr);
  EXPECT_TRUE(QTest::qWaitFor([&] { return app_->CurrentDevice.id == "{OTHER}"; }, 30000))
      << "the held-back switch runs afterwards";

  // Nothing new: said so. No adapter: only the connection's own report.
  const std::string upToDate = "The logs are up to date: the adapter 127.0.0.1 has no new files.";
  app_->OpenDevice(d);
  page->OnSyncUpdate(3);
  EXPECT_EQ(questions.back(), "Start downloading files of the last week from location\n\n<127.0.0.1>?");
  EXPECT_EQ(Count(upToDate), 1u);
  ftp_.Stop();
  const size_t before = messages_.size();
  page->OnSyncUpdate(6);
  EXPECT_EQ(Count(upToDate), 1u);
  EXPECT_GT(messages_.size(), before) << "the failed connection is reported";
}

// The adapter refuses to rename the lowered ring index into place: the files are gone all the same, and the
// result says both.
TEST_F(DevicePageTest, DeleteLogsOnTheOlderAdapterAndOnDisk) {
  ServeLogs();
  const std::string ring = "/flash/logfiles/dolvlog.ini";
  fs::create_directories(ftpRoot_ + "/flash/logfiles");
  WriteText(ftpRoot_ + ring, "[folder]\nsize=100000\n");
  ASSERT_TRUE(StartFtp({"--refuse-rename"}));
  ASSERT_TRUE(StartApp());
  CDolvDevice d = Device();
  app_->OpenDevice(d);
  CDevConf* page = Page();
  page->askYesNo = [](const std::string&) { return true; };
  page->OnSyncUpdate(6);
  ASSERT_FALSE(app_->MainFrame()->LogSets().empty());
  ASSERT_EQ(RemoteLogs(), served_);
  QWidget* deleteButton = page->findChild<QPushButton*>(ResName(IDC_DEVPAGE_DELETE));
  app_->MainFrame()->OnIdleUpdate();
  EXPECT_TRUE(deleteButton->isEnabled());

  std::vector<std::string> questions;
  page->askYesNo = [&](const std::string& text) {
    questions.push_back(text);
    return true;
  };
  bool allOnly = true;
  page->chooseDeletion = [&](DeleteSelection& s, bool allOnDevice, QWidget*) {
    allOnly = allOnDevice;
    s.deleteDevice = 1;
    s.deviceAll = 1;
    s.deviceIndex = 0;
    s.deviceSet = nullptr;  // "all" takes every loaded set, whatever the combo shows
    return true;
  };
  page->OnDeleteLogfiles();
  EXPECT_FALSE(allOnly);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0], "Files to delete:\n\n- All configurations on DOLV\n\nAre you sure?");
  EXPECT_EQ(RemoteLogs(), 0u);
  const std::string told = std::to_string(served_) + " files deleted from device.\n\n" +
                           FormatString(IDS_RING_INDEX_NOT_UPDATED, ring, "");
  EXPECT_EQ(messages_.back().substr(0, told.size()), told) << messages_.back();
  EXPECT_EQ(ReadText(ftpRoot_ + ring), "[folder]\nsize=100000\n");

  // The local copies: a configuration by number, then the page reloads the device.
  page->chooseDeletion = [&](DeleteSelection& s, bool, QWidget*) {
    s.deleteDevice = 0;
    s.deleteLocal = 1;
    s.localAll = 0;
    s.localIndex = 0;
    s.localSet = (*s.sets)[0].get();
    return true;
  };
  page->OnDeleteLogfiles();
  EXPECT_EQ(questions.back(), "Files to delete:\n\n- Configuration 1 on local disk\n\nAre you sure?");
  EXPECT_EQ(messages_.back(), std::to_string(served_) + " files deleted from local disk.");
  EXPECT_TRUE(app_->MainFrame()->LogSets().empty());
  EXPECT_EQ(app_->MainFrame()->StatusText(), "Files deleted");
  EXPECT_EQ(Label(page, IDC_DEVPAGE_LOG_DATE), "n/a");
  app_->MainFrame()->OnIdleUpdate();
  EXPECT_FALSE(deleteButton->isEnabled()) << "nothing loaded, nothing to delete";
}

// A download from the page that fails or is cancelled: the progress window is gone and the window takes input
// again before anything is said; then the run's first failure is said once, in a real message box whose OK
// works; the older copy and the user's own files stay.
TEST_F(DevicePageTest, AFailedOrCancelledDownloadIsToldOnceAfterTheProgressWindowIsGone) {
  ASSERT_TRUE(StartApp());
  struct Shown {
    std::string text;
    bool progressVisible;
    bool busy;
    bool answered;
  };
  std::vector<Shown> shown;
  // As the viewer shows its messages, answered by a click that comes through the box's window.
  SetMessageSink([&](MessageIcon, const std::string& text) {
    Shown s{text, false, CBusyGuard::Active(), false};
    for (QWidget* w : QApplication::topLevelWidgets())
      s.progressVisible = s.progressVisible || (qobject_cast<CDlgFTPProgress*>(w) && w->isVisible());
    QMessageBox box(QMessageBox::Warning, "DOLVViewer", QString::fromStdString(text), QMessageBox::Ok,
                    QApplication::activeWindow());
    QTimer::singleShot(50, &box, [&box] {
      QAbstractButton* ok = box.button(QMessageBox::Ok);
      QTest::mouseClick(box.windowHandle(), Qt::LeftButton, {}, ok->mapTo(&box, ok->rect().center()));
    });
    // Only should the click go astray: the test goes on, and says so.
    QTimer::singleShot(30000, &box, [&box] { box.done(-1); });
    s.answered = box.exec() == QMessageBox::Ok;
    shown.push_back(s);
  });
  enum class Act { FtpGone, SftpGone, Unreachable, Cancel };
  struct Case {
    const char* what;
    Act act;
    std::string expected;  // the start of the one message
    std::string detail;    // what follows in it
  };
  const std::string ftpFile = "/cflash/" + DatedName(0), sftpFile = "/var/log/dolv/" + DatedName(0);
  // The older adapter's other folders are not reached; the newer one has only the one.
  const Case cases[] = {
      {"FTP server gone mid-file", Act::FtpGone, FormatString(IDS_DOWNLOAD_ENDED_EARLY_MORE, "0", "1"),
       "\n\n" + FormatString(IDS_TRANSFER_FAILED, ftpFile, "")},
      {"SFTP server gone mid-file", Act::SftpGone, FormatString(IDS_DOWNLOAD_ENDED_EARLY, "0", "1"),
       "\n\n" + FormatString(IDS_TRANSFER_FAILED, sftpFile, "")},
      {"no adapter", Act::Unreachable, "", ""},
      {"Cancel of the progress window", Act::Cancel, "Download canceled.", ""}};
  WriteText(answers_, R"json({"config": "[User]\n"})json");
  fs::create_directories(ftpRoot_ + "/cflash");
  fs::create_directories(ftpRoot_ + "/flash");
  WriteText(ftpRoot_ + ftpFile, Filler(24 << 20, 'a'));
  WriteText(ftpRoot_ + "/flash/dolv.ini", "[User]\n");
  fs::create_directories(sftpRoot_ + "/var/log/dolv");
  WriteText(sftpRoot_ + sftpFile, Filler(24 << 20, 'b'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.act == Act::FtpGone) {
      ASSERT_TRUE(StartFtp({"--vanish-after", "262144"}));
    } else if (c.act == Act::Cancel) {
      ASSERT_TRUE(StartFtp());
    }
    if (c.act == Act::SftpGone) {
      ASSERT_TRUE(StartHttps());
      ASSERT_TRUE(StartSftp());
    }
    fs::create_directories(local_);
    WriteText(local_ + "/" + DatedName(0), "older, shorter copy");
    WriteText(local_ + "/my notes.txt", "the user's own");
    CDolvDevice d = Device();
    d.id = std::string("{") + c.what + "}";
    app_->OpenDevice(d);
    CDevConf* page = Page();
    page->askYesNo = [](const std::string&) { return true; };
    // Runs at the first event pass of the transfer, in the middle of the file.
    QTimer::singleShot(0, [&] {
      if (c.act == Act::SftpGone) sftp_.Kill();
      if (c.act != Act::Cancel) return;
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dlg = qobject_cast<CDlgFTPProgress*>(w); dlg && dlg->isVisible()) {
          auto* cancel = dlg->findChild<QPushButton*>(ResName(IDC_PROGRESS_CANCEL));
          QTest::mouseClick(dlg->windowHandle(), Qt::LeftButton, {}, cancel->mapTo(dlg, cancel->rect().center()));
        }
    });
    shown.clear();
    page->OnSyncUpdate(6);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text.substr(0, c.expected.size() + c.detail.size()), c.expected + c.detail) << shown[0].text;
    EXPECT_FALSE(shown[0].text.empty());
    EXPECT_FALSE(shown[0].progressVisible);
    EXPECT_FALSE(shown[0].busy);
    EXPECT_TRUE(shown[0].answered) << "the box's OK works";
    EXPECT_FALSE(CBusyGuard::Active());
    EXPECT_TRUE(page->Context().progress == nullptr);
    EXPECT_EQ(ReadText(local_ + "/" + DatedName(0)), "older, shorter copy");
    EXPECT_EQ(ReadText(local_ + "/my notes.txt"), "the user's own");
    ftp_.Stop();
    sftp_.Stop();
    https_.Stop();
  }
}

// A failed download is told in the program's message box over the main window, never at the screen's centre,
// also when the user has meanwhile turned to another program. In both languages.
TEST_F(DevicePageTest, AFailedDownloadIsToldOverTheMainWindow) {
  for (const char* language : {"en", "de"}) {
    SCOPED_TRACE(language);
    app_.reset();
    AppSettings settings;
    settings.Language = language;
    settings.Save(data_);
    ASSERT_TRUE(StartApp());
    CMainFrame& frame = *app_->MainFrame();
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    CDolvDevice d = Device();  // no adapter answers at its address
    d.id = std::string("{") + language + "}";
    app_->OpenDevice(d);
    CDevConf* page = Page();
    WaitForAdapter(page);
    page->askYesNo = [](const std::string&) { return true; };
    // The user has turned to another program while the download ran: no window of this one is active.
    SetMessageSink([](MessageIcon icon, const std::string& t) {
      QApplication::setActiveWindow(nullptr);
      ShowMessageBox(icon, t);
    });
    QWidget* parent = nullptr;
    QString text;
    QTimer look;  // the box as soon as it shows: exec() does not return meanwhile
    look.setInterval(5);
    QObject::connect(&look, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      look.stop();
      parent = box->parentWidget();
      text = box->text();
      box->accept();
    });
    look.start();
    page->OnSyncUpdate(6);
    SetMessageSink([this](MessageIcon, const std::string& t) { messages_.push_back(t); });
    EXPECT_FALSE(text.isEmpty());
    EXPECT_EQ(parent, &frame);
  }
}

// Opening a device whose adapter does not answer never stops the user with a message or a question: the local
// logs are shown and the page says quietly that the adapter was not reached.
TEST_F(DevicePageTest, OpeningADeviceWhoseAdapterIsNotReachedShowsNoMessage) {
  ASSERT_TRUE(StartApp());
  SilentListener silent;  // takes connections, never answers: a host that hangs
  enum class Rest { Silent, Refused, AnswersWithoutConfig, Answers };
  struct Case {
    const char* what;
    int devtype;
    Rest rest;
    bool reached;
  };
  const Case cases[] = {{"unknown generation, the host hangs", 0, Rest::Silent, false},
                        {"older adapter, the host hangs", 1, Rest::Silent, false},
                        {"newer adapter, the host hangs", 2, Rest::Silent, false},
                        {"newer adapter whose SFTP side hangs", 2, Rest::AnswersWithoutConfig, false},
                        {"older adapter, HTTPS refused as it should be", 1, Rest::Refused, true},
                        {"newer adapter that answers", 2, Rest::Answers, true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteText(answers_, c.rest == Rest::Answers ? R"json({"config": "[User]\n"})json" : "{}");
    ports_.https = c.rest == Rest::Silent ? silent.port : ClosedPort();
    ports_.sftp = silent.port;
    SetAdapterPorts(ports_);
    if (c.rest == Rest::Answers || c.rest == Rest::AnswersWithoutConfig) {
      ASSERT_TRUE(StartHttps());
    }
    CDolvDevice d = Device();
    d.id = "{DEV" + std::to_string(++n) + "}";
    d.devtype = c.devtype;
    d.httpport = ports_.https;
    d.port = ports_.sftp;
    // Short where a host hangs, since it is waited out; generous where the adapter answers, since a loaded
    // machine may keep it from answering for a while.
    d.timeout = c.reached ? 30000 : 1000;
    messages_.clear();
    app_->OpenDevice(d);
    CDevConf* page = Page();
    ASSERT_NE(page, nullptr);
    WaitForAdapter(page);
    EXPECT_TRUE(messages_.empty()) << messages_.front();
    EXPECT_TRUE(prompts_.empty());
    EXPECT_TRUE(questions_.empty());
    EXPECT_EQ(app_->MainFrame()->ActiveView(), page);
    const std::string note = Label(page, IDC_DEVPAGE_ADAPTER_STATE).toStdString();
    if (c.reached)
      EXPECT_EQ(note, "");
    else
      EXPECT_EQ(note.rfind(FormatString(IDS_ADAPTER_NOT_REACHED_PAGE, "127.0.0.1"), 0), 0u) << note;
    https_.Stop();
  }
}

// A newer adapter met for the first time whose certificate cannot be kept (the store takes no writes: its lock
// is a folder) is sent nothing; the page says why, and where the certificate belongs.
TEST_F(DevicePageTest, OpeningADeviceWhoseCertificateCannotBeKeptSaysWhereItBelongs) {
  ASSERT_TRUE(StartApp());
  ASSERT_TRUE(StartHttps());
  const std::string store = qwin::RegHiveFile(qwin::RegHive::CurrentUser);
  fs::remove(store + ".lock");
  ASSERT_TRUE(fs::create_directories(store + ".lock"));
  CDolvDevice d = Device();
  d.devtype = 2;
  d.httpport = ports_.https;
  d.port = ClosedPort();
  app_->OpenDevice(d);
  CDevConf* page = Page();
  ASSERT_NE(page, nullptr);
  WaitForAdapter(page);
  EXPECT_EQ(Label(page, IDC_DEVPAGE_ADAPTER_STATE).toStdString(),
            FormatString(IDS_CERTIFICATE_NOT_KEPT, "127.0.0.1", store));
  EXPECT_EQ(Requests(), "") << "the adapter got a request";
  EXPECT_TRUE(messages_.empty());
  fs::remove(store + ".lock");
}

// What a load has to say beyond "Ready" stays on the device page until that device is loaded again: the files
// left out for a module type the catalogue lacks, and a load cancelled with Escape with how far it got.
TEST_F(DevicePageTest, LoadNoticesStayOnThePageUntilTheNextLoad) {
  ASSERT_TRUE(StartApp());
  CMainFrame& frame = *app_->MainFrame();
  auto folderDevice = [&](const std::string& name, int format1Days) {
    CDolvDevice d = Device();
    d.id = "{" + name + "}";
    d.name = name;
    d.ip.clear();  // no adapter to ask
    d.dst = dir_.file(name);
    devgen::DeviceSpec spec;
    spec.strings = 1;
    spec.modules = 4;
    spec.days = 10;
    spec.interval = 3600;
    spec.ringFile = false;
    spec.format1Days = format1Days;
    spec.format1Type = 3;
    devgen::WriteDevice(d.dst, spec);
    return d;
  };
  const std::string leftOut = "2 log file(s) not loaded: module type 3 is not in the module-type catalogue.";
  const CDolvDevice old = folderDevice("old", 2);
  app_->OpenDevice(old);
  CDevConf* page = Page();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(Label(page, IDC_DEVPAGE_LOAD_NOTE).toStdString(), leftOut);
  // Other pages and idle time do not take it away.
  frame.OnSelectView(ID_VIEW_STATUS);
  QCoreApplication::processEvents();
  app_->OnIdle();  // what the window's idle timer runs
  frame.OnSelectView(ID_VIEW_DEVICE);
  app_->OnIdle();
  EXPECT_EQ(Label(page, IDC_DEVPAGE_LOAD_NOTE).toStdString(), leftOut);

  // Escape while the second file of ten is read.
  const CDolvDevice plain = folderDevice("plain", 0);
  const auto escape = QObject::connect(frame.ProgressBar(), &QProgressBar::valueChanged, [&](int v) {
    if (v == 1) QCoreApplication::postEvent(&frame, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
  });
  app_->OpenDevice(plain);
  QObject::disconnect(escape);
  EXPECT_EQ(Label(page, IDC_DEVPAGE_LOAD_NOTE), "Loading cancelled: 2 of 10 files read.");
  EXPECT_EQ(frame.StatusText(), "Loading cancelled: 2 of 10 files read.");
  frame.OnSelectView(ID_VIEW_DEVICE);
  EXPECT_EQ(Label(page, IDC_DEVPAGE_LOAD_NOTE), "Loading cancelled: 2 of 10 files read.");

  // The next load that reads everything has nothing to add.
  app_->OpenDevice(plain);
  EXPECT_EQ(Label(page, IDC_DEVPAGE_LOAD_NOTE), "");
  EXPECT_EQ(frame.StatusText(), "Ready");
}

// The device's log folder deleted by hand while the device is open: the page says so, whole at the window's
// default size, and greys "Delete DOLV logfiles ..." (the local copies are gone, the adapter's may be the only
// ones left); a download stays offered, since it makes the folder anew. Nothing else makes the folder again, and
// once it is back the page is as before. In both languages.
TEST_F(DevicePageTest, ALogFolderDeletedByHandIsToldOnThePageAndDeletingLogsIsGreyed) {
  struct Case {
    const char* language;
    std::string note;
  };
  const Case cases[] = {
      {"en", "The log folder shown under \"Log storage\" does not exist: it may have been deleted, moved or "
             "renamed. Deleting log files and making reports need it. Restore the folder, or download the logs again "
             "with \"Sync/Update DOLV ...\", which makes it anew."},
      {"de", "Der unter \"Logablage\" angezeigte Ordner existiert nicht: Er wurde vielleicht gelöscht, verschoben "
             "oder umbenannt. Das Löschen von Logdateien und das Erstellen von Berichten brauchen ihn. Stellen Sie "
             "den Ordner wieder her, oder laden Sie die Logs mit \"DOLV synchronisieren ...\" erneut herunter, was "
             "ihn neu anlegt."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    app_.reset();  // the viewer keeps its settings when it ends
    AppSettings settings;
    settings.Language = c.language;
    settings.Save(data_);
    ASSERT_TRUE(StartApp());
    CMainFrame& frame = *app_->MainFrame();
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    ASSERT_EQ(frame.size(), QSize(1100, 750));  // the window as it first opens
    CDolvDevice d = Device();
    d.ip.clear();  // no adapter to ask
    d.dst = dir_.file(std::string("plant-") + c.language);
    devgen::DeviceSpec spec;
    spec.strings = 1;
    spec.modules = 4;
    spec.days = 2;
    spec.interval = 3600;
    spec.ringFile = false;
    devgen::WriteDevice(d.dst, spec);
    app_->OpenDevice(d);
    CDevConf* page = Page();
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(frame.ActiveView(), page);
    ASSERT_FALSE(frame.LogSets().empty());
    auto* note = page->findChild<QLabel*>(ResName(IDC_DEVPAGE_FOLDER_NOTE));
    auto* del = page->findChild<QWidget*>(ResName(IDC_DEVPAGE_DELETE));
    auto* sync = page->findChild<QWidget*>(ResName(IDC_DEVPAGE_SYNC));
    ASSERT_TRUE(note && del && sync);
    app_->OnIdle();  // what the window's idle timer runs
    EXPECT_FALSE(note->isVisible());
    EXPECT_TRUE(del->isEnabled());

    fs::remove_all(d.dst);
    // A click that comes before the next idle refresh asks nothing and says why.
    bool asked = false;
    page->chooseDeletion = [&](DeleteSelection&, bool, QWidget*) { return asked = true, false; };
    messages_.clear();
    page->OnDeleteLogfiles();
    EXPECT_FALSE(asked);
    EXPECT_EQ(messages_, std::vector<std::string>{c.note});
    app_->OnIdle();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text().toStdString(), c.note);
    EXPECT_FALSE(del->isEnabled());
    EXPECT_TRUE(sync->isEnabled());
    // Whole: its lines fit the label, and the label lies inside the page.
    EXPECT_GE(note->height(), note->heightForWidth(note->width()));
    EXPECT_TRUE(page->rect().contains(QRect(note->mapTo(page, QPoint(0, 0)), note->size())));
    // A picture to look at by eye where DOLV_SCREENSHOT_DIR points.
    if (const char* dir = std::getenv("DOLV_SCREENSHOT_DIR"); dir && *dir)
      frame.grab().save(QString("%1/device-folder-missing-%2.png").arg(dir, c.language));
    // Showing the page again makes nothing.
    frame.OnSelectView(ID_VIEW_DEVICE);
    app_->OnIdle();
    EXPECT_FALSE(fs::exists(d.dst));
    EXPECT_TRUE(note->isVisible());
    EXPECT_FALSE(del->isEnabled());

    fs::create_directories(d.dst);
    app_->OnIdle();
    EXPECT_FALSE(note->isVisible());
    EXPECT_TRUE(del->isEnabled());
    EXPECT_EQ(messages_.size(), 1u);
  }
}

TEST_F(DevicePageTest, NewerAdapterShowsItsIdentityAndAFailedDeletionIsNoEmptyResult) {
  WriteText(answers_, R"json({"info": {"version": "RM900 V2.0.1", "backend": "api v1.0 v2.0 v3.4) x"},
    "report": {"dolv2": {"systemValues": {"hardware_version": "HW3", "software_version": "SW7"}}}})json");
  ASSERT_TRUE(StartHttps());
  ASSERT_TRUE(StartApp());
  app_->OpenDevice(Device());
  CDevConf* page = Page();
  WaitForAdapter(page);
  EXPECT_TRUE(page->NewGeneration());
  EXPECT_EQ(Label(page, IDC_DEVPAGE_VERSION), "Firmware: 2.0.1, Api: 3.4, Hardware: HW3, Software: SW7");
  // The same device again is not asked once more, and its page keeps what the adapter said.
  const std::string asked = Requests();
  app_->MainFrame()->OnSelectView(ID_VIEW_DEVICE);
  EXPECT_EQ(Requests(), asked);
  EXPECT_EQ(Label(page, IDC_DEVPAGE_VERSION), "Firmware: 2.0.1, Api: 3.4, Hardware: HW3, Software: SW7");

  page->askYesNo = [](const std::string&) { return true; };
  bool allOnly = false;
  page->chooseDeletion = [&](DeleteSelection& s, bool allOnDevice, QWidget*) {
    allOnly = allOnDevice;
    s.deleteDevice = 1;
    s.deviceAll = 1;
    return true;
  };
  fs::create_directories(sftpRoot_ + "/var/log/dolv");
  WriteText(sftpRoot_ + "/var/log/dolv/" + DatedName(0), "log");
  fs::create_directories(local_);  // logs are deleted only while the device's log folder is there
  // A refused login is an error, never "nothing to delete".
  CDolvDevice refused = Device("changed");
  refused.id = "{REFUSED}";
  app_->OpenDevice(refused);
  page->OnDeleteLogfiles();
  EXPECT_TRUE(allOnly);
  // Where it was refused, and the adapter's answer.
  EXPECT_EQ(messages_.back(),
            "Error! " + FormatString(IDS_NET_DETAIL,
                                     FormatString(IDS_NET_LOGIN_REFUSED, "127.0.0.1", std::to_string(https_.port)),
                                     "The adapter answered with HTTP status 401."));
  EXPECT_TRUE(fs::exists(sftpRoot_ + "/var/log/dolv/" + DatedName(0)));

  app_->OpenDevice(Device());
  page->OnDeleteLogfiles();
  EXPECT_EQ(messages_.back(), "All DOLV logs deleted from device.");
  EXPECT_TRUE(fs::is_empty(sftpRoot_ + "/var/log/dolv"));
}

// Opening a device whose adapter does not answer leaves the window with the user: the adapter is asked on a
// thread of its own, and while the question is held (by a host that hangs) the window's thread goes on serving
// its events, the page says that it asks, and the status line claims no reading that is not going on. A device
// switch meanwhile drops the first device's answer, and the page fills in with the second one's.
TEST_F(DevicePageTest, OpeningADeviceAsksItsAdapterWithoutHoldingUpTheWindow) {
  ServeLogs();
  fs::create_directories(local_);
  for (const auto& e : fs::directory_iterator(ftpRoot_ + "/cflash"))
    fs::copy_file(e.path(), local_ + "/" + e.path().filename().string());
  ASSERT_TRUE(StartApp());
  // The threads the adapter's requests are made on.
  std::mutex lock;
  std::vector<std::thread::id> askedOn;
  SetTlsOptionHook([&](int, const std::function<int()>& set) {
    {
      std::lock_guard<std::mutex> hold(lock);
      askedOn.push_back(std::this_thread::get_id());
    }
    return set();
  });
  auto asked = [&] {
    std::lock_guard<std::mutex> hold(lock);
    return askedOn;
  };
  SilentListener silent;  // takes connections, never answers: a host that hangs
  CDolvDevice slow = Device();
  slow.id = "{SLOW}";
  slow.devtype = 1;
  slow.httpport = silent.port;
  // The question outlasts every wait below; asked on the window's thread, it would hold the window all that time.
  slow.timeout = 45000;

  app_->OpenDevice(slow);
  CDevConf* page = Page();
  ASSERT_NE(page, nullptr);
  EXPECT_FALSE(app_->MainFrame()->LogSets().empty()) << "the local logs are read";
  ASSERT_TRUE(page->ProbeRunning()) << "the adapter is still being asked";
  const std::string asking = FormatString(IDS_ADAPTER_ASKING, "127.0.0.1");
  EXPECT_EQ(Label(page, IDC_DEVPAGE_ADAPTER_STATE).toStdString(), asking);
  const QString reading = QString::fromStdString(FormatString(IDS_STATUS_READING_FILE, "")).left(12);
  int ticks = 0;
  bool claimedReading = false;
  QTimer tick;
  tick.setInterval(10);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (!page->ProbeRunning()) return;
    ++ticks;
    claimedReading = claimedReading || app_->MainFrame()->StatusText().startsWith(reading);
  });
  tick.start();
  EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 10 && !asked().empty(); }, 30000))
      << ticks << " timer events while the adapter was asked, " << asked().size() << " requests";
  tick.stop();
  EXPECT_TRUE(page->ProbeRunning()) << "the question was not held";
  EXPECT_EQ(Label(page, IDC_DEVPAGE_ADAPTER_STATE).toStdString(), asking);
  EXPECT_FALSE(claimedReading) << "the status line claimed a reading that was over";
  for (const std::thread::id& on : asked()) {
    EXPECT_NE(on, std::this_thread::get_id()) << "asked on the window's thread";
  }
  EXPECT_TRUE(messages_.empty());

  // A switch while the first device's adapter is still asked: only the second one's answer is shown.
  WriteText(answers_, R"json({"info": {"version": "RM900 V2.0.1", "backend": "api v1.0 v2.0 v3.4) x"},
    "config": "[User]\n"})json");
  ASSERT_TRUE(StartHttps());
  CDolvDevice fast = Device();
  fast.id = "{FAST}";
  fast.devtype = 2;
  fast.httpport = https_.port;
  fast.port = ClosedPort();
  app_->OpenDevice(fast);
  WaitForAdapter(page);
  EXPECT_EQ(page->ProbeThreads(), 0u) << "the first question, no longer wanted, was not given up";
  EXPECT_TRUE(page->NewGeneration());
  EXPECT_EQ(Label(page, IDC_DEVPAGE_VERSION), "Firmware: 2.0.1, Api: 3.4");
  EXPECT_EQ(Label(page, IDC_DEVPAGE_ADAPTER_STATE), "");
  EXPECT_EQ(app_->CurrentDevice.id, "{FAST}");
  SetTlsOptionHook({});
}

// The device edited (its type and ports) while the page still asks its adapter: the answer, given for the record
// as it was, never overwrites the edited one; the adapter is asked again at the edited address.
TEST_F(DevicePageTest, AnAnswerForTheDeviceAsItWasIsDroppedAndTheAdapterAskedAgain) {
  WriteText(answers_, R"json({"info": {"version": "RM900 V2.0.1"}, "config": "[User]\n"})json");
  ASSERT_TRUE(StartHttps());
  ASSERT_TRUE(StartApp());
  CDolvDevice d = Device();  // of unknown generation: the answer would set type and ports
  d.timeout = 60000;         // the adapter is held while the device is edited, never given up meanwhile
  https_.Pause();
  app_->OpenDevice(d);
  CDevConf* page = Page();
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(page->ProbeRunning());
  SilentListener edited;  // takes the second question, never answers it
  CDolvDevice e = d;
  e.devtype = 1;
  e.httpport = edited.port;
  e.port = ClosedPort();
  e.timeout = 1000;
  app_->OpenDevice(e);  // the same device, edited
  EXPECT_TRUE(page->ProbeRunning());
  https_.Resume();
  WaitForAdapter(page);
  EXPECT_FALSE(page->ProbeRunning());
  EXPECT_EQ(page->Device().devtype, 1);
  EXPECT_EQ(page->Device().httpport, e.httpport);
  EXPECT_EQ(page->Device().port, e.port);
  EXPECT_EQ(page->Device().fwver, "");
  EXPECT_FALSE(page->NewGeneration());
  EXPECT_TRUE(edited.TakeConnection()) << "the adapter is asked again at the edited address";
  EXPECT_EQ(Label(page, IDC_DEVPAGE_VERSION).toStdString(), "Firmware: Unknown");
}

// The open device's adapter ports edited in the device list (opened from the page's "Choose a DOLV ...") reach the
// device page and the next download at once, whether the list is closed or the same device opened from it: the page
// asks the adapter again, and its note no longer tells of the refused port; the download goes to the new ports.
TEST_F(DevicePageTest, PortsEditedInTheDeviceListReachThePageAndTheNextDownload) {
  WriteText(answers_, "{}");
  ASSERT_TRUE(StartHttps());
  ASSERT_TRUE(StartSftp());
  fs::create_directories(sftpRoot_ + "/etc/vududiv");
  WriteText(sftpRoot_ + "/etc/vududiv/dolv.ini", "[User]\n");
  struct Case {
    const char* language;
    bool openFromList;
  } cases[] = {{"en", false}, {"de", true}, {"en", true}, {"de", false}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + (c.openFromList ? ", opened from the list" : ", list closed"));
    const std::string log = DatedName(0, "_" + std::to_string(++n) + ".log");
    fs::remove_all(sftpRoot_ + "/var/log/dolv");
    fs::create_directories(sftpRoot_ + "/var/log/dolv");
    WriteText(sftpRoot_ + "/var/log/dolv/" + log, Filler(3000, 'e'));
    CDolvDevice d = Device();
    d.id = "{EDIT" + std::to_string(n) + "}";
    d.name = "edited " + std::to_string(n);
    d.dst = dir_.file("edited" + std::to_string(n));
    d.devtype = 2;
    d.httpport = ClosedPort();
    d.port = ClosedPort();
    app_.reset();
    AppSettings settings;
    settings.Language = c.language;
    settings.Save(data_);
    ASSERT_TRUE(StartApp({d}));
    app_->OpenDevice(d);
    CDevConf* page = Page();
    ASSERT_NE(page, nullptr);
    WaitForAdapter(page);
    const std::string refused = Label(page, IDC_DEVPAGE_ADAPTER_STATE).toStdString();
    EXPECT_EQ(refused.rfind(FormatString(IDS_ADAPTER_NOT_REACHED_PAGE, "127.0.0.1"), 0), 0u) << refused;
    EXPECT_NE(refused.find(std::to_string(d.httpport)), std::string::npos) << refused;

    OnNextModal<CDolvList>([&](CDolvList* list) {
      for (int row = 0; row < list->List()->topLevelItemCount(); ++row)
        list->List()->topLevelItem(row)->setSelected(list->DeviceOfRow(row)->id == d.id);
      OnNextModal<CDolvConf>([&](CDolvConf* conf) {
        conf->Field(IDC_CONF_HTTP_PORT)->setText(QString::number(https_.port));
        conf->Field(IDC_CONF_FILE_PORT)->setText(QString::number(sftp_.port));
        conf->findChild<QPushButton*>(ResName(IDOK_BUTTON))->click();
      });
      list->Button(IDC_DEVLIST_EDIT)->click();
      list->Button(c.openFromList ? IDOK_BUTTON : IDCANCEL_BUTTON)->click();
    });
    page->findChild<QPushButton*>(ResName(IDC_DEVPAGE_CHOOSE))->click();
    EXPECT_EQ(Sql(app_->DatabasePath, "SELECT httpport FROM dolv WHERE id = '" + d.id + "';"),
              std::to_string(https_.port));
    WaitForAdapter(page);
    EXPECT_EQ(Label(page, IDC_DEVPAGE_ADAPTER_STATE).toStdString(), "") << "asked again at the new port";
    EXPECT_TRUE(page->NewGeneration());

    page->askYesNo = [](const std::string&) { return true; };
    messages_.clear();
    page->OnSyncUpdate(6);
    EXPECT_EQ(messages_, std::vector<std::string>{});
    EXPECT_EQ(app_->MainFrame()->StatusText().toStdString(), FormatString(IDS_FILES_DOWNLOADED_COUNT, "1"));
    EXPECT_TRUE(ReadText(d.dst + "/" + log) == Filler(3000, 'e')) << "the adapter's log came whole";
  }
  SetLanguage(Language::English);
}

// The device edited to an empty address while the page still asks its adapter: the page waits for that answer no
// longer and asks nothing at an empty address, neither then nor for a download or a deletion started from it.
// The edited record stays as it is (no answer or failure gives it a generation or ports), and nothing waits for
// the adapter that still holds the first question.
TEST_F(DevicePageTest, ADeviceEditedToAnEmptyAddressIsAskedNothingAndKeepsItsRecord) {
  ASSERT_TRUE(StartHttps());
  ASSERT_TRUE(StartApp());
  CDolvDevice d = Device();  // of unknown generation: an answer, or a failure, would set type and ports
  d.timeout = 60000;         // the adapter holds the question until the end of the test
  https_.Pause();
  app_->OpenDevice(d);
  CDevConf* page = Page();
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(page->ProbeRunning());
  CDolvDevice e = d;
  e.ip = " ";
  e.httpport = 8443;
  e.port = 2222;
  app_->OpenDevice(e);  // the same device, edited
  auto kept = [&](const char* after) {
    SCOPED_TRACE(after);
    EXPECT_FALSE(page->ProbeRunning());
    EXPECT_EQ(page->Device().ip, " ");
    EXPECT_EQ(page->Device().devtype, 0);
    EXPECT_EQ(page->Device().httpport, 8443);
    EXPECT_EQ(page->Device().port, 2222);
    EXPECT_FALSE(page->NewGeneration());
    EXPECT_EQ(Label(page, IDC_DEVPAGE_ADAPTER_STATE).toStdString(), "");
  };
  kept("the edit");
  const std::string noAddress = FormatString(IDS_NO_ADAPTER_ADDRESS, d.name);
  page->askYesNo = [](const std::string&) { return true; };
  page->chooseDeletion = [](DeleteSelection& s, bool, QWidget*) {
    s.deleteDevice = 1;
    return true;
  };
  fs::create_directories(local_);  // logs are deleted only while the device's log folder is there
  messages_.clear();
  page->OnDeleteLogfiles();
  kept("a deletion");
  EXPECT_EQ(messages_, std::vector<std::string>{LoadString(IDS_ERROR_PREFIX) + " " + noAddress});
  messages_.clear();
  page->OnSyncUpdate(6);
  kept("a download");
  EXPECT_EQ(messages_, std::vector<std::string>{noAddress});

  // The first question was given up: its worker ends while the adapter still holds it, and the adapter, once it
  // answers again, was sent nothing.
  WaitForAdapter(page);
  EXPECT_EQ(page->ProbeThreads(), 0u);
  https_.Resume();
  EXPECT_EQ(Requests(), "");
  kept("the end");
}

// A download from the page that the server cuts off says in the program's words that it ended early, with the
// counts and the library's text, and the status line does not claim "Files downloaded". A complete one says how
// many files came, and one that finds nothing new says that the logs are up to date.
TEST_F(DevicePageTest, TheDownloadSaysHowManyFilesCameOrThatTheLogsAreUpToDate) {
  ServeLogs();
  const std::string big = "/ramdisk/" + DatedName(0, "_big.log");
  fs::create_directories(ftpRoot_ + "/ramdisk");
  WriteText(ftpRoot_ + big, Filler(4 << 20, 'b'));
  // The server ends itself a quarter MiB into the large file, in the adapter's last folder.
  ASSERT_TRUE(StartFtp({"--vanish-after", "262144"}));
  ASSERT_TRUE(StartApp());
  app_->OpenDevice(Device());
  CDevConf* page = Page();
  page->askYesNo = [](const std::string&) { return true; };
  messages_.clear();
  page->OnSyncUpdate(6);
  ASSERT_EQ(messages_.size(), 1u);
  const std::string told = "The download ended early. Files downloaded: " + std::to_string(served_) +
                           "; files still missing: 1. The next synchronisation fetches them.\n\n" +
                           FormatString(IDS_TRANSFER_FAILED, big, "");
  EXPECT_EQ(messages_[0].substr(0, told.size()), told) << messages_[0];
  EXPECT_GT(messages_[0].size(), told.size()) << "the library's text follows";
  EXPECT_EQ(app_->MainFrame()->StatusText().toStdString(),
            "Download ended early: " + std::to_string(served_) + " downloaded, 1 still missing");
  EXPECT_FALSE(app_->MainFrame()->LogSets().empty()) << "what came is shown";

  ftp_.Stop();
  ASSERT_TRUE(StartFtp());
  app_->OpenDevice(Device());  // the same device, at the server's new port
  messages_.clear();
  page->OnSyncUpdate(6);
  EXPECT_TRUE(messages_.empty()) << messages_.front();
  EXPECT_EQ(app_->MainFrame()->StatusText().toStdString(), "1 file(s) downloaded.");
  page->OnSyncUpdate(6);
  EXPECT_EQ(messages_, std::vector<std::string>{"The logs are up to date: the adapter 127.0.0.1 has no new files."});
}

// The status line tells the last download from the page, never an earlier one: after one that brought files, one
// that fetched nothing and failed (nothing listens; the adapter falls silent at the file) says so, and one that
// found nothing new says that; in English and German.
TEST_F(DevicePageTest, TheStatusLineTellsWhatTheLastDownloadDid) {
  ServeLogs(2);
  const std::string later = DatedName(0, "_later.log");
  for (const char* language : {"en", "de"}) {
    SCOPED_TRACE(language);
    ASSERT_TRUE(StartAppIn(language));
    fs::remove_all(local_);
    fs::remove(ftpRoot_ + "/cflash/" + later);
    CDolvDevice d = Device();
    d.devtype = 1;
    d.httpport = ClosedPort();
    d.timeout = kStallTimeoutMs;  // the silent adapter is waited out once
    // The same device each time, its adapter at the port given.
    auto open = [&](int port) {
      d.port = port;
      app_->OpenDevice(d);
      CDevConf* page = Page();
      WaitForAdapter(page);
      page->askYesNo = [](const std::string&) { return true; };
      return page;
    };
    auto status = [&] { return app_->MainFrame()->StatusText().toStdString(); };
    ASSERT_TRUE(StartFtp());
    open(ftp_.port)->OnSyncUpdate(6);
    ASSERT_EQ(status(), FormatString(IDS_FILES_DOWNLOADED_COUNT, std::to_string(served_)));

    // Nothing listens any more.
    ftp_.Stop();
    messages_.clear();
    open(ClosedPort())->OnSyncUpdate(6);
    EXPECT_EQ(messages_.size(), 1u) << "the failure itself is told in its message";
    EXPECT_EQ(status(), LoadString(IDS_STATUS_DOWNLOAD_FAILED));

    // A new log, at whose request the adapter falls silent.
    WriteText(ftpRoot_ + "/cflash/" + later, Filler(2000, 'l'));
    ASSERT_TRUE(StartFtp({"--stall-at", "RETR " + later}));
    messages_.clear();
    open(ftp_.port)->OnSyncUpdate(6);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_NE(messages_[0].find(FormatStringArgs(IDS_NET_STALLED, {"127.0.0.1", std::to_string(ftp_.port), "5"})),
              std::string::npos) << messages_[0];
    EXPECT_EQ(status(), LoadString(IDS_STATUS_DOWNLOAD_FAILED));
    EXPECT_FALSE(fs::exists(local_ + "/" + later));
    ftp_.Stop();

    // Nothing new.
    fs::remove(ftpRoot_ + "/cflash/" + later);
    ASSERT_TRUE(StartFtp());
    messages_.clear();
    open(ftp_.port)->OnSyncUpdate(6);
    EXPECT_EQ(status(), LoadString(IDS_STATUS_LOGS_UP_TO_DATE)) << (messages_.empty() ? "" : messages_[0]);
    ftp_.Stop();
  }
}

// The bundled sample device, as the first run makes it and opens it ("dolvview sample"), has no adapter: its first
// page asks no network and shows no network error, and a download says at once that there is no adapter to ask;
// in English and German.
TEST_F(DevicePageTest, TheSampleDevicesFirstPageAsksNoNetwork) {
#ifdef DOLV_BINARY_DIR
  const std::string tool = std::string(DOLV_BINARY_DIR) + "/app/dolv_sample_device";
#else
  const std::string tool;
#endif
  if (tool.empty() || !fs::exists(tool)) GTEST_SKIP() << "no sample-device maker built";
  ASSERT_EQ(std::system(("'" + tool + "' '" + data_ + "' >/dev/null").c_str()), 0);
  for (const char* language : {"en", "de"}) {
    SCOPED_TRACE(language);
    messages_.clear();
    ASSERT_TRUE(StartAppIn(language, {"dolvview", "sample"}));
    EXPECT_EQ(app_->CurrentDevice.name, "Sample");
    CDevConf* page = Page();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(app_->MainFrame()->ActiveView(), page);
    EXPECT_FALSE(page->ProbeRunning()) << "the sample's page asks no adapter";
    WaitForAdapter(page);
    EXPECT_EQ(Label(page, IDC_DEVPAGE_ADAPTER_STATE).toStdString(), "");
    EXPECT_EQ(app_->MainFrame()->StatusText().toStdString(), LoadString(IDS_STATUS_READY));
    EXPECT_FALSE(app_->MainFrame()->LogSets().empty());
    EXPECT_TRUE(messages_.empty()) << messages_.front();
    std::vector<std::string> asked;
    page->askYesNo = [&](const std::string& text) {
      asked.push_back(text);
      return true;
    };
    page->OnSyncUpdate(6);
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(messages_, std::vector<std::string>{FormatString(IDS_NO_ADAPTER_ADDRESS, "Sample")});
  }
}

// "Delete files on the DOLV" takes only logs named by their date. What it leaves on the adapter under other names
// (a logger's file prefix, whether downloaded or not) it says, with how many, when it deleted none and when it
// deleted others; with no file on the adapter it says that there were none.
TEST_F(DevicePageTest, ADeletionSaysWhatItLeavesOnTheAdapterUnderOtherNames) {
  ServeLogs(3, "dolv");
  const size_t prefixed = served_;
  ASSERT_TRUE(StartFtp());
  ASSERT_TRUE(StartApp());
  app_->OpenDevice(Device());
  CDevConf* page = Page();
  page->askYesNo = [](const std::string&) { return true; };
  page->OnSyncUpdate(6);
  ASSERT_FALSE(app_->MainFrame()->LogSets().empty());
  // One more that the viewer has not downloaded: no loaded configuration holds it.
  WriteText(ftpRoot_ + "/cflash/dolv20200101.001", Filler(500, 'x'));
  page->chooseDeletion = [&](DeleteSelection& s, bool, QWidget*) {
    s.deleteDevice = 1;
    s.deviceAll = 1;
    return true;
  };
  const std::string others = std::to_string(prefixed + 1);
  page->OnDeleteLogfiles();
  EXPECT_EQ(RemoteLogs(), prefixed + 1) << "no log is named by its date alone";
  EXPECT_EQ(messages_.back(), FormatString(IDS_DEVICE_ONLY_OTHER_NAMES, others));

  // Logs named by their date beside them: those go, and the others are told.
  ServeLogs(2);
  const size_t dated = served_;
  page->OnSyncUpdate(6);
  page->OnDeleteLogfiles();
  EXPECT_EQ(RemoteLogs(), prefixed + 1);
  EXPECT_EQ(messages_.back(), std::to_string(dated) + " files deleted from device.\n\n" +
                                  FormatString(IDS_DEVICE_OTHER_NAMES_LEFT, others));

  // Only the one nobody downloaded: it is still no "no logfiles".
  for (const auto& e : fs::directory_iterator(ftpRoot_ + "/cflash"))
    if (e.path().filename() != "dolv20200101.001") fs::remove(e.path());
  page->OnDeleteLogfiles();
  EXPECT_EQ(messages_.back(), FormatString(IDS_DEVICE_ONLY_OTHER_NAMES, "1"));

  fs::remove(ftpRoot_ + "/cflash/dolv20200101.001");
  page->OnDeleteLogfiles();
  EXPECT_EQ(messages_.back(), "There were no logfiles on the device to delete.");
}

TEST_F(DevicePageTest, DeleteDialogChecksAndTheNewerAdaptersOnlyChoice) {
  ASSERT_TRUE(StartApp());
  CDolvDataVector sets;
  sets.push_back(std::make_unique<CDolvData>());
  sets.push_back(std::make_unique<CDolvData>());
  DeleteSelection s;
  s.sets = &sets;
  s.deviceIndex = 7;  // out of range: the first line
  s.localIndex = 1;
  {
    CDelConfDlg dlg(&s, false);
    ASSERT_TRUE(dlg.OnInitDialog());
    auto* device = dlg.findChild<QComboBox*>(ResName(IDC_DEL_DEVICE_COMBO));
    auto* local = dlg.findChild<QComboBox*>(ResName(IDC_DEL_LOCAL_COMBO));
    EXPECT_EQ(device->count(), 2);
    EXPECT_EQ(device->currentIndex(), 0);
    EXPECT_EQ(local->currentIndex(), 1);
    EXPECT_FALSE(device->isEnabled()) << "nothing chosen on the device yet";
    // Neither location: the message, and the dialog stays.
    dlg.accept();
    EXPECT_EQ(messages_.back(), "You have to select at least one location (DOLV or local)!");
    EXPECT_EQ(dlg.result(), 0);
    dlg.findChild<QCheckBox*>(ResName(IDC_DEL_ON_DEVICE))->setChecked(true);
    EXPECT_TRUE(device->isEnabled());
    dlg.findChild<QCheckBox*>(ResName(IDC_DEL_ALL_DEVICE))->setChecked(true);
    EXPECT_FALSE(device->isEnabled());
    dlg.findChild<QCheckBox*>(ResName(IDC_DEL_ALL_DEVICE))->setChecked(false);
    device->setCurrentIndex(1);
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(s.deleteDevice, 1);
    EXPECT_EQ(s.deviceAll, 0);
    EXPECT_EQ(s.deviceIndex, 1);
    EXPECT_EQ(s.deviceSet, sets[1].get());
    EXPECT_EQ(s.deleteLocal, 0);
  }
  {
    CDelConfDlg dlg(&s, true);
    ASSERT_TRUE(dlg.OnInitDialog());
    for (int id : {IDC_DEL_ALL_DEVICE, IDC_DEL_DEVICE_COMBO, IDC_DEL_DEVICE_LABEL})
      EXPECT_TRUE(dlg.findChild<QWidget*>(ResName(id))->isHidden()) << id;
    dlg.accept();
    EXPECT_EQ(s.deviceAll, 1);
  }
}

// ---- auto-sync ----

CDolvRecord Row(int64_t time, uint32_t state, std::initializer_list<uint16_t> modules) {
  CDolvRecord r;
  r.time = time;
  r.flags = state;
  for (uint16_t a : modules) {
    CDolvSample s = CDolvSample::Missing();
    s.alarm = a;
    r.values.push_back(s);
  }
  return r;
}

TEST(AutoSyncCounts, KindsOrOccurrencesOncePerDay) {
  // Noon local time of five days, and a later row on some of them.
  std::tm tm{};
  tm.tm_year = 124;
  tm.tm_mon = 2;
  tm.tm_mday = 4;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  const int64_t noon = int64_t(std::mktime(&tm));
  CDolvData set;
  for (int day = 0; day < 5; ++day) {
    const int64_t t = noon + int64_t(day) * 86400;
    set.Samples().InsertByTime(Row(t, 0x100 | 0x200, {0, 0}));
    // Repeated on the same day: counts once.
    set.Samples().InsertByTime(Row(t + 3600, 0x100, {0x1, 0}));
  }
  // An event only on a day's later row still counts for that day.
  set.Samples().InsertByTime(Row(noon + 5 * 86400, 0, {0, 0}));
  set.Samples().InsertByTime(Row(noon + 5 * 86400 + 7200, 0x20000, {0, 0x200}));
  struct Case {
    bool occurrences;
    LogEventCounts expected;
  };
  const Case cases[] = {{false, {2, 1, 1, 1}}, {true, {10, 1, 5, 1}}};
  for (const Case& c : cases) {
    const LogEventCounts got = CountLogEvents(set, c.occurrences);
    EXPECT_EQ(got.systemAlarms, c.expected.systemAlarms) << c.occurrences;
    EXPECT_EQ(got.systemWarnings, c.expected.systemWarnings) << c.occurrences;
    EXPECT_EQ(got.moduleAlarms, c.expected.moduleAlarms) << c.occurrences;
    EXPECT_EQ(got.moduleWarnings, c.expected.moduleWarnings) << c.occurrences;
  }
  CDolvData empty;
  EXPECT_EQ(CountLogEvents(empty, true).systemAlarms, 0u);
}

class AutoSyncTest : public DevicePageTest {
 protected:
  CDolvDeviceList TwoDevices() {
    CDolvDeviceList list;
    CDolvDevice good = Device();
    good.name = "good";
    good.sync = 1;
    CDolvDevice wrong = Device("wrong");
    wrong.id = "{WRONG}";
    wrong.name = "wrong";
    wrong.dst = dir_.file("wrongdev");
    wrong.sync = 1;
    CDolvDevice off = Device();
    off.id = "{OFF}";
    off.name = "off";
    off.sync = 0;
    list = {good, off, wrong};
    return list;
  }
  QString Cell(CAutoSyncDlg& dlg, int row, int col) {
    QTableWidgetItem* item = dlg.ResultList()->item(row, col);
    return item ? item->text() : QString();
  }
  // What the user reads of a connection to the HTTPS peer's port that met it as a hostile server (https_peer.py
  // --hostile), up to the detail: the library's own words follow it, then ")". A silent one is waited out for the
  // connect time-out of kStallTimeoutMs.
  static std::string HostileLead(const std::string& mode, int port) {
    const std::string ip = "127.0.0.1", portText = std::to_string(port);
    const std::string what = mode == "silent" ? FormatStringArgs(IDS_NET_TIMEOUT, {ip, portText, "5"})
                             : mode == "cut"  ? FormatStringArgs(IDS_NET_SECURE_CHANNEL, {"TLS", ip, portText})
                                              : FormatStringArgs(IDS_NET_WRONG_PROTOCOL, {ip, portText, "HTTPS"});
    std::string lead = FormatString(IDS_NET_DETAIL, what, "");
    lead.pop_back();
    return lead;
  }
  // The text starts with before and the lead, and a detail follows.
  static void ExpectTold(const std::string& text, const std::string& before, const std::string& lead) {
    EXPECT_EQ(text.rfind(before + lead, 0), 0u) << text;
    EXPECT_GT(text.size(), before.size() + lead.size() + 1) << text;
    EXPECT_TRUE(!text.empty() && text.back() == ')') << text;
  }
  // A newer adapter marked for the auto-sync, a new device for the page each time.
  CDolvDevice NewerAdapter(int httpPort, int filePort) {
    CDolvDevice d = Device();
    d.id = "{NEWER" + std::to_string(++devices_) + "}";
    d.devtype = 2;
    d.httpport = httpPort;
    d.port = filePort;
    d.sync = 1;
    return d;
  }
  // Opens the device on the page and waits for its adapter's answer: the page's note tells what failed (after
  // before), and no message stops the user.
  CDevConf* ExpectNoteOnOpening(const CDolvDevice& d, const std::string& before, const std::string& lead) {
    messages_.clear();
    app_->OpenDevice(d);
    CDevConf* page = Page();
    if (!page) {
      ADD_FAILURE() << "no device page";
      return nullptr;
    }
    WaitForAdapter(page);
    ExpectTold(Label(page, IDC_DEVPAGE_ADAPTER_STATE).toStdString(), before, lead);
    EXPECT_TRUE(messages_.empty()) << "opening a device shows no message";
    return page;
  }
  // The auto-sync of the one device: its row.
  std::string SyncRow(CDolvDevice* d) {
    CDolvDeviceList list = {*d};
    CAutoSyncDlg dlg(&list, false);
    dlg.Run(true);
    *d = list.front();
    return Cell(dlg, 0, 1).toStdString();
  }
  int devices_ = 0;
};

TEST_F(AutoSyncTest, OneRowPerMarkedDeviceWithFilesOrTheError) {
  ServeLogs();
  ASSERT_TRUE(StartFtp());
  CDolvDeviceList list = TwoDevices();
  CAutoSyncDlg dlg(&list, false);
  EXPECT_EQ(dlg.Run(true), 2) << "a hidden run closes itself";
  ASSERT_EQ(dlg.ResultList()->rowCount(), 2);
  EXPECT_EQ(Cell(dlg, 0, 0), "good");
  EXPECT_EQ(Cell(dlg, 0, 1), QString::number(served_) + " file(s) downloaded.");
  EXPECT_EQ(Cell(dlg, 1, 0), "wrong");
  EXPECT_TRUE(Cell(dlg, 1, 1).startsWith("Error! ")) << Cell(dlg, 1, 1).toStdString();
  EXPECT_GT(Cell(dlg, 1, 1).size(), 7);
  EXPECT_TRUE(dlg.Finished());
  EXPECT_FALSE(dlg.ThreadRunning());
  EXPECT_TRUE(dlg.findChild<QPushButton*>(ResName(IDC_AUTOSYNC_OK))->isEnabled());
  EXPECT_FALSE(dlg.findChild<QPushButton*>(ResName(IDC_AUTOSYNC_STOP))->isEnabled());
  EXPECT_EQ(list.front().fwver, "1.23 build 5") << "the list's own entry is downloaded";
  EXPECT_TRUE(messages_.empty()) << "no message box during the run";
  EXPECT_TRUE(prompts_.empty());
}

// The list's columns cut a long name and a long error to their width: each shows whole in its cell's tooltip.
TEST_F(AutoSyncTest, ALongNameAndItsErrorShowWholeInTheirTooltips) {
  CDolvDevice device = TwoDevices().back();  // nothing listens: its row ends in an error
  device.name =
      "Substation North, Battery Room 2, UPS East, Second Floor, Strings A and B, Main Distribution Board 4, Emergency";
  CDolvDeviceList list = {device};
  CAutoSyncDlg dlg(&list, false);
  dlg.Run(true);
  ASSERT_EQ(dlg.ResultList()->rowCount(), 1);
  QTableWidgetItem* name = dlg.ResultList()->item(0, 0);
  QTableWidgetItem* status = dlg.ResultList()->item(0, 1);
  EXPECT_EQ(name->text().toStdString(), device.name);
  EXPECT_EQ(name->toolTip().toStdString(), device.name);
  EXPECT_TRUE(status->text().startsWith("Error! ")) << status->text().toStdString();
  EXPECT_EQ(status->toolTip().toStdString(), status->text().toStdString());
}

// OpenSSH with only an RSA host key signs it with SHA-2, which Debian 12's SSH library cannot check: the key
// exchange fails, and the user is told why in the auto-sync row and on the device page.
TEST_F(AutoSyncTest, AnAdapterWithOnlyAnRsaHostKeyIsToldSoInTheRowAndOnThePage) {
  WriteText(answers_, R"json({"config": "[User]\n"})json");
  ASSERT_TRUE(StartHttps());
  fs::create_directories(dir_.file("sshd"));
  OpenSshPeer sshd;
  ASSERT_TRUE(sshd.Start(dir_.file("sshd"), "rsa")) << sshd.failure;
  ports_.sftp = sshd.port;
  SetAdapterPorts(ports_);
  fs::create_directories(local_);
  WriteText(local_ + "/" + DatedName(0), "older copy");
  WriteText(local_ + "/my notes.txt", "the user's own");
  const std::string told = FormatString(IDS_HOSTKEY_TYPE_UNSUPPORTED, "127.0.0.1", "rsa-sha2-512,rsa-sha2-256");

  CDolvDeviceList list = {Device()};
  list.front().sync = 1;
  CAutoSyncDlg dlg(&list, false);
  dlg.Run(true);
  EXPECT_EQ(Cell(dlg, 0, 1).toStdString(), "Error! " + told);

  ASSERT_TRUE(StartApp());
  app_->OpenDevice(Device());
  Page()->askYesNo = [](const std::string&) { return true; };
  messages_.clear();
  Page()->OnSyncUpdate(6);
  EXPECT_EQ(messages_, std::vector<std::string>{told});
  EXPECT_TRUE(prompts_.empty()) << "no login dialog for a key exchange that failed";
  EXPECT_EQ(ReadText(local_ + "/" + DatedName(0)), "older copy");
  EXPECT_EQ(ReadText(local_ + "/my notes.txt"), "the user's own");
}

TEST_F(AutoSyncTest, SkipGoesOnStopAndCancelEndTheRunAfterTheThread) {
  ServeLogs();
  ASSERT_TRUE(StartFtp());
  struct Case {
    const char* name;
    int button;          // pressed when the first device's download has started
    int result;          // of Run
    const char* second;  // the second row's status afterwards
  };
  const Case cases[] = {{"skip", IDC_AUTOSYNC_SKIP, 1, "Error! "},
                        {"stop", IDC_AUTOSYNC_STOP, 1, ""},
                        {"cancel", IDC_AUTOSYNC_CANCEL, 2, ""}};
  for (const Case& c : cases) {
    CDolvDeviceList list = TwoDevices();
    CAutoSyncDlg dlg(&list, true);
    bool pressed = false;
    dlg.onDeviceStarted = [&](int row) {
      if (row != 0) return;
      pressed = true;
      dlg.findChild<QPushButton*>(ResName(c.button))->click();
    };
    // A run shown on screen ends with OK once it has finished.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (dlg.Finished() && dlg.isVisible()) dlg.findChild<QPushButton*>(ResName(IDC_AUTOSYNC_OK))->click();
    });
    poll.start(20);
    EXPECT_EQ(dlg.Run(false), c.result) << c.name;
    EXPECT_TRUE(pressed) << c.name;
    EXPECT_FALSE(dlg.ThreadRunning()) << c.name;
    EXPECT_EQ(Cell(dlg, 0, 1), "Download canceled.") << c.name;
    if (*c.second)
      EXPECT_TRUE(Cell(dlg, 1, 1).startsWith(c.second)) << c.name << ": " << Cell(dlg, 1, 1).toStdString();
    else
      EXPECT_TRUE(Cell(dlg, 1, 1).isEmpty()) << c.name << ": the run ended before the second device";
    EXPECT_FALSE(dlg.findChild<QPushButton*>(ResName(IDC_AUTOSYNC_EDIT))->isEnabled()) << c.name;
  }
}

// A Skip that is still winding down its device does not swallow a Stop or Cancel pressed after it: the run ends
// there (and Cancel closes the dialog) instead of going on through every remaining device.
TEST_F(AutoSyncTest, StopOrCancelAfterSkipStillEndTheRun) {
  ServeLogs();
  ASSERT_TRUE(StartFtp());
  struct Case {
    const char* name;
    int second;  // pressed right after Skip, while the first device's thread still runs
    int result;
  };
  const Case cases[] = {{"skip, stop", IDC_AUTOSYNC_STOP, 1}, {"skip, cancel", IDC_AUTOSYNC_CANCEL, 2}};
  for (const Case& c : cases) {
    CDolvDeviceList list = TwoDevices();
    CAutoSyncDlg dlg(&list, true);
    dlg.onDeviceStarted = [&](int row) {
      if (row != 0) return;
      dlg.findChild<QPushButton*>(ResName(IDC_AUTOSYNC_SKIP))->click();
      dlg.findChild<QPushButton*>(ResName(c.second))->click();
    };
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (dlg.Finished() && dlg.isVisible()) dlg.findChild<QPushButton*>(ResName(IDC_AUTOSYNC_OK))->click();
    });
    poll.start(20);
    EXPECT_EQ(dlg.Run(false), c.result) << c.name;
    EXPECT_EQ(Cell(dlg, 0, 1), "Download canceled.") << c.name;
    EXPECT_TRUE(Cell(dlg, 1, 1).isEmpty()) << c.name << ": " << Cell(dlg, 1, 1).toStdString();
  }
}

// A Skip after a complete file has come keeps that file, and the row says how many came, not that nothing did;
// in English and German. The adapter falls silent at the request of its next file, where the Skip is pressed.
TEST_F(AutoSyncTest, ASkipAfterACompleteFileSaysHowManyCame) {
  ServeLogs(1);
  const std::string held = DatedName(0, "_ram.dat");  // the RAM disk is the older adapter's last folder
  fs::create_directories(ftpRoot_ + "/ramdisk");
  WriteText(ftpRoot_ + "/ramdisk/" + held, Filler(5000, 'r'));
  const std::string commands = dir_.file("peer.commands");
  ASSERT_TRUE(StartFtp({"--stall-at", "RETR " + held, "--log", commands}));
  auto stalls = [&] {
    const std::string log = ReadText(commands);
    size_t n = 0;
    for (size_t at = log.find("STALLED"); at != std::string::npos; at = log.find("STALLED", at + 1)) ++n;
    return n;
  };
  size_t runs = 0;
  for (Language language : {Language::English, Language::German}) {
    SCOPED_TRACE(language == Language::German ? "German" : "English");
    SetLanguage(language);
    fs::remove_all(local_);
    CDolvDeviceList list = {Device()};
    list.front().sync = 1;
    CAutoSyncDlg dlg(&list, false);
    ++runs;
    // Pressed once the adapter has fallen silent at the second file: the first one has come whole by then.
    bool pressed = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (pressed || !dlg.ThreadRunning() || stalls() < runs) return;
      pressed = true;
      dlg.findChild<QPushButton*>(ResName(IDC_AUTOSYNC_SKIP))->click();
    });
    poll.start(20);
    dlg.Run(true);
    EXPECT_TRUE(pressed);
    EXPECT_EQ(Cell(dlg, 0, 1).toStdString(), FormatString(IDS_DOWNLOAD_CANCELED_AFTER, "1"));
    ASSERT_EQ(served_, 1u);
    const std::string first = fs::directory_iterator(ftpRoot_ + "/cflash")->path().filename().string();
    EXPECT_EQ(ReadText(local_ + "/" + first), ReadText(ftpRoot_ + "/cflash/" + first)) << "kept whole";
    EXPECT_FALSE(fs::exists(local_ + "/" + held));
  }
  EXPECT_EQ(LoadString(IDS_DOWNLOAD_CANCELED_AFTER, Language::German), "Download abgebrochen nach %s Datei(en).");
  SetLanguage(Language::English);
}

// A REST answer nested deeper than the JSON reader goes (1,200 '[') never ends the viewer: the page opened on the
// device, a download from the page and the auto-sync's row each tell it as an unreadable answer of the adapter,
// and the logs still come by SFTP; in English and German.
TEST_F(AutoSyncTest, AnAnswerNestedDeeperThanTheReaderGoesIsToldAndEndsNothing) {
  Json::Value answers;
  answers["raw"]["/api/system/info"] = std::string(1200, '[');
  answers["raw"]["/api/devices/dolv/report"] = std::string(1200, '[');
  answers["config"] = "[User]\n";
  WriteText(answers_, Json::FastWriter().write(answers));
  ASSERT_TRUE(StartHttps());
  ASSERT_TRUE(StartSftp());
  fs::create_directories(sftpRoot_ + "/var/log/dolv");
  WriteText(sftpRoot_ + "/var/log/dolv/" + DatedName(0), Filler(3000, 'j'));
  for (const char* language : {"en", "de"}) {
    SCOPED_TRACE(language);
    ASSERT_TRUE(StartAppIn(language));
    const std::string told = FormatString(IDS_REST_ANSWER_UNREADABLE, "127.0.0.1", "/api/system/info");
    CDolvDevice d = NewerAdapter(https_.port, sftp_.port);
    fs::remove_all(local_);
    messages_.clear();
    app_->OpenDevice(d);
    CDevConf* page = Page();
    ASSERT_NE(page, nullptr);
    WaitForAdapter(page);
    const std::string note = Label(page, IDC_DEVPAGE_ADAPTER_STATE).toStdString();
    EXPECT_EQ(note.rfind(told, 0), 0u) << note;
    EXPECT_TRUE(messages_.empty()) << "opening a device shows no message";

    page->askYesNo = [](const std::string&) { return true; };
    page->OnSyncUpdate(6);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].rfind(told, 0), 0u) << messages_[0];
    EXPECT_EQ(ReadText(local_ + "/" + DatedName(0)), Filler(3000, 'j')) << "the logs came all the same";

    fs::remove_all(local_);
    const std::string row = SyncRow(&d);
    EXPECT_EQ(row.rfind(LoadString(IDS_ERROR_PREFIX) + " " + told, 0), 0u) << row;
    EXPECT_EQ(ReadText(local_ + "/" + DatedName(0)), Filler(3000, 'j'));
  }
}

// A newer adapter whose HTTPS side does not answer costs one time-out, not a second one for an FTP attempt on its
// SFTP port, and its row tells the failure that happened first. The probe's port and the file port are separate
// listeners, so the test sees whether the file port was tried at all.
TEST_F(AutoSyncTest, ANewerAdapterThatDoesNotAnswerIsGivenUpAfterItsFirstTimeOut) {
  SilentListener https;
  ASSERT_TRUE(StartSftp());
  struct Case {
    const char* what;
    bool sftpAnswers;  // the SFTP side is up while HTTPS hangs
  };
  const Case cases[] = {{"the host hangs", false}, {"only the HTTPS side hangs", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SilentListener file;
    CDolvDeviceList list = {Device()};
    CDolvDevice& d = list.front();
    d.sync = 1;
    d.devtype = 2;
    d.httpport = https.port;
    d.port = c.sftpAnswers ? ports_.sftp : file.port;
    d.timeout = 300;
    fs::create_directories(local_);
    WriteText(local_ + "/" + DatedName(0), "older copy");
    CAutoSyncDlg dlg(&list, false);
    dlg.Run(true);
    const std::string row = Cell(dlg, 0, 1).toStdString();
    EXPECT_EQ(row.rfind("Error! ", 0), 0u) << row;
    // libcurl's own words: "SSL connection timeout", "Operation timed out ..."
    EXPECT_TRUE(Cell(dlg, 0, 1).contains(QRegularExpression("time(out|d out)"))) << row;
    if (!c.sftpAnswers) {
      EXPECT_FALSE(file.TakeConnection()) << "the file port was tried after the time-out";
    }
    EXPECT_EQ(d.devtype, 2) << "the device stays a newer adapter";
    EXPECT_EQ(ReadText(local_ + "/" + DatedName(0)), "older copy");
  }
}

// A newer adapter whose REST side stalls after the login costs one receive time-out, not one for every request
// after it; its configuration then comes by SFTP and its logs land whole.
TEST_F(AutoSyncTest, ARestSideThatStallsAfterTheLoginIsLeftAfterOneTimeOut) {
  Json::Value answers;
  for (const char* path : {"/api/system/info", "/api/devices/dolv/report", "/api/support/config/dolv/raw"})
    answers["silent"].append(path);
  WriteText(answers_, Json::FastWriter().write(answers));
  ASSERT_TRUE(StartHttps());
  ASSERT_TRUE(StartSftp());
  fs::create_directories(sftpRoot_ + "/var/log/dolv");
  fs::create_directories(sftpRoot_ + "/etc/vududiv");
  WriteText(sftpRoot_ + "/etc/vududiv/dolv.ini", "[User]\n");
  const std::string log = Filler(5000, 'n');
  WriteText(sftpRoot_ + "/var/log/dolv/" + DatedName(0), log);
  fs::create_directories(local_);
  WriteText(local_ + "/" + DatedName(0), "older, shorter copy");
  CDolvDeviceList list = {Device()};
  list.front().sync = 1;
  list.front().devtype = 2;
  list.front().httpport = ports_.https;
  list.front().port = ports_.sftp;
  list.front().timeout = kStallTimeoutMs;  // the silent REST side is waited out once
  CAutoSyncDlg dlg(&list, false);
  dlg.Run(true);
  EXPECT_EQ(Cell(dlg, 0, 1).toStdString(), "1 file(s) downloaded.");
  EXPECT_EQ(ReadText(local_ + "/" + DatedName(0)), log);
  EXPECT_EQ(ReadText(local_ + "/dolv.ini"), "[User]\n");
  const std::string requests = Requests();
  EXPECT_NE(requests.find("/api/system/info"), std::string::npos);
  EXPECT_EQ(requests.find("/api/devices/dolv/report"), std::string::npos) << "asked again after a time-out";
  EXPECT_EQ(requests.find("/api/support/config/dolv/raw"), std::string::npos) << "asked again after a time-out";
}

// A newer adapter that answers the probe, then meets the connection that reads its versions and configuration as
// a hostile server (a process of its own): silent (not even its handshake), a handshake cut off, an answer that
// is no HTTP. The device page's note, the message after a download from the page and the auto-sync's row say what
// happened and where, in English and German; the logs still come by SFTP.
TEST_F(AutoSyncTest, AnAdapterWhoseRestSideTurnsHostileAfterTheProbeIsToldSo) {
  ASSERT_TRUE(StartSftp());
  fs::create_directories(sftpRoot_ + "/var/log/dolv");
  WriteText(sftpRoot_ + "/var/log/dolv/" + DatedName(0), Filler(3000, 'h'));
  for (const char* language : {"en", "de"}) {
    ASSERT_TRUE(StartAppIn(language));
    for (const char* mode : {"silent", "cut", "not-http"}) {
      SCOPED_TRACE(std::string(mode) + ", " + language);
      int port = 0;
      // Each contact starts the peer afresh: the first connection (the probe) meets the adapter, the later ones
      // the hostile server.
      auto restart = [&] {
        https_.Stop();
        return StartHttps("secret", port, {"--hostile", mode, "--hostile-from", "2"});
      };
      ASSERT_TRUE(restart());
      port = https_.port;
      const std::string lead = HostileLead(mode, port);
      CDolvDevice d = NewerAdapter(port, sftp_.port);
      // The silent server is waited out: the connect time-out, within which the probe's handshake must come.
      d.timeout = kStallTimeoutMs;
      fs::remove_all(local_);
      CDevConf* page = ExpectNoteOnOpening(d, FormatString(IDS_ADAPTER_INFO_NOT_READ_PAGE, "127.0.0.1") + " ", lead);
      ASSERT_NE(page, nullptr);

      ASSERT_TRUE(restart());
      page->askYesNo = [](const std::string&) { return true; };
      page->OnSyncUpdate(6);
      ASSERT_EQ(messages_.size(), 1u);
      ExpectTold(messages_[0], "", lead);
      EXPECT_EQ(ReadText(local_ + "/" + DatedName(0)), Filler(3000, 'h')) << "the logs came all the same";

      ASSERT_TRUE(restart());
      ExpectTold(SyncRow(&d), LoadString(IDS_ERROR_PREFIX) + " ", lead);
    }
  }
}

// An address with the port of the adapter's file transfer ("127.0.0.1:2121", and "[::1]:2121" where the machine
// has IPv6): a download from the page fetches the logs on that port, whatever port the device names (which
// refuses here), and a failure there names that port, on the page and in the auto-sync's row, in English and
// German.
TEST_F(AutoSyncTest, AnAddressWithAPortIsSyncedOnThatPortAndAFailureNamesIt) {
  ServeLogs();
  ASSERT_TRUE(StartFtp());
  ScriptPeer ftp6;
  const bool ipv6 = HasIpv6Loopback();
  if (ipv6) {
    ASSERT_TRUE(ftp6.Start("ftp_peer.py", {"--root", ftpRoot_, "--password", "secret", "--host", "::1"}))
        << ftp6.failure;
  } else {
    std::printf("[ NOTE     ] IPv6 cases left out: this machine has no IPv6 loopback address ::1\n");
  }
  HeldClosedPort closed6(true);  // the HTTPS side on ::1, and a file port there that refuses
  struct Case {
    std::string host;
    int port;
    bool reached;
  };
  std::vector<Case> cases = {{"127.0.0.1", ftp_.port, true}, {"127.0.0.1", ClosedPort(), false}};
  if (ipv6) cases.insert(cases.end(), {{"::1", ftp6.port, true}, {"::1", closed6.port, false}});
  for (const char* language : {"en", "de"}) {
    ASSERT_TRUE(StartAppIn(language));
    for (const Case& c : cases) {
      const bool v6 = c.host == "::1";
      const std::string address = (v6 ? "[::1]" : c.host) + ":" + std::to_string(c.port);
      SCOPED_TRACE(address + ", " + language);
      fs::remove_all(local_);
      CDolvDevice d = Device();
      d.id = "{PORT" + std::to_string(++devices_) + "}";
      d.ip = address;
      d.devtype = 1;
      d.httpport = v6 ? closed6.port : ClosedPort();
      d.port = ClosedPort();
      d.sync = 1;
      messages_.clear();
      app_->OpenDevice(d);
      CDevConf* page = Page();
      ASSERT_NE(page, nullptr);
      WaitForAdapter(page);
      EXPECT_EQ(Label(page, IDC_DEVPAGE_ADAPTER_STATE), "") << "an older adapter refuses HTTPS";
      page->askYesNo = [](const std::string&) { return true; };
      page->OnSyncUpdate(6);
      if (c.reached) {
        EXPECT_TRUE(messages_.empty()) << messages_.front();
        EXPECT_EQ(app_->MainFrame()->StatusText().toStdString(),
                  FormatString(IDS_FILES_DOWNLOADED_COUNT, std::to_string(served_)));
        size_t read = 0;
        for (auto& set : app_->MainFrame()->LogSets()) read += set->FileNames().size();
        EXPECT_EQ(read, served_);
      } else {
        std::string lead =
            FormatString(IDS_NET_DETAIL, FormatString(IDS_NET_REFUSED, c.host, std::to_string(c.port)), "");
        lead.pop_back();
        ASSERT_EQ(messages_.size(), 1u);
        ExpectTold(messages_[0], "", lead);
        ExpectTold(SyncRow(&d), LoadString(IDS_ERROR_PREFIX) + " ", lead);
      }
    }
  }
}

// A newer adapter whose HTTPS side meets every connection as a hostile server (a handshake cut off, an answer
// that is no HTTP) is not taken for an older one whose FTP side is tried on its SFTP port: the device page's note
// and the auto-sync's row say what happened on its HTTPS port, in English and German.
TEST_F(AutoSyncTest, ANewerAdapterWhoseHttpsSideIsHostileIsToldSoAndNotTriedByFtp) {
  for (const char* language : {"en", "de"}) {
    ASSERT_TRUE(StartAppIn(language));
    for (const char* mode : {"cut", "not-http"}) {
      SCOPED_TRACE(std::string(mode) + ", " + language);
      ASSERT_TRUE(StartHttps("secret", 0, {"--hostile", mode, "--hostile-from", "1"}));
      SilentListener file;
      CDolvDevice d = NewerAdapter(https_.port, file.port);
      const std::string lead = HostileLead(mode, https_.port);
      ExpectNoteOnOpening(d, FormatString(IDS_ADAPTER_NOT_REACHED_PAGE, "127.0.0.1") + " ", lead);
      ExpectTold(SyncRow(&d), LoadString(IDS_ERROR_PREFIX) + " ", lead);
      EXPECT_EQ(d.devtype, 2);
      EXPECT_FALSE(file.TakeConnection()) << "the SFTP port was tried by FTP";
      https_.Stop();
    }
  }
}

// The first synchronisation of a newer adapter that has no configuration over REST: the device folder does not
// exist yet, and the configuration that comes by SFTP must land in it all the same (no error row).
TEST_F(AutoSyncTest, AFirstSyncTakesTheConfigurationBySftpIntoAFolderNotMadeYet) {
  WriteText(answers_, "{}");
  ASSERT_TRUE(StartHttps());
  ASSERT_TRUE(StartSftp());
  fs::create_directories(sftpRoot_ + "/etc/vududiv");
  WriteText(sftpRoot_ + "/etc/vududiv/dolv.ini", "[from sftp]\n");
  fs::create_directories(sftpRoot_ + "/var/log/dolv");
  WriteText(sftpRoot_ + "/var/log/dolv/" + DatedName(0), Filler(3000, 'f'));
  ASSERT_FALSE(fs::exists(local_));
  CDolvDeviceList list = {Device()};
  list.front().sync = 1;
  CAutoSyncDlg dlg(&list, false);
  dlg.Run(true);
  EXPECT_EQ(Cell(dlg, 0, 1).toStdString(), "1 file(s) downloaded.");
  EXPECT_EQ(ReadText(local_ + "/dolv.ini"), "[from sftp]\n");
  EXPECT_EQ(ReadText(local_ + "/" + DatedName(0)), Filler(3000, 'f'));
}

TEST_F(AutoSyncTest, NoMarkedDeviceEndsAtOnceAndOpenHandsBackTheChosenDevice) {
  CDolvDeviceList list = TwoDevices();
  for (CDolvDevice& d : list) d.sync = 0;
  CAutoSyncDlg none(&list, false);
  EXPECT_EQ(none.Run(true), 2);
  EXPECT_EQ(none.ResultList()->rowCount(), 0);
  EXPECT_TRUE(none.Finished());

  list.back().sync = 1;  // "wrong": nothing listens, so its row ends in an error
  CAutoSyncDlg dlg(&list, false);
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!dlg.Finished() || !dlg.isVisible()) return;
    dlg.ResultList()->selectRow(0);
    dlg.findChild<QPushButton*>(ResName(IDC_AUTOSYNC_OPEN))->click();
  });
  poll.start(20);
  EXPECT_EQ(dlg.Run(false), CAutoSyncDlg::kResultOpen);
  EXPECT_EQ(dlg.SelectedDevice().id, "{WRONG}");
}

TEST_F(AutoSyncTest, EditStoresTheDeviceOnlyWhenTheDatabaseTakesIt) {
  CDolvDeviceList stored = TwoDevices();
  ASSERT_TRUE(StartApp({stored.begin(), stored.end()}));
  for (CDolvDevice& d : app_->Devices) d.sync = d.id == "{WRONG}" ? 1 : 0;
  CDolvDeviceList list = app_->Devices;
  // "documents": cancelled after a document was added, which the editor stores at once with the device's
  // documents flag (bit 0); the later OK must not write the old flag back.
  for (const char* name : {"documents", "renamed", "refused"}) {
    const bool refuse = std::string(name) == "refused";
    const bool cancel = std::string(name) == "documents";
    if (refuse)
      Sql(app_->DatabasePath,
          "CREATE TRIGGER refuse BEFORE UPDATE ON dolv BEGIN SELECT RAISE(ABORT, 'read only'); END;");
    CAutoSyncDlg dlg(&list, false);
    dlg.deviceEditor = [this, name, cancel](CDolvDevice& d, QWidget*) {
      if (cancel) {
        d.flags |= 1;
        Sql(app_->DatabasePath, "UPDATE dolv SET flags = flags | 1 WHERE id = '{WRONG}';");
        return false;
      }
      d.name = name;
      return true;
    };
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (!dlg.Finished() || !dlg.isVisible()) return;
      poll.stop();
      dlg.ResultList()->selectRow(0);
      dlg.findChild<QPushButton*>(ResName(IDC_AUTOSYNC_EDIT))->click();
      dlg.findChild<QPushButton*>(ResName(IDC_AUTOSYNC_OK))->click();
    });
    poll.start(20);
    dlg.Run(false);
    const std::string row = Sql(app_->DatabasePath, "SELECT name FROM dolv WHERE id = '{WRONG}';");
    const auto it = std::find_if(app_->Devices.begin(), app_->Devices.end(),
                                 [](const CDolvDevice& d) { return d.id == "{WRONG}"; });
    ASSERT_NE(it, app_->Devices.end());
    EXPECT_EQ(it->flags & 1, 1u) << name;
    EXPECT_EQ(Sql(app_->DatabasePath, "SELECT flags & 1 FROM dolv WHERE id = '{WRONG}';"), "1") << name;
    if (cancel) continue;
    // Stored in both places, or in neither with a message.
    EXPECT_EQ(row, "renamed") << name;
    EXPECT_EQ(it->name, "renamed") << name;
    if (refuse) {
      EXPECT_EQ(messages_.back(), LoadString(IDS_DEVLIST_UPDATE_FAILED));
    }
  }
}

// ---- command line ----

TEST_F(DevicePageTest, CommandLineOptions) {
  struct Case {
    QStringList args;
    bool ok;
    std::string host;
    int request;
    int batch;
    size_t messages;
  };
  const Case cases[] = {
      {{"dolvview", "10.0.0.5"}, true, "10.0.0.5", -1, 0, 0},
      {{"dolvview", "host", "second"}, false, "host", -1, 0, 1},
      {{"dolvview", "-r"}, true, "", 1, 0, 0},
      {{"dolvview", "/R"}, true, "", 1, 0, 0},
      {{"dolvview", "-x"}, false, "", -1, 0, 1},
      {{"dolvview", "-u", "dolvview:10.0.0.5"}, true, "10.0.0.5", -1, 0, 0},
      {{"dolvview", "-u:dolvview:10.0.0.5"}, true, "10.0.0.5", -1, 0, 0},
      {{"dolvview", "-u", "dolvview:fe80::1"}, true, "fe80::1", -1, 0, 0},
      {{"dolvview", "-r", "10.0.0.7"}, true, "10.0.0.7", 1, 0, 0},
      {{"dolvview", "-s"}, true, "", 6, 1, 0},
      {{"dolvview", "-h"}, false, "", -1, 0, 1},
      {{"dolvview", "-x", "-y"}, false, "", -1, 0, 2},
  };
  for (const Case& c : cases) {
    CDOLVViewApp app;
    messages_.clear();
    app.Settings.AutoSync = 0;
    EXPECT_EQ(app.ParseOptions(c.args), c.ok) << c.args.join(' ').toStdString();
    EXPECT_EQ(app.CmdHost, c.host) << c.args.join(' ').toStdString();
    EXPECT_EQ(app.AutoSyncRequest, c.request) << c.args.join(' ').toStdString();
    EXPECT_EQ(app.BatchMode, c.batch) << c.args.join(' ').toStdString();
    EXPECT_EQ(messages_.size(), c.messages) << c.args.join(' ').toStdString();
    if (c.batch) {
      EXPECT_EQ(app.Settings.AutoSync, 1);
    }
  }
}

TEST_F(DevicePageTest, AfterStartActionsForAHostForRAndForS) {
  CDolvDevice a = Device();
  a.id = "{A}";
  a.name = "alpha";
  a.ip = "127.0.0.2";
  a.dst = dir_.file("a");
  a.sync = 0;
  CDolvDevice b = a;
  b.id = "{B}";
  b.name = "beta";
  b.ip = "127.0.0.3";
  b.dst = dir_.file("b");
  b.sync = 1;
  // Unknown host, answered No: nothing loaded, no synchronisation either.
  answerYes_ = false;
  ASSERT_TRUE(StartApp({a, b}, {"dolvview", "-r", "127.0.0.9"}));
  ASSERT_EQ(appQuestions_.size(), 1u);
  EXPECT_EQ(appQuestions_[0], "Unknown DOLV device (127.0.0.9)!\n\nDo you want to add it to the device list?");
  EXPECT_TRUE(app_->CurrentDevice.id.empty());
  EXPECT_TRUE(syncRuns_.empty());
  app_.reset();

  // Unknown host, answered Yes: the device-list dialog gets the host preset, and its choice is opened.
  answerYes_ = true;
  std::string preset;
  {
    CDOLVViewApp app;
    app.showMessageBoxes = false;
    app.showMainWindow = false;
    app.askYesNo = [](const std::string&) { return true; };
    app.autoSyncRunner = [this](CDolvDeviceList&, bool, bool, CDolvDevice&) {
      syncRuns_.push_back({});
      return 2;
    };
    app.newDeviceChooser = [&](CDolvDevice& d) {
      preset = d.ip;
      d.id = "{NEW}";
      d.name = "new";
      return true;
    };
    ASSERT_TRUE(app.InitInstance({"dolvview", "127.0.0.9"}));
    EXPECT_EQ(preset, "127.0.0.9");
    EXPECT_EQ(app.CurrentDevice.id, "{NEW}");
    EXPECT_TRUE(syncRuns_.empty()) << "no -r, no synchronisation";
  }

  // A known host with -r: only that one is marked, in a copy; the list keeps its flags.
  ASSERT_TRUE(StartApp({}, {"dolvview", "-r", "127.0.0.2"}));
  EXPECT_EQ(app_->CurrentDevice.id, "{A}");
  ASSERT_EQ(syncRuns_.size(), 1u);
  EXPECT_EQ(syncRuns_[0].marked, std::vector<std::string>{"127.0.0.2"});
  EXPECT_TRUE(syncRuns_[0].noEdit);
  EXPECT_FALSE(syncRuns_[0].hidden);
  for (const CDolvDevice& d : app_->Devices) EXPECT_EQ(d.sync, d.id == "{B}" ? 1 : 0) << d.id;
  EXPECT_EQ(app_->MainFrame()->ActiveView(), Page());
  app_.reset();
  syncRuns_.clear();

  // -s without a host: the marked devices, hidden; then the quit is queued and the setting restored.
  AppSettings off;
  off.Language = "en";
  off.AutoSync = 0;
  off.Save(data_);
  ASSERT_TRUE(StartApp({}, {"dolvview", "-s"}));
  ASSERT_EQ(syncRuns_.size(), 1u);
  EXPECT_TRUE(syncRuns_[0].hidden);
  EXPECT_FALSE(syncRuns_[0].noEdit);
  EXPECT_EQ(syncRuns_[0].marked, std::vector<std::string>{"127.0.0.3"});
  EXPECT_EQ(app_->Settings.AutoSync, 0);
  EXPECT_TRUE(app_->QuitRequested);
  app_.reset();
  AppSettings saved;
  saved.Load(data_);
  EXPECT_EQ(saved.AutoSync, 0);
  syncRuns_.clear();

  // -s with a host: that device alone, hidden; the batch run ends too and gives the setting back.
  ASSERT_TRUE(StartApp({}, {"dolvview", "-s", "127.0.0.3"}));
  ASSERT_EQ(syncRuns_.size(), 1u);
  EXPECT_TRUE(syncRuns_[0].hidden);
  EXPECT_EQ(syncRuns_[0].marked, std::vector<std::string>{"127.0.0.3"});
  EXPECT_TRUE(app_->QuitRequested);
  app_.reset();
  saved.Load(data_);
  EXPECT_EQ(saved.AutoSync, 0);
  syncRuns_.clear();

  // Without a host and with the setting on: the auto-sync over the list, then no device dialog of its own.
  off.AutoSync = 1;
  off.Save(data_);
  ASSERT_TRUE(StartApp({}, {"dolvview"}));
  ASSERT_EQ(syncRuns_.size(), 1u);
  EXPECT_FALSE(syncRuns_[0].hidden);
  EXPECT_FALSE(app_->QuitRequested);

  // The page's own buttons: the device choice shows the page of the chosen device; the auto-sync runs over
  // the list whatever the setting says.
  app_->Settings.AutoSync = 0;
  app_->deviceChooser = [&](CDolvDevice& d) {
    d = b;
    return true;
  };
  Page()->findChild<QPushButton*>(ResName(IDC_DEVPAGE_CHOOSE))->click();
  EXPECT_EQ(app_->CurrentDevice.id, "{B}");
  EXPECT_EQ(app_->MainFrame()->ActiveView(), Page());
  Page()->OnStartAutosync();
  EXPECT_EQ(syncRuns_.size(), 2u);
}

}  // namespace
