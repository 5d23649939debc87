// Tests of the report header file "dolvdev.ini": round trips, line breaks, brackets, dates, peers.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdint>
#include <set>
#include <vector>

#include "app/print_dialog.h"
#include "app/report_header.h"
#include "app/tests/app_test_util.h"
#include "app/tests/qt_test_env.h"
#include "app/view_base.h"
#include "res/resource_ids.h"
#include "support/clock.h"
#include "tests/common/small_disk.h"

using namespace dolv;

namespace {

// The tests save a header into a folder, read it back and compare it with the file as an outside
// INI reader sees it; the later ones reach the same save through the print settings dialog,
// clicked by a handler that runs while the dialog is open. This header is their common starting
// point. Its texts hold brackets, equals signs, a semicolon and line breaks, which an INI reader
// could take for syntax, and its fractions are exact both in binary and in six decimals.
ReportHeader Sample() {
  ReportHeader h;
  h.custdate = 1700000000;
  h.custname = "ACME [Berlin]";
  h.custroom = "Room=[B12] ; east";
  h.technician = "J. Doe";
  h.notes = "first line\nsecond [line]\nthird";
  h.upsname = "UPS 1";
  h.upstype = "Type=9";
  h.dischcurr = 12.5;
  h.ratedload = 160.25;
  h.dischtime = 1.5;
  h.showlegend = 1;
  h.titleportrait = 1;
  return h;
}

}  // namespace

// Checks the file from both sides: first through the matching reader, then through Python's INI
// parser, so an error that writer and reader share would still show.
TEST(ReportHeader, RoundTripThroughFileAndPython) {
  TempDir tmp;
  const ReportHeader h = Sample();
  ASSERT_TRUE(SaveReportSettings(tmp.path(), h));
  ReportHeader r;
  ASSERT_TRUE(ReadReportSettings(tmp.path(), &r));
  EXPECT_EQ(r.custdate, h.custdate);
  EXPECT_EQ(r.custname, h.custname);
  EXPECT_EQ(r.custroom, h.custroom);
  EXPECT_EQ(r.technician, h.technician);
  EXPECT_EQ(r.notes, h.notes);
  EXPECT_EQ(r.upsname, h.upsname);
  EXPECT_EQ(r.upstype, h.upstype);
  EXPECT_DOUBLE_EQ(r.dischcurr, 12.5);
  EXPECT_DOUBLE_EQ(r.ratedload, 160.25);
  EXPECT_DOUBLE_EQ(r.dischtime, 1.5);
  EXPECT_EQ(r.showlegend, 1);
  EXPECT_EQ(r.titleportrait, 1);

  // The outside reader sees one line per key, the notes as one line with bars, the numbers as "%lf".
  auto py = PythonIni(tmp.file("dolvdev.ini"));
  EXPECT_EQ(py["settings/custname"], "ACME [Berlin]");
  EXPECT_EQ(py["settings/custroom"], "Room=[B12] ; east");
  EXPECT_EQ(py["settings/notes"], "first line|second [line]|third");
  EXPECT_EQ(py["settings/dischcurr"], "12.500000");
  EXPECT_EQ(py["settings/ratedload"], "160.250000");
  EXPECT_EQ(py["settings/custdate"], "1700000000");
  EXPECT_EQ(py["settings/showlegend"], "1");
  // One key for each of the twelve fields. A line break or bracket that got through as syntax
  // could add, drop or split entries and change this count.
  EXPECT_EQ(py.size(), 12u);

  // Saving what was read changes no byte.
  const std::string text = ReadText(tmp.file("dolvdev.ini"));
  // Saves r, the header as it was read, not h, so a difference that reading brought in would reach
  // the bytes.
  ASSERT_TRUE(SaveReportSettings(tmp.path(), r));
  EXPECT_EQ(ReadText(tmp.file("dolvdev.ini")), text);
}

// Each line break, whether CRLF, CR or LF, becomes one bar in the file, and each bar becomes one
// LF on reading. Text is therefore stable only from the first reading on: "a\r\nb" is stored as
// "a|b" and comes back as "a\nb".
TEST(ReportHeader, LineBreakFormsAndUserBars) {
  struct Case {
    const char* notes;
    const char* stored;
    const char* readBack;
  };
  const std::vector<Case> cases = {
      {"a\r\nb", "a|b", "a\nb"},
      {"a\nb", "a|b", "a\nb"},
      {"a\rb", "a|b", "a\nb"},
      {"a\n\nb\n", "a||b|", "a\n\nb\n"},
      {"x|y", "x|y", "x\ny"},            // a bar typed by the user comes back as a line break
      {"custroom=injected", "custroom=injected", "custroom=injected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notes);
    TempDir tmp;
    ReportHeader h;
    h.notes = c.notes;
    // The last case's notes look like a custroom line. A known value here shows that they stay
    // within their own key and do not replace another one.
    h.custroom = "kept";
    ASSERT_TRUE(SaveReportSettings(tmp.path(), h));
    auto py = PythonIni(tmp.file("dolvdev.ini"));
    EXPECT_EQ(py["settings/notes"], c.stored);
    EXPECT_EQ(py["settings/custroom"], "kept");
    ReportHeader r;
    ASSERT_TRUE(ReadReportSettings(tmp.path(), &r));
    EXPECT_EQ(r.notes, c.readBack);
    EXPECT_EQ(r.custroom, "kept");
  }
}

// The date is an int64_t in the header but comes back as a signed 32-bit value. 2147483648 is
// 2^31, so only the top bit of its low 32 bits is set, and it reads back as -2147483648;
// 2147483647 is the largest value that returns unchanged.
TEST(ReportHeader, DatesKeepTheirLow32Bits) {
  const std::vector<std::pair<int64_t, int64_t>> cases = {
      {0, 0}, {-1, -1}, {2147483647, 2147483647}, {2147483648LL, -2147483648LL}, {1700000000, 1700000000}};
  for (const auto& [written, read] : cases) {
    SCOPED_TRACE(written);
    TempDir tmp;
    ReportHeader h;
    h.custdate = written;
    ASSERT_TRUE(SaveReportSettings(tmp.path(), h));
    ReportHeader r;
    ASSERT_TRUE(ReadReportSettings(tmp.path(), &r));
    EXPECT_EQ(r.custdate, read);
  }
}

// A missing file counts as a successful read: it returns true and resets the texts and numbers,
// with the date taken from the clock.
TEST(ReportHeader, MissingFileGivesEmptyHeaderDatedNow) {
  // The clock is fixed so that "now" has a known value, and released at the end because later
  // tests in this process read the same clock.
  qstd::ClockSetFixed(1234567890);
  TempDir tmp;
  // Starts from a filled header: with a fresh one, the empty results below would not prove that
  // reading clears old values.
  ReportHeader r = Sample();
  r.showlegend = 1;
  // The two flags differ, so a read that set both to the same default would fail one of the checks
  // below.
  r.titleportrait = 0;
  ASSERT_TRUE(ReadReportSettings(tmp.path(), &r));
  EXPECT_EQ(r.custdate, 1234567890);
  EXPECT_EQ(r.custname, "");
  EXPECT_EQ(r.notes, "");
  EXPECT_EQ(r.upstype, "");
  EXPECT_EQ(r.dischcurr, 0);
  EXPECT_EQ(r.dischtime, 0);
  // The flags keep what the caller had.
  EXPECT_EQ(r.showlegend, 1);
  EXPECT_EQ(r.titleportrait, 0);
  EXPECT_FALSE(ReadReportSettings(tmp.path(), nullptr));
  qstd::ClockClearFixed();
}

// Reads text the program did not write: spaces around the equals sign and after the value, CRLF
// line ends, numbers in odd forms, and keys left out.
TEST(ReportHeader, HandWrittenFileAndAbsentKeys) {
  qstd::ClockSetFixed(1000);
  TempDir tmp;
  WriteText(tmp.file("dolvdev.ini"),
            "[settings]\r\n"
            "custname = Plant 7 \r\n"
            "dischcurr=2,5\r\n"
            "ratedload=nan\r\n"
            "dischtime=-inf\r\n"
            "showlegend=1.9\r\n"
            "titleportrait=junk\r\n"
            "notes=one|two\r\n");
  ReportHeader r;
  ASSERT_TRUE(ReadReportSettings(tmp.path(), &r));
  EXPECT_EQ(r.custname, "Plant 7");
  EXPECT_EQ(r.custdate, 1000);  // absent: now
  EXPECT_DOUBLE_EQ(r.dischcurr, 2.0);  // the C numeric locale stops at the comma
  EXPECT_EQ(r.ratedload, 0);           // no finite number: none
  EXPECT_EQ(r.dischtime, 0);
  // Only the whole part of "1.9" counts; the flag is not rounded up to 2.
  EXPECT_EQ(r.showlegend, 1);
  EXPECT_EQ(r.titleportrait, 0);
  EXPECT_EQ(r.notes, "one\ntwo");
  qstd::ClockClearFixed();
}

TEST(ReportHeader, SaveFailureLeavesOldFileWhole) {
  TempDir tmp;
  // A regular file stands where the folder should be, so no header file can be created below it.
  WriteText(tmp.file("plain"), "x");
  EXPECT_FALSE(SaveReportSettings(tmp.file("plain"), Sample()));

  // A value too long for one INI line is refused, and the old file stays as it was.
  ASSERT_TRUE(SaveReportSettings(tmp.path(), Sample()));
  const std::string before = ReadText(tmp.file("dolvdev.ini"));
  ReportHeader big = Sample();
  // 9000 characters without a line break, in an otherwise valid header, so the length of the notes
  // is the only reason for the refusal.
  big.notes.assign(9000, 'n');
  EXPECT_FALSE(SaveReportSettings(tmp.path(), big));
  EXPECT_EQ(ReadText(tmp.file("dolvdev.ini")), before);
}

// ---- saving from the print settings dialog

namespace {

// Lists the names directly in the folder, without descending. A set makes the comparison
// independent of directory order, and a temporary file left behind by a save shows up as an extra
// name.
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

}  // namespace

// A header whose save fails (its disk full) is told with the file's name, and the dialog stays open with the
// entries: OK saves them once there is room, Cancel drops them. The old file and the folder's other files stay
// whole meanwhile.
TEST(ReportHeaderSave, AFailedSaveIsToldAndTheEntriesStayInTheDialog) {
  EnsureQtApp();
  TempDir tmp;
  testdisk::SmallDisk disk(tmp.file("disk"), 1 << 20);
  // Where the small disk cannot be mounted the test is skipped, as a full disk could not be
  // produced.
  if (!disk.Mounted()) GTEST_SKIP() << disk.WhyNot();
  const std::string folder = disk.File("Plant");
  std::filesystem::create_directories(folder);
  const std::string file = folder + "/dolvdev.ini";
  ASSERT_TRUE(SaveReportSettings(folder, Sample()));
  // A bystander file, there to show that a failed save leaves the rest of the folder alone.
  WriteText(folder + "/dolv20240101.008", "log");
  const std::string oldText = ReadText(file);
  const std::set<std::string> names = Names(folder);
  std::vector<std::string> messages;
  // The sink holds a reference to the local vector, so it has to be replaced before this function
  // returns.
  SetMessageSink([&](MessageIcon, const std::string& text) { messages.push_back(text); });
  CDolvDevice device;
  device.dst = folder;
  CEmptyView view(IDD_PRINT_SETTINGS);
  view.SetDolvData(&device, nullptr, nullptr);

  struct Case {
    Language language;
    bool saveLater;  // OK again once there is room; else Cancel
    const char* name;
    std::string told;
  };
  const Case cases[] = {
      {Language::English, true, "Substation North",
       "The print settings could not be saved to\n\n<" + file + ">\n\nThe disk may be full or the folder "
       "write-protected. Your entries are still in the dialog: make room, then choose OK again, or Cancel to drop "
       "them."},
      {Language::German, false, "Umspannwerk Süd",
       "Die Druckeinstellungen konnten nicht in\n\n<" + file + ">\n\ngespeichert werden. Der Datenträger ist "
       "vielleicht voll oder der Ordner schreibgeschützt. Ihre Eingaben stehen noch im Dialog: Schaffen Sie Platz "
       "und wählen Sie erneut OK, oder verwerfen Sie sie mit Abbrechen."},
  };
  // What the file should hold while a save fails. It moves on after each case, because the second
  // case starts from the file that the first one saved.
  std::string saved = oldText;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetLanguage(c.language);
    messages.clear();
    // The disk is filled before the dialog opens, so the first OK finds no room.
    ASSERT_TRUE(disk.Fill("filler"));
    bool stayedOpen = false;
    QString kept;
    std::string fileMeanwhile;
    std::set<std::string> namesMeanwhile;
    // Registered before EditPrintSettings, which opens the dialog and returns only once it has
    // closed. The handler copies what it sees into locals, and the checks follow after the call.
    OnNextModal<CDOLVPrintDlg>([&](CDOLVPrintDlg* dlg) {
      auto* name = dlg->findChild<QLineEdit*>(ResName(IDC_CUSTNAME));
      name->setText(QString::fromUtf8(c.name));
      QTest::mouseClick(dlg->findChild<QPushButton*>(ResName(IDOK_BUTTON)), Qt::LeftButton);
      stayedOpen = dlg->isVisible();
      kept = name->text();
      fileMeanwhile = ReadText(file);
      namesMeanwhile = Names(folder);
      // Makes room again, so the second click on OK can succeed. With Cancel there is room too, so
      // an unchanged file then comes from the cancelling and not from the full disk.
      std::filesystem::remove(disk.File("filler"));
      const int button = c.saveLater ? IDOK_BUTTON : IDCANCEL_BUTTON;
      QTest::mouseClick(dlg->findChild<QPushButton*>(ResName(button)), Qt::LeftButton);
    });
    EXPECT_EQ(view.EditPrintSettings(true, true), c.saveLater);
    // Exactly one message: the first OK reports the failure, and neither the later OK nor Cancel
    // adds another.
    EXPECT_EQ(messages, std::vector<std::string>{c.told});
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(kept, QString::fromUtf8(c.name));
    EXPECT_EQ(fileMeanwhile, saved);
    EXPECT_EQ(namesMeanwhile, names);
    ReportHeader back;
    ReadReportSettings(folder, &back);
    // After Cancel the file still has the name saved by the first case, not the one from the
    // sample.
    EXPECT_EQ(back.custname, c.saveLater ? c.name : "Substation North");
    EXPECT_EQ(back.technician, "J. Doe");
    // The view's own header has to agree with the file in both outcomes: updated after OK,
    // unchanged after Cancel.
    EXPECT_EQ(view.Header().custname, back.custname);
    EXPECT_EQ(Names(folder), names);
    saved = ReadText(file);
  }
  SetLanguage(Language::English);
  SetMessageSink({});
}

// The device's folder deleted by hand while the print settings dialog is open: OK says that the folder is
// missing, naming it (not a full disk), makes no folder anywhere, and keeps the entries in the dialog.
TEST(ReportHeaderSave, ASaveIntoAFolderDeletedMeanwhileSaysTheFolderIsMissing) {
  EnsureQtApp();
  TempDir tmp;
  const std::string folder = tmp.file("Plant");
  std::vector<std::string> messages;
  SetMessageSink([&](MessageIcon, const std::string& text) { messages.push_back(text); });
  struct Case {
    Language language;
    std::string told;
  };
  const Case cases[] = {
      {Language::English,
       "The print settings could not be saved: the device's folder\n\n<" + folder + ">\n\ndoes not exist. It may "
       "have been deleted, moved or renamed. Your entries are still in the dialog: restore the folder, then "
       "choose OK again, or Cancel to drop them."},
      {Language::German,
       "Die Druckeinstellungen konnten nicht gespeichert werden: Der Geräteordner\n\n<" + folder + ">\n\nexistiert "
       "nicht. Er wurde vielleicht gelöscht, verschoben oder umbenannt. Ihre Eingaben stehen noch im Dialog: "
       "Stellen Sie den Ordner wieder her und wählen Sie erneut OK, oder verwerfen Sie sie mit Abbrechen."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.language));
    SetLanguage(c.language);
    messages.clear();
    // Made anew for each language, since the previous round ended with the folder gone.
    std::filesystem::create_directories(folder);
    CDolvDevice device;
    device.dst = folder;
    CEmptyView view(IDD_PRINT_SETTINGS);
    view.SetDolvData(&device, nullptr, nullptr);
    // The folder exists while the view is given its device and is gone before OK is clicked. This
    // call removes only an empty directory, so nothing may have been written there by then.
    std::filesystem::remove(folder);
    bool stayedOpen = false;
    OnNextModal<CDOLVPrintDlg>([&](CDOLVPrintDlg* dlg) {
      dlg->findChild<QLineEdit*>(ResName(IDC_CUSTNAME))->setText("ACME");
      QTest::mouseClick(dlg->findChild<QPushButton*>(ResName(IDOK_BUTTON)), Qt::LeftButton);
      stayedOpen = dlg->isVisible();
      QTest::mouseClick(dlg->findChild<QPushButton*>(ResName(IDCANCEL_BUTTON)), Qt::LeftButton);
    });
    EXPECT_FALSE(view.EditPrintSettings(true, true));
    EXPECT_EQ(messages, std::vector<std::string>{c.told});
    EXPECT_TRUE(stayedOpen);
    EXPECT_FALSE(std::filesystem::exists(folder));
    // The typed "ACME" must not reach the view's header, since it was never saved and the dialog
    // was cancelled.
    EXPECT_EQ(view.Header().custname, "");
  }
  // Language and message sink are shared by the whole process, so both are put back for the tests
  // that follow.
  SetLanguage(Language::English);
  SetMessageSink({});
}
