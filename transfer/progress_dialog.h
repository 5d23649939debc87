// The modeless window of a running file transfer or remote deletion: source and destination texts, a progress
// bar and Cancel, which asks the owner window to stop. Its progress operations may be called from a download
// thread: they keep the values under a lock and the window shows them on its own thread.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

namespace dolv {

template <class Widget>
class CElided;

class CDlgFTPProgress : public QDialog {
  Q_OBJECT
 public:
  // The plain dialog; an empty caption keeps the form's own.
  CDlgFTPProgress(bool deleteMode, const std::string& caption, QWidget* owner);
  // For derived dialogs with their own form id.
  CDlgFTPProgress(bool deleteMode, int templateId, QWidget* owner);

  // Shows the window modeless over its owner. The owner ends it with DestroyWindow (never with delete), and only
  // after any thread that reports to it has stopped.
  bool Create();
  void DestroyWindow();

  // Position 0 starts a transfer: both texts and the range 0..total. Any other position moves the bar (and, for
  // a deletion, shows the destination text).
  virtual void UpdateProgress(const std::string& source, const std::string& destination, int64_t total,
                              int64_t position);
  virtual void SetTexts(const std::string& source, const std::string& destination, int64_t position);
  // A download of several files: the file that UpdateProgress shows next is fileNumber of fileCount, and the
  // files before it brought bytesBefore of the bytesTotal the download fetches. Shown as "file n of m" and as
  // the bar of the whole download, which the current file's position moves on; a fileCount of 0 hides both.
  virtual void UpdateFiles(int fileNumber, int fileCount, int64_t bytesBefore, int64_t bytesTotal);
  // Called once for each file a download has written, on the thread of the download; the base does nothing.
  virtual void OnFileReceived(const std::string& localPath, int64_t size);

  bool DeleteMode() const { return m_deleteMode; }

 public slots:
  void accept() override;  // Enter never closes the window
  void reject() override;  // Cancel and Escape: ask the owner to stop

 protected:
  virtual bool OnInitDialog();
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Build();
  void Refresh();  // shows the stored values; on the window's thread

  CElided<QLabel>* m_source = nullptr;
  CElided<QLabel>* m_destination = nullptr;
  QLabel* m_sourceLabel = nullptr;
  QLabel* m_destinationLabel = nullptr;
  QProgressBar* m_bar = nullptr;
  QLabel* m_files = nullptr;
  QLabel* m_totalLabel = nullptr;
  QProgressBar* m_totalBar = nullptr;
  QPushButton* m_cancel = nullptr;
  QWidget* m_owner;
  int m_templateId;
  bool m_deleteMode;
  std::string m_caption;

  std::mutex m_lock;
  std::string m_sourceText;
  std::string m_destinationText;
  int64_t m_total = 0;
  int64_t m_position = 0;
  int m_fileNumber = 0;
  int m_fileCount = 0;
  int64_t m_bytesBefore = 0;
  int64_t m_bytesTotal = 0;
  bool m_refreshQueued = false;
};

}  // namespace dolv
