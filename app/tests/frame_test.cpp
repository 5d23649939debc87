// Start-up, pages, device loading with progress and Escape, and what waits while a device loads.
#include <QAbstractButton>
#include <QAction>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLibraryInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

#include "app/app_settings.h"
#include "app/frame_strings.h"
#include "app/navi_pane.h"
#include "app/task_pane.h"
#include "app/tests/qt_test_env.h"
#include "app/user_messages.h"
#include "app/view_base.h"
#include "res/frame_string_ids.h"
#include "res/string_ids.h"
#include "res/resource_ids.h"

namespace {

using namespace dolv;

constexpr int64_t kJan1 = 1704067200;  // 2024-01-01 00:00 UTC

devgen::DeviceSpec Spec(uint16_t strings, uint16_t modules, int days, int64_t firstDay) {
  devgen::DeviceSpec s;
  s.strings = strings;
  s.modules = modules;
  s.days = days;
  s.firstDay = firstDay;
  s.interval = 3600;
  s.ringFile = false;
  return s;
}

TEST_F(ViewerFixture, StartUpCreatesAllNinePagesAndShowsTheStartView) {
  ASSERT_TRUE(Start());
  CMainFrame& f = frame();
  const int order[] = {154, 157, 158, 156, 159, 160, 183, 162, 185};
  ASSERT_EQ(f.Views().size(), 9u);
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(f.Views()[i]->WindowId(), order[i]);
    EXPECT_EQ(f.findChild<CDOLVViewBase*>(ResName(order[i])), f.Views()[i]) << order[i];
  }
  EXPECT_EQ(f.ActiveView()->WindowId(), IDD_START);
  EXPECT_TRUE(f.ActiveView()->isVisible());
  EXPECT_NE(f.ActiveView()->findChild<QPushButton*>(ResName(IDC_CHOOSE_DEVICE)), nullptr);
  EXPECT_EQ(f.CaptionText(), "Choose DOLV ");
  EXPECT_EQ(f.menuBar()->objectName(), "59398");
  EXPECT_EQ(f.statusBar()->objectName(), "59393");
  EXPECT_NE(f.findChild<QLabel*>("110"), nullptr);
  EXPECT_NE(f.findChild<QDockWidget*>("113"), nullptr);
  EXPECT_NE(f.findChild<CTaskPane*>("109"), nullptr);
  // Tasks stay hidden until a device is chosen; the discharge figures are hidden.
  EXPECT_TRUE(f.Tasks()->Task(ID_VIEW_VOLTAGE)->isHidden());
  EXPECT_TRUE(f.Navi()->findChild<QWidget*>(ResName(IDC_DISCHARGE_GROUP))->isHidden());
  EXPECT_TRUE(f.ProgressBar()->isHidden());
  // The first start leaves the data folder with a database that has its tables.
  EXPECT_TRUE(std::filesystem::exists(dir_.file("dolv.db")));
  app().ExitInstance();
  EXPECT_TRUE(std::filesystem::exists(dir_.file("dolvview.ini")));
}

TEST_F(ViewerFixture, GermanMenusAndTextsFollowTheLanguageSetting) {
  ASSERT_TRUE(StartIn("de"));
  QStringList titles;
  for (QAction* a : frame().menuBar()->actions()) titles << a->text();
  EXPECT_EQ(titles, QStringList({"&Datei", "&Ansicht", "D&iagramm", "&Hilfe"}));
  EXPECT_EQ(frame().CaptionText(), "DOLV wählen ");
  EXPECT_EQ(frame().NaviDock()->windowTitle(), "Werkzeuge");
  SetLanguage(Language::English);
}

// The about box, opened from the Help menu, speaks the program's language, its version line too.
TEST_F(ViewerFixture, TheAboutBoxFollowsTheLanguageSetting) {
  struct Case {
    const char* setting;
    const char* caption;
    const char* description;  // how the version line begins
  } cases[] = {{"en", "About DOLVViewer", "DOLV log viewer - "}, {"de", "Info über DOLVViewer", "DOLV-Logbetrachter - "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    ASSERT_TRUE(StartIn(c.setting));
    QString caption, version;
    OnNextModal<QDialog>([&](QDialog* about) {
      caption = about->windowTitle();
      version = about->findChild<QLabel*>(ResName(IDC_ABOUT_VERSION))->text();
      // A picture to look at by eye where DOLV_SCREENSHOT_DIR points.
      if (const char* dir = std::getenv("DOLV_SCREENSHOT_DIR"); dir && *dir)
        about->grab().save(QString("%1/about-%2.png").arg(dir, c.setting));
      QTest::mouseClick(about->findChild<QPushButton*>(ResName(IDOK_BUTTON)), Qt::LeftButton);
    });
    frame().Action(ID_APP_ABOUT)->trigger();
    EXPECT_EQ(caption.toStdString(), c.caption);
    EXPECT_EQ(version.toStdString().rfind(c.description, 0), 0u) << version.toStdString();
    app_.reset();
  }
  SetLanguage(Language::English);
}

// Qt's own buttons and dialogs speak the program's language: German under a German locale when the settings
// leave the language to the system, English when the settings say English.
TEST_F(ViewerFixture, QtsOwnButtonsAndFileDialogFollowTheProgramsLanguage) {
  const QString catalogue = QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_de.qm";
  if (!QFile::exists(catalogue))
    GTEST_SKIP() << catalogue.toStdString() << " is missing: Debian's qt6-translations-l10n is not installed";
  EnvGuard all("LC_ALL", "de_DE.UTF-8");
  EnvGuard lang("LANG", "de_DE.UTF-8");
  struct Case {
    const char* setting;
    const char *yesNo, *okCancel, *fileDialog;  // the buttons' texts, joined by "|"
  } cases[] = {{"", "&Ja|&Nein", "OK|Abbrechen", "&Öffnen|Abbrechen"},
               {"en", "&Yes|&No", "OK|Cancel", "&Open|Cancel"}};
  auto texts = [](QAbstractButton* a, QAbstractButton* b) { return (a->text() + "|" + b->text()).toStdString(); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    ASSERT_TRUE(StartIn(c.setting));
    {
      QMessageBox question(QMessageBox::Question, "DOLVViewer", "?", QMessageBox::Yes | QMessageBox::No);
      EXPECT_EQ(texts(question.button(QMessageBox::Yes), question.button(QMessageBox::No)), c.yesNo);
      QMessageBox confirm(QMessageBox::Information, "DOLVViewer", "!", QMessageBox::Ok | QMessageBox::Cancel);
      EXPECT_EQ(texts(confirm.button(QMessageBox::Ok), confirm.button(QMessageBox::Cancel)), c.okCancel);
      QFileDialog files;
      files.setOption(QFileDialog::DontUseNativeDialog);
      files.setAcceptMode(QFileDialog::AcceptOpen);
      QDialogButtonBox* box = files.findChild<QDialogButtonBox*>();
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(texts(box->button(QDialogButtonBox::Open), box->button(QDialogButtonBox::Cancel)), c.fileDialog);
    }
    app_.reset();
  }
  // Without the program, Qt speaks English again.
  QMessageBox after(QMessageBox::Question, "DOLVViewer", "?", QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(after.button(QMessageBox::Yes)->text(), "&Yes");
  SetLanguage(Language::English);
}

TEST_F(ViewerFixture, OpeningAFolderGivesTheSetsInFirstSeenOrder) {
  ASSERT_TRUE(Start());
  CDolvDevice dev = Device("site");
  // Two configurations whose files interleave by name: 32 modules from Jan 1, 16 modules from Jan 2.
  devgen::WriteDevice(dev.dst, Spec(2, 32, 3, kJan1));
  devgen::WriteDevice(dev.dst, Spec(2, 16, 2, kJan1 + 86400));
  WriteText(dev.dst + "/notes.txt", "not a log file");
  QSignalSpy moves(frame().ProgressBar(), &QProgressBar::valueChanged);
  std::vector<std::string> statuses;
  QObject::connect(frame().ProgressBar(), &QProgressBar::valueChanged,
                   [&] { statuses.push_back(frame().StatusText().toStdString()); });

  EXPECT_EQ(app().LoadDevice(dev), 5u);
  ASSERT_EQ(frame().LogSets().size(), 2u);
  EXPECT_EQ(frame().LogSets()[0]->Header().modules, 32);
  EXPECT_EQ(frame().LogSets()[0]->FileNames().size(), 3u);
  EXPECT_EQ(frame().LogSets()[1]->Header().modules, 16);
  EXPECT_EQ(frame().LogSets()[1]->FileNames().size(), 2u);
  EXPECT_EQ(frame().StatusText(), "Ready");
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses[0], "Reading file 20240101.032 - press ESC to cancel loading.");
  // Six paths: the bar counts to 6 and shows the steps 0 .. 4; afterwards it is gone.
  EXPECT_EQ(frame().ProgressBar()->maximum(), 6);
  EXPECT_EQ(moves.size(), 5);
  EXPECT_TRUE(frame().ProgressBar()->isHidden());
  EXPECT_EQ(frame().ProgressMaximum(), -1);
  // Defaults: all files loaded, data before 2004 not shown.
  EXPECT_FALSE(frame().WholeHistory());
}

TEST_F(ViewerFixture, AnEmptyFolderSaysNoLogfilesFound) {
  ASSERT_TRUE(Start());
  CDolvDevice dev = Device("empty");
  std::filesystem::create_directories(dev.dst);
  WriteText(dev.dst + "/readme.txt", "nothing here");
  EXPECT_EQ(app().LoadDevice(dev), 0u);
  EXPECT_TRUE(frame().LogSets().empty());
  EXPECT_EQ(frame().StatusText().toStdString(), "No logfiles found in <" + dev.dst + ">");
}

// Format-1 files of a module type that the catalogue lacks (here: no catalogue at all) are not silently lost:
// the status bar says how many were left out and which type.
TEST_F(ViewerFixture, AFolderWithAnUnknownModuleTypeSaysSo) {
  ASSERT_TRUE(Start());
  CDolvDevice dev = Device("old");
  devgen::DeviceSpec spec = Spec(2, 8, 1, kJan1);
  spec.format1Days = 2;
  spec.format1Type = 3;
  devgen::WriteDevice(dev.dst, spec);
  EXPECT_EQ(app().LoadDevice(dev), 1u);
  EXPECT_EQ(frame().StatusText().toStdString(),
            "Ready - 2 log file(s) not loaded: module type 3 is not in the module-type catalogue.");

  // With the catalogue naming type 3, they load.
  WriteText(dir_.file("dolvmod.cfg"), "[Std]\n3|BLK2-300|2|100|500|0.1|2|0|1|1|1|0\n");
  WriteText(dir_.file("modcfg.ini"), "[settings]\nmoduleconfig=Std\n");
  EXPECT_EQ(app().LoadDevice(dev), 3u);
  EXPECT_EQ(frame().StatusText(), "Ready");
}

// The bundled sample device, as the set-up command makes it, loads whole: its older files' module type comes
// with a catalogue of its own.
TEST_F(ViewerFixture, TheSampleDeviceLoadsWhole) {
  const std::string tool = std::string(DOLV_BINARY_DIR) + "/app/dolv_sample_device";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "no " << tool;
  // An older sample's file of one of the same days, under the prefix the generator once gave.
  std::filesystem::create_directories(dir_.file("devices/Sample"));
  WriteText(dir_.file("devices/Sample/dolv20240102.032"), "an older sample's day");
  ASSERT_EQ(std::system(("'" + tool + "' '" + dir_.path() + "' >/dev/null").c_str()), 0);
  ASSERT_TRUE(Start());
  CDolvDevice dev = Device("Sample");
  dev.dst = dir_.file("devices/Sample");
  EXPECT_EQ(app().LoadDevice(dev), 5u);
  EXPECT_EQ(frame().StatusText().toStdString(), "Ready");
  EXPECT_TRUE(messages.empty()) << messages.front();
  // Its log files are named as the adapter's logger names them by default, a date without a prefix: the
  // adapter's download range and its deletion take only names that begin with eight digits.
  size_t logs = 0;
  for (const auto& e : std::filesystem::directory_iterator(dev.dst)) {
    const std::string name = e.path().filename().string();
    if (name == "dolvlog.ini") continue;
    ++logs;
    EXPECT_TRUE(name.size() == 12 && name.find_first_not_of("0123456789") == 8 && name[8] == '.') << name;
  }
  EXPECT_EQ(logs, 5u);
}

// Asked for help, the sample-device maker says how to call it instead of making a folder of that name.
TEST(SampleDeviceTool, HelpAndUnknownOptionsMakeNothing) {
  const std::string tool = std::string(DOLV_BINARY_DIR) + "/app/dolv_sample_device";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "no " << tool;
  TempDir dir;
  struct Case {
    const char* args;
    int status;
    const char* usageTo;  // the stream the usage goes to
  };
  for (const Case& c : {Case{"--help", 0, "out"}, Case{"-h", 0, "out"}, Case{"--strings", 2, "err"},
                        Case{"", 2, "err"}, Case{"a b", 2, "err"}}) {
    SCOPED_TRACE(c.args);
    const std::string out = dir.file("out"), err = dir.file("err");
    const int rc = std::system(("cd '" + dir.path() + "' && '" + tool + "' " + c.args + " >'" + out + "' 2>'" +
                                err + "'").c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), c.status);
    EXPECT_EQ(ReadText(dir.file(c.usageTo)).rfind("usage: dolv_sample_device DATA_FOLDER\n", 0), 0u);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

TEST_F(ViewerFixture, ThreeFilesMoveTheBarToZeroAndOne) {
  ASSERT_TRUE(Start());
  CDolvDevice dev = Device("three");
  devgen::WriteDevice(dev.dst, Spec(1, 8, 3, kJan1));
  QSignalSpy moves(frame().ProgressBar(), &QProgressBar::valueChanged);
  EXPECT_EQ(app().LoadDevice(dev), 3u);
  ASSERT_EQ(moves.size(), 2);
  EXPECT_EQ(moves[0][0].toInt(), 0);
  EXPECT_EQ(moves[1][0].toInt(), 1);
  EXPECT_EQ(frame().ProgressBar()->maximum(), 3);
}

TEST_F(ViewerFixture, EscapeWhileTheSecondFileLoadsKeepsTwoFiles) {
  ASSERT_TRUE(Start());
  CDolvDevice dev = Device("ten");
  devgen::WriteDevice(dev.dst, Spec(2, 8, 10, kJan1));
  // Beside its ten logs the folder holds the report header and the user's notes: no logs, and not counted.
  WriteText(dev.dst + "/dolvdev.ini", "[settings]\ncustomer=Plant A\n");
  WriteText(dev.dst + "/notes.txt", "Checked 3 May.\n");
  // The second step: the key arrives with the next pumped events, as a key pressed during that file.
  auto loadWithEscape = [&] {
    const auto escape = QObject::connect(frame().ProgressBar(), &QProgressBar::valueChanged, [&](int v) {
      if (v == 1) QCoreApplication::postEvent(&frame(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    });
    const unsigned read = app().LoadDevice(dev);
    QObject::disconnect(escape);
    return read;
  };
  EXPECT_EQ(loadWithEscape(), 2u);
  EXPECT_EQ(FilesRead(frame()), 2u);
  // Not "Ready": the periods now end early, and the user learns why and how far the load got.
  EXPECT_EQ(frame().StatusText(), "Loading cancelled: 2 of 10 files read.");
  EXPECT_EQ(frame().LoadNotice(), "Loading cancelled: 2 of 10 files read.");
  EXPECT_FALSE(frame().IsLoading());
  // The sets keep what was read, with their times set.
  ASSERT_EQ(frame().LogSets().size(), 1u);
  EXPECT_GT(frame().LogSets()[0]->lastSampleTime, frame().LogSets()[0]->firstSampleTime);
  // The notice holds until the next load, which ends "Ready" when it reads everything.
  frame().OnSelectView(ID_VIEW_DEVICE);
  EXPECT_EQ(frame().LoadNotice(), "Loading cancelled: 2 of 10 files read.");
  EXPECT_EQ(app().LoadDevice(dev), 10u);
  EXPECT_EQ(frame().StatusText(), "Ready");
  EXPECT_EQ(frame().LoadNotice(), "");

  SetLanguage(Language::German);
  EXPECT_EQ(loadWithEscape(), 2u);
  EXPECT_EQ(frame().StatusText(), "Laden abgebrochen: 2 von 10 Dateien gelesen.");
  SetLanguage(Language::English);
}

TEST_F(ViewerFixture, CloseDuringLoadingIsDeferredNotLost) {
  ASSERT_TRUE(Start());
  CDolvDevice dev = Device("close");
  devgen::WriteDevice(dev.dst, Spec(2, 8, 6, kJan1));
  bool closedAtOnce = true;
  QObject::connect(frame().ProgressBar(), &QProgressBar::valueChanged, [&](int v) {
    if (v == 1) closedAtOnce = frame().close();
  });
  EXPECT_EQ(app().LoadDevice(dev), 6u);
  EXPECT_FALSE(closedAtOnce);
  EXPECT_TRUE(frame().isVisible());
  EXPECT_EQ(FilesRead(frame()), 6u);
  EXPECT_TRUE(RunEventsUntil([&] { return !frame().isVisible(); }));
}

TEST_F(ViewerFixture, InputWaitsAndANewDeviceLoadsAfterTheRunningOne) {
  ASSERT_TRUE(Start());
  CDolvDevice first = Device("first");
  CDolvDevice second = Device("second");
  devgen::WriteDevice(first.dst, Spec(2, 8, 5, kJan1));
  devgen::WriteDevice(second.dst, Spec(1, 4, 2, kJan1));
  int chooserCalls = 0;
  app().deviceChooser = [&](CDolvDevice&) {
    ++chooserCalls;
    return false;
  };
  unsigned nested = 99;
  QObject::connect(frame().ProgressBar(), &QProgressBar::valueChanged, [&](int v) {
    if (v != 1) return;
    // A click on the start view's button is input: it is dropped while the device loads.
    QTest::mouseClick(frame().Views()[0]->findChild<QPushButton*>(ResName(IDC_CHOOSE_DEVICE)), Qt::LeftButton);
    // Another device would empty the sets being filled: it waits.
    nested = app().LoadDevice(second);
  });
  EXPECT_EQ(app().LoadDevice(first), 5u);
  EXPECT_EQ(nested, 0u);
  EXPECT_EQ(chooserCalls, 0);
  EXPECT_EQ(app().CurrentDevice.name, "first");
  EXPECT_EQ(FilesRead(frame()), 5u);
  ASSERT_TRUE(RunEventsUntil([&] { return app().CurrentDevice.name == "second" && !frame().IsLoading(); }));
  ASSERT_EQ(frame().LogSets().size(), 1u);
  EXPECT_EQ(frame().LogSets()[0]->Header().modules, 4);
  EXPECT_EQ(FilesRead(frame()), 2u);
}

TEST_F(ViewerFixture, StringChoicesMarkModulesAndStrings) {
  ASSERT_TRUE(Start());
  CDolvDevice dev = Device("strings");
  devgen::WriteDevice(dev.dst, Spec(2, 48, 1, kJan1));
  ASSERT_EQ(app().LoadDevice(dev), 1u);
  struct Case {
    uintptr_t id;
    intptr_t offset;
    int stringIndex;
    int firstModule, lastModule;
    bool string0, string1;
  };
  const Case cases[] = {
      {11001, 11000, 1, 24, 47, false, true},
      {10000, 10000, -1, 0, 47, true, true},
      {11000, 11000, 0, 0, 23, true, false},
      // The pair form of configurations beyond the numbered ids.
      {EncodeStringChoice(0, 1), kStringChoicePair, 1, 24, 47, false, true},
      {EncodeStringChoice(0, -1), kStringChoicePair, -1, 0, 47, true, true},
  };
  for (const Case& c : cases) {
    frame().OnSelectView(ID_VIEW_VOLTAGE);
    EXPECT_EQ(frame().OnStringSelected(c.id, c.offset), 1);
    const CDolvSelection& sel = frame().Selection();
    EXPECT_EQ(sel.stringIndex, c.stringIndex) << c.id;
    EXPECT_EQ(sel.configIndex, 0);
    EXPECT_EQ(sel.valueType, 1);
    for (int m = 0; m < 48; ++m)
      EXPECT_EQ(sel.IsVoltageSelected(m), m >= c.firstModule && m <= c.lastModule) << c.id << " module " << m;
    EXPECT_EQ(sel.IsCurrentSelected(0), c.string0);
    EXPECT_EQ(sel.IsCurrentSelected(1), c.string1);
    EXPECT_EQ(sel.GetCurSet(), frame().LogSets()[0].get());
    EXPECT_EQ(frame().ActiveView()->WindowId(), IDD_TIMERANGE);
  }
  // From the report task the choice leads to the statistics report.
  frame().OnSelectView(ID_VIEW_REPORT);
  frame().OnStringSelected(10000, 10000);
  EXPECT_EQ(frame().ActiveView()->WindowId(), IDD_STATISTICS);
}

TEST_F(ViewerFixture, ASetWithoutStringsMarksNothing) {
  ASSERT_TRUE(Start());
  CDolvDevice dev = Device("nostrings");
  std::filesystem::create_directories(dev.dst);
  std::vector<devgen::Format1Row> rows;
  for (int i = 0; i < 3; ++i) rows.push_back({uint32_t(kJan1 + 3600 * i), 0, std::vector<uint8_t>(8 * 6, 100)});
  const std::vector<uint8_t> bytes = devgen::Format1Bytes(1, 8, 0, 3, 100, rows);
  WriteText(dev.dst + "/dolv20240101.008", std::string(bytes.begin(), bytes.end()));
  // Whether the reader keeps such a file or refuses it, a choice over it marks nothing and divides by nothing.
  app().LoadDevice(dev);
  for (auto& set : frame().LogSets()) EXPECT_EQ(set->Header().strings, 0);
  EXPECT_EQ(frame().OnStringSelected(10000, 10000), 1);
  EXPECT_FALSE(frame().Selection().AnyVoltageSelected());
  EXPECT_FALSE(frame().Selection().AnyCurrentSelected());
}

TEST_F(ViewerFixture, AnUnusableTimeRangeChoiceIsRefused) {
  ASSERT_TRUE(Start());
  CDolvDevice dev = Device("range");
  devgen::WriteDevice(dev.dst, Spec(2, 8, 1, kJan1));
  ASSERT_EQ(app().LoadDevice(dev), 1u);
  frame().OnSelectView(ID_VIEW_VOLTAGE);
  frame().OnStringSelected(10000, 10000);
  TimeRangeChoice choice;
  choice.set = frame().LogSets()[0].get();
  choice.mode = 1;
  choice.start = choice.end = kJan1 + 3600;
  EXPECT_EQ(SendUserMessage(&frame(), WM_TIMERANGE_SELECTED, ID_VIEW_VOLTAGE, reinterpret_cast<intptr_t>(&choice)), 0);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "There is no data to display!");
  EXPECT_EQ(frame().ActiveView()->WindowId(), IDD_TIMERANGE);
  EXPECT_EQ(SendUserMessage(&frame(), WM_TIMERANGE_SELECTED, ID_VIEW_VOLTAGE, 0), 0);

  // A usable one in the end-value mode switches to the chart with its series and the discharge figures.
  choice.mode = 2;
  choice.end = kJan1 + 80000;
  EXPECT_EQ(SendUserMessage(&frame(), WM_TIMERANGE_SELECTED, ID_VIEW_VOLTAGE, reinterpret_cast<intptr_t>(&choice)), 1);
  EXPECT_EQ(frame().ActiveView()->WindowId(), IDD_CHART);
  EXPECT_EQ(frame().Selection().GetSeriesFlag(0), 1);
  EXPECT_EQ(frame().Selection().GetSeriesFlag(5), 1);
  EXPECT_FALSE(frame().Navi()->findChild<QWidget*>(ResName(IDC_DISCHARGE_GROUP))->isHidden());
  EXPECT_TRUE(frame().Navi()->IsChecked(IDC_CHECK_VOLTAGE));
}

TEST_F(ViewerFixture, SettingsReloadADeviceWithoutHostName) {
  ASSERT_TRUE(Start());
  CDolvDevice dev = Device("folderonly");
  dev.ip.clear();
  devgen::WriteDevice(dev.dst, Spec(1, 8, 2, kJan1));
  ASSERT_EQ(app().LoadDevice(dev), 2u);
  frame().ClearLogSets();
  app().optionsEditor = [](AppSettings& s) {
    s.TemperatureUnit = 2;
    return true;
  };
  frame().OnCommand(ID_SETTINGS);
  EXPECT_EQ(FilesRead(frame()), 2u);
  EXPECT_EQ(frame().ActiveView()->WindowId(), IDD_DEVICE);
  EXPECT_EQ(app().Settings.TemperatureUnit, 2);
  AppSettings reread;
  ASSERT_TRUE(reread.Load(dir_.path()));
  EXPECT_EQ(reread.TemperatureUnit, 2);
}

// The open device's folder edited and stored: the pages show the files of the new folder without the device being
// opened again; an edit of another device leaves the open one as it is. In both languages.
TEST_F(ViewerFixture, AnotherFolderStoredForTheOpenDeviceIsLoaded) {
  for (const char* language : {"en", "de"}) {
    SCOPED_TRACE(language);
    app_.reset();
    ASSERT_TRUE(StartIn(language));
    CDolvDevice open = Device(std::string("open-") + language);
    CDolvDevice other = Device(std::string("other-") + language);
    devgen::WriteDevice(open.dst, Spec(1, 8, 2, kJan1));
    devgen::WriteDevice(other.dst, Spec(1, 8, 3, kJan1));
    for (const CDolvDevice& d : {open, other}) {
      ASSERT_TRUE(app().Store.AddDevice(d));
      app().Devices.push_back(d);
    }
    app().OpenDevice(open);
    ASSERT_EQ(FilesRead(frame()), 2u);

    CDolvDevice renamed = other;
    renamed.dst = dir_.file(std::string("moved-") + language);
    ASSERT_TRUE(app().Store.UpdateDevice(renamed));
    EXPECT_EQ(app().CurrentDevice.dst, open.dst);

    CDolvDevice moved = open;
    moved.dst = other.dst;
    ASSERT_TRUE(app().Store.UpdateDevice(moved));
    EXPECT_EQ(app().CurrentDevice.dst, other.dst);
    EXPECT_TRUE(RunEventsUntil([this] { return FilesRead(frame()) == 3; })) << FilesRead(frame());
    EXPECT_EQ(frame().ActiveView()->WindowId(), IDD_DEVICE);
    EXPECT_EQ(frame().StatusText().toStdString(), Text(IDS_STATUS_READY));
  }
  SetLanguage(Language::English);
}

TEST_F(ViewerFixture, NoDeviceMeansNoReportHeaderFileInTheCurrentFolder) {
  ASSERT_TRUE(Start());
  TempDir cwd;
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(cwd.path().c_str()), 0);
  int edits = 0;
  SetPrintSettingsEditor([&](ReportHeader& h, bool, bool, QWidget*) {
    ++edits;
    h.custname = "ACME";
    return true;
  });
  CDOLVViewBase* start = frame().Views()[0];
  start->SetDolvData(nullptr, &frame().LogSets(), &frame().Selection());
  EXPECT_FALSE(start->EditPrintSettings(true, true));
  EXPECT_FALSE(std::filesystem::exists(cwd.file("dolvdev.ini")));
  EXPECT_EQ(edits, 0);

  // With a device folder the header is edited and kept there.
  CDolvDevice dev = Device("header");
  std::filesystem::create_directories(dev.dst);
  start->SetDolvData(&dev, &frame().LogSets(), &frame().Selection());
  EXPECT_TRUE(start->EditPrintSettings(true, true));
  EXPECT_EQ(edits, 1);
  EXPECT_TRUE(std::filesystem::exists(dev.dst + "/dolvdev.ini"));
  EXPECT_FALSE(std::filesystem::exists(cwd.file("dolvdev.ini")));
  ReportHeader back;
  ReadReportSettings(dev.dst, &back);
  EXPECT_EQ(back.custname, "ACME");
  SetPrintSettingsEditor({});
  ASSERT_EQ(chdir(old), 0);
}

TEST_F(ViewerFixture, PrintSettingsFlagsFollowTheView) {
  ASSERT_TRUE(Start());
  CDolvDevice dev = Device("flags");
  std::filesystem::create_directories(dev.dst);
  std::vector<std::pair<bool, bool>> seen;
  SetPrintSettingsEditor([&](ReportHeader&, bool figures, bool options, QWidget*) {
    seen.emplace_back(figures, options);
    return false;
  });
  CDOLVViewBase* report = frame().FindView(IDD_STATISTICS);
  report->SetDolvData(&dev, nullptr, nullptr);
  report->SetCommandIds(ID_VIEW_STATISTICS, 0);
  report->OnPrintSettings();
  report->SetCommandIds(ID_VIEW_CHART, 0);
  report->OnPrintSettings();
  SetPrintSettingsEditor({});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(false, false));
  EXPECT_EQ(seen[1], std::make_pair(true, true));
}

TEST_F(ViewerFixture, CommandLineHostOpensTheDeviceFromTheList) {
  CDolvDevice dev = Device("sample");
  devgen::WriteDevice(dev.dst, Spec(2, 8, 2, kJan1));
  {
    CDolvDB db;
    ASSERT_TRUE(db.Open(dir_.file("dolv.db"), true));
    ASSERT_TRUE(db.InsertDevice(dev));
    db.Close();
  }
  ASSERT_TRUE(Start({"dolvview", "sample"}));
  EXPECT_EQ(app().Devices.size(), 1u);
  EXPECT_EQ(app().CurrentDevice.name, "sample");
  EXPECT_EQ(FilesRead(frame()), 2u);
  EXPECT_EQ(frame().ActiveView()->WindowId(), IDD_DEVICE);
  EXPECT_FALSE(frame().Tasks()->Task(ID_VIEW_VOLTAGE)->isHidden());
  EXPECT_EQ(frame().CaptionText(), "sample - Current selected DOLV");
  EXPECT_EQ(frame().Tasks()->Task(ID_VIEW_DEVICE)->text(), "sample");
  EXPECT_TRUE(std::filesystem::exists(dir_.file("backup_dolv.db")));
}

TEST_F(ViewerFixture, UnknownParametersEndStartUp) {
  EXPECT_FALSE(Start({"dolvview", "host", "second"}));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Unknown parameters!");
}

}  // namespace

namespace {

using namespace dolv;

TEST_F(ViewerFixture, ChoosingOnTheStartViewShowsTasksOnlyWhenADeviceWasChosen) {
  ASSERT_TRUE(Start());
  CDolvDevice dev = Device("chosen");
  devgen::WriteDevice(dev.dst, Spec(1, 4, 1, kJan1));
  bool answer = false;
  app().deviceChooser = [&](CDolvDevice& out) {
    out = dev;
    return answer;
  };
  auto* button = frame().Views()[0]->findChild<QPushButton*>(ResName(IDC_CHOOSE_DEVICE));
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_TRUE(frame().Tasks()->Task(ID_VIEW_VOLTAGE)->isHidden());
  EXPECT_EQ(frame().ActiveView()->WindowId(), IDD_START);
  EXPECT_TRUE(frame().LogSets().empty());

  answer = true;
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_FALSE(frame().Tasks()->Task(ID_VIEW_VOLTAGE)->isHidden());
  EXPECT_EQ(frame().ActiveView()->WindowId(), IDD_DEVICE);
  EXPECT_EQ(FilesRead(frame()), 1u);
  EXPECT_EQ(frame().CaptionText(), "chosen - Current selected DOLV");
}

TEST_F(ViewerFixture, ATaskClickHidesTheDischargeFiguresAndSwitchesThePage) {
  ASSERT_TRUE(Start());
  frame().ShowTasks(true);
  frame().ShowDischargeGroup(true);
  frame().Tasks()->Task(ID_VIEW_TEMPERATURE)->click();
  EXPECT_TRUE(frame().Navi()->findChild<QWidget*>(ResName(IDC_DISCHARGE_GROUP))->isHidden());
  EXPECT_EQ(frame().ActiveView()->WindowId(), IDD_STRINGS);
  EXPECT_EQ(frame().ActiveView()->CommandId(), ID_VIEW_TEMPERATURE);
  EXPECT_EQ(frame().CaptionText(), "Temperature");
  EXPECT_TRUE(frame().Tasks()->IsGroupCollapsed(IDS_GROUP_STATUS));
  EXPECT_FALSE(frame().Tasks()->IsGroupCollapsed(IDS_GROUP_VOLTAGE));
}

// The tasks pane closed with its own x comes back from the View menu, whose check follows the pane at once, and
// its tasks reach their pages again; in both languages.
TEST_F(ViewerFixture, AClosedTasksPaneComesBackFromTheViewMenu) {
  CDolvDevice dev = Device("plant");
  devgen::WriteDevice(dev.dst, Spec(1, 4, 1, kJan1));
  for (const char* language : {"en", "de"}) {
    SCOPED_TRACE(language);
    ASSERT_TRUE(StartIn(language));
    ASSERT_GT(app().LoadDevice(dev), 0u);
    frame().ShowTasks(true);
    QDockWidget* dock = frame().TaskDock();
    ASSERT_TRUE(dock->isVisible());
    QAction* entry = frame().Action(ID_TASKS_BAR);
    ASSERT_NE(entry, nullptr);
    QMenu* view = frame().menuBar()->actions().at(1)->menu();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->actions().contains(entry));
    EXPECT_EQ(entry->text(), std::string(language) == "de" ? "&Aufgabenleiste" : "Tas&ks bar");
    EXPECT_TRUE(entry->isCheckable());
    EXPECT_TRUE(entry->isChecked());

    auto* close = dock->findChild<QAbstractButton*>("qt_dockwidget_closebutton");
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_TRUE(dock->isHidden());
    EXPECT_FALSE(entry->isChecked());

    entry->trigger();
    EXPECT_TRUE(dock->isVisible());
    EXPECT_TRUE(entry->isChecked());
    QPushButton* task = frame().Tasks()->Task(ID_VIEW_TEMPERATURE);
    ASSERT_TRUE(task->isVisible());
    QTest::mouseClick(task, Qt::LeftButton);
    EXPECT_EQ(frame().ActiveView()->WindowId(), IDD_STRINGS);
    EXPECT_EQ(frame().ActiveView()->CommandId(), ID_VIEW_TEMPERATURE);

    // The same entry hides it again.
    entry->trigger();
    EXPECT_TRUE(dock->isHidden());
    EXPECT_FALSE(entry->isChecked());
    app_.reset();
  }
  SetLanguage(Language::English);
}

// A task that has the keyboard focus opens its page with Return and with Enter, as with Space; in both languages.
TEST_F(ViewerFixture, AFocusedTaskOpensWithReturnEnterAndSpace) {
  struct Press {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int task;
  };
  const Press presses[] = {{"Return", Qt::Key_Return, Qt::NoModifier, ID_VIEW_TEMPERATURE},
                           {"Enter", Qt::Key_Enter, Qt::KeypadModifier, ID_VIEW_CURRENT},
                           {"Space", Qt::Key_Space, Qt::NoModifier, ID_VIEW_VOLTAGE_SUM}};
  for (const char* language : {"en", "de"}) {
    SCOPED_TRACE(language);
    ASSERT_TRUE(StartIn(language));
    frame().ShowTasks(true);
    frame().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&frame(), 30000));
    for (const Press& p : presses) {
      SCOPED_TRACE(p.name);
      QPushButton* task = frame().Tasks()->Task(p.task);
      ASSERT_TRUE(task->isVisible());
      task->setFocus(Qt::TabFocusReason);
      ASSERT_TRUE(RunEventsUntil([task] { return task->hasFocus(); }));
      QTest::keyClick(task, p.key, p.modifiers);
      EXPECT_EQ(frame().ActiveView()->WindowId(), IDD_STRINGS);
      EXPECT_EQ(frame().ActiveView()->CommandId(), p.task);
    }
    app_.reset();
  }
  SetLanguage(Language::English);
}

TEST(FrameWithoutPages, MessagesForTheChartViewAreDroppedAndCloseGoesOn) {
  EnsureQtApp();
  CMainFrame f(nullptr);
  f.show();
  f.OnCommand(ID_FIXED_SCALING);
  f.OnCommand(ID_ZOOM_IN);
  f.OnCommand(ID_RESET_ZOOM);
  int request[2] = {107, 0};
  EXPECT_EQ(SendUserMessage(&f, WM_CHART_ZOOMIN, 0, reinterpret_cast<intptr_t>(request)), 1);
  EXPECT_EQ(f.OnGenerateReport(), 0);
  f.OnSelectView(ID_VIEW_DEVICE);  // no pages: nothing happens
  EXPECT_EQ(f.LastCommand(), 0);
  EXPECT_TRUE(f.close());
}

}  // namespace

// A legacy device list in the settings file is handed to the conversion dialog at start-up with its entry count,
// and leaves the settings file once every device is in the database.
TEST_F(ViewerFixture, LegacyListGoesThroughTheConversionDialog) {
  std::vector<std::string> names;
  int counted = -1;
  SetLegacyConversionRunner([&](const CDolvDeviceList& devices, int count) {
    for (const CDolvDevice& d : devices) names.push_back(d.name);
    counted = count;
    return DolvConvertLegacyDevices(app().Database, app().DatabasePath, devices, nullptr);
  });
  AppSettings english;
  english.Language = "en";
  english.Save(dir_.path());
  std::string ini = ReadText(dir_.file("dolvview.ini"));
  ini += "\n[dolvdev]\ndolv01=North,north.example," + dir_.file("north") + ",,,,0,,,0,0,,\n";
  ini += "dolv02=South,south.example," + dir_.file("south") + ",,,,0,,,0,0,,\n";
  WriteText(dir_.file("dolvview.ini"), ini);

  ASSERT_TRUE(Start());
  SetLegacyConversionRunner({});
  EXPECT_EQ(names, (std::vector<std::string>{"North", "South"}));
  EXPECT_EQ(counted, 2);
  EXPECT_EQ(app().Devices.size(), 2u);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(Sql(dir_.file("dolv.db"), "select name from dolv order by rowid;"), "North\nSouth");
  // The list left the settings file only because both devices reached the database.
  EXPECT_EQ(ReadText(dir_.file("dolvview.ini")).find("[dolvdev]"), std::string::npos);
}

// A device database that another program holds locked (BEGIN EXCLUSIVE) is neither empty nor damaged: start-up
// waits a moment, says it is in use, offers no device choice over an empty list, leaves the backup, the legacy
// list and the file alone, and the next device choice reads the list once that program has let go.
TEST_F(ViewerFixture, ADeviceDatabaseHeldByAnotherProgramIsToldAndReadLater) {
  const std::string db = dir_.file("dolv.db");
  const std::string backup = dir_.file("backup_dolv.db");
  {
    CDolvDB fresh;
    ASSERT_TRUE(fresh.Open(db));
    ASSERT_TRUE(fresh.InsertDevice(Device("North")));
    fresh.Close();
    std::filesystem::copy_file(db, backup);
    ASSERT_TRUE(fresh.Open(db));
    ASSERT_TRUE(fresh.InsertDevice(Device("South")));
  }
  const std::string backupBytes = ReadText(backup);
  const std::string dbBytes = ReadText(db);
  AppSettings english;
  english.Language = "en";
  english.Save(dir_.path());
  std::string ini = ReadText(dir_.file("dolvview.ini"));
  ini += "\n[dolvdev]\ndolv01=Legacy,legacy.example," + dir_.file("legacy") + ",,,,0,,,0,0,,\n";
  WriteText(dir_.file("dolvview.ini"), ini);

  SqliteLock lock(db);
  ASSERT_TRUE(lock.Held());
  std::vector<size_t> offered;  // the list size each device choice was offered
  app_ = std::make_unique<CDOLVViewApp>();
  app_->showMessageBoxes = false;
  app_->deviceChooser = [this, &offered](CDolvDevice&) {
    offered.push_back(app().Devices.size());
    return false;
  };
  ASSERT_TRUE(app_->InitInstance({"dolvview"}));
  const std::string inUse = TextF(IDS_DATABASE_IN_USE, db);
  EXPECT_EQ(messages, std::vector<std::string>{inUse});
  EXPECT_TRUE(offered.empty());
  EXPECT_TRUE(app().Devices.empty());
  EXPECT_EQ(ReadText(backup), backupBytes);

  // Still held: told again, still no empty list offered.
  EXPECT_FALSE(app().ChooseDevice());
  EXPECT_EQ(messages, (std::vector<std::string>{inUse, inUse}));
  EXPECT_TRUE(offered.empty());

  lock.End();
  EXPECT_EQ(ReadText(db), dbBytes);
  EXPECT_EQ(ReadText(backup), backupBytes);
  EXPECT_NE(ReadText(dir_.file("dolvview.ini")).find("dolv01=Legacy"), std::string::npos);
  EXPECT_FALSE(app().ChooseDevice());
  EXPECT_EQ(offered, std::vector<size_t>{2});
  EXPECT_EQ(messages.size(), 2u);
  EXPECT_EQ(Sql(db, "select name from dolv order by rowid;"), "North\nSouth");
}

// A device database that cannot be read, or only in part, is told at start-up and left as it is: no crash, no
// new tables over it, and the backup copy of an earlier start stays the last good list and is named.
// A data folder that cannot be made (its path runs through a file) is told once at start-up, naming the
// folder; the program still starts.
TEST_F(ViewerFixture, AnUnusableDataFolderIsToldAtStartUp) {
  WriteText(dir_.file("plain"), "x");
  const std::string folder = dir_.file("plain/DolvView");
  EnvGuard env("DOLV_DATA_DIR", folder.c_str());
  ASSERT_TRUE(Start());
  EXPECT_EQ(messages, std::vector<std::string>{TextF(IDS_DATA_FOLDER_UNUSABLE, folder)});
}

// A usable one, new or already there, is not mentioned.
TEST_F(ViewerFixture, AFreshDataFolderIsMadeWithoutAWord) {
  const std::string folder = dir_.file("new/DolvView");
  EnvGuard env("DOLV_DATA_DIR", folder.c_str());
  ASSERT_TRUE(Start());
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_TRUE(std::filesystem::exists(folder + "/dolvview.ini"));
  EXPECT_TRUE(messages.empty());
}

TEST_F(ViewerFixture, AnUnreadableDeviceDatabaseIsToldAndLeftAsItIs) {
  struct Case {
    const char* what;
    void (*damage)(const std::string& db);
    size_t fewest, most;  // devices read
  };
  const Case cases[] = {
      {"text file", [](const std::string& db) { WriteText(db, std::string(3000, 'x')); }, 0, 0},
      {"folder", [](const std::string& db) {
         std::filesystem::remove(db);
         std::filesystem::create_directory(db);
       }, 0, 0},
      // A leaf page of the table overwritten: the rows ahead of it read, then the cursor fails.
      {"damaged page", [](const std::string& db) {
         std::string bytes = ReadText(db);
         ASSERT_GT(bytes.size(), 5u * 4096);
         bytes.replace(4 * 4096, 64, std::string(64, '\xff'));
         WriteText(db, bytes);
       }, 1, 39},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string db = dir_.file("dolv.db");
    const std::string backup = dir_.file("backup_dolv.db");
    std::filesystem::remove_all(db);
    {
      CDolvDB fresh;
      ASSERT_TRUE(fresh.Open(db));
      for (int i = 0; i < 40; ++i) {
        CDolvDevice d = Device("Dev" + std::to_string(i));
        d.desc = std::string(300, 'D');
        ASSERT_TRUE(fresh.InsertDevice(d));
      }
    }
    std::filesystem::copy_file(db, backup, std::filesystem::copy_options::overwrite_existing);
    const std::string good = ReadText(backup);
    c.damage(db);
    const bool folder = std::filesystem::is_directory(db);
    const std::string damaged = folder ? std::string() : ReadText(db);
    messages.clear();

    ASSERT_TRUE(Start());
    EXPECT_GE(app().Devices.size(), c.fewest);
    EXPECT_LE(app().Devices.size(), c.most);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], FormatString(IDS_DATABASE_UNREADABLE, db) + "\n\n" + FormatString(IDS_DATABASE_BACKUP_KEPT, backup));
    app().ExitInstance();
    app_.reset();

    EXPECT_EQ(std::filesystem::is_directory(db), folder);
    if (!folder) {
      EXPECT_EQ(ReadText(db), damaged);
    }
    EXPECT_EQ(ReadText(backup), good);
    EXPECT_EQ(Sql(backup, "pragma integrity_check; select count(*) from dolv;"), "ok\n40");
  }
}
