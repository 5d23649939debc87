// Export and import of a device's log folder by hand: the whole folder into a zip archive, the files of a chosen
// folder, or the files of chosen archives into the folder. A member of the device list and device configuration
// dialogs; the owner sets the device before each operation and starts it from a menu command.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

class CDolvDevice;
class QWidget;

namespace dolv {

// The modeless window that shows a running export or folder import.
class CProgressWindow {
 public:
  virtual ~CProgressWindow() = default;
  // Position 0 sets the range 0..total; any other moves the bar.
  virtual void UpdateProgress(const std::string& source, const std::string& destination, int64_t total,
                              int64_t position) = 0;
  // Ends the window; the object goes with it.
  virtual void DestroyWindow() = 0;
};

// Makes the progress window: a caption, the owner as parent, and what its Cancel does. nullptr: it could not be
// made. The transfer subsystem installs its own dialog here; without one a plain progress window is used.
using ProgressWindowFactory =
    std::function<CProgressWindow*(const std::string& caption, QWidget* owner, std::function<void()> onCancel)>;
void SetProgressWindowFactory(ProgressWindowFactory factory);
// The installed window, else a plain progress window.
CProgressWindow* CreateProgressWindow(const std::string& caption, QWidget* owner, std::function<void()> onCancel);

// What an export that failed says: the reason and the chosen folder where the system named one the user can act on
// (errorNumber: the disk is full, read-only, or takes no file as large as the archive), else "Error while
// compressing!". archiveName: the archive's file name.
std::string ExportFailureText(int errorNumber, const std::string& folder, const std::string& archiveName);

class CLogFolderTransfer {
 public:
  CProgressWindow* progress = nullptr;  // only while an export or folder import runs
  CDolvDevice* device = nullptr;
  QWidget* owner = nullptr;
  int32_t cancel = 0;  // set by the owner (or the progress window) to stop between files

  // Each does nothing without device and owner, and nothing while another operation of this object runs.
  void ExportLogfiles();
  void ImportFromFolder();
  void ImportFromArchive();

  // The folders the pickers start in, for the whole run (not kept in the settings).
  static std::string& LastExportFolder();
  static std::string& LastImportFolder();

 private:
  bool Ready() const;
  void FolderChanged() const;
  bool m_running = false;
};

}  // namespace dolv
