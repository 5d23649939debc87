// The auto-sync dialog (form 174) and its download thread.
#include "transfer/autosync_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QCoreApplication>
#include <QEventLoop>
#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#include "app/app_messages.h"
#include "app/busy_guard.h"
#include "app/device_conf_dialog.h"
#include "app/dolv_app.h"
#include "app/frame_strings.h"
#include "app/user_messages.h"
#include "res/string_ids.h"
#include "support/xdbg.h"
#include "transfer/log_download.h"
#include "transfer/transfer_resource_ids.h"

namespace dolv {
namespace {

constexpr uint32_t kSystemAlarmMasks[] = {0x100,    0x200,    0x400,    0x800,     0x10000,   0x40000,
                                          0x80000,  0x100000, 0x200000, 0x400000,  0x2000000, 0x4000000};
constexpr uint32_t kSystemWarningMasks[] = {0x20000, 0x800000, 0x1000000, 0x8000000, 0x10000000};
constexpr uint32_t kModuleAlarmMasks[] = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x80, 0x100};
constexpr uint32_t kModuleWarningMasks[] = {0x200, 0x400, 0x800, 0x1000, 0x2000, 0x4000};

// The download thread runs libcurl, libssh2 and OpenSSL: it gets a generous stack.
constexpr uint32_t kThreadStack = 2u << 20;

enum Column { kColName = 0, kColStatus = 1, kColAlarms = 2, kColWarnings = 3 };
// The columns' shares of the list's width, as divisors: a quarter, a half, an eighth and an eighth.
constexpr int kColumnShares[] = {4, 2, 8, 8};

void* RunTask(void* arg) {
  std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(arg));
  (*task)();
  return nullptr;
}

int DayKey(int64_t time) {
  const std::time_t t = std::time_t(time);
  std::tm tm{};
  localtime_r(&t, &tm);
  return (tm.tm_year + 1900) * 1000 + tm.tm_yday;
}

template <size_t N>
uint32_t Total(const uint32_t (&masks)[N], const std::map<uint32_t, uint32_t>& counters, bool occurrences) {
  uint32_t total = 0;
  for (uint32_t m : masks) {
    auto it = counters.find(m);
    const uint32_t n = it == counters.end() ? 0 : it->second;
    total += occurrences ? n : (n ? 1 : 0);
  }
  return total;
}

}  // namespace

LogEventCounts CountLogEvents(const CDolvData& logSet, bool occurrences) {
  // An event counts once for its day whichever of the day's rows shows it; looking only at a day's first row
  // would miss an alarm that came and went later that day.
  std::map<uint32_t, uint32_t> system, module;
  uint32_t dayState = 0;
  std::vector<uint32_t> dayModules;
  bool any = false;
  int day = 0;
  auto flush = [&] {
    if (!any) return;
    for (uint32_t m : kSystemAlarmMasks) system[m] += (dayState & m) ? 1 : 0;
    for (uint32_t m : kSystemWarningMasks) system[m] += (dayState & m) ? 1 : 0;
    for (uint32_t flags : dayModules) {
      for (uint32_t m : kModuleAlarmMasks) module[m] += (flags & m) ? 1 : 0;
      for (uint32_t m : kModuleWarningMasks) module[m] += (flags & m) ? 1 : 0;
    }
    dayState = 0;
    dayModules.clear();
  };
  for (const CDolvRecord& row : logSet.Samples()) {
    const int key = DayKey(row.time);
    if (!any || key != day) {
      flush();
      day = key;
      any = true;
    }
    dayState |= row.flags;
    if (dayModules.size() < row.values.size()) dayModules.resize(row.values.size(), 0);
    for (size_t i = 0; i < row.values.size(); ++i) dayModules[i] |= row.values[i].alarm;
  }
  flush();
  LogEventCounts c;
  c.systemAlarms = Total(kSystemAlarmMasks, system, occurrences);
  c.systemWarnings = Total(kSystemWarningMasks, system, occurrences);
  c.moduleAlarms = Total(kModuleAlarmMasks, module, occurrences);
  c.moduleWarnings = Total(kModuleWarningMasks, module, occurrences);
  return c;
}

CAutoSyncDlg::CAutoSyncDlg(CDolvDeviceList* devices, bool noEdit, QWidget* parent)
    : CDlgFTPProgress(false, IDD_AUTOSYNC, parent), m_devices(devices), m_noEdit(noEdit) {
  // Held on the caller's stack while it runs; never deleted by closing.
  setAttribute(Qt::WA_DeleteOnClose, false);
  InitConnectionContext(&m_context);
  m_context.quiet = 1;
  const CDOLVViewApp* app = GetDolvApp();
  m_logSet = app ? std::make_unique<CDolvData>(app->LogServices()) : std::make_unique<CDolvData>();
  Build();
}

CAutoSyncDlg::~CAutoSyncDlg() {
  // The run never leaves a thread behind; this only guards a dialog destroyed in the middle of one.
  if (m_threadRunning) {
    m_context.cancel = 1;
    pthread_join(m_worker, nullptr);
  }
  FreeConnectionContext(&m_context);
}

void CAutoSyncDlg::Build() {
  setWindowTitle(QText(IDS_AUTOSYNC_CAPTION));
  auto* grid = qobject_cast<QGridLayout*>(layout());
  m_list = new QTableWidget(0, 4);
  m_list->setObjectName(ResName(IDC_AUTOSYNC_LIST));
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_list->setSelectionMode(QAbstractItemView::SingleSelection);
  m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_list->setShowGrid(true);
  m_list->verticalHeader()->hide();
  m_list->horizontalHeader()->setStretchLastSection(true);
  m_list->setHorizontalHeaderLabels(
      {QText(IDS_COLUMN_NAME), QText(IDS_COLUMN_SYNC_STATUS), QText(IDS_COLUMN_ALARMS), QText(IDS_COLUMN_WARNINGS)});
  // Each column's share of the list holds its title, in either language.
  int least = 560;
  for (int c = 0; c < 4; ++c)
    least = std::max(least, kColumnShares[c] * m_list->horizontalHeader()->sectionSizeHint(c));
  m_list->setMinimumSize(least + 2 * m_list->frameWidth(), 220);
  connect(m_list, &QTableWidget::itemSelectionChanged, this, [this] { OnItemChanged(); });
  connect(m_list, &QTableWidget::cellDoubleClicked, this, [this](int, int) { OnEdit(); });
  auto* buttons = new QHBoxLayout;
  auto add = [&](int id, unsigned text, void (CAutoSyncDlg::*slot)()) {
    auto* b = new QPushButton(QText(text));
    b->setObjectName(ResName(id));
    b->setAutoDefault(false);
    connect(b, &QPushButton::clicked, this, slot);
    buttons->addWidget(b);
  };
  add(IDC_AUTOSYNC_OPEN, IDS_AUTOSYNC_OPEN, &CAutoSyncDlg::OnOpen);
  add(IDC_AUTOSYNC_EDIT, IDS_AUTOSYNC_EDIT, &CAutoSyncDlg::OnEdit);
  buttons->addStretch(1);
  add(IDC_AUTOSYNC_SKIP, IDS_AUTOSYNC_SKIP, &CAutoSyncDlg::OnSkip);
  add(IDC_AUTOSYNC_STOP, IDS_AUTOSYNC_STOP, &CAutoSyncDlg::OnStop);
  add(IDC_AUTOSYNC_OK, IDS_OK, &CAutoSyncDlg::OnOK);
  // The progress form's Cancel button (id 2) joins the row; it calls reject, which is OnCancel here.
  if (QWidget* cancel = findChild<QWidget*>(ResName(IDC_AUTOSYNC_CANCEL))) {
    grid->removeWidget(cancel);
    buttons->addWidget(cancel);
  }
  const int rows = grid->rowCount();
  grid->addWidget(m_list, rows, 0, 1, 2);
  grid->addLayout(buttons, rows + 1, 0, 1, 2);
}

bool CAutoSyncDlg::OnInitDialog() {
  CDlgFTPProgress::OnInitDialog();
  setWindowTitle(QText(IDS_AUTOSYNC_CAPTION));
  if (!m_devices) {
    done(1);
    return false;
  }
  EnableButton(IDC_AUTOSYNC_OPEN, false);
  EnableButton(IDC_AUTOSYNC_EDIT, false);
  FillDeviceList();
  return true;
}

void CAutoSyncDlg::SizeColumns() {
  const int width = m_list->viewport()->width() > 100 ? m_list->viewport()->width() : 560;
  for (int c = 0; c < 4; ++c) m_list->setColumnWidth(c, width / kColumnShares[c]);
}

void CAutoSyncDlg::showEvent(QShowEvent* e) {
  CDlgFTPProgress::showEvent(e);
  // The list has its width only now: the columns share it, none left beyond its edge.
  SizeColumns();
}

void CAutoSyncDlg::FillDeviceList() {
  SizeColumns();
  m_list->setRowCount(0);
  m_rowDevices.clear();
  for (CDolvDevice& d : *m_devices) {
    if (!d.sync) continue;
    const int row = m_list->rowCount();
    m_list->insertRow(row);
    for (int c = 0; c < 4; ++c) m_list->setItem(row, c, new QTableWidgetItem);
    SetCell(row, kColName, d.name);
    m_rowDevices[row] = &d;
  }
}

int CAutoSyncDlg::Run(bool hidden) {
  m_hidden = hidden;
  m_result = 0;
  if (!OnInitDialog()) return m_result;
  if (hidden) {
    OnStartAutoSync();
    if (!m_result) done(2);
    return m_result;
  }
  PostUserMessage(this, WM_START_AUTOSYNC);
  exec();
  return m_result;
}

bool CAutoSyncDlg::event(QEvent* e) {
  if (e->type() == CUserMessageEvent::EventType()) {
    auto* msg = static_cast<CUserMessageEvent*>(e);
    if (msg->message == WM_START_AUTOSYNC) {
      msg->handled = true;
      OnStartAutoSync();
      return true;
    }
  }
  return CDlgFTPProgress::event(e);
}

void CAutoSyncDlg::done(int result) {
  m_result = result;
  if (m_hidden) {
    setResult(result);
    return;
  }
  CDlgFTPProgress::done(result);
}

void CAutoSyncDlg::OnStartAutoSync() {
  if (!m_devices || m_running) return;
  // Closing the main window or a device switch waits for the run's end; input reaches this dialog only.
  CBusyGuard guard([this] { OnStop(); });
  m_running = true;
  m_row = 0;
  EnableButton(IDC_AUTOSYNC_OK, false);
  CDOLVViewApp* app = GetDolvApp();
  const bool occurrences = app && app->Settings.AutoSyncB != 0;
  for (int row = 0; row < m_list->rowCount(); ++row) {
    CDolvDevice* device = RowDevice(row);
    if (!device) continue;
    m_row = row;
    m_logSet->Clear();
    m_logSetOpen = false;
    m_skipRequested = false;
    m_resultText.clear();
    EnableButton(IDC_AUTOSYNC_SKIP, true);
    m_list->selectRow(row);
    SetStatus(row, Text(IDS_SYNC_IN_PROGRESS));
    m_timeBias = app ? app->TimeBiasFor(*device) : 0;
    DownloadOnThread(device);
    // The files that came are there also when the run was stopped or failed later: the open device shows them.
    if (m_count > 0 && app) app->DeviceFolderChanged(device->dst);
    // The events of the files that came, whether or not the download ran to its end.
    auto countEvents = [&] {
      const LogEventCounts c = CountLogEvents(*m_logSet, occurrences);
      const uint32_t alarms = c.moduleAlarms + c.systemAlarms;
      const uint32_t warnings = c.moduleWarnings + c.systemWarnings;
      m_counts[row] = {alarms, warnings};
      SetCount(row, kColAlarms, alarms);
      SetCount(row, kColWarnings, warnings);
    };
    // A cancelled download keeps the files that came whole: the row says how many.
    const std::string canceled =
        m_count > 0 ? TextF(IDS_DOWNLOAD_CANCELED_AFTER, std::to_string(m_count)) : Text(IDS_DOWNLOAD_CANCELED);
    // A Stop or Cancel pressed while a Skip winds down still ends the run.
    if (m_stopRequested) {
      SetStatus(row, canceled);
      if (m_count > 0) countEvents();
      UpdateProgress("", "", 0, 0);
      break;
    } else if (m_skipRequested) {
      SetStatus(row, canceled);
      if (m_count > 0) countEvents();
    } else {
      if (m_resultText.empty()) m_resultText = m_context.errorText;
      if (!m_resultText.empty()) {
        SetStatus(row, Text(IDS_ERROR_PREFIX) + " " + m_resultText);
      } else {
        SetStatus(row, TextF(IDS_FILES_DOWNLOADED_COUNT, std::to_string(m_count)));
        countEvents();
      }
    }
    UpdateProgress("", "", 0, 0);
  }
  m_row = 0;
  UpdateProgress("", "", 0, 0);
  EnableButton(IDC_AUTOSYNC_OK, true);
  EnableButton(IDC_AUTOSYNC_SKIP, false);
  EnableButton(IDC_AUTOSYNC_STOP, false);
  m_running = false;
  m_finished = true;
  OnItemChanged();
  if (m_closeWhenStopped || m_hidden) done(2);
}

void CAutoSyncDlg::DownloadOnThread(CDolvDevice* device) {
  m_count = 0;
  m_context.cancel = 0;
  m_context.errorText.clear();
  m_context.errorCode = 0;
  m_context.progress = this;
  EnableButton(IDC_AUTOSYNC_OPEN, false);
  EnableButton(IDC_AUTOSYNC_EDIT, false);
  m_workerEnded = false;
  auto* task = new std::function<void()>([this, device] {
    // Everything the thread touches stays alive until it has been joined below.
    m_count = DownloadLogs(&m_context, device);
    m_workerEnded = true;
    // Wakes the window's wait; nothing on the window is touched from here.
    QMetaObject::invokeMethod(this, [] {}, Qt::QueuedConnection);
  });
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kThreadStack);
  const int rc = pthread_create(&m_worker, &attr, RunTask, task);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete task;
    m_resultText = std::strerror(rc);
    m_context.progress = nullptr;
    return;
  }
  m_threadRunning = true;
  if (onDeviceStarted) onDeviceStarted(m_row);
  // The window stays usable (Skip, Stop, Cancel) until the thread has ended.
  while (!m_workerEnded) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  pthread_join(m_worker, nullptr);
  m_threadRunning = false;
  m_context.progress = nullptr;
  m_context.cancel = 0;
}

void CAutoSyncDlg::OnFileReceived(const std::string& localPath, int64_t) {
  // On the download thread; the window reads the set only after the thread has ended.
  if (!m_logSetOpen) m_logSetOpen = m_logSet->Open(localPath);
  if (m_logSetOpen) m_logSet->AddFile(m_timeBias, localPath);
}

void CAutoSyncDlg::OnItemChanged() {
  const int row = m_list->currentRow();
  const bool selected = row >= 0 && m_list->selectionModel()->hasSelection();
  // The device a thread downloads is written by it: no editing while one runs.
  EnableButton(IDC_AUTOSYNC_EDIT, selected && !m_noEdit && deviceEditor && !m_threadRunning);
  EnableButton(IDC_AUTOSYNC_OPEN, selected && !m_threadRunning);
}

void CAutoSyncDlg::OnOpen() {
  CDolvDevice* device = RowDevice(m_list->currentRow());
  if (m_threadRunning || !device) {
    OnCancel();
    return;
  }
  m_selectedDevice = *device;
  done(kResultOpen);
}

void CAutoSyncDlg::OnEdit() {
  CDolvDevice* device = RowDevice(m_list->currentRow());
  if (!device || m_threadRunning || m_noEdit || !deviceEditor) return;
  CDolvDevice edited = *device;
  CDOLVViewApp* app = GetDolvApp();
  if (!deviceEditor(edited, this)) {
    // Cancelled; documents changed meanwhile are stored already, and a later OK must not write the old flag back.
    device->flags = edited.flags;
    if (app) {
      for (CDolvDevice& d : app->Devices)
        if (d.id == edited.id) d.flags = edited.flags;
    }
    return;
  }
  // The database first: a record it refused must not look stored in the list.
  if (app && !app->Store.UpdateDevice(edited)) {
    ShowMessage(MessageIcon::Exclamation, Text(IDS_DEVLIST_UPDATE_FAILED));
    return;
  }
  *device = edited;
  SetCell(m_list->currentRow(), kColName, device->name);
  if (app) {
    for (CDolvDevice& d : app->Devices)
      if (d.id == edited.id) d = edited;
  }
}

// Stop, Skip and Cancel only ask: the transfer sees the cancel flag and ends, and the run goes on once the
// thread has really ended, so nothing the thread uses is freed under it.
void CAutoSyncDlg::OnSkip() {
  if (!m_threadRunning) return;
  m_skipRequested = true;
  m_context.cancel = 1;
  EnableButton(IDC_AUTOSYNC_SKIP, false);
}

void CAutoSyncDlg::OnStop() {
  if (!m_running) return;
  m_stopRequested = true;
  m_context.cancel = 1;
  EnableButton(IDC_AUTOSYNC_STOP, false);
}

void CAutoSyncDlg::OnCancel() {
  if (m_running) {
    m_stopRequested = true;
    m_closeWhenStopped = true;
    m_context.cancel = 1;
    EnableButton(IDC_AUTOSYNC_STOP, false);
    return;
  }
  done(2);
}

void CAutoSyncDlg::OnOK() {
  if (m_running) return;
  done(1);
}

void CAutoSyncDlg::accept() {}

void CAutoSyncDlg::reject() { OnCancel(); }

void CAutoSyncDlg::SetStatus(int row, const std::string& text) { SetCell(row, kColStatus, text); }

void CAutoSyncDlg::SetCell(int row, int column, const std::string& text) {
  QTableWidgetItem* item = m_list->item(row, column);
  if (!item) return;
  item->setText(QString::fromStdString(text));
  // The columns cut a long name or error: the whole one shows when the pointer rests on it.
  item->setToolTip(item->text());
}

void CAutoSyncDlg::SetCount(int row, int column, uint32_t value) {
  QTableWidgetItem* item = m_list->item(row, column);
  if (!item) return;
  item->setText(value ? QString::number(value) : QString());
  if (value) item->setBackground(column == kColAlarms ? QColor(255, 0, 0) : QColor(255, 165, 0));
  else item->setBackground(QBrush());
}

void CAutoSyncDlg::EnableButton(int id, bool enable) {
  if (QWidget* w = findChild<QWidget*>(ResName(id))) w->setEnabled(enable);
}

CDolvDevice* CAutoSyncDlg::RowDevice(int row) const {
  auto it = m_rowDevices.find(row);
  return it == m_rowDevices.end() ? nullptr : it->second;
}

std::pair<uint32_t, uint32_t> CAutoSyncDlg::RowCounts(int row) const {
  auto it = m_counts.find(row);
  return it == m_counts.end() ? std::pair<uint32_t, uint32_t>{0, 0} : it->second;
}

int RunAutoSyncDialog(CDolvDeviceList* devices, bool noEdit, bool hidden, QWidget* parent, CDolvDevice* chosen) {
  CAutoSyncDlg dlg(devices, noEdit, parent);
  // Edit opens the device configuration dialog over the application's list (for the duplicate checks).
  dlg.deviceEditor = [](CDolvDevice& device, QWidget* owner) {
    const CDOLVViewApp* app = GetDolvApp();
    return EditDeviceWithDialog(device, owner, app ? &app->Devices : nullptr);
  };
  const int rc = dlg.Run(hidden);
  if (rc == CAutoSyncDlg::kResultOpen && chosen) *chosen = dlg.SelectedDevice();
  return rc;
}

}  // namespace dolv
