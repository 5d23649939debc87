// The application's device list and its database operations, each opening the database and closing it again.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "logdata/dolvdb.h"
#include "logdata/dolvdevice.h"
#include "logdata/dolvlink.h"

namespace dolv {

// Fields UpdateDeviceField copies into the list entry and its row.
enum DeviceFieldKind : int { kFieldFirmware = 1, kFieldPassword = 2, kFieldUser = 3 };

// Owns the device list, the database object and its path for the whole run. Every single operation opens the
// database, does its one thing and closes it (the file is never held open), and answers false when the open
// fails. The download thread may call UpdateDeviceField while the UI thread waits; the store's own lock keeps
// the two apart inside these operations. Code that walks Devices() directly runs on the UI thread only.
class DeviceStore {
 public:
  void SetDatabasePath(const std::string& path) { path_ = path; }
  const std::string& DatabasePath() const { return path_; }
  CDolvDeviceList& Devices() { return devices_; }
  const CDolvDeviceList& Devices() const { return devices_; }

  bool AddDevice(const CDolvDevice& device);
  bool UpdateDevice(const CDolvDevice& device);
  // An empty id deletes nothing and gives false.
  bool DeleteDevice(const CDolvDevice& device);
  // Puts the rows of table dolv into the order of the ids (the order the next start reads them in), every
  // column of every row kept as it is; rows of other ids stay ahead of them. All or nothing: false leaves the
  // table as it was.
  bool WriteOrder(const std::vector<std::string>& ids);
  bool AddLink(const CDolvLink& link);
  bool DeleteLink(const CDolvLink& link);
  // The device's link rows in table order; false (and out empty) when the database does not open or read.
  bool ReadLinks(const std::string& deviceId, std::vector<CDolvLink>& out);
  // Link rows of any device with exactly this path; -1 when they cannot be counted.
  int64_t CountLinksToPath(const std::string& path);

  // These leave the closing to the caller.
  bool OpenDeviceDB();
  void CloseDeviceDB();
  // A select on the open database into the caller's query; true when a row is there.
  bool RunQuery(const std::string& select, CppSQLite3Query* query);
  // The rows with the device's id (every row for an empty id) into the caller's query.
  bool SelectDevice(const CDolvDevice& device, CppSQLite3Query* query);

  // Sets the flag bit in the device when it has document links, clears it otherwise (also when the links
  // cannot be read), does the same to the list entry with its id, then writes the device's row. The update's result; false for a null device or a database
  // that does not open (the device is then unchanged).
  bool UpdateDocumentsFlag(CDolvDevice* device, int32_t flagBit);
  // Copies one text (firmware, password or user) of the given device into the list entry with the same id and
  // writes that entry's row. Any other kind, or no entry with the id, changes nothing and opens nothing.
  void UpdateDeviceField(const CDolvDevice& device, int kind);
  // Told each device record that UpdateDevice stored, and each list entry UpdateDeviceField changed (also when
  // its row could not be written: the list holds it for this run). Called on the thread that stored it, with no
  // lock of the store held.
  void SetStoredHook(std::function<void(const CDolvDevice& stored)> hook);
  // True when any device of the list takes part in automatic synchronisation.
  bool AnyDeviceAutoSync() const;
  // True when the last operation that failed did so because another program held the database locked (it
  // was waited for a short time only): trying again later can succeed.
  bool LastFailureBusy() const;

 private:
  template <typename Work>
  bool WithOpenDatabase(Work&& work);

  mutable std::recursive_mutex mutex_;
  bool busy_ = false;
  CDolvDB db_;
  std::string path_;
  CDolvDeviceList devices_;
  std::function<void(const CDolvDevice&)> stored_;
};

// The text of string id for a failed database write, followed, when another program held the database (see
// LastFailureBusy), by the advice to try again once it lets go.
std::string DatabaseFailureText(unsigned id, const DeviceStore* store);

}  // namespace dolv
