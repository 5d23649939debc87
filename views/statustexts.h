// Texts that name the modules of a row carrying a module alarm, such as "Voltage low alarm: 3s1, 7s2". Plain
// C++: the status view and the statistics report both build them.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "logdata/dolvRows.h"

namespace dolv {

// How a text numbers the modules of a row: perString modules make one string; each module is named by its
// 1-based number (within its string, or over all strings) and its 1-based string number.
struct AlarmNumbering {
  int perString = 0;  // below 1: the modules cannot be told apart by string and nothing is named
  bool withinString = false;
};

// Modules per string of a configuration; 0 when the counts do not make strings (no strings or no modules, or
// strings that do not divide the modules), which every caller must treat as "cannot name modules".
int ModulesPerString(unsigned strings, unsigned modules);

// One list per alarm bit of the 16-bit module alarm word (bit i is mask 1 << i), for the 15 named bits.
inline constexpr int kModuleAlarmBits = 15;
using ModuleAlarmLists = std::array<std::string, kModuleAlarmBits>;

// Fills lists[i] with the modules among the values first .. count - 1 whose alarm word has bit i, as "3s1, 7s2"
// in module order (numbers follow the index in the row, so a range of one string names that string); empty
// where none has it. One pass over the modules, whatever the number of bits. Returns the OR of the alarm words
// looked at (0: no list was filled).
uint16_t BuildModuleAlarmLists(const CDolvSample* values, size_t count, const AlarmNumbering& numbering,
                               ModuleAlarmLists& lists, size_t first = 0);

// "<entry text>: <list>"; empty when the list is.
std::string ModuleAlarmText(const std::string& entryText, const std::string& list);

// The text of one alarm entry (any mask of the 16-bit alarm word) over the first count values.
std::string ModuleAlarmText(const std::string& entryText, uint16_t mask, const CDolvSample* values, size_t count,
                            const AlarmNumbering& numbering);

}  // namespace dolv
