// Files, volumes and process facts over POSIX.
#include "support/sysfiles.h"
#include "support/sysfiles_testing.h"

#include <dlfcn.h>
#include <link.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string_view>
#include <vector>

#include "support/dirwalk.h"
#include "support/killpoint.h"
#include "support/winerror.h"
#include "support/workfiles.h"
#include "support/xdbg.h"

namespace qstd {
namespace {

// statvfs of the path or of its nearest existing parent (a folder about to be made still has a volume).
bool StatVolume(const std::string& path, struct statvfs& out) {
  std::string p = path.empty() ? std::string(".") : path;
  for (;;) {
    if (::statvfs(p.c_str(), &out) == 0) return true;
    if (errno != ENOENT && errno != ENOTDIR) return false;
    std::string parent = std::filesystem::path(p).parent_path().string();
    if (parent.empty()) parent = ".";
    if (parent == p) return false;
    p = parent;
  }
}

uint32_t Clamp32(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

uint32_t LastCode(int err) { return qwin::HResultFromWinError(qwin::WinErrorFromErrno(err)); }

// Copies a regular file's bytes, mode and modification time into out, an open new file; false with errno on failure.
// The source is opened without waiting, so that a pipe or device put in the file's place meanwhile is refused rather
// than blocking the copy.
bool CopyInto(const std::string& from, int out) {
  int in = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int e = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(in);
    errno = e;
    return false;
  }
  bool ok = ::fchmod(out, st.st_mode & 07777 & ~mode_t(SysProcessUmask())) == 0;
  char buf[65536];
  while (ok) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      done += w;
    }
  }
  const int e = errno;
  if (ok) {
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
  }
  ::close(in);
  errno = e;
  return ok;
}

// The same into a new file at to, which a failure removes again.
bool CopyContents(const std::string& from, const std::string& to) {
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) return false;
  bool ok = CopyInto(from, out);
  int e = errno;
  if (::close(out) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (!ok) {
    ::unlink(to.c_str());
    errno = e;
  }
  return ok;
}

// The disk the tests pretend (sysfiles_testing.h): an error number per call, 0 for the real call.
std::atomic<int> g_renameNoReplaceError{0};
std::atomic<int> g_linkError{0};
std::atomic<int> g_unlinkAfterLinkError{0};
std::atomic<int> g_exchangeError{0};

int Pretended(const std::atomic<int>& error) { return error.load(std::memory_order_relaxed); }

// The last failure of this thread's file-layer call that knew more than its error number (SysErrorText).
thread_local int t_detailError = 0;
thread_local std::string t_detail;

// Fails with error, told in words by detail.
bool FailWith(int error, const std::string& detail) {
  SysSetErrorText(error, detail);
  return false;
}

// renameat2 with flags (RENAME_NOREPLACE, or RENAME_EXCHANGE which swaps two names at once); *unsupported tells a
// file system that has no such rename from a rename that failed.
bool TryRenameAt2(const std::string& from, const std::string& to, unsigned flags, bool* unsupported) {
  *unsupported = false;
  if (const int e = Pretended(flags == RENAME_EXCHANGE ? g_exchangeError : g_renameNoReplaceError)) {
    errno = e;
  } else if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0) {
    return true;
  }
  *unsupported = errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP;
  return false;
}

int Link(const std::string& from, const std::string& to) {
  if (const int e = Pretended(g_linkError)) {
    errno = e;
    return -1;
  }
  return ::link(from.c_str(), to.c_str());
}

// A link refused because the disk or the file cannot have one more name, not because the new name is taken or the
// old one is missing: exFAT through FUSE and other FUSE file systems answer EPERM, some ENOSYS or EOPNOTSUPP; a file
// at its link limit EMLINK. A folder, which is never linked, answers EPERM too.
bool LinkUnsupported(int error) {
  return error == EPERM || error == ENOSYS || error == EOPNOTSUPP || error == EMLINK;
}

// A placeholder's bytes, as earlier releases reserved a name with one on a disk without links: a first line that begins
// with a NUL and a byte UTF-8 never holds, so that no text, INI, RIFF, zip or gzip file begins like it, then the
// maker's process id on a line of its own, and nothing more.
constexpr std::string_view kPlaceholderMagic{"\0\xFF" "dolv placeholder\n", 19};

// The maker's id that a placeholder's bytes name; 0 for any other bytes.
long ParsePlaceholder(std::string_view bytes) {
  const size_t head = kPlaceholderMagic.size();
  if (bytes.size() < head + 2 || bytes.substr(0, head) != kPlaceholderMagic || bytes.back() != '\n') return 0;
  const std::string_view digits = bytes.substr(head, bytes.size() - head - 1);
  if (digits.size() > 10 || digits[0] == '0') return 0;
  long pid = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid <= INT_MAX ? pid : 0;
}

// The bytes of a regular file of at most max bytes at path, and its identity in *st; false for anything else (a link,
// a folder, a pipe or a device is never opened) or a larger file.
bool ReadSmallFile(const std::string& path, size_t max, std::string* bytes, struct stat* st) {
  if (::lstat(path.c_str(), st) != 0 || !S_ISREG(st->st_mode) || st->st_size > off_t(max)) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat opened {};
  char buf[kSysPlaceholderMaxBytes + 1];
  size_t got = 0;
  bool ok = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_dev == st->st_dev &&
            opened.st_ino == st->st_ino;
  while (ok && got < sizeof buf) {
    const ssize_t n = ::read(fd, buf + got, sizeof buf - got);
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    else got += size_t(n);
  }
  ::close(fd);
  if (!ok || got > max) return false;
  bytes->assign(buf, got);
  return true;
}

// What a leftover's judge found at a name: a stale placeholder, or (when asked for) an empty regular file.
SysLeftover JudgeLeftover(const std::string& path, bool emptyToo, struct stat* seen, std::string* bytes) {
  if (!ReadSmallFile(path, kSysPlaceholderMaxBytes, bytes, seen)) return SysLeftover::None;
  if (bytes->empty()) return emptyToo ? SysLeftover::Empty : SysLeftover::None;
  return MakerOfLeftoverEnded(path, ParsePlaceholder(*bytes)) ? SysLeftover::Placeholder : SysLeftover::None;
}

// Whether what was taken aside (now at aside, where only its taker reaches it) is the leftover judged at its name: the
// same file (its number, which a rename keeps, exFAT through FUSE too), bytes, size and modification time.
bool SameLeftover(const std::string& aside, const struct stat& seen, const std::string& judged) {
  std::string bytes;
  struct stat now {};
  return ReadSmallFile(aside, kSysPlaceholderMaxBytes, &bytes, &now) && bytes == judged && now.st_dev == seen.st_dev &&
         now.st_size == seen.st_size && now.st_mtim.tv_sec == seen.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == seen.st_mtim.tv_nsec && now.st_ino == seen.st_ino;
}

// The folder lock that a no-replace move on a disk without the calls that make it safe needs; false with errno and the
// reason in words where it cannot be had: the move is refused then, never made unguarded.
bool LockOrRefuse(const FolderLock& lock, const std::string& to) {
  if (lock.Held()) return true;
  return FailWith(lock.Error(), "cannot move to " + to + ": " + lock.Why());
}

// A no-replace rename where neither renameat2's nor a hard link is there, under the folder's exclusive lock, which the
// caller holds: one look finds the name free and the rename follows it. Every mover of the file layer on this machine
// waits for the lock, so none takes the name in between; only another program's file moved there in the moment of that
// one call would be replaced. Nothing is made at the new name before the rename, so a mover killed at any point leaves
// nothing behind.
bool LookAndRename(const std::string& from, const std::string& to) {
  KillPoint("sysfiles.placeholder-made");
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  if (errno != ENOENT) return false;
  return ::rename(from.c_str(), to.c_str()) == 0;
}

// The fallback of a no-replace rename: a hard link takes the new name only while it is free, the old name goes after;
// where the disk has no links, the look and the rename go under the folder's lock (held already when locked). A look
// for the name and a rename after it, unguarded, would let two movers of this machine take one name.
bool LinkIntoPlace(const std::string& from, const std::string& to, bool locked) {
  KillPoint("sysfiles.rename-fallback");
  if (Link(from, to) != 0) {
    if (!LinkUnsupported(errno)) return false;
    if (locked) return LookAndRename(from, to);
    const FolderLock lock(FolderOf(to), FolderLock::kExclusive);
    return LockOrRefuse(lock, to) && LookAndRename(from, to);
  }
  int unlinked = 0;
  if (const int e = Pretended(g_unlinkAfterLinkError)) {
    errno = e;
    unlinked = -1;
  } else {
    unlinked = ::unlink(from.c_str());
  }
  if (unlinked == 0 || errno == ENOENT) return true;
  // Both names stand, so nothing moved: the new name, the link just made, goes again while it is still this file, and
  // the caller learns that the move failed.
  const int e = errno;
  struct stat a {}, b {};
  if (::lstat(from.c_str(), &a) == 0 && ::lstat(to.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino)
    ::unlink(to.c_str());
  errno = e;
  return false;
}

bool RenameNoReplaceOnce(const std::string& from, const std::string& to, bool locked) {
  bool unsupported = false;
  if (TryRenameAt2(from, to, RENAME_NOREPLACE, &unsupported)) return true;
  return unsupported && LinkIntoPlace(from, to, locked);
}

bool MoveNoReplace(const std::string& from, const std::string& to);

// The work folders ("aside") in which a judge holds what it took from a name while it looks at it.
constexpr const char* kAsideBase = "aside";

// Gives what was taken aside its name back, never over a file that took the name meanwhile: that one stays, and the
// one given back is kept as "<name>.kept" (".kept.2", ...), which tells the user where it went. locked: the caller
// holds the folder's exclusive lock. False when it stays where it is.
bool GiveBack(const std::string& aside, const std::string& path, bool locked, std::string* where) {
  auto place = [&](const std::string& to) {
    return locked ? RenameNoReplaceOnce(aside, to, true) : MoveNoReplace(aside, to);
  };
  *where = path;
  bool placed = place(*where);
  for (int n = 1; !placed && errno == EEXIST && n < 1000; ++n) {
    *where = path + ".kept" + (n > 1 ? "." + std::to_string(n) : std::string());
    placed = place(*where);
  }
  return placed;
}

// A new aside folder beside path, held by *hold: made before the caller locks the folder exclusively, as every work
// folder is made under the folder's shared lock.
bool MakeAsideBox(const std::string& path, std::string* box, WorkHold* hold) {
  return WorkFolderCreate(FolderOf(path), kAsideBase, box, hold);
}

std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

enum class Taken { Leftover, GivenBack, Gone, Failed };

// Takes what stands at path into the aside folder box, under the folder's exclusive lock, which the caller holds, and
// looks at it there, where nobody else reaches it: the leftover judged at path (seen, with its bytes) stays there for
// the caller to delete; anything else that came to the name since gets it back. *aside receives where it is held.
Taken TakeAsideAndCheck(const std::string& path, const std::string& box, const struct stat& seen,
                        const std::string& judged, std::string* aside) {
  *aside = box + "/" + NameOf(path);
  if (::rename(path.c_str(), aside->c_str()) != 0) return errno == ENOENT ? Taken::Gone : Taken::Failed;
  KillPoint("sysfiles.leftover-aside");
  if (SameLeftover(*aside, seen, judged)) return Taken::Leftover;
  std::string where;
  GiveBack(*aside, path, true, &where);
  return Taken::GivenBack;
}

// Moves from over the stale placeholder judged at to (seen, with its bytes), under the folder's exclusive lock, which
// the caller holds, with the aside folder box ready. Where the disk can exchange two names, the name never stands free:
// the file is exchanged with what stands at to, which lands in the aside folder and is deleted only if it is the
// placeholder judged; anything else is exchanged back. Elsewhere what stands at to is taken aside, and the file takes
// the name by a no-replace rename only once that was the placeholder; anything else gets its name back. False with
// EEXIST when the name holds anything else.
bool MoveOverJudged(const std::string& from, const std::string& to, const std::string& box, const struct stat& seen,
                    const std::string& judged) {
  std::string aside = box + "/" + NameOf(to);
  bool unsupported = false;
  // The file waits in the aside folder under the name it is given: a mover killed there has it moved on by the next
  // clean-up, as it meant to.
  if (::rename(from.c_str(), aside.c_str()) != 0) return false;
  KillPoint("sysfiles.mover-boxed");
  if (TryRenameAt2(aside, to, RENAME_EXCHANGE, &unsupported)) {
    KillPoint("sysfiles.leftover-aside");
    if (SameLeftover(aside, seen, judged)) {
      ::unlink(aside.c_str());
      return true;
    }
    // Something else took the name after the judgement: it gets it back at once, and the file goes back to from.
    const int e =
        TryRenameAt2(aside, to, RENAME_EXCHANGE, &unsupported) && ::rename(aside.c_str(), from.c_str()) == 0 ? EEXIST
                                                                                                               : errno;
    errno = e;
    return false;
  }
  const int exchangeError = errno;
  // Not exchanged: the file goes back to from before anything else happens.
  if (::rename(aside.c_str(), from.c_str()) != 0) return false;
  if (!unsupported) {
    errno = exchangeError == ENOENT ? EEXIST : exchangeError;
    return false;
  }
  switch (TakeAsideAndCheck(to, box, seen, judged, &aside)) {
    case Taken::Gone:
      return RenameNoReplaceOnce(from, to, true);  // the placeholder went meanwhile
    case Taken::Failed:
      return false;
    case Taken::GivenBack:
      errno = EEXIST;
      return false;
    case Taken::Leftover:
      break;
  }
  const bool moved = RenameNoReplaceOnce(from, to, true);
  const int e = errno;
  ::unlink(aside.c_str());
  errno = e;
  return moved;
}

// A placeholder that an earlier release left where its mover ended while reserving the name holds nothing of anybody's:
// a no-replace move that finds one at its new name puts the file over it (MoveOverJudged). False with EEXIST for
// anything else at the name, ENOENT when the name went free meanwhile (another mover's or remover's doing): the caller
// tries it again.
bool RenameOverStalePlaceholder(const std::string& from, const std::string& to) {
  std::string bytes;
  struct stat seen {};
  if (JudgeLeftover(to, false, &seen, &bytes) != SysLeftover::Placeholder) {
    errno = ::lstat(to.c_str(), &seen) != 0 && errno == ENOENT ? ENOENT : EEXIST;
    return false;
  }
  SysSettleAside(FolderOf(to));  // what judges killed here left aside, before this one takes anything
  std::string box;
  WorkHold hold;
  if (!MakeAsideBox(to, &box, &hold)) return false;
  bool moved = false;
  {
    const FolderLock lock(FolderOf(to), FolderLock::kExclusive);
    if (!LockOrRefuse(lock, to)) {
      RemoveWorkTree(box);
      return false;
    }
    // Judged again under the lock: another mover may have put its file over the placeholder meanwhile, or a remover
    // removed it, so that a free name is taken as any free name.
    if (JudgeLeftover(to, false, &seen, &bytes) != SysLeftover::Placeholder) {
      if (::lstat(to.c_str(), &seen) != 0 && errno == ENOENT) moved = RenameNoReplaceOnce(from, to, true);
      else errno = EEXIST;
    } else {
      KillPoint("sysfiles.leftover-judged");
      moved = MoveOverJudged(from, to, box, seen, bytes);
    }
  }
  const int e = errno;
  RemoveEmptiedFolder(box);
  errno = e;
  return moved;
}

// The no-replace move of one entry: the name is taken only while it is free, or held by an earlier release's stale
// placeholder (RenameOverStalePlaceholder). False with errno, EEXIST when the name is taken.
bool MoveNoReplace(const std::string& from, const std::string& to) {
  for (int tries = 0;; ++tries) {
    if (RenameNoReplaceOnce(from, to, false)) return true;
    if (errno != EEXIST) return false;
    if (RenameOverStalePlaceholder(from, to)) return true;
    // The name went free between the looks (not the source: that is a failure): taken as a free name, unless that goes
    // on and on.
    struct stat source {};
    if (errno != ENOENT || ::lstat(from.c_str(), &source) != 0) return false;
    if (tries == 8) {
      errno = EEXIST;
      return false;
    }
  }
}

}  // namespace

void SysTestingSetDisk(const SysTestingDisk& disk) {
  g_renameNoReplaceError = disk.renameNoReplace;
  g_linkError = disk.link;
  g_unlinkAfterLinkError = disk.unlinkAfterLink;
  g_exchangeError = disk.exchange;
  SysTestingSetFlockError(disk.flock);
}

void SysSetErrorText(int error, const std::string& text) {
  t_detailError = error;
  t_detail = text;
  errno = error;
}

std::string SysErrorText(int error) {
  if (error != 0 && error == t_detailError && !t_detail.empty()) return t_detail;
  return std::strerror(error);
}

bool SysRenameNoReplace(const std::string& from, const std::string& to) {
  t_detailError = 0;
  return MoveNoReplace(from, to);
}

long SysPlaceholderMaker(const std::string& path) {
  std::string bytes;
  struct stat st {};
  return ReadSmallFile(path, kSysPlaceholderMaxBytes, &bytes, &st) ? ParsePlaceholder(bytes) : 0;
}

bool SysIsStalePlaceholder(const std::string& path) { return MakerOfLeftoverEnded(path, SysPlaceholderMaker(path)); }

SysLeftover SysRemoveLeftover(const std::string& path, bool emptyToo) {
  std::string bytes;
  struct stat seen {};
  if (JudgeLeftover(path, emptyToo, &seen, &bytes) == SysLeftover::None) return SysLeftover::None;
  // What stands at the name is taken aside into a folder that only this judge holds, and deleted there only if it is
  // what was judged; anything else gets its name back. No moment is left in which a file moved onto the name is
  // deleted, and a judge killed at any point leaves its aside folder to the next clean-up, which gives back all but a
  // stale placeholder.
  SysSettleAside(FolderOf(path));  // what judges killed here left aside, before this one takes anything
  std::string box;
  WorkHold hold;
  if (!MakeAsideBox(path, &box, &hold)) return SysLeftover::None;
  SysLeftover removed = SysLeftover::None;
  {
    const FolderLock lock(FolderOf(path), FolderLock::kExclusive);
    const SysLeftover kind = lock.Held() ? JudgeLeftover(path, emptyToo, &seen, &bytes) : SysLeftover::None;
    if (kind != SysLeftover::None) {
      KillPoint("sysfiles.leftover-judged");
      std::string aside, where;
      if (TakeAsideAndCheck(path, box, seen, bytes, &aside) == Taken::Leftover) {
        if (::unlink(aside.c_str()) == 0) removed = kind;
        else GiveBack(aside, path, true, &where);
      }
    }
  }
  RemoveEmptiedFolder(box);
  return removed;
}

void SysSettleAside(const std::string& folder) {
  for (StaleEntry& entry : TakeStaleWork(folder, kAsideBase)) {
    if (!entry.folder) continue;
    const std::string box = (folder.empty() ? std::string() : folder + "/") + entry.name;
    std::vector<qwin::DirEntry> held;
    int err = 0;
    if (!qwin::ListFolder(box, held, &err)) continue;
    for (const qwin::DirEntry& e : held) {
      const std::string aside = box + "/" + e.name;
      const std::string path = (folder.empty() ? std::string() : folder + "/") + e.name;
      std::string bytes, where;
      struct stat seen {};
      if (JudgeLeftover(aside, false, &seen, &bytes) == SysLeftover::Placeholder) {
        ::unlink(aside.c_str());
      } else if (GiveBack(aside, path, false, &where) && where != path) {
        XDbgError("<%s> was taken meanwhile; what stood there is kept as <%s>\n", path.c_str(), where.c_str());
      }
    }
    RemoveEmptiedFolder(box);
  }
}

bool SysGiveBack(const std::string& from, const std::string& to, std::string* where) {
  t_detailError = 0;
  return GiveBack(from, to, false, where);
}

bool SysHardLink(const std::string& from, const std::string& to) { return Link(from, to) == 0; }

// Moves one entry (file, link or folder) as the platform's move does: no replacing unless asked, and across file
// systems only with kMoveCopyAllowed (links are recreated, files copied then removed).
bool SysMoveFile(const std::string& from, const std::string& to, uint32_t flags) {
  t_detailError = 0;
  const bool replace = flags & kMoveReplaceExisting;
  bool moved = false;
  if (replace) {
    moved = ::rename(from.c_str(), to.c_str()) == 0;
  } else {
    moved = MoveNoReplace(from, to);
  }
  if (moved) return true;
  if (errno != EXDEV || !(flags & kMoveCopyAllowed)) return false;
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) {  // folders move only within one file system
    errno = EXDEV;
    return false;
  }
  if (replace) ::unlink(to.c_str());
  if (S_ISLNK(st.st_mode)) {
    std::vector<char> target(static_cast<size_t>(st.st_size) + 1);
    ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
    if (n < 0) return false;
    if (::symlink(std::string(target.data(), static_cast<size_t>(n)).c_str(), to.c_str()) != 0) return false;
  } else if (!CopyContents(from, to)) {
    return false;
  }
  return ::unlink(from.c_str()) == 0;
}

namespace {

bool CopyThroughWorkFile(const std::string& from, const std::string& to, bool overwrite, bool dataOnly) {
  t_detailError = 0;
  struct stat src {}, dst {};
  if (::stat(from.c_str(), &src) != 0) return false;
  if (S_ISDIR(src.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (::stat(to.c_str(), &dst) == 0) {
    if (dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) {
      errno = EBUSY;  // onto itself: opening the target for writing would empty the source
      return false;
    }
    // A placeholder that a mover ended while reserving this name left is no file of anybody's: the rename below
    // takes it away.
    if (!overwrite && !SysIsStalePlaceholder(to)) {
      errno = EEXIST;
      return false;
    }
  }
  // Copies a killed copier left of this target go first. The work file is held until it has its name or is gone.
  std::string temp;
  WorkHold hold;
  const int fd = qstd::WorkFileBeside(to, &temp, &hold);
  if (fd < 0) return false;
  bool ok = CopyInto(from, fd);
  int e = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (ok && dataOnly && SysPlaceholderMaker(temp)) {
    ok = false;
    e = ENODATA;
  }
  if (ok) {
    qstd::KillPoint("sysfiles.copy-written");
    ok = overwrite ? ::rename(temp.c_str(), to.c_str()) == 0 : SysRenameNoReplace(temp, to);
    e = errno;
  }
  if (!ok) ::unlink(temp.c_str());
  errno = e;
  return ok;
}

}  // namespace

bool SysCopyFile(const std::string& from, const std::string& to, bool overwrite) {
  return CopyThroughWorkFile(from, to, overwrite, false);
}

bool SysCopyData(const std::string& from, const std::string& to) { return CopyThroughWorkFile(from, to, true, true); }

unsigned SysProcessUmask() {
  // Setting the umask to read it would let another thread's new file in that moment get mode 0666 (a folder 0777).
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    bool found = false;
    unsigned long mask = 0;
    while (!found && std::fgets(line, sizeof line, status)) {
      if (std::strncmp(line, "Umask:", 6) != 0) continue;
      char* end = nullptr;
      mask = std::strtoul(line + 6, &end, 8);
      found = end != line + 6 && mask <= 0777;
    }
    std::fclose(status);
    if (found) return unsigned(mask);
  }
  // Without /proc only the platform's way is left, set and put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

bool SysIsAnySeparator(char c) { return c == '/' || c == '\\'; }

bool SysGetRootPath(const char* path, std::string& out) {
  if (!path) return false;
  std::string p = path;
  bool ok = false;
  if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\') {
    // Share path from a Windows-written file: "\\server\share\" is the root.
    size_t server_end = p.find_first_of("\\/", 2);
    size_t share_end =
        server_end == std::string::npos ? std::string::npos : p.find_first_of("\\/", server_end + 1);
    if (share_end != std::string::npos) {
      p.resize(share_end + 1);
      ok = true;
    }
  } else if (!p.empty() && p[0] == '/') {
    p = "/";
    ok = true;
  } else {
    size_t sep = p.find_first_of("\\/");
    if (sep != std::string::npos) {
      p.resize(sep + 1);
      ok = p.size() > 1 && p[1] == ':';
    }
  }
  out = p;
  return ok;
}

bool SysGetDiskFreeSpace(const std::string& path, uint64_t* available, uint64_t* total, uint64_t* free_bytes) {
  struct statvfs v {};
  if (!StatVolume(path, v)) return false;
  const uint64_t unit = v.f_frsize;
  if (available) *available = uint64_t{v.f_bavail} * unit;
  if (total) *total = uint64_t{v.f_blocks} * unit;
  if (free_bytes) *free_bytes = uint64_t{v.f_bfree} * unit;
  return true;
}

bool PathIsFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool PathIsDirectory(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathGetFileSize64(const std::string& path, uint64_t* size) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  ::close(fd);
  if (ok && size) *size = static_cast<uint64_t>(st.st_size);
  return ok;
}

uint32_t PathGetFileSize(const std::string& path) {
  uint64_t size = 0;
  return PathGetFileSize64(path, &size) ? static_cast<uint32_t>(size & 0xFFFFFFFFu) : 0;
}

bool SysSearchPath(const std::string& name, std::string& out) {
  if (name.empty()) return false;
  auto found = [&out](const std::string& candidate) {
    struct stat st {};
    if (::stat(candidate.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(candidate, ec);
    out = ec ? candidate : abs.lexically_normal().string();
    return true;
  };
  if (name.find('/') != std::string::npos) return found(name);
  std::vector<std::string> dirs;
  if (std::string m = SysGetModuleDirectory(); !m.empty()) dirs.push_back(m);
  if (std::string c = SysGetCurrentDirectory(); !c.empty()) dirs.push_back(c + "/");
  if (const char* env = std::getenv("PATH")) {
    std::string path = env;
    for (size_t start = 0;;) {
      size_t colon = path.find(':', start);
      std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      if (!dir.empty()) dirs.push_back(dir + "/");
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  for (const std::string& dir : dirs)
    if (found(dir + name)) return true;
  return false;
}

uint32_t SysMoveDirectoryTree(const std::string& source, const std::string& target, uint32_t flags) {
  return SysMoveDirectoryTreeEx(source, target, flags, false);
}

uint32_t SysMoveDirectoryTreeEx(const std::string& source_in, const std::string& target_in, uint32_t flags,
                                bool keep_root) {
  if (source_in.empty() || target_in.empty()) return qwin::kHrInvalidArg;
  const std::string source = qwin::DirStripTrailingSeparator(source_in);
  const std::string target = qwin::DirStripTrailingSeparator(target_in);
  // The source folders are removed afterwards, so the source must be a folder its caller owns.
  if (!qwin::DirMayDeleteTree(source)) return qwin::HResultFromWinError(qwin::kErrAccessDenied);
  {
    // A target inside the source would be listed as part of the source and moved into itself.
    std::error_code ec;
    const std::string s = std::filesystem::weakly_canonical(std::filesystem::absolute(source), ec).string();
    const std::string t = std::filesystem::weakly_canonical(std::filesystem::absolute(target), ec).string();
    if (ec || t == s || (t.size() > s.size() && t.compare(0, s.size(), s) == 0 && t[s.size()] == '/'))
      return qwin::kHrInvalidArg;
  }
  std::vector<std::string> remove;
  if (!keep_root) remove.push_back(source);
  std::deque<std::string> queue{""};
  uint32_t result = 0;
  std::vector<qwin::DirEntry> entries;
  while (!queue.empty() && result == 0) {
    const std::string rel = queue.front();
    queue.pop_front();
    ::mkdir((target + rel).c_str(), 0777);  // an existing folder is fine
    int err = 0;
    if (!qwin::ListFolder(source + rel, entries, &err)) {
      result = LastCode(err);
      break;
    }
    for (const qwin::DirEntry& e : entries) {
      const std::string child = rel + "/" + e.name;
      if (e.kind == qwin::DirEntry::kDir) {
        queue.push_back(child);
        remove.push_back(source + child);
      } else if (!SysMoveFile(source + child, target + child, flags)) {
        result = LastCode(errno);
        break;
      }
    }
  }
  if (result == 0) {
    for (auto it = remove.rbegin(); it != remove.rend(); ++it) {
      if (::rmdir(it->c_str()) != 0) {
        result = LastCode(errno);
        break;
      }
    }
  }
  return result;
}

std::string SysGetCurrentDirectory() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::current_path(ec);
  return ec ? std::string() : p.string();
}

bool SysSetCurrentDirectory(const std::string& path) { return !path.empty() && ::chdir(path.c_str()) == 0; }

std::string SysGetModuleFileName(const void* module) {
  if (module) {
    Dl_info info {};
    link_map* map = nullptr;
    if (::dladdr1(module, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || !map) return {};
    if (map->l_name && map->l_name[0]) {  // a shared module; the program itself has an empty name
      char buf[PATH_MAX];
      return ::realpath(map->l_name, buf) ? std::string(buf) : std::string();
    }
  }
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

std::string SysGetModuleDirectory(const void* module) {
  std::string name = SysGetModuleFileName(module);
  size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

std::string SysGetErrorText(uint32_t code) {
  const int err = qwin::ErrnoFromWinError(code);
  if (err == 0) return {};
  char buf[256];
  const char* text = ::strerror_r(err, buf, sizeof buf);  // GNU form: returns the text
  return text ? std::string(text) : std::string();
}

std::string StrFromRect(const SysRect& r, bool with_size) {
  char buf[64];
  if (with_size)
    std::snprintf(buf, sizeof buf, "(%d,%d)-(%d,%d) [%d*%d]", r.left, r.top, r.right, r.bottom, r.right - r.left,
                  r.bottom - r.top);
  else
    std::snprintf(buf, sizeof buf, "%d,%d-%d,%d", r.left, r.top, r.right, r.bottom);
  return buf;
}

std::string StrToPlatformText(const std::string& text) { return text; }
std::string StrFromPlatformText(const std::string& text) { return text; }

}  // namespace qstd

namespace qwin {

bool CQDiskSpace::Query(const char* path) {
  if (!path) return false;
  struct statvfs v {};
  std::string root;
  qstd::SysGetRootPath(path, root);  // kept for its side of the interface; the volume is asked by path
  if (!qstd::StatVolume(path, v)) return false;
  sectors_per_unit = 1;
  bytes_per_sector = static_cast<uint32_t>(v.f_frsize);
  free_units = qstd::Clamp32(v.f_bavail);
  total_units = qstd::Clamp32(v.f_blocks);
  return true;
}

CQLibraryHandle::CQLibraryHandle(const char* name) {
  if (name) handle_ = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

CQLibraryHandle::~CQLibraryHandle() {
  if (handle_) ::dlclose(handle_);
}

void* CQLibraryHandle::Symbol(const char* name) const { return handle_ && name ? ::dlsym(handle_, name) : nullptr; }

CQFileHandle::CQFileHandle(const char* path, const char* mode) {
  if (path && mode) stream_ = std::fopen(path, mode);
}

CQFileHandle::~CQFileHandle() {
  if (stream_) std::fclose(stream_);
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace qwin
