// Log folder export to zip and import from folders and archives.
#include "logdata/logFolderFiles.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "logdata/dolvReader.h"
#include "support/directory.h"
#include "support/dirwalk.h"
#include "support/killpoint.h"
#include "support/path.h"
#include "support/sysfiles.h"
#include "support/workfiles.h"
#include "support/xdbg.h"
#include "support/zip.h"

namespace dolv {
namespace {

// An archive name that is absolute or climbs with "..": such an entry is hostile or broken and is not taken,
// not even by its last component.
bool ClimbsOrIsAbsolute(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':')) return true;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= size_t(n);
  }
  return true;
}

mode_t CreationMode() { return 0666 & ~mode_t(qstd::SysProcessUmask()); }

// A file left out of an import is counted and named in the list of its reason (the first kImportNamesKept of each; the
// user is shown fewer still).
void LeaveOut(std::vector<std::string>& list, const std::string& name, int& count) {
  if (list.size() < kImportNamesKept) list.push_back(name);
  ++count;
}

// Reads up to size bytes, fewer only at the file's end; -1 on a read error.
ssize_t ReadFull(int fd, char* data, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, data + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += size_t(n);
  }
  return ssize_t(got);
}

// A regular file (or a link to one) opened to read, never waiting on a pipe or device in its place; -1 otherwise.
int OpenRegularToRead(const std::string& path, struct stat* st) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

// The work folder of one archive import, inside the device folder so that placing a file is a rename on the same
// file system: "files" holds the unpacked files under their names, "backup" the device folder's files they
// replace until the import is complete, and "placed" records each placement before it happens and each one put
// back, so that the next import can put back what a killed one had placed. Only this code writes into it.
class Staging {
 public:
  ~Staging() {
    if (record_ >= 0) close(record_);
    Remove();
  }
  bool Create(const std::string& parent) {
    std::string path;
    if (!qstd::WorkFolderCreate(parent, "import", &path, &hold_)) return false;
    path_ = path;
    return mkdir(Files().c_str(), 0700) == 0 && mkdir(Backups().c_str(), 0700) == 0;
  }
  const std::string& path() const { return path_; }
  std::string Files() const { return path_ + "/files"; }
  std::string Backups() const { return path_ + "/backup"; }
  // Appends one line to the placement record. A line is written whole or not at all as far as a kill goes.
  bool Record(const std::string& line) {
    if (record_ < 0) record_ = open((path_ + "/placed").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    return record_ >= 0 && WriteAll(record_, line.data(), line.size());
  }
  // Left in place: it holds the only copy of a file that could not be put back, for the next import to put back.
  void Keep() {
    path_.clear();
    hold_.Release();
  }
  void Remove() {
    if (path_.empty()) return;
    qstd::RemoveWorkTree(path_);
    path_.clear();
  }

 private:
  std::string path_;
  qstd::WorkHold hold_;  // tells other imports that this one is at work in the folder
  int record_ = -1;
};

// One line of the placement record, written before a file takes its place:
//   "f <position> <device> <inode> <size> <mtime s> <mtime ns> <replaced 0|1> <name>"
// and "u <name>" once it has been put back. The name comes last: it may hold spaces. Size and modification time
// tell a placed file from the same file changed in place since (appended, or overwritten by a copy).
std::string PlacedLine(int64_t position, const struct stat& staged, bool replaced, const std::string& name) {
  return "f " + std::to_string(position) + " " + std::to_string(uint64_t(staged.st_dev)) + " " +
         std::to_string(uint64_t(staged.st_ino)) + " " + std::to_string(int64_t(staged.st_size)) + " " +
         std::to_string(int64_t(staged.st_mtim.tv_sec)) + " " + std::to_string(int64_t(staged.st_mtim.tv_nsec)) + " " +
         (replaced ? "1 " : "0 ") + name + "\n";
}

// How deep an archive entry lies: its name's components, leaving out empty ones and ".". The export writes the
// device folder's own files at depth 2 ("<folder>/<file>"), the files of its subfolders deeper.
size_t EntryDepth(const std::string& fullName) {
  size_t depth = 0;
  size_t start = 0;
  while (start <= fullName.size()) {
    size_t end = fullName.find_first_of("/\\", start);
    if (end == std::string::npos) end = fullName.size();
    if (end > start && fullName.compare(start, end - start, ".") != 0) ++depth;
    start = end + 1;
  }
  return depth;
}

// The entry chosen so far for one file name: the one nearest the archive's top, of those equally near the last.
struct Chosen {
  uint64_t room = 0;  // its disk room
  size_t depth = 0;
  std::string entry;  // its full name in the archive
};

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

// Whether the file at path, or the one a link there leads to, is a placeholder (see Walk). The placeholder check looks
// at the very path it is given and takes no link for one, so a link is judged by the path it resolves to.
bool LeadsToPlaceholder(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > qstd::kSysPlaceholderMaxBytes)
    return false;
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return false;
  const bool placeholder = qstd::SysPlaceholderMaker(resolved) != 0;
  free(resolved);
  return placeholder;
}

void Walk(const std::string& folder, bool recursive, bool top, FolderListing& out) {
  std::vector<qwin::DirEntry> entries;
  if (!qwin::ListFolder(folder, entries)) {
    if (!top) out.skipped.push_back(folder + "/");
    return;
  }
  std::vector<std::string> subfolders;
  for (const qwin::DirEntry& e : entries) {
    if (qstd::IsWorkName(e.name)) continue;
    const std::string path = qstd::PathJoin(folder, e.name);
    // Nor is the placeholder that reserves a name while a file is moved there on a disk without hard links (left
    // behind where the mover was killed) any data.
    if (e.kind == qwin::DirEntry::kFile && e.size <= qstd::kSysPlaceholderMaxBytes && qstd::SysPlaceholderMaker(path))
      continue;
    // A link to one is somebody's link, named as one that leads to no data; taken as the file it leads to, it would
    // put the marker bytes over a log of the link's name.
    const bool linkToFile = e.kind == qwin::DirEntry::kLink && e.link_to_file && !LeadsToPlaceholder(path);
    if (e.kind == qwin::DirEntry::kFile || linkToFile)
      out.files.push_back(path);
    else if (e.kind == qwin::DirEntry::kDir)
      subfolders.push_back(path);
    else
      out.skipped.push_back(path);
  }
  for (const std::string& sub : subfolders) {
    if (recursive) Walk(sub, true, false, out);
    else out.skipped.push_back(sub + "/");
  }
}

}  // namespace

bool IsRingIndexName(const std::string& fileName) { return Lower(fileName) == "dolvlog.ini"; }

IncomingFile JudgeIncoming(const std::string& incoming, const std::string& local) {
  struct stat in {}, here {};
  // Most often there is no local file yet: asked first.
  const FdCloser b{OpenRegularToRead(local, &here)};
  if (b.fd < 0) return IncomingFile::New;
  const FdCloser a{OpenRegularToRead(incoming, &in)};
  if (a.fd < 0) return IncomingFile::Replaces;
  if (in.st_dev == here.st_dev && in.st_ino == here.st_ino) return IncomingFile::Own;
  // The bytes both have are compared; then the lengths tell which is the beginning of the other.
  constexpr size_t kChunk = 64 * 1024;
  std::vector<char> x(kChunk), y(kChunk);
  bool equal = true;
  for (uint64_t left = uint64_t(std::min(in.st_size, here.st_size)); left > 0 && equal;) {
    const size_t want = size_t(std::min<uint64_t>(left, kChunk));
    equal = ReadFull(a.fd, x.data(), want) == ssize_t(want) && ReadFull(b.fd, y.data(), want) == ssize_t(want) &&
            std::memcmp(x.data(), y.data(), want) == 0;
    left -= want;
  }
  if (equal && in.st_size == here.st_size) return IncomingFile::Same;
  // A longer state of the same file replaces it; that is how a log grows.
  if (equal && in.st_size > here.st_size) return IncomingFile::Replaces;
  if (!CDolvHeader().CreateReader(local)) return IncomingFile::Replaces;
  return equal ? IncomingFile::OlderState : IncomingFile::ReplacesLog;
}

std::vector<LogReplacement> FindLogReplacements(const std::vector<std::string>& files, const std::string& deviceFolder) {
  std::vector<LogReplacement> found;
  for (const std::string& file : files) {
    const std::string name = qstd::PathGetFileName(file);
    if (IsRingIndexName(name)) continue;
    const std::string target = qstd::PathJoin(deviceFolder, name);
    if (JudgeIncoming(file, target) == IncomingFile::ReplacesLog) found.push_back({file, file, target});
  }
  return found;
}

FolderListing ListFolderTree(const std::string& folder) {
  FolderListing out;
  if (!folder.empty()) Walk(qstd::PathStripTrailingSeparators(folder), true, true, out);
  return out;
}

FolderListing ListFolderFiles(const std::string& folder) {
  FolderListing out;
  if (!folder.empty()) Walk(qstd::PathStripTrailingSeparators(folder), false, true, out);
  return out;
}

std::string ExportArchivePath(const std::string& deviceFolder, const std::string& targetFolder) {
  // A trailing separator would leave the archive without a name and its entries without their folder.
  const std::string name = qstd::PathGetFileName(qstd::PathStripTrailingSeparators(deviceFolder));
  if (name.empty() || targetFolder.empty()) return {};
  return qstd::PathJoin(targetFolder, name + ".zip");
}

ExportOutcome ExportFolderToZip(const std::string& deviceFolder, const std::string& targetFolder,
                                const FolderStep& step, const FolderCancelled& cancelled) {
  ExportOutcome out;
  const std::string folder = qstd::PathStripTrailingSeparators(deviceFolder);
  const std::string archivePath = ExportArchivePath(folder, targetFolder);
  const FolderListing listing = archivePath.empty() ? FolderListing() : ListFolderTree(folder);
  out.skipped = listing.skipped;
  const std::vector<std::string>& files = listing.files;
  if (files.empty()) return out;  // Empty

  out.result = ExportResult::CreateFailed;
  std::string work;
  qstd::WorkHold hold;  // until the archive has its name or is gone
  const int fd = qstd::WorkFileBeside(archivePath, &work, &hold);
  if (fd < 0) {
    out.errorNumber = errno;
    return out;
  }
  fchmod(fd, CreationMode());
  ZipHandle* zip = ZipCreateHandle(fd, nullptr);
  if (!zip) {
    close(fd);
    unlink(work.c_str());
    return out;
  }
  // A failed write says why through errno; a disk that has no room left says it plainly.
  auto noteWriteError = [&](int err) {
    if (out.errorNumber) return;
    out.errorNumber = err;
    struct statvfs fs {};
    if (err != ENOSPC && err != EDQUOT && statvfs(targetFolder.c_str(), &fs) == 0 &&
        uint64_t(fs.f_bavail) * uint64_t(fs.f_frsize) < (64u << 10))
      out.errorNumber = ENOSPC;
  };
  const std::string base = qstd::PathGetDirectory(folder);
  const int64_t total = int64_t(files.size());
  out.result = ExportResult::Ok;
  for (int64_t n = 1; n <= total; ++n) {
    if (cancelled && cancelled()) {
      out.result = ExportResult::Cancelled;
      break;
    }
    const std::string& file = files[size_t(n - 1)];
    std::string entry;
    if (!qstd::PathMakeRelative(file, base, entry) || entry.empty()) continue;
    if (step) step(n, total, file, archivePath);
    errno = 0;
    const ZipResult added = ZipAddFile(zip, entry, file);
    if (added != kZipOk) {
      const int err = errno;
      XDbgInfo("ERR: export: cannot add %s to %s: %s\n", file.c_str(), archivePath.c_str(), std::strerror(err));
      out.result = ExportResult::AddFailed;
      out.failedFile = file;
      if (added == kZipWriteError) noteWriteError(err);
      break;
    }
  }
  if (out.result == ExportResult::Ok && cancelled && cancelled()) out.result = ExportResult::Cancelled;
  errno = 0;
  const ZipResult closed = ZipClose(zip);
  if (out.result == ExportResult::Ok && (closed != kZipOk || fsync(fd) != 0)) {
    out.result = ExportResult::CloseFailed;
    noteWriteError(errno);
  }
  if (close(fd) != 0 && out.result == ExportResult::Ok) {
    out.result = ExportResult::CloseFailed;
    noteWriteError(errno);
  }
  if (out.result == ExportResult::Ok) qstd::KillPoint("export.archive-written");
  if (out.result == ExportResult::Ok && rename(work.c_str(), archivePath.c_str()) != 0) {
    out.result = ExportResult::CloseFailed;
    noteWriteError(errno);
  }
  if (out.result != ExportResult::Ok) {
    unlink(work.c_str());
    return out;
  }
  out.archive = archivePath;
  return out;
}

FolderImportOutcome ImportFilesToFolder(const std::vector<std::string>& files, const std::string& deviceFolder,
                                        const FolderStep& step, const FolderCancelled& cancelled, bool replaceLogs) {
  FolderImportOutcome out;
  qwin::CQDirectory::CreatePathEx(deviceFolder, nullptr);
  const int64_t total = int64_t(files.size());
  for (int64_t n = 1; n <= total; ++n) {
    if (cancelled && cancelled()) {
      out.cancelled = true;
      return out;
    }
    const std::string& file = files[size_t(n - 1)];
    const std::string name = qstd::PathGetFileName(file);
    const std::string target = qstd::PathJoin(deviceFolder, name);
    if (step) step(n, total, file, target);
    if (IsRingIndexName(name)) {
      LeaveOut(out.skippedNames, file, out.skipped);
      continue;
    }
    const IncomingFile fate = JudgeIncoming(file, target);
    switch (fate) {
      case IncomingFile::Own: LeaveOut(out.ownNames, file, out.skipped); continue;
      case IncomingFile::Same: LeaveOut(out.sameNames, file, out.kept); continue;
      case IncomingFile::OlderState:
        XDbgInfo("import: %s kept: %s is only its beginning\n", target.c_str(), file.c_str());
        LeaveOut(out.keptNames, file, out.kept);
        continue;
      case IncomingFile::ReplacesLog:
        if (replaceLogs) break;
        XDbgInfo("import: %s kept: %s would replace it by other bytes\n", target.c_str(), file.c_str());
        LeaveOut(out.declinedNames, file, out.kept);
        continue;
      default: break;
    }
    // The bytes copied are judged, not the name they came by: a link counts as the file it leads to, and a file
    // that became a placeholder after the folder was listed is caught too. A placeholder holds no data.
    if (qstd::SysCopyData(file, target)) {
      ++(fate == IncomingFile::New ? out.added : out.replaced);
      ++out.copied;
      if (fate == IncomingFile::ReplacesLog && out.replacedLogNames.size() < kImportNamesKept)
        out.replacedLogNames.push_back(file);
    } else if (errno == ENODATA) {
      XDbgInfo("import: %s skipped: a placeholder, no data\n", file.c_str());
      LeaveOut(out.skippedNames, file, out.skipped);
    } else if (errno == EBUSY) {
      LeaveOut(out.ownNames, file, out.skipped);
    } else {
      const int err = errno;
      XDbgInfo("ERR: import: cannot copy %s to %s: %s\n", file.c_str(), target.c_str(), qstd::SysErrorText(err).c_str());
      out.failed.push_back(file);
      out.failedErrors.push_back(err);
    }
  }
  if (cancelled && cancelled()) out.cancelled = true;
  return out;
}

UnpackRoom ArchiveUnpackRoom(const std::string& deviceFolder) {
  // Everything else that writes to the disk keeps some room: 256 MiB, but no more than a 64th of a small disk,
  // which would otherwise take no archive at all.
  constexpr uint64_t kReserve = 256ull << 20;
  UnpackRoom room;
  struct statvfs fs {};
  if (statvfs(deviceFolder.c_str(), &fs) != 0) return room;
  const uint64_t unit = fs.f_frsize ? uint64_t(fs.f_frsize) : uint64_t(fs.f_bsize);
  room.freeBytes = uint64_t(fs.f_bavail) * unit;
  room.keptFree = std::min(kReserve, uint64_t(fs.f_blocks) * unit / 64);
  room.block = unit ? unit : 1;
  return room;
}

uint64_t ArchiveUnpackBound(const std::string& deviceFolder) { return ArchiveUnpackRoom(deviceFolder).Bound(); }

namespace {

// Only the bytes of plain files are taken; a hard link's entry carries none of its own. A name of the program's work
// files would hide the file from every listing and let a later clean-up delete it. The room an archive needs is
// counted over the same entries.
bool Importable(archive_entry* entry, const std::string& fullName, const std::string& name) {
  return archive_entry_filetype(entry) == AE_IFREG && archive_entry_hardlink(entry) == nullptr &&
         !ClimbsOrIsAbsolute(fullName) && qstd::PathIsSafeName(name) && !IsRingIndexName(name) &&
         !qstd::IsWorkName(name);
}

// What becomes of an archive entry by what the archive says of it, given the entry taken so far for each file name.
enum class EntryFate {
  Taken,
  Folder,    // the tree is flattened: neither taken nor left out
  Skipped,   // not Importable
  LongName,  // longer than the device folder's disk takes
  Shadowed,  // another of its name lies nearer the archive's top
};
// Several entries of one file name (copies kept in subfolders of the device folder, as the export writes them too):
// the one nearest the archive's top is taken, the device folder's own file; of equally near ones the later takes the
// place of the earlier. The import and the counting of the room an archive needs both decide here.
EntryFate JudgeEntry(archive_entry* entry, const std::string& fullName, const std::string& name, size_t nameMax,
                     const std::unordered_map<std::string, Chosen>& chosen) {
  if (archive_entry_filetype(entry) == AE_IFDIR) return EntryFate::Folder;
  if (!Importable(entry, fullName, name)) return EntryFate::Skipped;
  if (name.size() > nameMax) return EntryFate::LongName;
  const auto known = chosen.find(name);
  if (known != chosen.end() && EntryDepth(fullName) > known->second.depth) return EntryFate::Shadowed;
  return EntryFate::Taken;
}

// A file placed in the device folder, and whether the file it replaced waits in the backup folder.
struct Placed {
  std::string name;
  std::string target;
  std::string backup;  // empty: there was no file of that name
};

// Puts the device folder back as it was before the placed files came, newest first, and records each one put
// back. False when a replaced file could not be put back (it then stays in the backup folder, which must be kept).
bool PutBack(const std::vector<Placed>& placed, Staging& staging) {
  bool ok = true;
  for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
    const bool done = it->backup.empty() ? unlink(it->target.c_str()) == 0
                                         : rename(it->backup.c_str(), it->target.c_str()) == 0;
    if (!done) {
      XDbgInfo("ERR: import: %s could not be put back: %s\n", it->target.c_str(), std::strerror(errno));
      ok = false;
    } else {
      staging.Record("u " + it->name + "\n");
    }
  }
  return ok;
}

// Puts back what the import killed while placing its files into deviceFolder had placed, from its work folder's
// record, newest first. A file that no longer is the one placed (a download or another import replaced it since,
// or it was written to in place) is left as it is, and so is a file whose backup is gone. False when a file could
// not be put back: the work folder then holds its only copy and is kept.
bool PutBackKilledImport(const std::string& work, const std::string& deviceFolder) {
  std::string text;
  struct stat record {};
  const int fd = open((work + "/placed").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    fstat(fd, &record);
    char buffer[64 * 1024];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);)
      if (n > 0) text.append(buffer, size_t(n));
    close(fd);
  }
  struct Entry {
    std::string name;
    int64_t position;
    uint64_t device, inode;
    int64_t size, mtimeSeconds, mtimeNanoseconds;
    bool replaced;
    bool older;  // a record of an earlier version, without size and time
  };
  std::vector<Entry> entries;
  std::unordered_set<std::string> undone;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = text.substr(start, end - start);
    if (line.compare(0, 2, "u ") == 0) {
      undone.insert(line.substr(2));
      continue;
    }
    Entry e{};
    int replaced = 0, used = 0;
    unsigned long long device = 0, inode = 0;
    long long position = 0, size = 0, seconds = 0, nanoseconds = 0;
    if (std::sscanf(line.c_str(), "f %lld %llu %llu %lld %lld %lld %d %n", &position, &device, &inode, &size, &seconds,
                    &nanoseconds, &replaced, &used) == 7) {
      e.older = false;
    } else if (std::sscanf(line.c_str(), "p %lld %llu %llu %d %n", &position, &device, &inode, &replaced, &used) == 4) {
      e.older = true;
    } else {
      continue;
    }
    if (used <= 0 || size_t(used) >= line.size()) continue;
    e.name = line.substr(size_t(used));
    if (!qstd::PathIsSafeName(e.name)) continue;
    e.position = position;
    e.device = device;
    e.inode = inode;
    e.size = size;
    e.mtimeSeconds = seconds;
    e.mtimeNanoseconds = nanoseconds;
    e.replaced = replaced != 0;
    entries.push_back(std::move(e));
  }
  bool ok = true;
  int restored = 0;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    struct stat st {};
    // Still among the unpacked files: it never moved.
    if (undone.count(it->name) || lstat((work + "/files/" + it->name).c_str(), &st) == 0) continue;
    const std::string target = qstd::PathJoin(deviceFolder, it->name);
    // Only the very file placed goes back: not one that replaced it, nor the placed one changed in place since
    // (its later bytes would be lost).
    if (lstat(target.c_str(), &st) != 0 || uint64_t(st.st_dev) != it->device || uint64_t(st.st_ino) != it->inode)
      continue;
    if (it->older) {
      // An earlier version's record has no size or time: a placed file was written before its line, so one
      // written to later than the record's last line has changed since.
      if (std::make_pair(st.st_mtim.tv_sec, st.st_mtim.tv_nsec) >
          std::make_pair(record.st_mtim.tv_sec, record.st_mtim.tv_nsec))
        continue;
    } else if (int64_t(st.st_size) != it->size || int64_t(st.st_mtim.tv_sec) != it->mtimeSeconds ||
               int64_t(st.st_mtim.tv_nsec) != it->mtimeNanoseconds) {
      continue;
    }
    const std::string backup = work + "/backup/" + std::to_string(it->position);
    const bool done = it->replaced ? rename(backup.c_str(), target.c_str()) == 0 || errno == ENOENT
                                   : unlink(target.c_str()) == 0 || errno == ENOENT;
    if (!done) {
      XDbgInfo("ERR: import: %s could not be put back: %s\n", target.c_str(), std::strerror(errno));
      ok = false;
    } else {
      ++restored;
    }
  }
  if (restored) XDbgInfo("import: put back %d file(s) a killed import had placed in <%s>\n", restored, deviceFolder.c_str());
  return ok;
}

// The disk room the archive's files need, counted from where the import stopped (inside the data of entry
// current, file currentName, of which currentRead bytes were read) to the archive's end: chosen holds the entry
// taken so far for each other file name and what it needs (a later entry of a name replaces it unless it lies
// deeper). Nothing is written; entries that are not imported (names longer than nameMax among them) count as
// they would at the import. going is asked as the counting goes on, as the import asks whether to go on.
// Second: false when only a lower bound is known (the rest of the archive is unreadable, too large to read
// through, or the user stopped the counting).
template <class OnDisk, class Going>
std::pair<uint64_t, bool> CountRoomNeeded(archive* a, archive_entry* current, const std::string& currentName,
                                         uint64_t currentRead, std::unordered_map<std::string, Chosen>& chosen,
                                         size_t nameMax, const OnDisk& onDisk, const Going& going,
                                         std::vector<char>& buffer) {
  // Data that has to be read (decompressed) to get past it; a bomb is not read to its end.
  constexpr uint64_t kMostToRead = 1ull << 30;
  uint64_t readThrough = 0;
  const bool zip = (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP;
  // Gets past the rest of the entry's data; *bytes: all of its bytes, when asked for. False: counting ends.
  auto pass = [&](archive_entry* entry, const std::string& fullName, uint64_t* bytes) {
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) >= 0) {
      const uint64_t size = uint64_t(archive_entry_size(entry));
      if (bytes) *bytes = size;
      // A zip steps over the stored bytes, a sparse entry over its holes; anything else is read through.
      if (!zip && archive_entry_sparse_count(entry) == 0 && (readThrough += size) > kMostToRead) return false;
      return archive_read_data_skip(a) == ARCHIVE_OK;
    }
    uint64_t count = 0, reported = 0;
    for (la_ssize_t n; (n = archive_read_data(a, buffer.data(), buffer.size())) != 0;) {
      if (n < 0 || (readThrough += uint64_t(n)) > kMostToRead) return false;
      count += uint64_t(n);
      if (count - reported >= (1u << 20)) {
        reported = count;
        if (!going(fullName)) return false;
      }
    }
    if (bytes) *bytes = count;
    return true;
  };
  auto total = [&chosen] {
    uint64_t sum = 0;
    for (const auto& [name, c] : chosen) sum += c.room;
    return sum;
  };
  uint64_t rest = 0;
  const bool announced = archive_entry_size_is_set(current) && archive_entry_size(current) >= 0;
  const char* rawCurrent = archive_entry_pathname(current);
  const std::string currentFull = rawCurrent ? rawCurrent : "";
  bool known = pass(current, currentName, &rest);
  // An announced size is the whole entry; otherwise what was read before and now.
  chosen[currentName] = {onDisk(announced ? std::max(rest, currentRead) : currentRead + rest), EntryDepth(currentFull),
                         currentFull};
  while (known) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) break;
    const char* rawName = r < ARCHIVE_WARN ? nullptr : archive_entry_pathname(entry);
    const std::string fullName = rawName ? rawName : "";
    // The user may stop the counting as the import itself; the need stays a lower bound then.
    if (r < ARCHIVE_WARN || !going(fullName)) {
      known = false;
      break;
    }
    const std::string name = qstd::PathGetFileName(fullName);
    if (JudgeEntry(entry, fullName, name, nameMax, chosen) != EntryFate::Taken) {
      known = archive_read_data_skip(a) == ARCHIVE_OK;
      continue;
    }
    uint64_t bytes = 0;
    known = pass(entry, fullName, &bytes);
    // A file whose size is known counts even where the counting then ends.
    if (known || (archive_entry_size_is_set(entry) && archive_entry_size(entry) >= 0))
      chosen[name] = {onDisk(bytes), EntryDepth(fullName), fullName};
  }
  return {total(), known};
}

// Keeps the file at target as backup: a second name for it where possible, else a copy.
bool KeepBackup(const std::string& target, const std::string& backup) {
  if (qstd::SysHardLink(target, backup)) return true;
  return qstd::SysCopyFile(target, backup, false);
}

}  // namespace

namespace {

// One archive import into a device folder, in the order of its steps: the archive opened and the work undone that a
// killed import left (Open, Prepare); its entries listed, each one chosen or left out (ChooseEntry) and the chosen
// ones unpacked into the work folder within the disk's room (UnpackEntry); the unpacked files weighed against the
// device folder's own (ChooseAgainstFolder); each one taking its place (Place), and all of them put back where one
// cannot (RollBack). A step that fails fills the outcome and answers false.
class ArchiveImport {
 public:
  ArchiveImport(const std::string& archivePath, const std::string& deviceFolder, const FolderStep& step,
                const FolderCancelled& cancelled, uint64_t maxUnpackedBytes, const LogReplaceQuestion& askReplace)
      : archivePath_(archivePath),
        deviceFolder_(deviceFolder),
        step_(step),
        cancelled_(cancelled),
        maxUnpackedBytes_(maxUnpackedBytes),
        askReplace_(askReplace) {}

  ArchiveImportOutcome Run() {
    if (Open() && Prepare() && UnpackAll() && Unpacked() && ChooseAgainstFolder() && Place()) {
      out_.copied = int(names_.size());
      out_.ok = true;
    }
    return out_;
  }

 private:
  bool Fail(ArchiveError kind, const std::string& detail, int err, const std::string& why) {
    out_.ok = false;
    out_.copied = out_.added = out_.replaced = 0;
    out_.failure = kind;
    out_.detail = detail;
    out_.errorNumber = err;
    out_.error = why;
    return false;
  }
  std::string ReaderError(const char* otherwise) const {
    const char* text = archive_error_string(a_.get());
    return std::string(text ? text : otherwise);
  }
  // Reports how far the archive has been read; false when the user stops the import.
  bool Progress(const std::string& entry) {
    if (step_)
      step_(std::max<int64_t>(1, archive_filter_bytes(a_.get(), -1)), std::max<int64_t>(1, archiveSize_), entry, "");
    return !(cancelled_ && cancelled_());
  }
  // A file takes whole blocks of the disk.
  uint64_t OnDisk(uint64_t bytes) const {
    return room_.block > 1 ? (bytes / room_.block + (bytes % room_.block ? 1 : 0)) * room_.block : bytes;
  }
  std::string Staged(const std::string& name) const { return staging_.Files() + "/" + name; }

  bool Open();
  bool Prepare();
  bool UnpackAll();
  bool ChooseEntry(archive_entry* entry, const std::string& fullName, const std::string& name);
  bool UnpackEntry(archive_entry* entry, const std::string& fullName, const std::string& name);
  bool Refuse(archive_entry* entry, const std::string& name, uint64_t read, const std::string& why);
  bool Unpacked();
  bool ChooseAgainstFolder();
  bool Place();
  void RollBack(const std::vector<Placed>& placed);

  const std::string archivePath_;
  const std::string deviceFolder_;
  const FolderStep& step_;
  const FolderCancelled& cancelled_;
  const uint64_t maxUnpackedBytes_;
  const LogReplaceQuestion& askReplace_;
  ArchiveImportOutcome out_;
  std::unique_ptr<archive, ArchiveCloser> a_;
  int64_t archiveSize_ = 0;
  Staging staging_;
  UnpackRoom room_;
  uint64_t bound_ = 0;              // what the unpacked files may take on the disk
  size_t nameMax_ = NAME_MAX;       // the longest name the device folder's disk takes
  mode_t fileMode_ = 0;             // of every unpacked file
  std::vector<std::string> names_;  // the files to place, in the order first seen
  std::unordered_map<std::string, Chosen> chosen_;  // the entry unpacked for each name, with its disk room
  uint64_t unpacked_ = 0;                          // disk room of all of them
  std::vector<char> buffer_ = std::vector<char>(64 * 1024);
};

bool ArchiveImport::Open() {
  if (deviceFolder_.empty()) return Fail(ArchiveError::WriteFailed, "", ENOENT, "no device folder");
  a_.reset(archive_read_new());
  if (!a_) return Fail(ArchiveError::Unreadable, "no memory", ENOMEM, "no memory");
  archive_read_support_filter_all(a_.get());
  archive_read_support_format_tar(a_.get());
  archive_read_support_format_gnutar(a_.get());
  archive_read_support_format_zip(a_.get());
  if (archive_read_open_filename(a_.get(), archivePath_.c_str(), 64 * 1024) != ARCHIVE_OK) {
    const std::string why = ReaderError("cannot open");
    return Fail(ArchiveError::Unreadable, why, 0, why);
  }
  struct stat archiveStat {};
  archiveSize_ = stat(archivePath_.c_str(), &archiveStat) == 0 ? int64_t(archiveStat.st_size) : 0;
  return true;
}

bool ArchiveImport::Prepare() {
  qwin::CQDirectory::CreatePathEx(deviceFolder_, nullptr);
  // An import that was killed while placing its files is undone first; its work folder then holds nothing anybody
  // needs.
  for (const qstd::StaleEntry& entry : qstd::TakeStaleWork(deviceFolder_, "import")) {
    if (!entry.folder) continue;
    const std::string work = qstd::PathJoin(deviceFolder_, entry.name);
    if (PutBackKilledImport(work, deviceFolder_)) qstd::RemoveWorkTree(work);
  }
  if (!staging_.Create(deviceFolder_)) {
    const int err = errno;
    return Fail(ArchiveError::WriteFailed, deviceFolder_, err,
                "cannot create a work folder: " + qstd::SysErrorText(err));
  }
  if (maxUnpackedBytes_) room_.freeBytes = maxUnpackedBytes_;
  else room_ = ArchiveUnpackRoom(deviceFolder_);
  bound_ = room_.Bound();
  // A name the device folder's disk cannot hold cannot be written under its own name: skipped, like other names
  // that cannot be.
  const long nameMaxAsked = pathconf(deviceFolder_.c_str(), _PC_NAME_MAX);
  nameMax_ = nameMaxAsked > 0 ? size_t(nameMaxAsked) : size_t(NAME_MAX);
  // Unpacked files get the mode any new file gets here (the umask decides, as for a copied or downloaded file);
  // the archive's own mode is not taken.
  fileMode_ = CreationMode();
  return true;
}

bool ArchiveImport::UnpackAll() {
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a_.get(), &entry);
    if (r == ARCHIVE_EOF) return true;
    if (r < ARCHIVE_WARN) {
      const std::string why = ReaderError("unreadable entry");
      return Fail(ArchiveError::Unreadable, why, 0, why);
    }
    const char* rawName = archive_entry_pathname(entry);
    const std::string fullName = rawName ? rawName : "";
    if (!Progress(fullName)) return Fail(ArchiveError::Cancelled, "", 0, "cancelled");
    const std::string name = qstd::PathGetFileName(fullName);
    if (!ChooseEntry(entry, fullName, name)) {
      archive_read_data_skip(a_.get());
      continue;
    }
    if (!UnpackEntry(entry, fullName, name)) return false;
  }
}

// Which entries are taken (JudgeEntry). An entry left out is counted and named in the list of its reason.
bool ArchiveImport::ChooseEntry(archive_entry* entry, const std::string& fullName, const std::string& name) {
  switch (JudgeEntry(entry, fullName, name, nameMax_, chosen_)) {
    case EntryFate::Taken: return true;
    case EntryFate::Folder: return false;
    case EntryFate::Skipped: LeaveOut(out_.skippedNames, fullName, out_.skipped); return false;
    case EntryFate::LongName: LeaveOut(out_.longNames, fullName, out_.skipped); return false;
    case EntryFate::Shadowed: LeaveOut(out_.shadowedNames, fullName, out_.skipped); return false;
  }
  return false;
}

// Writes a chosen entry into the work folder under its name, within the room the disk has for the archive. An
// earlier entry of that name gives way once this one is written; a path the system cannot take there leaves the
// entry out as a name too long.
bool ArchiveImport::UnpackEntry(archive_entry* entry, const std::string& fullName, const std::string& name) {
  const size_t depth = EntryDepth(fullName);
  const auto known = chosen_.find(name);
  const uint64_t replaced = known == chosen_.end() ? 0 : known->second.room;
  const uint64_t before = unpacked_ - replaced;  // what stays unpacked besides this entry
  const uint64_t left = bound_ - std::min(before, bound_);
  const std::string tooLarge = "unpacked files beyond " + std::to_string(bound_) + " bytes (" + fullName + ")";
  const bool announced = archive_entry_size_is_set(entry) && archive_entry_size(entry) >= 0;
  const uint64_t announcedSize = announced ? uint64_t(archive_entry_size(entry)) : 0;
  // A size the entry announces beyond the bound is refused before a byte is written.
  if (announced && OnDisk(announcedSize) > left) return Refuse(entry, name, 0, tooLarge);

  std::string part = staging_.path() + "/.part.XXXXXX";
  const int fd = mkostemp(part.data(), O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    return Fail(ArchiveError::WriteFailed, name, err, "cannot write " + name + ": " + std::strerror(err));
  }
  fchmod(fd, fileMode_);
  uint64_t written = 0;
  uint64_t reported = 0;
  int err = 0;
  ArchiveError stop = ArchiveError::None;
  std::string why;
  for (;;) {
    const la_ssize_t n = archive_read_data(a_.get(), buffer_.data(), buffer_.size());
    if (n == 0) break;
    if (n < 0) {
      stop = ArchiveError::Unreadable;
      why = ReaderError("unreadable data");
      break;
    }
    written += uint64_t(n);
    // Counted as it comes: an entry may announce less than it holds.
    if (OnDisk(written) > left) {
      stop = ArchiveError::TooLarge;
      why = tooLarge;
      break;
    }
    if (!WriteAll(fd, buffer_.data(), size_t(n))) {
      err = errno;
      stop = ArchiveError::WriteFailed;
      why = "cannot write " + name + ": " + std::strerror(err);
      break;
    }
    if (written - reported >= (1u << 20)) {
      reported = written;
      if (!Progress(fullName)) {
        stop = ArchiveError::Cancelled;
        why = "cancelled";
        break;
      }
    }
  }
  if (close(fd) != 0 && stop == ArchiveError::None) {
    err = errno;
    stop = ArchiveError::WriteFailed;
    why = "cannot write " + name + ": " + std::strerror(err);
  }
  if (stop == ArchiveError::TooLarge) {
    unlink(part.c_str());
    return Refuse(entry, name, written, why);
  }
  if (stop != ArchiveError::None) return Fail(stop, stop == ArchiveError::Unreadable ? why : name, err, why);
  // A placeholder that a killed mover left in the folder the archive was made of holds no data. Judged by the bytes
  // unpacked, before it takes its name: so it neither replaces the device folder's file nor hides another entry of
  // that name that holds the file.
  if (qstd::SysPlaceholderMaker(part)) {
    unlink(part.c_str());
    LeaveOut(out_.skippedNames, fullName, out_.skipped);
    return true;
  }
  if (rename(part.c_str(), Staged(name).c_str()) != 0) {
    err = errno;
    unlink(part.c_str());
    if (err == ENAMETOOLONG) {  // the path, not the name alone, is beyond what the system takes
      LeaveOut(out_.longNames, fullName, out_.skipped);
      return true;
    }
    return Fail(ArchiveError::WriteFailed, name, err, "cannot write " + name + ": " + std::strerror(err));
  }
  if (known == chosen_.end()) {
    names_.push_back(name);
  } else {
    LeaveOut(out_.shadowedNames, known->second.entry, out_.skipped);
  }
  chosen_[name] = {OnDisk(written), depth, fullName};
  unpacked_ = before + OnDisk(written);
  return true;
}

// Beyond the room there is: how much the whole archive needs is counted on (without writing), so that the user
// learns what to make room for. read: the bytes of the refused entry read so far.
bool ArchiveImport::Refuse(archive_entry* entry, const std::string& name, uint64_t read, const std::string& why) {
  const auto counted = CountRoomNeeded(
      a_.get(), entry, name, read, chosen_, nameMax_, [this](uint64_t bytes) { return OnDisk(bytes); },
      [this](const std::string& entryName) { return Progress(entryName); }, buffer_);
  Fail(ArchiveError::TooLarge, std::to_string(bound_), 0, why);
  out_.needed = counted.first;
  out_.neededKnown = counted.second;
  out_.freeBytes = room_.freeBytes;
  out_.keptFree = room_.keptFree;
  return false;
}

// The whole archive is read: from here on the device folder changes, unless there is nothing to place or the user
// stopped the import.
bool ArchiveImport::Unpacked() {
  if (names_.empty()) return Fail(ArchiveError::NoFiles, "", 0, "no file to import");
  if (cancelled_ && cancelled_()) return Fail(ArchiveError::Cancelled, "", 0, "cancelled");
  qstd::KillPoint("import.staged");
  return true;
}

// Which unpacked files take their places, by what the device folder holds. A folder (or anything but a file or link)
// in a file's place cannot be replaced: the import fails, found before anything moves. What JudgeIncoming finds
// decides the rest: an older state of the device folder's log and the same bytes leave the file there as it is, and
// the entry is named; the user decides on the logs that would be replaced by other bytes.
bool ArchiveImport::ChooseAgainstFolder() {
  std::vector<bool> there(names_.size());  // whether the device folder has an entry of that name
  for (size_t i = 0; i < names_.size(); ++i) {
    struct stat st {};
    const std::string& name = names_[i];
    const std::string target = qstd::PathJoin(deviceFolder_, name);
    there[i] = lstat(target.c_str(), &st) == 0;
    if (there[i] && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
      return Fail(ArchiveError::PlaceFailed, name, S_ISDIR(st.st_mode) ? EISDIR : EEXIST,
                  "cannot place " + name + ": not a file in the device folder");
  }
  std::vector<bool> take(names_.size());
  std::vector<size_t> replacingAt;  // where the files that would replace a log by other bytes are in names_
  std::vector<LogReplacement> replacing;
  for (size_t i = 0; i < names_.size(); ++i) {
    const std::string& name = names_[i];
    const std::string target = qstd::PathJoin(deviceFolder_, name);
    const std::string& entry = chosen_.at(name).entry;
    switch (there[i] ? JudgeIncoming(Staged(name), target) : IncomingFile::New) {
      case IncomingFile::Same: LeaveOut(out_.sameNames, entry, out_.kept); break;
      case IncomingFile::OlderState:
        XDbgInfo("import: %s kept: %s of %s is only its beginning\n", target.c_str(), entry.c_str(),
                 archivePath_.c_str());
        LeaveOut(out_.keptNames, entry, out_.kept);
        break;
      case IncomingFile::ReplacesLog:
        replacingAt.push_back(i);
        replacing.push_back({entry, Staged(name), target});
        break;
      default:
        take[i] = true;
        ++(there[i] ? out_.replaced : out_.added);
        break;
    }
  }
  const LogReplaceAnswer answer =
      replacing.empty() || !askReplace_ ? LogReplaceAnswer::KeepLogs : askReplace_(replacing);
  if (answer == LogReplaceAnswer::Cancel) return Fail(ArchiveError::Cancelled, "", 0, "cancelled");
  for (size_t k = 0; k < replacing.size(); ++k) {
    const LogReplacement& r = replacing[k];
    if (answer == LogReplaceAnswer::ReplaceLogs) {
      take[replacingAt[k]] = true;
      ++out_.replaced;
      if (out_.replacedLogNames.size() < kImportNamesKept) out_.replacedLogNames.push_back(r.source);
    } else {
      XDbgInfo("import: %s kept: %s of %s would replace it by other bytes\n", r.target.c_str(), r.source.c_str(),
               archivePath_.c_str());
      LeaveOut(out_.declinedNames, r.source, out_.kept);
    }
  }
  std::vector<std::string> taken;
  for (size_t i = 0; i < names_.size(); ++i)
    if (take[i]) taken.push_back(names_[i]);
  names_ = std::move(taken);
  return true;
}

// Every file is complete: now each takes its place in one step. The files it replaces are kept until the last one
// is placed, so that a failure puts the device folder back as it was.
bool ArchiveImport::Place() {
  std::vector<Placed> placed;
  placed.reserve(names_.size());
  int64_t position = 0;
  for (const std::string& name : names_) {
    const std::string target = qstd::PathJoin(deviceFolder_, name);
    const std::string staged = Staged(name);
    ++position;
    if (step_) step_(position, int64_t(names_.size()), staged, target);
    Placed p{name, target, std::string()};
    struct stat st {}, unpackedStat {};
    const bool replaces = lstat(target.c_str(), &st) == 0;
    if (lstat(staged.c_str(), &unpackedStat) != 0 ||
        !staging_.Record(PlacedLine(position, unpackedStat, replaces, name))) {
      const int err = errno;
      RollBack(placed);
      return Fail(ArchiveError::PlaceFailed, name, err,
                  "cannot record the placing of " + name + ": " + std::strerror(err));
    }
    if (replaces) {
      p.backup = staging_.Backups() + "/" + std::to_string(position);
      if (!KeepBackup(target, p.backup)) {
        const int err = errno;
        RollBack(placed);
        return Fail(ArchiveError::PlaceFailed, name, err, "cannot keep " + target + ": " + std::strerror(err));
      }
    }
    if (rename(staged.c_str(), target.c_str()) != 0) {
      const int err = errno;
      RollBack(placed);
      return Fail(ArchiveError::PlaceFailed, name, err, "cannot place " + name + ": " + std::strerror(err));
    }
    placed.push_back(std::move(p));
    qstd::KillPoint("import.placed-one");
  }
  return true;
}

// The files placed so far give way to what they replaced. Where one cannot, the work folder holds the only copy of
// a replaced file and is kept.
void ArchiveImport::RollBack(const std::vector<Placed>& placed) {
  if (!PutBack(placed, staging_)) staging_.Keep();
}

}  // namespace

ArchiveImportOutcome ImportArchiveToFolder(const std::string& archivePath, const std::string& deviceFolder,
                                           const FolderStep& step, const FolderCancelled& cancelled,
                                           uint64_t maxUnpackedBytes, const LogReplaceQuestion& askReplace) {
  return ArchiveImport(archivePath, deviceFolder, step, cancelled, maxUnpackedBytes, askReplace).Run();
}

}  // namespace dolv
