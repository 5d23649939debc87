// Zip archive writer: local headers with a "UT" time stamp, central directory, end record.
#include "support/zip.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "support/clock.h"
#include "support/deflate.h"
#include "support/killpoint.h"
#include "support/sysfiles.h"
#include "support/workfiles.h"

namespace {

// Builds a zip archive in a file, on a caller's handle or in a memory block. A create call sets up
// a ZipWriter, each add streams one source through Read, optional deflate and optional encryption
// into Write, and closing appends the central directory built from the recorded entries. Positions
// are kept relative to where the archive starts, so a failed entry can be taken back on seekable
// output. Once the central directory is written, further adds are refused. Limits and the last
// result are shared by the whole process.
constexpr uint64_t kFormatMaxBytes = 0xFFFFFFFFull;
constexpr uint32_t kFormatMaxEntries = 0xFFFF;
std::atomic<uint64_t> g_maxBytes{kFormatMaxBytes};
std::atomic<uint32_t> g_maxEntries{kFormatMaxEntries};
// Holds the result of the latest call on any handle in the process; ZipResultText looks it up when
// it is given code 1.
std::atomic<ZipResult> g_lastResult{kZipOk};

// Passes its argument through, so a return statement can record the result and hand it back in one
// step.
ZipResult Last(ZipResult r) {
  g_lastResult.store(r);
  return r;
}

constexpr int kHandleKindCreate = 2;
constexpr uint16_t kVersionMadeBy = 0x0B17;
constexpr uint16_t kVersionNeeded = 20;
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagDescriptor = 0x0008;
constexpr uint16_t kFlagUtf8 = 0x0800;
constexpr uint32_t kAttrStream = 0x80000000;
constexpr uint32_t kAttrFolder = 0x41C00010;
// 4 bytes of id and size plus 13 of data: one flag byte and three 4-byte times. The central form
// has 4 + 5, with a single time.
constexpr int kLocalExtra = 17;
constexpr int kCentralExtra = 9;
constexpr size_t kBufferSize = 16384;
// Name lengths are stored in 16 bits, so Add refuses a longer name instead of letting the field
// wrap.
constexpr size_t kMaxName = 0xFFFF;

// Table for the reflected CRC-32, computed at compile time. For n = 128, seven shifts bring the
// value down to 1 and the eighth step yields t[128] = 0xEDB88320.
struct CrcTable {
  uint32_t t[256];
  constexpr CrcTable() : t() {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
  }
};
constexpr CrcTable kCrc;

// One raw CRC step without the inversions before and after. ZipCrc32 adds those; the encryption
// keys need the raw form.
inline uint32_t CrcByte(uint32_t crc, uint8_t b) { return kCrc.t[(crc ^ b) & 0xFF] ^ (crc >> 8); }

// Appends the low byte first whatever the host's byte order, dropping bits above 16. Put32 builds
// on this, so 0x04034B50 comes out as 50 4B 03 04.
void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}

// Unix seconds as the 4 bytes of the "UT" field; times outside its range are clamped.
uint32_t UtTime(int64_t t) {
  if (t < 0) return 0;
  if (t > 0xFFFFFFFFll) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(t);
}

// DOS date (high word) and time (low word) in local time, as the format defines them; dates the
// DOS form cannot hold are clamped to 1980-01-01 and 2107-12-31.
uint32_t DosTime(int64_t t) {
  time_t tt = static_cast<time_t>(t);
  struct tm tm {};
  if (!localtime_r(&tt, &tm) || tm.tm_year < 80) return (1u << 5 | 1u) << 16;
  if (tm.tm_year > 207) return ((127u << 9) | (12u << 5) | 31u) << 16 | (23u << 11) | (59u << 5) | 29u;
  // Years count from 1980 and tm_mon from 0, hence the + 1. 2024-03-05 gives 44 << 9 | 3 << 5 | 5
  // = 0x5865.
  uint32_t date = static_cast<uint32_t>((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  // Seconds are kept in steps of two, so odd ones round down: 13:45:31 gives 13 << 11 | 45 << 5 |
  // 15 = 0x6DAF.
  uint32_t time = static_cast<uint32_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  return date << 16 | time;
}

// True when the name is well-formed UTF-8 with at least one non-ASCII character. Plain ASCII and
// malformed names both give false, and Add then leaves the UTF-8 flag off. The bytes C3 A9 decode
// as 3 << 6 | 0x29 = 0xE9 and give true.
bool IsUtf8NonAscii(const std::string& s) {
  bool nonAscii = false;
  size_t i = 0;
  while (i < s.size()) {
    uint8_t c = static_cast<uint8_t>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    nonAscii = true;
    int more;
    uint32_t cp;
    // Lead bytes C0 and C1 are left out because they could only start an overlong form of an ASCII
    // character.
    if (c >= 0xC2 && c <= 0xDF) more = 1, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) more = 2, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) more = 3, cp = c & 0x07;
    else return false;
    // The last continuation byte must lie inside the string; a sequence cut off at the end counts
    // as malformed.
    if (i + static_cast<size_t>(more) >= s.size()) return false;
    for (int k = 1; k <= more; ++k) {
      uint8_t d = static_cast<uint8_t>(s[i + static_cast<size_t>(k)]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    // Rejects what the lead byte alone cannot rule out: overlong forms (E0 80 80 decodes to 0),
    // surrogates, and values above 0x10FFFF.
    if ((more == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += static_cast<size_t>(more) + 1;
  }
  return nonAscii;
}

// Entries whose names say they are compressed already are stored.
bool IsPacked(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  // Takes everything from the last dot of the whole entry name. "a.tar.GZ" gives ".gz" and is
  // stored, while "v1.zip/readme" gives ".zip/readme" and is compressed.
  std::string ext = name.substr(dot);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (const char* e : {".z", ".zip", ".zoo", ".arc", ".lzh", ".arj", ".gz", ".tgz"})
    if (ext == e) return true;
  return false;
}

// What the central directory needs to know about an entry after its data is written. flags goes
// into the central record and localFlags into the local header; Add brings the two into line
// before it records the entry.
struct Entry {
  uint16_t flags = 0;
  uint16_t localFlags = 0;
  uint16_t method = 0;
  uint32_t dosTime = 0;
  uint32_t crc = 0;
  uint32_t compressed = 0;
  uint32_t uncompressed = 0;
  uint32_t attributes = 0;
  uint32_t localOffset = 0;
  uint32_t mtime = 0, atime = 0, ctime = 0;
  std::string name;
};

}  // namespace

// State of one archive being written, plus the source of the entry in progress. Add and
// WriteCentral advance written as their output goes out; headers, data and descriptors all pass
// through Write.
struct ZipWriter {
  std::string password;
  int fd = -1;
  bool ownsFd = false;
  std::string finalPath, tempPath;  // named archives are renamed into place on success
  qstd::WorkHold tempHold;          // tells clean-ups that the work file is in use until then
  uint8_t* block = nullptr;
  uint32_t blockSize = 0;
  bool ownsMapping = false;
  uint64_t memPos = 0;
  // Position of the caller's handle when the archive was created. Seek adds it to archive
  // positions, and the offsets stored in the headers include it.
  uint64_t startOffset = 0;
  // Set for errors the writer cannot recover from, such as a full memory block. Nothing resets it,
  // so later adds return kZipPreviousError.
  ZipResult sticky = kZipOk;
  uint64_t written = 0;  // archive bytes, 64-bit so the format's limits can be checked
  // Furthest end reached so far. RollBack lowers written but not this, which is how ZipClose knows
  // there are leftover bytes to cut.
  uint64_t highWater = 0;
  bool canSeek = false;
  bool centralWritten = false;
  bool encrypting = false;
  uint32_t keys[3] = {};
  std::vector<uint8_t> scratch;
  std::vector<Entry> entries;
  std::unique_ptr<ZipDeflater> deflater;

  // Current source.
  int inFd = -1;
  // True only for a file Add opened itself; a handle passed in by the caller stays open.
  bool closeIn = false;
  const uint8_t* memSrc = nullptr;
  uint32_t memLen = 0, memRead = 0;
  uint64_t bytesRead = 0;
  uint64_t compressedBytes = 0;
  uint32_t crc = 0;
  bool readFailed = false;
  bool tooLarge = false;
  uint8_t buffer[kBufferSize];

  // The body runs before the members are destroyed, so tempHold still covers the work file while
  // it is unlinked. After a successful rename tempPath is empty and nothing is removed. Blocks and
  // handles owned by the caller are left alone.
  ~ZipWriter() {
    if (ownsMapping && block) munmap(block, blockSize);
    if (ownsFd && fd >= 0) close(fd);
    if (!tempPath.empty()) unlink(tempPath.c_str());
  }

  // The order matters: each key is computed from the new value of the one before it. The input is
  // the plain byte, not the encrypted one, so a reader can follow along as it decrypts.
  void UpdateKeys(uint8_t c) {
    keys[0] = CrcByte(keys[0], c);
    keys[1] = (keys[1] + (keys[0] & 0xFF)) * 134775813u + 1;
    keys[2] = CrcByte(keys[2], static_cast<uint8_t>(keys[1] >> 24));
  }
  uint8_t KeyStream() const {
    uint32_t t = (keys[2] | 2) & 0xFFFF;
    return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
  }
  // The key stream byte must be taken before the keys move on, because a reader has to decrypt the
  // byte before it can update its own keys.
  uint8_t Encrypt(uint8_t plain) {
    uint8_t c = plain ^ KeyStream();
    UpdateKeys(plain);
    return c;
  }

  // Raw output at the current position; returns the count written.
  size_t Write(const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (n == 0) return 0;
    // Encrypts into scratch because the caller's data is const. Doubling the size saves a
    // reallocation when chunks grow slowly.
    if (encrypting) {
      if (scratch.size() < n) scratch.resize(2 * n);
      for (size_t i = 0; i < n; ++i) scratch[i] = Encrypt(p[i]);
      p = scratch.data();
    }
    if (block) {
      // A write must end at least one byte before the end of the block: 10 bytes at position 90 of
      // a 100-byte block are refused.
      if (memPos + n >= blockSize) {
        sticky = kZipMemoryFull;
        return 0;
      }
      std::memcpy(block + memPos, p, n);
      memPos += n;
      return n;
    }
    if (fd < 0) {
      sticky = kZipNotInitialised;
      return 0;
    }
    // write may take part of the data, so the loop carries on from where it stopped. A real error
    // gives a short count without setting sticky, which leaves Add free to roll the entry back.
    size_t done = 0;
    while (done < n) {
      ssize_t w = ::write(fd, p + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      done += static_cast<size_t>(w);
    }
    return done;
  }

  // Moves to a position counted from the start of the archive. Leaving the memory block or seeking
  // on unseekable output sets sticky; a failing lseek just returns false.
  bool Seek(uint64_t pos) {
    if (block) {
      if (pos >= blockSize) {
        sticky = kZipMemoryFull;
        return false;
      }
      memPos = pos;
      return true;
    }
    if (!canSeek) {
      sticky = kZipSeekFailed;
      return false;
    }
    return lseek(fd, static_cast<off_t>(startOffset + pos), SEEK_SET) != static_cast<off_t>(-1);
  }

  // Source reads count the bytes and continue the CRC. A read error or passing the size limit
  // ends the data and is reported by the add.
  size_t Read(uint8_t* out, size_t n) {
    size_t got = 0;
    if (memSrc) {
      got = std::min<size_t>(n, memLen - memRead);
      std::memcpy(out, memSrc + memRead, got);
      memRead += static_cast<uint32_t>(got);
    } else if (inFd >= 0) {
      for (;;) {
        ssize_t r = ::read(inFd, out, n);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
          readFailed = true;
          return 0;
        }
        // A short read, as pipes often give, is passed on as it is; only a count of 0 ends the
        // data.
        got = static_cast<size_t>(r);
        break;
      }
    }
    if (bytesRead + got > g_maxBytes.load()) {
      tooLarge = true;
      return 0;
    }
    bytesRead += got;
    crc = ZipCrc32(crc, out, got);
    return got;
  }

  // Counts the entry's data apart from written, which Add updates once the data is done. The
  // 12-byte encryption header is not in this count, so Add adds it to the sizes itself.
  bool WriteData(const uint8_t* p, size_t n) {
    size_t w = Write(p, n);
    compressedBytes += w;
    return w == n;
  }

  // Add calls this again with the final values to overwrite the first header. Both must have the
  // same length, so the name and the extra field may not change in between.
  std::vector<uint8_t> LocalHeader(const Entry& e) const {
    std::vector<uint8_t> h;
    h.reserve(30 + e.name.size() + kLocalExtra);
    Put32(h, 0x04034B50);
    Put16(h, kVersionNeeded);
    Put16(h, e.localFlags);
    Put16(h, e.method);
    Put32(h, e.dosTime);
    Put32(h, e.crc);
    Put32(h, e.compressed);
    Put32(h, e.uncompressed);
    Put16(h, static_cast<uint32_t>(e.name.size()));
    Put16(h, kLocalExtra);
    h.insert(h.end(), e.name.begin(), e.name.end());
    Put16(h, 0x5455);  // "UT"
    Put16(h, 13);
    // The three low bits announce the modification, access and creation times that follow.
    h.push_back(7);
    Put32(h, e.mtime);
    Put32(h, e.atime);
    Put32(h, e.ctime);
    return h;
  }

  void CloseInput() {
    if (closeIn && inFd >= 0) close(inFd);
    inFd = -1;
    closeIn = false;
    memSrc = nullptr;
  }

  // Takes a failed entry back out of a seekable archive so that the next entry overwrites it.
  void RollBack(uint64_t entryPos) {
    // written moves back only if the seek worked; otherwise it would no longer match the real
    // output position.
    if (!canSeek || sticky) return;
    if (Seek(entryPos)) written = entryPos;
  }

  ZipResult Add(const std::string& archiveName, const void* source, uint32_t length, int kind);
  ZipResult WriteCentral();
};

// Adds one entry in steps: prepare the source, write a provisional local header, stream the data,
// then either rewrite the header or append a descriptor. The entry joins the list only at the very
// end, so a failed add never appears in the central directory.
ZipResult ZipWriter::Add(const std::string& archiveName, const void* source, uint32_t length, int kind) {
  if (sticky) return kZipPreviousError;
  if (centralWritten) return kZipEnded;
  if (kind < ZIP_HANDLE || kind > ZIP_FOLDER) return kZipBadArgs;
  const uint64_t maxBytes = g_maxBytes.load();
  // An encrypted entry's data begins with a 12-byte header that counts towards its compressed
  // size. Folders have no data and are not encrypted.
  const uint32_t encHeader = !password.empty() && kind != ZIP_FOLDER ? 12 : 0;

  Entry e;
  e.name = archiveName;
  for (char& c : e.name)
    if (c == '\\') c = '/';
  // The trailing slash is what marks a folder in a zip: "docs" becomes "docs/".
  if (kind == ZIP_FOLDER && !e.name.empty() && e.name.back() != '/') e.name += '/';
  if (e.name.empty() || e.name.size() > kMaxName) return kZipBadArgs;
  bool stored = kind == ZIP_FOLDER || IsPacked(e.name);

  // Source: attributes, times and the size announced in the local header (-1 = not known).
  int64_t declared = 0;
  int64_t mtime = 0, atime = 0, ctime = 0;
  bool fromStat = false;
  inFd = -1;
  closeIn = false;
  memSrc = nullptr;
  if (kind == ZIP_FILENAME) {
    const char* path = static_cast<const char*>(source);
    if (!path) return kZipBadArgs;
    int in = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (in < 0 || fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
      if (in >= 0) close(in);
      return kZipNoFile;
    }
    inFd = in;
    closeIn = true;
    length = 0;
  } else if (kind == ZIP_HANDLE) {
    if (!source || *static_cast<const int*>(source) < 0) return kZipBadArgs;
    inFd = *static_cast<const int*>(source);
  } else if (kind == ZIP_MEMORY) {
    // An empty buffer is refused here, while an empty file is accepted as an entry of size 0.
    if (!source || length == 0) return kZipBadArgs;
    memSrc = static_cast<const uint8_t*>(source);
    memLen = length;
    memRead = 0;
    declared = length;
    e.attributes = kAttrStream;
  } else {
    e.attributes = kAttrFolder;
  }
  if (inFd >= 0) {
    struct stat st {};
    // The lseek tests whether the source is seekable. Pipes fail it and are handled as streams
    // without a size or times of their own.
    if (lseek(inFd, 0, SEEK_CUR) != static_cast<off_t>(-1) && fstat(inFd, &st) == 0) {
      if (static_cast<uint64_t>(st.st_size) > maxBytes) {
        CloseInput();
        return kZipTooLarge;
      }
      bool dir = S_ISDIR(st.st_mode);
      bool readOnly = !(st.st_mode & S_IWUSR);
      e.attributes = (dir ? 0x41000000u : 0x81000000u) | (readOnly ? 0 : 0x00800000u) | (readOnly ? 0x01 : 0) |
                     (dir ? 0x10 : 0);
      mtime = st.st_mtim.tv_sec;
      atime = st.st_atim.tv_sec;
      ctime = mtime;
      struct statx sx {};
      // Uses the birth time where the file system reports one; otherwise ctime keeps the
      // modification time.
      if (statx(inFd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) ctime = sx.stx_btime.tv_sec;
      declared = st.st_size;
      // A seekable source is read from its beginning, wherever the caller's handle stood, and the
      // length argument is not used.
      lseek(inFd, 0, SEEK_SET);
      fromStat = true;
    } else {
      e.attributes = kAttrStream;
      // For a stream the caller's length is the only size available; 0 means unknown.
      declared = length ? static_cast<int64_t>(length) : -1;
    }
  }
  if (!fromStat) mtime = atime = ctime = qstd::ClockNow();
  e.dosTime = DosTime(mtime);
  e.mtime = UtTime(mtime);
  e.atime = UtTime(atime);
  e.ctime = UtTime(ctime);

  // The classic format addresses 4 GiB and 65,535 entries; refuse what would pass them before
  // writing anything.
  const uint64_t entryPos = written;
  if (entries.size() >= g_maxEntries.load() || startOffset + entryPos > maxBytes) {
    CloseInput();
    return kZipTooLarge;
  }

  uint16_t utf8 = IsUtf8NonAscii(e.name) ? kFlagUtf8 : 0;
  e.method = stored ? 0 : 8;
  // The descriptor bit is set for every entry at first, because the CRC is unknown until the data
  // has been read.
  e.flags = static_cast<uint16_t>((encHeader ? kFlagEncrypted | kFlagDescriptor : kFlagDescriptor) | utf8);
  e.localFlags = e.flags;
  e.crc = 0;
  // Only stored data has a compressed size that can be told in advance. A 100-byte file is
  // announced as 100, or as 112 when encrypted.
  e.compressed = stored && declared >= 0 ? static_cast<uint32_t>(declared + encHeader) : 0;
  // An unknown size is left 0 here (bit 3 says the descriptor holds it), not 0xFFFFFFFF, which
  // readers take for a ZIP64 marker.
  e.uncompressed = declared >= 0 ? static_cast<uint32_t>(declared) : 0;
  e.localOffset = static_cast<uint32_t>(startOffset + entryPos);

  std::vector<uint8_t> header = LocalHeader(e);
  if (Write(header.data(), header.size()) != header.size()) {
    CloseInput();
    if (sticky) return sticky;
    RollBack(entryPos);
    return kZipWriteError;
  }
  written += header.size();
  highWater = std::max(highWater, written);

  bytesRead = 0;
  compressedBytes = 0;
  crc = 0;
  readFailed = tooLarge = false;
  bool dataOk = true;
  // The keys start afresh from the password for each entry, so that any entry can be decrypted
  // without the ones before it.
  if (encHeader) {
    keys[0] = 0x12345678;
    keys[1] = 0x23456789;
    keys[2] = 0x34567890;
    for (char c : password) UpdateKeys(static_cast<uint8_t>(c));
    uint8_t head[12];
    if (getrandom(head, 11, 0) != 11) {
      for (int i = 0; i < 11; ++i) head[i] = static_cast<uint8_t>(std::rand() >> 7);
    }
    // With bit 3 set, readers check the password against the high byte of the DOS time.
    head[11] = static_cast<uint8_t>((e.dosTime & 0xFFFF) >> 8);
    // Switched on only after the local header, which must stay readable. The 12 bytes go through
    // the same keys as the data that follows.
    encrypting = true;
    if (Write(head, 12) != 12) dataOk = false;
    else written += 12;
  }

  if (dataOk && kind != ZIP_FOLDER) {
    if (stored) {
      for (;;) {
        size_t n = Read(buffer, kBufferSize);
        if (n == 0) break;
        if (!WriteData(buffer, n)) {
          dataOk = false;
          break;
        }
      }
    } else {
      if (!deflater) deflater = std::make_unique<ZipDeflater>();
      // Deflate pulls its input through Read and pushes its output through WriteData, so the CRC
      // covers the plain bytes and compressedBytes the packed ones.
      ZipDeflater::ReadFn read = [this](uint8_t* p, size_t n) { return Read(p, n); };
      ZipDeflater::WriteFn write = [this](const uint8_t* p, size_t n) { return WriteData(p, n); };
      if (!deflater->Compress(8, read, write, buffer, kBufferSize)) dataOk = false;
      e.flags |= ZipDeflater::FlagBits(8);
    }
  }
  // Must be off before the descriptor or the rewritten header goes out, as both are plain.
  encrypting = false;
  CloseInput();
  // Done before the checks for failure so that highWater also covers the data of an entry that is
  // about to be rolled back.
  written += compressedBytes;
  highWater = std::max(highWater, written);
  if (sticky) return sticky;

  ZipResult failure = kZipOk;
  // An oversized or unreadable source looks like a normal end of data to the loop and to deflate,
  // so these flags are checked even when dataOk is true.
  if (tooLarge || compressedBytes + encHeader > maxBytes) failure = kZipTooLarge;
  else if (readFailed) failure = kZipReadError;
  else if (!dataOk) failure = kZipWriteError;
  if (failure) {
    RollBack(entryPos);
    return failure;
  }

  e.crc = crc;
  uint32_t firstCompressed = e.compressed;
  e.compressed = static_cast<uint32_t>(compressedBytes + encHeader);
  e.uncompressed = static_cast<uint32_t>(bytesRead);
  // With seekable output the final CRC and sizes go into the local header and no descriptor is
  // needed. Encrypted entries keep theirs, since their password check byte was chosen for a header
  // with bit 3 set.
  if (canSeek && !encHeader) {
    e.flags &= static_cast<uint16_t>(~kFlagDescriptor);
    e.localFlags = e.flags;
    header = LocalHeader(e);
    if (!Seek(entryPos)) {
      if (sticky) return sticky;
      RollBack(entryPos);
      return kZipSeekFailed;
    }
    bool ok = Write(header.data(), header.size()) == header.size();
    // Returns to the end of the entry's data; without this the next entry would overwrite it.
    bool back = Seek(written);
    if (sticky) return sticky;
    if (!ok || !back) {
      RollBack(entryPos);
      return ok ? kZipSeekFailed : kZipWriteError;
    }
  } else {
    // A stored entry has no end mark of its own, so readers rely on the announced size. A pipe
    // announced as 100 bytes that delivers 90 is refused here.
    if (stored && e.compressed != firstCompressed) {
      RollBack(entryPos);
      return kZipNoChange;
    }
    std::vector<uint8_t> d;
    Put32(d, 0x08074B50);
    Put32(d, e.crc);
    Put32(d, e.compressed);
    Put32(d, e.uncompressed);
    if (Write(d.data(), d.size()) != d.size()) {
      if (sticky) return sticky;
      RollBack(entryPos);
      return kZipWriteError;
    }
    written += d.size();
    highWater = std::max(highWater, written);
    // The local header already out lacks the deflate bits added since, so the central record goes
    // back to the flags that header holds.
    e.flags = e.localFlags;
  }
  // The central directory must start where its 32-bit offset can point.
  if (startOffset + written > maxBytes) {
    RollBack(entryPos);
    return kZipTooLarge;
  }
  entries.push_back(std::move(e));
  return kZipOk;
}

ZipResult ZipWriter::WriteCentral() {
  const uint64_t start = written;
  bool failed = false;
  for (const Entry& e : entries) {
    std::vector<uint8_t> h;
    h.reserve(46 + e.name.size() + kCentralExtra);
    Put32(h, 0x02014B50);
    Put16(h, kVersionMadeBy);
    Put16(h, kVersionNeeded);
    Put16(h, e.flags);
    Put16(h, e.method);
    Put32(h, e.dosTime);
    Put32(h, e.crc);
    Put32(h, e.compressed);
    Put32(h, e.uncompressed);
    Put16(h, static_cast<uint32_t>(e.name.size()));
    Put16(h, kCentralExtra);
    Put16(h, 0);  // comment
    Put16(h, 0);  // disk
    Put16(h, 0);  // internal attributes
    Put32(h, e.attributes);
    Put32(h, e.localOffset);
    h.insert(h.end(), e.name.begin(), e.name.end());
    Put16(h, 0x5455);
    Put16(h, 5);
    // Repeats the flag byte of the local header, though only the modification time follows here: 1
    // + 4 = 5 bytes.
    h.push_back(7);
    Put32(h, e.mtime);
    if (!failed && Write(h.data(), h.size()) != h.size()) failed = true;
    written += h.size();
  }
  // Taken before the list is cleared, as the end record needs it twice: entries on this disk and
  // in total.
  const uint32_t count = static_cast<uint32_t>(entries.size());
  entries.clear();
  highWater = std::max(highWater, written);
  if (failed) return kZipWriteError;
  const uint64_t size = written - start;
  if (startOffset + start > g_maxBytes.load() || size > g_maxBytes.load()) return kZipTooLarge;
  std::vector<uint8_t> end;
  Put32(end, 0x06054B50);
  Put16(end, 0);
  Put16(end, 0);
  Put16(end, count);
  Put16(end, count);
  Put32(end, static_cast<uint32_t>(size));
  Put32(end, static_cast<uint32_t>(startOffset + start));
  Put16(end, 0);
  if (Write(end.data(), end.size()) != end.size()) return kZipWriteError;
  written += end.size();
  highWater = std::max(highWater, written);
  return kZipOk;
}

struct ZipHandle {
  int kind = kHandleKindCreate;
  std::unique_ptr<ZipWriter> writer;
};

// Returns null on failure, with the reason left in g_lastResult. A null or empty password means no
// encryption.
ZipHandle* ZipCreate(const void* target, uint32_t size, int kind, const char* password) {
  auto w = std::make_unique<ZipWriter>();
  if (password && *password) w->password = password;
  if (kind == ZIP_HANDLE) {
    if (!target || *static_cast<const int*>(target) < 0) {
      Last(kZipBadArgs);
      return nullptr;
    }
    w->fd = *static_cast<const int*>(target);
    // The archive starts at the handle's current position and leaves earlier bytes alone. At
    // position 1000 the first entry's stored offset is 1000. A pipe has no position and counts
    // from 0.
    off_t pos = lseek(w->fd, 0, SEEK_CUR);
    w->canSeek = pos != static_cast<off_t>(-1);
    w->startOffset = w->canSeek ? static_cast<uint64_t>(pos) : 0;
  } else if (kind == ZIP_FILENAME) {
    const char* name = static_cast<const char*>(target);
    if (!name || !*name) {
      Last(kZipNoFile);
      return nullptr;
    }
    // Write beside the target under a work name; ZipClose renames it into place. Work files of a writer
    // that was killed go first.
    std::string path = name;
    std::string temp;
    qstd::WorkHold hold;
    int fd = qstd::WorkFileBeside(path, &temp, &hold);
    if (fd >= 0) {
      // Gives the file the permissions an ordinary create would: with a umask of 022 that is 0644.
      fchmod(fd, 0666 & ~mode_t(qstd::SysProcessUmask()));
    }
    if (fd < 0) {
      Last(kZipNoFile);
      return nullptr;
    }
    w->fd = fd;
    w->ownsFd = true;
    w->finalPath = path;
    w->tempPath = temp;
    w->tempHold = std::move(hold);
    w->canSeek = true;
  } else if (kind == ZIP_MEMORY) {
    if (size == 0) {
      Last(kZipMemoryFull);
      return nullptr;
    }
    // The caller's block is written in place and stays the caller's; without one, memory is mapped
    // here and unmapped with the writer.
    if (target) {
      w->block = static_cast<uint8_t*>(const_cast<void*>(target));
    } else {
      void* m = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (m == MAP_FAILED) {
        Last(kZipNoMemory);
        return nullptr;
      }
      w->block = static_cast<uint8_t*>(m);
      w->ownsMapping = true;
    }
    w->blockSize = size;
    w->canSeek = true;
  } else {
    Last(kZipBadArgs);
    return nullptr;
  }
  auto* h = new ZipHandle;
  h->writer = std::move(w);
  Last(kZipOk);
  return h;
}

ZipHandle* ZipCreateFile(const std::string& path, const char* password) {
  return ZipCreate(path.c_str(), 0, ZIP_FILENAME, password);
}
// Passing the address of the parameter is fine because ZipCreate copies the number before it
// returns.
ZipHandle* ZipCreateHandle(int fd, const char* password) { return ZipCreate(&fd, 0, ZIP_HANDLE, password); }
ZipHandle* ZipCreateMemory(void* block, uint32_t size, const char* password) {
  return ZipCreate(block, size, ZIP_MEMORY, password);
}

// The other add functions all come through here, so handle checks and recording of the result
// happen in one place.
ZipResult ZipAddEx(ZipHandle* zip, const std::string& name, const void* source, uint32_t length, int kind) {
  if (!zip) return Last(kZipBadArgs);
  if (zip->kind != kHandleKindCreate) return Last(kZipModeMixed);
  return Last(zip->writer->Add(name, source, length, kind));
}
ZipResult ZipAddFile(ZipHandle* zip, const std::string& name, const std::string& path) {
  return ZipAddEx(zip, name, path.c_str(), 0, ZIP_FILENAME);
}
ZipResult ZipAddHandle(ZipHandle* zip, const std::string& name, int fd) {
  return ZipAddEx(zip, name, &fd, 0, ZIP_HANDLE);
}
ZipResult ZipAddHandleSized(ZipHandle* zip, const std::string& name, int fd, uint32_t length) {
  return ZipAddEx(zip, name, &fd, length, ZIP_HANDLE);
}
ZipResult ZipAddBuffer(ZipHandle* zip, const std::string& name, const void* data, uint32_t length) {
  return ZipAddEx(zip, name, data, length, ZIP_MEMORY);
}
ZipResult ZipAddFolder(ZipHandle* zip, const std::string& name) {
  return ZipAddEx(zip, name, nullptr, 0, ZIP_FOLDER);
}

ZipResult ZipGetMemory(ZipHandle* zip, void** block, uint32_t* length) {
  // Cleared first, so that a caller who ignores the result finds null and 0 after a failure.
  if (block) *block = nullptr;
  if (length) *length = 0;
  if (!zip) return Last(kZipBadArgs);
  if (zip->kind != kHandleKindCreate) return Last(kZipModeMixed);
  ZipWriter& w = *zip->writer;
  // Finishes the archive on the first call. After that Add returns kZipEnded and ZipClose does not
  // write the directory a second time. A block mapped by ZipCreate is valid only until ZipClose.
  if (!w.centralWritten) {
    w.WriteCentral();
    w.centralWritten = true;
  }
  if (!w.block) return Last(kZipNotMemory);
  if (block) *block = w.block;
  if (length) *length = static_cast<uint32_t>(w.written);
  return Last(kZipOk);
}

ZipResult ZipClose(ZipHandle* zip) {
  if (!zip) return Last(kZipBadArgs);
  if (zip->kind != kHandleKindCreate) return Last(kZipModeMixed);
  // Takes ownership, so the handle is freed on every path from here on, including failures, and
  // must not be used again.
  std::unique_ptr<ZipHandle> owner(zip);
  ZipWriter& w = *zip->writer;
  ZipResult r = kZipOk;
  if (!w.centralWritten) {
    r = w.WriteCentral();
    w.centralWritten = true;
  }
  // Entries taken back leave stale bytes past the end record; cut them off.
  if (w.fd >= 0 && !w.block && w.canSeek && w.highWater > w.written) {
    if (ftruncate(w.fd, static_cast<off_t>(w.startOffset + w.written)) != 0 && r == kZipOk) r = kZipWriteError;
  }
  if (w.ownsFd) {
    // A delayed write error shows only here.
    if (close(w.fd) != 0 && r == kZipOk) r = kZipWriteError;
    // Keeps the destructor from closing the same number again, which by then could belong to
    // another file.
    w.fd = -1;
    // The target is replaced only when everything has succeeded. Otherwise an existing archive of
    // that name stays as it was.
    if (r == kZipOk && !w.tempPath.empty()) {
      qstd::KillPoint("zip.archive-written");
      if (rename(w.tempPath.c_str(), w.finalPath.c_str()) == 0) w.tempPath.clear();
      else r = kZipWriteError;
    }
  }
  return Last(r);  // the writer's destructor unmaps memory and removes an unused temporary file
}

uint32_t ZipResultText(ZipResult code, char* buffer, uint32_t size) {
  if (code == 1) code = g_lastResult.load();
  const char* text;
  switch (code) {
    case kZipOk: text = "Success"; break;
    case kZipNoDuplicate: text = "Culdn't duplicate handle"; break;
    case kZipNoFile: text = "Couldn't create/open file"; break;
    case kZipNoMemory: text = "Failed to allocate memory"; break;
    case kZipWriteError: text = "Error writing to file"; break;
    case kZipNotFound: text = "File not found in the zipfile"; break;
    case kZipMoreData: text = "Still more data to unzip"; break;
    case kZipCorrupt: text = "Zipfile is corrupt or not a zipfile"; break;
    case kZipReadError: text = "Error reading file"; break;
    case kZipTooLarge: text = "Zipfile would exceed the 4 GB or 65535-entry limit of the zip format"; break;
    case kZipBadArgs: text = "Caller: faulty arguments"; break;
    case kZipNotMemory: text = "Caller: can only get memory of a memory zipfile"; break;
    case kZipMemoryFull: text = "Caller: not enough space allocated for memory zipfile"; break;
    case kZipPreviousError: text = "Caller: there was a previous error"; break;
    case kZipEnded: text = "Caller: additions to the zip have already been ended"; break;
    case kZipSizeWrong: text = "Zip-bug: the anticipated size turned out wrong"; break;
    case kZipPartlyUnzipped: text = "Caller: the file had already been partially unzipped"; break;
    case kZipModeMixed: text = "Caller: mixing creation and opening of zip"; break;
    case kZipNotInitialised: text = "Zip-bug: internal initialisation not completed"; break;
    case kZipSeekFailed: text = "Zip-bug: trying to seek the unseekable"; break;
    case kZipNoChange: text = "Zip-bug: tried to change mind, but not allowed"; break;
    case kZipFlateError: text = "Zip-bug: an internal error during flation"; break;
    default: text = "unknown zip result code"; break;
  }
  uint32_t len = static_cast<uint32_t>(std::strlen(text));
  if (buffer && size > 0) {
    // Leaves room for the terminator. With size 5, "Success" becomes "Succ", while the result is
    // still the full length 7, so a caller can see that the text was cut.
    uint32_t n = std::min(len, size - 1);
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
  }
  return len;
}

uint32_t ZipCrc32(uint32_t crc, const void* data, size_t size) {
  if (!data) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // Undoes the final inversion of the previous call, so data can be fed in pieces: start with 0
  // and pass each result to the next call. "123456789" gives 0xCBF43926 whole or split.
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = CrcByte(crc, p[i]);
  return ~crc;
}

// Applies to the whole process, including writers already open, because the limits are loaded anew
// during each add.
void ZipSetLimits(uint64_t maxBytes, uint32_t maxEntries) {
  g_maxBytes.store(maxBytes);
  g_maxEntries.store(maxEntries);
}

void ZipResetLimits() { ZipSetLimits(kFormatMaxBytes, kFormatMaxEntries); }
