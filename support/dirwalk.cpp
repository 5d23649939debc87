// Sorted folder listings, the Windows pattern matcher and the owned-folder guard.
#include "support/dirwalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace qwin {
namespace {

// Lists folders in a repeatable order, matches names against Windows wildcards and decides whether
// a path may be deleted. Sorting and matching both fold case through Fold, which changes ASCII
// letters alone. The delete check compares canonical paths with a shared list of roots under a
// mutex; DirAddOwnedRoot has to fill that list first, as with no root registered the answer is
// false for every path.
char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Names that differ only in case fall through to the byte comparison, so "A" sorts before "a" and
// only identical names tie.
bool NameLess(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char x = Fold(a[i]), y = Fold(b[i]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// Iterative wildcard match with one backtrack point: linear in practice, no deep recursion on long names.
bool Glob(const char* p, const char* pe, const char* s, const char* se) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (s < se) {
    if (p < pe && (*p == '?' || Fold(*p) == Fold(*s))) {
      ++p;
      ++s;
    } else if (p < pe && *p == '*') {
      star = p++;
      resume = s;
    } else if (star) {
      // On a mismatch the latest star swallows one more character and matching restarts behind it.
      // With "*.txt" and "a.b.txt" the first dot matches, 't' fails against 'b', and the star
      // grows until it covers "a.b".
      p = star + 1;
      s = ++resume;
    } else {
      return false;
    }
  }
  while (p < pe && *p == '*') ++p;
  return p == pe;
}

// Guards g_roots. Callers resolve their path before locking, so no file system access happens
// while it is held.
std::mutex g_roots_mutex;
std::vector<std::string> g_roots;  // canonical, without trailing '/'

// Resolves links in the part of the path that exists and normalises the rest, so the path itself
// need not exist. An empty result means failure.
std::string Canonical(const std::string& path) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (ec) return {};
  std::filesystem::path c = std::filesystem::weakly_canonical(abs, ec);
  if (ec) return {};
  std::string s = c.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::vector<std::string> HomeFolders() {
  std::vector<std::string> homes;
  if (const char* h = std::getenv("HOME"); h && *h) homes.push_back(Canonical(h));
  passwd pw {};
  passwd* found = nullptr;
  // The strings pw points to live in this buffer, so it has to outlast the use of pw_dir.
  std::vector<char> buf(16384);
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && pw.pw_dir && *pw.pw_dir)
    homes.push_back(Canonical(pw.pw_dir));
  return homes;
}

}  // namespace

bool ListFolder(const std::string& folder, std::vector<DirEntry>& out, int* err) {
  out.clear();
  const std::string base = folder.empty() ? std::string(".") : folder;
  DIR* d = ::opendir(base.c_str());
  if (!d) {
    if (err) *err = errno;
    return false;
  }
  const int dfd = ::dirfd(d);
  // readdir tells its own failure only through errno: it is cleared before every call, so that a failed stat of
  // an entry (the target of a dangling link) is not taken for a failed listing of the whole folder.
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) break;
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    DirEntry entry;
    entry.name = name;
    struct stat st {};
    // An entry whose stat fails stays in the list as kOther with size 0, so callers still see its
    // name.
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.mode = st.st_mode;
      entry.mtime = static_cast<int64_t>(st.st_mtime);
      if (S_ISREG(st.st_mode)) {
        entry.kind = DirEntry::kFile;
        entry.size = static_cast<uint64_t>(st.st_size);
        // st_blocks counts units of 512 bytes, so a sparse file can occupy less than its size.
        entry.allocated = static_cast<uint64_t>(st.st_blocks) * 512u;
      } else if (S_ISDIR(st.st_mode)) {
        entry.kind = DirEntry::kDir;
      } else if (S_ISLNK(st.st_mode)) {
        entry.kind = DirEntry::kLink;
        struct stat target {};
        // Flag 0 follows the link here; a dangling link fails the stat and yields false.
        entry.link_to_file = ::fstatat(dfd, e->d_name, &target, 0) == 0 && S_ISREG(target.st_mode);
      }
    }
    out.push_back(std::move(entry));
  }
  // Saved before closedir, which may change errno.
  const int read_err = errno;
  ::closedir(d);
  // On this path out keeps the entries read so far, unsorted.
  if (read_err != 0) {
    if (err) *err = read_err;
    return false;
  }
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return NameLess(a.name, b.name); });
  return true;
}

bool PatternMatch(const std::string& pattern, const std::string& name) {
  const char* p = pattern.data();
  if (Glob(p, p + pattern.size(), name.data(), name.data() + name.size())) return true;
  // A name without a dot gets a second try with ".*" cut off: "read.*" becomes "read" and matches
  // "read".
  if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0 &&
      name.find('.') == std::string::npos)
    return Glob(p, p + pattern.size() - 2, name.data(), name.data() + name.size());
  return false;
}

std::string DirStripTrailingSeparator(const std::string& path) {
  if (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) return path.substr(0, path.size() - 1);
  return path;
}

bool DirAddOwnedRoot(const std::string& path) {
  if (path.empty()) return false;
  std::string c = Canonical(path);
  if (c.empty() || c == "/") return false;
  std::lock_guard<std::mutex> lk(g_roots_mutex);
  // Registrations are not counted: one DirRemoveOwnedRoot ends the ownership however often the
  // folder was added.
  if (std::find(g_roots.begin(), g_roots.end(), c) == g_roots.end()) g_roots.push_back(c);
  return true;
}

void DirRemoveOwnedRoot(const std::string& path) {
  std::string c = Canonical(path);
  std::lock_guard<std::mutex> lk(g_roots_mutex);
  g_roots.erase(std::remove(g_roots.begin(), g_roots.end(), c), g_roots.end());
}

bool DirMayDeleteTree(const std::string& path) {
  if (path.empty()) return false;
  const std::string c = Canonical(path);
  if (c.empty() || c == "/") return false;
  // Tested before the roots, so a home folder is refused even when it lies below an owned one.
  for (const std::string& home : HomeFolders())
    if (c == home) return false;
  std::lock_guard<std::mutex> lk(g_roots_mutex);
  // The separator test stops sibling names: root "/data/q" admits "/data/q/tmp" but neither
  // "/data/q" itself nor "/data/qx/y".
  for (const std::string& root : g_roots)
    if (c.size() > root.size() + 1 && c.compare(0, root.size(), root) == 0 && c[root.size()] == '/') return true;
  return false;
}

}  // namespace qwin
