// Work file names, their creation, and the removal of a dead writer's leftovers.
#include "support/workfiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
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

namespace qstd {
namespace {

constexpr const char kMarker[] = ".dolvtmp-";
constexpr size_t kMarkerLength = sizeof kMarker - 1;
constexpr size_t kBaseMax = 200;
constexpr size_t kRandomLength = 6;
constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr unsigned kAlphabetSize = sizeof kAlphabet - 1;
// The six characters after the process id: three at random, and three that sign them, with the id, by a key that each
// run of the program draws anew (RunKey). A process id names a process only while it runs: after a restart, in a
// container always, the same id comes again, and the signature tells a run its own names from those of an earlier run
// of its id, but for one name in 238328, which then waits for a later run. Older releases wrote six random characters.
// WorkFileCreate and WorkFolderCreate draw a taken name again; a name of WorkName, made elsewhere, is the same as an
// earlier one of its run and base once in 238328.
constexpr size_t kChanceLength = 3;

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

// This run's key with the process id it was drawn for, packed as pid << 32 | key (never 0); 0 before the first draw.
// A forked child has another id, or (a child that is the first of a new pid namespace in one) is told by the fork
// handler, and draws its own.
std::atomic<uint64_t> g_runKey{0};

void ForgetRunKey() { g_runKey.store(0, std::memory_order_relaxed); }

uint32_t RunKey() {
  static const bool registered = pthread_atfork(nullptr, nullptr, ForgetRunKey) == 0;
  (void)registered;
  const uint64_t pid = uint64_t(uint32_t(getpid()));
  uint64_t held = g_runKey.load(std::memory_order_acquire);
  if (held != 0 && held >> 32 == pid) return uint32_t(held);
  const uint64_t drawn = pid << 32 | uint32_t(RandomBits() | 1);
  // Another thread of this run may have drawn first: its key holds.
  if (g_runKey.compare_exchange_strong(held, drawn, std::memory_order_acq_rel) || held >> 32 != pid) return uint32_t(drawn);
  return uint32_t(held);
}

// The three characters that sign chance (three characters) with pid (its digits) by this run's key.
std::string Signature(const std::string& pid, const char* chance) {
  uint64_t h = 0xCBF29CE484222325ull ^ RunKey();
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

// A fresh name of this run: folder, "." base marker pid "-", then the six characters.
std::string FreshName(const std::string& folder, const std::string& base) {
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  const std::string pid = std::to_string(long(getpid()));
  uint64_t bits = RandomBits();
  std::string tail;
  for (size_t i = 0; i < kChanceLength; ++i, bits /= kAlphabetSize) tail += kAlphabet[bits % kAlphabetSize];
  tail += Signature(pid, tail.c_str());
  return path + "." + CutBase(base) + kMarker + pid + "-" + tail;
}

// The folder ("" for the current one, "/" for the root) and the name of a path.
void SplitPath(const std::string& path, std::string* folder, std::string* name) {
  const size_t slash = path.rfind('/');
  *folder = slash == std::string::npos ? std::string() : (slash == 0 ? "/" : path.substr(0, slash));
  *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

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

}  // namespace

namespace {

// Whether no process of the id pid runs: EPERM means one runs, under another user.
bool ProcessGone(long pid) { return kill(pid_t(pid), 0) != 0 && errno == ESRCH; }

int64_t Nanoseconds(const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

// The wall-clock time at which the process pid started, at the earliest; false where it cannot be had. /proc gives it in clock ticks since boot, which the boot clock turns into wall-clock time. A /proc of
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
  if (end == p + 1 || hz <= 0) return false;
  timespec real {}, boot {};
  if (clock_gettime(CLOCK_REALTIME, &real) != 0 || clock_gettime(CLOCK_BOOTTIME, &boot) != 0) return false;
  // Ticks are whole: the start lies within the tick they count. A millisecond more for the two clocks read apart.
  *earliest = Nanoseconds(real) - Nanoseconds(boot) + int64_t(ticks) * (1000000000 / hz) - 1000000;
  return true;
}

// Nanoseconds of a time stamp's coarseness, told by its digits: a disk that keeps seconds or two seconds (FAT, exFAT
// through FUSE) or hundredths (exFAT) cuts the rest off.
int64_t Coarseness(int64_t ns) {
  const int64_t sub = ns % 1000000000;
  if (sub != 0) return sub % 10000000 == 0 ? 10000000 : 0;
  return (ns / 1000000000) % 2 == 0 ? 2000000000 : 1000000000;
}

// The latest wall-clock time at which the entry name of folder dirfd can have been made: its birth where the disk
// keeps one, else the later of its change and modification times (which a maker may set back, but not both on a disk
// that keeps both); plus the time stamp's coarseness and the lag of the kernel's coarse clock, by which file times run
// behind the wall clock. False when the entry cannot be looked at.
bool MadeAtTheLatest(int dirfd, const char* name, int64_t* latest) {
  struct statx sx {};
  if (statx(dirfd, name, AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME | STATX_CTIME, &sx) != 0) return false;
  auto ns = [](const statx_timestamp& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; };
  int64_t made = 0;
  if (sx.stx_mask & STATX_BTIME) made = ns(sx.stx_btime);
  else made = std::max(ns(sx.stx_mtime), ns(sx.stx_ctime));
  *latest = made + Coarseness(made) + 20000000;
  return true;
}

// Whether the entry was certainly made before the process pid started, so that it is not that process's; false when
// either time is unknown.
bool MadeBeforeStart(int dirfd, const char* name, long pid) {
  int64_t made = 0, started = 0;
  return MadeAtTheLatest(dirfd, name, &made) && ProcessStartedAfter(pid, &started) && made < started;
}

// Whether the six characters that end a work name (ParseWorkName holds) are this run's signed chance (FreshName).
bool SignedByThisRun(const std::string& name) {
  const size_t marker = name.rfind(kMarker) + kMarkerLength;
  const size_t tail = name.size() - kRandomLength;
  const std::string pid = name.substr(marker, tail - 1 - marker);
  return name.compare(tail + kChanceLength, std::string::npos, Signature(pid, name.c_str() + tail)) == 0;
}

// Whether the work entry name of folder dirfd, of the writer pid, is stale (see WorkIsStale).
bool StaleAt(int dirfd, const std::string& name, long pid) {
  if (pid <= 0) return false;
  // Under this process's id: this run's own only where it signed the name.
  if (pid == long(getpid())) return !SignedByThisRun(name);
  return ProcessGone(pid) || MadeBeforeStart(dirfd, name.c_str(), pid);
}

}  // namespace

bool WorkIsStale(const std::string& folder, const std::string& name) {
  long pid = 0;
  if (!ParseWorkName(name, nullptr, &pid)) return false;
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool stale = StaleAt(fd, name, pid);
  close(fd);
  return stale;
}

bool MakerOfLeftoverEnded(const std::string& path, long pid) {
  if (pid <= 0) return false;
  if (pid == long(getpid())) return true;
  return ProcessGone(pid) || MadeBeforeStart(AT_FDCWD, path.c_str(), pid);
}

int WorkFileCreate(const std::string& folder, const std::string& base, std::string* path) {
  // A name another file of this run holds already is drawn again.
  for (int attempt = 0; attempt < 256; ++attempt) {
    const std::string name = FreshName(folder, base);
    const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 && path) *path = name;
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool WorkFolderCreate(const std::string& folder, const std::string& base, std::string* path) {
  for (int attempt = 0; attempt < 256; ++attempt) {
    const std::string name = FreshName(folder, base);
    if (mkdir(name.c_str(), 0700) == 0) {
      if (path) *path = name;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

int WorkFileBeside(const std::string& target, std::string* path) {
  std::string folder, name;
  SplitPath(target, &folder, &name);
  RemoveStaleWork(folder, name);
  return WorkFileCreate(folder, name, path);
}

std::string WorkName(const std::string& base) { return FreshName(std::string(), base); }

bool RemoveWorkTree(const std::string& path) {
  if (path.empty()) return false;
  std::string folder, name;
  SplitPath(path, &folder, &name);
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = RemoveAt(fd, name.c_str(), 0);
  close(fd);
  return ok;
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

namespace {

// The stale work of base (of any base when empty) in the open folder fd; folders only when wanted.
std::vector<std::string> StaleIn(int fd, const std::string& base, bool folders) {
  const std::string wanted = CutBase(base);
  std::vector<std::string> stale;
  const int own = dup(fd);
  if (own < 0) return stale;
  DIR* d = fdopendir(own);
  if (!d) {
    close(own);
    return stale;
  }
  while (dirent* e = readdir(d)) {
    std::string entryBase;
    long pid = 0;
    if (e->d_name[0] != '.' || !ParseWorkName(e->d_name, &entryBase, &pid) || (!wanted.empty() && entryBase != wanted) ||
        !StaleAt(fd, e->d_name, pid))
      continue;
    struct stat st {};
    if (!folders && fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) continue;
    stale.push_back(e->d_name);
  }
  closedir(d);
  return stale;
}

}  // namespace

std::vector<std::string> StaleWork(const std::string& folder, const std::string& base) {
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  std::vector<std::string> stale = StaleIn(fd, base, true);
  close(fd);
  return stale;
}

int RemoveStaleWork(const std::string& folder, const std::string& base) {
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  int removed = 0;
  for (const std::string& n : StaleIn(fd, base, !base.empty()))
    if (RemoveAt(fd, n.c_str(), 0)) ++removed;
  close(fd);
  return removed;
}

}  // namespace qstd
