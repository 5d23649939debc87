// A small disk for tests of full-disk behaviour: a tmpfs of a few MiB mounted on a folder inside the test's own
// temporary folder (a read-only folder does not stop root, who runs the suite in CI). Unmounted by the
// destructor; where mounting is not permitted the test says so and skips.
#pragma once
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace testdisk {

class SmallDisk {
 public:
  // folder: created when missing; must lie inside the test's temporary folder.
  SmallDisk(const std::string& folder, uint64_t bytes) : folder_(folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, options.c_str()) == 0)
      mounted_ = true;
    else
      why_ = std::string("cannot mount a tmpfs for the full-disk case: ") + std::strerror(errno);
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
