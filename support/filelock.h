// Lock file "<path>.lck" held open while a caller owns the path; works between processes.
#pragma once
#include <cstdint>
#include <string>

namespace qwin {

class CQFileLock {
 public:
  CQFileLock() = default;
  CQFileLock(const CQFileLock&) = delete;
  CQFileLock& operator=(const CQFileLock&) = delete;
  ~CQFileLock() { Unlock(); }

  // 0 when held; 0x80004004 when another holder kept it past timeout_ms (retrying every 100 ms);
  // 0x80070000 | code for any other failure. Shared holders coexist; an exclusive one excludes all.
  uint32_t LockShared(const std::string& path, uint32_t timeout_ms);
  uint32_t LockExclusive(const std::string& path, uint32_t timeout_ms);
  // Releases the lock; the lock file is deleted only when no other holder has it open.
  void Unlock();
  bool IsHeld() const { return fd_ >= 0; }
  const std::string& LockFileName() const { return name_; }

 private:
  uint32_t LockWith(const std::string& path, uint32_t timeout_ms, int how);
  int fd_ = -1;
  std::string name_;
};

}  // namespace qwin
