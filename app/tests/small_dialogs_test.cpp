// The folder and file pickers, the question box with an option, and the description field with its editor,
// driven offscreen through their controls.
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/dir_dialog.h"
#include "app/enhanced_description.h"
#include "app/msg_opt_dialog.h"
#include "app/tests/qt_test_env.h"
#include "res/resource_ids.h"

namespace {

using namespace dolv;

// Opens the modal dialogs with no user present and checks what they return. A picker test installs
// a function with CDirDialog::SetRunner that receives the prepared QFileDialog and returns the
// chosen paths; the other tests queue an action with OnNextModal before opening the dialog,
// because the opening call does not return until the dialog is closed. Controls are found by the
// object names that ResName gives. The runner is static, shared between pickers, and its lambdas
// refer to test locals, so this guard clears it on leaving the scope, also when an ASSERT returns
// early.
struct RunnerGuard {
  ~RunnerGuard() { CDirDialog::SetRunner({}); }
};

TEST(DirDialog, FolderPickerTitleStartFolderAndMissingResolveFolder) {
  EnsureQtApp();
  SetLanguage(Language::English);
  TempDir dir;
  RunnerGuard restore;
  struct Seen {
    QString title, directory;
    QFileDialog::FileMode mode;
  } seen;
  int runs = 0;
  CDirDialog::SetRunner([&](QFileDialog& d) {
    ++runs;
    // The dialog is recorded as it stands when it would be shown; the returned list plays the
    // user's choice.
    seen = {d.windowTitle(), d.directory().absolutePath(), d.fileMode()};
    return QStringList{QString::fromStdString(dir.path())};
  });

  // The bar must reach the title as part of the name and not act as a separator.
  const std::string name = "Site | North";
  CDirDialog titled(IDS_EXPORT_PICK_TITLE, &name);
  titled.preselectedFolder = dir.path();
  ASSERT_TRUE(titled.DoBrowse());
  EXPECT_EQ(titled.selectedPath, dir.path());
  EXPECT_EQ(seen.title, QString("Export the files of device <Site | North>"));
  EXPECT_EQ(seen.directory, QString::fromStdString(dir.path()));
  EXPECT_EQ(seen.mode, QFileDialog::Directory);

  // With no title id the caption falls back to "Open", which is the English text and so depends on
  // the language set above.
  CDirDialog untitled;
  ASSERT_TRUE(untitled.DoBrowse());
  EXPECT_EQ(seen.title, QString("Open"));

  // A resolve folder that is gone: nothing is shown, nothing chosen.
  CDirDialog gone;
  gone.resolveFolder = dir.file("gone");
  // Reset, so that the count covers this call alone.
  runs = 0;
  EXPECT_FALSE(gone.DoBrowse());
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(gone.selectedPath.empty());

  // Cancelled.
  CDirDialog::SetRunner([](QFileDialog&) { return QStringList(); });
  CDirDialog cancelled;
  EXPECT_FALSE(cancelled.DoBrowse());
}

TEST(DirDialog, FileOpenKeepsEveryChosenPathWhole) {
  EnsureQtApp();
  TempDir dir;
  RunnerGuard restore;
  // Names with a bar, a blank and a double extension: joining the paths into one string and
  // splitting it again would break them.
  const QStringList three = {QString::fromStdString(dir.file("a.tar.gz")), QString::fromStdString(dir.file("b|c.gz")),
                             QString::fromStdString(dir.file("d e.zip"))};
  QFileDialog::FileMode mode{};
  QString suffix;
  int runs = 0;
  CDirDialog::SetRunner([&](QFileDialog& d) {
    ++runs;
    mode = d.fileMode();
    suffix = d.defaultSuffix();
    return three;
  });
  CDirDialog many;
  ASSERT_TRUE(many.DoFileOpen("*.gz", true, "GZ files (*.gz)"));
  EXPECT_EQ(many.selectedFiles, three);
  EXPECT_EQ(mode, QFileDialog::ExistingFiles);
  // Taken from the pattern: "*.gz" gives "gz".
  EXPECT_EQ(suffix, QString("gz"));

  CDirDialog one;
  // The runner still returns three paths, but a single choice keeps the first, in the list and in
  // selectedPath alike.
  ASSERT_TRUE(one.DoFileOpen("*.gz", false, QString()));
  EXPECT_EQ(mode, QFileDialog::ExistingFile);
  EXPECT_EQ(one.selectedFiles, QStringList{three.front()});
  EXPECT_EQ(one.selectedPath, three.front().toStdString());

  runs = 0;
  CDirDialog none;
  // An empty pattern is refused before any dialog is run.
  EXPECT_FALSE(none.DoFileOpen(QString(), true, QString()));
  EXPECT_EQ(runs, 0);
}

TEST(DirDialog, RealFolderPickerChoosesTheTypedFolder) {
  EnsureQtApp();
  TempDir dir;
  // The folder must exist, since a picker in directory mode accepts only existing folders.
  std::filesystem::create_directories(dir.file("pick"));
  OnNextModal<QFileDialog>([&](QFileDialog* d) {
    d->selectFile(QString::fromStdString(dir.file("pick")));
    // QFileDialog::accept is protected, so it is called by name through the meta-object.
    QMetaObject::invokeMethod(d, "accept");
  });
  CDirDialog picker;
  picker.preselectedFolder = dir.path();
  ASSERT_TRUE(picker.DoBrowse());
  EXPECT_EQ(picker.selectedPath, dir.file("pick"));
}

TEST(MsgOpt, CancelIsTheDefaultAndAHiddenOptionKeepsItsState) {
  EnsureQtApp();
  SetLanguage(Language::English);
  // The check field is the state expected after the box closes, whatever the answer was.
  struct Case {
    std::string option;
    int initial;
    bool toggle;      // click the box before answering
    bool pressEnter;  // else click OK
    int result;
    int check;
  };
  // The first two rows have no option text, and the hidden box must give back 1 and 0 unchanged. A
  // click turns 1 into 0 and 0 into 1. The last row shows that a rejected box still reports its
  // state, 1.
  const Case cases[] = {
      {"", 1, false, false, QDialog::Accepted, 1},
      {"", 0, false, true, QDialog::Rejected, 0},
      {"Delete local files", 1, true, false, QDialog::Accepted, 0},
      {"Delete local files", 0, true, false, QDialog::Accepted, 1},
      {"Delete local files", 1, false, true, QDialog::Rejected, 1},
  };
  for (const Case& c : cases) {
    CMsgOpt box("Remove selected DOLV\n\n<Site>\n\nfrom list?", c.option, c.initial);
    bool optionShown = false, boldText = false, cancelFocused = false;
    OnNextModal<CMsgOpt>([&](CMsgOpt* d) {
      QCheckBox* option = d->findChild<QCheckBox*>(ResName(IDC_MSGOPT_CHECK));
      optionShown = option->isVisible();
      boldText = d->findChild<QLabel*>(ResName(IDC_MSGOPT_TEXT))->font().bold();
      cancelFocused = d->focusWidget() == d->findChild<QPushButton*>(ResName(IDCANCEL_BUTTON));
      if (c.toggle) QTest::mouseClick(option, Qt::LeftButton);
      // Enter goes to whichever control has the focus; as that is Cancel, the expected result is
      // Rejected.
      if (c.pressEnter)
        QTest::keyClick(d->focusWidget(), Qt::Key_Return);
      else
        QTest::mouseClick(d->findChild<QPushButton*>(ResName(IDOK_BUTTON)), Qt::LeftButton);
    });
    EXPECT_EQ(box.exec(), c.result) << c.option;
    EXPECT_EQ(box.check, c.check) << c.option;
    EXPECT_EQ(optionShown, !c.option.empty());
    EXPECT_TRUE(boldText);
    EXPECT_TRUE(cancelFocused);
    // The angle brackets stay plain characters: the name is neither dropped as a tag nor escaped.
    EXPECT_EQ(box.findChild<QLabel*>(ResName(IDC_MSGOPT_TEXT))->text(),
              QString("Remove selected DOLV\n\n<Site>\n\nfrom list?"));
  }
}

TEST(EnhancedDescription, EditorOpensBelowTheFieldAndOkTakesTheText) {
  EnsureQtApp();
  QWidget form;
  form.resize(400, 300);
  auto* field = new CEnhancedDescription(&form);
  field->setObjectName(ResName(IDC_DEVICE_DESCRIPTION));
  field->setGeometry(20, 40, 300, 24);
  field->setText("Battery room 2");
  form.show();
  RunEvents(20);

  // Escape comes first: the second round expects the old text in the editor, so it also shows that
  // the abandoned typing did not reach the field.
  for (const bool ok : {false, true}) {
    QPoint at, expected;
    bool focused = false;
    QString shown;
    OnNextModal<CEnhEdit>([&](CEnhEdit* d) {
      at = d->pos();
      // The field's lower left corner in screen coordinates; inside the form that is (20, 64),
      // from 40 plus the height of 24.
      expected = field->mapToGlobal(QPoint(0, field->height()));
      auto* edit = d->findChild<QPlainTextEdit*>(ResName(IDC_ENH_EDIT_TEXT));
      focused = d->focusWidget() == edit;
      shown = edit->toPlainText();
      // Typing happens at the cursor, so it is moved to the end for the new words to follow the
      // old text.
      edit->moveCursor(QTextCursor::End);
      QTest::keyClicks(edit, ", rack B");
      if (ok)
        QTest::mouseClick(d->findChild<QPushButton*>(ResName(IDOK_BUTTON)), Qt::LeftButton);
      else
        QTest::keyClick(edit, Qt::Key_Escape);
    });
    // Returns only after the editor has closed, so the locals filled by the lambda can be checked
    // next.
    field->BrowseAction()->trigger();
    EXPECT_EQ(at, expected);
    EXPECT_TRUE(focused);
    EXPECT_EQ(shown, QString("Battery room 2"));
    EXPECT_EQ(field->text(), QString(ok ? "Battery room 2, rack B" : "Battery room 2"));
  }
}

}  // namespace
