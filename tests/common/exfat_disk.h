// A real disk without the no-replace rename and without hard links, for tests of the file layer on it: a small exFAT
// image made by mkfs.exfat in the test's own temporary folder, on a loop device, mounted through exfat-fuse in the
// test program's own mount table (small_disk.h), which no other process sees.
//
// The destructor unmounts it, also when the test failed, and waits for the FUSE daemon, a child of the test; the loop
// device detaches itself once nothing holds it. A test program killed meanwhile loses its mount table, and the daemon
// is sent SIGTERM when its parent dies, so nothing is left behind. Where the disk cannot be made (not root, no
// /dev/fuse or loop devices, exfatprogs or exfat-fuse missing) the test says why and skips.
#pragma once
#include <fcntl.h>
#include <linux/loop.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/common/small_disk.h"

extern char** environ;

namespace testdisk {

class ExfatDisk {
 public:
  // folder: the test's own temporary folder; the image and the mount point are made in it.
  explicit ExfatDisk(const std::string& folder, uint64_t bytes = 16u << 20) : mount_(folder + "/exfat") {
    if (!detail::g_ownMounts.entered) {
      why_ = "no mount table of its own for an exFAT disk: " + detail::g_ownMounts.why;
      return;
    }
    if (::geteuid() != 0) {
      why_ = "mounting an exFAT disk through FUSE on a loop device needs root";
      return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0 || ::access("/dev/loop-control", R_OK | W_OK) != 0) {
      why_ = "no /dev/fuse or /dev/loop-control to use";
      return;
    }
    const std::string mkfs = Tool("mkfs.exfat"), fuse = Tool("mount.exfat-fuse");
    if (mkfs.empty() || fuse.empty()) {
      why_ = "mkfs.exfat (exfatprogs) or mount.exfat-fuse (exfat-fuse) is not installed";
      return;
    }
    image_ = folder + "/exfat.img";
    fuse_ = fuse;
    const int imageFd = ::open(image_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (imageFd < 0 || ::ftruncate(imageFd, off_t(bytes)) != 0) {
      why_ = "cannot make the image: " + std::string(std::strerror(errno));
      if (imageFd >= 0) ::close(imageFd);
      return;
    }
    ::close(imageFd);
    if (Run({mkfs, image_}) != 0) {
      why_ = "mkfs.exfat failed";
      return;
    }
    ::mkdir(mount_.c_str(), 0755);
    Mount();
  }

  // Unmounts the disk and mounts it again, as a stick pulled out and put back: the files stay, and exfat-fuse numbers
  // them anew. False where it could not be mounted again.
  bool Remount() {
    if (!mounted_) return false;
    Unmount();
    Mount();
    return mounted_;
  }

  ~ExfatDisk() { Unmount(); }
  ExfatDisk(const ExfatDisk&) = delete;
  ExfatDisk& operator=(const ExfatDisk&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& WhyNot() const { return why_; }
  const std::string& Path() const { return mount_; }
  std::string File(const std::string& name) const { return mount_ + "/" + name; }

 private:
  void Mount() {
    const int imageFd = ::open(image_.c_str(), O_RDWR | O_CLOEXEC);
    if (imageFd < 0) {
      why_ = "cannot open the image: " + std::string(std::strerror(errno));
      return;
    }
    std::string device;
    const int loopFd = AttachLoop(imageFd, &device);
    ::close(imageFd);
    if (loopFd < 0) return;
    daemon_ = StartDaemon(fuse_, device);
    if (daemon_ > 0) {
      // Mounted once the folder is a FUSE file system; a daemon that ended has failed.
      for (;;) {
        struct statfs fs {};
        if (::statfs(mount_.c_str(), &fs) == 0 && fs.f_type == 0x65735546 /* FUSE_SUPER_MAGIC */) {
          mounted_ = true;
          break;
        }
        int status = 0;
        if (::waitpid(daemon_, &status, WNOHANG) == daemon_) {
          daemon_ = -1;
          why_ = "mount.exfat-fuse ended without mounting the disk";
          break;
        }
        ::usleep(1000);
      }
    }
    ::close(loopFd);  // the daemon and the mount hold the device now; it detaches itself once they let go
  }

  // Unmounts and waits for the daemon, which writes the disk out and ends once it is unmounted; where something still
  // holds the disk it is detached, and the daemon told to end.
  void Unmount() {
    const bool clean = mounted_ && ::umount2(mount_.c_str(), 0) == 0;
    if (mounted_ && !clean) ::umount2(mount_.c_str(), MNT_DETACH);
    mounted_ = false;
    if (daemon_ > 0) {
      if (!clean) ::kill(daemon_, SIGTERM);
      int status = 0;
      while (::waitpid(daemon_, &status, 0) < 0 && errno == EINTR) {
      }
      daemon_ = -1;
    }
  }

  static std::string Tool(const std::string& name) {
    for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
      const std::string path = dir + name;
      if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
  }

  // Runs a tool with its output dropped; its exit code, or -1.
  static int Run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // A free loop device on the image that detaches itself when its last holder closes it; its descriptor, or -1.
  int AttachLoop(int imageFd, std::string* device) {
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) {
      why_ = "cannot open /dev/loop-control: " + std::string(std::strerror(errno));
      return -1;
    }
    int fd = -1;
    // Another process may take the free device first: then the next one.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
      const int n = ::ioctl(control, LOOP_CTL_GET_FREE);
      if (n < 0) {
        why_ = "no free loop device: " + std::string(std::strerror(errno));
        break;
      }
      *device = "/dev/loop" + std::to_string(n);
      fd = ::open(device->c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) {
        why_ = "cannot open " + *device + ": " + std::strerror(errno);
        break;
      }
      loop_config config {};
      config.fd = uint32_t(imageFd);
      config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
      if (::ioctl(fd, LOOP_CONFIGURE, &config) != 0) {
        const int e = errno;
        ::close(fd);
        fd = -1;
        if (e != EBUSY) {
          why_ = "cannot attach the image to " + *device + ": " + std::strerror(e);
          break;
        }
      }
    }
    ::close(control);
    return fd;
  }

  // mount.exfat-fuse in the foreground (-d, its log dropped), as a child that ends with the test program.
  pid_t StartDaemon(const std::string& fuse, const std::string& device) {
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
      why_ = "cannot start mount.exfat-fuse: " + std::string(std::strerror(errno));
      return -1;
    }
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(127);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      const char* argv[] = {fuse.c_str(), "-d", device.c_str(), mount_.c_str(), nullptr};
      ::execv(argv[0], const_cast<char* const*>(argv));
      ::_exit(127);
    }
    return pid;
  }

  std::string mount_;
  std::string image_, fuse_;
  std::string why_;
  bool mounted_ = false;
  pid_t daemon_ = -1;
};

}  // namespace testdisk
