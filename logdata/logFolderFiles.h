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

// The names an import's outcome keeps of each kind of file left out: the first ones, as many as this.
constexpr size_t kImportNamesKept = 100;

// The ring index of an adapter's log folder; imports never copy it (the folder keeps its own).
bool IsRingIndexName(const std::string& fileName);

// What a walk of a folder found. Files: regular files and links to them. Skipped: entries that are not taken,
// so that the user can be told: links that lead to no file (dangling, or to a folder: never walked) or to a
// placeholder, sockets, pipes and devices, and folders that cannot be read. The program's own work files and folders
// and the placeholders of its moves (leftovers of a writer or mover that was stopped; support/sysfiles.h) are no
// data and appear in neither list.
struct FolderListing {
  std::vector<std::string> files;
  std::vector<std::string> skipped;
};
// Every file below the folder, subfolders included; each folder's files in name order before its subfolders.
FolderListing ListFolderTree(const std::string& folder);
// The files directly in the folder, in name order. Its subfolders are not walked: they are skipped, each named
// with a trailing '/'.
FolderListing ListFolderFiles(const std::string& folder);

// "<target folder>/<last component of the device folder>.zip"; empty when the device folder has no last
// component (empty or "/").
std::string ExportArchivePath(const std::string& deviceFolder, const std::string& targetFolder);

enum class ExportResult { Ok, Empty, CreateFailed, AddFailed, CloseFailed, Cancelled };
struct ExportOutcome {
  ExportResult result = ExportResult::Empty;
  std::string archive;               // the archive's path (present only after Ok)
  std::string failedFile;            // the file that could not be added
  int errorNumber = 0;               // errno of a failed write (ENOSPC: the target folder's disk is full)
  std::vector<std::string> skipped;  // entries of the device folder that are not in the archive
};
// Zips every file below deviceFolder; entry names begin with the folder's own name. The archive is written
// under a work name and takes its real name only when complete, so a failure or a cancel leaves no archive and
// an earlier archive of the same name stays as it was; work files of an export that was killed are removed.
ExportOutcome ExportFolderToZip(const std::string& deviceFolder, const std::string& targetFolder,
                                const FolderStep& step, const FolderCancelled& cancelled);

// How an incoming file stands to the device folder's file of its name (local).
enum class IncomingFile {
  New,          // local is no regular file (mostly: there is none)
  Own,          // local is the very same file (the device folder as its own source)
  Same,         // the same bytes: nothing to take
  OlderState,   // local is a log and the incoming file only its beginning: taking it would lose the rows since
  Replaces,     // replaces local: a longer state of the same log, or any other file (a report header, notes)
  ReplacesLog,  // would replace local, a log, by other bytes: neither file is the beginning of the other
};
// Judged by the bytes; a log is what the readers take, told by its head as they tell it. A log only grows, while any
// other file (a report header, a user's notes) may well get shorter in a newer state. An incoming file that cannot
// be read is judged Replaces: its copy fails and is told.
IncomingFile JudgeIncoming(const std::string& incoming, const std::string& local);

// An incoming file that would replace a log of the device folder by other bytes (IncomingFile::ReplacesLog): most
// often another device's day of the same name, from a wrong stick or archive.
struct LogReplacement {
  std::string source;    // as the user knows it: the incoming file's path, or the archive entry's name
  std::string incoming;  // where its bytes can be read
  std::string target;    // the device folder's log
};
// Those of the files (in their order) that would replace a log of deviceFolder by other bytes. Nothing is written.
std::vector<LogReplacement> FindLogReplacements(const std::vector<std::string>& files, const std::string& deviceFolder);

struct FolderImportOutcome {
  int copied = 0;    // added + replaced
  int added = 0;     // files with no namesake in the device folder
  int replaced = 0;  // files that replaced their namesake
  int kept = 0;      // files not taken because the device folder's file stays: all of sameNames, keptNames, declinedNames
  int skipped = 0;   // files not taken for other reasons: all of skippedNames and ownNames
  std::vector<std::string> skippedNames;   // the ring index, placeholders (a link to one too)
  std::vector<std::string> ownNames;       // files that already are the device folder's own
  std::vector<std::string> keptNames;      // older states of the device folder's logs (IncomingFile::OlderState)
  std::vector<std::string> sameNames;      // files the device folder holds with the same bytes
  std::vector<std::string> declinedNames;  // files that would have replaced a log by other bytes, not let to
  std::vector<std::string> replacedLogNames;  // files that replaced a log by other bytes, as they were let to
  // (each list: the files' paths, the first kImportNamesKept)
  std::vector<std::string> failed;  // every file that could not be copied
  std::vector<int> failedErrors;    // the errno of each, in the same order
  bool cancelled = false;
};

// Copies each file into deviceFolder (created when missing) under its own name. A file is replaced only once
// its new copy is complete, and never by a placeholder's bytes (judged on the copy; a link by the file it leads
// to). What JudgeIncoming finds decides: an older state of a log there, the same bytes, and the device folder's own
// files (the folder as its own source) leave the file there as it is, as the ring index is left; a log that would be
// replaced by other bytes is replaced only with replaceLogs.
FolderImportOutcome ImportFilesToFolder(const std::vector<std::string>& files, const std::string& deviceFolder,
                                        const FolderStep& step, const FolderCancelled& cancelled,
                                        bool replaceLogs = false);

enum class ArchiveError {
  None,
  Unreadable,   // the archive or one of its entries cannot be read; detail: the reader's reason
  WriteFailed,  // a file could not be unpacked (disk full, ...); detail: the file's name
  PlaceFailed,  // a file could not take its place (a folder of that name, ...); detail: the file's name
  TooLarge,     // the files would take more room than the disk can give; detail: the bound in bytes
  NoFiles,      // nothing in the archive to import
  Cancelled,
};

struct ArchiveImportOutcome {
  bool ok = false;
  int copied = 0;    // added + replaced
  int added = 0;     // files with no namesake in the device folder
  int replaced = 0;  // files that replaced their namesake
  int kept = 0;      // files not taken because the device folder's file stays: all of sameNames, keptNames, declinedNames
  int skipped = 0;                   // entries not taken for other reasons: all of those named below
  std::vector<std::string> skippedNames;   // links, devices, names that climb, work names, the ring index, placeholders
  std::vector<std::string> shadowedNames;  // files left for another of their name (nearer the top, or later)
  std::vector<std::string> longNames;      // names too long for the device folder's disk
  std::vector<std::string> keptNames;      // older states of the device folder's logs (IncomingFile::OlderState)
  std::vector<std::string> sameNames;      // files the device folder holds with the same bytes
  std::vector<std::string> declinedNames;  // files that would have replaced a log by other bytes, not let to
  std::vector<std::string> replacedLogNames;  // files that replaced a log by other bytes, as they were let to
  // (each list: the entries' names in the archive, the first kImportNamesKept)
  ArchiveError failure = ArchiveError::None;
  std::string detail;                // see ArchiveError
  int errorNumber = 0;               // errno of a failed write or placement
  std::string error;                 // the whole reason, for the trace
  // TooLarge: the room the archive's files need on the disk (each file rounded up to whole blocks); a lower
  // bound unless neededKnown (the rest of the archive was too large to count). What the disk had free, and the
  // part of it that is kept free.
  uint64_t needed = 0;
  bool neededKnown = false;
  uint64_t freeBytes = 0;
  uint64_t keptFree = 0;
};

// Room for the unpacked files of an archive on the device folder's disk: what it has free, the part of that
// kept for everything else that writes there (downloads, settings: 256 MiB, or a 64th of a smaller disk), and
// its block size (a file takes whole blocks).
struct UnpackRoom {
  uint64_t freeBytes = 0;
  uint64_t keptFree = 0;
  uint64_t block = 1;
  // What the unpacked files may take: the free space less the part kept free.
  uint64_t Bound() const { return freeBytes > keptFree ? freeBytes - keptFree : 0; }
};
// All zero when the folder's disk cannot be asked.
UnpackRoom ArchiveUnpackRoom(const std::string& deviceFolder);
// Bytes the unpacked files of an archive may take there: its free space less the part kept free.
uint64_t ArchiveUnpackBound(const std::string& deviceFolder);

// What the user lets become of the device folder's logs that an import would replace by other bytes: they stay and
// only the other files come, they are replaced too, or nothing is imported.
enum class LogReplaceAnswer { KeepLogs, ReplaceLogs, Cancel };
using LogReplaceQuestion = std::function<LogReplaceAnswer(const std::vector<LogReplacement>&)>;

// Reads a tar (plain or compressed) or zip archive and puts its regular files, flattened to their own names, into
// deviceFolder, the ring index left out. Of several files of one name the one nearest the archive's top is taken (of
// those equally near, the last), so that an exported folder's own files win over the copies in its subfolders; the
// others are skipped. Links, folders, devices, names that are no plain file name, names too long for the disk, names
// of the program's work files and placeholders (judged by the bytes unpacked; one takes no name, so it hides no file of
// its name) are never written and are counted as skipped. What JudgeIncoming finds of each file against its
// namesake in deviceFolder decides: an older state of a log there and the same bytes leave that one as it is and are
// counted as kept; a file that would replace a log by other bytes waits for askReplace, asked once with all of them
// when the archive has been read and before any file takes its place (none: those logs stay), and its Cancel changes
// nothing; any other replaces its namesake. Files are created with the mode the umask gives any new file. All or nothing: the files are unpacked
// into a work folder inside deviceFolder first, and only when the whole archive has been read do they take their
// places; if one cannot, the ones placed before it are put back as they were. An unreadable archive, a failed write,
// files beyond maxUnpackedBytes (0: the room ArchiveUnpackRoom finds, files counted in whole blocks) or an archive
// without a file to import change nothing. step reports the archive's bytes read of its size for each entry as it is
// read, then each file as it takes its place; cancelled is polled as often and stops the import with nothing changed,
// as long as no file has been placed. An import that was killed while placing its files is undone first (each file it
// placed that is still the one it placed, unchanged in size and modification time, gives way to what it replaced), and
// its work folder removed.
ArchiveImportOutcome ImportArchiveToFolder(const std::string& archive, const std::string& deviceFolder,
                                           const FolderStep& step, const FolderCancelled& cancelled = {},
                                           uint64_t maxUnpackedBytes = 0, const LogReplaceQuestion& askReplace = {});

}  // namespace dolv
