// The settings sheet: what it shows, what OK and Cancel leave behind, the refused entries, and the settings
// command of the started viewer running it.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>

#include "app/options_sheet.h"
#include "app/tests/qt_test_env.h"
#include "res/frame_string_ids.h"
#include "res/resource_ids.h"

namespace {

using namespace dolv;

// Finds a control by its resource id within one page of the sheet. The result is null if the page
// does not exist or if the control is not of class W. The three shorthands below are dereferenced
// unchecked by the tests, so page, id and class must match. The default QWidget serves where mere
// presence matters.
template <class W = QWidget>
W* Control(const COptionsSheet& sheet, int page, int id) {
  QWidget* p = sheet.Page(page);
  return p ? p->findChild<W*>(ResName(id)) : nullptr;
}
QCheckBox* Check(const COptionsSheet& s, int page, int id) { return Control<QCheckBox>(s, page, id); }
QRadioButton* Radio(const COptionsSheet& s, int page, int id) { return Control<QRadioButton>(s, page, id); }
QLineEdit* Edit(const COptionsSheet& s, int page, int id) { return Control<QLineEdit>(s, page, id); }

// Records the message boxes for the life of the object.
struct Messages {
  // The language comes first, since the refusal texts are compared in English. While the object
  // lives, a refused entry adds its text to shown instead of opening a box that would wait for a
  // click.
  Messages() {
    SetLanguage(Language::English);
    SetMessageSink([this](MessageIcon, const std::string& t) { shown.push_back(t); });
  }
  // The sink points into this object and must not outlive it.
  ~Messages() { SetMessageSink({}); }
  std::vector<std::string> shown;
};

// Runs act on the settings sheet as soon as it runs modally; a sheet not seen within 30 s (a cap far beyond a slow
// start) is cancelled so that a test which forgot to close it fails instead of hanging.
void WhenSheetOpens(std::function<void(COptionsSheet&)> act) {
  // Has to be set up before the call that runs the sheet, because that call returns only after the
  // sheet has closed; the sheet's own event loop drives this timer. The timer lives on the heap
  // because it outlasts this function, and whichever of the two callbacks ends the wait deletes
  // it.
  auto* poll = new QTimer;
  // Shared by both callbacks, so it stays valid for the later one, long after this function has
  // returned.
  auto done = std::make_shared<bool>(false);
  QObject::connect(poll, &QTimer::timeout, [poll, done, act] {
    if (auto* sheet = qobject_cast<COptionsSheet*>(QApplication::activeModalWidget())) {
      // Stopped before act runs, so events handled during act cannot start it a second time. The
      // timer is inside its own signal here, hence deleteLater instead of delete.
      poll->stop();
      poll->deleteLater();
      *done = true;
      act(*sheet);
    }
  });
  poll->start(10);
  QTimer::singleShot(30000, [poll, done] {
    // Once the sheet was seen, poll has been deleted and must not be touched. This also keeps the
    // cap from cancelling the sheet of a later test.
    if (*done) return;
    poll->stop();
    poll->deleteLater();
    // Rejecting makes the blocked call return as if cancelled, so the test's own expectations then
    // fail.
    if (auto* sheet = qobject_cast<COptionsSheet*>(QApplication::activeModalWidget())) sheet->reject();
  });
}

void ClickOk(COptionsSheet& s) { QTest::mouseClick(s.findChild<QPushButton*>(ResName(IDOK_BUTTON)), Qt::LeftButton); }
void ClickCancel(COptionsSheet& s) {
  QTest::mouseClick(s.findChild<QPushButton*>(ResName(IDCANCEL_BUTTON)), Qt::LeftButton);
}

// The on/off settings are the opposite of the defaults, and the numbers lie within the ranges the
// sheet accepts (45 in 10 to 60000, 200 in 90 to 365), so a sheet built from this can be closed
// with OK unedited.
AppSettings Flipped() {
  AppSettings s;
  s.AutoSync = 0;
  s.PassiveFtp = 0;
  s.FingerprintA = 1;
  s.FingerprintB = 1;
  s.Delimiter = "|";
  s.ScaleEqualising = 0;
  s.GapEnabled = 1;
  s.GapMinutes = 45;
  s.ShowOldData = 1;
  s.LoadAllFiles = 0;
  s.DataFilesDays = 200;
  s.TemperatureUnit = 2;
  s.FastDraw = 1;
  return s;
}

TEST(OptionsSheet, ShowsTheSettingsOnEveryPage) {
  EnsureQtApp();
  SetLanguage(Language::English);
  // With the defaults and their opposites, the boxes are seen both ticked and clear, so a control
  // that ignores its setting fails in one of the two rounds.
  for (const AppSettings& s : {AppSettings(), Flipped()}) {
    COptionsSheet sheet(s);
    EXPECT_EQ(sheet.windowTitle(), "Settings");
    ASSERT_EQ(sheet.Tabs()->count(), 7);
    const QStringList tabs = {"FTP", "Export", "Equalising", "Recording gaps", "Files", "Temperature", "Charts"};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(sheet.Tabs()->tabText(i), tabs[i]);
    EXPECT_EQ(sheet.Tabs()->currentIndex(), 0);

    EXPECT_EQ(Check(sheet, IDD_OPT_FTP, IDC_OPT_AUTOSYNC)->isChecked(), s.AutoSync != 0);
    // One setting drives two radio buttons: the active one is the negation of the passive one.
    EXPECT_EQ(Radio(sheet, IDD_OPT_FTP, IDC_OPT_PASSIVE_FTP)->isChecked(), s.PassiveFtp != 0);
    EXPECT_EQ(Radio(sheet, IDD_OPT_FTP, IDC_OPT_ACTIVE_FTP)->isChecked(), s.PassiveFtp == 0);
    EXPECT_EQ(Check(sheet, IDD_OPT_FTP, IDC_OPT_FINGERPRINT)->isChecked(), s.FingerprintA != 0);
    EXPECT_EQ(Check(sheet, IDD_OPT_FTP, IDC_OPT_FINGERPRINT_AUTOSYNC)->isChecked(), s.FingerprintB != 0);
    EXPECT_NE(Control(sheet, IDD_OPT_FTP, IDC_OPT_FINGERPRINT_ICON), nullptr);
    EXPECT_EQ(Edit(sheet, IDD_OPT_EXPORT, IDC_OPT_DELIMITER)->text().toStdString(), s.Delimiter);
    EXPECT_EQ(Check(sheet, IDD_OPT_EQUALISING, IDC_OPT_SCALE_EQ)->isChecked(), s.ScaleEqualising != 0);
    EXPECT_EQ(Check(sheet, IDD_OPT_GAPS, IDC_OPT_SUPPRESS_GAPS)->isChecked(), s.GapEnabled != 0);
    EXPECT_EQ(Edit(sheet, IDD_OPT_GAPS, IDC_OPT_GAP_MINUTES)->text(), QString::number(s.GapMinutes));
    EXPECT_EQ(Check(sheet, IDD_OPT_GAPS, IDC_OPT_OLD_DATA)->isChecked(), s.ShowOldData != 0);
    EXPECT_EQ(Check(sheet, IDD_OPT_FILES, IDC_OPT_LOAD_ALL)->isChecked(), s.LoadAllFiles != 0);
    EXPECT_EQ(Edit(sheet, IDD_OPT_FILES, IDC_OPT_DAYS)->text(), QString::number(s.DataFilesDays));
    // The day count can be edited only while not all files are loaded.
    EXPECT_EQ(Edit(sheet, IDD_OPT_FILES, IDC_OPT_DAYS)->isEnabled(), s.LoadAllFiles == 0);
    // The ids of the three unit buttons must be consecutive and in the order of the stored value:
    // 0 the device's own, 1 Celsius, 2 Fahrenheit.
    for (int unit = 0; unit < 3; ++unit)
      EXPECT_EQ(Radio(sheet, IDD_OPT_TEMPERATURE, IDC_OPT_UNIT_DEVICE + unit)->isChecked(), s.TemperatureUnit == unit);
    EXPECT_EQ(Check(sheet, IDD_OPT_CHARTS, IDC_OPT_FAST_DRAW)->isChecked(), s.FastDraw != 0);

    // OK without an edit is no change, and the settings come back as they went in.
    sheet.accept();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_FALSE(sheet.changed);
  }
}

TEST(OptionsSheet, EditsReachTheSettingsOnOkOnly) {
  EnsureQtApp();
  Messages messages;
  const AppSettings before;
  // Cancel and OK get the same edits, so the button alone accounts for the different outcome.
  auto editAll = [](COptionsSheet& s) {
    // Through the controls, as a user would: clicks on the boxes and radios, typing into the fields.
    for (int id : {IDC_OPT_AUTOSYNC, IDC_OPT_FINGERPRINT, IDC_OPT_FINGERPRINT_AUTOSYNC})
      Check(s, IDD_OPT_FTP, id)->click();
    Radio(s, IDD_OPT_FTP, IDC_OPT_ACTIVE_FTP)->click();
    // Typed keys add to the text that is there, so the field is emptied first.
    Edit(s, IDD_OPT_EXPORT, IDC_OPT_DELIMITER)->clear();
    QTest::keyClicks(Edit(s, IDD_OPT_EXPORT, IDC_OPT_DELIMITER), ",");
    Check(s, IDD_OPT_EQUALISING, IDC_OPT_SCALE_EQ)->click();
    Check(s, IDD_OPT_GAPS, IDC_OPT_SUPPRESS_GAPS)->click();
    Edit(s, IDD_OPT_GAPS, IDC_OPT_GAP_MINUTES)->clear();
    QTest::keyClicks(Edit(s, IDD_OPT_GAPS, IDC_OPT_GAP_MINUTES), "60000");
    Check(s, IDD_OPT_GAPS, IDC_OPT_OLD_DATA)->click();
    // Has to come before the typing into the day field: all files load by default, which disables
    // that field, and a disabled field takes no keys.
    Check(s, IDD_OPT_FILES, IDC_OPT_LOAD_ALL)->click();
    Edit(s, IDD_OPT_FILES, IDC_OPT_DAYS)->clear();
    QTest::keyClicks(Edit(s, IDD_OPT_FILES, IDC_OPT_DAYS), "365");
    Radio(s, IDD_OPT_TEMPERATURE, IDC_OPT_UNIT_CELSIUS)->click();
    Check(s, IDD_OPT_CHARTS, IDC_OPT_FAST_DRAW)->click();
  };

  AppSettings cancelled = before;
  WhenSheetOpens([&](COptionsSheet& s) {
    editAll(s);
    ClickCancel(s);
  });
  // Blocks until the hook set above has clicked Cancel. False tells the caller that there is
  // nothing to save.
  EXPECT_FALSE(COptionsSheet::Edit(cancelled, nullptr));
  EXPECT_EQ(cancelled.Delimiter, before.Delimiter);
  EXPECT_EQ(cancelled.GapMinutes, before.GapMinutes);
  EXPECT_EQ(cancelled.TemperatureUnit, before.TemperatureUnit);
  EXPECT_EQ(cancelled.AutoSync, before.AutoSync);

  AppSettings edited = before;
  edited.DeviceFilter = "kept";
  WhenSheetOpens([&](COptionsSheet& s) {
    editAll(s);
    ClickOk(s);
  });
  ASSERT_TRUE(COptionsSheet::Edit(edited, nullptr));
  // 60000 and 365 are the highest values allowed, and they pass without a message.
  EXPECT_TRUE(messages.shown.empty());
  EXPECT_EQ(edited.AutoSync, 0);
  EXPECT_EQ(edited.PassiveFtp, 0);
  EXPECT_EQ(edited.FingerprintA, 1);
  EXPECT_EQ(edited.FingerprintB, 1);
  EXPECT_EQ(edited.Delimiter, ",");
  EXPECT_EQ(edited.ScaleEqualising, 0);
  EXPECT_EQ(edited.GapEnabled, 1);
  EXPECT_EQ(edited.GapMinutes, 60000);
  EXPECT_EQ(edited.ShowOldData, 1);
  EXPECT_EQ(edited.LoadAllFiles, 0);
  EXPECT_EQ(edited.DataFilesDays, 365);
  EXPECT_EQ(edited.TemperatureUnit, 1);
  EXPECT_EQ(edited.FastDraw, 1);
  // Settings the sheet does not show pass through.
  EXPECT_EQ(edited.DeviceFilter, "kept");
  EXPECT_EQ(edited.WarnPercentHigh, before.WarnPercentHigh);

  // OK without a change tells the caller nothing changed.
  AppSettings same = Flipped();
  // An unchanged OK returns false just as Cancel does, so the caller need not tell the two apart.
  WhenSheetOpens([](COptionsSheet& s) { ClickOk(s); });
  EXPECT_FALSE(COptionsSheet::Edit(same, nullptr));
}

TEST(OptionsSheet, SingleEditsAreEachAChange) {
  EnsureQtApp();
  // A case makes one edit and checks that one setting. When many edits go in together, as in the
  // test before, a setting left out of the comparison for changes would be hidden by the others.
  struct Case {
    const char* what;
    std::function<void(COptionsSheet&)> edit;
    std::function<bool(const AppSettings&)> took;
  };
  // 10 and 365 are the ends of their ranges and still count as valid. Blanks around an entry are
  // dropped before it is read, so " 10 " is 10 and " ;; " is ";;".
  const Case cases[] = {
      {"delimiter by its bytes", [](COptionsSheet& s) { Edit(s, IDD_OPT_EXPORT, IDC_OPT_DELIMITER)->setText(","); },
       [](const AppSettings& v) { return v.Delimiter == ","; }},
      {"blanks around the delimiter dropped",
       [](COptionsSheet& s) { Edit(s, IDD_OPT_EXPORT, IDC_OPT_DELIMITER)->setText(" ;; "); },
       [](const AppSettings& v) { return v.Delimiter == ";;"; }},
      {"lowest gap", [](COptionsSheet& s) { Edit(s, IDD_OPT_GAPS, IDC_OPT_GAP_MINUTES)->setText(" 10 "); },
       [](const AppSettings& v) { return v.GapMinutes == 10; }},
      {"highest day count", [](COptionsSheet& s) { Edit(s, IDD_OPT_FILES, IDC_OPT_DAYS)->setText("365"); },
       [](const AppSettings& v) { return v.DataFilesDays == 365; }},
      {"passive FTP", [](COptionsSheet& s) { Radio(s, IDD_OPT_FTP, IDC_OPT_ACTIVE_FTP)->setChecked(true); },
       [](const AppSettings& v) { return v.PassiveFtp == 0; }},
      {"unit as the device",
       [](COptionsSheet& s) { Radio(s, IDD_OPT_TEMPERATURE, IDC_OPT_UNIT_DEVICE)->setChecked(true); },
       [](const AppSettings& v) { return v.TemperatureUnit == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppSettings start;
    // Celsius to start with, because choosing the device's own unit would otherwise be no change.
    start.TemperatureUnit = 1;
    COptionsSheet sheet(start);
    c.edit(sheet);
    sheet.accept();
    ASSERT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_TRUE(sheet.changed);
    EXPECT_TRUE(c.took(sheet.Values()));
  }
}

TEST(OptionsSheet, BadEntriesAreRefusedAndChangeNothing) {
  EnsureQtApp();
  const std::string gapRange = "Please enter an integer between 10 and 60000.";
  const std::string dayRange = "Please enter an integer between 90 and 365.";
  const std::string noDelimiter = "Please enter a delimiter for the CSV export; blanks alone cannot be kept.";
  struct Case {
    int page, id;
    QString text;
    std::string message;
  };
  // Besides the values one step outside the ranges (9, 60001, 89, 366), these are texts that a
  // lenient parser would take: "1e3" or "30.5" as floating-point numbers, or 99999999999, which
  // does not fit 32 bits and must not wrap round into the range.
  const Case cases[] = {
      {IDD_OPT_GAPS, IDC_OPT_GAP_MINUTES, "9", gapRange},
      {IDD_OPT_GAPS, IDC_OPT_GAP_MINUTES, "60001", gapRange},
      {IDD_OPT_GAPS, IDC_OPT_GAP_MINUTES, "", gapRange},
      {IDD_OPT_GAPS, IDC_OPT_GAP_MINUTES, "abc", gapRange},
      {IDD_OPT_GAPS, IDC_OPT_GAP_MINUTES, "30.5", gapRange},
      {IDD_OPT_GAPS, IDC_OPT_GAP_MINUTES, "1e3", gapRange},
      {IDD_OPT_GAPS, IDC_OPT_GAP_MINUTES, "20.000", gapRange},  // a German grouping is no number here
      {IDD_OPT_GAPS, IDC_OPT_GAP_MINUTES, "99999999999", gapRange},
      {IDD_OPT_FILES, IDC_OPT_DAYS, "89", dayRange},
      {IDD_OPT_FILES, IDC_OPT_DAYS, "366", dayRange},
      {IDD_OPT_FILES, IDC_OPT_DAYS, "-100", dayRange},
      {IDD_OPT_EXPORT, IDC_OPT_DELIMITER, "", noDelimiter},
      {IDD_OPT_EXPORT, IDC_OPT_DELIMITER, " \t ", noDelimiter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    Messages messages;
    // FastDraw is 1 here, so clearing its box below is a real edit that the refusal has to hold
    // back.
    const AppSettings given = Flipped();
    COptionsSheet sheet(given);
    // Another page is edited too: a refusal keeps that edit out as well.
    Check(sheet, IDD_OPT_CHARTS, IDC_OPT_FAST_DRAW)->setChecked(false);
    Control<QLineEdit>(sheet, c.page, c.id)->setText(c.text);
    // OK checks the entries before it stores any of them. On a bad one the sheet stays open and
    // its result is not Accepted.
    sheet.accept();
    EXPECT_NE(sheet.result(), QDialog::Accepted);
    EXPECT_FALSE(sheet.changed);
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0], c.message);
    // The sheet opened on the FTP page, so the refusal itself has brought the page with the bad
    // entry to the front.
    EXPECT_EQ(sheet.Tabs()->currentWidget(), sheet.Page(c.page));
    // The chart page's own entry was valid, yet it is not taken over either: OK stores everything
    // or nothing.
    EXPECT_EQ(sheet.Values().FastDraw, 1);
    EXPECT_EQ(sheet.Values().GapMinutes, given.GapMinutes);
    EXPECT_EQ(sheet.Values().DataFilesDays, given.DataFilesDays);
    EXPECT_EQ(sheet.Values().Delimiter, given.Delimiter);

    // Leaving the page with the bad entry is refused as well; once it is put right the sheet closes.
    sheet.Tabs()->setCurrentWidget(sheet.Page(c.page));
    // Changing tabs checks the page being left. The sheet goes back to it and reports the entry
    // again.
    sheet.Tabs()->setCurrentWidget(sheet.Page(IDD_OPT_EQUALISING));
    EXPECT_EQ(sheet.Tabs()->currentWidget(), sheet.Page(c.page));
    // One message from OK and one from the tab change. Going back to the refused page must not set
    // off another check with a third message.
    EXPECT_EQ(messages.shown.size(), 2u);
    // 120 fits both ranges, 10 to 60000 and 90 to 365, so one text mends either number field.
    Control<QLineEdit>(sheet, c.page, c.id)->setText(c.page == IDD_OPT_EXPORT ? ";" : "120");
    sheet.Tabs()->setCurrentWidget(sheet.Page(IDD_OPT_EQUALISING));
    EXPECT_EQ(sheet.Tabs()->currentWidget(), sheet.Page(IDD_OPT_EQUALISING));
    sheet.accept();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    // Neither the tab change nor OK adds a message once the entry is valid.
    EXPECT_EQ(messages.shown.size(), 2u);
  }
}

TEST(OptionsSheet, DayCountWhileAllFilesLoad) {
  EnsureQtApp();
  Messages messages;
  AppSettings s;
  s.LoadAllFiles = 0;
  s.DataFilesDays = 120;
  COptionsSheet sheet(s);
  QCheckBox* all = Check(sheet, IDD_OPT_FILES, IDC_OPT_LOAD_ALL);
  QLineEdit* days = Edit(sheet, IDD_OPT_FILES, IDC_OPT_DAYS);
  EXPECT_TRUE(days->isEnabled());
  // Ticking the box disables the day field but leaves its text, so OK still stores 120 and the
  // count is there when the box is cleared again.
  all->setChecked(true);
  EXPECT_FALSE(days->isEnabled());
  EXPECT_EQ(days->text(), "120");
  sheet.accept();
  ASSERT_EQ(sheet.result(), QDialog::Accepted);
  EXPECT_EQ(sheet.Values().LoadAllFiles, 1);
  EXPECT_EQ(sheet.Values().DataFilesDays, 120);

  // A day count from an edited file that is out of range is not saved back even while it cannot be edited;
  // the user is told and can clear "Load all files" to put it right.
  s.LoadAllFiles = 1;
  // 30 is below the lowest count of 90. The range check does not skip the field for being
  // disabled.
  s.DataFilesDays = 30;
  COptionsSheet stored(s);
  stored.accept();
  EXPECT_NE(stored.result(), QDialog::Accepted);
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0], "Please enter an integer between 90 and 365.");
  EXPECT_EQ(stored.Tabs()->currentWidget(), stored.Page(IDD_OPT_FILES));
}

TEST(OptionsSheet, UnknownTemperatureUnitIsShownAndSavedAsTheDevicesOwn) {
  EnsureQtApp();
  AppSettings s;
  // A value that belongs to none of the three buttons, as an edited file could hold. The sheet
  // falls back to the device's own unit instead of showing no choice.
  s.TemperatureUnit = 7;
  COptionsSheet sheet(s);
  EXPECT_TRUE(Radio(sheet, IDD_OPT_TEMPERATURE, IDC_OPT_UNIT_DEVICE)->isChecked());
  sheet.accept();
  ASSERT_EQ(sheet.result(), QDialog::Accepted);
  EXPECT_EQ(sheet.Values().TemperatureUnit, 0);
  // OK replaces 7 by 0, which counts as a change although the user touched nothing, so the caller
  // learns that there is something to save.
  EXPECT_TRUE(sheet.changed);
}

TEST(OptionsSheet, GermanTexts) {
  EnsureQtApp();
  SetLanguage(Language::German);
  COptionsSheet sheet{AppSettings()};
  // The sheet takes its texts while it is built, so the language can go back at once; later tests
  // then find English however this one ends.
  SetLanguage(Language::English);
  EXPECT_EQ(sheet.windowTitle(), "Einstellungen");
  EXPECT_EQ(sheet.Tabs()->tabText(4), "Dateien");
  EXPECT_EQ(Check(sheet, IDD_OPT_FILES, IDC_OPT_LOAD_ALL)->text(), "&Alle Dateien laden");
}

// The sheet is wide enough for all seven tabs, in either language.
TEST(OptionsSheet, EveryTabIsShownWhole) {
  EnsureQtApp();
  for (Language language : {Language::English, Language::German}) {
    SetLanguage(language);
    COptionsSheet sheet{AppSettings()};
    SetLanguage(Language::English);
    // The tab bar has its final layout only after the sheet is shown and the pending events are
    // handled; the rectangles compared below depend on it.
    sheet.show();
    QCoreApplication::processEvents();
    QTabBar* bar = sheet.Tabs()->tabBar();
    ASSERT_EQ(bar->count(), 7);
    // In a bar that is too narrow, some tabs reach beyond its edge, and their rectangles are then
    // not inside the bar's.
    for (int i = 0; i < bar->count(); ++i)
      EXPECT_TRUE(bar->rect().contains(bar->tabRect(i))) << int(language) << " tab " << i;
  }
}

// The settings command of the started viewer runs the sheet and reloads what the change needs.
constexpr int64_t kJan1 = 1704067200;  // 2024-01-01 00:00 UTC

class SettingsCommand : public ViewerFixture {
 protected:
  // Starts the viewer with a two-day device loaded, then forgets the loaded files so a reload shows.
  void StartWithDevice() {
    ASSERT_TRUE(Start());
    CDolvDevice dev = Device("opts");
    devgen::DeviceSpec spec;
    spec.strings = 1;
    spec.modules = 8;
    spec.days = 2;
    spec.firstDay = kJan1;
    spec.interval = 3600;
    spec.ringFile = false;
    devgen::WriteDevice(dev.dst, spec);
    // Two days give two log files. The tests below expect FilesRead to be 2 after a reload and 0
    // without one, which works because the loaded sets are dropped right after this.
    ASSERT_EQ(app().LoadDevice(dev), 2u);
    frame().ClearLogSets();
    ASSERT_EQ(FilesRead(frame()), 0u);
  }
};

TEST_F(SettingsCommand, ChangedUnitReloadsTheDevice) {
  StartWithDevice();
  WhenSheetOpens([](COptionsSheet& s) {
    Radio(s, IDD_OPT_TEMPERATURE, IDC_OPT_UNIT_FAHRENHEIT)->click();
    ClickOk(s);
  });
  // Returns after the sheet has closed and the command has acted on the result, so the checks can
  // follow directly.
  frame().OnCommand(ID_SETTINGS);
  EXPECT_EQ(FilesRead(frame()), 2u);
  EXPECT_EQ(frame().ActiveView()->WindowId(), IDD_DEVICE);
  EXPECT_EQ(app().Settings.TemperatureUnit, 2);
  // Read from the folder into a fresh object, which shows that the unit reached the file and not
  // just the running program.
  AppSettings reread;
  ASSERT_TRUE(reread.Load(dir_.path()));
  EXPECT_EQ(reread.TemperatureUnit, 2);
}

TEST_F(SettingsCommand, ChangedGapIsSavedWithoutReloading) {
  StartWithDevice();
  WhenSheetOpens([](COptionsSheet& s) {
    // The box is clear by default, so one click switches the gap setting on.
    Check(s, IDD_OPT_GAPS, IDC_OPT_SUPPRESS_GAPS)->click();
    Edit(s, IDD_OPT_GAPS, IDC_OPT_GAP_MINUTES)->setText("240");
    ClickOk(s);
  });
  frame().OnCommand(ID_SETTINGS);
  // Still the 0 that StartWithDevice left: a changed gap is saved like the unit but does not read
  // the log files again.
  EXPECT_EQ(FilesRead(frame()), 0u);
  EXPECT_EQ(app().Settings.GapEnabled, 1);
  EXPECT_EQ(app().Settings.GapMinutes, 240);
  AppSettings reread;
  ASSERT_TRUE(reread.Load(dir_.path()));
  EXPECT_EQ(reread.GapMinutes, 240);
}

TEST_F(SettingsCommand, OkWithoutChangeOrCancelSavesNothing) {
  StartWithDevice();
  const std::string ini = dir_.file("dolvview.ini");
  for (bool ok : {true, false}) {
    // Removed before both rounds, so a file found afterwards could only have been written by this
    // command.
    std::filesystem::remove(ini);
    WhenSheetOpens([ok](COptionsSheet& s) {
      // Cancel after an edit keeps the settings too.
      if (!ok) Radio(s, IDD_OPT_TEMPERATURE, IDC_OPT_UNIT_CELSIUS)->setChecked(true);
      ok ? ClickOk(s) : ClickCancel(s);
    });
    frame().OnCommand(ID_SETTINGS);
    EXPECT_FALSE(std::filesystem::exists(ini)) << ok;
    EXPECT_EQ(FilesRead(frame()), 0u);
    // Holds after both rounds: the Celsius choice made before Cancel does not reach the running
    // settings.
    EXPECT_EQ(app().Settings.TemperatureUnit, 0);
  }
}

TEST_F(SettingsCommand, AnUnsavableSettingsFileIsReported) {
  StartWithDevice();
  // A folder where the file should be cannot be written, also for a test running as root.
  const std::string ini = dir_.file("dolvview.ini");
  // A directory cannot be created over an existing file, so any saved settings file goes first.
  std::filesystem::remove(ini);
  std::filesystem::create_directory(ini);
  // Drops what starting and loading may have reported, so that the count below covers the settings
  // command alone.
  messages.clear();
  WhenSheetOpens([](COptionsSheet& s) {
    Check(s, IDD_OPT_CHARTS, IDC_OPT_FAST_DRAW)->click();
    ClickOk(s);
  });
  frame().OnCommand(ID_SETTINGS);
  // The failed save does not undo the change: it stays in force for the running program, as the
  // message says.
  EXPECT_EQ(app().Settings.FastDraw, 1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "The settings could not be saved to <" + ini + ">; they hold only until the program ends.");
  std::filesystem::remove(ini);
}

}  // namespace
