// Path arithmetic on plain text ('/' separated, '\\' also read as a separator) and the path object CQPath.
#include "support/path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace qstd {

// Path helpers that work on strings alone, built in layers: the counting functions measure runs of
// separators, the strip, set and add functions cut or replace those runs, and the root, directory,
// name, join and relative functions are composed from them. Either separator is accepted on input,
// but a separator that is added is '/', so results can mix both. No state is shared. Only the
// regular-file test and the temporary-folder query ask the system.
char PathSeparator() { return '/'; }

bool PathIsSeparator(char c) { return c == '/' || c == '\\'; }

size_t PathCountLeadingSeparators(const std::string& path) {
  size_t i = 0;
  while (i < path.size() && PathIsSeparator(path[i])) ++i;
  return i;
}

// Counts from the end. The bound is tested before the index is formed, so an empty path gives 0,
// and "///" gives 3, which lets the strip function return "" for it.
size_t PathCountTrailingSeparators(const std::string& path) {
  size_t i = 0;
  while (i < path.size() && PathIsSeparator(path[path.size() - 1 - i])) ++i;
  return i;
}

std::string PathStripLeadingSeparators(const std::string& path) {
  return path.substr(PathCountLeadingSeparators(path));
}

std::string PathStripTrailingSeparators(const std::string& path) {
  return path.substr(0, path.size() - PathCountTrailingSeparators(path));
}

std::string PathStripSeparators(const std::string& path) {
  return PathStripTrailingSeparators(PathStripLeadingSeparators(path));
}

// Any existing run is dropped first, so n is a total and not an addition: "//a" with 1 gives "/a",
// and 0 makes the path relative.
std::string PathSetLeadingSeparators(const std::string& path, size_t n) {
  return std::string(n, PathSeparator()) + PathStripLeadingSeparators(path);
}

std::string PathAddSeparator(const std::string& path, size_t n) {
  return PathStripTrailingSeparators(path) + std::string(n, PathSeparator());
}

bool PathIsUNC(const std::string& path) { return path.size() >= 2 && path[0] == '\\' && path[1] == '\\'; }

bool PathHasDrive(const std::string& path) { return path.find(':') == 1; }

std::string PathGetRoot(const std::string& path) {
  if (PathIsUNC(path)) {
    // "\\server\share": up to the fourth separator.
    size_t seen = 0, i = 0;
    // For "\\server\share\dir" two separators lead, the third follows "server" and the fourth
    // follows "share". The loop stops just past that one, and the strip then removes it. A text
    // with fewer than four is taken whole.
    for (; i < path.size() && seen < 4; ++i)
      if (PathIsSeparator(path[i])) ++seen;
    return PathStripTrailingSeparators(path.substr(0, i));
  }
  if (PathHasDrive(path)) {
    size_t i = 0;
    while (i < path.size() && !PathIsSeparator(path[i])) ++i;
    return PathStripTrailingSeparators(path.substr(0, i));
  }
  // An absolute path: its root is its first separator, as written.
  if (!path.empty() && PathIsSeparator(path[0])) return path.substr(0, 1);
  return {};
}

std::string PathGetDirectory(const std::string& path) {
  // Without this case "/" would be stripped to nothing and yield an empty directory.
  if (path.size() == 1 && PathIsSeparator(path[0])) return path;
  std::string stripped = PathStripTrailingSeparators(path);
  size_t last = stripped.find_last_of("/\\");
  if (last == std::string::npos) return {};
  // Cutting at the last separator may leave more of the same run, which PathAddSeparator reduces
  // to one: "a//b" gives "a/". For "/dir" the cut leaves "" and the result is "/".
  return PathAddSeparator(stripped.substr(0, last), 1);
}

std::string PathGetFileName(const std::string& path) {
  size_t last = path.find_last_of("/\\");
  if (last == std::string::npos) return path;
  return path.substr(last + 1);
}

std::string PathGetFileTitle(const std::string& path) {
  std::string name = PathGetFileName(path);
  // The dot is sought in the file name only, so "/a.b/c" gives "c" and is not cut inside the
  // folder name.
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string PathGetExtension(const std::string& path) {
  std::string name = PathGetFileName(path);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

void PathSplit(const std::string& path, std::string* root, std::string* directory, std::string* name) {
  std::string r = PathGetRoot(path);
  std::string rest = path.substr(r.size());
  std::string dir = PathGetDirectory(rest);
  // The name is what follows the directory part of rest: the text after its last separator.
  std::string stripped = PathStripTrailingSeparators(rest);
  size_t last = stripped.find_last_of("/\\");
  // An offset found in stripped is valid in rest too, because stripping shortens only the end. For
  // "/dir/sub/f.txt" rest is "dir/sub/f.txt", the offset is 7 and the name "f.txt".
  std::string rest2 = last == std::string::npos ? rest : rest.substr(last + 1);
  // The path is no longer read from here on, so an output may be the same string as the input.
  if (root) *root = r;
  if (directory) *directory = dir;
  if (name) *name = PathGetFileName(rest2);
}

std::string PathGetTopDirectory(const std::string& path) {
  std::string root = PathGetRoot(path);
  std::string rel = path;
  if (!root.empty()) {
    rel.clear();
    PathMakeRelative(path, root, rel);
  }
  if (rel.size() == 1 && PathIsSeparator(rel[0])) return rel;
  size_t lead = PathCountLeadingSeparators(rel);
  size_t pos = rel.find_first_of("/\\", lead);
  // A single component comes back without an added separator: "/a" gives "a", while "/a/" gives
  // "a/".
  if (pos == std::string::npos) return rel;
  return PathAddSeparator(rel.substr(0, pos), 1);
}

bool PathMakeRelative(const std::string& path, const std::string& base, std::string& rest) {
  // "/data/" and "/data" name the same base; a base of separators only ("/") stays as it is.
  std::string b = PathStripTrailingSeparators(base);
  if (b.empty()) b = base;
  // compare clamps its range to the path's length, so a path shorter than the base is simply
  // unequal.
  if (path.compare(0, b.size(), b) != 0) return false;
  // Order matters: the length test guards path[b.size()], and the emptiness test guards b.back().
  // The last test serves the base "/", where "/etc" has 'e' and no separator after the base.
  bool boundary = b.empty() || path.size() == b.size() || PathIsSeparator(path[b.size()]) ||
                  PathIsSeparator(b.back());
  if (!boundary) return false;
  rest = PathStripLeadingSeparators(path.substr(b.size()));
  return true;
}

std::string PathJoin(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  if (name.empty()) return directory;
  // A leading separator in name does not restart the path: "/data" with "/x" gives "/data/x". The
  // directory "/" is stripped to "" and gives "/x".
  return PathStripTrailingSeparators(directory) + PathSeparator() + PathStripLeadingSeparators(name);
}

std::string PathJoin3(const std::string& a, const std::string& b, const std::string& c) {
  return PathJoin(PathJoin(a, b), c);
}

bool PathIsSafeName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    // Plain char may be signed. Without the cast, UTF-8 bytes from 0x80 up would be negative, fall
    // below 0x20 and be refused.
    unsigned char u = static_cast<unsigned char>(c);
    if (PathIsSeparator(c) || u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

bool PathJoinChild(const std::string& directory, const std::string& name, std::string& out) {
  // Checked before joining, because PathJoin drops leading separators and would hide them from the
  // check.
  if (!PathIsSafeName(name)) return false;
  out = PathJoin(directory, name);
  return true;
}

bool PathFileExists(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file counts. Testing the type first keeps
  // folders, pipes and devices from being opened.
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Opening is the actual test of read permission. O_NONBLOCK keeps the call from waiting for a
  // writer should a pipe take the file's place after stat.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool PathGetTempDirectory(std::string& out) {
  std::error_code ec;
  // The error_code overload reports failure through ec instead of throwing.
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec || !std::filesystem::is_directory(dir, ec)) return false;
  out = PathAddSeparator(dir.string(), 1);
  return true;
}

namespace {
// A lone separator is kept, otherwise "/" would compare equal to an empty path.
std::string Normalised(const std::string& text) {
  if (text.size() == 1 && PathIsSeparator(text[0])) return text;
  return PathStripTrailingSeparators(text);
}
}  // namespace

// Only trailing separators are interchangeable: "a\" equals "a/", but "a\b" differs from "a/b".
bool CQPath::operator==(const std::string& text) const { return Normalised(path_) == Normalised(text); }

std::ostream& operator<<(std::ostream& out, const CQPath& path) { return out << path.GetPath(); }

}  // namespace qstd
