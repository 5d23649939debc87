// The user settings of section "settings" of "dolvview.ini" in the data folder, with their reader and writer.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

namespace dolv {

// A setting that threads of transfers (the adapter probe, downloads) read while the window's thread may change
// it: read and written as a whole, and copied with the settings like any number.
class SharedSetting {
 public:
  SharedSetting(int32_t v = 0) : v_(v) {}
  SharedSetting(const SharedSetting& o) : v_(o.v_.load(std::memory_order_relaxed)) {}
  SharedSetting& operator=(const SharedSetting& o) { return *this = int32_t(o); }
  SharedSetting& operator=(int32_t v) {
    v_.store(v, std::memory_order_relaxed);
    return *this;
  }
  operator int32_t() const { return v_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int32_t> v_;
};

// Every member starts at the default the settings file documents, so a missing file or key never leaves a
// zero where the program needs a value (an empty delimiter, a 0 % warning margin, 0 days of files).
struct AppSettings {
  std::string LogFileIni;         // data folder + "logfile.ini"; never stored
  std::string HelpFile = "dolvview.pdf";  // "helpfile", read only
  std::string Delimiter = ";";    // "delimiter": CSV field separator; an empty value reads ";"
  int32_t FastDraw = 0;           // "fastdraw"
  SharedSetting FingerprintA = 0; // "fingerprint" first value: accept any host key
  SharedSetting FingerprintB = 0; // "fingerprint" second value: accept host keys only for auto-sync
  int32_t PassiveFtp = 1;         // "passiveftp", written "1" or "0"
  int32_t ScaleEqualising = 1;    // "scaleeq": equalising values in percent of the module type's scale
  int32_t ModuleTooltips = 1;     // "modultooltips"
  int32_t AutoSync = 1;           // "autosync" first value: run the auto-sync dialog after start-up
  int32_t AutoSyncB = 0;          // "autosync" second value
  int32_t GapEnabled = 0;         // "gap" first value: suppress gaps in the charts
  int32_t GapMinutes = 60;        // "gap" second value
  int32_t ShowOldData = 0;        // "gap" third value: show data stamped before 2004
  int32_t TemperatureUnit = 0;    // "temp": 0 as the device reports, 1 Celsius, 2 Fahrenheit
  int32_t LoadAllFiles = 1;       // "datafiles" first value: 1 loads every file, 0 limits them by age
  int32_t DataFilesDays = 90;     // "datafiles" second value: the age limit in days
  int32_t ColsRows = 0;           // "colsrows": arrangement of the chart controls
  std::string DeviceFilter;       // "dolvfilter": filter text of the device list
  int32_t SortColumn = 0;         // "sortcol" first value
  uint8_t SortAscending = 1;      // "sortcol" second value
  uint8_t Interpolate = 1;        // "interpolate", read only
  int32_t WarnPercentLow = 5;     // "treshwarnperc" second value, at least 1
  int32_t WarnPercentHigh = 5;    // "treshwarnperc" first value, at least 1
  int32_t UserAuthRetries = 10;   // "userauthretries", read only
  std::string Language;           // "language": "en" or "de"; empty follows the system locale

  // Fills every member from the file, absent keys taking their defaults. A missing file gives the defaults,
  // and the data folder and the file (holding those defaults) are created, so a first start leaves both.
  // False only when an existing file could not be read.
  bool Load(const std::string& dataFolder);
  // Writes the stored keys in their fixed order; keys it does not own stay as they are. False when the file
  // could not be opened, a key not put or the file not written back.
  bool Save(const std::string& dataFolder) const;
};

// The settings file of a data folder.
std::string SettingsFilePath(const std::string& dataFolder);

// Key "dolvroot" of the settings: the root that device folders are rebased on. False when absent; an
// existing file that cannot be read also shows "Unable to open configuration file <%s>".
bool ReadDataRoot(const std::string& dataFolder, std::string& out);

}  // namespace dolv
