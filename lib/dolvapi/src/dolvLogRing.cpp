// The logger's daily log files and the ring of archived files kept in "dolvlog.ini".
#include "lib/dolvapi/src/dolvLogRing.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>
#include <vector>

#include "lib/dolvapi/src/dolvContext.h"
#include "lib/dolvapi/src/dolvRecords.h"
#include "lib/dolvapi/src/dolvStream.h"
#include "lib/dolvapi/src/dolvTrace.h"
#include "lib/dolvapi/src/dolvUtil.h"
#include "support/killpoint.h"
#include "support/profile.h"
#include "support/sysfiles.h"
#include "support/workfiles.h"

namespace {

constexpr const char* kFiles = "files";
constexpr const char* kPax = "pax";
constexpr const char* kFolder = "folder";
// [pax] keys in which earlier releases recorded the files the ring had let go of but might not have deleted yet,
// "evicted%04u"; see Eviction.
constexpr const char* kEvicted = "evicted";
// [pax] keys of the files this writer has begun in the working folder and not yet moved into the ring, "working%04u";
// see markWorking.
constexpr const char* kWorking = "working";

std::string fieldText(const char* p, size_t n) { return std::string(p, strnlen(p, n)); }
std::string archiveFolder(const loggerCONFIG* c) { return fieldText(c->szArchivePath, sizeof c->szArchivePath); }
std::string workingFolder(const loggerCONFIG* c) { return fieldText(c->szWorkingPath, sizeof c->szWorkingPath); }
std::string indexPath(const loggerCONFIG* c) { return utilPathJoin(archiveFolder(c).c_str(), DOLV_LOG_INDEX); }

std::string keyOf(uint32_t pos) {
  char key[16];
  std::snprintf(key, sizeof key, "f%04u", pos);
  return key;
}

// Positions 0..size, wrapping after size; computed in 32 bits so that a size of 65535 cannot overflow.
uint16_t nextPos(const logRING* r, uint32_t p) { return p >= r->size ? 0 : static_cast<uint16_t>(p + 1); }
uint16_t prevPos(const logRING* r, uint32_t p) { return p == 0 ? r->size : static_cast<uint16_t>(p - 1); }

std::string nameAt(PROFILE* ini, uint32_t pos) {
  std::string name;
  if (!_get_profile_string(ini, kFiles, keyOf(pos).c_str(), &name)) name.clear();
  return name;
}

// An empty name frees the position: the engine deletes the key, which fails only when it is already gone.
bool putName(PROFILE* ini, uint32_t pos, const std::string& name) {
  int ok = _put_profile_string(ini, kFiles, keyOf(pos).c_str(), name.c_str());
  return ok || name.empty();
}

bool putNumber(PROFILE* ini, const char* topic, const char* key, unsigned long value) {
  char text[24];
  std::snprintf(text, sizeof text, "%lu", value);
  return _put_profile_string(ini, topic, key, text) != 0;
}

bool writeState(PROFILE* ini, const logRING* r) {
  bool ok = putNumber(ini, kFolder, "size", r->folderSize);
  ok = putNumber(ini, kPax, "size", r->count) && ok;
  ok = putNumber(ini, kPax, "head", r->head) && ok;
  return putNumber(ini, kPax, "tail", r->tail) && ok;
}

// Leading decimal digits with an optional sign, as the values were always read; false when absent.
bool readNumber(PROFILE* ini, const char* topic, const char* key, int64_t* out) {
  std::string text;
  if (!_get_profile_string(ini, topic, key, &text)) return false;
  int64_t v = 0;
  const char* b = text.c_str();
  const char* e = b + text.size();
  if (b != e && *b == '+') ++b;
  auto res = std::from_chars(b, e, v);
  if (res.ec == std::errc::result_out_of_range) v = (b != e && *b == '-') ? INT64_MIN : INT64_MAX;
  else if (res.ec != std::errc()) v = 0;
  *out = v;
  return true;
}

uint32_t clampSize(int64_t v) { return v < 0 ? 0 : (v > int64_t(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(v)); }
uint32_t addSize(uint32_t a, int64_t b) { return clampSize(int64_t(a) + (b < 0 ? 0 : b)); }
uint32_t subSize(uint32_t a, int64_t b) { return clampSize(int64_t(a) - (b < 0 ? 0 : b)); }

// The size of a regular file (a link is followed); 0 for anything else. Never opens it, so a pipe holds nothing up.
int64_t existingSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? int64_t(st.st_size) : 0;
}

// The same file: equal texts, or two texts naming one existing file ("./a" and "a").
bool samePath(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Puts a file's bytes on the disk; false when that failed.
bool syncToDisk(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// A log file that a reader takes: its head complete up to the record list. The stream layer reports no failed write
// or flush, so a file made while the disk was full is found out only by reading it back.
bool readsAsLog(const std::string& path) {
  DOLVStreamFile* f = DOLVStreamOpen(path.c_str(), DOLV_STREAM_READ);
  if (!f) return false;
  DOLVStreamClose(f);
  return true;
}

// Moves a file that was read and is no log out of the way under the first free name "<name>.unreadable",
// "<name>.unreadable.2", ...: kept for whoever wants to look into it, never over another file.
bool setAsideUnreadable(const std::string& path) {
  for (int n = 1; n < 1000; ++n) {
    const std::string aside = path + ".unreadable" + (n > 1 ? "." + std::to_string(n) : std::string());
    if (qstd::SysRenameNoReplace(path, aside)) {
      dolvTrace("ERR: %s does not read as a log; kept as %s\n", path.c_str(), aside.c_str());
      return true;
    }
    if (errno != EEXIST) break;
  }
  dolvTrace("ERR: %s does not read as a log and could not be set aside\n", path.c_str());
  return false;
}

// A day's file that stands at path, judged by reading it. A file whose head no longer reads (cut off by a crash of an
// older version, damaged on the disk) would refuse every row of the day: it is set aside (setAsideUnreadable), which
// frees the day's name. Only a file whose bytes were read is judged so: one this writer cannot open or read (no
// permission, no descriptor left, a folder in its place) may hold the day all the same, and stays as it is; the writer
// fails until that is mended. A placeholder or an empty file holds no row and is no unreadable log: it goes instead
// (utilDropLeftover). Answers 1 for a log, 0 for a file set aside or gone, -1 when the writer fails.
int keepLogOrSetAside(const std::string& path, const char* caller) {
  if (utilDropLeftover(path, caller)) return 0;
  int error = 0;
  switch (DOLVStreamProbe(path.c_str(), &error)) {
    case 1:
      return 1;
    case 0:
      return setAsideUnreadable(path) ? 0 : -1;
    default:
      dolvTrace("ERR: %s: %s cannot be read (%s); left as it is\n", caller, path.c_str(), std::strerror(error));
      return -1;
  }
}

// Whether something stands at path (a link counts, whatever it points to); errno other than ENOENT when that cannot be
// told.
bool nameTaken(const std::string& path, int* error) {
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) return true;
  *error = errno == ENOENT ? 0 : errno;
  return false;
}

// A regular file (never a link, folder or device); false for anything else.
bool regularFile(const std::string& path, struct stat* st) { return lstat(path.c_str(), st) == 0 && S_ISREG(st->st_mode); }

// Size and modification time to the nanosecond, "size sec.nsec". A copy that kept both ("cp -p", "rsync -t") has them
// too, so a file is told from its copy only together with its bytes (an earlier release's record, Eviction).
std::string fileIdentity(const struct stat& st) {
  char text[64];
  std::snprintf(text, sizeof text, "%lld %lld.%09ld", static_cast<long long>(st.st_size),
                static_cast<long long>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec));
  return text;
}

// A short hash of the bytes of the regular file at path, which must still be the file st describes (same inode, size
// and time); false when it cannot be read whole. Not made to withstand anybody who wants two files to collide: it
// tells a day an earlier release recorded as evicted from a file written anew under its name.
bool contentHash(const std::string& path, const struct stat& st, uint64_t* hash) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat opened {};
  bool ok = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_dev == st.st_dev &&
            opened.st_ino == st.st_ino && fileIdentity(opened) == fileIdentity(st);
  uint64_t h = 0x243F6A8885A308D3ull ^ uint64_t(st.st_size);
  off_t total = 0;
  std::vector<unsigned char> block(ok ? 1 << 16 : 0);
  while (ok) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    total += n;
    for (ssize_t i = 0; i < n; ++i) {
      h = (h ^ block[size_t(i)]) * 0x100000001B3ull;
      h ^= h >> 31;
    }
  }
  ::close(fd);
  if (!ok || total != st.st_size) return false;
  *hash = h;
  return true;
}

// The [pax] records of one kind (keys prefix%04u), key and value each.
std::vector<std::pair<std::string, std::string>> paxRecords(PROFILE* ini, const char* prefix) {
  std::vector<std::string> keys;
  enum_profile_keys(ini, kPax, &keys);
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& k : keys) {
    std::string value;
    if (strncasecmp(k.c_str(), prefix, std::strlen(prefix)) == 0 && _get_profile_string(ini, kPax, k.c_str(), &value) &&
        !value.empty())
      out.emplace_back(k, value);
  }
  return out;
}

// Adds a record of the kind under the first free key.
void addPaxRecord(PROFILE* ini, const char* prefix, const std::string& value) {
  for (uint32_t i = 0; i <= 0xFFFF; ++i) {
    char key[24];
    std::snprintf(key, sizeof key, "%s%04u", prefix, i);
    std::string used;
    if (_get_profile_string(ini, kPax, key, &used)) continue;
    _put_profile_string(ini, kPax, key, value.c_str());
    return;
  }
}

// A pop takes the evicted file aside into a work folder of its own (held by its lock, workfiles.h) before the index
// write that lets go of it, and deletes it there after that write. A pop killed in between leaves the work folder,
// which the next push or pop settles by the index alone: what the index still names goes back to its name, the rest is
// deleted. Nothing is ever deleted at a name of the archive folder, and no file's identity is needed.
//
// Earlier releases recorded an evicted file in [pax] as evicted%04u ("size sec.nsec #hash name", "size sec.nsec
// dev/inode name" or "size sec.nsec name") in the index write, and deleted it afterwards; a record that one of them
// left is settled as they settled it: the file at the recorded name is deleted only when it is still the recorded one,
// by size and time, and its bytes or inode where recorded.
// A record of an evicted file as read back.
struct Eviction {
  std::string key;        // evicted%04u
  std::string identity;   // fileIdentity
  enum { SizeAndTime, Inode, Bytes } kind = SizeAndTime;
  unsigned long long dev = 0, ino = 0;
  uint64_t hash = 0;
  std::string name;  // empty when the value holds none

  // Whether the regular file st describes, at path, is the one recorded; its bytes are read only where size and time
  // agree.
  bool recorded(const std::string& path, const struct stat& st) const {
    if (fileIdentity(st) != identity) return false;
    switch (kind) {
      case SizeAndTime:
        return true;
      case Inode:
        return static_cast<unsigned long long>(st.st_dev) == dev && static_cast<unsigned long long>(st.st_ino) == ino;
      case Bytes: {
        uint64_t now = 0;
        return contentHash(path, st, &now) && now == hash;
      }
    }
    return false;
  }
};

// "dev/inode", both decimal, and nothing else.
bool parseInode(std::string_view text, unsigned long long* dev, unsigned long long* ino) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  const char* b = text.data();
  const char* e = b + text.size();
  const auto d = std::from_chars(b, b + slash, *dev);
  const auto i = std::from_chars(b + slash + 1, e, *ino);
  return d.ec == std::errc() && d.ptr == b + slash && i.ec == std::errc() && i.ptr == e;
}

// "#" and sixteen hex digits, and nothing else.
bool parseHash(std::string_view text, uint64_t* hash) {
  if (text.size() != 17 || text[0] != '#') return false;
  const auto h = std::from_chars(text.data() + 1, text.data() + text.size(), *hash, 16);
  return h.ec == std::errc() && h.ptr == text.data() + text.size();
}

std::vector<Eviction> evictionRecords(PROFILE* ini) {
  std::vector<Eviction> out;
  for (const auto& [key, value] : paxRecords(ini, kEvicted)) {
    Eviction r;
    r.key = key;
    const size_t first = value.find(' ');
    const size_t second = first == std::string::npos ? first : value.find(' ', first + 1);
    r.identity = value.substr(0, second);
    if (second != std::string::npos) {
      const size_t third = value.find(' ', second + 1);
      const std::string_view field =
          third == std::string::npos ? std::string_view() : std::string_view(value).substr(second + 1, third - second - 1);
      if (parseHash(field, &r.hash)) r.kind = Eviction::Bytes;
      else if (parseInode(field, &r.dev, &r.ino)) r.kind = Eviction::Inode;
      r.name = value.substr((r.kind != Eviction::SizeAndTime ? third : second) + 1);
    }
    out.push_back(std::move(r));
  }
  return out;
}

// Whether the file taken aside (now, at aside) is the one judged at its name (st, and the hash of its bytes where they
// could be read): a rename keeps a file's size, time and bytes on every disk, its inode not on all.
bool sameAsJudged(const std::string& aside, const struct stat& now, const struct stat& st, const uint64_t* hash) {
  if (fileIdentity(now) != fileIdentity(st)) return false;
  uint64_t h = 0;
  if (hash) return contentHash(aside, now, &h) && h == *hash;
  return now.st_dev == st.st_dev && now.st_ino == st.st_ino;
}

// The work folders ("evicting") in which a pop holds the file it evicts.
constexpr const char* kAsideBase = "evicting";

enum class Aside { Held, Gone, Failed };

// Takes what stands at the archive folder's name now into a new work folder of the ring's own, held by *hold, under
// the same name: a rename takes the very file that is there, whatever came after any look. *box and *aside receive the
// folder and the path it is held at.
Aside takeAside(const std::string& folder, const std::string& name, std::string* box, std::string* aside,
                qstd::WorkHold* hold) {
  if (!qstd::WorkFolderCreate(folder, kAsideBase, box, hold)) return Aside::Failed;
  *aside = utilPathJoin(box->c_str(), name.c_str());
  if (::rename(utilPathJoin(folder.c_str(), name.c_str()).c_str(), aside->c_str()) == 0) return Aside::Held;
  const int e = errno;
  qstd::RemoveEmptiedFolder(*box);
  hold->Release();
  errno = e;
  return e == ENOENT ? Aside::Gone : Aside::Failed;
}

// Gives what was taken aside its name back, never over a file that took the name meanwhile: that one stays, and the
// one taken aside is kept as "<name>.kept" (".kept.2", ...), which tells the user where it went; *where, when given,
// receives the path it got. The work folder goes once empty; where the file stays in it, the next push or pop settles
// it once its lock is let go.
bool putBack(const std::string& box, const std::string& aside, const std::string& path, std::string* where = nullptr) {
  std::string placed;
  if (!qstd::SysGiveBack(aside, path, &placed)) {
    dolvTrace("ERR: logring: what stood at %s could not be put back (%s); kept as %s\n", path.c_str(),
              qstd::SysErrorText(errno).c_str(), aside.c_str());
    return false;
  }
  qstd::RemoveEmptiedFolder(box);
  if (placed != path)
    dolvTrace("ERR: logring: %s was taken meanwhile; what stood there is kept as %s\n", path.c_str(), placed.c_str());
  if (where) *where = placed;
  return true;
}

// The names an open folder holds, "." and ".." left out.
std::vector<std::string> folderNames(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    ::closedir(d);
  }
  return names;
}

// Whether a work folder of a pop (this writer's or another's, running or ended) holds something under name: the
// evicted file may wait there to be deleted or put back. A link named like such a folder is not looked through.
bool heldAside(const std::string& folder, const std::string& name) {
  for (const std::string& entry : folderNames(folder)) {
    std::string base;
    if (!qstd::ParseWorkName(entry, &base, nullptr) || base != kAsideBase) continue;
    const std::string box = utilPathJoin(folder.c_str(), entry.c_str());
    struct stat st {};
    if (lstat(box.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (lstat(utilPathJoin(box.c_str(), name.c_str()).c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR))
      return true;
  }
  return false;
}

// Settles the work folders of pops that ended (were killed) and the records of earlier releases' pops, forgetting
// every record it settled, in an index write of its own, before the caller's push or pop reads the index: what it
// settled stays settled whether that push or pop goes on or fails. A work folder of this release is settled by the
// index alone: what it still names (or the file being logged to) goes back to its name, a regular file it no longer
// names is deleted there, and stays there where that fails, for the next push or pop: a day the index let go of never
// takes its name again, where it would stand beside the ring for good. Where a file of the user's took the name of a
// day the index names meanwhile (a day restored from a backup, say), the day goes back as "<name>.kept" and the index
// names it so: the ring evicts its own day in turn, never the user's file at the name. One of an earlier release,
// which held what it took from the name after the index had let go, is settled by the records: the very file a record
// names is deleted, anything else gets its name back (putBack), never deleted. A recorded file still at its name is
// taken aside before it is judged: a writer killed then leaves it in a work folder, which the next push or pop settles
// in turn.
void finishEvictions(const loggerCONFIG* cfg, const logRING* ring) {
  const std::string folder = archiveFolder(cfg);
  std::vector<qstd::StaleEntry> boxes = qstd::TakeStaleWork(folder, kAsideBase);
  PROFILE handle;
  PROFILE* ini = &handle;
  if (!_open_profile(ini, indexPath(cfg).c_str(), PROFILE_WRITE)) return;
  std::vector<Eviction> records = evictionRecords(ini);
  std::vector<std::pair<std::string, std::string>> held;  // key and name of each position the index names
  if (!records.empty() || !boxes.empty()) {
    std::vector<std::string> fileKeys;
    enum_profile_keys(ini, kFiles, &fileKeys);
    for (const std::string& k : fileKeys) {
      std::string name;
      _get_profile_string(ini, kFiles, k.c_str(), &name);
      held.emplace_back(k, name);
    }
  }
  auto named = [&held](const std::string& name) {
    return std::any_of(held.begin(), held.end(), [&](const auto& entry) { return entry.second == name; });
  };
  for (const qstd::StaleEntry& entry : boxes) {
    if (!entry.folder) continue;
    const std::string box = utilPathJoin(folder.c_str(), entry.name.c_str());
    for (const std::string& name : folderNames(box)) {
      const std::string aside = utilPathJoin(box.c_str(), name.c_str());
      const std::string path = utilPathJoin(folder.c_str(), name.c_str());
      const bool inIndex = named(name);
      const bool isHeld = inIndex || name == ring->fileName;
      struct stat st {};
      const bool regular = regularFile(aside, &st);
      bool evicted = false;
      auto record = records.end();
      if (!entry.earlier) {
        evicted = regular && !isHeld;
      } else {
        record = std::find_if(records.begin(), records.end(),
                              [&](const Eviction& r) { return r.name == name && regular && r.recorded(aside, st); });
        evicted = record != records.end() && !isHeld;
      }
      std::string where;
      if (evicted) {
        if (::unlink(aside.c_str()) != 0) {
          dolvTrace("ERR: logring: %s, evicted earlier, not deleted (%s); it waits in %s\n", path.c_str(),
                    std::strerror(errno), box.c_str());
          continue;
        }
        dolvTrace("logring: %s, evicted earlier, deleted\n", path.c_str());
        if (record != records.end()) {
          _put_profile_string(ini, kPax, record->key.c_str(), "");
          records.erase(record);
        }
      } else if (putBack(box, aside, path, &where)) {
        dolvTrace("logring: what stood at %s, held aside by an earlier pop, is back\n", path.c_str());
        if (where != path && inIndex) {
          const std::string kept = where.substr(where.rfind('/') + 1);
          for (auto& [key, value] : held) {
            if (value != name) continue;
            _put_profile_string(ini, kFiles, key.c_str(), kept.c_str());
            value = kept;
          }
          dolvTrace("logring: the ring holds that day as %s now\n", where.c_str());
        }
      }
    }
    qstd::RemoveEmptiedFolder(box);
  }
  for (const Eviction& record : records) {
    const std::string& name = record.name;
    const std::string path = utilPathJoin(folder.c_str(), name.c_str());
    const bool isHeld = named(name);
    // The file being logged to is never deleted here; its record waits until the ring holds that name again.
    if (!isHeld && !name.empty() && name == ring->fileName) continue;
    struct stat st {};
    if (!isHeld && logIsPlainName(name)) {
      if (lstat(path.c_str(), &st) != 0) {
        // Not at its name: gone, unless a pop's work folder still holds it or the name cannot be looked at (a name
        // too long for the disk stands nowhere).
        const int error = errno == ENAMETOOLONG ? ENOENT : errno;
        if (error != ENOENT || heldAside(folder, name)) {
          dolvTrace("ERR: logring: %s, evicted earlier, may still be there (%s); its record stays\n", path.c_str(),
                    error == ENOENT ? "held aside" : std::strerror(error));
          continue;  // tried again at the next push or pop
        }
      } else if (S_ISREG(st.st_mode) && record.recorded(path, st)) {
        // A record by bytes has had them read and matched just now; a file of an older record is read here, so that
        // what is taken aside is known by its bytes on every disk.
        uint64_t judged = record.hash;
        const bool hashed = record.kind == Eviction::Bytes || contentHash(path, st, &judged);
        qstd::KillPoint("ring.record-judged");
        std::string box, aside;
        qstd::WorkHold hold;
        switch (takeAside(folder, name, &box, &aside, &hold)) {
          case Aside::Gone:
            break;  // gone meanwhile: settled
          case Aside::Failed:
            dolvTrace("ERR: logring: %s, evicted earlier, not deleted (%s)\n", path.c_str(),
                      qstd::SysErrorText(errno).c_str());
            continue;  // the record stays: tried again at the next push or pop
          case Aside::Held: {
            qstd::KillPoint("ring.record-aside");
            struct stat now {};
            if (!regularFile(aside, &now) || !sameAsJudged(aside, now, st, hashed ? &judged : nullptr)) {
              dolvTrace("ERR: logring: %s is no longer the file evicted earlier; not deleted\n", path.c_str());
              putBack(box, aside, path);
            } else if (::unlink(aside.c_str()) != 0) {
              dolvTrace("ERR: logring: %s, evicted earlier, not deleted (%s)\n", path.c_str(), std::strerror(errno));
              putBack(box, aside, path);
              continue;  // the record stays: tried again at the next push or pop
            } else {
              qstd::RemoveEmptiedFolder(box);
              dolvTrace("logring: %s, evicted earlier, deleted\n", path.c_str());
            }
            break;
          }
        }
      }
    }
    _put_profile_string(ini, kPax, record.key.c_str(), "");
  }
  if (!_close_profile(ini))
    dolvTrace("ERR: logring: %s not written after earlier evictions were settled\n", indexPath(cfg).c_str());
}

// A file of the working folder reaches the ring only when its day is closed: at the first record of a later day, or at
// the end of logging. A writer killed before that leaves the day's file in the working folder, and the next writer,
// which opens another day, would never close it. So before a writer begins a file there it records the file's name in
// [pax] as working%04u = name; the push that moves the file into the ring forgets it again, once the working file is
// gone. Whatever a later writer finds recorded and still in the working folder is a day a killed writer left, and it
// goes into the ring (adoptLeftDays). Only names recorded here are ever taken from the working folder. Readers of the
// index ([folder] size, the ring) never see the difference, and an index at rest holds no such key.
std::vector<std::pair<std::string, std::string>> workingRecords(PROFILE* ini) { return paxRecords(ini, kWorking); }

// Drops the records for which drop(name) holds.
template <class Drop>
void forgetWorking(PROFILE* ini, Drop drop) {
  for (const auto& [key, recorded] : workingRecords(ini))
    if (drop(recorded)) _put_profile_string(ini, kPax, key.c_str(), "");
}

bool inWorkingFolder(const loggerCONFIG* cfg, const std::string& name) {
  struct stat st {};
  return lstat(utilPathJoin(workingFolder(cfg).c_str(), name.c_str()).c_str(), &st) == 0;
}

// Records name as begun in the working folder, before the file is made there; records of files no longer there go.
bool markWorking(const loggerCONFIG* cfg, const std::string& name) {
  PROFILE ini;
  if (!_open_profile(&ini, indexPath(cfg).c_str(), PROFILE_WRITE)) return false;
  forgetWorking(&ini, [&](const std::string& n) { return n != name && !inWorkingFolder(cfg, n); });
  const auto records = workingRecords(&ini);
  if (std::none_of(records.begin(), records.end(), [&](const auto& r) { return r.second == name; }))
    addPaxRecord(&ini, kWorking, name);
  return _close_profile(&ini) != 0;
}

// The day of a log file name, "prefix" (at most 8 bytes) "YYYYMMDD" "." "NNN", as YYYYMMDD; -1 for any other name.
long logNameDay(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot < 8 || dot > 16 || name.size() - dot - 1 < 3) return -1;
  for (size_t i = dot + 1; i < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return -1;
  long day = 0;
  for (size_t i = dot - 8; i < dot; ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    day = day * 10 + (name[i] - '0');
  }
  return day;
}

long dayOf(int64_t t) {
  const std::tm tm = utilGmTime(t);
  return (tm.tm_year + 1900L) * 10000L + (tm.tm_mon + 1L) * 100L + tm.tm_mday;
}

// Bytes at which size eviction starts, or UINT64_MAX without a folder limit. Computed in 64 bits so
// that an unset file limit cannot wrap the threshold to 0 and empty the archive at every close.
uint64_t evictionThreshold(const loggerCONFIG* cfg) {
  if (cfg->cbMaxFolderSize == DOLV_UNSET_U32) return UINT64_MAX;
  const uint64_t folder = cfg->cbMaxFolderSize;
  const uint64_t reserve = cfg->cbMaxFileSize == DOLV_UNSET_U32 ? 0 : std::min<uint64_t>(2ull * cfg->cbMaxFileSize, folder);
  return folder - reserve;
}

// Rebuilds an index that does not fit: entries in ring order from the stored head, unusable names
// dropped, the newest `size` kept. Files are never deleted here.
int rebuildIndex(const loggerCONFIG* cfg, logRING* ring, std::map<uint32_t, std::string> entries, int64_t head) {
  std::vector<std::string> order;
  for (const auto& [pos, name] : entries)
    if (int64_t(pos) >= head && logIsPlainName(name)) order.push_back(name);
  for (const auto& [pos, name] : entries)
    if (int64_t(pos) < head && logIsPlainName(name)) order.push_back(name);
  if (order.size() > ring->size) order.erase(order.begin(), order.end() - ring->size);

  PROFILE ini;
  std::string path = indexPath(cfg);
  if (!_open_profile(&ini, path.c_str(), PROFILE_WRITE)) return 0;
  // Every topic that a look-up of the files may come to goes (a second [files], a line that holds the name in
  // brackets after other text), so that the rebuilt one is read back alone and the next load finds it fitting.
  while (_put_profile_string(&ini, kFiles, "", "")) {
  }
  const std::string folder = archiveFolder(cfg);
  int64_t total = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    putName(&ini, uint32_t(i), order[i]);
    total += existingSize(utilPathJoin(folder.c_str(), order[i].c_str()));
  }
  ring->count = static_cast<uint16_t>(order.size());
  ring->head = 0;
  ring->tail = static_cast<uint16_t>(order.size());
  ring->folderSize = clampSize(total);
  writeState(&ini, ring);
  dolvTrace("WARNING: %s did not fit a ring of %u files; rebuilt with %u files\n", path.c_str(), unsigned(ring->size),
            unsigned(ring->count));
  return _close_profile(&ini);
}

}  // namespace

bool logIsPlainName(const std::string& name) {
  if (name.empty() || name == "." || name.find("..") != std::string::npos) return false;
  for (unsigned char ch : name)
    if (ch == '/' || ch == '\\' || ch < 0x20 || ch == 0x7F) return false;
  return true;
}

logRING* dolvLogRing(DOLVContext* ctx) { return ctx ? &ctx->logRing : nullptr; }

char* logFileNameAt(char* buffer, const char* prefix, int64_t t, uint32_t modules) {
  if (!buffer || !prefix) return nullptr;
  std::tm tm = utilGmTime(t);
  std::snprintf(buffer, DOLV_LOG_NAME_MAX, "%.8s%04d%02d%02d.%03u", prefix, tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, modules);
  return buffer;
}

char* logFileNameNow(char* buffer, const char* prefix, uint32_t modules) {
  return logFileNameAt(buffer, prefix, utilNow(), modules);
}

int logFileNameFor(DOLVContext* ctx, char* buffer, size_t length, int64_t t) {
  if (!ctx || !buffer || length <= 12) return 0;
  char name[DOLV_LOG_NAME_MAX];
  const std::string prefix = fieldText(ctx->working.logger.szFileBase, sizeof ctx->working.logger.szFileBase);
  logFileNameAt(name, prefix.c_str(), t, ctx->nModules);
  size_t n = std::strlen(name);
  if (n >= length) return 0;
  std::memcpy(buffer, name, n + 1);
  return 1;
}

int logNeedsRotation(DOLVContext* ctx) {
  if (!ctx) return 0;
  char name[DOLV_LOG_NAME_MAX];
  if (!logFileNameFor(ctx, name, sizeof name, utilNow())) return 0;
  if (dolvLogRing(ctx)->fileName != name) return 1;
  const uint64_t record = 12ull + 10ull * ctx->nModules;
  const uint64_t size = uint64_t(existingSize(ctx->logWorkingPath));
  return size + 8 + record > ctx->working.logger.cbMaxFileSize ? 1 : 0;
}

// ---- ring operations ----

void paxClear(const loggerCONFIG*, logRING* ring) {
  if (!ring) return;
  ring->size = ring->count = ring->head = ring->tail = 0;
}

int paxLoad(const loggerCONFIG* cfg, logRING* ring) {
  if (!cfg || !ring) return 0;
  ring->folderSize = 0;
  ring->count = ring->head = ring->tail = 0;
  ring->size = cfg->nMaxRotationFiles;
  PROFILE ini;
  if (!_open_profile(&ini, indexPath(cfg).c_str(), PROFILE_READ)) return 0;
  int64_t folder = 0, count = 0, head = 0, tail = 0;
  readNumber(&ini, kFolder, "size", &folder);
  readNumber(&ini, kPax, "size", &count);
  readNumber(&ini, kPax, "head", &head);
  readNumber(&ini, kPax, "tail", &tail);
  // Every named position, to check the stored state against.
  std::map<uint32_t, std::string> entries;
  bool junk = false;
  std::vector<std::string> keys;
  enum_profile_keys(&ini, kFiles, &keys);
  for (const std::string& key : keys) {
    uint32_t pos = 0;
    const char* b = key.c_str();
    const char* e = b + key.size();
    bool isKey = key.size() >= 2 && (key[0] == 'f' || key[0] == 'F') &&
                 std::from_chars(b + 1, e, pos).ptr == e && pos <= 0xFFFF;
    std::string name;
    _get_profile_string(&ini, kFiles, key.c_str(), &name);
    if (!isKey || strcasecmp(keyOf(pos).c_str(), key.c_str()) != 0) {
      junk = junk || !name.empty();
      continue;
    }
    if (!name.empty()) entries.emplace(pos, name);
  }
  _close_profile(&ini);

  const int64_t s = ring->size;
  bool fits = !junk && count >= 0 && count <= s && head >= 0 && head <= s && tail >= 0 && tail <= s &&
              (head + count) % (s + 1) == tail && entries.size() == size_t(count);
  if (fits) {
    ring->head = static_cast<uint16_t>(head);
    ring->count = static_cast<uint16_t>(count);
    ring->tail = static_cast<uint16_t>(tail);
    for (uint32_t i = 0, p = ring->head; i < ring->count && fits; ++i, p = nextPos(ring, p))
      fits = entries.count(p) != 0;
  }
  if (!fits) return rebuildIndex(cfg, ring, std::move(entries), head < 0 || head > 0xFFFF ? 0 : head);
  ring->folderSize = clampSize(folder);
  return 1;
}

int paxPop(const loggerCONFIG* cfg, logRING* ring) {
  if (!cfg || !ring || ring->count == 0) return 0;
  // Settled first: that may give the oldest day another name (finishEvictions).
  finishEvictions(cfg, ring);
  PROFILE ini;
  if (!_open_profile(&ini, indexPath(cfg).c_str(), PROFILE_WRITE)) return 0;
  const uint16_t old = ring->head;
  const std::string name = nameAt(&ini, old);
  if (name.empty()) {
    // The index was changed under the ring: nothing is taken out on a guess, and the index stays unwritten.
    dolvTrace("ERR: paxPop: %s names no file at position %u\n", indexPath(cfg).c_str(), unsigned(old));
    return 0;
  }
  // Only regular files of the archive folder itself are ever deleted.
  const std::string folder = archiveFolder(cfg);
  const bool plain = logIsPlainName(name);
  const std::string path = plain ? utilPathJoin(folder.c_str(), name.c_str()) : std::string();
  struct stat st {};
  bool present = plain && regularFile(path, &st);
  // The file goes aside before the index lets go of it: a pop killed before the index is written leaves it for the
  // next push or pop to put back, one killed after it for that one to delete, as the index tells.
  std::string box, aside;
  qstd::WorkHold hold;
  if (present) {
    switch (takeAside(folder, name, &box, &aside, &hold)) {
      case Aside::Gone:
        present = false;
        break;
      case Aside::Failed:
        // Nothing is changed yet, neither the ring nor the index, which stays unwritten.
        dolvTrace("ERR: paxPop: %s not deleted (%s); kept in the ring\n", path.c_str(), qstd::SysErrorText(errno).c_str());
        return 0;
      case Aside::Held:
        qstd::KillPoint("ring.evicted-aside");
        // What the rename took is what stood at the name by then: a file put there after the look is no day to evict.
        if (!regularFile(aside, &st)) {
          putBack(box, aside, path);
          hold.Release();
          present = false;
        }
        break;
    }
  }
  const logRING before = *ring;
  --ring->count;
  ring->head = nextPos(ring, old);
  putName(&ini, old, "");
  if (present) ring->folderSize = subSize(ring->folderSize, st.st_size);
  writeState(&ini, ring);
  if (!_close_profile(&ini)) {
    *ring = before;
    dolvTrace("ERR: paxPop: %s not written; %s kept\n", indexPath(cfg).c_str(), name.c_str());
    // Back to its name only while that is free: where a file took the name meanwhile the day waits in the work folder
    // for the next push or pop, which keeps it beside that file and names it so in the index (finishEvictions).
    if (present && !qstd::SysRenameNoReplace(aside, path))
      dolvTrace("ERR: logring: %s not put back (%s); it waits in %s\n", path.c_str(), qstd::SysErrorText(errno).c_str(),
                box.c_str());
    else if (present)
      qstd::RemoveEmptiedFolder(box);
    return 0;
  }
  qstd::KillPoint("ring.index-written");
  if (!plain) dolvTrace("ERR: paxPop: '%s' is no file name of the log folder; not deleted\n", name.c_str());
  else if (!present && lstat(path.c_str(), &st) == 0) dolvTrace("ERR: paxPop: %s is no regular file; not deleted\n", path.c_str());
  else if (!present) dolvTrace("ERR: paxPop: %s is gone already\n", path.c_str());
  if (!present) return 1;
  if (::unlink(aside.c_str()) != 0) {
    // Left in the work folder, which the index no longer names: the next push or pop deletes it there.
    dolvTrace("ERR: paxPop: %s not deleted (%s)\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  qstd::RemoveEmptiedFolder(box);
  return 1;
}

namespace {

// A pop for the ring's own evictions. A pop can fail on a ring state that no longer matches "dolvlog.ini" (the
// index was changed under it); the index is then read again, which rebuilds one that does not fit. Answers
// whether the ring changed, by the pop or by the reading, so that the caller looks again at what it holds.
int popOrReread(const loggerCONFIG* cfg, logRING* ring) {
  if (paxPop(cfg, ring)) return 1;
  logRING reread = *ring;
  if (ring->count == 0 || !paxLoad(cfg, &reread)) return 0;
  const bool changed = reread.count != ring->count || reread.head != ring->head || reread.tail != ring->tail ||
                       reread.folderSize != ring->folderSize;
  if (!changed) return 0;
  dolvTrace("paxPop: ring read again from %s (%u files)\n", indexPath(cfg).c_str(), unsigned(reread.count));
  *ring = reread;
  return 1;
}

}  // namespace

int paxMove(PROFILE* ini, const char*, uint16_t from, uint16_t to) {
  if (!ini) return 0;
  return putName(ini, to, nameAt(ini, from)) ? 1 : 0;
}

int paxRemoveAt(logRING* ring, PROFILE* ini, const char* folder, uint16_t pos) {
  if (!ring || !ini || ring->count == 0 || pos > ring->size) return 0;
  // Each older name moves one position toward the newer side; the oldest position is freed.
  for (uint16_t p = pos; p != ring->head;) {
    uint16_t older = prevPos(ring, p);
    paxMove(ini, folder, older, p);
    p = older;
  }
  putName(ini, ring->head, "");
  --ring->count;
  ring->head = nextPos(ring, ring->head);
  return 1;
}

int paxFind(const logRING* ring, const char* name, PROFILE* ini, const char*, uint16_t* pos) {
  if (!ring || !name || !ini) return 0;
  for (uint32_t i = 0, p = ring->head; i < ring->count; ++i, p = nextPos(ring, p)) {
    if (nameAt(ini, p) == name) {
      if (pos) *pos = static_cast<uint16_t>(p);
      return 1;
    }
  }
  return 0;
}

int paxRecount(const loggerCONFIG* cfg, logRING* ring, PROFILE* ini, const char* folder) {
  if (!cfg || !ring || !ini) return 0;
  const std::string dir = folder ? std::string(folder) : archiveFolder(cfg);
  int64_t total = 0;
  bool ok = true;
  for (uint32_t i = 0, p = ring->head; i < ring->count; ++i, p = nextPos(ring, p)) {
    const std::string name = nameAt(ini, p);
    const std::string path = utilPathJoin(dir.c_str(), name.c_str());
    // Counted as a pop takes it off: a regular file found by lstat, never opened, so one this writer may not read
    // counts too, and a pipe in a file's place holds nothing up.
    struct stat st {};
    if (!logIsPlainName(name) || !regularFile(path, &st)) {
      ok = false;
      continue;
    }
    total += st.st_size;
  }
  ring->folderSize = clampSize(total);
  return ok ? 1 : 0;
}

int paxRemoveName(const loggerCONFIG* cfg, logRING* ring, const char* name, PROFILE* ini, const char* folder,
                  uint16_t* pos) {
  if (!cfg || !ring || !name || !ini) return 0;
  bool removed = false;
  uint16_t p = 0;
  while (paxFind(ring, name, ini, folder, &p) && paxRemoveAt(ring, ini, folder, p)) {
    removed = true;
    if (pos) *pos = p;
  }
  if (removed) paxRecount(cfg, ring, ini, folder);
  return removed ? 1 : 0;
}

int logPushFile(const loggerCONFIG* cfg, logRING* ring, const char* workingPath, const char* name) {
  if (!cfg || !ring || !workingPath || !name || !logIsPlainName(name)) return 0;
  const std::string folder = archiveFolder(cfg);
  const std::string archive = utilPathJoin(folder.c_str(), name);
  dolvTrace("logPushFile file(%s)\n", archive.c_str());
  // Partial copies and index temporaries of a writer that was killed are of no use to anyone.
  qstd::RemoveStaleWork(folder, "");
  finishEvictions(cfg, ring);
  PROFILE ini;
  if (!_open_profile(&ini, indexPath(cfg).c_str(), PROFILE_WRITE)) return 0;
  const int64_t size = existingSize(workingPath);
  const bool same = samePath(workingPath, archive);
  // The working folder's file of this name, which a working%04u record in [pax] may name.
  const bool fromWorkingFolder = std::string(workingPath) == utilPathJoin(workingFolder(cfg).c_str(), name);
  const logRING before = *ring;
  // Until the handle is closed nothing reaches "dolvlog.ini": a failure below restores the ring and
  // lets the handle go unwritten.
  // error: the system's reason, named in the trace when known.
  auto fail = [&](const char* why, int error = 0) {
    *ring = before;
    dolvTrace("ERR: logPushFile: %s (%s)%s%s\n", why, archive.c_str(), error ? ": " : "",
              error ? std::strerror(error) : "");
    errno = error;
    return 0;
  };

  // An entry of the same name (today's file closed before) moves to the newest position.
  bool removed = false;
  uint16_t p = 0;
  while (paxFind(ring, name, &ini, folder.c_str(), &p) && paxRemoveAt(ring, &ini, folder.c_str(), p)) removed = true;
  if (ring->count >= ring->size) return fail("no free position in the ring");

  if (!same) {
    // The copy lands under a temporary name and replaces the archive copy only when complete.
    if (!utilFileCopy(workingPath, archive.c_str())) return fail("copy failed, working file kept", errno);
  }
  const uint16_t pos = ring->tail;
  ++ring->count;
  ring->tail = nextPos(ring, pos);
  if (!putName(&ini, pos, name)) return fail("index entry not written");
  // A file the ring held already is counted anew from the files held, the entry just added included: the archive
  // copy it replaced may have been the new one already (a writer killed after the copy, before the index), whose
  // size the index never counted.
  if (removed) paxRecount(cfg, ring, &ini, folder.c_str());
  else ring->folderSize = addSize(ring->folderSize, size);
  writeState(&ini, ring);
  // Logging in the archive folder itself, the file is where it belongs once the index names it.
  if (same && fromWorkingFolder) forgetWorking(&ini, [&](const std::string& n) { return n == name; });
  if (!_close_profile(&ini)) return fail("index not written");
  if (same) return 1;
  if (!utilFileRemove(workingPath)) {
    // Still recorded: a later writer moves it again.
    dolvTrace("ERR: logPushFile: working file %s not deleted\n", workingPath);
    return 1;
  }
  // Only now that the working file is gone: a writer killed before this line leaves it recorded, and the next one
  // moves the same bytes again.
  qstd::KillPoint("ring.working-deleted");
  if (fromWorkingFolder && _open_profile(&ini, indexPath(cfg).c_str(), PROFILE_WRITE)) {
    forgetWorking(&ini, [&](const std::string& n) { return n == name; });
    _close_profile(&ini);
  }
  return 1;
}

// ---- logging ----

namespace {

// Moves a closed file of the working folder into the ring, evicting first what the ring's limits ask for.
int closeIntoRing(DOLVContext* ctx, const std::string& working, const std::string& name) {
  const loggerCONFIG* cfg = &ctx->working.logger;
  logRING* ring = dolvLogRing(ctx);
  dolvTrace("logCloseFile path(%s)\n", working.c_str());
  if (working.empty()) return 1;
  // Only a file that is not there is nothing to close: one that is there but cannot be read is a failed close, and
  // stays where it is.
  int error = 0;
  switch (utilFileStanding(working, &error)) {
    case UtilStanding::Missing:
      return 1;
    case UtilStanding::Readable:
      break;
    case UtilStanding::Blocked:
      utilTraceBlocked("logCloseFile", working, error);
      return 0;
  }
  const std::string archive = utilPathJoin(archiveFolder(cfg).c_str(), name.c_str());
  const bool same = samePath(working, archive);
  // A file that does not read as a log holds no row a reader could take, and put over the archive copy it would take
  // every row archived earlier that day with it: it is set aside instead, and there is nothing to close. Nor is there
  // when a placeholder or an empty file stands there, in the archive folder too: it goes (utilDropLeftover).
  if (!same) {
    const int judged = keepLogOrSetAside(working, "logCloseFile");
    if (judged <= 0) return judged == 0 ? 1 : 0;
  } else if (utilDropLeftover(working, "logCloseFile")) {
    return 1;
  }
  const int64_t size = existingSize(working);
  dolvTrace("logCloseFile file(%s)\n", archive.c_str());

  // A file new to the ring needs a free position. Whether it is new is decided by the index, not by
  // the archive file: a stale file of that name outside the ring takes a position all the same.
  // Logging straight into the archive folder, the entry of the file being closed leaves the ring before
  // any eviction, so that no pop can delete the file itself; the push makes it the newest again.
  bool inRing = false;
  {
    PROFILE ini;
    if (_open_profile(&ini, indexPath(cfg).c_str(), same ? PROFILE_WRITE : PROFILE_READ)) {
      if (!same) {
        inRing = paxFind(ring, name.c_str(), &ini, nullptr, nullptr) != 0;
        _close_profile(&ini);
      } else if (paxRemoveName(cfg, ring, name.c_str(), &ini, nullptr, nullptr)) {
        writeState(&ini, ring);
        if (!_close_profile(&ini)) paxLoad(cfg, ring);
      }
    }
  }
  while (!inRing && ring->count >= ring->size) {
    if (!popOrReread(cfg, ring)) {
      dolvTrace("logCloseFile[%d]: paxPop failed\n", 894);
      break;
    }
  }

  const uint64_t threshold = evictionThreshold(cfg);
  while (threshold != UINT64_MAX && uint64_t(ring->folderSize) + uint64_t(size) >= threshold) {
    if (!popOrReread(cfg, ring)) {
      dolvTrace("logCloseFile: paxPop failed\n");
      break;
    }
  }
  if (!logPushFile(cfg, ring, working.c_str(), name.c_str())) {
    dolvTrace("logCloseFile: paxPush failed\n");
    return 0;
  }
  return 1;
}

// Moves into the ring the files of earlier writers that [working] records and the working folder still holds: days a
// killed writer never closed. The file about to be opened stays, and so does a file of a later day than today (the
// clock was set back): it is a newer log than the one being started, and a writer on its day or after takes it.
// Oldest first, so that the ring keeps the days in order.
void adoptLeftDays(DOLVContext* ctx, const std::string& opening) {
  const loggerCONFIG* cfg = &ctx->working.logger;
  std::vector<std::pair<long, std::string>> left;
  {
    PROFILE ini;
    if (!_open_profile(&ini, indexPath(cfg).c_str(), PROFILE_READ)) return;
    const long today = dayOf(utilNow());
    for (const auto& record : workingRecords(&ini)) {
      const std::string& name = record.second;
      const long day = logNameDay(name);
      if (name == opening || day < 0 || !logIsPlainName(name)) continue;
      // Copies and new files that the killed writer did not finish are of no use.
      qstd::RemoveStaleWork(workingFolder(cfg), name);
      struct stat st {};
      if (day <= today && regularFile(utilPathJoin(workingFolder(cfg).c_str(), name.c_str()), &st))
        left.emplace_back(day, name);
    }
    _close_profile(&ini);
  }
  std::sort(left.begin(), left.end());
  for (const auto& [day, name] : left) {
    const std::string path = utilPathJoin(workingFolder(cfg).c_str(), name.c_str());
    dolvTrace("logOpenFile: %s left by an earlier writer goes into the ring\n", path.c_str());
    // Opened to append and closed again: a record the writer did not finish is cut off, so that the archive holds
    // the day's complete records as a reader takes them.
    if (DOLVStreamFile* f = DOLVStreamOpenEx(path.c_str(), DOLV_STREAM_WRITE, 0)) DOLVStreamClose(f);
    if (!closeIntoRing(ctx, path, name)) dolvTrace("ERR: logOpenFile: %s not moved into the ring\n", path.c_str());
  }
}

}  // namespace

int logCloseFile(DOLVContext* ctx) {
  if (!ctx) return 0;
  return closeIntoRing(ctx, ctx->logWorkingPath, dolvLogRing(ctx)->fileName);
}

int logOpenFile(DOLVContext* ctx) {
  if (!ctx) return 0;
  const int withCurrents = (ctx->sysInfo.header.options & 0x02) ? 1 : 0;
  if (!logCloseFile(ctx)) {
    dolvTrace("logOpenFile: logCloseFile failed!\n");
    return 0;
  }
  const loggerCONFIG* cfg = &ctx->working.logger;
  logRING* ring = dolvLogRing(ctx);
  char name[DOLV_LOG_NAME_MAX];
  if (!logFileNameFor(ctx, name, sizeof name, utilNow())) return 0;
  adoptLeftDays(ctx, name);
  // Recorded before the file is made, so that no moment leaves a file in the working folder that no writer knows of.
  if (!markWorking(cfg, name)) dolvTrace("ERR: logOpenFile: %s not written\n", indexPath(cfg).c_str());
  ring->fileName = name;
  ctx->logWorkingPath = utilPathJoin(workingFolder(cfg).c_str(), name);
  ctx->logArchivePath = utilPathJoin(archiveFolder(cfg).c_str(), name);
  const char* working = ctx->logWorkingPath.c_str();

  // Whatever stands at the day's name is looked at, never taken for missing because it cannot be opened.
  int error = 0;
  bool present = nameTaken(ctx->logWorkingPath, &error);
  if (!present && error) {
    dolvTrace("ERR: logOpenFile: %s cannot be looked at (%s)\n", working, std::strerror(error));
    return 0;
  }

  // A day's file that does not read as a log is set aside first, so that the day can go on from its archive copy.
  if (present) {
    const int judged = keepLogOrSetAside(ctx->logWorkingPath, "logOpenFile");
    if (judged < 0) return 0;
    present = judged == 1;
  }

  // Logging goes on in today's archived file, also after a damaged file was set aside: a new file would replace the
  // archive copy at the next close, and with it every row archived earlier that day. So an archive copy that is there
  // but cannot be read (or a pipe in its place, never opened) fails the open and stays as it is; only a link to
  // nothing holds no rows to go on from. A working file still there (its close failed earlier) is newer than the
  // archive copy and is never replaced by it, nor is one that takes the name while the copy is made. A copy that does
  // not read as a log either is set aside in turn, and the day starts anew.
  bool archived = false;
  if (!present && !samePath(ctx->logWorkingPath, ctx->logArchivePath)) {
    switch (utilFileStanding(ctx->logArchivePath, &error)) {
      case UtilStanding::Missing:
        break;
      case UtilStanding::Readable:
        archived = true;
        break;
      case UtilStanding::Blocked:
        if (error == ENOENT) break;
        utilTraceBlocked("logOpenFile", ctx->logArchivePath, error);
        errno = error;
        return 0;
    }
  }
  if (archived) {
    if (!utilFileCopyNoReplace(ctx->logArchivePath.c_str(), working)) {
      if (errno == EEXIST)
        dolvTrace("ERR: logOpenFile: %s appeared while the archive copy was made; left as it is\n", working);
      else
        dolvTrace("ERR: logOpenFile: %s not copied to the working folder\n", ctx->logArchivePath.c_str());
      return 0;
    }
    if (keepLogOrSetAside(ctx->logWorkingPath, "logOpenFile") < 0) return 0;
  }

  // A new file is made under a work name and takes its place only once its head is complete and on the disk: a
  // writer killed, or a power cut, while it is made leaves no file of the day's name that no later writer could open
  // (every row of that day would be refused).
  const bool fresh = !nameTaken(ctx->logWorkingPath, &error);
  if (fresh && error) {
    dolvTrace("ERR: logOpenFile: %s cannot be looked at (%s)\n", working, std::strerror(error));
    return 0;
  }
  std::string made = ctx->logWorkingPath;
  qstd::WorkHold hold;  // the new file's work name, until it has its own name or is gone
  if (fresh) {
    // Work files that killed writers left of this day go first; the stream layer writes the new head into an empty
    // work file.
    qstd::RemoveStaleWork(workingFolder(cfg), name);
    const int fd = qstd::WorkFileCreate(workingFolder(cfg), name, &made, &hold);
    if (fd < 0) {
      dolvTrace("ERR: logOpenFile: %s not made (%s)\n", working, qstd::SysErrorText(errno).c_str());
      return 0;
    }
    ::fchmod(fd, 0666 & ~mode_t(qstd::SysProcessUmask()));  // as a file made under its own name
    ::close(fd);
  }
  DOLVStreamFile* f = DOLVStreamOpenEx(made.c_str(), DOLV_STREAM_WRITE, withCurrents);
  if (!f) {
    const int e = errno;
    dolvTrace("ERR: logOpenFile: %s not opened (%s)\n", working, std::strerror(e));
    // A new file whose head could not be written (a full disk) goes: every refused row would leave one.
    if (fresh) ::unlink(made.c_str());
    errno = e;
    return 0;
  }
  errno = 0;  // the reason a write below fails with, which the stream layer does not report
  int result = 0;
  if (DOLVStream* mods = DOLVStreamGetStream(f, DOLV_FCC_MODS, 0)) {
    const bool metric = ctx->working.locale.metricSystem != 0;
    double tempOffset = ctx->working.module.offsets[0];
    if (tempOffset == DOLV_UNSET_REAL) tempOffset = 0;
    if (!metric) tempOffset = tempDiffFtoC(tempOffset);
    const double stringOffset = ctx->curStringOffset;
    modStreamFORMAT fmt{ctx->nStrings, ctx->nModules, static_cast<uint16_t>(ctx->sysInfo.header.moduleType),
                        static_cast<uint16_t>(DOLV_SF_STATEWORD |
                                              ((tempOffset != 0 || stringOffset != 0) ? DOLV_SF_OFFSET : 0))};
    result = DOLVStreamPutModFormat(mods, &fmt);
    // A file made by another writer may have no configuration chunk: there is nothing to write over.
    if (mods->hasConfigChunk) result = DOLVStreamPutModConfig(mods, tempOffset, stringOffset) && result;
  }
  if (withCurrents) {
    if (DOLVStream* amps = DOLVStreamGetStream(f, DOLV_FCC_AMPS, 1)) {
      ampStreamFORMAT fmt{ctx->nStrings, DOLV_SF_AMP_WRITER};
      if (DOLVStreamPutAmpFormat(amps, &fmt)) result = 1;
    }
  }
  if (fresh) qstd::KillPoint("ring.new-file-head");
  DOLVStreamClose(f);
  if (fresh) {
    int e = errno;
    bool whole = result && readsAsLog(made);
    if (whole && !syncToDisk(made)) {
      whole = false;
      e = errno;
    }
    if (!whole) {
      if (e) dolvTrace("ERR: logOpenFile: %s not made (%s)\n", working, std::strerror(e));
      else dolvTrace("ERR: logOpenFile: %s not made\n", working);
      ::unlink(made.c_str());
      errno = e;
      return 0;
    }
    // Never over a file that took the name while this one was made (another writer's, the user's).
    if (!qstd::SysRenameNoReplace(made, ctx->logWorkingPath)) {
      if (errno == EEXIST) dolvTrace("ERR: logOpenFile: %s appeared while the new file was made; left as it is\n", working);
      else dolvTrace("ERR: logOpenFile: %s not made (%s)\n", working, std::strerror(errno));
      ::unlink(made.c_str());
      return 0;
    }
    utilSyncFolderOf(ctx->logWorkingPath);  // the new name, too
  }
  return result;
}

int logWriteRecord(DOLVContext* ctx, int64_t pollStart, int64_t recordTime) {
  if (!ctx) return 0;
  const int withCurrents = (ctx->sysInfo.header.options & 0x02) ? 1 : 0;
  logRING* ring = dolvLogRing(ctx);
  char name[DOLV_LOG_NAME_MAX];
  if (!logFileNameFor(ctx, name, sizeof name, utilNow())) return 0;
  const uint32_t modLength = 12u + 10u * ctx->nModules;
  const uint32_t ampLength = 8u + 4u * ctx->nStrings;
  // A file that is not there (its open failed, or it was deleted) is made again by an open as well, with its head and
  // today's archive copy: made here by the append it would have a blank head, and its close would put it over that
  // copy. Anything else that is no readable file goes to the open too, whose close fails on it; the append would wait
  // on a pipe.
  int error = 0;
  if (ring->fileName != name || utilFileStanding(ctx->logWorkingPath, &error) != UtilStanding::Readable) {
    errno = 0;
    if (!logOpenFile(ctx)) {
      const int e = errno;
      if (e) dolvTrace("ERR: logfile rotation failed (%s)\n", std::strerror(e));
      else dolvTrace("ERR: logfile rotation failed\n");
      return 0;
    }
  } else {
    const uint64_t size = uint64_t(existingSize(ctx->logWorkingPath));
    if (uint64_t(ctx->working.logger.cbMaxFileSize) < size + 8 + modLength) {
      dolvTrace("ERR: logfile exceeds max. size\n");
      return 0;
    }
  }

  qstd::KillPoint("ring.row-file-looked");
  DOLVStreamFile* f = DOLVStreamOpenEx(ctx->logWorkingPath.c_str(), DOLV_STREAM_WRITE, withCurrents);
  if (!f) return 0;
  // Sized for this record: the module count may have changed since logging started.
  std::vector<uint8_t>& buf = ctx->logBuffer;
  buf.assign(std::max(modLength, ampLength), 0);
  int result = 0;
  if (DOLVStream* mods = DOLVStreamGetStream(f, DOLV_FCC_MODS, 0)) {
    riffPut32(buf.data(), ctx->state);
    riffPut32(buf.data() + 4, static_cast<uint32_t>(pollStart));
    riffPut32(buf.data() + 8, static_cast<uint32_t>(recordTime));
    const bool metric = ctx->working.locale.metricSystem != 0;
    for (uint16_t i = 0; i < ctx->nModules; ++i) {
      moduleRECORD* m = dolvGetModule(ctx, 0xFFFF, i);
      if (!m) continue;
      double temp = moduleGetTemp(m);
      if (!metric) temp = tempFtoC(temp);
      DOLVStreamEncodeModRecord(buf.data() + 12 + 10 * i, moduleGetAlarm(m), temp, moduleGetVolt(m), moduleGetByps(m),
                                moduleGetImpc(m));
    }
    result = DOLVStreamWriteChunk(mods, -1, buf.data(), modLength);
  }
  if (withCurrents) {
    std::fill(buf.begin(), buf.end(), 0);
    riffPut32(buf.data(), static_cast<uint32_t>(pollStart));
    riffPut32(buf.data() + 4, static_cast<uint32_t>(recordTime));
    for (uint16_t s = 0; s < ctx->nStrings; ++s) {
      stringRECORD* st = dolvGetString(ctx, s);
      if (!st) continue;
      riffPut16(buf.data() + 8 + 4 * s, static_cast<uint16_t>(DOLVStreamEncodeCurrent(st->values.ampDC)));
      riffPut16(buf.data() + 10 + 4 * s, static_cast<uint16_t>(DOLVStreamEncodeCurrent(st->values.ampAC)));
    }
    if (DOLVStream* amps = DOLVStreamGetStream(f, DOLV_FCC_AMPS, 1))
      result = DOLVStreamWriteChunk(amps, -1, buf.data(), ampLength);
  }
  DOLVStreamClose(f);
  return result;
}

int DOLVLogInit(DOLVContext* ctx) {
  if (!ctx) return 0;
  if (!logCloseFile(ctx)) dolvTrace("DOLVLogTerm: logCloseFile failed!\n");
  const loggerCONFIG* cfg = &ctx->working.logger;
  logRING* ring = dolvLogRing(ctx);
  paxClear(cfg, ring);
  ring->fileName.clear();
  ctx->logWorkingPath.clear();
  ctx->logArchivePath.clear();
  ctx->logBuffer.assign(12u + 10u * ctx->nModules, 0);
  char name[DOLV_LOG_NAME_MAX];
  if (!logFileNameFor(ctx, name, sizeof name, utilNow())) return 0;
  ring->fileName = name;
  ctx->logWorkingPath = utilPathJoin(workingFolder(cfg).c_str(), name);
  ctx->logArchivePath = utilPathJoin(archiveFolder(cfg).c_str(), name);
  paxLoad(cfg, ring);
  return logOpenFile(ctx);
}

int DOLVLogTerm(DOLVContext* ctx) {
  if (!ctx) return 0;
  const int ok = logCloseFile(ctx);
  if (!ok) dolvTrace("DOLVLogTerm: logCloseFile failed!\n");
  logRING* ring = dolvLogRing(ctx);
  paxClear(&ctx->working.logger, ring);
  ring->fileName.clear();
  std::vector<uint8_t>().swap(ctx->logBuffer);
  ctx->logWorkingPath.clear();
  ctx->logArchivePath.clear();
  return ok;
}

int flushLogFiles(DOLVContext* ctx) {
  if (!ctx) return 0;
  if (!logCloseFile(ctx)) {
    dolvTrace("DOLVLogTerm: logCloseFile failed!\n");
    return 0;
  }
  logRING* ring = dolvLogRing(ctx);
  while (popOrReread(&ctx->working.logger, ring)) {
  }
  return logOpenFile(ctx);
}

int paxPopAll(DOLVContext* ctx) {
  if (!ctx) return 0;
  logRING* ring = dolvLogRing(ctx);
  // Entries the index no longer names leave the ring when it is read again; an index that cannot be opened or
  // written ends the loop with the ring as it is.
  while (ring->count)
    if (!popOrReread(&ctx->working.logger, ring) && ring->count) return 0;
  return 1;
}

bool logSamePath(const std::string& a, const std::string& b) { return samePath(a, b); }

int dolvLogTeardown(DOLVContext* ctx) {
  if (!ctx) return 1;
  int ok = 1;
  if (!ctx->logWorkingPath.empty()) ok = logCloseFile(ctx);
  ctx->logRing = logRING();
  return ok;
}
