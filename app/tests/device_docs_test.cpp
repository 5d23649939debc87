// Documents of devices: the documents dialog and page over a real database (read back with the sqlite3 tool)
// and temporary device folders; opening and choosing files go to recording stand-ins.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <deque>
#include <filesystem>

#include "app/device_docs.h"
#include "app/elided_text.h"
#include "app/frame_strings.h"
#include "app/tests/qt_test_env.h"
#include "res/resource_ids.h"
#include "support/sysfiles_testing.h"

using namespace dolv;
namespace fs = std::filesystem;

namespace {

// Answers every question box that shows while it lives with one button, or with a key as one pressed on the
// keyboard, and keeps the boxes' texts.
class QuestionAnswerer {
 public:
  explicit QuestionAnswerer(QMessageBox::StandardButton answer, Qt::Key key = Qt::Key_unknown)
      : m_answer(answer), m_key(key) {
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      asked.push_back(box->text().toStdString());
      if (m_answer != QMessageBox::NoButton) box->button(m_answer)->click();
      else QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : box, m_key);
    });
    m_timer.start(5);
  }
  std::vector<std::string> asked;

 private:
  QMessageBox::StandardButton m_answer;
  Qt::Key m_key;
  QTimer m_timer;
};

std::vector<std::string> Rows(const QTreeWidget* list) {
  std::vector<std::string> out;
  for (int i = 0; i < list->topLevelItemCount(); ++i) out.push_back(list->topLevelItem(i)->text(0).toStdString());
  return out;
}

// Two devices whose folders share a name prefix, a store over a fresh database, and stand-ins for the desktop.
class Documents : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    SetLanguage(Language::English);
    store.SetDatabasePath(db());
    dev1 = MakeDevice("dev1");
    dev10 = MakeDevice("dev10");
    ASSERT_TRUE(store.AddDevice(dev1));
    ASSERT_TRUE(store.AddDevice(dev10));
    fs::create_directories(tmp.file("outside"));
    SetMessageSink([this](MessageIcon, const std::string& text) { messages.push_back(text); });
    SetDocumentOpener([this](const std::string& path) {
      opened.push_back(path);
      return openResult;
    });
    SetDocumentChooser([this](QWidget*) {
      if (choices.empty()) return std::string();
      std::string next = choices.front();
      choices.pop_front();
      return next;
    });
  }
  void TearDown() override {
    SetMessageSink({});
    SetDocumentOpener({});
    SetDocumentChooser({});
  }

  CDolvDevice MakeDevice(const std::string& name) {
    CDolvDevice d;
    d.id = "{" + name + "}";
    d.name = name;
    d.dst = tmp.file(name);
    fs::create_directories(d.dst);
    return d;
  }
  std::string db() const { return tmp.file("dolv.db"); }
  std::string Outside(const std::string& name, const std::string& text) {
    const std::string path = tmp.file("outside/" + name);
    WriteText(path, text);
    return path;
  }
  std::string Links(const std::string& where = "1") {
    return Sql(db(), "select dolvid, path, value from links where " + where + " order by rowid;");
  }

  TempDir tmp;
  DeviceStore store;
  CDolvDevice dev1, dev10;
  std::vector<std::string> messages;
  std::vector<std::string> opened;
  std::deque<std::string> choices;
  bool openResult = true;
};

}  // namespace

// The whole road through the dialog: an empty device, a copied document that is listed, opened and removed
// again, while the chosen original stays where it was.
TEST_F(Documents, DialogAddsCopiesOpensAndRemoves) {
  CDolvDocs dlg(&dev1, nullptr, &store);
  ASSERT_TRUE(dlg.OnInitDialog());
  auto* heading = dynamic_cast<CElided<QLabel>*>(dlg.findChild<QLabel*>(ResName(IDC_DOCS_LABEL)));
  ASSERT_NE(heading, nullptr);
  EXPECT_EQ(heading->WholeText(), "Documents for dev1:");
  QTreeWidget* list = dlg.findChild<QTreeWidget*>(ResName(IDC_DOCS_LIST));
  ASSERT_EQ(list, dlg.List());
  EXPECT_EQ(list->columnCount(), 1);
  EXPECT_EQ(list->headerItem()->text(0), "Path");
  EXPECT_EQ(list->topLevelItemCount(), 0);
  EXPECT_TRUE(dlg.CopyBox()->isChecked());
  EXPECT_FALSE(dlg.RemoveButton()->isEnabled());
  EXPECT_FALSE(dlg.OpenButton()->isEnabled());

  const std::string original = Outside("manual.pdf", "manual");
  choices = {original};
  dlg.findChild<QPushButton*>(ResName(IDC_DOCS_ADD))->click();
  const std::string copy = dev1.dst + "/Docs/manual.pdf";
  ASSERT_TRUE(fs::exists(copy));
  EXPECT_EQ(ReadText(copy), "manual");
  EXPECT_EQ(Links(), "{dev1}|" + copy + "|0");
  // A GUID text of its own for each link.
  const std::string id = Sql(db(), "select id from links;");
  EXPECT_EQ(id.size(), 38u);
  EXPECT_EQ(id.front(), '{');
  EXPECT_EQ(Rows(list), std::vector<std::string>{copy});
  EXPECT_TRUE(dlg.RemoveButton()->isEnabled());
  EXPECT_TRUE(dlg.OpenButton()->isEnabled());

  dlg.OpenButton()->click();
  EXPECT_EQ(opened, std::vector<std::string>{copy});

  QuestionAnswerer yes(QMessageBox::Yes);
  dlg.RemoveButton()->click();
  EXPECT_EQ(yes.asked.size(), 1u);
  EXPECT_EQ(Links(), "");
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_EQ(ReadText(original), "manual");
  EXPECT_EQ(list->topLevelItemCount(), 0);
  EXPECT_FALSE(dlg.RemoveButton()->isEnabled());
  EXPECT_FALSE(dlg.OpenButton()->isEnabled());
  EXPECT_TRUE(messages.empty());
}

// Remove asks before it deletes a copy in the device folder, and names it: Yes deletes the copy and the link, No
// removes the link and keeps the file, in English and German. A document that is no copy there is unlinked without
// a question and never deleted, nor is a copy that another link still names.
TEST_F(Documents, RemoveAsksBeforeItDeletesACopyInTheDeviceFolder) {
  const std::string copy = dev1.dst + "/Docs/wiring.pdf";
  const std::string english = "Also delete the file <" + copy + ">? It is the copy of this document in the device's "
                              "folder, perhaps the only one, and a deleted file cannot be restored. No removes the "
                              "document from the list only and keeps the file.";
  const std::string german = "Auch die Datei <" + copy + "> löschen? Sie ist die Kopie dieses Dokuments im Ordner des "
                             "Geräts, vielleicht die einzige, und eine gelöschte Datei lässt sich nicht "
                             "wiederherstellen. Nein entfernt das Dokument nur aus der Liste und behält die Datei.";
  // Return takes the box's default answer, which must keep the file: it may be the only copy.
  struct Case {
    Language language;
    QMessageBox::StandardButton answer;  // NoButton: the key Return
    std::string question;
    bool deleted;
  };
  const Case cases[] = {{Language::English, QMessageBox::Yes, english, true},
                        {Language::English, QMessageBox::No, english, false},
                        {Language::English, QMessageBox::NoButton, english, false},
                        {Language::German, QMessageBox::Yes, german, true},
                        {Language::German, QMessageBox::No, german, false},
                        {Language::German, QMessageBox::NoButton, german, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.question.substr(0, 4) + (c.answer == QMessageBox::Yes  ? " yes"
                                            : c.answer == QMessageBox::No ? " no"
                                                                          : " Return"));
    std::filesystem::remove_all(dev1.dst + "/Docs");
    SetLanguage(c.language);
    CDolvDocs dlg(&dev1, nullptr, &store);
    ASSERT_TRUE(dlg.OnInitDialog());
    choices = {Outside("wiring.pdf", "plan")};
    dlg.findChild<QPushButton*>(ResName(IDC_DOCS_ADD))->click();
    ASSERT_EQ(Rows(dlg.List()), std::vector<std::string>{copy});
    QuestionAnswerer answerer(c.answer, Qt::Key_Return);
    dlg.RemoveButton()->click();
    EXPECT_EQ(answerer.asked, std::vector<std::string>{c.question});
    EXPECT_EQ(Links(), "");
    EXPECT_EQ(dlg.List()->topLevelItemCount(), 0);
    EXPECT_EQ(fs::exists(copy), !c.deleted);
  }
  SetLanguage(Language::English);

  // Linked where it lies, and a copy that a second link names: unlinked without a question, the files kept.
  fs::create_directories(dev1.dst + "/Docs");
  WriteText(copy, "plan");
  const std::string outside = Outside("photo.jpg", "photo");
  CDolvLink shared;
  ASSERT_EQ(AddDocument(store, dev1, copy, true, shared), AddDocumentResult::Added);
  CDolvDocs dlg(&dev1, nullptr, &store);
  ASSERT_TRUE(dlg.OnInitDialog());
  dlg.CopyBox()->setChecked(false);
  choices = {outside, copy};
  dlg.findChild<QPushButton*>(ResName(IDC_DOCS_ADD))->click();
  dlg.findChild<QPushButton*>(ResName(IDC_DOCS_ADD))->click();
  ASSERT_EQ(Rows(dlg.List()), (std::vector<std::string>{copy, outside, copy}));
  QuestionAnswerer yes(QMessageBox::Yes);
  for (int row : {2, 1}) {
    dlg.List()->setCurrentItem(dlg.List()->topLevelItem(row));
    dlg.RemoveButton()->click();
  }
  EXPECT_TRUE(yes.asked.empty());
  EXPECT_EQ(ReadText(outside), "photo");
  EXPECT_EQ(ReadText(copy), "plan");
  EXPECT_EQ(Links(), "{dev1}|" + copy + "|0");
  EXPECT_TRUE(messages.empty());
}

// Removing a link deletes a file only when it is a copy in the device's own documents folder; the device
// folders dev1 and dev10 share a prefix, and neither a log file of the device nor a path that climbs out of
// "Docs" is taken for a copy.
TEST_F(Documents, RemoveDeletesOnlyCopiesInTheDevicesDocumentsFolder) {
  fs::create_directories(dev10.dst + "/Docs");
  fs::create_directories(dev1.dst + "/Docs");
  CDolvDevice noFolder = dev1;
  noFolder.dst.clear();
  struct Case {
    const char* what;
    CDolvDevice* device;
    std::string file;
    bool deleted;
  };
  const Case cases[] = {
      {"a file outside, linked in place", &dev1, Outside("kept.txt", "x"), false},
      {"another device's copy", &dev1, dev10.dst + "/Docs/other.pdf", false},
      {"a log file of the device", &dev1, dev1.dst + "/dolv.ini", false},
      {"climbing out of Docs", &dev1, dev1.dst + "/Docs/../climb.txt", false},
      {"a device without folder", &noFolder, Outside("nofolder.txt", "x"), false},
      {"the device's own copy", &dev1, dev1.dst + "/Docs/own.pdf", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!fs::exists(c.file)) WriteText(c.file, "content");
    CDolvLink link;
    ASSERT_EQ(AddDocument(store, *c.device, c.file, false, link), AddDocumentResult::Added);
    EXPECT_EQ(link.path, c.file);
    bool deleted = true;
    ASSERT_TRUE(RemoveDocument(store, *c.device, link, &deleted));
    EXPECT_EQ(deleted, c.deleted);
    EXPECT_EQ(fs::exists(c.file), !c.deleted);
    EXPECT_EQ(Links(), "");
  }
}

// Copies never replace one another: the same file twice and a different file of the same name get names of
// their own. A file linked twice (a copy linked again in place) stays until its last link goes.
TEST_F(Documents, CopiesKeepTheirOwnNamesAndSharedFilesOutliveALink) {
  const std::string first = Outside("report.pdf", "first");
  fs::create_directories(tmp.file("outside/b"));
  const std::string second = tmp.file("outside/b/report.pdf");
  WriteText(second, "second");
  CDolvLink a, b, c;
  ASSERT_EQ(AddDocument(store, dev1, first, true, a), AddDocumentResult::Added);
  ASSERT_EQ(AddDocument(store, dev1, first, true, b), AddDocumentResult::Added);
  ASSERT_EQ(AddDocument(store, dev1, second, true, c), AddDocumentResult::Added);
  const std::string docs = dev1.dst + "/Docs/";
  EXPECT_EQ(a.path, docs + "report.pdf");
  EXPECT_EQ(b.path, docs + "report (2).pdf");
  EXPECT_EQ(c.path, docs + "report (3).pdf");
  EXPECT_EQ(ReadText(a.path), "first");
  EXPECT_EQ(ReadText(c.path), "second");
  EXPECT_NE(a.id, b.id);

  // The copy chosen again (copy box set) is linked where it lies, not copied onto itself.
  CDolvLink again;
  ASSERT_EQ(AddDocument(store, dev1, a.path, true, again), AddDocumentResult::Added);
  EXPECT_EQ(again.path, a.path);
  EXPECT_EQ(ReadText(a.path), "first");
  EXPECT_EQ(Sql(db(), "select count(*) from links where path = '" + a.path + "';"), "2");

  bool deleted = true;
  ASSERT_TRUE(RemoveDocument(store, dev1, a, &deleted));
  EXPECT_FALSE(deleted);
  EXPECT_EQ(ReadText(a.path), "first");
  ASSERT_TRUE(RemoveDocument(store, dev1, again, &deleted));
  EXPECT_TRUE(deleted);
  EXPECT_FALSE(fs::exists(a.path));
  EXPECT_EQ(Sql(db(), "select count(*) from links;"), "2");
}

// On a disk without the no-replace rename and without hard links (exFAT through FUSE) a copied document still takes a
// free name, and one whose name is taken the next free one; the file already there stays as it was.
TEST_F(Documents, CopiesTakeFreeNamesOnADiskWithoutNoReplaceRenameOrLinks) {
  qstd::SysTestingDiskScope disk(qstd::kSysTestingExfatFuse);
  const std::string chosen = Outside("report.pdf", "first");
  CDolvLink a, b;
  ASSERT_EQ(AddDocument(store, dev1, chosen, true, a), AddDocumentResult::Added);
  WriteText(chosen, "second");
  ASSERT_EQ(AddDocument(store, dev1, chosen, true, b), AddDocumentResult::Added);
  const std::string docs = dev1.dst + "/Docs/";
  EXPECT_EQ(a.path, docs + "report.pdf");
  EXPECT_EQ(b.path, docs + "report (2).pdf");
  EXPECT_EQ(ReadText(a.path), "first");
  EXPECT_EQ(ReadText(b.path), "second");
  EXPECT_EQ(std::distance(fs::directory_iterator(docs), {}), 2) << "nothing left beside the copies";
}

// Texts are bound, not spliced into statements: an apostrophe and non-ASCII letters in a name round-trip, and
// each device lists only its own documents.
TEST_F(Documents, TwoDevicesListTheirOwnDocumentsWithAnyNames) {
  const std::string quoted = Outside("it's Prüfung.pdf", "q");
  const std::string plain = Outside("plan.txt", "p");
  CDolvLink link;
  ASSERT_EQ(AddDocument(store, dev1, quoted, false, link), AddDocumentResult::Added);
  ASSERT_EQ(AddDocument(store, dev10, plain, false, link), AddDocumentResult::Added);
  ASSERT_EQ(AddDocument(store, dev10, quoted, true, link), AddDocumentResult::Added);
  EXPECT_EQ(Links("dolvid = '{dev1}'"), "{dev1}|" + quoted + "|0");
  EXPECT_EQ(Links("dolvid = '{dev10}'"),
            "{dev10}|" + plain + "|0\n{dev10}|" + dev10.dst + "/Docs/it's Prüfung.pdf|0");

  CDocs page;
  page.SetStore(&store);
  page.SetDolvData(&dev1, nullptr, nullptr);
  EXPECT_EQ(Rows(page.List()), std::vector<std::string>{quoted});
  page.SetDolvData(&dev10, nullptr, nullptr);
  EXPECT_EQ(Rows(page.List()), (std::vector<std::string>{plain, dev10.dst + "/Docs/it's Prüfung.pdf"}));
  EXPECT_EQ(page.Links().size(), 2u);
  // Row 0 is selected; a double click on the second row opens that one.
  EXPECT_TRUE(page.OpenButton()->isEnabled());
  page.OpenButton()->click();
  page.List()->setCurrentItem(page.List()->topLevelItem(1));
  emit page.List()->itemDoubleClicked(page.List()->topLevelItem(1), 0);
  EXPECT_EQ(opened, (std::vector<std::string>{plain, dev10.dst + "/Docs/it's Prüfung.pdf"}));

  // Nothing open: nothing listed, not the rows without a device id.
  CDolvDevice none;
  page.SetDolvData(&none, nullptr, nullptr);
  EXPECT_EQ(page.List()->topLevelItemCount(), 0);
  EXPECT_FALSE(page.OpenButton()->isEnabled());
}

// A database held by another program never shows a device as one without documents: the page says the list
// cannot be read and why, offers nothing to open, and lists the documents again once the lock is gone.
TEST_F(Documents, LockedDatabaseIsNeverShownAsNoDocuments) {
  const std::string plan = Outside("plan.txt", "p");
  CDolvLink link;
  ASSERT_EQ(AddDocument(store, dev1, plan, false, link), AddDocumentResult::Added);
  CDocs page;
  page.SetStore(&store);
  {
    SqliteLock lock(db());
    ASSERT_TRUE(lock.Held());
    page.SetDolvData(&dev1, nullptr, nullptr);
    ASSERT_EQ(page.List()->topLevelItemCount(), 1);
    const std::string row = Rows(page.List()).front();
    EXPECT_EQ(row, Text(IDS_DOCS_NOT_READ) + " " + Text(IDS_DATABASE_IN_USE_TRY_AGAIN));
    EXPECT_EQ(page.List()->topLevelItem(0)->flags(), Qt::NoItemFlags);
    EXPECT_TRUE(page.Links().empty());
    EXPECT_FALSE(page.OpenButton()->isEnabled());
    page.OpenButton()->click();
    EXPECT_TRUE(opened.empty());
  }
  page.SetDolvData(&dev1, nullptr, nullptr);
  EXPECT_EQ(Rows(page.List()), std::vector<std::string>{plan});
  EXPECT_EQ(Links(), "{dev1}|" + plan + "|0");
}

// A document whose file has gone, or that the desktop refuses, says "Unable to open file.".
TEST_F(Documents, OpeningAMissingOrRefusedFileSaysSo) {
  const std::string gone = Outside("gone.pdf", "g");
  const std::string here = Outside("here.pdf", "h");
  CDolvLink link;
  ASSERT_EQ(AddDocument(store, dev1, gone, false, link), AddDocumentResult::Added);
  ASSERT_EQ(AddDocument(store, dev1, here, false, link), AddDocumentResult::Added);
  fs::remove(gone);

  CDocs page;
  page.SetStore(&store);
  page.SetDolvData(&dev1, nullptr, nullptr);
  ASSERT_EQ(Rows(page.List()), (std::vector<std::string>{gone, here}));
  page.OnOpen();
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(messages, std::vector<std::string>{"Unable to open file."});

  openResult = false;
  page.List()->setCurrentItem(page.List()->topLevelItem(1));
  page.OnOpen();
  EXPECT_EQ(opened, std::vector<std::string>{here});
  EXPECT_EQ(messages.size(), 2u);
}

// Failures are reported and leave nothing behind: a copy that cannot be made adds no row, a row that cannot be
// written leaves no copy, a device without folder offers no copying, and a failed delete keeps row and file.
TEST_F(Documents, FailuresAreReportedAndLeaveNothingHalfDone) {
  {
    CDolvDocs dlg(&dev1, nullptr, &store);
    ASSERT_TRUE(dlg.OnInitDialog());
    choices = {tmp.file("outside/missing.pdf")};
    dlg.findChild<QPushButton*>(ResName(IDC_DOCS_ADD))->click();
    EXPECT_EQ(Links(), "");
    EXPECT_EQ(dlg.List()->topLevelItemCount(), 0);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("missing.pdf"), std::string::npos);
  }
  {
    CDolvDevice noFolder = dev1;
    noFolder.dst.clear();
    CDolvDocs dlg(&noFolder, nullptr, &store);
    ASSERT_TRUE(dlg.OnInitDialog());
    EXPECT_FALSE(dlg.CopyBox()->isEnabled());
    EXPECT_FALSE(dlg.CopyBox()->isChecked());
    CDolvLink link;
    EXPECT_EQ(AddDocument(store, noFolder, Outside("a.txt", "a"), true, link), AddDocumentResult::CopyFailed);
    EXPECT_FALSE(fs::exists("Docs"));
  }
  messages.clear();
  // A database file that is no database.
  const std::string original = Outside("lost.pdf", "l");
  CDolvLink kept;
  ASSERT_EQ(AddDocument(store, dev1, Outside("kept.pdf", "k"), true, kept), AddDocumentResult::Added);
  DeviceStore broken;
  broken.SetDatabasePath(tmp.file("broken.db"));
  WriteText(tmp.file("broken.db"), "this is no database, and it is long enough to be read as one");
  {
    CDolvDocs dlg(&dev1, nullptr, &broken);
    ASSERT_TRUE(dlg.OnInitDialog());
    // No empty list: the one row says the documents cannot be read.
    const std::vector<std::string> unread{Text(IDS_DOCS_NOT_READ)};
    EXPECT_EQ(Rows(dlg.List()), unread);
    choices = {original};
    dlg.findChild<QPushButton*>(ResName(IDC_DOCS_ADD))->click();
    EXPECT_EQ(messages, std::vector<std::string>{"The document could not be entered in the device database."});
    EXPECT_EQ(Rows(dlg.List()), unread);
  }
  std::vector<std::string> docs;
  for (const auto& e : fs::directory_iterator(dev1.dst + "/Docs")) docs.push_back(e.path().filename().string());
  EXPECT_EQ(docs, std::vector<std::string>{"kept.pdf"});
  EXPECT_FALSE(RemoveDocument(broken, dev1, kept));
  EXPECT_TRUE(fs::exists(kept.path));
  EXPECT_EQ(Links(), "{dev1}|" + kept.path + "|0");
}

// The dialog run for a device: the documents flag follows the links table afterwards and is written back.
// Without a device the dialog ends at once.
TEST_F(Documents, RunningTheDialogRecomputesTheDocumentsFlag) {
  dev1.flags = 6;
  choices = {Outside("wiring.pdf", "w")};
  QTimer::singleShot(0, [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* dlg = qobject_cast<CDolvDocs*>(w)) {
        dlg->OnAdd();
        dlg->accept();
      }
  });
  EXPECT_EQ(EditDeviceDocuments(dev1, nullptr, &store), QDialog::Accepted);
  EXPECT_EQ(dev1.flags, 7);
  EXPECT_EQ(Sql(db(), "select flags from dolv where id = '{dev1}';"), "7");

  CDolvDocs none(nullptr, nullptr, &store);
  EXPECT_EQ(none.exec(), QDialog::Rejected);
}
