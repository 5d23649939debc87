// "dolv.ini" sections [User], [Baselines], [Offsets] and [Module]: readers with their clamping, and writers.
#include <cmath>
#include <string>

#include "lib/dolvapi/src/dolvConfigFile.h"
#include "lib/dolvapi/src/dolvConfigFileImpl.h"
#include "lib/dolvapi/src/dolvConfigImpl.h"
#include "lib/dolvapi/src/dolvContext.h"
#include "lib/dolvapi/src/dolvConvert.h"
#include "lib/dolvapi/src/dolvTrace.h"
#include "support/strbytes.h"

namespace {
// Carries the battery layout, impedance baselines, sensor offsets and module alarm limits between
// the ini file and their records. Readers load defaults and then overlay the keys present, and the
// module reader takes its clamping range from the module type and the unit system. The parts
// depend on the context: the baseline reader uses the module count already held there, and the
// offset reader stores its texts there as well as in the record. Writers turn unset markers, codes
// and Fahrenheit temperatures into the form the file uses and finish through dolvIniFinish.
int noDefaults(const char* reader) {
  dolvTrace("ERR: %s: Failed to get default config\n", reader);
  return 0;
}

// Compares whole strings, so "csym" equals "CSYM" but "CSYM2" does not.
bool equalsNoCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  // The loop also stops when one string runs out, so both must be at their end to count as equal.
  return i == a.size() && !b[i];
}

// Decimal impedance to hundredths: nearest count, so "4.350000" gives 435; negative gives 0, huge saturates.
uint32_t toHundredths(double value) {
  // Rounding is needed because 4.35 * 100.0 comes out just below 435 in binary, and a plain cast
  // would give 434.
  const double v = std::round(value * 100.0);
  // Written as a negated comparison so that NaN ends here too, not in the cast below.
  if (!(v > 0)) return 0;
  // Converting a double beyond the range of uint32_t is undefined, so such values are replaced
  // before the cast.
  if (v >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(v);
}
}  // namespace

// ---- [User] ----

int readUserConfig(DOLVContext* ctx, userCONFIG* rec, PROFILE* profile, const char* path) {
  if (!ctx || !rec) return noDefaults("readUserConfig");
  DolvIniFile file(profile, path, PROFILE_READ);
  if (!file.get()) return 0;
  defaultUserConfig(rec);
  DolvIniReader in(file.get(), "User");
  int64_t v;
  std::string text;
  // -1 means that the count is unset and must be tested before the clamp, which would make it 1. A
  // literal 65535 is not taken as unset here but clamped to DOLV_MAX_MODULES.
  if (in.integer("NumModules", &v))
    rec->modules = v == -1 ? DOLV_UNSET_U16 : static_cast<uint16_t>(dolvClampInt(v, 1, DOLV_MAX_MODULES));
  if (in.integer("NumStrings", &v)) rec->strings = static_cast<uint8_t>(dolvClampInt(v, 1, DOLV_MAX_STRINGS));
  if (in.integer("ModuleCapacity", &v)) {
    // Unset is written as 65535 (older files: -1) and stays unset rather than becoming 9999 Ah.
    rec->battCapacity = (v == -1 || v == DOLV_UNSET_U16) ? DOLV_UNSET_U16 : static_cast<uint16_t>(dolvClampInt(v, 1, 9999));
  }
  if (in.text("ModuleType", &text)) {
    // "CSYM" is matched here ahead of the general name lookup. A name that the lookup does not
    // know selects ModuleC20, so the record does not get ModuleUnknown from the file.
    uint32_t type = equalsNoCase(text, "CSYM") ? static_cast<uint32_t>(ModuleCSYM) : moduleTypeFromName(text);
    rec->moduleType = type == ModuleUnknown ? ModuleC20 : type;
  }
  if (in.text("ModuleVolt", &text)) {
    // The record holds a code and not a voltage, so the fallback 4 is a code too.
    uint32_t code = moduleVoltFromText(text);
    rec->moduleVolt = code == DOLV_VOLT_UNKNOWN ? 4 : code;
  }
  if (in.integer("JarsPerModule", &v)) rec->jars = static_cast<uint8_t>(dolvClampInt(v, 1, 2));
  // The size of 25 includes the terminator, which leaves 24 characters.
  if (in.text("BatteryModelType", &text)) dolvCopyFileText(rec->batteryType, 25, text.c_str());
  return 1;
}

int writeUserConfig(const userCONFIG* rec, PROFILE* profile, const char* path) {
  if (!rec) return 0;
  DolvIniFile file(profile, path, PROFILE_WRITE);
  DolvIniWriter out(file.get(), "User");
  // Unset goes out as -1, the one form that readUserConfig recognises for this key; 65535 would
  // read back as the maximum count.
  out.integer("NumModules", rec->modules == DOLV_UNSET_U16 ? -1 : rec->modules);
  out.integer("NumStrings", rec->strings);
  // Needs no such translation, because the reader accepts 65535 as unset for the capacity.
  out.integer("ModuleCapacity", rec->battCapacity);
  // A code without a name or voltage text removes the key; the reader then takes its default.
  out.text("ModuleType", moduleTypeName(rec->moduleType));
  out.text("ModuleVolt", moduleVoltText(rec->moduleVolt));
  out.integer("JarsPerModule", rec->jars);
  out.text("BatteryModelType", dolvFieldText(rec->batteryType));
  return dolvIniFinish(file, out);
}

// ---- [Baselines] ----

int readBaselineConfig(DOLVContext* ctx, baselineCONFIG* rec, PROFILE* profile, const char* path) {
  if (!ctx || !rec) return noDefaults("readBaselineConfig");
  DolvIniFile file(profile, path, PROFILE_READ);
  if (!file.get()) return 0;
  defaultBaselineConfig(rec);
  DolvIniReader in(file.get(), "Baselines");
  std::string list;
  if (in.text("Impedance", &list)) {
    // Items "n:value"; module numbers outside 1..512 are skipped but still counted as items.
    int items = 0;
    // For "1:4.35,,3:4.40" the loop sees three pieces, skips the empty one without counting it,
    // stores 435 in baselines[0] and 440 in baselines[2], and ends with items at 2.
    size_t pos = 0;
    while (pos <= list.size() && items < DOLV_MAX_MODULES) {
      size_t comma = list.find(',', pos);
      // The last item has no comma behind it; using the end of the text as its border moves pos
      // past the size and ends the loop.
      if (comma == std::string::npos) comma = list.size();
      const std::string item = list.substr(pos, comma - pos);
      pos = comma + 1;
      if (item.empty()) continue;
      ++items;
      const size_t colon = item.find(':');
      // An item without a colon has been counted already, but it stores nothing.
      if (colon == std::string::npos) continue;
      const int64_t n = dolvIniParseInt(item.substr(0, colon));
      // Module numbers start at 1 and the array at 0. The range test protects the array from
      // numbers in the file, and modules not listed keep their default baseline.
      if (n >= 1 && n <= DOLV_MAX_MODULES) rec->baselines[n - 1] = toHundredths(dolvIniParseReal(item.substr(colon + 1)));
    }
    // An unset module count (0xFFFF) says nothing about the baselines in use; the array holds 512.
    const uint16_t modules = ctx->config.user.modules;
    int count = items;
    // The larger of the two counts wins: 3 items with 40 modules give 40, and 3 items with 2
    // modules give 3.
    if (modules != DOLV_UNSET_U16 && modules > count) count = modules;
    rec->count = static_cast<uint16_t>(count > DOLV_MAX_MODULES ? DOLV_MAX_MODULES : count);
  }
  int64_t v;
  // Held to the 16 bits of the field only; a percentage above 100 is accepted.
  if (in.integer("WarningPC", &v)) rec->warnPercent = static_cast<uint16_t>(dolvClampInt(v, 0, 0xFFFF));
  if (in.integer("AlarmPC", &v)) rec->alarmPercent = static_cast<uint16_t>(dolvClampInt(v, 0, 0xFFFF));
  return 1;
}

int writeBaselineConfig(const baselineCONFIG* rec, PROFILE* profile, const char* path) {
  if (!rec) return 0;
  DolvIniFile file(profile, path, PROFILE_WRITE);
  DolvIniWriter out(file.get(), "Baselines");
  // The count comes from the caller's record, so it is limited to the array before the loop uses
  // it.
  const int count = rec->count > DOLV_MAX_MODULES ? DOLV_MAX_MODULES : rec->count;
  std::string list;
  for (int i = 0; i < count; ++i) {
    // Module 12 with a baseline of 435 becomes ",12:4.350000"; toHundredths turns that back into
    // 435.
    std::string item = (i ? "," : "") + std::to_string(i + 1) + ":" + dolvIniFixed(rec->baselines[i] / 100.0, 6);
    // The 15 characters include the comma. ",512:123.450000" just fits, and a longer item loses
    // digits from its right end.
    if (item.size() > 15) item.resize(15);
    // The list stays within 7679 characters; an item that does not fit is left out whole, not cut.
    if (list.size() + item.size() > 7679) break;
    // 512 items of 15 characters would make 7680, one more than the limit, so only the longest
    // possible list loses an item.
    list += item;
  }
  out.text("Impedance", list);
  out.integer("WarningPC", rec->warnPercent);
  out.integer("AlarmPC", rec->alarmPercent);
  return dolvIniFinish(file, out);
}

// ---- [Offsets] ----

int readOffsetConfig(DOLVContext* ctx, offsetCONFIG* rec, PROFILE* profile, const char* path) {
  if (!ctx || !rec) return 0;
  DolvIniFile file(profile, path, PROFILE_READ);
  if (!file.get()) return 0;
  // Gets the context as well as the record, unlike the other default calls in these readers.
  defaultOffsetConfig(ctx, rec);
  DolvIniReader in(file.get(), "Offsets");
  std::string text;
  if (in.text("Impedance", &text)) {
    // The text is kept unparsed in two places, and both are set together so that they agree. If
    // the key is absent, the context keeps the text it had.
    ctx->impcOffsetText = text;
    rec->impedance = text;
  }
  if (in.text("Temperature", &text)) {
    ctx->tempOffsetText = text;
    rec->temperature = text;
  }
  int64_t v;
  if (in.integer("StringOffset", &v)) rec->stringOffset = static_cast<uint8_t>(dolvClampInt(v, 0, 255));
  return 1;
}

int writeOffsetConfig(const offsetCONFIG* rec, PROFILE* profile, const char* path) {
  if (!rec) return 0;
  DolvIniFile file(profile, path, PROFILE_WRITE);
  DolvIniWriter out(file.get(), "Offsets");
  // An unset text leaves the key alone, which differs from an empty one: that is passed on and
  // removes the key.
  if (rec->impedance) out.text("Impedance", *rec->impedance);
  if (rec->temperature) out.text("Temperature", *rec->temperature);
  out.integer("StringOffset", rec->stringOffset);
  return dolvIniFinish(file, out);
}

// ---- [Module] ----

int readModuleConfig(DOLVContext* ctx, uint32_t moduleType, uint32_t voltCode, moduleCONFIG* rec, PROFILE* profile,
                     const char* path) {
  if (!ctx || !rec) return noDefaults("readModuleConfig");
  DolvIniFile file(profile, path, PROFILE_READ);
  if (!file.get()) return 0;
  defaultModConfig(rec, moduleType, voltCode, 0);
  // Without a known type or voltage there are no limits to clamp against (all-zero limits would zero
  // every threshold), so the values are taken as they are.
  const bool clamp = moduleType != ModuleUnknown && voltCode != DOLV_VOLT_UNKNOWN;
  moduleCONFIG lo, hi;
  // The limits are requested for the unit system of the context, since the temperature bounds
  // depend on it.
  if (clamp) modConfigLimits(&lo, &hi, moduleType, dolvContextMetric(ctx));

  DolvIniReader in(file.get(), "Module");
  // A second view of the same open file, used as the fallback for alarm keys that are missing from
  // [Module].
  DolvIniReader user(file.get(), "User");
  double r;
  int64_t v;
  // A key of a Low/High pair is bounded by the pair of the lower (Low key) or upper (High key) limit record.
  auto pairKey = [&](const char* key, double* field, const double* bounds, bool userFallback = false) {
    if (in.real(key, &r) || (userFallback && user.real(key, &r)))
      *field = clamp ? dolvClampReal(r, bounds[0], bounds[1]) : r;
  };
  // For fields with one limit in each record: the lower bound comes from lo and the upper from hi,
  // at the same index.
  auto ownReal = [&](const char* key, double* field, double lower, double upper) {
    if (in.real(key, &r)) *field = clamp ? dolvClampReal(r, lower, upper) : r;
  };
  // Sets or clears a single mode bit and leaves the others; any non-zero number sets it.
  auto modeBit = [&](const char* key, uint32_t bit) {
    if (in.integer(key, &v)) rec->impcThresholdModes = v ? (rec->impcThresholdModes | bit) : (rec->impcThresholdModes & ~bit);
  };

  pairKey("LowImpcAlarm", &rec->impcThresholds[0], lo.impcThresholds);
  pairKey("HighImpcAlarm", &rec->impcThresholds[1], hi.impcThresholds);
  pairKey("LowImpcWarning", &rec->impcWarnThresholds[0], lo.impcWarnThresholds);
  pairKey("HighImpcWarning", &rec->impcWarnThresholds[1], hi.impcWarnThresholds);
  // Without limits the number is still held to 0..65535, so the cast to 16 bits cannot wrap.
  if (in.integer("AutoImpcAlarm", &v))
    rec->impcDeviation = static_cast<uint16_t>(clamp ? dolvClampInt(v, lo.impcDeviation, hi.impcDeviation)
                                                     : dolvClampInt(v, 0, 0xFFFF));
  if (in.integer("AutoImpcWarning", &v))
    rec->impcDeviationWarn = static_cast<uint16_t>(clamp ? dolvClampInt(v, lo.impcDeviationWarn, hi.impcDeviationWarn)
                                                         : dolvClampInt(v, 0, 0xFFFF));
  modeBit("ImpcAutoThresholdsEnabled", DOLV_IMPC_AUTO);
  modeBit("ImpcStaticThresholdsEnabled", DOLV_IMPC_STATIC);
  modeBit("ImpcBaselineThresholdsEnabled", DOLV_IMPC_BASELINE);
  // Runs after the three mode keys, because it judges their combined result. If the file switches
  // all of them off, automatic thresholds are turned on again, so at least one mode is active.
  if (!(rec->impcThresholdModes & (DOLV_IMPC_AUTO | DOLV_IMPC_STATIC | DOLV_IMPC_BASELINE)))
    rec->impcThresholdModes |= DOLV_IMPC_AUTO;
  // The voltage and temperature alarm keys may come from [User]; the matching warning keys are
  // looked up in [Module] only.
  pairKey("LowVoltAlarm", &rec->voltThresholds[0], lo.voltThresholds, true);
  pairKey("HighVoltAlarm", &rec->voltThresholds[1], hi.voltThresholds, true);
  pairKey("LowVoltWarning", &rec->voltWarnThresholds[0], lo.voltWarnThresholds);
  pairKey("HighVoltWarning", &rec->voltWarnThresholds[1], hi.voltWarnThresholds);
  pairKey("LowChargeWarning", &rec->chargeWarnThresholds[0], lo.chargeWarnThresholds);
  pairKey("LowChargeAlarm", &rec->chargeThresholds[0], lo.chargeThresholds);
  pairKey("LowTempAlarm", &rec->tempThresholds[0], lo.tempThresholds, true);
  pairKey("HighTempAlarm", &rec->tempThresholds[1], hi.tempThresholds, true);
  pairKey("LowTempWarning", &rec->tempWarnThresholds[0], lo.tempWarnThresholds);
  pairKey("HighTempWarning", &rec->tempWarnThresholds[1], hi.tempWarnThresholds);
  ownReal("TempOffset", &rec->offsets[0], lo.offsets[0], hi.offsets[0]);
  ownReal("ImpcOffset", &rec->offsets[1], lo.offsets[1], hi.offsets[1]);
  // A 0 in the file is ignored and the default threshold stays. Switching the check off is the job
  // of DiffVoltAlarmEnabled.
  if (in.real("DiffVoltAlarm", &r) && r != 0.0)
    rec->voltDiffThreshold = clamp ? dolvClampReal(r, lo.voltDiffThreshold, hi.voltDiffThreshold) : r;
  if (in.integer("DiffVoltAlarmEnabled", &v)) rec->voltDiffThresholdEnabled = v == 1 ? 1 : 0;
  // Index 0 is the discharge side, bounded by the lower limit record, and index 1 the charge side,
  // bounded by the upper one.
  pairKey("DischargeDetectionCurrent", &rec->detectDischargeThresholds[0], lo.detectDischargeThresholds);
  pairKey("ChargeDetectionCurrent", &rec->detectDischargeThresholds[1], hi.detectDischargeThresholds);
  if (in.integer("DisableChargeVoltAlarm", &v)) rec->disableChargeVoltAlarm = v == 1 ? 1 : 0;
  // The unclamped branch still limits the number to 32 bits, so the cast keeps its value.
  if (in.integer("DisableChargeVoltAlarmMinutes", &v))
    rec->disableVoltAlarmDuration = static_cast<int32_t>(
        clamp ? dolvClampInt(v, lo.disableVoltAlarmDuration, hi.disableVoltAlarmDuration)
              : dolvClampInt(v, INT32_MIN, INT32_MAX));
  return 1;
}

int writeModuleConfig(const moduleCONFIG* rec, int metric, PROFILE* profile, const char* path) {
  if (!rec) return 0;
  DolvIniFile file(profile, path, PROFILE_WRITE);
  DolvIniWriter out(file.get(), "Module");
  auto real = [&](const char* key, double v) { out.fixed(key, v, 3); };
  // The file holds Celsius; a Fahrenheit record is converted and brought to one decimal.
  auto temp = [&](const char* key, double v) {
    // A temperature needs the shift by 32 as well as the scaling: 104 becomes 40.0. The unset
    // marker is passed through, because converting it would make it look like a real reading.
    if (!metric && v != DOLV_UNSET_REAL) v = roundTenth((v - 32.0) * 5.0 / 9.0);
    out.fixed(key, v, 3);
  };
  // Reduces a mode bit to 0 or 1, so the file does not depend on the positions of the bits in the
  // record.
  auto bit = [&](uint32_t b) { return (rec->impcThresholdModes & b) ? 1 : 0; };
  real("LowImpcAlarm", rec->impcThresholds[0]);
  real("HighImpcAlarm", rec->impcThresholds[1]);
  real("LowImpcWarning", rec->impcWarnThresholds[0]);
  real("HighImpcWarning", rec->impcWarnThresholds[1]);
  out.integer("AutoImpcAlarm", rec->impcDeviation);
  out.integer("AutoImpcWarning", rec->impcDeviationWarn);
  out.integer("ImpcAutoThresholdsEnabled", bit(DOLV_IMPC_AUTO));
  out.integer("ImpcStaticThresholdsEnabled", bit(DOLV_IMPC_STATIC));
  out.integer("ImpcBaselineThresholdsEnabled", bit(DOLV_IMPC_BASELINE));
  real("LowVoltAlarm", rec->voltThresholds[0]);
  real("HighVoltAlarm", rec->voltThresholds[1]);
  real("LowVoltWarning", rec->voltWarnThresholds[0]);
  real("HighVoltWarning", rec->voltWarnThresholds[1]);
  real("LowChargeWarning", rec->chargeWarnThresholds[0]);
  real("LowChargeAlarm", rec->chargeThresholds[0]);
  // The four temperature limits go through temp, so the file gets Celsius for them whichever unit
  // the record uses.
  temp("LowTempAlarm", rec->tempThresholds[0]);
  temp("HighTempAlarm", rec->tempThresholds[1]);
  temp("LowTempWarning", rec->tempWarnThresholds[0]);
  temp("HighTempWarning", rec->tempWarnThresholds[1]);
  real("TempOffset", rec->offsets[0]);
  real("ImpcOffset", rec->offsets[1]);
  real("DiffVoltAlarm", rec->voltDiffThreshold);
  // Written as stored, while readModuleConfig takes only 1 as enabled.
  out.integer("DiffVoltAlarmEnabled", rec->voltDiffThresholdEnabled);
  real("DischargeDetectionCurrent", rec->detectDischargeThresholds[0]);
  real("ChargeDetectionCurrent", rec->detectDischargeThresholds[1]);
  out.integer("DisableChargeVoltAlarm", rec->disableChargeVoltAlarm);
  out.integer("DisableChargeVoltAlarmMinutes", rec->disableVoltAlarmDuration);
  return dolvIniFinish(file, out);
}
