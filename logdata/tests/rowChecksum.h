// Checksum of everything a load produced (headers, file lists, counters, every row byte for byte), so that
// loads before and after a change of the readers can be compared by one number.
#pragma once
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "logdata/dolvData.h"

namespace logtest {

class RowHash {
 public:
  void bytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) {
      m_h ^= b[i];
      m_h *= 0x100000001b3ull;
    }
  }
  template <class T>
  void value(const T& v) {
    bytes(&v, sizeof v);
  }
  void text(const std::string& s) {
    value(uint64_t(s.size()));
    bytes(s.data(), s.size());
  }
  uint64_t get() const { return m_h; }

 private:
  uint64_t m_h = 0xcbf29ce484222325ull;
};

inline void HashSet(RowHash& h, const CDolvData& set) {
  const CDolvHeader& hd = set.Header();
  h.value(hd.strings);
  h.value(hd.modules);
  h.value(hd.moduleType);
  h.value(hd.streamFlags);
  h.value(hd.currentFormat);
  h.value(hd.version);
  h.value(uint64_t(set.FileNames().size()));
  // Names only: the folder is a fresh temporary one each run.
  for (const std::string& f : set.FileNames()) h.text(std::filesystem::path(f).filename().string());
  h.value(set.validCurrents);
  h.value(set.validACCurrents);
  h.value(set.firstSampleTime);
  h.value(set.lastSampleTime);
  h.value(set.firstCurrentTime);
  h.value(set.lastCurrentTime);
  h.value(uint64_t(set.Samples().size()));
  for (const CDolvRecord& r : set.Samples()) {
    h.value(r.time);
    h.value(r.flags);
    h.value(uint64_t(r.values.size()));
    h.bytes(r.values.data(), r.values.size() * sizeof(CDolvSample));
  }
  h.value(uint64_t(set.Currents().size()));
  for (const CDolvCurrentRecord& r : set.Currents()) {
    h.value(r.time);
    h.value(r.flags);
    h.value(uint64_t(r.values.size()));
    h.bytes(r.values.data(), r.values.size() * sizeof(CDolvCurrent));
  }
}

inline uint64_t HashSets(const std::vector<std::unique_ptr<CDolvData>>& sets) {
  RowHash h;
  h.value(uint64_t(sets.size()));
  for (const auto& s : sets) HashSet(h, *s);
  return h.get();
}

}  // namespace logtest
