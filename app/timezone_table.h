// The frozen list of Windows time zones (app/timezone_table.cpp), each with its IANA id.
#pragma once

namespace dolv {

struct TimeZoneRow {
  const char* key;       // Windows zone name (the registry key name)
  const char* stdName;   // standard name
  const char* dltName;   // daylight name; empty for zones without daylight time
  const char* display;   // display name for the combo box
  const char* iana;      // IANA id for offsets and daylight rules
  int bias;              // standard bias in minutes west of UTC (Windows sign: UTC+1 is -60)
};

extern const TimeZoneRow kTimeZoneRows[];
extern const int kTimeZoneRowCount;

}  // namespace dolv
