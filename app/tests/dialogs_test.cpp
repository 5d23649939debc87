// The search-module dialog, the link static and the about box's version line.
#include <QComboBox>
#include <QDesktopServices>
#include <QEnterEvent>
#include <QTest>
#include <QTextBrowser>

#include <set>

#include "app/about_dialog.h"
#include "app/find_module_dialog.h"
#include "app/frame_strings.h"
#include "app/hyperlink.h"
#include "app/tests/qt_test_env.h"
#include "res/resource_ids.h"

namespace {

using namespace dolv;

QStringList Items(QComboBox* c) {
  QStringList out;
  for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
  return out;
}

// The set has 40 modules on 2 strings, so 20 modules each. With the flag false, numbers run on
// across the strings: the second string starts at 1 * 20 + 1 = M 21. With it true, each string
// counts from M 1 again.
TEST(FindModule, ModulesNumberedWithinOrAcrossStrings) {
  EnsureQtApp();
  TempDir dir;
  devgen::DeviceSpec spec;
  spec.strings = 2;
  spec.modules = 40;
  spec.days = 1;
  spec.ringFile = false;
  const devgen::Device dev = devgen::WriteDevice(dir.path(), spec);
  CDolvData set;
  ASSERT_TRUE(set.Open(dev.format2Files.at(0)));

  struct Case {
    bool numbering;
    int stringIndex;
    int pick;  // string entry chosen
    QStringList strings;
    QString first, last;
  };
  // The third row fixes the dialog to string index 1: the box then holds only "S 2", so its entry
  // 0 still leads to M 21 to M 40.
  const Case cases[] = {
      {false, -1, 1, {"S 1", "S 2"}, "M 21", "M 40"},
      {true, -1, 1, {"S 1", "S 2"}, "M 1", "M 20"},
      {false, 1, 0, {"S 2"}, "M 21", "M 40"},
      {false, -1, 0, {"S 1", "S 2"}, "M 1", "M 20"},
  };
  for (const Case& c : cases) {
    CFindModDlg dlg(&set, &c.numbering, c.stringIndex);
    // Called directly instead of through exec(), which would wait in a modal loop for a user.
    ASSERT_TRUE(dlg.OnInitDialog());
    EXPECT_EQ(Items(dlg.Strings()), c.strings);
    // The string has to be chosen before the module box is read, because the module entries depend
    // on it.
    dlg.Strings()->setCurrentIndex(c.pick);
    const QStringList mods = Items(dlg.Modules());
    ASSERT_EQ(mods.size(), 20);
    EXPECT_EQ(mods.front(), c.first);
    EXPECT_EQ(mods.back(), c.last);
    dlg.Modules()->setCurrentIndex(4);
    dlg.accept();
    // Both results are positions in the boxes, not the numbers shown. In the third row, "S 2" is
    // answered as 0; module entry 4 reads "M 25" in the first row and "M 5" in the second.
    EXPECT_EQ(dlg.chosenString, c.pick);
    EXPECT_EQ(dlg.chosenModule, 4);
  }
}

TEST(FindModule, WithoutSetOrFlagItEndsWithCancelAtOnce) {
  EnsureQtApp();
  bool flag = false;
  CFindModDlg noSet(nullptr, &flag, -1);
  // A dialog that failed to end by itself would hang the test here, as nobody is there to close
  // it.
  EXPECT_EQ(noSet.exec(), QDialog::Rejected);
  CDolvData empty;
  CFindModDlg noFlag(&empty, nullptr, -1);
  EXPECT_EQ(noFlag.exec(), QDialog::Rejected);
  // An empty set has no strings: nothing to list, nothing divided by zero.
  CFindModDlg noStrings(&empty, &flag, -1);
  EXPECT_EQ(noStrings.exec(), QDialog::Rejected);
}

TEST(HyperLink, TextAndUrlStandInForEachOther) {
  EnsureQtApp();
  CHyperLink onlyText;
  onlyText.setText("https://example.org/a");
  onlyText.Attach();
  EXPECT_EQ(onlyText.URL(), "https://example.org/a");
  CHyperLink onlyUrl;
  onlyUrl.SetURL("https://example.org/b");
  // The text is emptied explicitly, so whatever Attach leaves in it can only come from the URL.
  onlyUrl.setText(QString());
  onlyUrl.Attach();
  EXPECT_EQ(onlyUrl.text(), "https://example.org/b");
  EXPECT_EQ(onlyUrl.toolTip(), "https://example.org/b");
}

TEST(HyperLink, HoverAndVisitedColours) {
  EnsureQtApp();
  CHyperLink link;
  link.setText("x");
  link.Attach();
  EXPECT_EQ(link.CurrentColor(), QColor(0, 0, 238));
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  // sendEvent delivers at once, so the colour can be checked on the next line without showing the
  // link or moving a real pointer.
  QCoreApplication::sendEvent(&link, &enter);
  EXPECT_TRUE(link.IsHovering());
  EXPECT_EQ(link.CurrentColor(), link.hoverColor);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(&link, &leave);
  EXPECT_EQ(link.CurrentColor(), QColor(0, 0, 238));
  link.SetVisited(true);
  EXPECT_EQ(link.CurrentColor(), QColor(85, 26, 139));
  // CurrentColor is only an answer; the palette shows that the colour also reached the widget.
  EXPECT_EQ(link.palette().color(QPalette::WindowText), QColor(85, 26, 139));
}

TEST(About, VersionLineNamesTheDeviceLibrary) {
  EnsureQtApp();
  const std::string line = CAboutDlg::VersionLine();
  EXPECT_NE(line.find(" - "), std::string::npos);
  // " : 0.4.54" is nine characters long, hence the 9. On a line shorter than that, substr would
  // throw.
  EXPECT_EQ(line.substr(line.size() - 9), " : 0.4.54");
  CAboutDlg dlg;
  EXPECT_EQ(dlg.objectName(), "100");
  EXPECT_NE(dlg.findChild<CHyperLinkEx*>(ResName(IDC_ABOUT_WEBLINK)), nullptr);
  EXPECT_FALSE(dlg.findChild<CHyperLinkEx*>(ResName(IDC_ABOUT_MAILLINK))->target.empty());
}

TEST(About, MissingAcknowledgementsSayHelpFileNotFound) {
  EnsureQtApp();
  TempDir dir;
  // Points the data folder at an empty directory, so there is no help file to find.
  EnvGuard env("DOLV_DATA_DIR", dir.path().c_str());
  std::vector<std::string> shown;
  SetMessageSink([&](MessageIcon, const std::string& t) { shown.push_back(t); });
  CAboutDlg dlg;
  QTest::mouseClick(dlg.findChild<QWidget*>(ResName(IDC_ABOUT_ACKNOWLEDGE)), Qt::LeftButton);
  // The sink refers to the local vector, so it is taken out before ASSERT_EQ, which can leave the
  // function early.
  SetMessageSink({});
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "Unable to find help file!");
}

// A link that cannot be opened says why, with the shell's texts in both languages; one that opens is visited.
TEST(HyperLink, FailuresSayWhyAndAnOpenedLinkIsVisited) {
  EnsureQtApp();
  SetLanguage(Language::English);
  TempDir dir;
  WriteText(dir.file("plan.pdf"), "%PDF-1.4\n");
  std::vector<std::string> shown;
  SetMessageSink([&](MessageIcon, const std::string& t) { shown.push_back(t); });
  // The desktop's opener, recorded: a text browser's setSource is a slot taking the URL.
  QTextBrowser opener;
  std::vector<QString> opened;
  QObject::connect(&opener, &QTextBrowser::sourceChanged, [&](const QUrl& u) { opened.push_back(u.toLocalFile()); });
  // From here on, openUrl hands "file" URLs to the browser's slot instead of starting a desktop
  // program.
  QDesktopServices::setUrlHandler("file", &opener, "setSource");

  struct Case {
    QString url;
    std::string reason;  // empty: it opens
  };
  const QString base = QUrl::fromLocalFile(QString::fromStdString(dir.path())).toString();
  // A missing file in an existing folder and a missing folder give different reasons; an empty URL
  // counts as a missing file.
  const Case cases[] = {
      {base + "/plan.pdf", ""},
      {base + "/missing.pdf", "The specified file was not found."},
      {base + "/no/such/folder/plan.pdf", "The specified path was not found."},
      {"", "The specified file was not found."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url.toStdString());
    shown.clear();
    CHyperLink link;
    link.SetURL(c.url);
    // An empty reason stands for success, so the return value and the visited mark must both equal
    // c.reason.empty().
    EXPECT_EQ(link.GotoURL(), c.reason.empty());
    EXPECT_EQ(link.IsVisited(), c.reason.empty());
    if (c.reason.empty()) {
      EXPECT_TRUE(shown.empty());
    } else {
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0], "Unable to open hyperlink:\n\n" + c.reason + "\n\n" + c.url.toStdString());
    }
  }
  // The handler points at the local opener, so it must be unregistered before that object is
  // destroyed.
  QDesktopServices::unsetUrlHandler("file");
  SetMessageSink({});
  // Exactly one entry: the three failing links never reached the opener.
  EXPECT_EQ(opened, std::vector<QString>{QString::fromStdString(dir.file("plan.pdf"))});

  EXPECT_EQ(HyperlinkErrorText(99), "Unknown Error (99) occurred.");
  SetLanguage(Language::German);
  EXPECT_EQ(HyperlinkErrorText(31), "Der angegebenen Dateiendung\nist kein Programm zugeordnet.");
  EXPECT_EQ(HyperlinkErrorText(-5), "Unbekannter Fehler (-5) aufgetreten.");
  SetLanguage(Language::English);
  // Every code of the shell has a text of its own in each language.
  for (Language language : {Language::English, Language::German}) {
    SetLanguage(language);
    std::set<std::string> texts;
    // The set drops duplicates, so two codes sharing a text would leave 12 entries instead of 13.
    // Code 1 is not in the list, and its text must not match any of the others.
    for (int code : {0, 2, 3, 5, 8, 11, 26, 27, 28, 29, 30, 31, 32}) texts.insert(HyperlinkErrorText(code));
    EXPECT_EQ(texts.size(), 13u);
    EXPECT_EQ(texts.count(HyperlinkErrorText(1)), 0u);
  }
  // The language is program-wide and would otherwise stay German for the tests that follow.
  SetLanguage(Language::English);
}

TEST(StringTables, FrameTextsComeFromTheProgramTable) {
  // The language is passed explicitly here, so the German text is found although the program is
  // set to English.
  EXPECT_EQ(Text(IDS_STATUS_READY, Language::German), "Bereit");
  EXPECT_EQ(Text(173, Language::English), "There is no data to display!");
}

}  // namespace
