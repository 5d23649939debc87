// The device configuration dialog (form 140): one device record created, edited or derived from a copied one.
// It fills a result record and ends with OK; the caller stores it in the list and the database.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include <QDialog>

#include "app/elided_text.h"
#include "app/log_folder_transfer.h"
#include "logdata/dolvdevice.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace dolv {

class CEnhancedDescription;

// Learns the adapter generation of a device whose generation is still unknown (devtype 0): sets devtype, port
// and httpport in the record and answers true, or answers false with the reason in why. The device connections
// install the real probe; without one the dialog says that the generation cannot be asked.
using GenerationProbe = std::function<bool(CDolvDevice& device, std::string& why)>;
void SetGenerationProbe(GenerationProbe probe);
// Edits a device in the configuration dialog (edit mode, the duplicate checks against devices); true with
// the edited fields in device after OK. Writes nothing: the caller stores the record.
bool EditDeviceWithDialog(CDolvDevice& device, QWidget* parent, const CDolvDeviceList* devices);
// Runs the installed probe; without one: false with the text saying that the generation cannot be asked.
bool RunGenerationProbe(CDolvDevice& device, std::string& why);

// The last component of a device folder made from an address: ':' '/' and '\' become '-'; "." and ".." (which
// would name the folder of all devices or the one above it) give an empty text. An IPv6 address loses its
// brackets and has its leading or trailing "::" start or end with 0 ("[::1]:2121" gives "0--1-2121"). Only new
// devices get their folder so: a stored device keeps the folder it has.
std::string DeviceFolderName(const std::string& address);
// A host name, an IPv4 or IPv6 address (IPv6 with a port in brackets), each optionally followed by ":port".
bool IsValidDeviceAddress(const std::string& address);
// The folder that new device folders go into: "<dolvroot or data folder>/dolv".
std::string DeviceBaseFolder();

class CDolvConf : public QDialog {
  Q_OBJECT
 public:
  // start: the record being edited or the copied record (paste); null for a new device. address: preset for a
  // new device when prefill is set. devices: the other devices, for the duplicate checks (may be null).
  CDolvConf(CDolvDevice* start, const std::string& address, bool prefill, bool paste, QWidget* parent = nullptr,
            const CDolvDeviceList* devices = nullptr);
  ~CDolvConf() override;

  bool OnInitDialog();
  int exec() override;
  // OK: checks the fields and fills result; a refused field keeps the dialog open.
  void accept() override;

  void OnTypeRM700();
  void OnTypeRM900();
  void OnChangeAddress();
  void OnBrowseFolder();
  void OnLogfileCommand(int command);
  void OnDocuments();

  // Controls to members (save) or members to controls; reading stops at the first range violation, which is
  // shown and answered with false.
  bool UpdateData(bool save);

  CDolvDevice resultDevice;

  std::string address, name, description, user, password, folder, baseFolder, id;
  int32_t filePort = 0, httpPort = 0, generation = 0, timeout = 3, autosync = 0, flags = 0;
  int32_t rangeIndex = -1, zoneIndex = -1;
  int64_t creationDate = 0;
  bool folderFollowsAddress = true;

  QLineEdit* Field(int id) const;
  QRadioButton* Rm700() const { return m_rm700; }
  QRadioButton* Rm900() const { return m_rm900; }
  QComboBox* RangeCombo() const { return m_range; }
  QComboBox* ZoneCombo() const { return m_zone; }
  CElidedLines* FolderLabel() const { return m_folder; }
  QCheckBox* AutosyncBox() const { return m_autosync; }
  QPushButton* LogfilesButton() const { return m_logfiles; }
  QPushButton* DocumentsButton() const { return m_documents; }
  QPushButton* BrowseButton() const { return m_browse; }
  CElidedLines* ProbeNote() const { return m_probeNote; }
  QMenu* LogfilesMenu() const { return m_menu; }
  CLogFolderTransfer& Transfer() { return m_transfer; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool CheckFields();
  bool CheckFolder();
  int DefaultZone() const;

  CDolvDevice* m_start = nullptr;
  const CDolvDeviceList* m_devices = nullptr;
  bool m_prefill = false;
  bool m_paste = false;
  bool m_initialised = false;
  std::string m_startFolder;
  CLogFolderTransfer m_transfer;

  QLineEdit* m_address = nullptr;
  QLineEdit* m_name = nullptr;
  CEnhancedDescription* m_description = nullptr;
  QLineEdit* m_user = nullptr;
  QLineEdit* m_password = nullptr;
  QLineEdit* m_filePort = nullptr;
  QLineEdit* m_httpPort = nullptr;
  QLineEdit* m_timeout = nullptr;
  QRadioButton* m_rm700 = nullptr;
  QRadioButton* m_rm900 = nullptr;
  QCheckBox* m_autosync = nullptr;
  QComboBox* m_range = nullptr;
  QComboBox* m_zone = nullptr;
  CElidedLines* m_folder = nullptr;
  CElidedLines* m_probeNote = nullptr;
  QPushButton* m_browse = nullptr;
  QPushButton* m_logfiles = nullptr;
  QPushButton* m_documents = nullptr;
  QMenu* m_menu = nullptr;
};

}  // namespace dolv
