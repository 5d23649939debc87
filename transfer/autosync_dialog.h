// The auto-synchronisation: the log files of every device marked for it are downloaded one device after the
// other on a worker thread, and one row per device shows the files that came (or the error) and the alarm and
// warning kinds the new data holds.
#pragma once
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "logdata/dolvData.h"
#include "logdata/dolvdevice.h"
#include "transfer/connection_context.h"
#include "transfer/progress_dialog.h"

class QPushButton;
class QTableWidget;

namespace dolv {

// Alarm and warning events of a log set, for the result row.
struct LogEventCounts {
  uint32_t systemAlarms = 0;
  uint32_t systemWarnings = 0;
  uint32_t moduleAlarms = 0;
  uint32_t moduleWarnings = 0;
};
// Each calendar day (local time) counts an event mask at most once, for the system state word of the day's
// rows and once per module for the modules' flag words. occurrences false: the number of masks seen on any day
// (kinds); true: the sum over the days.
LogEventCounts CountLogEvents(const CDolvData& logSet, bool occurrences);

class CAutoSyncDlg : public CDlgFTPProgress {
  Q_OBJECT
 public:
  // Result of the Open button: the chosen device is in SelectedDevice().
  static constexpr int kResultOpen = 1118;

  // devices: not owned; the entries are downloaded in place (their firmware texts and generation change).
  CAutoSyncDlg(CDolvDeviceList* devices, bool noEdit, QWidget* parent = nullptr);
  ~CAutoSyncDlg() override;

  // Runs the dialog to its end and answers 1 (OK), 2 (Cancel) or kResultOpen. hidden: never shown; the run
  // starts at once and the dialog closes itself when it is done (batch runs).
  int Run(bool hidden);

  const CDolvDevice& SelectedDevice() const { return m_selectedDevice; }
  bool Finished() const { return m_finished; }
  bool ThreadRunning() const { return m_threadRunning; }
  QTableWidget* ResultList() const { return m_list; }
  // Alarm and warning totals of a row ({0, 0} for a row without result).
  std::pair<uint32_t, uint32_t> RowCounts(int row) const;

  // Edits a device for the Edit button; true on OK. Without one the Edit button stays disabled.
  std::function<bool(CDolvDevice& device, QWidget* parent)> deviceEditor;
  // Called on the dialog's thread when a device's download has started (tests use it to press buttons then).
  std::function<void(int row)> onDeviceStarted;

  void OnFileReceived(const std::string& localPath, int64_t size) override;

  void OnOpen();
  void OnEdit();
  void OnSkip();
  void OnStop();
  void OnCancel();
  void OnOK();

 public slots:
  void accept() override;
  void reject() override;

 protected:
  bool OnInitDialog() override;
  bool event(QEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void done(int result) override;

 private:
  void Build();
  void FillDeviceList();
  void SizeColumns();  // the columns' shares of the list's width
  void OnStartAutoSync();
  void OnItemChanged();
  void SetStatus(int row, const std::string& text);
  void SetCell(int row, int column, const std::string& text);  // a name or status, whole in its tooltip
  void SetCount(int row, int column, uint32_t value);
  void EnableButton(int id, bool enable);
  CDolvDevice* RowDevice(int row) const;
  void DownloadOnThread(CDolvDevice* device);

  CDolvDeviceList* m_devices;
  bool m_noEdit;
  CDolvDevice m_selectedDevice;
  ConnectionContext m_context;
  // The download thread: a plain POSIX thread for its stack size; joined before anything it uses goes.
  pthread_t m_worker{};
  bool m_threadRunning = false;
  std::atomic<bool> m_workerEnded{false};
  int m_count = 0;  // files of the current device; written by the thread, read after it ended
  bool m_stopRequested = false;
  bool m_skipRequested = false;
  bool m_running = false;
  bool m_finished = false;
  bool m_closeWhenStopped = false;
  bool m_hidden = false;
  int m_result = 0;
  std::string m_resultText;
  int32_t m_timeBias = 0;
  std::unique_ptr<CDolvData> m_logSet;
  bool m_logSetOpen = false;
  QTableWidget* m_list = nullptr;
  std::map<int, std::pair<uint32_t, uint32_t>> m_counts;
  std::map<int, CDolvDevice*> m_rowDevices;
  int m_row = 0;
};

// Runs the auto-sync dialog over a device list (the application's seam for the command line, the start-up
// and the device page); answers its result and, for kResultOpen, the chosen device.
int RunAutoSyncDialog(CDolvDeviceList* devices, bool noEdit, bool hidden, QWidget* parent, CDolvDevice* chosen);

}  // namespace dolv
