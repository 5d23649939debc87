// The module-type catalogue: loading a section of "dolvmod.cfg" and converting raw bytes by its records.
#include "app/module_catalogue.h"

#include <cmath>
#include <cstdio>

#include "app/app_messages.h"
#include "app/string_table.h"
#include "lib/dolvapi/src/dolvConvert.h"
#include "support/path.h"
#include "support/profile.h"
#include "support/strutil.h"

namespace dolv {
namespace {

// Field numbers start at 1, as ParseModuleTypeLine uses them.
std::string FieldText(const std::string& line, int n) {
  std::string f = qstd::StrTrim(qstd::StrGetField(line, "|", n, false));
  if (f.size() > 127) f.resize(127);
  return f;
}

}  // namespace

// Converts by position and checks no ranges; the conversions that divide test their divisors
// themselves.
ModuleTypeRecord ParseModuleTypeLine(const std::string& line) {
  ModuleTypeRecord r;
  r.id = qstd::StrToLong32(FieldText(line, 1));
  r.name = FieldText(line, 2);
  if (r.name.size() > 31) r.name.resize(31);
  r.voltage = qstd::StrToLong32(FieldText(line, 3));
  r.capacityMin = qstd::StrToLong32(FieldText(line, 4));
  r.capacityMax = qstd::StrToLong32(FieldText(line, 5));
  r.impedanceMin = qstd::StrToDouble(FieldText(line, 6));
  r.impedanceMax = qstd::StrToDouble(FieldText(line, 7));
  r.impedanceScaleFixed = qstd::StrToLong32(FieldText(line, 8));
  r.impedanceScaleDivisor = qstd::StrToLong32(FieldText(line, 9));
  r.impedanceScaleMultiplier = qstd::StrToLong32(FieldText(line, 10));
  r.temperatureFactor = qstd::StrToDouble(FieldText(line, 11));
  r.temperatureOffset = qstd::StrToDouble(FieldText(line, 12));
  return r;
}

// Works in two stages: the INI file names a section, then that section is read from the catalogue.
// A missing file or key is silent, which lets LoadDevice fall back to the application's
// configuration.
bool ModuleTypeCatalogue::Load(bool fromDeviceIni, const std::string& iniPath, const std::string& dataFolder) {
  const std::string cataloguePath = qstd::PathJoin(dataFolder, "dolvmod.cfg");
  const char* topic = fromDeviceIni ? PROFILE_TMP_TOPIC : "settings";
  std::string section;
  {
    PROFILE h;
    if (!_open_profile(&h, iniPath.c_str(), PROFILE_READ)) return false;
    // The return value separates a missing key from an empty one, which the text alone could not
    // do. The profile is closed before either case is handled.
    const bool found = _get_profile_string(&h, topic, "moduleconfig", &section) != 0;
    _close_profile(&h);
    if (!found) return false;
  }
  if (section.empty()) {
    ShowMessage(MessageIcon::Exclamation, FormatString(IDS_CANNOT_READ_SECTION, topic, iniPath));
    return false;
  }
  if (LoadSection(cataloguePath, section) == 0)
    ShowMessage(MessageIcon::Exclamation, FormatString(IDS_CANNOT_READ_SECTION, section, cataloguePath));
  return true;
}

// The old records go first, so an unreadable file leaves an empty catalogue. Lines are asked for
// by number, the key prefix plus five digits such as 00000 or 00012, and the first number without
// a line ends the section.
int ModuleTypeCatalogue::LoadSection(const std::string& cataloguePath, const std::string& section) {
  records_.clear();
  PROFILE h;
  if (!_open_profile(&h, cataloguePath.c_str(), PROFILE_READ_LINES)) return 0;
  for (unsigned n = 0;; ++n) {
    char key[32];
    std::snprintf(key, sizeof key, "%s%05u", PROFILE_TMP_KEY, n);
    std::string line;
    if (!_get_profile_string(&h, section.c_str(), key, &line)) break;
    records_.push_back(ParseModuleTypeLine(line));
  }
  _close_profile(&h);
  return static_cast<int>(records_.size());
}

// With duplicate ids the first line in the file wins. The pointer is into the list and ends with
// the next load or Clear.
const ModuleTypeRecord* ModuleTypeCatalogue::Find(int32_t id) const {
  for (const ModuleTypeRecord& r : records_)
    if (r.id == id) return &r;
  return nullptr;
}

// A raw value of 120 stands for the record's full voltage: at 12 V, raw 60 gives 6.0.
double ModuleTypeCatalogue::ModuleRawToScaled(uint8_t type, uint8_t raw) const {
  const ModuleTypeRecord* r = Find(type);
  return r ? raw * static_cast<double>(r->voltage) / 120.0 : 0.0;
}

double ModuleTypeCatalogue::ModuleRawToPercent(uint8_t type, uint16_t capacity, uint8_t raw) const {
  const ModuleTypeRecord* r = Find(type);
  if (!r) return 0.0;
  // A fixed scale takes precedence over the capacity.
  int64_t scale = r->impedanceScaleFixed;
  if (scale == 0) {
    // A divisor of 0 would trap; such a line gives no percentage.
    if (r->impedanceScaleDivisor == 0) return 0.0;
    // The product is formed in 64 bits because capacity times multiplier can exceed 32. The
    // division drops the remainder: capacity 100, multiplier 3 and divisor 8 give 37, so raw 37 is
    // 100 percent.
    scale = static_cast<int64_t>(capacity) * r->impedanceScaleMultiplier / r->impedanceScaleDivisor;
  }
  if (scale <= 0) return 0.0;
  return raw / static_cast<double>(scale) * 100.0;
}

// With factor 0.5 and offset 20, raw 90 gives 25.
double ModuleTypeCatalogue::ModuleRawToValue(uint8_t type, uint8_t raw) const {
  const ModuleTypeRecord* r = Find(type);
  return r ? raw * r->temperatureFactor - r->temperatureOffset : 0.0;
}

int32_t ModuleTypeCatalogue::ModuleValueToRaw(uint8_t type, double value) const {
  const ModuleTypeRecord* r = Find(type);
  if (!r || r->temperatureFactor == 0) return 0;
  // With factor 0.5 and offset 20, a value of 25.3 gives 90.6, which is cut to 90, not rounded.
  const double raw = (value + r->temperatureOffset) / r->temperatureFactor;
  // Converting a double outside the int32_t range is undefined in C++, so infinite, NaN and too
  // large results become 0 before the cast.
  return std::isfinite(raw) && std::fabs(raw) < 2147483648.0 ? static_cast<int32_t>(raw) : 0;
}

// A later source overrides an earlier one: library name, the unknown text if that is empty, then
// the catalogue. Code 57 looks for record id 7.
std::string ModuleTypeCatalogue::GetModuleTypeName(uint16_t type) const {
  std::string name = moduleTypeName(type);
  if (name.empty()) name = LoadString(IDS_UNKNOWN_MODULE_TYPE);
  if (type >= kCatalogueTypeOffset)
    if (const ModuleTypeRecord* r = Find(type - kCatalogueTypeOffset)) name = r->name;
  return name;
}

uint8_t PercentToBypassByte(double percent) {
  if (!(percent > 0)) return 0;  // also NaN
  // The cap keeps a large percentage from becoming 255, the mark for a missing value. Below it the
  // fraction is dropped: 99.9 gives 99.
  if (percent >= 254) return 254;
  return static_cast<uint8_t>(percent);
}

}  // namespace dolv
