// Path arithmetic on plain text ('/' separated, '\\' also read as a separator) and the path object CQPath.
#pragma once
#include <cstddef>
#include <ostream>
#include <string>

namespace qstd {

// Paths are written with '/'. A backslash counts as a separator too when reading a path, because
// paths stored by the Windows program ("dolv.db" rows, legacy lists) use it. Nothing here cuts a
// path at any length, and only PathFileExists and PathGetTempDirectory look at the file system.
char PathSeparator();
bool PathIsSeparator(char c);

size_t PathCountLeadingSeparators(const std::string& path);
size_t PathCountTrailingSeparators(const std::string& path);
std::string PathStripLeadingSeparators(const std::string& path);
std::string PathStripTrailingSeparators(const std::string& path);
std::string PathStripSeparators(const std::string& path);
// Exactly n separators in front / at the end.
std::string PathSetLeadingSeparators(const std::string& path, size_t n);
std::string PathAddSeparator(const std::string& path, size_t n);

// Windows forms, kept for paths read from Windows-written files: "\\server\share" and "C:".
bool PathIsUNC(const std::string& path);
bool PathHasDrive(const std::string& path);

// "/" for an absolute path, "C:" or "\\server\share" for Windows texts, else empty.
std::string PathGetRoot(const std::string& path);
// Directory with exactly one trailing separator, or empty when the path has no separator:
// "/dir/file.txt" -> "/dir/", "/dir/" -> "/", "file.txt" -> "".
std::string PathGetDirectory(const std::string& path);
// Text after the last separator ("" for a path ending in one).
std::string PathGetFileName(const std::string& path);
// File name without its last ".ext" (".profile" -> "").
std::string PathGetFileTitle(const std::string& path);
// Text after the last '.' of the file name, case kept; "" when there is none.
std::string PathGetExtension(const std::string& path);
// root + directory + name; outputs may be null.
void PathSplit(const std::string& path, std::string* root, std::string* directory, std::string* name);
// First directory below the root, with one trailing separator ("/a/b/c.txt" -> "a/").
std::string PathGetTopDirectory(const std::string& path);
// True when path lies at or below base (bytes compared; the base must end at a component
// boundary, so "/data" is no base of "/database/x"). rest = the path below the base, without
// leading separators; untouched on false. An empty base matches every path.
bool PathMakeRelative(const std::string& path, const std::string& base, std::string& rest);

// Joined with exactly one separator; an empty directory gives name, an empty name the directory.
std::string PathJoin(const std::string& directory, const std::string& name);
std::string PathJoin3(const std::string& a, const std::string& b, const std::string& c);

// A name that may become one entry of a local folder: not empty, not "." or "..", no separator
// ('/' or '\\') and no control character. Use it for every name that comes from a peer.
bool PathIsSafeName(const std::string& name);
// PathJoin of directory and name when PathIsSafeName(name); else false and out untouched.
bool PathJoinChild(const std::string& directory, const std::string& name, std::string& out);

// True for a readable regular file; a directory, a missing or an unreadable file give false.
bool PathFileExists(const std::string& path);
// The temporary folder ($TMPDIR, else /tmp) with one trailing separator; false (out untouched)
// when it is not an existing directory.
bool PathGetTempDirectory(std::string& out);

// One path text. Equality with a text ignores trailing separators on both sides ("/data/" equals
// "/data"; "/" equals only "/"); bytes are compared as they are, since Linux file names keep case.
class CQPath {
 public:
  CQPath() = default;
  CQPath(const std::string& path) : path_(path) {}  // NOLINT: a path converts from its text
  CQPath(const char* path) : path_(path ? path : "") {}  // NOLINT

  CQPath& operator=(const std::string& path) {
    path_ = path;
    return *this;
  }
  CQPath& operator=(const char* path) {
    path_ = path ? path : "";
    return *this;
  }

  const std::string& GetPath() const { return path_; }
  operator const std::string&() const { return path_; }  // NOLINT

  bool operator==(const std::string& text) const;
  bool operator==(const char* text) const { return *this == std::string(text ? text : ""); }
  bool operator==(const CQPath& other) const { return *this == other.path_; }

 private:
  std::string path_;
};

std::ostream& operator<<(std::ostream& out, const CQPath& path);

}  // namespace qstd
