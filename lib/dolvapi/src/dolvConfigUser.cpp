// User, baseline, offset and module-threshold configuration records.
#include <cinttypes>
#include <cstring>

#include "lib/dolvapi/src/dolvConfig.h"
#include "lib/dolvapi/src/dolvConfigImpl.h"
#include "lib/dolvapi/src/dolvContext.h"
#include "lib/dolvapi/src/dolvConvert.h"
#include "lib/dolvapi/src/dolvTrace.h"

// Fills, checks, prints and exchanges four kinds of configuration record: user, baseline, offset
// and module thresholds. Each kind has a function that writes start values, one that verifies, one
// that traces the contents, and DOLV entry points that copy between the caller and ctx->config.
// The cbSize tag ties a record to its kind, and the verify functions refuse a record with another
// tag. Apart from DOLVPutModConfig, the put calls verify before they store, so a refused record
// leaves the stored one unchanged. The entry points return 1 for success and 0 for refusal.
void dolvCopyText(char* dst, size_t size, const char* src) {
  if (!dst || size == 0) return;
  // Clearing the whole field also wipes the tail of a longer earlier text. It happens before src
  // is read, so src must not overlap dst.
  std::memset(dst, 0, size);
  if (!src) return;
  // One byte stays reserved for the terminator, which the clearing has already written: with size
  // 8 and the source "battery12", n is 7 and dst holds "battery".
  size_t n = strnlen(src, size - 1);
  std::memcpy(dst, src, n);
}

// Copies like dolvCopyText, then strips blanks and tabs from the end only; leading ones stay. The
// trim runs on the shortened copy, so a blank that ends up last because the text was cut is
// removed too.
void dolvCopyFileText(char* dst, size_t size, const char* src) {
  dolvCopyText(dst, size, src);
  // dolvCopyText returns without a result for these arguments, so they must be caught again before
  // dst is read.
  if (!dst || size == 0) return;
  // Walks back from the last character, writing terminators: "ab \t" becomes "ab", and a text of
  // blanks alone becomes empty. The n > 0 test keeps dst[n - 1] inside the field.
  for (size_t n = strnlen(dst, size); n > 0 && (dst[n - 1] == ' ' || dst[n - 1] == '\t'); --n) dst[n - 1] = '\0';
}

// ---- userCONFIG ----

void defaultUserConfig(userCONFIG* rec) {
  if (!rec) return;
  *rec = userCONFIG{};
  rec->modules = 1;
  rec->strings = 1;
  // Unset rather than 0, because verifyUsrConfig lets the unset mark through but refuses a
  // capacity of 0.
  rec->battCapacity = DOLV_UNSET_U16;
  // Module type and voltage code match the arguments DOLVResetModConfig passes for the default
  // thresholds; change them together.
  rec->moduleType = ModuleC20;
  rec->moduleVolt = 4;
  rec->jars = 1;
  dolvCopyText(rec->batteryType, sizeof rec->batteryType, "Other");
}

// Returns 1 only when every test passes. The first failing test traces its message and ends the
// check, so a record with several bad fields reports one of them.
int verifyUsrConfig(const userCONFIG* rec) {
  if (!rec) return 0;
  if (rec->cbSize != DOLV_TAG_USER) {
    dolvTrace("Wrong struct size!\n");
    return 0;
  }
  if (rec->strings == 0 || rec->strings > DOLV_MAX_STRINGS) {
    dolvTrace("Wrong String count!\n");
    return 0;
  }
  // An unset module count is accepted and skips the ratio test as well, since there is nothing to
  // relate to the strings. The string count has no such exception and must be 1 to
  // DOLV_MAX_STRINGS.
  if (rec->modules != DOLV_UNSET_U16) {
    if (rec->modules == 0 || rec->modules > DOLV_MAX_MODULES) {
      dolvTrace("Module Count out of Range!\n");
      return 0;
    }
    if (!checkModuleStringRatio(rec->strings, rec->modules)) {
      dolvTrace("Illegal Module/String ratio!\n");
      return 0;
    }
  }
  // Accepts 1 to 9999 or the unset mark: 9999 passes, 10000 fails. The mark needs its own test
  // because it would otherwise fall under the upper limit's refusal.
  if (rec->battCapacity == 0 || (rec->battCapacity >= 10000 && rec->battCapacity != DOLV_UNSET_U16)) {
    dolvTrace("Battery Capacity out of Range(%d)!\n", rec->battCapacity);
    return 0;
  }
  // ModuleC42 serves as the highest accepted value, so a module type numbered above it is refused
  // until this bound moves.
  if (rec->moduleType > ModuleC42) {
    dolvTrace("Module type out of Range!\n");
    return 0;
  }
  if (rec->moduleVolt < 1 || rec->moduleVolt > 6) {
    dolvTrace("Module voltage out of Range!\n");
    return 0;
  }
  return 1;
}

void dumpUserConfig(const userCONFIG* rec) {
  if (!rec) return;
  // One byte longer than the record's field, so a batteryType that fills its field without a
  // terminator is still printed whole, and the copy reads no further than the field.
  char type[sizeof rec->batteryType + 1];
  dolvCopyText(type, sizeof type, rec->batteryType);
  dolvTrace("userCONFIG:\n");
  dolvTrace(" modules: %u %s\n", rec->modules, dolvNil(rec->modules == DOLV_UNSET_U16));
  dolvTrace(" strings: %u %s\n", rec->strings, "");
  dolvTrace(" battCapacity: %u %s\n", rec->battCapacity, dolvNil(rec->battCapacity == DOLV_UNSET_U16));
  dolvTrace(" moduleType: 0x%x %s\n", rec->moduleType, moduleTypeName(rec->moduleType));
  dolvTrace(" moduleVolt: 0x%x %s\n", rec->moduleVolt, moduleVoltText(rec->moduleVolt));
  dolvTrace(" jars: %u %s\n", rec->jars, dolvNil(rec->jars == DOLV_UNSET_U8));
  dolvTrace(" battery type: %s\n", type);
}

// The member pointer picks the record out of dolvCONFIG, so the user and offset getters share one
// helper.
int DOLVGetUserConfig(DOLVContext* ctx, userCONFIG* out) { return dolvGetRecord(ctx, out, &dolvCONFIG::user); }

int DOLVPutUserConfig(DOLVContext* ctx, const userCONFIG* rec) {
  if (!ctx || !rec) return 0;
  if (!verifyUsrConfig(rec)) {
    dolvTrace("ERR: verifyUsrConfig() failed\n");
    return 0;
  }
  ctx->config.user = *rec;
  return 1;
}

// ctx is only tested for null: the defaults go to the caller's record and the stored configuration
// stays as it is. DOLVResetUserConfig is the call that changes the stored one.
int DOLVGetDefaultUserConfig(DOLVContext* ctx, userCONFIG* out) {
  if (!ctx || !out) return 0;
  defaultUserConfig(out);
  return 1;
}

int DOLVResetUserConfig(DOLVContext* ctx) {
  if (!ctx) return 0;
  defaultUserConfig(&ctx->config.user);
  return 1;
}

// ---- baselineCONFIG ----

void defaultBaselineConfig(baselineCONFIG* rec) {
  if (!rec) return;
  *rec = baselineCONFIG{};
  rec->warnPercent = 25;
  rec->alarmPercent = 50;
}

// Only the size tag decides; count and the percentages are stored as given. Code that walks
// baselines therefore has to limit count itself, as dumpBaselineConfig does.
int verifyBaselineConfig(const baselineCONFIG* rec) {
  if (!rec) return 0;
  if (rec->cbSize != DOLV_TAG_BASELINE) {
    dolvTrace("Wrong struct size!\n");
    return 0;
  }
  return 1;
}

void dumpBaselineConfig(const baselineCONFIG* rec) {
  if (!rec) return;
  dolvTrace("baselineCONFIG:\n");
  // Prints the count as stored, before it is limited, so the trace shows the record's real content
  // even when fewer values follow.
  dolvTrace("%d Values:\n", rec->count);
  // The count is not trusted beyond the array.
  int n = rec->count > DOLV_MAX_MODULES ? DOLV_MAX_MODULES : rec->count;
  // Values are numbered from 1 and divided by 100 for display: a stored 1234 in the first place
  // prints as "1:12.340000". The separator comes before each value except the first.
  for (int i = 0; i < n; ++i)
    dolvTrace("%s%s%d%s%f ", i ? "," : "", i ? " " : "", i + 1, ":", rec->baselines[i] / 100.0);
  // The line break closes the row of values, so it is left out when no value was printed.
  dolvTrace("%sWarning(%%):%d\n", n ? "\n" : "", rec->warnPercent);
  dolvTrace("Alarm(%%):%d\n", rec->alarmPercent);
}

int DOLVGetBaselineConfig(DOLVContext* ctx, baselineCONFIG* out) {
  if (!ctx || !out) return 0;
  // The caller must set cbSize before asking, because the whole record is written over out and a
  // different tag means the caller expects another structure.
  if (out->cbSize != DOLV_TAG_BASELINE) {
    dolvTrace("Wrong struct size!\n");
    return 0;
  }
  *out = ctx->config.baselines;
  return 1;
}

int DOLVPutBaselineConfig(DOLVContext* ctx, const baselineCONFIG* rec) {
  if (!ctx || !rec) return 0;
  if (!verifyBaselineConfig(rec)) {
    dolvTrace("ERR: verifyBaselineConfig() failed\n");
    return 0;
  }
  ctx->config.baselines = *rec;
  return 1;
}

int DOLVGetDefaultBaselineConfig(DOLVContext* ctx, baselineCONFIG* out) {
  if (!ctx || !out) return 0;
  defaultBaselineConfig(out);
  return 1;
}

int DOLVResetBaselineConfig(DOLVContext* ctx) {
  if (!ctx) return 0;
  defaultBaselineConfig(&ctx->config.baselines);
  return 1;
}

// ---- offsetCONFIG ----

void defaultOffsetConfig(DOLVContext* ctx, offsetCONFIG* rec) {
  if (!rec) return;
  // Fields are set one by one here, not by assigning a fresh record, so stringOffset keeps its
  // value. The tag is written too, so the caller need not set it first, unlike with
  // defaultModConfig.
  rec->cbSize = DOLV_TAG_OFFSET;
  // Only the context's own record stands for the library-held texts; a caller's copy owns its own.
  if (ctx && rec == &ctx->config.offsets) {
    ctx->impcOffsetText.reset();
    ctx->tempOffsetText.reset();
  }
  rec->impedance.reset();
  rec->temperature.reset();
  // Mirrors the kept stringOffset into the context. This runs for a caller's record as well, so
  // its stringOffset must hold a value before the call.
  if (ctx) ctx->curStringOffset = rec->stringOffset;
}

int verifyOffsetConfig(const offsetCONFIG* rec) {
  if (!rec) return 0;
  if (rec->cbSize != DOLV_TAG_OFFSET) {
    dolvTrace("Wrong struct size!\n");
    return 0;
  }
  return 1;
}

void dumpOffsetConfig(const offsetCONFIG* rec) {
  if (!rec) return;
  dolvTrace("offsetCONFIG:\n");
  dolvTrace(" impedance: %s\n", rec->impedance ? rec->impedance->c_str() : "<nul>");
  dolvTrace(" temperature: %s\n", rec->temperature ? rec->temperature->c_str() : "<nul>");
  dolvTrace(" stringOffset: %d\n", rec->stringOffset);
}

int DOLVGetOffsetConfig(DOLVContext* ctx, offsetCONFIG* out) { return dolvGetRecord(ctx, out, &dolvCONFIG::offsets); }

int DOLVPutOffsetConfig(DOLVContext* ctx, const offsetCONFIG* rec) {
  if (!ctx || !rec) return 0;
  if (!verifyOffsetConfig(rec)) {
    dolvTrace("ERR: verifyOffsetConfig() failed\n");
    return 0;
  }
  // Skips the copy when the caller hands back the context's own record, which already is the
  // stored one.
  if (rec != &ctx->config.offsets) ctx->config.offsets = *rec;
  return 1;
}

int DOLVGetDefaultOffsetConfig(DOLVContext* ctx, offsetCONFIG* out) {
  if (!ctx || !out) return 0;
  defaultOffsetConfig(ctx, out);
  return 1;
}

int DOLVResetOffsetConfig(DOLVContext* ctx) {
  if (!ctx) return 0;
  defaultOffsetConfig(ctx, &ctx->config.offsets);
  return 1;
}

// ---- moduleCONFIG ----

namespace {
// Index 0 takes the low end and index 1 the high end. The verify and dump code relies on this
// order.
void setPair(double pair[2], double lo, double hi) {
  pair[0] = lo;
  pair[1] = hi;
}
}  // namespace

// Fills in the start thresholds for a module type. The caller must set cbSize first: a record with
// another tag is left untouched, and no result reports it. voltCode matters only for types without
// a case of their own, twoJars only for ModuleC40 and ModuleC42.
void defaultModConfig(moduleCONFIG* rec, uint32_t moduleType, uint32_t voltCode, int twoJars) {
  if (!rec || rec->cbSize != DOLV_TAG_MODULE) return;
  // Warning ranges lie within the alarm ranges, here and in the cases below, so a drifting value
  // meets the warning first: 32 is past the warning limit of 30 but still under the alarm limit of
  // 35.
  setPair(rec->tempWarnThresholds, 10.0, 30.0);
  setPair(rec->tempThresholds, 5.0, 35.0);
  setPair(rec->chargeThresholds, 39.0, 100.0);
  setPair(rec->chargeWarnThresholds, 70.0, 100.0);
  rec->impcDeviation = 50;
  rec->impcDeviationWarn = 30;
  setPair(rec->offsets, 0.0, 0.0);
  rec->voltDiffThreshold = 0.0;
  setPair(rec->detectDischargeThresholds, -1.0, 1.0);
  rec->disableChargeVoltAlarm = 0;
  rec->disableVoltAlarmDuration = 1;
  rec->voltDiffThresholdEnabled = 0;
  // The threshold-mode bits are the user's choice and stay as they are.
  switch (moduleType) {
    case ModuleC40:
    case ModuleC42:
      // The two types differ in their impedance limits only; the voltage limits below are common
      // to both and depend on twoJars.
      if (moduleType == ModuleC40) {
        setPair(rec->impcThresholds, 0.05, 5.0);
        setPair(rec->impcWarnThresholds, 0.08, 4.0);
      } else {
        setPair(rec->impcThresholds, 1.1, 50.0);
        setPair(rec->impcWarnThresholds, 1.2, 40.0);
      }
      if (twoJars) {
        setPair(rec->voltThresholds, 1.8, 3.15);
        setPair(rec->voltWarnThresholds, 1.95, 3.0);
      } else {
        setPair(rec->voltThresholds, 1.65, 2.42);
        setPair(rec->voltWarnThresholds, 1.75, 2.35);
      }
      break;
    case ModuleC41:
      setPair(rec->impcThresholds, 0.5, 25.0);
      setPair(rec->impcWarnThresholds, 1.0, 20.0);
      setPair(rec->voltThresholds, 3.3, 4.9);
      setPair(rec->voltWarnThresholds, 3.5, 4.7);
      break;
    case ModuleC30:
      setPair(rec->impcThresholds, 0.9, 20.0);
      setPair(rec->impcWarnThresholds, 1.1, 15.0);
      setPair(rec->voltThresholds, 4.95, 7.35);
      setPair(rec->voltWarnThresholds, 5.25, 7.05);
      break;
    case ModuleC23:
      setPair(rec->impcThresholds, 1.0, 35.0);
      setPair(rec->impcWarnThresholds, 1.1, 25.0);
      setPair(rec->voltThresholds, 13.9, 18.7);
      setPair(rec->voltWarnThresholds, 14.5, 18.1);
      break;
    default:
      setPair(rec->impcThresholds, 1.1, 50.0);
      setPair(rec->impcWarnThresholds, 1.2, 40.0);
      // Code 6 gets exactly twice the limits of the other codes: 9.9 becomes 19.8 and 14.7 becomes
      // 29.4. Impedance limits are the same for both.
      if (voltCode == 6) {
        setPair(rec->voltThresholds, 19.8, 29.4);
        setPair(rec->voltWarnThresholds, 21.0, 28.2);
      } else {
        setPair(rec->voltThresholds, 9.9, 14.7);
        setPair(rec->voltWarnThresholds, 10.5, 14.1);
      }
      break;
  }
}

// Builds the permitted ranges as two records. For a threshold pair, lower holds the range allowed
// for element 0, the minimum, and upper the range allowed for element 1, the maximum. For single
// values and offsets, lower and upper are simply the two ends. General limits are set first, then
// the switch replaces those that differ by type.
void modConfigLimits(moduleCONFIG* lower, moduleCONFIG* upper, uint32_t moduleType, int metric) {
  if (!lower || !upper) return;
  *lower = moduleCONFIG{};
  *upper = moduleCONFIG{};
  lower->impcDeviation = lower->impcDeviationWarn = 0;
  upper->impcDeviation = upper->impcDeviationWarn = 200;
  // Read as: the impedance minimum may be 0.5 to 50, the maximum 0.5 to 60. A record with 55 as
  // its minimum fails, while 55 as its maximum passes.
  setPair(lower->impcThresholds, 0.5, 50.0);
  setPair(lower->impcWarnThresholds, 0.5, 50.0);
  setPair(upper->impcThresholds, 0.5, 60.0);
  setPair(upper->impcWarnThresholds, 0.5, 60.0);
  setPair(lower->voltThresholds, 1.0, 13.25);
  setPair(upper->voltThresholds, 1.0, 16.0);
  setPair(lower->voltWarnThresholds, 1.0, 14.0);
  setPair(upper->voltWarnThresholds, 1.0, 16.0);
  // Both choices describe the same span: -20 Celsius is -4 Fahrenheit and 60 Celsius is 140
  // Fahrenheit. The flag has to match the unit of the record being checked.
  double tlo = metric ? -20.0 : -4.0, thi = metric ? 60.0 : 140.0;
  setPair(lower->tempThresholds, tlo, thi);
  setPair(upper->tempThresholds, tlo, thi);
  setPair(lower->tempWarnThresholds, tlo, thi);
  setPair(upper->tempWarnThresholds, tlo, thi);
  // Charge limits go into the lower record only, and verifyModConfig checks only the minimum of
  // the charge pairs.
  setPair(lower->chargeThresholds, 0.0, 100.0);
  setPair(lower->chargeWarnThresholds, 0.0, 100.0);
  // Element 0 is the temperature offset and element 1 the impedance offset. Each has its own two
  // ends, -5 to 5 and -3 to 3, unlike the threshold pairs above.
  lower->offsets[0] = -5.0;
  upper->offsets[0] = 5.0;
  lower->offsets[1] = -3.0;
  upper->offsets[1] = 3.0;
  lower->voltDiffThreshold = -1.0;
  upper->voltDiffThreshold = 1.0;
  lower->disableVoltAlarmDuration = 0;
  upper->disableVoltAlarmDuration = 1440;
  setPair(lower->detectDischargeThresholds, -20.0, 20.0);
  setPair(upper->detectDischargeThresholds, -20.0, 20.0);
  // Types without a case keep the general limits. With ModuleC23 a voltage minimum of 15 is
  // allowed, as its range is 1 to 18; under the general range of 1 to 13.25 it is refused.
  switch (moduleType) {
    case ModuleC40:
      for (moduleCONFIG* r : {lower, upper}) {
        setPair(r->impcThresholds, 0.02, 6.0);
        setPair(r->impcWarnThresholds, 0.02, 6.0);
      }
      break;
    case ModuleC41:
      for (moduleCONFIG* r : {lower, upper}) {
        setPair(r->impcThresholds, 0.5, 30.0);
        setPair(r->impcWarnThresholds, 0.5, 30.0);
      }
      break;
    case ModuleCSYM:
      setPair(lower->voltThresholds, 1.0, 50.0);
      setPair(upper->voltThresholds, 1.0, 50.0);
      setPair(lower->voltWarnThresholds, 1.0, 40.0);
      setPair(upper->voltWarnThresholds, 1.0, 40.0);
      break;
    case ModuleC23:
      setPair(lower->voltThresholds, 1.0, 18.0);
      setPair(upper->voltThresholds, 1.0, 21.0);
      setPair(lower->voltWarnThresholds, 1.0, 19.0);
      setPair(upper->voltWarnThresholds, 1.0, 21.0);
      break;
    default: break;
  }
}

// Compares the record with the ranges modConfigLimits builds for this type and unit. Minimums are
// tested against lo and maximums against hi; swapping them would apply the wrong range. The first
// failure is traced and ends the check with 0.
int verifyModConfig(uint32_t moduleType, int metric, const moduleCONFIG* rec) {
  if (!rec) return 0;
  if (rec->cbSize != DOLV_TAG_MODULE) {
    dolvTrace("Wrong struct size!\n");
    return 0;
  }
  moduleCONFIG lo, hi;
  modConfigLimits(&lo, &hi, moduleType, metric);
  // Passes the message as an argument, not as the format, so a percent sign in it would print as
  // plain text. It returns 0 so that each test can trace and leave in one statement.
  auto fail = [](const char* msg) {
    dolvTrace("%s", msg);
    return 0;
  };
  if (!dolvInRange(rec->impcDeviation, lo.impcDeviation, hi.impcDeviation))
    return fail("Auto Impedance deviation Alarm ouf of Range!\n");
  if (!dolvInRange(rec->impcDeviationWarn, lo.impcDeviationWarn, hi.impcDeviationWarn))
    return fail("Auto Impedance deviation Warning out of Range!\n");
  if (!dolvInPair(rec->impcThresholds[0], lo.impcThresholds)) return fail("Impedance Minimum out of Range!\n");
  if (!dolvInPair(rec->impcThresholds[1], hi.impcThresholds)) return fail("Impedance Maximum out of Range!\n");
  if (!dolvInPair(rec->impcWarnThresholds[0], lo.impcWarnThresholds))
    return fail("Impedance Warning Minimum out of Range!\n");
  if (!dolvInPair(rec->impcWarnThresholds[1], hi.impcWarnThresholds))
    return fail("Impedance Warning Maximum out of Range!\n");
  if (!dolvInPair(rec->voltThresholds[0], lo.voltThresholds)) return fail("Voltage Minimum out of Range!\n");
  if (!dolvInPair(rec->voltThresholds[1], hi.voltThresholds)) return fail("Voltage Maximum out of Range!\n");
  if (!dolvInPair(rec->tempThresholds[0], lo.tempThresholds)) return fail("Temperature Minimum out of Range!\n");
  if (!dolvInPair(rec->tempThresholds[1], hi.tempThresholds)) return fail("Temperature Maximum out of Range!\n");
  if (!dolvInPair(rec->chargeThresholds[0], lo.chargeThresholds)) return fail("Charge Minimum out of Range!\n");
  if (!dolvInPair(rec->voltWarnThresholds[0], lo.voltWarnThresholds))
    return fail("Voltage Warning Minimum out of Range!\n");
  if (!dolvInPair(rec->voltWarnThresholds[1], hi.voltWarnThresholds))
    return fail("Voltage Warning Maximum out of Range!\n");
  if (!dolvInPair(rec->tempWarnThresholds[0], lo.tempWarnThresholds))
    return fail("Temperature Warning Minimum out of Range!\n");
  if (!dolvInPair(rec->tempWarnThresholds[1], hi.tempWarnThresholds))
    return fail("Temperature Warning Maximum out of Range!\n");
  if (!dolvInPair(rec->chargeWarnThresholds[0], lo.chargeWarnThresholds))
    return fail("Charge Warning Minimum out of Range!\n");
  if (!dolvInRange(rec->offsets[0], lo.offsets[0], hi.offsets[0])) return fail("Temperature Offset out of Range!\n");
  if (!dolvInRange(rec->offsets[1], lo.offsets[1], hi.offsets[1])) return fail("Impedance Offset out of Range!\n");
  if (rec->voltDiffThreshold != 0.0 && !dolvInRange(rec->voltDiffThreshold, lo.voltDiffThreshold, hi.voltDiffThreshold))
    return fail("Voltage Difference out of Range!\n");
  if (!dolvInRange(rec->disableVoltAlarmDuration, lo.disableVoltAlarmDuration, hi.disableVoltAlarmDuration))
    return fail("Voltage Alarm Disable Time out of Range!\n");
  // Handled without the fail helper because the message also prints the value and its permitted
  // range.
  double d = rec->detectDischargeThresholds[0];
  if (d != 0.0 && !dolvInPair(d, lo.detectDischargeThresholds)) {
    dolvTrace("Discharge detection lower threshold out of Range!\n\tis:%f range:%f-%f\n", d,
              lo.detectDischargeThresholds[0], lo.detectDischargeThresholds[1]);
    return 0;
  }
  d = rec->detectDischargeThresholds[1];
  if (d != 0.0 && !dolvInPair(d, hi.detectDischargeThresholds))
    return fail("Discharge detection upper threshold out of Range!\n");
  return 1;
}

void dumpModConfig(const moduleCONFIG* rec) {
  if (!rec) return;
  // A wrong tag is only reported; the dump carries on, which keeps it usable for looking at a
  // record that was refused.
  if (rec->cbSize != DOLV_TAG_MODULE) dolvTrace("Wrong struct size!\n");
  // The format must take number, text, number, text in that order. The text after each number
  // marks an unset value.
  auto pair = [](const char* fmt, const double p[2]) {
    dolvTrace(fmt, p[0], dolvNil(dolvUnsetReal(p[0])), p[1], dolvNil(dolvUnsetReal(p[1])));
  };
  auto yes = [](bool b) { return b ? "True" : "False"; };
  dolvTrace("moduleCONFIG:\n");
  dolvTrace(" size: %u\n", rec->cbSize);
  dolvTrace(" auto impc Deviation: %s\n", dolvNil(rec->impcDeviation == DOLV_UNSET_U16));
  dolvTrace(" auto impc Deviation Warning: %s\n", dolvNil(rec->impcDeviationWarn == DOLV_UNSET_U16));
  pair(" impcThresholds: %.3f %s.. %.3f %s\n", rec->impcThresholds);
  pair(" impcWarnThresholds: %.3f %s.. %.3f %s\n", rec->impcWarnThresholds);
  pair(" voltThresholds: %.3f %s.. %.3f %s\n", rec->voltThresholds);
  pair(" tempThresholds: %.3f %s.. %.3f %s\n", rec->tempThresholds);
  pair(" voltWarnThresholds: %.3f %s.. %.3f %s\n", rec->voltWarnThresholds);
  pair(" tempWarnThresholds: %.3f %s.. %.3f %s\n", rec->tempWarnThresholds);
  dolvTrace(" offsets: temp(%.3f) impc(%.3f)\n", rec->offsets[0], rec->offsets[1]);
  dolvTrace(" voltDiffThreshold: %.3f\n", rec->voltDiffThreshold);
  dolvTrace(" voltDiffThresholdEnabled: %s\n", yes(rec->voltDiffThresholdEnabled != 0));
  pair(" detectDischargeThresholds: %.3f %s.. %.3f %s\n", rec->detectDischargeThresholds);
  dolvTrace(" disable voltage alarm duration: %d\n", rec->disableVoltAlarmDuration);
  // The threshold modes are separate bits of one word, so more than one of these lines can read
  // True.
  dolvTrace(" Set Impc Thresholds Automatically: %s\n", yes(rec->impcThresholdModes & DOLV_IMPC_AUTO));
  dolvTrace(" Set Impc Thresholds statically: %s\n", yes(rec->impcThresholdModes & DOLV_IMPC_STATIC));
  dolvTrace(" Enable Baseline Impc Thresholds: %s\n", yes(rec->impcThresholdModes & DOLV_IMPC_BASELINE));
}

int DOLVGetModConfig(DOLVContext* ctx, moduleCONFIG* out) {
  if (!ctx || !out) return 0;
  if (out->cbSize != DOLV_TAG_MODULE) {
    dolvTrace("Wrong struct size!\n");
    return 0;
  }
  *out = ctx->config.module;
  return 1;
}

// Takes no module type or voltage code and stores the record without a range check. The caller
// must supply a complete record with cbSize set, because the copy replaces the stored tag that
// defaultModConfig depends on.
int DOLVPutModConfig(DOLVContext* ctx, const moduleCONFIG* rec) {
  if (!ctx || !rec) return 0;
  dolvTrace("Deprecated: DOLVPutModConfig()\n");
  ctx->config.module = *rec;
  return 1;
}

// The checked way to store thresholds. The type selects the limits and the context's metric flag
// selects the temperature unit; voltCode only has to be known and does not affect the limits.
int DOLVPutModConfigEx(DOLVContext* ctx, uint32_t moduleType, uint32_t voltCode, const moduleCONFIG* rec) {
  if (!ctx || !rec) return 0;
  if (moduleType == ModuleUnknown || voltCode == DOLV_VOLT_UNKNOWN) return 0;
  if (!verifyModConfig(moduleType, dolvContextMetric(ctx), rec)) {
    dolvTrace("ERR: verifyModConfig() failed\n");
    return 0;
  }
  ctx->config.module = *rec;
  return 1;
}

// out->cbSize must already carry the module tag, since defaultModConfig fills in only a tagged
// record.
int DOLVGetDefaultModConfig(DOLVContext* ctx, uint32_t moduleType, uint32_t voltCode, int twoJars,
                            moduleCONFIG* out) {
  if (!ctx || !out) return 0;
  if (moduleType == ModuleUnknown || voltCode == DOLV_VOLT_UNKNOWN) return 0;
  defaultModConfig(out, moduleType, voltCode, twoJars);
  return 1;
}

// Works on the stored record, whose tag DOLVCreateContext sets before its first reset. ModuleC20
// with code 4 takes the default branch, giving voltage limits of 9.9 to 14.7.
int DOLVResetModConfig(DOLVContext* ctx) {
  if (!ctx) return 0;
  defaultModConfig(&ctx->config.module, ModuleC20, 4, 0);
  return 1;
}

// Hands out the same ranges verifyModConfig applies, in the unit of the configuration in force, so
// a caller can check input beforehand. Both records are overwritten completely.
int DOLVGetModConfigLimits(DOLVContext* ctx, uint32_t moduleType, uint32_t voltCode, moduleCONFIG* lower,
                           moduleCONFIG* upper) {
  if (!ctx || !lower || !upper) return 0;
  if (moduleType == ModuleUnknown || voltCode == DOLV_VOLT_UNKNOWN) return 0;
  modConfigLimits(lower, upper, moduleType, dolvContextMetric(ctx));
  return 1;
}
