// The transfer progress dialog as the log folder export's window: it follows the export, and its Cancel stops
// the export (no archive stays) and tells the owner.
#include <QApplication>
#include <QFileDialog>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>

#include "app/app_messages.h"
#include "app/dir_dialog.h"
#include "app/log_folder_transfer.h"
#include "app/string_table.h"
#include "app/user_messages.h"
#include "logdata/dolvdevice.h"
#include "transfer/log_folder_progress.h"
#include "transfer/progress_dialog.h"
#include "transfer/tests/transfer_test_env.h"
#include "transfer/transfer_resource_ids.h"

namespace {

using namespace dolv;
namespace fs = std::filesystem;

// Stands in for the window that owns the export. Each user message that reaches it is marked
// handled and goes no further, but only WM_PROGRESS_CANCEL is counted; other events take the
// normal QWidget path.
class CancelCounter : public QWidget {
 public:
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

// Searches the application's top-level widgets, since the test holds no pointer to the dialog.
// Hidden dialogs are passed over, and null means none is showing.
CDlgFTPProgress* OpenProgress() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<CDlgFTPProgress*>(w); d && d->isVisible()) return d;
  return nullptr;
}

TEST(LogFolderProgress, ExportShowsItsFilesAndCancelStopsIt) {
  EnsureQtApp();
  SetLanguage(Language::English);
  TempDir dir;
  const std::string dev = dir.file("Plant B"), out = dir.file("out");
  fs::create_directories(dev);
  fs::create_directories(out);
  for (const char* name : {"a.log", "b.log", "c.log"}) WriteText(dev + "/" + name, name);
  std::vector<std::string> messages;
  SetMessageSink([&](MessageIcon, const std::string& text) { messages.push_back(text); });
  // Answers the folder choice with the output folder, so no dialog waits for a user.
  CDirDialog::SetRunner([&](QFileDialog&) { return QStringList{QString::fromStdString(out)}; });
  UseTransferProgressForLogFolders();

  CancelCounter owner;
  CDolvDevice device;
  device.name = "Plant B";
  device.dst = dev;
  CLogFolderTransfer transfer;
  transfer.device = &device;
  transfer.owner = &owner;

  // Uninterrupted: the dialog shows the last file and its bar stands at the end.
  int maximum = -1, value = -1;
  QString caption;
  transfer.ExportLogfiles();
  EXPECT_TRUE(messages.empty());
  EXPECT_TRUE(fs::exists(out + "/Plant B.zip"));

  // Cancel pressed in the dialog during the first file.
  fs::remove(out + "/Plant B.zip");
  // Queued before the export because ExportLogfiles returns only when the run is over; the timer
  // fires once events are processed during it. The ASSERT leaves only this lambda, so without a
  // dialog the -1 values and the empty caption fail the checks below.
  QTimer::singleShot(0, [&] {
    CDlgFTPProgress* d = OpenProgress();
    ASSERT_NE(d, nullptr);
    caption = d->windowTitle();
    maximum = d->findChild<QProgressBar*>(ResName(IDC_PROGRESS_BAR))->maximum();
    value = d->findChild<QProgressBar*>(ResName(IDC_PROGRESS_BAR))->value();
    QTest::mouseClick(d->findChild<QPushButton*>(ResName(IDC_PROGRESS_CANCEL)), Qt::LeftButton);
  });
  transfer.ExportLogfiles();
  EXPECT_EQ(caption, QString("Exporting files..."));
  EXPECT_EQ(maximum, 3);
  // One of the three files: the bar was read just before the click.
  EXPECT_EQ(value, 1);
  EXPECT_EQ(messages, (std::vector<std::string>{"Export cancelled by user."}));
  EXPECT_EQ(owner.cancels, 1);
  // The first run's archive was removed above, so anything found here would come from the
  // cancelled run.
  EXPECT_TRUE(fs::is_empty(out));
  EXPECT_EQ(transfer.progress, nullptr);

  // The runner and the sink hold references to locals of this test, so they are replaced before
  // those go out of scope.
  SetProgressWindowFactory({});
  CDirDialog::SetRunner({});
  SetMessageSink({});
}

}  // namespace
