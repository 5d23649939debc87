// Time-zone shift between the computer and a device, added to the times of format-2 log rows.
#pragma once
#include <cstdint>
#include <vector>

// Offsets of one zone in the Windows style, minutes: UTC = local time + bias (+ daylight bias in summer).
struct DolvZoneBias {
  int32_t bias = 0;
  int32_t daylightBias = 0;
};

struct DolvSystemZone {
  int32_t bias = 0;
  int32_t daylightBias = 0;
  bool daylight = false;  // the computer is in daylight time now
};

// The computer's zone now (the settable clock), from the C library's zone database and TZ.
DolvSystemZone DolvSystemZoneNow();

// Seconds to add to device times. deviceZone indexes zones; a negative or too large index falls back to
// currentZone (the entry of the computer's own zone; 0 when none matched). The computer's daylight state
// decides for both zones.
int32_t DolvTimeBias(const DolvSystemZone& system, const std::vector<DolvZoneBias>& zones, int deviceZone,
                     int currentZone);
