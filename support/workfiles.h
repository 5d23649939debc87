// Names of the temporary files and work folders that the file writers keep beside their targets (INI and
// registry write-back, copies, ring moves, zip export, archive import staging, downloads), the locks by which their
// makers tell that they still work on them, and the removal of what ended makers left.
//   "." + base + ".dolvtmp-" + maker's process id + "-" + six letters or digits
// base is the target's file name (cut to 200 bytes), or a word naming the work ("import"). Of the six, three are
// chance and three a check of them with the id, which tells these names from earlier releases' (six at random).
//
// A maker holds an exclusive flock on its work file or folder (WorkHold) from the moment the name exists until it is
// renamed or removed; it makes the name and locks it under a shared lock on the folder (FolderLock), which every
// clean-up takes exclusively while it judges. A clean-up removes only what it can lock: the kernel lets a lock go when
// its process ends, whatever its id, namespace or clock, on FUSE disks too. Where a disk keeps no locks nothing is
// taken for a leftover. Earlier releases' names, which no lock guards, are judged by their maker's process id as those
// releases did.
#pragma once
#include <string>
#include <vector>

namespace qstd {

// The lock that tells a work file's or work folder's maker is at work on it. Move-only; the lock goes with the object
// or at Release(), after which the entry is a leftover for the next clean-up unless it was renamed or removed first.
class WorkHold {
 public:
  WorkHold() = default;
  explicit WorkHold(int lockedFd) : fd_(lockedFd) {}
  ~WorkHold() { Release(); }
  WorkHold(WorkHold&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  WorkHold& operator=(WorkHold&& other) noexcept;
  WorkHold(const WorkHold&) = delete;
  WorkHold& operator=(const WorkHold&) = delete;
  bool Held() const { return fd_ >= 0; }
  // The descriptor the lock is on (the work entry itself); -1 when nothing is held.
  int Descriptor() const { return fd_; }
  void Release();

 private:
  int fd_ = -1;
};

// A lock on a folder itself: shared by the makers of work names in it, exclusive for the clean-ups that judge them and
// for the no-replace moves on disks without the calls that make them safe (sysfiles.h). It waits a bounded time for
// another holder. Where it cannot be had, Held() is false and Error() says why: EACCES (the folder cannot be opened for
// reading), ENOLCK (the disk keeps no locks), EAGAIN (another program held it beyond the wait); Why() names the folder.
class FolderLock {
 public:
  enum Mode { kShared, kExclusive };
  // folder: "" for the current folder.
  FolderLock(const std::string& folder, Mode mode);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool Held() const { return fd_ >= 0; }
  int Error() const { return error_; }
  std::string Why() const;

 private:
  std::string folder_;
  int fd_ = -1;
  int error_ = 0;
};

// The folder of a path ("" for the current one, "/" for the root).
std::string FolderOf(const std::string& path);

// A new, empty work file in folder (the current folder when empty), opened for reading and writing with close-on-exec
// and mode 0600, held by *hold; the descriptor, or -1 with errno. *path receives its path.
int WorkFileCreate(const std::string& folder, const std::string& base, std::string* path, WorkHold* hold);
// A new, empty work folder (mode 0700), held by *hold; false with errno.
bool WorkFolderCreate(const std::string& folder, const std::string& base, std::string* path, WorkHold* hold);
// A new work file beside target (in its folder, named after it), as WorkFileCreate makes one, once the work files
// that ended writers left of that target are removed: how every write that replaces one file begins.
int WorkFileBeside(const std::string& target, std::string* path, WorkHold* hold);
// A fresh work name for base with this process's id, for a file made elsewhere (on a server).
std::string WorkName(const std::string& base);

// Removes a work file or folder, with everything in it; links are removed, never followed.
bool RemoveWorkTree(const std::string& path);
// Removes a work folder emptied by its holder. A FUSE disk may still hold a file just closed and removed in it under a
// hidden name until its daemon has heard of the close; that is waited for, a bounded time.
bool RemoveEmptiedFolder(const std::string& path);

// True for a name of the form above, of this release or an earlier one. base and pid receive its parts when given.
bool IsWorkName(const std::string& name);
bool ParseWorkName(const std::string& name, std::string* base, long* pid);

// A work entry of folder whose maker is gone, held now by the one who found it, so that no other clean-up acts on it
// meanwhile. Only regular files and folders are ever taken: a link, pipe or device under a work name is left alone.
struct StaleEntry {
  std::string name;
  bool folder = false;
  bool earlier = false;  // of an earlier release's form, judged by its maker's id: no lock told of its maker
  WorkHold hold;
};

// Whether the work entry name in folder is a leftover of a maker that is gone (see StaleEntry); the lock taken to
// tell is let go again.
bool WorkIsStale(const std::string& folder, const std::string& name);

// For a leftover at path that names its maker by the id pid alone (a placeholder of an earlier release): whether that
// maker has ended. This process never makes one, so one that names this process's id is an earlier run's.
bool MakerOfLeftoverEnded(const std::string& path, long pid);

// The work files and folders of base in folder whose maker is gone, each held for the caller.
std::vector<StaleEntry> TakeStaleWork(const std::string& folder, const std::string& base);

// Removes the work files and folders of base in folder whose maker is gone. With an empty base it removes the work
// files of any base, but no work folder: a folder may hold a writer's record that only its own kind of writer can act
// on. Folders go with their contents; links are removed as links and never followed. Answers how many were removed.
int RemoveStaleWork(const std::string& folder, const std::string& base);

}  // namespace qstd
