// Folder work: enumerating trees through a callback, creating, copying, measuring and deleting them, and
// numbered work folders. Walks never follow symbolic links; deletes act only below owned folders.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace qwin {

// Called with the full path of each entry (valid during the call) and the caller's data unchanged;
// nonzero goes on, 0 stops the whole walk.
using CQEnumCallback = std::function<int(const std::string& path, void* user)>;

// Attribute bits of a found entry, as the stored files and callers know them.
constexpr uint32_t kAttrReadOnly = 0x1;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrNormal = 0x80;
constexpr uint32_t kAttrReparsePoint = 0x400;

struct CQFindData {
  uint32_t attributes = 0;
  uint64_t size = 0;
  int64_t mtime = 0;  // seconds since 1970
  std::string name;
};

// Every operation that says so keeps the Windows code (see winerror.h) of its last failing call.
// Paths join with '/'; a base folder may end in one separator. The same implementations serve the base
// class and CXDirEx: none changes the process's current folder, so they are safe beside worker threads.
class CQDirectory {
 public:
  CQDirectory() = default;
  virtual ~CQDirectory() = default;

  uint32_t GetLastError() const { return last_error_; }
  void SetLastError(uint32_t code) { last_error_ = code; }

  // Deletes the matching entries (recursively when asked), then the folder itself.
  virtual int RemoveDir(const std::string& path, const std::string& pattern = "*.*", int recursive = 1);
  // 1 when every matching file can be opened exclusively (and, recursively, no folder is read-only).
  virtual int CheckFiles(const std::string& path, const std::string& pattern = "*.*", int recursive = 1);
  // Deletes the matching files (and, recursively, the matching folders); the folder stays.
  virtual int DeleteFiles(const std::string& path, const std::string& pattern = "*.*", int recursive = 1);
  virtual uint64_t GetSize(const std::string& path, const std::string& pattern = "*.*", int recursive = 1);
  virtual uint64_t GetAllocatedSize(const std::string& path, const std::string& pattern = "*.*",
                                    int recursive = 1);
  // The workers behind the public faces; each recurses through its own slot.
  virtual int DeleteFilesIn(const std::string& path, const std::string& pattern, int recursive);
  virtual int CheckFilesIn(const std::string& path, const std::string& pattern, int recursive);
  virtual uint64_t GetSizeIn(const std::string& path, const std::string& pattern, int recursive);
  virtual uint32_t CountAllocUnitsIn(uint32_t unit_bytes, const std::string& path, const std::string& pattern,
                                     int recursive);

  // Reports each matching file of the folder in name order, then walks every subfolder (links are not
  // folders here). 0 when a callback returned 0 or the folder or callback is missing, else 1 (also when
  // nothing matched or the folder does not exist).
  int EnumFiles(const std::string& folder, const CQEnumCallback& callback, const std::string& pattern = "*.*",
                int recursive = 0, void* user = nullptr);
  // Calls the callback for each matching subfolder (one level) until it returns 0; 1 when none matches.
  int EnumDirs(const std::string& folder, const CQEnumCallback& callback, const std::string& pattern = "*.*",
               void* user = nullptr);

  int CreatePath(const std::string& path) { return CreatePathEx(path, nullptr); }
  // Creates the folder and its missing parents; *existed (when given) says the whole path was there.
  static int CreatePathEx(const std::string& path, uint8_t* existed);
  static bool DirectoryExists(const std::string& path);
  // 0 without an error code when the folder already exists.
  int CreateDir(const std::string& path);
  int MoveFileTo(const std::string& target, const std::string& source);
  // Written through a temporary name and renamed into place; refuses to copy a file onto itself.
  int CopyFileTo(const std::string& target, const std::string& source, bool overwrite);
  // 1 only when at least one matching file was moved and none failed; stops at the first failure.
  int MoveFiles(const std::string& target_folder, const std::string& source_folder, const std::string& pattern);
  // A file (not folder) exists at path; the last component may hold a pattern.
  bool FileExists(const std::string& path, CQFindData* found = nullptr);
  static bool CanOpenExclusive(const std::string& path);
  static uint64_t FileSize(const std::string& path);
  // The path with one trailing separator removed (never cut).
  static std::string GetPath(const std::string& path);
  static int GetRoot(const char* path, std::string* out);
  // For each matching file: quote + folder/name + quote + " ". Not for shells: names are not escaped.
  int ListFiles(const std::string& folder, std::string& out, const std::string& pattern = "*.*",
                const std::string& quote = "\"");
  // Copies folder/name byte by byte; 1 only when the whole file was written and closed.
  static int CopyFileBytes(const std::string& target_folder, const std::string& source_folder,
                           const std::string& name);
  // An 8.3 name for name that no file in the folder has yet, placed in name.
  bool MakeShortName(const std::string& folder, std::string& name, bool check = false);

 protected:
  uint32_t last_error_ = 0;
  void KeepErrno(int err);
};

class CXDirEx : public CQDirectory {
 public:
  uint64_t match_count = 0;
  void* user[3] = {nullptr, nullptr, nullptr};  // for the caller's own use

  // Copies the matching tree below source into target (created as needed); links are copied as links.
  // Refuses a source or target that is empty or "/" and a target inside the source.
  int CopyTree(const std::string& target, const std::string& source, bool overwrite = true,
               const std::string& pattern = "*.*");
  int CopyTreeIn(const std::string& target, const std::string& source, bool overwrite, const std::string& pattern);
  uint64_t CountFiles(const std::string& folder, const std::string& pattern = "*.*", int recursive = 1);
  bool IsEmpty(const std::string& folder, const std::string& pattern = "*.*", int recursive = 1) {
    return CountFiles(folder, pattern, recursive) == 0;
  }
  // Walks matching subfolders; recursive walks below each one whose callback answered nonzero.
  int EnumDirs(const std::string& folder, const CQEnumCallback& callback, const std::string& pattern = "*.*",
               int recursive = 0, void* user_data = nullptr);
  static std::string GetPath(const std::string& path) { return CQDirectory::GetPath(path); }
  static std::string JoinPath(const std::string& folder, const std::string& name);
  static std::string StripLeadingSeparators(const std::string& path);
};

// Hands out numbered work folders prefix00001[.ext], prefix00002, ... below a limit. The folders stay on
// disk when the object goes; their user removes them with RemoveDir.
class CXTempDir : public CXDirEx {
 public:
  explicit CXTempDir(uint32_t limit = 10000) : limit_(limit) {}
  // Makes a fresh folder below base (parents as needed) and gives its name without base. A name that is
  // taken in any way (folder, file, or made by another process meanwhile) moves on to the next number.
  bool CreateUnique(const std::string& base, const std::string& prefix, const std::string& extension,
                    std::string* out_name);
  bool CreateTempDir(const std::string& base, const std::string& name, const std::string& extension,
                     std::string* out_name, std::string* out_full, bool try_plain);
  static int BuildName(std::string* out_full, std::string* out_name, const std::string& base,
                       const std::string& prefix, const std::string& extension, uint32_t number);
  uint32_t NextNumber() const { return next_; }

 private:
  uint32_t next_ = 1;
  uint32_t limit_;
  std::string prefix_;
};

class CXTempDir2 : public CXTempDir {
 public:
  explicit CXTempDir2(uint32_t limit = 10000) : CXTempDir(limit) {}
};

}  // namespace qwin
