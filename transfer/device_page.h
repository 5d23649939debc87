// The device page: the current device's identity, its adapter's versions, its battery information and the
// span of its loaded logs, with the actions choose, download, delete logs and auto-sync; and the delete-logs
// dialog.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QDialog>

#include "app/view_base.h"
#include "transfer/connection_context.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QToolButton;

namespace dolv {

class CDlgFTPProgress;

// What the delete-logs dialog chose.
struct DeleteSelection {
  CDolvDataVector* sets = nullptr;   // the frame's log sets; not owned
  const CDolvData* deviceSet = nullptr;
  const CDolvData* localSet = nullptr;
  uint8_t deviceAll = 0;
  uint8_t localAll = 0;
  uint8_t deleteLocal = 0;
  uint8_t deleteDevice = 0;
  int32_t localIndex = 0;
  int32_t deviceIndex = 0;
};

class CDelConfDlg : public QDialog {
  Q_OBJECT
 public:
  // allOnDevice: the newer adapter, which can only delete all its logs.
  CDelConfDlg(DeleteSelection* selection, bool allOnDevice, QWidget* parent = nullptr);
  // False ends the dialog with Cancel (no selection record).
  bool OnInitDialog();

 public slots:
  void accept() override;

 private:
  void UpdateEnabling();

  DeleteSelection* m_selection;
  bool m_allOnDevice;
  QCheckBox* m_onDevice = nullptr;
  QCheckBox* m_allDevice = nullptr;
  QCheckBox* m_onDisk = nullptr;
  QCheckBox* m_allLocal = nullptr;
  QComboBox* m_deviceCombo = nullptr;
  QComboBox* m_localCombo = nullptr;
  QLabel* m_deviceLabel = nullptr;
};

class CDevConf : public CDOLVViewBase {
  Q_OBJECT
 public:
  explicit CDevConf(QWidget* parent = nullptr);
  ~CDevConf() override;

  void SetDolvData(const CDolvDevice* device, CDolvDataVector* sets, CDolvSelection* selection) override;
  void SetLoadNotice(const std::string& notice) override;
  // The note that the log folder is missing, shown for as long as it is.
  void FollowDeviceFolder() override;

  void OnChooseDevice();
  // code: a range code of the menu (1..6); 0 for a click on the button itself (the device's own range).
  void OnSyncUpdate(int code);
  void OnDeleteLogfiles();
  void DeleteLogs();
  void OnStartAutosync();
  void BuildInfoLine();

  DeleteSelection& Selection() { return m_delete; }
  bool NewGeneration() const { return m_newGeneration != 0; }
  ConnectionContext& Context() { return m_context; }
  QMenu* RangeMenu() const { return m_rangeMenu; }
  // True while the page waits for the answer of the shown device's adapter. Opening a device asks its adapter
  // on a worker thread; the page fills in when the answer comes (adapterAnswered).
  bool ProbeRunning() const { return m_probeSerial != 0; }
  // Workers still running, also those whose answer is no longer wanted (a device switch, a transfer started).
  size_t ProbeThreads() const { return m_probes.size(); }

  // The questions and the delete-logs dialog; tests put their own in.
  std::function<bool(const std::string& text)> askYesNo;
  std::function<bool(DeleteSelection& selection, bool allOnDevice, QWidget* parent)> chooseDeletion;

 signals:
  void adapterAnswered();

 protected:
  bool OnUserMessage(CUserMessageEvent& msg) override;

 private:
  void Build();
  void OnProgressCancel();
  void CreateProgressDialog(bool deleteMode);
  void EndProgressDialog();
  void ShowLogDates();
  bool Ask(const std::string& text);
  struct AdapterProbe;
  void StartProbe();
  // The answer awaited is no longer wanted; its worker is asked to stop and ends on its own.
  void DiscardProbe();
  void OnProbeDone(uint64_t serial);
  // The probe whose answer the page waits for; none when it waits for none.
  const AdapterProbe* AwaitedProbe() const;
  // Waits (the window kept alive, Escape gives up) for the answer the page waits for; false when given up.
  bool WaitForProbe();

  QToolButton* m_syncButton = nullptr;
  QMenu* m_rangeMenu = nullptr;
  CDlgFTPProgress* m_progress = nullptr;
  ConnectionContext m_context;
  DeleteSelection m_delete;
  uint8_t m_newGeneration = 0;
  bool m_shown = false;
  CDolvDevice m_given;  // the record as the frame last handed it over
  std::string m_longName, m_name, m_version, m_logFolder, m_manufacturer, m_type, m_location, m_installed,
      m_logDates;
  std::string m_adapterNote;  // why the adapter's information is missing; empty when it answered
  std::vector<std::unique_ptr<AdapterProbe>> m_probes;
  uint64_t m_probeSerial = 0;  // of the probe whose answer the page waits for; 0 when none
  uint64_t m_lastSerial = 0;
};

// Hands the device page to the main frame's view factory and the auto-sync dialog to the application.
void RegisterTransferViews();

}  // namespace dolv
