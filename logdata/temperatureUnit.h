// Temperature units: the unit a log set's readings are in, and the conversions that put readings, limits and
// axes into the one unit the user chose.
#pragma once
#include "lib/dolvapi/src/dolvapi.h"

struct CDolvHeader;

namespace dolv {

// The unit the user chose: setting "temp" 2 is Fahrenheit, 1 Celsius, 0 the device's locale (Fahrenheit when the
// device is not metric or its locale cannot be read).
bool ChosenUnitIsFahrenheit(int temperatureUnit, bool deviceMetric, bool deviceMetricKnown);

// Whether a set's readings are in Fahrenheit: a format-2 reader converts when the unit setting asks for it;
// format-1 readings are always Celsius.
bool ReadingsInFahrenheit(const CDolvHeader& header);

double CelsiusToFahrenheit(double celsius);
double FahrenheitToCelsius(double fahrenheit);
// A temperature from its unit into the wanted one (unchanged when both are the same).
double TemperatureInUnit(double value, bool valueFahrenheit, bool wantFahrenheit);

// Whether a reading is real: the logger's raw byte 255 (88.5 °C, 191.3 °F in the reading's own unit) and above,
// the missing value among them, are none.
bool IsTemperatureReading(double value, bool valueFahrenheit);
// A reading in the wanted unit; false (out untouched) when it is no real reading.
bool TemperatureReadingInUnit(double value, bool valueFahrenheit, bool wantFahrenheit, double* out);

// The temperature alarm and warning limits of a module record moved from one unit to the other, rounded to a
// tenth as the device library converts them.
void ModuleTemperatureLimitsInUnit(moduleCONFIG& module, bool limitsFahrenheit, bool wantFahrenheit);

}  // namespace dolv
