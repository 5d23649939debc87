// The application's device list and the database operations that open, do one thing and close.
#include "app/device_store.h"

#include <algorithm>

#include "app/string_table.h"

namespace dolv {

// Runs work between one open and one close of db_, holding the mutex throughout so that no other
// locked operation sees the connection half way. The result is false when the open fails, in which
// case work never runs, or when work itself returns false.
template <typename Work>
bool DeviceStore::WithOpenDatabase(Work&& work) {
  // The mutex has to be recursive: UpdateDeviceField already holds it when it comes in here.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!db_.Open(path_)) {
    busy_ = db_.LastFailureBusy();
    return false;
  }
  const bool ok = work();
  // Taken before Close, while the failure of work is still the latest one. A success leaves busy_
  // as it was, so the flag means something only right after a failed call.
  if (!ok) busy_ = db_.LastFailureBusy();
  db_.Close();
  return ok;
}

bool DeviceStore::LastFailureBusy() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return busy_;
}

bool DeviceStore::AddDevice(const CDolvDevice& device) {
  return WithOpenDatabase([&] { return db_.InsertDevice(device); });
}

// The hook runs only after a successful write, and after WithOpenDatabase has released the mutex.
bool DeviceStore::UpdateDevice(const CDolvDevice& device) {
  const bool ok = WithOpenDatabase([&] { return db_.UpdateDevice(device); });
  if (ok && stored_) stored_(device);
  return ok;
}

void DeviceStore::SetStoredHook(std::function<void(const CDolvDevice& stored)> hook) { stored_ = std::move(hook); }

bool DeviceStore::DeleteDevice(const CDolvDevice& device) {
  // Refused before the database is touched: an empty id must never reach a delete.
  if (device.id.empty()) return false;
  return WithOpenDatabase([&] { return db_.DeleteDevice(device); });
}

// Brings the rows into the order of ids by moving each named row to the end in turn. With rowids 1
// A, 2 B, 3 C and ids C, A, row C becomes 4 and A becomes 5, which reads back as B, C, A. Rows
// that ids leaves out therefore end up in front, and an id without a row is skipped.
bool DeviceStore::WriteOrder(const std::vector<std::string>& ids) {
  return WithOpenDatabase([&] {
    CppSQLite3DB& c = db_.Connection();
    try {
      // Takes the write lock before the rows are read, so no other connection can change them
      // between the read and the moves. It has its own try because a failure here leaves no
      // transaction to roll back.
      c.Execute("begin immediate transaction;");
    } catch (const CppSQLite3Exception& e) {
      db_.Record(e);
      return false;
    }
    try {
      std::vector<std::pair<int64_t, std::string>> rows;
      {
        CppSQLite3Query q = c.RunSelect("select rowid, \"id\" from \"dolv\" order by rowid;");
        for (; !q.IsAtEnd(); q.StepRow()) rows.emplace_back(q.Int64Column(0), q.TextColumn(1));
      }
      // Marks the rows already moved, since rows keeps the old rowids. If an id occurs twice, its
      // second mention takes the next unmoved row with that id instead of a deleted one.
      std::vector<bool> moved(rows.size(), false);
      // Each row is copied to the end (a new, higher rowid) and the original deleted: rows are read in rowid
      // order, and no column of the row passes through the program on the way.
      CppSQLite3Statement copy = c.Prepare("insert into \"dolv\" select * from \"dolv\" where rowid = ?1;");
      CppSQLite3Statement drop = c.Prepare("delete from \"dolv\" where rowid = ?1;");
      for (const std::string& id : ids) {
        for (size_t i = 0; i < rows.size(); ++i) {
          if (moved[i] || rows[i].second != id) continue;
          moved[i] = true;
          copy.Bind(1, rows[i].first);
          // Exactly one row must be affected; any other count throws, and the rollback then undoes
          // the moves made so far.
          if (copy.Execute() != 1) throw CppSQLite3Exception(1000, "row not copied");
          drop.Bind(1, rows[i].first);
          if (drop.Execute() != 1) throw CppSQLite3Exception(1000, "row not deleted");
          break;
        }
      }
      copy.Finalize();
      drop.Finalize();
      c.Execute("commit transaction;");
      return true;
    } catch (const CppSQLite3Exception& e) {
      db_.Record(e);
      try {
        c.Execute("rollback transaction;");
      } catch (const CppSQLite3Exception&) {
        // SQLite rolls a failed commit back by itself.
      }
      return false;
    }
  });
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

// Returns -1 when the database can't be opened or the count fails, so that 0 always means a count
// that found no links.
int64_t DeviceStore::CountLinksToPath(const std::string& path) {
  int64_t count = -1;
  WithOpenDatabase([&] {
    count = db_.CountLinksToPath(path);
    return count >= 0;
  });
  return count;
}

// Unlike WithOpenDatabase, this leaves the connection open for RunQuery and SelectDevice, which
// don't open it themselves. The mutex is held only during each call, not until CloseDeviceDB.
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

// Sets or clears flagBit by whether the device has links, then stores the record. With flags 1 and
// flagBit 4, links give 5 and no links give 1 again.
bool DeviceStore::UpdateDocumentsFlag(CDolvDevice* device, int32_t flagBit) {
  if (!device) return false;
  return WithOpenDatabase([&] {
    bool hasLinks = false;
    {
      // The inner block ends the query before UpdateDevice writes over the same connection.
      CppSQLite3Query links;
      hasLinks = db_.SelectLinks(device->id, &links);
    }
    if (hasLinks)
      device->flags |= flagBit;
    else
      device->flags &= ~flagBit;
    // The list's own entry (the record may be a copy, as in the configuration dialog) shows the links too.
    for (CDolvDevice& entry : devices_)
      if (&entry != device && entry.id == device->id)
        entry.flags = (entry.flags & ~flagBit) | (device->flags & flagBit);
    return db_.UpdateDevice(*device);
  });
}

// Copies just the field named by kind into the list's entry and writes that entry, so other,
// possibly older values in the caller's record don't get stored. An unknown id or kind returns
// without a write or a hook call.
void DeviceStore::UpdateDeviceField(const CDolvDevice& device, int kind) {
  CDolvDevice changed;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto entry = std::find_if(devices_.begin(), devices_.end(), [&](const CDolvDevice& d) { return d.id == device.id; });
    if (entry == devices_.end()) return;
    switch (kind) {
      case kFieldFirmware: entry->fwver = device.fwver; break;
      case kFieldPassword: entry->pwd = device.pwd; break;
      case kFieldUser: entry->user = device.user; break;
      default: return;
    }
    WithOpenDatabase([&] { return db_.UpdateDevice(*entry); });
    // A copy, so that the hook can run after the mutex is released without referring to an entry
    // of devices_.
    changed = *entry;
  }
  if (stored_) stored_(changed);
}

bool DeviceStore::AnyDeviceAutoSync() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (const CDolvDevice& d : devices_)
    if (d.sync) return true;
  return false;
}

std::string DatabaseFailureText(unsigned id, const DeviceStore* store) {
  std::string text = LoadString(id);
  // A lock of another program is no lasting failure: the user may simply try again.
  if (store && store->LastFailureBusy()) text += "\n\n" + LoadString(IDS_DATABASE_IN_USE_TRY_AGAIN);
  return text;
}

}  // namespace dolv
