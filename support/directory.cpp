// Folder work over sorted, link-aware listings; tree deletes are confined to owned folders.
#include "support/directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "support/dirwalk.h"
#include "support/sysfiles.h"
#include "support/winerror.h"

namespace qwin {
namespace {

// Puts exactly one separator between the parts when the folder has none at its end: "/" and "a"
// give "/a", "/x" and "a" give "/x/a". An empty folder gives the bare name, so a relative name
// stays relative and does not turn into a path under the root.
std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// Changes ASCII letters alone, whatever the locale; bytes of multi-byte characters pass through
// untouched. CreateUnique uses it to compare prefixes without regard to case.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// A link counts as a file when its target is one. Links to folders and special files such as
// sockets are left out, so callbacks and lists do not see them.
bool IsFileLike(const DirEntry& e) { return e.kind == DirEntry::kFile || (e.kind == DirEntry::kLink && e.link_to_file); }

// The platform's listing holds "." and "..": a pattern that matches them makes the search find something.
bool MatchesDotEntries(const std::string& pattern) { return PatternMatch(pattern, "."); }

// Makes the path absolute and resolves links in the part that exists, so a target folder still to
// be created can be compared too. An empty result means the path could not be resolved; CopyTree
// refuses it.
std::string Canonical(const std::string& path) {
  std::error_code ec;
  std::filesystem::path c = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  return ec ? std::string() : c.string();
}

}  // namespace

// Call this before anything else can change errno; callers pass errno straight after the failing
// call, or the value ListFolder handed back.
void CQDirectory::KeepErrno(int err) { last_error_ = WinErrorFromErrno(err); }

// Returns 1 when something was deleted or the pattern matches ".", and 0 at the first failure,
// with entries deleted before that point staying deleted. The pattern also applies to folder
// names, so a subfolder whose name does not match is kept with all its contents. It does not reset
// last_error_, because it calls itself and the public wrappers have already done so.
int CQDirectory::DeleteFilesIn(const std::string& path_in, const std::string& pattern, int recursive) {
  const std::string path = GetPath(path_in);
  // The check sits inside the recursive function, so it is repeated for every subfolder before
  // anything in it is removed.
  if (!DirMayDeleteTree(path)) {
    last_error_ = kErrAccessDenied;
    return 0;
  }
  // The whole listing is read before the first delete, so removing entries cannot disturb the loop
  // over them.
  std::vector<DirEntry> entries;
  int err = 0;
  if (!ListFolder(path, entries, &err)) {
    KeepErrno(err);
    return 0;
  }
  int result = 0;
  bool found = false;
  // Lets an empty folder count as success. Without it, a recursive delete would stop at the first
  // empty subfolder, and RemoveDir would fail on a folder that has nothing in it.
  if (MatchesDotEntries(pattern)) {
    result = 1;
    found = true;
  }
  for (const DirEntry& e : entries) {
    if (!PatternMatch(pattern, e.name)) continue;
    found = true;
    const std::string child = Join(path, e.name);
    if (e.kind == DirEntry::kDir) {
      // The folder still counts as found, so a pattern that matches nothing but folders leaves
      // result at 0 without a "file not found" error.
      if (!recursive) continue;
      if (DeleteFilesIn(child, pattern, recursive) == 0) return 0;
      // rmdir takes empty folders only. If the subfolder held entries that the pattern did not
      // match, this fails and the whole delete stops here.
      if (::rmdir(child.c_str()) != 0) {
        KeepErrno(errno);
        return 0;
      }
      result = 1;
    } else {
      // Files and links alike: a link is removed as the link, its target is never touched.
      if (::unlink(child.c_str()) != 0) {
        KeepErrno(errno);
        return 0;
      }
      result = 1;
    }
  }
  if (!found) last_error_ = kErrFileNotFound;
  return result;
}

// Answers whether every matching entry could be deleted or moved, without changing anything. The
// first entry that fails the test ends the walk with 0; last_error_ is set for a listing failure
// or an empty match, not for a file that fails the test.
int CQDirectory::CheckFilesIn(const std::string& path_in, const std::string& pattern, int recursive) {
  const std::string path = GetPath(path_in);
  std::vector<DirEntry> entries;
  int err = 0;
  if (!ListFolder(path, entries, &err)) {
    KeepErrno(err);
    return 0;
  }
  bool found = MatchesDotEntries(pattern);
  for (const DirEntry& e : entries) {
    if (!PatternMatch(pattern, e.name)) continue;
    found = true;
    const std::string child = Join(path, e.name);
    // Starts as a pass, so folders in a non-recursive check, links to folders and special files do
    // not block the result.
    int r = 1;
    if (e.kind == DirEntry::kDir) {
      // A subfolder passes when its contents pass and its owner write bit is set, since removing
      // entries needs a writable folder.
      if (recursive) r = (CheckFilesIn(child, pattern, recursive) != 0 && (e.mode & S_IWUSR)) ? 1 : 0;
    } else if (IsFileLike(e)) {
      r = CanOpenExclusive(child) ? 1 : 0;
    }
    if (!r) return 0;
  }
  if (!found) {
    last_error_ = kErrFileNotFound;
    return 0;
  }
  return 1;
}

// Adds up the sizes of regular files; links add nothing, so a target is not counted through its
// link. A subfolder that cannot be listed adds 0 and leaves its error in last_error_ while the sum
// goes on, so a nonzero total may be partial.
uint64_t CQDirectory::GetSizeIn(const std::string& path_in, const std::string& pattern, int recursive) {
  const std::string path = GetPath(path_in);
  std::vector<DirEntry> entries;
  int err = 0;
  if (!ListFolder(path, entries, &err)) {
    KeepErrno(err);
    return 0;
  }
  uint64_t total = 0;
  for (const DirEntry& e : entries) {
    if (!PatternMatch(pattern, e.name)) continue;
    if (e.kind == DirEntry::kFile) total += e.size;
    else if (e.kind == DirEntry::kDir && recursive) total += GetSizeIn(Join(path, e.name), pattern, recursive);
  }
  return total;
}

// Counts disk units instead of bytes: one for each matching folder, plus the rounded-up size of
// each matching regular file.
uint32_t CQDirectory::CountAllocUnitsIn(uint32_t unit_bytes, const std::string& path_in, const std::string& pattern,
                                        int recursive) {
  // Guards the division below.
  if (unit_bytes == 0) return 0;
  const std::string path = GetPath(path_in);
  std::vector<DirEntry> entries;
  int err = 0;
  if (!ListFolder(path, entries, &err)) {
    KeepErrno(err);
    return 0;
  }
  uint64_t units = 0;
  for (const DirEntry& e : entries) {
    if (!PatternMatch(pattern, e.name)) continue;
    if (e.kind == DirEntry::kDir) {
      units += 1;
      if (recursive) units += CountAllocUnitsIn(unit_bytes, Join(path, e.name), pattern, recursive);
    } else if (e.kind == DirEntry::kFile) {
      // Rounds up, with at least one unit per file. With 4096-byte units, 10000 bytes give 2 whole
      // units and a remainder, so 3; 8192 bytes give exactly 2; an empty file gives 1.
      units += e.size / unit_bytes + ((e.size == 0 || e.size % unit_bytes) ? 1 : 0);
    }
  }
  // Summed in 64 bits and capped on return, so a huge tree reports the largest 32-bit count
  // instead of wrapping round to a small one.
  return units > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(units);
}

// Empties the folder first, then removes the folder itself. Entries left behind because the
// pattern did not match, or because recursive is 0, make the final rmdir fail.
int CQDirectory::RemoveDir(const std::string& path, const std::string& pattern, int recursive) {
  last_error_ = 0;
  if (DeleteFilesIn(path, pattern, recursive) == 0) return 0;
  if (::rmdir(GetPath(path).c_str()) != 0) {
    KeepErrno(errno);
    return 0;
  }
  return 1;
}

int CQDirectory::CheckFiles(const std::string& path, const std::string& pattern, int recursive) {
  last_error_ = 0;
  return CheckFilesIn(path, pattern, recursive);
}

int CQDirectory::DeleteFiles(const std::string& path, const std::string& pattern, int recursive) {
  // The reset belongs in this outer call: inside DeleteFilesIn it would run again for each
  // subfolder and could wipe an error already recorded.
  last_error_ = 0;
  return DeleteFilesIn(path, pattern, recursive);
}

uint64_t CQDirectory::GetSize(const std::string& path, const std::string& pattern, int recursive) {
  last_error_ = 0;
  return GetSizeIn(path, pattern, recursive);
}

uint64_t CQDirectory::GetAllocatedSize(const std::string& path, const std::string& pattern, int recursive) {
  last_error_ = 0;
  CQDiskSpace space;
  if (!space.Query(path.c_str())) return 0;
  const uint32_t unit = space.BytesPerUnit();
  // The count is widened before multiplying. 2,000,000 units of 4096 bytes are 8,192,000,000
  // bytes, which would overflow a 32-bit product.
  return uint64_t{CountAllocUnitsIn(unit, path, pattern, recursive)} * unit;
}

// Reports the files of this folder first, then walks the subfolders. A callback that returns 0
// ends the whole walk, and that 0 is passed up through every level. A folder that cannot be listed
// returns 1, so its siblings are still visited.
int CQDirectory::EnumFiles(const std::string& folder_in, const CQEnumCallback& callback, const std::string& pattern,
                           int recursive, void* user) {
  if (folder_in.empty() || !callback) return 0;
  const std::string folder = GetPath(folder_in);
  last_error_ = 0;
  std::vector<DirEntry> entries;
  int err = 0;
  if (!ListFolder(folder, entries, &err)) {
    KeepErrno(err);
    return 1;  // nothing to report, and nothing below to walk
  }
  bool found = MatchesDotEntries(pattern);
  for (const DirEntry& e : entries) {
    if (!PatternMatch(pattern, e.name)) continue;
    found = true;
    if (IsFileLike(e) && callback(Join(folder, e.name), user) == 0) return 0;
  }
  if (!found) last_error_ = kErrFileNotFound;
  if (!recursive) return 1;
  // The pattern is not applied to folder names here, unlike in DeleteFilesIn and GetSizeIn:
  // "*.txt" finds text files at any depth.
  for (const DirEntry& e : entries) {
    if (e.kind != DirEntry::kDir) continue;  // links to folders are not walked: they may leave the tree or loop
    if (EnumFiles(Join(folder, e.name), callback, pattern, recursive, user) == 0) return 0;
  }
  return 1;
}

// Looks at one level and returns the callback's last value, or 1 when no folder matched. A
// callback result of 0 stops the loop.
int CQDirectory::EnumDirs(const std::string& folder_in, const CQEnumCallback& callback, const std::string& pattern,
                          void* user) {
  if (folder_in.empty() || !callback) return 0;
  const std::string folder = GetPath(folder_in);
  std::vector<DirEntry> entries;
  int err = 0;
  if (!ListFolder(folder, entries, &err)) {
    KeepErrno(err);
    return 1;
  }
  int result = 1;
  for (const DirEntry& e : entries) {
    if (e.kind != DirEntry::kDir || !PatternMatch(pattern, e.name)) continue;
    result = callback(Join(folder, e.name), user);
    if (result == 0) break;
  }
  return result;
}

// Creates the folder and any missing parents. For "/a//b/" the empty components are skipped, and
// mkdir runs for "/a" and then "/a//b". On failure it returns 0 with the reason in errno, and
// parents made so far remain.
int CQDirectory::CreatePathEx(const std::string& path, uint8_t* existed) {
  if (existed) *existed = 0;
  if (path.empty()) return 0;
  // Every prefix that ends before a separator is made in turn; the root ("/") and "."/".." are never made.
  for (size_t pos = 0;;) {
    size_t sep = path.find('/', pos);
    const bool last = sep == std::string::npos;
    const std::string prefix = last ? path : path.substr(0, sep);
    const std::string component = path.substr(pos, last ? std::string::npos : sep - pos);
    if (!prefix.empty() && !component.empty() && component != "." && component != "..") {
      // mkdir comes first and the check follows, so a folder that someone else makes at the same
      // moment is accepted as existing, with no gap between test and creation.
      if (::mkdir(prefix.c_str(), 0777) != 0) {
        const int err = errno;
        if (err != EEXIST) return 0;
        struct stat st {};
        // stat follows links, so a link to a folder is good enough as a parent.
        if (::stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
          errno = ENOTDIR;  // a file in the way
          return 0;
        }
        // Set for the full path alone, not for parents that were already there. Both sides go
        // through GetPath so that a trailing separator does not spoil the comparison.
        if (existed && GetPath(prefix) == GetPath(path)) *existed = 1;
      }
    }
    // Stops after the last component, and also when the path ends in a separator with nothing
    // behind it.
    if (last || sep + 1 >= path.size()) break;
    pos = sep + 1;
  }
  return 1;
}

bool CQDirectory::DirectoryExists(const std::string& path) { return qstd::PathIsDirectory(path); }

// Makes one level; the parent must exist. An existing folder also returns 0 but leaves last_error_
// at 0, which tells it apart from a real failure.
int CQDirectory::CreateDir(const std::string& path) {
  last_error_ = 0;
  if (DirectoryExists(path)) return 0;
  if (::mkdir(path.c_str(), 0777) != 0) {
    KeepErrno(errno);
    return 0;
  }
  return 1;
}

// The target comes first here, while SysMoveFile takes the source first; keep the swap when
// changing either call.
int CQDirectory::MoveFileTo(const std::string& target, const std::string& source) {
  last_error_ = 0;
  if (!qstd::SysMoveFile(source, target, qstd::kMoveCopyAllowed)) {
    KeepErrno(errno);
    return 0;
  }
  return 1;
}

int CQDirectory::CopyFileTo(const std::string& target, const std::string& source, bool overwrite) {
  last_error_ = 0;
  if (!qstd::SysCopyFile(source, target, overwrite)) {
    KeepErrno(errno);
    return 0;
  }
  return 1;
}

// Moves the matching entries of one folder, links included and subfolders left out. It stops at
// the first failure, and files moved before that stay in the target folder. Finding nothing to
// move is reported as "file not found".
int CQDirectory::MoveFiles(const std::string& target_folder, const std::string& source_folder,
                           const std::string& pattern) {
  last_error_ = 0;
  std::vector<DirEntry> entries;
  int err = 0;
  if (!ListFolder(GetPath(source_folder), entries, &err)) {
    KeepErrno(err);
    return 0;
  }
  int moved = 0;
  for (const DirEntry& e : entries) {
    if (e.kind == DirEntry::kDir || !PatternMatch(pattern, e.name)) continue;
    if (!qstd::SysMoveFile(Join(source_folder, e.name), Join(target_folder, e.name), qstd::kMoveCopyAllowed)) {
      KeepErrno(errno);
      return 0;
    }
    ++moved;
  }
  if (moved == 0 && last_error_ == 0) last_error_ = kErrFileNotFound;
  return moved > 0 ? 1 : 0;
}

// Looks for a file, by exact name or by wildcards in the last component. A folder gives false with
// last_error_ still 0, whereas a missing name records an error. `found` may be null and is filled
// on success alone.
bool CQDirectory::FileExists(const std::string& path, CQFindData* found) {
  last_error_ = 0;
  const size_t slash = path.rfind('/');
  // Keeps the root as "/": "/etc" has its slash at 0, so one character is taken, while "a/b" gives
  // "a". A name without a slash is looked up in ".".
  const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::vector<DirEntry> entries;
  if (name.find_first_of("*?") != std::string::npos) {
    int err = 0;
    if (!ListFolder(folder, entries, &err)) {
      KeepErrno(err);
      return false;
    }
    // Keeps the sorted order of the listing, so the entry taken below is the first match by name.
    std::erase_if(entries, [&](const DirEntry& e) { return !PatternMatch(name, e.name); });
  } else {
    struct stat st {};
    // lstat looks at the link itself, so a link whose target is gone still counts as present.
    if (::lstat(path.c_str(), &st) != 0) {
      KeepErrno(errno);
      return false;
    }
    DirEntry e;
    e.name = name;
    e.mode = st.st_mode;
    e.mtime = static_cast<int64_t>(st.st_mtime);
    e.kind = S_ISREG(st.st_mode) ? DirEntry::kFile : S_ISDIR(st.st_mode) ? DirEntry::kDir
             : S_ISLNK(st.st_mode) ? DirEntry::kLink : DirEntry::kOther;
    e.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    entries.push_back(e);
  }
  if (entries.empty()) {
    last_error_ = kErrFileNotFound;
    return false;
  }
  const DirEntry& e = entries.front();  // as the platform's first find: a folder there is "no file"
  if (e.kind == DirEntry::kDir) return false;
  if (found) {
    found->name = e.name;
    found->size = e.size;
    found->mtime = e.mtime;
    found->attributes = (e.kind == DirEntry::kLink ? kAttrReparsePoint : 0) | ((e.mode & S_IWUSR) ? 0 : kAttrReadOnly);
    // The normal attribute is used on its own, when neither the link nor the read-only bit
    // applies.
    if (found->attributes == 0) found->attributes = kAttrNormal;
  }
  return true;
}

bool CQDirectory::CanOpenExclusive(const std::string& path) {
  // There are no share modes here: the file must open for reading and not be read-only.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // Asks the open descriptor, not the path again, so the mode belongs to the very file that was
  // opened. It tests the owner's write bit, not whether this process may write.
  bool ok = ::fstat(fd, &st) == 0 && (st.st_mode & S_IWUSR);
  ::close(fd);
  return ok;
}

uint64_t CQDirectory::FileSize(const std::string& path) {
  uint64_t size = 0;
  // Failure and an empty file both give 0; callers that need to tell them apart must check for the
  // file first.
  return qstd::PathGetFileSize64(path, &size) ? size : 0;
}

std::string CQDirectory::GetPath(const std::string& path) { return DirStripTrailingSeparator(path); }

int CQDirectory::GetRoot(const char* path, std::string* out) {
  if (!path || !out) return 0;
  return qstd::SysGetRootPath(path, *out) ? 1 : 0;
}

// Builds one string of full paths, each wrapped in `quote` and followed by a space, the last one
// too. Returns 0 when nothing matched, without recording an error for that.
int CQDirectory::ListFiles(const std::string& folder_in, std::string& out, const std::string& pattern,
                           const std::string& quote) {
  out.clear();
  const std::string folder = GetPath(folder_in);
  std::vector<DirEntry> entries;
  int err = 0;
  if (!ListFolder(folder, entries, &err)) {
    KeepErrno(err);
    return 0;
  }
  for (const DirEntry& e : entries)
    if (IsFileLike(e) && PatternMatch(pattern, e.name)) out += quote + Join(folder, e.name) + quote + " ";
  return out.empty() ? 0 : 1;
}

// Copies the contents alone, through stdio; an existing target is truncated at once. Failure
// returns 0, does not touch last_error_, and may leave a partial target behind.
int CQDirectory::CopyFileBytes(const std::string& target_folder, const std::string& source_folder,
                               const std::string& name) {
  FILE* in = std::fopen(Join(source_folder, name).c_str(), "rb");
  if (!in) return 0;
  FILE* out = std::fopen(Join(target_folder, name).c_str(), "wb");
  if (!out) {
    std::fclose(in);
    return 0;
  }
  bool ok = true;
  // c must be an int: in a char, the byte 0xFF could be mistaken for EOF and cut the copy short.
  for (int c; (c = std::fgetc(in)) != EOF;) {
    if (std::fputc(c, out) == EOF) {
      ok = false;
      break;
    }
  }
  // fgetc returns EOF for a read error as well as at the end of the file; this tells them apart.
  if (std::ferror(in)) ok = false;
  if (std::fclose(out) != 0) ok = false;  // a full disk often shows only here
  std::fclose(in);
  return ok ? 1 : 0;
}

// Builds an 8.3-style name with a hexadecimal counter. "report.html" gives the base "report",
// padded to "report__", and the extension "htm"; the first try is "report_1.htm" and the sixteenth
// is "report10.htm". `name` is replaced only when a candidate is accepted.
bool CQDirectory::MakeShortName(const std::string& folder, std::string& name, bool /*check*/) {
  const std::string head = name.substr(0, 12);
  const size_t dot = head.rfind('.');
  std::string base = dot == std::string::npos ? head : head.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : head.substr(dot + 1, 3);
  base = base.substr(0, 8);
  base.resize(8, '_');
  const std::string dir = GetPath(folder);
  for (unsigned i = 1; i < 65535; ++i) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%X", i);
    const std::string digits = hex;
    // The digits replace the end of the padded base, so the part before the dot stays at eight
    // characters however long the counter gets.
    std::string candidate = base.substr(0, 8 - digits.size()) + digits;
    if (!ext.empty()) candidate += "." + ext;
    if (!FileExists(Join(dir, candidate))) {
      name = candidate;
      return true;
    }
  }
  return false;
}

// Checks the two paths, creates the target when needed, then leaves the copying to CopyTreeIn. The
// checks are made once here because the recursion stays below these two folders.
int CXDirEx::CopyTree(const std::string& target, const std::string& source, bool overwrite,
                      const std::string& pattern) {
  last_error_ = 0;
  if (target.empty() || source.empty()) {
    last_error_ = kErrInvalidParameter;
    return 0;
  }
  const std::string src = Canonical(source), dst = Canonical(target);
  // Compares resolved paths, so a link or ".." cannot hide that the target lies inside the source.
  // The test for '/' respects component borders: with source "/a/b", the target "/a/b/c" is
  // refused but "/a/bc" is allowed.
  if (src.empty() || dst.empty() || src == "/" || dst == "/" || dst == src ||
      (dst.size() > src.size() && dst.compare(0, src.size(), src) == 0 && dst[src.size()] == '/')) {
    last_error_ = kErrInvalidParameter;  // a copy into itself would never end
    return 0;
  }
  if (!DirectoryExists(target) && !CreatePath(target)) {
    KeepErrno(errno);
    return 0;
  }
  return CopyTreeIn(GetPath(target), GetPath(source), overwrite, pattern);
}

// Copies one level and calls itself for matching subfolders. The first failure returns 0 and
// leaves what was already copied in place. Special files count as found but are not copied.
int CXDirEx::CopyTreeIn(const std::string& target, const std::string& source, bool overwrite,
                        const std::string& pattern) {
  std::vector<DirEntry> entries;
  int err = 0;
  if (!ListFolder(source, entries, &err)) {
    KeepErrno(err);
    return 0;
  }
  int result = 0;
  bool found = false;
  // An empty folder then counts as copied, so it does not stop the copy of the tree above it.
  if (MatchesDotEntries(pattern)) {
    result = 1;
    found = true;
  }
  for (const DirEntry& e : entries) {
    if (!PatternMatch(pattern, e.name)) continue;
    found = true;
    const std::string from = Join(source, e.name), to = Join(target, e.name);
    if (e.kind == DirEntry::kDir) {
      // An existing target folder is reused, so copying onto an earlier copy merges the two trees.
      if (!DirectoryExists(to) && !CreatePath(to)) {
        KeepErrno(errno);
        return 0;
      }
      result = CopyTreeIn(to, from, overwrite, pattern);
      if (result == 0) return 0;
    } else if (e.kind == DirEntry::kLink) {
      std::error_code ec;
      // The link is recreated with its text unchanged, so a relative link is resolved from its new
      // place in the target tree.
      std::filesystem::path link = std::filesystem::read_symlink(from, ec);
      // Overwriting replaces an existing link only. A regular file or folder of that name stays,
      // and create_symlink then fails with "file exists".
      if (!ec && overwrite && std::filesystem::is_symlink(std::filesystem::symlink_status(to))) {
        std::filesystem::remove(to, ec);
        // Drops any error from the removal so that the creation is still tried; if the old link is
        // still there, create_symlink reports it.
        ec.clear();
      }
      if (!ec) std::filesystem::create_symlink(link, to, ec);
      if (ec) {
        KeepErrno(ec.value());
        return 0;
      }
      result = 1;
    } else if (e.kind == DirEntry::kFile) {
      result = CopyFileTo(to, from, overwrite);
      if (result == 0) return 0;
    }
  }
  if (!found) {
    last_error_ = kErrFileNotFound;
    return 0;
  }
  return result;
}

// Counts through EnumFiles. The lambda captures nothing and reaches the counter through the user
// pointer, and it returns 1 so that the walk goes on.
uint64_t CXDirEx::CountFiles(const std::string& folder, const std::string& pattern, int recursive) {
  match_count = 0;
  EnumFiles(
      folder,
      [](const std::string&, void* self) {
        ++static_cast<CXDirEx*>(self)->match_count;
        return 1;
      },
      pattern, recursive, this);
  return match_count;
}

// Reports a folder before its subfolders. A folder that does not match the pattern is not entered,
// so matches below it are not reported. A 0 from the callback at any depth ends the whole walk.
int CXDirEx::EnumDirs(const std::string& folder_in, const CQEnumCallback& callback, const std::string& pattern,
                      int recursive, void* user_data) {
  if (folder_in.empty() || !callback) return 0;
  const std::string folder = GetPath(folder_in);
  std::vector<DirEntry> entries;
  int err = 0;
  if (!ListFolder(folder, entries, &err)) {
    KeepErrno(err);
    return 1;
  }
  int result = 1;
  for (const DirEntry& e : entries) {
    if (e.kind != DirEntry::kDir || !PatternMatch(pattern, e.name)) continue;
    const std::string child = Join(folder, e.name);
    result = callback(child, user_data);
    if (result != 0 && recursive) result = EnumDirs(child, callback, pattern, recursive, user_data);
    if (result == 0) break;
  }
  return result;
}

// Adds the separator without any test, whereas Join returns the bare name for an empty folder.
std::string CXDirEx::JoinPath(const std::string& folder, const std::string& name) {
  return GetPath(folder) + "/" + name;
}

// Accepts both kinds of slash and removes the whole leading run, so "//a/b" gives "a/b"; a path
// made of separators alone becomes empty.
std::string CXDirEx::StripLeadingSeparators(const std::string& path) {
  size_t n = path.find_first_not_of("/\\");
  return n == std::string::npos ? std::string() : path.substr(n);
}

// Pads the number to at least five digits: prefix "tmp", number 7 and extension "d" give
// "tmp00007.d". Larger numbers simply get longer.
int CXTempDir::BuildName(std::string* out_full, std::string* out_name, const std::string& base,
                         const std::string& prefix, const std::string& extension, uint32_t number) {
  if (!out_full || !out_name) return 0;
  char digits[16];
  std::snprintf(digits, sizeof digits, "%05u", number);
  *out_name = prefix + digits;
  if (!extension.empty()) *out_name += "." + extension;
  *out_full = base.empty() ? *out_name : Join(base, *out_name);
  return 1;
}

// Tries numbered names until one mkdir succeeds. The counter next_ is kept between calls, so the
// next search goes on where this one ended and does not retry names just used.
bool CXTempDir::CreateUnique(const std::string& base, const std::string& prefix, const std::string& extension,
                             std::string* out_name) {
  if (!out_name) return false;
  // A new prefix restarts the numbering at 1. An empty prefix, or one that differs in ASCII case
  // alone, continues the current count.
  if (!prefix.empty() && Upper(prefix) != Upper(prefix_)) {
    prefix_ = prefix;
    next_ = 1;
  }
  if (next_ >= limit_) next_ = 1;
  if (!base.empty() && !DirectoryExists(base) && !CreatePath(base)) {
    KeepErrno(errno);
    return false;
  }
  while (next_ < limit_) {
    std::string full, name;
    BuildName(&full, &name, base, prefix, extension, next_);
    // Advanced before the attempt, so the number is used up whether or not mkdir succeeds, and the
    // loop is sure to end at limit_.
    ++next_;
    // One mkdir that must succeed: a file or a folder of that name, or one made meanwhile by someone
    // else, is never handed out.
    if (::mkdir(full.c_str(), 0777) == 0) {
      *out_name = name;
      return true;
    }
    KeepErrno(errno);
  }
  return false;
}

// With try_plain, the unnumbered name is tried first; if that folder already exists or cannot be
// made, a numbered one is created instead.
bool CXTempDir::CreateTempDir(const std::string& base, const std::string& name, const std::string& extension,
                              std::string* out_name, std::string* out_full, bool try_plain) {
  if (!out_name || !out_full) return false;
  if (try_plain) {
    const std::string full = base.empty() ? name : Join(base, name);
    uint8_t existed = 0;
    // Success alone is not enough, since CreatePathEx also succeeds for an existing folder;
    // `existed` keeps a folder that may be in use from being handed out as new.
    if (CreatePathEx(full, &existed) && !existed) {
      *out_full = full;
      return true;
    }
  }
  if (!CreateUnique(base, name, extension, out_name)) return false;
  *out_full = base.empty() ? *out_name : Join(base, *out_name);
  return true;
}

}  // namespace qwin
