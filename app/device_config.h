// Readers of a device's configuration "dolv.ini" through the application's device library context.
#pragma once
#include <cstdint>
#include <string>

#include "lib/dolvapi/src/dolvapi.h"

namespace dolv {

// The configuration file reader of the device library: reads the file at path into the context's whole
// configuration with a unit system (0 from the file, 1 metric, 2 imperial); non-zero on success. It is the
// library's DOLVReadConfigFileEx; tests may put a stand-in in its place (nullptr restores the library's).
using ConfigFileReader = int (*)(DOLVContext* ctx, const char* path, int unitSystem);
void SetConfigFileReader(ConfigFileReader reader);

// The settings the module configuration reader needs (from "dolvview.ini").
struct ModuleConfigSettings {
  int32_t temperatureUnit = 0;  // "temp": 0 as the device reports, 1 metric, 2 imperial
  int32_t warnPercentLow = 5;   // "treshwarnperc"; values below 1 count as 1
  int32_t warnPercentHigh = 5;
};

// Each reads "dolv.ini" of the folder and answers the getter's result on the context (whatever the read left).
bool ReadDeviceInfoConfig(DOLVContext* ctx, const std::string& folder, infoCONFIG* out);
bool ReadDeviceLocaleConfig(DOLVContext* ctx, const std::string& folder, localeCONFIG* out);
bool ReadDeviceUserConfig(DOLVContext* ctx, const std::string& folder, userCONFIG* out);
bool ReadDeviceViewConfig(DOLVContext* ctx, const std::string& folder, uint8_t* out);

// The module thresholds of the device, read in the unit system the settings choose, else the library's
// defaults for the module type when the file cannot be read (their temperatures put into that unit too). When the record has no usable voltage warning
// limits (upper alarm below lower warning) they are derived from the alarm limits and the percentages.
bool ReadDeviceModuleConfig(DOLVContext* ctx, const ModuleConfigSettings& settings, uint32_t moduleType,
                            const std::string& folder, moduleCONFIG* out);

// The module-voltage code the defaults use for a module type.
uint32_t DefaultVoltCodeForType(uint32_t moduleType);

}  // namespace dolv
