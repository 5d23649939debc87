// The progress dialog behind the log folder transfers' progress window.
#include "transfer/log_folder_progress.h"

#include <functional>
#include <utility>

#include "app/log_folder_transfer.h"
#include "transfer/progress_dialog.h"

namespace dolv {
namespace {

// Lets a log folder transfer drive the transfer progress dialog through CProgressWindow: the
// factory set below makes and shows one, and the cancel callback handed to it runs on reject.
class CLogFolderProgress : public CDlgFTPProgress, public CProgressWindow {
 public:
  CLogFolderProgress(const std::string& caption, QWidget* owner, std::function<void()> onCancel)
      : CDlgFTPProgress(false, caption, owner), m_onCancel(std::move(onCancel)) {}

  void UpdateProgress(const std::string& source, const std::string& destination, int64_t total,
                      int64_t position) override {
    // The dialog's UpdateProgress keeps its old texts once position is past 0, so later calls take
    // SetTexts, which leaves the total given at position 0 in force.
    if (position == 0) {
      CDlgFTPProgress::UpdateProgress(source, destination, total, 0);
    } else {
      CDlgFTPProgress::SetTexts(source, destination, position);
    }
  }
  void DestroyWindow() override { CDlgFTPProgress::DestroyWindow(); }
  void reject() override {
    // The base then tells the owner, if there is one, and leaves the window open until
    // DestroyWindow.
    if (m_onCancel) m_onCancel();
    CDlgFTPProgress::reject();
  }

 private:
  std::function<void()> m_onCancel;
};

}  // namespace

void UseTransferProgressForLogFolders() {
  SetProgressWindowFactory([](const std::string& caption, QWidget* owner, std::function<void()> onCancel)
                               -> CProgressWindow* {
    auto* window = new CLogFolderProgress(caption, owner, std::move(onCancel));
    if (!window->Create()) {
      window->CDlgFTPProgress::DestroyWindow();
      return nullptr;
    }
    return window;
  });
}

}  // namespace dolv
