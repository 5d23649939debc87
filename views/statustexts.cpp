// Module alarm texts.
#include "views/statustexts.h"

#include <cstdio>

namespace dolv {

namespace {

// index is the 0-based place in the row. perString must be at least 1 because it divides here;
// both callers check that first. With 4 modules per string, index 6 becomes "3s2" numbered within
// the string and "7s2" numbered over all.
void AppendModule(std::string& list, size_t index, const AlarmNumbering& n) {
  const size_t m = size_t(n.perString);
  const unsigned module = unsigned(n.withinString ? index % m + 1 : index + 1);
  const unsigned string = unsigned(index / m + 1);
  char buf[32];
  const int len = std::snprintf(buf, sizeof buf, "%us%u", module, string);
  if (!list.empty()) list += ", ";
  list.append(buf, size_t(len));
}

}  // namespace

int ModulesPerString(unsigned strings, unsigned modules) {
  if (strings == 0 || modules == 0 || modules % strings != 0) return 0;
  return int(modules / strings);
}

uint16_t BuildModuleAlarmLists(const CDolvSample* values, size_t count, const AlarmNumbering& numbering,
                               ModuleAlarmLists& lists, size_t first) {
  // Cleared before the early return, so lists reused from row to row never keep the texts of an
  // earlier one.
  for (std::string& l : lists) l.clear();
  if (!values || numbering.perString < 1) return 0;
  uint16_t any = 0;
  for (size_t i = first; i < count; ++i) {
    const uint16_t word = values[i].alarm;
    if (!word) continue;
    // Bit 15 counts here too, though it has no list, so a nonzero result can come with every list
    // empty.
    any = uint16_t(any | word);
    for (int b = 0; b < kModuleAlarmBits; ++b)
      if (word & (1u << b)) AppendModule(lists[size_t(b)], i, numbering);
  }
  return any;
}

std::string ModuleAlarmText(const std::string& entryText, const std::string& list) {
  if (list.empty()) return {};
  return entryText + ": " + list;
}

std::string ModuleAlarmText(const std::string& entryText, uint16_t mask, const CDolvSample* values, size_t count,
                            const AlarmNumbering& numbering) {
  std::string list;
  // A module that has several bits of the mask is named once.
  if (values && mask && numbering.perString >= 1)
    for (size_t i = 0; i < count; ++i)
      if (values[i].alarm & mask) AppendModule(list, i, numbering);
  return ModuleAlarmText(entryText, list);
}

}  // namespace dolv
