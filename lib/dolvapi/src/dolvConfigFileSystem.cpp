// "dolv.ini" sections [String], [System] and [Status]: readers with their clamping, and writers.
#include <cmath>
#include <string>

#include "lib/dolvapi/src/dolvConfigFile.h"
#include "lib/dolvapi/src/dolvConfigFileImpl.h"
#include "lib/dolvapi/src/dolvConfigImpl.h"
#include "lib/dolvapi/src/dolvContext.h"
#include "lib/dolvapi/src/dolvTrace.h"
#include "support/strbytes.h"

namespace {
// Translates the string, system and status settings between ini text and their records. Readers
// reset the record to its defaults once the file is open and then overlay each key found, mostly
// clamped to a fixed range. Several options share the flag word nSysCfgFlags, so the system reader
// changes it bit by bit and the writer decodes it back into separate keys. Units and formats
// differ between the two sides for some values, such as delays, so reader and writer have to be
// changed as a pair. Writers end with dolvIniFinish, whose result they return.
int noDefaults(const char* reader) {
  dolvTrace("ERR: %s: Failed to get default config\n", reader);
  return 0;
}

// "%d" of a real truncated toward zero, without the undefined cast of NaN or huge values.
int64_t truncated(double v) {
  // NaN has to be caught first, because clamping relies on comparisons and those are false for
  // NaN.
  if (std::isnan(v)) return 0;
  // The clamp runs before the cast, so infinities and huge values end at the 32-bit limits. In
  // range, 2.9 gives 2 and -2.9 gives -2.
  return static_cast<int64_t>(dolvClampReal(std::trunc(v), -2147483648.0, 2147483647.0));
}

// Only the text is folded to upper case, so the prefix must be passed in capitals. "ups on"
// matches "UPS", while "UP" fails because it ends too early.
bool startsNoCase(const std::string& text, const char* prefix) {
  for (size_t i = 0; prefix[i]; ++i) {
    if (i >= text.size()) return false;
    char c = text[i];
    // Folds ASCII letters by hand, which keeps the result independent of the C locale.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != prefix[i]) return false;
  }
  return true;
}

// System option bits of systemCONFIG::nSysCfgFlags as the file names them.
constexpr uint16_t SYS_CURRENT_SENSOR = 0x01;
// The three detector bits are alternatives: the reader clears them together and sets at most one.
// With none set, the file says "AUTOMATIC".
constexpr uint16_t SYS_DETECT_CS = 0x04;
constexpr uint16_t SYS_DETECT_UPS = 0x08;
// Has a meaning for the writer only together with SYS_CURRENT_SENSOR; the pair stands for the file
// value 2.
constexpr uint16_t SYS_SENSOR_KIND2 = 0x20;
constexpr uint16_t SYS_REVERSE_SENSOR = 0x40;
constexpr uint16_t SYS_ONLY_VOLTAGE = 0x80;
constexpr uint16_t SYS_DETECT_DOLV = 0x100;
constexpr uint16_t SYS_GROUND_FAULT = 0x200;

// Returns the new word and leaves the argument alone, so the result must be assigned:
// withBit(0x05, 0x04, false) gives 0x01 and withBit(0x01, 0x40, true) gives 0x41.
uint16_t withBit(uint16_t flags, uint16_t bit, bool on) {
  return static_cast<uint16_t>(on ? (flags | bit) : (flags & ~bit));
}

// Times of the file are the device's 32-bit words: "-1" is the unset 4294967295, as is "4294967295".
int64_t timeWord(int64_t v) {
  // The clamp admits both the signed and the unsigned range, and the cast folds the negatives onto
  // the upper half: -2 becomes 4294967294. The result is widened again, so it is never negative.
  return static_cast<int64_t>(static_cast<uint32_t>(dolvClampInt(v, INT32_MIN, UINT32_MAX)));
}
}  // namespace

// ---- [String] ----

int readStringConfig(DOLVContext* ctx, stringCONFIG* rec, PROFILE* profile, const char* path) {
  if (!ctx || !rec) return noDefaults("readStringConfig");
  DolvIniFile file(profile, path, PROFILE_READ);
  if (!file.get()) return 0;
  defaultStrConfig(rec);
  DolvIniReader in(file.get(), "String");
  std::string text;
  int64_t v;
  double r;
  // When the key is absent the default names stay; when it is present the whole list is replaced.
  if (in.text("Names", &text)) {
    // Names missing from the list become empty (the put numbers them).
    for (int i = 0; i < DOLV_MAX_STRINGS; ++i) {
      // Room for 31 characters and the terminator, so a longer name is limited here before the
      // copy into the record.
      char name[32];
      // Fields are counted from 1, hence i + 1. In "A,,C" the empty second field keeps "C" in
      // third place.
      strGetField(name, sizeof name, text.c_str(), ",", i + 1);
      dolvCopyFileText(rec->stringNames[i], sizeof rec->stringNames[i], name);
    }
  }
  if (in.integer("CurrentMultiplier", &v)) rec->ampMultiplier = static_cast<uint8_t>(dolvClampInt(v, 1, 16));
  // Delays are minutes in the file and seconds in the record.
  if (in.integer("CurrentDeviationDelay", &v)) rec->currentDeviationDelay = dolvClampInt(v, 0, 10000) * 60;
  if (in.integer("CurrentDeviationWarningDelay", &v))
    rec->currentDeviationWarningDelay = dolvClampInt(v, 0, 10000) * 60;
  // Writes through the pointer only if the key was read, so the default survives otherwise. The
  // shared r serves as scratch space.
  auto clamped = [&](const char* key, double* field, double lo, double hi) {
    if (in.real(key, &r)) *field = dolvClampReal(r, lo, hi);
  };
  // In these pairs index 0 holds the low threshold and index 1 the high one. Each is clamped
  // alone, and low is not compared with high.
  clamped("LowVoltAlarm", &rec->voltAlarmThresholds[0], 0, 1000);
  clamped("HighVoltAlarm", &rec->voltAlarmThresholds[1], 0, 1000);
  clamped("LowVoltWarning", &rec->voltWarningThresholds[0], 0, 1000);
  clamped("HighVoltWarning", &rec->voltWarningThresholds[1], 0, 1000);
  // Any non-zero number enables the threshold.
  if (in.integer("EnableVoltThreshold", &v)) rec->bVoltThresholdsEnabled = v ? 1 : 0;
  if (in.integer("EnableCurrentThreshold", &v)) rec->bCurrentThresholdsEnabled = v ? 1 : 0;
  if (in.integer("EnableCurrentDeviationThreshold", &v)) rec->bCurrentDeviationEnabled = v ? 1 : 0;
  // Currents are signed, so the range is symmetric about 0, unlike that of the voltages.
  clamped("LowCurrentAlarm", &rec->currentAlarmThresholds[0], -9999, 9999);
  clamped("HighCurrentAlarm", &rec->currentAlarmThresholds[1], -9999, 9999);
  clamped("LowCurrentWarning", &rec->currentWarningThresholds[0], -9999, 9999);
  clamped("HighCurrentWarning", &rec->currentWarningThresholds[1], -9999, 9999);
  // Only the low side of the charge thresholds has a key; index 1 keeps what defaultStrConfig put
  // there.
  clamped("LowChargeAlarm", &rec->chargeAlarmThresholds[0], 0, 100);
  clamped("LowChargeWarning", &rec->chargeWarningThresholds[0], 0, 100);
  // For the deviations the index tells the direction and not low or high: 1 is charge and 0 is
  // discharge. writeStringConfig uses the same order.
  clamped("CurrentDeviationChargeAlarm", &rec->currentDeviationAlarm[1], 0, 9999);
  clamped("CurrentDeviationDischargeAlarm", &rec->currentDeviationAlarm[0], 0, 9999);
  clamped("CurrentDeviationChargeWarning", &rec->currentDeviationWarning[1], 0, 9999);
  clamped("CurrentDeviationDischargeWarning", &rec->currentDeviationWarning[0], 0, 9999);
  // The ground-fault values are dropped, not clamped, when out of range.
  if (in.real("AbsoluteGroundFaultValue", &r) && dolvInRange(r, 0, 2000)) rec->groundFaultAbsolute = r;
  if (in.integer("RelativeGroundFaultValue", &v) && v >= 0 && v <= 100)
    rec->groundFaultRelative = static_cast<uint32_t>(v);
  return 1;
}

int writeStringConfig(const stringCONFIG* rec, PROFILE* profile, const char* path) {
  if (!rec) return 0;
  DolvIniFile file(profile, path, PROFILE_WRITE);
  DolvIniWriter out(file.get(), "String");
  std::string names;
  // The comma is written for empty names as well, so each name keeps its position for the reader.
  for (int i = 0; i < DOLV_MAX_STRINGS; ++i) names += (i ? "," : "") + dolvFieldText(rec->stringNames[i]);
  out.text("Names", names);
  out.integer("CurrentMultiplier", rec->ampMultiplier);
  // Integer division drops the odd seconds: 300 is written as 5, and 90 as 1, which reads back as
  // 60. Delays that came from the file are whole minutes and survive unchanged.
  out.integer("CurrentDeviationDelay", static_cast<int64_t>(rec->currentDeviationDelay / 60));
  out.integer("CurrentDeviationWarningDelay", static_cast<int64_t>(rec->currentDeviationWarningDelay / 60));
  out.fixed("LowVoltAlarm", rec->voltAlarmThresholds[0], 3);
  out.fixed("HighVoltAlarm", rec->voltAlarmThresholds[1], 3);
  out.fixed("LowVoltWarning", rec->voltWarningThresholds[0], 3);
  out.fixed("HighVoltWarning", rec->voltWarningThresholds[1], 3);
  out.integer("EnableVoltThreshold", rec->bVoltThresholdsEnabled ? 1 : 0);
  out.integer("EnableCurrentThreshold", rec->bCurrentThresholdsEnabled ? 1 : 0);
  out.integer("EnableCurrentDeviationThreshold", rec->bCurrentDeviationEnabled ? 1 : 0);
  out.fixed("LowCurrentAlarm", rec->currentAlarmThresholds[0], 3);
  out.fixed("HighCurrentAlarm", rec->currentAlarmThresholds[1], 3);
  out.fixed("LowCurrentWarning", rec->currentWarningThresholds[0], 3);
  out.fixed("HighCurrentWarning", rec->currentWarningThresholds[1], 3);
  // The charge and deviation limits go out as whole numbers although the reader accepts fractions,
  // so 20.9 is written as 20.
  out.integer("LowChargeAlarm", truncated(rec->chargeAlarmThresholds[0]));
  out.integer("LowChargeWarning", truncated(rec->chargeWarningThresholds[0]));
  out.integer("CurrentDeviationChargeAlarm", truncated(rec->currentDeviationAlarm[1]));
  out.integer("CurrentDeviationDischargeAlarm", truncated(rec->currentDeviationAlarm[0]));
  out.integer("CurrentDeviationChargeWarning", truncated(rec->currentDeviationWarning[1]));
  out.integer("CurrentDeviationDischargeWarning", truncated(rec->currentDeviationWarning[0]));
  out.fixed("AbsoluteGroundFaultValue", rec->groundFaultAbsolute, 3);
  out.integer("RelativeGroundFaultValue", rec->groundFaultRelative);
  return dolvIniFinish(file, out);
}

// ---- [System] ----

int readSystemConfig(DOLVContext* ctx, systemCONFIG* rec, PROFILE* profile, const char* path) {
  if (!ctx || !rec) return noDefaults("readSystemConfig");
  DolvIniFile file(profile, path, PROFILE_READ);
  if (!file.get()) return 0;
  defaultSysConfig(rec);
  DolvIniReader in(file.get(), "System");
  std::string text;
  int64_t v;
  double r;
  if (in.integer("Equalize", &v)) rec->equalize = v == 1 ? 1 : 0;
  if (in.real("EqualizeLowVoltDiff", &r)) rec->equalizingDiffs[0] = dolvClampReal(r, 0, 100);
  if (in.real("EqualizeHighVoltDiff", &r)) rec->equalizingDiffs[1] = dolvClampReal(r, 0, 100);
  if (in.real("EqualizeBroadcastDiff", &r)) rec->eqBroadcastDiff = r;
  // Zero and negative rates become 1, so the record never gets a rate below 1 from the file.
  if (in.integer("EqualizeRate", &v)) rec->equalizeRate = v <= 0 ? 1 : dolvClampInt(v, 1, INT32_MAX);
  // -1 is the unset marker and must be tested before the lower bound, which would turn it into 1.
  // Other values below 1 do become 1.
  if (in.integer("PollRate", &v)) rec->pollRate = v == -1 ? 4294967295LL : v > 0 ? dolvClampInt(v, 1, INT32_MAX) : 1;
  // The floor is 68, so a delay of 10 is stored as 68.
  if (in.integer("PollDelay", &v)) rec->pollDelay = static_cast<int32_t>(dolvClampInt(v, 68, INT32_MAX));
  // The schedule is accepted whole or not at all. At 63 or more characters, or when
  // checkImpcPollSchedule refuses it, the default remains, because a shortened schedule could mean
  // something else.
  if (in.text("PollRateImp", &text) && text.size() < 63 && checkImpcPollSchedule(text.c_str()))
    dolvCopyText(rec->pollRateImp, sizeof rec->pollRateImp, text.c_str());
  // The lower bound of 1 keeps the averaging windows from being empty.
  if (in.integer("AvgWndTemp", &v)) rec->tempAvgWnd = static_cast<uint8_t>(dolvClampInt(v, 1, 10));
  if (in.integer("AvgWndVolt", &v)) rec->voltAvgWnd = static_cast<uint8_t>(dolvClampInt(v, 1, 30));
  if (in.integer("AvgWndImp", &v)) rec->impAvgWnd = static_cast<uint8_t>(dolvClampInt(v, 1, 20));
  if (in.integer("SysAlarmDelay", &v)) rec->sysAlarmDelay = static_cast<uint8_t>(dolvClampInt(v, 0, 255));
  // A reference, so each change below lands directly in the record.
  uint16_t& flags = rec->nSysCfgFlags;
  // The value has three states: 0 clears the sensor bit, 1 sets it, and 2 sets the kind bit as
  // well, which gives 0x01 | 0x20 = 0x21 when no other bit is set.
  if (in.integer("UseDolvCurrentSensor", &v)) {
    flags = withBit(flags, SYS_CURRENT_SENSOR, v != 0);
    if (v == 2) flags |= SYS_SENSOR_KIND2;
  }
  if (in.integer("UseGroundFaultDetection", &v)) flags = withBit(flags, SYS_GROUND_FAULT, v != 0);
  // Takes exactly 1 as on, whereas the neighbouring flag keys accept any non-zero number.
  if (in.integer("ReverseCurrentSensor", &v)) flags = withBit(flags, SYS_REVERSE_SENSOR, v == 1);
  if (in.text("DischargeDetector", &text)) {
    // Clearing all three first keeps the choices exclusive. Text that matches none of the words,
    // "AUTOMATIC" among them, leaves them clear.
    flags &= static_cast<uint16_t>(~(SYS_DETECT_CS | SYS_DETECT_UPS | SYS_DETECT_DOLV));
    if (startsNoCase(text, "UPS")) flags |= SYS_DETECT_UPS;
    else if (startsNoCase(text, "CS")) flags |= SYS_DETECT_CS;
    else if (startsNoCase(text, "DOLV")) flags |= SYS_DETECT_DOLV;
  }
  if (in.integer("OnlyVoltageOnDischarge", &v)) flags = withBit(flags, SYS_ONLY_VOLTAGE, v != 0);
  if (in.integer("EqualizeCutoffDelay", &v)) rec->tEqualizeCutoffDelay = dolvClampInt(v, 120, 2678400);
  if (in.integer("EnableEqualizeCutoff", &v)) rec->bEnableEqualizeCutoff = v ? 1 : 0;
  // Bounds the count to 5..50: 3 and 4 become 5, and 60 becomes 50. This happens before the cast,
  // so a large number cannot wrap.
  if (in.integer("nEqualizeCutoffMeasurements", &v))
    rec->nEqualizeCutoffMeasurements = static_cast<uint16_t>(v <= 4 ? 5 : v > 50 ? 50 : v);
  if (in.real("EqualizeFinishDiff", &r)) rec->fEqFinishedDiff = r;
  if (in.integer("EqualizePauseEnd", &v)) rec->tEqualizePauseEnd = timeWord(v);
  if (in.integer("UseImpedanceVerificationHack", &v)) rec->impVerication = v == 1 ? 1 : 0;
  return 1;
}

// EqualizeRate, PollRate, PollDelay and EqualizeBroadcastDiff are read by readSystemConfig but not
// written here.
int writeSystemConfig(const systemCONFIG* rec, PROFILE* profile, const char* path) {
  if (!rec) return 0;
  DolvIniFile file(profile, path, PROFILE_WRITE);
  DolvIniWriter out(file.get(), "System");
  // Keys at their default are removed, so the device's own defaults apply to them.
  auto realOrDefault = [&](const char* key, double v, double dflt) {
    if (v == dflt) out.remove(key);
    else out.fixed(key, v, 6);
  };
  auto intOrDefault = [&](const char* key, int64_t v, int64_t dflt) {
    if (v == dflt) out.remove(key);
    else out.integer(key, v);
  };
  const uint16_t flags = rec->nSysCfgFlags;
  // Rebuilds the file's 0, 1 or 2 from two bits. The kind bit counts only while the sensor bit is
  // set, so 0x20 alone gives 0.
  const int sensor = !(flags & SYS_CURRENT_SENSOR) ? 0 : (flags & SYS_SENSOR_KIND2) ? 2 : 1;
  out.integer("Equalize", rec->equalize);
  // The defaults given in these calls must be the values assumed for an absent key, otherwise
  // removing the key would change the setting.
  realOrDefault("EqualizeLowVoltDiff", rec->equalizingDiffs[0], 15.0);
  realOrDefault("EqualizeHighVoltDiff", rec->equalizingDiffs[1], 0.0);
  out.text("PollRateImp", dolvFieldText(rec->pollRateImp));
  intOrDefault("AvgWndTemp", rec->tempAvgWnd, 5);
  intOrDefault("AvgWndVolt", rec->voltAvgWnd, 10);
  intOrDefault("AvgWndImp", rec->impAvgWnd, 5);
  intOrDefault("SysAlarmDelay", rec->sysAlarmDelay, 3);
  out.integer("UseDolvCurrentSensor", sensor);
  // Repeats the sensor number instead of a plain 1, so with the sensor bit clear the key is 0 even
  // if the ground-fault bit is set.
  out.integer("UseGroundFaultDetection", (flags & SYS_GROUND_FAULT) ? sensor : 0);
  out.integer("ReverseCurrentSensor", (flags & SYS_REVERSE_SENSOR) ? 1 : 0);
  // If more than one detector bit is set, the first match wins in the order CS, UPS, DOLV.
  out.text("DischargeDetector", (flags & SYS_DETECT_CS)     ? "CS"
                                : (flags & SYS_DETECT_UPS)  ? "UPS"
                                : (flags & SYS_DETECT_DOLV) ? "DOLV"
                                                            : "AUTOMATIC");
  out.integer("OnlyVoltageOnDischarge", (flags & SYS_ONLY_VOLTAGE) ? 1 : 0);
  out.integer("EqualizeCutoffDelay", static_cast<uint32_t>(rec->tEqualizeCutoffDelay));
  out.integer("EnableEqualizeCutoff", rec->bEnableEqualizeCutoff);
  out.integer("nEqualizeCutoffMeasurements", rec->nEqualizeCutoffMeasurements);
  // Uses six decimals, which keep small voltage differences that three would round away.
  out.fixed("EqualizeFinishDiff", rec->fEqFinishedDiff, 6);
  // A 32-bit word as the device writes it: the unset 4294967295 becomes "-1".
  out.integer("EqualizePauseEnd", static_cast<int32_t>(static_cast<uint32_t>(rec->tEqualizePauseEnd)));
  out.integer("UseImpedanceVerificationHack", rec->impVerication);
  return dolvIniFinish(file, out);
}

// ---- [Status] ----

int readStatusConfig(DOLVContext* ctx, statusCONFIG* rec, PROFILE* profile, const char* path) {
  if (!ctx || !rec) return noDefaults("readStatusConfig");
  DolvIniFile file(profile, path, PROFILE_READ);
  if (!file.get()) return 0;
  defaultStatConfig(rec);
  DolvIniReader in(file.get(), "Status");
  int64_t v;
  double r;
  // The upper limits below are mostly fractions such as 0.1, so a value meant in whole units is
  // cut sharply: 5 becomes 0.1 for th4Stop2ChargeDiff.
  auto clamped = [&](const char* key, double* field, double lo, double hi) {
    if (in.real(key, &r)) *field = dolvClampReal(r, lo, hi);
  };
  if (in.integer("n1ModDischargeDiff", &v)) rec->n1ModDischargeDiff = static_cast<uint16_t>(dolvClampInt(v, 1, 10));
  clamped("th1ValDischargeDiff", &rec->th1ValDischargeDiff, 0, 0.5);
  clamped("th2SumDischargeDiffMax", &rec->th2SumDischargeDiffMax, 0, 0.1);
  if (in.integer("g1SumAvgWnd", &v)) rec->g1SumAvgWnd = static_cast<uint8_t>(dolvClampInt(v, 1, 30));
  clamped("th3AvgDischargeDiffMin", &rec->th3AvgDischargeDiffMin, 0, 0.2);
  clamped("th4Stop2ChargeDiff", &rec->th4Stop2ChargeDiff, 0, 0.1);
  clamped("th5Stop2DischargeDiff", &rec->th5Stop2DischargeDiff, 0, 0.1);
  // Clamped as a signed number first, so a negative timer becomes 60 and does not wrap to a huge
  // unsigned one.
  if (in.integer("t1DischargeStopTimer", &v)) rec->t1DischargeStopTimer = static_cast<uint64_t>(dolvClampInt(v, 60, 300));
  clamped("th6Charge2FloatDiff", &rec->th6Charge2FloatDiff, 0, 0.1);
  // The same order applies here, with the bounds 3600 and 259200.
  if (in.integer("t2FloatChargeTimer", &v))
    rec->t2FloatChargeTimer = static_cast<uint64_t>(dolvClampInt(v, 3600, 259200));
  return 1;
}

int writeStatusConfig(const statusCONFIG* rec, PROFILE* profile, const char* path) {
  if (!rec) return 0;
  DolvIniFile file(profile, path, PROFILE_WRITE);
  DolvIniWriter out(file.get(), "Status");
  out.integer("n1ModDischargeDiff", rec->n1ModDischargeDiff);
  // With three decimals a threshold of 0.0004 would be written as 0.000; six keep it.
  out.fixed("th1ValDischargeDiff", rec->th1ValDischargeDiff, 6);
  out.fixed("th2SumDischargeDiffMax", rec->th2SumDischargeDiffMax, 6);
  out.integer("g1SumAvgWnd", rec->g1SumAvgWnd);
  out.fixed("th3AvgDischargeDiffMin", rec->th3AvgDischargeDiffMin, 6);
  out.fixed("th4Stop2ChargeDiff", rec->th4Stop2ChargeDiff, 6);
  out.fixed("th5Stop2DischargeDiff", rec->th5Stop2DischargeDiff, 6);
  // The record holds 64 bits and the key gets a signed 32-bit number. The reader's bound of 300,
  // and 259200 for the float timer, fit easily.
  out.integer("t1DischargeStopTimer", static_cast<int32_t>(rec->t1DischargeStopTimer));
  out.fixed("th6Charge2FloatDiff", rec->th6Charge2FloatDiff, 6);
  out.integer("t2FloatChargeTimer", static_cast<int32_t>(rec->t2FloatChargeTimer));
  return dolvIniFinish(file, out);
}
