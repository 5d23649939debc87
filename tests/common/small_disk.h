// A small disk for tests of full-disk behaviour: a tmpfs of a few MiB mounted on a folder inside the test's own
// temporary folder (a read-only folder does not stop root, who runs the suite in CI). Unmounted by the
// destructor; where mounting is not permitted the test says so and skips.
//
// A program that includes this header takes a mount table of its own before main, with nothing shared with the
// machine's: its small disks are seen by no other process and go with it when it is killed, so a test ended by a
// time-out or SIGKILL leaves no mount behind. This happens before main because a mount table belongs to a thread
// and the threads it starts, and the workers under test must see the disk their test mounted.
#pragma once
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace testdisk {

namespace detail {

struct OwnMounts {
  bool entered = false;  // the process has its own mount table, private to it
  std::string why;       // why not
  int machineTable = -1; // the mount table the process started with, opened before leaving it
};

inline OwnMounts EnterOwnMounts() {
  OwnMounts m;
  // Opened before the switch, this file goes on showing the table it was opened on.
  m.machineTable = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (::unshare(CLONE_NEWNS) != 0) {
    m.why = std::string("cannot take a mount table of its own: ") + std::strerror(errno);
    return m;
  }
  // A copied table still passes new mounts to the machine's wherever a mount is shared; made private, it does not.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    m.why = std::string("cannot make its mount table private: ") + std::strerror(errno);
    return m;
  }
  m.entered = true;
  return m;
}

inline const OwnMounts g_ownMounts = EnterOwnMounts();

}  // namespace detail

// The mount table of the machine, as the process found it when it started (/proc/self/mountinfo's format).
inline std::string MachineMountTable() {
  const int fd = detail::g_ownMounts.machineTable;
  std::string text;
  if (fd < 0 || ::lseek(fd, 0, SEEK_SET) != 0) return text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  return text;
}

class SmallDisk {
 public:
  // folder: created when missing; must lie inside the test's temporary folder.
  SmallDisk(const std::string& folder, uint64_t bytes) : folder_(folder) {
    if (!detail::g_ownMounts.entered) {
      why_ = "cannot mount a tmpfs for the full-disk case where only this process sees it: " + detail::g_ownMounts.why;
      return;
    }
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, options.c_str()) == 0)
      mounted_ = true;
    else
      why_ = std::string("cannot mount a tmpfs for the full-disk case: ") + std::strerror(errno);
    // For the test of a test process killed while its disk is mounted: stopped here, its parent looks and kills.
    const char* stop = std::getenv("DOLV_TEST_STOP_WHEN_MOUNTED");
    if (mounted_ && stop && *stop) ::raise(SIGSTOP);
  }
  ~SmallDisk() {
    if (mounted_ && ::umount2(folder_.c_str(), 0) != 0) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& WhyNot() const { return why_; }
  const std::string& Path() const { return folder_; }
  std::string File(const std::string& name) const { return folder_ + "/" + name; }

  // Bytes an unprivileged writer may still put there.
  uint64_t FreeBytes() const {
    struct statvfs fs {};
    if (::statvfs(folder_.c_str(), &fs) != 0) return 0;
    return uint64_t(fs.f_bavail) * uint64_t(fs.f_frsize);
  }
  // Writes a file of that name until no more than `leave` bytes are free (nothing left at all with 0).
  bool Fill(const std::string& name, uint64_t leave = 0) {
    const int fd = ::open(File(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::vector<char> block(64 * 1024, 'F');
    bool ok = true;
    for (;;) {
      const uint64_t free = FreeBytes();
      if (free <= leave) break;
      const size_t n = size_t(std::min<uint64_t>(block.size(), free - leave));
      const ssize_t w = ::write(fd, block.data(), n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = errno == ENOSPC;
        break;
      }
    }
    return ::close(fd) == 0 && ok;
  }

 private:
  std::string folder_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace testdisk
