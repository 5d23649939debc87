// The time-zone list that device rows index (column tz), from the frozen Windows zone table.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dolv {

// One zone. The biases are minutes in the Windows sign (UTC+1 has bias -60); the standard bias is 0 and the
// daylight bias the negated daylight saving in minutes (usually -60; 0 for zones without daylight time).
struct CRegTimeZoneInfo {
  std::string keyName;
  std::string display;
  std::string daylightName;
  std::string standardName;
  std::string ianaId;
  int32_t bias = 0;
  int32_t standardBias = 0;
  int32_t daylightBias = 0;
};

class CTimeZoneInfoManager {
 public:
  virtual ~CTimeZoneInfoManager() = default;

  // Fills the list once, in the table's order: westernmost first, equal biases by standard name in byte order.
  // The order is frozen because device rows store indices into it.
  void LoadTimeZones();
  // Index of the machine's own zone: the entry of the system zone's Windows name; 0 when none matches.
  int FindCurrentTimeZone() const;
  // Index of an entry by its Windows name; -1 when absent.
  int FindByKeyName(const std::string& keyName) const;

  int GetCount() const { return static_cast<int>(entries_.size()); }
  const CRegTimeZoneInfo* GetAt(int index) const;
  // Offset from UTC in seconds of the entry's zone at a time (seconds since 1970), from the system's zone
  // database; the frozen bias when the database lacks the zone; 0 for an index outside the list.
  int32_t UtcOffsetAt(int index, int64_t utcSeconds) const;

 private:
  std::vector<std::unique_ptr<CRegTimeZoneInfo>> entries_;
};

// The Windows zone name of an IANA id, also for the short aliases ("UTC", "GMT") some systems report.
std::string WindowsZoneOfIana(const std::string& ianaId);

}  // namespace dolv
