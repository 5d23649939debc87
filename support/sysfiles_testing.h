// Test-only seam of the file functions; production code never includes this.
#pragma once
#include <cerrno>
#include <string>

namespace qstd {

// How the disk under test answers the calls that the no-replace moves and SysHardLink build on. 0 leaves a call to the
// system; an error number makes it fail with that number before it reaches the disk.
struct SysTestingDisk {
  // renameat2 with RENAME_NOREPLACE: EINVAL as on a file system that has none, ENOSYS as on a kernel without the call.
  int renameNoReplace = 0;
  // link: EPERM as on a file system without hard links (exFAT through FUSE), ENOSYS or EOPNOTSUPP as on others.
  int link = 0;
  // The removal of the old name once a link has given the file its new one.
  int unlinkAfterLink = 0;
  // renameat2 with RENAME_EXCHANGE: EINVAL as on a file system that has none.
  int exchange = 0;
  // flock: ENOLCK or EOPNOTSUPP as on a disk that keeps no locks.
  int flock = 0;
};

// A disk that has neither the no-replace rename, nor the exchange, nor hard links: exFAT through exfat-fuse.
inline constexpr SysTestingDisk kSysTestingExfatFuse{EINVAL, EPERM, 0, EINVAL, 0};

// Makes the file functions act as on that disk; SysTestingDisk{} restores the real calls.
void SysTestingSetDisk(const SysTestingDisk& disk);

// The flock error alone (part of SysTestingSetDisk), and how long a folder lock held by another waits (5000 ms unless
// set).
void SysTestingSetFlockError(int error);
void SysTestingSetLockWait(int milliseconds);

// Sets a disk for the life of the object, then restores the real calls.
class SysTestingDiskScope {
 public:
  explicit SysTestingDiskScope(const SysTestingDisk& disk) { SysTestingSetDisk(disk); }
  ~SysTestingDiskScope() { SysTestingSetDisk(SysTestingDisk{}); }
  SysTestingDiskScope(const SysTestingDiskScope&) = delete;
  SysTestingDiskScope& operator=(const SysTestingDiskScope&) = delete;
};

// A process id no system hands out (beyond the largest pid_max): a maker that has ended.
inline constexpr long kSysTestingEndedMaker = 2147483646;

// The bytes of the placeholder by which earlier releases reserved a name on a disk without links, naming its maker
// pid: what a mover of theirs killed in that moment left at the name. Such leftovers stay on users' disks, so tests
// write them as those releases did.
inline std::string SysTestingPlaceholderBytes(long pid = kSysTestingEndedMaker) {
  return std::string("\0\xFF" "dolv placeholder\n", 19) + std::to_string(pid) + "\n";
}

}  // namespace qstd
