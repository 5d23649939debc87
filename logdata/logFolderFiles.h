// The file work behind a device's log folder export and import: the whole folder into one zip archive, the
// top-level files of a folder, and the regular files of tar or zip archives, flattened into the folder.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dolv {

// Called before each file with its 1-based position, the total, the file and where it goes.
using FolderStep = std::function<void(int64_t position, int64_t total, const std::string& source,
                                      const std::string& target)>;
// Polled before each file and once after the last; true stops the work.
using FolderCancelled = std::function<bool()>;

// The ring index of an adapter's log folder; imports never copy it (the folder keeps its own).
bool IsRingIndexName(const std::string& fileName);

// Every file below the folder, subfolders included (links to folders are not walked), in name order.
std::vector<std::string> CollectFolderTree(const std::string& folder);
// The regular files directly in the folder (links to files count), in name order.
std::vector<std::string> CollectFolderFiles(const std::string& folder);

// "<target folder>/<last component of the device folder>.zip"; empty when the device folder has no last
// component (empty or "/").
std::string ExportArchivePath(const std::string& deviceFolder, const std::string& targetFolder);

enum class ExportResult { Ok, Empty, CreateFailed, AddFailed, CloseFailed, Cancelled };
struct ExportOutcome {
  ExportResult result = ExportResult::Empty;
  std::string archive;     // the archive's path (present only after Ok)
  std::string failedFile;  // the file that could not be added
};
// Zips every file below deviceFolder; entry names begin with the folder's own name. The archive is written
// under a hidden name and takes its real name only when complete, so a failure or a cancel leaves no archive
// and an earlier archive of the same name stays as it was.
ExportOutcome ExportFolderToZip(const std::string& deviceFolder, const std::string& targetFolder,
                                const FolderStep& step, const FolderCancelled& cancelled);

struct FolderImportOutcome {
  int copied = 0;
  int skipped = 0;  // the ring index, and files that already are the device folder's own
  std::vector<std::string> failed;
  bool cancelled = false;
};
// Copies each file into deviceFolder (created when missing) under its own name. A file is replaced only once
// its new copy is complete.
FolderImportOutcome ImportFilesToFolder(const std::vector<std::string>& files, const std::string& deviceFolder,
                                        const FolderStep& step, const FolderCancelled& cancelled);

struct ArchiveImportOutcome {
  bool ok = false;
  int copied = 0;
  std::string error;  // why it failed, for the trace
};
// Reads a tar (plain or compressed) or zip archive and puts its regular files, flattened to their own names,
// into deviceFolder; last one of a name wins, the ring index is left out. Links, folders, devices and names
// that are no plain file name are never written. Nothing reaches the device folder until the whole archive
// has been read: an unreadable archive, a write failure or an archive without a file to import changes
// nothing. step is called once per file as it takes its place in the device folder.
ArchiveImportOutcome ImportArchiveToFolder(const std::string& archive, const std::string& deviceFolder,
                                           const FolderStep& step);

}  // namespace dolv
