// Counter file: open or create, read the word, rewrite it in place.
#include "lib/dolvapi/src/dolvCounter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "lib/dolvapi/src/dolvTrace.h"
#include "lib/dolvapi/src/dolvUtil.h"
#include "support/killpoint.h"
#include "support/sysfiles.h"
#include "support/workfiles.h"

namespace {
constexpr FOURCC FCC_DOLV = riffMakeFourCC('D', 'O', 'L', 'V');
constexpr FOURCC FCC_BCNT = riffMakeFourCC('b', 'c', 'n', 't');

void encode64(uint8_t out[8], uint64_t v) {
  riffPut32(out, static_cast<uint32_t>(v));
  riffPut32(out + 4, static_cast<uint32_t>(v >> 32));
}
}  // namespace

void counterInitHandle(DOLVCounterFile* c) {
  if (!c) return;
  std::memset(c, 0, sizeof *c);
  riffClearChunk(&c->ckForm);
  riffClearChunk(&c->ckCount);
}

int counterReadChunk(QP_RIFF* r, DOLVCounterFile* c) {
  if (!r || !c) return 0;
  riffInitChunk(&c->ckCount, FCC_BCNT, 0);
  if (!riffDescend(r, &c->ckCount, nullptr, RIFF_FIND_ID)) return 0;
  uint8_t raw[8] = {};
  uint32_t want = riffDataSize(&c->ckCount) < 8 ? riffDataSize(&c->ckCount) : 8;
  uint32_t got = 0;
  if (want && !riffRead(r, raw, want, &got)) return 0;
  c->counter = uint64_t{riffGet32(raw)} | (uint64_t{riffGet32(raw + 4)} << 32);
  return riffAscend(r, &c->ckCount);
}

int counterWriteChunk(QP_RIFF* r, DOLVCounterFile* c) {
  if (!r || !c) return 0;
  uint8_t raw[8];
  encode64(raw, c->counter);
  riffInitChunk(&c->ckCount, FCC_BCNT, 0);
  uint32_t n = 0;
  return riffWriteChunk(r, &c->ckCount, raw, 8, &n);
}

namespace {
// A handle over fp, which it then owns; null, with fp closed, when there is no memory.
DOLVCounterFile* newHandle(FILE* fp) {
  QP_RIFF* r = riffNewHandle();
  DOLVCounterFile* c = new (std::nothrow) DOLVCounterFile;
  if (!r || !c) {
    riffFreeHandle(r);
    delete c;
    std::fclose(fp);
    return nullptr;
  }
  counterInitHandle(c);
  riffAttach(r, fp);
  c->riff = r;
  c->fp = fp;
  riffInitChunk(&c->ckForm, RIFF_FCC_RIFF, FCC_DOLV);
  return c;
}

void freeHandle(DOLVCounterFile* c) {
  riffFreeHandle(c->riff);
  std::fclose(c->fp);
  delete c;
}

// Finds the form and reads the count; false when the file holds no counter or a read failed (ferror tells which).
bool readCount(DOLVCounterFile* c) {
  return riffDescend(c->riff, &c->ckForm, nullptr, RIFF_FIND_RIFF) && counterReadChunk(c->riff, c);
}

// Every refusal of a file that is there says why in the trace: the file stays as it is and fails every later open
// too, until someone looks into it or removes it.
DOLVCounterFile* openExisting(const char* path) {
  // A pipe that took the name since it was looked at is never waited on.
  FILE* fp = utilOpenRegular(path, true);
  if (!fp) {
    if (errno == EISDIR || errno == ENODEV)
      dolvTrace("ERR: DOLVCounterOpen: %s is no regular file; left as it is\n", path);
    else
      dolvTrace("ERR: DOLVCounterOpen: %s cannot be opened (%s); left as it is\n", path, std::strerror(errno));
    return nullptr;
  }
  DOLVCounterFile* c = newHandle(fp);
  if (!c) return nullptr;
  if (!readCount(c)) {
    if (std::ferror(fp))
      dolvTrace("ERR: DOLVCounterOpen: %s cannot be read (%s); left as it is\n", path, std::strerror(errno));
    else
      dolvTrace("ERR: DOLVCounterOpen: %s is no counter file; left as it is\n", path);
    freeHandle(c);
    return nullptr;
  }
  return c;
}

// A new file is made under a work name and takes its name only once it is whole and on the disk: a recorder killed,
// or a power cut, while it is made leaves no short file, which every later open would refuse until someone removed
// it. Work files that ended recorders left go first.
DOLVCounterFile* makeNew(const std::string& path) {
  std::string made;
  qstd::WorkHold hold;  // until the new file has its name or is gone
  const int fd = qstd::WorkFileBeside(path, &made, &hold);
  if (fd < 0) {
    dolvTrace("ERR: DOLVCounterOpen: %s not made (%s)\n", path.c_str(), std::strerror(errno));
    return nullptr;
  }
  ::fchmod(fd, 0666 & ~mode_t(qstd::SysProcessUmask()));  // as a file made under its own name
  FILE* fp = ::fdopen(fd, "wb+");
  if (!fp) {
    ::close(fd);
    ::unlink(made.c_str());
    return nullptr;
  }
  DOLVCounterFile* c = newHandle(fp);
  if (!c) {
    ::unlink(made.c_str());
    return nullptr;
  }
  // The form's size is patched here, before the file has its name; the position ends behind "bcnt".
  bool ok = riffCreateChunk(c->riff, &c->ckForm) != 0;
  qstd::KillPoint("counter.new-file-head");
  ok = ok && counterWriteChunk(c->riff, c) && riffAscend(c->riff, &c->ckForm) && std::fflush(fp) == 0 &&
       ::fsync(fd) == 0;
  if (!ok) {
    dolvTrace("ERR: DOLVCounterOpen: %s not made (%s)\n", path.c_str(), std::strerror(errno));
  } else if (!qstd::SysRenameNoReplace(made, path)) {
    // Never over a file that took the name meanwhile (another recorder's, the user's).
    if (errno == EEXIST)
      dolvTrace("ERR: DOLVCounterOpen: %s appeared while the new file was made; left as it is\n", path.c_str());
    else
      dolvTrace("ERR: DOLVCounterOpen: %s not made (%s)\n", path.c_str(), std::strerror(errno));
    ok = false;
  }
  if (!ok) {
    freeHandle(c);
    ::unlink(made.c_str());
    return nullptr;
  }
  utilSyncFolderOf(path);  // the new name, too
  return c;
}
}  // namespace

int counterFileReads(const char* path) {
  if (!path) {
    errno = EINVAL;
    return -1;
  }
  FILE* fp = utilOpenRegular(path, false);  // a pipe is never waited on
  if (!fp) return -1;
  DOLVCounterFile* c = newHandle(fp);
  if (!c) {
    errno = ENOMEM;
    return -1;
  }
  int result = 1;
  if (!readCount(c)) result = std::ferror(fp) ? -1 : 0;
  const int e = errno;
  freeHandle(c);
  errno = e;
  return result;
}

DOLVCounterFile* DOLVCounterOpen(const char* path) {
  if (!path) return nullptr;
  // A file that is there is opened as it is, never made anew: one that cannot be opened (no permission, a folder or
  // a pipe in its place, a link to nothing) fails and stays as it is. A new file takes only a free name.
  struct stat st {};
  // A placeholder that a maker ended while naming a new file left holds no count: it goes, and the file is made.
  if (qstd::SysRemoveLeftover(path, false) == qstd::SysLeftover::Placeholder)
    dolvTrace("WARNING: DOLVCounterOpen: %s was the placeholder of a writer that ended while naming it; removed\n",
              path);
  const bool exists = ::lstat(path, &st) == 0;
  if (!exists && errno != ENOENT) {
    dolvTrace("ERR: DOLVCounterOpen: %s cannot be looked at (%s)\n", path, std::strerror(errno));
    return nullptr;
  }
  if (exists && ::stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
    dolvTrace("ERR: DOLVCounterOpen: %s is no regular file; left as it is\n", path);
    return nullptr;
  }
  DOLVCounterFile* c = exists ? openExisting(path) : makeNew(path);
  if (c) c->flags = 2;
  return c;
}

void DOLVCounterClose(DOLVCounterFile* c) {
  if (!c) return;
  // The form's size is written only after the count was, and only to take in a count that lay beyond it: taken from
  // the position after a read, it would cut off whatever follows "bcnt" inside the form.
  const uint64_t countEnd = uint64_t(c->ckCount.cbOffset) + c->ckCount.cbSize;
  const uint64_t formEnd = uint64_t(c->ckForm.cbOffset) + c->ckForm.cbSize;
  if (c->written && countEnd > formEnd && riffSeek(c->riff, int64_t(countEnd), SEEK_SET)) {
    c->ckForm.nFlags = RIFF_FLAG_OPEN;
    riffAscend(c->riff, &c->ckForm);
  }
  std::fclose(c->fp);
  riffFreeHandle(c->riff);
  counterInitHandle(c);
  delete c;
}

int DOLVCounterGet(const DOLVCounterFile* c, uint64_t* out) {
  if (!c || !out) return 0;
  *out = c->counter;
  return 1;
}

int DOLVCounterPut(DOLVCounterFile* c, uint64_t value) {
  if (!c || riffDataSize(&c->ckCount) < 8) return 0;
  int64_t back = riffTell(c->riff);
  if (back < 0 || !riffSeek(c->riff, c->ckCount.cbOffset, SEEK_SET)) return 0;
  uint8_t raw[8];
  encode64(raw, value);
  uint32_t n = 0;
  int ok = riffWrite(c->riff, raw, 8, &n);
  if (n) c->written = true;
  // Stored only once on the disk: the count of discharges must survive a power cut, and a disk that refuses the
  // bytes (full, failing) must fail the store rather than show at the close, where nobody hears of it. A store comes
  // once per discharge, so the sync costs little.
  if (ok && (std::fflush(c->fp) != 0 || ::fsync(::fileno(c->fp)) != 0)) ok = 0;
  if (!riffSeek(c->riff, back, SEEK_SET)) return 0;
  return ok;
}
