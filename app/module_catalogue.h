// The module-type catalogue "dolvmod.cfg" and the conversions of format-1 raw bytes by its records.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace dolv {

struct ModuleTypeRecord {
  int32_t id = 0;
  std::string name;                   // at most 31 bytes
  int32_t voltage = 0;                // V
  int32_t capacityMin = 0;            // Ah
  int32_t capacityMax = 0;
  double impedanceMin = 0;            // milliohm
  double impedanceMax = 0;
  int32_t impedanceScaleFixed = 0;    // 0: computed from the capacity
  int32_t impedanceScaleDivisor = 0;
  int32_t impedanceScaleMultiplier = 0;
  double temperatureFactor = 0;
  double temperatureOffset = 0;
};

// One catalogue line: 12 '|'-separated fields, each trimmed and cut to 127 bytes; missing fields read 0.
ModuleTypeRecord ParseModuleTypeLine(const std::string& line);

// Catalogue types appear to the views with codes offset by this.
inline constexpr int kCatalogueTypeOffset = 50;

// The catalogue section in use, in file order. One per application; each load replaces the whole list.
class ModuleTypeCatalogue {
 public:
  // Key "moduleconfig" of the INI file (topic "settings", or the lines before the first section of a device's
  // "dolv.ini" when fromDeviceIni) names the section of "dolvmod.cfg" in the data folder to load. False when the
  // file or key is missing (the list stays as it was) or the value is empty (with a message). True otherwise,
  // also when the section yields no record (then the list is empty and a message names the section).
  bool Load(bool fromDeviceIni, const std::string& iniPath, const std::string& dataFolder);
  // Loads a section of a catalogue file; the number of records (0 when the file cannot be read).
  int LoadSection(const std::string& cataloguePath, const std::string& section);
  void Clear() { records_.clear(); }

  const std::vector<ModuleTypeRecord>& Records() const { return records_; }
  const ModuleTypeRecord* Find(int32_t id) const;
  bool IsKnownModuleType(uint8_t type) const { return Find(type) != nullptr; }

  // raw x voltage / 120; 0 for a type the catalogue does not hold.
  double ModuleRawToScaled(uint8_t type, uint8_t raw) const;
  // raw / scale x 100, the scale fixed or capacity x multiplier / divisor (integer arithmetic); 0 for an unknown
  // type and for a scale that comes out 0 or below (a catalogue line without a usable scale).
  double ModuleRawToPercent(uint8_t type, uint16_t capacity, uint8_t raw) const;
  // raw x factor - offset; 0 for an unknown type.
  double ModuleRawToValue(uint8_t type, uint8_t raw) const;
  // Inverse of ModuleRawToValue: the integer part of (value + offset) / factor; 0 for an unknown type or a
  // zero factor.
  int32_t ModuleValueToRaw(uint8_t type, double value) const;
  // The device library's name of the code, else "Unknown"; for codes from 50 up the catalogue record of code - 50
  // names it when there is one.
  std::string GetModuleTypeName(uint16_t type) const;

 private:
  std::vector<ModuleTypeRecord> records_;
};

// A percentage as the bypass byte of a sample holds it: truncated, kept within 0..254 (255 marks "missing").
uint8_t PercentToBypassByte(double percent);

}  // namespace dolv
