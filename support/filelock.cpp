// Lock files over flock(2).
#include "support/filelock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "support/winerror.h"

namespace qwin {

uint32_t CQFileLock::LockShared(const std::string& path, uint32_t timeout_ms) {
  return LockWith(path, timeout_ms, LOCK_SH);
}

uint32_t CQFileLock::LockExclusive(const std::string& path, uint32_t timeout_ms) {
  return LockWith(path, timeout_ms, LOCK_EX);
}

uint32_t CQFileLock::LockWith(const std::string& path, uint32_t timeout_ms, int how) {
  Unlock();
  const auto start = std::chrono::steady_clock::now();
  name_ = path + ".lck";
  for (;;) {
    int fd = ::open(name_.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return HResultFromWinError(WinErrorFromErrno(errno));
    if (::flock(fd, how | LOCK_NB) == 0) {
      // A releasing holder may have unlinked the file after we opened it: only a lock on the file that
      // still carries the name counts, else two holders would each hold "their" file.
      struct stat held {}, named {};
      if (::fstat(fd, &held) == 0 && ::stat(name_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
          held.st_ino == named.st_ino) {
        fd_ = fd;
        return 0;
      }
      ::close(fd);
      continue;
    }
    int err = errno;
    ::close(fd);
    if (err != EWOULDBLOCK && err != EINTR) return HResultFromWinError(WinErrorFromErrno(err));
    auto waited = std::chrono::steady_clock::now() - start;
    if (timeout_ms != 0xFFFFFFFFu && waited > std::chrono::milliseconds(timeout_ms)) return kHrAbort;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void CQFileLock::Unlock() {
  if (fd_ < 0) return;
  // Unlinking while others hold or wait would split them onto two files; only a sole holder removes it.
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) ::unlink(name_.c_str());
  ::close(fd_);
  fd_ = -1;
}

}  // namespace qwin
