// The dialog that writes the device list of an older installation into the device database at start-up (form 178):
// the progress dialog's bar over the devices, without Cancel, started once the window is visible.
#pragma once
#include <string>

#include "logdata/dolvdb.h"
#include "logdata/dolvdevice.h"
#include "logdata/legacydevices.h"
#include "transfer/progress_dialog.h"

namespace dolv {

class CConvertDB : public CDlgFTPProgress {
 public:
  // devices: not owned, may be null; count: its number of entries. The devices go into the database object at
  // dbPath, which is opened and closed again.
  CConvertDB(const CDolvDeviceList* devices, int count, CDolvDB* db, std::string dbPath, QWidget* parent = nullptr);

  // Runs the dialog modally to its end: 1 without a list (nothing touched), else 2 once the conversion is done.
  int DoModal();
  // What the conversion wrote, and the names of the devices that are not in the database.
  const LegacyConvertResult& Result() const { return m_convert; }

  // Escape and the close button do nothing: the conversion runs to its end, so every device is written or named.
  void reject() override;

 protected:
  bool OnInitDialog() override;
  bool event(QEvent* e) override;
  void done(int result) override;

 private:
  void OnConvert();

  const CDolvDeviceList* m_devices;
  int m_count;
  CDolvDB* m_db;
  std::string m_dbPath;
  int m_result = 0;
  bool m_converted = false;
  LegacyConvertResult m_convert;
};

// From now on the start-up converts an older device list through this dialog. Called once by the viewer.
void UseConversionDialog();

}  // namespace dolv
