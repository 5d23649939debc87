// What the log readers and log sets need from the application: settings, module-type catalogue, device unit, texts.
#pragma once
#include <cstdint>
#include <string>

// Text ids of the string table used by the log sets and the device loader.
enum DolvLogTextId : int {
  TXT_PLURAL_S = 1088,             // "s"
  TXT_MODULE_DESCRIPTION = 1099,   // "%s - Type %s - String %d - Module %d"
  TXT_COUNT_ONE_STRING = 1100,     // "%s - Type %s - 1 String - %d Module%s of %d"
  TXT_DESC_CONF_ALL = 1101,        // "%s - Type %s - Configuration %d - All Strings - %d Module%s"
  TXT_DESC_CONF_STRING = 1102,     // "%s - Type %s - Configuration %d - String %d - %d Module%s"
  TXT_READING_FILE = 1106,         // "Reading file %s - press ESC to cancel loading."
  TXT_READY = 1107,                // "Ready"
  TXT_NO_LOGFILES = 1108,          // "No logfiles found in <%s>"
  TXT_DESC_STRING = 1114,          // "%s - Type %s - String %d - %d Module%s"
  TXT_DESC_ALL = 1115,             // "%s - Type %s - All Strings - %d Module%s"
  TXT_COUNT_STRINGS = 1117,        // "%s - Type %s - %d Strings - %d Module%s of %d"
  TXT_UNKNOWN_TYPE = 1045,         // "Unknown"
  TXT_SKIPPED_UNKNOWN_TYPE = 24401,  // "%u log file(s) not loaded: module type %s is not in the module-type catalogue."
};

// The application overrides these with its settings, its catalogue and its string table. The defaults stand
// for a fresh installation (load all files, Celsius, no smoothing) and a plain catalogue, so that the library
// and its tests work alone. The device loader calls every member except DeviceIsMetric from its reading threads
// too, while its caller waits: they must only read.
class CDolvLogServices {
 public:
  virtual ~CDolvLogServices() = default;

  // Settings.
  virtual bool Interpolate() const { return false; }    // "interpolate": smooth discharge voltages
  virtual int TempUnit() const { return 1; }            // "temp": 0 the device's unit, 1 Celsius, 2 Fahrenheit
  virtual bool LoadAllFiles() const { return true; }    // "datafiles", first value
  virtual int MaxFileAgeDays() const { return 0; }      // "datafiles", day limit when not loading all files

  // Module-type catalogue (format-1 conversions). The default is one 12 V record for every id below 32.
  virtual bool IsKnownModuleType(uint8_t id) const;
  virtual double ModuleRawToScaled(uint8_t type, uint8_t raw) const;                      // volts
  virtual double ModuleRawToPercent(uint8_t type, uint16_t capacity, uint8_t raw) const;  // equalising %
  virtual double ModuleRawToValue(uint8_t type, uint8_t raw) const;                       // impedance
  virtual std::string GetModuleTypeName(uint16_t type) const;

  // True when the device configuration ("dolv.ini") in the folder says metric, or cannot be read.
  virtual bool DeviceIsMetric(const std::string& folder) const { return true; }

  // Seconds since 1970 of the file's last write; 0 when it cannot be read.
  virtual int64_t FileModifiedTime(const std::string& path) const;

  // A text of the string table (English defaults here).
  virtual std::string Text(int id) const;
};

// The defaults above, shared by every user that is given no services.
const CDolvLogServices& DolvDefaultLogServices();

// printf-style formatting of a text from the string table (the C locale's numbers). The format is taken by pointer:
// va_start on a reference parameter is undefined.
std::string DolvFormat(const char* format, ...);
