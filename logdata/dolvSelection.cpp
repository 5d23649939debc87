// View description: reset, bounded flag access and the any-selected queries over the current log set.
#include "logdata/dolvSelection.h"

#include <algorithm>

#include "logdata/dolvData.h"

// Clears and reads flag arrays of fixed size, whatever the log set claims to hold. Single writes
// outside an array are dropped and reads there give 0. The any-selected queries scan just the
// slots the current set has, so flags left beyond its count do not matter.
void CDolvSelection::Reset() {
  for (Flags* f : {&voltage, &temperature, &bypass, &resistance, &current, &acCurrent}) f->fill(0);
  rangeStart = rangeEnd = 0;
  showOldData = 0;
  wholeHistory = 1;
  // 0 is already a valid mode and index, so the unset state has to be -1.
  valueType = mode = configIndex = stringIndex = -1;
  discharges.clear();
  curSet = nullptr;
  title.clear();
  series.fill(0);
}

int32_t CDolvSelection::GetSeriesFlag(int index) const {
  return index >= 0 && index < kSeries ? series[size_t(index)] : 0;
}

void CDolvSelection::SetSeriesFlag(int index, int32_t value) {
  if (index >= 0 && index < kSeries) series[size_t(index)] = value;
}

void CDolvSelection::SelectModule(int module, bool on) {
  for (Flags* f : {&voltage, &temperature, &bypass, &resistance}) Set(*f, module, on);
}

void CDolvSelection::SelectString(int string, bool on) {
  Set(current, string, on);
  Set(acCurrent, string, on);
}

bool CDolvSelection::AnyModule(const Flags& f) const {
  if (!curSet) return false;
  // 600 modules scan 512 slots, 20 modules the first 20.
  size_t n = std::min<size_t>(curSet->Header().modules, kSlots);
  return std::any_of(f.begin(), f.begin() + long(n), [](uint8_t b) { return b != 0; });
}

bool CDolvSelection::AnyString(const Flags& f) const {
  if (!curSet) return false;
  size_t n = std::min<size_t>(curSet->Header().strings, kSlots);
  return std::any_of(f.begin(), f.begin() + long(n), [](uint8_t b) { return b != 0; });
}
