// The test program's own fsync: records the calls for a live syncwatch::Watch and passes them to the kernel.
#include "lib/dolvapi/tests/syncWatch.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace syncwatch {
namespace {

// Keeps one process-wide record of fsync calls, shared by the replaced fsync and by Watch, with a
// mutex around every access. Creating a Watch arms the record and clears old calls; from then on
// fsync notes what a descriptor stands for and either refuses the call or hands it to the kernel.
// The queries match a path by device and inode, so the path must still exist when asked.
struct State {
  std::mutex lock;
  bool active = false;
  std::function<bool()> probe;
  bool refusing = false;
  dev_t refuseDev = 0;
  ino_t refuseIno = 0;
  std::vector<Call> calls;
};

State& state() {
  static State s;
  return s;
}

bool identify(const std::string& path, dev_t* dev, ino_t* ino) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  *dev = st.st_dev;
  *ino = st.st_ino;
  return true;
}

}  // namespace

Watch::Watch(std::function<bool()> probe, const std::string& refuse) {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  s.active = true;
  s.probe = std::move(probe);
  // The identity is taken here, once: the refused path must exist by now, or nothing is refused.
  s.refusing = !refuse.empty() && identify(refuse, &s.refuseDev, &s.refuseIno);
  s.calls.clear();
}

Watch::~Watch() {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  s.active = false;
  s.probe = nullptr;
  s.refusing = false;
  s.calls.clear();
}

std::vector<Call> Watch::calls() const {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.calls;
}

bool Watch::syncedWhile(const std::string& path) const {
  dev_t dev = 0;
  ino_t ino = 0;
  if (!identify(path, &dev, &ino)) return false;
  for (const Call& c : calls())
    if (c.dev == dev && c.ino == ino && c.probe) return true;
  return false;
}

bool Watch::synced(const std::string& path) const {
  dev_t dev = 0;
  ino_t ino = 0;
  if (!identify(path, &dev, &ino)) return false;
  for (const Call& c : calls())
    if (c.dev == dev && c.ino == ino) return true;
  return false;
}

}  // namespace syncwatch

// Stands before the C library's fsync in this program. Without a watch it is the plain system call.
extern "C" int fsync(int fd) {
  syncwatch::State& s = syncwatch::state();
  {
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.active) {
      syncwatch::Call call;
      struct stat st {};
      if (::fstat(fd, &st) == 0) {
        call.dev = st.st_dev;
        call.ino = st.st_ino;
        call.folder = S_ISDIR(st.st_mode);
      }
      // The probe runs with the lock held, so it must not call fsync or query a watch; the mutex
      // is not recursive.
      call.probe = s.probe && s.probe();
      call.failed = s.refusing && call.dev == s.refuseDev && call.ino == s.refuseIno;
      s.calls.push_back(call);
      if (call.failed) {
        errno = EIO;
        return -1;
      }
    }
  }
  // Reached after the lock is released, so a slow disk does not hold up other threads' queries.
  return static_cast<int>(::syscall(SYS_fsync, fd));
}
