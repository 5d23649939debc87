// The device configuration dialog, the device list dialog and the reordering of devices by dragging rows,
// driven offscreen through their controls; device rows are read back with the sqlite3 command-line tool.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <ctime>
#include <filesystem>
#include <functional>
#include <map>

#include "app/app_settings.h"
#include "app/device_conf_dialog.h"
#include "app/device_docs.h"
#include "app/device_list_dialog.h"
#include "app/dir_dialog.h"
#include "app/log_folder_transfer.h"
#include "app/frame_strings.h"
#include "app/msg_opt_dialog.h"
#include "app/start_view.h"
#include "app/tests/qt_test_env.h"
#include "res/resource_ids.h"
#include "res/string_ids.h"
#include "support/dirwalk.h"

namespace {

using namespace dolv;
namespace fs = std::filesystem;

void Click(QAbstractButton* b) {
  ASSERT_NE(b, nullptr);
  QTest::mouseClick(b, Qt::LeftButton);
}

void SetField(CDolvConf* d, int id, const QString& text) {
  QLineEdit* e = d->Field(id);
  e->clear();
  QTest::keyClicks(e, text);
}

QPushButton* OkOf(QDialog* d) { return d->findChild<QPushButton*>(ResName(IDOK_BUTTON)); }
QPushButton* CancelOf(QDialog* d) { return d->findChild<QPushButton*>(ResName(IDCANCEL_BUTTON)); }

// A data folder of its own with the device database in it; message boxes are recorded.
class DeviceDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    SetLanguage(Language::English);
    env_ = std::make_unique<EnvGuard>("DOLV_DATA_DIR", dir_.path().c_str());
    qwin::DirAddOwnedRoot(dir_.path());
    store_.SetDatabasePath(db());
    SetMessageSink([this](MessageIcon, const std::string& text) { messages.push_back(text); });
  }
  void TearDown() override {
    SetMessageSink({});
    SetGenerationProbe({});
    CDirDialog::SetRunner({});
    qwin::DirRemoveOwnedRoot(dir_.path());
  }
  std::string db() const { return dir_.file("dolv.db"); }
  std::string base() const { return dir_.file("dolv"); }

  // A device in the list and the database, with its folder below the folder of all devices.
  CDolvDevice& Add(const std::string& name, const std::string& ip, const std::string& desc = "", int64_t date = 0) {
    CDolvDevice d;
    d.id = "{" + name + "}";
    d.name = name;
    d.ip = ip;
    d.desc = desc;
    d.dst = base() + "/" + name;
    d.user = "admin";
    d.pwd = "pw";
    d.port = 22;
    d.httpport = 443;
    d.devtype = 2;
    d.timeout = 3000;
    d.date = date;
    d.dlrange = 6;
    fs::create_directories(d.dst);
    EXPECT_TRUE(store_.AddDevice(d));
    store_.Devices().push_back(d);
    return store_.Devices().back();
  }
  std::vector<std::string> ListNames() const {
    std::vector<std::string> names;
    for (const CDolvDevice& d : store_.Devices()) names.push_back(d.name);
    return names;
  }
  static std::vector<std::string> RowNames(CDolvList& dlg) {
    std::vector<std::string> names;
    for (int r = 0; r < dlg.List()->topLevelItemCount(); ++r)
      names.push_back(dlg.List()->topLevelItem(r)->text(kColName).toStdString());
    return names;
  }
  static void SelectRow(CDolvList& dlg, int row) {
    dlg.List()->clearSelection();
    dlg.List()->topLevelItem(row)->setSelected(true);
  }
  static QAction* Command(CDolvList& dlg, int id) { return dlg.findChild<QAction*>(ResName(id)); }

  TempDir dir_;
  std::unique_ptr<EnvGuard> env_;
  DeviceStore store_;
  AppSettings settings_;
  std::vector<std::string> messages;
};

// ---- the configuration dialog

// The fields stay where they are while an address is typed and the folder below follows it, so a click meant
// for the next field lands in it; at the dialog's own size and a small one, in both languages.
TEST_F(DeviceDialogs, TheFieldsStayInPlaceWhileTheFolderFollowsTheAddress) {
  const QString address = "substation-north-battery-room-2-ups-east.example.com:8022";
  for (Language language : {Language::English, Language::German})
    for (const QSize size : {QSize(), QSize(420, 560)}) {
      SCOPED_TRACE(std::string(language == Language::German ? "de " : "en ") + std::to_string(size.width()));
      SetLanguage(language);
      CDolvConf dlg(nullptr, "", false, false);
      ASSERT_TRUE(dlg.OnInitDialog());
      if (size.isValid()) dlg.resize(size);
      dlg.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
      const auto columns = [&dlg] {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        std::vector<int> lefts;
        for (int id : {IDC_CONF_NAME, IDC_CONF_ADDRESS, IDC_CONF_USER, IDC_CONF_PASSWORD})
          lefts.push_back(dlg.Field(id)->mapTo(&dlg, QPoint(0, 0)).x());
        lefts.push_back(dlg.FolderLabel()->mapTo(&dlg, QPoint(0, 0)).x());
        return lefts;
      };
      const std::vector<int> before = columns();
      QLineEdit* edit = dlg.Field(IDC_CONF_ADDRESS);
      edit->setFocus();
      for (int i = 1; i <= address.size(); ++i) {
        QTest::keyClicks(edit, address.mid(i - 1, 1));
        ASSERT_EQ(columns(), before) << "after " << address.left(i).toStdString();
      }
      EXPECT_TRUE(dlg.FolderLabel()->text().endsWith("-8022"));
    }
  SetLanguage(Language::English);
}

TEST_F(DeviceDialogs, NewDeviceDefaultsAndTheFolderThatFollowsTheAddress) {
  CDolvConf dlg(nullptr, "", false, false);
  ASSERT_TRUE(dlg.OnInitDialog());
  dlg.show();
  EXPECT_EQ(dlg.windowTitle(), QString("Add DOLV device data"));
  EXPECT_EQ(dlg.Field(IDC_CONF_USER)->text(), QString("admin"));
  EXPECT_EQ(dlg.Field(IDC_CONF_PASSWORD)->text(), QString(kDolvDefaultPasswordGen2));
  EXPECT_EQ(dlg.Field(IDC_CONF_FILE_PORT)->text(), QString("22"));
  EXPECT_EQ(dlg.Field(IDC_CONF_HTTP_PORT)->text(), QString("443"));
  EXPECT_EQ(dlg.Field(IDC_CONF_TIMEOUT)->text(), QString("3"));
  EXPECT_TRUE(dlg.Rm900()->isChecked());
  EXPECT_EQ(dlg.RangeCombo()->currentText(), QString("All available files"));
  EXPECT_TRUE(dlg.LogfilesButton()->isHidden());
  EXPECT_TRUE(dlg.DocumentsButton()->isHidden());

  // The folder follows what is typed, the colon of a port made a hyphen, and a typed path stays one folder
  // below the folder of all devices. An IPv6 address loses its brackets, and its name never starts with '-'.
  const std::vector<std::pair<QString, std::string>> typed = {
      {"host:8080", base() + "/host-8080"}, {"../../etc", base() + "/..-..-etc"}, {"..", base()},
      {"[::1]:46779", base() + "/0--1-46779"}, {"[fe80::1]:2121", base() + "/fe80--1-2121"},
      {"fe80::1", base() + "/fe80--1"}, {"[::]", base() + "/0--0"}, {"2001:db8::", base() + "/2001-db8--0"}};
  for (const auto& [address, folder] : typed) {
    SetField(&dlg, IDC_CONF_ADDRESS, address);
    EXPECT_EQ(dlg.FolderLabel()->text().toStdString(), folder) << address.toStdString();
  }
  SetField(&dlg, IDC_CONF_ADDRESS, "host:8080");
  SetField(&dlg, IDC_CONF_NAME, "North");
  // The older generation sets its ports and password at once.
  Click(dlg.Rm700());
  EXPECT_EQ(dlg.Field(IDC_CONF_FILE_PORT)->text(), QString("21"));
  EXPECT_EQ(dlg.Field(IDC_CONF_HTTP_PORT)->text(), QString("80"));
  EXPECT_EQ(dlg.Field(IDC_CONF_PASSWORD)->text(), QString(kDolvDefaultPasswordGen1));
  const int64_t before = std::time(nullptr);
  Click(OkOf(&dlg));
  ASSERT_EQ(dlg.QDialog::result(), QDialog::Accepted) << (messages.empty() ? "" : messages.back());
  const CDolvDevice& r = dlg.resultDevice;
  EXPECT_EQ(r.name, "North");
  EXPECT_EQ(r.ip, "host:8080");
  EXPECT_EQ(r.dst, base() + "/host-8080");
  EXPECT_TRUE(fs::is_directory(r.dst));
  EXPECT_EQ(r.id.size(), 38u);
  EXPECT_EQ(r.devtype, 1);
  EXPECT_EQ(r.port, 21);
  EXPECT_EQ(r.timeout, 3000);
  EXPECT_EQ(r.dlrange, 6);
  EXPECT_LE(std::abs(r.date - before), 5);
}

TEST_F(DeviceDialogs, ConfigurationFieldChecksKeepTheDialogOpen) {
  Add("Alpha", "10.0.0.1");
  struct Case {
    int field;
    QString text;
    std::string message;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {IDC_CONF_NAME, "", "You must enter a name."},
      {IDC_CONF_NAME, "   ", "You must enter a name."},
      {IDC_CONF_PASSWORD, " ", ""},
      {IDC_CONF_ADDRESS, "", "You must enter an IP address or hostname."},
      {IDC_CONF_USER, "", "You must enter a user name."},
      {IDC_CONF_PASSWORD, "", "You must enter a password."},
      {IDC_CONF_ADDRESS, "bad host", "<bad host> is no valid IP address or hostname (an optional :port may follow)."},
      {IDC_CONF_ADDRESS, "999.1.1.1", "<999.1.1.1> is no valid IP address or hostname (an optional :port may follow)."},
      {IDC_CONF_ADDRESS, "host:70000", "<host:70000> is no valid IP address or hostname (an optional :port may follow)."},
      {IDC_CONF_ADDRESS, "a/b", "<a/b> is no valid IP address or hostname (an optional :port may follow)."},
      {IDC_CONF_FILE_PORT, "65536", "Please enter an integer between 0 and 65535."},
      {IDC_CONF_FILE_PORT, "-1", "Please enter an integer between 0 and 65535."},
      {IDC_CONF_FILE_PORT, "2x", "Please enter an integer between 0 and 65535."},
      {IDC_CONF_HTTP_PORT, "70000", "Please enter an integer between 0 and 65535."},
      {IDC_CONF_TIMEOUT, "0", "Please enter an integer between 1 and 60."},
      {IDC_CONF_TIMEOUT, "61", "Please enter an integer between 1 and 60."},
      {IDC_CONF_NAME, " alpha", "A device named < alpha> is already in the list."},
      {IDC_CONF_ADDRESS, "fe80::1", ""},
      {IDC_CONF_ADDRESS, "[fe80::1]:8443", ""},
      {IDC_CONF_ADDRESS, "dolv-7.example.org", ""},
      {IDC_CONF_TIMEOUT, "60", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    CDolvConf dlg(nullptr, "", false, false, nullptr, &store_.Devices());
    dlg.OnInitDialog();
    SetField(&dlg, IDC_CONF_NAME, "Beta");
    SetField(&dlg, IDC_CONF_ADDRESS, "10.0.0.2");
    SetField(&dlg, c.field, c.text);
    messages.clear();
    Click(OkOf(&dlg));
    if (c.message.empty()) {
      EXPECT_EQ(dlg.QDialog::result(), QDialog::Accepted) << (messages.empty() ? "" : messages.back());
      EXPECT_TRUE(messages.empty());
    } else {
      EXPECT_NE(dlg.QDialog::result(), QDialog::Accepted);
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0], c.message);
    }
  }

  // A folder chosen with Browse that another device uses, or one that holds the data folder, is refused.
  const std::vector<std::pair<std::string, std::string>> folders = {
      {base() + "/Alpha", "The folder <" + base() + "/Alpha> already holds the files of device <Alpha>."},
      {base() + "/Alpha/sub", "The folder <" + base() + "/Alpha/sub> already holds the files of device <Alpha>."},
      {dir_.path(), "<" + dir_.path() + "> cannot hold the logfiles of a device: choose an absolute folder of its own, "
                                        "not the data folder, the folder of all devices, the home folder or a folder "
                                        "above them."},
  };
  for (const auto& [folder, message] : folders) {
    fs::create_directories(folder);
    const std::string chosen = folder;
    CDirDialog::SetRunner([chosen](QFileDialog&) { return QStringList{QString::fromStdString(chosen)}; });
    CDolvConf dlg(nullptr, "", false, false, nullptr, &store_.Devices());
    dlg.OnInitDialog();
    SetField(&dlg, IDC_CONF_NAME, "Beta");
    SetField(&dlg, IDC_CONF_ADDRESS, "10.0.0.2");
    Click(dlg.BrowseButton());
    EXPECT_EQ(dlg.FolderLabel()->text().toStdString(), folder);
    // The folder no longer follows the address once one was chosen.
    SetField(&dlg, IDC_CONF_ADDRESS, "10.0.0.3");
    EXPECT_EQ(dlg.FolderLabel()->text().toStdString(), folder);
    messages.clear();
    Click(OkOf(&dlg));
    EXPECT_NE(dlg.QDialog::result(), QDialog::Accepted);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], message);
  }
}

// Every label with a mnemonic has the field it names as buddy (else it shows a literal "&"), in both languages.
TEST_F(DeviceDialogs, LabelsNameTheirFields) {
  CDolvDevice& d = Add("Alpha", "10.0.0.1");
  for (Language language : {Language::English, Language::German}) {
    SetLanguage(language);
    CDolvConf edit(&d, d.ip, false, false);
    edit.OnInitDialog();
    SetLanguage(Language::English);
    int named = 0;
    for (QLabel* l : edit.findChildren<QLabel*>()) {
      const QString t = l->text();
      if (!t.contains('&') || t.contains("&&")) continue;
      ++named;
      EXPECT_NE(l->buddy(), nullptr) << t.toStdString();
    }
    EXPECT_GE(named, 9);
  }
}

// Devices from older Windows files hold Windows-1252 bytes, which the fields show as replacement characters.
// Saving an edit of another field keeps those bytes (a password would no longer log in, a name or folder would
// read differently); a field the user retypes takes the typed text.
TEST_F(DeviceDialogs, AnEditKeepsTheBytesOfFieldsLeftAlone) {
  CDolvDevice& d = Add("Stra\xDF" "e", "10.0.0.1", "Halle S\xFC" "d");
  d.user = "M\xFCller";
  d.pwd = "p\xF6ss'%s";
  d.dst = base() + "/Gr\xFCn";
  fs::create_directories(d.dst);
  ASSERT_TRUE(store_.UpdateDevice(d));
  struct Case {
    int retyped;  // the field the user types anew; 0: none
    const char* typed;
  };
  for (const Case& c : {Case{0, ""}, Case{IDC_CONF_NAME, "Stra\xC3\x9F" "e 2"}}) {
    SCOPED_TRACE(c.retyped);
    CDolvConf edit(&d, d.ip, false, false, nullptr, &store_.Devices());
    edit.OnInitDialog();
    SetField(&edit, IDC_CONF_TIMEOUT, "7");
    if (c.retyped) SetField(&edit, c.retyped, QString::fromUtf8(c.typed));
    Click(OkOf(&edit));
    ASSERT_EQ(edit.QDialog::result(), QDialog::Accepted);
    const CDolvDevice& r = edit.resultDevice;
    EXPECT_EQ(r.timeout, 7000);
    EXPECT_EQ(r.name, c.retyped == IDC_CONF_NAME ? std::string(c.typed) : d.name);
    EXPECT_EQ(r.desc, d.desc);
    EXPECT_EQ(r.user, d.user);
    EXPECT_EQ(r.pwd, d.pwd);
    EXPECT_EQ(r.dst, d.dst);
  }
}

TEST_F(DeviceDialogs, EditAndPasteModes) {
  CDolvDevice& d = Add("Alpha", "10.0.0.1", "Main hall", 1700000000);
  d.timeout = 2500;
  d.tz = -1;
  d.dlrange = 0;
  d.devtype = 0;
  d.flags = kDolvDocumentsFlag;
  d.sync = 1;

  // Without device connections the generation cannot be learned, and the dialog says so.
  {
    CDolvConf edit(&d, d.ip, false, false);
    edit.OnInitDialog();
    EXPECT_EQ(edit.windowTitle(), QString("Edit DOLV device data"));
    EXPECT_FALSE(edit.ProbeNote()->isHidden());
    EXPECT_EQ(edit.ProbeNote()->text().toStdString(), Text(IDS_CONF_NO_PROBE));
    EXPECT_FALSE(edit.LogfilesButton()->isHidden());
    EXPECT_EQ(edit.Field(IDC_CONF_TIMEOUT)->text(), QString("2"));
    EXPECT_EQ(edit.RangeCombo()->currentIndex(), -1);
    EXPECT_TRUE(edit.Rm700()->isChecked());
    // The folder of an existing device stays when its address changes.
    SetField(&edit, IDC_CONF_ADDRESS, "10.0.0.9");
    EXPECT_EQ(edit.FolderLabel()->text().toStdString(), d.dst);
    SetField(&edit, IDC_CONF_ADDRESS, "[::1]:46779");
    EXPECT_EQ(edit.FolderLabel()->text().toStdString(), d.dst);
    SetField(&edit, IDC_CONF_ADDRESS, "10.0.0.9");
    Click(OkOf(&edit));
    ASSERT_EQ(edit.QDialog::result(), QDialog::Accepted);
    const CDolvDevice& r = edit.resultDevice;
    EXPECT_EQ(r.id, d.id);
    EXPECT_EQ(r.dst, d.dst);
    EXPECT_EQ(r.ip, "10.0.0.9");
    EXPECT_EQ(r.timeout, 2000);
    EXPECT_EQ(r.dlrange, 6);
    EXPECT_EQ(r.tz, edit.ZoneCombo()->currentIndex());
    EXPECT_GE(r.tz, 0);
    EXPECT_EQ(r.date, 1700000000);
    EXPECT_EQ(r.flags, kDolvDocumentsFlag);
  }

  // A folder whose parent is gone can still be replaced with Browse.
  {
    CDolvDevice moved = d;
    moved.dst = "/nonexistent-mount/dolv/Alpha";
    moved.devtype = 2;
    const std::string chosen = base() + "/Alpha2";
    fs::create_directories(chosen);
    int runs = 0;
    CDirDialog::SetRunner([&](QFileDialog&) {
      ++runs;
      return QStringList{QString::fromStdString(chosen)};
    });
    CDolvConf edit(&moved, moved.ip, false, false, nullptr, &store_.Devices());
    edit.OnInitDialog();
    Click(edit.BrowseButton());
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(edit.FolderLabel()->text().toStdString(), chosen);
    Click(OkOf(&edit));
    EXPECT_EQ(edit.QDialog::result(), QDialog::Accepted) << (messages.empty() ? "" : messages.back());
    EXPECT_EQ(edit.resultDevice.dst, chosen);
  }

  // An installed probe sets the generation and ports in the record itself.
  SetGenerationProbe([](CDolvDevice& dev, std::string&) {
    dev.devtype = 1;
    dev.port = 21;
    dev.httpport = 80;
    return true;
  });
  CDolvConf paste(&d, "", false, true, nullptr, &store_.Devices());
  paste.OnInitDialog();
  EXPECT_EQ(d.devtype, 1);
  EXPECT_TRUE(paste.ProbeNote()->isHidden());
  EXPECT_EQ(paste.Field(IDC_CONF_NAME)->text(), QString("Copy of Alpha"));
  {
    SetLanguage(Language::German);
    CDolvConf german(&d, "", false, true, nullptr, &store_.Devices());
    german.OnInitDialog();
    SetLanguage(Language::English);
    EXPECT_EQ(german.Field(IDC_CONF_NAME)->text(), QString("Kopie von Alpha"));
  }
  EXPECT_TRUE(paste.Field(IDC_CONF_ADDRESS)->text().isEmpty());
  EXPECT_EQ(paste.FolderLabel()->text().toStdString(), base());
  EXPECT_TRUE(paste.LogfilesButton()->isHidden());
  EXPECT_TRUE(paste.DocumentsButton()->isHidden());
  SetField(&paste, IDC_CONF_ADDRESS, "10.0.0.2");
  SetField(&paste, IDC_CONF_TIMEOUT, "5");
  Click(OkOf(&paste));
  ASSERT_EQ(paste.QDialog::result(), QDialog::Accepted) << (messages.empty() ? "" : messages.back());
  const CDolvDevice& p = paste.resultDevice;
  EXPECT_NE(p.id, d.id);
  EXPECT_EQ(p.id.size(), 38u);
  EXPECT_EQ(p.dst, base() + "/10.0.0.2");
  EXPECT_EQ(p.flags, 0);
  EXPECT_EQ(p.desc, "Main hall");
  EXPECT_EQ(p.user, "admin");
  EXPECT_EQ(p.pwd, "pw");
  EXPECT_EQ(p.sync, 1);
  EXPECT_EQ(p.devtype, 1);
  EXPECT_EQ(p.port, 21);
  EXPECT_EQ(p.date, 1700000000);
}

// ---- the list dialog

TEST_F(DeviceDialogs, NewEditCopyPasteAndRemoveThroughTheControls) {
  CDolvList dlg(&store_, CDolvDevice(), false, nullptr, &settings_);
  dlg.OnInitDialog();
  dlg.show();
  EXPECT_FALSE(dlg.Button(IDC_DEVLIST_EDIT)->isEnabled());
  EXPECT_FALSE(dlg.Button(IDC_DEVLIST_REMOVE)->isEnabled());
  EXPECT_FALSE(dlg.Button(IDOK_BUTTON)->isEnabled());

  OnNextModal<CDolvConf>([](CDolvConf* c) {
    SetField(c, IDC_CONF_NAME, "O'Brien's site");
    SetField(c, IDC_CONF_ADDRESS, "10.0.0.1");
    Click(OkOf(c));
  });
  Click(dlg.Button(IDC_DEVLIST_NEW));
  ASSERT_EQ(store_.Devices().size(), 1u);
  EXPECT_EQ(RowNames(dlg), std::vector<std::string>{"O'Brien's site"});
  EXPECT_TRUE(dlg.Button(IDC_DEVLIST_EDIT)->isEnabled());
  EXPECT_EQ(Sql(db(), "select name, ip, user, port, httpport, devtype, timeout, dlrange, dst from dolv;"),
            "O'Brien's site|10.0.0.1|admin|22|443|2|3000|6|" + base() + "/10.0.0.1");
  const std::string firstId = store_.Devices().front().id;

  OnNextModal<CDolvConf>([](CDolvConf* c) {
    SetField(c, IDC_CONF_DESCRIPTION, "Main hall");
    SetField(c, IDC_CONF_ADDRESS, "10.0.0.9");
    Click(OkOf(c));
  });
  Click(dlg.Button(IDC_DEVLIST_EDIT));
  EXPECT_EQ(Sql(db(), "select desc, ip, dst from dolv;"), "Main hall|10.0.0.9|" + base() + "/10.0.0.1");
  EXPECT_EQ(dlg.List()->topLevelItem(0)->text(kColDescription), QString("Main hall"));

  // Paste is grayed until a device was copied.
  dlg.ContextMenu();
  EXPECT_FALSE(Command(dlg, ID_DEVLIST_PASTE)->isEnabled());
  Command(dlg, ID_DEVLIST_COPY)->trigger();
  dlg.ContextMenu();
  EXPECT_TRUE(Command(dlg, ID_DEVLIST_PASTE)->isEnabled());
  OnNextModal<CDolvConf>([](CDolvConf* c) {
    EXPECT_EQ(c->Field(IDC_CONF_NAME)->text(), QString("Copy of O'Brien's site"));
    SetField(c, IDC_CONF_ADDRESS, "10.0.0.2");
    Click(OkOf(c));
  });
  Command(dlg, ID_DEVLIST_PASTE)->trigger();
  ASSERT_EQ(store_.Devices().size(), 2u);
  EXPECT_EQ(Sql(db(), "select count(distinct id) from dolv;"), "2");
  EXPECT_EQ(Sql(db(), "select desc, dst from dolv where name = 'Copy of O''Brien''s site';"),
            "Main hall|" + base() + "/10.0.0.2");
  EXPECT_EQ(dlg.List()->selectedItems().front()->text(kColName), QString("Copy of O'Brien's site"));

  // Remove with the option cleared keeps the files as "<folder>.removed"; with it checked they go.
  const std::string copyDst = base() + "/10.0.0.2";
  WriteText(copyDst + "/log.dat", "x");
  OnNextModal<CMsgOpt>([](CMsgOpt* box) {
    EXPECT_EQ(box->TextLabel()->text(), QString("Remove selected DOLV\n\n<Copy of O'Brien's site>\n\nfrom list?"));
    EXPECT_TRUE(box->OptionBox()->isChecked());
    box->OptionBox()->setChecked(false);
    Click(box->OkButton());
  });
  Click(dlg.Button(IDC_DEVLIST_REMOVE));
  EXPECT_EQ(Sql(db(), "select id from dolv;"), firstId);
  EXPECT_FALSE(fs::exists(copyDst));
  EXPECT_TRUE(fs::exists(copyDst + ".removed/log.dat"));
  EXPECT_EQ(RowNames(dlg), std::vector<std::string>{"O'Brien's site"});

  // Cancel keeps everything.
  OnNextModal<CMsgOpt>([](CMsgOpt* box) { Click(box->CancelButton()); });
  Click(dlg.Button(IDC_DEVLIST_REMOVE));
  EXPECT_EQ(Sql(db(), "select count(*) from dolv;"), "1");

  OnNextModal<CMsgOpt>([](CMsgOpt* box) { Click(box->OkButton()); });
  Click(dlg.Button(IDC_DEVLIST_REMOVE));
  EXPECT_EQ(Sql(db(), "select count(*) from dolv;"), "0");
  EXPECT_FALSE(fs::exists(base() + "/10.0.0.1"));
  EXPECT_TRUE(store_.Devices().empty());
  EXPECT_FALSE(dlg.Button(IDC_DEVLIST_REMOVE)->isEnabled());
  EXPECT_FALSE(dlg.Button(IDOK_BUTTON)->isEnabled());
  EXPECT_TRUE(messages.empty()) << messages.front();
}

TEST_F(DeviceDialogs, FilterSortAndOpenKeepEveryDeviceInTheShownOrder) {
  Add("charlie", "10.1.0.3", "Boiler room", 1600000000);
  Add("Alpha", "10.2.0.1", "Main hall", 1700000000);
  Add("bravo", "10.1.0.2", "", 0);
  settings_.SortColumn = -1;
  CDolvList dlg(&store_, CDolvDevice(), false, nullptr, &settings_);
  dlg.OnInitDialog();
  dlg.show();
  EXPECT_EQ(RowNames(dlg), (std::vector<std::string>{"charlie", "Alpha", "bravo"}));
  EXPECT_EQ(dlg.List()->topLevelItem(2)->text(kColDate), QString("Not available."));

  const std::vector<std::pair<QString, std::vector<std::string>>> filters = {
      {"10.1", {"charlie", "bravo"}}, {"HALL", {"Alpha"}}, {"ALP", {"Alpha"}}, {"zzz", {}}, {"", {"charlie", "Alpha", "bravo"}}};
  for (const auto& [text, rows] : filters) {
    dlg.FilterEdit()->clear();
    QTest::keyClicks(dlg.FilterEdit(), text);
    EXPECT_EQ(RowNames(dlg), rows) << text.toStdString();
    EXPECT_EQ(dlg.Button(IDC_DEVLIST_CLEAR_FILTER)->isEnabled(), !text.isEmpty());
  }

  QHeaderView* header = dlg.List()->header();
  auto clickHeader = [&](int column) {
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
  };
  clickHeader(kColName);
  EXPECT_EQ(RowNames(dlg), (std::vector<std::string>{"Alpha", "bravo", "charlie"}));
  clickHeader(kColName);
  EXPECT_EQ(RowNames(dlg), (std::vector<std::string>{"charlie", "bravo", "Alpha"}));
  clickHeader(kColDate);
  EXPECT_EQ(RowNames(dlg), (std::vector<std::string>{"Alpha", "charlie", "bravo"}));

  // Open with a filter: the application keeps every device, in the sorted order, and so does the database.
  QTest::keyClicks(dlg.FilterEdit(), "10.1");
  EXPECT_EQ(RowNames(dlg), (std::vector<std::string>{"charlie", "bravo"}));
  SelectRow(dlg, 1);
  Click(dlg.Button(IDOK_BUTTON));
  EXPECT_EQ(dlg.QDialog::result(), QDialog::Accepted);
  EXPECT_EQ(dlg.current.name, "bravo");
  EXPECT_EQ(ListNames(), (std::vector<std::string>{"Alpha", "charlie", "bravo"}));
  EXPECT_EQ(Sql(db(), "select group_concat(name) from (select name from dolv);"), "Alpha,charlie,bravo");
  EXPECT_EQ(settings_.SortColumn, kColDate);
  EXPECT_EQ(settings_.SortAscending, 1);
  EXPECT_EQ(settings_.DeviceFilter, "10.1");

  // The next opening shows the remembered filter and order; a filter that matches nothing makes Open a Close.
  CDolvList again(&store_, store_.Devices().back(), false, nullptr, &settings_);
  again.OnInitDialog();
  again.show();
  EXPECT_EQ(again.FilterEdit()->text(), QString("10.1"));
  EXPECT_EQ(again.List()->selectedItems().front()->text(kColName), QString("bravo"));
  again.FilterEdit()->setText("zzz");
  EXPECT_FALSE(again.Button(IDOK_BUTTON)->isEnabled());
  again.OnOpen();
  EXPECT_EQ(again.QDialog::result(), QDialog::Rejected);
}

// A device added while a filter is set shows and is the selected row, so Open opens it; a filter it passes
// stays, one it does not pass is cleared.
TEST_F(DeviceDialogs, ADeviceAddedUnderAFilterIsShownAndSelected) {
  struct Case {
    const char* name;
    const char* address;
    std::string filterAfter;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"Delta", "10.3.0.4", "", {"Alpha", "bravo", "charlie", "Delta"}},
      {"echo", "10.1.0.5", "10.1", {"bravo", "charlie", "echo"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!store_.Devices().empty()) Sql(db(), "delete from dolv;");
    store_.Devices().clear();
    Add("charlie", "10.1.0.3");
    Add("Alpha", "10.2.0.1");
    Add("bravo", "10.1.0.2");
    settings_.SortColumn = kColName;
    settings_.SortAscending = 1;
    settings_.DeviceFilter.clear();
    CDolvList dlg(&store_, CDolvDevice(), false, nullptr, &settings_);
    dlg.OnInitDialog();
    dlg.show();
    QTest::keyClicks(dlg.FilterEdit(), "10.1");
    ASSERT_EQ(RowNames(dlg), (std::vector<std::string>{"bravo", "charlie"}));

    OnNextModal<CDolvConf>([&c](CDolvConf* conf) {
      SetField(conf, IDC_CONF_NAME, c.name);
      SetField(conf, IDC_CONF_ADDRESS, c.address);
      Click(OkOf(conf));
    });
    Click(dlg.Button(IDC_DEVLIST_NEW));
    EXPECT_EQ(dlg.FilterEdit()->text().toStdString(), c.filterAfter);
    EXPECT_EQ(dlg.Button(IDC_DEVLIST_CLEAR_FILTER)->isEnabled(), !c.filterAfter.empty());
    EXPECT_EQ(RowNames(dlg), c.rows);
    const QList<QTreeWidgetItem*> selected = dlg.List()->selectedItems();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.front()->text(kColName).toStdString(), c.name);
    EXPECT_TRUE(dlg.Button(IDOK_BUTTON)->isEnabled());
    Click(dlg.Button(IDOK_BUTTON));
    EXPECT_EQ(dlg.current.name, c.name);
  }
}

// Typing in the filter or clearing it keeps the selected device while it is shown, so Open opens that one and no
// other; once it is filtered out no device is selected and Open is greyed. Open has an access key of its own, in
// both languages.
TEST_F(DeviceDialogs, TheFilterKeepsTheSelectedDeviceAndOpenHasItsOwnAccessKey) {
  Add("charlie", "10.1.0.3", "Boiler room");
  Add("Alpha", "10.2.0.1", "Main hall");
  Add("bravo", "10.1.0.2");
  settings_.SortColumn = -1;
  for (Language language : {Language::English, Language::German}) {
    SCOPED_TRACE(language == Language::German ? "de" : "en");
    SetLanguage(language);
    settings_.DeviceFilter.clear();
    CDolvList dlg(&store_, store_.Devices().back(), false, nullptr, &settings_);
    dlg.OnInitDialog();
    dlg.show();
    dlg.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg, 30000));  // access keys act only in the active window
    const auto selected = [&dlg] {
      std::vector<std::string> names;
      for (QTreeWidgetItem* item : dlg.List()->selectedItems()) names.push_back(item->text(kColName).toStdString());
      return names;
    };
    QPushButton* open = dlg.Button(IDOK_BUTTON);
    ASSERT_EQ(selected(), std::vector<std::string>{"bravo"});

    dlg.FilterEdit()->setFocus();
    QTest::keyClicks(dlg.FilterEdit(), "10.1");
    EXPECT_EQ(RowNames(dlg), (std::vector<std::string>{"charlie", "bravo"}));
    EXPECT_EQ(selected(), std::vector<std::string>{"bravo"});
    Click(dlg.Button(IDC_DEVLIST_CLEAR_FILTER));
    EXPECT_EQ(RowNames(dlg), (std::vector<std::string>{"charlie", "Alpha", "bravo"}));
    EXPECT_EQ(selected(), std::vector<std::string>{"bravo"});

    // Filtered out: nothing is selected, and stays so when it shows again.
    QTest::keyClicks(dlg.FilterEdit(), "HALL");
    EXPECT_EQ(RowNames(dlg), std::vector<std::string>{"Alpha"});
    EXPECT_TRUE(selected().empty());
    EXPECT_FALSE(open->isEnabled());
    EXPECT_FALSE(dlg.Button(IDC_DEVLIST_EDIT)->isEnabled());
    dlg.ContextMenu();
    EXPECT_FALSE(Command(dlg, IDOK_BUTTON)->isEnabled());
    QTest::keyClick(dlg.FilterEdit(), Qt::Key_Return);
    EXPECT_TRUE(dlg.isVisible()) << "Enter opens nothing without a selected device";
    Click(dlg.Button(IDC_DEVLIST_CLEAR_FILTER));
    EXPECT_EQ(RowNames(dlg).size(), 3u);
    EXPECT_TRUE(selected().empty());

    // The access keys of the dialog's controls differ from each other, and Open's opens the selected device.
    std::map<QString, QString> keys;
    for (QWidget* w : dlg.findChildren<QWidget*>()) {
      QString text;
      if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text();
      else if (auto* l = qobject_cast<QLabel*>(w); l && l->buddy()) text = l->text();
      const QKeySequence key = QKeySequence::mnemonic(text);
      if (key.isEmpty()) continue;
      EXPECT_TRUE(keys.emplace(key.toString(), text).second)
          << text.toStdString() << " and " << keys[key.toString()].toStdString() << " share " << key.toString().toStdString();
    }
    const QKeySequence openKey = QKeySequence::mnemonic(open->text());
    ASSERT_FALSE(openKey.isEmpty()) << open->text().toStdString();
    dlg.List()->setFocus();
    QTest::mouseClick(dlg.List()->viewport(), Qt::LeftButton, {},
                      dlg.List()->visualItemRect(dlg.List()->topLevelItem(1)).center());
    ASSERT_EQ(selected(), std::vector<std::string>{"Alpha"});
    QTest::keySequence(dlg.List(), openKey);
    // The key presses the button as a click does, shown pressed for a moment first.
    EXPECT_TRUE(RunEventsUntil([&dlg] { return !dlg.isVisible(); }));
    EXPECT_EQ(dlg.QDialog::result(), QDialog::Accepted);
    EXPECT_EQ(dlg.current.name, "Alpha");
  }
  SetLanguage(Language::English);
}

// Down in the filter goes on into the list: to the selected device, or to the first row when the filter left none
// selected; Return there opens that device. In both languages.
TEST_F(DeviceDialogs, DownInTheFilterGoesOnToTheRows) {
  Add("charlie", "10.1.0.3", "Boiler room");
  Add("Alpha", "10.2.0.1", "Main hall");
  Add("bravo", "10.1.0.2");
  settings_.SortColumn = -1;
  struct Case {
    const char* filter;
    const char* reached;
  };
  // "l" leaves charlie and Alpha, in that order, and hides bravo.
  const Case cases[] = {{"10.1", "bravo"}, {"HALL", "Alpha"}, {"", "bravo"}, {"l", "charlie"}};
  for (Language language : {Language::English, Language::German})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(language == Language::German ? "de " : "en ") + c.filter);
      SetLanguage(language);
      settings_.DeviceFilter.clear();
      CDolvList dlg(&store_, store_.Devices().back(), false, nullptr, &settings_);
      dlg.OnInitDialog();
      dlg.show();
      dlg.activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg, 30000));
      dlg.FilterEdit()->setFocus();
      QTest::keyClicks(dlg.FilterEdit(), c.filter);
      QTest::keyClick(dlg.FilterEdit(), Qt::Key_Down);
      EXPECT_TRUE(dlg.List()->hasFocus());
      ASSERT_EQ(dlg.List()->selectedItems().size(), 1);
      EXPECT_EQ(dlg.List()->selectedItems().front()->text(kColName).toStdString(), c.reached);
      EXPECT_EQ(dlg.List()->currentItem(), dlg.List()->selectedItems().front());
      QTest::keyClick(dlg.List(), Qt::Key_Return);
      EXPECT_EQ(dlg.QDialog::result(), QDialog::Accepted);
      EXPECT_EQ(dlg.current.name, c.reached);
    }
  SetLanguage(Language::English);
}

// A name or description longer than its column is cut, and shows whole where the pointer rests, in a small
// dialog and in both languages.
TEST_F(DeviceDialogs, CutNamesShowWholeInTheirTooltip) {
  const std::string name = "Unterbrechungsfreie Stromversorgung Rechenzentrum Nord, Gebäude 7, Batterieraum 3";
  const std::string desc = "Strang A und B, 2 x 120 Blöcke, Wartungsvertrag bis Ende des kommenden Jahres";
  Add(name, "10.0.0.1", desc);
  for (Language language : {Language::English, Language::German}) {
    SCOPED_TRACE(language == Language::German ? "de" : "en");
    SetLanguage(language);
    CDolvList dlg(&store_, CDolvDevice(), false, nullptr, &settings_);
    dlg.OnInitDialog();
    dlg.resize(420, 260);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg, 30000));
    QTreeWidget* list = dlg.List();
    for (const auto& [column, text] : {std::pair{int(kColName), name}, std::pair{int(kColDescription), desc}}) {
      const QRect cell = list->visualRect(list->model()->index(0, column));
      ASSERT_LT(cell.width(), list->fontMetrics().horizontalAdvance(QString::fromStdString(text)))
          << "the text is cut";
      QToolTip::hideText();
      QHelpEvent help(QEvent::ToolTip, cell.center(), list->viewport()->mapToGlobal(cell.center()));
      QCoreApplication::sendEvent(list->viewport(), &help);
      EXPECT_TRUE(QToolTip::isVisible());
      EXPECT_EQ(QToolTip::text().toStdString(), text);
    }
    QToolTip::hideText();
  }
  SetLanguage(Language::English);
}

TEST_F(DeviceDialogs, DraggedRowsReorderTheDevicesAndTheOrderIsKept) {
  Add("A", "10.0.0.1");
  Add("B", "10.0.0.2");
  Add("C", "10.0.0.3");
  Add("D", "10.9.0.4");
  settings_.SortColumn = kColName;
  CDolvList dlg(&store_, CDolvDevice(), false, nullptr, &settings_);
  dlg.OnInitDialog();
  dlg.show();
  CListViewBox* list = dlg.List();
  auto payloadOf = [&](int row) {
    return std::unique_ptr<QMimeData>(list->mimeData({list->topLevelItem(row)}));
  };

  // A row dropped on another takes its place; below the last row it goes to the end.
  EXPECT_TRUE(dlg.DropRow(payloadOf(0).get(), 2));
  EXPECT_EQ(RowNames(dlg), (std::vector<std::string>{"B", "C", "A", "D"}));
  EXPECT_FALSE(list->header()->isSortIndicatorShown());
  EXPECT_TRUE(dlg.DropRow(payloadOf(0).get(), -1));
  EXPECT_EQ(RowNames(dlg), (std::vector<std::string>{"C", "A", "D", "B"}));
  EXPECT_EQ(list->selectedItems().front()->text(kColName), QString("B"));

  // With a filter only the shown rows move; the hidden one keeps its place.
  QTest::keyClicks(dlg.FilterEdit(), "10.0.");
  EXPECT_EQ(RowNames(dlg), (std::vector<std::string>{"C", "A", "B"}));
  EXPECT_TRUE(dlg.DropRow(payloadOf(2).get(), 0));
  dlg.FilterEdit()->clear();
  EXPECT_EQ(RowNames(dlg), (std::vector<std::string>{"B", "C", "D", "A"}));

  // What is not a row of this list is refused and moves nothing.
  QMimeData text;
  text.setText("A");
  text.setUrls({QUrl::fromLocalFile("/etc/passwd")});
  EXPECT_FALSE(dlg.DropRow(&text, 0));
  const std::unique_ptr<QMimeData> good = payloadOf(1);
  const QByteArray real = good->data(kDeviceRowMimeType);
  const std::vector<QByteArray> forged = {
      "1\n1\n{C}", QByteArray::number(QCoreApplication::applicationPid()) + "\n7\n{C}",
      QByteArray::number(QCoreApplication::applicationPid()) + "\n1\n{A}",
      QByteArray::number(QCoreApplication::applicationPid()) + "\n-1\n{B}", "garbage"};
  for (const QByteArray& bytes : forged) {
    QMimeData m;
    m.setData(kDeviceRowMimeType, bytes);
    EXPECT_FALSE(dlg.DropRow(&m, 0)) << bytes.toStdString();
  }
  // A drop event that does not come from this list (another window, another program) is ignored.
  {
    QDropEvent drop(QPointF(5, 5), Qt::MoveAction, good.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(list->viewport(), &drop);
    EXPECT_FALSE(drop.isAccepted());
  }
  EXPECT_EQ(RowNames(dlg), (std::vector<std::string>{"B", "C", "D", "A"}));
  EXPECT_EQ(real.split('\n').last(), QByteArray("{C}"));

  // Open hands the order to the application and to the database, so the next start reads it.
  SelectRow(dlg, 0);
  Click(dlg.Button(IDOK_BUTTON));
  EXPECT_EQ(ListNames(), (std::vector<std::string>{"B", "C", "D", "A"}));
  EXPECT_EQ(Sql(db(), "select group_concat(name) from (select name from dolv);"), "B,C,D,A");
  EXPECT_EQ(Sql(db(), "select count(*) from dolv;"), "4");
  EXPECT_EQ(settings_.SortColumn, -1);
  CDolvDB database;
  ASSERT_TRUE(database.Open(db()));
  CppSQLite3Query q;
  std::vector<std::string> names;
  for (database.SelectDevice(CDolvDevice(), &q); !q.IsAtEnd(); q.StepRow()) {
    CDolvDevice d;
    CDolvDB::DeviceFromRow(q, d);
    names.push_back(d.name + ":" + d.pwd);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"B:pw", "C:pw", "D:pw", "A:pw"}));
}

TEST_F(DeviceDialogs, ADatabaseThatRefusesWritesLeavesListAndDatabaseAsTheyWere) {
  CDolvDevice& a = Add("A", "10.0.0.1", "first");
  Add("B", "10.0.0.2");
  WriteText(a.dst + "/log.dat", "x");
  Sql(db(),
      "create trigger no_insert before insert on dolv begin select raise(abort, 'read only'); end;"
      "create trigger no_update before update on dolv begin select raise(abort, 'read only'); end;"
      "create trigger no_delete before delete on dolv begin select raise(abort, 'read only'); end;");
  const std::string before = Sql(db(), "select * from dolv;");
  settings_.SortColumn = -1;
  CDolvList dlg(&store_, a, false, nullptr, &settings_);
  dlg.OnInitDialog();
  dlg.show();

  OnNextModal<CDolvConf>([](CDolvConf* c) {
    SetField(c, IDC_CONF_NAME, "C");
    SetField(c, IDC_CONF_ADDRESS, "10.0.0.3");
    Click(OkOf(c));
  });
  Click(dlg.Button(IDC_DEVLIST_NEW));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages.back(), Text(IDS_DEVLIST_ADD_FAILED));
  EXPECT_EQ(ListNames(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(RowNames(dlg), (std::vector<std::string>{"A", "B"}));

  SelectRow(dlg, 0);
  OnNextModal<CDolvConf>([](CDolvConf* c) {
    SetField(c, IDC_CONF_DESCRIPTION, "changed");
    Click(OkOf(c));
  });
  Click(dlg.Button(IDC_DEVLIST_EDIT));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages.back(), Text(IDS_DEVLIST_UPDATE_FAILED));
  EXPECT_EQ(store_.Devices().front().desc, "first");
  EXPECT_EQ(dlg.List()->topLevelItem(0)->text(kColDescription), QString("first"));

  OnNextModal<CMsgOpt>([](CMsgOpt* box) { Click(box->OkButton()); });
  Click(dlg.Button(IDC_DEVLIST_REMOVE));
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages.back(), Text(IDS_DEVLIST_DELETE_FAILED));
  EXPECT_TRUE(fs::exists(a.dst + "/log.dat"));
  EXPECT_EQ(ListNames(), (std::vector<std::string>{"A", "B"}));

  std::unique_ptr<QMimeData> payload(dlg.List()->mimeData({dlg.List()->topLevelItem(0)}));
  ASSERT_TRUE(dlg.DropRow(payload.get(), -1));
  SelectRow(dlg, 0);
  Click(dlg.Button(IDOK_BUTTON));
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages.back(), Text(IDS_DEVLIST_ORDER_FAILED));
  EXPECT_EQ(ListNames(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(dlg.current.name, "B");
  EXPECT_EQ(Sql(db(), "select * from dolv;"), before);
}

TEST_F(DeviceDialogs, RemoveDeletesOnlyAFolderThatIsTheDevicesOwn) {
  CDolvDevice& shared1 = Add("S1", "10.0.0.1");
  CDolvDevice& shared2 = Add("S2", "10.0.0.2");
  CDolvDevice& top = Add("Top", "10.0.0.3");
  CDolvDevice& slash = Add("Slash", "10.0.0.4");
  shared2.dst = shared1.dst;
  top.dst = dir_.path();  // the data folder itself
  fs::create_directories(slash.dst + ".removed");
  WriteText(slash.dst + ".removed/old.dat", "old");
  slash.dst += "/";
  WriteText(shared1.dst + "/log.dat", "x");
  settings_.SortColumn = -1;
  CDolvList dlg(&store_, CDolvDevice(), false, nullptr, &settings_);
  dlg.OnInitDialog();
  dlg.show();
  auto remove = [&](int row, bool deleteFiles) {
    SelectRow(dlg, row);
    OnNextModal<CMsgOpt>([deleteFiles](CMsgOpt* box) {
      box->OptionBox()->setChecked(deleteFiles);
      Click(box->OkButton());
    });
    Click(dlg.Button(IDC_DEVLIST_REMOVE));
  };
  const std::string sharedDst = shared1.dst;
  remove(0, true);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages.back(), TextF(IDS_DEVLIST_FILES_KEPT, sharedDst));
  EXPECT_TRUE(fs::exists(sharedDst + "/log.dat"));
  remove(1, true);  // "Top", now the second row
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_TRUE(fs::exists(db()));
  // A folder written with a trailing separator is renamed beside itself; files kept at an earlier removal stay.
  const std::string slashDst = base() + "/Slash";
  WriteText(slashDst + "/new.dat", "new");
  remove(1, false);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages.back(), FormatString(IDS_DEVLIST_FILES_KEPT_AS, slashDst + ".removed.2", slashDst + ".removed"));
  EXPECT_EQ(ReadText(slashDst + ".removed.2/new.dat"), "new");
  EXPECT_EQ(ReadText(slashDst + ".removed/old.dat"), "old");
  EXPECT_EQ(RowNames(dlg), std::vector<std::string>{"S2"});
  EXPECT_EQ(Sql(db(), "select name from dolv;"), "S2");
  // Once it is no longer shared, the folder is the remaining device's own.
  remove(0, true);
  EXPECT_FALSE(fs::exists(sharedDst));
  EXPECT_EQ(Sql(db(), "select count(*) from dolv;"), "0");
}

// Kept files take the first free name: whatever bears "<folder>.removed" or a numbered name after it (files kept
// earlier, a link to another folder, a plain file) stays as it is, and the user learns where the files went.
TEST_F(DeviceDialogs, FilesKeptAtRemovalNeverReplaceFilesKeptEarlier) {
  TempDir outside;
  WriteText(outside.file("mine.txt"), "mine");
  CDolvDevice& first = Add("Site", "10.0.0.1");
  const std::string dst = first.dst;
  fs::create_directories(dst + ".removed/logs");
  WriteText(dst + ".removed/logs/old.dat", "kept in 2023");
  fs::create_directory_symlink(outside.path(), dst + ".removed.2");
  WriteText(dst + ".removed.3", "a file");
  WriteText(dst + "/new.dat", "new");
  settings_.SortColumn = -1;
  CDolvList dlg(&store_, CDolvDevice(), false, nullptr, &settings_);
  dlg.OnInitDialog();
  dlg.show();
  auto removeKeeping = [&] {
    SelectRow(dlg, 0);
    OnNextModal<CMsgOpt>([](CMsgOpt* box) {
      box->OptionBox()->setChecked(false);
      Click(box->OkButton());
    });
    Click(dlg.Button(IDC_DEVLIST_REMOVE));
  };
  removeKeeping();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages.back(), FormatString(IDS_DEVLIST_FILES_KEPT_AS, dst + ".removed.4", dst + ".removed"));
  EXPECT_EQ(ReadText(dst + ".removed.4/new.dat"), "new");
  EXPECT_EQ(ReadText(dst + ".removed/logs/old.dat"), "kept in 2023");
  EXPECT_EQ(ReadText(dst + ".removed.3"), "a file");
  EXPECT_EQ(fs::read_symlink(dst + ".removed.2"), fs::path(outside.path()));
  EXPECT_EQ(ReadText(outside.file("mine.txt")), "mine");
  EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(dst));

  // A later device with the same folder, in German.
  SetLanguage(Language::German);
  Add("Site", "10.0.0.2");
  WriteText(dst + "/newer.dat", "newer");
  dlg.OnInitDialog();
  removeKeeping();
  SetLanguage(Language::English);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages.back(), "Die lokalen Dateien des Geräts wurden in\n\n<" + dst +
                                 ".removed.5>\n\nbehalten, weil <" + dst +
                                 ".removed> die bei einem früheren Entfernen behaltenen Dateien enthält.");
  EXPECT_EQ(ReadText(dst + ".removed.5/newer.dat"), "newer");
  EXPECT_EQ(ReadText(dst + ".removed.4/new.dat"), "new");
  EXPECT_EQ(ReadText(dst + ".removed/logs/old.dat"), "kept in 2023");
  EXPECT_EQ(Sql(db(), "select count(*) from dolv;"), "0");
}

// Another program holding the device database: each write waits a moment, then says so, and nothing changes;
// once that program lets go the same commands work.
TEST_F(DeviceDialogs, ADatabaseHeldByAnotherProgramIsToldAndLaterWritesWork) {
  CDolvDevice& a = Add("A", "10.0.0.1", "first");
  WriteText(a.dst + "/log.dat", "x");
  const std::string before = Sql(db(), "select * from dolv;");
  settings_.SortColumn = -1;
  CDolvList dlg(&store_, a, false, nullptr, &settings_);
  dlg.OnInitDialog();
  dlg.show();
  const std::string tryAgain = "\n\n" + Text(IDS_DATABASE_IN_USE_TRY_AGAIN);
  auto addDevice = [&](const char* name, const char* address) {
    OnNextModal<CDolvConf>([name, address](CDolvConf* c) {
      SetField(c, IDC_CONF_NAME, name);
      SetField(c, IDC_CONF_ADDRESS, address);
      Click(OkOf(c));
    });
    Click(dlg.Button(IDC_DEVLIST_NEW));
  };
  {
    SqliteLock lock(db());
    ASSERT_TRUE(lock.Held());
    addDevice("B", "10.0.0.2");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages.back(), Text(IDS_DEVLIST_ADD_FAILED) + tryAgain);
    EXPECT_EQ(ListNames(), std::vector<std::string>{"A"});

    SelectRow(dlg, 0);
    OnNextModal<CDolvConf>([](CDolvConf* c) {
      SetField(c, IDC_CONF_DESCRIPTION, "changed");
      Click(OkOf(c));
    });
    Click(dlg.Button(IDC_DEVLIST_EDIT));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages.back(), Text(IDS_DEVLIST_UPDATE_FAILED) + tryAgain);
    EXPECT_EQ(store_.Devices().front().desc, "first");

    OnNextModal<CMsgOpt>([](CMsgOpt* box) { Click(box->OkButton()); });
    Click(dlg.Button(IDC_DEVLIST_REMOVE));
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages.back(), Text(IDS_DEVLIST_DELETE_FAILED) + tryAgain);
    EXPECT_EQ(ReadText(a.dst + "/log.dat"), "x");
    EXPECT_EQ(RowNames(dlg), std::vector<std::string>{"A"});
    lock.End();
  }
  EXPECT_EQ(Sql(db(), "select * from dolv;"), before);
  addDevice("B", "10.0.0.2");
  EXPECT_EQ(messages.size(), 3u);
  EXPECT_EQ(ListNames(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(Sql(db(), "select name from dolv order by rowid;"), "A\nB");
}

// The command keys act on devices, except where a text field takes them as its own editing keys.
TEST_F(DeviceDialogs, CommandKeysLeaveTheFilterFieldItsEditingKeys) {
  Add("Alpha", "10.0.0.1");
  CDolvList dlg(&store_, CDolvDevice(), false, nullptr, &settings_);
  dlg.OnInitDialog();
  dlg.show();
  dlg.activateWindow();
  // Shortcuts act only in the active window.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg, 30000));
  int asked = 0;
  QTimer guard;
  guard.setInterval(5);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget()); box && box->isVisible()) {
      ++asked;
      box->reject();
    }
  });
  guard.start();
  dlg.FilterEdit()->setFocus();
  QTest::keyClicks(dlg.FilterEdit(), "Alx");
  QTest::keyClick(dlg.FilterEdit(), Qt::Key_Backspace);
  QTest::keyClick(dlg.FilterEdit(), Qt::Key_Home);
  QTest::keyClick(dlg.FilterEdit(), Qt::Key_Delete);
  QTest::keyClick(dlg.FilterEdit(), Qt::Key_C, Qt::ControlModifier);
  QTest::keyClick(dlg.FilterEdit(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(dlg.copied.id.empty());
  dlg.FilterEdit()->clear();
  dlg.List()->setFocus();
  SelectRow(dlg, 0);
  QTest::keyClick(dlg.List(), Qt::Key_Delete);
  EXPECT_EQ(asked, 1);
  QTest::keyClick(dlg.List(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(dlg.copied.name, "Alpha");
  guard.stop();
  EXPECT_EQ(Sql(db(), "select count(*) from dolv;"), "1");
}

// Started for an address that is not in the list: New opens by itself with the address and its folder preset.
TEST_F(DeviceDialogs, StartWithNewPresetsTheAddress) {
  CDolvDevice wanted;
  wanted.ip = "10.5.5.5";
  CDolvList dlg(&store_, wanted, true, nullptr, &settings_);
  std::string folderShown;
  OnNextModal<CDolvConf>([&](CDolvConf* c) {
    EXPECT_EQ(c->Field(IDC_CONF_ADDRESS)->text(), QString("10.5.5.5"));
    folderShown = c->FolderLabel()->text().toStdString();
    SetField(c, IDC_CONF_NAME, "Remote");
    Click(OkOf(c));
    OnNextModal<CDolvList>([](CDolvList* list) { Click(list->Button(IDOK_BUTTON)); });
  });
  ASSERT_EQ(dlg.exec(), QDialog::Accepted);
  EXPECT_EQ(folderShown, base() + "/10.5.5.5");
  EXPECT_EQ(dlg.current.name, "Remote");
  EXPECT_EQ(Sql(db(), "select name, ip, dst from dolv;"), "Remote|10.5.5.5|" + base() + "/10.5.5.5");
}

// A device without an adapter (the bundled sample) is edited without one being made up for it; a new device, or a
// copy of it, still needs its address.
TEST_F(DeviceDialogs, ADeviceWithoutAnAdapterIsEditedWithoutOne) {
  CDolvDevice& d = Add("Sample", "");
  CDolvConf edit(&d, d.ip, false, false, nullptr, &store_.Devices());
  edit.OnInitDialog();
  SetField(&edit, IDC_CONF_DESCRIPTION, "Generated sample device");
  Click(OkOf(&edit));
  ASSERT_EQ(edit.QDialog::result(), QDialog::Accepted) << (messages.empty() ? "" : messages.back());
  EXPECT_EQ(edit.resultDevice.ip, "");
  EXPECT_EQ(edit.resultDevice.desc, "Generated sample device");
  EXPECT_TRUE(messages.empty()) << messages.front();

  CDolvConf paste(&d, "", false, true, nullptr, &store_.Devices());
  paste.OnInitDialog();
  Click(OkOf(&paste));
  EXPECT_NE(paste.QDialog::result(), QDialog::Accepted);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "You must enter an IP address or hostname.");
}

// A device folder named from an IPv6 address by an earlier release ("[--1]-46779") stays the device's: editing
// the device, with or without a new address, keeps it, and the folder's name is no longer made that way.
TEST_F(DeviceDialogs, AnIpv6DeviceKeepsTheFolderItHas) {
  CDolvDevice& d = Add("Loopback", "[::1]:46779");
  d.dst = base() + "/[--1]-46779";
  fs::create_directories(d.dst);
  ASSERT_TRUE(store_.UpdateDevice(d));
  for (const char* address : {"[::1]:46779", "[::1]:2121"}) {
    SCOPED_TRACE(address);
    CDolvConf edit(&d, d.ip, false, false, nullptr, &store_.Devices());
    edit.OnInitDialog();
    SetField(&edit, IDC_CONF_ADDRESS, address);
    Click(OkOf(&edit));
    ASSERT_EQ(edit.QDialog::result(), QDialog::Accepted) << (messages.empty() ? "" : messages.back());
    EXPECT_EQ(edit.resultDevice.dst, base() + "/[--1]-46779");
  }
  EXPECT_EQ(DeviceFolderName("[::1]:46779"), "0--1-46779");
}

// ---- inside the started viewer

TEST_F(ViewerFixture, TheStartViewChoosesADeviceFromTheDeviceListAndLoadsIt) {
  ASSERT_TRUE(Start());
  for (const char* name : {"first", "second"}) {
    CDolvDevice d = Device(name);
    devgen::DeviceSpec spec;
    spec.strings = 1;
    spec.modules = 4;
    spec.days = std::string(name) == "second" ? 2 : 1;
    spec.firstDay = 1704067200;
    spec.interval = 3600;
    spec.ringFile = false;
    devgen::WriteDevice(d.dst, spec);
    ASSERT_TRUE(app().Store.AddDevice(d));
    app().Devices.push_back(d);
  }
  auto* button = frame().Views()[0]->findChild<QPushButton*>(ResName(IDC_CHOOSE_DEVICE));
  ASSERT_NE(button, nullptr);

  // Close chooses nothing.
  OnNextModal<CDolvList>([](CDolvList* list) { Click(CancelOf(list)); });
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_TRUE(frame().LogSets().empty());

  OnNextModal<CDolvList>([](CDolvList* list) {
    EXPECT_EQ(list->List()->topLevelItemCount(), 2);
    list->List()->clearSelection();
    list->List()->topLevelItem(1)->setSelected(true);
    Click(list->Button(IDOK_BUTTON));
  });
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(app().CurrentDevice.name, "second");
  EXPECT_EQ(FilesRead(frame()), 2u);
  EXPECT_EQ(frame().ActiveView()->WindowId(), IDD_DEVICE);
}

// Message boxes open over the window they belong to, never at the screen's centre: the question and the summary of a
// folder import over the device list it was started from, although its progress window, gone by then, leaves no active window.
// In both languages.
TEST_F(ViewerFixture, MessageBoxesOpenOverTheirWindow) {
  const std::string incoming = dir_.file("incoming");
  CDirDialog::SetRunner([&](QFileDialog&) { return QStringList{QString::fromStdString(incoming)}; });
  for (const char* language : {"en", "de"}) {
    SCOPED_TRACE(language);
    AppSettings settings;
    settings.Language = language;
    ASSERT_TRUE(settings.Save(dir_.path()));
    app_ = std::make_unique<CDOLVViewApp>();
    ASSERT_TRUE(app_->InitInstance({"dolvview"}));  // with its own message boxes
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame(), 30000));
    fs::create_directories(incoming);
    WriteText(incoming + "/20240101.008", "log");
    CDolvDevice dev = Device("plant");
    fs::remove_all(dev.dst);
    fs::create_directories(dev.dst);
    ASSERT_TRUE(app().Store.AddDevice(dev));
    app().Devices.push_back(dev);

    struct Shown {
      QWidget* parent;
      std::string text;
    };
    std::vector<Shown> shown;
    const auto answer = [&shown] {
      OnNextModal<QMessageBox>([&shown](QMessageBox* box) {
        shown.push_back({box->parentWidget(), box->text().toStdString()});
        box->accept();
      });
    };
    QWidget* list = nullptr;
    QWidget* questionParent = nullptr;
    OnNextModal<CDolvList>([&](CDolvList* dlg) {
      list = dlg;
      dlg->List()->topLevelItem(0)->setSelected(true);
      OnNextModal<CMsgOpt>([&](CMsgOpt* question) {
        questionParent = question->parentWidget();
        answer();
        Click(question->OkButton());
      });
      dlg->OnImportFolder();
      Click(dlg->Button(IDCANCEL_BUTTON));
    });
    CDolvDevice chosen;
    EXPECT_FALSE(RunDeviceListDialog(chosen, CDolvDevice(), &frame()));
    EXPECT_EQ(questionParent, list);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].parent, list);
    EXPECT_EQ(shown[0].text, FormatStringArgs(IDS_IMPORT_SUMMARY, {"1", "0", "0", "0"}));

    app_.reset();
  }
  CDirDialog::SetRunner({});
  SetLanguage(Language::English);
}

// Documents changed through Edit's Documents button keep their flag: in the record the caller stores (as the
// device list and the auto-sync dialog's Edit do), in the list's Docs column and in the database, whether the
// configuration dialog ends with OK or Cancel.
TEST_F(ViewerFixture, DocumentsChangedDuringEditKeepTheirFlag) {
  ASSERT_TRUE(Start());
  CDolvDevice dev = Device("plant");
  dev.user = "admin";
  dev.pwd = "pw";
  dev.devtype = 2;
  dev.timeout = 3000;
  fs::create_directories(dev.dst);
  ASSERT_TRUE(app().Store.AddDevice(dev));
  app().Devices.push_back(dev);
  const std::string doc = dir_.file("wiring.pdf");
  WriteText(doc, "w");
  SetDocumentChooser([doc](QWidget*) { return doc; });
  const std::string db = app().Store.DatabasePath();
  auto flagInDb = [&] { return Sql(db, "select flags from dolv where id = '{plant}';"); };

  // In the configuration dialog: Documents, add one, close; then a changed description and OK.
  auto editWith = [](bool addDocument, bool ok) {
    OnNextModal<CDolvConf>([addDocument, ok](CDolvConf* c) {
      OnNextModal<CDolvDocs>([addDocument](CDolvDocs* docs) {
        if (addDocument) {
          docs->OnAdd();
        } else {
          // Its copy in the device folder goes too: the question is answered Yes.
          OnNextModal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
          docs->List()->topLevelItem(0)->setSelected(true);
          docs->OnRemove();
        }
        docs->accept();
      });
      Click(c->DocumentsButton());
      SetField(c, IDC_CONF_DESCRIPTION, "edited");
      Click(ok ? OkOf(c) : CancelOf(c));
    });
  };

  // The shared editor: the record it hands back carries the new flag.
  {
    CDolvDevice copy = app().Devices.front();
    editWith(true, true);
    ASSERT_TRUE(EditDeviceWithDialog(copy, nullptr, &app().Devices));
    EXPECT_EQ(copy.flags & kDolvDocumentsFlag, kDolvDocumentsFlag);
    EXPECT_EQ(copy.desc, "edited");
    ASSERT_TRUE(app().Store.UpdateDevice(copy));
    app().Devices.front() = copy;
    EXPECT_EQ(flagInDb(), "1");
  }

  // The device list: Edit, remove the document, OK.
  CDolvList list(&app().Store, CDolvDevice(), false);
  list.OnInitDialog();
  list.show();
  list.List()->topLevelItem(0)->setSelected(true);
  ASSERT_EQ(list.List()->topLevelItem(0)->text(kColDocs), QString("Yes"));
  editWith(false, true);
  Click(list.Button(IDC_DEVLIST_EDIT));
  EXPECT_EQ(flagInDb(), "0");
  EXPECT_EQ(list.List()->topLevelItem(0)->text(kColDocs), QString("No"));
  EXPECT_EQ(app().Devices.front().flags & kDolvDocumentsFlag, 0);

  // Edit, add a document, Cancel: the document stays linked, and the list and the database say so.
  editWith(true, false);
  Click(list.Button(IDC_DEVLIST_EDIT));
  EXPECT_EQ(flagInDb(), "1");
  EXPECT_EQ(list.List()->topLevelItem(0)->text(kColDocs), QString("Yes"));
  EXPECT_EQ(app().Devices.front().flags & kDolvDocumentsFlag, kDolvDocumentsFlag);
  EXPECT_EQ(Sql(db, "select desc from dolv;"), "edited");
  EXPECT_EQ(Sql(db, "select count(*) from links;"), "1");
}

}  // namespace
