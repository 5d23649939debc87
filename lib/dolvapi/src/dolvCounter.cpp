// Counter file: open or create, read the word, rewrite it in place, patch the form size on close.
#include "lib/dolvapi/src/dolvCounter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "lib/dolvapi/src/dolvUtil.h"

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

DOLVCounterFile* DOLVCounterOpen(const char* path) {
  if (!path) return nullptr;
  // A file that is there is opened as it is, never made anew: one that cannot be opened (no permission, a folder or
  // a pipe in its place, a link to nothing) fails and stays as it is, and a pipe is never waited on. A new file takes
  // only a free name.
  struct stat st {};
  const bool exists = ::lstat(path, &st) == 0;
  if (!exists && errno != ENOENT) return nullptr;
  if (exists && ::stat(path, &st) == 0 && !S_ISREG(st.st_mode)) return nullptr;
  const int fd = exists ? ::open(path, O_RDWR | O_CLOEXEC | O_NONBLOCK)
                        : ::open(path, O_RDWR | O_CLOEXEC | O_CREAT | O_EXCL, 0666);
  if (fd < 0) return nullptr;
  FILE* fp = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::fdopen(fd, exists ? "rb+" : "wb+") : nullptr;
  if (!fp) {
    ::close(fd);
    return nullptr;
  }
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
  bool ok;
  riffInitChunk(&c->ckForm, RIFF_FCC_RIFF, FCC_DOLV);
  if (exists) {
    ok = riffDescend(r, &c->ckForm, nullptr, RIFF_FIND_RIFF) && counterReadChunk(r, c);
  } else {
    ok = riffCreateChunk(r, &c->ckForm) && counterWriteChunk(r, c);
  }
  if (!ok) {
    riffFreeHandle(r);
    std::fclose(fp);
    delete c;
    return nullptr;
  }
  c->flags = 2;
  return c;
}

void DOLVCounterClose(DOLVCounterFile* c) {
  if (!c) return;
  c->ckForm.nFlags = RIFF_FLAG_OPEN;
  riffAscend(c->riff, &c->ckForm);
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
  if (!riffSeek(c->riff, back, SEEK_SET)) return 0;
  return ok;
}
