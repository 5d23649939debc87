// Log format 2 reader: module rows and string currents through the device library's stream reader, hold rows.
#include "logdata/dolv2Reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "lib/dolvapi/src/dolvConvert.h"
#include "lib/dolvapi/src/dolvStream.h"
#include "support/xdbg.h"

namespace {

// One open stream file (from memory when the file was read whole) and the stream found in it; released and
// closed on every path.
class StreamHandle {
 public:
  StreamHandle(const CDolvFile& file, uint32_t flags, FOURCC type, uint16_t index) {
    if (!DolvLooksLikeStreamFile(file)) return;
    m_file = file.inMemory ? DOLVStreamOpenMemory(file.data, file.size, flags | DOLV_STREAM_READ)
                           : DOLVStreamOpen(file.path.c_str(), flags | DOLV_STREAM_READ);
    if (m_file) m_stream = DOLVStreamGetStream(m_file, type, index);
    m_inMemory = file.inMemory;
  }
  ~StreamHandle() {
    if (m_stream) DOLVStreamReleaseStream(m_stream);
    if (m_file) DOLVStreamClose(m_file);
  }
  StreamHandle(const StreamHandle&) = delete;
  StreamHandle& operator=(const StreamHandle&) = delete;
  DOLVStream* get() const { return m_stream; }

  // The next chunk of the stream as DOLVStreamReadChunk reads it into a buffer of `length` bytes: in place when
  // the file is in memory, else copied into `buf`.
  bool NextChunk(uint32_t length, std::vector<uint8_t>& buf, const uint8_t** data, uint32_t* got) {
    if (m_inMemory) return DOLVStreamViewChunk(m_stream, length, data, got) != 0;
    if (buf.size() < length) buf.resize(length);
    *data = buf.data();
    return DOLVStreamReadChunk(m_stream, -1, buf.data(), length, got) != 0;
  }

 private:
  DOLVStreamFile* m_file = nullptr;
  DOLVStream* m_stream = nullptr;
  bool m_inMemory = false;
};

// Whether a stream's chunks can hold what its format promises; a file whose chunk size says otherwise is skipped.
bool chunkSizeUsable(const streamINFO& info, uint32_t need, const std::string& path) {
  if (need == 0 || info.cbChunkMax < need) {
    XDbgInfo("Skipping <%s>: chunk size %lu below the %lu bytes of its format\n", path.c_str(),
             static_cast<unsigned long>(info.cbChunkMax), static_cast<unsigned long>(need));
    return false;
  }
  return true;
}

}  // namespace

bool DolvLooksLikeStreamFile(const CDolvFile& file) {
  if (!file.inMemory) return DolvLooksLikeStreamFile(file.path);
  return file.size >= 12 && std::memcmp(file.data, "RIFF", 4) == 0 && std::memcmp(file.data + 8, "DOLV", 4) == 0;
}

bool DolvLooksLikeStreamFile(const std::string& path) {
  FILE* fp = std::fopen(path.c_str(), "rb");
  if (!fp) return false;
  uint8_t h[12];
  bool ok = std::fread(h, 1, sizeof h, fp) == sizeof h && std::memcmp(h, "RIFF", 4) == 0 &&
            std::memcmp(h + 8, "DOLV", 4) == 0;
  std::fclose(fp);
  return ok;
}

CDolv2Reader::CDolv2Reader(const CDolvLogServices& services, const std::string& folder) : CDolvReader(services) {
  int unit = services.TempUnit();
  bool fahrenheit = unit == 2 || (unit == 0 && !services.DeviceIsMetric(folder));
  option = fahrenheit ? DOLV_STREAM_FAHRENHEIT : 0;
}

bool CDolv2Reader::ReadHeader(const CDolvFile& file, CDolvHeader& header) {
  if (file.path.empty()) return false;
  StreamHandle h(file, option, DOLV_FCC_MODS, 0);
  if (!h.get()) return false;
  streamINFO info{};
  modStreamFORMAT fmt{};
  if (!DOLVStreamGetInfo(h.get(), &info) || !DOLVStreamGetModFormat(h.get(), &fmt)) return false;
  header.strings = fmt.nStrings;
  header.modules = fmt.nModules;
  header.moduleType = fmt.eModuleType;
  header.streamFlags = fmt.eStreamFlags;
  if (!DolvCountsValid(fmt.nStrings, fmt.nModules) || !checkModuleStringRatio(fmt.nStrings, fmt.nModules))
    return false;
  version = 0;
  return true;
}

bool CDolv2Reader::ReadCurrentInfo(const CDolvFile& file, int32_t& currentFormat) {
  if (file.path.empty()) return false;
  StreamHandle h(file, option, DOLV_FCC_AMPS, 1);
  if (!h.get()) return false;
  streamINFO info{};
  ampStreamFORMAT fmt{};
  if (!DOLVStreamGetInfo(h.get(), &info) || !DOLVStreamGetAmpFormat(h.get(), &fmt)) return false;
  currentFormat = int32_t(uint32_t(fmt.nStrings) | uint32_t(fmt.eStreamFlags) << 16);
  return true;
}

uint32_t CDolv2Reader::ReadRecords(int32_t timeBias, const CDolvFile& file, CDolvSampleRows& rows) {
  // Too old a file never gets this far: its header was refused, and the path entries check its age.
  const std::string& path = file.path;
  if (path.empty()) return 0;
  StreamHandle h(file, option, DOLV_FCC_MODS, 0);
  streamINFO info{};
  if (!h.get() || !DOLVStreamGetInfo(h.get(), &info)) return 0;
  if (info.nLength == 0) {
    XDbgInfo("No samples found in file <%s>!\n", path.c_str());
    return 0;
  }
  modStreamFORMAT fmt{};
  if (!DOLVStreamGetModFormat(h.get(), &fmt) || !DolvCountsValid(fmt.nStrings, fmt.nModules)) return 0;
  if (m_expectedModules && fmt.nModules != m_expectedModules) {
    XDbgInfo("Skipping <%s>: %u modules in a set of %u\n", path.c_str(), unsigned(fmt.nModules),
             unsigned(m_expectedModules));
    return 0;
  }
  const uint32_t need = DOLVStreamGetChunkBufferSize(h.get());
  if (!chunkSizeUsable(info, need, path)) return 0;

  std::vector<uint8_t> buf;
  typename CDolvSampleRows::List read;
  uint32_t count = 0;
  bool stopped = false;
  for (uint32_t c = 0; c < info.nLength; ++c) {
    if (!KeepGoing(c)) {
      stopped = true;
      break;
    }
    const uint8_t* data = nullptr;
    uint32_t got = 0;
    // A chunk that cannot be read leaves the stream where it was: nothing after it can be read either.
    if (!h.NextChunk(need, buf, &data, &got)) break;
    uint32_t words[3];
    if (got < need || !DOLVStreamGetModChunkHeader(h.get(), data, got, words)) continue;
    CDolvRecord& row = read.emplace_back();
    // 64-bit: a negative shift on an unset device clock must not wrap into the next century.
    row.time = int64_t(timeBias) + int64_t(words[2]);
    row.flags = words[0];
    // Decoded straight into the row: no value is written twice.
    row.values.resize(fmt.nModules);
    if (!DOLVStreamDecodeModRow(h.get(), data, got, fmt.nModules, row.values.data())) {
      moduleVALUES v;
      for (uint16_t m = 0; m < fmt.nModules; ++m)
        row.values[m] = DOLVStreamGetModValues(h.get(), data, got, m, &v) ? CDolvSample::FromValues(v)
                                                                         : CDolvSample::Missing();
    }
    ++count;
  }
  if (count < info.nLength)
    XDbgInfo("Read %lu of %lu rows of <%s>%s\n", static_cast<unsigned long>(count),
             static_cast<unsigned long>(info.nLength), path.c_str(), stopped ? " (stopped)" : "");
  rows.InsertAllByTime(std::move(read));
  return count;
}

uint32_t CDolv2Reader::ReadCurrents(int32_t timeBias, const CDolvFile& file, CDolvCurrentRows& rows,
                                    int32_t* counters) {
  const std::string& path = file.path;
  if (path.empty()) return 0;
  StreamHandle h(file, option, DOLV_FCC_AMPS, 1);
  streamINFO info{};
  if (!h.get() || !DOLVStreamGetInfo(h.get(), &info)) return 0;
  if (info.nLength == 0) {
    XDbgInfo("No samples found in file <%s>!\n", path.c_str());
    return 0;
  }
  ampStreamFORMAT fmt{};
  if (!DOLVStreamGetAmpFormat(h.get(), &fmt) || fmt.nStrings == 0 || fmt.nStrings > DOLV_MAX_STRINGS) return 0;
  const uint32_t need = DOLVStreamGetChunkBufferSize(h.get());
  if (!chunkSizeUsable(info, need, path)) return 0;

  std::vector<uint8_t> buf;
  typename CDolvCurrentRows::List read;
  uint32_t count = 0;
  bool stopped = false;
  for (uint32_t c = 0; c < info.nLength; ++c) {
    if (!KeepGoing(c)) {
      stopped = true;
      break;
    }
    const uint8_t* data = nullptr;
    uint32_t got = 0;
    if (!h.NextChunk(need, buf, &data, &got)) break;
    uint32_t words[2];
    if (got < need || !DOLVStreamGetAmpChunkHeader(h.get(), data, got, words)) continue;
    CDolvCurrentRecord& row = read.emplace_back();
    row.time = int64_t(timeBias) + int64_t(words[1]);
    row.values.resize(fmt.nStrings);  // every value is set right below
    for (uint16_t s = 0; s < fmt.nStrings; ++s) {
      double dc = 0, ac = 0;
      CDolvCurrent cur = DOLVStreamGetAmpValues(h.get(), data, got, s, &dc, &ac) ? CDolvCurrent{dc, ac}
                                                                                : CDolvCurrent::Missing();
      if (counters) {
        if (CDolvCurrent::IsValue(cur.current)) ++counters[0];
        if (CDolvCurrent::IsValue(cur.acCurrent)) ++counters[1];
      }
      row.values[s] = cur;
    }
    ++count;
  }
  if (count < info.nLength)
    XDbgInfo("Read %lu of %lu current rows of <%s>%s\n", static_cast<unsigned long>(count),
             static_cast<unsigned long>(info.nLength), path.c_str(), stopped ? " (stopped)" : "");
  rows.InsertAllByTime(std::move(read));
  return count;
}

bool CDolv2Reader::InsertHoldRows(CDolvSampleRows& rows, uint16_t modules) {
  if (modules == 0) return false;
  auto prev = rows.end();
  for (auto r = rows.begin(); r != rows.end(); prev = r, ++r) {
    if (prev == rows.end() || prev->time == 0 || prev->IsDischarge() || !r->IsDischarge()) continue;
    auto next = std::next(r);
    if (next == rows.end()) continue;
    CDolvRecord hold;
    // Dated from the row after the trigger, but never out of time order between P and the trigger.
    hold.time = std::max(std::min(next->time - 10, r->time), prev->time);
    hold.values.assign(prev->values.begin(), prev->values.begin() + std::min<size_t>(modules, prev->values.size()));
    rows.InsertBefore(r, std::move(hold));
  }
  return true;
}

bool CDolv2Reader::InsertHoldCurrents(CDolvSampleRows& rows, CDolvCurrentRows& currents, uint16_t strings,
                                      CDolvHoldState* state) {
  if (strings == 0) return false;
  if (rows.empty() || currents.empty()) return true;

  // Only rows from the earliest one this file brought (or an earlier trigger still waiting) can form new
  // triggers: start at the row before them instead of walking the whole set for every file.
  auto prev = rows.begin();
  if (state) {
    int64_t from = std::min({rows.MarkMin(), currents.MarkMin(), state->pendingFrom});
    state->pendingFrom = std::numeric_limits<int64_t>::max();
    auto it = rows.end();
    while (it != rows.begin() && std::prev(it)->time >= from) --it;
    prev = it == rows.begin() ? it : std::prev(it);
  }
  bool searchSet = false;
  auto search = currents.begin();
  for (auto r = std::next(prev); prev != rows.end() && r != rows.end(); prev = r, ++r) {
    if (prev->time == 0 || prev->IsDischarge() || !r->IsDischarge()) continue;
    if (state && state->held.count(r->time)) continue;
    const int64_t pTime = prev->time;
    if (!searchSet) {
      // The first search comes from the back: the trigger is usually among the last rows.
      search = currents.end();
      while (search != currents.begin() && std::prev(search)->time >= pTime) --search;
      searchSet = true;
    } else {
      while (search != currents.end() && search->time < pTime) ++search;
    }
    if (search == currents.end() || std::next(search) == currents.end()) {
      // No current row after this trigger yet: a later file may bring it.
      if (state) state->pendingFrom = std::min(state->pendingFrom, pTime);
      continue;
    }
    // The hold row keeps K's currents until just before the discharge: dated 10 s before the row after K and
    // placed right after K, so it stays in time order whatever the logging interval.
    auto k = search, after = std::next(search);
    CDolvCurrentRecord hold;
    hold.time = std::max(after->time - 10, k->time);
    hold.values.assign(k->values.begin(), k->values.begin() + std::min<size_t>(strings, k->values.size()));
    search = currents.InsertBefore(after, std::move(hold));
    if (state) state->held.insert(r->time);
  }
  return true;
}
