// Work file names, their creation under a lock their maker holds, and the removal of an ended maker's leftovers.
#include "support/workfiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "support/killpoint.h"
#include "support/sysfiles.h"
#include "support/sysfiles_testing.h"

namespace qstd {
namespace {

constexpr const char kMarker[] = ".dolvtmp-";
constexpr size_t kMarkerLength = sizeof kMarker - 1;
constexpr size_t kBaseMax = 200;
constexpr size_t kRandomLength = 6;
constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr unsigned kAlphabetSize = sizeof kAlphabet - 1;
// The six characters after the process id: three at random, three that check them with the id. Earlier releases wrote
// six at random (or three and a signature by a key of their run), which check out once in 238328: such a name of a
// maker of an earlier release that still runs would be judged by its lock, which that maker does not take.
constexpr size_t kChanceLength = 3;

// The disk the tests pretend (sysfiles_testing.h).
std::atomic<int> g_flockError{0};
std::atomic<int> g_lockWaitMs{5000};

std::string CutBase(const std::string& base) { return base.substr(0, kBaseMax); }

// Fresh random bits from the kernel: a forked child must not repeat its parent's or a sibling's choice.
uint64_t RandomBits() {
  uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) == sizeof bits) return bits;
  timespec t {};
  clock_gettime(CLOCK_MONOTONIC, &t);
  bits = uint64_t(t.tv_nsec) * 0x9E3779B97F4A7C15ull ^ uint64_t(t.tv_sec) << 20 ^ uint64_t(getpid()) << 40;
  return bits ^ reinterpret_cast<uintptr_t>(&t);
}

// The three characters that check chance (three characters) with pid (its digits).
std::string Check(std::string_view pid, const char* chance) {
  uint64_t h = 0xCBF29CE484222325ull ^ 0x646F6C766C6F636Bull;
  auto mix = [&h](char c) {
    h = (h ^ uint8_t(c)) * 0x100000001B3ull;
    h ^= h >> 29;
  };
  for (const char c : pid) mix(c);
  mix('-');
  for (size_t i = 0; i < kChanceLength; ++i) mix(chance[i]);
  std::string text(kRandomLength - kChanceLength, ' ');
  for (char& c : text) {
    h *= 0x9E3779B97F4A7C15ull;
    c = kAlphabet[(h >> 32) % kAlphabetSize];
  }
  return text;
}

// A fresh name: folder, "." base marker pid "-", then the six characters.
std::string FreshName(const std::string& folder, const std::string& base) {
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  const std::string pid = std::to_string(long(getpid()));
  uint64_t bits = RandomBits();
  std::string tail;
  for (size_t i = 0; i < kChanceLength; ++i, bits /= kAlphabetSize) tail += kAlphabet[bits % kAlphabetSize];
  tail += Check(pid, tail.c_str());
  return path + "." + CutBase(base) + kMarker + pid + "-" + tail;
}

// Whether a work name (ParseWorkName holds) is of this release's form, whose maker holds a lock on its entry.
bool LockedForm(const std::string& name) {
  const size_t marker = name.rfind(kMarker) + kMarkerLength;
  const size_t tail = name.size() - kRandomLength;
  const std::string_view pid = std::string_view(name).substr(marker, tail - 1 - marker);
  return name.compare(tail + kChanceLength, std::string::npos, Check(pid, name.c_str() + tail)) == 0;
}

void SplitPath(const std::string& path, std::string* folder, std::string* name) {
  const size_t slash = path.rfind('/');
  *folder = slash == std::string::npos ? std::string() : (slash == 0 ? "/" : path.substr(0, slash));
  *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

int OpenFolder(const std::string& folder) {
  return ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// flock without waiting; the tests may pretend a disk that keeps no locks.
int TryLock(int fd, int how) {
  if (const int e = g_flockError.load(std::memory_order_relaxed)) {
    errno = e;
    return -1;
  }
  int r;
  do r = ::flock(fd, how | LOCK_NB);
  while (r != 0 && errno == EINTR);
  return r;
}

// Removes an entry of the folder dirfd without following links; folders are emptied first.
bool RemoveAt(int dirfd, const char* name, int depth) {
  if (unlinkat(dirfd, name, 0) == 0 || errno == ENOENT) return true;
  if (errno != EISDIR && errno != EPERM) return false;
  if (depth > 32) return false;
  const int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* d = fdopendir(fd);
  if (!d) {
    close(fd);
    return false;
  }
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  bool ok = true;
  for (const std::string& n : names) ok = RemoveAt(::dirfd(d), n.c_str(), depth + 1) && ok;
  closedir(d);
  return ok && unlinkat(dirfd, name, AT_REMOVEDIR) == 0;
}

// ---- earlier releases' names, which no lock guards: judged by their maker's process id ----

// Whether no process of the id pid runs: EPERM means one runs, under another user.
bool ProcessGone(long pid) { return kill(pid_t(pid), 0) != 0 && errno == ESRCH; }

// Nanoseconds since 1970, saturated: a file time past 2262 does not fit.
int64_t Nanoseconds(int64_t sec, int64_t nsec) {
  constexpr int64_t kMaxSec = INT64_MAX / 1000000000 - 1;
  if (sec >= kMaxSec) return INT64_MAX / 2;
  if (sec <= -kMaxSec) return INT64_MIN / 2;
  return sec * 1000000000 + nsec;
}

// The wall-clock time at which the process pid started, at the earliest; false where it cannot be had. A /proc of
// another pid namespace names other processes by these ids, and is not asked.
bool ProcessStartedAfter(long pid, int64_t* earliest) {
  char link[32] = {};
  if (readlink("/proc/self", link, sizeof link - 1) <= 0 || std::strtol(link, nullptr, 10) != long(getpid())) return false;
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  FILE* f = std::fopen(path, "re");
  if (!f) return false;
  char text[1024];
  const size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  text[n] = 0;
  // The name in parentheses may hold blanks and parentheses; the start is the 20th field after its end.
  const char* p = std::strrchr(text, ')');
  if (!p) return false;
  ++p;
  for (int field = 0; field < 19 && p; ++field) p = std::strchr(p + 1, ' ');
  if (!p) return false;
  char* end = nullptr;
  const unsigned long long ticks = std::strtoull(p + 1, &end, 10);
  const long hz = sysconf(_SC_CLK_TCK);
  if (end == p + 1 || hz <= 0 || ticks > uint64_t(INT64_MAX / 4) / uint64_t(1000000000 / hz)) return false;
  timespec real {}, boot {};
  if (clock_gettime(CLOCK_REALTIME, &real) != 0 || clock_gettime(CLOCK_BOOTTIME, &boot) != 0) return false;
  *earliest = Nanoseconds(real.tv_sec, real.tv_nsec) - Nanoseconds(boot.tv_sec, boot.tv_nsec) +
              int64_t(ticks) * (1000000000 / hz) - 1000000;
  return true;
}

// The latest wall-clock time at which the entry name of folder dirfd can have been made: its birth where the disk
// keeps one, else the later of its change and modification times, plus two seconds for the coarsest time stamps.
bool MadeAtTheLatest(int dirfd, const char* name, int64_t* latest) {
  struct statx sx {};
  if (statx(dirfd, name, AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME | STATX_CTIME, &sx) != 0) return false;
  auto ns = [](const statx_timestamp& t) { return Nanoseconds(t.tv_sec, t.tv_nsec); };
  const int64_t made = (sx.stx_mask & STATX_BTIME) ? ns(sx.stx_btime) : std::max(ns(sx.stx_mtime), ns(sx.stx_ctime));
  *latest = made + 2020000000;
  return true;
}

bool MadeBeforeStart(int dirfd, const char* name, long pid) {
  int64_t made = 0, started = 0;
  return MadeAtTheLatest(dirfd, name, &made) && ProcessStartedAfter(pid, &started) && made < started;
}

// Whether the maker pid of an earlier release's entry name (relative to the folder dirfd) has ended, or (an id that
// came again) the process of that id started after the entry was made. This process makes none of that form.
bool EarlierMakerEnded(int dirfd, const char* name, long pid) {
  if (pid <= 0) return false;
  if (pid == long(getpid())) return true;
  return ProcessGone(pid) || MadeBeforeStart(dirfd, name, pid);
}

// ---- judging under the folder's exclusive lock ----

// Takes the work entry name of the open folder dirfd if its maker is gone: only a regular file or a folder, opened
// without following a link and checked to be the entry looked at, and held by a lock that nobody else holds. Called
// under the folder's exclusive lock, so that no maker is between making a name and locking it.
bool TakeIfStale(int dirfd, const std::string& name, long pid, StaleEntry* out) {
  struct stat seen {};
  if (fstatat(dirfd, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISREG(seen.st_mode) && !S_ISDIR(seen.st_mode)) return false;  // a link, a pipe, a device: never ours
  const bool locked = LockedForm(name);
  if (!locked && !EarlierMakerEnded(dirfd, name.c_str(), pid)) return false;
  const int fd = openat(dirfd, name.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (S_ISDIR(seen.st_mode) ? O_DIRECTORY : 0));
  if (fd < 0) return false;
  struct stat opened {};
  if (fstat(fd, &opened) != 0 || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino ||
      TryLock(fd, LOCK_EX) != 0) {
    ::close(fd);
    return false;
  }
  out->name = name;
  out->folder = S_ISDIR(seen.st_mode);
  out->earlier = !locked;
  out->hold = WorkHold(fd);
  return true;
}

// The work names of base (of any base when empty) that folder dirfd lists, with their makers' ids.
std::vector<std::pair<std::string, long>> WorkNamesIn(int dirfd, const std::string& base) {
  const std::string wanted = CutBase(base);
  std::vector<std::pair<std::string, long>> found;
  const int own = dup(dirfd);
  if (own < 0) return found;
  DIR* d = fdopendir(own);
  if (!d) {
    close(own);
    return found;
  }
  while (dirent* e = readdir(d)) {
    std::string entryBase;
    long pid = 0;
    if (e->d_name[0] == '.' && ParseWorkName(e->d_name, &entryBase, &pid) && (wanted.empty() || entryBase == wanted))
      found.emplace_back(e->d_name, pid);
  }
  closedir(d);
  return found;
}

// Makes a fresh work file or folder in folder and locks it, under the folder's shared lock; false with errno. Where
// the folder cannot be opened for reading (no clean-up of this user can list it) or the disk keeps no locks (no
// clean-up can take anything there) the entry is made all the same.
bool MakeHeld(const std::string& folder, const std::string& base, bool isFolder, std::string* path, int* dataFd,
              WorkHold* hold) {
  const FolderLock lock(folder, FolderLock::kShared);
  if (!lock.Held() && lock.Error() == EAGAIN) {
    SysSetErrorText(EAGAIN, "cannot make a work file in " + (folder.empty() ? std::string(".") : folder) + ": " + lock.Why());
    return false;
  }
  for (int attempt = 0; attempt < 256; ++attempt) {
    const std::string name = FreshName(folder, base);
    int fd = -1;
    if (isFolder) {
      if (mkdir(name.c_str(), 0700) == 0) fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      else if (errno == EEXIST) continue;
      else return false;
      if (fd < 0) {
        const int e = errno;
        ::rmdir(name.c_str());
        errno = e;
        return false;
      }
    } else {
      fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0 && errno == EEXIST) continue;
      if (fd < 0) return false;
    }
    TryLock(fd, LOCK_EX);  // a fresh entry; where the disk keeps no locks nobody can take it either
    if (dataFd) {
      *dataFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (*dataFd < 0) {
        const int e = errno;
        ::close(fd);
        RemoveWorkTree(name);
        errno = e;
        return false;
      }
    }
    *hold = WorkHold(fd);
    if (path) *path = name;
    return true;
  }
  errno = EEXIST;
  return false;
}

}  // namespace

WorkHold& WorkHold::operator=(WorkHold&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void WorkHold::Release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string FolderOf(const std::string& path) {
  std::string folder, name;
  SplitPath(path, &folder, &name);
  return folder;
}

FolderLock::FolderLock(const std::string& folder, Mode mode) : folder_(folder.empty() ? "." : folder) {
  const int fd = OpenFolder(folder);
  if (fd < 0) {
    error_ = errno;
    return;
  }
  const int how = mode == kExclusive ? LOCK_EX : LOCK_SH;
  // Another holder of this file layer holds it for a few calls; one that holds it longer is another program, which
  // is waited for a bounded time only.
  timespec start {};
  clock_gettime(CLOCK_MONOTONIC, &start);
  long pauseUs = 50;
  for (;;) {
    if (TryLock(fd, how) == 0) {
      fd_ = fd;
      return;
    }
    if (errno != EWOULDBLOCK) {
      error_ = ENOLCK;
      break;
    }
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t waitedMs = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (waitedMs >= g_lockWaitMs.load(std::memory_order_relaxed)) {
      error_ = EAGAIN;
      break;
    }
    usleep(useconds_t(pauseUs));
    pauseUs = std::min<long>(pauseUs * 2, 20000);
  }
  ::close(fd);
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::string FolderLock::Why() const {
  if (Held()) return {};
  switch (error_) {
    case EAGAIN: {
      char waited[32];
      std::snprintf(waited, sizeof waited, "%.1f s", g_lockWaitMs.load(std::memory_order_relaxed) / 1000.0);
      return "the folder " + folder_ + " stayed locked by another program for " + waited;
    }
    case ENOLCK:
      return "the disk of the folder " + folder_ + " keeps no locks";
    default:
      return "the folder " + folder_ + " cannot be locked: " + std::strerror(error_);
  }
}

void SysTestingSetFlockError(int error) { g_flockError = error; }
void SysTestingSetLockWait(int milliseconds) { g_lockWaitMs = milliseconds; }

int WorkFileCreate(const std::string& folder, const std::string& base, std::string* path, WorkHold* hold) {
  int fd = -1;
  return MakeHeld(folder, base, false, path, &fd, hold) ? fd : -1;
}

bool WorkFolderCreate(const std::string& folder, const std::string& base, std::string* path, WorkHold* hold) {
  return MakeHeld(folder, base, true, path, nullptr, hold);
}

int WorkFileBeside(const std::string& target, std::string* path, WorkHold* hold) {
  std::string folder, name;
  SplitPath(target, &folder, &name);
  RemoveStaleWork(folder, name);
  return WorkFileCreate(folder, name, path, hold);
}

std::string WorkName(const std::string& base) { return FreshName(std::string(), base); }

bool RemoveWorkTree(const std::string& path) {
  if (path.empty()) return false;
  std::string folder, name;
  SplitPath(path, &folder, &name);
  const int fd = OpenFolder(folder);
  if (fd < 0) return false;
  const bool ok = RemoveAt(fd, name.c_str(), 0);
  close(fd);
  return ok;
}

bool RemoveEmptiedFolder(const std::string& path) {
  for (int waited = 0;; ++waited) {
    if (::rmdir(path.c_str()) == 0 || errno == ENOENT) return true;
    if (errno != ENOTEMPTY && errno != EEXIST) return false;
    bool onlyHidden = true;
    if (DIR* d = ::opendir(path.c_str())) {
      while (const dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0 &&
            std::strncmp(e->d_name, ".fuse_hidden", 12) != 0)
          onlyHidden = false;
      ::closedir(d);
    }
    if (!onlyHidden || waited >= 2000) {
      errno = ENOTEMPTY;
      return false;
    }
    usleep(1000);
  }
}

bool ParseWorkName(const std::string& name, std::string* base, long* pid) {
  // "." base marker digits "-" six letters or digits; the marker is the last one in the name.
  if (name.size() < 1 + kMarkerLength + 3 + kRandomLength || name[0] != '.') return false;
  const size_t marker = name.rfind(kMarker);
  if (marker == std::string::npos || marker < 2) return false;  // a base of one byte at least
  const size_t dash = name.size() - kRandomLength - 1;
  if (name[dash] != '-' || dash <= marker + kMarkerLength) return false;
  for (size_t i = dash + 1; i < name.size(); ++i)
    if (!IsAlnum(name[i])) return false;
  long value = 0;
  for (size_t i = marker + kMarkerLength; i < dash; ++i) {
    if (name[i] < '0' || name[i] > '9' || value > 99999999) return false;
    value = value * 10 + (name[i] - '0');
  }
  if (value <= 0) return false;
  if (base) *base = name.substr(1, marker - 1);
  if (pid) *pid = value;
  return true;
}

bool IsWorkName(const std::string& name) { return ParseWorkName(name, nullptr, nullptr); }

bool MakerOfLeftoverEnded(const std::string& path, long pid) { return EarlierMakerEnded(AT_FDCWD, path.c_str(), pid); }

namespace {

// The work entries of base in folder, open as fd, whose maker is gone, each held; folders only when wanted.
std::vector<StaleEntry> TakeStaleIn(int fd, const std::string& folder, const std::string& base, bool folders) {
  std::vector<StaleEntry> stale;
  // Listed before the lock, which is held only while the listed names are judged.
  const auto names = WorkNamesIn(fd, base);
  if (names.empty()) return stale;
  const FolderLock lock(folder, FolderLock::kExclusive);
  if (!lock.Held()) return stale;
  for (const auto& [name, pid] : names) {
    StaleEntry entry;
    if (TakeIfStale(fd, name, pid, &entry) && (folders || !entry.folder)) stale.push_back(std::move(entry));
  }
  return stale;
}

}  // namespace

std::vector<StaleEntry> TakeStaleWork(const std::string& folder, const std::string& base) {
  const int fd = OpenFolder(folder);
  if (fd < 0) return {};
  std::vector<StaleEntry> stale = TakeStaleIn(fd, folder, base, true);
  close(fd);
  return stale;
}

bool WorkIsStale(const std::string& folder, const std::string& name) {
  long pid = 0;
  if (!ParseWorkName(name, nullptr, &pid)) return false;
  const int fd = OpenFolder(folder);
  if (fd < 0) return false;
  bool stale = false;
  {
    const FolderLock lock(folder, FolderLock::kExclusive);
    StaleEntry entry;
    stale = lock.Held() && TakeIfStale(fd, name, pid, &entry);
  }
  close(fd);
  return stale;
}

int RemoveStaleWork(const std::string& folder, const std::string& base) {
  const int fd = OpenFolder(folder);
  if (fd < 0) return 0;
  int removed = 0;
  for (StaleEntry& entry : TakeStaleIn(fd, folder, base, !base.empty())) {
    // Still the entry taken: removed while its lock is held, so no other clean-up acts on it meanwhile.
    struct stat held {}, now {};
    if (fstat(entry.hold.Descriptor(), &held) != 0 || fstatat(fd, entry.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        held.st_dev != now.st_dev || held.st_ino != now.st_ino)
      continue;
    KillPoint("workfiles.stale-taken");
    if (RemoveAt(fd, entry.name.c_str(), 0)) ++removed;
  }
  close(fd);
  if (base.empty()) SysSettleAside(folder);
  return removed;
}

}  // namespace qstd
