// Files, volumes and process facts: thin wrappers that answer with booleans, texts or codes and never throw.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace qstd {

// Volumes. The root of an absolute path is "/"; drive ("C:\") and share ("\\srv\share\") forms of paths
// read from Windows-written files are still recognised. True when a root was found.
bool SysGetRootPath(const char* path, std::string& out);
bool SysIsAnySeparator(char c);
// Bytes free to the caller, total bytes and free bytes of the file system holding path (or its nearest
// existing parent). Each output may be null.
bool SysGetDiskFreeSpace(const std::string& path, uint64_t* available, uint64_t* total, uint64_t* free_bytes);

// Files and folders (symbolic links are followed, as the platform's attribute query does).
bool PathIsFile(const std::string& path);
bool PathIsDirectory(const std::string& path);
bool PathGetFileSize64(const std::string& path, uint64_t* size);
// The low 32 bits of the size (a 5 GiB file reads as 1 GiB); 0 when the file cannot be opened.
// Callers that test for "not empty" use PathGetFileSize64.
uint32_t PathGetFileSize(const std::string& path);
// Finds a file: a name holding '/' as it is, else in the program's folder, the current folder and $PATH.
bool SysSearchPath(const std::string& name, std::string& out);
// Moves the tree below source into target (created as needed) and removes the emptied source folders,
// the source root too unless keep_root. Symbolic links are moved as links, never followed.
// Flags: kMoveReplaceExisting, kMoveCopyAllowed. Result 0 or an HRESULT-style code.
constexpr uint32_t kMoveReplaceExisting = 0x1;
constexpr uint32_t kMoveCopyAllowed = 0x2;
uint32_t SysMoveDirectoryTree(const std::string& source, const std::string& target, uint32_t flags);
uint32_t SysMoveDirectoryTreeEx(const std::string& source, const std::string& target, uint32_t flags,
                                bool keep_root);

// Renames without ever replacing what stands at to; false with errno, EEXIST when the name is taken. Where the file
// system has no no-replace rename, a hard link takes the new name (it too takes only a free name) and the old name is
// removed. Where it has no hard links either (exFAT through FUSE), or for a folder, one look finds the name free and
// the rename follows it, both under an exclusive lock on the folder (FolderLock, workfiles.h) that every mover and
// remover of this file layer takes there: none of them takes the name in between, and a mover killed at any point
// leaves nothing behind. Where that lock cannot be had the move is refused (SysErrorText says why). A placeholder that
// an earlier release left at to (see SysPlaceholderMaker) holds the name for nobody once its maker has ended: the file
// is put over it, by an exchange of the two names where the disk has one, so that the name never stands free, and
// what stood there is deleted only once it is seen to be that placeholder.
bool SysRenameNoReplace(const std::string& from, const std::string& to);

// The reason of a failed call of this file layer on this thread, in words: where the call knew more than its error
// number (a folder lock it could not have) that, naming the folder; else the system's text for error.
std::string SysErrorText(int error);
// Sets errno to error, and the words SysErrorText gives for it on this thread.
void SysSetErrorText(int error, const std::string& text);

// The process id that the file placeholder at path names; 0 when path holds anything else or nothing. Earlier releases
// reserved a name with such a file on a disk without links, and one whose maker was killed may still stand. Its first
// line holds bytes that no log, counter, INI, text or archive file begins with, and the file holds nothing beyond
// the id, so no file of anybody else's is taken for one.
long SysPlaceholderMaker(const std::string& path);
// No placeholder is larger: a listing that knows its files' sizes looks into none bigger.
constexpr size_t kSysPlaceholderMaxBytes = 64;
// A file placeholder whose maker has ended (qstd::MakerOfLeftoverEnded).
bool SysIsStalePlaceholder(const std::string& path);

// What a file layer's writer that ended may leave at a file's own name.
enum class SysLeftover {
  None,         // nothing removed: the name holds anything else, or nothing
  Placeholder,  // a stale placeholder (SysIsStalePlaceholder)
  Empty,        // an empty regular file, removed only when asked for
};
// Removes a stale placeholder at path, and with emptyToo an empty regular file, and answers which it removed. What
// stands at the name is taken aside into a work folder that only this judge holds, and deleted there only if it is
// what was judged; anything else gets its name back. A link or a folder is never removed.
SysLeftover SysRemoveLeftover(const std::string& path, bool emptyToo);
// Settles what judges that ended (were killed) left taken aside in folder: a stale placeholder is deleted, anything
// else gets its name back (or "<name>.kept" where the name was taken meanwhile).
void SysSettleAside(const std::string& folder);
// Gives the file at from the name to, never over anything that stands there: then "<to>.kept", ".kept.2", ... The
// name it got goes to *where; false when it stays at from.
bool SysGiveBack(const std::string& from, const std::string& to, std::string* where);
// A second name to for the file at from (a hard link); false with errno: EEXIST when to is taken, EPERM, ENOSYS or
// EOPNOTSUPP where the disk has no hard links.
bool SysHardLink(const std::string& from, const std::string& to);
// Moves or renames one file, link or folder (folders only within one file system); false with errno set. Without
// kMoveReplaceExisting nothing that stands at to is ever replaced (EEXIST), on file systems without the no-replace
// rename too.
bool SysMoveFile(const std::string& from, const std::string& to, uint32_t flags);
// Copies one file through a work file beside the target (held by its lock, workfiles.h), renamed into place when
// complete, so a failure never leaves a partial target; keeps the source's mode and modification time. Refuses to copy a
// file onto itself (errno EBUSY) and, without overwrite, an existing target (EEXIST). The source must be a regular
// file (a link: the file it leads to); a pipe or device in its place is never waited on (EINVAL). False with errno
// set.
bool SysCopyFile(const std::string& from, const std::string& to, bool overwrite);
// The same, replacing to, for data brought in from elsewhere (an import): judged by the bytes copied, so that a link
// counts as the file it leads to, a placeholder (SysPlaceholderMaker), which holds no data, never takes to's place;
// false with ENODATA then, and to stays as it was.
bool SysCopyData(const std::string& from, const std::string& to);

// The process's umask, read without changing it (other threads may be creating files meanwhile).
unsigned SysProcessUmask();

// Process. A module is named by any address inside it; null names the program itself.
std::string SysGetCurrentDirectory();
bool SysSetCurrentDirectory(const std::string& path);
std::string SysGetModuleFileName(const void* module = nullptr);
// The folder of the module's file with one trailing '/'; empty when the name cannot be had.
std::string SysGetModuleDirectory(const void* module = nullptr);

// Texts. The message for a Windows error code of the errno table; empty for codes the table lacks.
std::string SysGetErrorText(uint32_t code);
struct SysRect {
  int32_t left, top, right, bottom;
};
// "(%d,%d)-(%d,%d) [%d*%d]" with size, "%d,%d-%d,%d" without.
std::string StrFromRect(const SysRect& rect, bool with_size);
// Text is UTF-8 on both sides: both return a copy.
std::string StrToPlatformText(const std::string& text);
std::string StrFromPlatformText(const std::string& text);

}  // namespace qstd

namespace qwin {

// The four allocation figures of a volume; a unit is one fragment of the file system (one "sector" of
// f_frsize bytes). Counts above 32 bits are clamped.
struct CQDiskSpace {
  uint32_t sectors_per_unit = 0;
  uint32_t bytes_per_sector = 0;
  uint32_t free_units = 0;
  uint32_t total_units = 0;

  bool Query(const char* path);
  uint32_t BytesPerUnit() const { return sectors_per_unit * bytes_per_sector; }
  uint64_t TotalBytes() const { return uint64_t{total_units} * BytesPerUnit(); }
  uint64_t FreeBytes() const { return uint64_t{free_units} * BytesPerUnit(); }
  uint64_t UsedBytes() const { return TotalBytes() - FreeBytes(); }
  static bool SysGetRootPath(const char* path, std::string& out) { return qstd::SysGetRootPath(path, out); }
};

// A shared library loaded for the lifetime of the object; Get() is null when loading failed.
class CQLibraryHandle {
 public:
  explicit CQLibraryHandle(const char* name);
  ~CQLibraryHandle();
  CQLibraryHandle(const CQLibraryHandle&) = delete;
  CQLibraryHandle& operator=(const CQLibraryHandle&) = delete;
  void* Get() const { return handle_; }
  void* Symbol(const char* name) const;

 private:
  void* handle_ = nullptr;
};

// An open stream (and optionally a descriptor) closed with the object.
class CQFileHandle {
 public:
  CQFileHandle(const char* path, const char* mode);
  ~CQFileHandle();
  CQFileHandle(const CQFileHandle&) = delete;
  CQFileHandle& operator=(const CQFileHandle&) = delete;
  FILE* Stream() const { return stream_; }
  int Descriptor() const { return fd_; }
  void SetDescriptor(int fd) { fd_ = fd; }

 private:
  FILE* stream_ = nullptr;
  int fd_ = -1;
};

}  // namespace qwin
