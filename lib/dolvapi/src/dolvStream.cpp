// Log stream file: open, create and append, sequential chunk reading and the value decoders.
#include "lib/dolvapi/src/dolvStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "lib/dolvapi/src/dolvTrace.h"
#include "lib/dolvapi/src/dolvUtil.h"

namespace {

constexpr FOURCC FCC_DOLV = riffMakeFourCC('D', 'O', 'L', 'V');
constexpr FOURCC FCC_HDRL = riffMakeFourCC('h', 'd', 'r', 'l');
constexpr FOURCC FCC_BHDR = riffMakeFourCC('b', 'h', 'd', 'r');
constexpr FOURCC FCC_STRL = riffMakeFourCC('s', 't', 'r', 'l');
constexpr FOURCC FCC_STRH = riffMakeFourCC('s', 't', 'r', 'h');
constexpr FOURCC FCC_BSTR = riffMakeFourCC('b', 's', 't', 'r');
constexpr FOURCC FCC_SFMT = riffMakeFourCC('s', 'f', 'm', 't');
constexpr FOURCC FCC_BFMT = riffMakeFourCC('b', 'f', 'm', 't');
constexpr FOURCC FCC_SCFG = riffMakeFourCC('s', 'c', 'f', 'g');
constexpr FOURCC FCC_BLOG = riffMakeFourCC('b', 'l', 'o', 'g');
constexpr FOURCC FCC_00MB = riffMakeFourCC('0', '0', 'm', 'b');
constexpr FOURCC FCC_01CB = riffMakeFourCC('0', '1', 'c', 'b');

bool isMods(const DOLVStream* s) { return s->info.fccType == DOLV_FCC_MODS; }
uint32_t formatSize(const DOLVStream* s) { return isMods(s) ? 8 : 4; }
uint16_t streamFlags(const DOLVStream* s) { return riffGet16(s->format + (isMods(s) ? 6 : 2)); }
uint16_t streamStrings(const DOLVStream* s) { return riffGet16(s->format); }
uint16_t streamModules(const DOLVStream* s) { return isMods(s) ? riffGet16(s->format + 2) : 0; }

void initStream(DOLVStream* s, DOLVStreamFile* f, FOURCC type) {
  std::memset(s, 0, sizeof *s);
  s->file = f;
  s->info.fccType = type;
  s->format = s->fmtStore;
  s->config = type == DOLV_FCC_MODS ? s->cfgStore : nullptr;
  riffClearChunk(&s->ckStrh);
  riffClearChunk(&s->ckFmt);
  riffClearChunk(&s->ckCfg);
}

// A file object with its own riff handle, both stream objects and every chunk cleared; null when memory runs out.
DOLVStreamFile* newStreamFile() {
  QP_RIFF* r = riffNewHandle();
  DOLVStreamFile* f = new (std::nothrow) DOLVStreamFile;
  if (!r || !f) {
    riffFreeHandle(r);
    delete f;
    return nullptr;
  }
  std::memset(f, 0, sizeof *f);
  initStream(&f->mods, f, DOLV_FCC_MODS);
  initStream(&f->amps, f, DOLV_FCC_AMPS);
  riffClearChunk(&f->ckForm);
  riffClearChunk(&f->ckBhdr);
  riffClearChunk(&f->ckBlog);
  f->riff = r;
  return f;
}

void encodeInfo(uint8_t out[20], const streamINFO& i) {
  riffPut32(out, i.fccType);
  riffPut32(out + 4, i.eFlags);
  riffPut32(out + 8, i.nLength);
  riffPut32(out + 12, i.cbChunk);
  riffPut32(out + 16, i.cbChunkMax);
}

streamINFO decodeInfo(const uint8_t in[20]) {
  return streamINFO{riffGet32(in), riffGet32(in + 4), riffGet32(in + 8), riffGet32(in + 12), riffGet32(in + 16)};
}

// Counts one more chunk of the given size into a stream's header: how many, their one size (0 once sizes differ), and
// the largest.
void countChunk(streamINFO& i, uint32_t length) {
  if (i.nLength == 0) {
    i.cbChunk = i.cbChunkMax = length;
  } else {
    if (length != i.cbChunk) i.cbChunk = 0;
    if (length > i.cbChunkMax) i.cbChunkMax = length;
  }
  ++i.nLength;
}

// Writes the stream's header over its place in the file. A header chunk that an older writer made smaller than 20
// bytes is left alone rather than overrun. False when the write failed.
bool writeInfo(DOLVStream* s) {
  if (riffDataSize(&s->ckStrh) < 20) return true;
  uint8_t raw[20];
  encodeInfo(raw, s->info);
  uint32_t n = 0;
  return riffSeek(s->file->riff, s->ckStrh.cbOffset, SEEK_SET) && riffWrite(s->file->riff, raw, 20, &n);
}

// Searches `id` from the current position, or `alt` from the start of the list when `id` is missing.
bool findInList(QP_RIFF* r, const QP_RIFF_CKINFO& list, FOURCC id, FOURCC alt, QP_RIFF_CKINFO* out) {
  riffInitChunk(out, id, 0);
  if (riffDescend(r, out, &list, RIFF_FIND_ID)) return true;
  if (!alt) return false;
  if (!riffSeek(r, int64_t(list.cbOffset) + 4, SEEK_SET)) return false;
  riffInitChunk(out, alt, 0);
  return riffDescend(r, out, &list, RIFF_FIND_ID) != 0;
}

// Reads at most `length` bytes of the chunk's data; a short read fails.
bool readData(QP_RIFF* r, const QP_RIFF_CKINFO& ck, void* buffer, uint32_t length) {
  uint32_t want = riffDataSize(&ck) < length ? riffDataSize(&ck) : length;
  uint32_t got = 0;
  return want == 0 || riffRead(r, buffer, want, &got);
}

// The record size a chunk of this format needs.
uint32_t neededChunkSize(const DOLVStream* s) {
  uint16_t fl = streamFlags(s);
  if (isMods(s)) return ((fl & DOLV_SF_STATEWORD) ? 12u : 8u) + 10u * streamModules(s);
  return 8u + ((fl & DOLV_SF_PAIRS) ? 4u : 2u) * streamStrings(s);
}

bool readStreamList(DOLVStreamFile* f, const QP_RIFF_CKINFO& hdrl, DOLVStream* s, FOURCC type) {
  QP_RIFF* r = f->riff;
  const bool mods = type == DOLV_FCC_MODS;
  QP_RIFF_CKINFO strl;
  riffInitChunk(&strl, RIFF_FCC_LIST, FCC_STRL);
  if (!riffDescend(r, &strl, &hdrl, RIFF_FIND_LIST)) return false;

  QP_RIFF_CKINFO strh;
  if (!findInList(r, strl, FCC_STRH, mods ? FCC_BSTR : 0, &strh)) return false;
  uint8_t raw[20] = {};
  if (!readData(r, strh, raw, 20)) return false;
  streamINFO info = decodeInfo(raw);
  if (info.fccType != type) return false;
  // Leave the header chunk whole before looking for the next one, whatever its size.
  if (!riffAscend(r, &strh)) return false;

  QP_RIFF_CKINFO fmt;
  if (!findInList(r, strl, FCC_SFMT, mods ? FCC_BFMT : 0, &fmt)) return false;
  std::memset(s->fmtStore, 0, sizeof s->fmtStore);
  if (!readData(r, fmt, s->fmtStore, mods ? 8 : 4)) return false;
  if (!riffAscend(r, &fmt)) return false;

  s->hasConfigChunk = false;
  if (mods) {
    QP_RIFF_CKINFO cfg;
    riffInitChunk(&cfg, FCC_SCFG, 0);
    if (riffDescend(r, &cfg, &strl, RIFF_FIND_ID)) {
      std::memset(s->cfgStore, 0, sizeof s->cfgStore);
      if (!readData(r, cfg, s->cfgStore, 6)) return false;
      if (!riffAscend(r, &cfg)) return false;
      s->ckCfg = cfg;
      s->hasConfigChunk = true;
    }
  }
  s->ckStrh = strh;
  s->ckFmt = fmt;
  s->info = info;

  uint16_t strings = streamStrings(s);
  if (strings > DOLV_MAX_STRINGS || streamModules(s) > DOLV_MAX_MODULES) {
    char name[5];
    dolvTrace("WARNING: stream '%s' claims %u strings and %u modules, beyond the limits\n",
             riffFourCCToString(name, type), unsigned(strings), unsigned(streamModules(s)));
    return false;
  }
  // Readers size their chunk buffer by cbChunkMax: keep it within what the format can hold.
  uint32_t need = neededChunkSize(s);
  if (s->info.cbChunkMax > need || (s->info.cbChunkMax == 0 && s->info.nLength != 0)) {
    char name[5];
    dolvTrace("WARNING: stream '%s' cbChunkMax %lu replaced by %lu\n", riffFourCCToString(name, type),
             static_cast<unsigned long>(s->info.cbChunkMax), static_cast<unsigned long>(need));
    s->info.cbChunkMax = need;
  }
  riffAscend(r, &strl);
  return true;
}

bool writeStreamList(DOLVStreamFile* f, DOLVStream* s) {
  QP_RIFF* r = f->riff;
  QP_RIFF_CKINFO strl;
  riffInitChunk(&strl, RIFF_FCC_LIST, FCC_STRL);
  if (!riffCreateChunk(r, &strl)) return false;
  uint8_t raw[20];
  encodeInfo(raw, s->info);
  uint32_t n = 0;
  riffInitChunk(&s->ckStrh, FCC_STRH, 0);
  if (!riffWriteChunk(r, &s->ckStrh, raw, 20, &n)) return false;
  riffInitChunk(&s->ckFmt, FCC_SFMT, 0);
  if (!riffWriteChunk(r, &s->ckFmt, s->format, formatSize(s), &n)) return false;
  if (s->config && isMods(s)) {
    riffInitChunk(&s->ckCfg, FCC_SCFG, 0);
    if (!riffWriteChunk(r, &s->ckCfg, s->config, 6, &n)) return false;
    s->hasConfigChunk = true;
  }
  return riffAscend(r, &strl) != 0;
}

bool openExisting(DOLVStreamFile* f) {
  QP_RIFF* r = f->riff;
  if (!riffSeek(r, 0, SEEK_SET)) return false;
  riffInitChunk(&f->ckForm, RIFF_FCC_RIFF, FCC_DOLV);
  if (!riffDescend(r, &f->ckForm, nullptr, RIFF_FIND_RIFF)) return false;
  QP_RIFF_CKINFO hdrl;
  riffInitChunk(&hdrl, RIFF_FCC_LIST, FCC_HDRL);
  if (!riffDescend(r, &hdrl, &f->ckForm, RIFF_FIND_LIST)) return false;
  riffInitChunk(&f->ckBhdr, FCC_BHDR, 0);
  if (!riffDescend(r, &f->ckBhdr, &hdrl, RIFF_FIND_ID)) return false;
  uint8_t word[4] = {};
  if (!readData(r, f->ckBhdr, word, 4) || !riffAscend(r, &f->ckBhdr)) return false;
  f->bhdr = riffGet32(word);

  if (!readStreamList(f, hdrl, &f->mods, DOLV_FCC_MODS)) return false;
  f->streams[0] = &f->mods;
  f->streams[1] = readStreamList(f, hdrl, &f->amps, DOLV_FCC_AMPS) ? &f->amps : nullptr;
  if (!riffAscend(r, &hdrl)) return false;

  riffInitChunk(&f->ckBlog, RIFF_FCC_LIST, FCC_BLOG);
  if (!riffDescend(r, &f->ckBlog, &f->ckForm, RIFF_FIND_LIST)) return false;
  f->mods.nextChunk = f->amps.nextChunk = int64_t(f->ckBlog.cbOffset) + 4;
  return true;
}

bool createNew(DOLVStreamFile* f, int withCurrents) {
  QP_RIFF* r = f->riff;
  riffInitChunk(&f->ckForm, RIFF_FCC_RIFF, FCC_DOLV);
  if (!riffCreateChunk(r, &f->ckForm)) return false;
  QP_RIFF_CKINFO hdrl;
  riffInitChunk(&hdrl, RIFF_FCC_LIST, FCC_HDRL);
  if (!riffCreateChunk(r, &hdrl)) return false;
  uint8_t word[4];
  riffPut32(word, f->bhdr);
  uint32_t n = 0;
  riffInitChunk(&f->ckBhdr, FCC_BHDR, 0);
  if (!riffWriteChunk(r, &f->ckBhdr, word, 4, &n)) return false;
  if (!writeStreamList(f, &f->mods)) return false;
  f->streams[0] = &f->mods;
  if (withCurrents && writeStreamList(f, &f->amps)) f->streams[1] = &f->amps;
  if (!riffAscend(r, &hdrl)) return false;
  riffInitChunk(&f->ckBlog, RIFF_FCC_LIST, FCC_BLOG);
  if (!riffCreateChunk(r, &f->ckBlog)) return false;
  f->mods.nextChunk = f->amps.nextChunk = int64_t(f->ckBlog.cbOffset) + 4;
  return true;
}

// A writer that ends in the middle of an append (killed, or the power gone) leaves bytes after the record list that its
// sizes do not cover: a record cut short, or whole records whose close never came, and stream headers that may count
// records already. Appending after them would bury a broken record inside the list for good. So, before a file is
// appended to, the records that follow the list whole are taken into it, anything after the last of them is cut off,
// and each stream's header counts the records its list holds. Files that hold nothing past their list, and files with
// anything after the list inside the form (not of this writer's layout), are left as they are.
bool repairTail(DOLVStreamFile* f) {
  QP_RIFF* r = f->riff;
  const int64_t fileSize = riffFileSize(r);
  const uint64_t blogEnd = uint64_t(f->ckBlog.cbOffset) + f->ckBlog.cbSize;
  const uint64_t formEnd = uint64_t(f->ckForm.cbOffset) + f->ckForm.cbSize;
  if (fileSize < 0 || uint64_t(fileSize) <= blogEnd || formEnd > blogEnd) return true;
  // The headers as the chunks read so far make them, and as they were at the last whole record.
  streamINFO tally[2] = {}, kept[2] = {};
  // With a current stream a record is its module chunk and its current chunk: the tail is kept up to its last pair.
  const bool paired = f->streams[1] != nullptr;
  uint64_t pos = uint64_t(f->ckBlog.cbOffset) + 4, keep = 0;
  uint32_t tailChunks[2] = {0, 0};
  if (pos >= blogEnd) keep = pos;  // an empty list
  while (pos + 8 <= uint64_t(fileSize)) {
    uint8_t head[8];
    if (!riffSeek(r, int64_t(pos), SEEK_SET) || std::fread(head, 1, 8, f->fp) != 8) return false;
    const FOURCC id = riffGet32(head);
    const uint32_t size = riffGet32(head + 4);
    const int which = id == FCC_00MB ? 0 : id == FCC_01CB ? 1 : -1;
    // Inside the list every chunk counts as it is; past it only whole records of the two streams. A chunk gets its
    // size after its data: one still of size 0 was never finished.
    if (pos >= blogEnd && (which < 0 || !f->streams[which] || size == 0 || size > neededChunkSize(f->streams[which]) ||
                           pos + 8 + size > uint64_t(fileSize)))
      break;
    if (pos < blogEnd && pos + 8 + size > blogEnd) return true;  // a list that does not read as chunks: leave it
    if (which >= 0) countChunk(tally[which], size);
    if (pos >= blogEnd && which >= 0) ++tailChunks[which];
    pos += 8 + uint64_t(size);
    if (pos >= blogEnd && (!paired || tailChunks[0] == tailChunks[1])) {
      keep = pos;
      kept[0] = tally[0];
      kept[1] = tally[1];
    }
  }
  if (keep < blogEnd) return true;
  if (keep < uint64_t(fileSize)) {
    if (std::fflush(f->fp) != 0 || ::ftruncate(fileno(f->fp), off_t(keep)) != 0) return false;
    dolvTrace("WARNING: log file cut back from %lld to %llu bytes: the end of an unfinished record\n",
              static_cast<long long>(fileSize), static_cast<unsigned long long>(keep));
  }
  for (int i = 0; i < 2; ++i) {
    DOLVStream* s = f->streams[i];
    if (!s) continue;
    streamINFO info = s->info;
    info.nLength = kept[i].nLength;
    info.cbChunk = kept[i].cbChunk;
    info.cbChunkMax = kept[i].cbChunkMax;
    if (std::memcmp(&info, &s->info, sizeof info) == 0) continue;
    s->info = info;
    if (!writeInfo(s)) return false;
  }
  return true;
}

// Goes into the stream's next chunk, found from where its last one ended; ck gets the chunk's header.
bool enterNextChunk(DOLVStream* s, QP_RIFF_CKINFO* ck) {
  DOLVStreamFile* f = s->file;
  if (!riffSeek(f->riff, s->nextChunk, SEEK_SET)) return false;
  riffInitChunk(ck, isMods(s) ? FCC_00MB : FCC_01CB, 0);
  return riffDescend(f->riff, ck, &f->ckBlog, RIFF_FIND_ID) != 0;
}

// Comes out of the chunk just read and counts it; the stream's next one is looked for after it.
bool leaveChunk(DOLVStream* s, QP_RIFF_CKINFO* ck) {
  if (!riffAscend(s->file->riff, ck)) return false;
  ++s->count;
  s->nextChunk = int64_t(ck->cbOffset) + ck->cbSize;
  return true;
}

// Writes `length` bytes at `offset` and returns to where the file was.
int writeAt(DOLVStreamFile* f, uint32_t offset, const void* data, uint32_t length) {
  QP_RIFF* r = f->riff;
  int64_t back = riffTell(r);
  if (back < 0 || !riffSeek(r, offset, SEEK_SET)) return 0;
  uint32_t n = 0;
  int ok = riffWrite(r, data, length, &n);
  if (!riffSeek(r, back, SEEK_SET)) return 0;
  return ok;
}

uint16_t get16(const uint8_t* p, bool swap) {
  uint16_t v = riffGet16(p);
  return swap ? static_cast<uint16_t>((v >> 8) | (v << 8)) : v;
}

uint32_t get32(const uint8_t* p, bool swap) {
  uint32_t v = riffGet32(p);
  return swap ? __builtin_bswap32(v) : v;
}

}  // namespace

DOLVStreamFile* DOLVStreamOpen(const char* path, uint32_t flags) { return DOLVStreamOpenEx(path, flags, 0); }

DOLVStreamFile* DOLVStreamOpenEx(const char* path, uint32_t flags, int withCurrents) {
  if (!path) return nullptr;
  bool exists = true;
  FILE* fp = nullptr;
  // Only a regular file is opened: a pipe or a device put in the file's place after the caller looked would hold the
  // reader or the writer up for good.
  if (flags & DOLV_STREAM_READ) {
    fp = utilOpenRegular(path, false);
  } else if (flags & DOLV_STREAM_WRITE) {
    fp = utilOpenRegular(path, true);
    // Only a file that is not there is made, and only where nothing has taken the name meanwhile: one that merely
    // cannot be opened (no permission, no descriptor left) is never taken for missing and emptied.
    if (!fp && errno == ENOENT) {
      exists = false;
      fp = std::fopen(path, "wbx");
    } else if (fp && std::fseek(fp, 0, SEEK_END) == 0 && std::ftell(fp) == 0) {
      exists = false;  // an empty file holds no head to keep: a work file made for the new log, say
    }
  } else {
    return nullptr;
  }
  if (!fp) return nullptr;
  DOLVStreamFile* f = newStreamFile();
  if (!f) {
    std::fclose(fp);
    return nullptr;
  }
  QP_RIFF* r = f->riff;
  riffAttach(r, fp);
  f->fp = fp;
  bool ok = exists ? openExisting(f) : createNew(f, withCurrents);
  const bool appending = (flags & DOLV_STREAM_WRITE) && !(flags & DOLV_STREAM_READ);
  if (ok && exists && appending) ok = repairTail(f);
  if (ok && appending) ok = riffSeek(r, 0, SEEK_END) != 0;
  if (!ok) {
    riffFreeHandle(r);
    std::fclose(fp);
    delete f;
    return nullptr;
  }
  f->flags = flags;
  f->bigEndian = false;
  return f;
}

int DOLVStreamProbe(const char* path, int* error) {
  auto failed = [error](int e) {
    if (error) *error = e ? e : EIO;
    return -1;
  };
  if (!path) return failed(EINVAL);
  // Not held up by a pipe or a device in the file's place.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return failed(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int e = S_ISDIR(st.st_mode) ? EISDIR : (S_ISREG(st.st_mode) ? errno : EINVAL);
    ::close(fd);
    return failed(e);
  }
  FILE* fp = ::fdopen(fd, "rb");
  if (!fp) {
    const int e = errno;
    ::close(fd);
    return failed(e);
  }
  DOLVStreamFile* f = newStreamFile();
  if (!f) {
    std::fclose(fp);
    return failed(ENOMEM);
  }
  riffAttach(f->riff, fp);
  f->fp = fp;
  errno = 0;
  const bool log = openExisting(f);
  const bool readFailed = std::ferror(fp) != 0;
  const int e = errno;
  riffFreeHandle(f->riff);
  std::fclose(fp);
  delete f;
  if (readFailed) return failed(e);
  if (error) *error = 0;
  return log ? 1 : 0;
}

DOLVStreamFile* DOLVStreamOpenMemory(const void* data, uint64_t size, uint32_t flags) {
  if ((!data && size) || !(flags & DOLV_STREAM_READ) || (flags & DOLV_STREAM_WRITE)) return nullptr;
  DOLVStreamFile* f = newStreamFile();
  if (!f) return nullptr;
  riffAttachMemory(f->riff, data, size);
  if (!openExisting(f)) {
    riffFreeHandle(f->riff);
    delete f;
    return nullptr;
  }
  f->flags = flags;
  return f;
}

void DOLVStreamClose(DOLVStreamFile* f) {
  if (!f) return;
  if ((f->flags & DOLV_STREAM_WRITE) && !(f->flags & DOLV_STREAM_READ)) {
    riffSeek(f->riff, 0, SEEK_END);
    f->ckBlog.nFlags = RIFF_FLAG_OPEN;
    f->ckForm.nFlags = RIFF_FLAG_OPEN;
    riffAscend(f->riff, &f->ckBlog);
    riffAscend(f->riff, &f->ckForm);
  }
  if (f->fp) std::fclose(f->fp);
  riffFreeHandle(f->riff);
  delete f;
}

DOLVStream* DOLVStreamGetStream(DOLVStreamFile* f, FOURCC fccType, uint16_t index) {
  if (!f) return nullptr;
  int n = index + 1 < 2 ? index + 1 : 2;
  for (int i = 0; i < n; ++i)
    if (f->streams[i] && f->streams[i]->info.fccType == fccType) return f->streams[i];
  dolvTrace("Error: Desired stream not found at index %u\n", unsigned(index));
  return nullptr;
}

void DOLVStreamReleaseStream(DOLVStream*) {}

int DOLVStreamGetInfo(const DOLVStream* s, streamINFO* out) {
  if (!s || !out) return 0;
  *out = s->info;
  return 1;
}

uint32_t DOLVStreamGetChunkBufferSize(const DOLVStream* s) { return s ? neededChunkSize(s) : 0; }

int DOLVStreamReadChunk(DOLVStream* s, int32_t index, void* buffer, uint32_t length, uint32_t* count) {
  if (!s || !buffer) return 0;
  if (index != -1 && int64_t(index) != int64_t(s->count) + 1)
    dolvTrace("DOLVStreamReadChunk: sorry, random access not supported yet\n");
  QP_RIFF_CKINFO ck;
  if (!enterNextChunk(s, &ck)) return 0;
  uint32_t want = ck.cbSize < length ? ck.cbSize : length;
  uint32_t got = 0;
  if (want && !riffRead(s->file->riff, buffer, want, &got)) return 0;
  if (!leaveChunk(s, &ck)) return 0;
  if (count) *count = want;
  return 1;
}

int DOLVStreamViewChunk(DOLVStream* s, uint32_t length, const uint8_t** data, uint32_t* count) {
  if (!s || !data || !s->file->riff->mem) return 0;
  QP_RIFF_CKINFO ck;
  if (!enterNextChunk(s, &ck)) return 0;
  uint32_t want = ck.cbSize < length ? ck.cbSize : length;
  uint32_t got = 0;
  const uint8_t* p = riffViewMemory(s->file->riff, want, &got);
  if (want && got != want) return 0;
  if (!leaveChunk(s, &ck)) return 0;
  *data = p;
  if (count) *count = want;
  return 1;
}

int DOLVStreamWriteChunk(DOLVStream* s, int32_t, const void* data, uint32_t length) {
  if (!s || !data) return 0;
  DOLVStreamFile* f = s->file;
  QP_RIFF* r = f->riff;
  QP_RIFF_CKINFO ck;
  riffInitChunk(&ck, isMods(s) ? FCC_00MB : FCC_01CB, 0);
  uint32_t n = 0;
  if (!riffWriteChunk(r, &ck, data, length, &n)) return 0;
  countChunk(s->info, length);
  writeInfo(s);
  riffSeek(r, 0, SEEK_END);
  ++s->count;
  return 1;
}

int DOLVStreamGetFormat(const DOLVStream* s, void* out, uint32_t length) {
  if (!s || !out) return 0;
  uint32_t n = riffDataSize(&s->ckFmt) < length ? riffDataSize(&s->ckFmt) : length;
  if (n > formatSize(s)) n = formatSize(s);
  std::memcpy(out, s->format, n);
  return 1;
}

int DOLVStreamGetModFormat(const DOLVStream* s, modStreamFORMAT* out) {
  if (!s || !out || !isMods(s)) return 0;
  *out = modStreamFORMAT{riffGet16(s->format), riffGet16(s->format + 2), riffGet16(s->format + 4),
                         riffGet16(s->format + 6)};
  return 1;
}

int DOLVStreamGetAmpFormat(const DOLVStream* s, ampStreamFORMAT* out) {
  if (!s || !out || isMods(s)) return 0;
  *out = ampStreamFORMAT{riffGet16(s->format), riffGet16(s->format + 2)};
  return 1;
}

int DOLVStreamGetModChunkHeader(const DOLVStream* s, const void* chunk, uint32_t cbChunk, uint32_t out[3]) {
  if (!s || !chunk || !out) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(chunk);
  uint16_t fl = streamFlags(s);
  bool swap = fl & DOLV_SF_BIGENDIAN;
  if (fl & DOLV_SF_STATEWORD) {
    if (cbChunk < 12) return 0;
    out[0] = get32(p, swap);
    out[1] = get32(p + 4, swap);
    out[2] = get32(p + 8, swap);
  } else {
    if (cbChunk < 8) return 0;
    out[0] = 0;
    out[1] = get32(p, swap);
    out[2] = get32(p + 4, swap);
  }
  return 1;
}

int DOLVStreamGetModValues(const DOLVStream* s, const void* chunk, uint32_t cbChunk, uint16_t module,
                           moduleVALUES* out) {
  if (!s || !chunk || !out || !isMods(s)) return 0;
  if (module >= streamModules(s)) return 0;
  uint16_t fl = streamFlags(s);
  bool swap = fl & DOLV_SF_BIGENDIAN;
  uint32_t at = ((fl & DOLV_SF_STATEWORD) ? 12u : 8u) + 10u * module;
  if (uint64_t(at) + 10 > cbChunk) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(chunk) + at;
  std::memset(out, 0, sizeof *out);
  out->alarm = get16(p, swap);
  out->temp = tempFromByteFlags(s->file->flags, p[2]);
  out->volt = utilRoundTo(get16(p + 4, swap) / 1000.0, 3);
  double impc = utilRoundTo(get16(p + 8, swap) / 100.0, 2);
  out->impc = impc > 650.0 ? DOLV_UNSET_REAL : impc;
  out->byps = p[6];
  return 1;
}

namespace {

// The decoders' conversions of every possible stored value, made by the very functions DOLVStreamGetModValues
// calls, so that a looked-up value is the computed one bit for bit.
struct ModTables {
  double volt[65536];
  double impc[65536];
  double temp[2][256];  // Celsius, Fahrenheit
  ModTables() {
    for (uint32_t w = 0; w < 65536; ++w) {
      volt[w] = utilRoundTo(w / 1000.0, 3);
      double i = utilRoundTo(w / 100.0, 2);
      impc[w] = i > 650.0 ? DOLV_UNSET_REAL : i;
    }
    for (int b = 0; b < 256; ++b) {
      temp[0][b] = tempFromByteFlags(0, uint8_t(b));
      temp[1][b] = tempFromByteFlags(UTIL_FLAG_FAHRENHEIT, uint8_t(b));
    }
  }
};

const ModTables& modTables() {
  static const ModTables* t = new ModTables;  // 1 MiB, made once on first use
  return *t;
}

inline void decodeOne(const uint8_t* p, const double* temp, const ModTables& t, bool swap, moduleVALUES& v) {
  std::memset(&v, 0, sizeof v);
  v.alarm = get16(p, swap);
  v.temp = temp[p[2]];
  v.volt = t.volt[get16(p + 4, swap)];
  v.impc = t.impc[get16(p + 8, swap)];
  v.byps = p[6];
}

// Stream: rows are written once and read much later, mostly into memory fresh from the system. Stores that
// bypass the cache neither read each line first nor push the file's bytes out of the cache; two values (80
// bytes) go out as five 16-byte stores.
template <bool Swap, bool Stream>
void decodeModules(const uint8_t* p, uint16_t count, const double* temp, uint8_t* out) {
  static_assert(sizeof(moduleVALUES) == 40);
  const ModTables& t = modTables();
  uint16_t m = 0;
#if defined(__x86_64__)
  if constexpr (Stream) {
    for (; m + 1 < count; m += 2, p += 20, out += 2 * sizeof(moduleVALUES)) {
      alignas(16) moduleVALUES two[2];
      decodeOne(p, temp, t, Swap, two[0]);
      decodeOne(p + 10, temp, t, Swap, two[1]);
      const __m128i* from = reinterpret_cast<const __m128i*>(two);
      __m128i* to = reinterpret_cast<__m128i*>(out);
      for (int i = 0; i < 5; ++i) _mm_stream_si128(to + i, _mm_load_si128(from + i));
    }
    if (m < count) {
      moduleVALUES v;
      decodeOne(p, temp, t, Swap, v);
      long long w[5];
      std::memcpy(w, &v, sizeof w);
      for (int i = 0; i < 5; ++i) _mm_stream_si64(reinterpret_cast<long long*>(out) + i, w[i]);
    }
    _mm_sfence();
    return;
  }
#endif
  for (; m < count; ++m, p += 10, out += sizeof(moduleVALUES)) {
    moduleVALUES v;
    decodeOne(p, temp, t, Swap, v);
    std::memcpy(out, &v, sizeof v);
  }
}

}  // namespace

int DOLVStreamDecodeModRow(const DOLVStream* s, const void* chunk, uint32_t cbChunk, uint16_t count, void* out) {
  if (!s || !chunk || !out || !isMods(s) || count > streamModules(s)) return 0;
  const uint16_t fl = streamFlags(s);
  const uint32_t at = (fl & DOLV_SF_STATEWORD) ? 12u : 8u;
  if (uint64_t(at) + 10u * count > cbChunk) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(chunk) + at;
  const double* temp = modTables().temp[(s->file->flags & UTIL_FLAG_FAHRENHEIT) ? 1 : 0];
  uint8_t* to = static_cast<uint8_t*>(out);
  const bool stream = reinterpret_cast<uintptr_t>(to) % 16 == 0;
  if (fl & DOLV_SF_BIGENDIAN)
    stream ? decodeModules<true, true>(p, count, temp, to) : decodeModules<true, false>(p, count, temp, to);
  else
    stream ? decodeModules<false, true>(p, count, temp, to) : decodeModules<false, false>(p, count, temp, to);
  return 1;
}

int DOLVStreamGetAmpChunkHeader(const DOLVStream* s, const void* chunk, uint32_t cbChunk, uint32_t out[2]) {
  if (!s || !chunk || !out) return 0;
  uint16_t fl = streamFlags(s);
  if (!(fl & DOLV_SF_STATEWORD) || cbChunk < 8) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(chunk);
  out[0] = get32(p, fl & DOLV_SF_BIGENDIAN);
  out[1] = get32(p + 4, fl & DOLV_SF_BIGENDIAN);
  return 1;
}

int DOLVStreamGetAmpValues(const DOLVStream* s, const void* chunk, uint32_t cbChunk, uint16_t string, double* dc,
                           double* ac) {
  if (!s || !chunk || !dc || !ac || isMods(s)) return 0;
  *dc = 0.0;
  *ac = 0.0;
  if (string >= streamStrings(s)) return 0;
  uint16_t fl = streamFlags(s);
  bool swap = fl & DOLV_SF_BIGENDIAN;
  bool pairs = fl & DOLV_SF_PAIRS;
  uint32_t at = 8u + (pairs ? 4u : 2u) * string;
  if (uint64_t(at) + (pairs ? 4 : 2) > cbChunk) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(chunk) + at;
  double d = static_cast<int16_t>(get16(p, swap));
  double a = pairs ? static_cast<int16_t>(get16(p + 2, swap)) : 0.0;
  if (!(fl & DOLV_SF_NOT_HUNDREDTHS)) {
    d /= 100.0;
    a /= 100.0;
  }
  if (fl & DOLV_SF_TENTHS) {
    d /= 10.0;
    a /= 10.0;
  }
  *dc = d;
  *ac = a;
  return 1;
}

int DOLVStreamPutFormat(DOLVStream* s, const void* data, uint32_t length) {
  if (!s || !data || length != formatSize(s)) return 0;
  // Never write past a format chunk that an older writer made smaller.
  if (riffDataSize(&s->ckFmt) < length) return 0;
  return writeAt(s->file, s->ckFmt.cbOffset, data, length);
}

int DOLVStreamPutConfig(DOLVStream* s, const void* data6) {
  if (!s || !data6 || !isMods(s) || !s->hasConfigChunk || riffDataSize(&s->ckCfg) < 6) return 0;
  return writeAt(s->file, s->ckCfg.cbOffset, data6, 6);
}

int DOLVStreamPutModFormat(DOLVStream* s, const modStreamFORMAT* fmt) {
  if (!s || !fmt || !isMods(s)) return 0;
  uint16_t fl = static_cast<uint16_t>(fmt->eStreamFlags | DOLV_SF_STATEWORD);
  if (s->file->bigEndian) fl |= DOLV_SF_BIGENDIAN;
  uint8_t raw[8];
  riffPut16(raw, fmt->nStrings);
  riffPut16(raw + 2, fmt->nModules);
  riffPut16(raw + 4, fmt->eModuleType);
  riffPut16(raw + 6, fl);
  return DOLVStreamPutFormat(s, raw, 8);
}

int DOLVStreamPutAmpFormat(DOLVStream* s, const ampStreamFORMAT* fmt) {
  if (!s || !fmt || isMods(s)) return 0;
  uint16_t fl = static_cast<uint16_t>(fmt->eStreamFlags | DOLV_SF_AMP_WRITER);
  if (s->file->bigEndian) fl |= DOLV_SF_BIGENDIAN;
  uint8_t raw[4];
  riffPut16(raw, fmt->nStrings);
  riffPut16(raw + 2, fl);
  return DOLVStreamPutFormat(s, raw, 4);
}

int DOLVStreamGetModConfig(const DOLVStream* s, double* tempOffset, double* stringOffset) {
  if (!s || !tempOffset || !stringOffset || !isMods(s) || !s->hasConfigChunk) return 0;
  int8_t t = static_cast<int8_t>(s->config[2]);
  int16_t o = static_cast<int16_t>(riffGet16(s->config + 4));
  *tempOffset = t ? utilRoundTo(t * 0.5, 1) : 0.0;
  *stringOffset = o ? utilRoundTo(o / 100.0, 2) : 0.0;
  return 1;
}

int DOLVStreamPutModConfig(DOLVStream* s, double tempOffset, double stringOffset) {
  if (!s || !isMods(s)) return 0;
  int32_t t = utilRoundInt(2.0 * tempOffset);
  int32_t o = utilRoundInt(100.0 * stringOffset);
  t = t < -128 ? -128 : (t > 127 ? 127 : t);
  o = o < -32768 ? -32768 : (o > 32767 ? 32767 : o);
  uint8_t raw[6];
  riffPut16(raw, 6);
  raw[2] = static_cast<uint8_t>(static_cast<int8_t>(t));
  raw[3] = 0;
  riffPut16(raw + 4, static_cast<uint16_t>(static_cast<int16_t>(o)));
  return DOLVStreamPutConfig(s, raw);
}

int64_t DOLVStreamGetFileSize(DOLVStreamFile* f) {
  if (!f) return 0;
  if ((f->flags & DOLV_STREAM_WRITE) && !(f->flags & DOLV_STREAM_READ)) return riffTell(f->riff);
  int64_t back = riffTell(f->riff);
  int64_t end = 0;
  riffSeek(f->riff, 0, SEEK_END, &end);
  riffSeek(f->riff, back, SEEK_SET);
  return end;
}

bool DOLVStreamIsMetric(uint32_t flags) { return flags == 0 || !(flags & DOLV_STREAM_FAHRENHEIT); }
uint32_t DOLVStreamGetFlags(const DOLVStreamFile* f) { return f ? f->flags : 0; }
QP_RIFF* DOLVStreamGetRiff(const DOLVStreamFile* f) { return f ? f->riff : nullptr; }

void DOLVStreamDumpInfo(const streamINFO* info) {
  if (!info) return;
  char name[5];
  dolvTrace("streamINFO:\n");
  dolvTrace(" fccType   : %s\n", riffFourCCToString(name, info->fccType));
  dolvTrace(" eFlags    : 0x%x\n", unsigned(info->eFlags));
  dolvTrace(" nLength   : %lu\n", static_cast<unsigned long>(info->nLength));
  dolvTrace(" cbChunk   : %lu\n", static_cast<unsigned long>(info->cbChunk));
  dolvTrace(" cbChunkMax: %lu\n", static_cast<unsigned long>(info->cbChunkMax));
}

void DOLVStreamDumpModFormat(const modStreamFORMAT* fmt) {
  if (!fmt) return;
  dolvTrace("modStreamFORMAT:\n");
  dolvTrace(" eStreamFlags: 0x%x\n", unsigned(fmt->eStreamFlags));
  dolvTrace(" nStrings   : %u\n", unsigned(fmt->nStrings));
  dolvTrace(" nModules   : %u\n", unsigned(fmt->nModules));
  dolvTrace(" eModuleType: 0x%x\n", unsigned(fmt->eModuleType));
}

void DOLVStreamDumpAmpFormat(const ampStreamFORMAT* fmt) {
  if (!fmt) return;
  dolvTrace("ampStreamFORMAT:\n");
  dolvTrace(" eStreamFlags: 0x%x\n", unsigned(fmt->eStreamFlags));
  dolvTrace(" nStrings   : %u\n", unsigned(fmt->nStrings));
}

void DOLVStreamEncodeModRecord(uint8_t rec[10], uint16_t alarm, double tempC, double volt, uint8_t byps,
                               double impc) {
  auto word = [](double x, double scale) -> uint16_t {
    if (x == DOLV_UNSET_REAL || std::isnan(x)) return 0;
    int32_t v = utilRoundInt(x * scale);
    return static_cast<uint16_t>(v < 0 ? 0 : (v > 0xFFFF ? 0xFFFF : v));
  };
  riffPut16(rec, alarm);
  rec[2] = static_cast<uint8_t>(tempCelsiusToByte(tempC));
  rec[3] = 0;
  riffPut16(rec + 4, word(volt, 1000.0));
  rec[6] = byps;
  rec[7] = 0;
  riffPut16(rec + 8, word(impc, 100.0));
}

int16_t DOLVStreamEncodeCurrent(double amps) {
  double t = std::trunc(amps * 10.0);
  if (std::isnan(t) || t > 32767.0 || t < -32768.0) return -1;
  return static_cast<int16_t>(t);
}
