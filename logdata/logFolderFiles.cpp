// Log folder export to zip and import from folders and archives.
#include "logdata/logFolderFiles.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "support/directory.h"
#include "support/dirwalk.h"
#include "support/path.h"
#include "support/sysfiles.h"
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

// A hidden, unique name beside `path` (reserved as an empty file), for writing that must not show a
// half-made result under the real name.
bool ReserveHiddenName(const std::string& folder, const std::string& name, std::string& out) {
  std::string tmpl = qstd::PathJoin(folder, "." + name + ".XXXXXX");
  const int fd = mkstemp(tmpl.data());
  if (fd < 0) return false;
  close(fd);
  out = tmpl;
  return true;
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

// A private folder inside the device folder that holds an archive's files until all of them are read, so that
// moving them in is a rename on the same file system. Only files this code wrote are ever in it.
class Staging {
 public:
  ~Staging() { Remove(); }
  bool Create(const std::string& parent) {
    std::string tmpl = qstd::PathJoin(parent, ".import-XXXXXX");
    if (!mkdtemp(tmpl.data())) return false;
    path_ = tmpl;
    return true;
  }
  const std::string& path() const { return path_; }
  void Remove() {
    if (path_.empty()) return;
    std::vector<qwin::DirEntry> entries;
    if (qwin::ListFolder(path_, entries))
      for (const auto& e : entries) unlink(qstd::PathJoin(path_, e.name).c_str());  // never follows a link
    rmdir(path_.c_str());
    path_.clear();
  }

 private:
  std::string path_;
};

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

}  // namespace

bool IsRingIndexName(const std::string& fileName) { return Lower(fileName) == "dolvlog.ini"; }

std::vector<std::string> CollectFolderTree(const std::string& folder) {
  std::vector<std::string> files;
  qwin::CQDirectory dir;
  dir.EnumFiles(
      folder,
      [&](const std::string& path, void*) {
        files.push_back(path);
        return 1;
      },
      "*.*", 1);
  return files;
}

std::vector<std::string> CollectFolderFiles(const std::string& folder) {
  std::vector<std::string> files;
  qwin::CQDirectory dir;
  dir.EnumFiles(
      folder,
      [&](const std::string& path, void*) {
        files.push_back(path);
        return 1;
      },
      "*.*", 0);
  return files;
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
  const std::vector<std::string> files = archivePath.empty() ? std::vector<std::string>() : CollectFolderTree(folder);
  if (files.empty()) return out;  // Empty

  out.result = ExportResult::CreateFailed;
  std::string hidden;
  if (!ReserveHiddenName(targetFolder, qstd::PathGetFileName(archivePath), hidden)) return out;
  ZipHandle* zip = ZipCreateFile(hidden, nullptr);
  if (!zip) {
    unlink(hidden.c_str());
    return out;
  }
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
    if (ZipAddFile(zip, entry, file) != kZipOk) {
      XDbgInfo("ERR: export: cannot add %s to %s\n", file.c_str(), archivePath.c_str());
      out.result = ExportResult::AddFailed;
      out.failedFile = file;
      break;
    }
  }
  if (out.result == ExportResult::Ok && cancelled && cancelled()) out.result = ExportResult::Cancelled;
  const ZipResult closed = ZipClose(zip);
  if (out.result == ExportResult::Ok && closed != kZipOk) out.result = ExportResult::CloseFailed;
  if (out.result == ExportResult::Ok && rename(hidden.c_str(), archivePath.c_str()) != 0)
    out.result = ExportResult::CloseFailed;
  if (out.result != ExportResult::Ok) {
    unlink(hidden.c_str());
    return out;
  }
  out.archive = archivePath;
  return out;
}

FolderImportOutcome ImportFilesToFolder(const std::vector<std::string>& files, const std::string& deviceFolder,
                                        const FolderStep& step, const FolderCancelled& cancelled) {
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
      ++out.skipped;
      continue;
    }
    if (qstd::SysCopyFile(file, target, true)) {
      ++out.copied;
    } else if (errno == EBUSY) {
      ++out.skipped;  // the file already is the device folder's own
    } else {
      XDbgInfo("ERR: import: cannot copy %s to %s: %s\n", file.c_str(), target.c_str(), std::strerror(errno));
      out.failed.push_back(file);
    }
  }
  if (cancelled && cancelled()) out.cancelled = true;
  return out;
}

ArchiveImportOutcome ImportArchiveToFolder(const std::string& archivePath, const std::string& deviceFolder,
                                           const FolderStep& step) {
  ArchiveImportOutcome out;
  if (deviceFolder.empty()) {
    out.error = "no device folder";
    return out;
  }
  std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
  if (!a) {
    out.error = "no memory";
    return out;
  }
  archive_read_support_filter_all(a.get());
  archive_read_support_format_tar(a.get());
  archive_read_support_format_gnutar(a.get());
  archive_read_support_format_zip(a.get());
  if (archive_read_open_filename(a.get(), archivePath.c_str(), 64 * 1024) != ARCHIVE_OK) {
    out.error = archive_error_string(a.get()) ? archive_error_string(a.get()) : "cannot open";
    return out;
  }
  qwin::CQDirectory::CreatePathEx(deviceFolder, nullptr);
  Staging staging;
  if (!staging.Create(deviceFolder)) {
    out.error = std::string("cannot create a work folder: ") + std::strerror(errno);
    return out;
  }
  std::vector<std::string> names;  // in the order first seen; a later entry of a name replaces the staged file
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) {
      out.error = archive_error_string(a.get()) ? archive_error_string(a.get()) : "unreadable entry";
      return out;
    }
    const char* rawName = archive_entry_pathname(entry);
    const std::string fullName = rawName ? rawName : "";
    const std::string name = qstd::PathGetFileName(fullName);
    // Only the bytes of plain files are taken; a hard link's entry carries none of its own.
    if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr ||
        ClimbsOrIsAbsolute(fullName) ||
        !qstd::PathIsSafeName(name) || IsRingIndexName(name)) {
      archive_read_data_skip(a.get());
      continue;
    }
    std::string part;
    if (!ReserveHiddenName(staging.path(), "part", part)) {
      out.error = std::string("cannot write: ") + std::strerror(errno);
      return out;
    }
    const int fd = open(part.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    bool written = fd >= 0;
    for (;;) {
      if (!written) break;
      const la_ssize_t n = archive_read_data(a.get(), buffer.data(), buffer.size());
      if (n == 0) break;
      if (n < 0) {
        out.error = archive_error_string(a.get()) ? archive_error_string(a.get()) : "unreadable data";
        if (fd >= 0) close(fd);
        return out;
      }
      written = WriteAll(fd, buffer.data(), size_t(n));
    }
    const int err = errno;
    if (fd >= 0 && close(fd) != 0) written = false;
    if (!written) {
      out.error = std::string("cannot write ") + name + ": " + std::strerror(err);
      return out;
    }
    const std::string staged = qstd::PathJoin(staging.path(), name);
    if (rename(part.c_str(), staged.c_str()) != 0) {
      out.error = std::string("cannot write ") + name + ": " + std::strerror(errno);
      return out;
    }
    bool seen = false;
    for (const auto& n : names) seen = seen || n == name;
    if (!seen) names.push_back(name);
  }
  if (names.empty()) {
    out.error = "no file to import";
    return out;
  }
  // Every file is complete: now each replaces its namesake in one step.
  int64_t position = 0;
  for (const auto& name : names) {
    const std::string target = qstd::PathJoin(deviceFolder, name);
    if (step) step(++position, int64_t(names.size()), qstd::PathJoin(staging.path(), name), target);
    if (rename(qstd::PathJoin(staging.path(), name).c_str(), target.c_str()) != 0) {
      out.error = std::string("cannot place ") + name + ": " + std::strerror(errno);
      return out;
    }
    ++out.copied;
  }
  out.ok = true;
  return out;
}

}  // namespace dolv
