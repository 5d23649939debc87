// The application object: start-up and shutdown order, the device list, the command line and the app commands.
#include "app/dolv_app.h"

#include <QApplication>
#include <QMessageBox>
#include <QPageLayout>
#include <QPageSetupDialog>
#include <QPrinter>
#include <QThread>

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <vector>

#include "app/about_dialog.h"
#include "app/app_helpers.h"
#include "app/app_messages.h"
#include "app/busy_guard.h"
#include "app/data_folder.h"
#include "app/device_list_dialog.h"
#include "app/frame_strings.h"
#include "app/help_documents.h"
#include "app/main_frame.h"
#include "app/options_sheet.h"
#include "app/qt_translations.h"
#include "app/string_table.h"
#include "logdata/dolvTimeBias.h"
#include "logdata/legacydevices.h"
#include "res/resource_ids.h"
#include "support/cqcmdline.h"
#include "support/dirwalk.h"
#include "support/path.h"
#include "support/strutil.h"
#include "support/xdbg.h"

namespace dolv {
namespace {

CDOLVViewApp* g_app = nullptr;
AutoSyncRunner g_autoSyncRunner;
LegacyConversionRunner g_conversionRunner;
constexpr int kAutoSyncOpen = 1118;  // the auto-sync dialog's Open button

// Two names of one folder (trailing separators, "..", links of the existing part) count as the same.
bool SameFolder(const std::string& a, const std::string& b) {
  return !a.empty() && !b.empty() && ResolvedPath(a) == ResolvedPath(b);
}

QMessageBox::Icon BoxIcon(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Information: return QMessageBox::Information;
    case MessageIcon::Question: return QMessageBox::Question;
    default: return QMessageBox::Warning;
  }
}

}  // namespace

CDOLVViewApp* GetDolvApp() { return g_app; }

QWidget* MessageBoxParent() {
  if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->isVisible()) return modal;
  CMainFrame* frame = g_app ? g_app->MainFrame() : nullptr;
  return frame && frame->isVisible() ? frame : nullptr;
}

void ShowMessageBox(MessageIcon icon, const std::string& text) {
  QMessageBox box(BoxIcon(icon), QStringLiteral("DOLVViewer"), QString::fromStdString(text),
                  icon == MessageIcon::Question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
                  MessageBoxParent());
  box.exec();
}

void SetAutoSyncDialogRunner(AutoSyncRunner runner) { g_autoSyncRunner = std::move(runner); }

void SetLegacyConversionRunner(LegacyConversionRunner runner) { g_conversionRunner = std::move(runner); }

CDOLVViewApp::CDOLVViewApp() : Devices(Store.Devices()), m_services(Settings, ModuleTypes, Context) {
  g_app = this;
  Store.SetStoredHook([this](const CDolvDevice& stored) { DeviceStored(stored); });
  optionsEditor = [this](AppSettings& settings) { return COptionsSheet::Edit(settings, m_frame.get()); };
}

CDOLVViewApp::~CDOLVViewApp() {
  if (m_started) ExitInstance();
  if (g_app == this) g_app = nullptr;
}

bool CDOLVViewApp::InitInstance(const QStringList& args) {
  m_started = true;
  // No network stack or OLE to start here; a peer that drops a connection must not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  QCoreApplication::setOrganizationName(kMakerName);
  QCoreApplication::setApplicationName(kProductName);
  Context = DOLVCreateContext();

  // Settings, devices and documents all live there; a folder that cannot be made or written is told below,
  // once the texts' language is known, instead of each of them failing quietly.
  const bool folderUsable = EnsureDataFolder() && ::access(GetDataPath().c_str(), W_OK | X_OK) == 0;
  DataFolder = GetDataPath();
  qwin::DirAddOwnedRoot(DataFolder);
  Settings.Load(DataFolder);
  // Device folders rebased on another root are the program's own too, so removing a device may delete its files.
  if (ReadDataRoot(DataFolder, m_deviceRoot) && !m_deviceRoot.empty()) {
    m_deviceRoot = qstd::PathJoin(m_deviceRoot, "dolv");
    qwin::DirAddOwnedRoot(m_deviceRoot);
  }
  SetLanguage(ChooseLanguage(Settings.Language));
  // Qt's own buttons and dialogs speak the program's language too.
  InstallQtTranslations(CurrentLanguage());
  // Help and the about box open the manual and the acknowledgements from the data folder.
  InstallHelpDocuments(ShippedDocumentFolder(), DataFolder, CurrentLanguage());
  InstallPumpHook();
  if (showMessageBoxes) SetMessageSink(ShowMessageBox);
  if (!folderUsable) ShowMessage(MessageIcon::Exclamation, TextF(IDS_DATA_FOLDER_UNUSABLE, DataFolder));

  if (!ParseOptions(args)) return false;
  m_frame = std::make_unique<CMainFrame>(this);

  TimeZones.LoadTimeZones();
  ModuleTypes.Load(false, DataFile(kModuleConfigIniName), DataFolder);
  DatabasePath = DataFile(kDatabaseName);
  Store.SetDatabasePath(DatabasePath);
  if (!m_frame->CreateViews()) return false;

  if (showMainWindow) {
    if (BatchMode) m_frame->showMinimized();
    else m_frame->show();
  }
  BackupDatabase();
  LoadOrConvertDeviceList(&Devices);
  SelectStartDevice();
  return true;
}

int CDOLVViewApp::ExitInstance() {
  if (!m_started) return 0;
  m_started = false;
  m_frame.reset();
  if (BatchMode) Settings.AutoSync = SavedAutoSync;  // a batch run never changes the user's choice
  if (!DataFolder.empty() && !Settings.Save(DataFolder)) XDbgInfo("WARNING: settings not saved to <%s>\n", DataFolder.c_str());
  ModuleTypes.Clear();
  DOLVDestroyContext(Context);
  Context = nullptr;
  RemovePumpHook();
  InstallQtTranslations(Language::English);
  if (!DataFolder.empty()) qwin::DirRemoveOwnedRoot(DataFolder);
  if (!m_deviceRoot.empty()) qwin::DirRemoveOwnedRoot(m_deviceRoot);
  return 0;
}

bool CDOLVViewApp::LoadDeviceList(CDolvDeviceList* list) {
  if (!list) return false;
  std::string root;
  const bool rebase = ReadDataRoot(DataFolder, root);
  list->clear();
  m_databaseUnread = false;
  m_databaseBusy = false;
  int rows = 0;
  // A new or empty database file gets its tables, so the first device a user adds can be kept.
  if (!Database.Open(DatabasePath, true)) {
    // Another program holding the file is no damage: the list is read again once it lets go.
    m_databaseBusy = Database.LastFailureBusy();
    // A file (or anything else) there that does not open as the device database; a missing one that cannot be
    // made is told when a device is added.
    std::error_code ec;
    m_databaseUnread = !m_databaseBusy && std::filesystem::exists(std::filesystem::symlink_status(DatabasePath, ec));
    XDbgInfo("WARNING: device database <%s> does not open%s\n", DatabasePath.c_str(),
             m_databaseBusy ? ": another program holds it" : "");
  } else {
    Database.EnsureColumn("timeout", kDolvDefaultTimeout);
    Database.EnsureColumn("httpport", kDolvDefaultHttpPort);
    Database.EnsureColumn("devtype", kDolvDefaultDevType);
    try {
      // A damaged file may fail on any row: the rows ahead of it are kept and the user is told.
      for (CppSQLite3Query query = Database.Connection().RunSelect("select * from \"dolv\";"); !query.IsAtEnd();
           query.StepRow()) {
        CDolvDevice device;
        CDolvDB::DeviceFromRow(query, device);
        if (device.pwd.empty()) device.pwd = kDolvDefaultPasswordGen2;
        if (rebase) device.dst = DolvRebaseFolder(root, device.dst);
        list->push_back(std::move(device));
        ++rows;
      }
    } catch (const CppSQLite3Exception& e) {
      Database.Record(e);
      XDbgInfo("WARNING: device database <%s> read up to row %d: %s\n", DatabasePath.c_str(), rows, e.ErrorMessage());
      if (Database.LastFailureBusy()) {
        // Half a list is no list: nothing is shown until the whole of it can be read.
        m_databaseBusy = true;
        list->clear();
        rows = 0;
      } else {
        m_databaseUnread = true;
      }
    }
    Database.Close();
  }
  DeviceCount = rows;
  // An empty table reports false, so start-up then looks for the legacy list.
  return rows > 0;
}

bool CDOLVViewApp::ConvertIniDeviceList(CDolvDeviceList* list) {
  if (!list) return false;
  std::string root;
  ReadDataRoot(DataFolder, root);
  const std::string ini = SettingsFilePath(DataFolder);
  const LegacyRunResult r = DolvConvertLegacyList(ini, root, *list, [this](const CDolvDeviceList& devices) {
    DeviceCount = int(devices.size());
    if (g_conversionRunner) return g_conversionRunner(devices, DeviceCount);
    return DolvConvertLegacyDevices(Database, DatabasePath, devices, [](int, int) { PumpOneMessage(); });
  });
  if (r.state == LegacyListState::kUnreadable) ShowMessage(MessageIcon::Exclamation, TextF(IDS_UNABLE_OPEN_CONFIG, ini));
  // The list stays in the settings file, but this start keeps what did reach the database: the user must know.
  if (r.state == LegacyListState::kRead && !r.convert.failed.empty()) {
    std::string names;
    for (const std::string& name : r.convert.failed) names += (names.empty() ? "" : "\n") + name;
    ShowMessage(MessageIcon::Exclamation, FormatString(IDS_CONVERT_FAILED, names, ini));
  }
  DeviceCount = int(list->size());
  return r.state == LegacyListState::kRead && !list->empty();
}

bool CDOLVViewApp::LoadOrConvertDeviceList(CDolvDeviceList* list) {
  const bool loaded = LoadDeviceList(list);
  if (m_databaseBusy) {
    // Neither empty nor damaged: its devices are there, and the legacy list must not be written over them.
    ShowMessage(MessageIcon::Exclamation, TextF(IDS_DATABASE_IN_USE, DatabasePath));
    return false;
  }
  if (m_databaseUnread) {
    // The file stays untouched for the service engineer; the backup of an earlier start is the way back.
    std::string text = TextF(IDS_DATABASE_UNREADABLE, DatabasePath);
    const std::string backup = DataFile(kDatabaseBackupName);
    if (DolvDatabaseDeviceCount(backup) > 0) text += "\n\n" + TextF(IDS_DATABASE_BACKUP_KEPT, backup);
    ShowMessage(MessageIcon::Exclamation, text);
  }
  if (loaded) return true;
  return ConvertIniDeviceList(list);
}

bool CDOLVViewApp::DeviceListReady() {
  if (!m_databaseBusy) return true;
  LoadOrConvertDeviceList(&Devices);
  return !m_databaseBusy;
}

void CDOLVViewApp::BackupDatabase() { DolvBackupDatabase(DatabasePath, DataFile(kDatabaseBackupName)); }

bool CDOLVViewApp::ParseOptions(const QStringList& args) {
  std::vector<std::string> texts;
  for (const QString& a : args) texts.push_back(a.toStdString());
  std::vector<const char*> argv;
  for (const std::string& t : texts) argv.push_back(t.c_str());
  qstd::CQCmdLine cmd(int(argv.size()), argv.data(), true);
  qstd::CQCmdLineArg arg;
  bool ok = true;
  bool hostSeen = false;
  AutoSyncRequest = -1;
  CmdHost.clear();
  while (cmd.GetNextArg(arg, true)) {
    if (!arg.IsOptionArg()) {
      if (!hostSeen) {
        hostSeen = true;
        CmdHost = arg.GetName();
      } else {
        ShowMessage(MessageIcon::Exclamation, Text(IDS_UNKNOWN_PARAMETERS));
        ok = false;
      }
    } else if (arg.IsHelp()) {
      ShowMessage(MessageIcon::Information, Text(IDS_USAGE));
      ok = false;
    } else if (arg.IsOption("r", false)) {
      AutoSyncRequest = 1;
    } else if (arg.IsOption("s", false)) {
      BatchMode = 1;
      SavedAutoSync = uint8_t(Settings.AutoSync);
      Settings.AutoSync = 1;
      AutoSyncRequest = 6;
    } else if (arg.IsOption("u", false)) {
      std::string value;
      if (cmd.GetValue(value)) {
        // Everything after the first ':' ("dolvview:fe80::1" keeps its whole address).
        const size_t colon = value.find(':');
        if (colon != std::string::npos) CmdHost = qstd::StrTrim(value.substr(colon + 1)).substr(0, 255);
      }
    } else {
      ShowMessage(MessageIcon::Exclamation, Text(IDS_UNKNOWN_PARAMETERS));
      ok = false;
    }
  }
  return ok;
}

void CDOLVViewApp::SelectStartDevice() {
  const AutoSyncRunner& runner = autoSyncRunner ? autoSyncRunner : g_autoSyncRunner;
  if (m_databaseBusy) {
    // The user has been told; no device can be chosen, added or synchronised from a list that was not read.
    // The start view's device choice reads it again.
    if (BatchMode) {
      Settings.AutoSync = SavedAutoSync;
      RequestQuit();
    }
    return;
  }
  if (!CmdHost.empty()) {
    // The host as written: addresses and names compare byte for byte.
    const CDolvDevice* known = nullptr;
    for (const CDolvDevice& d : Devices)
      if (d.ip == CmdHost) {
        known = &d;
        break;
      }
    // A device without an adapter (the bundled sample) has no address to be named by: its name names it, compared
    // without regard to case as the device list keeps names apart.
    std::string namedId;
    const QString wanted = QString::fromStdString(CmdHost).trimmed();
    for (const CDolvDevice& d : Devices) {
      if (known || wanted.isEmpty()) break;
      if (qstd::StrTrim(d.ip).empty() &&
          QString::fromStdString(d.name).trimmed().compare(wanted, Qt::CaseInsensitive) == 0) {
        known = &d;
        namedId = d.id;
      }
    }
    if (known) {
      OpenDevice(*known);
    } else {
      if (!AskYesNo(FormatString(IDS_UNKNOWN_DEVICE_ADD, CmdHost))) return;
      CDolvDevice preset;
      preset.ip = CmdHost;
      if (newDeviceChooser && newDeviceChooser(preset)) OpenDevice(preset);
    }
    if (AutoSyncRequest >= 0 && runner) {
      // Only the named device is synchronised; the list and the database keep their own flags.
      CDolvDeviceList marked = Devices;
      for (CDolvDevice& d : marked) d.sync = d.ip == CmdHost || (!namedId.empty() && d.id == namedId) ? 1 : 0;
      CDolvDevice chosen;
      if (runner(marked, true, BatchMode != 0, chosen) == kAutoSyncOpen) OpenDevice(chosen);
    }
    // A batch run ends after its synchronisation also when it named a host (ExitInstance restores the setting).
    if (BatchMode) RequestQuit();
    return;
  }
  AutoSyncLoaded = 0;
  if (Settings.AutoSync && Store.AnyDeviceAutoSync() && runner) {
    CDolvDevice chosen;
    if (runner(Devices, false, BatchMode != 0, chosen) == kAutoSyncOpen) {
      OpenDevice(chosen);
      AutoSyncLoaded = 1;
    }
  }
  if (BatchMode) {
    Settings.AutoSync = SavedAutoSync;
    RequestQuit();
    return;
  }
  if (!AutoSyncLoaded && deviceChooser) {
    CDolvDevice chosen;
    if (deviceChooser(chosen)) OpenDevice(chosen);
  }
}

void CDOLVViewApp::RunAutoSync(bool onlyWhenEnabled) {
  AutoSyncLoaded = 0;
  if (onlyWhenEnabled && !Settings.AutoSync) return;
  if (!Store.AnyDeviceAutoSync()) return;
  const AutoSyncRunner& runner = autoSyncRunner ? autoSyncRunner : g_autoSyncRunner;
  if (!runner) return;
  CDolvDevice chosen;
  if (runner(Devices, false, false, chosen) == kAutoSyncOpen) {
    OpenDevice(chosen);
    AutoSyncLoaded = 1;
  }
}

void CDOLVViewApp::OpenDevice(const CDolvDevice& device) {
  if (!m_frame) return;
  if (CBusyGuard::Active()) {
    const CDolvDevice later = device;
    CBusyGuard::Defer([this, later] { OpenDevice(later); });
    return;
  }
  const CDolvDevice chosen = device;
  LoadDevice(chosen);
  m_frame->ShowTasks(true);
  m_frame->OnSelectView(ID_VIEW_DEVICE);
}

void CDOLVViewApp::RequestQuit() {
  QuitRequested = true;
  // Before the loop runs a plain quit would be lost: it is queued for the loop.
  QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

bool CDOLVViewApp::AskYesNo(const std::string& text) {
  if (askYesNo) return askYesNo(text);
  if (!showMessageBoxes) return false;
  QMessageBox box(QMessageBox::Question, QStringLiteral("DOLVViewer"), QString::fromStdString(text),
                  QMessageBox::Yes | QMessageBox::No, MessageBoxParent());
  return box.exec() == QMessageBox::Yes;
}

unsigned CDOLVViewApp::LoadDevice(const CDolvDevice& device) {
  if (CBusyGuard::Active()) {
    const CDolvDevice later = device;
    CBusyGuard::Defer([this, later] { LoadDevice(later); });
    return 0;
  }
  CurrentDevice = device;
  return m_frame ? m_frame->LoadDevice(CurrentDevice) : 0;
}

bool CDOLVViewApp::ChooseDevice() {
  if (!DeviceListReady()) return false;
  CDolvDevice chosen;
  const bool picked = deviceChooser ? deviceChooser(chosen) : RunDeviceListDialog(chosen, CurrentDevice, m_frame.get());
  if (!picked) return false;
  LoadDevice(chosen);
  return true;
}

void CDOLVViewApp::DeviceStored(const CDolvDevice& stored) {
  if (QThread::currentThread() != qApp->thread()) {
    // From the auto-sync's download thread: the window's thread takes it once the download thread waits.
    if (m_frame)
      QMetaObject::invokeMethod(
          m_frame.get(), [stored] {
            if (CDOLVViewApp* app = GetDolvApp()) app->DeviceStored(stored);
          },
          Qt::QueuedConnection);
    return;
  }
  if (stored.id.empty() || stored.id != CurrentDevice.id) return;
  const CDolvDevice was = CurrentDevice;
  CurrentDevice = stored;
  // The adapter's version texts are never stored: they stay until the adapter is asked again.
  CurrentDevice.hardware_version = was.hardware_version;
  CurrentDevice.software_version = was.software_version;
  CurrentDevice.backend = was.backend;
  if (!m_frame) return;
  // The files are read for a folder and a time zone: either changed, they are read again.
  if ((was.dst != stored.dst && !SameFolder(was.dst, stored.dst)) || was.tz != stored.tz) {
    m_frame->RequestReload();
    return;
  }
  // A firmware text alone comes from the adapter the page has asked already.
  CDolvDevice unchangedFirmware = CurrentDevice;
  unchangedFirmware.fwver = was.fwver;
  if (!(unchangedFirmware == was)) m_frame->FollowDeviceRecord();
}

void CDOLVViewApp::DeviceFolderChanged(const std::string& folder) {
  if (m_frame && SameFolder(folder, CurrentDevice.dst)) m_frame->RequestReload();
}

void CDOLVViewApp::OnAppAbout() {
  CAboutDlg dlg(m_frame.get());
  dlg.exec();
}

void CDOLVViewApp::OnHelp() {
  OpenHelpDocument(qstd::PathJoin(DataFolder, Settings.HelpFile));
}

QPrinter& CDOLVViewApp::Printer() {
  if (!m_printer) {
    m_printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    m_printer->setPageOrientation(QPageLayout::Landscape);
  }
  return *m_printer;
}

void CDOLVViewApp::OnFilePrintSetup() {
  QPrinter& printer = Printer();
  if (pageSetupRunner) {
    pageSetupRunner(printer);
    return;
  }
  QPageSetupDialog dlg(&printer, m_frame.get());
  dlg.exec();
}

void CDOLVViewApp::OnIdle() {
  if (m_frame) m_frame->OnIdleUpdate();
}

int32_t CDOLVViewApp::TimeBiasFor(const CDolvDevice& device) const {
  std::vector<DolvZoneBias> zones;
  for (int i = 0; i < TimeZones.GetCount(); ++i) {
    const CRegTimeZoneInfo* z = TimeZones.GetAt(i);
    zones.push_back({z->bias, z->daylightBias});
  }
  return DolvTimeBias(DolvSystemZoneNow(), zones, device.tz, TimeZones.FindCurrentTimeZone());
}

}  // namespace dolv
