// Generator of realistic device folders for tests, benchmarks and the sample device (not part of the program).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace devgen {

struct DeviceSpec {
  uint16_t strings = 2;
  uint16_t modules = 8;          // over all strings; a multiple of strings
  uint16_t moduleType = 0;       // stream module type code (0 = C20, a 12 V block)
  int64_t firstDay = 1704067200; // UTC midnight of the first format-2 day (2024-01-01)
  int days = 3;                  // daily format-2 files
  int interval = 1200;           // seconds between rows (the logger's default: 20 minutes)
  bool currents = true;          // a current sensor: the files carry the 'amps' stream
  int format1Days = 0;           // daily format-1 files just before the first format-2 day
  uint8_t format1Version = 1;    // 1, or 129 ("KERV")
  uint8_t format1Type = 3;       // catalogue id of the format-1 files
  int dischargeDay = 1;          // index of the format-2 day with a discharge; -1 none
  int dischargeStart = 10 * 3600;  // seconds after that day's midnight
  int dischargeLength = 3 * 3600;
  double dischargeCurrent = 60.0;  // A per string, drawn during the discharge
  uint32_t seed = 1;
  std::string fileBase;            // the logger's file-name prefix; empty, as the logger's default
  bool ringFile = true;            // write "dolvlog.ini" beside the logs, as the device's ring does
};

struct Device {
  std::vector<std::string> format2Files;  // full paths, in day order
  std::vector<std::string> format1Files;
  uint64_t format2Rows = 0;  // module rows written in format 2 (one current row each when currents)
  uint64_t format1Rows = 0;
};

// The device log ring's name of a day's file: prefix, UTC date, module count as extension.
std::string LogFileName(const std::string& base, int64_t time, unsigned modules);

// Writes the folder (created when missing); nothing else in it is touched.
Device WriteDevice(const std::string& folder, const DeviceSpec& spec);
// The benchmark device the load, chart and report benchmarks share: 16 strings x 32 modules, one year of rows
// 20 minutes apart from 2024-01-01, a discharge on day 200.
DeviceSpec BenchmarkDeviceSpec();

// One module's plausible values at a time (used by the generator and by tests that check what was read).
struct ModuleValues {
  double volt;
  double tempC;
  double impc;
  uint8_t byps;
};
ModuleValues ValuesAt(const DeviceSpec& spec, int64_t time, unsigned module);
// Whether a time lies in the generated discharge.
bool InDischarge(const DeviceSpec& spec, int64_t time);

// Format-1 file bytes: 16-byte header and one record per row, big-endian, as older devices wrote them.
struct Format1Row {
  uint32_t time;
  uint32_t flags;
  std::vector<uint8_t> blocks;  // 6 bytes per module
};
std::vector<uint8_t> Format1Bytes(uint8_t version, uint8_t modules, uint8_t strings, uint8_t type,
                                  uint16_t capacity, const std::vector<Format1Row>& rows);

}  // namespace devgen
