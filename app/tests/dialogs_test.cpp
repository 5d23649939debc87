// The search-module dialog, the link static and the about box's version line.
#include <QComboBox>
#include <QEnterEvent>
#include <QTest>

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
  const Case cases[] = {
      {false, -1, 1, {"S 1", "S 2"}, "M 21", "M 40"},
      {true, -1, 1, {"S 1", "S 2"}, "M 1", "M 20"},
      {false, 1, 0, {"S 2"}, "M 21", "M 40"},
      {false, -1, 0, {"S 1", "S 2"}, "M 1", "M 20"},
  };
  for (const Case& c : cases) {
    CFindModDlg dlg(&set, &c.numbering, c.stringIndex);
    ASSERT_TRUE(dlg.OnInitDialog());
    EXPECT_EQ(Items(dlg.Strings()), c.strings);
    dlg.Strings()->setCurrentIndex(c.pick);
    const QStringList mods = Items(dlg.Modules());
    ASSERT_EQ(mods.size(), 20);
    EXPECT_EQ(mods.front(), c.first);
    EXPECT_EQ(mods.back(), c.last);
    dlg.Modules()->setCurrentIndex(4);
    dlg.accept();
    EXPECT_EQ(dlg.chosenString, c.pick);
    EXPECT_EQ(dlg.chosenModule, 4);
  }
}

TEST(FindModule, WithoutSetOrFlagItEndsWithCancelAtOnce) {
  EnsureQtApp();
  bool flag = false;
  CFindModDlg noSet(nullptr, &flag, -1);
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
  QCoreApplication::sendEvent(&link, &enter);
  EXPECT_TRUE(link.IsHovering());
  EXPECT_EQ(link.CurrentColor(), link.hoverColor);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(&link, &leave);
  EXPECT_EQ(link.CurrentColor(), QColor(0, 0, 238));
  link.SetVisited(true);
  EXPECT_EQ(link.CurrentColor(), QColor(85, 26, 139));
  EXPECT_EQ(link.palette().color(QPalette::WindowText), QColor(85, 26, 139));
}

TEST(About, VersionLineNamesTheDeviceLibrary) {
  EnsureQtApp();
  const std::string line = CAboutDlg::VersionLine();
  EXPECT_NE(line.find(" - "), std::string::npos);
  EXPECT_EQ(line.substr(line.size() - 9), " : 0.4.54");
  CAboutDlg dlg;
  EXPECT_EQ(dlg.objectName(), "100");
  EXPECT_NE(dlg.findChild<CHyperLinkEx*>(ResName(IDC_ABOUT_WEBLINK)), nullptr);
  EXPECT_FALSE(dlg.findChild<CHyperLinkEx*>(ResName(IDC_ABOUT_MAILLINK))->target.empty());
}

TEST(About, MissingAcknowledgementsSayHelpFileNotFound) {
  EnsureQtApp();
  TempDir dir;
  EnvGuard env("DOLV_DATA_DIR", dir.path().c_str());
  std::vector<std::string> shown;
  SetMessageSink([&](MessageIcon, const std::string& t) { shown.push_back(t); });
  CAboutDlg dlg;
  QTest::mouseClick(dlg.findChild<QWidget*>(ResName(IDC_ABOUT_ACKNOWLEDGE)), Qt::LeftButton);
  SetMessageSink({});
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "Unable to find help file!");
}

TEST(StringTables, BothLanguagesHoldTheSameFrameTexts) {
  EXPECT_EQ(FrameStringIds(Language::English), FrameStringIds(Language::German));
  for (unsigned id : FrameStringIds(Language::German)) EXPECT_FALSE(Text(id, Language::German).empty()) << id;
  // The program's table wins where both hold an id.
  EXPECT_EQ(Text(IDS_STATUS_READY, Language::German), "Bereit");
}

}  // namespace
