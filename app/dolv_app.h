// The application object: owns the device library context, the device list, the current device, the settings,
// the module-type catalogue, the time-zone list and the database path; runs start-up and shutdown.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <QStringList>

class QPrinter;
class QWidget;

#include "app/app_log_services.h"
#include "app/app_messages.h"
#include "app/app_settings.h"
#include "app/device_store.h"
#include "app/module_catalogue.h"
#include "app/timezone_info.h"
#include "lib/dolvapi/src/dolvapi.h"
#include "logdata/dolvdb.h"
#include "logdata/dolvdevice.h"
#include "logdata/legacydevices.h"

namespace dolv {

class CMainFrame;

// Runs the auto-sync dialog over a device list: noEdit disables its Edit button, hidden keeps it off the screen
// and closes it when done. Answers the dialog's result; 1118 (Open) hands back the chosen device.
using AutoSyncRunner = std::function<int(CDolvDeviceList& devices, bool noEdit, bool hidden, CDolvDevice& chosen)>;
// The library that holds the dialog installs it; without one no synchronisation runs.
void SetAutoSyncDialogRunner(AutoSyncRunner runner);
// Runs the conversion dialog, which writes the device list of an older installation (count entries) into the
// device database, and answers how that went. Without one the list is written without a window.
using LegacyConversionRunner = std::function<LegacyConvertResult(const CDolvDeviceList& devices, int count)>;
void SetLegacyConversionRunner(LegacyConversionRunner runner);

class CDOLVViewApp {
 public:
  CDOLVViewApp();
  ~CDOLVViewApp();
  CDOLVViewApp(const CDOLVViewApp&) = delete;
  CDOLVViewApp& operator=(const CDOLVViewApp&) = delete;

  // Start-up, with the Qt application object already made; args are the arguments Qt left, the program's
  // name first. False ends the program before the event loop (ExitInstance still runs).
  bool InitInstance(const QStringList& args);
  // Shutdown: closes the main window, writes the settings back, frees the catalogue and the library context.
  int ExitInstance();

  // The devices of the database's table dolv, in row order; false when it gave none. A database file that
  // does not open, or fails on a row, is left as it is and noted for LoadOrConvertDeviceList to tell; one that
  // another program holds locked gives an empty list, noted as such (never as empty or damaged).
  bool LoadDeviceList(CDolvDeviceList* list);
  // The legacy device list of the settings file, written into the database and retired only when every
  // device is there; true when it gave devices.
  bool ConvertIniDeviceList(CDolvDeviceList* list);
  bool LoadOrConvertDeviceList(CDolvDeviceList* list);
  // False while the device list could not be read because another program holds the database: it is read
  // again here, and the user told once more when that program still holds it.
  bool DeviceListReady();
  void BackupDatabase();

  // The program's own options: a host name or address, -u dolvview:<host>, -r, -s, -h / -?. False after the
  // usage text or an unknown parameter.
  bool ParseOptions(const QStringList& args);
  // After start-up: the device named on the command line (offering to add an unknown one) with its
  // synchronisation when asked for, else the auto-sync run, the batch end or the device choice.
  void SelectStartDevice();
  // The auto-sync dialog over the devices marked for it; onlyWhenEnabled: not when the setting is off.
  void RunAutoSync(bool onlyWhenEnabled);
  // Loads the device, then shows the tasks and the device page.
  void OpenDevice(const CDolvDevice& device);
  // Makes the device current and loads it in the main window; while a long operation runs the request waits
  // for its end. Answers the number of files read.
  unsigned LoadDevice(const CDolvDevice& device);
  // Lets the user pick a device (the installed chooser, else the device list dialog) and loads it; false when
  // none was chosen.
  bool ChooseDevice();
  // A device's record was stored (an edit, a login kept from the login dialog, a firmware text learnt). When it
  // is the open device, the open device takes it: another folder or time zone loads it again; another address,
  // port, login, type or name reaches the device page, which asks the adapter again, and every later transfer.
  // Any thread; the work is done on the window's.
  void DeviceStored(const CDolvDevice& stored);
  // Log files came into a device's folder by an import or the auto-sync. When it is the open device's folder,
  // the device is loaded again as soon as nothing else runs (CMainFrame::RequestReload), so that every page
  // shows them.
  void DeviceFolderChanged(const std::string& folder);

  void OnAppAbout();
  void OnHelp();
  // File > Print Setup: the page setup of the program's printer (below).
  void OnFilePrintSetup();
  void OnIdle();
  // The printer of the whole run: what Print Setup and the print dialogs choose stays here, and every printout
  // and print preview goes to it. Landscape until the user chooses otherwise.
  QPrinter& Printer();

  CMainFrame* MainFrame() const { return m_frame.get(); }
  const CDolvLogServices& LogServices() const { return m_services; }
  // Offsets of the time-zone list for the log readers (minutes, Windows sign).
  int32_t TimeBiasFor(const CDolvDevice& device) const;

  DOLVContext* Context = nullptr;
  // The device list with its per-operation database use; Devices is its list.
  DeviceStore Store;
  CDolvDeviceList& Devices;
  CDolvDevice CurrentDevice;
  ModuleTypeCatalogue ModuleTypes;
  AppSettings Settings;
  std::string CmdHost;
  int32_t AutoSyncRequest = -1;
  uint8_t BatchMode = 0;
  int32_t DeviceCount = 0;
  uint8_t AutoSyncLoaded = 0;
  uint8_t SavedAutoSync = 0;
  bool QuitRequested = false;  // a batch run has asked the event loop to end
  CTimeZoneInfoManager TimeZones;
  CDolvDB Database;
  std::string DatabasePath;
  std::string DataFolder;

  // Seams for the dialogs that other parts of the program provide; tests put their own device chooser in.
  std::function<bool(CDolvDevice& chosen)> deviceChooser;
  // The device-list dialog in start-with-New mode with a preset record; true when a device was chosen.
  std::function<bool(CDolvDevice& preset)> newDeviceChooser;
  // The auto-sync dialog; the installed runner unless a test puts its own in.
  AutoSyncRunner autoSyncRunner;
  // Yes/No questions (question icon); a message box unless a test puts its own in.
  std::function<bool(const std::string& text)> askYesNo;
  // Runs the page setup over the printer; true on OK. Qt's page setup dialog unless a test puts its own in.
  std::function<bool(QPrinter& printer)> pageSetupRunner;
  // Edits a copy of the settings; true only when it ended with OK and changed something. The settings sheet
  // unless a test puts its own in.
  std::function<bool(AppSettings& settings)> optionsEditor;
  // False keeps the library's message sink (tests record the texts instead of showing boxes).
  bool showMessageBoxes = true;
  // False leaves the main window hidden (tests that need no window on screen).
  bool showMainWindow = true;

 private:
  bool AskYesNo(const std::string& text);
  void RequestQuit();

  std::unique_ptr<CMainFrame> m_frame;
  std::unique_ptr<QPrinter> m_printer;
  CAppLogServices m_services;
  bool m_started = false;
  bool m_databaseUnread = false;  // the last LoadDeviceList met a database file it could not read whole
  bool m_databaseBusy = false;    // the last LoadDeviceList found the database held by another program
  std::string m_deviceRoot;  // "<dolvroot>/dolv" when the settings name a root
};

// The one application object of the process (null before construction and after destruction).
CDOLVViewApp* GetDolvApp();

// The window a message box or question belongs to, and opens over: the modal dialog the user works in, else the
// main window; null while neither shows. Not merely the active window: right after a progress window closes
// there is none for a moment, and a box without a parent opens at the screen's centre.
QWidget* MessageBoxParent();
// The message sink of the program (showMessageBoxes): a message box over MessageBoxParent.
void ShowMessageBox(MessageIcon icon, const std::string& text);

}  // namespace dolv
