// Temperature units of readings and limits.
#include "logdata/temperatureUnit.h"

#include <cmath>

#include "lib/dolvapi/src/dolvConvert.h"
#include "lib/dolvapi/src/dolvStream.h"
#include "logdata/dolvReader.h"

namespace dolv {
namespace {

// The logger's raw temperature byte 255, the highest code, is no reading.
constexpr double kNoReadingC = 88.5;

}  // namespace

// Any setting other than 1 or 2 falls through to the device, so an unexpected value behaves like
// 0. deviceMetric counts only while deviceMetricKnown is true.
bool ChosenUnitIsFahrenheit(int temperatureUnit, bool deviceMetric, bool deviceMetricKnown) {
  if (temperatureUnit == 2) return true;
  if (temperatureUnit == 1) return false;
  return !(deviceMetricKnown && deviceMetric);
}

// A header without a reader, or a nonzero version on either side, gives false, which callers take
// as Celsius. The pointer is tested first because the later terms dereference it.
bool ReadingsInFahrenheit(const CDolvHeader& header) {
  // Only the format-2 reader converts; its version is 0 and its option word holds the stream's open flags.
  return header.reader && header.version == 0 && header.reader->version == 0 &&
         (header.reader->option & DOLV_STREAM_FAHRENHEIT) != 0;
}

double CelsiusToFahrenheit(double celsius) { return celsius * 1.8 + 32.0; }
double FahrenheitToCelsius(double fahrenheit) { return (fahrenheit - 32.0) / 1.8; }

double TemperatureInUnit(double value, bool valueFahrenheit, bool wantFahrenheit) {
  if (valueFahrenheit == wantFahrenheit) return value;
  return wantFahrenheit ? CelsiusToFahrenheit(value) : FahrenheitToCelsius(value);
}

// The comparison is strict, so 88.5 °C itself is rejected, and there is no lower bound. NaN and
// both infinities are turned away before it.
bool IsTemperatureReading(double value, bool valueFahrenheit) {
  if (!std::isfinite(value)) return false;
  return value < (valueFahrenheit ? CelsiusToFahrenheit(kNoReadingC) : kNoReadingC);
}

// The check runs on the value in its own unit, before any conversion, because the no-reading bound
// is chosen by that unit.
bool TemperatureReadingInUnit(double value, bool valueFahrenheit, bool wantFahrenheit, double* out) {
  if (!out || !IsTemperatureReading(value, valueFahrenheit)) return false;
  *out = TemperatureInUnit(value, valueFahrenheit, wantFahrenheit);
  return true;
}

// Works in place and keeps no mark of the unit, so a second call with the same flags converts
// twice. For example, 25.3 °C gives 77.54 and is stored as 77.5 °F.
void ModuleTemperatureLimitsInUnit(moduleCONFIG& module, bool limitsFahrenheit, bool wantFahrenheit) {
  if (limitsFahrenheit == wantFahrenheit) return;
  for (double* limit : {&module.tempThresholds[0], &module.tempThresholds[1], &module.tempWarnThresholds[0],
                        &module.tempWarnThresholds[1]}) {
    // The unset marker is compared exactly and left as it is; converted, it would pass for a real
    // limit.
    if (*limit == DOLV_UNSET_REAL) continue;
    *limit = roundTenth(TemperatureInUnit(*limit, limitsFahrenheit, wantFahrenheit));
  }
}

}  // namespace dolv
