// The application's device list and the database operations that open, do one thing and close.
#include "app/device_store.h"

namespace dolv {

template <typename Work>
bool DeviceStore::WithOpenDatabase(Work&& work) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!db_.Open(path_)) return false;
  const bool ok = work();
  db_.Close();
  return ok;
}

bool DeviceStore::AddDevice(const CDolvDevice& device) {
  return WithOpenDatabase([&] { return db_.InsertDevice(device); });
}

bool DeviceStore::UpdateDevice(const CDolvDevice& device) {
  return WithOpenDatabase([&] { return db_.UpdateDevice(device); });
}

bool DeviceStore::DeleteDevice(const CDolvDevice& device) {
  // Refused before the database is touched: an empty id must never reach a delete.
  if (device.id.empty()) return false;
  return WithOpenDatabase([&] { return db_.DeleteDevice(device); });
}

bool DeviceStore::AddLink(const CDolvLink& link) {
  return WithOpenDatabase([&] { return db_.InsertLink(link); });
}

bool DeviceStore::DeleteLink(const CDolvLink& link) {
  if (link.id.empty()) return false;
  return WithOpenDatabase([&] { return db_.DeleteLink(link); });
}

bool DeviceStore::ReadLinks(const std::string& deviceId, std::vector<CDolvLink>& out) {
  out.clear();
  return WithOpenDatabase([&] { return db_.ReadLinks(deviceId, &out); });
}

int64_t DeviceStore::CountLinksToPath(const std::string& path) {
  int64_t count = -1;
  WithOpenDatabase([&] {
    count = db_.CountLinksToPath(path);
    return count >= 0;
  });
  return count;
}

bool DeviceStore::OpenDeviceDB() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return db_.Open(path_);
}

void DeviceStore::CloseDeviceDB() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  db_.Close();
}

bool DeviceStore::RunQuery(const std::string& select, CppSQLite3Query* query) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!query) return false;
  return db_.RunQuery(select, query);
}

bool DeviceStore::SelectDevice(const CDolvDevice& device, CppSQLite3Query* query) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!query) return false;
  return db_.SelectDevice(device, query);
}

bool DeviceStore::UpdateDocumentsFlag(CDolvDevice* device, int32_t flagBit) {
  if (!device) return false;
  return WithOpenDatabase([&] {
    bool hasLinks = false;
    {
      CppSQLite3Query links;
      hasLinks = db_.SelectLinks(device->id, &links);
    }
    if (hasLinks)
      device->flags |= flagBit;
    else
      device->flags &= ~flagBit;
    return db_.UpdateDevice(*device);
  });
}

void DeviceStore::UpdateDeviceField(const CDolvDevice& device, int kind) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (CDolvDevice& entry : devices_) {
    if (entry.id != device.id) continue;
    switch (kind) {
      case kFieldFirmware: entry.fwver = device.fwver; break;
      case kFieldPassword: entry.pwd = device.pwd; break;
      case kFieldUser: entry.user = device.user; break;
      default: return;
    }
    WithOpenDatabase([&] { return db_.UpdateDevice(entry); });
    return;
  }
}

bool DeviceStore::AnyDeviceAutoSync() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (const CDolvDevice& d : devices_)
    if (d.sync) return true;
  return false;
}

}  // namespace dolv
