// The device page (form 157) and the delete-logs dialog (form 164).
#include "transfer/device_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <QEventLoop>

#include <algorithm>
#include <ctime>
#include <thread>

#include "app/app_messages.h"
#include "app/busy_guard.h"
#include "app/device_config.h"
#include "app/dolv_app.h"
#include "app/frame_strings.h"
#include "app/main_frame.h"
#include "app/user_messages.h"
#include "transfer/autosync_dialog.h"
#include "transfer/device_connection.h"
#include "transfer/internet.h"
#include "transfer/log_download.h"
#include "transfer/progress_dialog.h"
#include "transfer/transfer_resource_ids.h"

namespace dolv {
namespace {

struct RangeEntry {
  int command;
  int code;
};
constexpr RangeEntry kRanges[] = {{ID_RANGE_LAST_HOUR, 1},  {ID_RANGE_LAST_DAY, 2},  {ID_RANGE_LAST_WEEK, 3},
                                  {ID_RANGE_LAST_MONTH, 4}, {ID_RANGE_LAST_YEAR, 5}, {ID_RANGE_ALL, 6}};

// Codes outside the menu's (a new device's range is 0) mean all files, for the question and the download alike.
int ValidRange(int code) { return code >= 1 && code <= 6 ? code : 6; }

// The fields that say which adapter is asked, and how.
bool SameAdapter(const CDolvDevice& a, const CDolvDevice& b) {
  return a.ip == b.ip && a.port == b.port && a.httpport == b.httpport && a.devtype == b.devtype &&
         a.user == b.user && a.pwd == b.pwd && a.timeout == b.timeout;
}

std::string DateText(int64_t time) {
  const std::time_t t = std::time_t(time);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%d.%m.%Y", &tm);
  return buf;
}

std::string Field(const char* text, size_t size) {
  std::string s(text, strnlen(text, size));
  return s.empty() ? Text(IDS_NOT_AVAILABLE) : s;
}

std::string Formatted(unsigned id, int value) { return FormatString(id, std::to_string(value)); }

// Reloads the page's device in the frame and sets the status text.
void ReloadDevice(const CDolvDevice& device, const std::string& status) {
  if (CDOLVViewApp* app = GetDolvApp()) {
    app->LoadDevice(device);
    if (CMainFrame* f = app->MainFrame()) f->SetStatusText(status);
  }
}

}  // namespace

// ---- delete-logs dialog ----

CDelConfDlg::CDelConfDlg(DeleteSelection* selection, bool allOnDevice, QWidget* parent)
    : QDialog(parent), m_selection(selection), m_allOnDevice(allOnDevice) {
  setObjectName(ResName(IDD_DELETE_LOGS));
  setWindowTitle(QText(IDS_DELDLG_CAPTION));
  auto* top = new QVBoxLayout(this);
  auto check = [](int id, unsigned text) {
    auto* c = new QCheckBox(QText(text));
    c->setObjectName(ResName(id));
    return c;
  };
  auto combo = [](int id) {
    auto* c = new QComboBox;
    c->setObjectName(ResName(id));
    return c;
  };
  auto* deviceGroup = new QGroupBox(QText(IDS_DELDLG_DEVICE_GROUP));
  auto* dl = new QVBoxLayout(deviceGroup);
  m_onDevice = check(IDC_DEL_ON_DEVICE, IDS_DELDLG_ON_DEVICE);
  m_allDevice = check(IDC_DEL_ALL_DEVICE, IDS_DELDLG_ALL_DEVICE);
  m_deviceLabel = new QLabel(QText(IDS_DELDLG_CHOOSE));
  m_deviceLabel->setObjectName(ResName(IDC_DEL_DEVICE_LABEL));
  m_deviceCombo = combo(IDC_DEL_DEVICE_COMBO);
  for (QWidget* w : std::initializer_list<QWidget*>{m_onDevice, m_allDevice, m_deviceLabel, m_deviceCombo})
    dl->addWidget(w);
  auto* localGroup = new QGroupBox(QText(IDS_DELDLG_LOCAL_GROUP));
  auto* ll = new QVBoxLayout(localGroup);
  m_onDisk = check(IDC_DEL_ON_DISK, IDS_DELDLG_ON_DISK);
  m_allLocal = check(IDC_DEL_ALL_LOCAL, IDS_DELDLG_ALL_LOCAL);
  m_localCombo = combo(IDC_DEL_LOCAL_COMBO);
  for (QWidget* w : std::initializer_list<QWidget*>{m_onDisk, m_allLocal, new QLabel(QText(IDS_DELDLG_CHOOSE)),
                                                    m_localCombo})
    ll->addWidget(w);
  top->addWidget(deviceGroup);
  top->addWidget(localGroup);
  auto* buttons = new QDialogButtonBox;
  QPushButton* ok = buttons->addButton(QText(IDS_OK), QDialogButtonBox::AcceptRole);
  ok->setObjectName(ResName(IDC_DEL_OK));
  QPushButton* cancel = buttons->addButton(QText(IDS_CANCEL), QDialogButtonBox::RejectRole);
  cancel->setObjectName(ResName(IDC_DEL_CANCEL));
  connect(buttons, &QDialogButtonBox::accepted, this, &CDelConfDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CDelConfDlg::reject);
  top->addWidget(buttons);
  for (QCheckBox* c : {m_onDevice, m_allDevice, m_onDisk, m_allLocal})
    connect(c, &QCheckBox::toggled, this, [this] { UpdateEnabling(); });
}

bool CDelConfDlg::OnInitDialog() {
  if (!m_selection) {
    reject();
    return false;
  }
  if (m_selection->sets) {
    int n = 0;
    for (const auto& set : *m_selection->sets) {
      const QString line = QString::fromStdString(std::to_string(++n) + ": " + set->GetDescription(-1, -1));
      m_deviceCombo->addItem(line);
      m_localCombo->addItem(line);
    }
  }
  auto select = [](QComboBox* c, int index) {
    if (c->count()) c->setCurrentIndex(index >= 0 && index < c->count() ? index : 0);
  };
  select(m_localCombo, m_selection->localIndex);
  select(m_deviceCombo, m_selection->deviceIndex);
  m_onDevice->setChecked(m_selection->deleteDevice);
  m_allDevice->setChecked(m_selection->deviceAll);
  m_onDisk->setChecked(m_selection->deleteLocal);
  m_allLocal->setChecked(m_selection->localAll);
  if (m_allOnDevice) {
    m_allDevice->setChecked(true);
    m_allDevice->hide();
    m_deviceCombo->hide();
    m_deviceLabel->hide();
  }
  UpdateEnabling();
  return true;
}

void CDelConfDlg::UpdateEnabling() {
  const bool device = m_onDevice->isChecked();
  const bool local = m_onDisk->isChecked();
  m_allDevice->setEnabled(device && !m_allOnDevice);
  m_deviceCombo->setEnabled(device && !m_allOnDevice && !m_allDevice->isChecked());
  m_allLocal->setEnabled(local);
  m_localCombo->setEnabled(local && !m_allLocal->isChecked());
}

void CDelConfDlg::accept() {
  if (!m_selection) return QDialog::reject();
  DeleteSelection& s = *m_selection;
  s.deviceAll = m_allOnDevice ? 1 : uint8_t(m_allDevice->isChecked());
  s.deleteDevice = uint8_t(m_onDevice->isChecked());
  s.deleteLocal = uint8_t(m_onDisk->isChecked());
  s.localAll = uint8_t(m_allLocal->isChecked());
  if (!s.deleteDevice && !s.deleteLocal) {
    ShowMessage(MessageIcon::Information, Text(IDS_SELECT_LOCATION));
    return;
  }
  const int sets = s.sets ? int(s.sets->size()) : 0;
  s.localSet = s.deviceSet = nullptr;
  if (const int i = m_localCombo->currentIndex(); i >= 0 && i < sets) {
    s.localIndex = i;
    s.localSet = (*s.sets)[size_t(i)].get();
  }
  if (const int i = m_deviceCombo->currentIndex(); i >= 0 && i < sets) {
    s.deviceIndex = i;
    s.deviceSet = (*s.sets)[size_t(i)].get();
  }
  QDialog::accept();
}

// ---- device page ----

// The adapter of a shown device asked on a worker thread: a copy of the device, a quiet context of its own, and
// the answer, which the page takes on the window's thread.
struct CDevConf::AdapterProbe {
  uint64_t serial = 0;
  CDolvDevice asked;   // the page's device record as it was when the question went out
  CDolvDevice device;  // the worker's copy, which the answer fills in
  ConnectionContext context;
  bool newGeneration = false;
  std::string note;
  std::thread thread;
};

CDevConf::CDevConf(QWidget* parent) : CDOLVViewBase(IDD_DEVICE, parent) {
  InitConnectionContext(&m_context);
  m_context.quiet = 0;
  // The page reports a failure itself, after its progress window is gone.
  m_context.holdMessages = 1;
  Build();
}

CDevConf::~CDevConf() {
  // The workers use the application's services: they end before the page does (each gives up within about a
  // second once asked).
  for (auto& p : m_probes) p->context.cancel = 1;
  for (auto& p : m_probes)
    if (p->thread.joinable()) p->thread.join();
  if (m_progress) m_progress->DestroyWindow();
  FreeConnectionContext(&m_context);
}

void CDevConf::Build() {
  auto* top = new QVBoxLayout(this);
  auto value = [](int id) {
    auto* l = new QLabel;
    l->setObjectName(ResName(id));
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long name, version line or note takes more lines, never the width the buttons need.
    l->setWordWrap(true);
    return l;
  };
  auto group = [&](int id, unsigned title, std::initializer_list<std::pair<unsigned, int>> rows) {
    auto* g = new QGroupBox(QText(title));
    g->setObjectName(ResName(id));
    auto* grid = new QGridLayout(g);
    int r = 0;
    for (auto [label, control] : rows) {
      grid->addWidget(new QLabel(QText(label)), r, 0);
      grid->addWidget(value(control), r++, 1);
    }
    grid->setColumnStretch(1, 1);
    top->addWidget(g);
  };
  group(IDC_DEVPAGE_INFO_GROUP, IDS_DEVPAGE_GROUP_INFO,
        {{IDS_DEVPAGE_NAME, IDC_DEVPAGE_NAME},
         {IDS_DEVPAGE_LONG_NAME, IDC_DEVPAGE_LONG_NAME},
         {IDS_DEVPAGE_VERSION, IDC_DEVPAGE_VERSION},
         {IDS_DEVPAGE_LOG_STORAGE, IDC_DEVPAGE_LOG_STORAGE}});
  group(IDC_DEVPAGE_BATTERY_GROUP, IDS_DEVPAGE_GROUP_BATTERY,
        {{IDS_DEVPAGE_MANUFACTURER, IDC_DEVPAGE_MANUFACTURER},
         {IDS_DEVPAGE_TYPE, IDC_DEVPAGE_TYPE},
         {IDS_DEVPAGE_LOCATION, IDC_DEVPAGE_LOCATION},
         {IDS_DEVPAGE_INSTALLED, IDC_DEVPAGE_INSTALLED}});
  auto* dates = new QHBoxLayout;
  dates->addWidget(new QLabel(QText(IDS_DEVPAGE_LOG_DATE)));
  dates->addWidget(value(IDC_DEVPAGE_LOG_DATE), 1);
  top->addLayout(dates);
  QLabel* note = value(IDC_DEVPAGE_ADAPTER_STATE);
  note->setWordWrap(true);
  top->addWidget(note);
  QLabel* loadNote = value(IDC_DEVPAGE_LOAD_NOTE);
  loadNote->setWordWrap(true);
  top->addWidget(loadNote);
  QLabel* folderNote = value(IDC_DEVPAGE_FOLDER_NOTE);
  folderNote->setWordWrap(true);
  folderNote->hide();
  top->addWidget(folderNote);

  // Two by two: four German captions side by side are wider than the page beside both panes.
  auto* buttons = new QGridLayout;
  auto* choose = new QPushButton(QText(IDS_DEVPAGE_CHOOSE));
  choose->setObjectName(ResName(IDC_DEVPAGE_CHOOSE));
  connect(choose, &QPushButton::clicked, this, &CDevConf::OnChooseDevice);
  m_syncButton = new QToolButton;
  m_syncButton->setObjectName(ResName(IDC_DEVPAGE_SYNC));
  m_syncButton->setText(QText(IDS_DEVPAGE_SYNC));
  m_syncButton->setPopupMode(QToolButton::MenuButtonPopup);
  connect(m_syncButton, &QToolButton::clicked, this, [this] { OnSyncUpdate(0); });
  m_rangeMenu = new QMenu(this);
  for (size_t i = 0; i < std::size(kRanges); ++i) {
    if (kRanges[i].code == 6) m_rangeMenu->addSeparator();
    QAction* a = m_rangeMenu->addAction(QText(IDS_RANGE_MENU_HOUR + unsigned(i)));
    a->setObjectName(ResName(kRanges[i].command));
    const int code = kRanges[i].code;
    connect(a, &QAction::triggered, this, [this, code] { OnSyncUpdate(code); });
  }
  m_syncButton->setMenu(m_rangeMenu);
  auto* del = new QPushButton(QText(IDS_DEVPAGE_DELETE));
  del->setObjectName(ResName(IDC_DEVPAGE_DELETE));
  connect(del, &QPushButton::clicked, this, &CDevConf::OnDeleteLogfiles);
  auto* autosync = new QPushButton(QText(IDS_DEVPAGE_AUTOSYNC));
  autosync->setObjectName(ResName(IDC_DEVPAGE_AUTOSYNC));
  connect(autosync, &QPushButton::clicked, this, &CDevConf::OnStartAutosync);
  int at = 0;
  for (QWidget* w : std::initializer_list<QWidget*>{choose, m_syncButton, del, autosync}) {
    w->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    buttons->addWidget(w, at / 2, at % 2);
    ++at;
  }
  buttons->setColumnStretch(2, 1);
  top->addLayout(buttons);
  top->addStretch(1);
}

void CDevConf::SetDolvData(const CDolvDevice* device, CDolvDataVector* sets, CDolvSelection* selection) {
  const bool different = device && (!m_shown || device->id != m_device.id);
  // The same device with another address, port, login or type than it was handed over with, and than the page
  // uses (a transfer learns the type and ports), was edited and stored meanwhile: it is another adapter, and what
  // the page knows of the one before is no longer true.
  const bool otherAdapter =
      device && !different && !SameAdapter(*device, m_given) && !SameAdapter(*device, m_device);
  const CDolvDevice before = m_device;
  CDOLVViewBase::SetDolvData(device, sets, selection);
  if (device) m_given = *device;
  // The adapter's version texts are kept nowhere else, and a device that is not in the list keeps no firmware
  // text: the same adapter keeps what it answered over a page switch.
  if (device && !different && !otherAdapter) {
    if (m_device.fwver.empty()) m_device.fwver = before.fwver;
    m_device.backend = before.backend;
    m_device.hardware_version = before.hardware_version;
    m_device.software_version = before.software_version;
  }
  m_delete.sets = sets;
  m_delete.deviceSet = m_delete.localSet = nullptr;
  if (different || otherAdapter) {
    m_shown = true;
    m_newGeneration = 0;
    DiscardProbe();
    m_adapterNote.clear();
    // The adapter may take its whole time-out to answer, or never answer: the window stays with the user
    // meanwhile, and the page fills in when the answer comes.
    if (HasAdapterAddress(m_device)) StartProbe();
  } else if (const AdapterProbe* awaited = AwaitedProbe(); awaited && !(awaited->asked == m_device)) {
    // The device was edited while its adapter was asked (address, ports, type): the answer would belong to the
    // record as it was, and nothing should wait for it. The adapter is asked again as the record is now, and
    // not at all without an address.
    DiscardProbe();
    if (HasAdapterAddress(m_device)) StartProbe();
  }
  BuildInfoLine();
}

const CDevConf::AdapterProbe* CDevConf::AwaitedProbe() const {
  for (const auto& p : m_probes)
    if (m_probeSerial && p->serial == m_probeSerial) return p.get();
  return nullptr;
}

void CDevConf::StartProbe() {
  auto probe = std::make_unique<AdapterProbe>();
  probe->serial = m_probeSerial = ++m_lastSerial;
  probe->asked = m_device;
  probe->device = m_device;
  InitConnectionContext(&probe->context);
  // Quiet: opening a device never stops the user with a message or a question about its adapter; what went
  // wrong is noted on the page, and the local logs are shown as they are.
  probe->context.quiet = 1;
  probe->context.keepDeviceList = 1;
  m_adapterNote = FormatString(IDS_ADAPTER_ASKING, m_device.ip);
  AdapterProbe* p = probe.get();
  p->thread = std::thread([this, p] {
    ConnectionContext& c = p->context;
    p->newGeneration = ProbeDeviceGeneration(&c, &p->device, true);
    const bool identityRead = p->newGeneration && !c.cancel && ReadDeviceInfo(&c, &p->device);
    if (c.errorCode == kInetHostKeyChanged)
      p->note = FormatString(IDS_ADAPTER_FINGERPRINT_PAGE, p->device.ip);
    else if (AdapterRefusedForItsCertificate(&c))
      p->note = c.errorText;  // says itself that the adapter was sent nothing, and why
    else if (c.errorCode != 0)
      // What failed follows: the adapter that answered the probe may fail the identity's own connection.
      p->note = FormatString(p->newGeneration && !identityRead ? IDS_ADAPTER_INFO_NOT_READ_PAGE
                                                               : IDS_ADAPTER_NOT_REACHED_PAGE,
                             p->device.ip) +
                (c.errorText.empty() ? std::string() : " " + c.errorText);
    else
      p->note = c.errorText;
    const uint64_t serial = p->serial;
    // The last thing the worker does; the page joins it there.
    QMetaObject::invokeMethod(this, [this, serial] { OnProbeDone(serial); }, Qt::QueuedConnection);
  });
  m_probes.push_back(std::move(probe));
}

void CDevConf::DiscardProbe() {
  for (auto& p : m_probes) p->context.cancel = 1;
  if (m_probeSerial) m_adapterNote.clear();
  m_probeSerial = 0;
}

void CDevConf::OnProbeDone(uint64_t serial) {
  auto it = std::find_if(m_probes.begin(), m_probes.end(), [serial](const auto& p) { return p->serial == serial; });
  if (it == m_probes.end()) return;
  std::unique_ptr<AdapterProbe> probe = std::move(*it);
  m_probes.erase(it);
  if (probe->thread.joinable()) probe->thread.join();
  // The answer for a device no longer shown, or one a transfer has asked again meanwhile, is dropped.
  if (serial != m_probeSerial) return;
  m_probeSerial = 0;
  // An answer for the record as it was before an edit would put its type and ports back: it is dropped
  // (SetDolvData asks again on an edit; this only guards the record).
  if (!(probe->asked == m_device)) {
    m_adapterNote.clear();
    BuildInfoLine();
    emit adapterAnswered();
    return;
  }
  m_newGeneration = probe->newGeneration ? 1 : 0;
  const CDolvDevice& answered = probe->device;
  const bool newFirmware = !answered.fwver.empty() && answered.fwver != m_device.fwver;
  m_device.devtype = answered.devtype;
  m_device.httpport = answered.httpport;
  m_device.port = answered.port;
  m_device.fwver = answered.fwver;
  m_device.backend = answered.backend;
  m_device.hardware_version = answered.hardware_version;
  m_device.software_version = answered.software_version;
  // Stored here, on the thread that owns the device list.
  if (newFirmware)
    if (CDOLVViewApp* app = GetDolvApp()) app->Store.UpdateDeviceField(m_device, kFieldFirmware);
  m_adapterNote = probe->note;
  BuildInfoLine();
  emit adapterAnswered();
}

bool CDevConf::WaitForProbe() {
  if (!ProbeRunning()) return true;
  QEventLoop loop;
  connect(this, &CDevConf::adapterAnswered, &loop, &QEventLoop::quit);
  CBusyGuard guard([&loop] { loop.quit(); });
  loop.exec();
  return !ProbeRunning();
}

void CDevConf::SetLoadNotice(const std::string& notice) {
  if (QLabel* l = findChild<QLabel*>(ResName(IDC_DEVPAGE_LOAD_NOTE))) l->setText(QString::fromStdString(notice));
}

void CDevConf::FollowDeviceFolder() {
  QLabel* note = findChild<QLabel*>(ResName(IDC_DEVPAGE_FOLDER_NOTE));
  if (!note) return;
  const bool missing = DeviceFolderMissing();
  note->setText(missing ? QText(IDS_DEVPAGE_FOLDER_MISSING) : QString());
  note->setVisible(missing);
}

void CDevConf::BuildInfoLine() {
  infoCONFIG info{};
  const CDOLVViewApp* app = GetDolvApp();
  if (!(app && app->Context && !m_device.dst.empty() && ReadDeviceInfoConfig(app->Context, m_device.dst, &info)))
    info = infoCONFIG{};
  m_manufacturer = Field(info.manufacturer, sizeof info.manufacturer);
  m_type = Field(info.batteryType, sizeof info.batteryType);
  m_location = Field(info.location, sizeof info.location);
  m_installed = Field(info.installDate, sizeof info.installDate);
  ShowLogDates();
  m_longName = m_device.desc;
  m_name = m_device.name;
  m_logFolder = m_device.dst;
  m_version = FormatString(IDS_DEVPAGE_FIRMWARE, m_device.fwver.empty() ? Text(IDS_VERSION_UNKNOWN) : m_device.fwver);
  if (!m_device.backend.empty()) m_version += FormatString(IDS_DEVPAGE_API, m_device.backend);
  if (!m_device.hardware_version.empty()) m_version += FormatString(IDS_DEVPAGE_HARDWARE, m_device.hardware_version);
  if (!m_device.software_version.empty()) m_version += FormatString(IDS_DEVPAGE_SOFTWARE, m_device.software_version);
  const std::pair<int, const std::string*> texts[] = {
      {IDC_DEVPAGE_LONG_NAME, &m_longName},  {IDC_DEVPAGE_NAME, &m_name},
      {IDC_DEVPAGE_VERSION, &m_version},     {IDC_DEVPAGE_LOG_STORAGE, &m_logFolder},
      {IDC_DEVPAGE_MANUFACTURER, &m_manufacturer}, {IDC_DEVPAGE_TYPE, &m_type},
      {IDC_DEVPAGE_LOCATION, &m_location},   {IDC_DEVPAGE_INSTALLED, &m_installed},
      {IDC_DEVPAGE_LOG_DATE, &m_logDates},   {IDC_DEVPAGE_ADAPTER_STATE, &m_adapterNote}};
  for (const auto& [id, text] : texts)
    if (QLabel* l = findChild<QLabel*>(ResName(id))) l->setText(QString::fromStdString(*text));
  FollowDeviceFolder();
}

void CDevConf::ShowLogDates() {
  if (!m_delete.sets || m_delete.sets->empty()) {
    m_logDates = Text(IDS_NOT_AVAILABLE);
    return;
  }
  int64_t first = 0, last = 0;
  bool any = false;
  for (const auto& set : *m_delete.sets) {
    if (set->Samples().empty()) continue;
    const int64_t f = set->GetFirstTime(0), l = set->GetLastTime(0);
    first = any ? std::min(first, f) : f;
    last = any ? std::max(last, l) : l;
    any = true;
  }
  m_logDates = any ? DateText(first) + Text(IDS_TITLE_TO) + DateText(last) : Text(IDS_NOT_AVAILABLE);
}

bool CDevConf::Ask(const std::string& text) {
  if (askYesNo) return askYesNo(text);
  QMessageBox box(QMessageBox::Question, QStringLiteral("DOLVViewer"), QString::fromStdString(text),
                  QMessageBox::Yes | QMessageBox::No, this);
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

void CDevConf::OnChooseDevice() {
  CDOLVViewApp* app = GetDolvApp();
  if (app && app->ChooseDevice())
    if (CMainFrame* f = app->MainFrame()) f->OnSelectView(ID_VIEW_DEVICE);
}

void CDevConf::OnStartAutosync() {
  if (CDOLVViewApp* app = GetDolvApp()) app->RunAutoSync(false);
}

void CDevConf::CreateProgressDialog(bool deleteMode) {
  if (m_progress) return;
  m_context.progress = nullptr;
  m_context.cancel = 0;
  auto* dlg = new CDlgFTPProgress(deleteMode, std::string(), this);
  // Modal, so that its Cancel reaches it while the rest of the program waits for the transfer.
  dlg->setWindowModality(Qt::ApplicationModal);
  if (dlg->Create()) {
    m_progress = dlg;
    m_context.progress = dlg;
  } else {
    delete dlg;
  }
}

void CDevConf::EndProgressDialog() {
  m_context.progress = nullptr;
  m_context.cancel = 0;
  if (m_progress) m_progress->DestroyWindow();
  m_progress = nullptr;
}

void CDevConf::OnProgressCancel() {
  m_context.progress = nullptr;
  m_context.cancel = 1;
  if (m_progress) m_progress->DestroyWindow();
  m_progress = nullptr;
}

bool CDevConf::OnUserMessage(CUserMessageEvent& msg) {
  if (msg.message == WM_PROGRESS_CANCEL) {
    OnProgressCancel();
    return true;
  }
  return CDOLVViewBase::OnUserMessage(msg);
}

void CDevConf::OnSyncUpdate(int code) {
  if (CBusyGuard::Active()) return;
  const int range = ValidRange(code ? code : m_device.dlrange);
  // A device without an adapter (the bundled sample) has nowhere to download from: said at once, not asked.
  if (!HasAdapterAddress(m_device)) {
    ShowMessage(MessageIcon::Information, FormatString(IDS_NO_ADAPTER_ADDRESS, m_device.name));
    return;
  }
  if (!Ask(FormatString(IDS_START_DOWNLOAD, Text(IDS_RANGE_LAST_HOUR + unsigned(range - 1)), m_device.ip))) return;
  // The download asks the adapter itself; an answer still awaited from opening the device is not wanted then.
  const bool probeDiscarded = ProbeRunning();
  DiscardProbe();
  CDOLVViewApp* app = GetDolvApp();
  // New host keys are stored during a download started here, whatever the setting for auto-sync says.
  const int32_t savedFingerprint = app ? int32_t(app->Settings.FingerprintB) : 0;
  if (app) app->Settings.FingerprintB = 0;
  m_context.range = range;
  m_context.errorCode = 0;
  m_context.errorText.clear();
  int count = 0;
  bool cancelled = false;
  {
    // The transfer pumps events: the frame must not switch devices or close under it; Escape cancels.
    CBusyGuard guard([this] { OnProgressCancel(); });
    CreateProgressDialog(false);
    CDolvDevice device = m_device;
    count = DownloadLogs(&m_context, &device);
    m_device = device;
    cancelled = m_context.cancel != 0;
    EndProgressDialog();
  }
  if (probeDiscarded) m_newGeneration = m_context.newGeneration;
  // The status line tells this download, never an earlier one: how many files came (and when it ended early, how
  // many are still missing), or that none came, and why.
  if (count)
    ReloadDevice(m_device, m_context.endedEarly ? FormatString(IDS_STATUS_DOWNLOAD_ENDED_EARLY, std::to_string(count),
                                                               std::to_string(m_context.filesMissing))
                           : cancelled          ? Formatted(IDS_DOWNLOAD_CANCELED_AFTER, count)
                                                : Formatted(IDS_FILES_DOWNLOADED_COUNT, count));
  else if (CMainFrame* frame = app ? app->MainFrame() : nullptr)
    frame->SetStatusText(Text(!m_context.errorText.empty() || m_context.errorCode ? IDS_STATUS_DOWNLOAD_FAILED
                              : cancelled ? IDS_STATUS_DOWNLOAD_CANCELED_NONE
                                          : IDS_STATUS_LOGS_UP_TO_DATE));
  BuildInfoLine();
  // Told once the progress window is gone and the window takes input again: the run's failure (an early end
  // with its counts), else a cancel, else that nothing was new.
  if (!m_context.errorText.empty())
    ShowMessage(MessageIcon::Exclamation, m_context.errorText);
  else if (cancelled)
    ShowMessage(MessageIcon::Information, Text(IDS_DOWNLOAD_CANCELED));
  else if (count == 0 && m_context.errorCode == 0)
    ShowMessage(MessageIcon::Information, FormatString(IDS_LOGS_UP_TO_DATE, m_device.ip));
  if (app) app->Settings.FingerprintB = savedFingerprint;
}

void CDevConf::OnDeleteLogfiles() {
  if (CBusyGuard::Active()) return;
  // The logs' local copies are gone with their folder: the adapter's may be the only ones left.
  if (DeviceFolderMissing()) {
    ShowMessage(MessageIcon::Exclamation, Text(IDS_DEVPAGE_FOLDER_MISSING));
    return;
  }
  // What the dialog offers depends on the adapter's generation: its answer is awaited (Escape gives up).
  if (!WaitForProbe()) return;
  bool ok;
  if (chooseDeletion) {
    ok = chooseDeletion(m_delete, m_newGeneration != 0, this);
  } else {
    CDelConfDlg dlg(&m_delete, m_newGeneration != 0, this);
    ok = dlg.OnInitDialog() && dlg.exec() == QDialog::Accepted;
  }
  if (ok) DeleteLogs();
}

void CDevConf::DeleteLogs() {
  DeleteSelection& s = m_delete;
  std::string question = Text(IDS_DELETE_QUESTION);
  if (s.deleteDevice && s.deviceAll) question += Text(IDS_DELETE_ALL_DEVICE);
  if (s.deleteLocal && s.localAll) question += Text(IDS_DELETE_ALL_LOCAL);
  if (s.deleteDevice && !s.deviceAll) question += Formatted(IDS_DELETE_CONFIG_DEVICE, s.deviceIndex + 1);
  if (s.deleteLocal && !s.localAll) question += Formatted(IDS_DELETE_CONFIG_LOCAL, s.localIndex + 1);
  question += Text(IDS_DELETE_SURE);
  if (!Ask(question)) return;

  std::string result;
  if (s.deleteDevice) {
    DiscardProbe();
    std::string note;  // a failure that did not stop the deletion
    m_context.errorCode = 0;
    m_context.errorText.clear();
    int rc = 0;
    int kept = 0;    // logs named by their date on the adapter the rules keep there
    int others = 0;  // files of its log folders under other names, which are never deleted
    {
      CBusyGuard guard([this] { OnProgressCancel(); });
      if (!m_newGeneration) CreateProgressDialog(true);
      CDolvDevice device = m_device;
      if (!m_newGeneration && s.deviceAll && s.sets) {
        // "All configurations" means the files of every loaded set, still only those downloaded completely.
        for (const auto& set : *s.sets) {
          const int n = DeleteDeviceLogs(&m_context, &device, set.get());
          if (n < 0) {
            rc = n;
            break;
          }
          rc += n;
          kept = std::max(kept, int(m_context.remoteFilesKept));
          others = std::max(others, int(m_context.remoteOtherFiles));
          // Each run starts without a failure on record; what went wrong after an earlier set's files were
          // deleted (its ring index left as it was) is still told.
          if (note.empty()) note = m_context.errorText;
          if (m_context.cancel) break;
        }
      } else {
        rc = DeleteDeviceLogs(&m_context, &device, s.deviceSet);
        kept = m_context.remoteFilesKept;
        others = m_context.remoteOtherFiles;
      }
      EndProgressDialog();
    }
    if (rc == kDeleteAllConfirmed) result = Text(IDS_DEVICE_ALL_DELETED);
    else if (rc == kDeleteFailed || rc < 0)
      // A failure is never reported as "nothing to delete".
      result = Text(IDS_ERROR_PREFIX) + (m_context.errorText.empty() ? std::string() : " " + m_context.errorText);
    // Files left on the adapter by the rules are not "no logfiles": the user learns which files it deletes, and
    // how many it left under names that begin with no date.
    else if (rc == 0 && kept > 0) result = Formatted(IDS_DEVICE_NONE_DELETABLE, kept);
    else if (rc == 0 && others > 0) result = Formatted(IDS_DEVICE_ONLY_OTHER_NAMES, others);
    else if (rc == 0) result = Text(IDS_DEVICE_NONE_TO_DELETE);
    else result = Formatted(IDS_DEVICE_FILES_DELETED, rc);
    if (rc >= 0 && others > 0 && (rc > 0 || kept > 0))
      result += "\n\n" + Formatted(IDS_DEVICE_OTHER_NAMES_LEFT, others);
    if (rc >= 0 && note.empty()) note = m_context.errorText;
    if (rc >= 0 && !note.empty()) result += "\n\n" + note;
  }
  if (s.deleteLocal) {
    unsigned count = 0;
    if (s.localAll && s.sets) {
      for (const auto& set : *s.sets) count += set->DeleteFiles();
    } else if (s.localSet) {
      count = s.localSet->DeleteFiles();
    }
    const std::string text =
        count ? Formatted(IDS_LOCAL_FILES_DELETED, int(count)) : Text(IDS_LOCAL_NONE_TO_DELETE);
    result = result.empty() ? text : result + "\n\n" + text;
  }
  ShowMessage(MessageIcon::Information, result);
  if (s.deleteLocal) {
    // The sets are read again: the chosen ones no longer point anywhere.
    s.deviceSet = s.localSet = nullptr;
    ReloadDevice(m_device, Text(IDS_FILES_DELETED));
    BuildInfoLine();
  }
}

void RegisterTransferViews() {
  RegisterViewFactory(IDD_DEVICE, [](QWidget* parent) -> CDOLVViewBase* { return new CDevConf(parent); });
  SetAutoSyncDialogRunner([](CDolvDeviceList& devices, bool noEdit, bool hidden, CDolvDevice& chosen) {
    CDOLVViewApp* app = GetDolvApp();
    return RunAutoSyncDialog(&devices, noEdit, hidden, app ? app->MainFrame() : nullptr, &chosen);
  });
}

}  // namespace dolv
