// Reader factory, age filter, log set header and the format-1 reader.
#include "logdata/dolvReader.h"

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

}  // namespace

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

bool CDolvHeader::CreateReader(const std::string& path, const CDolvLogServices& services) {
  if (path.empty() || IsFileTooOld(path, services)) return false;
  Reset();
  DOLVStreamFile* f = DolvLooksLikeStreamFile(path) ? DOLVStreamOpen(path.c_str(), DOLV_STREAM_READ) : nullptr;
  if (f) {
    DOLVStream* s = DOLVStreamGetStream(f, DOLV_FCC_MODS, 0);
    if (s) {
      reader = std::make_unique<CDolv2Reader>(services, std::filesystem::path(path).parent_path().string());
      DOLVStreamReleaseStream(s);
      DOLVStreamClose(f);
      return true;
    }
    DOLVStreamClose(f);
  }
  FilePtr fp(std::fopen(path.c_str(), "rb"));
  if (!fp) return false;
  uint8_t h[CDolv1Reader::kHeaderSize];
  if (std::fread(h, 1, sizeof h, fp.get()) != sizeof h || !hasSignature(h) || (h[4] != 1 && h[4] != 129))
    return false;
  reader = std::make_unique<CDolv1Reader>(services);
  return true;
}

bool CDolvHeader::Open(const std::string& path, const CDolvLogServices& services) {
  if (!CreateReader(path, services)) return false;
  XDbgInfo("DOLVREADER allocated\n");
  bool ok = reader->ReadHeader(path, *this);
  if (ok) version = reader->version;
  reader->ReadCurrentInfo(path, currentFormat);
  return ok;
}

bool CDolv1Reader::ReadHeader(const std::string& path, CDolvHeader& header) {
  if (path.empty()) return false;
  FilePtr fp(std::fopen(path.c_str(), "rb"));
  if (!fp) return false;
  uint8_t h[kHeaderSize];
  if (std::fread(h, 1, sizeof h, fp.get()) != sizeof h || !hasSignature(h)) return false;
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

uint32_t CDolv1Reader::ReadRecords(int32_t, const std::string& path, CDolvSampleRows& rows) {
  if (path.empty() || IsFileTooOld(path, m_services)) return 0;
  FilePtr fp(std::fopen(path.c_str(), "rb"));
  if (!fp) return 0;
  uint8_t h[kHeaderSize];
  if (std::fread(h, 1, sizeof h, fp.get()) != sizeof h) {
    XDbgInfo("Invalid DOLV file %s\n", path.c_str());
    return 0;
  }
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
  const size_t perBlock = 64 * 1024 / recSize + 1;
  std::vector<uint8_t> buf(perBlock * recSize);
  uint32_t count = 0;
  for (;;) {
    size_t got = std::fread(buf.data(), 1, buf.size(), fp.get());
    size_t whole = got / recSize;
    for (size_t r = 0; r < whole; ++r) {
      const uint8_t* rec = buf.data() + r * recSize;
      CDolvRecord row;
      row.time = int64_t(be32(rec));
      row.flags = be32(rec + 4);
      row.values.reserve(n);
      for (unsigned m = 0; m < n; ++m) row.values.push_back(Decode(rec + skip + 6 * m, type, capacity));
      rows.InsertByTime(std::move(row));
      ++count;
    }
    // A trailing partial record ends the file; the rows before it stay.
    if (got < buf.size()) break;
  }
  return count;
}
