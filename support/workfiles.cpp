// Work file names, their creation, and the removal of a dead writer's leftovers.
#include "support/workfiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <vector>

namespace qstd {
namespace {

constexpr const char kMarker[] = ".dolvtmp-";
constexpr size_t kMarkerLength = sizeof kMarker - 1;
constexpr size_t kBaseMax = 200;
constexpr size_t kRandomLength = 6;

std::string CutBase(const std::string& base) { return base.substr(0, kBaseMax); }

std::string Template(const std::string& folder, const std::string& base) {
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  return path + "." + CutBase(base) + kMarker + std::to_string(long(getpid())) + "-XXXXXX";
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

bool WriterHasEnded(long pid) {
  if (pid <= 0 || pid == long(getpid())) return false;
  return kill(pid_t(pid), 0) != 0 && errno != EPERM;
}

int WorkFileCreate(const std::string& folder, const std::string& base, std::string* path) {
  std::string tmpl = Template(folder, base);
  const int fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd >= 0 && path) *path = tmpl;
  return fd;
}

bool WorkFolderCreate(const std::string& folder, const std::string& base, std::string* path) {
  std::string tmpl = Template(folder, base);
  if (!mkdtemp(tmpl.data())) return false;
  if (path) *path = tmpl;
  return true;
}

int WorkFileNextTo(const std::string& target, std::string* path) {
  std::string folder, name;
  SplitPath(target, &folder, &name);
  return WorkFileCreate(folder, name, path);
}

int WorkFileBeside(const std::string& target, std::string* path) {
  std::string folder, name;
  SplitPath(target, &folder, &name);
  RemoveStaleWork(folder, name);
  return WorkFileNextTo(target, path);
}

std::string WorkName(const std::string& base) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
  std::string out = Template(std::string(), base);
  for (size_t i = out.size() - kRandomLength; i < out.size(); ++i) out[i] = kChars[pick(random)];
  return out;
}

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
        !WriterHasEnded(pid))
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
