// Readers of a device's "dolv.ini" and the derivation of the voltage warning limits.
#include "app/device_config.h"

#include <algorithm>
#include <atomic>

#include "logdata/temperatureUnit.h"
#include "support/path.h"

namespace dolv {
namespace {

// Loads "dolv.ini" into a library context and hands out parts of it as records. The small readers
// clear their output, have the file read with unit system 0 and answer with the getter's result
// even when the file could not be read. The module reader first settles the unit, which may take a
// read of the locale, then reads the file again in that unit or falls back to defaults. The reader
// function sits in one atomic shared by them, so a replacement takes effect at the next read.
std::atomic<ConfigFileReader> g_reader{&DOLVReadConfigFileEx};

bool ReadFile(DOLVContext* ctx, const std::string& folder, int units) {
  const ConfigFileReader reader = g_reader.load();
  if (!reader || !ctx) return false;
  const std::string path = qstd::PathJoin(folder, "dolv.ini");
  return reader(ctx, path.c_str(), units) != 0;
}

}  // namespace

void SetConfigFileReader(ConfigFileReader reader) { g_reader.store(reader ? reader : &DOLVReadConfigFileEx); }

bool ReadDeviceInfoConfig(DOLVContext* ctx, const std::string& folder, infoCONFIG* out) {
  if (!out) return false;
  *out = infoCONFIG();
  ReadFile(ctx, folder, 0);
  return DOLVGetInfoConfig(ctx, out) != 0;
}

bool ReadDeviceLocaleConfig(DOLVContext* ctx, const std::string& folder, localeCONFIG* out) {
  if (!out) return false;
  *out = localeCONFIG();
  ReadFile(ctx, folder, 0);
  return DOLVGetLocaleConfig(ctx, out) != 0;
}

bool ReadDeviceUserConfig(DOLVContext* ctx, const std::string& folder, userCONFIG* out) {
  if (!out) return false;
  *out = userCONFIG();
  ReadFile(ctx, folder, 0);
  return DOLVGetUserConfig(ctx, out) != 0;
}

bool ReadDeviceViewConfig(DOLVContext* ctx, const std::string& folder, uint8_t* out) {
  if (!out) return false;
  *out = 0;
  ReadFile(ctx, folder, 0);
  viewCONFIG view;
  // The record has no initial values, so it is looked at only after the getter succeeded;
  // otherwise the caller keeps the 0 set above.
  if (!DOLVGetViewConfig(ctx, &view)) return false;
  *out = view.enumPerString;
  return true;
}

uint32_t DefaultVoltCodeForType(uint32_t moduleType) {
  switch (moduleType) {
    case ModuleC30: return 3;
    case ModuleC40:
    case ModuleC42: return 2;
    case ModuleC41: return 1;
    default: return 4;
  }
}

bool ReadDeviceModuleConfig(DOLVContext* ctx, const ModuleConfigSettings& settings, uint32_t moduleType,
                            const std::string& folder, moduleCONFIG* out) {
  if (!out) return false;
  *out = moduleCONFIG();
  int units;
  if (settings.temperatureUnit == 2) {
    units = 2;
  } else if (settings.temperatureUnit == 1) {
    units = 1;
  } else {
    localeCONFIG locale;
    // With no unit chosen the file's locale decides, and metric stands in when the getter fails.
    // That read uses unit system 0, so the file is read once more below in the unit found here.
    units = ReadDeviceLocaleConfig(ctx, folder, &locale) ? (locale.metricSystem ? 1 : 2) : 1;
  }
  bool ok;
  if (ReadFile(ctx, folder, units)) {
    ok = DOLVGetModConfig(ctx, out) != 0;
  } else {
    // The library's defaults are Celsius; the readings and the file's limits are in the chosen unit.
    ok = DOLVGetDefaultModConfig(ctx, moduleType, DefaultVoltCodeForType(moduleType), 0, out) != 0;
    if (ok) ModuleTemperatureLimitsInUnit(*out, false, units == 2);
  }
  // With alarm limits 200 and 260 and both percentages 5, the divisor is 100 / 5 = 20, which gives
  // warnings at 200 + 10 = 210 and 260 - 13 = 247. The clamp to 1 keeps the divisor finite.
  if (ok && out->voltThresholds[1] < out->voltWarnThresholds[0]) {
    const double low = std::max<int32_t>(1, settings.warnPercentLow);
    const double high = std::max<int32_t>(1, settings.warnPercentHigh);
    out->voltWarnThresholds[0] = out->voltThresholds[0] + out->voltThresholds[0] / (100.0 / low);
    out->voltWarnThresholds[1] = out->voltThresholds[1] - out->voltThresholds[1] / (100.0 / high);
  }
  return ok;
}

}  // namespace dolv
