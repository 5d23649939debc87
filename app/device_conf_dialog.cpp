// The device configuration dialog: new, edit and paste modes, its field checks and the folder that follows the
// address.
#include "app/device_conf_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <ctime>
#include <filesystem>
#include <system_error>

#include "app/app_helpers.h"
#include "app/app_messages.h"
#include "app/app_settings.h"
#include "app/data_folder.h"
#include "app/device_address.h"
#include "app/device_docs.h"
#include "app/dir_dialog.h"
#include "app/dolv_app.h"
#include "app/elided_text.h"
#include "app/enhanced_description.h"
#include "app/frame_strings.h"
#include "app/timezone_info.h"
#include "res/resource_ids.h"
#include "res/string_ids.h"
#include "support/path.h"

namespace fs = std::filesystem;

namespace dolv {

namespace {

// The most lines the log folder and the note on an unknown adapter take (both wrap, and a longer text is cut): the
// dialog with them still fits a screen of 800 x 600.
constexpr int kFolderLines = 8;
constexpr int kProbeNoteLines = 3;

GenerationProbe& Probe() {
  static GenerationProbe probe;
  return probe;
}

std::string DataFolderNow() {
  if (CDOLVViewApp* app = GetDolvApp(); app && !app->DataFolder.empty()) return app->DataFolder;
  return GetDataPath();
}

const CTimeZoneInfoManager& Zones() {
  if (CDOLVViewApp* app = GetDolvApp(); app && app->TimeZones.GetCount() > 0) return app->TimeZones;
  static CTimeZoneInfoManager own;
  if (own.GetCount() == 0) own.LoadTimeZones();
  return own;
}

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }
// A field shows bytes that are no UTF-8 (texts from older Windows files) as replacement characters. While its
// text is still the one shown, the stored bytes are kept: saving another field must not change a password,
// a name or a folder the user left alone.
std::string Kept(const QString& now, const std::string& before) { return now == Q(before) ? before : S(now); }

// The folder with ':' in its last component replaced by '-' (a colon is no part of a folder name on the
// adapters' other home, and "host:port" addresses carry one).
std::string NormaliseFolder(const std::string& folder) {
  if (folder.empty()) return folder;
  std::string f = folder;
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  const size_t slash = f.rfind('/');
  std::string last = slash == std::string::npos ? f : f.substr(slash + 1);
  for (char& c : last)
    if (c == ':') c = '-';
  return slash == std::string::npos ? last : qstd::PathJoin(f.substr(0, slash + 1), last);
}

bool IsSameOrBelow(const fs::path& path, const fs::path& base) {
  const std::string p = path.string();
  const std::string b = base.string();
  if (p == b) return true;
  if (b == "/") return !p.empty() && p[0] == '/';
  return p.size() > b.size() && p.compare(0, b.size(), b) == 0 && p[b.size()] == '/';
}

QLineEdit* NewEdit(int id) {
  auto* e = new QLineEdit;
  e->setObjectName(ResName(id));
  return e;
}

}  // namespace

void SetGenerationProbe(GenerationProbe probe) { Probe() = std::move(probe); }

bool EditDeviceWithDialog(CDolvDevice& device, QWidget* parent, const CDolvDeviceList* devices) {
  CDolvDevice start = device;
  CDolvConf dialog(&start, start.ip, false, false, parent, devices);
  const bool accepted = dialog.exec() == QDialog::Accepted;
  // Documents are linked and unlinked at once, OK or not: the record takes the flag they left, so that
  // storing it does not write the old one back.
  device.flags = (device.flags & ~kDolvDocumentsFlag) | (dialog.flags & kDolvDocumentsFlag);
  if (!accepted) return false;
  // The fields the dialog edits; id, versions and the rest stay as they were.
  const CDolvDevice& r = dialog.resultDevice;
  device.desc = r.desc;
  device.ip = r.ip;
  device.port = r.port;
  device.httpport = r.httpport;
  device.devtype = r.devtype;
  device.timeout = r.timeout;
  device.name = r.name;
  device.pwd = r.pwd;
  device.user = r.user;
  device.dlrange = r.dlrange;
  device.dst = r.dst;
  device.tz = r.tz;
  device.sync = r.sync;
  device.date = r.date;
  return true;
}

bool RunGenerationProbe(CDolvDevice& device, std::string& why) {
  if (!Probe()) {
    why = Text(IDS_CONF_NO_PROBE);
    return false;
  }
  return Probe()(device, why);
}

std::string DeviceFolderName(const std::string& address) {
  DeviceAddress parsed;
  if (ParseDeviceAddress(address, &parsed) && parsed.host.find(':') != std::string::npos) {
    // An IPv6 address without its brackets (shell patterns), each ':' a '-' as the other addresses have it, a
    // leading or trailing "::" with its 0 written out so that the name never starts with '-' ("[::1]:2121" gives
    // "0--1-2121", as "10.0.0.2:2121" gives "10.0.0.2-2121").
    std::string name = parsed.host;
    for (char& c : name)
      if (c == ':') c = '-';
    if (name.front() == '-') name.insert(name.begin(), '0');
    if (name.back() == '-') name.push_back('0');
    return parsed.port ? name + "-" + std::to_string(parsed.port) : name;
  }
  std::string name = address;
  for (char& c : name)
    if (c == ':' || c == '/' || c == '\\') c = '-';
  if (name == "." || name == "..") return {};
  return name;
}

bool IsValidDeviceAddress(const std::string& text) { return ParseDeviceAddress(text, nullptr); }

std::string DeviceBaseFolder() {
  const std::string data = DataFolderNow();
  std::string root;
  if (ReadDataRoot(data, root) && !root.empty()) return qstd::PathJoin(root, "dolv");
  return qstd::PathJoin(data, "dolv");
}

CDolvConf::CDolvConf(CDolvDevice* start, const std::string& addressText, bool prefill, bool paste, QWidget* parent,
                     const CDolvDeviceList* devices)
    : QDialog(parent), m_start(start), m_devices(devices), m_prefill(prefill), m_paste(paste) {
  if (prefill && !addressText.empty()) address = addressText;
  setObjectName(ResName(IDD_DEVICE_CONF));
  setWindowTitle(QText(IDS_CONF_CAPTION));

  m_address = NewEdit(IDC_CONF_ADDRESS);
  m_name = NewEdit(IDC_CONF_NAME);
  m_description = new CEnhancedDescription;
  m_description->setObjectName(ResName(IDC_CONF_DESCRIPTION));
  m_user = NewEdit(IDC_CONF_USER);
  m_password = NewEdit(IDC_CONF_PASSWORD);
  m_password->setEchoMode(QLineEdit::Password);
  m_filePort = NewEdit(IDC_CONF_FILE_PORT);
  m_httpPort = NewEdit(IDC_CONF_HTTP_PORT);
  m_timeout = NewEdit(IDC_CONF_TIMEOUT);
  m_rm700 = new QRadioButton(QText(IDS_CONF_RM700));
  m_rm700->setObjectName(ResName(IDC_CONF_RM700));
  m_rm900 = new QRadioButton(QText(IDS_CONF_RM900));
  m_rm900->setObjectName(ResName(IDC_CONF_RM900));
  m_autosync = new QCheckBox(QText(IDS_CONF_AUTOSYNC));
  m_autosync->setObjectName(ResName(IDC_CONF_AUTOSYNC));
  m_range = new QComboBox;
  m_range->setObjectName(ResName(IDC_CONF_RANGE));
  for (unsigned id = IDS_CONF_RANGE_HOUR; id <= IDS_CONF_RANGE_ALL; ++id) m_range->addItem(QText(id));
  m_zone = new QComboBox;
  m_zone->setObjectName(ResName(IDC_CONF_TIMEZONE));
  m_folder = new CElidedLines(kFolderLines);
  m_folder->setObjectName(ResName(IDC_CONF_FOLDER));
  m_probeNote = new CElidedLines(kProbeNoteLines);
  m_probeNote->setObjectName(ResName(IDC_CONF_PROBE_NOTE));
  m_probeNote->hide();
  m_browse = new QPushButton(QText(IDS_CONF_BROWSE));
  m_browse->setObjectName(ResName(IDC_CONF_BROWSE));
  m_logfiles = new QPushButton(QText(IDS_CONF_LOGFILES));
  m_logfiles->setObjectName(ResName(IDC_CONF_LOGFILES));
  m_documents = new QPushButton(QText(IDS_CONF_DOCUMENTS));
  m_documents->setObjectName(ResName(IDC_CONF_DOCUMENTS));
  for (QPushButton* b : {m_browse, m_logfiles, m_documents}) b->setAutoDefault(false);
  m_menu = new QMenu(this);
  m_menu->addAction(QText(IDS_DEVLIST_IMPORT_FOLDER), this, [this] { OnLogfileCommand(ID_CONF_IMPORT_FOLDER); })
      ->setObjectName(ResName(ID_CONF_IMPORT_FOLDER));
  m_menu->addAction(QText(IDS_CONF_MENU_EXPORT), this, [this] { OnLogfileCommand(ID_CONF_EXPORT); })
      ->setObjectName(ResName(ID_CONF_EXPORT));
  m_menu->addAction(QText(IDS_DEVLIST_IMPORT_ARCHIVE), this, [this] { OnLogfileCommand(ID_CONF_IMPORT_ARCHIVE); })
      ->setObjectName(ResName(ID_CONF_IMPORT_ARCHIVE));

  auto* form = new QGridLayout;
  int row = 0;
  auto addRow = [&](unsigned label, QWidget* field) {
    auto* l = new QLabel(QText(label));
    l->setBuddy(field);
    form->addWidget(l, row, 0);
    form->addWidget(field, row++, 1, 1, 2);
  };
  addRow(IDS_CONF_NAME, m_name);
  addRow(IDS_CONF_DESCRIPTION, m_description);
  addRow(IDS_CONF_ADDRESS, m_address);
  addRow(IDS_CONF_USER, m_user);
  addRow(IDS_CONF_PASSWORD, m_password);

  auto* type = new QHBoxLayout;
  type->addWidget(m_rm700);
  type->addWidget(m_rm900);
  type->addWidget(new QLabel(QText(IDS_CONF_TYPE_NOTE)), 1);
  form->addLayout(type, row++, 0, 1, 3);
  form->addWidget(m_probeNote, row++, 0, 1, 3);

  auto* ftp = new QGroupBox(QText(IDS_CONF_FTP_GROUP));
  auto* ftpLayout = new QHBoxLayout(ftp);
  // A label with a mnemonic needs its field as buddy, or it shows the "&" itself.
  auto buddyLabel = [](unsigned text, QWidget* field) {
    auto* l = new QLabel(QText(text));
    l->setBuddy(field);
    return l;
  };
  ftpLayout->addWidget(buddyLabel(IDS_CONF_PORT, m_filePort));
  ftpLayout->addWidget(m_filePort);
  auto* http = new QGroupBox(QText(IDS_CONF_HTTP_GROUP));
  auto* httpLayout = new QHBoxLayout(http);
  httpLayout->addWidget(buddyLabel(IDS_CONF_HTTP_PORT, m_httpPort));
  httpLayout->addWidget(m_httpPort);
  auto* groups = new QHBoxLayout;
  groups->addWidget(ftp);
  groups->addWidget(http);
  form->addLayout(groups, row++, 0, 1, 3);

  // The one time-out of the device's connections and transfers, named as what it does.
  auto* timeoutRow = new QHBoxLayout;
  m_timeout->setMaximumWidth(m_timeout->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 16);
  timeoutRow->addWidget(m_timeout);
  auto* seconds = new QLabel(QText(IDS_CONF_SECONDS));
  seconds->setObjectName(ResName(IDC_CONF_TIMEOUT_MEANING));
  seconds->setWordWrap(true);
  timeoutRow->addWidget(seconds, 1);
  form->addWidget(buddyLabel(IDS_CONF_TIMEOUT, m_timeout), row, 0);
  form->addLayout(timeoutRow, row++, 1, 1, 2);
  form->addWidget(m_autosync, row++, 1, 1, 2);
  addRow(IDS_CONF_RANGE, m_range);
  addRow(IDS_CONF_TIMEZONE, m_zone);
  form->addWidget(new QLabel(QText(IDS_CONF_LOCATION)), row, 0);
  form->addWidget(m_folder, row, 1);
  form->addWidget(m_browse, row++, 2);
  // Room to spare goes to the fields: shared out by the columns' wishes, the labels' column would narrow or widen
  // with each letter of the folder that follows the address, moving every field under the pointer.
  form->setColumnStretch(1, 1);

  auto* box = new QDialogButtonBox;
  box->addButton(m_logfiles, QDialogButtonBox::ActionRole);
  box->addButton(m_documents, QDialogButtonBox::ActionRole);
  QPushButton* ok = box->addButton(QText(IDS_OK), QDialogButtonBox::AcceptRole);
  ok->setObjectName(ResName(IDOK_BUTTON));
  ok->setDefault(true);
  QPushButton* cancel = box->addButton(QText(IDS_CANCEL), QDialogButtonBox::RejectRole);
  cancel->setObjectName(ResName(IDCANCEL_BUTTON));
  connect(box, &QDialogButtonBox::accepted, this, &CDolvConf::accept);
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(box);

  connect(m_rm700, &QRadioButton::clicked, this, &CDolvConf::OnTypeRM700);
  connect(m_rm900, &QRadioButton::clicked, this, &CDolvConf::OnTypeRM900);
  connect(m_address, &QLineEdit::textEdited, this, &CDolvConf::OnChangeAddress);
  connect(m_browse, &QPushButton::clicked, this, &CDolvConf::OnBrowseFolder);
  connect(m_logfiles, &QPushButton::clicked, this, [this] {
    if (m_start) m_menu->popup(m_logfiles->mapToGlobal(QPoint(0, m_logfiles->height())));
  });
  connect(m_documents, &QPushButton::clicked, this, &CDolvConf::OnDocuments);
}

CDolvConf::~CDolvConf() = default;

QLineEdit* CDolvConf::Field(int id) const {
  switch (id) {
    case IDC_CONF_ADDRESS: return m_address;
    case IDC_CONF_NAME: return m_name;
    case IDC_CONF_DESCRIPTION: return m_description;
    case IDC_CONF_USER: return m_user;
    case IDC_CONF_PASSWORD: return m_password;
    case IDC_CONF_FILE_PORT: return m_filePort;
    case IDC_CONF_HTTP_PORT: return m_httpPort;
    case IDC_CONF_TIMEOUT: return m_timeout;
    default: return nullptr;
  }
}

int CDolvConf::DefaultZone() const { return Zones().FindCurrentTimeZone(); }

bool CDolvConf::OnInitDialog() {
  const CTimeZoneInfoManager& zones = Zones();
  m_zone->clear();
  for (int i = 0; i < zones.GetCount(); ++i) m_zone->addItem(Q(zones.GetAt(i)->display));
  baseFolder = DeviceBaseFolder();
  folderFollowsAddress = true;
  m_transfer.device = m_start;
  m_transfer.owner = this;

  if (m_start) {
    if (m_start->devtype == 0) {
      std::string why;
      QGuiApplication::setOverrideCursor(Qt::WaitCursor);
      const bool learned = RunGenerationProbe(*m_start, why);
      QGuiApplication::restoreOverrideCursor();
      if (!learned) {
        m_probeNote->SetWholeText(Q(why.empty() ? Text(IDS_CONF_NO_PROBE) : why));
        m_probeNote->show();
      }
    }
    const CDolvDevice& s = *m_start;
    id = s.id;
    address = s.ip;
    filePort = s.port;
    httpPort = s.httpport;
    generation = s.devtype;
    timeout = s.timeout / 1000;
    name = s.name;
    description = s.desc;
    user = s.user;
    password = s.pwd;
    rangeIndex = s.dlrange - 1;
    folder = s.dst;
    autosync = s.sync ? 1 : 0;
    flags = s.flags;
    creationDate = s.date;
    zoneIndex = s.tz < 0 ? DefaultZone() : s.tz;
    if (m_paste) {
      name = FormatString(IDS_CONF_COPY_OF, name);
      CreateGuidString(id);
      address.clear();
      folder = baseFolder;
      flags = 0;
    } else {
      folderFollowsAddress = false;
      m_startFolder = folder;
    }
    setWindowTitle(QText(IDS_CONF_CAPTION_EDIT));
    m_logfiles->setVisible(!m_paste);
    m_documents->setVisible(!m_paste);
  } else {
    if (m_prefill && !address.empty()) {
      folderFollowsAddress = false;
      baseFolder = qstd::PathJoin(baseFolder, DeviceFolderName(address));
    }
    CreateGuidString(id);
    user = "admin";
    password = kDolvDefaultPasswordGen2;
    filePort = 22;
    httpPort = 443;
    generation = 2;
    timeout = 3;
    rangeIndex = 5;
    zoneIndex = DefaultZone();
    setWindowTitle(QText(IDS_CONF_CAPTION_ADD));
    folder = baseFolder;
    flags = 0;
    creationDate = static_cast<int64_t>(std::time(nullptr));
    m_logfiles->hide();
    m_documents->hide();
  }
  (generation == 2 ? m_rm900 : m_rm700)->setChecked(true);
  m_initialised = true;
  return UpdateData(false);
}

void CDolvConf::showEvent(QShowEvent* event) {
  // The folder counts its lines once the dialog has its width, as it shows: the dialog takes the height they ask
  // before it is placed over its parent, so that it is placed whole.
  if (layout()) layout()->activate();
  QDialog::showEvent(event);
}

int CDolvConf::exec() {
  if (!m_initialised) OnInitDialog();
  return QDialog::exec();
}

bool CDolvConf::UpdateData(bool save) {
  if (!save) {
    m_address->setText(Q(address));
    m_name->setText(Q(name));
    m_description->setText(Q(description));
    m_user->setText(Q(user));
    m_password->setText(Q(password));
    m_range->setCurrentIndex(rangeIndex >= 0 && rangeIndex < m_range->count() ? rangeIndex : -1);
    m_zone->setCurrentIndex(zoneIndex >= 0 && zoneIndex < m_zone->count() ? zoneIndex : -1);
    folder = NormaliseFolder(folder);
    m_folder->SetWholeText(Q(folder));
    m_filePort->setText(QString::number(filePort));
    m_httpPort->setText(QString::number(httpPort));
    m_autosync->setChecked(autosync != 0);
    m_timeout->setText(QString::number(timeout));
    return true;
  }
  address = S(m_address->text().trimmed());
  name = Kept(m_name->text(), name);
  description = Kept(m_description->text(), description);
  user = Kept(m_user->text(), user);
  password = Kept(m_password->text(), password);
  rangeIndex = m_range->currentIndex();
  zoneIndex = m_zone->currentIndex();
  folder = NormaliseFolder(Kept(m_folder->WholeText(), folder));
  m_folder->SetWholeText(Q(folder));
  // Each number is checked where it is read; the first one out of its range stops the reading.
  auto readInt = [](QLineEdit* edit, int lo, int hi, int32_t& out) {
    bool ok = false;
    const int value = edit->text().trimmed().toInt(&ok, 10);
    if (!ok || value < lo || value > hi) {
      ShowMessage(MessageIcon::Exclamation,
                  FormatString(IDS_CONF_RANGE_CHECK, std::to_string(lo), std::to_string(hi)));
      edit->setFocus();
      edit->selectAll();
      return false;
    }
    out = value;
    return true;
  };
  // An HTTP port above 65535 could never be reached, so it gets the same check as the file port.
  if (!readInt(m_filePort, 0, 65535, filePort)) return false;
  if (!readInt(m_httpPort, 0, 65535, httpPort)) return false;
  autosync = m_autosync->isChecked() ? 1 : 0;
  return readInt(m_timeout, 1, 60, timeout);
}

void CDolvConf::OnTypeRM700() {
  filePort = 21;
  httpPort = 80;
  generation = 1;
  password = kDolvDefaultPasswordGen1;
  m_filePort->setText(QString::number(filePort));
  m_httpPort->setText(QString::number(httpPort));
  m_password->setText(Q(password));
  m_rm700->setChecked(true);
}

void CDolvConf::OnTypeRM900() {
  filePort = 22;
  httpPort = 443;
  generation = 2;
  password = kDolvDefaultPasswordGen2;
  m_filePort->setText(QString::number(filePort));
  m_httpPort->setText(QString::number(httpPort));
  m_password->setText(Q(password));
  m_rm900->setChecked(true);
}

void CDolvConf::OnChangeAddress() {
  if (!folderFollowsAddress) return;
  address = S(m_address->text().trimmed());
  // A typed '/' or ".." must not lead the folder out of the folder of all devices.
  folder = qstd::PathJoin(baseFolder, DeviceFolderName(address));
  m_folder->SetWholeText(Q(folder));
}

void CDolvConf::OnBrowseFolder() {
  CDirDialog picker(IDS_CONF_BROWSE_TITLE);
  picker.preselectedFolder = folder;
  picker.resolveFolder = qstd::PathGetDirectory(folder);
  // A folder whose parent is gone (a moved disk, a row from another computer) must still be replaceable.
  std::error_code ec;
  if (picker.resolveFolder.empty() || !fs::is_directory(fs::path(picker.resolveFolder), ec)) {
    picker.resolveFolder.clear();
    picker.preselectedFolder = baseFolder;
  }
  if (!picker.DoBrowse(this)) return;
  folder = NormaliseFolder(picker.selectedPath);
  m_folder->SetWholeText(Q(folder));
  folderFollowsAddress = false;
}

void CDolvConf::OnLogfileCommand(int command) {
  if (!m_start) return;
  m_transfer.device = m_start;
  m_transfer.owner = this;
  switch (command) {
    case ID_CONF_IMPORT_FOLDER: m_transfer.ImportFromFolder(); break;
    case ID_CONF_EXPORT: m_transfer.ExportLogfiles(); break;
    case ID_CONF_IMPORT_ARCHIVE: m_transfer.ImportFromArchive(); break;
    default: break;
  }
}

void CDolvConf::OnDocuments() {
  if (!m_start) return;
  EditDeviceDocuments(*m_start, this);
  flags = m_start->flags;
}

bool CDolvConf::CheckFolder() {
  // An unchanged folder of an existing device is its own, whatever it looks like.
  if (m_start && !m_paste && folder == m_startFolder) return true;
  const fs::path written(folder);
  if (folder.empty() || !written.is_absolute()) {
    ShowMessage(MessageIcon::Exclamation, TextF(IDS_CONF_BAD_FOLDER, folder));
    return false;
  }
  const fs::path f = ResolvedPath(folder);
  // A device folder is deleted with its content when the device is removed: it must not be, or hold, the
  // data folder, the folder of all devices or the home folder.
  std::vector<std::string> guarded = {"/", DataFolderNow(), DeviceBaseFolder()};
  if (const char* home = std::getenv("HOME"); home && *home) guarded.emplace_back(home);
  for (const std::string& g : guarded) {
    if (g.empty()) continue;
    if (IsSameOrBelow(ResolvedPath(g), f)) {
      ShowMessage(MessageIcon::Exclamation, TextF(IDS_CONF_BAD_FOLDER, folder));
      return false;
    }
  }
  if (m_devices) {
    for (const CDolvDevice& other : *m_devices) {
      if (other.id == id || other.dst.empty()) continue;
      const fs::path o = ResolvedPath(other.dst);
      if (IsSameOrBelow(f, o) || IsSameOrBelow(o, f)) {
        ShowMessage(MessageIcon::Exclamation, FormatString(IDS_CONF_DUPLICATE_FOLDER, folder, other.name));
        return false;
      }
    }
  }
  return true;
}

bool CDolvConf::CheckFields() {
  struct Required {
    const std::string& value;
    QLineEdit* control;
    unsigned message;
  };
  const Required required[] = {{name, m_name, IDS_CONF_NEED_NAME},
                               {address, m_address, IDS_CONF_NEED_ADDRESS},
                               {user, m_user, IDS_CONF_NEED_USER},
                               {password, m_password, IDS_CONF_NEED_PASSWORD}};
  // A device that has no adapter (the bundled sample, a record from an older installation) may be edited without
  // one being made up for it: it stays without, and is asked nothing.
  const bool staysWithoutAddress =
      m_start && !m_paste && Q(m_start->ip).trimmed().isEmpty() && Q(address).trimmed().isEmpty();
  for (const Required& r : required) {
    // Blanks alone name nothing; a password may be made of them.
    const bool blank = r.control == m_password ? r.value.empty() : Q(r.value).trimmed().isEmpty();
    if (!blank || (r.control == m_address && staysWithoutAddress)) continue;
    ShowMessage(MessageIcon::Information, Text(r.message));
    r.control->setFocus();
    return false;
  }
  if (!staysWithoutAddress && !IsValidDeviceAddress(address)) {
    ShowMessage(MessageIcon::Exclamation, TextF(IDS_CONF_BAD_ADDRESS, address));
    m_address->setFocus();
    m_address->selectAll();
    return false;
  }
  if (m_devices) {
    const QString mine = Q(name).trimmed();
    for (const CDolvDevice& other : *m_devices) {
      if (other.id == id) continue;
      if (Q(other.name).trimmed().compare(mine, Qt::CaseInsensitive) == 0) {
        ShowMessage(MessageIcon::Exclamation, TextF(IDS_CONF_DUPLICATE_NAME, name));
        m_name->setFocus();
        m_name->selectAll();
        return false;
      }
    }
  }
  return CheckFolder();
}

void CDolvConf::accept() {
  if (!UpdateData(true)) return;
  if (!CheckFields()) return;
  EnsureDirectory(folder);
  std::error_code ec;
  if (!fs::is_directory(fs::path(folder), ec)) {
    ShowMessage(MessageIcon::Exclamation, TextF(IDS_CONF_FOLDER_FAILED, folder));
    return;
  }
  resultDevice = CDolvDevice();
  resultDevice.id = id;
  resultDevice.desc = description;
  resultDevice.ip = address;
  resultDevice.port = filePort;
  resultDevice.httpport = httpPort;
  resultDevice.devtype = generation;
  resultDevice.timeout = timeout * 1000;
  resultDevice.name = name;
  resultDevice.pwd = password;
  resultDevice.user = user;
  resultDevice.dlrange = rangeIndex >= 0 ? rangeIndex + 1 : 6;
  resultDevice.dst = folder;
  resultDevice.sync = autosync;
  resultDevice.flags = flags;
  resultDevice.date = creationDate > 0 ? creationDate : GetFolderCreationTime(folder);
  resultDevice.tz = zoneIndex >= 0 ? zoneIndex : DefaultZone();
  QDialog::accept();
}

}  // namespace dolv
