// File and folder times through statx; times before 1970 count as unknown instead of failing.
#include "logdata/filetimes.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace {

int64_t Seconds(int64_t value) { return value < 0 ? 0 : value; }

}  // namespace

int64_t DolvFolderCreationTime(const std::string& path) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &info) != 0) return 0;
  if (info.stx_mask & STATX_BTIME) return Seconds(info.stx_btime.tv_sec);
  if (info.stx_mask & STATX_MTIME) return Seconds(info.stx_mtime.tv_sec);
  return 0;
}

int64_t DolvFileModifiedTime(const std::string& path) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_MTIME, &info) != 0) return 0;
  if (!(info.stx_mask & STATX_MTIME)) return 0;
  return Seconds(info.stx_mtime.tv_sec);
}
