// View description: which log set, strings, modules, value kinds, period and chart kinds the user chose.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

class CDolvData;

// One chosen period (a discharge picked in the time-range view).
struct TimePeriod {
  int64_t start = 0;
  int64_t end = 0;
  CDolvData* set = nullptr;  // not owned
};
static_assert(sizeof(TimePeriod) == 24);

class CDolvSelection {
 public:
  static constexpr int kSlots = 512;   // largest module count and string index the record holds
  static constexpr int kSeries = 7;    // 0 voltage, 1 temperature, 2 current, 3 resistance, 4 bypass,
                                       // 5 end-value bar chart, 6 AC current
  using Flags = std::array<uint8_t, kSlots>;

  CDolvSelection() { Reset(); }
  void Reset();
  void SetRange(int64_t start, int64_t end) {
    rangeStart = start;
    rangeEnd = end;
  }
  int32_t GetSeriesFlag(int index) const;
  void SetSeriesFlag(int index, int32_t value);

  bool IsVoltageSelected(int module) const { return Get(voltage, module); }
  bool IsTemperatureSelected(int module) const { return Get(temperature, module); }
  bool IsBypassSelected(int module) const { return Get(bypass, module); }
  bool IsResistanceSelected(int module) const { return Get(resistance, module); }
  bool IsCurrentSelected(int string) const { return Get(current, string); }
  bool IsACCurrentSelected(int string) const { return Get(acCurrent, string); }

  // Bounded setters: a set may claim more modules than the record can hold; those are never written.
  void SelectModule(int module, bool on = true);  // voltage, temperature, bypass and resistance
  void SelectString(int string, bool on = true);  // current and AC current
  static void Set(Flags& f, int index, bool on) {
    if (index >= 0 && index < kSlots) f[size_t(index)] = on ? 1 : 0;
  }

  bool AnyVoltageSelected() const { return AnyModule(voltage); }
  bool AnyTemperatureSelected() const { return AnyModule(temperature); }
  bool AnyBypassSelected() const { return AnyModule(bypass); }
  bool AnyResistanceSelected() const { return AnyModule(resistance); }
  bool AnyCurrentSelected() const { return AnyString(current); }
  bool AnyACCurrentSelected() const { return AnyString(acCurrent); }

  CDolvData* GetCurSet() const { return curSet; }

  Flags voltage{}, temperature{}, bypass{}, resistance{}, current{}, acCurrent{};
  int64_t rangeStart = 0, rangeEnd = 0;
  uint8_t showOldData = 0;
  uint8_t wholeHistory = 1;
  int32_t valueType = -1;    // 0 none, 1 voltage, 2 temperature, 3 bypass, 4 resistance, 5 current,
                             // 6 AC current, 10 voltage sum
  int32_t mode = -1;         // 0 all data, 1 time range, 2 end value
  int32_t configIndex = -1;  // index of the log set in the frame's vector
  int32_t stringIndex = -1;  // -1 all strings
  std::vector<TimePeriod> discharges;
  CDolvData* curSet = nullptr;  // not owned
  std::string title;
  std::array<int32_t, kSeries> series{};

 private:
  static bool Get(const Flags& f, int index) { return index >= 0 && index < kSlots && f[size_t(index)] != 0; }
  bool AnyModule(const Flags& f) const;
  bool AnyString(const Flags& f) const;
};
