// The conversion dialog of an older installation's device list: its form in both languages, the conversion that
// starts once it is visible, and the start-up that names the devices the database refused.
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <filesystem>

#include "app/app_messages.h"
#include "app/app_settings.h"
#include "app/dolv_app.h"
#include "app/frame_strings.h"
#include "transfer/convert_db_dialog.h"
#include "transfer/tests/transfer_test_env.h"
#include "transfer/transfer_resource_ids.h"

namespace {

using namespace dolv;
namespace fs = std::filesystem;

// The tests run the conversion dialog against a database file in a temporary folder and judge it
// by its return code, its result record, its progress reports and the rows left in the table. A
// refused device is produced by a trigger inside the database, so the failure takes the same path
// as a real insert error. The last test goes through the application's start-up instead of
// building the dialog itself. The language and the installed hooks outlive a single dialog, so
// they are put back after use.
CDolvDevice Legacy(const std::string& id, const std::string& name) {
  CDolvDevice d;
  d.id = id;
  d.name = name;
  d.ip = name + ".example";
  d.dst = "/srv/dolv/" + name;
  d.user = "admin";
  d.pwd = "pw";
  return d;
}

// Records each report of the conversion and whether the window was on the screen then.
class RecordingConvertDB : public CConvertDB {
 public:
  using CConvertDB::CConvertDB;
  void UpdateProgress(const std::string& source, const std::string& destination, int64_t total,
                      int64_t position) override {
    steps.emplace_back(total, position);
    // Once a report arrives with the window hidden, this stays false for the rest of the run.
    visibleThroughout = visibleThroughout && isVisible();
    CConvertDB::UpdateProgress(source, destination, total, position);
  }
  std::vector<std::pair<int64_t, int64_t>> steps;
  bool visibleThroughout = true;
};

class ConvertDBTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    SetLanguage(Language::English);
  }
  // The form test ends its loop in German; without this the next test could start with German
  // texts.
  void TearDown() override { SetLanguage(Language::English); }
  TempDir dir_;
};

TEST_F(ConvertDBTest, FormShowsItsTextAndBarWithoutCancelInBothLanguages) {
  struct Case {
    Language language;
    QString caption, text;
  };
  const Case cases[] = {
      {Language::English, "Converting database", "Converting data - this may take some minutes ..."},
      {Language::German, "Konvertieren der Datenbank", "Daten werden konvertiert - dies kann einige Minuten dauern ..."},
  };
  for (const Case& c : cases) {
    SetLanguage(c.language);
    CConvertDB dlg(nullptr, 0, nullptr, std::string());
    EXPECT_EQ(dlg.objectName(), "178");
    EXPECT_EQ(dlg.windowTitle(), c.caption);
    auto* text = dlg.findChild<QLabel*>("convertText");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), c.text);
    for (int id : {IDC_PROGRESS_BAR, IDC_PROGRESS_SOURCE, IDC_PROGRESS_DESTINATION})
      EXPECT_NE(dlg.findChild<QWidget*>(ResName(id)), nullptr) << id;
    // The dialog has not been shown yet, so isVisible() would be false for all its children;
    // isHidden() is true only for those hidden explicitly.
    for (int id : {IDC_PROGRESS_SOURCE_LABEL, IDC_PROGRESS_DESTINATION_LABEL, IDC_PROGRESS_CANCEL})
      EXPECT_TRUE(dlg.findChild<QWidget*>(ResName(id))->isHidden()) << id;
    // Escape does not end it.
    dlg.show();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent runs the handler before it returns, so the check below already sees what the key
    // did.
    QCoreApplication::sendEvent(&dlg, &escape);
    EXPECT_TRUE(dlg.isVisible());
  }
}

TEST_F(ConvertDBTest, WithoutAListItEndsAtOnceAndTouchesNoDatabase) {
  CDolvDB db;
  const std::string path = dir_.file("dolv.db");
  // The count of 3 contradicts the null list on purpose: the missing list decides, and the
  // database file is not even created.
  CConvertDB dlg(nullptr, 3, &db, path);
  EXPECT_EQ(dlg.DoModal(), 1);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(dlg.Result().opened);
}

// Devices already in the table are not written again, whether first or later in the list; a refused insert is
// named in the result and the others still go in.
TEST_F(ConvertDBTest, WritesTheDevicesWhileVisibleAndNamesTheRefusedOnes) {
  const std::string path = dir_.file("dolv.db");
  CDolvDB db;
  ASSERT_TRUE(db.Open(path, true));
  // The first and third of the four devices are stored beforehand, so the list alternates between
  // present and new ones.
  ASSERT_TRUE(db.InsertDevice(Legacy("{ID1}", "First")));
  ASSERT_TRUE(db.InsertDevice(Legacy("{ID3}", "Third")));
  db.Close();
  // The abort undoes only the refused insert; rows written before it stay.
  Sql(path, "create trigger refuse before insert on dolv when new.name = 'Fourth' "
            "begin select raise(abort, 'refused'); end;");

  const CDolvDeviceList devices = {Legacy("{ID1}", "First"), Legacy("{ID2}", "Second"), Legacy("{ID3}", "Third"),
                                   Legacy("{ID4}", "Fourth")};
  RecordingConvertDB dlg(&devices, int(devices.size()), &db, path);
  EXPECT_EQ(dlg.DoModal(), 2);
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_FALSE(db.IsOpen());
  // Four devices give five reports: position 0 at the start, then one step per device, whether it
  // was present, inserted or refused.
  EXPECT_EQ(dlg.steps, (std::vector<std::pair<int64_t, int64_t>>{{4, 0}, {4, 1}, {4, 2}, {4, 3}, {4, 4}}));
  EXPECT_TRUE(dlg.visibleThroughout);
  EXPECT_EQ(dlg.findChild<QProgressBar*>(ResName(IDC_PROGRESS_BAR))->value(), 4);

  const LegacyConvertResult& r = dlg.Result();
  EXPECT_TRUE(r.opened);
  EXPECT_EQ(r.present, 2);
  EXPECT_EQ(r.inserted, 1);
  EXPECT_EQ(r.failed, std::vector<std::string>{"Fourth"});
  // The row order shows who wrote what: First and Third come from the preparation, Second from the
  // conversion.
  EXPECT_EQ(Sql(path, "select id, name from dolv order by rowid;"), "{ID1}|First\n{ID3}|Third\n{ID2}|Second");
}

// At start-up the list of the settings file goes through the dialog. The user learns which devices are missing
// from the database, and the list stays in the settings file without a ".backup" copy.
TEST_F(ConvertDBTest, StartUpNamesTheDevicesTheDatabaseRefused) {
  const std::string data = dir_.file("data");
  fs::create_directories(data);
  EnvGuard env("DOLV_DATA_DIR", data.c_str());
  AppSettings english;
  english.Language = "en";
  // Saved first, because the old device section is appended to the text read back from this file.
  english.Save(data);
  const std::string ini = data + "/dolvview.ini";
  std::string text = ReadText(ini);
  text += "\n[dolvdev]\ndolv01=North,north.example," + data + "/north,,,,0,,,0,0,{N},\n";
  text += "dolv02=South,south.example," + data + "/south,,,,0,,,0,0,{S},\n";
  WriteText(ini, text);
  {
    CDolvDB db;
    // SQLite creates a trigger only on an existing table, so the database is set up before the
    // application starts.
    ASSERT_TRUE(db.Open(data + "/dolv.db", true));
    db.Close();
  }
  Sql(data + "/dolv.db", "create trigger refuse before insert on dolv when new.name = 'South' "
                         "begin select raise(abort, 'refused'); end;");

  std::vector<std::string> shown;
  SetMessageSink([&](MessageIcon, const std::string& t) { shown.push_back(t); });
  UseConversionDialog();
  {
    CDOLVViewApp app;
    app.showMessageBoxes = false;
    app.showMainWindow = false;
    app.autoSyncRunner = [](CDolvDeviceList&, bool, bool, CDolvDevice&) { return 2; };
    app.deviceChooser = [](CDolvDevice&) { return false; };
    ASSERT_TRUE(app.InitInstance({"dolvview"}));
    // Both devices are in the application's list, although the database holds only North.
    EXPECT_EQ(app.Devices.size(), 2u);
    app.ExitInstance();
  }
  // Both hooks are cleared before the test ends, as the message sink refers to a local variable.
  SetLegacyConversionRunner({});
  SetMessageSink({});

  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "These devices could not be written to the device database:\n\nSouth\n\nThe old device list is kept in <" +
                          ini + ">; check that the data folder can be written, then add the devices that are missing.");
  EXPECT_EQ(Sql(data + "/dolv.db", "select name from dolv;"), "North");
  EXPECT_NE(ReadText(ini).find("[dolvdev]"), std::string::npos);
  EXPECT_FALSE(fs::exists(ini + ".backup"));
}

}  // namespace
