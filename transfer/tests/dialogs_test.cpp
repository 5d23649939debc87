// The progress and login dialogs, driven offscreen by their controls.
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <thread>

#include "app/frame_strings.h"
#include "app/user_messages.h"
#include "transfer/login_dialog.h"
#include "transfer/progress_dialog.h"
#include "transfer/tests/transfer_test_env.h"
#include "transfer/transfer_resource_ids.h"

namespace {

using namespace dolv;

// The owner window: counts the cancel requests it receives.
class Owner : public QWidget {
 public:
  // The type is compared first because the static_cast is unchecked: only an event of the
  // registered type may be read as a CUserMessageEvent. Each such event is marked handled and
  // consumed, whatever its message, but only WM_PROGRESS_CANCEL raises the count. Everything else
  // goes to QWidget.
  bool event(QEvent* e) override {
    if (e->type() == CUserMessageEvent::EventType()) {
      auto* m = static_cast<CUserMessageEvent*>(e);
      if (m->message == WM_PROGRESS_CANCEL) ++cancels;
      m->handled = true;
      return true;
    }
    return QWidget::event(e);
  }
  int cancels = 0;
};

// Finds a control by the object name that ResName gives its id. The result is null when no child
// has both that name and the type T, so asking for a label under a bar's id yields null, and most
// callers use the pointer unchecked.
template <class T>
T* Control(QWidget* dlg, int id) {
  return dlg->findChild<T*>(ResName(id));
}

QString LabelText(QWidget* dlg, int id) { return Control<QLabel>(dlg, id)->text(); }

// Pending events, and the deletions that the event loop would carry out (no loop runs in these tests).
void Settle() {
  // Handling one event may post another, so a single pass could leave some waiting.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class ProgressDialogTest : public ::testing::Test {
 protected:
  // The application object must exist before a widget is constructed. English is set for each test
  // because captions are compared literally and some tests switch the language.
  void SetUp() override {
    EnsureQtApp();
    SetLanguage(Language::English);
  }
};

TEST_F(ProgressDialogTest, FirstReportSetsTextsAndRangeLaterOnesMoveTheBar) {
  struct Case {
    bool deleteMode;
    // The destination label after a report with a position above 0: a transfer keeps the text of
    // its first report, a deletion shows the newest one.
    QString destinationAfterMove;
  };
  for (const Case& c : {Case{false, "local/a.log"}, Case{true, "second"}}) {
    Owner owner;
    // The QPointer turns null once the dialog is deleted, which is how the end of the loop proves
    // that DestroyWindow leads to deletion. A raw pointer would just dangle.
    QPointer<CDlgFTPProgress> dlg = new CDlgFTPProgress(c.deleteMode, std::string(), &owner);
    ASSERT_TRUE(dlg->Create());
    dlg->UpdateProgress("/var/log/dolv/a.log", "local/a.log", 5000, 0);
    auto* bar = Control<QProgressBar>(dlg, IDC_PROGRESS_BAR);
    EXPECT_EQ(bar->maximum(), 5000);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(LabelText(dlg, IDC_PROGRESS_SOURCE), "/var/log/dolv/a.log");
    EXPECT_EQ(LabelText(dlg, IDC_PROGRESS_DESTINATION), "local/a.log");
    // With position 1200 this is no first report, so its total of 9999 is ignored: the maximum
    // stays 5000 and only the value moves. The source text stays in both modes.
    dlg->UpdateProgress("other source", "second", 9999, 1200);
    EXPECT_EQ(bar->maximum(), 5000);
    EXPECT_EQ(bar->value(), 1200);
    EXPECT_EQ(LabelText(dlg, IDC_PROGRESS_SOURCE), "/var/log/dolv/a.log");
    EXPECT_EQ(LabelText(dlg, IDC_PROGRESS_DESTINATION), c.destinationAfterMove);
    // Unlike a later report, SetTexts replaces both labels in either mode, and it moves the bar as
    // well, here back from 1200 to 300.
    dlg->SetTexts("s", "d", 300);
    EXPECT_EQ(LabelText(dlg, IDC_PROGRESS_SOURCE), "s");
    EXPECT_EQ(LabelText(dlg, IDC_PROGRESS_DESTINATION), "d");
    EXPECT_EQ(bar->value(), 300);
    dlg->DestroyWindow();
    Settle();
    EXPECT_TRUE(dlg.isNull());
  }
}

TEST_F(ProgressDialogTest, CancelAsksTheOwnerAndOnlyTheOwnerEndsTheWindow) {
  struct Case {
    bool deleteMode;
    int cancels;
  };
  for (const Case& c : {Case{false, 3}, Case{true, 0}}) {
    Owner owner;
    owner.show();
    QPointer<CDlgFTPProgress> dlg = new CDlgFTPProgress(c.deleteMode, std::string(), &owner);
    ASSERT_TRUE(dlg->Create());
    auto* cancel = Control<QPushButton>(dlg, IDC_PROGRESS_CANCEL);
    EXPECT_EQ(cancel->isEnabled(), !c.deleteMode);
    cancel->click();                    // does nothing while disabled
    QTest::keyClick(dlg, Qt::Key_Escape);
    QTest::keyClick(dlg, Qt::Key_Return);  // Enter never closes, never cancels
    QTest::keyClick(dlg, Qt::Key_Enter);
    dlg->close();                       // the window's own close button counts as Cancel
    // The owner counts in its event handler, so requests still queued have to be delivered before
    // the count is read. A deletion wrongly scheduled by one of the inputs would also take effect
    // here and fail the next assertion.
    Settle();
    EXPECT_EQ(owner.cancels, c.cancels);  // button, Escape and close; none in delete mode
    ASSERT_FALSE(dlg.isNull());
    EXPECT_TRUE(dlg->isVisible());
    dlg->DestroyWindow();
    Settle();
    EXPECT_TRUE(dlg.isNull());
  }
}

TEST_F(ProgressDialogTest, DeleteModeAndCaptions) {
  Owner owner;
  auto* plain = new CDlgFTPProgress(false, std::string(), &owner);
  plain->Create();
  EXPECT_EQ(plain->windowTitle(), QText(IDS_PROGRESS_CAPTION));
  EXPECT_TRUE(Control<QLabel>(plain, IDC_PROGRESS_SOURCE)->isVisible());
  plain->DestroyWindow();

  auto* deleting = new CDlgFTPProgress(true, std::string(), &owner);
  deleting->Create();
  EXPECT_EQ(deleting->windowTitle(), "Deleting files from FTP");
  // In delete mode only the destination text remains, without its label; it names what is being
  // deleted.
  for (int id : {IDC_PROGRESS_SOURCE_LABEL, IDC_PROGRESS_SOURCE, IDC_PROGRESS_DESTINATION_LABEL})
    EXPECT_FALSE(Control<QLabel>(deleting, id)->isVisible()) << id;
  EXPECT_TRUE(Control<QLabel>(deleting, IDC_PROGRESS_DESTINATION)->isVisible());
  deleting->DestroyWindow();

  auto* own = new CDlgFTPProgress(true, "Converting device list", &owner);
  own->Create();
  EXPECT_EQ(own->windowTitle(), "Converting device list");  // a given caption wins, also over delete mode
  own->DestroyWindow();

  SetLanguage(Language::German);
  // Create is not called here: the caption and the labels must already carry the chosen language
  // after construction, so the language is switched first.
  auto* german = new CDlgFTPProgress(false, std::string(), &owner);
  EXPECT_EQ(german->windowTitle().toStdString(), LoadString(IDS_PROGRESS_CAPTION, Language::German));
  EXPECT_EQ(Control<QLabel>(german, IDC_PROGRESS_SOURCE_LABEL)->text(), "Quelle:");
  german->DestroyWindow();
  SetLanguage(Language::English);
  Settle();
}

// A download of several files shows which file of how many it fetches, and a bar of the whole download that the
// current file moves on, in English and German; a deletion and a single transfer show neither.
TEST_F(ProgressDialogTest, ADownloadOfSeveralFilesShowsFileNOfMAndTheWholeBar) {
  struct Case {
    Language language;
    QString second, last;
  };
  for (const Case& c : {Case{Language::English, "File 2 of 6", "File 6 of 6"},
                        Case{Language::German, "Datei 2 von 6", "Datei 6 von 6"}}) {
    SetLanguage(c.language);
    Owner owner;
    QPointer<CDlgFTPProgress> dlg = new CDlgFTPProgress(false, std::string(), &owner);
    ASSERT_TRUE(dlg->Create());
    auto* files = Control<QLabel>(dlg, IDC_PROGRESS_FILES);
    auto* total = Control<QProgressBar>(dlg, IDC_PROGRESS_TOTAL_BAR);
    auto* totalLabel = Control<QLabel>(dlg, IDC_PROGRESS_TOTAL_LABEL);
    // The pointers are used directly below, so a missing control has to end the test here instead
    // of crashing it.
    ASSERT_TRUE(files && total && totalLabel);
    dlg->UpdateProgress("remote/a.log", "local/a.log", 5000, 0);
    EXPECT_FALSE(files->isVisible()) << "a single transfer shows no count";
    EXPECT_FALSE(total->isVisible());

    // File 2 of 6, with 3000 bytes in the files before it and 9000 in all. The reports that follow
    // add the current file's position to the 3000, so position 1500 puts the total bar at 4500.
    dlg->UpdateFiles(2, 6, 3000, 9000);
    dlg->UpdateProgress("remote/b.log", "local/b.log", 2000, 0);
    dlg->UpdateProgress("remote/b.log", "local/b.log", 2000, 1500);
    EXPECT_TRUE(files->isVisible());
    EXPECT_TRUE(total->isVisible());
    EXPECT_EQ(totalLabel->text().toStdString(), LoadString(IDS_PROGRESS_TOTAL, c.language));
    EXPECT_EQ(files->text(), c.second);
    EXPECT_EQ(Control<QProgressBar>(dlg, IDC_PROGRESS_BAR)->value(), 1500);
    EXPECT_EQ(total->maximum(), 9000);
    EXPECT_EQ(total->value(), 4500) << "the bytes before the file and the file's own so far";
    // The position of 2600 is capped at the file's listed 2000, giving 3000 + 2000 = 5000 and not
    // 5600; otherwise a file that grew would push the total bar too far.
    dlg->UpdateProgress("remote/b.log", "local/b.log", 2000, 2600);  // more than listed counts as listed
    EXPECT_EQ(total->value(), 5000);
    dlg->UpdateFiles(6, 6, 8000, 9000);
    // The last file ends at 8000 + 1000 = 9000, exactly the maximum.
    dlg->UpdateProgress("remote/f.log", "local/f.log", 1000, 1000);
    EXPECT_EQ(files->text(), c.last);
    EXPECT_EQ(total->value(), total->maximum());
    dlg->UpdateFiles(0, 0, 0, 0);
    EXPECT_FALSE(files->isVisible()) << "done: the window that stays for the next device shows no count";
    EXPECT_FALSE(total->isVisible());
    dlg->DestroyWindow();
    Settle();

    auto* deleting = new CDlgFTPProgress(true, std::string(), &owner);
    deleting->Create();
    // Valid counts are passed on purpose: delete mode must keep the count hidden even then.
    deleting->UpdateFiles(1, 3, 0, 100);
    EXPECT_FALSE(Control<QLabel>(deleting, IDC_PROGRESS_FILES)->isVisible());
    deleting->DestroyWindow();
    Settle();
  }
  SetLanguage(Language::English);
}

TEST_F(ProgressDialogTest, ReportsFromADownloadThreadReachTheWindowOnItsOwnThread) {
  Owner owner;
  QPointer<CDlgFTPProgress> dlg = new CDlgFTPProgress(false, std::string(), &owner);
  ASSERT_TRUE(dlg->Create());
  constexpr int kReports = 10000;
  std::atomic<bool> done{false};
  // The worker captures the dialog pointer and the flag by reference, so it must be joined before
  // either goes away. It calls UpdateProgress directly, while the widgets belong to the thread
  // that runs the test.
  std::thread worker([&] {
    dlg->UpdateProgress("remote", "local", kReports, 0);
    for (int i = 1; i <= kReports; ++i) dlg->UpdateProgress("remote", "local", kReports, i);
    // Set only after the last report was made. Until then the test thread keeps processing events,
    // so reports are handled while others are still arriving.
    done = true;
  });
  while (!done) QCoreApplication::processEvents();
  worker.join();
  // The flag says that the last report was sent, not that it was shown; what is still queued is
  // delivered here, before the bar is read.
  Settle();
  auto* bar = Control<QProgressBar>(dlg, IDC_PROGRESS_BAR);
  EXPECT_EQ(bar->maximum(), kReports);
  EXPECT_EQ(bar->value(), kReports);
  EXPECT_EQ(LabelText(dlg, IDC_PROGRESS_SOURCE), "remote");
  // Sizes beyond the bar's int range keep their proportion.
  dlg->UpdateProgress("big", "big", int64_t(6) << 30, 0);
  // 6 << 30 is 6442450944, above the int maximum of 2147483647, so the bar cannot hold it
  // unscaled. Half of it must still show as half; the tolerance leaves room for rounding. The
  // int64_t conversion comes before the shift, which would overflow in int.
  dlg->UpdateProgress("big", "big", int64_t(6) << 30, int64_t(3) << 30);
  EXPECT_NEAR(double(bar->value()) / bar->maximum(), 0.5, 1e-6);
  dlg->DestroyWindow();
  Settle();
}

TEST(LoginDialog, StartsEmptyAndTakesWhatWasTypedAtOk) {
  EnsureQtApp();
  SetLanguage(Language::English);
  for (bool tick : {false, true}) {
    CUserPass dlg("connect: Error 18, Authentication failed <b>(username/password)</b>");
    auto* user = Control<QLineEdit>(&dlg, IDC_LOGIN_USER);
    auto* password = Control<QLineEdit>(&dlg, IDC_LOGIN_PASSWORD);
    EXPECT_TRUE(user->text().isEmpty());
    EXPECT_TRUE(password->text().isEmpty());
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    auto* message = Control<QLabel>(&dlg, IDC_LOGIN_MESSAGE);
    EXPECT_EQ(message->text(), "connect: Error 18, Authentication failed <b>(username/password)</b>");
    // With QLabel's default format the <b> in the message could be taken as markup and vanish;
    // plain text shows the server's words literally.
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    EXPECT_EQ(dlg.windowTitle(), "Username or Password wrong");
    QTest::keyClicks(user, "service");
    QTest::keyClicks(password, "n3w pass");
    Control<QCheckBox>(&dlg, IDC_LOGIN_ALWAYS_USE)->setChecked(tick);
    Control<QPushButton>(&dlg, IDC_LOGIN_OK)->click();
    // The dialog is never run modally: the click calls its handler directly, and the result and
    // the public fields can be read at once.
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.user, "service");
    EXPECT_EQ(dlg.password, "n3w pass");
    EXPECT_EQ(dlg.alwaysUse, tick ? 1 : 0);
  }
  CUserPass cancelled;
  EXPECT_TRUE(Control<QLabel>(&cancelled, IDC_LOGIN_MESSAGE)->text().isEmpty());
  // Typed text must not reach the user field when the dialog is cancelled, so "x" is entered and
  // an empty name expected.
  QTest::keyClicks(Control<QLineEdit>(&cancelled, IDC_LOGIN_USER), "x");
  Control<QPushButton>(&cancelled, IDC_LOGIN_CANCEL)->click();
  EXPECT_EQ(cancelled.result(), QDialog::Rejected);
  EXPECT_EQ(cancelled.user, "");
}

// Shown for a download, the dialog is as wide as everything in it needs, its caption included (a window manager
// cuts a wider caption at the right edge), in both languages and with a long server text; the user field offers
// the user name that was tried, and the password is typed anew.
TEST(LoginDialog, FitsItsContentsAndOffersTheUserNameTried) {
  EnsureQtApp();
  const std::string longText =
      "connect: Error -18, Authentication failed: keyboard-interactive/password for "
      "service@adapter-with-a-long-name.example.org:2222";
  for (Language language : {Language::English, Language::German}) {
    SetLanguage(language);
    for (const std::string& message : {std::string(), longText}) {
      SCOPED_TRACE(message);
      CUserPass dlg(message);
      dlg.SetUserName("service");
      dlg.show();
      QCoreApplication::processEvents();
      EXPECT_GE(dlg.width(), dlg.sizeHint().width());
      QFont bold = dlg.font();
      bold.setBold(true);
      // A title bar draws the caption in bold beside an icon and three buttons: some six lines' height.
      const QFontMetrics metrics(bold);
      // For example, a caption 180 pixels wide in a font 16 pixels high needs 180 + 6 * 16 = 276
      // pixels of dialog width.
      EXPECT_LE(metrics.horizontalAdvance(dlg.windowTitle()) + 6 * metrics.height(), dlg.width())
          << dlg.windowTitle().toStdString();
      for (QWidget* w : dlg.findChildren<QWidget*>()) {
        if (!w->isVisible()) continue;
        SCOPED_TRACE(w->metaObject()->className());
        // A widget's position is relative to its parent, so nested ones are mapped to the dialog
        // before comparing.
        const QRect r(w->mapTo(&dlg, QPoint(0, 0)), w->size());
        // QRect::right() is left + width - 1: a widget filling a dialog 400 wide ends at 399,
        // hence the - 1.
        EXPECT_LE(r.right(), dlg.width() - 1);
        EXPECT_GE(w->width(), w->minimumSizeHint().width());
      }
      EXPECT_EQ(Control<QLineEdit>(&dlg, IDC_LOGIN_USER)->text(), "service");
      EXPECT_TRUE(Control<QLineEdit>(&dlg, IDC_LOGIN_PASSWORD)->text().isEmpty());
      dlg.hide();
    }
  }
  // The language is shared by the whole program, so it is put back for tests that do not set it
  // themselves.
  SetLanguage(Language::English);
}

}  // namespace
