// Partial files of downloads.
#include "transfer/partial_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "support/xdbg.h"

namespace dolv {
namespace {

constexpr char kMarker[] = ".DolvPart-";
constexpr size_t kMarkerLength = sizeof kMarker - 1;
constexpr size_t kRandomLength = 6;
constexpr size_t kNameStart = 64;  // bytes of the target's name kept, so the whole name stays short

bool IsAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string PartialFileName(const std::string& name) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
  std::string out = "." + name.substr(0, kNameStart) + kMarker;
  for (size_t i = 0; i < kRandomLength; ++i) out += kChars[pick(random)];
  return out;
}

int CreatePartialFile(const std::string& target, std::string* partPath) {
  const size_t cut = target.find_last_of('/');
  const std::string folder = cut == std::string::npos ? std::string() : target.substr(0, cut + 1);
  const std::string name = cut == std::string::npos ? target : target.substr(cut + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = folder + PartialFileName(name);
    // Never through a link or over an existing file: a new name is drawn instead.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      *partPath = path;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

bool IsPartialFileName(const std::string& name) {
  if (name.size() < 1 + kMarkerLength + kRandomLength || name[0] != '.') return false;
  const size_t marker = name.size() - kRandomLength - kMarkerLength;
  if (name.compare(marker, kMarkerLength, kMarker) != 0) return false;
  for (size_t i = name.size() - kRandomLength; i < name.size(); ++i)
    if (!IsAlnum(name[i])) return false;
  return true;
}

void RemovePartialFiles(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const int dfd = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    if (!IsPartialFileName(e->d_name)) continue;
    struct stat st {};
    // Only a plain file: a folder or link of that name is not ours to remove.
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlinkat(dfd, e->d_name, 0) == 0) XDbgInfo("Removed the partial file <%s> of a cut-off download\n", e->d_name);
  }
  ::closedir(dir);
}

}  // namespace dolv
