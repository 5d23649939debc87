// RIFF chunk layer: headers, searches bounded by parent and file, size patching on ascend.
#include "lib/dolvapi/src/dolvRiff.h"

#include <sys/stat.h>

#include <cstring>
#include <new>

#include "lib/dolvapi/src/dolvTrace.h"

namespace {

// A handle counts as attached with either a stream or memory. Where both could apply, the read,
// seek and tell functions test `mem` first.
bool attached(const QP_RIFF* h) { return h && (h->fp || h->mem); }

bool isContainer(FOURCC id) { return id == RIFF_FCC_RIFF || id == RIFF_FCC_LIST; }

// Writes the 8- or 12-byte header of ck at the current position.
int writeHeader(QP_RIFF* h, const QP_RIFF_CKINFO* ck) {
  // Sized for the longer header; a plain chunk uses only the first 8 bytes, a RIFF or LIST adds
  // its type field.
  uint8_t hdr[12];
  riffPut32(hdr, ck->fccId);
  riffPut32(hdr + 4, ck->cbSize);
  uint32_t n = 8;
  if (isContainer(ck->fccId)) {
    riffPut32(hdr + 8, ck->fccType);
    n = 12;
  }
  uint32_t written = 0;
  return riffWrite(h, hdr, n, &written);
}

// Reads exactly `length` bytes; anything less is a failure.
bool readExact(QP_RIFF* h, void* buffer, uint32_t length) {
  // The count must be passed: without one riffRead reports success even for a short read.
  uint32_t got = 0;
  return riffRead(h, buffer, length, &got) != 0;
}

// Compares a header just read with the wanted id or type. Any mode other than ID and LIST is
// treated as a search for a RIFF form.
bool matches(const QP_RIFF_CKINFO& found, const QP_RIFF_CKINFO& want, int mode) {
  switch (mode) {
    case RIFF_FIND_ID: return found.fccId == want.fccId;
    case RIFF_FIND_LIST: return found.fccId == RIFF_FCC_LIST && found.fccType == want.fccType;
    default: return found.fccId == RIFF_FCC_RIFF && found.fccType == want.fccType;
  }
}

// Added in 64 bits because both fields come from the file: 0xFFFFFFF0 + 0x20 gives 0x100000010
// here, where 32 bits would wrap to 0x10 and send a search backwards.
uint64_t endOf(const QP_RIFF_CKINFO& ck) { return uint64_t{ck.cbOffset} + ck.cbSize; }

// Searches forward from the current position. Every step moves to the end of the chunk just read,
// which lies behind its header, so a search always ends; it never leaves the parent.
bool printableId(FOURCC id) {
  for (int i = 0; i < 4; ++i) {
    const unsigned c = (id >> (8 * i)) & 0xFF;
    // Space (0x20) passes, since ids shorter than four characters are padded with it.
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// On a match the position is left just behind the found header, ready to read the data. On failure
// `ck` is unchanged, but the position stays wherever the search stopped.
int findChunk(QP_RIFF* h, QP_RIFF_CKINFO* ck, const QP_RIFF_CKINFO* parent, int mode, FOURCC id, FOURCC type) {
  QP_RIFF_CKINFO want{};
  want.fccId = id;
  want.fccType = type;
  // Without a parent there is no upper bound, and the search ends when a header can no longer be
  // read.
  const uint64_t parentEnd = parent ? endOf(*parent) : UINT64_MAX;
  for (;;) {
    int64_t pos = riffTell(h);
    // A whole 8-byte header must fit: with a parent ending at 100, position 92 is still tried and
    // 93 is not.
    if (pos < 0 || uint64_t(pos) + 8 > parentEnd) return 0;
    QP_RIFF_CKINFO found;
    if (!riffReadHeader(h, &found)) return 0;
    // Chunk ids are printable text. Anything else is junk (a run of zero bytes reads as endless empty
    // chunks of 8 bytes each), so the search ends there instead of crawling through the file.
    if (!printableId(found.fccId)) return 0;
    if (matches(found, want, mode)) {
      riffCopyChunk(ck, &found);
      return 1;
    }
    // A container that does not match is skipped whole, nested chunks included. A LIST header at
    // 12 has cbOffset 20; with cbSize 30 the search goes on at 50.
    uint64_t next = endOf(found);
    if (next >= parentEnd) return 0;
    if (!riffSeek(h, int64_t(next), SEEK_SET)) return 0;
  }
}

}  // namespace

// Short texts are padded with spaces, so "ab" becomes 'a', 'b', ' ', ' '; null gives four spaces.
FOURCC riffStringToFourCC(const char* text) {
  char c[4] = {' ', ' ', ' ', ' '};
  // Longer texts keep their first four characters.
  for (int i = 0; text && i < 4 && text[i]; ++i) c[i] = text[i];
  return riffMakeFourCC(c[0], c[1], c[2], c[3]);
}

// The buffer must hold 5 bytes. Bytes are copied as they are, printable or not.
char* riffFourCCToString(char* buffer5, FOURCC fcc) {
  if (!buffer5) return nullptr;
  for (int i = 0; i < 4; ++i) buffer5[i] = static_cast<char>((fcc >> (8 * i)) & 0xFF);
  buffer5[4] = '\0';
  return buffer5;
}

uint32_t riffHeaderSize() { return 8; }

bool riffHasFormType(const QP_RIFF_CKINFO* ck) { return ck && isContainer(ck->fccId); }

// A container's cbSize includes its 4-byte type field, which is not payload: a LIST with cbSize 30
// holds 26 bytes. Sizes below 4 give 0 instead of wrapping around.
uint32_t riffDataSize(const QP_RIFF_CKINFO* ck) {
  if (!ck) return 0;
  if (riffHasFormType(ck) && ck->cbSize != 0) return ck->cbSize >= 4 ? ck->cbSize - 4 : 0;
  return ck->cbSize;
}

int riffInitChunk(QP_RIFF_CKINFO* ck, FOURCC id, FOURCC type) {
  if (!ck) return 0;
  *ck = QP_RIFF_CKINFO{id, 0, type, 0, 0};
  return 1;
}

// The result is 0 in every case and says nothing about success.
int riffClearChunk(QP_RIFF_CKINFO* ck) {
  if (ck) *ck = QP_RIFF_CKINFO{RIFF_FCC_NULL, 0, 0, 0, 0};
  return 0;
}

void riffCopyChunk(QP_RIFF_CKINFO* dst, const QP_RIFF_CKINFO* src) {
  if (dst && src) *dst = *src;
}

void riffDumpChunk(const QP_RIFF_CKINFO* ck, const char* title) {
  if (!ck) return;
  char id[5], type[5];
  if (title)
    dolvTrace("%s\n", title);
  else
    dolvTrace("Dumping QP_RIFF_CKINFO at %p\n", static_cast<const void*>(ck));
  dolvTrace(" fccId   (0x%lx,%s)\n", static_cast<unsigned long>(ck->fccId), riffFourCCToString(id, ck->fccId));
  dolvTrace(" cbSize  (0x%lx)\n", static_cast<unsigned long>(ck->cbSize));
  dolvTrace(" fccType (0x%lx,%s)\n", static_cast<unsigned long>(ck->fccType), riffFourCCToString(type, ck->fccType));
  dolvTrace(" cbOffset(0x%lx)\n", static_cast<unsigned long>(ck->cbOffset));
  dolvTrace(" nFlags  (0x%lx)\n", static_cast<unsigned long>(ck->nFlags));
  dolvTrace(" cbData  (0x%lx)\n", static_cast<unsigned long>(riffDataSize(ck)));
}

// Returns null when allocation fails; nothing is thrown.
QP_RIFF* riffNewHandle() { return new (std::nothrow) QP_RIFF{}; }

// Frees the handle only; an attached stream stays open and remains the caller's to close.
void riffFreeHandle(QP_RIFF* h) { delete h; }

void riffClearHandle(QP_RIFF* h) {
  if (h) *h = QP_RIFF{};
}

bool riffAttach(QP_RIFF* h, FILE* fp) {
  if (!h) return false;
  h->fp = fp;
  return fp != nullptr;
}

// Hands the stream back and empties the handle. After a memory attachment the result is null.
FILE* riffDetach(QP_RIFF* h) {
  if (!h) return nullptr;
  FILE* fp = h->fp;
  *h = QP_RIFF{};
  return fp;
}

// Replaces whatever the handle held, without closing an earlier stream. Null data is accepted only
// with size 0.
bool riffAttachMemory(QP_RIFF* h, const void* data, uint64_t size) {
  if (!h || (!data && size)) return false;
  *h = QP_RIFF{};
  // A valid pointer even for no bytes, so the handle counts as attached.
  static const uint8_t kNone = 0;
  h->mem = data ? static_cast<const uint8_t*>(data) : &kNone;
  h->memSize = size;
  return true;
}

const uint8_t* riffViewMemory(QP_RIFF* h, uint32_t length, uint32_t* count) {
  if (!h || !h->mem) return nullptr;
  // A seek may have put the position past the end; that counts as nothing available rather than
  // underflowing. With 10 bytes, position 8 and length 4, the view has 2 bytes and the position
  // becomes 10.
  const uint64_t avail = h->memPos < h->memSize ? h->memSize - h->memPos : 0;
  const uint32_t n = avail < length ? static_cast<uint32_t>(avail) : length;
  // Clamped to one past the last byte, so no pointer beyond the buffer is formed.
  const uint8_t* p = h->mem + (h->memPos < h->memSize ? h->memPos : h->memSize);
  h->memPos += n;
  if (count) *count = n;
  return p;
}

int64_t riffTell(QP_RIFF* h) {
  if (h && h->mem) return static_cast<int64_t>(h->memPos);
  if (!h || !h->fp) return -1;
  return static_cast<int64_t>(ftello(h->fp));
}

int riffSeek(QP_RIFF* h, int64_t offset, int origin, int64_t* reached) {
  if (h && h->mem) {
    // As on a file: any position from 0 on, also past the end (reads there get nothing).
    int64_t base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? int64_t(h->memPos) : int64_t(h->memSize);
    // An unknown origin, an overflowing sum or a negative target fails and leaves the position
    // unchanged; `reached` then reports that old position.
    bool ok = (origin == SEEK_SET || origin == SEEK_CUR || origin == SEEK_END) &&
              !__builtin_add_overflow(base, offset, &base) && base >= 0;
    if (ok) h->memPos = uint64_t(base);
    if (reached) *reached = int64_t(h->memPos);
    return ok ? 1 : 0;
  }
  if (!h || !h->fp) return 0;
  bool ok = fseeko(h->fp, static_cast<off_t>(offset), origin) == 0;
  if (reached) *reached = riffTell(h);
  return ok ? 1 : 0;
}

int64_t riffFileSize(QP_RIFF* h) {
  if (h && h->mem) return static_cast<int64_t>(h->memSize);
  if (!h || !h->fp) return -1;
  // Bytes still in the stdio buffer are unknown to fstat, so they are flushed first.
  fflush(h->fp);
  struct stat st;
  if (fstat(fileno(h->fp), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

// Strictness depends on `count`: with it, only a full read returns 1; without it, a short read
// also returns 1.
int riffRead(QP_RIFF* h, void* buffer, uint32_t length, uint32_t* count) {
  if (!attached(h) || !buffer) return 0;
  size_t got;
  if (h->mem) {
    uint32_t n = 0;
    const uint8_t* p = riffViewMemory(h, length, &n);
    if (n) std::memcpy(buffer, p, n);
    got = n;
  } else {
    got = fread(buffer, 1, length, h->fp);
  }
  if (!count) return 1;
  *count = static_cast<uint32_t>(got);
  return got == length ? 1 : 0;
}

// Returns 1 however few bytes arrive; the part of the buffer not reached keeps its old content.
int riffReadRaw(QP_RIFF* h, void* buffer, uint32_t length) {
  if (!attached(h) || !buffer) return 0;
  if (h->mem) {
    uint32_t n = 0;
    const uint8_t* p = riffViewMemory(h, length, &n);
    if (n) std::memcpy(buffer, p, n);
    return 1;
  }
  (void)fread(buffer, 1, length, h->fp);
  return 1;
}

// Needs a stream, so a handle holding only memory is refused. As in riffRead, a short transfer is
// reported only when `count` is given.
int riffWrite(QP_RIFF* h, const void* data, uint32_t length, uint32_t* count) {
  if (!h || !h->fp || (!data && length)) return 0;
  size_t put = length ? fwrite(data, 1, length, h->fp) : 0;
  if (!count) return 1;
  *count = static_cast<uint32_t>(put);
  return put == length ? 1 : 0;
}

// Stricter than riffWrite: null data is refused even for length 0.
int riffWriteData(QP_RIFF* h, const void* data, uint32_t length, uint32_t* count) {
  if (!data) return 0;
  return riffWrite(h, data, length, count);
}

// Leaves the position at the payload, behind the type field for a container. The result is built
// in a local copy, so `ck` is unchanged on failure.
int riffReadHeader(QP_RIFF* h, QP_RIFF_CKINFO* ck) {
  if (!attached(h) || !ck) return 0;
  QP_RIFF_CKINFO out{RIFF_FCC_NULL, 0, 0, 0, 0};
  uint8_t hdr[8];
  if (!readExact(h, hdr, 8)) return 0;
  out.fccId = riffGet32(hdr);
  out.cbSize = riffGet32(hdr + 4);
  if (isContainer(out.fccId)) {
    uint8_t type[4];
    if (!readExact(h, type, 4)) return 0;
    out.fccType = riffGet32(type);
    // A container's size counts its type field; anything smaller would end before its own header.
    if (out.cbSize < 4) return 0;
  }
  int64_t pos = riffTell(h);
  // cbOffset has 32 bits, so a chunk whose data starts beyond that range is refused.
  if (pos < 0 || pos > int64_t(UINT32_MAX)) return 0;
  // For a container, steps back over the type field because cbSize counts it. A RIFF header at 0
  // is read up to 12 and gets cbOffset 8, so cbOffset + cbSize is its end.
  out.cbOffset = static_cast<uint32_t>(isContainer(out.fccId) ? pos - 4 : pos);
  *ck = out;
  return 1;
}

// `ck` is both input and output: its id or type selects the chunk, then the found header replaces
// it. RIFF_FIND_NEXT ignores the input. On failure `ck` is unchanged.
int riffDescend(QP_RIFF* h, QP_RIFF_CKINFO* ck, const QP_RIFF_CKINFO* parent, int mode) {
  if (!attached(h) || !ck) return 0;
  if (mode == RIFF_FIND_NEXT) {
    if (parent) {
      int64_t pos = riffTell(h);
      if (pos < 0 || uint64_t(pos) + 8 > endOf(*parent)) return 0;
    }
    QP_RIFF_CKINFO found;
    if (!riffReadHeader(h, &found)) return 0;
    *ck = found;
    return 1;
  }
  return findChunk(h, ck, parent, mode, ck->fccId, ck->fccType);
}

// Leaves a chunk by moving to its end. For a chunk being written, the current position is taken as
// that end, so call this right after the last data byte, and for nested chunks before ascending
// from the parent.
int riffAscend(QP_RIFF* h, QP_RIFF_CKINFO* ck) {
  if (!attached(h) || !ck) return 0;
  if (ck->nFlags == RIFF_FLAG_OPEN) {
    int64_t pos = riffTell(h);
    if (pos < int64_t(ck->cbOffset) || pos > RIFF_MAX_POSITION) return 0;
    // If the size given at creation was right, the header needs no patch.
    if (uint64_t(pos) != endOf(*ck)) {
      ck->cbSize = static_cast<uint32_t>(pos - ck->cbOffset);
      // Goes back to the chunk's header. A chunk at 12 has cbOffset 20; after 6 data bytes the
      // position is 26, the size 6, and 26 - 14 = 12. This holds for containers too, whose
      // cbOffset also lies 8 behind the header start.
      if (!riffSeek(h, -(int64_t(ck->cbSize) + 8), SEEK_CUR)) return 0;
      uint8_t hdr[8];
      riffPut32(hdr, ck->fccId);
      riffPut32(hdr + 4, ck->cbSize);
      uint32_t written = 0;
      if (!riffWrite(h, hdr, 8, &written)) return 0;
    }
  }
  ck->nFlags &= ~RIFF_FLAG_OPEN;
  return riffSeek(h, int64_t(endOf(*ck)), SEEK_SET);
}

// Writes the header with the cbSize the caller supplied and marks the chunk open; riffAscend later
// corrects the size from the position reached.
int riffCreateChunk(QP_RIFF* h, QP_RIFF_CKINFO* ck) {
  if (!attached(h) || !ck) return 0;
  if (!writeHeader(h, ck)) return 0;
  int64_t pos = riffTell(h);
  if (pos < 0 || pos > RIFF_MAX_POSITION) return 0;
  ck->cbOffset = static_cast<uint32_t>(isContainer(ck->fccId) ? pos - 4 : pos);
  ck->nFlags = RIFF_FLAG_OPEN;
  return 1;
}

int riffCreateChunkEx(QP_RIFF* h, QP_RIFF_CKINFO* ck, int mode) {
  if (!ck) return 0;
  // Mode 2 forces a LIST; other modes keep the caller's id.
  if (mode == 2) ck->fccId = RIFF_FCC_LIST;
  return riffCreateChunk(h, ck);
}

int riffWriteChunk(QP_RIFF* h, QP_RIFF_CKINFO* ck, const void* data, uint32_t length, uint32_t* count) {
  if (!riffCreateChunk(h, ck)) return 0;
  if (!data) return 0;
  uint32_t written = 0;
  int ok = riffWrite(h, data, length, &written);
  if (count) {
    *count = written;
    if (!ok) return 0;
  } else if (!ok) {
    return 0;  // a short write never gets its size patched to look whole
  }
  return riffAscend(h, ck);
}

// An fccId of RIFF_FCC_NULL takes the next chunk whatever it is; any other id is searched for.
// Data beyond `length` is skipped by the ascend.
int riffReadChunk(QP_RIFF* h, QP_RIFF_CKINFO* ck, const QP_RIFF_CKINFO* parent, void* buffer, uint32_t length,
                  uint32_t* count) {
  if (!attached(h) || !ck || !buffer) return 0;
  QP_RIFF_CKINFO found = *ck;
  if (!riffDescend(h, &found, parent, found.fccId != RIFF_FCC_NULL ? RIFF_FIND_ID : RIFF_FIND_NEXT)) return 0;
  *ck = found;
  uint32_t want = riffDataSize(&found) < length ? riffDataSize(&found) : length;
  uint32_t got = 0;
  int ok = riffRead(h, buffer, want, &got);
  if (count) *count = got;
  if (!ok) {
    // Even after a failed read, tries to move behind the chunk.
    riffAscend(h, ck);
    return 0;
  }
  int asc = riffAscend(h, ck);
  // Without `count` the caller could not notice a cut: 20 data bytes read into a 16-byte buffer
  // fail here, but succeed with `count` set to 16.
  if (!count && want < riffDataSize(&found)) return 0;
  return asc;
}

int riffReadChunkById(QP_RIFF* h, const QP_RIFF_CKINFO* parent, FOURCC id, void* buffer, uint32_t length,
                      uint32_t* count) {
  if (!attached(h) || !buffer) return 0;
  QP_RIFF_CKINFO ck;
  if (!findChunk(h, &ck, parent, RIFF_FIND_ID, id, 0)) return 0;
  uint32_t want = riffDataSize(&ck) < length ? riffDataSize(&ck) : length;
  uint32_t got = 0;
  int ok = riffRead(h, buffer, want, &got);
  int asc = riffAscend(h, &ck);
  if (count) {
    *count = got;
    return ok && asc;
  }
  // Without `count` exactly `length` bytes are required, so a 10-byte chunk read with length 16
  // fails, whereas riffReadChunk accepts it.
  return ok && asc && got == length;
}

int riffLoadChunk(QP_RIFF* h, const QP_RIFF_CKINFO* parent, FOURCC id, std::vector<uint8_t>& out) {
  out.clear();
  if (!attached(h)) return 0;
  QP_RIFF_CKINFO ck;
  if (!findChunk(h, &ck, parent, RIFF_FIND_ID, id, 0)) return 0;
  uint32_t size = riffDataSize(&ck);
  int64_t fileSize = riffFileSize(h);
  int64_t pos = riffTell(h);
  if (fileSize < 0 || pos < 0 || int64_t(size) > fileSize - pos) return 0;
  // The search only checked that the header fits the parent, so the data is checked here.
  if (parent && uint64_t(pos) + size > endOf(*parent)) return 0;
  try {
    out.resize(size);
  } catch (const std::bad_alloc&) {
    out.clear();
    return 0;
  }
  uint32_t got = 0;
  // An empty chunk skips the read, because data() of an empty vector may be null and riffRead
  // refuses a null buffer.
  bool ok = size == 0 || riffRead(h, out.data(), size, &got);
  if (!ok || !riffAscend(h, &ck)) {
    out.clear();
    // clear() alone would keep the capacity; this asks for the memory to be released too.
    out.shrink_to_fit();
    return 0;
  }
  return 1;
}
