// Reader factory, age filter, log set header and the format-1 reader.
#include "logdata/dolvReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "lib/dolvapi/src/dolvStream.h"
#include "logdata/dolv2Reader.h"
#include "support/clock.h"
#include "support/xdbg.h"

namespace {

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

bool hasSignature(const uint8_t* h) { return std::memcmp(h, "DOLV", 4) == 0; }

// The first 16 bytes of a format-1 file, from memory or from the file; false when there are fewer.
bool readHeaderBytes(const CDolvFile& file, uint8_t h[CDolv1Reader::kHeaderSize]) {
  if (file.inMemory) {
    if (file.size < CDolv1Reader::kHeaderSize) return false;
    std::memcpy(h, file.data, CDolv1Reader::kHeaderSize);
    return true;
  }
  FilePtr fp(std::fopen(file.path.c_str(), "rb"));
  return fp && std::fread(h, 1, CDolv1Reader::kHeaderSize, fp.get()) == CDolv1Reader::kHeaderSize;
}

}  // namespace

CDolvFile CDolvFileBuffer::Load(const std::string& path) {
  CDolvFile file;
  file.path = path;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return file;
  struct stat st;
  size_t want = 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) <= m_limit) {
    // One byte more than the size: a read that fills it all means the file grew meanwhile.
    want = size_t(st.st_size) + 1;
  } else {
    ::close(fd);
    return file;
  }
  size_t have = 0;
  bool ok = true;
  for (;;) {
    if (have == m_capacity || want > m_capacity) {
      size_t grow = std::max(want, m_capacity + m_capacity / 2 + 4096);
      if (grow > m_limit + 1) grow = m_limit + 1;
      if (grow <= m_capacity) {
        ok = false;  // grew past the limit while being read
        break;
      }
      std::unique_ptr<uint8_t[]> bigger(new (std::nothrow) uint8_t[grow]);
      if (!bigger) {
        ok = false;
        break;
      }
      if (have) std::memcpy(bigger.get(), m_data.get(), have);
      m_data = std::move(bigger);
      m_capacity = grow;
    }
    const ssize_t n = ::read(fd, m_data.get() + have, m_capacity - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    have += size_t(n);
    // A short read of a regular file is its end; only a full buffer needs another look.
    if (have < want) break;
  }
  ::close(fd);
  if (!ok) return file;
  file.data = m_data.get();
  file.size = have;
  file.inMemory = true;
  return file;
}

bool DolvCountsValid(unsigned strings, unsigned modules) {
  return strings != 0 && modules != 0 && strings <= DOLV_MAX_STRINGS && modules <= DOLV_MAX_MODULES &&
         modules % strings == 0;
}

bool IsFileTooOld(const std::string& path, const CDolvLogServices& services) {
  if (services.LoadAllFiles()) return false;
  int64_t age = (qstd::ClockNow() - services.FileModifiedTime(path)) / 86400;
  return age > services.MaxFileAgeDays();
}

CDolvHeader::CDolvHeader(CDolvHeader&&) noexcept = default;
CDolvHeader& CDolvHeader::operator=(CDolvHeader&&) noexcept = default;

CDolvHeader::~CDolvHeader() {
  if (reader) XDbgInfo("DOLVReader deleted\n");
}

CDolvHeader CDolvHeader::Copy() const {
  CDolvHeader h;
  h.strings = strings;
  h.modules = modules;
  h.moduleType = moduleType;
  h.streamFlags = streamFlags;
  h.currentFormat = currentFormat;
  h.version = version;
  if (reader) h.reader = reader->Clone();
  return h;
}

void CDolvHeader::Reset() {
  if (reader) {
    reader.reset();
    XDbgInfo("DOLVReader deleted\n");
  }
  strings = modules = moduleType = streamFlags = 0;
  currentFormat = 0;
  version = 0;
}

// A header alone is read from the disk: only its first bytes or the stream's chunk index, never the whole file.
bool CDolvHeader::CreateReader(const std::string& path, const CDolvLogServices& services) {
  return CreateReader(CDolvFile{path}, services);
}

bool CDolvHeader::CreateReader(const CDolvFile& file, const CDolvLogServices& services) {
  if (file.path.empty() || IsFileTooOld(file.path, services)) return false;
  Reset();
  DOLVStreamFile* f = nullptr;
  if (DolvLooksLikeStreamFile(file))
    f = file.inMemory ? DOLVStreamOpenMemory(file.data, file.size, DOLV_STREAM_READ)
                      : DOLVStreamOpen(file.path.c_str(), DOLV_STREAM_READ);
  if (f) {
    DOLVStream* s = DOLVStreamGetStream(f, DOLV_FCC_MODS, 0);
    if (s) {
      reader = std::make_unique<CDolv2Reader>(services, std::filesystem::path(file.path).parent_path().string());
      DOLVStreamReleaseStream(s);
      DOLVStreamClose(f);
      return true;
    }
    DOLVStreamClose(f);
  }
  uint8_t h[CDolv1Reader::kHeaderSize];
  if (!readHeaderBytes(file, h) || !hasSignature(h) || (h[4] != 1 && h[4] != 129)) return false;
  reader = std::make_unique<CDolv1Reader>(services);
  return true;
}

bool CDolvHeader::Open(const std::string& path, const CDolvLogServices& services) {
  return Open(CDolvFile{path}, services);
}

bool CDolvHeader::Open(const CDolvFile& file, const CDolvLogServices& services) {
  if (!CreateReader(file, services)) return false;
  XDbgInfo("DOLVREADER allocated\n");
  bool ok = reader->ReadHeader(file, *this);
  if (ok) version = reader->version;
  reader->ReadCurrentInfo(file, currentFormat);
  return ok;
}

bool CDolv1Reader::ReadHeader(const CDolvFile& file, CDolvHeader& header) {
  if (file.path.empty()) return false;
  uint8_t h[kHeaderSize];
  if (!readHeaderBytes(file, h) || !hasSignature(h)) return false;
  version = h[4];
  moduleType = h[13];
  option = uint32_t(h[14]) << 8 | h[15];
  header.modules = h[11];
  header.strings = h[12];
  header.moduleType = uint16_t(h[13] + 50);
  // A configuration without strings or modules, or with strings that do not divide the modules, would divide
  // by zero in every view: such a file opens no log set.
  return (version == 1 || version == 129) && m_services.IsKnownModuleType(h[13]) &&
         DolvCountsValid(header.strings, header.modules);
}

CDolvSample CDolv1Reader::Decode(const uint8_t* b, uint8_t type, uint16_t capacity) const {
  CDolvSample s{};
  s.voltage = m_services.ModuleRawToScaled(type, b[0]);
  s.temperature = double(int(b[1]) - 100);
  // A capacity of 0 or a scale beyond the byte must not reach an integer conversion: no value, or the top.
  double percent = m_services.ModuleRawToPercent(type, capacity, b[3]);
  if (!std::isfinite(percent))
    s.bypass = DOLV_MISSING_BYPASS;
  else
    s.bypass = percent <= 0.0 ? 0 : (percent >= 254.0 ? 254 : uint8_t(std::trunc(percent)));
  s.impedance = (b[4] >= 20 && b[4] <= 196) || type == 14 ? m_services.ModuleRawToValue(type, b[4]) : 0.0;
  return s;
}

bool CDolv1Reader::DecodeModuleBlock(const uint8_t* record, int module, CDolvSample* out) const {
  if (!record || !out || module < 0 || (version != 1 && version != 129)) return false;
  *out = Decode(record + (version == 129 ? 11 : 9) + 6 * module, uint8_t(moduleType), uint16_t(option));
  return true;
}

uint32_t CDolv1Reader::ReadRecords(int32_t, const CDolvFile& file, CDolvSampleRows& rows) {
  // Too old a file never gets this far: its header was refused, and the path entries check its age.
  const std::string& path = file.path;
  if (path.empty()) return 0;
  FilePtr fp;
  if (!file.inMemory) {
    fp.reset(std::fopen(path.c_str(), "rb"));
    if (!fp) return 0;
  }
  uint8_t h[kHeaderSize];
  const bool whole = file.inMemory ? file.size >= kHeaderSize : std::fread(h, 1, sizeof h, fp.get()) == sizeof h;
  if (!whole) {
    XDbgInfo("Invalid DOLV file %s\n", path.c_str());
    return 0;
  }
  if (file.inMemory) std::memcpy(h, file.data, kHeaderSize);
  if (!hasSignature(h)) {
    XDbgInfo("Signature DOLV not found in %s\n", path.c_str());
    return 0;
  }
  const uint8_t fileVersion = h[4], type = h[13];
  if (!m_services.IsKnownModuleType(type) || (fileVersion != 1 && fileVersion != 129)) {
    XDbgInfo("Invalid DOLV 1 version %d in %s\n", int(fileVersion), path.c_str());
    return 0;
  }
  const unsigned n = h[11];
  if (!DolvCountsValid(h[12], n) || (m_expectedModules && n != m_expectedModules)) {
    XDbgInfo("Invalid DOLV 1 counts (%u strings, %u modules) in %s\n", unsigned(h[12]), n, path.c_str());
    return 0;
  }
  // Each file is read with its own record length: a version-129 file may join a set of version-1 files.
  const size_t recSize = RecordSize(fileVersion, n);
  const size_t skip = fileVersion == 129 ? 11 : 9;
  const uint16_t capacity = uint16_t(h[14] << 8 | h[15]);

  // The catalogue's conversions of every byte value, asked once per file instead of three times per value.
  struct Converted {
    double volt, impedance;
    uint8_t bypass;
  } table[256];
  for (unsigned b = 0; b < 256; ++b) {
    uint8_t block[6] = {uint8_t(b), 0, 0, uint8_t(b), uint8_t(b), 0};
    const CDolvSample s = Decode(block, type, capacity);
    table[b] = Converted{s.voltage, s.impedance, s.bypass};
  }

  typename CDolvSampleRows::List read;
  uint32_t count = 0;
  bool stopped = false;
  // Whole records of a block of bytes; false when asked to stop.
  auto records = [&](const uint8_t* p, size_t whole) {
    for (size_t r = 0; r < whole; ++r, p += recSize) {
      if (!KeepGoing(count)) return false;
      CDolvRecord& row = read.emplace_back();
      row.time = int64_t(be32(p));
      row.flags = be32(p + 4);
      row.values.resize(n);  // every value is set right below
      const uint8_t* b = p + skip;
      for (unsigned m = 0; m < n; ++m, b += 6) {
        CDolvSample s{};
        s.voltage = table[b[0]].volt;
        s.temperature = double(int(b[1]) - 100);
        s.bypass = table[b[3]].bypass;
        s.impedance = table[b[4]].impedance;
        row.values[m] = s;
      }
      ++count;
    }
    return true;
  };
  // A trailing partial record ends the file; the rows before it stay.
  if (file.inMemory) {
    stopped = !records(file.data + kHeaderSize, (file.size - kHeaderSize) / recSize);
  } else {
    const size_t perBlock = 64 * 1024 / recSize + 1;
    std::vector<uint8_t> buf(perBlock * recSize);
    for (;;) {
      size_t got = std::fread(buf.data(), 1, buf.size(), fp.get());
      if (!records(buf.data(), got / recSize)) {
        stopped = true;
        break;
      }
      if (got < buf.size()) break;
    }
  }
  if (stopped) XDbgInfo("Reading <%s> stopped after %lu rows\n", path.c_str(), static_cast<unsigned long>(count));
  rows.InsertAllByTime(std::move(read));
  return count;
}
