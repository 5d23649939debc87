// Folder listings with Windows pattern rules, and the guard that keeps tree deletes inside owned folders.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qwin {

// One entry of a folder, as lstat saw it: a symbolic link is a link, whatever it points to.
struct DirEntry {
  enum Kind { kFile, kDir, kLink, kOther };
  std::string name;
  Kind kind = kOther;
  uint64_t size = 0;        // bytes; 0 for folders and links
  uint64_t allocated = 0;   // bytes the file occupies on disk
  mode_t mode = 0;
  int64_t mtime = 0;        // seconds since 1970
  bool link_to_file = false;  // a link whose target is a regular file
};

// The entries of a folder except "." and "..", sorted by name (ASCII letters compared without case, ties
// by bytes), so every file system gives one order. False with *err (errno) when the folder cannot be read.
bool ListFolder(const std::string& folder, std::vector<DirEntry>& out, int* err = nullptr);

// Windows file-name pattern: '*' any run, '?' one character, letters without case; "*.*" matches every
// name, also one without a dot, and a trailing ".*" also matches a name without an extension.
bool PatternMatch(const std::string& pattern, const std::string& name);

// Folder with one trailing '/' or '\\' removed; "/" stays "/".
std::string DirStripTrailingSeparator(const std::string& path);

// Owned folders: recursive deletes, tree moves and the delete workers act only strictly below one of them.
// The viewer registers its data folder; tests register their temporary folder. "/" is refused.
bool DirAddOwnedRoot(const std::string& path);
void DirRemoveOwnedRoot(const std::string& path);
// True when path is not empty, resolves (following links) to neither "/" nor the home folder, and lies
// strictly below an owned folder.
bool DirMayDeleteTree(const std::string& path);

}  // namespace qwin
