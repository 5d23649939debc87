// Time-zone shift of device log times.
#include "logdata/dolvTimeBias.h"

#include <ctime>

#include "support/clock.h"

DolvSystemZone DolvSystemZoneNow() {
  tzset();
  std::time_t now = std::time_t(qstd::ClockNow());
  std::tm local{};
  localtime_r(&now, &local);
  DolvSystemZone z;
  // `timezone` is the standard offset, seconds west of UTC; tm_gmtoff the offset in force, seconds east.
  z.bias = int32_t(timezone / 60);
  z.daylight = local.tm_isdst > 0;
  z.daylightBias = z.daylight ? int32_t(-local.tm_gmtoff / 60) - z.bias : (daylight ? -60 : 0);
  return z;
}

int32_t DolvTimeBias(const DolvSystemZone& system, const std::vector<DolvZoneBias>& zones, int deviceZone,
                     int currentZone) {
  int32_t sum = -system.bias;
  if (system.daylight) sum -= system.daylightBias;
  int index = deviceZone;
  if (index < 0 || index >= int(zones.size())) index = currentZone;
  if (index >= 0 && index < int(zones.size())) {
    sum += zones[size_t(index)].bias;
    if (system.daylight) sum += zones[size_t(index)].daylightBias;
  }
  return sum * -60;
}
