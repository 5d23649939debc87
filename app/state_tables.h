// Status bit to text tables of module alarms and system states, texts from the string table.
#pragma once
#include <cstdint>
#include <string>

namespace dolv {

struct StateText {
  uint32_t mask;
  uint32_t stringId;
  std::string text;      // loaded from the string table on first use and kept
  std::string workText;  // scratch text of the views that walk the table
};

inline constexpr int kModuleAlarmCount = 15;
inline constexpr int kSystemStateCount = 14;
// The statistics report walks only the first eight system states.
inline constexpr int kReportSystemStateCount = 8;

// Fresh copies of the two tables; each view keeps its own.
void MakeModuleAlarmTable(StateText (&table)[kModuleAlarmCount]);
void MakeSystemStateTable(StateText (&table)[kSystemStateCount]);

// Appends the text and ", " of each of the first count entries whose mask is set in status, in table order,
// loading texts on first use.
std::string WalkStateTable(StateText* table, int count, uint32_t status);

}  // namespace dolv
